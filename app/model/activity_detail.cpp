#include "model/activity_detail.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <numeric>

#include <sys/mman.h>

#include <QHash>

#include "core/imports/health_import.h"
#include "core/store/database.h"
#include "core/store/library_paths.h"
#include "core/text/file_read.h"
#include "kit/format.h"
#include "model/measurements.h"

namespace orvane::app {

namespace HealthDetail {

namespace {

double displayRounded(double value) {
  return std::fabs(value) >= 100 ? roundedTo(value, 0) : roundedTo(value, 1);
}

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
std::optional<QString> contextOf(const std::optional<std::string>& metadata) {
  if (!metadata) return std::nullopt;
  const std::string_view text(*metadata);
  constexpr auto none = std::string_view::npos;
  if (text.find('\\') == none && text.find("HKBloodGlucoseMealTime") == none &&
      text.find("HKWasUserEntered") == none && text.find("HKVO2MaxTestType") == none)
    return std::nullopt;
  return Fmt::healthContext(QString::fromStdString(*metadata));
}

// The last input and output of a text conversion: readings come in date order, so neighbours share
// their day, unit, source and context, and each is converted once per run of equal inputs.
template <class In, class Out>
struct LastOf {
  In in;
  Out out{};
  bool set = false;
  // Taken by value: a text read for this row alone is kept without a copy.
  template <class F>
  const Out& operator()(In text, F&& convert) {
    if (!set || text != in) {
      out = convert(text);
      in = std::move(text);
      set = true;
    }
    return out;
  }
};

// Reserves room for `count` elements in 2 MiB pages where the system offers them. A list of
// 300,000 points or readings is a fresh mapping of some 100 MiB that is filled at once, and in
// 4 KiB pages its first writes cost some 25,000 page faults, more than all the other work of a read.
template <class T>
void reserveLarge(QList<T>& list, qsizetype count) {
  list.reserve(count);
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(list.constData());
  const std::uintptr_t end = begin + static_cast<std::uintptr_t>(list.capacity()) * sizeof(T);
  const std::uintptr_t from = (begin + huge - 1) & ~(huge - 1);
  const std::uintptr_t to = end & ~(huge - 1);
  // Only a hint: without it (or where it is refused) the pages are the usual ones.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

// The texts of the times of day, one per minute and shared: a long period repeats each minute
// hundreds of times.
struct MinuteTexts {
  std::vector<QString> texts = std::vector<QString>(24 * 60);
  std::optional<QString> of(const QString& stored) {
    if (stored.size() > 15 && stored[10] == u'T') {
      const QChar* c = stored.constData() + 11;
      const auto digit = [](QChar d, char16_t highest) { return d >= u'0' && d <= highest; };
      if (digit(c[0], u'9') && digit(c[1], u'9') && c[2] == u':' && digit(c[3], u'5') && digit(c[4], u'9')) {
        const std::size_t minute = ((c[0].unicode() - u'0') * 10 + (c[1].unicode() - u'0')) * 60 +
                                   (c[3].unicode() - u'0') * 10 + (c[4].unicode() - u'0');
        if (minute < texts.size()) {
          QString& text = texts[minute];
          if (text.isNull()) text = stored.mid(11, 5);
          return text;
        }
      }
    }
    return timeText(stored);
  }
};

// The texts of rounded values, shared: readings repeat a small set of values (whole beats per
// minute, a few decimals). The set is bounded for series whose values hardly repeat.
struct NumberTexts {
  QHash<double, QString> texts;
  QString of(double value) {
    const auto found = texts.constFind(value);
    if (found != texts.constEnd()) return *found;
    QString text = Fmt::number(value);
    if (texts.size() < 4096) texts.insert(value, text);
    return text;
  }
};

// The points of one type read for a period, split by unit: values in different units are never
// averaged together, so each unit gets a series of its own (the first one met keeps the label).
struct Collected {
  QList<QString> units;
  QList<QList<ChartPoint>> points;
  qsizetype expected = 0;  // room made for the first unit, which usually holds every point
  QList<ChartPoint>& of(const QString& unit) {
    const qsizetype at = units.indexOf(unit);
    if (at >= 0) return points[at];
    units.append(unit);
    points.append(QList<ChartPoint>());
    if (units.size() == 1) reserveLarge(points.back(), expected);
    return points.back();
  }
};

// A column's text as columnText gives it, without copying the stored text first.
QString textOf(const SQLValue& value) {
  if (const std::string* text = value.textValue())
    return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
  return QString::fromStdString(value.asString().value_or(std::string()));
}

// Orders a list by date, equal dates keeping their order; each element is moved once.
template <class T>
void orderByDate(QList<T>& list) {
  const auto before = [&list](qsizetype a, qsizetype b) { return list.at(a).date < list.at(b).date; };
  std::vector<qsizetype> order(static_cast<std::size_t>(list.size()));
  std::iota(order.begin(), order.end(), qsizetype{0});
  if (std::is_sorted(order.begin(), order.end(), before)) return;
  std::stable_sort(order.begin(), order.end(), before);
  QList<T> ordered;
  reserveLarge(ordered, list.size());
  for (const qsizetype i : order) ordered.append(std::move(list[i]));
  list = std::move(ordered);
}

// The columns of a sample reading; the row id orders equal starts and marks where a slice ends.
constexpr std::string_view kSampleColumns =
    "SELECT id, start_at, value_num, unit, source, metadata FROM health_samples WHERE type = ? AND ";
constexpr std::int64_t kSampleSlice = 8192;

// Reads the samples of a type in a period (type, first and last bound) in stored order, start
// then row, and hands them to `take` a slice at a time after telling `expect` how many there are
// at most: a long period holds hundreds of thousands, and only one slice of rows is held at
// once. The slices are read in one transaction, so they agree with each other; the connection is
// held only while a slice is read, so other reads go on while one is turned into readings. False
// when the read failed.
bool readSamples(Database& db, const SQLParams& params, const std::function<void(qsizetype)>& expect,
                 const std::function<void(std::vector<Row>&)>& take) {
  const std::string first = std::string(kSampleColumns) +
                            "start_at >= ? AND start_at <= ? AND value_num IS NOT NULL ORDER BY start_at, "
                            "id LIMIT " +
                            std::to_string(kSampleSlice);
  const std::string next = std::string(kSampleColumns) +
                           "(start_at, id) > (?, ?) AND start_at <= ? AND value_num IS NOT NULL ORDER BY "
                           "start_at, id LIMIT " +
                           std::to_string(kSampleSlice);
  try {
    // A savepoint opens a read transaction, or nests in one that is open (another such read on
    // the same connection), and each release ends only its own.
    db.execute("SAVEPOINT health_samples_read;");
  } catch (const std::exception&) {
    return false;
  }
  bool read = true;
  try {
    expect(static_cast<qsizetype>(db.scalar(
        "SELECT COUNT(*) FROM health_samples WHERE type = ? AND start_at >= ? AND start_at <= ?", params)));
    std::vector<Row> rows = db.query(first, params);
    while (!rows.empty()) {
      // The next slice starts after the last row of this one.
      const std::vector<SQLValue>& last = rows.back().values();
      const SQLParams after{params[0], last.at(1).asString().value_or(std::string()),
                            last.at(0).asInt64().value_or(0), params[2]};
      const bool more = static_cast<std::int64_t>(rows.size()) == kSampleSlice;
      take(rows);
      if (!more) break;
      rows = db.query(next, after);
    }
  } catch (const std::exception&) {
    read = false;
  }
  try {
    db.execute("RELEASE health_samples_read;");
  } catch (const std::exception&) {
    read = false;
  }
  return read;
}

bool truncatable(double value) {
  return std::isfinite(value) && std::fabs(value) < 9.2e18;
}

QString wholeText(double value) {
  return QString::number(static_cast<long long>(std::trunc(value)));
}

}  // namespace

std::optional<QString> timeText(const QString& stored) {
  if (stored.size() > 15 && stored[10] == QLatin1Char('T')) return stored.mid(11, 5);
  return std::nullopt;
}

namespace {

// "YYYY-MM-DDTHH:MM:SS" and "Z", "+HH:MM" or "+HHMM" read straight from the characters, the way a
// stored sample is written; nothing for anything else, which then takes the general reading.
std::optional<Instant> storedInstant(const QString& stored) {
  const qsizetype n = stored.size();
  if (n != 20 && n != 24 && n != 25) return std::nullopt;
  const QChar* c = stored.constData();
  auto digits = [c](int from, int count, int& out) {
    out = 0;
    for (int i = from; i < from + count; ++i) {
      if (c[i] < u'0' || c[i] > u'9') return false;
      out = out * 10 + (c[i].unicode() - u'0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(0, 4, year) || c[4] != u'-' || !digits(5, 2, month) || c[7] != u'-' || !digits(8, 2, day) ||
      c[10] != u'T' || !digits(11, 2, hour) || c[13] != u':' || !digits(14, 2, minute) || c[16] != u':' ||
      !digits(17, 2, second))
    return std::nullopt;
  int offset = 0;
  if (n == 20) {
    if (c[19] != u'Z') return std::nullopt;
  } else {
    int hours = 0, minutes = 0;
    const int minuteAt = n == 25 ? 23 : 22;
    if ((c[19] != u'+' && c[19] != u'-') || !digits(20, 2, hours) || (n == 25 && c[22] != u':') ||
        !digits(minuteAt, 2, minutes) || hours > 23 || minutes > 59)
      return std::nullopt;
    offset = (hours * 3600 + minutes * 60) * (c[19] == u'-' ? -1 : 1);
  }
  if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second)) return std::nullopt;
  // Seconds from the Unix epoch, then from the chart's reference date (2001-01-01 UTC).
  const qint64 unixSeconds =
      (QDate(year, month, day).toJulianDay() - 2440588) * 86400 + hour * 3600 + minute * 60 + second - offset;
  return static_cast<Instant>(unixSeconds - 978307200);
}

}  // namespace

std::optional<Instant> instantOf(const QString& stored) {
  if (const auto fast = storedInstant(stored)) return fast;
  if (stored.size() >= 19) {
    if (const auto when = Fmt::timestamp(stored)) return app::instantOf(*when);
  }
  if (const auto day = Fmt::chartDate(stored.left(10))) return app::instantOf(*day);
  return std::nullopt;
}

std::optional<HealthType> info(const QString& type, const HealthTypeMap& types) {
  const QString key = type == HealthPseudoType::bloodPressure ? HealthPseudoType::systolic : type;
  const auto row = types.constFind(key);
  if (row == types.constEnd()) return std::nullopt;
  return *row;
}

bool isCumulative(const QString& type, const HealthTypeMap& types) {
  const auto row = types.constFind(type);
  return row != types.constEnd() && row->cumulative();
}

bool isSampleType(const QString& type, const HealthTypeMap& types) {
  const auto row = info(type, types);
  return row && row->sample();
}

Bounds bounds(TimeRange range, const CustomPeriod& period) {
  Bounds result;
  const auto start = range.start(period);
  result.startISO = start ? isoDay(*start) : QStringLiteral("0000");
  const auto end = range.endISO(period);
  result.endBound = end ? *end + QStringLiteral("T99") : QStringLiteral("9999");
  return result;
}

bool inPeriod(const QString& stored, TimeRange range, const CustomPeriod& period) {
  if (range.value() == TimeRange::all) return true;
  const Bounds limits = bounds(range, period);
  return stored >= limits.startISO && stored <= limits.endBound;
}

QStringList seriesTypes(const QString& type) {
  if (type == HealthPseudoType::bloodPressure)
    return {HealthPseudoType::systolic, HealthPseudoType::diastolic};
  return {type};
}

SeriesRead read(Database& db, const QStringList& types, const QString& title, bool sample, bool cumulative,
                const Bounds& limits) {
  SeriesRead result;
  if (types.isEmpty()) return result;
  const bool several = types.size() >= 2;
  for (const QString& type : types) {
    const bool systolic = type.endsWith(QLatin1String("Systolic"));
    const bool diastolic = type.endsWith(QLatin1String("Diastolic"));
    const QString label = systolic    ? QStringLiteral("Systolic")
                          : diastolic ? QStringLiteral("Diastolic")
                                      : title;
    const ChartColor color =
        diastolic ? ChartColor(SeriesColor::secondary) : ChartColor(SeriesColor::appleHealth);
    const SQLParams params{type.toStdString(), limits.startISO.toStdString(), limits.endBound.toStdString()};
    Collected collected;
    QList<Reading> readings;
    if (sample) {
      // Points and readings are made in place as the slices come; neighbours share their day, unit,
      // source and context, so those texts are made once per run and shared.
      using Text = std::optional<std::string>;
      LastOf<Text, std::pair<QString, QString>> unitText, sourceText;
      LastOf<Text, std::optional<QString>> contextText;
      MinuteTexts times;
      NumberTexts valueTexts;
      QString iso;
      QString dateText;
      bool inOrder = true;
      const auto expect = [&](qsizetype count) {
        collected.expected = count;
        reserveLarge(readings, count);
      };
      const auto take = [&](std::vector<Row>& rows) {
        for (Row& row : rows) {
          std::vector<SQLValue>& values = row.values();
          if (values.size() < 6) break;
          const QString start = textOf(values[1]);
          const auto date = instantOf(start);
          const auto value = values[2].asReal();
          if (!date || !value) continue;
          const auto time = times.of(start);
          // The stored unit, and the unit shown.
          const auto& [storedUnit, unit] = unitText(values[3].takeString(), [&](const Text& u) {
            const QString stored = QString::fromStdString(u.value_or(std::string()));
            return std::pair(stored, Fmt::unit(stored, type));
          });
          // The point's source, and the reading's.
          const auto& [pointSource, readingSource] = sourceText(values[4].takeString(), [&](const Text& s) {
            const std::optional<QString> name =
                s ? std::optional(QString::fromStdString(*s)) : std::optional<QString>();
            return std::pair(QStringLiteral("Apple Health · ") + name.value_or(QString()),
                             (several ? label + QStringLiteral(" · ") : QString()) +
                                 name.value_or(QStringLiteral("Apple Health")));
          });
          const auto& context = contextText(values[5].takeString(), contextOf);
          if (iso.isNull() || QStringView(start).left(10) != iso) {
            iso = start.left(10);
            dateText = Fmt::date(iso);
          }
          if (!readings.isEmpty() && *date < readings.constLast().date) inOrder = false;

          ChartPoint& point = collected.of(storedUnit).emplaceBack();
          point.date = *date;
          point.value = *value;
          point.unit = unit;
          point.source = pointSource;
          point.time = time;
          point.context = context;
          point.id = pointId(point.date, *value, pointSource, context.value_or(QString()));

          Reading& reading = readings.emplaceBack();
          reading.date = *date;
          reading.iso = iso;
          reading.dateText = dateText;
          reading.timeText = time.value_or(QString());
          reading.value = *value;
          reading.valueText = valueTexts.of(roundedTo(*value, 2));
          reading.unit = unit;
          reading.series = label;
          reading.source = readingSource;
          reading.context = context.value_or(QString());
        }
      };
      if (!readSamples(db, params, expect, take)) {
        // A failing read counts as no rows, whatever it handed over before it failed.
        collected = Collected();
        readings.clear();
      }
      // Stored texts carry their own offsets: ordered as instants, not as texts. The text order
      // is theirs unless the offset changes (a clock change, travel).
      if (!inOrder) {
        orderByDate(readings);
        for (QList<ChartPoint>& points : collected.points) orderByDate(points);
      }
      for (qsizetype i = 0; i < readings.size(); ++i)
        readings[i].id = static_cast<int>(result.readings.size() + i);
    } else {
      for (const Row& row :
           rowsOrNone(db,
                      "SELECT date, value, min, max, count, unit FROM health_daily WHERE type = ? "
                      "AND date >= ? AND date <= ? ORDER BY date",
                      params)) {
        const QString day = columnText(row, "date");
        const auto date = Fmt::chartDate(day);
        const auto value = row.real("value");
        if (!date || !value) continue;
        const QString unit = Fmt::unit(columnText(row, "unit"), type);
        ChartPoint point;
        point.date = app::instantOf(*date);
        point.value = *value;
        point.unit = unit;
        point.source = QStringLiteral("Apple Health · ") +
                       (cumulative ? QStringLiteral("daily total") : QStringLiteral("daily average"));
        point.bucket = CalendarUnit::day;
        point.id = pointId(point.date, *value, *point.source, QString());
        collected.of(columnText(row, "unit")).append(point);

        Reading reading;
        reading.id = static_cast<int>(result.readings.size() + readings.size());
        reading.date = point.date;
        reading.iso = day;
        reading.dateText = Fmt::date(day);
        reading.value = *value;
        reading.valueText = Fmt::number(displayRounded(*value));
        reading.unit = unit;
        reading.series = label;
        reading.source = QStringLiteral("Apple Health");
        if (!cumulative) {
          reading.low = row.real("min");
          reading.high = row.real("max");
        }
        if (const auto count = row.int64("count")) reading.count = static_cast<int>(*count);
        readings.append(reading);
      }
    }
    for (qsizetype i = 0; i < collected.units.size(); ++i) {
      ChartSeries series;
      series.name =
          i == 0 ? label : label + QStringLiteral(" (") + Fmt::unit(collected.units[i], type) + u')';
      series.color = color;
      series.points = std::move(collected.points[i]);
      series.countNoun = sample ? QStringLiteral("readings") : QStringLiteral("days");
      if (sample) series = withDayRanges(series);
      result.series.append(series);
    }
    if (collected.units.isEmpty()) {
      ChartSeries empty;
      empty.name = label;
      empty.color = color;
      empty.countNoun = sample ? QStringLiteral("readings") : QStringLiteral("days");
      result.series.append(empty);
    }
    if (result.readings.isEmpty()) {
      result.readings = std::move(readings);
    } else {
      result.readings += readings;
    }
  }

  // Blood pressure: one reading per systolic value, paired with the diastolic value of the same
  // instant.
  if ((several || types.first() == HealthPseudoType::bloodPressure) && result.series.size() == 2) {
    QHash<Instant, double> diastolicAt;
    for (const ChartPoint& point : result.series[1].points) diastolicAt.insert(point.date, point.value);
    QList<Reading> paired;
    for (const Reading& reading : result.readings) {
      if (reading.series != QLatin1String("Systolic")) continue;
      Reading copy = reading;
      copy.id = static_cast<int>(paired.size());
      copy.series = QStringLiteral("Blood pressure");
      copy.source.remove(QStringLiteral("Systolic · "));
      const auto found = diastolicAt.constFind(reading.date);
      if (found != diastolicAt.constEnd()) {
        copy.valueText = reading.valueText + u'/' + Fmt::number(*found);
        copy.secondary = *found;
      } else {
        QStringList parts;
        if (!copy.context.isEmpty()) parts.append(copy.context);
        parts.append(QStringLiteral("no diastolic value"));
        copy.context = parts.join(QStringLiteral(" · "));
      }
      paired.append(copy);
    }
    result.readings = paired;
  }
  // Empty series only stood in while pairing.
  result.series.erase(std::remove_if(result.series.begin(), result.series.end(),
                                     [](const ChartSeries& s) { return s.points.isEmpty(); }),
                      result.series.end());
  return result;
}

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
          result.append(bucketed(s, unit == CalendarUnit::day ? CalendarUnit::weekOfYear : unit));
        }
        break;
      case Smoothing::raw:
        result.append(s);
        break;
      case Smoothing::weekly:
        result.append(s.points.size() >= 2 ? bucketed(s, CalendarUnit::weekOfYear) : s);
        break;
      case Smoothing::monthly:
        result.append(s.points.size() >= 2 ? bucketed(s, CalendarUnit::month) : s);
        break;
      case Smoothing::rolling:
        result.append(!cumulative && s.points.size() >= 9 ? rolling(s, 30) : s);
        break;
    }
  }
  return result;
}

QString bucketNote(const QList<ChartPoint>& points, const QString& smoothingRaw, bool cumulative,
                   bool sample) {
  const bool aggregated =
      std::any_of(points.begin(), points.end(), [](const ChartPoint& p) { return p.count > 1; });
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

QString displayUnit(const QString& type, const QList<ChartSeries>& daily, const HealthTypeMap& types) {
  if (!daily.isEmpty() && !daily.first().points.isEmpty())
    return Fmt::unit(daily.first().points.first().unit, type);
  const auto row = info(type, types);
  return Fmt::unit(row ? row->unit : QString(), type);
}

QList<Tile> summary(const QList<ChartSeries>& daily, const QString& unit, bool sample, bool cumulative,
                    const QString& periodPhrase) {
  QList<Tile> tiles;
  const QList<ChartPoint> first = daily.isEmpty() ? QList<ChartPoint>() : daily.first().points;
  if (first.isEmpty()) return tiles;
  const QList<ChartPoint> second = daily.size() == 2 ? daily[1].points : QList<ChartPoint>();
  const bool pair = !second.isEmpty();
  auto shown = [](double value) { return Fmt::number(displayRounded(value)); };
  auto withUnit = [&unit](const QString& value) { return (value + u' ' + unit).trimmed(); };
  auto mean = [](const QList<ChartPoint>& points) {
    double sum = 0;
    for (const ChartPoint& p : points) sum += p.value;
    return points.isEmpty() ? 0.0 : sum / points.size();
  };
  auto lowest = [](const QList<ChartPoint>& points) {
    double low = std::numeric_limits<double>::infinity();
    for (const ChartPoint& p : points) low = std::min(low, p.low.value_or(p.value));
    return low;
  };
  auto highest = [](const QList<ChartPoint>& points) {
    double high = -std::numeric_limits<double>::infinity();
    for (const ChartPoint& p : points) high = std::max(high, p.high.value_or(p.value));
    return high;
  };

  const ChartPoint& last = first.back();
  QString latest = shown(last.value);
  if (pair) latest += u'/' + shown(second.back().value);
  QString when = Fmt::date(isoDay(last.date));
  if (sample && last.time) when += QStringLiteral(", ") + *last.time;
  tiles.append({pair ? QStringLiteral("Latest (systolic/diastolic)") : QStringLiteral("Latest"),
                withUnit(latest), when});

  QString average = shown(mean(first));
  if (pair) average += u'/' + shown(mean(second));
  tiles.append({cumulative ? QStringLiteral("Average per day") : QStringLiteral("Average"), withUnit(average),
                periodPhrase});

  if (first.size() != 1) {
    QString range;
    if (pair) {
      range = shown(lowest(first)) + u'\u2013' + shown(highest(first)) + QStringLiteral(" / ") +
              shown(lowest(second)) + u'\u2013' + shown(highest(second));
    } else {
      range = shown(lowest(first)) + QStringLiteral(" \u2013 ") + shown(highest(first));
    }
    tiles.append({QStringLiteral("Lowest \u2013 highest"), withUnit(range),
                  Fmt::grouped(QString::number(first.size())) + u' ' +
                      (sample ? QStringLiteral("readings") : QStringLiteral("days"))});
  }
  return tiles;
}

QList<QPair<QString, Smoothing>> groupingOptions(bool sample, bool cumulative) {
  QList<QPair<QString, Smoothing>> options{
      {QStringLiteral("Auto (by period)"), Smoothing::automatic},
      {sample ? QStringLiteral("Every reading") : QStringLiteral("Every day"), Smoothing::raw},
      {QStringLiteral("Weekly average"), Smoothing::weekly},
      {QStringLiteral("Monthly average"), Smoothing::monthly},
  };
  if (!cumulative) options.append({QStringLiteral("30-day rolling average"), Smoothing::rolling});
  return options;
}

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
  if (!isSampleType(type, types)) {
    const auto row = info(type, types);
    if (!row || row->measurement != QLatin1String("daily")) return std::nullopt;
  }
  const QString candidate = type == HealthPseudoType::bloodPressure
                                ? QStringLiteral("Blood pressure systolic")
                                : ActivityData::name(type, types);
  if (analytes.contains(candidate)) return candidate;
  return std::nullopt;
}

// ---- Workouts ----

WidthClass widthClass(int width) {
  if (width < 620) return WidthClass::narrow;
  if (width < 700) return WidthClass::compact;
  if (width < 820) return WidthClass::regular;
  return WidthClass::wide;
}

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
      return w.minutes > 0 && truncatable(w.minutes) ? wholeText(w.minutes) + QStringLiteral(" min") : dash;
    case WorkoutKey::km:
      return w.km > 0 && std::isfinite(w.km) ? QString::asprintf("%.1f km", w.km) : dash;
    case WorkoutKey::kcal:
      return w.kcal > 0 && truncatable(w.kcal) ? Fmt::grouped(wholeText(w.kcal)) + QStringLiteral(" kcal")
                                               : dash;
    case WorkoutKey::avgHR: {
      if (!(w.avgHR > 0) || !truncatable(w.avgHR)) return dash;
      QString text = wholeText(w.avgHR);
      if (w.maxHR > 0 && truncatable(w.maxHR)) text += QStringLiteral(" · ") + wholeText(w.maxHR);
      if (width != WidthClass::narrow) text += QStringLiteral(" bpm");
      return text;
    }
    case WorkoutKey::source:
      return w.source;
  }
  return {};
}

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
    return sort.ascending ? less(a, b) : less(b, a);
  });
  return shown;
}

QList<ChartSeries> workoutHeartSeries(const QList<Workout>& workouts) {
  auto pointOf = [](const Workout& w, double value, const QString& label) -> std::optional<ChartPoint> {
    if (!(value > 0) || !std::isfinite(value)) return std::nullopt;
    const auto date = instantOf(w.start);
    if (!date) return std::nullopt;
    ChartPoint point;
    point.date = *date;
    point.value = value;
    point.unit = QStringLiteral("bpm");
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
  for (int k = 0; k < 2; ++k) {
    QList<ChartPoint> points;
    for (const Workout& w : workouts) {
      if (auto point = pointOf(w, k == 0 ? w.avgHR : w.maxHR, kinds[k].second)) points.append(*point);
    }
    if (points.isEmpty()) continue;
    ChartSeries s;
    s.name = kinds[k].first;
    s.color = k == 0 ? ChartColor(SeriesColor::appleHealth) : ChartColor(SeriesColor::secondary);
    s.points = sortedByDate(points);
    s.countNoun = QStringLiteral("workouts");
    series.append(s);
  }
  return series;
}

QString countLine(int shown, int total, const QString& periodPhrase) {
  return QStringLiteral("%1 of %2, %3").arg(shown).arg(total).arg(periodPhrase);
}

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
  const fs::path relative = fs::path(relativePath.toStdString()).lexically_normal();
  bool escapes = relative.is_absolute() || relative.empty();
  for (const fs::path& part : relative) escapes = escapes || part == "..";
  const fs::path file = fs::weakly_canonical(paths->root() / relative, ec);
  const auto [end, at] = std::mismatch(folder.begin(), folder.end(), file.begin(), file.end());
  if (escapes || ec || end != folder.end() || at == file.end()) {
    waveform.error = missing;
    return waveform;
  }
  if (const auto content = text::readFile(file)) {
    // The unit line comes before the values; only microvolts are drawn as such.
    for (const QString& raw : QString::fromUtf8(content->data(), static_cast<qsizetype>(content->size()))
                                  .left(4096)
                                  .split(QLatin1Char('\n'))) {
      const QString line = raw.trimmed();
      if (!line.startsWith(QLatin1String("Unit"), Qt::CaseInsensitive)) continue;
      const QString unit = line.section(QLatin1Char(','), 1).trimmed().remove(QLatin1Char('"'));
      const bool micro = unit == QStringLiteral("\u00B5V") || unit == QStringLiteral("\u03BCV") ||
                         unit.compare(QLatin1String("uV"), Qt::CaseInsensitive) == 0;
      if (!unit.isEmpty() && !micro) {
        waveform.error = QStringLiteral("This ECG file gives its values in \u201C") + unit +
                         QStringLiteral("\u201D rather than microvolts (\u00B5V), so it cannot be drawn.");
        return waveform;
      }
      break;
    }
  }
  const auto [values, rate] = AppleHealthImporter::ecgSamples(file);
  waveform.samples.reserve(static_cast<qsizetype>(values.size()));
  for (double v : values) waveform.samples.append(v);
  waveform.rate = effectiveRate(rate);
  if (waveform.samples.isEmpty())
    waveform.error = QStringLiteral("No waveform samples were found in this file.");
  return waveform;
}

QList<EcgWindow> windows(qsizetype sampleCount, double rate) {
  const double r = effectiveRate(rate);
  const auto total = static_cast<long long>(std::trunc(static_cast<double>(sampleCount) / r));
  QList<EcgWindow> list;
  for (long long start = 0; start < std::max<long long>(total, 1); start += 10) {
    const long long end = std::min(total, start + 10);
    list.append({static_cast<int>(start), QStringLiteral("%1\u2013%2 s").arg(start).arg(end)});
  }
  return list;
}

QList<QPointF> visiblePoints(const QList<double>& samples, double rate, int window) {
  const double r = effectiveRate(rate);
  const auto first = static_cast<qsizetype>(std::trunc(r * window));
  const auto end = std::min(samples.size(), static_cast<qsizetype>(std::trunc(r * (window + 10))));
  QList<QPointF> points;
  if (first >= end) return points;
  points.reserve((end - first + 1) / 2);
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
  const double margin = std::max(0.1 * (high - low), 0.1);
  return {low - margin, high + margin};
}

// ---- Loading ----

Loaded load(Database& db, const QString& type) {
  Loaded loaded;
  for (const Row& row : rowsOrNone(db, "SELECT * FROM health_types")) {
    loaded.types.append(healthTypeOf(row));
  }
  if (type == HealthPseudoType::workouts) {
    int position = 0;
    for (const Row& row : rowsOrNone(db, "SELECT * FROM health_workouts ORDER BY start_at DESC")) {
      Workout w;
      w.id = position++;
      w.start = columnText(row, "start_at");
      w.activity = columnText(row, "activity");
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
    for (const Row& row : rowsOrNone(
             db,
             "SELECT s.start_at, t.name, s.value_num, s.source FROM health_samples s JOIN health_types t ON "
             "t.type = s.type\n WHERE s.type IN "
             "('HKCategoryTypeIdentifierIrregularHeartRhythmEvent','"
             "HKCategoryTypeIdentifierHighHeartRateEvent',"
             "\n                  "
             "'HKCategoryTypeIdentifierLowHeartRateEvent','HKCategoryTypeIdentifierLowCardioFitnessEvent')\n "
             "ORDER BY s.start_at DESC")) {
      loaded.events.append({columnText(row, "start_at"), columnText(row, "name"), row.real("value_num"),
                            columnText(row, "source")});
    }
  }
  return loaded;
}

std::optional<int> pendingRecording(const QList<EcgRecording>& ecgs, const QString& date) {
  for (qsizetype i = 0; i < ecgs.size(); ++i) {
    if (ecgs[i].recordedAt.startsWith(date)) return static_cast<int>(i);
  }
  return std::nullopt;
}

}  // namespace HealthDetail

}  // namespace orvane::app
