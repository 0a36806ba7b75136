#include "model/labs/measurement_reading.h"

#include <algorithm>
#include <functional>
#include <numeric>
#include <thread>

#include <QDate>

#include "core/clinical/clinical.h"
#include "core/store/schema.h"
#include "core/text/utf8.h"
#include "core/text/worker_pool.h"
#include "kit/std_text.h"
#include "model/column_texts.h"
#include "model/labs/metric_data.h"
#include "model/labs/result_grouping.h"

namespace orvane::app {

using platform::LargeVector;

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

QStringList MetricFamily::members(const QString& name, Database& db, std::stop_token stop) {
  if (name != glucose) return {name};
  QStringList names;
  for (const Row& row :
       rowsOf(db, "SELECT DISTINCT name FROM measurements WHERE name LIKE '%glucose%'", {}, stop)) {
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
// One metric's rows, read as they come and put newest first here: sorting the view's rows in SQL
// costs as much as reading them.

// The columns a metric reads, in this order.
constexpr std::string_view kMetricColumns =
    "name, date, value, value_text, unit, source, detail, doc_id, page, flag, ref_range, at, metadata, "
    "unit_original, value_original, doc_date, health_sample_key, glucose_meal_time";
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
  cGlucoseMealTime
};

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

// A column whose texts repeat from row to row (names, days, units, sources): an empty text is an
// empty (not null) string, bytes that are not UTF-8 are read as query() reads them, and a text
// equal to the one above it shares that row's string instead of being converted again.
class RepeatedColumn {
 public:
  explicit RepeatedColumn(std::size_t column) : column_(column) {}
  QString read(const RowView& row) { return read(row.cell(column_), row); }
  QString read(const RowView::Cell& cell, const RowView& row) {
    return last_(cell, row, column_, [](std::optional<std::string_view> text) {
      if (!text) return QString();
      if (text->empty()) return QString::fromUtf8("", 0);
      return QString::fromUtf8(text->data(), static_cast<qsizetype>(text->size()));
    });
  }

 private:
  std::size_t column_;
  LastText<QString> last_;
};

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

// What Clinical::newestFirst orders a row by, with SQL's nulls (smallest of all).
struct NewestFirstKey {
  QStringView date;
  QStringView at;
  bool dateNull = false;
  bool atNull = false;
  bool hasValue = false;
  bool isDocument = false;
};

// COALESCE(at, date || 'T99') of two rows of the same date, compared without building the text;
// nulls first.
int compareMoments(const NewestFirstKey& a, const NewestFirstKey& b) {
  static const QString late = QStringLiteral("T99");
  const bool aNull = a.atNull && a.dateNull, bNull = b.atNull && b.dateNull;
  if (aNull || bNull) return aNull == bNull ? 0 : (aNull ? -1 : 1);
  if (a.atNull && b.atNull) return 0;  // the same date and tail
  return compareAsUtf8(a.atNull ? a.date : a.at, b.atNull ? b.date : b.at,
                       a.atNull ? QStringView(late) : QStringView(),
                       b.atNull ? QStringView(late) : QStringView());
}

// True when `a` comes before `b` in ORDER BY Clinical::newestFirst (every term descending).
bool newestFirstBefore(const NewestFirstKey& a, const NewestFirstKey& b) {
  if (a.dateNull != b.dateNull) return b.dateNull;
  if (!a.dateNull) {
    if (const int c = compareAsUtf8(a.date, b.date); c != 0) return c > 0;
  }
  if (a.hasValue != b.hasValue) return a.hasValue;
  if (const int c = compareMoments(a, b); c != 0) return c > 0;
  return a.isDocument && !b.isDocument;
}

NewestFirstKey newestFirstKey(const MeasurementRow& row, std::uint8_t flags) {
  return {row.date,         row.at,           (flags & 1) != 0,
          (flags & 2) != 0, (flags & 4) != 0, row.source == QLatin1String("document")};
}

// One statement of a metric's read, with its parameters.
struct ReadStatement {
  std::string sql;
  SQLParams params;
};

// The rows of a metric's statements (kMetricColumns) one after another, newest first as ORDER BY
// Clinical::newestFirst gives them: SQLite hands rows of equal keys on in the order it reads them,
// and a stable sort of that order keeps them so. Nothing when a day or time is not plain text (SQL
// orders numbers and stray bytes its own way): the caller then lets SQL sort.
struct OrderedRows {
  MeasurementRowBlocks blocks;
  LargeVector<const MeasurementRow*> rows;  // in the order read
  LargeVector<std::uint32_t> order;         // positions in rows, newest first
  // The rows in that order grouped, when each piece could be grouped where it was read.
  std::optional<MeasurementGroups> groups;
};

// Groups rows handed over oldest first as their reverse order would group.
using PieceGrouping = std::function<MeasurementGroups(const LargeVector<const MeasurementRow*>& oldestFirst)>;

// Texts of one column that differ from row to row (a meter's times), each a string of its own to
// its readers but written one after another into shared buffers: a few allocations for a
// measurement's hundreds of thousands of readings instead of one each.
class PackedTexts {
 public:
  // The text of a plain cell (null, or valid UTF-8), as RepeatedColumn reads it.
  QString add(const RowView::Cell& cell) {
    if (cell.type == RowView::Type::null) return {};
    const std::string_view bytes = cell.text;
    if (bytes.empty()) return QString::fromUtf8("", 0);
    if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const auto size = static_cast<qsizetype>(bytes.size());
    if (used_ + size + 1 > buffer_.size) {
      QString fresh(std::max(size + 1, kChunk), Qt::Uninitialized);
      buffer_ = fresh.data_ptr();
      used_ = 0;
    }
    char16_t* out = buffer_.ptr + used_;
    for (qsizetype i = 0; i < size; ++i) out[i] = static_cast<char16_t>(bytes[static_cast<std::size_t>(i)]);
    out[size] = u'\0';  // ended as every string's data is
    used_ += size + 1;
    // A view into the shared buffer, holding it as any copy of a string holds its data.
    QString::DataPointer text(buffer_);
    text.ptr = out;
    text.size = size;
    return QString(std::move(text));
  }

 private:
  static constexpr qsizetype kChunk = 16384;
  QString::DataPointer buffer_;
  qsizetype used_ = 0;
};

// The rows of one statement as read, with what ordering them needs of each.
struct ReadPiece {
  MeasurementRowBlocks blocks;
  LargeVector<const MeasurementRow*> rows;
  LargeVector<std::uint8_t> flags;  // 1: date null, 2: at null, 4: value not null
  bool plain = true;
  bool oldestFirst = false;  // each row strictly older than the next
  std::optional<MeasurementGroups> groups;
  // In blocks of their own: rows are heavy, and a growing vector would move them all again and
  // again. The first blocks are small; a measurement of many rows goes on in blocks of whole huge
  // pages.
  static constexpr std::size_t kBlock = 256;
  static constexpr std::size_t kLargeBlock = (std::size_t(4) << 20) / sizeof(MeasurementRow);
  MeasurementRow& add() {
    if (blocks.empty() || blocks.back().size() == blocks.back().capacity())
      blocks.emplace_back().reserve(rows.size() < 4 * kBlock ? kBlock : kLargeBlock);
    MeasurementRow& row = blocks.back().emplace_back();
    rows.push_back(&row);
    return row;
  }
};

// Reads one statement's rows; throws what the connection throws.
void readPiece(Database& db, const ReadStatement& statement, std::stop_token stop, ReadPiece& read) {
  RepeatedColumn name(cName), date(cDate), valueText(cValueText), unit(cUnit), source(cSource),
      detail(cDetail), docID(cDocID), flag(cFlag), refRange(cRefRange), unitOriginal(cUnitOriginal),
      docDate(cDocDate), meal(cGlucoseMealTime), metadata(cMetadata);
  PackedTexts times;
  auto isPlain = [](const RowView::Cell& cell) {
    return cell.type == RowView::Type::null ||
           (cell.type == RowView::Type::text && text::isValidUtf8(cell.text));
  };
  db.forEachRow(statement.sql, statement.params, std::nullopt, std::nullopt, stop, [&](const RowView& row) {
    if (!read.plain) return;
    // Each cell is read once: every call into SQLite takes the connection's mutex.
    const RowView::Cell dateCell = row.cell(cDate), atCell = row.cell(cAt), valueCell = row.cell(cValue);
    if (!isPlain(dateCell) || !isPlain(atCell)) {
      read.plain = false;
      return;
    }
    read.flags.push_back(static_cast<std::uint8_t>((dateCell.type == RowView::Type::null ? 1 : 0) |
                                                   (atCell.type == RowView::Type::null ? 2 : 0) |
                                                   (valueCell.type != RowView::Type::null ? 4 : 0)));
    MeasurementRow& r = read.add();
    r.name = name.read(row);
    r.date = date.read(dateCell, row);
    r.value = realOf(valueCell, row, cValue);
    r.valueText = valueText.read(row);
    r.unit = unit.read(row);
    r.source = source.read(row);
    r.detail = detail.read(row);
    r.docID = docID.read(row);
    if (auto page = integerOf(row.cell(cPage), row, cPage)) r.page = static_cast<int>(*page);
    r.flag = flag.read(row);
    r.refRange = refRange.read(row);
    r.at = times.add(atCell);
    r.metadata = metadata.read(row);  // a meter's samples mostly repeat one
    r.unitOriginal = unitOriginal.read(row);
    r.valueOriginal = realOf(row.cell(cValueOriginal), row, cValueOriginal);
    r.docDate = docDate.read(row);
    r.healthSampleKey = integerOf(row.cell(cHealthSampleKey), row, cHealthSampleKey);
    r.glucoseMealTime = meal.read(row);
  });
}

// True when each of the piece's rows is strictly older than the next, as ORDER BY
// Clinical::newestFirst orders them: newest first is then their reverse order, with no ties whose
// order a reversal would change. A meter's readings mostly come so.
bool readOldestFirst(const ReadPiece& piece) {
  for (std::size_t i = 1; i < piece.rows.size(); ++i)
    if (!newestFirstBefore(newestFirstKey(*piece.rows[i], piece.flags[i]),
                           newestFirstKey(*piece.rows[i - 1], piece.flags[i - 1])))
      return false;
  return true;
}

// The statements are read side by side, each after the first on a connection of its own to the
// same file where there is one (else through `db`), and their rows joined in the order of the
// statements: as one statement of them all would hand them on. With `group`, pieces read oldest
// first that hold no document's or log's rows are grouped on their own threads: such rows only
// ever group with rows of their own date, so pieces that share no date group apart as they would
// together.
std::optional<OrderedRows> readNewestFirst(Database& db, const std::vector<ReadStatement>& statements,
                                           std::stop_token stop, const PieceGrouping& group = {}) {
  std::vector<ReadPiece> pieces(statements.size());
  // Asked here: the first piece holds the connection's lock while it reads.
  const auto file = statements.size() > 1 ? db.sharedFile() : std::nullopt;
  try {
    WorkerPool::forEach(statements.size(), statements.size(), stop, [&](std::size_t, std::size_t i) {
      const auto beside = i > 0 ? Database::openBeside(file) : nullptr;
      ReadPiece& piece = pieces[i];
      readPiece(beside ? *beside : db, statements[i], stop, piece);
      if (!piece.plain) return;
      piece.oldestFirst = readOldestFirst(piece);
      if (group && piece.oldestFirst &&
          std::none_of(piece.rows.begin(), piece.rows.end(),
                       [](const MeasurementRow* row) { return row->isRecord(); }))
        piece.groups = group(piece.rows);
    });
  } catch (const DatabaseError&) {
    if (stop.stop_requested()) throw Cancelled();
    return OrderedRows();
  }
  if (std::any_of(pieces.begin(), pieces.end(), [](const ReadPiece& piece) { return !piece.plain; }))
    return std::nullopt;
  // Pieces read oldest first are so together when each begins newer than the one before it ends;
  // their groups join when no date is on both sides of a seam.
  bool oldestFirst = true;
  bool grouped = true;
  const ReadPiece* before = nullptr;
  for (const ReadPiece& piece : pieces) {
    oldestFirst = oldestFirst && piece.oldestFirst;
    grouped = grouped && piece.groups.has_value();
    if (piece.rows.empty()) continue;
    if (before) {
      const MeasurementRow &last = *before->rows.back(), &first = *piece.rows.front();
      const std::uint8_t lastFlags = before->flags.back(), firstFlags = piece.flags.front();
      oldestFirst = oldestFirst &&
                    newestFirstBefore(newestFirstKey(first, firstFlags), newestFirstKey(last, lastFlags));
      grouped = grouped && !(lastFlags & 1) && !(firstFlags & 1) && last.date != first.date;
    }
    before = &piece;
  }
  grouped = grouped && oldestFirst;
  // The first piece's lists go on with the others' after them (most reads have one piece).
  OrderedRows read;
  read.rows = std::move(pieces.front().rows);
  LargeVector<std::uint8_t> flags = std::move(pieces.front().flags);
  for (ReadPiece& piece : pieces) {
    if (&piece != &pieces.front()) {
      read.rows.insert(read.rows.end(), piece.rows.begin(), piece.rows.end());
      flags.insert(flags.end(), piece.flags.begin(), piece.flags.end());
    }
    // Moving a block keeps its rows where they are.
    for (auto& block : piece.blocks) read.blocks.push_back(std::move(block));
  }
  const std::size_t count = read.rows.size();
  LargeVector<std::uint32_t>& order = read.order;
  order.resize(count);
  if (oldestFirst) {
    std::iota(order.rbegin(), order.rend(), 0u);
    if (grouped) {
      // Newest first: the last piece's groups first.
      std::size_t groups = 0;
      for (const ReadPiece& piece : pieces) groups += piece.groups->size();
      read.groups.emplace();
      read.groups->reserve(groups);
      for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
        read.groups->insert(read.groups->end(), std::make_move_iterator(piece->groups->begin()),
                            std::make_move_iterator(piece->groups->end()));
    }
    return read;
  }
  LargeVector<NewestFirstKey> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) keys.push_back(newestFirstKey(*read.rows[i], flags[i]));
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&keys](std::uint32_t a, std::uint32_t b) { return newestFirstBefore(keys[a], keys[b]); });
  return read;
}

// Where a measurement's Apple Health samples are split to be read side by side: days between
// the first and the last sample, evenly spaced, for a measurement with many samples; none
// otherwise. `in` is the names' parameter list, bound with `params`.
std::vector<std::string> sampleBounds(Database& db, const std::string& in, const SQLParams& params,
                                      std::stop_token stop) {
  // Fewer are read as soon by one connection.
  constexpr int kEnough = MetricData::sideBySideSamples;
  const std::size_t parts = std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
  if (parts < 2) return {};
  const std::string types =
      "SELECT type FROM health_types WHERE name IN " + in + " AND measurement = 'sample'";
  const auto counted = rowsOf(db,
                              "SELECT count(*) AS n FROM (SELECT 1 FROM health_samples WHERE type IN (" +
                                  types + ") LIMIT " + std::to_string(kEnough) + ")",
                              params, stop);
  if (counted.empty() || counted.front().int64("n").value_or(0) < kEnough) return {};
  // Each on its own: SQLite finds a lone min() or max() on the index without a scan.
  auto dayOf = [&](const char* aggregate) -> std::optional<QDate> {
    const auto rows = rowsOf(db,
                             std::string("SELECT ") + aggregate +
                                 "(start_at) AS day FROM health_samples WHERE type IN (" + types + ")",
                             params, stop);
    if (rows.empty()) return std::nullopt;
    const auto text = rows.front().string("day");
    if (!text || text->size() < 10) return std::nullopt;
    const QDate day = QDate::fromString(QString::fromStdString(text->substr(0, 10)), Qt::ISODate);
    return day.isValid() ? std::optional(day) : std::nullopt;
  };
  const auto first = dayOf("min"), last = dayOf("max");
  if (!first || !last) return {};
  const qint64 span = first->daysTo(*last);
  std::vector<std::string> bounds;
  for (std::size_t k = 1; k < parts; ++k) {
    const std::string day = first->addDays(span * static_cast<qint64>(k) / static_cast<qint64>(parts))
                                .toString(Qt::ISODate)
                                .toStdString();
    if (day > (bounds.empty() ? first->toString(Qt::ISODate).toStdString() : bounds.back()))
      bounds.push_back(day);
  }
  return bounds;
}

// A metric's read: its statements, side by side where a watch's samples are many, and the filter and
// parameters of the whole view for reading it in one sorted statement instead.
struct MetricStatements {
  std::vector<ReadStatement> statements;
  std::string where;
  SQLParams params;
};

MetricStatements metricStatements(Database& db, const QStringList& names, std::stop_token stop) {
  MetricStatements query;
  std::string in = "(";
  SQLParams& params = query.params;
  for (qsizetype i = 0; i < names.size(); ++i) {
    in += i ? ",?" : "?";
    params.emplace_back(names[i].toStdString());
  }
  in += ")";
  query.where = " WHERE name IN " + in + " AND " + std::string(kOwnerOnly);
  // Each select of the view filtered on its own: SQLite reads a filtered view of a union through a
  // co-routine that copies every row once more. The rows come in the view's order.
  const auto selects = Schema::measurementSelects();
  std::string with = "WITH ";
  for (std::size_t i = 0; i < selects.size(); ++i) {
    with += (i ? ",\n" : "") + ("part" + std::to_string(i)) + "(" + std::string(Schema::measurementColumns) +
            ") AS (" + std::string(selects[i]) + ")";
  }
  // A watch's many samples (the view's second select, in the order of their times) are read in
  // spans of days side by side, each span after the one before it.
  const std::vector<std::string> bounds =
      db.sharedFile() ? sampleBounds(db, in, params, stop) : std::vector<std::string>();
  std::vector<ReadStatement>& statements = query.statements;
  statements.resize(bounds.size() + 1);
  auto addSelect = [&](ReadStatement& statement, std::size_t part, const std::string& extra,
                       const SQLParams& extraParams) {
    statement.sql += (statement.sql.empty() ? with + "\n" : std::string("\nUNION ALL\n")) + "SELECT " +
                     std::string(kMetricColumns) + " FROM part" + std::to_string(part) + query.where + extra;
    statement.params.insert(statement.params.end(), params.begin(), params.end());
    statement.params.insert(statement.params.end(), extraParams.begin(), extraParams.end());
  };
  for (std::size_t i = 0; i < selects.size(); ++i) {
    if (i != 1 || bounds.empty()) {
      addSelect(i < 1 ? statements.front() : statements.back(), i, "", {});
      continue;
    }
    for (std::size_t k = 0; k <= bounds.size(); ++k) {
      std::string extra;
      SQLParams extraParams;
      if (k > 0) {
        extra += " AND at >= ?";
        extraParams.emplace_back(bounds[k - 1]);
      }
      if (k < bounds.size()) {
        extra += " AND at < ?";
        extraParams.emplace_back(bounds[k]);
      }
      addSelect(statements[k], i, extra, extraParams);
    }
  }
  return query;
}

}  // namespace

MetricData MetricData::load(Database& db, const QString& name, std::stop_token stop) {
  const QStringList names = MetricFamily::members(name, db, stop);
  std::optional<OrderedRows> read;
  std::vector<MeasurementRow> rows;
  if (!names.isEmpty()) {
    const MetricStatements query = metricStatements(db, names, stop);
    const std::string& where = query.where;
    const SQLParams& params = query.params;
    const std::vector<ReadStatement>& statements = query.statements;
    // The daily averages join the rows before they are grouped.
    const bool meals = name == MetricFamily::glucose;
    PieceGrouping group;
    if (!dailyExtra(name)) {
      group = [meals](const LargeVector<const MeasurementRow*>& oldestFirst) {
        const std::size_t count = oldestFirst.size();
        return ResultGrouping::groupInOrder(
            count,
            [&oldestFirst, count](std::size_t i) -> const MeasurementRow& {
              return *oldestFirst[count - 1 - i];
            },
            meals);
      };
    }
    read = readNewestFirst(db, statements, stop, group);
    if (!read) {
      rows = measurementRows(
          rowsOf(db, "SELECT * FROM measurements" + where + " ORDER BY " + std::string(Clinical::newestFirst),
                 params, stop));
    }
  }
  if (const auto type = dailyExtra(name)) {
    // The daily averages join the rows read where they stand.
    auto kept = std::make_shared<MeasurementRowBlocks>();
    LargeVector<const MeasurementRow*> all;
    if (read) {
      *kept = std::move(read->blocks);
      all.reserve(read->order.size());
      for (std::uint32_t i : read->order) all.push_back(read->rows[i]);
    } else {
      kept->push_back(blockOf(std::move(rows)));
      for (const MeasurementRow& row : kept->back()) all.push_back(&row);
    }
    const std::size_t readCount = all.size();
    kept->push_back(
        blockOf(measurementRows(rowsOf(db, kDailySeries, {name.toStdString(), type->toStdString()}, stop))));
    for (const MeasurementRow& row : kept->back()) all.push_back(&row);
    return fromPointers(name, std::move(kept), all, readCount);
  }
  if (!read) return fromRows(name, std::move(rows), false);
  // Grouped where the rows were read, in order: moving them into a sorted list first would cost as
  // much again.
  auto kept = std::make_shared<const MeasurementRowBlocks>(std::move(read->blocks));
  if (read->groups) return fromGroups(name, std::move(kept), std::move(*read->groups));
  auto rowAt = [&rows = read->rows, &order = read->order](std::size_t i) -> const MeasurementRow& {
    return *rows[order[i]];
  };
  auto groups = ResultGrouping::groupInOrder(read->order.size(), rowAt, name == MetricFamily::glucose);
  return fromGroups(name, std::move(kept), std::move(groups));
}

}  // namespace orvane::app
