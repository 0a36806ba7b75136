// The documents list: scopes, kinds, type, conversation, tag and text filters, sort order and
// counts as case tables; the table model over a live application model; and the hand-offs that
// open a document or an imaging study from elsewhere.

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

#include "model/app_model.h"
#include "screens/documents/documents_list.h"
#include "tests/app/support/app_fixture.h"

using namespace orvane;
using namespace orvane::app;
using DocumentsList::SortDescriptor;
using DocumentsList::SortKey;
using orvane::app::testing::AppFixture;

namespace {

// Row builder for the cases below: title and filename come from the id, so doc("n1") is titled
// "Title n1" with the file "n1.pdf". Without a date argument docDate stays absent, which is how
// the undated rows of the sort cases are made.
DocRow doc(const QString& id, const QString& status = QStringLiteral("processed"),
           std::optional<QString> date = std::nullopt) {
  DocRow r;
  r.id = id;
  r.title = QStringLiteral("Title ") + id;
  r.filename = id + QStringLiteral(".pdf");
  r.status = status;
  r.docDate = date;
  return r;
}

// A small library: ordinary documents, two e-mails of one conversation with an attachment, and
// one e-mail of another conversation.
struct World {
  // Stored in the default order already: dates fall from 2024-03-01 to 2021-01-01 and the undated
  // leaflet comes last. a and d share a date, and so do m2 and att, so their positions here decide
  // how those ties come out. preparedIndex edits this list by position, so moving an entry changes
  // which document its cases touch.
  QVector<DocRow> documents;
  // Keyed by document id. The last value of an entry is the conversation key that the thread
  // filter is matched against.
  QHash<QString, MailInfo> mail;
  // Attachment id to the id of the e-mail that carries it. att has no entry in mail, so it can
  // count as a message, and belong to a conversation, only by way of m2.
  QHash<QString, QString> attachmentOf;

  World() {
    DocRow a = doc("a", "processed", "2024-03-01");
    a.title = "Blood count";
    a.provider = "Dr. Novák";
    a.tags = "lab,cardio,2024";
    a.documentType = "lab_report";
    DocRow b = doc("b", "locked", "2023");
    b.title = "Knee MRI";
    // Differs from a's tag "lab" only in its capital, so the tag cases can show that the two are
    // kept apart.
    b.tags = "Lab";
    b.documentType = "imaging_report";
    DocRow c = doc("c", "ignored");
    c.title = "Leaflet";
    DocRow d = doc("d", "duplicate", "2024-03-01");
    d.title = "Blood count (copy)";
    DocRow m1 = doc("m1", "processed", "2024-02-01");
    m1.title = "Lab results";
    DocRow m2 = doc("m2", "ignored", "2024-02-02");
    m2.title = "Re: Lab results";
    DocRow att = doc("att", "new", "2024-02-02");
    att.title = "results.csv";
    DocRow other = doc("o1", "processed", "2022-05-05");
    other.title = "Appointment";
    DocRow someone = doc("s", "processed", "2021-01-01");
    // s still appears under "active" and "all" in the expectations, so this mark alone must not
    // hide a document from those scopes.
    someone.aboutOther = "other person";
    documents = {a, d, m2, att, m1, b, other, someone, c};
    mail.insert("m1", {"Clinic <lab@clinic.example>", "Lab results", "Clinic", "lab results"});
    // The subject carries "Re: " but the conversation key is the same as m1's, which puts both
    // e-mails in one conversation.
    mail.insert("m2", {"Clinic <lab@clinic.example>", "Re: Lab results", "Clinic", "lab results"});
    mail.insert("o1", {"Reception <desk@example.org>", "Your appointment", "Reception", "your appointment"});
    attachmentOf.insert("att", "m2");
  }

  // Scope and thread travel in Inputs, the other choices in Filters. rows() answers with positions
  // in documents, in display order, and they are turned into ids here so that expectations stay
  // readable. Inputs holds plain pointers to this object's members, so it must not outlive the
  // World; here it ends with the call.
  QStringList ids(const QString& scope, const DocumentsList::Filters& filters,
                  std::optional<QString> thread = std::nullopt) const {
    DocumentsList::Inputs inputs;
    inputs.documents = &documents;
    inputs.scope = scope;
    inputs.thread = thread;
    inputs.mail = &mail;
    inputs.attachmentOf = &attachmentOf;
    QStringList out;
    for (int i : DocumentsList::rows(inputs, filters)) out.append(documents[i].id);
    return out;
  }
};

}  // namespace

// QtTest runs the private slots; where a slot has a partner ending in _data, it runs once for each
// row that the partner adds. The class has no fields and each test builds its own data, so a test
// can be run alone or moved without regard to the others.
class DocumentsListTest : public QObject {
  Q_OBJECT

 private slots:
  void scopes_data();
  void scopes();
  void countsIgnoreTheOtherFilters();
  void filters_data();
  void filters();
  void sortOrder_data();
  void sortOrder();
  void headerClicks();
  void nilIfBlank_data();
  void nilIfBlank();
  void typeLabels_data();
  void typeLabels();
  void tableModelFollowsTheAppModel();
  void reloadAppliedInPlace_data();
  void reloadAppliedInPlace();
  void preparedIndex_data();
  void preparedIndex();
  void open_data();
  void open();
  void openImaging();
};

// Scope goes by a row's own status. "active" leaves out ignored and duplicate rows, so m2 is
// missing from it while its attachment att, which is new, stays. Rows of equal date show the tie
// rule: under "all", a comes before d and m2 before att, as in the library.
void DocumentsListTest::scopes_data() {
  QTest::addColumn<QString>("scope");
  QTest::addColumn<QStringList>("expected");
  // Default order: newest first, undated last, equal dates in the documents' order.
  QTest::newRow("active") << "active" << QStringList{"a", "att", "m1", "b", "o1", "s"};
  QTest::newRow("attention: new and locked") << "attention" << QStringList{"att", "b"};
  QTest::newRow("ignored, the e-mail too") << "ignored" << QStringList{"m2", "c"};
  QTest::newRow("versions") << "duplicates" << QStringList{"d"};
  QTest::newRow("all") << "all" << QStringList{"a", "d", "m2", "att", "m1", "b", "o1", "s", "c"};
  QTest::newRow("unknown scope lists all")
      << "whatever" << QStringList{"a", "d", "m2", "att", "m1", "b", "o1", "s", "c"};
}

// Empty braces give the default filters, which let every kind and type through and sort newest
// first. The separate count must equal the number of rows listed, for the unknown scope as well,
// or a picker would show a number that its list doesn't bear out.
void DocumentsListTest::scopes() {
  QFETCH(QString, scope);
  QFETCH(QStringList, expected);
  const World world;
  QCOMPARE(world.ids(scope, {}), expected);
  QCOMPARE(DocumentsList::count(scope, world.documents), expected.size());
}

// No row contains "zzz", so the list is empty, yet the count stays 2 (m2 and c): count() is given
// just the scope and the documents and can't see the filters.
void DocumentsListTest::countsIgnoreTheOtherFilters() {
  World world;
  DocumentsList::Filters filters;
  filters.kind = "messages";
  filters.text = "zzz";
  QVERIFY(world.ids("ignored", filters).isEmpty());
  QCOMPARE(DocumentsList::count("ignored", world.documents), 2);
}

// "all", "all" and three empty strings are the neutral setting, and most rows move one column away
// from it, so a failure points at one filter. The scope is "all" throughout, which keeps ignored
// and duplicate rows in the expectations.
void DocumentsListTest::filters_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("type");
  QTest::addColumn<QString>("tag");  // empty: none
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("thread");  // empty: none
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("kind documents") << "documents"
                                  << "all"
                                  << ""
                                  << ""
                                  << "" << QStringList{"a", "d", "b", "s", "c"};
  QTest::newRow("kind messages") << "messages"
                                 << "all"
                                 << ""
                                 << ""
                                 << "" << QStringList{"m2", "att", "m1", "o1"};
  QTest::newRow("unknown kind acts as documents") << "letters"
                                                  << "all"
                                                  << ""
                                                  << ""
                                                  << "" << QStringList{"a", "d", "b", "s", "c"};
  QTest::newRow("type exact") << "all"
                              << "lab_report"
                              << ""
                              << ""
                              << "" << QStringList{"a"};
  QTest::newRow("type is case-sensitive") << "all"
                                          << "Lab_Report"
                                          << ""
                                          << ""
                                          << "" << QStringList{};
  // The filter is compared with single entries of the comma-separated tags: "lab" finds a through
  // "lab,cardio,2024", but not b, whose tag is "Lab".
  QTest::newRow("tag exact") << "all"
                             << "all"
                             << "lab"
                             << ""
                             << "" << QStringList{"a"};
  QTest::newRow("tag keeps its case") << "all"
                                      << "all"
                                      << "Lab"
                                      << ""
                                      << "" << QStringList{"b"};
  QTest::newRow("tag not trimmed") << "all"
                                   << "all"
                                   << " lab"
                                   << ""
                                   << "" << QStringList{};
  QTest::newRow("text in capitals") << "all"
                                    << "all"
                                    << ""
                                    << "BLOOD"
                                    << "" << QStringList{"a", "d"};
  // Text search ignores case but not accents: "Novak" misses the provider "Dr. Novák", while
  // "novák" in the next case finds it.
  QTest::newRow("accented filter, plain provider") << "all"
                                                   << "all"
                                                   << ""
                                                   << "Novak"
                                                   << "" << QStringList{};
  QTest::newRow("accented filter matches accented") << "all"
                                                    << "all"
                                                    << ""
                                                    << "novák"
                                                    << "" << QStringList{"a"};
  // Tags are searched as the stored string, commas included, so a query may run over the border
  // between two tags. This is looser than the tag filter, which takes entries one by one.
  QTest::newRow("text across two tags") << "all"
                                        << "all"
                                        << ""
                                        << "cardio,2024"
                                        << "" << QStringList{"a"};
  QTest::newRow("text in the sender") << "all"
                                      << "all"
                                      << ""
                                      << "reception"
                                      << "" << QStringList{"o1"};
  // The title of o1 is just "Appointment", so these words can match only through the mail subject
  // "Your appointment".
  QTest::newRow("text in the subject") << "all"
                                       << "all"
                                       << ""
                                       << "your appoint"
                                       << "" << QStringList{"o1"};
  // The text isn't trimmed, so a lone space is a real search. "results.csv" and "Leaflet" have no
  // space and drop out; s stays because its title is "Title s".
  QTest::newRow("one space matches spaced texts") << "all"
                                                  << "all"
                                                  << ""
                                                  << " "
                                                  << "" << QStringList{"a", "d", "m2", "m1", "b", "o1", "s"};
  // att has no conversation key of its own; it is listed because attachmentOf leads to m2, whose
  // key is "lab results".
  QTest::newRow("conversation with its attachment") << "messages"
                                                    << "all"
                                                    << ""
                                                    << ""
                                                    << "lab results" << QStringList{"m2", "att", "m1"};
  QTest::newRow("conversation without messages kind") << "all"
                                                      << "all"
                                                      << ""
                                                      << ""
                                                      << "your appointment" << QStringList{"o1"};
  // The filters all have to hold together. Each member of this conversation counts as a message,
  // so asking for plain documents leaves nothing.
  QTest::newRow("conversation and documents kind") << "documents"
                                                   << "all"
                                                   << ""
                                                   << ""
                                                   << "lab results" << QStringList{};
}

void DocumentsListTest::filters() {
  QFETCH(QString, kind);
  QFETCH(QString, type);
  QFETCH(QString, tag);
  QFETCH(QString, text);
  QFETCH(QString, thread);
  QFETCH(QStringList, expected);
  const World world;
  DocumentsList::Filters filters;
  filters.kind = kind;
  filters.type = type;
  // An empty column means that no tag is chosen, so the field is left unset; a tag that is present
  // but empty would be a different request. The thread below is turned into an absent value for
  // the same reason.
  if (!tag.isEmpty()) filters.tag = tag;
  filters.text = text;
  QCOMPARE(world.ids("all", filters, thread.isEmpty() ? std::nullopt : std::optional<QString>(thread)),
           expected);
}

// The order column is a small notation: keys separated by commas, most important first, each
// ending in + for ascending or - for descending. "title+,date+" sorts by title and uses the date
// only between equal titles.
void DocumentsListTest::sortOrder_data() {
  QTest::addColumn<QString>("order");
  QTest::addColumn<QStringList>("expected");
  // Dates compare as text, where a shorter prefix is the smaller value: "2024" < "2024-05" <
  // "2024-05-01", with an absent date below them all. Descending order therefore runs from full
  // date to month, year and none.
  QTest::newRow("newest first, year only below full dates, undated last")
      << "date-" << QStringList{"full", "twin1", "twin2", "month", "year", "none"};
  // Not the exact mirror of the case above: full, twin1 and twin2 share a date and keep the
  // documents' order in both directions. Reversing a sorted list instead of sorting the other way
  // would break this.
  QTest::newRow("oldest first puts undated first")
      << "date+" << QStringList{"none", "year", "month", "full", "twin1", "twin2"};
  // Titles compare by character code, so "Zulu" comes before "delta" because capital letters
  // precede small ones.
  QTest::newRow("title ascending, capitals first")
      << "title+" << QStringList{"full", "month", "twin1", "twin2", "none", "year"};
  QTest::newRow("title then date") << "title+,date+"
                                   << QStringList{"full", "month", "twin1", "twin2", "none", "year"};
}

void DocumentsListTest::sortOrder() {
  QFETCH(QString, order);
  QFETCH(QStringList, expected);
  DocRow full = doc("full", "processed", "2024-05-01");
  full.title = "Alpha";
  DocRow month = doc("month", "processed", "2024-05");
  month.title = "Beta";
  DocRow year = doc("year", "processed", "2024");
  year.title = "delta";
  DocRow none = doc("none");
  none.title = "Zulu";
  DocRow twin1 = doc("twin1", "processed", "2024-05-01");
  twin1.title = "Same";
  DocRow twin2 = doc("twin2", "processed", "2024-05-01");
  twin2.title = "Same";
  const QVector<DocRow> documents{full, twin1, twin2, month, year, none};
  DocumentsList::Filters filters;
  // Filters starts with an order of its own, which would otherwise stand ahead of the parsed keys
  // and decide first.
  filters.sortOrder.clear();
  for (const QString& part : order.split(',')) {
    filters.sortOrder.push_back(
        {part.startsWith("date") ? SortKey::date : SortKey::title, part.endsWith('+')});
  }
  DocumentsList::Inputs inputs;
  inputs.documents = &documents;
  inputs.scope = "all";
  QStringList got;
  for (int i : DocumentsList::rows(inputs, filters)) got.append(documents[i].id);
  QCOMPARE(got, expected);
  // The same through the order the reload prepares, asked for twice (the second time kept).
  const DocumentIndex index(documents, {});
  // From here on rows() can use the prepared order. The index must be built from the same list as
  // inputs.documents, because the results are positions in that list. The second round must give
  // the same answer as the first, so a kept order may not be altered by being read.
  inputs.index = &index;
  for (int round = 0; round < 2; ++round) {
    got.clear();
    for (int i : DocumentsList::rows(inputs, filters)) got.append(documents[i].id);
    QCOMPARE(got, expected);
  }
}

// A click on the key already in front flips its direction; a click on another key puts it in
// front, ascending, and keeps the old one behind it as tie-breaker. Traced: date descending, click
// date gives date ascending, click title gives title ascending then date, and a second click on
// title gives title descending.
void DocumentsListTest::headerClicks() {
  std::vector<SortDescriptor> order{SortDescriptor{}};
  order = DocumentsList::clicked(order, SortKey::date);
  QCOMPARE(order.size(), std::size_t(1));
  QVERIFY(order.front().ascending);
  order = DocumentsList::clicked(order, SortKey::title);
  QCOMPARE(order.size(), std::size_t(2));
  QVERIFY(order.front().key == SortKey::title && order.front().ascending);
  QVERIFY(order[1].key == SortKey::date);
  order = DocumentsList::clicked(order, SortKey::title);
  QVERIFY(!order.front().ascending);
}

// Blanks are cut at both ends and kept inside. If nothing is left the result is absent rather than
// empty.
void DocumentsListTest::nilIfBlank_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("expected");  // "<none>" for absent
  QTest::newRow("inner space kept") << "  two words\n"
                                    << "two words";
  QTest::newRow("empty") << ""
                         << "<none>";
  QTest::newRow("one space") << " "
                             << "<none>";
  QTest::newRow("line feed and tab") << "\n\t"
                                     << "<none>";
  // Trimming must cover Unicode blanks too: U+00A0 before the x and U+2029 after it both go,
  // leaving "x".
  QTest::newRow("no-break and paragraph separators") << QString::fromUtf8("\u00a0x\u2029") << "x";
}

void DocumentsListTest::nilIfBlank() {
  QFETCH(QString, text);
  QFETCH(QString, expected);
  QCOMPARE(app::nilIfBlank(text).value_or("<none>"), expected);
}

// Underscores become spaces and each word gets one capital followed by small letters. The second
// half matters for "MRI", which turns into "Mri": abbreviations aren't kept.
void DocumentsListTest::typeLabels_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<QString>("label");
  QTest::newRow("two words") << "lab_report"
                             << "Lab Report";
  QTest::newRow("capitals") << "MRI"
                            << "Mri";
  QTest::newRow("one word") << "letter"
                            << "Letter";
}

void DocumentsListTest::typeLabels() {
  QFETCH(QString, stored);
  QFETCH(QString, label);
  QCOMPARE(DocumentsList::typeLabel(stored), label);
}

// The table is attached while the application model has no documents, so its first rows must
// arrive through the model's change notice and not through the constructor. It is declared after
// the model it follows, and so is destroyed before it.
void DocumentsListTest::tableModelFollowsTheAppModel() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  DocumentsListModel list(*model);
  // Watches the table for the whole test and fails it if a signal or an index breaks the rules of
  // Qt's item models, even where no comparison below would notice.
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
  const World sample;
  model->setDocuments(sample.documents);
  // Six is the size of the "active" scope, the one in force before a scope is set.
  QCOMPARE(list.size(), 6);
  QCOMPARE(list.data(list.index(0, DocumentsListModel::dateColumn), Qt::DisplayRole).toString(),
           "1 Mar 2024");
  QCOMPARE(list.data(list.index(0, DocumentsListModel::titleColumn), Qt::DisplayRole).toString(),
           "Blood count");
  QSignalSpy rebuilt(&list, &DocumentsListModel::rowsRebuilt);
  model->setDocumentScope("ignored");
  // Exactly one rebuild for one change of scope: a second one would mean that the same input is
  // handled twice.
  QCOMPARE(rebuilt.size(), 1);
  QCOMPARE(list.ids(), (QStringList{"m2", "c"}));
  // The kind is kept in the user's choices.
  list.setKindFilter("messages");
  QCOMPARE(world.defaults()->value("documents.kind").toString(), "messages");
  QCOMPARE(list.size(), 0);  // no envelopes loaded yet: nothing counts as mail
  list.setKindFilter("all");
  list.setFilterText("leaf");
  // The scope is still "ignored", so the text narrows m2 and c down to the leaflet.
  QCOMPARE(list.ids(), QStringList{"c"});
  // Reading rows computes nothing: the rows change only with an input.
  const int before = rebuilt.size();
  for (int i = 0; i < 100; ++i) list.data(list.index(0, 1), Qt::DisplayRole);
  QCOMPARE(rebuilt.size(), before);
}

void DocumentsListTest::reloadAppliedInPlace_data() {
  // Twenty documents d00…d19, newest first; each case edits the list and says how the table
  // announces it.
  QTest::addColumn<QString>("edit");
  QTest::addColumn<int>("resets");
  QTest::addColumn<QList<int>>("removed");   // first rows of removed ranges
  QTest::addColumn<QList<int>>("inserted");  // first rows of inserted ranges
  QTest::addColumn<int>("layouts");
  QTest::addColumn<QList<int>>("changed");  // rows announced as changed, after the edit
  // d05 stands at row 5 because the documents are created in display order, so in the unedited
  // list row and number agree.
  QTest::newRow("one title") << "title" << 0 << QList<int>{} << QList<int>{} << 0 << QList<int>{5};
  QTest::newRow("unchanged") << "none" << 0 << QList<int>{} << QList<int>{} << 0 << QList<int>{};
  QTest::newRow("removed") << "remove" << 0 << QList<int>{5} << QList<int>{} << 0 << QList<int>{};
  QTest::newRow("added between") << "add" << 0 << QList<int>{} << QList<int>{10} << 0 << QList<int>{};
  // The record of d03 is still in the documents, but with its new status it leaves the active
  // scope, so the table must announce a removal and not a changed row.
  QTest::newRow("ignored leaves the active list")
      << "ignore" << 0 << QList<int>{3} << QList<int>{} << 0 << QList<int>{};
  // d02 gets 2034-06-01, which is older than d15 (2035-01-01) and newer than d16 (2034-01-01).
  // Once d02 has left row 2, d15 stands at row 14, so d02 lands at row 15. The move is announced
  // as a layout change, not as a removal and an insertion, so that indexes held on the row stay
  // valid.
  QTest::newRow("new date moves the row")
      << "redate" << 0 << QList<int>{} << QList<int>{} << 1 << QList<int>{15};
  // Traced: removing d00 shifts the others up, so the edited entry 8 is d09, now at row 8. The
  // remaining 19 rows fill 0 to 18, and n2, dated 2001, is the oldest and goes in at row 19.
  QTest::newRow("removed, added and changed together")
      << "mixed" << 0 << QList<int>{0} << QList<int>{19} << 0 << QList<int>{8};
  // Fifteen of the twenty titles change, and here one reset takes the place of single
  // announcements.
  QTest::newRow("most rows changed") << "most" << 1 << QList<int>{} << QList<int>{} << 0 << QList<int>{};
}

void DocumentsListTest::reloadAppliedInPlace() {
  QFETCH(QString, edit);
  QFETCH(int, resets);
  QFETCH(QList<int>, removed);
  QFETCH(QList<int>, inserted);
  QFETCH(int, layouts);
  QFETCH(QList<int>, changed);
  AppFixture world(-1);
  auto model = world.model({}, false);
  QVector<DocRow> documents;
  for (int i = 0; i < 20; ++i) {
    const QString id = QStringLiteral("d%1").arg(i, 2, 10, QLatin1Char('0'));
    // The year falls as i grows: d00 is 2050-01-01, d10 is 2040-01-01 and d19 is 2031-01-01. No
    // two dates are equal, so ties play no part and the expected rows can be worked out from the
    // dates.
    documents.append(doc(id, "processed", QStringLiteral("20%1-01-01").arg(50 - i)));
  }
  model->setDocuments(documents);
  DocumentsListModel list(*model);
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
  // Rows the view holds on to: an untouched one, and the one the edit is about.
  const QPersistentModelIndex untouched = list.index(12, DocumentsListModel::titleColumn);
  // Neither d02 nor d12 is removed by any case, so both indexes must survive whenever the table
  // isn't reset.
  const QPersistentModelIndex edited = list.index(2, DocumentsListModel::titleColumn);

  if (edit == "title") documents[5].title = "Renamed";
  if (edit == "remove") documents.removeAt(5);
  // 2040-06-01 falls between d09 (2041-01-01) and d10 (2040-01-01), so the new row is number 10.
  if (edit == "add") documents.insert(10, doc("n1", "processed", "2040-06-01"));
  if (edit == "ignore") documents[3].status = "ignored";
  if (edit == "redate") documents[2].docDate = "2034-06-01";  // between d16 and d17
  if (edit == "mixed") {
    documents.removeAt(0);
    documents[8].tags = "x";
    documents.append(doc("n2", "new", "2001-01-01"));
  }
  if (edit == "most") {
    for (int i = 0; i < 15; ++i) documents[i].title += "!";
  }

  // The spies are attached after the first load and before the second, so they record only how the
  // reload is announced.
  QSignalSpy resetSpy(&list, &QAbstractItemModel::modelReset);
  QSignalSpy removedSpy(&list, &QAbstractItemModel::rowsRemoved);
  QSignalSpy insertedSpy(&list, &QAbstractItemModel::rowsInserted);
  QSignalSpy layoutSpy(&list, &QAbstractItemModel::layoutChanged);
  QSignalSpy changedSpy(&list, &QAbstractItemModel::dataChanged);
  model->setDocuments(documents);

  // Argument 1 of both rowsRemoved and rowsInserted is the first row of the range; argument 0 is
  // the parent.
  auto firstRows = [](const QSignalSpy& spy) {
    QList<int> rows;
    for (const QList<QVariant>& call : spy) rows.append(call.at(1).toInt());
    return rows;
  };
  QCOMPARE(resetSpy.size(), resets);
  QCOMPARE(firstRows(removedSpy), removed);
  QCOMPARE(firstRows(insertedSpy), inserted);
  QCOMPARE(layoutSpy.size(), layouts);
  QList<int> changedRows;
  // One dataChanged signal may cover several rows, so each range is spread into single rows. The
  // comparison then doesn't depend on how neighbouring rows are grouped.
  for (const QList<QVariant>& call : changedSpy) {
    for (int r = call.at(0).toModelIndex().row(); r <= call.at(1).toModelIndex().row(); ++r)
      changedRows.append(r);
  }
  // After a reset a view reads everything again, so the list of changed rows has no meaning there
  // and is skipped.
  if (resets == 0) QCOMPARE(changedRows, changed);

  // Whatever the way, the table ends where a fresh one starts, reading the new records.
  DocumentsListModel fresh(*model);
  QCOMPARE(list.ids(), fresh.ids());
  // Equal ids alone wouldn't show a row that still displays its old record, such as the title
  // before "Renamed", so the second column's text is compared too.
  for (int r = 0; r < list.size(); ++r)
    QCOMPARE(list.data(list.index(r, 1), Qt::DisplayRole), fresh.data(fresh.index(r, 1), Qt::DisplayRole));
  // A reset invalidates persistent indexes, so they are followed only where the change was applied
  // in place. In the "mixed" case, for example, d12 moves from row 12 to 11 and the index has to
  // move with it.
  if (resets == 0) {
    QCOMPARE(untouched.data(DocumentsListModel::idRole).toString(), "d12");
    QCOMPARE(edited.data(DocumentsListModel::idRole).toString(), "d02");
  }
}

void DocumentsListTest::preparedIndex_data() {
  // Each case edits the small library; the index of the edited list is made against the first.
  QTest::addColumn<QString>("edit");
  for (const char* edit :
       {"none", "title", "remove", "add", "ignore", "redate", "swap", "mixed", "from empty", "to empty"})
    QTest::newRow(edit) << QString::fromLatin1(edit);
}

void DocumentsListTest::preparedIndex() {
  QFETCH(QString, edit);
  World world;
  // Taken before the edits, since after is a reference to the world's own list and the lines below
  // change that list directly.
  QVector<DocRow> before = world.documents;
  QVector<DocRow>& after = world.documents;
  if (edit == "title") after[4].title = "Lab results, amended";
  if (edit == "remove") after.removeAt(2);
  // Dated like a and d but placed behind m2, so the list is no longer in date order and n1 has to
  // be sorted up to third place under "all".
  if (edit == "add") after.insert(3, doc("n1", "new", "2024-03-01"));
  if (edit == "ignore") after[0].status = "ignored";
  if (edit == "redate") after[6].docDate = "2025-01-01";
  // Swaps d and b. No record differs, only positions: nextOf(1) is 5 and nextOf(5) is 1, changed()
  // is false for both, yet unchanged() is false because the order differs.
  if (edit == "swap") std::swap(after[1], after[5]);
  if (edit == "mixed") {
    after.removeAt(0);
    after[3].tags = "x";
    after.append(doc("n2", "duplicate", "2001-01-01"));
  }
  // With nothing before, each row counts as new, so changed() must be true throughout; "to empty"
  // is the opposite, where nextOf() gives -1 for every old position.
  if (edit == "from empty") before.clear();
  if (edit == "to empty") after.clear();
  const DocumentIndex index(after, before);

  // What changed, against a plain look-up by id.
  QVERIFY(index.follows(before) || before.isEmpty());
  QCOMPARE(index.unchanged(), before == after);
  // A plain linear search that serves as the yardstick for the index. It returns the first match,
  // or -1 for an id that isn't there, the same value the index must give.
  auto find = [](const QVector<DocRow>& list, const QString& id) {
    for (int i = 0; i < list.size(); ++i)
      if (list[i].id == id) return i;
    return -1;
  };
  for (int p = 0; p < before.size(); ++p) QCOMPARE(index.nextOf(p), find(after, before[p].id));
  for (int n = 0; n < after.size(); ++n) {
    const int p = find(before, after[n].id);
    // A row is changed if its id is new or its record differs from the old one. A mere move
    // doesn't count.
    QCOMPARE(index.changed(n), p < 0 || !(before[p] == after[n]));
    QCOMPARE(index.indexOf(after[n].id), n);
  }
  QCOMPARE(index.indexOf("nowhere"), -1);

  // The pickers' counts and types, as counted over the list.
  for (const QString& scope : DocumentsList::scopes())
    QCOMPARE(index.count(scope), DocumentsList::count(scope, after));
  QCOMPARE(index.types(), DocumentsList::types(after));

  // The listed rows through the prepared order equal a filter followed by a stable sort of the
  // kept rows by their date and composed title, for every scope, type and order.
  const std::vector<std::vector<SortDescriptor>> orders = {{SortDescriptor{}},
                                                           {{SortKey::date, true}},
                                                           {{SortKey::title, true}, {SortKey::date, false}},
                                                           {{SortKey::title, false}}};
  // The expected rows are worked out here without the index, by a simple filter and sort, so that
  // an error in the prepared order can't also hide in the expectation.
  for (const QString& scope : DocumentsList::scopes()) {
    for (const QString& type : {QStringLiteral("all"), QStringLiteral("lab_report")}) {
      for (const auto& order : orders) {
        DocumentsList::Filters filters;
        filters.type = type;
        filters.sortOrder = order;
        DocumentsList::Inputs inputs;
        inputs.documents = &after;
        inputs.scope = scope;
        inputs.index = &index;
        std::vector<int> expected;
        for (int i = 0; i < after.size(); ++i) {
          if (DocumentsList::inScope(scope, after[i]) && (type == "all" || after[i].documentType == type))
            expected.push_back(i);
        }
        // "0000" stands in for an absent date and sorts below the library's real ones, which puts
        // undated rows last when newest come first. Titles are brought to composed form so that an
        // accented letter compares the same whether it is stored as one character or two.
        auto key = [&](int i, SortKey by) {
          return by == SortKey::date ? after[i].docDate.value_or("0000")
                                     : after[i].title.normalized(QString::NormalizationForm_C);
        };
        // The sort has to be stable: when all keys are equal the comparison answers false both
        // ways, and the rows then keep the documents' order, which rows() must do as well.
        std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
          for (const SortDescriptor& d : order) {
            const int c = key(a, d.key).compare(key(b, d.key));
            // Descending order asks for c > 0 and doesn't negate the ascending test: negation
            // would call equal rows smaller than each other, which std::stable_sort doesn't allow.
            if (c != 0) return d.ascending ? c < 0 : c > 0;
          }
          return false;
        });
        QCOMPARE(DocumentsList::rows(inputs, filters), expected);
      }
    }
  }
}

// Opening a document loosens only those choices that would hide it: a scope or kind that excludes
// it becomes "all", and a conversation it isn't part of is cleared. Choices that already show it
// stay as they are, and an unset kind isn't written.
void DocumentsListTest::open_data() {
  QTest::addColumn<QString>("id");
  QTest::addColumn<QString>("scope");
  QTest::addColumn<QString>("kind");  // "" for unset
  QTest::addColumn<QString>("thread");
  QTest::addColumn<QString>("expectedScope");
  QTest::addColumn<QString>("expectedKind");
  QTest::addColumn<QString>("expectedThread");
  // Concerns the scope, kind and conversation only. The test body still expects the unknown id to
  // be selected, with the page requested and the documents section shown.
  QTest::newRow("no row changes nothing") << "zz"
                                          << "active"
                                          << "messages"
                                          << "lab results"
                                          << "active"
                                          << "messages"
                                          << "lab results";
  QTest::newRow("ignored under active widens") << "c"
                                               << "active"
                                               << ""
                                               << ""
                                               << "all"
                                               << ""
                                               << "";
  QTest::newRow("processed under attention widens") << "a"
                                                    << "attention"
                                                    << ""
                                                    << ""
                                                    << "all"
                                                    << ""
                                                    << "";
  QTest::newRow("locked keeps attention") << "b"
                                          << "attention"
                                          << ""
                                          << ""
                                          << "attention"
                                          << ""
                                          << "";
  QTest::newRow("ignored keeps ignored") << "c"
                                         << "ignored"
                                         << ""
                                         << ""
                                         << "ignored"
                                         << ""
                                         << "";
  QTest::newRow("version under ignored widens") << "d"
                                                << "ignored"
                                                << ""
                                                << ""
                                                << "all"
                                                << ""
                                                << "";
  // An attachment counts as a message, so the kind "documents" would hide it. It widens to "all"
  // and not to "messages".
  QTest::newRow("attachment under documents kind") << "att"
                                                   << "all"
                                                   << "documents"
                                                   << ""
                                                   << "all"
                                                   << "all"
                                                   << "";
  QTest::newRow("plain document under all kind") << "a"
                                                 << "all"
                                                 << "all"
                                                 << ""
                                                 << "all"
                                                 << "all"
                                                 << "";
  QTest::newRow("plain document under messages kind") << "a"
                                                      << "all"
                                                      << "messages"
                                                      << ""
                                                      << "all"
                                                      << "all"
                                                      << "";
  // att belongs to the conversation through m2, so the thread filter already shows it and is kept.
  QTest::newRow("attachment keeps its conversation") << "att"
                                                     << "all"
                                                     << ""
                                                     << "lab results"
                                                     << "all"
                                                     << ""
                                                     << "lab results";
  QTest::newRow("other conversation clears it") << "o1"
                                                << "all"
                                                << ""
                                                << "lab results"
                                                << "all"
                                                << ""
                                                << "";
  QTest::newRow("plain document clears it") << "a"
                                            << "all"
                                            << ""
                                            << "lab results"
                                            << "all"
                                            << ""
                                            << "";
}

// The starting choices are set first, then the table is built, and only then is the document
// opened, so the test covers a table that is already live when the choices change under it.
void DocumentsListTest::open() {
  QFETCH(QString, id);
  QFETCH(QString, scope);
  QFETCH(QString, kind);
  QFETCH(QString, thread);
  QFETCH(QString, expectedScope);
  QFETCH(QString, expectedKind);
  QFETCH(QString, expectedThread);
  AppFixture world(-1);
  auto model = world.model({}, false);
  const World sample;
  model->setDocuments(sample.documents);
  std::map<QString, MailImport::Envelope> emails;
  emails["m1"] = {.from = "Clinic <lab@clinic.example>", .subject = "Lab results"};
  // No conversation key is given here, unlike in World. The cases that keep "lab results" for att
  // need the model to arrive at that key from "Re: Lab results".
  emails["m2"] = {.from = "Clinic <lab@clinic.example>", .subject = "Re: Lab results"};
  emails["o1"] = {.from = "Reception <desk@example.org>", .subject = "Your appointment"};
  model->setEmails(emails);
  model->setAttachmentOf(sample.attachmentOf);
  model->setDocumentScope(scope);
  // Left unwritten when empty, so that the check at the end can tell a kind that was never stored
  // from a stored "all".
  if (!kind.isEmpty()) world.defaults()->setValue("documents.kind", kind);
  if (!thread.isEmpty()) model->setDocumentThread(thread);
  // Starts in another section, so the later check for documents proves that open() switched to it.
  model->setSelection(SidebarItem::dashboard);
  DocumentsListModel list(*model);
  model->open(id, 3);
  // The live list follows the widened kind at once: the opened document is in it.
  QCOMPARE(list.filters().kind, expectedKind.isEmpty() ? QString("all") : expectedKind);
  // The unknown id "zz" has no row to find, so this check applies only to documents that the model
  // has.
  if (model->document(id)) QVERIFY(list.indexOf(id) >= 0);
  QCOMPARE(model->selectedDocIDs(), QSet<QString>{id});
  QCOMPARE(model->requestedPage(), std::optional<int>(3));
  QCOMPARE(model->documentScope(), expectedScope);
  QCOMPARE(world.defaults()->value("documents.kind", QString()).toString(), expectedKind);
  QCOMPARE(model->documentThread().value_or(QString()), expectedThread);
  QCOMPARE(model->selection(), std::optional(SidebarItem::documents));
  // Opening again without a page must drop the earlier request for page 3; otherwise the document
  // would jump to a page asked for by a previous hand-off.
  model->open(id);
  QVERIFY(!model->requestedPage());
}

// Without an id the first study of the list is taken, and with no studies loaded none is chosen,
// though the mode and the section are still set.
void DocumentsListTest::openImaging() {
  AppFixture world(-1);
  auto model = world.model({}, false);
  model->openImaging(std::nullopt, "slices");
  QVERIFY(!model->imagingStudyID());
  QCOMPARE(model->imagingMode(), std::optional<QString>("slices"));
  QCOMPARE(model->selection(), std::optional(SidebarItem::imaging));
  ImagingStudy newest;
  newest.id = "study-new";
  ImagingStudy older;
  older.id = "study-old";
  // The studies carry no dates, so "study-new" can be picked only for its place at the head of the
  // list.
  model->setStudies({newest, older});
  model->openImaging(std::nullopt);
  QCOMPARE(model->imagingStudyID(), std::optional<QString>("study-new"));
  // The mode belongs to a single call: "slices" from the first one must not linger when the next
  // names no mode.
  QVERIFY(!model->imagingMode());
  model->openImaging(QString("study-old"), "dicom");
  QCOMPARE(model->imagingStudyID(), std::optional<QString>("study-old"));
}

// Supplies main() and runs the slots above. The generated moc code is included below because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(DocumentsListTest)
#include "documents_list_test.moc"
