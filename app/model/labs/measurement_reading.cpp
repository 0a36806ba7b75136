#include "model/labs/measurement_reading.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <numeric>
#include <thread>

#include <QDateTime>
#include <QHash>

#include "core/clinical/clinical.h"
#include "core/imports/health_series.h"
#include "core/store/schema.h"
#include "core/text/utf8.h"
#include "kit/std_text.h"
#include "model/column_texts.h"
#include "model/labs/metric_data.h"
#include "model/labs/result_grouping.h"

namespace orvane::app {

using platform::LargeVector;

// The position of the Apple Health samples among Schema::measurementSelects (documents, samples,
// daily values, logs).
constexpr std::size_t kSamplesSelect = 1;

const QList<QPair<QString, QString>>& dailyExtras() {
  static const QList<QPair<QString, QString>> extras{
      {QStringLiteral("Heart rate"), QStringLiteral("HKQuantityTypeIdentifierHeartRate")},
      {QStringLiteral("Heart rate recovery (1 min)"),
       QStringLiteral("HKQuantityTypeIdentifierHeartRateRecoveryOneMinute")}};
  return extras;
}

std::optional<QString> dailyExtra(const QString& name) {
  for (const auto& [catalogueName, type] : dailyExtras())
    if (catalogueName == name) return type;
  return std::nullopt;
}

std::vector<Row> rowsOf(Database& db, std::string_view sql, const SQLParams& params, std::stop_token stop) {
  try {
    return db.query(sql, params, std::nullopt, std::nullopt, stop);
  } catch (const DatabaseError& e) {
    if (stop.stop_requested()) throw Cancelled();
    return {};
  }
}

namespace {

// The names of the measurements view that may belong to the glucose family. The samples' names
// come from their kept counts: the view would read every sample to find them, a second and more
// over a sensor's years.
const std::string& familyNames() {
  static const std::string statement = [] {
    constexpr std::string_view like = " WHERE name LIKE '%glucose%'";
    const auto selects = Schema::measurementSelects();
    std::string text = "SELECT DISTINCT name FROM (";
    for (std::size_t i = 0; i < selects.size(); ++i) {
      if (i) text += "\nUNION ALL\n";
      if (i == kSamplesSelect) {
        text +=
            "SELECT t.name AS name FROM health_sample_counts c JOIN health_types t ON t.type = c.type"
            " WHERE t.measurement = 'sample' AND c.with_value > 0 AND t.name LIKE '%glucose%'";
      } else {
        text += "SELECT name FROM (" + std::string(selects[i]) + ")" + std::string(like);
      }
    }
    return text + ")";
  }();
  return statement;
}

}  // namespace

QStringList MetricFamily::members(const QString& name, Database& db, std::stop_token stop) {
  if (name != glucose) return {name};
  QStringList names;
  for (const Row& row : rowsOf(db, familyNames(), {}, stop)) {
    const auto member = row.string("name");
    if (member && of(fromStd(member)) == glucose) names.append(fromStd(member));
  }
  return names;
}

std::vector<MeasurementRow> measurementRows(const std::vector<Row>& rows) {
  std::vector<MeasurementRow> out;
  if (rows.empty()) return out;
  out.reserve(rows.size());
  const Row& layout = rows.front();
  struct Columns {
    std::optional<std::size_t> name, date, value, valueText, unit, source, detail, docID, page, flag,
        refRange, at, metadata, unitOriginal, valueOriginal, docDate, healthSampleKey, glucoseMealTime;
  } c{layout.position("name"),
      layout.position("date"),
      layout.position("value"),
      layout.position("value_text"),
      layout.position("unit"),
      layout.position("source"),
      layout.position("detail"),
      layout.position("doc_id"),
      layout.position("page"),
      layout.position("flag"),
      layout.position("ref_range"),
      layout.position("at"),
      layout.position("metadata"),
      layout.position("unit_original"),
      layout.position("value_original"),
      layout.position("doc_date"),
      layout.position("health_sample_key"),
      layout.position("glucose_meal_time")};
  static const SQLValue null;
  // Names, days, units and sources repeat from row to row: a text equal to the one above it in
  // its column shares that row's string instead of being converted again.
  struct Repeated {
    const std::string* last = nullptr;
    QString text;
  };
  Repeated name, date, valueText, unit, source, detail, docID, flag, refRange, unitOriginal, docDate, meal;
  for (const Row& row : rows) {
    const auto& values = row.values();
    auto at = [&values](const std::optional<std::size_t>& p) -> const SQLValue& {
      return p ? values[*p] : null;
    };
    auto text = [&at](const std::optional<std::size_t>& p) { return fromStd(at(p).asString()); };
    auto shared = [&at](const std::optional<std::size_t>& p, Repeated& repeated) {
      const std::string* t = at(p).textValue();
      if (!t) return fromStd(at(p).asString());
      if (!repeated.last || *repeated.last != *t) repeated.text = QString::fromStdString(*t);
      repeated.last = t;
      return repeated.text;
    };
    MeasurementRow r;
    r.name = shared(c.name, name);
    r.date = shared(c.date, date);
    r.value = at(c.value).asReal();
    r.valueText = shared(c.valueText, valueText);
    r.unit = shared(c.unit, unit);
    r.source = shared(c.source, source);
    r.detail = shared(c.detail, detail);
    r.docID = shared(c.docID, docID);
    if (auto page = at(c.page).asInt64()) r.page = static_cast<int>(*page);
    r.flag = shared(c.flag, flag);
    r.refRange = shared(c.refRange, refRange);
    r.at = text(c.at);
    r.metadata = text(c.metadata);
    r.unitOriginal = shared(c.unitOriginal, unitOriginal);
    r.valueOriginal = at(c.valueOriginal).asReal();
    r.docDate = shared(c.docDate, docDate);
    r.healthSampleKey = at(c.healthSampleKey).asInt64();
    r.glucoseMealTime = shared(c.glucoseMealTime, meal);
    out.push_back(std::move(r));
  }
  return out;
}

namespace {

// ---------------------------------------------------------------------------------------------
// One metric's rows, streamed from one statement into a compact store and put newest first
// here: sorting the view's rows in SQL costs as much as reading them.

// The columns a metric reads, in this order.
enum MetricColumn : std::size_t {
  cName,
  cDate,
  cValue,
  cValueText,
  cUnit,
  cSource,
  cDetail,
  cDocID,
  cPage,
  cFlag,
  cRefRange,
  cAt,
  cMetadata,
  cUnitOriginal,
  cValueOriginal,
  cDocDate,
  cHealthSampleKey,
  cGlucoseMealTime,
  kColumnCount
};
constexpr std::array<std::string_view, kColumnCount> kMetricColumnNames{"name",
                                                                        "date",
                                                                        "value",
                                                                        "value_text",
                                                                        "unit",
                                                                        "source",
                                                                        "detail",
                                                                        "doc_id",
                                                                        "page",
                                                                        "flag",
                                                                        "ref_range",
                                                                        "at",
                                                                        "metadata",
                                                                        "unit_original",
                                                                        "value_original",
                                                                        "doc_date",
                                                                        "health_sample_key",
                                                                        "glucose_meal_time"};

// A number cell as SQLValue reads it (a text is parsed the same way).
std::optional<double> realOf(const RowView::Cell& cell, const RowView& row, std::size_t column) {
  switch (cell.type) {
    case RowView::Type::null:
      return std::nullopt;
    case RowView::Type::real:
      return cell.real;
    case RowView::Type::integer:
      return static_cast<double>(cell.integer);
    default:
      return row.value(column).asReal();
  }
}

std::optional<std::int64_t> integerOf(const RowView::Cell& cell, const RowView& row, std::size_t column) {
  if (cell.type == RowView::Type::null) return std::nullopt;
  if (cell.type == RowView::Type::integer) return cell.integer;
  return row.value(column).asInt64();
}

// Two UTF-16 code units in the order of the code points they belong to (SQLite compares texts by
// their UTF-8 bytes): the same order except surrogates against the code units above them.
int compareUnits(char16_t x, char16_t y) {
  if (x == y) return 0;
  const bool xSurrogate = x >= 0xD800 && x < 0xE000, ySurrogate = y >= 0xD800 && y < 0xE000;
  if (x >= 0xD800 && y >= 0xD800 && xSurrogate != ySurrogate) return xSurrogate ? 1 : -1;
  return x < y ? -1 : 1;
}

// The texts a + aTail and b + bTail compared as SQLite compares them, without joining them.
int compareAsUtf8(QStringView a, QStringView b, QStringView aTail = {}, QStringView bTail = {}) {
  if (aTail.isEmpty() && bTail.isEmpty() && a == b) return 0;
  const qsizetype aSize = a.size() + aTail.size(), bSize = b.size() + bTail.size();
  for (qsizetype i = 0; i < std::min(aSize, bSize); ++i) {
    const char16_t x = (i < a.size() ? a[i] : aTail[i - a.size()]).unicode();
    const char16_t y = (i < b.size() ? b[i] : bTail[i - b.size()]).unicode();
    if (const int c = compareUnits(x, y); c != 0) return c;
  }
  return aSize < bSize ? -1 : (aSize > bSize ? 1 : 0);
}

// ORDER BY Clinical::newestFirst over the store's rows as read (every term descending, SQL's
// nulls smallest), without writing a row's moment out where its digits tell.
class NewestFirst {
 public:
  // `flags` per row: 1 date null, 2 at null, 4 value not null.
  NewestFirst(const MeasurementStore& store, const LargeVector<std::uint8_t>& flags)
      : store_(store), flags_(flags) {
    // Days are few: each is ranked once, as SQLite orders texts.
    std::vector<std::uint32_t> days;
    for (std::size_t i = 0; i < store.size(); ++i) {
      const std::size_t day = store.dateIndex(static_cast<std::uint32_t>(i));
      if (day >= rank_.size()) rank_.resize(day + 1, -1);
      if (rank_[day] < 0) {
        rank_[day] = 0;
        days.push_back(static_cast<std::uint32_t>(i));
      }
    }
    std::sort(days.begin(), days.end(), [&store](std::uint32_t a, std::uint32_t b) {
      return compareAsUtf8(store.date(a), store.date(b)) < 0;
    });
    int rank = 0;
    for (std::size_t k = 0; k < days.size(); ++k) {
      if (k > 0 && compareAsUtf8(store.date(days[k - 1]), store.date(days[k])) != 0) ++rank;
      rank_[store.dateIndex(days[k])] = rank;
    }
  }

  bool before(std::uint32_t a, std::uint32_t b) const {
    const std::uint8_t fa = flags_[a], fb = flags_[b];
    const bool aDateNull = fa & 1, bDateNull = fb & 1;
    if (aDateNull != bDateNull) return bDateNull;
    if (!aDateNull) {
      const int ra = rank_[store_.dateIndex(a)], rb = rank_[store_.dateIndex(b)];
      if (ra != rb) return ra > rb;
    }
    const bool aValue = fa & 4, bValue = fb & 4;
    if (aValue != bValue) return aValue;
    if (const int c = compareMoments(a, b); c != 0) return c > 0;
    return store_.isDocument(a) && !store_.isDocument(b);
  }

 private:
  // COALESCE(at, date || 'T99') of two rows of the same date; nulls first.
  int compareMoments(std::uint32_t a, std::uint32_t b) const {
    static const QString late = QStringLiteral("T99");
    const bool aAtNull = flags_[a] & 2, bAtNull = flags_[b] & 2;
    const bool aNull = aAtNull && (flags_[a] & 1), bNull = bAtNull && (flags_[b] & 1);
    if (aNull || bNull) return aNull == bNull ? 0 : (aNull ? -1 : 1);
    if (aAtNull && bAtNull) return 0;  // the same date and tail
    const MomentKey ka = store_.momentKey(a), kb = store_.momentKey(b);
    if (!aAtNull && !bAtNull && ka.number && kb.number) {
      // Digits in their order, then the zone texts.
      const std::uint64_t da = ka.number >> 16, db = kb.number >> 16;
      if (da != db) return da < db ? -1 : 1;
      if (ka.number == kb.number) return 0;
    }
    char16_t aBuffer[40], bBuffer[40];
    return compareAsUtf8(aAtNull ? QStringView(store_.date(a)) : store_.atView(a, aBuffer),
                         bAtNull ? QStringView(store_.date(b)) : store_.atView(b, bBuffer),
                         aAtNull ? QStringView(late) : QStringView(),
                         bAtNull ? QStringView(late) : QStringView());
  }

  const MeasurementStore& store_;
  const LargeVector<std::uint8_t>& flags_;
  std::vector<int> rank_;  // by the day's position among the texts
};

// A metric's rows as read into a store, with what ordering them needs.
struct ReadRows {
  MeasurementStore::Builder builder;
  LargeVector<std::uint8_t> flags;  // 1: date null, 2: at null, 4: value not null
  // False when a day or time is not plain text (SQL orders numbers and stray bytes its own way):
  // the caller then lets SQL sort.
  bool plain = true;
};

// Where each of the metric's columns stands in a statement's row; -1: the statement gives none
// (always NULL).
using ColumnPositions = std::array<int, kColumnCount>;

// A text column of the store, converted once per run of equal texts.
class StoredColumn {
 public:
  StoredColumn(MeasurementStore::Builder& builder, MetricColumn column, const ColumnPositions& positions)
      : builder_(builder), column_(column), position_(positions[column]) {}
  MeasurementStore::Index read(const RowView& row) {
    if (position_ < 0) return 0;
    return read(row.cell(static_cast<std::size_t>(position_)), row);
  }
  MeasurementStore::Index read(const RowView::Cell& cell, const RowView& row) {
    return last_(cell, row, static_cast<std::size_t>(std::max(position_, 0)),
                 [this](std::optional<std::string_view> text) -> MeasurementStore::Index {
                   if (!text) return 0;
                   return builder_.text(static_cast<int>(column_),
                                        QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size())),
                                        false);
                 });
  }

 private:
  MeasurementStore::Builder& builder_;
  MetricColumn column_;
  int position_;
  LastText<MeasurementStore::Index> last_;
};

// Streams the statement's rows into `read`; throws what the connection throws.
void readMetricRows(Database& db, const std::string& sql, const SQLParams& params,
                    const ColumnPositions& positions, std::stop_token stop, ReadRows& read) {
  MeasurementStore::Builder& builder = read.builder;
  StoredColumn name(builder, cName, positions), date(builder, cDate, positions),
      valueText(builder, cValueText, positions), unit(builder, cUnit, positions),
      source(builder, cSource, positions), detail(builder, cDetail, positions),
      docID(builder, cDocID, positions), flag(builder, cFlag, positions),
      refRange(builder, cRefRange, positions), unitOriginal(builder, cUnitOriginal, positions),
      docDate(builder, cDocDate, positions), meal(builder, cGlucoseMealTime, positions),
      metadata(builder, cMetadata, positions);
  auto isPlain = [](const RowView::Cell& cell) {
    return cell.type == RowView::Type::null ||
           (cell.type == RowView::Type::text && text::isValidUtf8(cell.text));
  };
  // Each cell is read once: every call into SQLite takes the connection's mutex.
  auto cellOf = [&positions](const RowView& row, MetricColumn column) {
    return positions[column] < 0 ? RowView::Cell() : row.cell(static_cast<std::size_t>(positions[column]));
  };
  db.forEachRow(sql, params, std::nullopt, std::nullopt, stop, [&](const RowView& row) {
    if (!read.plain) return;
    const RowView::Cell dateCell = cellOf(row, cDate), atCell = cellOf(row, cAt),
                        valueCell = cellOf(row, cValue);
    if (!isPlain(dateCell) || !isPlain(atCell)) {
      read.plain = false;
      return;
    }
    read.flags.push_back(static_cast<std::uint8_t>((dateCell.type == RowView::Type::null ? 1 : 0) |
                                                   (atCell.type == RowView::Type::null ? 2 : 0) |
                                                   (valueCell.type != RowView::Type::null ? 4 : 0)));
    MeasurementStore::Builder::Shape shape;
    shape.name = name.read(row);
    shape.valueText = valueText.read(row);
    shape.unit = unit.read(row);
    shape.source = source.read(row);
    shape.detail = detail.read(row);
    shape.docID = docID.read(row);
    if (positions[cPage] >= 0) {
      const auto p = static_cast<std::size_t>(positions[cPage]);
      if (auto page = integerOf(row.cell(p), row, p)) shape.page = static_cast<int>(*page);
    }
    shape.flag = flag.read(row);
    shape.refRange = refRange.read(row);
    shape.metadata = metadata.read(row);
    shape.unitOriginal = unitOriginal.read(row);
    if (positions[cValueOriginal] >= 0) {
      const auto p = static_cast<std::size_t>(positions[cValueOriginal]);
      shape.valueOriginal = realOf(row.cell(p), row, p);
    }
    shape.docDate = docDate.read(row);
    shape.glucoseMealTime = meal.read(row);
    std::optional<std::int64_t> sampleKey;
    if (positions[cHealthSampleKey] >= 0) {
      const auto p = static_cast<std::size_t>(positions[cHealthSampleKey]);
      sampleKey = integerOf(row.cell(p), row, p);
    }
    builder.addUtf8(
        shape, date.read(dateCell, row), realOf(valueCell, row, static_cast<std::size_t>(positions[cValue])),
        atCell.type == RowView::Type::null ? std::nullopt : std::optional(atCell.text), sampleKey);
  });
}

// One statement of a metric's read with the positions of its columns.
struct MetricPart {
  std::string sql;
  SQLParams params;
  ColumnPositions positions;
  bool samples = false;  // the Apple Health samples alone; the statement ends with its filter
};

// The statements of a metric's read, in the view's order, and, for reading it in one sorted
// statement instead, the filter of the whole view with its parameters.
struct MetricStatement {
  std::vector<MetricPart> parts;
  std::string where;
  SQLParams whereParams;
};

// The columns the samples give; the others are NULL in every sample's row. Reading only these
// spares SQLite and the reader eight cells of a sensor's every reading.
constexpr std::array kSampleColumns{cName, cDate,     cValue,           cUnit,           cSource, cDetail,
                                    cAt,   cMetadata, cHealthSampleKey, cGlucoseMealTime};

MetricStatement metricStatement(const QStringList& names) {
  MetricStatement query;
  std::string in = "(";
  for (qsizetype i = 0; i < names.size(); ++i) {
    in += i ? ",?" : "?";
    query.whereParams.emplace_back(names[i].toStdString());
  }
  in += ")";
  query.where = " WHERE name IN " + in + " AND " + std::string(kOwnerOnly);
  // Each select of the view filtered on its own: SQLite reads a filtered view of a union through a
  // co-routine that copies every row once more. The rows come in the view's order: the documents,
  // the samples (a statement of their own, of the columns they give), the rest.
  const auto selects = Schema::measurementSelects();
  auto part = [&](std::size_t from, std::size_t to, const std::string& columns,
                  const ColumnPositions& positions) {
    MetricPart made{"WITH ", {}, positions};
    std::string body;
    for (std::size_t i = from; i < to; ++i) {
      const std::string name = "part" + std::to_string(i);
      made.sql += (i > from ? ",\n" : "") + name + "(" + std::string(Schema::measurementColumns) + ") AS (" +
                  std::string(selects[i]) + ")";
      body += std::string(i > from ? "\nUNION ALL\n" : "\n") + "SELECT " + columns + " FROM " + name +
              query.where;
      made.params.insert(made.params.end(), query.whereParams.begin(), query.whereParams.end());
    }
    made.sql += body;
    query.parts.push_back(std::move(made));
  };
  ColumnPositions all, sampled;
  std::iota(all.begin(), all.end(), 0);
  sampled.fill(-1);
  std::string allColumns, sampleColumns;
  for (std::size_t c = 0; c < kColumnCount; ++c)
    allColumns += (c ? ", " : "") + std::string(kMetricColumnNames[c]);
  for (std::size_t k = 0; k < kSampleColumns.size(); ++k) {
    sampled[kSampleColumns[k]] = static_cast<int>(k);
    sampleColumns += (k ? ", " : "") + std::string(kMetricColumnNames[kSampleColumns[k]]);
  }
  const std::size_t samples = std::min(kSamplesSelect, selects.size());
  if (samples > 0) part(0, samples, allColumns, all);
  if (samples < selects.size()) {
    part(samples, samples + 1, sampleColumns, sampled);
    query.parts.back().samples = true;
  }
  if (samples + 1 < selects.size()) part(samples + 1, selects.size(), allColumns, all);
  return query;
}

// The sample type whose readings carry their sample's key (a glucose reading's meal time is kept
// by it).
constexpr std::string_view kGlucoseType = "HKQuantityTypeIdentifierBloodGlucose";

// The first `count` characters of a UTF-8 text, as SQL's substr counts them.
std::string_view leadingCharacters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
    if (seen++ == count) break;
  }
  return text.substr(0, at);
}

// The sample types with readings of the given names (columns type, name, n: their count), by type.
std::vector<Row> sampleTypes(Database& db, const QStringList& names, std::stop_token stop) {
  std::string in;
  SQLParams params;
  for (const QString& name : names) {
    in += in.empty() ? "?" : ",?";
    params.emplace_back(name.toStdString());
  }
  return rowsOf(
      db,
      "SELECT t.type AS type, t.name AS name, c.with_value AS n FROM health_types t JOIN "
      "health_sample_counts c ON c.type = t.type WHERE t.measurement = 'sample' AND c.with_value > 0 "
      "AND t.name IN (" +
          in + ") ORDER BY t.type",
      params, stop);
}

// The metric's samples as their kept series hold them, with the meal times set since.
struct KeptSamples {
  struct Type {
    HealthSeries::Location series;
    std::string type;
    std::optional<std::string> name;
  };
  std::vector<Type> types;
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> meals;  // of glucose samples by key
};

// The kept series of the metric's sample types; nothing when one of them has no current series
// (the caller then reads the samples themselves).
std::optional<KeptSamples> keptSamples(Database& db, const QStringList& names, std::stop_token stop) {
  KeptSamples kept;
  for (const Row& type : sampleTypes(db, names, stop)) {
    const std::string id = type.string("type").value_or("");
    auto series = HealthSeries::find(db, id, stop);
    if (!series) return std::nullopt;
    if (id == kGlucoseType) {
      for (const Row& meal : rowsOf(db, "SELECT sample_key, meal_time FROM health_glucose_meals", {}, stop))
        if (const auto key = meal.int64("sample_key"))
          kept.meals.emplace_back(*key, meal.string("meal_time"));
    }
    kept.types.push_back({std::move(*series), id, type.string("name")});
  }
  return kept;
}

// The kept samples as the samples' statement gives them (each type's by start, then as written)
// after the rows of `read`; false when a series cannot be read (the caller then reads the samples
// themselves).
bool addKeptSamples(const KeptSamples& kept, std::stop_token stop, ReadRows& read) {
  std::vector<HealthSeries::View> series;
  for (const KeptSamples::Type& type : kept.types) {
    auto view = HealthSeries::read(type.series);
    if (!view) return false;
    series.push_back(std::move(*view));
  }
  MeasurementStore::Builder& builder = read.builder;
  std::size_t more = 0;
  for (const HealthSeries::View& view : series) more += view.size();
  // With room for the metric's other rows, which come after these.
  more += more / 16 + 1024;
  builder.reserveMore(more);
  read.flags.reserve(read.flags.size() + more);
  const MeasurementStore::Index source = builder.text(cSource, u"apple_health", false);
  auto text = [&builder](MetricColumn column, const std::optional<std::string>& value) {
    return value ? builder.textUtf8(column, *value, false) : MeasurementStore::Index(0);
  };
  QHash<std::int64_t, MeasurementStore::Index> meals;
  for (const auto& [key, meal] : kept.meals) meals.insert(key, text(cGlucoseMealTime, meal));
  for (std::size_t t = 0; t < series.size(); ++t) {
    const KeptSamples::Type& type = kept.types[t];
    const bool glucose = type.type == kGlucoseType;
    const MeasurementStore::Index name = text(cName, type.name);
    std::vector<MeasurementStore::Builder::Shape> shapes;
    for (const HealthSeries::Shape& made : series[t].shapes()) {
      MeasurementStore::Builder::Shape shape;
      shape.name = name;
      shape.unit = text(cUnit, made.unit);
      shape.source = source;
      shape.detail = text(cDetail, made.source);
      shape.metadata = text(cMetadata, made.metadata);
      shapes.push_back(shape);
    }
    MeasurementStore::Builder::Shape withMeal;
    bool stopped = false;
    series[t].forEach([&](const HealthSeries::Sample& sample) {
      if (!read.plain || stopped) return;
      const std::string_view start = sample.start;
      if (!text::isValidUtf8(start)) {
        read.plain = false;
        return;
      }
      if ((read.flags.size() & 0xFFFF) == 0 && stop.stop_requested()) {
        stopped = true;
        return;
      }
      const MeasurementStore::Builder::Shape* shape = &shapes[sample.shape];
      if (glucose && !meals.isEmpty()) {
        if (const auto meal = meals.constFind(sample.key); meal != meals.constEnd()) {
          withMeal = *shape;
          withMeal.glucoseMealTime = *meal;
          shape = &withMeal;
        }
      }
      read.flags.push_back(4);  // a day and a moment, with a value
      builder.addUtf8(*shape, builder.textUtf8(cDate, leadingCharacters(start, 10), false), sample.value,
                      start, glucose ? std::optional(sample.key) : std::nullopt);
    });
    if (stopped) throw Cancelled();
    if (!read.plain) break;
  }
  return true;
}

// A sensor's samples of one type, read in two halves side by side, the later one on a connection
// of its own: reading them takes longer than all the rest of a detail. The halves meet at the
// middle moment between the first sample and the last; the rows come in the order one statement
// gives (by moment, the type's index), the earlier half first. False when the samples are not one
// type of many, or there is no second connection: the caller then reads them in one statement.
bool readSamplesSideBySide(Database& db, const MetricPart& part, const QStringList& names,
                           std::stop_token stop, ReadRows& read) {
  constexpr std::int64_t kSideBySide = 20'000;
  const auto file = db.sharedFile();
  if (!file || !part.samples) return false;
  const std::vector<Row> types = sampleTypes(db, names, stop);
  if (types.size() != 1 || types.front().int64("n").value_or(0) < kSideBySide) return false;
  const auto type = types.front().string("type");
  if (!type) return false;
  auto moment = [&](const char* order) -> std::optional<QDateTime> {
    const std::vector<Row> rows =
        rowsOf(db,
               std::string("SELECT start_at FROM health_samples WHERE type = ? ORDER BY start_at ") + order +
                   " LIMIT 1",
               {*type}, stop);
    const auto text = rows.empty() ? std::nullopt : rows.front().string("start_at");
    if (!text || text->size() < 19) return std::nullopt;
    const QDateTime at = QDateTime::fromString(QString::fromStdString(text->substr(0, 19)), Qt::ISODate);
    return at.isValid() ? std::optional(at) : std::nullopt;
  };
  const auto first = moment("ASC"), last = moment("DESC");
  if (!first || !last || *first >= *last) return false;
  const std::string middle =
      first->addSecs(first->secsTo(*last) / 2).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toStdString();
  SQLParams lowerParams = part.params, upperParams = part.params;
  lowerParams.emplace_back(middle);
  upperParams.emplace_back(middle);
  // A sample's moment is never NULL: the two halves hold every sample.
  const std::string lower = part.sql + " AND at < ?", upper = part.sql + " AND at >= ?";
  ReadRows later;
  std::exception_ptr failed;
  bool beside = false;
  {
    std::jthread other([&] {
      try {
        if (const auto connection = Database::openBeside(file)) {
          beside = true;
          readMetricRows(*connection, upper, upperParams, part.positions, stop, later);
        }
      } catch (...) {
        failed = std::current_exception();
      }
    });
    readMetricRows(db, lower, lowerParams, part.positions, stop, read);
  }
  if (failed) std::rethrow_exception(failed);
  if (!beside) readMetricRows(db, upper, upperParams, part.positions, stop, later);
  if (!later.plain) {
    read.plain = false;
    return true;
  }
  read.builder.append(later.builder.current());
  read.flags.insert(read.flags.end(), later.flags.begin(), later.flags.end());
  return true;
}

// The metric's rows with its samples from their kept series: those are read and made into rows on
// a thread of their own while the other statements are read, and the others' rows follow them.
// The order made of them is the one of the view's order: a document's result never ties with a
// sample, and the rest came after the samples there too. When a series cannot be read after all,
// the samples are read themselves; false then.
bool readBesideKeptSamples(Database& db, const MetricStatement& query, const QStringList& names,
                           const KeptSamples& kept, std::stop_token stop, ReadRows& read) {
  ReadRows others;
  std::exception_ptr failed;
  bool keptRead = false;
  {
    std::jthread samples([&] {
      try {
        keptRead = addKeptSamples(kept, stop, read);
      } catch (...) {
        failed = std::current_exception();
      }
    });
    for (const MetricPart& part : query.parts) {
      if (!others.plain) break;
      if (!part.samples) readMetricRows(db, part.sql, part.params, part.positions, stop, others);
    }
  }
  if (failed) std::rethrow_exception(failed);
  for (const MetricPart& part : query.parts) {
    if (!part.samples || keptRead || !read.plain) continue;
    if (!readSamplesSideBySide(db, part, names, stop, read))
      readMetricRows(db, part.sql, part.params, part.positions, stop, read);
  }
  if (read.plain && others.plain) {
    read.builder.append(others.builder.current());
    read.flags.insert(read.flags.end(), others.flags.begin(), others.flags.end());
  }
  read.plain = read.plain && others.plain;
  return keptRead;
}

// The positions of the store's rows newest first by NewestFirst; rows equal in it are read in the
// order they were written, and the later written counts as the newer (Clinical::
// measurementsNewestFirst). A sensor's readings come in runs oldest first (the documents' results
// before them, a few and in any order): each long run is its rows reversed, the rest are sorted,
// and all are merged, which gives the sorted order at a fraction of its work.
LargeVector<std::uint32_t> newestFirstPositions(const NewestFirst& newestFirst, std::size_t count) {
  constexpr std::size_t kLongRun = 64;
  const auto before = [&newestFirst](std::uint32_t a, std::uint32_t b) { return newestFirst.before(a, b); };
  // A total order: equal rows the later read first.
  const auto less = [&newestFirst](std::uint32_t a, std::uint32_t b) {
    if (newestFirst.before(a, b)) return true;
    return !newestFirst.before(b, a) && a > b;
  };
  std::vector<LargeVector<std::uint32_t>> lists;
  LargeVector<std::uint32_t> others;
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i < count && !before(static_cast<std::uint32_t>(i - 1), static_cast<std::uint32_t>(i))) continue;
    // [begin, i): each row newer than the one before it or equal to it.
    if (i - begin >= kLongRun) {
      LargeVector<std::uint32_t> run(i - begin);
      std::iota(run.rbegin(), run.rend(), static_cast<std::uint32_t>(begin));
      lists.push_back(std::move(run));
    } else {
      for (std::size_t k = begin; k < i; ++k) others.push_back(static_cast<std::uint32_t>(k));
    }
    begin = i;
  }
  if (!others.empty()) {
    std::sort(others.begin(), others.end(), less);
    lists.push_back(std::move(others));
  }
  if (lists.empty()) return {};
  // Merged pairwise, the short lists first.
  std::sort(lists.begin(), lists.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  while (lists.size() > 1) {
    LargeVector<std::uint32_t> b = std::move(lists.back());
    lists.pop_back();
    LargeVector<std::uint32_t> a = std::move(lists.back());
    lists.pop_back();
    LargeVector<std::uint32_t> merged(a.size() + b.size());
    std::merge(a.begin(), a.end(), b.begin(), b.end(), merged.begin(), less);
    auto at = std::lower_bound(lists.begin(), lists.end(), merged.size(),
                               [](const auto& list, std::size_t size) { return list.size() > size; });
    lists.insert(at, std::move(merged));
  }
  return std::move(lists.front());
}

}  // namespace

MetricData MetricData::load(Database& db, const QString& name, std::stop_token stop) {
  const QStringList names = MetricFamily::members(name, db, stop);
  auto read = std::make_unique<ReadRows>();
  LargeVector<std::uint32_t> order;
  bool outdated = false;
  if (!names.isEmpty()) {
    const MetricStatement query = metricStatement(names);
    try {
      const auto kept = keptSamples(db, names, stop);
      outdated = !kept;
      if (kept && !kept->types.empty()) {
        outdated = !readBesideKeptSamples(db, query, names, *kept, stop, *read);
      } else {
        for (const MetricPart& part : query.parts) {
          if (!read->plain) break;
          if (part.samples && kept) continue;  // no sample type has readings of these names
          if (!readSamplesSideBySide(db, part, names, stop, *read))
            readMetricRows(db, part.sql, part.params, part.positions, stop, *read);
        }
      }
    } catch (const DatabaseError&) {
      if (stop.stop_requested()) throw Cancelled();
      read = std::make_unique<ReadRows>();
    }
    if (read->plain) {
      order = newestFirstPositions(NewestFirst(read->builder.current(), read->flags), read->builder.size());
    } else {
      read = std::make_unique<ReadRows>();
      for (const MeasurementRow& row : measurementRows(
               rowsOf(db, Clinical::measurementsNewestFirst("*", query.where), query.whereParams, stop)))
        read->builder.add(row);
      order.resize(read->builder.size());
      std::iota(order.begin(), order.end(), 0u);
    }
    read->flags = {};
  }
  if (const auto type = dailyExtra(name)) {
    // The daily averages join the rows read where they stand.
    for (const MeasurementRow& row :
         measurementRows(rowsOf(db, kDailySeries, {name.toStdString(), type->toStdString()}, stop)))
      read->builder.add(row);
    std::shared_ptr<const MeasurementStore> store = read->builder.finish();
    const LargeVector<std::uint32_t> all = newestFirstOrder(*store, std::move(order));
    MetricData data = fromOrder(name, std::move(store), all);
    data.keptReadingsOutdated = outdated;
    return data;
  }
  MetricData data = fromOrder(name, read->builder.finish(), order);
  data.keptReadingsOutdated = outdated;
  return data;
}

}  // namespace orvane::app
