/*
 * Checks the Fmt formatters and the highlight helpers against fixed inputs and their expected
 * text. Qt Test runs initTestCase first, so the German locale is already in force when the tables
 * are built and the checks run. A slot whose name ends in _data fills a table, and the slot of the
 * same name without the suffix then runs once per row, fetching the columns by name. The tables
 * for axis, signed change, unit, language and health context call the formatter while the row is
 * built, so their slots only compare two strings. Number parsing and highlighting are checked
 * directly, without a table.
 */
#include "kit/format.h"
#include "kit/plural.h"

#include <QTest>
#include <QTimeZone>

#include <clocale>
#include <cmath>
#include <limits>

namespace {
// U+202F, the narrow no-break space expected between groups of three digits. It looks like an
// ordinary space in a failure message but does not compare equal to one.
const QString nb = QString(QChar(0x202F));
// U+2212, the typographic minus, a different character from the ASCII hyphen that number() puts
// before negatives.
const QString minus = QString(QChar(0x2212));
}  // namespace

class FormatTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The formatters must not follow the user's locale: run everything under a German one,
    // whose decimal separator is a comma.
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    // Both settings are needed: setlocale governs C functions such as strtod and printf, while
    // this one governs QLocale objects constructed without arguments.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  }

  // Stored dates may stop at the year or the month, and the shown text is then just as coarse. A
  // null and an empty string both read as undated, while text that is no date comes back unchanged
  // instead of being dropped.
  void date_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("null") << QString() << "Undated";
    QTest::newRow("empty") << ""
                           << "Undated";
    QTest::newRow("day") << "2024-03-05"
                         << "5 Mar 2024";
    QTest::newRow("unpadded day") << "2024-3-5"
                                  << "5 Mar 2024";
    QTest::newRow("month") << "2024-03"
                           << "Mar 2024";
    QTest::newRow("year") << "2024"
                          << "2024";
    QTest::newRow("month 13") << "2024-13"
                              << "2024-13";
    QTest::newRow("day 0") << "2024-03-00"
                           << "2024-03-00";
    // The day is not checked against the length of its month, so 30 February is still written out
    // as a date. Building a QDate on the way would lose this row, since QDate rejects that day.
    QTest::newRow("day past month end kept") << "2024-02-30"
                                             << "30 Feb 2024";
    QTest::newRow("timestamp") << "2024-03-05T10:00:00Z"
                               << "2024-03-05T10:00:00Z";
    QTest::newRow("free text") << "spring"
                               << "spring";
  }
  void date() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QCOMPARE(Fmt::date(stored), shown);
  }

  // A chart needs one point in time, so a coarse date is placed near the middle of its period:
  // 2021 becomes 1 July 2021 and 2024-03 becomes 15 March. An invalid QDate in the second column
  // means that no value is expected.
  void chartDate_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QDate>("day");
    QTest::newRow("year on 1 July") << "2021" << QDate(2021, 7, 1);
    QTest::newRow("month on the 15th") << "2024-03" << QDate(2024, 3, 15);
    QTest::newRow("day") << "2024-03-05" << QDate(2024, 3, 5);
    // The day part here is "05T10:00:00", which does not count as a day, so the result falls back
    // to the month alone and lands on the 15th, not on the 5th.
    QTest::newRow("time part skipped") << "2024-03-05T10:00:00" << QDate(2024, 3, 15);
    QTest::newRow("letters") << "abc" << QDate();
    QTest::newRow("empty") << "" << QDate();
    // Unlike date(), which hands such text back, an impossible month or day gives no point at all.
    QTest::newRow("month 13") << "2024-13-01" << QDate();
    QTest::newRow("day 45") << "2024-03-45" << QDate();
  }
  void chartDate() {
    QFETCH(QString, stored);
    QFETCH(QDate, day);
    const auto instant = Fmt::chartDate(stored);
    // Presence is compared first, so a missing value fails here and is never dereferenced below.
    QCOMPARE(instant.has_value(), day.isValid());
    if (instant) {
      QCOMPARE(instant->date(), day);
      QCOMPARE(instant->time(), QTime(0, 0));
      // The point is midnight in local time. A UTC midnight could fall on the neighbouring day
      // once shown in the user's zone.
      QCOMPARE(instant->timeSpec(), Qt::LocalTime);
    }
  }

  void timestamp_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("epoch");  // -1: no date
    // The first three rows name the same instant, 08:00 UTC: 09:00 at +01:00 and 03:00 at -05:00
    // must both give 1709625600. The qint64 casts are needed because Qt Test checks a value's type
    // against its column.
    QTest::newRow("utc") << "2024-03-05T08:00:00Z" << qint64(1709625600);
    QTest::newRow("offset") << "2024-03-05T09:00:00+01:00" << qint64(1709625600);
    QTest::newRow("negative offset") << "2024-03-05T03:00:00-05:00" << qint64(1709625600);
    // From here on the rows are near misses. Without a zone the instant would be ambiguous, and
    // fractions, bare days and a space in place of the T are refused too.
    QTest::newRow("no zone") << "2024-03-05T08:00:00" << qint64(-1);
    QTest::newRow("fraction") << "2024-03-05T08:00:00.5Z" << qint64(-1);
    QTest::newRow("bare day") << "2024-03-05" << qint64(-1);
    QTest::newRow("space for T") << "2024-03-05 08:00:00Z" << qint64(-1);
  }
  void timestamp() {
    QFETCH(QString, text);
    QFETCH(qint64, epoch);
    const auto instant = Fmt::timestamp(text);
    QCOMPARE(instant.has_value(), epoch >= 0);
    if (instant) QCOMPARE(instant->toSecsSinceEpoch(), epoch);
  }

  void number_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("grouped whole") << 1234567.0 << "1" + nb + "234" + nb + "567";
    QTest::newRow("one decimal") << 12.5 << "12.5";
    // Two decimals are the rule, with trailing zeros dropped: 12.3456 gives 12.35, 12.5 stays 12.5
    // and 100.0 loses its fraction.
    QTest::newRow("two decimals rounded") << 12.3456 << "12.35";
    QTest::newRow("whole double") << 100.0 << "100";
    QTest::newRow("small") << 0.05 << "0.05";
    // Two decimals would leave only 0.01 of this value, so small numbers get four: 0.012345
    // becomes 0.0123. At 0.00001 even four round to a plain 0.
    QTest::newRow("four decimals below 0.1") << 0.012345 << "0.0123";
    QTest::newRow("tiny") << 0.00001 << "0";
    QTest::newRow("negative") << -1234.5 << "-1" + nb + "234.5";
    QTest::newRow("huge, no exponent") << 1e13 << "10" + nb + "000" + nb + "000" + nb + "000" + nb + "000";
    // Values that are not finite have no digits to show and become an em dash.
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "\u2014";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "\u2014";
  }
  void number() {
    QFETCH(double, value);
    QFETCH(QString, shown);
    QCOMPARE(Fmt::number(value), shown);
  }

  // grouped() works on digits that are already text, so precision is kept: only the whole part is
  // split, and .891 stays as it is. Text that is not a plain number, including one with a comma,
  // passes through untouched.
  void grouped_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short") << "123"
                           << "123";
    QTest::newRow("letters") << "12a45"
                             << "12a45";
    QTest::newRow("comma") << "1,234"
                           << "1,234";
    QTest::newRow("negative with fraction") << "-1234567.891"
                                            << "-1" + nb + "234" + nb + "567.891";
    QTest::newRow("minus sign") << minus + "12345" << minus + "12" + nb + "345";
  }
  void grouped() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Fmt::grouped(text), shown);
  }

  // A null plural means the singular with an s added; irregular words bring their own. Only
  // exactly 1 takes the singular, so 0 and -1 are plural.
  void counted_data() {
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("singular");
    QTest::addColumn<QString>("plural");
    QTest::addColumn<QString>("shown");
    QTest::newRow("one") << qint64(1) << "page" << QString() << "1 page";
    QTest::newRow("none") << qint64(0) << "page" << QString() << "0 pages";
    QTest::newRow("many") << qint64(12) << "active document" << QString() << "12 active documents";
    QTest::newRow("minus one") << qint64(-1) << "day" << QString() << "-1 days";
    QTest::newRow("own plural, one") << qint64(1) << "entry"
                                     << "entries"
                                     << "1 entry";
    QTest::newRow("own plural, two") << qint64(2) << "entry"
                                     << "entries"
                                     << "2 entries";
    // A count is written one way in every text: a list row and the detail beside it agree.
    QTest::newRow("thousands") << qint64(10000) << "mention" << QString() << "10" + nb + "000 mentions";
    QTest::newRow("four digits") << qint64(1234) << "document" << QString() << "1" + nb + "234 documents";
  }
  void counted() {
    QFETCH(qint64, n);
    QFETCH(QString, singular);
    QFETCH(QString, plural);
    QFETCH(QString, shown);
    QCOMPARE(Fmt::counted(n, singular, plural), shown);
    // Ties the phrase to count(), so that a number shown alone and the same number before a noun
    // cannot drift apart.
    QVERIFY(shown.startsWith(Fmt::count(n) + ' '));
  }

  void axisAndSigned_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    // From ten thousand up the axis shortens: 12345 / 1000 is 12.345, shown with one decimal as
    // 12.3K. The row for 9999.4 stays below that limit and is written in full.
    QTest::newRow("K") << Fmt::axis(12345) << "12.3K";
    QTest::newRow("negative K") << Fmt::axis(-12345) << "-12.3K";
    QTest::newRow("round K") << Fmt::axis(20000) << "20K";
    QTest::newRow("under ten thousand") << Fmt::axis(9999.4) << "9" + nb + "999.4";
    QTest::newRow("three decimals first") << Fmt::axis(0.12345) << "0.12";
    QTest::newRow("axis nan") << Fmt::axis(std::nan("")) << "\u2014";
    QTest::newRow("plus") << Fmt::signedChange(1.5) << "+1.5";
    QTest::newRow("minus") << Fmt::signedChange(-0.25) << minus + "0.25";
    // A change too small to show gets the plus-minus sign, so a zero never appears with a
    // direction.
    QTest::newRow("zero") << Fmt::signedChange(0.004) << "\u00B10";
  }
  void axisAndSigned() {
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    QCOMPARE(shown, expected);
  }

  void unitLanguageContext_data() {
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("expected");
    // The unit "count" says nothing by itself, so the quantity type picks the word, and a type
    // without one gives an empty text. The rows with type "x" have units that need no such help.
    QTest::newRow("steps") << Fmt::unit("count", "HKQuantityTypeIdentifierStepCount") << "steps";
    QTest::newRow("flights") << Fmt::unit("count", "HKQuantityTypeIdentifierFlightsClimbed") << "flights";
    QTest::newRow("bare count") << Fmt::unit("count", "HKQuantityTypeIdentifierPushCount") << "";
    QTest::newRow("bpm") << Fmt::unit("count/min", "x") << "bpm";
    QTest::newRow("hours") << Fmt::unit("hr", "x") << "h";
    QTest::newRow("other") << Fmt::unit("mmol/L", "x") << "mmol/L";
    QTest::newRow("absent unit") << Fmt::unit(QString(), "x") << "";
    QTest::newRow("German") << Fmt::language("de") << "German";
    QTest::newRow("unknown code") << Fmt::language("fr") << "FR";
    QTest::newRow("absent code") << Fmt::language(QString()) << "\u2014";
    // healthContext() returns an optional; value_or("none") turns an absent one into text that
    // fits the string column. Facts that are present are joined by a middle dot.
    QTest::newRow("meal and manual")
        << Fmt::healthContext(R"({"HKBloodGlucoseMealTime":2,"HKWasUserEntered":1})").value_or("none")
        << "After meal \u00B7 entered manually";
    // The codes may arrive as JSON numbers or as strings of digits, and both must be understood.
    QTest::newRow("meal as text") << Fmt::healthContext(R"({"HKBloodGlucoseMealTime":"1"})").value_or("none")
                                  << "Before meal";
    QTest::newRow("vo2 type") << Fmt::healthContext(R"({"HKVO2MaxTestType":1})").value_or("none")
                              << "Test type 1";
    QTest::newRow("vo2 estimated") << Fmt::healthContext(R"({"HKVO2MaxTestType":"2"})").value_or("none")
                                   << "Estimated from workouts";
    QTest::newRow("empty object") << Fmt::healthContext("{}").value_or("none") << "none";
    QTest::newRow("not json") << Fmt::healthContext("meal").value_or("none") << "none";
    QTest::newRow("array") << Fmt::healthContext("[1]").value_or("none") << "none";
  }
  void unitLanguageContext() {
    QFETCH(QString, shown);
    QFETCH(QString, expected);
    QCOMPARE(shown, expected);
  }

  // Surrounding spaces are allowed, but the separator must be a point even under the German
  // locale. Words such as nan and inf, which strtod would accept, and hexadecimal must give no
  // value.
  void parseNumberIsLocaleFree() {
    QCOMPARE(Fmt::parseNumber("12.5"), std::optional<double>(12.5));
    QCOMPARE(Fmt::parseNumber(" -3 "), std::optional<double>(-3));
    QVERIFY(!Fmt::parseNumber("12,5"));
    QVERIFY(!Fmt::parseNumber("nan"));
    QVERIFY(!Fmt::parseNumber("inf"));
    QVERIFY(!Fmt::parseNumber("0x10"));
    QVERIFY(!Fmt::parseNumber(""));
  }

  // The guillemets mark a hit and are removed from the runs. A line break becomes a space, and a
  // mark that is never closed highlights to the end of the text.
  void highlightedRuns() {
    using Runs = QList<HighlightRun>;
    QCOMPARE(highlighted("before \u00ABhit\u00BB after"),
             (Runs{{"before ", false}, {"hit", true}, {" after", false}}));
    QCOMPARE(highlighted("a\nb \u00ABopen to the end"), (Runs{{"a b ", false}, {"open to the end", true}}));
    QCOMPARE(highlighted("plain"), (Runs{{"plain", false}}));
    // Document text never becomes markup.
    QCOMPARE(highlightedHtml("<b>x</b> \u00AB&\u00BB"),
             QString("&lt;b&gt;x&lt;/b&gt; <span style=\"font-weight:600; "
                     "background-color:rgba(255,255,0,0.35)\">&amp;</span>"));
  }
};

// The guiless main creates only a QCoreApplication, which is enough for strings and dates, so no
// display is needed.
QTEST_GUILESS_MAIN(FormatTest)
#include "format_test.moc"
