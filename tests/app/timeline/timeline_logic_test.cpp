// The timeline without widgets: categories, folding of one day's rows into entries, the filters and
// year groups, the due state of a check-up and what one row shows and books.

#include "model/timeline.h"

#include <algorithm>
#include <array>

#include <QDate>
#include <QTest>

using namespace orvane::app;
using namespace orvane::app::Timeline;

namespace {

// A row as a test writes it, naming only the fields that matter to the case. The members' order
// matters: designated initializers must follow it. The default date lies before `day`, so a row is
// in the past unless its case says otherwise.
struct R {
  const char* date = "2024-05-10";
  const char* kind = "event";
  std::optional<QString> title;
  std::optional<QString> doc;
  std::optional<std::int64_t> page;
  std::optional<QString> docTitle;
};

// A null date or kind leaves that field of the record unset, which is not the same as setting it
// to an empty string.
Record record(const R& r) {
  Record out;
  if (r.date) out.date = QString(r.date);
  if (r.kind) out.kind = QString(r.kind);
  out.title = r.title;
  out.docID = r.doc;
  out.page = r.page;
  out.docTitle = r.docTitle;
  return out;
}

std::vector<Record> records(std::initializer_list<R> rows) {
  std::vector<Record> out;
  for (const R& r : rows) out.push_back(record(r));
  return out;
}

// "heading title [extra label @doc:page, ...]" per entry, for whole comparisons.
QStringList describe(const std::vector<Item>& items) {
  // An absent title prints as "(none)" and an absent document or page as "-", so a missing value
  // shows up in the comparison. An extra "Knee pain" from page 3 of document a prints as "Knee
  // pain@a:3".
  QStringList out;
  for (const Item& item : items) {
    QStringList extras;
    for (const Extra& e : item.extras)
      extras << e.label + "@" + e.docID.value_or("-") + ":" + (e.page ? QString::number(*e.page) : "-");
    out << item.row.title.value_or("(none)") + (extras.isEmpty() ? "" : " [" + extras.join(", ") + "]");
  }
  return out;
}

// The "today" handed to the functions under test, fixed so that the expected results don't move
// with the clock.
const QString day = "2024-06-01";

// A few hundred dated rows over eleven years, newest first as the load statement gives them: every
// kind of row, days with several mentions of one document, some of them ahead of `day`.
std::vector<Record> manyRecords() {
  // The index modulo 12 picks the kind, the year and the month together: every "event" of the main
  // run falls in January 2014, every "message" in November 2024. The last two kinds, "message" and
  // "result", are the ones dated after `day`.
  const std::array<const char*, 12> kinds{"event",    "document",     "collection",   "follow_up_planned",
                                          "referral", "checkup_due",  "prescription", "vaccination",
                                          "imaging",  "apple_health", "message",      "result"};
  const std::array<const char*, 6> words{"Knee", "Cardiology", "Blood", "Dental", "Eye", "Skin"};
  std::vector<Record> out;
  // 360 main rows, of which the 72 with an index divisible by 5 add two more mentions each: 504
  // rows in all.
  for (int i = 0; i < 360; ++i) {
    Record r;
    // Days stop at 28, so the date is valid in every month. Rows 84 apart share a date: 0 and 84
    // both give 2014-01-01, which puts different documents on one day.
    r.date = QDate(2014 + i % 12, 1 + i % 12, 1 + (i / 3) % 28).toString(Qt::ISODate);
    r.kind = QString(kinds[static_cast<std::size_t>(i) % kinds.size()]);
    r.title = QString("%1 %2 %3")
                  .arg(words[static_cast<std::size_t>(i / 7) % words.size()], i % 2 ? "visit" : "control",
                       QString::number(i % 9));
    // Every eleventh row, starting with the first, has no document, page or document title, so
    // rows without a source are folded as well.
    if (i % 11 != 0) {
      r.docID = QString("doc%1").arg(i % 40);
      r.page = 1 + i % 4;
      r.docTitle = QString("Letter %1").arg(i % 40);
    }
    if (i % 3 == 0) r.summary = QString("Summary of %1").arg(i);
    out.push_back(r);
    // A second and third mention of the same day and document.
    if (i % 5 == 0) {
      // The copy keeps the date, document and summary. Row 5 is on page 2 of doc5, so its "result"
      // mention is on page 2 too and its "event" mention on page 3, both titled "Blood count 5".
      Record again = r;
      again.kind = QString("result");
      again.title = QString("Blood count %1").arg(i);
      out.push_back(again);
      again.kind = QString("event");
      again.page = r.page.value_or(1) + 1;
      out.push_back(again);
    }
  }
  // ISO dates sort correctly as text. The sort is stable so that the mentions of one day stay in
  // the order they were built in, which keeps the input the same on every run. Every row has a
  // date, so the dereference holds.
  std::stable_sort(out.begin(), out.end(),
                   [](const Record& a, const Record& b) { return *a.date > *b.date; });
  return out;
}

}  // namespace

// Lets a vector of records be a column of a test table. The macro belongs at global scope, outside
// the namespace above, and before the first use of the type in addColumn.
Q_DECLARE_METATYPE(std::vector<Record>)

class TimelineLogicTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls a slot's `_data` partner first to fill the table, then runs the slot once for
  // each row of it.
  void categories_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("raw");
    // The last rows pin down that a kind is matched exactly: a capital letter, a leading blank or
    // only the start of "follow_up_planned" all end in "other", as does an empty kind.
    const QList<QPair<QString, QString>> cases{{"event", "encounters"},
                                               {"document", "encounters"},
                                               {"admission", "encounters"},
                                               {"discharge", "encounters"},
                                               {"message", "messages"},
                                               {"imaging", "imaging"},
                                               {"procedure", "procedures"},
                                               {"vaccination", "procedures"},
                                               {"follow_up_planned", "plans"},
                                               {"referral", "plans"},
                                               {"checkup_due", "checkups"},
                                               {"collection", "labs"},
                                               {"result", "labs"},
                                               {"prescription", "prescriptions"},
                                               {"apple_health", "health"},
                                               {"visit", "other"},
                                               {"report", "other"},
                                               {"diagnosis", "other"},
                                               {"other", "other"},
                                               {"", "other"},
                                               {"Event", "other"},
                                               {" event", "other"},
                                               {"follow_up", "other"}};
    // The prefix gives the row for the empty kind a readable name as well.
    for (const auto& [kind, raw] : cases) QTest::newRow(qPrintable("kind " + kind)) << kind << raw;
  }
  void categories() {
    QFETCH(QString, kind);
    QFETCH(QString, raw);
    QCOMPARE(rawValue(of(kind)), raw);
  }

  void rawValuesAndColours() {
    QStringList raws;
    // Joined in the order of allCategories, so renaming, adding or moving a category fails here.
    // The toggle test below expects its written text in this same order.
    for (TimelineCategory c : allCategories) raws << rawValue(c);
    QCOMPARE(raws.join(","),
             QString("encounters,messages,imaging,procedures,plans,checkups,labs,prescriptions,"
                     "health,other"));
    // The lookup takes exact raw values only: neither a capital letter nor the singular finds
    // "encounters".
    QVERIFY(!category("Encounters"));
    QVERIFY(!category("encounter"));
    QCOMPARE(category("health"), TimelineCategory::health);
    QCOMPARE(color(TimelineCategory::health).light(), 0xEB6834u);
    QCOMPARE(color(TimelineCategory::health).dark(), 0xD95926u);
    QCOMPARE(textOf(TimelineCategory::plans), QString("Follow-ups & referrals"));
  }

  // Unless a case gives a date, all its rows share 2024-05-10, since folding only joins rows of
  // one day. The expected entries use the notation of describe().
  void fold_data() {
    QTest::addColumn<std::vector<Record>>("rows");
    QTest::addColumn<QStringList>("entries");
    QTest::newRow("empty") << std::vector<Record>{} << QStringList{};
    // Two of the three distinct words are shared and the document is the same, so the second row
    // goes without leaving an extra, even though it is four pages on. The first title stays the
    // heading although the dropped one is longer.
    QTest::newRow("same document, similar titles: duplicate dropped")
        << records({{.title = "Cardiology visit", .doc = "a", .page = 1},
                    {.title = "Cardiology visit notes", .doc = "a", .page = 5}})
        << QStringList{"Cardiology visit"};
    // From another document, a similar title is kept as an extra, so that the reader can still
    // open that source. The third row has no document title and is called "another document".
    QTest::newRow("similar titles, other document")
        << records({{.title = "Cardiology visit", .doc = "a", .page = 1},
                    {.title = "Cardiology visit notes", .doc = "b", .page = 1, .docTitle = "Letter"},
                    {.title = "Cardiology visit", .doc = "c", .page = 2}})
        << QStringList{"Cardiology visit [also in: Letter@b:1, also in: another document@c:2]"};
    // The titles have five distinct words between them and share three: cardiology, clinic and
    // visit. That is enough to count as similar.
    QTest::newRow("three words in five shared: one entry")
        << records({{.title = "Cardiology clinic visit notes", .doc = "a", .page = 1},
                    {.title = "Cardiology clinic visit report", .doc = "b", .page = 1, .docTitle = "Letter"}})
        << QStringList{"Cardiology clinic visit notes [also in: Letter@b:1]"};
    // Here only "knee" is shared out of three distinct words, too little for similar titles. The
    // rows join because page 4 follows page 3 of the same document, and the earlier title stays on
    // as an extra with its own page.
    QTest::newRow("half the words: next page folds")
        << records({{.title = "Knee pain", .doc = "a", .page = 3},
                    {.title = "Knee surgery", .doc = "a", .page = 4}})
        << QStringList{"Knee surgery [Knee pain@a:3]"};
    QTest::newRow("two pages apart stay apart") << records({{.title = "Knee pain", .doc = "a", .page = 3},
                                                            {.title = "Knee surgery", .doc = "a", .page = 5}})
                                                << QStringList{"Knee pain", "Knee surgery"};
    QTest::newRow("longer title heads the entry")
        << records({{.title = "Discharge letter", .doc = "a", .page = 2},
                    {.title = "Medication plan after discharge", .doc = "a", .page = 3}})
        << QStringList{"Medication plan after discharge [Discharge letter@a:2]"};
    // The same two rows the other way round must give the same entry: the heading is chosen by the
    // length of the title, not by which row came first.
    QTest::newRow("longer title heads the entry, other order")
        << records({{.title = "Medication plan after discharge", .doc = "a", .page = 3},
                    {.title = "Discharge letter", .doc = "a", .page = 2}})
        << QStringList{"Medication plan after discharge [Discharge letter@a:2]"};
    // A missing page must not be read as 0, or it would count as the neighbour of page 1 and these
    // rows would join.
    QTest::newRow("no page never joins by page")
        << records({{.title = "Knee pain", .doc = "a"}, {.title = "Knee surgery", .doc = "a", .page = 1}})
        << QStringList{"Knee pain", "Knee surgery"};
    // The study has no document or page, so only the modality word "CT" in both titles can bring
    // them together. The next three cases bound that rule: a synonym joins, a different modality
    // does not, and neither does a title that names none.
    QTest::newRow("study and its report") << records({{.kind = "imaging", .title = "CT Thorax"},
                                                      {.title = "CT of the chest", .doc = "a", .page = 1}})
                                          << QStringList{"CT Thorax [CT of the chest@a:1]"};
    QTest::newRow("radiograph joins an XR study")
        << records({{.kind = "imaging", .title = "XR Chest"},
                    {.title = "Chest radiograph", .doc = "a", .page = 1}})
        << QStringList{"XR Chest [Chest radiograph@a:1]"};
    QTest::newRow("ultrasound does not join CT") << records({{.kind = "imaging", .title = "CT Abdomen"},
                                                             {.title = "Abdominal ultrasound", .doc = "a"}})
                                                 << QStringList{"CT Abdomen", "Abdominal ultrasound"};
    QTest::newRow("no modality word never joins a study")
        << records({{.kind = "imaging", .title = "CT Abdomen"}, {.title = "Radiology report", .doc = "a"}})
        << QStringList{"CT Abdomen", "Radiology report"};
    // Page 2 is as near to page 3 as to page 1, yet the urine date goes back to the visit on page
    // 1; page 4 goes back to the letter on page 3. The date without a page is expected on the
    // letter, and its empty title leaves the label without a colon.
    QTest::newRow("a date goes to the entry of its page")
        << records({{.title = "Visit", .doc = "a", .page = 1},
                    {.title = "Cardiology clinic letter", .doc = "a", .page = 3},
                    {.kind = "collection", .title = "Blood sample", .doc = "a", .page = 4},
                    {.kind = "collection", .title = "Urine", .doc = "a", .page = 2},
                    {.kind = "collection", .title = "", .doc = "a"}})
        << QStringList{"Visit [sample taken: Urine@a:2]",
                       "Cardiology clinic letter [sample taken: Blood sample@a:4, sample taken@a:-]"};
    QTest::newRow("a date on a heading's own page goes to that heading")
        << records({{.title = "Visit", .doc = "a", .page = 1},
                    {.title = "Cardiology clinic letter", .doc = "a", .page = 3},
                    {.kind = "collection", .title = "Blood sample", .doc = "a", .page = 3}})
        << QStringList{"Visit", "Cardiology clinic letter [sample taken: Blood sample@a:3]"};
    // Document z has no heading row to hold its date, so the date becomes an entry itself. It
    // comes after the visit although it was given first.
    QTest::newRow("a date without its document's entry stands alone, last")
        << records(
               {{.kind = "visit", .title = "Check", .doc = "z", .page = 1}, {.title = "Visit", .doc = "a"}})
        << QStringList{"Visit", "Check"};
    // A plan dated before `day` gives way when something clinical took place on its date. The next
    // two cases set the limits: an Apple Health row is not enough to drop it, and a plan dated on
    // `day` itself still stands.
    QTest::newRow("past plan dropped on a clinical day")
        << records({{.kind = "follow_up_planned", .title = "Control", .doc = "b"},
                    {.title = "Visit", .doc = "a"}})
        << QStringList{"Visit"};
    QTest::newRow("past plan kept beside Apple Health only")
        << records({{.kind = "apple_health", .title = "ECG: recorded"},
                    {.kind = "follow_up_planned", .title = "Control"}})
        << QStringList{"ECG: recorded", "Control"};
    QTest::newRow("plan from today on kept")
        << records({{.date = "2024-06-01", .kind = "follow_up_planned", .title = "Control", .doc = "b"},
                    {.date = "2024-06-01", .title = "Visit", .doc = "a"}})
        << QStringList{"Visit", "Control"};
    // Title and document are both the same, which would make two ordinary rows one; the Apple
    // Health row still keeps an entry of its own.
    QTest::newRow("Apple Health never becomes an extra")
        << records({{.title = "Heart", .doc = "a"}, {.kind = "apple_health", .title = "Heart", .doc = "a"}})
        << QStringList{"Heart", "Heart"};
    QTest::newRow("imaging date of a document joins the study")
        << records({{.kind = "imaging", .title = "MR Knee"},
                    {.kind = "imaging", .title = "", .doc = "a", .page = 2}})
        << QStringList{"MR Knee [imaging@a:2]"};
    // The two visit dates on page 1 become one extra under the longer label. The one on page 2 has
    // that very label and still stays, because its page differs.
    QTest::newRow("extras merge into the longer label")
        << records({{.title = "Visit", .doc = "a", .page = 1},
                    {.kind = "visit", .title = "Cardiology", .doc = "a", .page = 1},
                    {.kind = "visit", .title = "Cardiology clinic", .doc = "a", .page = 1},
                    {.kind = "visit", .title = "Cardiology clinic", .doc = "a", .page = 2}})
        << QStringList{"Visit [visit: Cardiology clinic@a:1, visit: Cardiology clinic@a:2]"};
  }
  void fold() {
    QFETCH(std::vector<Record>, rows);
    QFETCH(QStringList, entries);
    // Qualified because the slot of the same name hides the namespace's function inside this
    // class. The same holds for words() below.
    QCOMPARE(describe(Timeline::fold(rows, day)), entries);
  }

  // Ids count on from one day to the next instead of starting again at 0. The size is checked
  // first, since a failed QCOMPARE returns from the test before the loop can index past the end.
  void numberingRunsOverDays() {
    const auto items = Timeline::fold(records({{.date = "2024-05-10", .title = "A", .doc = "a"},
                                               {.date = "2024-05-10", .title = "Other thing", .doc = "b"},
                                               {.date = "2024-05-01", .title = "B", .doc = "c"}}),
                                      day);
    QCOMPARE(items.size(), std::size_t(3));
    for (int i = 0; i < 3; ++i) QCOMPARE(items[static_cast<std::size_t>(i)].id, i);
  }

  void words_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("words");
    // Words are lower-cased and split at the hyphen. "x" and "of" are too short to count and "the"
    // is long enough, while the next row shows "ct" kept despite its two letters.
    QTest::newRow("x-ray") << "X-ray of the chest" << QStringList{"chest", "ray", "the"};
    QTest::newRow("short imaging words") << "CT Thorax" << QStringList{"ct", "thorax"};
    // Accented letters stay part of their word and numbers count as words.
    QTest::newRow("other scripts") << "Vyšetrenie srdca 2024" << QStringList{"2024", "srdca", "vyšetrenie"};
  }
  void words() {
    QFETCH(QString, text);
    QFETCH(QStringList, words);
    const auto set = Timeline::words(text);
    // Compares in the set's own iteration order, so each expected list has to be written sorted.
    QCOMPARE(QStringList(set.begin(), set.end()), words);
  }

  void enabledAndToggled_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("introduced");
    QTest::addColumn<QString>("chip");
    QTest::addColumn<QString>("written");
    // Labs are written between checkups and health, at their place in the category order, not at
    // the end where a plain append would put them.
    QTest::newRow("defaults, labs on") << defaultCategories << false << "labs"
                                       << "encounters,messages,imaging,procedures,plans,checkups,labs,health";
    QTest::newRow("defaults, messages off first") << defaultCategories << false << "messages"
                                                  << "encounters,imaging,procedures,plans,checkups,health";
    QTest::newRow("after introduction the stored text decides") << "imaging" << true << "labs"
                                                                << "imaging,labs";
    // Empty pieces and names that match no category disappear when the choice is written back.
    QTest::newRow("empty pieces and unknown words") << ",imaging,,bogus" << true << "other"
                                                    << "imaging,other";
  }
  void enabledAndToggled() {
    QFETCH(QString, stored);
    QFETCH(bool, introduced);
    QFETCH(QString, chip);
    QFETCH(QString, written);
    // One column feeds both flags, so each row has the two introductions either both done or both
    // outstanding.
    const auto set = enabled(stored, introduced, introduced);
    QCOMPARE(toggled(set, *category(chip)), written);
  }

  void filtersAndYears() {
    std::vector<Item> items;
    // Builds entries directly, without folding, so the order of the calls below is the order the
    // filters receive. The ids follow the position, as folding would number them.
    const auto add = [&](const char* date, const char* kind, const char* title, QStringList extras = {}) {
      Item item;
      item.id = static_cast<int>(items.size());
      item.row.date = QString(date);
      item.row.kind = QString(kind);
      item.row.title = QString(title);
      for (const QString& e : extras) item.extras.push_back({e, {}, {}});
      items.push_back(item);
    };
    // The dates surround `day`: one well ahead, one on it, one the day before, one with only a
    // month, and a check-up long overdue.
    add("2025-02-01", "follow_up_planned", "Cardiology control");
    add("2024-06-01", "event", "Today visit", {"visit: Dermatology"});
    add("2024-05-31", "event", "Yesterday visit");
    add("2024-05", "event", "This month");
    add("2021-03-01", "checkup_due", "Dental check-up due");
    const auto all = enabled(defaultCategories, false, false);
    const auto titles = [](const std::vector<YearGroup>& groups) {
      QStringList out;
      for (const auto& g : groups) {
        QStringList t;
        for (const Item* i : g.items) t << *i->row.title;
        out << g.year + ": " + t.join(" | ");
      }
      return out;
    };
    QCOMPARE(titles(yearGroups(filtered(items, all, false, "", day), false)),
             (QStringList{"2025: Cardiology control", "2024: Today visit | Yesterday visit | This month",
                          "2021: Dental check-up due"}));
    // Upcoming counts `day` itself and runs from the oldest year on. The check-up of 2021 stays
    // because it is still due, while yesterday's visit and the entry dated "2024-05" drop out.
    QCOMPARE(titles(yearGroups(filtered(items, all, true, "", day), true)),
             (QStringList{"2021: Dental check-up due", "2024: Today visit", "2025: Cardiology control"}));
    // The filter finds a word in a folded mention; case is ignored.
    QCOMPARE(titles(yearGroups(filtered(items, all, false, "DERMA", day), false)),
             QStringList{"2024: Today visit"});
    // The filter is used as typed: a trailing blank is not trimmed away.
    QCOMPARE(filtered(items, all, false, " control", day).size(), std::size_t(1));
    // "control" ends its title, so no blank follows it to match; the leading blank above matched
    // the one inside "Cardiology control".
    QCOMPARE(filtered(items, all, false, "control ", day).size(), std::size_t(0));
    // Without checkups only the dental entry goes, leaving four of the five.
    auto noCheckups = enabled("encounters,plans", true, true);
    QCOMPARE(filtered(items, noCheckups, false, "", day).size(), std::size_t(4));
    // Counted over all the entries, whatever the filter shows: the three events of 2024.
    QCOMPARE(counts(items).value("encounters"), 3);
    QCOMPARE(emptyDescription(true, ""), QString("Turn on more kinds above."));
    QCOMPARE(emptyDescription(true, "x"), QString("Turn on more kinds above or clear the search."));
    QCOMPARE(emptyTitle(false), QString("No dated items yet"));
  }

  // A load made ready off the GUI thread shows what the steps taken one by one show: the same
  // entries, counts and year groups, the groups pointing into its own entries. The same entries
  // again on the same day are unchanged and keep the entries shown; a changed row or a new day is
  // shown anew.
  void prepared_data() {
    QTest::addColumn<QStringList>("enabled");
    QTest::addColumn<bool>("upcoming");
    QTest::addColumn<QString>("search");
    QStringList every;
    for (TimelineCategory c : allCategories) every << rawValue(c);
    // Splits the stored default as it is, without enabled() and what it adds before an
    // introduction.
    QTest::newRow("the first choice") << defaultCategories.split(',') << false << QString();
    QTest::newRow("every category") << every << false << QString();
    QTest::newRow("upcoming only") << every << true << QString();
    QTest::newRow("a search") << every << false << QString("BLOOD count");
    // Covers the empty result: no groups to walk, while the counts over all entries must still
    // agree.
    QTest::newRow("nothing matches") << QStringList{"labs"} << false << QString("no such words");
  }
  void prepared() {
    QFETCH(QStringList, enabled);
    QFETCH(bool, upcoming);
    QFETCH(QString, search);
    const std::vector<Record> rows = manyRecords();
    const std::vector<Item> items = Timeline::fold(rows, day);
    // Guards the data itself: if folding left only a few entries, the comparisons below would
    // prove little.
    QVERIFY(items.size() > 200);
    const Filter filter{QSet<QString>(enabled.begin(), enabled.end()), upcoming, search, day};
    // No earlier entries are handed over, so this load has to count as changed.
    const Prepared ready = prepare({items, static_cast<int>(rows.size())}, filter);
    QVERIFY(!ready.unchanged);
    QVERIFY(*ready.items == items);
    // The raw count is the number of rows before folding, not the number of entries.
    QCOMPARE(ready.rawCount, static_cast<int>(rows.size()));
    QCOMPARE(ready.counts, counts(items));
    const auto shown = filtered(items, filter.enabled, upcoming, search, day);
    QCOMPARE(ready.shown, static_cast<int>(shown.size()));
    const auto groups = yearGroups(shown, upcoming);
    QCOMPARE(ready.groups.size(), groups.size());
    // The bounds of the entries that `ready` owns. A group item outside them would point into some
    // other vector, such as `items` here, and would dangle once that was gone.
    const Item* first = ready.items->data();
    const Item* end = first + ready.items->size();
    for (std::size_t g = 0; g < groups.size(); ++g) {
      QCOMPARE(ready.groups[g].year, groups[g].year);
      QCOMPARE(ready.groups[g].items.size(), groups[g].items.size());
      for (std::size_t i = 0; i < groups[g].items.size(); ++i) {
        const Item* item = ready.groups[g].items[i];
        QVERIFY(item >= first && item < end);
        // Compared by id because the two sides point into different vectors, so their addresses
        // differ even when the entries agree.
        QCOMPARE(item->id, groups[g].items[i]->id);
      }
    }

    // Folds the rows anew, so the entries are equal in value but are not the same objects;
    // `ready.items` and `day` tell prepare() what was shown before.
    const Prepared again =
        prepare({Timeline::fold(rows, day), static_cast<int>(rows.size())}, filter, ready.items, day);
    QVERIFY(again.unchanged);
    // Compares the handles and not the entries behind them: an unchanged load must hand back the
    // very entries already shown, so that pointers into them stay good.
    QCOMPARE(again.items, ready.items);
    Filter nextDay = filter;
    nextDay.today = "2024-06-02";
    // The day shown before is passed as `day` while the filter says the day after. That alone must
    // make the load count as changed.
    QVERIFY(!prepare({Timeline::fold(rows, nextDay.today), 0}, nextDay, ready.items, day).unchanged);
    std::vector<Record> changed = rows;
    // Put in front because rows are expected newest first, and 2031 is later than any date
    // manyRecords() makes.
    changed.insert(changed.begin(), record({.date = "2031-01-01", .title = "New letter", .doc = "new"}));
    const Prepared edited = prepare({Timeline::fold(changed, day), 0}, filter, ready.items, day);
    QVERIFY(!edited.unchanged);
    QVERIFY(edited.items != ready.items);
  }

  // With today at 2024-06-01 and "soon" at 2024-09-01, the rows stand on each side of both limits:
  // the two limit days themselves are "book now", the day before the first is "overdue" and the
  // day after the second is "due".
  void checkupDue_data() {
    QTest::addColumn<QString>("due");
    QTest::addColumn<QString>("label");
    QTest::addColumn<quint32>("light");
    QTest::newRow("today") << "2024-06-01"
                           << "book now" << Colors::orange.light();
    QTest::newRow("yesterday") << "2024-05-31"
                               << "overdue" << Colors::red.light();
    QTest::newRow("on soon") << "2024-09-01"
                             << "book now" << Colors::orange.light();
    QTest::newRow("after soon") << "2024-09-02"
                                << "due" << Colors::mint.light();
  }
  void checkupDue() {
    QFETCH(QString, due);
    QFETCH(QString, label);
    QFETCH(quint32, light);
    const auto state = CheckupDue::of(due, day, QString("2024-09-01"));
    QCOMPARE(state.label, label);
    QCOMPARE(state.color.light(), light);
  }

  // Leaves out the "soon" argument, so the limit has to come from the real date: three calendar
  // months on is still "book now" and one day more is "due".
  void checkupDueWithoutSoon() {
    const QDate now = QDate::currentDate();
    const QString limit = now.addMonths(3).toString(Qt::ISODate);
    QCOMPARE(CheckupDue::of(limit, Timeline::today()).label, QString("book now"));
    QCOMPARE(CheckupDue::of(now.addMonths(3).addDays(1).toString(Qt::ISODate), Timeline::today()).label,
             QString("due"));
  }

  void readable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("no day") << "every 12 months"
                            << "every 12 months";
    QTest::newRow("last check-up") << "last check-up 2023-03-04"
                                   << "last check-up 4 Mar 2023";
    QTest::newRow("only the first of two") << "2023-01-02 or 2023-03-04"
                                           << "2 Jan 2023 or 2023-03-04";
    // The first date is found even between other digits: "x1", "2023-01-02" and "5" become "x1",
    // "2 Jan 2023" and "5", which run together as "x12 Jan 20235".
    QTest::newRow("inside digits") << "x12023-01-025"
                                   << "x12 Jan 20235";
  }
  void readable() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(CheckupDue::readable(text), shown);
  }

  void rowView_data() {
    QTest::addColumn<QString>("date");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("chip");      // empty: none
    QTest::addColumn<QString>("calendar");  // event title, empty: no button
    QTest::addColumn<QString>("eventDay");
    QTest::newRow("plan today") << "2024-06-01"
                                << "follow_up_planned"
                                << "upcoming"
                                << "Control"
                                << "2024-06-01";
    QTest::newRow("plan yesterday") << "2024-05-31"
                                    << "follow_up_planned"
                                    << "was planned"
                                    << ""
                                    << "";
    // An upcoming prescription gets the chip but no calendar button, unlike a plan or a referral.
    QTest::newRow("upcoming prescription") << "2024-07-01"
                                           << "prescription"
                                           << "upcoming"
                                           << ""
                                           << "";
    QTest::newRow("upcoming referral") << "2024-07-01"
                                       << "referral"
                                       << "upcoming"
                                       << "Control"
                                       << "2024-07-01";
    // The event is booked for today, not for the due date of 2021, which has passed, and its title
    // gets "Book: " in front.
    QTest::newRow("overdue check-up booked today") << "2021-03-01"
                                                   << "checkup_due"
                                                   << "overdue"
                                                   << "Book: Control"
                                                   << "2024-06-01";
    // "2024-07" sorts after "2024-06-01", so the row is upcoming, but it names no day that an
    // event could be put on.
    QTest::newRow("partial date has no button") << "2024-07"
                                                << "referral"
                                                << "upcoming"
                                                << ""
                                                << "";
    // As text, "2024-06" is only the start of "2024-06-01" and sorts before it, so the current
    // month without a day already counts as past.
    QTest::newRow("partial date of this month is past") << "2024-06"
                                                        << "follow_up_planned"
                                                        << "was planned"
                                                        << ""
                                                        << "";
  }
  void rowView() {
    QFETCH(QString, date);
    QFETCH(QString, kind);
    QFETCH(QString, chip);
    QFETCH(QString, calendar);
    QFETCH(QString, eventDay);
    Record row;
    row.date = date;
    row.kind = kind;
    row.title = QString("Control");
    row.docTitle = QString("Letter");
    const RowView v = view(row, day, "2024-09-01");
    // An absent chip is read as an empty string, which is how the table writes "none".
    QCOMPARE(v.chip.value_or(QString()), chip);
    const auto event = calendarEvent(row, day);
    QCOMPARE(event ? event->title : QString(), calendar);
    QCOMPARE(event ? event->day : QString(), eventDay);
    // The button's label and the event come from two separate functions. They have to agree, or a
    // row would offer a button with nothing to book, or have an event that can't be reached.
    QCOMPARE(bool(v.calendarLabel), !calendar.isEmpty());
    if (event) QCOMPARE(event->notes, QString("From your health records (Orvane): Letter"));
    if (kind == "checkup_due") QVERIFY(v.accessibleLabel.endsWith(", overdue"));
  }

  void rowTitles() {
    Record row;
    row.kind = QString("apple_health");
    row.title = QString("ECG: sinus rhythm");
    row.summary = QString("Watch");
    RowView v = view(row, day, "2024-09-01");
    QCOMPARE(v.icon, QString("waveform.path.ecg"));
    QCOMPARE(*v.summary, QString("Apple Health · Watch"));
    // An Apple Health row opens without a document, whereas the event row below, which has no
    // document id either, does not.
    QVERIFY(v.opens);
    Record doc;
    doc.kind = QString("event");
    doc.docTitle = QString("Letter");
    v = view(doc, day, "2024-09-01");
    // Without a title of its own the row shows the document's, so a document line would only say
    // the same again. An equal title hides that line too; only a different one brings it back.
    QCOMPARE(v.title, QString("Letter"));
    QVERIFY(!v.documentLine);
    QVERIFY(!v.opens);
    doc.title = QString("Letter");
    QVERIFY(!view(doc, day, "2024-09-01").documentLine);
    doc.title = QString("Visit");
    QCOMPARE(view(doc, day, "2024-09-01").documentLine, std::optional<QString>("Letter"));
    const Extra extra{"visit: Cardiology", QString("a"), 4};
    QCOMPARE(extraLabel(extra), QString("visit: Cardiology · p.4"));
    // The spoken label writes the page out in full and says that the mention belongs to this date,
    // which the visible label leaves to its place in the row.
    QCOMPARE(extraAccessibleLabel(extra), QString("Also on this date: visit: Cardiology, page 4"));
    QCOMPARE(extraLabel({"note", {}, {}}), QString("note"));
  }
};

// Starts with a QCoreApplication only, so the tests run without a display. The include below
// brings in the moc output, needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TimelineLogicTest)
#include "timeline_logic_test.moc"
