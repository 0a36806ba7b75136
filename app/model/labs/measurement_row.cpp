/*
 * Turns a query's result row into a MeasurementRow and answers what is asked of it: its moment,
 * its place in the oldest-first order, its meal timing, its printed text and its family. A moment
 * is tried from the strictest written form to the loosest and ends at local midnight of the stored
 * day. Meal timing goes from a stored correction to the name and then to the sample's metadata.
 * The costly answers (unit keys, day moments, meals read from names, metadata values) are kept in
 * per-thread tables that are emptied when they grow too large, so threads share none of them and
 * need no lock.
 */
#include "model/labs/measurement_row.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "core/library/unit_key.h"
#include "core/store/database.h"
#include "kit/format.h"
#include "kit/std_text.h"

namespace orvane::app {

namespace {

// Matched by prefix, so "apple_health_daily" counts as well as "apple_health".
bool isAppleHealth(const QString& source) {
  return source.startsWith(QLatin1String("apple_health"));
}

// A meter's time as meters write it: "yyyy-MM-ddTHH:mm:ss" then "Z", "+hh:mm" or "+hhmm", digits only.
// Read without building a QDateTime; anything else is left to the full reading.
std::optional<Instant> zonedInstant(QStringView text) {
  // Gives -1 as soon as a character is not an ASCII digit, which the callers below test as a
  // negative number.
  auto digits = [&text](qsizetype from, qsizetype count) -> int {
    int n = 0;
    for (qsizetype i = from; i < from + count; ++i) {
      const char16_t c = text[i].unicode();
      if (c < u'0' || c > u'9') return -1;
      n = n * 10 + (c - u'0');
    }
    return n;
  };
  // The three lengths are "Z" (20), "+hhmm" (24) and "+hh:mm" (25) after 19 characters of date and
  // time. Testing the length first is what makes the fixed positions below valid to read.
  if (text.size() != 20 && text.size() != 24 && text.size() != 25) return std::nullopt;
  if (text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':')
    return std::nullopt;
  const int year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  const int hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
  int offset = 0;
  if (text.size() == 20) {
    if (text[19] != u'Z') return std::nullopt;
  } else {
    const QChar sign = text[19];
    if (sign != u'+' && sign != u'-') return std::nullopt;
    if (text.size() == 25 && text[22] != u':') return std::nullopt;
    const int h = digits(20, 2);
    // The minutes are the last two characters in both forms, with or without the colon. "-0530"
    // gives -(5 * 3600 + 30 * 60) = -19800.
    const int m = digits(text.size() - 2, 2);
    if (h < 0 || m < 0 || h > 23 || m > 59) return std::nullopt;
    offset = (h * 3600 + m * 60) * (sign == u'-' ? -1 : 1);
  }
  // Digits alone do not make a date: "2023-02-30" or a second of 60 is turned away here and left
  // to the slower reading in momentOf.
  if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second)) return std::nullopt;
  // Whole days since 1970 plus the time of day, less the offset to reach UTC.
  // 1970-01-02T01:00:00+02:00 gives 86400 + 3600 - 7200 = 82800.
  const qint64 seconds = (QDate(year, month, day).toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 +
                         hour * 3600 + minute * 60 + second - offset;
  return instantOfUnixSeconds(seconds);
}

// A row without a time is ordered as its date followed by "T99" (after every time of the day);
// compared in place, without building that text.
int compareTimes(const OrderKey& a, const OrderKey& b) {
  // Each key is read as a head and a tail laid end to end. "2024-03-05" without a time acts as
  // "2024-03-05T99" and so follows "2024-03-05T23:59:00", because '9' is above '2'.
  static const QString late = QStringLiteral("T99");
  const QStringView aHead = a.at.isEmpty() ? a.date : a.at;
  const QStringView aTail = a.at.isEmpty() ? QStringView(late) : QStringView();
  const QStringView bHead = b.at.isEmpty() ? b.date : b.at;
  const QStringView bTail = b.at.isEmpty() ? QStringView(late) : QStringView();
  const qsizetype aSize = aHead.size() + aTail.size();
  const qsizetype bSize = bHead.size() + bTail.size();
  for (qsizetype i = 0; i < std::min(aSize, bSize); ++i) {
    const QChar x = i < aHead.size() ? aHead[i] : aTail[i - aHead.size()];
    const QChar y = i < bHead.size() ? bHead[i] : bTail[i - bHead.size()];
    if (x != y) return x < y ? -1 : 1;
  }
  return aSize < bSize ? -1 : (aSize > bSize ? 1 : 0);
}

}  // namespace

QString unitKeyOf(const QString& unit) {
  // A few units are asked for many thousands of times: each one is worked out once per thread, and
  // rows read together share one unit text, which is then known without hashing it.
  thread_local QHash<QString, QString> keys;
  thread_local QString lastUnit, lastKey;
  // Equal data pointers and sizes mean the same text: lastUnit shares the buffer, so it cannot be
  // freed and reused for another unit meanwhile. A null unit goes to the table, since lastUnit
  // itself starts out null before a key is known.
  if (!unit.isNull() && unit.constData() == lastUnit.constData() && unit.size() == lastUnit.size())
    return lastKey;
  auto it = keys.constFind(unit);
  if (it == keys.constEnd()) {
    // Emptied before the insert, so that the iterator taken from it stays valid.
    if (keys.size() > 4096) keys.clear();
    it = keys.insert(unit, QString::fromStdString(UnitKey::of(unit.toStdString())));
  }
  lastUnit = unit;
  lastKey = *it;
  return lastKey;
}

namespace {

// Local midnight of a stored day. A chart of years asks it for every result without a time, each
// time through mktime under a lock all threads share (the chart's and the table's slices waited on
// it in turn): it is kept per thread for a few seconds, so that a zone set since still shows.
std::optional<Instant> dayInstant(const QString& date) {
  struct Kept {
    QHash<QString, std::optional<Instant>> days;
    std::chrono::steady_clock::time_point since;
  };
  thread_local Kept kept;
  const auto now = std::chrono::steady_clock::now();
  // The five seconds run from the last clearing, not from when a day was added, so a day is never
  // kept longer than that after being worked out.
  if (now - kept.since > std::chrono::seconds(5) || kept.days.size() > 16384) {
    kept.days.clear();
    kept.since = now;
  }
  // A date that could not be read is kept too, as an empty moment, and is not tried again until
  // the next clearing.
  if (const auto it = kept.days.constFind(date); it != kept.days.constEnd()) return *it;
  std::optional<Instant> made;
  if (auto day = Fmt::chartDate(date)) made = instantOf(*day);
  kept.days.insert(date, made);
  return made;
}

}  // namespace

// The forms are tried in order: a meter's zoned time, a full timestamp, a local time with seconds,
// a local time without them. A text that none of them reads does not fail the call; the stored day
// answers instead.
std::optional<Instant> momentOf(const std::optional<QString>& at, const QString& date) {
  if (at) {
    if (const auto instant = zonedInstant(*at)) return instant;
  }
  if (at && at->size() > 18) {
    if (auto stamp = Fmt::timestamp(*at)) return instantOf(*stamp);
    // Without a zone the time is the local one (a log's readings, not UTC midnight).
    const QDateTime local = QDateTime::fromString(at->left(19), Qt::ISODate);
    if (local.isValid()) return instantOf(local);
  }
  // Sixteen characters are a time without seconds, such as "2024-03-05T08:30", too short for the
  // branch above.
  if (at && at->size() == 16 && at->at(10) == u'T') {
    QDateTime local = QDateTime::fromString(*at, QStringLiteral("yyyy-MM-ddTHH:mm"));
    if (local.isValid()) return instantOf(local);
  }
  return dayInstant(date);
}

QString timeOf(const std::optional<QString>& at) {
  // Cut out as written, with no change of zone: "2024-03-05T08:30:00+02:00" gives "08:30". The
  // characters are not checked to be digits.
  if (at && at->size() > 15 && at->at(10) == u'T') return at->mid(11, 5);
  return {};
}

// The printed text says something the number does not ("<5", "5.4 (H)"); "5,4" for 5.4 does not.
std::optional<QString> originalText(const MeasurementRow& row) {
  if (!row.isRecord()) return std::nullopt;
  return originalText(row.value, row.valueText);
}

// Compares twice, first as text and then as a number, so that "5.40" for 5.4 also counts as saying
// nothing more. "<5" does not read as a number and is returned. So is "1,250" for 1250, because
// its comma becomes a point and it reads as 1.25. What is returned is the text as printed, with
// its commas.
std::optional<QString> originalText(std::optional<double> value, const QString& valueText) {
  if (!value || valueText.isEmpty()) return std::nullopt;
  QString printed = valueText;
  printed.replace(QLatin1Char(','), QLatin1Char('.'));
  if (printed == Fmt::number(*value)) return std::nullopt;
  bool ok = false;
  const double read = printed.trimmed().toDouble(&ok);
  if (ok && read == *value) return std::nullopt;
  return valueText;
}

// 5.25 to one decimal becomes 52.5, then 53, then 5.3; -5.25 gives -5.3.
double roundedTo(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;  // std::round rounds halves away from zero
}

// The key holds views of the row's date and time, so the row must outlive it and keep both texts
// unchanged.
OrderKey orderKey(const MeasurementRow& row) {
  return {row.date, row.value.has_value(), row.at, row.source == QLatin1String("document")};
}

// The day decides first, compared as text, which follows the calendar for dates written year
// first. Within a day a row without a value comes before one with a value, even if its time is
// later. Then the time decides, and at the same time a document ranks as the newer.
int compareOldestFirst(const OrderKey& a, const OrderKey& b) {
  if (a.date != b.date) return a.date < b.date ? -1 : 1;
  if (a.hasValue != b.hasValue) return a.hasValue ? 1 : -1;
  if (const int c = compareTimes(a, b); c != 0) return c;
  return a.isDocument == b.isDocument ? 0 : (a.isDocument ? 1 : -1);
}

// Strictly less: equal keys give false both ways round, as the standard sorting algorithms
// require.
bool oldestFirstKeys(const OrderKey& a, const OrderKey& b) {
  return compareOldestFirst(a, b) < 0;
}

// ---------------------------------------------------------------------------------------------
// Rows

MeasurementRow MeasurementRow::from(const Row& row) {
  MeasurementRow r;
  r.name = fromStd(row.string("name"));
  r.date = fromStd(row.string("date"));
  r.value = row.real("value");
  r.valueText = fromStd(row.string("value_text"));
  r.unit = fromStd(row.string("unit"));
  r.source = fromStd(row.string("source"));
  r.detail = fromStd(row.string("detail"));
  r.docID = fromStd(row.string("doc_id"));
  if (auto page = row.int64("page")) r.page = static_cast<int>(*page);
  r.flag = fromStd(row.string("flag"));
  r.refRange = fromStd(row.string("ref_range"));
  r.at = fromStd(row.string("at"));
  r.metadata = fromStd(row.string("metadata"));
  r.unitOriginal = fromStd(row.string("unit_original"));
  r.valueOriginal = row.real("value_original");
  r.docDate = fromStd(row.string("doc_date"));
  r.healthSampleKey = row.int64("health_sample_key");
  r.glucoseMealTime = fromStd(row.string("glucose_meal_time"));
  return r;
}

bool MeasurementRow::isRecord() const {
  return source == QLatin1String("document") || source == QLatin1String("manual_log");
}

// The first row has a place of its own, so a group of one allocates nothing. Only addresses are
// kept: the rows must outlive the group and must not move, as they would if their vector grew.
void MeasurementGroup::add(const MeasurementRow& row) {
  if (!first_)
    first_ = &row;
  else
    more_.push_back(&row);
}

void MeasurementGroup::append(const MeasurementGroup& other) {
  for (const MeasurementRow& row : other) add(row);
}

// ---------------------------------------------------------------------------------------------
// Meal timing

namespace Meals {

// Written out by hand, so a new MealTime has to be added here as well.
const QList<MealTime>& allTimes() {
  static const QList<MealTime> all{MealTime::fasting,    MealTime::beforeMeal,  MealTime::afterBreakfast,
                                   MealTime::afterLunch, MealTime::afterDinner, MealTime::afterMeal,
                                   MealTime::notStated};
  return all;
}

bool isAfterMeal(MealTime meal) {
  return group(meal) == MealGroup::after;
}

namespace {

// The order of the tests decides when several words occur: "Fasting glucose before breakfast" is
// fasting, and "postprandial, lunch" is after lunch rather than the vaguer after a meal. The words
// must be lower case, as the name is lowered first.
std::optional<MealTime> mealOfName(const QString& name) {
  const QString n = name.toLower();
  auto any = [&n](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&n](const char* w) { return n.contains(QString::fromUtf8(w)); });
  };
  if (any({"fasting", "nalačno", "nalacno"})) return MealTime::fasting;
  if (any({"breakfast"})) return MealTime::afterBreakfast;
  if (any({"lunch"})) return MealTime::afterLunch;
  if (any({"dinner", "supper"})) return MealTime::afterDinner;
  if (any({"postprandial", "after meal", "after a meal"})) return MealTime::afterMeal;
  if (any({"before meal", "preprandial"})) return MealTime::beforeMeal;
  return std::nullopt;
}

// A meter's readings all carry the same few names: each name is read once per thread.
std::optional<MealTime> cachedMealOfName(const QString& name) {
  thread_local QHash<QString, std::optional<MealTime>> meals;
  if (const auto it = meals.constFind(name); it != meals.constEnd()) return *it;
  if (meals.size() > 4096) meals.clear();
  // Names that say nothing of a meal are kept as well, as an empty answer.
  return *meals.insert(name, mealOfName(name));
}

}  // namespace

// The name outranks the metadata: "Glucose after lunch" stays after lunch even if the sample says
// "1". The metadata is asked for Apple Health sources alone.
MealTime of(const QString& name, const QString& source, const QString& metadata) {
  if (const auto meal = cachedMealOfName(name)) return *meal;
  if (isAppleHealth(source)) {
    const auto meal = HealthMetadata::stringValue(QStringLiteral("HKBloodGlucoseMealTime"), metadata);
    if (meal == QLatin1String("1")) return MealTime::beforeMeal;
    if (meal == QLatin1String("2")) return MealTime::afterMeal;
  }
  return MealTime::notStated;
}

MealTime of(const QString& glucoseMealTime, const QString& name, const QString& source,
            const QString& metadata) {
  // An empty or unknown correction matches none of these and leaves the decision to the name,
  // source and metadata.
  if (glucoseMealTime == QLatin1String("fasting")) return MealTime::fasting;
  if (glucoseMealTime == QLatin1String("before_meal")) return MealTime::beforeMeal;
  if (glucoseMealTime == QLatin1String("after_meal")) return MealTime::afterMeal;
  return of(name, source, metadata);
}

MealTime of(const MeasurementRow& row) {
  return of(row.glucoseMealTime, row.name, row.source, row.metadata);
}

MealGroup group(MealTime meal) {
  switch (meal) {
    case MealTime::fasting:
    case MealTime::beforeMeal:
      return MealGroup::before;
    case MealTime::notStated:
      return MealGroup::notStated;
    // Takes in the four after-meal times, and would also take in a MealTime added later without a
    // case of its own.
    default:
      return MealGroup::after;
  }
}

AppearanceColor color(MealGroup group) {
  switch (group) {
    case MealGroup::before:
      return MealGroupColor::before;
    case MealGroup::after:
      return MealGroupColor::after;
    case MealGroup::notStated:
      return MealGroupColor::notStated;
  }
  return MealGroupColor::notStated;
}

}  // namespace Meals

namespace HealthMetadata {

namespace {

std::optional<QString> parsedValue(const QString& key, const QString& metadata) {
  const QJsonDocument document = QJsonDocument::fromJson(metadata.toUtf8());
  if (!document.isObject()) return std::nullopt;
  const QJsonObject object = document.object();
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  const QJsonValue value = *it;
  if (value.isString()) return value.toString();
  // Seventeen digits keep a double exact and still write 1 as "1", which Meals::of compares with.
  // The exponent loses its plus: 1e20 is written "1e20".
  if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17).replace(QStringLiteral("e+"), "e");
  if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  return std::nullopt;
}

}  // namespace

std::optional<QString> stringValue(const QString& key, const QString& metadata) {
  if (metadata.isEmpty()) return std::nullopt;
  // A key is written as it is unless the text escapes characters: a text without it has no value.
  if (!metadata.contains(key) && !metadata.contains(QLatin1Char('\\'))) return std::nullopt;
  // A meter's samples repeat a few metadata texts: each is read once per key and thread.
  thread_local std::vector<std::pair<QString, QHash<QString, std::optional<QString>>>> byKey;
  auto entry = std::find_if(byKey.begin(), byKey.end(), [&key](const auto& e) { return e.first == key; });
  // `values` is bound after this insert, because a growing vector moves its entries.
  if (entry == byKey.end()) entry = byKey.insert(byKey.end(), {key, {}});
  auto& values = entry->second;
  if (const auto it = values.constFind(metadata); it != values.constEnd()) return *it;
  if (values.size() > 4096) values.clear();
  return *values.insert(metadata, parsedValue(key, metadata));
}

}  // namespace HealthMetadata

// ---------------------------------------------------------------------------------------------
// Families

namespace MetricFamily {

std::optional<QString> of(const QString& name) {
  const QString n = name.toLower();
  // Without regard to case, "Glucose, fasting" belongs to the family. "Glucose, urine" and
  // "Glucose-6-phosphate dehydrogenase" name other tests and are kept out by the words below.
  if (!n.contains(QLatin1String("glucose"))) return std::nullopt;
  for (const char* word : {"urine", "urinary", "glucose-6", "g6pd", "phosphate"})
    if (n.contains(QLatin1String(word))) return std::nullopt;
  return glucose;
}

}  // namespace MetricFamily

}  // namespace orvane::app
