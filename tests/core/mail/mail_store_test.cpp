/*
 * Runs MailImport against mail folders built on disk and against small in-memory messages. The
 * first tests go from the store down to one file: mailboxes lists what a store holds, messageFiles
 * collects the files of one mailbox, and read parses a single file. The later tests cover the
 * steps applied to a parsed message: the day of its date, its body text and calendars, and the
 * word search. Missing folders and malformed files are expected to give empty results, not
 * exceptions.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/mail/mail_store.h"
#include "tests/support/mail_builder.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
namespace ts = fixtures;

std::string simpleMessage(std::string_view subject) {
  return ts::message({{"Subject", std::string(subject)}, {"From", "a@b.sk"}}, ts::textPart("body"));
}

// Packs name, account and count into one string, such as "Archive@A1B2C3D4#1", so that a single
// comparison covers all three.
std::vector<std::string> names(const std::vector<MailImport::Mailbox>& boxes) {
  std::vector<std::string> out;
  for (const auto& b : boxes) out.push_back(b.name + "@" + b.account + "#" + std::to_string(b.messageCount));
  return out;
}

TEST(MailStore, ListsTheNewestVersionsMailboxes) {
  fixtures::TempFolder tmp;
  const ts::MailStoreBuilder store(tmp / "Mail");
  // Versions compare by number: V10 is newer than V9, although "V9" sorts after "V10" as text.
  // Nothing from OldAccount may appear in the list.
  store.addMessage("V9", "OldAccount", "INBOX", 1, simpleMessage("old"));
  store.addMessage("V10", "ShortAcc", "inbox", 1, simpleMessage("a"));
  store.addMessage("V10", "A1B2C3D4-LONG-ACCOUNT", "INBOX", 1, simpleMessage("b"));
  store.addMessage("V10", "A1B2C3D4-LONG-ACCOUNT", "INBOX", 2, simpleMessage("c"), true);
  store.addMessage("V10", "A1B2C3D4-LONG-ACCOUNT", "Archive", 3, simpleMessage("d"));
  // A mailbox without messages of its own is not listed; its child is.
  store.addMessage("V10", "ShortAcc", "Projects/Clinic", 4, simpleMessage("e"));
  // MailData lies beside the account folders but is not an account: its mailbox holds a message
  // file and still must not be listed.
  fs::create_directories(tmp / "Mail" / "V10" / "MailData" / "Hidden.mbox" / "Messages");
  std::ofstream(tmp / "Mail" / "V10" / "MailData" / "Hidden.mbox" / "Messages" / "9.emlx") << "1\nx";

  EXPECT_TRUE(MailImport::canReadMail(tmp / "Mail"));
  const auto boxes = MailImport::mailboxes(tmp / "Mail");
  const auto listed = names(boxes);
  // Asserted, not just expected, because the lines below index into the list. The long account
  // appears as A1B2C3D4, while the eight letters of ShortAcc appear whole.
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0], "Archive@A1B2C3D4#1");
  // inbox and INBOX of two accounts both appear, in the order found.
  EXPECT_TRUE((listed[1] == "inbox@ShortAcc#1" && listed[2] == "INBOX@A1B2C3D4#2") ||
              (listed[1] == "INBOX@A1B2C3D4#2" && listed[2] == "inbox@ShortAcc#1"));
  // The order ignores case. By plain byte order the lowercase "inbox" would come after
  // "Projects/Clinic".
  EXPECT_EQ(listed[3], "Projects/Clinic@ShortAcc#1");

  EXPECT_FALSE(MailImport::canReadMail(tmp / "Nothing"));
  EXPECT_TRUE(MailImport::mailboxes(tmp / "Nothing").empty());
  fs::create_directories(tmp / "Empty" / "Vx");
  EXPECT_TRUE(MailImport::mailboxes(tmp / "Empty").empty());
}

TEST(MailStore, MessageFilesDepthAttachmentsAndNestedMailboxes) {
  fixtures::TempFolder tmp;
  const fs::path box = tmp.makeFolder("Box.mbox");
  fs::path deep = box;
  // Folders d0 to d10 put 11.emlx twelve levels below the box, and it is still found. 12.emlx,
  // inside d11, is on level thirteen and is left out.
  for (int i = 0; i < 11; ++i) deep /= "d" + std::to_string(i);
  tmp.writeFile(fs::relative(deep / "11.emlx", tmp.path()).string(), "1\nx");
  tmp.writeFile(fs::relative(deep / "d11" / "12.emlx", tmp.path()).string(), "1\nx");
  // Files below an Attachments folder, and those of a nested .mbox, do not count as messages of
  // this box.
  tmp.writeFile("Box.mbox/Data/Attachments/5/1.emlx", "1\nx");
  tmp.writeFile("Box.mbox/Child.mbox/Data/7.emlx", "1\nx");
  tmp.writeFile("Box.mbox/Data/b.emlx", "1\nx");
  tmp.writeFile("Box.mbox/Data/a.partial.emlx", "1\nx");
  tmp.writeFile("Box.mbox/Data/note.txt", "x");
  // The link leads to the folder that contains the box, so following it would reach the same
  // messages again.
  fs::create_directory_symlink(tmp.path(), box / "loop");

  const auto files = MailImport::messageFiles(box);
  std::vector<std::string> rel;
  for (const auto& f : files) rel.push_back(fs::relative(f, box).string());
  // The result is sorted by path in byte order: "Data" comes before "d0" because capitals sort
  // first.
  EXPECT_EQ(rel, (std::vector<std::string>{"Data/a.partial.emlx", "Data/b.emlx",
                                           fs::relative(deep / "11.emlx", box).string()}));
  EXPECT_TRUE(MailImport::messageFiles(tmp / "missing").empty());
}

TEST(MailStore, ReadsTheByteCountLine) {
  fixtures::TempFolder tmp;
  // The headers with their blank line take 13 bytes and the body 1300, so the full message is 1313
  // bytes long.
  const std::string msg = "Subject: hi\n\n" + std::string(1300, 'x');
  struct Case {
    std::string file;
    std::optional<std::size_t> bodyBytes;
  };
  // The first line says how many bytes after it belong to the message. With 1234 the body is 1234
  // - 13 = 1221 bytes, and the remaining x's and the plist are cut off. Spaces and tabs around the
  // number are accepted, but a carriage return, a sign, letters or a missing line end make the
  // file unreadable.
  const std::vector<Case> cases = {
      {"  1234 \t\n" + msg + "<plist/>", 1234 - 13},
      {"1313\n" + msg.substr(0, 1000), 1000 - 13},  // cut short: what is there
      {"abc\n" + msg, std::nullopt},
      {"-5\n" + msg, std::nullopt},
      {"12\r\n" + msg, std::nullopt},
      {"", std::nullopt},
      {"99", std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto path = tmp.writeFile("m" + std::to_string(i) + ".emlx", cases[i].file);
    const auto parsed = MailImport::read(path);
    ASSERT_EQ(parsed.has_value(), cases[i].bodyBytes.has_value()) << i;
    if (parsed) {
      EXPECT_EQ(parsed->headers.at("subject"), "hi");
      EXPECT_EQ(parsed->body().size(), *cases[i].bodyBytes) << i;
    }
  }
  EXPECT_FALSE(MailImport::read(tmp / "missing.emlx"));
  // A folder in place of a file gives no message, just like a missing path.
  EXPECT_FALSE(MailImport::read(tmp.path()));
}

TEST(MailStore, DayOfTheDateHeader) {
  // The day is taken as written, without converting the zone: 23:30 at -0800 is already 6 March in
  // UTC, yet the result stays on the 5th. The calendar is not checked either, so 31 February
  // passes through. Text that does not fit gives the all-zero date.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Tue, 5 Mar 2024 23:30:00 -0800", "2024-03-05"},
      {"5 March 2024", "2024-03-05"},
      {"31 Feb 2023", "2023-02-31"},
      {"2024-03-05", "0000-00-00"},
      {"5 Mar 24", "0000-00-00"},
      {"5 MARCH 2024", "0000-00-00"},
      {"5 Foo 2024", "0000-00-00"},
      {"", "0000-00-00"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MailImport::day(in), out) << in;
}

TEST(MailStore, BodyTextPrefersPlainAndCollectsInvitations) {
  const auto body = [](const std::string& entity) {
    return MailImport::bodyText(MIMEPart(ts::message({}, entity)));
  };
  auto b = body(ts::multipart("alternative", "a",
                              {ts::textPart("plain\r\nline"), ts::textPart("<p>html</p>", "html")}));
  EXPECT_EQ(b.body, "plain\nline");
  // Without a plain part the text comes from the HTML, one line for each paragraph.
  b = body(ts::multipart("alternative", "a", {ts::textPart("<p>only</p><p>html</p>", "html")}));
  EXPECT_EQ(b.body, "only\nhtml");
  // A text part with a file name is an attachment; blank plain text falls back to the HTML.
  b = body(
      ts::multipart("mixed", "m",
                    {ts::textPart("  \n"), ts::textPart("later plain"), ts::textPart("<b>bold</b>", "html"),
                     ts::attachmentPart("notes.txt", "text/plain", "attached"),
                     ts::attachmentPart("invitation.ics", "application/octet-stream", "BEGIN:VCALENDAR"),
                     ts::mimeEntity({{"Content-Type", "text/calendar"}}, "second\r\n")}));
  // The first plain part decides. It is blank, so the HTML is used and "later plain" is passed
  // over.
  EXPECT_EQ(b.body, "bold");
  // One calendar is recognized by its .ics name despite the generic type, the other by its
  // text/calendar type. Both keep their order and their original line ends.
  EXPECT_EQ(b.calendars, (std::vector<std::string>{"BEGIN:VCALENDAR", "second\r\n"}));
}

TEST(MailStore, WordExpressions) {
  // An entry matches at the start of a word and takes in the rest of it, so "ecg" finds "ecgs". A
  // trailing $ demands that the word end there, so "eye$" does not find "eyes".
  const auto words = MailImport::regex({"ecg", "eye$", "x-ray", "lab result"});
  EXPECT_EQ(MailImport::matches(words, "ECGs and eyes"), (std::vector<std::string>{"ecgs"}));
  EXPECT_EQ(MailImport::matches(words, "Eye"), (std::vector<std::string>{"eye"}));
  // Matches come back in lower case, in order of first appearance and without repeats. The run of
  // two spaces in "lab  result" is reduced to one, which makes it equal to the later "Lab result".
  EXPECT_EQ(MailImport::matches(words, "X-Ray, ecg, ECG, lab  result, Lab result"),
            (std::vector<std::string>{"x-ray", "ecg", "lab result"}));
  const auto accented = MailImport::regex({"lekár", "krv$"});
  EXPECT_EQ(MailImport::matches(accented, "LEKÁRA lekárka Krvinky krv"),
            (std::vector<std::string>{"lekára", "lekárka", "krv"}));
}

}  // namespace
}  // namespace orvane
