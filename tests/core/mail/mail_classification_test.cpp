/*
 * Tests how exported mailboxes are scanned and how each message is judged worth importing. Mail
 * describes one message, build turns it into raw text, and ScanTest stores it in a mailbox under a
 * temporary folder and runs MailImport::scan on it. The tests then check the kind, the status with
 * its reason, the order of results and the progress calls. Two tests need no mailbox: one feeds
 * word counts straight to kindOf, the other gives a MIME message to the attachment rules.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/mail/mail_classification.h"
#include "tests/support/exported_mail.h"
#include "tests/support/mail_builder.h"
#include "tests/support/temp_folder.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;
namespace ts = fixtures;
using MailImport::Kind;
using MailImport::Status;

// The defaults make a message with a valid sender, date and id but no medical words, so a test
// sets only the fields it is about.
struct Mail {
  std::string subject = "Hello";
  std::string body = "nothing";
  std::string from = "Doctor Office <office@clinic.sk>";
  std::string date = "Tue, 5 Mar 2024 10:00:00 +0100";
  std::string messageId = "<m1@clinic.sk>";
  ts::Headers extra;
};

std::string build(const Mail& m) {
  ts::Headers h = {{"From", m.from}, {"To", "jana@example.sk"}, {"Date", m.date}, {"Subject", m.subject}};
  // An empty id leaves the header out altogether, which is how the tests get a message that has no
  // Message-ID.
  if (!m.messageId.empty()) h.emplace_back("Message-ID", m.messageId);
  for (const auto& e : m.extra) h.push_back(e);
  return ts::message(h, ts::textPart(m.body));
}

// The store and the destination are built from tmp, so tmp has to be declared first. The
// destination lies outside the mail store, which lets a test clear the mail and keep its exported
// files.
class ScanTest : public ::testing::Test {
 protected:
  fixtures::TempFolder tmp;
  ts::MailStoreBuilder store{tmp / "Mail"};
  fs::path destination = tmp / "Records" / "Mail";
  // Goes up with each message added and is never reset, so messages added later do not overwrite
  // earlier files.
  int next = 1;

  fs::path box() const { return store.mailboxFolder("V10", "Acc", "INBOX"); }
  fs::path add(const Mail& m, bool partial = false) {
    return store.addMessage("V10", "Acc", "INBOX", next++, build(m), partial);
  }
  std::vector<MailImport::Message> scan(const MailImport::State& state = {}) {
    return MailImport::scan(box(), destination, state);
  }
  // Clears the whole store first, so the result belongs to this message alone and a test can call
  // it many times. Exported files in the destination survive. If the scan finds nothing, the check
  // fails and an empty Message is returned, because front() on an empty vector is undefined.
  MailImport::Message only(const Mail& m, const MailImport::State& state = {}) {
    fs::remove_all(tmp / "Mail");
    add(m);
    auto all = scan(state);
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? MailImport::Message{} : all.front();
  }
};

TEST(MailClassification, KindFromWordCounts) {
  struct Case {
    std::size_t medical, legal, financial;
    Kind kind;
  };
  // Two medical words outweigh one legal or two financial ones. With a single medical word, one
  // legal word or two financial words tip the message to legalOrFinancial, but one financial word
  // does not, so {1, 0, 1} remains possiblyMedical.
  for (const auto& c : std::vector<Case>{{1, 1, 0, Kind::legalOrFinancial},
                                         {2, 1, 0, Kind::medical},
                                         {2, 0, 2, Kind::medical},
                                         {1, 0, 2, Kind::legalOrFinancial},
                                         {1, 0, 1, Kind::possiblyMedical},
                                         {0, 0, 0, Kind::other},
                                         {0, 0, 3, Kind::legalOrFinancial},
                                         {3, 0, 0, Kind::medical}})
    EXPECT_EQ(MailImport::kindOf(c.medical, c.legal, c.financial), c.kind)
        << c.medical << " " << c.legal << " " << c.financial;
  // The sizes of the word lists are pinned, so adding or removing a word means changing the number
  // here too.
  EXPECT_EQ(MailImport::medical().size(), 89u);
  EXPECT_EQ(MailImport::legal().size(), 33u);
  EXPECT_EQ(MailImport::financial().size(), 20u);
  EXPECT_EQ(MailImport::otherPerson().size(), 18u);
  EXPECT_EQ(MailImport::kindFromText("possiblyMedical"), Kind::possiblyMedical);
  // Names of kinds are matched with their exact case.
  EXPECT_EQ(MailImport::kindFromText("Medical"), std::nullopt);
}

TEST_F(ScanTest, KindAndMedicalWordsFromTheText) {
  Mail m;
  m.body = "Váš lekár posiela správu z nemocnica. LEKÁR";
  auto msg = only(m);
  EXPECT_EQ(msg.kind, Kind::medical);
  // A repeated word counts once whatever its case, so the second, upper-case one adds nothing, and
  // the two different words are enough for medical.
  EXPECT_EQ(msg.medicalWords, (std::vector<std::string>{"lekár", "nemocnica"}));
  EXPECT_TRUE(msg.status.isNew());
  EXPECT_TRUE(msg.canImport());

  m.body = "Pozdravuje MUDr. Novák";
  EXPECT_EQ(only(m).kind, Kind::possiblyMedical);
  m.body = "Krvinky";
  EXPECT_EQ(only(m).kind, Kind::other);
  EXPECT_EQ(only(m).status, Status::leftOut("no medical terms"));
  // One medical and one legal word, the first row of the count table above.
  m.body = "lekár a advokát";
  EXPECT_EQ(only(m).status, Status::leftOut("legal or financial"));
  // Only five medical words are kept.
  m.body = "lekár nemocnica ambulancia pacient laboratórium diabetes ortopéd";
  EXPECT_EQ(only(m).medicalWords.size(), 5u);
}

TEST_F(ScanTest, UserRulesOtherPeopleAndBulkMail) {
  MailImport::State state;
  Mail m;
  m.subject = "Re: Výsledky";
  m.body = "lekár nemocnica";

  state.rules.excludeSubjects = {"", "výsledky"};
  // The rule matches the subject without regard to case, while the reason quotes the rule as the
  // user typed it.
  EXPECT_EQ(only(m, state).status, Status::leftOut("your rule: subject contains \u201Cvýsledky\u201D"));
  state.rules.excludeSubjects = {"Výsledky"};
  EXPECT_EQ(only(m, state).status, Status::leftOut("your rule: subject contains \u201CVýsledky\u201D"));
  // The subject rule would match here as well, but the missing medical terms are reported, so that
  // check comes before the user's rules.
  Mail plain = m;
  plain.body = "nothing here";
  EXPECT_EQ(only(plain, state).status, Status::leftOut("no medical terms"));

  state.rules = {};
  // A sender rule may be a domain in any case or a full address. Both give the same reason, which
  // names just the domain.
  for (const std::string rule : {"CLINIC.sk", "office@clinic.sk"}) {
    state.rules.excludeSenders = {rule};
    EXPECT_EQ(only(m, state).status, Status::leftOut("your rule: sender clinic.sk")) << rule;
  }
  state.rules = {};
  state.rules.excludeWords = {"nemocnica", "c++"};
  EXPECT_EQ(only(m, state).status, Status::leftOut("your rule: mentions \u201Cnemocnica\u201D"));
  state.rules.excludeWords = {"nemoc"};  // whole words only
  EXPECT_TRUE(only(m, state).status.isNew());

  // The rules are cleared so that the reason can only come from the word for a relative.
  state.rules = {};
  m.body = "lekár nemocnica, vaša dcéra je zdravá";
  EXPECT_EQ(only(m, state).status, Status::leftOut("may be about someone else (\u201Cdcéra\u201D)"));

  // A bulk-mail header outweighs three medical words but not four, so a real message from a
  // clinic's mailing system still gets through.
  m.body = "lekár nemocnica pacient";
  m.extra = {{"List-Unsubscribe", "<mailto:x@y>"}};
  EXPECT_EQ(only(m, state).status, Status::leftOut("newsletter or bulk mail"));
  m.body = "lekár nemocnica pacient ambulancia";
  EXPECT_TRUE(only(m, state).status.isNew());
}

TEST_F(ScanTest, HeadersIdsDuplicatesOrderAndProgress) {
  Mail a;
  a.subject = ts::encodedWord("Kontrola\nu lekára");
  a.from = ts::encodedWord("Dr. Nováková") + " <Office@Clinic.SK>";
  a.date = "2 May 2024";
  a.messageId = "<same@x>";
  add(a);
  // Shares its Message-ID with the message before it, so the scan must keep the first and drop
  // this one.
  Mail dup = a;
  dup.subject = "duplicate";
  add(dup);
  Mail noId;
  noId.subject = "";
  noId.messageId = "";
  noId.date = "nonsense";
  const fs::path noIdFile = add(noId, true);
  Mail older;
  older.date = "30 Apr 2024";
  older.messageId = "<older@x>";
  add(older);
  // An emlx file starts with a line giving the message's length in bytes. This one has no number
  // there, so it is counted as unreadable and the scan goes on.
  tmp.writeFile(fs::relative(box() / "broken.emlx", tmp.path()).string(), "not a count\n");

  std::vector<std::pair<std::size_t, std::size_t>> calls;
  std::size_t unreadable = 0;
  const auto all = MailImport::scan(
      box(), destination, {}, [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); },
      &unreadable);
  EXPECT_EQ(unreadable, 1u);
  // Five files give three messages: one is a duplicate and one is unreadable.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, "same@x");
  EXPECT_EQ(all[0].subject, "Kontrola u lekára");
  // The shown sender keeps its case, while fromAddress is lower-cased for matching.
  EXPECT_EQ(all[0].from, "Dr. Nováková <Office@Clinic.SK>");
  EXPECT_EQ(all[0].fromAddress, "office@clinic.sk");
  EXPECT_EQ(all[0].day, "2024-05-02");
  EXPECT_EQ(all[0].dateHeader, "2 May 2024");
  EXPECT_EQ(all[0].bodyCharacters, 7u);
  EXPECT_EQ(all[1].day, "2024-04-30");
  // Without a Message-ID the file path serves as the id. An unreadable date becomes a day of
  // zeros, which sorts last because the newest messages come first.
  EXPECT_EQ(all[2].id, noIdFile.string());
  EXPECT_EQ(all[2].subject, "(no subject)");
  EXPECT_EQ(all[2].day, "0000-00-00");
  EXPECT_TRUE(all[2].partial);
  // Progress counts files, not messages, so the duplicate and the broken file are included in the
  // total of 5.
  EXPECT_EQ(calls, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 5}, {5, 5}}));
}

TEST_F(ScanTest, ProgressEveryTwentyFiles) {
  // These messages all share one Message-ID, yet the total is still 45 because files are counted
  // before duplicates are dropped.
  for (int i = 0; i < 45; ++i) add(Mail{});
  std::vector<std::size_t> done;
  MailImport::scan(box(), destination, {}, [&](std::size_t d, std::size_t total) {
    EXPECT_EQ(total, 45u);
    done.push_back(d);
  });
  // One call before the first file, one after each twenty, and a last one at the end. For a
  // missing mailbox the first and last call coincide, so there is a single (0, 0).
  EXPECT_EQ(done, (std::vector<std::size_t>{0, 20, 40, 45}));
  std::vector<std::pair<std::size_t, std::size_t>> empty;
  MailImport::scan(tmp / "none.mbox", destination, {},
                   [&](std::size_t d, std::size_t t) { empty.emplace_back(d, t); });
  EXPECT_EQ(empty, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 0}}));
}

TEST_F(ScanTest, EarlierExportsMarkMessagesImported) {
  Mail m;
  m.body = "lekár nemocnica";
  m.messageId = "<known@x>";
  MailImport::State state;
  // No such file exists in the destination: the saved state alone is enough, so a message whose
  // export was deleted is not offered again. The key is the id without its angle brackets.
  state.imported["known@x"] = "2024-03-05 - deleted.txt";
  EXPECT_EQ(only(m, state).status, Status::imported("2024-03-05 - deleted.txt"));

  // Exported files in the Mail folder: by Message-ID, and by day and subject for messages
  // without one, each file accounting for one message.
  ts::ExportedMail byId;
  byId.messageId = "known@x";
  byId.subject = "Other subject";
  tmp.writeFile("Records/Mail/2024-03-05 - a.txt", ts::exportedMailText(byId));
  // The subjects differ, so the match comes from the id alone. No state is passed here, which
  // leaves the exported file as the sole evidence.
  EXPECT_EQ(only(m).status, Status::imported("2024-03-05 - a.txt"));

  fs::remove_all(tmp / "Mail");
  ts::ExportedMail byHeader;
  byHeader.messageId = "";
  byHeader.subject = "Výsledky, krv!";
  // Two hours earlier than the message but on the same day. The day and the folded subject are
  // compared, not the time.
  byHeader.date = "Tue, 5 Mar 2024 08:00:00 +0100";
  tmp.writeFile("Records/Mail/2024-03-05 - b.txt", ts::exportedMailText(byHeader));
  // Has a Message-ID line but not the layout of an exported mail, so its id must not be picked up.
  tmp.writeFile("Records/Mail/notes.txt", "My notes\nMessage-ID: known2@x\n");
  Mail first = m;
  first.messageId = "";
  first.subject = "VÝSLEDKY krv";
  add(first);
  // Two messages with the same day and subject but a single export: the first uses it up and the
  // second stays new.
  add(first);
  const auto all = scan();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].status, Status::imported("2024-03-05 - b.txt"));
  EXPECT_TRUE(all[1].status.isNew());

  const auto existing = MailImport::existing(destination);
  EXPECT_EQ(existing.byID.count("known2@x"), 0u);
  EXPECT_EQ(MailImport::existing(tmp / "missing").byHeader.size(), 0u);
  // The subject is lower-cased and loses its spaces and punctuation, but the reply prefix stays as
  // "re". In the literal the hex escape ends after 1F because r is not a hex digit; a letter from
  // a to f there would be swallowed by it.
  EXPECT_EQ(MailImport::headerKey("2024-03-05", "Re: Výsledky, KRV!"), "2024-03-05\x1Frevýsledkykrv");
}

TEST(MailClassification, AttachmentsDecorationAndCalendars) {
  struct Case {
    std::string name;
    std::string type;
    std::size_t bytes;
    std::string contentId;  // non-empty: inline with a Content-ID
    bool decorative;
  };
  // Images below 12000 bytes count as decoration, and those with a Content-ID below 60000; the
  // rows sit on both sides of each limit. Names such as image001, a logo or 32 hex digits count at
  // sizes well above those limits, for a PDF too. A small PDF with an ordinary name is kept, since
  // the size limits concern images.
  const std::vector<Case> cases = {
      {"photo.jpg", "image/jpeg", 11999, "", true},
      {"photo.jpg", "image/jpeg", 12000, "", false},
      {"photo.jpg", "image/jpeg", 12000, "cid1", true},
      {"photo.jpg", "image/jpeg", 59999, "cid1", true},
      {"photo.jpg", "image/jpeg", 60000, "cid1", false},
      {"image001.png", "image/png", 900000, "", true},
      {"Logo.PNG", "image/png", 900000, "", true},
      {"logo-report.pdf", "application/pdf", 5000, "", true},
      {"0123456789abcdef0123456789ABCDEF.gif", "image/gif", 70000, "", true},
      {"report.pdf", "application/pdf", 100, "", false},
  };
  std::vector<std::string> parts = {ts::textPart("body")};
  for (std::size_t i = 0; i < cases.size(); ++i)
    parts.push_back(ts::attachmentPart(cases[i].name, cases[i].type, ts::pseudoRandomBytes(cases[i].bytes, 1),
                                       false, cases[i].contentId));
  // Declared as plain binary data, yet it must still be recognised as a calendar.
  parts.push_back(ts::attachmentPart("invite.ics", "application/octet-stream", "BEGIN:VCALENDAR"));
  parts.push_back(ts::mimeEntity({{"Content-Disposition", "attachment"}}, "unnamed"));
  parts.push_back(ts::mimeEntity({{"Content-Disposition", "inline"}}, "inline text"));
  const MIMEPart msg(ts::message({}, ts::multipart("mixed", "m", parts)));
  const auto found = MailImport::attachments(msg);
  // The two extra are the calendar and the unnamed attachment. The body and the unnamed inline
  // part are not attachments.
  ASSERT_EQ(found.size(), cases.size() + 2);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(found[i].decorative, cases[i].decorative) << cases[i].name << " " << cases[i].bytes;
    EXPECT_EQ(found[i].bytes, cases[i].bytes);
    // Leaf 0 is the text body, so the first attachment is leaf 1.
    EXPECT_EQ(found[i].leafIndex, i + 1);
  }
  EXPECT_TRUE(found[cases.size()].isCalendar);
  EXPECT_EQ(found[cases.size() + 1].name, "attachment");
  MailImport::Message m;
  m.attachments = found;
  const auto real = m.realAttachments();
  // Three table rows are not decorative: the photos of 12000 and 60000 bytes and report.pdf. The
  // unnamed attachment makes four, and the calendar is left out.
  ASSERT_EQ(real.size(), 4u);
  EXPECT_EQ(real[0].name, "photo.jpg");
  EXPECT_EQ(real.back().name, "attachment");
}

}  // namespace
}  // namespace orvane
