/*
 * Checks how the header block of an exported mail is read back into an Envelope, and how its
 * attachment line is matched to file names of one date. Text goes straight to envelopeFromText or,
 * in the fixture with a temporary folder, through a file to envelope, which adds rules for a
 * bounded read and for paths that hold no exported mail. The attachment cases skip parsing:
 * withList fills in the raw list and attachmentFiles picks among names held in memory. Thread
 * keys, senders, equality and hashing are checked on values built in place.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/mail/mail_import.h"
#include "tests/support/exported_mail.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
using fixtures::ExportedMail;
using fixtures::exportedMailText;
using MailImport::Envelope;

TEST(EnvelopeTest, ReadsTheHeaderBlockOfAnExportedMail) {
  ExportedMail mail;
  // The second name holds ", " itself. As the list is joined by " | ", that comma must not split
  // it.
  mail.attachments = {"a.pdf", "b, c.pdf"};
  const auto e = MailImport::envelopeFromText(exportedMailText(mail));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->from, mail.from);
  EXPECT_EQ(e->to, mail.to);
  EXPECT_EQ(e->date, mail.date);
  EXPECT_EQ(e->subject, mail.subject);
  EXPECT_EQ(e->attachmentList, "a.pdf | b, c.pdf");
  EXPECT_EQ(e->attachments, (std::vector<std::string>{"a.pdf", "b, c.pdf"}));
}

TEST(EnvelopeTest, HeaderRules) {
  // Not an exported mail: a note the user saved in the Mail folder.
  EXPECT_FALSE(MailImport::envelopeFromText("Notes about my visit\nFrom: me\n"));
  EXPECT_FALSE(MailImport::envelopeFromText(""));

  // Separators of the attachment line, trimming, the trailing note cut at its last occurrence.
  auto e = MailImport::envelopeFromText("E-mail from x\nAttachments: a.pdf,  b.pdf\t, \n");
  // Without " | " the line is split at commas. The blank piece after the last comma is dropped, so
  // two names remain of three pieces.
  ASSERT_TRUE(e);
  EXPECT_EQ(e->attachments, (std::vector<std::string>{"a.pdf", "b.pdf"}));
  // The name contains the opening words of the note, so a cut at their first occurrence would
  // leave just "a".
  e = MailImport::envelopeFromText(
      "E-mail from x\nAttachments: a (saved next to).pdf (saved next to this file)\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->attachmentList, "a (saved next to).pdf");

  // Values are not trimmed, a later line overrides, other lines are ignored, missing ones stay empty.
  e = MailImport::envelopeFromText(
      "E-mail from x\nSubject:  two  \nSubject: Again\nX-Other: 1\nFrom:no space\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->subject, "Again");
  // "From:no space" does not count as a header: the name must be followed by a colon and a blank.
  EXPECT_EQ(e->from, "");
  EXPECT_TRUE(e->attachments.empty());

  // Only the first 12 lines are header lines.
  std::string text = "E-mail from x\n";
  // The opening line and these 11 make 12, which puts the attachment line at 13, one past the
  // limit.
  for (int i = 0; i < 11; ++i) text += "Line\n";
  text += "Attachments: late.pdf\n";
  e = MailImport::envelopeFromText(text);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->attachments.empty());
  EXPECT_EQ(e->attachmentList, "");
}

TEST(EnvelopeTest, ThreadAndSender) {
  struct Case {
    const char* subject;
    const char* thread;
  };
  // Reply and forward prefixes are stripped repeatedly, in several languages, with or without a
  // blank around the colon; the rest is trimmed and lower-cased, accented letters included.
  // "Reakcia" starts with "Re" but has no colon there, so it stays whole. A bare prefix leaves an
  // empty key.
  for (const Case& c : std::vector<Case>{{"Re: Fwd: V\u00FDsledky", "v\u00FDsledky"},
                                         {"RE:V\u00FDsledky", "v\u00FDsledky"},
                                         {"Re: RE: odp: Fw: Kontrola", "kontrola"},
                                         {"  Preposlan\u00E1 spr\u00E1va: Term\u00EDn ", "term\u00EDn"},
                                         {"Preposlana sprava : AW: Befund", "befund"},
                                         {"Reakcia na liek", "reakcia na liek"},
                                         {"Re:", ""}})
    EXPECT_EQ(MailImport::threadKey(c.subject), c.thread) << c.subject;

  struct SenderCase {
    const char* from;
    const char* sender;
  };
  // The display name wins, without its quotes. If it is empty, the bracketed address is used in
  // lower case, while an address without brackets keeps its letter case.
  for (const SenderCase& c :
       std::vector<SenderCase>{{"Dr. Nov\u00E1kov\u00E1 <Ordinacia@Example.sk>", "Dr. Nov\u00E1kov\u00E1"},
                               {"\"Lab Medirex\" <lab@medirex.sk>", "Lab Medirex"},
                               {"<Lab@Medirex.SK>", "lab@medirex.sk"},
                               {" \"\" <Lab@Medirex.SK>", "lab@medirex.sk"},
                               {"Lab@Medirex.SK", "Lab@Medirex.SK"},
                               {"", ""}}) {
    Envelope e;
    e.from = c.from;
    EXPECT_EQ(e.sender(), c.sender) << c.from;
  }
  EXPECT_EQ(MailImport::address("  Bob@Example.COM \t"), "bob@example.com");
  // The ">" stands before the "<", so there is no bracketed part to take out and the whole text
  // comes back.
  EXPECT_EQ(MailImport::address("a > b <c"), "a > b <c");
}

class EnvelopeFileTest : public ::testing::Test {
 protected:
  fs::path write(const std::string& name, const std::string& text) { return temp_.writeFile(name, text); }
  orvane::fixtures::TempFolder temp_;
  // Bound to the path inside temp_, so temp_ has to stay declared above it: members are
  // initialised in order of declaration.
  const fs::path& dir_ = temp_.path();
};

TEST_F(EnvelopeFileTest, ReadsOnlyTheBeginningOfTheFile) {
  ExportedMail mail;
  mail.attachments = {"scan.pdf"};
  // A later Subject line would override the real one, so this one is a probe, placed behind 10,000
  // bytes of body.
  mail.body = std::string(10000, 'x') + "\nSubject: not a header\n";
  const auto e = MailImport::envelope(write("mail.txt", exportedMailText(mail)));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->subject, mail.subject);
  EXPECT_EQ(e->attachments, std::vector<std::string>{"scan.pdf"});

  // A long header line is cut at 3,000 bytes, inside a character: the cut is repaired.
  const std::string head = "E-mail from x\nSubject: ";
  // The head has 23 bytes, so 2,976 letters bring the text to 2,999. The accented letter takes two
  // bytes in UTF-8, and the cut at 3,000 keeps just the first, which becomes U+FFFD.
  std::string text = head + std::string(3000 - head.size() - 1, 'a') + "\u00E9tude\n";
  const auto cut = MailImport::envelope(write("cut.txt", text));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->subject, std::string(3000 - head.size() - 1, 'a') + "\uFFFD");
}

TEST_F(EnvelopeFileTest, NothingForFilesThatAreNoExportedMail) {
  EXPECT_FALSE(MailImport::envelope(dir_ / "missing.txt"));
  EXPECT_FALSE(MailImport::envelope(write("note.txt", "My notes\n")));
  EXPECT_FALSE(MailImport::envelope(dir_));
  // A FIFO named like a mail file must not block the reader.
  const fs::path fifo = dir_ / "2024-03-05 - pipe.txt";
  // Opening a FIFO for reading normally waits for a writer, and none comes here, so a reader that
  // opened it plainly would hang the test. The dated .txt name ensures that the name is no ground
  // for refusing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(MailImport::envelope(fifo));
}

// Leaves the parsed attachments empty, so the cases built on it show that attachmentFiles works
// from the raw list.
Envelope withList(const std::string& list) {
  Envelope e;
  e.attachmentList = list;
  return e;
}

// One list with the names to choose from; expected follows the order of candidates, not that of
// the list.
struct AttachmentCase {
  const char* list;
  std::vector<std::string> candidates;
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AttachmentCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const AttachmentCase& c, std::ostream* os) {
  *os << '"' << c.list << '"';
}

class AttachmentFilesTest : public ::testing::TestWithParam<AttachmentCase> {};

TEST_P(AttachmentFilesTest, PicksTheExportedAttachmentFiles) {
  const auto& c = GetParam();
  EXPECT_EQ(MailImport::attachmentFiles(withList(c.list), "2024-03-05", c.candidates), c.expected);
}

// In the first row ":" matches the "-" of the saved name, and a number such as " (2)" may precede
// the extension. Another date, another extension or text after the number rules a candidate out.
// The row with accents also accepts a number after the extension.
INSTANTIATE_TEST_SUITE_P(
    Names, AttachmentFilesTest,
    ::testing::Values(
        AttachmentCase{
            "scan 10:30.pdf",
            {"2024-03-05 - scan 10-30.pdf", "2024-03-05 - scan 10-30 (2).pdf", "2024-03-06 - scan 10-30.pdf",
             "2024-03-05 - scan 10-30.txt", "2024-03-05 - scan 10-30 (2) x.pdf"},
            {"2024-03-05 - scan 10-30.pdf", "2024-03-05 - scan 10-30 (2).pdf"}},
        AttachmentCase{"a.pdf | b.jpg",
                       {"2024-03-05 - a.pdf", "2024-03-05 - b (1).jpg", "2024-03-05 - V\u00FDsledky.txt",
                        "2024-03-05 - c.pdf", "2024-03-05 - A.PDF"},
                       {"2024-03-05 - a.pdf", "2024-03-05 - b (1).jpg", "2024-03-05 - A.PDF"}},
        // A single listed name matches only whole, not inside a longer name.
        AttachmentCase{"scan.pdf", {"2024-03-05 - old scan.pdf", "2024-03-05 - scan.pdf.pdf"}, {}},
        // Without " | " the list may hold names joined by ", ".
        AttachmentCase{"a.pdf, b.pdf",
                       {"2024-03-05 - b.pdf", "2024-03-05 - a.pdf, b.pdf", "2024-03-05 - a"},
                       {"2024-03-05 - b.pdf", "2024-03-05 - a.pdf, b.pdf"}},
        // Composed and decomposed accents, letter case, unsafe characters and runs of blanks.
        AttachmentCase{"V\u00FDsledok  krvi?.PDF | x",
                       {"2024-03-05 - vy\u0301sledok krvi .pdf", "2024-03-05 - V\u00DDSLEDOK KRVI .pdf (3)"},
                       {"2024-03-05 - vy\u0301sledok krvi .pdf", "2024-03-05 - V\u00DDSLEDOK KRVI .pdf (3)"}},
        AttachmentCase{"", {"2024-03-05 - a.pdf"}, {}}));

// A plain TEST can share this suite name because the parameterised cases are registered under the
// prefix "Names/".
TEST(AttachmentFilesTest, AcceptsAnyRangeOfNames) {
  const Envelope e = withList("a.pdf | b.pdf");
  const std::set<std::string> names{"2024-03-05 - a.pdf", "2024-03-05 - z.pdf"};
  EXPECT_EQ(MailImport::attachmentFiles(e, "2024-03-05", names),
            std::vector<std::string>{"2024-03-05 - a.pdf"});
  // A single entry keeps the expected result independent of the unspecified iteration order of a
  // hash set.
  const std::unordered_set<std::string> hashed{"2024-03-05 - b.pdf"};
  EXPECT_EQ(MailImport::attachmentFiles(e, "2024-03-05", hashed),
            std::vector<std::string>{"2024-03-05 - b.pdf"});
}

TEST(EnvelopeTest, EqualAndHashedOverAllFields) {
  Envelope a = withList("x.pdf");
  Envelope b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<Envelope>{}(a), std::hash<Envelope>{}(b));
  // The raw lists still agree, so only the parsed names can make the two differ. The set below
  // then keeps a and b and drops the repeated a.
  b.attachments = {"x.pdf"};
  EXPECT_NE(a, b);
  EXPECT_EQ((std::unordered_set<Envelope>{a, b, a}.size()), 2u);
}

}  // namespace
}  // namespace orvane
