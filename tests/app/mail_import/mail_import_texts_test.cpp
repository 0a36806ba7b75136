// What the mail import sheet says, as case tables: rule fields, the picker's items and the
// mailbox a sheet starts on, buttons and progress lines, the counts chips, the result block, the
// table's cells and the grouping of the messages left out.

#include <QtTest>

#include "model/mail_import_texts.h"

using namespace orvane;
using namespace orvane::app;
namespace Texts = orvane::app::MailImportTexts;

namespace {

// The url is built from the name alone, so two boxes with one name also share a url until the
// caller changes one, as startMailbox() does for its row with a name twice.
MailImport::Mailbox box(const char* name, int count = 1) {
  MailImport::Mailbox mailbox;
  mailbox.name = name;
  mailbox.url = std::string("/mail/") + name + ".mbox";
  mailbox.messageCount = count;
  return mailbox;
}

// The id is the reason followed by n: ids stay distinct as long as no n is used twice with the
// same reason. leftOutGroups() keeps to this by counting each of its loops from 0 with reasons of
// its own.
MailImport::Message leftOutMessage(const std::string& reason, int n) {
  MailImport::Message message;
  message.id = reason + std::to_string(n);
  message.subject = "Subject " + std::to_string(n);
  message.status = MailImport::Status::leftOut(reason);
  return message;
}

// The pointers lead into the caller's vector, which must outlive them and must not grow or shrink
// while they are used. That is why leftOutGroups() asks for them anew after its resize.
std::vector<const MailImport::Message*> pointers(const std::vector<MailImport::Message>& messages) {
  std::vector<const MailImport::Message*> out;
  for (const auto& message : messages) out.push_back(&message);
  return out;
}

}  // namespace

// Qt Test calls a slot whose name ends in _data first, then the slot without that ending once for
// each row; the other slots run once. The pairing goes by name, so both must be renamed together.
// The tests share no members, and each builds its own input.
class MailImportTextsTest : public QObject {
  Q_OBJECT

 private slots:
  void ruleList_data();
  void ruleList();
  void startMailbox_data();
  void startMailbox();
  void lines();
  void chips_data();
  void chips();
  void resultBlock();
  void cells();
  void groupTitle_data();
  void groupTitle();
  void leftOutGroups();
};

// A comma alone separates entries. Spaces and tabs are trimmed from an entry's ends and blank
// entries are dropped, while line breaks, capitals and repeats are kept.
void MailImportTextsTest::ruleList_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("entries");
  QTest::newRow("empty") << "" << QStringList{};
  // Three commas make four pieces, each of them blank, so nothing is left.
  QTest::newRow("only commas and spaces") << " , ,\t, " << QStringList{};
  QTest::newRow("trailing comma and double comma") << "a , , b," << QStringList{"a", "b"};
  QTest::newRow("spaces and tabs trimmed") << "\t a  ,  b\t,\tc " << QStringList{"a", "b", "c"};
  QTest::newRow("case and duplicates kept") << "ANNA, anna, ANNA" << QStringList{"ANNA", "anna", "ANNA"};
  QTest::newRow("a line break is no separator")
      << "second opinion\nreferral, bill" << QStringList{"second opinion\nreferral", "bill"};
  // QString::trimmed() would fail this row, since it takes line breaks for white space too.
  QTest::newRow("line breaks at the ends stay") << "\nword\n" << QStringList{"\nword\n"};
}

void MailImportTextsTest::ruleList() {
  QFETCH(QString, text);
  QFETCH(QStringList, entries);
  QCOMPARE(Texts::list(text), entries);
  // What the field shows for a stored list reads back as the same list.
  std::vector<std::string> stored;
  for (const QString& entry : entries) stored.push_back(entry.toStdString());
  // The entries are joined here with nothing between them, so a comma found could come only from
  // inside an entry. Such an entry would be split when read back, so the round trip is asked only
  // of lists without one.
  if (!entries.join(QString()).contains(u',')) QCOMPARE(Texts::list(Texts::joined(stored)), entries);
}

// The rows fix the order of the rules: the preferred name exactly as written, then the first name
// with "medical" in any case, then the first mailbox, and none for an empty list.
void MailImportTextsTest::startMailbox_data() {
  QTest::addColumn<QStringList>("names");
  QTest::addColumn<QString>("preferred");  // "-" for none
  QTest::addColumn<int>("chosen");         // -1 for none
  // "MEDICAL stuff" at 2 stands before "Medical" at 3, so the index tells which rule chose: 3 can
  // only come from the exact name, 2 from the medical rule. "inbox" does not match "Inbox" at 1
  // and so ends at 2.
  const QStringList names{"Archive", "Inbox", "MEDICAL stuff", "Medical", "Work/Medical"};
  QTest::newRow("no mailboxes") << QStringList{} << "Medical" << -1;
  QTest::newRow("preferred name, exact") << names << "Medical" << 3;
  QTest::newRow("preferred name is case-sensitive") << names << "inbox" << 2;
  QTest::newRow("no preferred name: medical in any case") << names << "-" << 2;
  QTest::newRow("preferred name missing: medical rule") << names << "Gone" << 2;
  QTest::newRow("nothing medical: the first") << QStringList{"Archive", "Inbox"} << "-" << 0;
  QTest::newRow("same name twice: the first") << QStringList{"Inbox", "Inbox"} << "Inbox" << 0;
}

void MailImportTextsTest::startMailbox() {
  QFETCH(QStringList, names);
  QFETCH(QString, preferred);
  QFETCH(int, chosen);
  std::vector<MailImport::Mailbox> mailboxes;
  for (const QString& name : names) mailboxes.push_back(box(qPrintable(name)));
  // box() gave both the same url; with another one they are two different mailboxes that share
  // only their name, and the first must still win.
  if (names.size() == 2 && names[0] == names[1]) mailboxes[1].url = "/other/Inbox.mbox";
  const auto found =
      Texts::startMailbox(mailboxes, preferred == "-" ? std::nullopt : std::optional<QString>(preferred));
  // The answer is an index into the mailboxes, empty when there is none to choose.
  QCOMPARE(found ? static_cast<int>(*found) : -1, chosen);
}

void MailImportTextsTest::lines() {
  // The narrow no-break space that groups digits: 12345 reads as 12, this space, 345.
  const QString thin = QStringLiteral("\u202F");
  // Mailbox counts are grouped; the import's own counts are plain digits.
  QCOMPARE(Texts::mailboxItem(box("Clinic", 12345)),
           QStringLiteral("Clinic  \u00B7  12") + thin + "345 messages");
  QCOMPARE(Texts::scanProgress(12345), QStringLiteral("Reading 12") + thin + QStringLiteral("345 messages…"));
  QCOMPARE(Texts::importProgress(12345), QStringLiteral("Saving 12345 messages…"));
  QCOMPARE(Texts::logLine(12345, 1, QStringLiteral("A <b>box</b>")),
           QStringLiteral(
               "Mail import: added 12345 message(s) and 1 attachment(s) from \u201CA <b>box</b>\u201D."));
  // Only 1 takes the singular; 0 takes the plural like 2. The log line above avoids the choice
  // with "(s)".
  const struct {
    std::size_t chosen;
    const char* title;
  } titles[] = {{0, "Import 0 Messages"}, {1, "Import 1 Message"}, {2, "Import 2 Messages"}};
  for (const auto& c : titles) QCOMPARE(Texts::importTitle(c.chosen), QString::fromUtf8(c.title));
  QCOMPARE(Texts::scanButton(false), QStringLiteral("Look for Medical Messages"));
  QCOMPARE(Texts::scanButton(true), QStringLiteral("Scan Again"));
  const struct {
    std::size_t leftOut;
    const char* label;
  } labels[] = {{0, "Left out — 0 messages that will not be imported"},
                {1, "Left out — 1 message that will not be imported"},
                {12, "Left out — 12 messages that will not be imported"}};
  // The labels hold a dash outside ASCII, so their bytes must be decoded as UTF-8 to compare
  // equal.
  for (const auto& c : labels) QCOMPARE(Texts::leftOutLabel(c.leftOut), QString::fromUtf8(c.label));
}

void MailImportTextsTest::chips_data() {
  QTest::addColumn<int>("messages");  // -1: no import yet
  QTest::addColumn<int>("attachments");
  QTest::addColumn<QString>("added");
  QTest::newRow("before any import") << -1 << 0 << "";
  // An import that added nothing still gets its chip, unlike the row before, where there is no
  // result at all.
  QTest::newRow("nothing added: plurals") << 0 << 0 << "Added 0 messages and 0 attachments";
  QTest::newRow("one of each: singulars") << 1 << 1 << "Added 1 message and 1 attachment";
  QTest::newRow("mixed") << 2 << 1 << "Added 2 messages and 1 attachment";
}

void MailImportTextsTest::chips() {
  QFETCH(int, messages);
  QFETCH(int, attachments);
  QFETCH(QString, added);
  std::optional<MailImport::ExportResult> result;
  // For -1 the result stays empty, which must not be confused with a result of zero.
  if (messages >= 0) result = MailImport::ExportResult{.messages = messages, .attachments = attachments};
  const auto chips = Texts::chips(0, 7, 1, result);
  // The three counts are shown even at 0, in this order. The comparison covers texts, tones and
  // order, so the green chip has to come last.
  std::vector<Texts::ChipText> expected{{"0 new", Texts::Tone::accent},
                                        {"7 already imported", Texts::Tone::secondary},
                                        {"1 left out", Texts::Tone::secondary}};
  if (!added.isEmpty()) expected.push_back({added, Texts::Tone::green});
  QCOMPARE(chips, expected);
}

void MailImportTextsTest::resultBlock() {
  MailImport::ExportResult nothing;
  // The whole block is compared, so the note and the missing list must be as empty as in a new
  // block.
  QCOMPARE(Texts::resultBlock(nothing), Texts::ResultBlock{QStringLiteral("Nothing was added.")});

  MailImport::ExportResult some{.messages = 2, .attachments = 1};
  some.note = "Open the messages in Mail so they download.";
  // Seven names are one more than the block lists, so the cut is put to the test.
  for (int i = 1; i <= 7; ++i)
    some.missingAttachments.push_back("scan" + std::to_string(i) + ".pdf (2024-03-05, X)");
  const Texts::ResultBlock block = Texts::resultBlock(some);
  QVERIFY(
      block.summary.startsWith(QStringLiteral("The new files are in Mail/ and wait in Inbox & Processing")));
  QCOMPARE(block.note, std::optional<QString>(QStringLiteral("Open the messages in Mail so they download.")));
  // Only the first six missing attachments are listed.
  QCOMPARE(block.missing.size(), Texts::missingShown);
  QCOMPARE(block.missing.front(), QStringLiteral("Not fetched: scan1.pdf (2024-03-05, X)"));
  // The last line is the sixth file itself: scan7 is dropped and no line counting the rest
  // follows.
  QCOMPARE(block.missing.back(), QStringLiteral("Not fetched: scan6.pdf (2024-03-05, X)"));
}

void MailImportTextsTest::cells() {
  MailImport::Message message;
  // The markup in the subject must come out of tickName() unchanged, neither escaped nor stripped.
  message.subject = "<i>Results</i> & more";
  message.medicalWords = {"clinic", "doctor"};
  message.kind = MailImport::Kind::medical;
  MailImport::Attachment logo{.name = "logo.png", .decorative = true};
  MailImport::Attachment invite{.name = "invite.ics", .isCalendar = true};
  message.attachments = {logo, invite};
  // Only decorative pictures and invitations: the Files cell stays empty.
  QCOMPARE(Texts::filesCell(message), QString());
  QCOMPARE(Texts::filesTip(message), QString());
  // The message now has four attachments, but the cell counts and the tip names just these two.
  message.attachments.push_back({.name = "a.pdf"});
  message.attachments.push_back({.name = "b.pdf"});
  QCOMPARE(Texts::filesCell(message), QStringLiteral("2"));
  QCOMPARE(Texts::filesTip(message), QStringLiteral("a.pdf\nb.pdf"));
  QCOMPARE(Texts::whyCell(message), QStringLiteral("clinic, doctor"));
  QCOMPARE(Texts::whyTip(message), QStringLiteral("Medical words found: clinic, doctor"));
  QCOMPARE(Texts::tickName(message), QStringLiteral("Import \u201C<i>Results</i> & more\u201D"));
  // The kind decides the wording: a medical message lists its words plainly, a possibly medical
  // one puts "one term: " before its word.
  message.kind = MailImport::Kind::possiblyMedical;
  message.medicalWords = {"pharmacy"};
  QCOMPARE(Texts::whyCell(message), QStringLiteral("one term: pharmacy"));
}

void MailImportTextsTest::groupTitle_data() {
  QTest::addColumn<QString>("reason");
  QTest::addColumn<QString>("title");
  QTest::newRow("subject rule") << "your rule: subject contains “bill”"
                                << "Your rules";
  QTest::newRow("sender rule") << "your rule: sender spam.example"
                               << "Your rules";
  QTest::newRow("mentions rule") << "your rule: mentions “Eva”"
                                 << "Your rules";
  // The quoted word is cut from the title, so reasons naming different people, such as “daughter”
  // and “son”, share one group.
  QTest::newRow("someone else") << "may be about someone else (“daughter”)"
                                << "May be about someone else";
  QTest::newRow("bulk") << "newsletter or bulk mail"
                        << "Newsletter or bulk mail";
  QTest::newRow("no terms") << "no medical terms"
                            << "No medical terms";
  QTest::newRow("legal") << "legal or financial"
                         << "Legal or financial";
  // With a capital Y the reason is not taken for a rule; it stays a title of its own instead of
  // becoming "Your rules".
  QTest::newRow("prefix test is case-sensitive") << "Your rule x"
                                                 << "Your rule x";
}

void MailImportTextsTest::groupTitle() {
  QFETCH(QString, reason);
  QFETCH(QString, title);
  QCOMPARE(Texts::groupTitle(reason), title);
}

void MailImportTextsTest::leftOutGroups() {
  std::vector<MailImport::Message> messages;
  // Rule reasons of three kinds fall into one group of 41; 3 bulk, 12 without terms, 2 legal.
  for (int i = 0; i < 41; ++i) {
    // The three reasons take turns, so neighbouring messages differ in reason and only their
    // common title can gather them.
    const char* reasons[] = {"your rule: subject contains “bill”", "your rule: sender spam.example",
                             "your rule: mentions “Eva”"};
    messages.push_back(leftOutMessage(reasons[i % 3], i));
  }
  for (int i = 0; i < 3; ++i) messages.push_back(leftOutMessage("newsletter or bulk mail", i));
  for (int i = 0; i < 12; ++i) messages.push_back(leftOutMessage("no medical terms", i));
  for (int i = 0; i < 2; ++i) messages.push_back(leftOutMessage("legal or financial", i));
  messages.push_back(leftOutMessage("may be about someone else (“son”)", 0));
  // Rows are indexes into this list: rules 0 to 40, bulk 41 to 43, no terms 44 to 55, legal 56 and
  // 57, someone else 58.
  const auto groups = Texts::leftOutGroups(pointers(messages));

  QStringList headers;
  for (const auto& group : groups) headers << group.header;
  // The largest group comes first: the 12 without terms stand before the 3 bulk ones, though they
  // were added later. The extra parentheses keep the macro from splitting the list at its commas.
  QCOMPARE(headers, (QStringList{"Your rules — 41", "No medical terms — 12", "Newsletter or bulk mail — 3",
                                 "Legal or financial — 2", "May be about someone else — 1"}));
  // 41 rule messages: 40 rows in their order and one more.
  QCOMPARE(groups[0].rows.size(), Texts::rowsShown);
  QCOMPARE(groups[0].rows.front(), std::size_t{0});
  QCOMPARE(groups[0].rows.back(), std::size_t{39});
  QCOMPARE(groups[0].more, 1);
  QVERIFY(!groups[0].unlisted);
  // This group has its count in the header but no rows; a note stands in their place.
  QCOMPARE(groups[1].rows.size(), std::size_t{0});
  QCOMPARE(groups[1].unlisted, std::optional<QString>(QStringLiteral("Not listed.")));
  QCOMPARE(groups[2].rows, (std::vector<std::size_t>{41, 42, 43}));
  QCOMPARE(groups[3].unlisted, std::optional<QString>(QStringLiteral("Never shown or imported.")));
  QCOMPARE(groups[4].rows, std::vector<std::size_t>{58});

  // Exactly 40: every row, nothing more.
  messages.resize(40);
  const auto forty = Texts::leftOutGroups(pointers(messages));
  QCOMPARE(forty.size(), std::size_t{1});
  QCOMPARE(forty[0].rows.size(), std::size_t{40});
  QCOMPARE(forty[0].more, 0);
  // No messages give no groups, rather than groups with a count of 0.
  QVERIFY(Texts::leftOutGroups({}).empty());
}

QTEST_MAIN(MailImportTextsTest)
#include "mail_import_texts_test.moc"
