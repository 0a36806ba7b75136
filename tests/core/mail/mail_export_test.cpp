#include <gtest/gtest.h>
#include <unistd.h>
#include <cerrno>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/mail/mail_export.h"
#include "core/text/file_read.h"
#include "tests/support/exfat_disk.h"
#include "tests/support/mail_builder.h"
#include "tests/support/played_file_system.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
namespace ts = fixtures;
using MailImport::FetchOutcome;
using MailImport::FetchRequest;

std::string slurp(const fs::path& p) {
  return text::readFile(p).value_or("<missing>");
}

class ExportTest : public ::testing::Test {
 protected:
  fixtures::TempFolder tmp;
  ts::MailStoreBuilder store{tmp / "Mail"};
  fs::path mailFolder = tmp / "Records" / "Mail";
  MailImport::State state;
  int next = 100;

  // Writes the message into the store and scans it back.
  MailImport::Message add(const std::string& message) {
    const int number = next++;
    store.addMessage("V10", "Acc", "INBOX", number, message);
    const auto all = MailImport::scan(store.mailboxFolder("V10", "Acc", "INBOX"), mailFolder, state);
    for (const auto& m : all)
      if (m.file.filename() == std::to_string(number) + ".emlx") return m;
    ADD_FAILURE() << "message not scanned";
    return {};
  }

  static std::string medical(std::string_view subject, const std::vector<std::string>& attachments = {},
                             std::string_view id = "<m@x>") {
    std::vector<std::string> parts = {ts::textPart("Dobrý deň, lekár posiela výsledky z nemocnice.")};
    for (const auto& a : attachments) parts.push_back(a);
    ts::Headers headers = {{"From", "Ordinácia <doc@clinic.sk>"},
                           {"To", "jana@example.sk"},
                           {"Date", "Tue, 5 Mar 2024 10:20:00 +0100"},
                           {"Subject", std::string(subject)}};
    if (!id.empty()) headers.emplace_back("Message-ID", std::string(id));
    return ts::message(headers, ts::multipart("mixed", "mix", parts));
  }

  // Two messages whose files want the same names, one of them already held by a file.
  void expectTakenNamesKept() {
    fs::create_directories(mailFolder);
    std::ofstream(mailFolder / "2024-03-05 - Kontrola.txt") << "mine";
    const auto a =
        add(medical("Kontrola", {ts::attachmentPart("scan.pdf", "application/pdf", "first")}, "<a@x>"));
    const auto b =
        add(medical("Kontrola", {ts::attachmentPart("scan.pdf", "application/pdf", "second")}, "<b@x>"));
    const auto r = run({a, b});
    EXPECT_EQ(r.messages, 2);
    EXPECT_EQ(r.files,
              (std::vector<std::string>{"2024-03-05 - scan.pdf", "2024-03-05 - Kontrola (2).txt",
                                        "2024-03-05 - scan (2).pdf", "2024-03-05 - Kontrola (3).txt"}));
    EXPECT_EQ(slurp(mailFolder / "2024-03-05 - Kontrola.txt"), "mine");
    EXPECT_EQ(slurp(mailFolder / "2024-03-05 - scan.pdf"), "first");
    EXPECT_EQ(slurp(mailFolder / "2024-03-05 - scan (2).pdf"), "second");
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(mailFolder)) ++count;
    EXPECT_EQ(count, 5u);
  }

  MailImport::ExportResult run(const std::vector<MailImport::Message>& messages, bool useMail = false,
                               const MailImport::AttachmentFetcher& fetcher = MailImport::fetchWithMail) {
    return MailImport::exportMessages(messages, "INBOX", mailFolder, state, useMail, nullptr, fetcher);
  }
};

TEST(MailExportNames, FileSafe) {
  const std::vector<std::tuple<std::string, std::size_t, std::string>> cases = {
      {"Výsledky: krv/moč?", 70, "Výsledky  krv moč"},
      {"/:*?\"<>|", 70, "message"},
      {"  ", 70, "message"},
      {std::string(80, 'a') + " b", 70, std::string(70, 'a')},
      {"a" + std::string(69, ' ') + "b", 70, "a"},
      {std::string("bi\u202Edi\u2066x\x01y\x7Fz") + '\0' + "w", 70, "bidixyzw"},
      {"tab\there\r\nnext", 70, "tab here next"},
  };
  for (const auto& [in, limit, out] : cases) EXPECT_EQ(MailImport::fileSafe(in, limit), out) << in;
}

TEST_F(ExportTest, WritesTheTextFileAndAttachments) {
  const std::string pdf = ts::pseudoRandomBytes(5000, 3);
  const auto m = add(medical("Výsledky: krv/moč?",
                             {ts::attachmentPart("scan 10:30.pdf", "application/pdf", pdf),
                              ts::attachmentPart("logo.png", "image/png", ts::pseudoRandomBytes(500, 4)),
                              ts::mimeEntity({{"Content-Type", "text/calendar"}}, "BEGIN:VCALENDAR")}));
  ASSERT_TRUE(m.canImport());
  std::vector<std::string> progress;
  const auto r = MailImport::exportMessages({m}, "INBOX", mailFolder, state, false,
                                            [&](std::string_view s) { progress.emplace_back(s); });
  EXPECT_EQ(r.messages, 1);
  EXPECT_EQ(r.attachments, 1);
  EXPECT_EQ(r.files,
            (std::vector<std::string>{"2024-03-05 - scan 10-30.pdf", "2024-03-05 - Výsledky  krv moč.txt"}));
  EXPECT_FALSE(r.note);
  EXPECT_EQ(progress, (std::vector<std::string>{"Saving Výsledky: krv/moč?"}));
  EXPECT_EQ(slurp(mailFolder / "2024-03-05 - scan 10-30.pdf"), pdf);
  EXPECT_EQ(slurp(mailFolder / "2024-03-05 - Výsledky  krv moč.txt"),
            "E-mail from the owner's \"INBOX\" mailbox (Apple Mail)\n"
            "From: Ordinácia <doc@clinic.sk>\n"
            "To: jana@example.sk\n"
            "Date: Tue, 5 Mar 2024 10:20:00 +0100\n"
            "Subject: Výsledky: krv/moč?\n"
            "Message-ID: m@x\n"
            "Attachments: scan 10:30.pdf (saved next to this file with the same date prefix)\n"
            "\n"
            "Dobrý deň, lekár posiela výsledky z nemocnice.\n"
            "\n--- Calendar invitation ---\nBEGIN:VCALENDAR\n");
  EXPECT_EQ(state.imported.at("m@x"), "2024-03-05 - Výsledky  krv moč.txt");
  // Read back, the scan now shows the message as imported, also without the state.
  const auto rescanned = MailImport::scan(store.mailboxFolder("V10", "Acc", "INBOX"), mailFolder, {});
  ASSERT_EQ(rescanned.size(), 1u);
  EXPECT_EQ(rescanned[0].status, MailImport::Status::imported("2024-03-05 - Výsledky  krv moč.txt"));
}

TEST_F(ExportTest, NameCollisionsNeverOverwrite) {
  const std::string first = ts::pseudoRandomBytes(100, 1);
  const std::string second = ts::pseudoRandomBytes(100, 2);
  const auto a =
      add(medical("Kontrola", {ts::attachmentPart("scan 10:30.pdf", "application/pdf", first)}, "<a@x>"));
  const auto b = add(medical("Kontrola",
                             {ts::attachmentPart("scan 10:30.pdf", "application/pdf", second),
                              ts::attachmentPart("scan 10-30.pdf", "application/pdf", first)},
                             "<b@x>"));
  const auto c = add(medical("Kontrola", {}, "<c@x>"));
  // An attachment named like the text file of its own message.
  const auto d =
      add(medical("Other", {ts::attachmentPart("Other.txt", "text/plain", "attached text")}, "<d@x>"));
  const auto r = run({a, b, c, d});
  EXPECT_EQ(r.messages, 4);
  EXPECT_EQ(r.files,
            (std::vector<std::string>{"2024-03-05 - scan 10-30.pdf", "2024-03-05 - Kontrola.txt",
                                      "2024-03-05 - scan 10-30 (2).pdf", "2024-03-05 - Kontrola (2).txt",
                                      "2024-03-05 - Kontrola (3).txt", "2024-03-05 - Other.txt",
                                      "2024-03-05 - Other (2).txt"}));
  EXPECT_EQ(slurp(mailFolder / "2024-03-05 - scan 10-30 (2).pdf"), second);
  // The second attachment of b has the same bytes as a's: listed, not written again.
  EXPECT_NE(slurp(mailFolder / "2024-03-05 - Kontrola (2).txt")
                .find("Attachments: scan 10-30 (2).pdf | scan 10-30.pdf (saved"),
            std::string::npos);
  EXPECT_EQ(slurp(mailFolder / "2024-03-05 - Other.txt"), "attached text");
  EXPECT_EQ(state.imported.at("d@x"), "2024-03-05 - Other (2).txt");
}

// A records folder on a USB stick: exFAT and FAT have no hard links, and through FUSE no rename
// that refuses to replace either. Mail still lands there, and never over a file already there.
class ExportOnFileSystemTest : public ExportTest,
                               public ::testing::WithParamInterface<fixtures::FileSystemKind> {};

TEST_P(ExportOnFileSystemTest, NamesTakenAreNeverOverwritten) {
  const fixtures::PlayedFileSystemKind played(GetParam());
  expectTakenNamesKept();
}

TEST_F(ExportTest, NamesTakenAreNeverOverwrittenOnAnExfatDisk) {
  const fixtures::ExfatDisk disk;
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  mailFolder = disk / "Records" / "Mail";
  expectTakenNamesKept();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExportOnFileSystemTest,
    ::testing::Values(fixtures::FileSystemKind{"ext4"}, fixtures::FileSystemKind{"vfat", EOPNOTSUPP, EPERM},
                      fixtures::FileSystemKind{"exFAT_FUSE", EOPNOTSUPP, EPERM, EINVAL},
                      fixtures::FileSystemKind{"no_link_no_flag", EINVAL, EOPNOTSUPP, ENOSYS}),
    [](const auto& info) { return info.param.name; });

TEST_F(ExportTest, MissingAttachmentsOnDiskFetchedAndReExport) {
  // The first attachment is in the file; the second only on disk; the third nowhere.
  const std::string bodyless = ts::mimeEntity(
      {{"Content-Type", "application/pdf"}, {"Content-Disposition", "attachment; filename=\"lab.pdf\""}}, "");
  const std::string missing = ts::mimeEntity(
      {{"Content-Type", "application/pdf"}, {"Content-Disposition", "attachment; filename=\"far.pdf\""}}, "");
  const auto m = add(medical(
      "Nálezy", {ts::attachmentPart("in.pdf", "application/pdf", "inside"), bodyless, missing}, "<miss@x>"));
  store.addAttachmentOnDisk("V10", "Acc", "INBOX", next - 1, "lab.pdf", "from disk");

  auto r = run({m}, false);
  EXPECT_EQ(r.messages, 0);
  EXPECT_EQ(r.attachments, 2);
  EXPECT_EQ(r.missingAttachments, (std::vector<std::string>{"far.pdf (2024-03-05, Nálezy)"}));
  EXPECT_EQ(r.note,
            "Some attachments are not stored on this Mac. Turn on \u201CLet Mail fetch attachments\u201D and "
            "import again.");
  EXPECT_TRUE(state.imported.empty());
  EXPECT_EQ(slurp(mailFolder / "2024-03-05 - lab.pdf"), "from disk");

  // The fetcher branch: the mail app is not available on this system.
  r = run({m}, true);
  EXPECT_EQ(r.attachments, 0);  // the saved files are found again with the same bytes
  EXPECT_EQ(r.missingAttachments.size(), 1u);
  EXPECT_NE(r.note->find("cannot be asked"), std::string::npos);

  // A fetcher that saves what it is asked for; it gets a free name in the Mail folder.
  std::vector<FetchRequest> asked;
  r = run({m}, true, [&](const FetchRequest& q) {
    asked.push_back(q);
    std::ofstream(q.destination) << "fetched";
    return FetchOutcome::saved;
  });
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].messageID, "miss@x");
  EXPECT_EQ(asked[0].mailbox, "INBOX");
  EXPECT_EQ(asked[0].attachment, "far.pdf");
  EXPECT_EQ(asked[0].destination, mailFolder / "2024-03-05 - far.pdf");
  EXPECT_EQ(r.messages, 1);
  EXPECT_EQ(r.attachments, 1);
  EXPECT_EQ(r.files, (std::vector<std::string>{"2024-03-05 - far.pdf", "2024-03-05 - Nálezy.txt"}));
  EXPECT_FALSE(r.note);
  EXPECT_NE(
      slurp(mailFolder / "2024-03-05 - Nálezy.txt").find("Attachments: in.pdf | lab.pdf | far.pdf (saved"),
      std::string::npos);

  // A fetcher that was asked but got nothing: missing, with the note for the mail app.
  const auto again = add(medical("Nálezy 2", {missing}, "<miss2@x>"));
  r = run({again}, true, [](const FetchRequest&) { return FetchOutcome::notSaved; });
  EXPECT_EQ(r.note->substr(0, 45), "Some attachments could not be fetched. Open t");
}

// The records folder's scan goes by extension: an attachment named without one is saved with the
// extension of the file the mail store keeps, else the one of its media type.
TEST_F(ExportTest, AttachmentsNamedWithoutAnExtensionGetOne) {
  const std::string onDisk =
      ts::mimeEntity({{"Content-Type", "image/png"},
                      {"Content-Disposition", "attachment; filename=\"Warnmeldung_unbekannter_Art\""}},
                     "");
  const std::string diskOverType = ts::mimeEntity({{"Content-Type", "application/octet-stream"},
                                                   {"Content-Disposition", "attachment; filename=\"scan\""}},
                                                  "");
  const auto m =
      add(medical("Befunde",
                  {onDisk, diskOverType, ts::attachmentPart("Befund", "application/pdf", "%PDF-1.4 inline"),
                   ts::attachmentPart("notes", "application/x-unknown", "plain bytes")},
                  "<ext@x>"));
  // The store keeps each part in a folder of its own.
  const fs::path first = store.addAttachmentOnDisk("V10", "Acc", "INBOX", next - 1,
                                                   "Warnmeldung_unbekannter_Art.png", "png bytes");
  fs::create_directories(first.parent_path().parent_path() / "3");
  std::ofstream(first.parent_path().parent_path() / "3" / "scan.tiff", std::ios::binary) << "tiff bytes";
  const auto r = run({m});
  EXPECT_EQ(r.attachments, 4);
  EXPECT_EQ(slurp(mailFolder / "2024-03-05 - Warnmeldung_unbekannter_Art.png"), "png bytes");
  EXPECT_EQ(slurp(mailFolder / "2024-03-05 - scan.tiff"), "tiff bytes");
  EXPECT_EQ(slurp(mailFolder / "2024-03-05 - Befund.pdf"), "%PDF-1.4 inline");
  // Neither the store nor the media type tells: the name stays as it is.
  EXPECT_EQ(slurp(mailFolder / "2024-03-05 - notes"), "plain bytes");
}

// A last dot-part that is no document extension is part of the name ("vom 12.03.2024",
// "v2.final"): such an attachment keeps its name and gets the extension of the stored file, of its
// media type, or of its content's signature, so that the scan lists it.
TEST_F(ExportTest, NamesWhoseLastDotPartIsNoDocumentExtensionGetOne) {
  const std::string heic = std::string("\0\0\0\x18", 4) + "ftypheic" + std::string(8, '\0');
  struct Case {
    const char* name;
    const char* type;
    std::string content;  // empty: the store keeps the file on disk, under the same name
    const char* saved;
  };
  const std::vector<Case> cases = {
      {"Befund vom 12.03.2024", "application/pdf", "%PDF-1.4 a", "Befund vom 12.03.2024.pdf"},
      {"Arztbrief v2.final", "application/pdf", "%PDF-1.4 b", "Arztbrief v2.final.pdf"},
      {"Arztbrief v3.final", "application/octet-stream", "%PDF-1.7 c", "Arztbrief v3.final.pdf"},
      {"Foto vom 1.2", "application/octet-stream", "\xFF\xD8\xFF\xE0 jpeg", "Foto vom 1.2.jpg"},
      {"Bild", "application/octet-stream", "\x89PNG\r\n\x1A\n png", "Bild.png"},
      {"IMG_0042.final", "application/octet-stream", heic, "IMG_0042.final.heic"},
      // Stored on disk without an extension: the media type tells.
      {"Bericht", "application/pdf", "", "Bericht.pdf"},
      // A document extension, or one the added extension repeats, stays as it is.
      {"Labor.PDF", "application/octet-stream", "%PDF-1.4 d", "Labor.PDF"},
      {"Serie.dcm", "application/dicom", "DICM", "Serie.dcm"},
      {"Serie 2.DCM", "application/dicom", "DICM", "Serie 2.DCM"},
      // Nothing tells: the name stays.
      {"Notiz 3.5", "application/x-unknown", "plain bytes", "Notiz 3.5"},
  };
  std::vector<std::string> parts;
  for (const Case& c : cases)
    parts.push_back(c.content.empty()
                        ? ts::mimeEntity({{"Content-Type", c.type},
                                          {"Content-Disposition",
                                           std::string("attachment; filename=\"") + c.name + "\""}},
                                         "")
                        : ts::attachmentPart(c.name, c.type, c.content));
  const auto m = add(medical("Befunde", parts, "<dots@x>"));
  store.addAttachmentOnDisk("V10", "Acc", "INBOX", next - 1, "Bericht", "%PDF-1.4 on disk");
  const auto r = run({m});
  EXPECT_EQ(r.attachments, int(cases.size()));
  for (const Case& c : cases)
    EXPECT_EQ(slurp(mailFolder / (std::string("2024-03-05 - ") + c.saved)),
              c.content.empty() ? "%PDF-1.4 on disk" : c.content)
        << c.name;
}

TEST_F(ExportTest, MessagesWithoutIdAndOnesNotToImport) {
  const auto noId = add(medical("Bez ID", {}, ""));
  ASSERT_EQ(noId.id, noId.file.string());
  auto other = add(medical("x", {}, "<o@x>"));
  other.kind = MailImport::Kind::other;
  auto leftOut = add(medical("y", {}, "<l@x>"));
  leftOut.status = MailImport::Status::leftOut("your rule: sender x");
  bool fetched = false;
  const auto r = run({noId, other, leftOut}, true, [&](const FetchRequest&) {
    fetched = true;
    return FetchOutcome::saved;
  });
  EXPECT_EQ(r.messages, 1);
  EXPECT_FALSE(fetched);
  EXPECT_EQ(slurp(mailFolder / "2024-03-05 - Bez ID.txt").find("Message-ID"), std::string::npos);
  EXPECT_EQ(state.imported.at(noId.file.string()), "2024-03-05 - Bez ID.txt");

  // Nothing to export: zero counts, and the folder exists afterwards.
  fs::remove_all(mailFolder);
  const auto none = run({});
  EXPECT_EQ(none.messages, 0);
  EXPECT_TRUE(none.files.empty());
  EXPECT_TRUE(fs::is_directory(mailFolder));

  // A file where the folder should be: an error, nothing written.
  fs::remove_all(mailFolder);
  std::ofstream(mailFolder) << "in the way";
  EXPECT_THROW(run({noId}), Error);
}

TEST_F(ExportTest, LongNamesStayWithinTheFileSystemLimit) {
  std::string longName;
  for (int i = 0; i < 118; ++i) longName += "\U0001F600";  // 4 bytes each
  longName += ".pdf";
  std::string subject;
  for (int i = 0; i < 70; ++i) subject += "\u6F22";  // 3 bytes each, 210 bytes
  const auto a = add(medical(subject, {ts::attachmentPart(longName, "application/pdf", "x")}, "<long2@x>"));
  const auto b = add(medical(subject, {ts::attachmentPart(longName, "application/pdf", "y")}, "<long3@x>"));
  const auto r = run({a, b});
  ASSERT_EQ(r.files.size(), 4u);
  for (const auto& f : r.files) {
    EXPECT_LE(f.size(), MailImport::kMaxFileNameBytes) << f;
    EXPECT_TRUE(fs::exists(mailFolder / f)) << f;
  }
  // The 120-character cut of the attachment's name keeps its extension.
  EXPECT_TRUE(r.files[0].ends_with("\U0001F600.pdf")) << r.files[0];
  EXPECT_TRUE(r.files[2].ends_with(" (2).pdf"));
  EXPECT_TRUE(r.files[3].ends_with(" (2).txt"));
}

TEST_F(ExportTest, AttachmentsOnDiskMatchInNFCOrByTheOnlyFileWithAnAddedExtension) {
  const fs::path message = store.addMessage("V10", "Acc", "INBOX", 8, medical("x"));
  const fs::path composed = store.addAttachmentOnDisk("V10", "Acc", "INBOX", 8, "T\u00fcbingen.pdf", "bytes");
  EXPECT_EQ(MailImport::attachmentOnDisk(message, "Tu\u0308bingen.pdf"), composed);
  // The part folder "3" holds only the name with the extension the store added.
  const fs::path part = composed.parent_path().parent_path() / "3";
  fs::create_directory(part);
  std::ofstream(part / "Warnmeldung_unbekannter_Art.png") << "png";
  EXPECT_EQ(MailImport::attachmentOnDisk(message, "Warnmeldung_unbekannter_Art"),
            part / "Warnmeldung_unbekannter_Art.png");
  // Not a longer name, and not when the part folder holds another file too.
  EXPECT_FALSE(MailImport::attachmentOnDisk(message, "Warnmeldung"));
  std::ofstream(part / "other.txt") << "text";
  EXPECT_FALSE(MailImport::attachmentOnDisk(message, "Warnmeldung_unbekannter_Art"));
}

TEST_F(ExportTest, AttachmentsOnDiskDoNotFollowLinks) {
  const fs::path message = store.addMessage("V10", "Acc", "INBOX", 7, medical("x"));
  EXPECT_FALSE(MailImport::attachmentOnDisk(message, "a.pdf"));
  const fs::path stored = store.addAttachmentOnDisk("V10", "Acc", "INBOX", 7, "a.pdf", "bytes");
  EXPECT_EQ(MailImport::attachmentOnDisk(message, "a.pdf"), stored);
  EXPECT_FALSE(MailImport::attachmentOnDisk(message, "A.pdf"));

  // A link to a file outside the store is not an attachment.
  const fs::path secret = tmp.writeFile("secret.txt", "private");
  fs::create_symlink(secret, stored.parent_path() / "b.pdf");
  EXPECT_FALSE(MailImport::attachmentOnDisk(message, "b.pdf"));
  // Nor is a folder reached through a link.
  const fs::path outside = tmp.makeFolder("outside");
  tmp.writeFile("outside/c.pdf", "private");
  fs::create_directory_symlink(outside, stored.parent_path() / "linked");
  EXPECT_FALSE(MailImport::attachmentOnDisk(message, "c.pdf"));

  // Nor a message's attachment folder, or the attachments folder itself, that is a link.
  tmp.writeFile("outside/2/d.pdf", "private");
  const fs::path linkedMessage = store.addMessage("V10", "Acc", "INBOX", 9, medical("y"));
  fs::create_directory_symlink(outside, stored.parent_path().parent_path().parent_path() / "9");
  EXPECT_FALSE(MailImport::attachmentOnDisk(linkedMessage, "d.pdf"));
  const fs::path otherMessage = store.addMessage("V10", "Acc", "Archive", 9, medical("z"));
  fs::create_directory_symlink(outside.parent_path() / "outside",
                               otherMessage.parent_path().parent_path() / "Attachments");
  tmp.writeFile("outside/9/2/d.pdf", "private");
  EXPECT_FALSE(MailImport::attachmentOnDisk(otherMessage, "d.pdf"));
}

}  // namespace
}  // namespace orvane
