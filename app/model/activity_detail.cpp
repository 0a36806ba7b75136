/*
 * Reads one Apple Health type for a period and turns it into what a detail view shows: chart
 * series, table rows, summary tiles, and lists of workouts, ECG recordings and heart events. The
 * loading functions at the end start background tasks; for a series, read collects rows per type,
 * splits them by unit and pairs blood pressure, then smooth groups the points for the chart.
 * Points and table rows hold positions in a text list instead of strings, so they can be resolved
 * only with the texts of the same read. Whole points and readings are built late, when the chart
 * or the table asks for them.
 */
#include "model/activity_detail.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>
#include <set>

#include <sys/mman.h>

#include <QHash>

#include "core/imports/health_import.h"
#include "core/store/database.h"
#include "core/store/library_paths.h"
#include "core/text/file_read.h"
#include "core/text/utf8.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "model/app_model.h"
#include "model/column_texts.h"
#include "model/labs/metric_data.h"

namespace orvane::app {

namespace HealthDetail {

namespace {

// Must follow the same rule as the function of this name in activity_data.cpp, or a value would
// read differently in the list and in the detail. 72.46 becomes 72.5 and 1234.4 becomes 1234.
double displayRounded(double value) {
  return std::fabs(value) >= 100 ? roundedTo(value, 0) : roundedTo(value, 1);
}

// The id comes from the point's content and not from its position, so two points that agree in all
// four parts share an id.
QString pointId(Instant date, double value, const QString& source, const QString& context) {
  // date|value||-1|source|context, built in one buffer: a long period makes one per reading.
  const QString when = identityNumber(date);
  const QString amount = identityNumber(value);
  QString id;
  id.reserve(when.size() + amount.size() + source.size() + context.size() + 6);
  id += when;
  id += u'|';
  id += amount;
  id += QLatin1String("||-1|");
  id += source;
  id += u'|';
  id += context;
  return id;
}

// The reading context of a stored metadata text. Only three keys give one, so a text naming none
// of them (and escaping nothing) is passed over without being converted or parsed.
std::optional<QString> contextOf(std::optional<std::string_view> metadata) {
  if (!metadata) return std::nullopt;
  const std::string_view text(*metadata);
  constexpr auto none = std::string_view::npos;
  // A backslash may spell a key in escaped form. Such a text cannot be ruled out by looking for
  // the plain key names and goes to the full parse.
  if (text.find('\\') == none && text.find("HKBloodGlucoseMealTime") == none &&
      text.find("HKWasUserEntered") == none && text.find("HKVO2MaxTestType") == none)
    return std::nullopt;
  return Fmt::healthContext(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

// The texts of one read, each kept once.
struct TextTable {
  // Position 0 is the empty text, so a zero in a point or a row means "no text" and can be tested
  // as false.
  HealthTexts list{QString()};
  QHash<QString, quint32> positions;
  // Texts are only ever appended, so a position handed out earlier stays right while the list
  // grows. Reordering or removing entries would make stored points and rows show the wrong texts.
  quint32 of(const QString& text) {
    if (text.isEmpty()) return 0;
    const auto found = positions.constFind(text);
    if (found != positions.constEnd()) return *found;
    const auto at = static_cast<quint32>(list.size());
    list.append(text);
    positions.insert(text, at);
    return at;
  }
};

// Reserves room for `count` elements in 2 MiB pages where the system offers them: a long period
// fills lists of several MiB at once, and in 4 KiB pages their first writes are mostly page faults.
template <class T>
void reserveLarge(QList<T>& list, qsizetype count) {
  list.reserve(count);
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(list.constData());
  const std::uintptr_t end = begin + static_cast<std::uintptr_t>(list.capacity()) * sizeof(T);
  // The start is rounded up and the end down to whole 2 MiB pages, so the hint never covers memory
  // outside the buffer. A buffer from 3 to 9 MiB gives the range 4 to 8; one from 3 to 5 MiB gives
  // 4 to 4 and is left alone.
  const std::uintptr_t from = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t to = end & ~(huge - 1);
  // Only a hint: without it (or where it is refused) the pages are the usual ones.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

// The points of one type read for a period, split by unit: values in different units are never
// averaged together, so each unit gets a series of its own (the first one met keeps the label).
struct Collected {
  // units[i] names the unit of points[i]; the two lists grow together and must keep the same
  // length.
  QList<QString> units;
  QList<QList<HealthSeries::Point>> points;
  qsizetype expected = 0;  // room made for the first unit, which usually holds every point
  // A later call that adds a unit may move the outer list, so use the returned reference at once
  // and do not keep it across calls.
  QList<HealthSeries::Point>& of(const QString& unit) {
    const qsizetype at = units.indexOf(unit);
    if (at >= 0) return points[at];
    units.append(unit);
    points.append(QList<HealthSeries::Point>());
    if (units.size() == 1) reserveLarge(points.back(), expected);
    return points.back();
  }
};

// A column as query() would read it as text, without a copy when it is stored as valid UTF-8 text;
// `scratch` holds any other form. None for NULL.
std::optional<std::string_view> textOf(const RowView& row, std::size_t column, std::string& scratch) {
  // The view returned points either into the row or into `scratch`, so it must be used before the
  // row is stepped or `scratch` is written again.
  const RowView::Type type = row.type(column);
  if (type == RowView::Type::null) return std::nullopt;
  if (type == RowView::Type::text) {
    const std::string_view text = row.text(column);
    if (text::isValidUtf8(text)) return text;
  }
  // A stored value that has no text form becomes an empty text here, not an absent one: absence is
  // kept for NULL alone.
  scratch = row.value(column).asString().value_or(std::string());
  return std::string_view(scratch);
}

// A column as query() would read it as a number.
std::optional<double> realOf(const RowView& row, std::size_t column) {
  // Numbers are taken straight from the row. Everything else, NULL included, goes through the
  // general conversion, and an empty result makes collectSamples skip the row.
  switch (row.type(column)) {
    case RowView::Type::integer:
      return static_cast<double>(row.integer(column));
    case RowView::Type::real:
      return row.real(column);
    default:
      return row.value(column).asReal();
  }
}

QString qtext(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Orders a list by date, equal dates keeping their order; each element is moved once.
template <class T>
void orderByDate(QList<T>& list) {
  const auto before = [&list](qsizetype a, qsizetype b) { return list.at(a).date < list.at(b).date; };
  std::vector<qsizetype> order(static_cast<std::size_t>(list.size()));
  std::iota(order.begin(), order.end(), qsizetype{0});
  // The index list still reads 0, 1, 2 and so on, so this tests the order of the list itself. A
  // list already in order costs one pass and no moves.
  if (std::is_sorted(order.begin(), order.end(), before)) return;
  std::stable_sort(order.begin(), order.end(), before);
  QList<T> ordered;
  reserveLarge(ordered, list.size());
  // Elements may be moved out only now that sorting is over, because the comparison reads their
  // dates from the original list.
  for (const qsizetype i : order) ordered.append(std::move(list[i]));
  list = std::move(ordered);
}

// The columns of a sample reading; the row id orders equal starts and marks where a slice ends.
constexpr std::string_view kSampleColumns =
    "SELECT id, start_at, value_num, unit, source, metadata FROM health_samples WHERE type = ? AND ";
// Both statements in readSamples take their LIMIT from this number, and its loop compares the row
// count with it to learn whether more rows may follow.
constexpr std::int64_t kSampleSlice = 8192;

// Reads the samples of a type in a period (type, first and last bound) in stored order, start
// then row, and hands each row to `take` as it is stepped, after telling `expect` how many there
// are at most: a long period holds hundreds of thousands, and no row is copied on the way. The
// slices are read in one transaction, so they agree with each other; the connection is held only
// while a slice is read, so other reads go on between slices. False when the read failed.
bool readSamples(Database& db, const SQLParams& params, const std::function<void(qsizetype)>& expect,
                 const std::function<void(const RowView&)>& take) {
  // The first slice takes the parameters as given: type, first bound, last bound, with both bounds
  // included.
  const std::string first = std::string(kSampleColumns) +
                            "start_at >= ? AND start_at <= ? AND value_num IS NOT NULL ORDER BY start_at, "
                            "id LIMIT " +
                            std::to_string(kSampleSlice);
  // The row comparison continues strictly after the last pair of start and id. When a slice ends
  // in the middle of several rows with the same start, the next one begins at the following id of
  // that start, so no row is lost or read twice.
  const std::string next = std::string(kSampleColumns) +
                           "(start_at, id) > (?, ?) AND start_at <= ? AND value_num IS NOT NULL ORDER BY "
                           "start_at, id LIMIT " +
                           std::to_string(kSampleSlice);
  try {
    // A savepoint opens a read transaction, or nests in one that is open (another such read on
    // the same connection), and each release ends only its own.
    db.execute("SAVEPOINT health_samples_read;");
  } catch (const std::exception&) {
    // No savepoint was opened, so there is nothing to release.
    return false;
  }
  bool read = true;
  try {
    // The count includes rows without a value, which the slices leave out, so it is an upper
    // limit. It runs inside the savepoint and so sees the same data as the slices.
    expect(static_cast<qsizetype>(db.scalar(
        "SELECT COUNT(*) FROM health_samples WHERE type = ? AND start_at >= ? AND start_at <= ?", params)));
    // The next slice starts after the last row of this one, whose start is read as query() reads
    // it only when the slice has ended.
    std::string lastStart;
    bool lastIsText = false;
    SQLValue lastOther;
    std::int64_t lastId = 0;
    // The position is noted for every row, whether or not `take` keeps it, so a row that is
    // skipped still moves the slice forward.
    const auto each = [&](const RowView& row) {
      lastIsText = row.type(1) == RowView::Type::text;
      if (lastIsText) {
        // The text is copied because the row's own bytes are not kept once the statement steps on.
        // Assigning to the same string reuses its buffer.
        lastStart.assign(row.text(1));
      } else {
        lastOther = row.value(1);
      }
      lastId = row.type(0) == RowView::Type::integer ? row.integer(0) : row.value(0).asInt64().value_or(0);
      take(row);
    };
    // Builds the parameters of the next slice in the order of its placeholders: the type, the
    // position reached as start and id, and the last bound. The first bound is no longer needed.
    const auto after = [&] {
      std::string start = !lastIsText                    ? lastOther.asString().value_or(std::string())
                          : text::isValidUtf8(lastStart) ? lastStart
                                                         : text::repairUtf8(lastStart);
      return SQLParams{params[0], std::move(start), lastId, params[2]};
    };
    // A slice shorter than the limit is the last one. With exactly 16384 rows, two full slices are
    // followed by an empty third, which ends the loop.
    std::size_t rows = db.forEachRow(first, params, std::nullopt, std::nullopt, {}, each);
    while (static_cast<std::int64_t>(rows) == kSampleSlice)
      rows = db.forEachRow(next, after(), std::nullopt, std::nullopt, {}, each);
  } catch (const std::exception&) {
    // The failure is only noted here, so that the release below still runs.
    read = false;
  }
  // Releasing after a failed read too keeps the savepoint from staying open on the connection. A
  // release that fails makes the whole read count as failed.
  try {
    db.execute("RELEASE health_samples_read;");
  } catch (const std::exception&) {
    read = false;
  }
  return read;
}

// Guards the cast in wholeText: converting a NaN, an infinity or a number outside the range of a
// 64-bit integer is undefined. The limit lies just under 2^63, which is about 9.223e18.
bool truncatable(double value) {
  return std::isfinite(value) && std::fabs(value) < 9.2e18;
}

// Cuts toward zero, so 59.9 gives "59". Callers must have asked truncatable first.
QString wholeText(double value) {
  return QString::number(static_cast<long long>(std::trunc(value)));
}

}  // namespace

// The minute is cut from the text as stored, so it is the time in the reading's own offset and not
// converted to the local zone. A text ending in "T07:05:30+02:00" gives "07:05"; a bare day gives
// nothing.
std::optional<QString> timeText(const QString& stored) {
  if (stored.size() > 15 && stored[10] == QLatin1Char('T')) return stored.mid(11, 5);
  return std::nullopt;
}

namespace {

// "YYYY-MM-DDTHH:MM:SS" and "Z", "+HH:MM" or "+HHMM" read straight from the characters (UTF-16
// or the stored UTF-8), the way a stored sample is written; nothing for anything else, which then
// takes the general reading.
template <class Char>
std::optional<Instant> storedInstant(const Char* c, qsizetype n) {
  // The lengths belong to the three endings: 20 with "Z", 24 with "+HHMM" and 25 with "+HH:MM".
  // Refusing other lengths first also keeps every index below inside the text.
  if (n != 20 && n != 24 && n != 25) return std::nullopt;
  auto digits = [c](int from, int count, int& out) {
    out = 0;
    for (int i = from; i < from + count; ++i) {
      if (c[i] < '0' || c[i] > '9') return false;
      out = out * 10 + (c[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(0, 4, year) || c[4] != '-' || !digits(5, 2, month) || c[7] != '-' || !digits(8, 2, day) ||
      c[10] != 'T' || !digits(11, 2, hour) || c[13] != ':' || !digits(14, 2, minute) || c[16] != ':' ||
      !digits(17, 2, second))
    return std::nullopt;
  int offset = 0;
  if (n == 20) {
    if (c[19] != 'Z') return std::nullopt;
  } else {
    int hours = 0, minutes = 0;
    // With a colon in the offset its minutes start at 23, without one at 22.
    const int minuteAt = n == 25 ? 23 : 22;
    if ((c[19] != '+' && c[19] != '-') || !digits(20, 2, hours) || (n == 25 && c[22] != ':') ||
        !digits(minuteAt, 2, minutes) || hours > 23 || minutes > 59)
      return std::nullopt;
    // The offset is signed and later subtracted: 10:00 at +02:00 has an offset of 7200 seconds and
    // becomes 08:00 UTC.
    offset = (hours * 3600 + minutes * 60) * (c[19] == '-' ? -1 : 1);
  }
  // The digits so far prove only the shape. A month 13, a 31 February or a second 60 is refused
  // here and left to the general reading.
  if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second)) return std::nullopt;
  // Seconds from the Unix epoch, then from the chart's reference date (2001-01-01 UTC).
  const qint64 unixSeconds =
      (QDate(year, month, day).toJulianDay() - 2440588) * 86400 + hour * 3600 + minute * 60 + second - offset;
  // 2440588 is the Julian day number of the Unix epoch, and 978307200 seconds are the 11323 days
  // from there to the reference date.
  return static_cast<Instant>(unixSeconds - 978307200);
}

}  // namespace

// Tries three readings in turn: the fixed stored form, a general timestamp when the text is long
// enough to hold one, and the day alone. A text with an unreadable time can therefore still be
// placed on its day.
std::optional<Instant> instantOf(const QString& stored) {
  if (const auto fast = storedInstant(reinterpret_cast<const char16_t*>(stored.constData()), stored.size()))
    return fast;
  if (stored.size() >= 19) {
    if (const auto when = Fmt::timestamp(stored)) return app::instantOf(*when);
  }
  if (const auto day = Fmt::chartDate(stored.left(10))) return app::instantOf(*day);
  return std::nullopt;
}

// Blood pressure is made of two stored types, so the systolic row answers for the pair.
std::optional<HealthType> info(const QString& type, const HealthTypeMap& types) {
  const QString key = type == HealthPseudoType::bloodPressure ? HealthPseudoType::systolic : type;
  const auto row = types.constFind(key);
  if (row == types.constEnd()) return std::nullopt;
  return *row;
}

// The type is looked up as given, without the systolic substitution that info makes. An unknown
// type counts as not cumulative.
bool isCumulative(const QString& type, const HealthTypeMap& types) {
  const auto row = types.constFind(type);
  return row != types.constEnd() && row->cumulative();
}

bool isSampleType(const QString& type, const HealthTypeMap& types) {
  const auto row = info(type, types);
  return row && row->sample();
}

// The bounds are texts compared character by character with stored timestamps. A bare first day
// sorts before every time on that day, and "T99" sorts after every hour, so both end days are
// included whole. "0000" and "9999" leave a side open.
Bounds bounds(TimeRange range, const CustomPeriod& period) {
  Bounds result;
  const auto start = range.start(period);
  result.startISO = start ? isoDay(*start) : QStringLiteral("0000");
  const auto end = range.endISO(period);
  result.endBound = end ? *end + QStringLiteral("T99") : QStringLiteral("9999");
  return result;
}

bool inPeriod(const QString& stored, TimeRange range, const CustomPeriod& period) {
  // Returning early keeps entries with an empty or unusual start in the unlimited period, whatever
  // the text comparison would say.
  if (range.value() == TimeRange::all) return true;
  const Bounds limits = bounds(range, period);
  return stored >= limits.startISO && stored <= limits.endBound;
}

// Systolic must come first: read takes the second series as the diastolic one when it pairs the
// values.
QStringList seriesTypes(const QString& type) {
  if (type == HealthPseudoType::bloodPressure)
    return {HealthPseudoType::systolic, HealthPseudoType::diastolic};
  return {type};
}

namespace {

// One type of a read: how its series and readings are named, and what is read of it.
struct TypeRead {
  QString type;
  QString label;
  // The position of `label` in the text table. Rows carry this number as their series, and pairing
  // compares it without touching strings.
  quint32 labelText = 0;
  Collected collected;
  QList<HealthReadings::Row> readings;
};

// Reads a sample type's rows of the period into `into`, ordered as instants.
void collectSamples(Database& db, const SQLParams& params, bool several, TextTable& texts, TypeRead& into) {
  const QString& type = into.type;
  const QString& label = into.label;
  const quint32 labelText = into.labelText;
  Collected& collected = into.collected;
  QList<HealthReadings::Row>& readings = into.readings;
  // Points and readings are made in place as the rows are stepped; neighbours share their day,
  // unit, source, context and minute, so those texts are made once and shared.
  using Text = std::optional<std::string_view>;
  LastText<std::pair<QString, quint32>> unitText;
  LastText<std::pair<quint32, quint32>> sourceText;
  LastText<quint32> contextText;
  std::string lastDay;
  quint32 day = 0;
  // One slot per minute of the day holds the position of its "HH:MM" text. Zero means not made
  // yet, which works because position 0 is the empty text.
  std::vector<quint32> minutes(24 * 60);
  std::string scratch;
  bool inOrder = true;
  const auto expect = [&](qsizetype count) {
    collected.expected = count;
    reserveLarge(readings, count);
  };
  const auto take = [&](const RowView& row) {
    const auto value = realOf(row, 2);
    // A row without a readable number is dropped from both the chart and the table.
    if (!value) return;
    // A start in the stored form is plain ASCII, so its bytes are its text.
    const bool storedText = row.type(1) == RowView::Type::text;
    std::string_view start = storedText ? row.text(1) : std::string_view();
    // Only text in the exact stored form takes this short way. Anything else leaves the date empty
    // and is read again by the general path below.
    std::optional<Instant> date =
        storedText ? storedInstant(start.data(), static_cast<qsizetype>(start.size())) : std::nullopt;
    quint32 time = 0;
    quint32 iso = 0;
    if (date) {
      // The day and the minute are its own characters.
      const std::size_t minute =
          ((start[11] - '0') * 10 + (start[12] - '0')) * 60 + (start[14] - '0') * 10 + (start[15] - '0');
      // 07:05 uses slot 425. storedInstant has already checked the hour and the minute, so the
      // index stays below 1440.
      if (!minutes[minute]) minutes[minute] = texts.of(QString::fromLatin1(start.data() + 11, 5));
      time = minutes[minute];
      // Rows arrive ordered by start, so the day seldom changes between neighbours and its text is
      // looked up only when it does.
      if (!day || start.substr(0, 10) != lastDay) {
        lastDay.assign(start.substr(0, 10));
        day = texts.of(QString::fromLatin1(lastDay.data(), static_cast<qsizetype>(lastDay.size())));
      }
      iso = day;
    } else {
      // The general path leaves lastDay and day alone, so they go on describing the last start
      // that was read the short way.
      start = textOf(row, 1, scratch).value_or(std::string_view());
      const QString stored = qtext(start);
      date = instantOf(stored);
      if (!date) return;
      if (const auto shown = timeText(stored)) time = texts.of(*shown);
      iso = texts.of(stored.left(10));
    }
    // The stored unit, and the unit shown.
    const auto& [storedUnit, unit] = unitText(row, 3, [&](Text u) {
      // The stored spelling decides which series a point joins, while the table shows the unit as
      // Fmt writes it.
      const QString stored = u ? qtext(*u) : QString();
      return std::pair(stored, texts.of(Fmt::unit(stored, type)));
    });
    // The point's source, and the reading's.
    const auto& [pointSource, readingSource] = sourceText(row, 4, [&](Text s) {
      // The point is labelled "Apple Health · name". The reading shows the bare name, preceded by
      // "Systolic · " or the like when several types are read; pairedBloodPressure removes that
      // prefix again, so both must use the same separator.
      const std::optional<QString> name = s ? std::optional(qtext(*s)) : std::optional<QString>();
      return std::pair(texts.of(QStringLiteral("Apple Health · ") + name.value_or(QString())),
                       texts.of((several ? label + QStringLiteral(" · ") : QString()) +
                                name.value_or(QStringLiteral("Apple Health"))));
    });
    const quint32 context = contextText(row, 5, [&](Text metadata) {
      const auto text = contextOf(metadata);
      return text ? texts.of(*text) : 0;
    });
    // Compared with the previous reading before the new one is added. A single step back in time
    // is enough to call for sorting at the end.
    if (!readings.isEmpty() && *date < readings.constLast().date) inOrder = false;

    // A chart never sees a value that is not finite; the table shows it as read.
    QList<HealthSeries::Point>& points = collected.of(storedUnit);
    // The unit's list exists by now even when the value is refused, so a unit with no finite value
    // yields an empty series, which read removes.
    if (std::isfinite(*value)) points.append({*date, *value, pointSource, time, context});

    // The id is not set here, because read numbers the rows once it knows how many earlier types
    // have added.
    HealthReadings::Row& reading = readings.emplaceBack();
    reading.date = *date;
    reading.value = *value;
    reading.iso = iso;
    reading.time = time;
    reading.unit = unit;
    reading.series = labelText;
    reading.source = readingSource;
    reading.context = context;
  };
  if (!readSamples(db, params, expect, take)) {
    // A failing read counts as no rows, whatever it handed over before it failed.
    collected = Collected();
    // Texts already entered in the table remain there unused; removing them would shift the
    // positions of others.
    readings.clear();
  }
  // Stored texts carry their own offsets: ordered as instants, not as texts. The text order
  // is theirs unless the offset changes (a clock change, travel).
  if (!inOrder) {
    // Text order and time order part where the offset changes: 02:30+01:00 is stored before
    // 02:50+02:00, yet it is 01:30 UTC against 00:50 UTC. Points and readings are sorted alike so
    // that they still agree.
    orderByDate(readings);
    for (QList<HealthSeries::Point>& points : collected.points) orderByDate(points);
  }
}

// Reads a type's daily totals or averages of the period into `into`, in date order.
void collectDaily(Database& db, const SQLParams& params, bool cumulative, TextTable& texts, TypeRead& into) {
  const quint32 pointSource =
      texts.of(QStringLiteral("Apple Health · ") +
               (cumulative ? QStringLiteral("daily total") : QStringLiteral("daily average")));
  const quint32 readingSource = texts.of(QStringLiteral("Apple Health"));
  for (const Row& row :
       rowsOrNone(db,
                  "SELECT date, value, min, max, count, unit FROM health_daily WHERE type = ? "
                  "AND date >= ? AND date <= ? ORDER BY date",
                  params)) {
    const QString day = columnText(row, "date");
    const auto date = Fmt::chartDate(day);
    const auto value = row.real("value");
    // A day that cannot be read, or has no value, is left out of both the chart and the table.
    if (!date || !value) continue;
    const QString storedUnit = columnText(row, "unit");
    const Instant instant = app::instantOf(*date);
    // The two zeros are the time and the context: a daily value has neither.
    into.collected.of(storedUnit).append({instant, *value, pointSource, 0, 0});

    HealthReadings::Row& reading = into.readings.emplaceBack();
    reading.date = instant;
    reading.value = *value;
    reading.iso = texts.of(day);
    reading.unit = texts.of(Fmt::unit(storedUnit, into.type));
    reading.series = into.labelText;
    reading.source = readingSource;
    reading.daily = true;
    // Only averages get a range. The flags record whether a bound was stored, since 0 alone could
    // be a real minimum.
    if (!cumulative) {
      const auto low = row.real("min");
      const auto high = row.real("max");
      reading.low = low.value_or(0);
      reading.hasLow = low.has_value();
      reading.high = high.value_or(0);
      reading.hasHigh = high.has_value();
    }
    if (const auto count = row.int64("count")) {
      reading.count = static_cast<int>(*count);
      reading.hasCount = true;
    }
  }
}

// Appends a type's series, one per unit read; an empty one when nothing was read.
void appendSeries(QList<HealthSeries>& series, TypeRead& from, ChartColor color, bool sample) {
  const Collected& collected = from.collected;
  for (qsizetype i = 0; i < collected.units.size(); ++i) {
    HealthSeries one;
    // The first unit met keeps the plain label. Further ones add their unit in parentheses, so
    // that the series can be told apart.
    one.name = i == 0 ? from.label
                      : from.label + QStringLiteral(" (") + Fmt::unit(collected.units[i], from.type) + u')';
    one.color = color;
    one.unit = Fmt::unit(collected.units[i], from.type);
    // The points are moved out of `from`, so after this loop only its units and readings may still
    // be used.
    one.points = std::move(from.collected.points[i]);
    one.countNoun = sample ? QStringLiteral("readings") : QStringLiteral("days");
    // Samples ask chart() to add day ranges, while daily values are marked as covering a day each.
    if (sample) {
      one.dayRanges = true;
    } else {
      one.bucket = CalendarUnit::day;
    }
    series.append(one);
  }
  // The empty series keeps the type's place. Without it, a period with only diastolic values would
  // put diastolic first, and pairing relies on finding it second.
  if (collected.units.isEmpty()) {
    HealthSeries empty;
    empty.name = from.label;
    empty.color = color;
    empty.countNoun = sample ? QStringLiteral("readings") : QStringLiteral("days");
    series.append(empty);
  }
}

// Blood pressure: one reading per systolic value, paired with the diastolic value of the same
// instant.
QList<HealthReadings::Row> pairedBloodPressure(const QList<HealthReadings::Row>& all,
                                               const QList<HealthSeries::Point>& diastolic,
                                               TextTable& texts) {
  QHash<Instant, double> diastolicAt;
  // Values are matched by exactly equal instants, so a diastolic value one second off counts as
  // missing. When several share an instant, the last one is used.
  for (const HealthSeries::Point& point : diastolic) diastolicAt.insert(point.date, point.value);
  const quint32 systolicText = texts.of(QStringLiteral("Systolic"));
  const quint32 pairText = texts.of(QStringLiteral("Blood pressure"));
  // Both hashes go from an old text position to the new one, so the string work is done once per
  // distinct text and not once per row.
  QHash<quint32, quint32> sources, unpaired;
  QList<HealthReadings::Row> paired;
  for (const HealthReadings::Row& reading : all) {
    // Only systolic rows become table rows. A diastolic value without a partner is still in its
    // chart series but gets no row.
    if (reading.series != systolicText) continue;
    HealthReadings::Row copy = reading;
    // Ids are counted afresh from 0, because the diastolic rows drop out.
    copy.id = static_cast<int>(paired.size());
    copy.series = pairText;
    if (!sources.contains(reading.source))
      sources.insert(reading.source,
                     texts.of(QString(texts.list.at(reading.source)).remove(QStringLiteral("Systolic · "))));
    copy.source = sources.value(reading.source);
    const auto found = diastolicAt.constFind(reading.date);
    if (found != diastolicAt.constEnd()) {
      copy.secondary = *found;
      copy.hasSecondary = true;
    } else {
      if (!unpaired.contains(reading.context)) {
        // The remark follows an existing context, as in "context · no diastolic value", or stands
        // alone when the position is zero.
        QStringList parts;
        if (reading.context) parts.append(texts.list.at(reading.context));
        parts.append(QStringLiteral("no diastolic value"));
        unpaired.insert(reading.context, texts.of(parts.join(QStringLiteral(" · "))));
      }
      copy.context = unpaired.value(reading.context);
    }
    paired.append(copy);
  }
  return paired;
}

}  // namespace

SeriesRead read(Database& db, const QStringList& types, const QString& title, bool sample, bool cumulative,
                const Bounds& limits) {
  SeriesRead result;
  if (types.isEmpty()) return result;
  const bool several = types.size() >= 2;
  TextTable texts;
  QList<HealthReadings::Row>& all = result.readings.rows;
  for (const QString& type : types) {
    // The type is recognised by the end of its identifier, which also picks its label and its
    // colour.
    const bool systolic = type.endsWith(QLatin1String("Systolic"));
    const bool diastolic = type.endsWith(QLatin1String("Diastolic"));
    TypeRead one;
    one.type = type;
    one.label = systolic ? QStringLiteral("Systolic") : diastolic ? QStringLiteral("Diastolic") : title;
    one.labelText = texts.of(one.label);
    const ChartColor color =
        diastolic ? ChartColor(SeriesColor::secondary) : ChartColor(SeriesColor::appleHealth);
    const SQLParams params{type.toStdString(), limits.startISO.toStdString(), limits.endBound.toStdString()};
    if (sample) {
      collectSamples(db, params, several, texts, one);
    } else {
      collectDaily(db, params, cumulative, texts, one);
    }
    // Numbering runs on across types: with 10 rows already collected, the next type's rows get 10,
    // 11 and so on.
    for (qsizetype i = 0; i < one.readings.size(); ++i) one.readings[i].id = static_cast<int>(all.size() + i);
    appendSeries(result.series, one, color, sample);
    if (all.isEmpty()) {
      all = std::move(one.readings);
    } else {
      all += one.readings;
    }
  }

  if ((several || types.first() == HealthPseudoType::bloodPressure) && result.series.size() == 2)
    all = pairedBloodPressure(all, result.series[1].points, texts);
  // Empty series only stood in while pairing.
  result.series.erase(std::remove_if(result.series.begin(), result.series.end(),
                                     [](const HealthSeries& s) { return s.points.isEmpty(); }),
                      result.series.end());
  // The texts are handed over last, because pairing may still add some. A copy taken earlier could
  // lack positions that the rows already use.
  for (HealthSeries& series : result.series) series.texts = texts.list;
  result.readings.texts = texts.list;
  return result;
}

// Works on points that are already whole. The overload for series as read makes the same choices,
// so a changed threshold belongs in both.
QList<ChartSeries> smooth(const QList<ChartSeries>& series, Smoothing smoothing, bool cumulative,
                          TimeRange range, const CustomPeriod& period) {
  QList<ChartSeries> result;
  result.reserve(series.size());
  for (const ChartSeries& s : series) {
    switch (smoothing) {
      case Smoothing::automatic:
        if (!cumulative) {
          result.append(thinned(s, 300));
        } else if (s.points.size() <= 100) {
          result.append(s);
        } else {
          const CalendarUnit unit = range.bucket(period);
          // Grouping daily totals by day would leave them as they are, so a day bucket is raised
          // to a week.
          result.append(bucketed(s, unit == CalendarUnit::day ? CalendarUnit::weekOfYear : unit));
        }
        break;
      case Smoothing::raw:
        result.append(s);
        break;
      case Smoothing::weekly:
        // With fewer than two points there is nothing to average, and the series is shown as it
        // is.
        result.append(s.points.size() >= 2 ? bucketed(s, CalendarUnit::weekOfYear) : s);
        break;
      case Smoothing::monthly:
        result.append(s.points.size() >= 2 ? bucketed(s, CalendarUnit::month) : s);
        break;
      case Smoothing::rolling:
        // Totals are never rolled, and a series of up to eight points is shown unchanged.
        result.append(!cumulative && s.points.size() >= 9 ? rolling(s, 30) : s);
        break;
    }
  }
  return result;
}

namespace {

// `bucketed` of the whole series, made from the points as read: only the means and the points
// that stand alone in their interval become chart points.
ChartSeries bucketedRead(const HealthSeries& series, CalendarUnit unit) {
  ChartSeries result;
  result.name = series.name;
  result.color = series.color;
  result.countNoun = series.countNoun;
  struct Group {
    Instant key;
    QList<qsizetype> members;
  };
  QList<Group> groups;
  QHash<Instant, qsizetype> slot;
  // Neighbouring points mostly share an interval; the last one is reused while points fall in it.
  Instant cachedStart = 0, cachedEnd = -INFINITY;
  for (qsizetype i = 0; i < series.points.size(); ++i) {
    const HealthSeries::Point& point = series.points[i];
    // A value or date that is not finite would spoil the mean or find no interval, so the point is
    // left out.
    if (!std::isfinite(point.value) || !std::isfinite(point.date)) continue;
    // The end starts at minus infinity, so this test fails for the first point and its interval is
    // worked out.
    if (!(point.date >= cachedStart && point.date < cachedEnd)) {
      cachedStart = intervalStart(point.date, unit);
      cachedEnd = intervalEnd(cachedStart, unit);
      // If the computed interval does not hold the point, the cached end is cleared so that the
      // next point is worked out anew. The current point is still filed under the computed start.
      if (!(point.date >= cachedStart && point.date < cachedEnd)) cachedEnd = -INFINITY;
    }
    // `slot` maps an interval's start to its place in `groups`, so points of one interval come
    // together even when they are not neighbours.
    const auto found = slot.constFind(cachedStart);
    if (found == slot.cend()) {
      slot.insert(cachedStart, groups.size());
      groups.append(Group{cachedStart, {i}});
    } else {
      groups[*found].members.append(i);
    }
  }
  result.points.reserve(groups.size());
  for (const auto& [key, members] : groups) {
    // A lone point keeps its own date, time, source and id; only its bucket changes. As it is no
    // average, its count is not set, and bucketNote relies on that.
    if (members.size() == 1) {
      ChartPoint single = series.point(members.front());
      single.bucket = unit;
      result.points.append(std::move(single));
      continue;
    }
    const HealthSeries::Point& first = series.points[members.front()];
    double sum = 0, low = INFINITY, high = -INFINITY;
    bool sourceAgrees = true;
    for (const qsizetype index : members) {
      const HealthSeries::Point& p = series.points[index];
      sum += p.value;
      low = std::min(low, p.value);
      high = std::max(high, p.value);
      // Texts are kept once, so equal sources have equal positions.
      if (p.source != first.source) sourceAgrees = false;
    }
    ChartPoint mean;
    mean.date = key;
    // Readings of 60, 70 and 80 in one interval give a mean of 70 with low 60, high 80 and count
    // 3, dated at the start of the interval.
    mean.value = sum / members.size();
    mean.low = low;
    mean.high = high;
    mean.count = static_cast<int>(members.size());
    mean.unit = series.unit;
    // A source is named only when all members share it; otherwise the average has none.
    if (sourceAgrees) mean.source = series.texts.at(first.source);
    mean.bucket = unit;
    mean.identify();
    result.points.append(std::move(mean));
  }
  // Groups stand in the order they were first met, and a lone point lies inside its interval
  // instead of at the start, so the result is sorted once more.
  result.points = sortedByDate(result.points);
  return result;
}

// The length of time covered, not the number of points, picks the interval. With a limit of 300,
// readings over two years are averaged by week; over ten years, some 520 weeks, by month; and
// quarters come in only when more than 600 monthly points would remain.
ChartSeries thinnedRead(const HealthSeries& series, int limit) {
  if (series.points.size() <= limit) return series.chart();
  // Searching for both ends avoids relying on the order of the points. The list cannot be empty,
  // since it is longer than the limit.
  const auto [earliest, latest] = std::minmax_element(
      series.points.cbegin(), series.points.cend(),
      [](const HealthSeries::Point& a, const HealthSeries::Point& b) { return a.date < b.date; });
  const double weeks = (latest->date - earliest->date) / kSecondsPerDay / 7.0;
  if (weeks <= limit) return bucketedRead(series, CalendarUnit::weekOfYear);
  ChartSeries monthly = bucketedRead(series, CalendarUnit::month);
  if (monthly.points.size() > 2 * limit) return bucketedRead(series, CalendarUnit::quarter);
  return monthly;
}

}  // namespace

// Averages are made straight from the compact points. Whole points are built only for series shown
// as read or handed to the rolling average.
QList<ChartSeries> smooth(const QList<HealthSeries>& series, Smoothing smoothing, bool cumulative,
                          TimeRange range, const CustomPeriod& period) {
  QList<ChartSeries> result;
  result.reserve(series.size());
  for (const HealthSeries& s : series) {
    switch (smoothing) {
      case Smoothing::automatic:
        if (!cumulative) {
          result.append(thinnedRead(s, 300));
        } else if (s.points.size() <= 100) {
          result.append(s.chart());
        } else {
          const CalendarUnit unit = range.bucket(period);
          result.append(bucketedRead(s, unit == CalendarUnit::day ? CalendarUnit::weekOfYear : unit));
        }
        break;
      case Smoothing::raw:
        result.append(s.chart());
        break;
      case Smoothing::weekly:
        result.append(s.points.size() >= 2 ? bucketedRead(s, CalendarUnit::weekOfYear) : s.chart());
        break;
      case Smoothing::monthly:
        result.append(s.points.size() >= 2 ? bucketedRead(s, CalendarUnit::month) : s.chart());
        break;
      case Smoothing::rolling:
        // The rolling average needs whole points, so the series is converted first, including day
        // ranges where it has them.
        result.append(!cumulative && s.points.size() >= 9 ? rolling(s.chart(), 30) : s.chart());
        break;
    }
  }
  return result;
}

// Gives nothing when no series is compared or when no points are left, so the caller must be ready
// for a missing domain.
std::optional<DateDomain> combinedDomain(const QList<ChartSeries>& shown, const QList<HealthSeries>& compared,
                                         TimeRange range, const CustomPeriod& period, Instant now) {
  if (compared.isEmpty()) return std::nullopt;
  QList<ChartPoint> points;
  for (const ChartSeries& s : shown) points += s.points;
  // The axis reads only the earliest and the latest date of the compared points.
  for (const HealthSeries& s : compared) {
    if (s.points.isEmpty()) continue;
    const auto [earliest, latest] = std::minmax_element(
        s.points.cbegin(), s.points.cend(),
        [](const HealthSeries::Point& a, const HealthSeries::Point& b) { return a.date < b.date; });
    // Two points that carry only a date stand in for the whole series, which spares converting
    // thousands of points.
    points.append(ChartPoint{.date = earliest->date});
    points.append(ChartPoint{.date = latest->date});
  }
  if (points.isEmpty()) return std::nullopt;
  return xDomain(points, range, false, period, now);
}

ChartPoint HealthSeries::point(qsizetype index) const {
  const Point& read = points.at(index);
  ChartPoint point;
  point.date = read.date;
  point.value = read.value;
  point.unit = unit;
  point.source = texts.at(read.source);
  // Position 0 means no text, so the optional stays unset instead of holding an empty string.
  if (read.time) point.time = texts.at(read.time);
  if (read.context) point.context = texts.at(read.context);
  point.bucket = bucket;
  // Built after the source is set, because it reads it back from the point.
  point.id = pointId(read.date, read.value, *point.source, texts.at(read.context));
  return point;
}

ChartSeries HealthSeries::chart() const {
  ChartSeries series;
  series.name = name;
  series.color = color;
  series.countNoun = countNoun;
  series.points.reserve(points.size());
  for (qsizetype i = 0; i < points.size(); ++i) series.points.append(point(i));
  // Day ranges are worked out from the finished points, so this must come after the loop.
  return dayRanges ? withDayRanges(series) : series;
}

Reading HealthReadings::at(qsizetype index) const {
  const Row& row = rows.at(index);
  Reading reading;
  reading.id = row.id;
  reading.date = row.date;
  reading.iso = texts.at(row.iso);
  reading.dateText = Fmt::date(reading.iso);
  reading.timeText = texts.at(row.time);
  reading.value = row.value;
  if (row.hasSecondary) reading.secondary = row.secondary;
  // A daily value follows the coarser display rule and a single reading keeps two decimals: 5.678
  // shows as 5.7 for a day and as 5.68 for a reading.
  reading.valueText = Fmt::number(row.daily ? displayRounded(row.value) : roundedTo(row.value, 2));
  // A paired blood pressure reads like "120/80".
  if (row.hasSecondary) reading.valueText += u'/' + Fmt::number(row.secondary);
  reading.unit = texts.at(row.unit);
  reading.series = texts.at(row.series);
  reading.source = texts.at(row.source);
  reading.context = texts.at(row.context);
  // The flags of the compact row become optionals, so a missing bound stays distinct from 0.
  if (row.hasLow) reading.low = row.low;
  if (row.hasHigh) reading.high = row.high;
  if (row.hasCount) reading.count = row.count;
  return reading;
}

// Makes every row whole at once. For long periods list() is cheaper, as it makes a row only when
// it is asked for.
QList<Reading> HealthReadings::all() const {
  QList<Reading> list;
  list.reserve(rows.size());
  for (qsizetype i = 0; i < rows.size(); ++i) list.append(at(i));
  return list;
}

namespace {

// Ordering and finding a row read the compact fields; only the rows on screen are made whole.
class HealthReadingRows final : public ReadingList::Source {
 public:
  // The readings are held by value, so the list stays usable after the object it was made from is
  // gone.
  explicit HealthReadingRows(HealthReadings readings) : readings_(std::move(readings)) {}

  qsizetype size() const override { return readings_.size(); }
  Reading at(qsizetype index) const override { return readings_.at(index); }
  int id(qsizetype index) const override { return readings_.rows.at(index).id; }
  Instant date(qsizetype index) const override { return readings_.rows.at(index).date; }
  // The reference points into the texts held here and lasts as long as this source does.
  const QString& iso(qsizetype index) const override {
    return readings_.texts.at(readings_.rows.at(index).iso);
  }
  std::optional<double> value(qsizetype index) const override { return readings_.rows.at(index).value; }
  QStringList texts(Readings::Key key) const override {
    QStringList texts;
    texts.reserve(readings_.size());
    // Any key other than the context yields the sources.
    for (const HealthReadings::Row& row : readings_.rows)
      texts.append(readings_.texts.at(key == Readings::Key::context ? row.context : row.source));
    return texts;
  }

 private:
  HealthReadings readings_;
};

}  // namespace

// The list works on a copy, so reversing the original afterwards does not change the order of a
// list already handed out.
ReadingList HealthReadings::list() const {
  return ReadingList(std::make_shared<const HealthReadingRows>(*this));
}

// Only the count and the dates are passed on, so no row has to be made whole.
std::optional<int> HealthReadings::nearest(Instant date) const {
  return Readings::nearest(
      rows.size(), [this](qsizetype i) { return rows[i].date; }, date);
}

QString HealthReadings::coverage(bool daily) const {
  // Without making each row whole: the line reads two fields of every row and writes its two ends.
  return Readings::coverage(
      rows.size(),
      [this](qsizetype i) {
        return Readings::CoverageRow{texts.at(rows[i].iso), rows[i].date};
      },
      daily);
}

// read leaves the rows oldest first, and loadSeries turns them so that the newest comes first.
// Each row keeps its id, so afterwards an id no longer equals the row's position.
void HealthReadings::reverse() {
  std::reverse(rows.begin(), rows.end());
}

QString bucketNote(const QList<ChartPoint>& points, const QString& smoothingRaw, bool cumulative,
                   bool sample) {
  // Whether averaging took place is read from the points and not from the setting, because smooth
  // may leave a short series as it is.
  const bool aggregated =
      std::any_of(points.begin(), points.end(), [](const ChartPoint& p) { return p.count > 1; });
  // The interval comes from the first averaged point, since the automatic setting may have chosen
  // weeks, months or quarters.
  std::optional<CalendarUnit> bucket;
  for (const ChartPoint& point : points) {
    if (point.count >= 2) {
      bucket = point.bucket;
      break;
    }
  }
  const QString everyReading = QStringLiteral(
      "Every reading is shown; a bar marks the lowest\u2013highest on days with several readings.");
  QString note;
  // Totals are left out here because smooth never rolls them, whatever the setting says.
  if (smoothingFromRaw(smoothingRaw) == Smoothing::rolling && !cumulative) {
    if (!aggregated && sample) {
      note = everyReading;
    } else if (aggregated) {
      note = QStringLiteral("30-day rolling average of ") +
             (sample ? QStringLiteral("the readings") : QStringLiteral("daily values")) + u'.';
    } else {
      note = QStringLiteral("Daily values.");
    }
  } else if (!aggregated && sample) {
    note = everyReading;
  } else if (aggregated) {
    // Any interval other than month or quarter is described as weekly.
    const QString word = bucket == CalendarUnit::month     ? QStringLiteral("Monthly")
                         : bucket == CalendarUnit::quarter ? QStringLiteral("Quarterly")
                                                           : QStringLiteral("Weekly");
    const QString of = sample       ? QStringLiteral("the readings")
                       : cumulative ? QStringLiteral("daily totals")
                                    : QStringLiteral("daily values");
    note = word + QStringLiteral(" averages of ") + of +
           QStringLiteral(" because there are many points \u2014 choose \u201CEvery ") +
           (sample ? QStringLiteral("reading") : QStringLiteral("day")) +
           QStringLiteral("\u201D to see each one.");
  } else {
    note =
        QStringLiteral("Daily ") + (cumulative ? QStringLiteral("totals") : QStringLiteral("values")) + u'.';
  }
  if (cumulative)
    note += QStringLiteral(
        " Steps and energy use the largest single-device total per day, so iPhone and Watch aren't "
        "double-counted.");
  note += QStringLiteral(" Hover for exact values; click a point to find it in the table.");
  return note;
}

QString displayUnit(const QString& type, const QList<HealthSeries>& daily, const HealthTypeMap& types) {
  // The unit of the values on show takes precedence; the catalogue's unit serves when the period
  // holds no points.
  if (!daily.isEmpty() && !daily.first().points.isEmpty()) return Fmt::unit(daily.first().unit, type);
  const auto row = info(type, types);
  return Fmt::unit(row ? row->unit : QString(), type);
}

namespace {

// What the tiles read of a series' points, whole or as read.
struct ChartPoints {
  QList<ChartPoint> list;
  qsizetype size() const { return list.size(); }
  double value(qsizetype i) const { return list[i].value; }
  // A point that is not an average has no range, so its own value stands for both ends.
  double low(qsizetype i) const { return list[i].low.value_or(list[i].value); }
  double high(qsizetype i) const { return list[i].high.value_or(list[i].value); }
  Instant date(qsizetype i) const { return list[i].date; }
  std::optional<QString> time(qsizetype i) const { return list[i].time; }
};

struct ReadPoints {
  // Null stands for "no such series" and gives a size of 0. The other accessors must not be called
  // then.
  const HealthSeries* series = nullptr;
  qsizetype size() const { return series ? series->points.size() : 0; }
  double value(qsizetype i) const { return series->points[i].value; }
  double low(qsizetype i) const { return value(i); }
  double high(qsizetype i) const { return value(i); }
  Instant date(qsizetype i) const { return series->points[i].date; }
  std::optional<QString> time(qsizetype i) const {
    const quint32 time = series->points[i].time;
    return time ? std::optional(series->texts.at(time)) : std::nullopt;
  }
};

// Written once for both kinds of points, which offer the same accessors. An empty `second` means a
// single series; otherwise values are shown as first/second.
template <class Points>
QList<Tile> tilesOf(const Points& first, const Points& second, const QString& unit, bool sample,
                    bool cumulative, const QString& periodPhrase) {
  QList<Tile> tiles;
  if (first.size() == 0) return tiles;
  const bool pair = second.size() > 0;
  auto shown = [](double value) { return Fmt::number(displayRounded(value)); };
  auto withUnit = [&unit](const QString& value) { return (value + u' ' + unit).trimmed(); };
  // Each point weighs the same, so an averaged point counts once however many readings it holds.
  // The size test avoids dividing by zero.
  auto mean = [](const Points& points) {
    double sum = 0;
    for (qsizetype i = 0; i < points.size(); ++i) sum += points.value(i);
    return points.size() == 0 ? 0.0 : sum / points.size();
  };
  // Starting from infinity is harmless, because this is called only for a series that has points.
  auto lowest = [](const Points& points) {
    double low = std::numeric_limits<double>::infinity();
    for (qsizetype i = 0; i < points.size(); ++i) low = std::min(low, points.low(i));
    return low;
  };
  auto highest = [](const Points& points) {
    double high = -std::numeric_limits<double>::infinity();
    for (qsizetype i = 0; i < points.size(); ++i) high = std::max(high, points.high(i));
    return high;
  };

  // The latest value is simply the last point, so the series must be ordered by date, as the
  // collecting functions leave it.
  const qsizetype last = first.size() - 1;
  QString latest = shown(first.value(last));
  if (pair) latest += u'/' + shown(second.value(second.size() - 1));
  QString when = Fmt::date(isoDay(first.date(last)));
  // A time is added only for single readings, as a daily value has none to show.
  if (const auto time = first.time(last); sample && time) when += QStringLiteral(", ") + *time;
  tiles.append({pair ? QStringLiteral("Latest (systolic/diastolic)") : QStringLiteral("Latest"),
                withUnit(latest), when});

  QString average = shown(mean(first));
  if (pair) average += u'/' + shown(mean(second));
  tiles.append({cumulative ? QStringLiteral("Average per day") : QStringLiteral("Average"), withUnit(average),
                periodPhrase});

  // A single point has no range worth a tile, so this one is left out.
  if (first.size() != 1) {
    QString range;
    if (pair) {
      range = shown(lowest(first)) + u'\u2013' + shown(highest(first)) + QStringLiteral(" / ") +
              shown(lowest(second)) + u'\u2013' + shown(highest(second));
    } else {
      range = shown(lowest(first)) + QStringLiteral(" \u2013 ") + shown(highest(first));
    }
    tiles.append(
        {QStringLiteral("Lowest \u2013 highest"), withUnit(range),
         Fmt::count(first.size()) + u' ' + (sample ? QStringLiteral("readings") : QStringLiteral("days"))});
  }
  return tiles;
}

}  // namespace

QList<Tile> summary(const QList<ChartSeries>& daily, const QString& unit, bool sample, bool cumulative,
                    const QString& periodPhrase) {
  const ChartPoints first{daily.isEmpty() ? QList<ChartPoint>() : daily.first().points};
  const ChartPoints second{daily.size() == 2 ? daily[1].points : QList<ChartPoint>()};
  return tilesOf(first, second, unit, sample, cumulative, periodPhrase);
}

QList<Tile> summary(const QList<HealthSeries>& daily, const QString& unit, bool sample, bool cumulative,
                    const QString& periodPhrase) {
  // Pointers into the caller's list are enough, because the tiles hold texts of their own and
  // nothing keeps the pointers after the call.
  const ReadPoints first{daily.isEmpty() ? nullptr : &daily.first()};
  const ReadPoints second{daily.size() == 2 ? &daily[1] : nullptr};
  return tilesOf(first, second, unit, sample, cumulative, periodPhrase);
}

QList<QPair<QString, Smoothing>> groupingOptions(bool sample, bool cumulative) {
  QList<QPair<QString, Smoothing>> options{
      {QStringLiteral("Auto (by period)"), Smoothing::automatic},
      {sample ? QStringLiteral("Every reading") : QStringLiteral("Every day"), Smoothing::raw},
      {QStringLiteral("Weekly average"), Smoothing::weekly},
      {QStringLiteral("Monthly average"), Smoothing::monthly},
  };
  // Offered only where smooth would act on it: totals are never rolled.
  if (!cumulative) options.append({QStringLiteral("30-day rolling average"), Smoothing::rolling});
  return options;
}

// The current type and types without a catalogue row are left out. A section with nothing to offer
// is still returned, with an empty list, so callers must expect one.
QList<QPair<QString, QStringList>> compareCandidates(const QString& type, const HealthTypeMap& types) {
  QList<QPair<QString, QStringList>> sections;
  const QList<QPair<QString, QStringList>> lists{
      {QStringLiteral("Heart & breathing"), ActivityData::heartGroup()},
      {QStringLiteral("Activity"), ActivityData::activityGroup()}};
  for (const auto& [title, list] : lists) {
    QStringList offered;
    for (const QString& candidate : list) {
      if (candidate != type && types.contains(candidate)) offered.append(candidate);
    }
    sections.append({title, offered});
  }
  return sections;
}

std::optional<QString> labsName(const QString& type, const HealthTypeMap& types,
                                const QStringList& analytes) {
  // Only types measured as samples or daily values qualify; any other kind, or an unknown type,
  // has no counterpart.
  if (!isSampleType(type, types)) {
    const auto row = info(type, types);
    if (!row || row->measurement != QLatin1String("daily")) return std::nullopt;
  }
  const QString candidate = type == HealthPseudoType::bloodPressure
                                ? QStringLiteral("Blood pressure systolic")
                                : ActivityData::name(type, types);
  // The name must match an analyte exactly, including upper and lower case.
  if (analytes.contains(candidate)) return candidate;
  return std::nullopt;
}

// ---- Workouts ----

WidthClass widthClass(int width) {
  // Each limit belongs to the wider class: 619 is narrow, 620 is compact, and 820 is already wide.
  if (width < 620) return WidthClass::narrow;
  if (width < 700) return WidthClass::compact;
  if (width < 820) return WidthClass::regular;
  return WidthClass::wide;
}

// As the room shrinks, the source goes first and the energy last; the other columns stay at every
// width.
QList<WorkoutKey> workoutColumns(WidthClass width) {
  QList<WorkoutKey> columns{WorkoutKey::start, WorkoutKey::activity, WorkoutKey::minutes, WorkoutKey::km};
  if (width != WidthClass::narrow) columns.append(WorkoutKey::kcal);
  columns.append(WorkoutKey::avgHR);
  if (width == WidthClass::wide) columns.append(WorkoutKey::source);
  return columns;
}

QString workoutHeader(WorkoutKey key, WidthClass width) {
  switch (key) {
    case WorkoutKey::start:
      return QStringLiteral("Date");
    case WorkoutKey::activity:
      return QStringLiteral("Activity");
    case WorkoutKey::minutes:
      return QStringLiteral("Duration");
    case WorkoutKey::km:
      return QStringLiteral("Distance");
    case WorkoutKey::kcal:
      return QStringLiteral("Energy");
    case WorkoutKey::avgHR:
      return width == WidthClass::narrow || width == WidthClass::compact
                 ? QStringLiteral("Heart rate")
                 : QStringLiteral("Heart rate (avg · max)");
    case WorkoutKey::source:
      return QStringLiteral("Source");
  }
  return {};
}

// load stores a missing number as 0, so zero and negative values show as a dash and not as a
// measurement.
QString workoutCell(const Workout& w, WorkoutKey key, WidthClass width) {
  const QString dash = QStringLiteral("\u2014");
  switch (key) {
    case WorkoutKey::start: {
      const auto time = timeText(w.start);
      return Fmt::date(w.start.left(10)) + (time ? QStringLiteral("  ") + *time : QString());
    }
    case WorkoutKey::activity:
      return w.activity;
    case WorkoutKey::minutes:
      // The duration is cut, not rounded: 45.9 minutes shows as "45 min". The distance below is
      // rounded to one decimal instead.
      return w.minutes > 0 && truncatable(w.minutes) ? wholeText(w.minutes) + QStringLiteral(" min") : dash;
    case WorkoutKey::km:
      return w.km > 0 && std::isfinite(w.km) ? QString::asprintf("%.1f km", w.km) : dash;
    case WorkoutKey::kcal:
      return w.kcal > 0 && truncatable(w.kcal) ? Fmt::grouped(wholeText(w.kcal)) + QStringLiteral(" kcal")
                                               : dash;
    case WorkoutKey::avgHR: {
      // Written as a negation so that a NaN, for which every comparison is false, also ends in the
      // dash.
      if (!(w.avgHR > 0) || !truncatable(w.avgHR)) return dash;
      QString text = wholeText(w.avgHR);
      // The maximum is added only behind an average, as in "142 · 171 bpm"; a workout with just a
      // maximum shows the dash.
      if (w.maxHR > 0 && truncatable(w.maxHR)) text += QStringLiteral(" · ") + wholeText(w.maxHR);
      if (width != WidthClass::narrow) text += QStringLiteral(" bpm");
      return text;
    }
    case WorkoutKey::source:
      return w.source;
  }
  return {};
}

// Applies the same tests as the heart rate cell, so the spoken text and the visible one name the
// same values.
QString heartRateAccessibleText(const Workout& w) {
  if (!(w.avgHR > 0) || !truncatable(w.avgHR)) return QStringLiteral("no heart rate");
  QString text = QStringLiteral("average ") + wholeText(w.avgHR);
  if (w.maxHR > 0 && truncatable(w.maxHR)) text += QStringLiteral(", maximum ") + wholeText(w.maxHR);
  return text + QStringLiteral(" beats per minute");
}

QList<Workout> visibleWorkouts(const QList<Workout>& workouts, TimeRange range, const CustomPeriod& period,
                               const WorkoutSort& sort) {
  QList<Workout> shown;
  for (const Workout& w : workouts) {
    if (inPeriod(w.start, range, period)) shown.append(w);
  }
  auto less = [&sort](const Workout& a, const Workout& b) {
    switch (sort.key) {
      case WorkoutKey::start:
        // Starts are compared as stored texts, the same way inPeriod compares them.
        return a.start < b.start;
      case WorkoutKey::activity:
        return a.activity < b.activity;
      case WorkoutKey::minutes:
        return a.minutes < b.minutes;
      case WorkoutKey::km:
        return a.km < b.km;
      case WorkoutKey::kcal:
        return a.kcal < b.kcal;
      case WorkoutKey::avgHR:
        return a.avgHR < b.avgHR;
      case WorkoutKey::source:
        return a.source < b.source;
    }
    return false;
  };
  std::stable_sort(shown.begin(), shown.end(), [&](const Workout& a, const Workout& b) {
    // Descending order swaps the arguments instead of negating the result. A negated comparison
    // would call equal elements smaller than each other, which a sort must not be given, and
    // swapping keeps equal rows in their original order.
    return sort.ascending ? less(a, b) : less(b, a);
  });
  return shown;
}

QList<ChartSeries> workoutHeartSeries(const QList<Workout>& workouts) {
  auto pointOf = [](const Workout& w, double value, const QString& label) -> std::optional<ChartPoint> {
    // A missing rate is stored as 0 and gives no point; the negated test refuses NaN as well.
    if (!(value > 0) || !std::isfinite(value)) return std::nullopt;
    const auto date = instantOf(w.start);
    if (!date) return std::nullopt;
    ChartPoint point;
    point.date = *date;
    point.value = value;
    point.unit = QStringLiteral("bpm");
    // The source text describes the workout itself, giving its activity, its duration and, when
    // known, its distance.
    QString source = w.activity + QStringLiteral(" · ") +
                     (truncatable(w.minutes) ? wholeText(w.minutes) : QString()) + QStringLiteral(" min");
    if (w.km > 0 && std::isfinite(w.km)) source += QString::asprintf(" · %.1f km", w.km);
    point.source = source;
    point.time = timeText(w.start);
    point.context = label;
    point.id = pointId(point.date, value, source, label);
    return point;
  };
  QList<ChartSeries> series;
  const QList<std::pair<QString, QString>> kinds{
      {QStringLiteral("Average heart rate"), QStringLiteral("Average during the workout")},
      {QStringLiteral("Highest heart rate"), QStringLiteral("Highest during the workout")}};
  // The first round makes the average series and the second the highest; the names in `kinds` and
  // the colours follow that order.
  for (int k = 0; k < 2; ++k) {
    QList<ChartPoint> points;
    for (const Workout& w : workouts) {
      if (auto point = pointOf(w, k == 0 ? w.avgHR : w.maxHR, kinds[k].second)) points.append(*point);
    }
    // A kind without any value is left out, so the result holds zero to two series.
    if (points.isEmpty()) continue;
    ChartSeries s;
    s.name = kinds[k].first;
    s.color = k == 0 ? ChartColor(SeriesColor::appleHealth) : ChartColor(SeriesColor::secondary);
    // The workouts may come in whatever order the table has, so the points are put in date order
    // here.
    s.points = sortedByDate(points);
    s.countNoun = QStringLiteral("workouts");
    series.append(s);
  }
  return series;
}

QString countLine(int shown, int total, const QString& periodPhrase) {
  // All markers are filled in one call, so a "%1" inside the phrase would not be taken for a
  // marker.
  return QStringLiteral("%1 of %2, %3").arg(Fmt::count(shown), Fmt::count(total), periodPhrase);
}

// Gives nothing when the event has no usable number, so the caller can leave the rate out instead
// of showing a zero.
std::optional<QString> eventRate(const HeartEvent& event) {
  if (!event.value || !truncatable(*event.value)) return std::nullopt;
  return wholeText(*event.value) + QStringLiteral(" bpm");
}

// ---- ECG ----

QString recordedLabel(const QString& recordedAt) {
  QString label = Fmt::date(recordedAt.left(10));
  if (const auto time = timeText(recordedAt)) label += QStringLiteral(", ") + *time;
  return label;
}

double effectiveRate(double rate) {
  // A rate that is zero, negative or not finite is replaced, so the functions that divide by the
  // result never divide by zero.
  return std::isfinite(rate) && rate > 0 ? rate : 512.0;
}

EcgWaveform loadWaveform(const LibraryPaths* paths, const QString& relativePath) {
  EcgWaveform waveform;
  const QString missing = QStringLiteral("The ECG waveform file is missing.");
  if (!paths || relativePath.isEmpty()) {
    waveform.error = missing;
    return waveform;
  }
  // Only files in the library's own ECG folder are read, whatever the row says.
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(paths->dataDir() / "apple-health" / "ecg", ec);
  // Normalising first folds "a/../b" into "b", so a ".." that is still there leads above the
  // starting folder.
  const fs::path relative = fs::path(relativePath.toStdString()).lexically_normal();
  bool escapes = relative.is_absolute() || relative.empty();
  for (const fs::path& part : relative) escapes = escapes || part == "..";
  // Resolving links before comparing means the real locations are compared, not their spellings.
  const fs::path file = fs::weakly_canonical(paths->root() / relative, ec);
  // The paths are compared part by part: the whole folder must match and at least one part must
  // follow. A neighbour such as "ecg-old" fails at its last part, where a plain text prefix would
  // have matched.
  const auto [end, at] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  if (escapes || ec || end != folder.end() || at == file.end()) {
    waveform.error = missing;
    return waveform;
  }
  // If the text cannot be read here, the unit check is skipped and the sample reader below decides
  // what comes of the file.
  if (const auto content = text::readFile(file)) {
    // The unit line comes before the values; only microvolts are drawn as such.
    for (const QString& raw : QString::fromUtf8(content->data(), static_cast<qsizetype>(content->size()))
                                  .left(4096)
                                  .split(QLatin1Char('\n'))) {
      const QString line = raw.trimmed();
      if (!line.startsWith(QLatin1String("Unit"), Qt::CaseInsensitive)) continue;
      // Everything after the first comma is the unit, without quotes: a line "Unit,uV" gives "uV".
      const QString unit = line.section(QLatin1Char(','), 1).trimmed().remove(QLatin1Char('"'));
      // The micro sign and the Greek letter mu look alike but are different characters, so both
      // spellings are accepted.
      const bool micro = unit == QStringLiteral("\u00B5V") || unit == QStringLiteral("\u03BCV") ||
                         unit.compare(QLatin1String("uV"), Qt::CaseInsensitive) == 0;
      // A unit line without a unit does not stop the reading, and neither does a file with no such
      // line.
      if (!unit.isEmpty() && !micro) {
        waveform.error = QStringLiteral("This ECG file gives its values in \u201C") + unit +
                         QStringLiteral("\u201D rather than microvolts (\u00B5V), so it cannot be drawn.");
        return waveform;
      }
      // The first unit line decides; later ones are not looked at.
      break;
    }
  }
  const auto [values, rate] = AppleHealthImporter::ecgSamples(file);
  waveform.samples.reserve(static_cast<qsizetype>(values.size()));
  for (double v : values) waveform.samples.append(v);
  waveform.rate = effectiveRate(rate);
  // An empty result is reported as an error, so the caller can show a message in place of a blank
  // chart.
  if (waveform.samples.isEmpty())
    waveform.error = QStringLiteral("No waveform samples were found in this file.");
  return waveform;
}

QList<EcgWindow> windows(qsizetype sampleCount, double rate) {
  const double r = effectiveRate(rate);
  // Only whole seconds count. 15360 samples at 512 per second are 30 seconds and give three
  // windows: 0–10, 10–20 and 20–30.
  const auto total = static_cast<long long>(std::trunc(static_cast<double>(sampleCount) / r));
  QList<EcgWindow> list;
  // The lower limit of 1 yields one window even for an empty recording. A 25-second recording ends
  // with a shorter window, 20–25.
  for (long long start = 0; start < std::max<long long>(total, 1); start += 10) {
    const long long end = std::min(total, start + 10);
    list.append({static_cast<int>(start), QStringLiteral("%1\u2013%2 s").arg(start).arg(end)});
  }
  return list;
}

QList<QPointF> visiblePoints(const QList<double>& samples, double rate, int window) {
  const double r = effectiveRate(rate);
  // `window` is the second at which the window starts, not its number. At 512 per second, window
  // 10 covers samples 5120 up to 10240.
  const auto first = static_cast<qsizetype>(std::trunc(r * window));
  const auto end = std::min(samples.size(), static_cast<qsizetype>(std::trunc(r * (window + 10))));
  QList<QPointF> points;
  // A window that starts past the end of the recording gives no points.
  if (first >= end) return points;
  points.reserve((end - first + 1) / 2);
  // Every second sample is drawn, which halves the points to 2560 for a full window at 512 per
  // second. The time runs from the start of the recording, and dividing by 1000 turns microvolts
  // into millivolts.
  for (qsizetype i = first; i < end; i += 2) points.append(QPointF(i / r, samples[i] / 1000.0));
  return points;
}

QPair<double, double> yBounds(const QList<double>& samples) {
  double low = -1;
  double high = 1;
  if (!samples.isEmpty()) {
    const auto [min, max] = std::minmax_element(samples.begin(), samples.end());
    low = *min / 1000.0;
    high = *max / 1000.0;
  }
  // Samples from -500 to 1500 microvolts span 2 millivolts and get a margin of 0.2, giving -0.7 to
  // 1.7. The smallest margin of 0.1 keeps a flat line from producing an axis without height.
  const double margin = std::max(0.1 * (high - low), 0.1);
  return {low - margin, high + margin};
}

// ---- Loading ----

Loaded load(Database& db, const QString& type) {
  // The catalogue is read for every type, while just the one list that belongs to the type asked
  // for is filled. For an ordinary type all the lists stay empty.
  Loaded loaded;
  for (const Row& row : rowsOrNone(db, "SELECT * FROM health_types")) {
    loaded.types.append(healthTypeOf(row));
  }
  if (type == HealthPseudoType::workouts) {
    int position = 0;
    for (const Row& row : rowsOrNone(db, "SELECT * FROM health_workouts ORDER BY start_at DESC")) {
      Workout w;
      // The id is the place in newest-first order, so it may point to another workout after a new
      // import.
      w.id = position++;
      w.start = columnText(row, "start_at");
      w.activity = columnText(row, "activity");
      // Missing numbers become 0 here and in the lines below, which the cells and the heart series
      // treat as "no value".
      w.minutes = row.real("duration_min").value_or(0);
      w.km = row.real("distance_km").value_or(0);
      w.kcal = row.real("energy_kcal").value_or(0);
      w.avgHR = row.real("avg_hr").value_or(0);
      w.maxHR = row.real("max_hr").value_or(0);
      w.source = columnText(row, "source");
      loaded.workouts.append(w);
    }
  } else if (type == HealthPseudoType::ecg) {
    for (const Row& row : rowsOrNone(db, "SELECT * FROM health_ecg ORDER BY recorded_at DESC")) {
      loaded.ecgs.append({columnText(row, "file"), columnText(row, "recorded_at"),
                          columnText(row, "classification"), columnText(row, "device"),
                          columnText(row, "path")});
    }
  } else if (type == HealthPseudoType::events) {
    // The join supplies the event's display name; an event whose type has no catalogue row is not
    // listed.
    for (const Row& row : rowsOrNone(
             db,
             "SELECT s.start_at, t.name, s.value_num, s.source FROM health_samples s JOIN health_types t ON "
             "t.type = s.type\n WHERE s.type IN "
             "('HKCategoryTypeIdentifierIrregularHeartRhythmEvent','"
             "HKCategoryTypeIdentifierHighHeartRateEvent',"
             "\n                  "
             "'HKCategoryTypeIdentifierLowHeartRateEvent','HKCategoryTypeIdentifierLowCardioFitnessEvent')\n "
             "ORDER BY s.start_at DESC")) {
      // The value stays optional here, so that eventRate can tell a missing number from a stored
      // one.
      loaded.events.append({columnText(row, "start_at"), columnText(row, "name"), row.real("value_num"),
                            columnText(row, "source")});
    }
  }
  return loaded;
}

// The text is matched against the beginning of the recording time, so a day finds any time on it.
// As load lists recordings newest first, the latest one of that day is returned.
std::optional<int> pendingRecording(const QList<EcgRecording>& ecgs, const QString& date) {
  for (qsizetype i = 0; i < ecgs.size(); ++i) {
    if (ecgs[i].recordedAt.startsWith(date)) return static_cast<int>(i);
  }
  return std::nullopt;
}

void load(AppModel& model, QObject* receiver, const QString& slot, const QString& type,
          std::function<void(Loaded)> done) {
  // The endings "load", "series" and "compare" give the three reads of one slot separate names, so
  // that starting one does not replace another.
  model.readInBackground<Loaded>(
      slot + QStringLiteral("load"), receiver,
      [type](Database& db, std::stop_token) { return load(db, type); }, std::move(done));
}

void loadSeries(AppModel& model, QObject* receiver, const QString& slot, SeriesAsk ask,
                std::function<void(SeriesLoaded)> done) {
  model.readInBackground<SeriesLoaded>(
      slot + QStringLiteral("series"), receiver,
      [ask = std::move(ask)](Database& db, std::stop_token) {
        SeriesLoaded result;
        result.read = read(db, ask.types, ask.title, ask.sample, ask.cumulative, ask.bounds);
        // Grouping uses the series and not the table rows, so reversing the rows below does not
        // affect the chart.
        result.grouped =
            smooth(result.read.series, ask.smoothing, ask.cumulative, ask.period, CustomPeriod::shared());
        result.read.readings.reverse();
        // Coverage is told whether the rows are daily values, which is the opposite of being
        // samples.
        result.coverage = result.read.readings.coverage(!ask.sample);
        return result;
      },
      std::move(done));
}

void loadCompare(AppModel& model, QObject* receiver, const QString& slot, SeriesAsk ask,
                 std::function<void(CompareLoaded)> done) {
  model.readInBackground<CompareLoaded>(
      slot + QStringLiteral("compare"), receiver,
      [ask = std::move(ask)](Database& db, std::stop_token) {
        CompareLoaded result;
        result.series = read(db, ask.types, ask.title, ask.sample, ask.cumulative, ask.bounds).series;
        // The colour is set before grouping, because smooth copies it into the series it makes.
        for (HealthSeries& s : result.series) s.color = SeriesColor::secondary;
        result.grouped =
            smooth(result.series, ask.smoothing, ask.cumulative, ask.period, CustomPeriod::shared());
        return result;
      },
      std::move(done));
}

void loadWaveform(AppModel& model, QObject* receiver, const QString& path,
                  std::function<void(EcgWaveform)> done) {
  std::optional<LibraryPaths> paths;
  // The paths are copied before the task starts, so the task needs neither the model nor the
  // library. With no library open the task gets a null pointer and reports the file as missing.
  if (model.library()) paths = model.library()->paths();
  // The receiver's address is part of the task name, so two views that load recordings at the same
  // time do not share a name.
  model.tasks().run<EcgWaveform>(
      QStringLiteral("ecg.%1").arg(reinterpret_cast<quintptr>(receiver)), receiver,
      [paths, path](std::stop_token) { return loadWaveform(paths ? &*paths : nullptr, path); },
      std::move(done));
}

}  // namespace HealthDetail

}  // namespace orvane::app
