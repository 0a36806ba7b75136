/*
 * Keeps a metric's measurements in little room: texts, zones and combinations of repeated fields
 * are stored once, and a row holds their positions beside its own value, moment and sample key. A
 * Builder fills the store, looking up what it already holds, and finish hands it over as
 * read-only. Reading goes the other way, with StoredRow and the store's methods putting a row
 * together from its positions. A moment is kept as digits and a zone number when it has the usual
 * form and as a text otherwise, and the row's zone tells which. newestFirstOrder sorts positions
 * rather than rows, and MetricGroups shares one store and grouping among its selections.
 */
#include "model/labs/measurement_store.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <string>

#include <QDate>
#include <QTime>

namespace orvane::app {

namespace {

// The longest zone text kept beside a moment's digits ("+02:00" and the like).
constexpr qsizetype kLongestZone = 8;

// ASCII digits alone, unlike QChar::isDigit, which accepts digits of other scripts that the
// arithmetic here would misread.
bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// "yyyy-MM-ddTHH:mm:ss" followed by a short zone: the digits as one number (in their order, so
// numbers order as the texts do) and where the zone begins. Anything else stays a text.
std::optional<std::int64_t> momentDigits(QStringView text) {
  // The length is tested before the fixed positions are read. The upper limit of 27 also bounds
  // what atView writes into its caller's buffer.
  if (text.size() < 19 || text.size() > 19 + kLongestZone) return std::nullopt;
  if (text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':')
    return std::nullopt;
  std::int64_t digits = 0;
  for (qsizetype i = 0; i < 19; ++i) {
    if (i == 4 || i == 7 || i == 10 || i == 13 || i == 16) continue;
    const char16_t c = text[i].unicode();
    if (!isDigit(c)) return std::nullopt;
    // "2024-03-05T08:30:15" becomes 20240305083015. Only the form is checked, so a month of 99
    // passes too, and moment() has to test the date itself.
    digits = digits * 10 + (c - u'0');
  }
  for (qsizetype i = 19; i < text.size(); ++i)
    if (text[i].unicode() >= 0x80) return std::nullopt;
  return digits;
}

// Seconds east of UTC of a zone as meters write it ("Z", "+hh:mm", "+hhmm"); none otherwise.
std::optional<int> zoneOffset(QStringView zone) {
  if (zone == u"Z") return 0;
  // An empty zone ends here without an offset, so moment() leaves such a time to momentOf, which
  // can read it as local.
  if (zone.size() != 5 && zone.size() != 6) return std::nullopt;
  const QChar sign = zone[0];
  if (sign != u'+' && sign != u'-') return std::nullopt;
  if (zone.size() == 6 && zone[3] != u':') return std::nullopt;
  // Counted from the end, so that one line serves "+0530" and "+05:30"; both give 5 * 3600 + 30 *
  // 60 = 19800.
  const qsizetype minutesAt = zone.size() - 2;
  for (qsizetype i : {qsizetype(1), qsizetype(2), minutesAt, minutesAt + 1})
    if (!isDigit(zone[i].unicode())) return std::nullopt;
  const int h = (zone[1].unicode() - u'0') * 10 + (zone[2].unicode() - u'0');
  const int m = (zone[minutesAt].unicode() - u'0') * 10 + (zone[minutesAt + 1].unicode() - u'0');
  if (h > 23 || m > 59) return std::nullopt;
  return (h * 3600 + m * 60) * (sign == u'-' ? -1 : 1);
}

// The 19 characters of a moment's digits.
void writeDigits(std::int64_t digits, char16_t* out) {
  static constexpr std::array<qsizetype, 14> positions{0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18};
  // Filled from the last digit back, taking the lowest digit each time. Leading zeros, which the
  // number does not hold, come back because all fourteen places are written.
  for (auto p = positions.rbegin(); p != positions.rend(); ++p) {
    out[*p] = static_cast<char16_t>(u'0' + digits % 10);
    digits /= 10;
  }
  out[4] = out[7] = u'-';
  out[10] = u'T';
  out[13] = out[16] = u':';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows as their columns read

bool StoredRow::hasAt() const {
  return store->hasAt(index);
}

QString StoredRow::at() const {
  return store->at(index);
}

bool StoredRow::isRecord() const {
  return store->isRecord(index);
}

// A copy that no longer depends on the store. The time is written out again from its digits here,
// which makes this dearer than reading single fields.
MeasurementRow StoredRow::row() const {
  MeasurementRow r;
  r.name = name;
  r.date = date;
  r.value = value;
  r.valueText = valueText;
  r.unit = unit;
  r.source = source;
  r.detail = detail;
  r.docID = docID;
  r.page = page;
  r.flag = flag;
  r.refRange = refRange;
  r.at = at();
  r.metadata = metadata;
  r.unitOriginal = unitOriginal;
  r.valueOriginal = valueOriginal;
  r.docDate = docDate;
  r.healthSampleKey = healthSampleKey;
  r.glucoseMealTime = glucoseMealTime;
  return r;
}

// ---------------------------------------------------------------------------------------------
// The store

StoredRow MeasurementStore::row(Index i) const {
  const Row& r = rows_[i];
  const Shape& s = shapes_[r.shape];
  // The values are given by place, so their order must follow StoredRow's. A field that was null
  // has position 0 and reads the null text kept there.
  return StoredRow{this,
                   i,
                   texts_[s.name],
                   texts_[r.date],
                   value(i),
                   texts_[s.valueText],
                   texts_[s.unit],
                   texts_[s.source],
                   texts_[s.detail],
                   texts_[s.docID],
                   s.page,
                   texts_[s.flag],
                   texts_[s.refRange],
                   texts_[s.metadata],
                   texts_[s.unitOriginal],
                   s.valueOriginal,
                   texts_[s.docDate],
                   r.flags & kHasSampleKey ? std::optional(r.sampleKey) : std::nullopt,
                   texts_[s.glucoseMealTime]};
}

// The buffer needs room for 27 characters: 19 of date and time and a zone of up to 8. The view
// points into that buffer or into the store's texts, depending on the row, so it must not outlive
// either.
QStringView MeasurementStore::atView(Index i, char16_t* buffer) const {
  const Row& r = rows_[i];
  if (r.zone == kNoMoment) return {};
  // For such a row `at` is a position in the texts, not digits; the zone has to be tested before
  // `at` is used.
  if (r.zone == kTextMoment) return texts_[static_cast<std::size_t>(r.at)];
  writeDigits(r.at, buffer);
  const QString& zone = zones_[r.zone].text;
  std::copy(zone.utf16(), zone.utf16() + zone.size(), buffer + 19);
  return QStringView(buffer, 19 + zone.size());
}

QString MeasurementStore::at(Index i) const {
  char16_t buffer[40];
  // Copied out before the buffer goes out of scope.
  return atView(i, buffer).toString();
}

MomentKey MeasurementStore::momentKey(Index i) const {
  const Row& r = rows_[i];
  if (r.zone == kNoMoment) return {};
  if (r.zone == kTextMoment) return {0, texts_[static_cast<std::size_t>(r.at)]};
  // The digits go above the 16 bits of the zone number; fourteen digits stay below 2^47, so the
  // shifted number fits. Adding 1 keeps 0 for rows without digits: digits 1 in zone 2 would give
  // 65536 + 2 + 1 = 65539. The same instant written in two zones, such as "Z" and "+00:00", has
  // two different keys.
  return {(static_cast<std::uint64_t>(r.at) << 16 | r.zone) + 1, {}};
}

std::optional<Instant> MeasurementStore::moment(Index i, const QString& date) const {
  const Row& r = rows_[i];
  if (r.zone != kNoMoment && r.zone != kTextMoment) {
    // As momentOf reads a meter's time, without writing it out.
    if (const auto offset = zones_[r.zone].offset) {
      // Taken apart from the right, two digits at a time: 20240305083015 gives second 15, minute
      // 30, hour 8 and day 5, which leaves 202403 for month 3 and year 2024.
      std::int64_t d = r.at;
      const int second = static_cast<int>(d % 100);
      d /= 100;
      const int minute = static_cast<int>(d % 100);
      d /= 100;
      const int hour = static_cast<int>(d % 100);
      d /= 100;
      const int day = static_cast<int>(d % 100);
      d /= 100;
      const int month = static_cast<int>(d % 100);
      const int year = static_cast<int>(d / 100);
      // Digits that are no real date or time fall through to momentOf, which may end at the given
      // day.
      if (QDate::isValid(year, month, day) && QTime::isValid(hour, minute, second)) {
        // The same sum as in zonedInstant. The two must stay alike, or a reading would move when
        // it is kept in a store.
        const qint64 seconds =
            (QDate(year, month, day).toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 + hour * 3600 +
            minute * 60 + second - *offset;
        return instantOfUnixSeconds(seconds);
      }
    }
  }
  return momentOf(hasAt(i) ? std::optional(at(i)) : std::nullopt, date);
}

QString MeasurementStore::timeText(Index i) const {
  const Row& r = rows_[i];
  if (r.zone == kNoMoment) return {};
  if (r.zone == kTextMoment) return timeOf(texts_[static_cast<std::size_t>(r.at)]);
  char16_t buffer[40];
  writeDigits(r.at, buffer);
  // Characters 11 to 15 are "HH:mm" as written, so the zone is neither needed nor applied.
  return QString(reinterpret_cast<const QChar*>(buffer + 11), 5);
}

// Counts the room reserved, not just the part in use. A text whose buffer is shared with other
// strings is counted in full.
std::size_t MeasurementStore::bytes() const {
  std::size_t total = sizeof(*this) + rows_.capacity() * sizeof(Row) + shapes_.capacity() * sizeof(Shape) +
                      texts_.capacity() * sizeof(QString) + zones_.capacity() * sizeof(Zone);
  for (const QString& text : texts_) total += static_cast<std::size_t>(text.capacity()) * sizeof(char16_t);
  for (const Zone& zone : zones_) total += static_cast<std::size_t>(zone.text.capacity()) * sizeof(char16_t);
  return total;
}

// ---------------------------------------------------------------------------------------------
// Building

struct MeasurementStore::Builder::State {
  std::shared_ptr<MeasurementStore> store = std::make_shared<MeasurementStore>();
  // These tables lead from a content to its position in the store and serve building alone; the
  // finished store does not carry them.
  QHash<QString, Index> texts;
  QHash<Shape, Index> shapes;
  QHash<QString, std::uint16_t> zones;
  // The text last asked for in each column, as given: a run of equal texts is looked up once.
  struct Last {
    QString text;
    bool null = true;
    Index index = 0;
    bool known = false;
    std::string bytes;  // as last given in UTF-8
    bool bytesKnown = false;
  };
  // One slot for each column number. Slot 31 serves moments kept as texts and slot 30 the texts of
  // append, apart from the columns of a row.
  std::array<Last, 32> last;
  Shape lastShape;
  Index lastShapeIndex = 0;
  bool lastShapeKnown = false;
  // This value means that no zone has been looked up yet.
  std::uint16_t lastZone = kNoMoment;
  QString lastZoneText;
};

MeasurementStore::Builder::Builder() : s_(std::make_unique<State>()) {
  s_->store->texts_.emplace_back();  // 0: null
}

MeasurementStore::Builder::~Builder() = default;

MeasurementStore::Index MeasurementStore::Builder::text(int column, QStringView text, bool null) {
  State& s = *s_;
  // Null is position 0 and is not in the table. An empty text that is not null gets a position of
  // its own, so the two stay distinct.
  if (null) return 0;
  State::Last& last = s.last[static_cast<std::size_t>(column) % s.last.size()];
  if (last.known && !last.null && last.text == text) return last.index;
  const QString made = text.toString();
  auto it = s.texts.constFind(made);
  if (it == s.texts.constEnd()) {
    // The position is the size before the text is added, so the insert and the push_back must stay
    // together and in this order.
    it = s.texts.insert(made, static_cast<Index>(s.store->texts_.size()));
    s.store->texts_.push_back(made);
  }
  last.text = made;
  last.null = false;
  last.index = *it;
  last.known = true;
  // The bytes kept belong to the text just replaced; left as known, they would make textUtf8
  // return this new position for the old bytes.
  last.bytesKnown = false;
  return *it;
}

MeasurementStore::Index MeasurementStore::Builder::textUtf8(int column, std::string_view bytes, bool null) {
  if (null) return 0;
  State::Last& last = s_->last[static_cast<std::size_t>(column) % s_->last.size()];
  // Compares the bytes as given, so a repeated value is neither converted to UTF-16 nor hashed.
  if (last.bytesKnown && last.known && !last.null && last.bytes == bytes) return last.index;
  const Index index =
      text(column, QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())), false);
  // Set after the call to text, which marks the bytes as unknown whenever it changes the slot.
  last.bytes.assign(bytes);
  last.bytesKnown = true;
  return index;
}

void MeasurementStore::Builder::add(const Shape& shape, Index date, std::optional<double> value,
                                    QStringView at, bool atNull,
                                    std::optional<std::int64_t> healthSampleKey) {
  State& s = *s_;
  MeasurementStore& store = *s.store;
  Row row;
  // Neighbouring rows often differ in time and value alone; equal combinations in a row are then
  // looked up once.
  if (!s.lastShapeKnown || !(s.lastShape == shape)) {
    s.lastShapeIndex = shapeOf(shape);
    s.lastShape = shape;
    s.lastShapeKnown = true;
  }
  row.shape = s.lastShapeIndex;
  row.date = date;
  if (value) {
    row.value = *value;
    row.flags |= kHasValue;
  }
  if (healthSampleKey) {
    row.sampleKey = *healthSampleKey;
    row.flags |= kHasSampleKey;
  }
  // An empty time is treated like a null one, and the row keeps no moment.
  if (!atNull && !at.isEmpty()) {
    if (const auto digits = momentDigits(at)) {
      const QStringView zone = at.mid(19);
      // Looked up again when the zone differs from the previous row's, or when none has been
      // looked up yet.
      if (s.lastZone == kNoMoment || s.lastZoneText != zone) {
        s.lastZone = zoneOf(zone);
        s.lastZoneText = zone.toString();
      }
      // Past the zones a table of that many can tell apart, a moment stays a text.
      if (s.lastZone < kTextMoment) {
        row.at = *digits;
        row.zone = s.lastZone;
      }
    }
    // Reached with a time in another form or with a zone past the limit. `at` then holds the
    // position of the text, and the zone marks it as such.
    if (row.zone == kNoMoment) {
      row.at = text(31, at, false);
      row.zone = kTextMoment;
    }
  }
  if (store.rows_.size() == store.rows_.capacity())
    store.rows_.reserve(std::max<std::size_t>(1024, store.rows_.size() * 2));
  store.rows_.push_back(row);
}

void MeasurementStore::Builder::addUtf8(const Shape& shape, Index date, std::optional<double> value,
                                        std::optional<std::string_view> at,
                                        std::optional<std::int64_t> healthSampleKey) {
  // For ASCII a byte is a character, so the length in bytes is the length of the text and widening
  // byte by byte is a correct conversion.
  const auto ascii = [](std::string_view bytes) {
    return std::none_of(bytes.begin(), bytes.end(),
                        [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  };
  if (at && at->size() >= 19 && at->size() <= 19 + kLongestZone && ascii(*at)) {
    // Widened on the stack: a moment's digits and zone are read from there without a string of
    // their own.
    char16_t wide[19 + kLongestZone];
    for (std::size_t i = 0; i < at->size(); ++i) wide[i] = static_cast<char16_t>((*at)[i]);
    add(shape, date, value, QStringView(wide, static_cast<qsizetype>(at->size())), false, healthSampleKey);
    return;
  }
  // A missing time becomes a null text, and `!at` passes that on. Other times take this slower way
  // through a string and may still end up as digits or as a text.
  const QString text = at ? QString::fromUtf8(at->data(), static_cast<qsizetype>(at->size())) : QString();
  add(shape, date, value, text, !at, healthSampleKey);
}

MeasurementStore::Index MeasurementStore::Builder::shapeOf(const Shape& shape) {
  State& s = *s_;
  MeasurementStore& store = *s.store;
  auto it = s.shapes.constFind(shape);
  if (it == s.shapes.constEnd()) {
    // Given by place, in the order of the store's own Shape, which has the kind at its end.
    MeasurementStore::Shape kept{shape.name,     shape.valueText,     shape.unit,    shape.source,
                                 shape.detail,   shape.docID,         shape.flag,    shape.refRange,
                                 shape.metadata, shape.unitOriginal,  shape.docDate, shape.glucoseMealTime,
                                 shape.page,     shape.valueOriginal, Kind::other};
    const QString& source = store.texts_[shape.source];
    // Decided once for a combination, so that asking a row for its kind compares no texts. Apple
    // Health is matched by prefix, as in isAppleHealth; the other two must match in full.
    kept.kind = source == QLatin1String("document")                ? Kind::document
                : source == QLatin1String("manual_log")            ? Kind::log
                : source.startsWith(QLatin1String("apple_health")) ? Kind::health
                                                                   : Kind::other;
    it = s.shapes.insert(shape, static_cast<Index>(store.shapes_.size()));
    store.shapes_.push_back(kept);
  }
  return *it;
}

std::uint16_t MeasurementStore::Builder::zoneOf(QStringView zone) {
  State& s = *s_;
  MeasurementStore& store = *s.store;
  auto it = s.zones.constFind(zone.toString());
  if (it == s.zones.constEnd()) {
    it = s.zones.insert(zone.toString(), static_cast<std::uint16_t>(store.zones_.size()));
    // The offset is worked out once for a zone. A zone it cannot read is kept all the same,
    // without an offset, so that the time can be written out as it was.
    store.zones_.push_back({zone.toString(), zoneOffset(zone)});
  }
  return *it;
}

void MeasurementStore::Builder::append(const MeasurementStore& other) {
  // Texts, combinations and zones of the other store by their positions here; then its rows with
  // their positions changed.
  constexpr int kAppended = 30;  // a column of its own for the texts looked up here
  std::vector<Index> texts(other.texts_.size(), 0);
  // Starts at 1 because position 0 is the null text in both stores and already maps to 0.
  for (std::size_t i = 1; i < other.texts_.size(); ++i) texts[i] = text(kAppended, other.texts_[i], false);
  std::vector<Index> shapes(other.shapes_.size());
  for (std::size_t i = 0; i < other.shapes_.size(); ++i) {
    const MeasurementStore::Shape& o = other.shapes_[i];
    const Shape shape{texts[o.name],
                      texts[o.valueText],
                      texts[o.unit],
                      texts[o.source],
                      texts[o.detail],
                      texts[o.docID],
                      texts[o.flag],
                      texts[o.refRange],
                      texts[o.metadata],
                      texts[o.unitOriginal],
                      texts[o.docDate],
                      texts[o.glucoseMealTime],
                      o.page,
                      o.valueOriginal};
    shapes[i] = shapeOf(shape);
  }
  std::vector<std::uint16_t> zones(other.zones_.size());
  for (std::size_t i = 0; i < other.zones_.size(); ++i) zones[i] = zoneOf(other.zones_[i].text);
  // The next row added looks up its combination and zone afresh.
  s_->lastShapeKnown = false;
  s_->lastZone = kNoMoment;
  MeasurementStore& store = *s_->store;
  store.rows_.reserve(store.rows_.size() + other.rows_.size());
  for (std::size_t i = 0; i < other.rows_.size(); ++i) {
    Row row = other.rows_[i];
    row.shape = shapes[row.shape];
    row.date = texts[row.date];
    if (row.zone == kTextMoment) {
      // Here `at` is a position in the other store's texts and has to be translated like the date;
      // digits mean the same in both stores and are copied as they are.
      row.at = texts[static_cast<std::size_t>(row.at)];
    } else if (row.zone != kNoMoment) {
      row.zone = zones[row.zone];
      // Past the zones a table of that many can tell apart, a moment stays a text.
      if (row.zone >= kTextMoment) {
        // Read from the other store under its own zone number, since the number here cannot be
        // kept in the row.
        row.at = text(31, other.at(static_cast<Index>(i)), false);
        row.zone = kTextMoment;
      }
    }
    store.rows_.push_back(row);
  }
}

void MeasurementStore::Builder::add(const MeasurementRow& r) {
  Shape shape;
  // The column numbers follow the order of MeasurementRow's fields, which is why those of page,
  // time and other fields that do not pass through here are left out. A new text field needs a
  // number below 30 that is not taken.
  auto kept = [this](int column, const QString& t) { return text(column, t, t.isNull()); };
  shape.name = kept(0, r.name);
  shape.valueText = kept(3, r.valueText);
  shape.unit = kept(4, r.unit);
  shape.source = kept(5, r.source);
  shape.detail = kept(6, r.detail);
  shape.docID = kept(7, r.docID);
  shape.page = r.page;
  shape.flag = kept(9, r.flag);
  shape.refRange = kept(10, r.refRange);
  shape.metadata = kept(12, r.metadata);
  shape.unitOriginal = kept(13, r.unitOriginal);
  shape.valueOriginal = r.valueOriginal;
  shape.docDate = kept(15, r.docDate);
  shape.glucoseMealTime = kept(17, r.glucoseMealTime);
  add(shape, kept(1, r.date), r.value, r.at, r.at.isNull(), r.healthSampleKey);
}

void MeasurementStore::Builder::reserveMore(std::size_t more) {
  // Counted on top of the rows already there, so that `more` rows can follow without moving them.
  s_->store->rows_.reserve(s_->store->rows_.size() + more);
}

std::size_t MeasurementStore::Builder::size() const {
  return s_->store->rows_.size();
}

const MeasurementStore& MeasurementStore::Builder::current() const {
  // The store still being filled: rows added later show through this reference, and references
  // into its vectors may not survive the next add.
  return *s_->store;
}

std::shared_ptr<const MeasurementStore> MeasurementStore::Builder::finish() {
  MeasurementStore& store = *s_->store;
  // Only what is kept: the rows' room trimmed to their number, unless it is a little more (copying
  // a sensor's years to let go of a few pages costs more than keeping them).
  if (store.rows_.capacity() > store.rows_.size() + store.rows_.size() / 8) {
    // With 1000 rows the limit is 1125: room for 1100 is left alone, room for 1200 is copied to a
    // vector of the right size.
    platform::LargeVector<Row> trimmed(store.rows_.begin(), store.rows_.end());
    store.rows_.swap(trimmed);
  }
  store.shapes_.shrink_to_fit();
  store.texts_.shrink_to_fit();
  std::shared_ptr<const MeasurementStore> done = std::move(s_->store);
  s_ = std::make_unique<State>();
  return done;
}

// ---------------------------------------------------------------------------------------------
// Order

platform::LargeVector<std::uint32_t> newestFirstOrder(const MeasurementStore& store,
                                                      platform::LargeVector<std::uint32_t> head) {
  // The rows after those of `head` (daily averages) are sorted and merged in; `head` is checked
  // first, and sorted too when it is not in order after all. Rows the order ranks equal go by the
  // order they were written, the later written as the newer: within `head` (newest first) the
  // earlier, and every row after `head`, which was read after it.
  platform::LargeVector<std::uint32_t> all = std::move(head);
  const std::size_t read = all.size();
  all.reserve(store.size());
  // This relies on `head` naming exactly the first `read` rows of the store, in whatever order;
  // otherwise rows would be missing or appear twice.
  for (std::size_t i = read; i < store.size(); ++i) all.push_back(static_cast<std::uint32_t>(i));
  // With three rows in `head`, places 0, 1 and 2 rank as 2, 1 and 0, and place 3 as 3: the first
  // of `head` is its latest, and the rows after it are later still.
  const auto written = [read](std::uint32_t a) -> std::size_t { return a < read ? read - 1 - a : a; };
  const auto before = [&store, &all, &written](std::uint32_t a, std::uint32_t b) {
    // Each key needs a buffer of its own, because its time may be a view into it while the two are
    // compared.
    char16_t aBuffer[40], bBuffer[40];
    const std::uint32_t x = all[a], y = all[b];
    const OrderKey aKey{store.date(x), store.value(x).has_value(), store.atView(x, aBuffer),
                        store.isDocument(x)};
    const OrderKey bKey{store.date(y), store.value(y).has_value(), store.atView(y, bBuffer),
                        store.isDocument(y)};
    const int c = compareOldestFirst(aKey, bKey);
    // The rank settles ties, so no two places compare equal and std::sort, which does not keep the
    // order of equals, still gives one definite result.
    return c != 0 ? c < 0 : written(a) < written(b);
  };
  const std::size_t count = all.size();
  platform::LargeVector<std::uint32_t> order(count);
  // Each row of `head` must come before its predecessor when read oldest first. A head of no rows
  // or one row passes untested.
  bool reversed = true;
  for (std::size_t i = 1; i < read && reversed; ++i)
    reversed = before(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - 1));
  if (reversed) {
    platform::LargeVector<std::uint32_t> first(read), rest(count - read);
    // Filled from the back: with three rows `first` is 2, 1, 0, which is `head` oldest first, as
    // the merge needs it.
    std::iota(first.rbegin(), first.rend(), 0u);
    std::iota(rest.begin(), rest.end(), static_cast<std::uint32_t>(read));
    std::sort(rest.begin(), rest.end(), before);
    // Both runs are in the order of `before`, so one pass joins them and the rows of `head` are
    // not sorted again.
    std::merge(first.begin(), first.end(), rest.begin(), rest.end(), order.begin(), before);
  } else {
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), before);
  }
  std::reverse(order.begin(), order.end());
  // Until here the numbers were places in `all`; now they become positions in the store.
  for (std::uint32_t& position : order) position = all[position];
  return order;
}

// ---------------------------------------------------------------------------------------------
// Groups

MetricGroups::MetricGroups()
    : store_(MeasurementStore::Builder().finish()), grouping_([] {
        auto none = std::make_shared<Grouping>();
        // A single 0 and no members stand for no groups. With an empty store beside it, neither
        // pointer is null in a default object.
        none->starts.push_back(0);
        return none;
      }()) {}

MetricGroups::MetricGroups(std::shared_ptr<const MeasurementStore> store,
                           std::shared_ptr<const Grouping> grouping)
    : store_(std::move(store)), grouping_(std::move(grouping)) {}

MetricGroups MetricGroups::picked(const platform::LargeVector<std::uint32_t>& positions) const {
  MetricGroups choice(store_, grouping_);
  // Marks picked_ as the list to go by, so that an empty choice stays empty instead of meaning all
  // groups.
  choice.all_ = false;
  choice.picked_.reserve(positions.size());
  // Translated by number(i), because this object may be a choice itself and its positions then
  // differ from those of the shared grouping. The order given is kept, and so are repeats.
  for (std::uint32_t i : positions) choice.picked_.push_back(number(i));
  return choice;
}

std::size_t MetricGroups::bytes() const {
  // The shared store and grouping count in full here, so adding up several choices of one metric
  // counts them more than once.
  return sizeof(*this) + store_->bytes() + sizeof(Grouping) +
         (grouping_->members.capacity() + grouping_->starts.capacity()) * sizeof(std::uint32_t) +
         picked_.capacity() * sizeof(std::uint32_t);
}

}  // namespace orvane::app
