// How the data-quality sheet presents the review: chips, counts, default expansion and the launch
// option, the cap of listed findings, each finding's link and help text.

#include "model/data_quality_view.h"

#include <QTest>

using namespace orvane;
using namespace orvane::app;

namespace {

// Checks the presentation rules of DataQualityView on hand-made values, with no sheet, model or
// library. This helper builds a section with a chosen id and number of findings, which is what the
// tone, count, label and expansion rules are tested on; the link tests fill in a single finding
// instead. Expected values stand in data tables, and each test body only builds its input from a
// row and compares.
DataQuality::Section section(const char* id, int findings) {
  DataQuality::Section s;
  s.id = id;
  // The title is the same for every id, which is why all rows of the chip table expect the same
  // wording whatever section they name.
  s.title = "Dates that cannot be right";
  for (int i = 0; i < findings; ++i) s.findings.push_back({std::to_string(i), "Finding", "", {}, {}, {}});
  return s;
}

}  // namespace

// Qt Test runs each test once per row of the slot with the same name plus "_data". The names given
// to QFETCH must match the column names and types there.
class DataQualityViewTest : public QObject {
  Q_OBJECT

 private slots:
  void chips_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("findings");
    // Tones are cast to int here and in the test body, so a mismatch is reported as two numbers.
    QTest::addColumn<int>("tone");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("label");
    // An empty section is green whatever its id: "dates" is green with 0 findings and orange with
    // 1 in the next row.
    QTest::newRow("nothing found is green")
        << "dates" << 0 << int(DataQualityView::Tone::green) << "nothing found"
        << "Dates that cannot be right, 0 items";
    // The label is singular for exactly 1; both 0 and 2 take "items".
    QTest::newRow("dates are orange") << "dates" << 1 << int(DataQualityView::Tone::orange) << "1"
                                      << "Dates that cannot be right, 1 item";
    QTest::newRow("someone else is orange") << "other" << 2 << int(DataQualityView::Tone::orange) << "2"
                                            << "Dates that cannot be right, 2 items";
    QTest::newRow("implausible is orange") << "impossible" << 3 << int(DataQualityView::Tone::orange) << "3"
                                           << "Dates that cannot be right, 3 items";
    // Has the same count as the row above but another tone, so the id decides and not the number.
    QTest::newRow("undated is secondary") << "undated" << 3 << int(DataQualityView::Tone::secondary) << "3"
                                          << "Dates that cannot be right, 3 items";
  }
  void chips() {
    QFETCH(QString, id);
    QFETCH(int, findings);
    QFETCH(int, tone);
    QFETCH(QString, count);
    QFETCH(QString, label);
    const auto s = section(id.toUtf8().constData(), findings);
    QCOMPARE(int(DataQualityView::tone(s)), tone);
    QCOMPARE(DataQualityView::countText(s), count);
    QCOMPARE(DataQualityView::accessibleLabel(s), label);
    // The chip shows the digit even for an empty section, "0 · …", where countText() says "nothing
    // found".
    QCOMPARE(DataQualityView::chipText(s), QString::number(findings) + " · Dates that cannot be right");
  }

  void expansion_data() {
    QTest::addColumn<QString>("launch");
    QTest::addColumn<QStringList>("open");
    // A null string stands for no launch option. Of the sections with 0, 6, 7 and 40 findings,
    // only the one with 6 opens.
    QTest::newRow("one to six findings open") << QString() << QStringList{"six"};
    // The option overrides the size rule both ways: "undated" opens despite its 40 findings, and
    // "six" stays closed.
    QTest::newRow("launch option opens only its section") << "undated" << QStringList{"undated"};
    QTest::newRow("one character is ignored") << "u" << QStringList{"six"};
    // The id is taken over unchecked. It matches no section, so no card opens, yet the returned
    // set is not empty.
    QTest::newRow("an unknown section closes all") << "nope" << QStringList{"nope"};
  }
  void expansion() {
    QFETCH(QString, launch);
    QFETCH(QStringList, open);
    const std::vector<DataQuality::Section> sections = {section("none", 0), section("six", 6),
                                                        section("seven", 7), section("undated", 40)};
    // isNull() rather than isEmpty(): only a null string becomes an absent option.
    const auto expanded =
        DataQualityView::defaultExpansion(sections, launch.isNull() ? std::nullopt : std::optional(launch));
    QCOMPARE(expanded, QSet<QString>(open.begin(), open.end()));
  }

  void moreLine_data() {
    QTest::addColumn<int>("findings");
    QTest::addColumn<QString>("line");
    // The list is capped at 60, so exactly 60 needs no extra line, 61 leaves 1 and 250 leaves 190.
    QTest::newRow("sixty") << 60 << QString();
    QTest::newRow("sixty-one") << 61 << "and 1 more";
    QTest::newRow("two hundred fifty") << 250 << "and 190 more";
  }
  void moreLine() {
    QFETCH(int, findings);
    QFETCH(QString, line);
    QCOMPARE(DataQualityView::moreLine(std::size_t(findings)), line);
  }

  void links_data() {
    QTest::addColumn<bool>("doc");
    // An int column cannot be absent, so 0 means no page; the test body sets the page only when it
    // is above 0.
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("metric");
    QTest::addColumn<int>("link");
    QTest::addColumn<QString>("help");
    QTest::newRow("document at a page")
        << true << 3 << false << int(DataQualityView::Link::document) << "Open the document at page 3";
    QTest::newRow("document without page")
        << true << 0 << false << int(DataQualityView::Link::document) << "Open the document";
    // With both targets set, the document is chosen and the help text does not mention the chart.
    QTest::newRow("document wins over chart")
        << true << 0 << true << int(DataQualityView::Link::document) << "Open the document";
    // A chart link has no help text, just like a finding with no link, so only the link kind tells
    // these two rows apart.
    QTest::newRow("chart") << false << 0 << true << int(DataQualityView::Link::metric) << QString();
    QTest::newRow("nothing to open") << false << 0 << false << int(DataQualityView::Link::none) << QString();
  }
  void links() {
    QFETCH(bool, doc);
    QFETCH(int, page);
    QFETCH(bool, metric);
    QFETCH(int, link);
    QFETCH(QString, help);
    DataQuality::Finding finding;
    if (doc) finding.docID = "0123456789abcdef";
    if (page > 0) finding.page = page;
    if (metric) finding.metric = "HbA1c";
    QCOMPARE(int(DataQualityView::linkOf(finding)), link);
    QCOMPARE(DataQualityView::helpText(finding), help);
  }
};

QTEST_MAIN(DataQualityViewTest)
#include "data_quality_view_test.moc"
