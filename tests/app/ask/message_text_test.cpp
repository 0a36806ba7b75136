// What the Ask screen makes of answers without widgets: the shown text, bullets, our own inline
// Markdown, cited documents, which links may act, step headers, the voice bar's line, the chart
// card's series and rows, and the voice audio helpers (demo file header, levels, resampling).

#include <time.h>

#include <cmath>

#include <QtTest>

#include "core/error.h"
#include "kit/format.h"
#include "kit/palette.h"
#include "model/chat_chart_data.h"
#include "model/voice_audio.h"
#include "screens/ask/message_text.h"
#include "tests/app/support/assistant_replies.h"

using namespace orvane;
using namespace orvane::app;
using MessageText::Span;
using orvane::app::testing::pcm;
using orvane::app::testing::wavFile;
using Kind = MessageText::LinkTarget::Kind;
using State = AppModel::VoiceState;

// QTest columns travel as QVariant, so a column type that Qt doesn't register itself needs this
// declaration. The macro specialises a Qt template, which is why these lines stand outside every
// namespace and spell the types out in full.
Q_DECLARE_METATYPE(QList<orvane::app::MessageText::Span>)
Q_DECLARE_METATYPE(QList<orvane::app::MessageText::SourceRef>)
Q_DECLARE_METATYPE(orvane::app::MessageText::LinkTarget::Kind)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(orvane::app::AppModel::VoiceState)

namespace {

// Gives only the text; the other members keep their defaults, which the expected lists below read
// as no style and no link.
Span plain(const QString& text) {
  return {text};
}
// Fills Span by position: strong, emphasis, code, link. The three flags are all bool, so a change
// in the member order of Span would still compile and silently swap styles in the expected lists.
Span styled(const QString& text, bool strong, bool emphasis = false, bool code = false,
            const QString& link = {}) {
  return {text, strong, emphasis, code, link};
}

// Also filled by position, with source, document id and page left empty unless a test needs a
// reading that can be traced to a document.
ChatChart::Point point(const std::string& date, double value,
                       std::optional<std::string> source = std::nullopt,
                       std::optional<std::string> doc = std::nullopt,
                       std::optional<std::int64_t> page = std::nullopt) {
  return {date, value, std::move(source), std::move(doc), page};
}

}  // namespace

// Qt Test pairs slots by name: `x_data` runs first and builds the table, then `x` runs once for
// each row. Renaming one of a pair without the other leaves the test with no rows to fetch from.
class MessageTextTest : public QObject {
  Q_OBJECT

 private slots:
  void displayText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // Without a follow-ups block nothing is trimmed: the leading spaces and the final line break
    // both survive, unlike in the rows where a block is cut off.
    QTest::newRow("no block") << "  **Bold** start\n"
                              << "  **Bold** start\n";
    QTest::newRow("lower-case heading") << "The answer.\n\nfollow-ups:\n- A?"
                                        << "The answer.";
    // The result loses asterisks at both of its ends, not only those in front of the heading.
    // "**Bold** start" therefore comes out as "Bold** start", with its opening pair gone and its
    // inner pair kept.
    QTest::newRow("bold heading strips asterisks") << "**Bold** start\n\n**Follow-ups:**\n- A?"
                                                   << "Bold** start";
    // The earlier "Follow-ups: x" stays in the text because only the last heading marks the cut.
    // The upper-case spelling shows that the match ignores case.
    QTest::newRow("cut at the last") << "A\nFollow-ups: x\nB\nFOLLOW-UPS:\n- C"
                                     << "A\nFollow-ups: x\nB";
  }
  void displayText() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(MessageText::displayText(text), shown);
  }

  void bulletLines_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lines");
    QTest::newRow("hyphen") << "- word" << QStringLiteral("\u2022  word");
    // Each two leading spaces make one level, and a level is drawn as four spaces before the
    // bullet. Two spaces in give four out.
    QTest::newRow("two spaces, asterisk") << "  * word" << QStringLiteral("    \u2022  word");
    // The odd space is dropped: three spaces divide into one whole level, so the output equals
    // that of the two-space row.
    QTest::newRow("three spaces count as one level") << "   - word" << QStringLiteral("    \u2022  word");
    // A marker counts only with a space after it, which keeps text such as "-word" or a negative
    // number from turning into a bullet.
    QTest::newRow("no space after hyphen") << "-word"
                                           << "-word";
    QTest::newRow("plus item") << "+ word"
                               << "+ word";
    QTest::newRow("empty lines kept") << "a\n\n- b" << QStringLiteral("a\n\n\u2022  b");
  }
  void bulletLines() {
    QFETCH(QString, text);
    QFETCH(QString, lines);
    QCOMPARE(MessageText::bulletLines(text), lines);
  }

  void inlineMarkdown_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Span>>("spans");
    // The text around styled parts comes back as spans of its own, spaces included, so joining the
    // spans gives the sentence without its markers.
    QTest::newRow("strong and emphasis")
        << "a **b** and *c*"
        << QList<Span>{plain("a "), styled("b", true), plain(" and "), styled("c", false, true)};
    QTest::newRow("code keeps markers")
        << "run `a*b*` now" << QList<Span>{plain("run "), styled("a*b*", false, false, true), plain(" now")};
    QTest::newRow("link") << "see [the letter](orvane://doc/0123456789abcdef?page=2)."
                          << QList<Span>{plain("see "),
                                         styled("the letter", false, false, false,
                                                "orvane://doc/0123456789abcdef?page=2"),
                                         plain(".")};
    QTest::newRow("html stays text") << "<b>x</b> & <script>" << QList<Span>{plain("<b>x</b> & <script>")};
    QTest::newRow("heading and quote stay literal")
        << "# Title\n> quote" << QList<Span>{plain("# Title\n> quote")};
    // The lone asterisk has a space after it and cannot open; the double one has no closer. Both
    // stay in the text, and the result is a single span rather than pieces.
    QTest::newRow("unpaired markers literal") << "2 * 3 and **open" << QList<Span>{plain("2 * 3 and **open")};
    // An underscore that follows a word character opens nothing, so identifiers keep their
    // underscores.
    QTest::newRow("snake_case word") << "my_lab_value" << QList<Span>{plain("my_lab_value")};
    QTest::newRow("escapes") << "\\*not\\*" << QList<Span>{plain("*not*")};
    QTest::newRow("spaces and breaks kept") << "a  b\n\nc" << QList<Span>{plain("a  b\n\nc")};
    // Markers without a partner and the first-closer rule, as answers have always been drawn.
    QTest::newRow("unmatched emphasis") << "*a *b" << QList<Span>{plain("*a *b")};
    QTest::newRow("unmatched underscores") << "_x _y" << QList<Span>{plain("_x _y")};
    QTest::newRow("brackets without targets") << "[1] [2]" << QList<Span>{plain("[1] [2]")};
    // The asterisk before "b" follows a space and so cannot close. The one after "b" can, and it
    // ends the emphasis there, leaving " c*" literal.
    QTest::newRow("first closer wins")
        << "*a *b* c*" << QList<Span>{styled("a *b", false, true), plain(" c*")};
    // A single opener takes the first single asterisk that can close, even when that is half of a
    // pair. The first of the two before "b" follows a space, the second does not, so the emphasis
    // ends as "a *".
    QTest::newRow("single closes inside double")
        << "*a **b** c*" << QList<Span>{styled("a *", false, true), plain("b** c*")};
    // The double marker finds no double closer, so its first asterisk is literal and its second is
    // tried again as a single opener, which the final asterisk closes.
    QTest::newRow("open double, then single")
        << "**open *x*" << QList<Span>{plain("*"), styled("open *x", false, true)};
    QTest::newRow("marker in code never closes")
        << "a `b *c` d*" << QList<Span>{plain("a "), styled("b *c", false, false, true), plain(" d*")};
    // The search for a closer steps over code: the asterisk in "b* c" is passed by and the one
    // after "d" closes. The code span then carries both flags.
    QTest::newRow("code inside emphasis")
        << "*a `b* c` d*"
        << QList<Span>{styled("a ", false, true), styled("b* c", false, true, true),
                       styled(" d", false, true)};
    // The link starts first and its label runs to "](", straight over the back-tick. The back-tick
    // after the target is then left without a partner and stays as text.
    QTest::newRow("link label over a back-tick")
        << "[a `b](x)` c" << QList<Span>{styled("a `b", false, false, false, "x"), plain("` c")};
    // A space in the target means no link at all, so the brackets stay literal, and the parser
    // goes on to find the next link.
    QTest::newRow("target with a space")
        << "[x](y z) [w](v)" << QList<Span>{plain("[x](y z) "), styled("w", false, false, false, "v")};
    QTest::newRow("empty label shows the target")
        << "[](u)" << QList<Span>{styled("u", false, false, false, "u")};
    QTest::newRow("target never closed") << "[l](u" << QList<Span>{plain("[l](u")};
    QTest::newRow("label over a line break") << "[a\n](b)" << QList<Span>{plain("[a\n](b)")};
    QTest::newRow("emphasis over a line break") << "*a\nb*" << QList<Span>{styled("a\nb", false, true)};
    // Closing with an underscore does not need a word boundary behind it: "_a_" ends before "b".
    // The last underscore follows a word character, so it cannot open and stays literal.
    QTest::newRow("underscores") << "_a_b_" << QList<Span>{styled("a", false, true), plain("b_")};
    QTest::newRow("underscore after a word")
        << "foo_bar_ _x_" << QList<Span>{plain("foo_bar_ "), styled("x", false, true)};
    // Two back-ticks side by side would enclose nothing, so the first is literal. The second opens
    // and the next one closes, giving " a " with its spaces kept and one back-tick left over.
    QTest::newRow("empty code") << "`` a ``"
                                << QList<Span>{plain("`"), styled(" a ", false, false, true), plain("`")};
    // The double marker is tried before the single one. It opens with the first two asterisks,
    // closes at the first pair after "x" and leaves one asterisk inside and one behind.
    QTest::newRow("triple markers") << "***x***" << QList<Span>{styled("*x", true), plain("*")};
    QTest::newRow("emphasis in and around links")
        << "[*e*](u) *[l](u)*"
        << QList<Span>{styled("e", false, true, false, "u"), plain(" "),
                       styled("l", false, true, false, "u")};
    // The label starts at the outer bracket but ends at the first "](", so the inner target "c"
    // wins and the outer target remains as plain text.
    QTest::newRow("no link inside a link")
        << "[a [b](c)](d)" << QList<Span>{styled("a [b", false, false, false, "c"), plain("](d)")};
    QTest::newRow("text after the target")
        << "[a](b)(c)" << QList<Span>{styled("a", false, false, false, "b"), plain("(c)")};
    // The C++ literal holds two backslashes, which the parser reads as one escaped backslash. The
    // asterisk after it is therefore not escaped and opens emphasis as usual.
    QTest::newRow("escaped backslash") << "\\\\*a*" << QList<Span>{plain("\\"), styled("a", false, true)};
  }
  void inlineMarkdown() {
    QFETCH(QString, text);
    QFETCH(QList<Span>, spans);
    QCOMPARE(MessageText::inlineMarkdown(text), spans);
  }

  // The parser visits each character a bounded number of times: ten times the text costs about
  // ten times the steps, whatever markers never close.
  void inlineMarkdownIsLinear_data() {
    QTest::addColumn<QString>("unit");
    QTest::newRow("prose") << "The LDL fell to 2.9 mmol/L in 2024. ";
    // This and the next rows repeat openers that find no partner. A parser that searched to the
    // end of the text from each opener would need about a hundred times the steps for ten times
    // the text.
    QTest::newRow("open emphasis") << "*a ";
    QTest::newRow("open strong") << "**a ";
    QTest::newRow("open underscores") << "_x ";
    QTest::newRow("brackets") << "[1] ";
    QTest::newRow("labels without a target") << "[a](b ";
    QTest::newRow("label ends without an opening") << "](x ";
    QTest::newRow("back-ticks and emphasis") << "*a `b ";
    QTest::newRow("nested closers") << "*a _b **c ";
    QTest::newRow("escapes") << "\\*a \\_b ";
  }
  void inlineMarkdownIsLinear() {
    QFETCH(QString, unit);
    // Counts the parser's own steps through its second argument instead of measuring time, so the
    // result does not depend on how busy the machine is.
    const auto steps = [&](int repeats) {
      qint64 count = 0;
      MessageText::inlineMarkdown(unit.repeated(repeats), &count);
      return count;
    };
    const qint64 small = steps(500);
    const qint64 large = steps(5000);
    // The text grows tenfold, and the limit of 11 leaves a tenth for uneven ends.
    QVERIFY2(large <= 11 * small, qPrintable(QStringLiteral("%1 then %2").arg(small).arg(large)));
    // The ratio alone would accept a parser that is linear but slow, so this also caps it at 20
    // steps per character: for "*a ", 15,000 characters and at most 300,000 steps.
    QVERIFY2(large <= 20 * 5000 * unit.size(), qPrintable(QString::number(large)));
  }

  void sources_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<MessageText::SourceRef>>("refs");
    // The id is the key, whatever the scheme: the second citation of 0123abcd is dropped along
    // with its page 5. A page that is no number leaves the document listed without one, and an
    // empty id is not listed.
    QTest::newRow("first citation wins, bad page, empty id")
        << "orvane://doc/0123abcd?page=3 pellory://doc/0123abcd?page=5 tessary://doc/ffee?page=x "
           "orvane://doc/?page=2"
        << QList<MessageText::SourceRef>{{"0123abcd", 3}, {"ffee", std::nullopt}};
    QTest::newRow("id ends at a hyphen")
        << "orvane://doc/ab-cd" << QList<MessageText::SourceRef>{{"ab", std::nullopt}};
    // The page is read up to the first character that is no digit, so "12b" gives 12.
    QTest::newRow("page digits only")
        << "orvane://doc/ab?page=12b" << QList<MessageText::SourceRef>{{"ab", 12}};
    QTest::newRow("none") << "https://example.com/doc/ab" << QList<MessageText::SourceRef>{};
  }
  void sources() {
    QFETCH(QString, text);
    QFETCH(QList<MessageText::SourceRef>, refs);
    QCOMPARE(MessageText::sources(text), refs);
  }

  void linkTarget_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<std::optional<int>>("page");
    // Sixteen hex digits, the form an id must have before a link may act. The list of sources is
    // more lenient and accepts shorter ids.
    const QString id = "0123456789abcdef";
    QTest::newRow("page") << "orvane://doc/" + id + "?page=4" << Kind::document << std::optional<int>(4);
    QTest::newRow("other scheme, no page") << "pellory://doc/" + id << Kind::document << std::optional<int>();
    QTest::newRow("page not a number")
        << "tessary://doc/" + id + "?page=four" << Kind::document << std::optional<int>();
    QTest::newRow("negative page clamped")
        << "orvane://doc/" + id + "?page=-2" << Kind::document << std::optional<int>(1);
    // A number too large for int still counts as a page and goes to the upper limit, while "four"
    // above gives no page at all. In the same way -2 is raised to 1, the lowest page.
    QTest::newRow("huge page clamped")
        << "orvane://doc/" + id + "?page=99999999999999999999" << Kind::document
        << std::optional<int>(std::numeric_limits<int>::max());
    QTest::newRow("first page item counts")
        << "orvane://doc/" + id + "?page=2&page=9" << Kind::document << std::optional<int>(2);
    QTest::newRow("id not 16 hex") << "orvane://doc/abc123?page=4" << Kind::none << std::optional<int>();
    QTest::newRow("path escape") << "orvane://doc/../../etc" << Kind::none << std::optional<int>();
    // Schemes are compared with their case here, although URLs in general treat it as equal.
    // "Orvane" is therefore not one of our own links, and not a web link either.
    QTest::newRow("scheme case") << "Orvane://doc/" + id << Kind::none << std::optional<int>();
    QTest::newRow("host not doc") << "orvane://docs/" + id << Kind::none << std::optional<int>();
    QTest::newRow("web asks first") << "https://example.com/x" << Kind::web << std::optional<int>();
    QTest::newRow("file never acts") << "file:///etc/passwd" << Kind::none << std::optional<int>();
    QTest::newRow("script never acts") << "javascript:alert(1)" << Kind::none << std::optional<int>();
  }
  void linkTarget() {
    QFETCH(QString, link);
    QFETCH(Kind, kind);
    QFETCH(std::optional<int>, page);
    const auto target = MessageText::linkTarget(link);
    QCOMPARE(target.kind, kind);
    QCOMPARE(target.page, page);
  }

  void stepHeader_data() {
    QTest::addColumn<int>("steps");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("textEmpty");
    QTest::addColumn<QString>("header");
    QTest::newRow("thinking") << 0 << true << true << QStringLiteral("Thinking\u2026");
    // While the answer has no text yet, the header shows the step's own summary. Once text
    // arrives, as in the next row, it turns to the count even though the answer is still busy.
    QTest::newRow("busy with a step") << 1 << true << true << "summary 1";
    QTest::newRow("text arriving") << 2 << true << false << "Looked up 2 things";
    QTest::newRow("one") << 1 << false << false << "Looked up 1 thing";
    QTest::newRow("nothing") << 0 << false << false << "";
  }
  void stepHeader() {
    QFETCH(int, steps);
    QFETCH(bool, busy);
    QFETCH(bool, textEmpty);
    QFETCH(QString, header);
    std::vector<ChatStep> list;
    for (int i = 1; i <= steps; ++i)
      list.push_back(ChatStep::make("sql_query", "summary " + std::to_string(i), "", ""));
    QCOMPARE(MessageText::stepHeader(list, busy, textEmpty), header);
  }

  void voiceLabel_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<bool>("pushToTalk");
    QTest::addColumn<bool>("muted");
    QTest::addColumn<QString>("label");
    QTest::newRow("off") << State::off << false << false << "";
    QTest::newRow("connecting") << State::connecting << false << false << QStringLiteral("Connecting\u2026");
    // Both flags are set on purpose, to fix the order of the tests: push-to-talk is looked at
    // before mute.
    QTest::newRow("push-to-talk wins over mute")
        << State::listening << true << true << QStringLiteral("Ready \u2014 hold the button to talk");
    QTest::newRow("muted") << State::listening << false << true << "Microphone muted";
    QTest::newRow("listening") << State::listening << false << false << "Listening";
    QTest::newRow("hearing") << State::hearing << false << false << QStringLiteral("Hearing you\u2026");
    QTest::newRow("thinking") << State::thinking << false << false << QStringLiteral("Looking it up\u2026");
    QTest::newRow("speaking") << State::speaking << false << false
                              << QStringLiteral("Speaking \u2014 just start talking to interrupt");
  }
  void voiceLabel() {
    QFETCH(State, state);
    QFETCH(bool, pushToTalk);
    QFETCH(bool, muted);
    QFETCH(QString, label);
    QCOMPARE(MessageText::voiceLabel(state, pushToTalk, muted), label);
  }

  void chartColoursAndUnits() {
    // Two document series repeat an origin: colours by position; a dropped series still counts.
    ChatChart chart{"Weight and pulse", "bar", {}};
    chart.series.push_back(
        {"Weight", "kg", "document", {point("2024-03-05", 70.125, "Visit", "0123456789abcdef", 2)}});
    chart.series.push_back({"Broken", "kg", "document", {point("no date", 1)}});
    chart.series.push_back({"Pulse", "/min", "apple_health", {point("2024", 62)}});
    const auto built = ChatChartData::build(chart);
    const QPalette light = Palettes::make(Appearance::light);
    // The series with the unreadable date stays in the list, so that positions and colours do not
    // shift, but it yields no reading: three series, two readings.
    QCOMPARE(built.series.size(), 3);
    QCOMPARE(built.series[0].color.resolve(light), chatChartColor(0).resolve(light));
    // "Pulse" is third in the chart and keeps the third colour; had the broken series been left
    // out before colours were given, it would get the second.
    QCOMPARE(built.series[2].color.resolve(light), chatChartColor(2).resolve(light));
    QCOMPARE(built.readings.size(), 2);
    // 70.125 is exact in binary, a true tie between 70.12 and 70.13. The text rounds it up, where
    // rounding to even would give 70.12.
    QCOMPARE(built.readings[0].valueText, QStringLiteral("70.13"));
    QCOMPARE(built.readings[0].context, QStringLiteral("Weight"));
    QCOMPARE(built.readings[0].links.size(), 1);
    QCOMPARE(built.readings[1].source, QStringLiteral("Apple Health \u00B7 "));
    QCOMPARE(built.readings[1].dateText, QStringLiteral("2024"));
    // Units come in the order they first appear, and "kg", which two series use, is listed once.
    QCOMPARE(ChatChartData::orderedUnits(built.series), (QStringList{"kg", "/min"}));
    // "Broken" is in kg as well, but it has no point that could be placed and its name is missing
    // from the caption.
    QCOMPARE(ChatChartData::caption(built.series, "kg", 2), QStringLiteral("Weight (kg)"));
    QCOMPARE(ChatChartData::caption(built.series, "", 1), QString());
  }

  void chartOriginColoursAndAxis() {
    ChatChart chart{"Weight", "line", {}};
    chart.series.push_back({"Weight \u00B7 documents", "kg", "document", {point("2024-03-05", 70)}});
    chart.series.push_back(
        {"Weight \u00B7 Apple Health", "kg", "apple_health", {point("2024-03-05T08:30:00", 71)}});
    const auto built = ChatChartData::build(chart);
    const QPalette light = Palettes::make(Appearance::light);
    // Here the two series have different origins, so the colours follow the origin rather than the
    // position as in the test above.
    QCOMPARE(built.series[0].color.resolve(light), SeriesColor::documents.resolve(light));
    QCOMPARE(built.series[1].color.resolve(light), SeriesColor::appleHealth.resolve(light));
    QCOMPARE(ChatChartData::orderedUnits(built.series), QStringList{"kg"});
    // One day of points: the axis reaches two days either side.
    const DateDomain domain = ChatChartData::commonDomain(built.series);
    // The second point is at 08:30. If its time counted, the axis would span about 4.35 days; 4.0
    // shows that it is placed on its day alone.
    QVERIFY(std::fabs(domain.spanDays() - 4.0) < 0.01);
  }

  // The chart places each date where the chart kit's own reading of it does, in a zone with
  // clock changes: days around and on the change, bare years and months, a time after the day,
  // and texts that are no date.
  void chartDatesMatchTheKit_data() {
    QTest::addColumn<QString>("zone");
    for (const char* zone : {"Europe/Berlin", "America/Sao_Paulo", "UTC"}) QTest::newRow(zone) << zone;
  }
  void chartDatesMatchTheKit() {
    QFETCH(QString, zone);
    // A null array means TZ was not set, an empty one that it was set to nothing. The restore
    // below depends on that difference.
    const QByteArray before = qgetenv("TZ");
    qputenv("TZ", zone.toUtf8());
    // The C library keeps the zone it read earlier, so it must be told to read TZ again, both here
    // and after the variable is put back.
    tzset();
    // The March and October days surround Berlin's clock changes. In São Paulo the clocks went
    // forward at midnight on 2018-11-04, so that day has no 00:00, and back at midnight ending
    // 2019-02-16.
    const QStringList texts = {"2024-03-30",
                               "2024-03-31",
                               "2024-04-01",
                               "2024-10-27",
                               "2024-10-28",
                               "2018-11-04",
                               "2018-11-03",
                               "2019-02-16",
                               "2019-02-17",
                               "1998-06-01",
                               "2024",
                               "2024-03",
                               "2024-10",
                               "2024-02-29",
                               "2023-02-29",
                               "2024-13-01",
                               "2024-03-05T08:30:00",
                               "abcd-ef",
                               "0000-01-01"};
    ChatChart chart{"Dates", "line", {{"Days", "kg", "document", {}}}};
    for (const QString& text : texts) chart.series[0].points.push_back(point(text.toStdString(), 1));
    const QList<ChartSeries> series = ChatChartData::series(chart);
    // Texts that the kit cannot read add nothing to this list. Comparing the whole lists therefore
    // also checks that the chart drops the same texts, such as 2023-02-29. Cutting to ten
    // characters removes the time of day.
    QList<Instant> expected;
    for (const QString& text : texts)
      if (const auto date = Fmt::chartDate(text.left(10))) expected.append(instantOf(*date));
    QList<Instant> placed;
    for (const ChartPoint& p : series[0].points) placed.append(p.date);
    // The zone is restored before the comparison, because a failing QCOMPARE returns at once and
    // would leave the changed zone to later tests.
    if (before.isNull())
      qunsetenv("TZ");
    else
      qputenv("TZ", before);
    tzset();
    QCOMPARE(placed, expected);
  }

  void demoAudio_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("audioBytes");  // -1: refused
    // 4800 samples of two bytes each, hence the 9600 bytes expected below.
    const std::string audio = pcm(1000, 4800);
    QTest::newRow("24 kHz mono 16-bit") << QByteArray::fromStdString(wavFile(audio, 1, 1, 24000, 16)) << 9600;
    // Data without a RIFF header is not refused but taken as samples already in the right format,
    // so its size is unchanged.
    QTest::newRow("raw samples") << QByteArray::fromStdString(audio) << 9600;
    QTest::newRow("44.1 kHz refused") << QByteArray::fromStdString(wavFile(audio, 1, 1, 44100, 16)) << -1;
    QTest::newRow("stereo refused") << QByteArray::fromStdString(wavFile(audio, 1, 2, 24000, 16)) << -1;
    QTest::newRow("8-bit refused") << QByteArray::fromStdString(wavFile(audio, 1, 1, 24000, 8)) << -1;
    // Format code 3 in a WAV header means floating-point samples.
    QTest::newRow("float refused") << QByteArray::fromStdString(wavFile(audio, 3, 1, 24000, 32)) << -1;
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end.
    QTest::newRow("RIFF without chunks") << QByteArray("RIFF\x04\0\0\0WAVE", 12) << -1;
    std::string cut = wavFile(audio, 1, 1, 24000, 16);
    // The header still claims 9600 bytes while 9500 are left. What is there is used, and the
    // claimed size is neither trusted for reading nor a reason to refuse.
    cut.resize(cut.size() - 100);
    QTest::newRow("data shorter than claimed") << QByteArray::fromStdString(cut) << 9500;
  }
  void demoAudio() {
    QFETCH(QByteArray, file);
    QFETCH(int, audioBytes);
    if (audioBytes < 0) {
      QVERIFY_THROWS_EXCEPTION(Error, VoiceAudio::demoAudio(file.toStdString()));
      return;
    }
    QCOMPARE(static_cast<int>(VoiceAudio::demoAudio(file.toStdString()).size()), audioBytes);
  }

  void levels() {
    // 16384 is half of full scale; times the gain of 5 it would be 2.5, so the level is held at 1.
    QCOMPARE(VoiceAudio::pcmLevel(pcm(16384, 2400), 5), 1.0f);
    // 1000 / 32768 × 5 is about 0.1526, below the limit and so not clamped.
    QVERIFY(std::fabs(VoiceAudio::pcmLevel(pcm(1000, 2400), 5) - 0.1526f) < 0.001f);
    // A single byte is not a whole 16-bit sample; the level is then 0 rather than a read past the
    // end.
    QCOMPARE(VoiceAudio::pcmLevel(std::string(1, '\x7f'), 6), 0.0f);
  }

  void resamplerKeepsRateAcrossBlocks_data() {
    QTest::addColumn<int>("inRate");
    QTest::addColumn<int>("outRate");
    QTest::newRow("48 kHz") << 48000 << 24000;
    QTest::newRow("44.1 kHz") << 44100 << 24000;
    QTest::newRow("16 kHz up") << 16000 << 24000;
  }
  void resamplerKeepsRateAcrossBlocks() {
    QFETCH(int, inRate);
    QFETCH(int, outRate);
    // One resampler serves all the blocks, since it has to carry its position from one call to the
    // next.
    VoiceAudio::Resampler resampler(inRate, outRate);
    // One second of a 440 Hz sine in uneven blocks.
    std::vector<float> sine(static_cast<std::size_t>(inRate));
    for (std::size_t i = 0; i < sine.size(); ++i)
      sine[i] = static_cast<float>(std::sin(2 * M_PI * 440 * i / inRate));
    std::vector<float> out;
    for (std::size_t at = 0; at < sine.size();) {
      // The sizes vary, 997 samples first and then 1061, so that block ends fall at changing
      // places between output samples. The minimum keeps the last block inside the buffer.
      const std::size_t block = std::min<std::size_t>(sine.size() - at, 997 + at % 311);
      const auto piece = resampler.process(sine.data() + at, block);
      out.insert(out.end(), piece.begin(), piece.end());
      at += block;
    }
    // One second in must give one second out, give or take two samples at the ends. Losing a
    // fraction of a sample at each block would add up beyond that.
    QVERIFY(std::abs(static_cast<long>(out.size()) - outRate) <= 2);
    // No seams: every output sample sits on the sine it came from.
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Output sample i stands for the time i / outRate, so this also catches a delay or a slowly
      // shifting phase, which the count above would miss.
      const double expected = std::sin(2 * M_PI * 440 * static_cast<double>(i) / outRate);
      QVERIFY2(std::fabs(out[i] - expected) < 0.02, qPrintable(QString::number(i)));
    }
  }
};

// The generated moc source is included below because the class with Q_OBJECT is declared in this
// .cpp and not in a header.
QTEST_MAIN(MessageTextTest)
#include "message_text_test.moc"
