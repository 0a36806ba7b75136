#include "model/measurements.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <thread>
#include <unordered_map>

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include "charts/series_transforms.h"
#include "charts/trend_chart_model.h"
#include "core/clinical/clinical.h"
#include "core/clinical/medications.h"
#include "core/library/unit_key.h"
#include "core/library/unit_normalizer.h"
#include "core/store/database.h"
#include "core/store/imaging_study.h"
#include "core/store/schema.h"
#include "core/text/utf8.h"
#include "core/text/worker_pool.h"
#include "kit/format.h"
#include "model/column_texts.h"

namespace orvane::app {

using platform::LargeVector;

namespace {

QString qs(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text) : QString();
}

QString unitKeyOf(const QString& unit) {
  // A few units are asked for many thousands of times: each one is worked out once per thread, and
  // rows read together share one unit text, which is then known without hashing it.
  thread_local QHash<QString, QString> keys;
  thread_local QString lastUnit, lastKey;
  if (!unit.isNull() && unit.constData() == lastUnit.constData() && unit.size() == lastUnit.size())
    return lastKey;
  auto it = keys.constFind(unit);
  if (it == keys.constEnd()) {
    if (keys.size() > 4096) keys.clear();
    it = keys.insert(unit, QString::fromStdString(UnitKey::of(unit.toStdString())));
  }
  lastUnit = unit;
  lastKey = *it;
  return lastKey;
}

// Results of documents about another person stay out of the owner's measurements.
constexpr std::string_view kOwnerOnly =
    "(doc_id IS NULL OR doc_id NOT IN (SELECT id FROM documents WHERE COALESCE(about_other, '') <> ''))";

constexpr std::string_view kDailySeries =
    "SELECT date, ? AS name, value, unit, 'apple_health_daily' AS source, 'daily average' AS detail, NULL AS "
    "doc_id, NULL AS page,\n       NULL AS flag, NULL AS value_text, NULL AS ref_range, NULL AS at, NULL AS "
    "metadata, NULL AS unit_original,\n       NULL AS value_original, NULL AS doc_date\n  FROM health_daily "
    "WHERE type = ? AND value IS NOT NULL";

// A query that fails contributes no rows; an interruption ends the load.
std::vector<Row> rowsOf(Database& db, std::string_view sql, const SQLParams& params, std::stop_token stop) {
  try {
    return db.query(sql, params, std::nullopt, std::nullopt, stop);
  } catch (const DatabaseError& e) {
    if (stop.stop_requested()) throw Cancelled();
    return {};
  }
}

// Rows of one query share their columns: their positions are looked up once, not per value.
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
    auto text = [&at](const std::optional<std::size_t>& p) { return qs(at(p).asString()); };
    auto shared = [&at](const std::optional<std::size_t>& p, Repeated& repeated) {
      const std::string* t = at(p).textValue();
      if (!t) return qs(at(p).asString());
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

bool isAppleHealth(const QString& source) {
  return source.startsWith(QLatin1String("apple_health"));
}

// The moment of a reading: a full timestamp as written (a time without a zone is local time), else
// the chart date of its stored day.
// "yyyy-MM-ddTHH:mm:ss" then "Z", "+hh:mm" or "+hhmm", digits only: how meters write their times.
// Read without building a QDateTime; anything else is left to the full reading.
std::optional<Instant> zonedInstant(QStringView text) {
  auto digits = [&text](qsizetype from, qsizetype count) -> int {
    int n = 0;
    for (qsizetype i = from; i < from + count; ++i) {
      const char16_t c = text[i].unicode();
      if (c < u'0' || c > u'9') return -1;
      n = n * 10 + (c - u'0');
    }
    return n;
  };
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
    const int m = digits(text.size() - 2, 2);
    if (h < 0 || m < 0 || h > 23 || m > 59) return std::nullopt;
    offset = (h * 3600 + m * 60) * (sign == u'-' ? -1 : 1);
  }
  if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second)) return std::nullopt;
  const qint64 seconds = (QDate(year, month, day).toJulianDay() - QDate(1970, 1, 1).toJulianDay()) * 86400 +
                         hour * 3600 + minute * 60 + second - offset;
  return instantOfUnixSeconds(seconds);
}

// Positions in date order, as a stable sort leaves them: the points are then made once, in that
// order, instead of being made and then moved about (they are heavy), and a list in order is shared
// as it is by the series' transforms.
LargeVector<std::size_t> dateOrder(const LargeVector<Instant>& dates) {
  LargeVector<std::size_t> order(dates.size());
  std::iota(order.begin(), order.end(), std::size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&dates](std::size_t a, std::size_t b) { return dates[a] < dates[b]; });
  return order;
}

// Runs make(from, to) over slices of `count` items on at most four threads: each of a chart's points
// or a table row's instant is made on its own, and a large measurement has tens of thousands.
void inSlices(std::size_t count, const std::function<void(std::size_t from, std::size_t to)>& make) {
  constexpr std::size_t kSlice = 4096, kWorkers = 4;
  const std::size_t slices = (count + kSlice - 1) / kSlice;
  const std::size_t threads = std::min<std::size_t>(
      {slices, kWorkers, std::max<std::size_t>(1, std::thread::hardware_concurrency())});
  WorkerPool::forEach(slices, threads, {}, [&](std::size_t, std::size_t slice) {
    make(slice * kSlice, std::min(count, (slice + 1) * kSlice));
  });
}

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
  if (at && at->size() == 16 && at->at(10) == u'T') {
    QDateTime local = QDateTime::fromString(*at, QStringLiteral("yyyy-MM-ddTHH:mm"));
    if (local.isValid()) return instantOf(local);
  }
  if (auto day = Fmt::chartDate(date)) return instantOf(*day);
  return std::nullopt;
}

QString timeOf(const std::optional<QString>& at) {
  if (at && at->size() > 15 && at->at(10) == u'T') return at->mid(11, 5);
  return {};
}

// The printed text says something the number does not ("<5", "5.4 (H)"); "5,4" for 5.4 does not.
std::optional<QString> originalText(const MeasurementRow& row) {
  if (!row.isRecord() || !row.value || row.valueText.isEmpty()) return std::nullopt;
  QString printed = row.valueText;
  printed.replace(QLatin1Char(','), QLatin1Char('.'));
  if (printed == Fmt::number(*row.value)) return std::nullopt;
  bool ok = false;
  const double read = printed.trimmed().toDouble(&ok);
  if (ok && read == *row.value) return std::nullopt;
  return row.valueText;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rows

MeasurementRow MeasurementRow::from(const Row& row) {
  MeasurementRow r;
  r.name = qs(row.string("name"));
  r.date = qs(row.string("date"));
  r.value = row.real("value");
  r.valueText = qs(row.string("value_text"));
  r.unit = qs(row.string("unit"));
  r.source = qs(row.string("source"));
  r.detail = qs(row.string("detail"));
  r.docID = qs(row.string("doc_id"));
  if (auto page = row.int64("page")) r.page = static_cast<int>(*page);
  r.flag = qs(row.string("flag"));
  r.refRange = qs(row.string("ref_range"));
  r.at = qs(row.string("at"));
  r.metadata = qs(row.string("metadata"));
  r.unitOriginal = qs(row.string("unit_original"));
  r.valueOriginal = row.real("value_original");
  r.docDate = qs(row.string("doc_date"));
  r.healthSampleKey = row.int64("health_sample_key");
  r.glucoseMealTime = qs(row.string("glucose_meal_time"));
  return r;
}

bool MeasurementRow::isRecord() const {
  return source == QLatin1String("document") || source == QLatin1String("manual_log");
}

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

const QList<MealTime>& allTimes() {
  static const QList<MealTime> all{MealTime::fasting,    MealTime::beforeMeal,  MealTime::afterBreakfast,
                                   MealTime::afterLunch, MealTime::afterDinner, MealTime::afterMeal,
                                   MealTime::notStated};
  return all;
}

QString title(MealTime meal) {
  switch (meal) {
    case MealTime::fasting:
      return QStringLiteral("Fasting");
    case MealTime::beforeMeal:
      return QStringLiteral("Before a meal");
    case MealTime::afterBreakfast:
      return QStringLiteral("After breakfast");
    case MealTime::afterLunch:
      return QStringLiteral("After lunch");
    case MealTime::afterDinner:
      return QStringLiteral("After dinner");
    case MealTime::afterMeal:
      return QStringLiteral("After a meal");
    case MealTime::notStated:
      return QStringLiteral("Time not stated");
  }
  return {};
}

std::optional<MealTime> fromTitle(const QString& text) {
  for (MealTime meal : allTimes())
    if (title(meal) == text) return meal;
  return std::nullopt;
}

bool isAfterMeal(MealTime meal) {
  return group(meal) == MealGroup::after;
}

namespace {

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
  return *meals.insert(name, mealOfName(name));
}

}  // namespace

MealTime of(const QString& name, const QString& source, const QString& metadata) {
  if (const auto meal = cachedMealOfName(name)) return *meal;
  if (isAppleHealth(source)) {
    const auto meal = HealthMetadata::stringValue(QStringLiteral("HKBloodGlucoseMealTime"), metadata);
    if (meal == QLatin1String("1")) return MealTime::beforeMeal;
    if (meal == QLatin1String("2")) return MealTime::afterMeal;
  }
  return MealTime::notStated;
}

MealTime of(const MeasurementRow& row) {
  if (row.glucoseMealTime == QLatin1String("fasting")) return MealTime::fasting;
  if (row.glucoseMealTime == QLatin1String("before_meal")) return MealTime::beforeMeal;
  if (row.glucoseMealTime == QLatin1String("after_meal")) return MealTime::afterMeal;
  return of(row.name, row.source, row.metadata);
}

MealGroup group(MealTime meal) {
  switch (meal) {
    case MealTime::fasting:
    case MealTime::beforeMeal:
      return MealGroup::before;
    case MealTime::notStated:
      return MealGroup::notStated;
    default:
      return MealGroup::after;
  }
}

QString title(MealGroup group) {
  switch (group) {
    case MealGroup::before:
      return QStringLiteral("Fasting / before a meal");
    case MealGroup::after:
      return QStringLiteral("After a meal");
    case MealGroup::notStated:
      return QStringLiteral("Time not stated");
  }
  return {};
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
  if (!n.contains(QLatin1String("glucose"))) return std::nullopt;
  for (const char* word : {"urine", "urinary", "glucose-6", "g6pd", "phosphate"})
    if (n.contains(QLatin1String(word))) return std::nullopt;
  return glucose;
}

QStringList members(const QString& name, Database& db, std::stop_token stop) {
  if (name != glucose) return {name};
  QStringList names;
  for (const Row& row :
       rowsOf(db, "SELECT DISTINCT name FROM measurements WHERE name LIKE '%glucose%'", {}, stop)) {
    const auto member = row.string("name");
    if (member && of(qs(member)) == glucose) names.append(qs(member));
  }
  return names;
}

}  // namespace MetricFamily

// ---------------------------------------------------------------------------------------------
// Grouping

namespace ResultGrouping {

QString valueKey(const MeasurementRow& row) {
  if (!row.value) return row.valueText;
  // The precision the value is shown with: small values keep four decimals.
  const double v = *row.value;
  return QString::asprintf(std::fabs(v) < 0.1 && v != 0 ? "%.4f" : "%.2f", v);
}

std::optional<QString> at(const MeasurementGroup& group) {
  for (const MeasurementRow& row : group)
    if (!row.at.isEmpty()) return row.at;
  return std::nullopt;
}

namespace {

bool mealsMatch(MealTime record, MealTime reading) {
  if (record == reading || reading == MealTime::notStated) return true;
  if (reading == MealTime::beforeMeal) return record == MealTime::fasting;
  if (reading == MealTime::afterMeal) return Meals::isAfterMeal(record);
  return false;
}

// Texts that repeat from row to row (days, unit keys, sources), numbered as they first appear.
class Numbering {
 public:
  int of(const QString& text) {
    if (last_ >= 0 && text == lastText_) return last_;
    auto it = numbers_.constFind(text);
    if (it == numbers_.constEnd()) it = numbers_.insert(text, static_cast<int>(numbers_.size()));
    lastText_ = text;
    last_ = *it;
    return last_;
  }

 private:
  QHash<QString, int> numbers_;
  QString lastText_;
  int last_ = -1;
};

// What makes rows copies of one result, but for the value: values are compared (and written out,
// which is most of the cost) only between rows that agree on all the rest.
struct CopyKey {
  int date = 0;
  int unit = 0;   // numbered unit key
  int meal = -1;  // -1 when meals are not told apart
  bool isDoc = false;
  int detail = -1;  // source and time: only for readings that are not a document's
  QStringView at;   // into a row, which outlives the key
  bool operator==(const CopyKey&) const = default;
};

size_t qHash(const CopyKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.date, key.unit, key.meal, key.isDoc, key.detail, key.at);
}

// A value, unit and meal: what a result with a partial date is matched by.
struct MatchKey {
  QString value;
  int unit = 0;
  int meal = -1;
  bool operator==(const MatchKey&) const = default;
};

size_t qHash(const MatchKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.value, key.unit, key.meal);
}

// A record's day, value and unit: what a hand-entered Apple Health reading repeats.
struct RecordKey {
  int date = 0;
  int unit = 0;
  QString value;
  bool operator==(const RecordKey&) const = default;
};

size_t qHash(const RecordKey& key, size_t seed = 0) {
  return qHashMulti(seed, key.date, key.unit, key.value);
}

// The grouping over rows handed over in order: row(i) is the i-th of `count`, which the groups
// point to.
template <class RowAt>
MeasurementGroups groupInOrder(std::size_t count, RowAt row, bool meals);

}  // namespace

MeasurementGroups group(const std::vector<MeasurementRow>& rows, bool meals) {
  return groupInOrder(
      rows.size(), [&rows](std::size_t i) -> const MeasurementRow& { return rows[i]; }, meals);
}

namespace {

template <class RowAt>
MeasurementGroups groupInOrder(std::size_t count, RowAt rowAt, bool meals) {
  struct Entry {
    const QString* date;  // the first row's: rows never move
    int dateNumber = 0;
    int unit = 0;
    int meal = -1;
    bool isDoc = false;
    std::optional<QString> value;  // the value key, once it is asked for
    MeasurementGroup rows;
    int foldedInto = -1;
    int next = -1;  // the entry of the same copy key with the next other value
  };
  LargeVector<Entry> entries;
  QHash<CopyKey, int> heads;
  // Most rows are results of their own: room for one entry each, made once.
  entries.reserve(count);
  Numbering dates, units, details;
  // Copies of one result share its date. When each date's rows come together (as they are read,
  // newest first), only the current date's heads can be met again, so the map holds one day at a
  // time: small enough to stay in the cache at a watch's hundreds of thousands of readings.
  LargeVector<int> dateNumbers(count);
  bool byDay = true;
  {
    std::vector<bool> done;
    int current = -1;
    for (std::size_t i = 0; i < count; ++i) {
      const int number = dates.of(rowAt(i).date);
      dateNumbers[i] = number;
      if (number == current) continue;
      if (current >= 0) done[static_cast<std::size_t>(current)] = true;
      if (static_cast<std::size_t>(number) >= done.size()) done.resize(static_cast<std::size_t>(number) + 1);
      byDay = byDay && !done[static_cast<std::size_t>(number)];
      current = number;
    }
  }
  if (!byDay) heads.reserve(static_cast<qsizetype>(count));
  int day = -1;
  QString lastUnit;
  int lastUnitNumber = -1;
  auto valueOf = [&entries](int index) -> const QString& {
    Entry& entry = entries[static_cast<std::size_t>(index)];
    if (!entry.value) entry.value = valueKey(entry.rows.front());
    return *entry.value;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const MeasurementRow& row = rowAt(i);
    const bool isDoc = row.source == QLatin1String("document");
    if (lastUnitNumber < 0 || row.unit != lastUnit) {
      lastUnit = row.unit;
      lastUnitNumber = units.of(unitKeyOf(row.unit));
    }
    if (byDay && dateNumbers[i] != day) {
      day = dateNumbers[i];
      heads.clear();
    }
    CopyKey key{dateNumbers[i],
                lastUnitNumber,
                meals ? static_cast<int>(Meals::of(row)) : -1,
                isDoc,
                isDoc ? -1 : details.of(row.detail),
                isDoc ? QStringView() : QStringView(row.at)};
    auto startEntry = [&](std::optional<QString> value) {
      entries.push_back(Entry{&row.date, key.date, key.unit, key.meal, isDoc, std::move(value), {}, -1, -1});
      return static_cast<int>(entries.size() - 1);
    };
    int index = -1;
    if (const auto head = heads.constFind(key); head == heads.constEnd()) {
      index = startEntry(std::nullopt);
      heads.insert(std::move(key), index);
    } else {
      QString value = valueKey(row);
      int last = -1;
      for (int e = *head; e >= 0 && index < 0; last = e, e = entries[static_cast<std::size_t>(e)].next)
        if (valueOf(e) == value) index = e;
      if (index < 0) {
        index = startEntry(std::move(value));
        entries[static_cast<std::size_t>(last)].next = index;
      }
    }
    entries[static_cast<std::size_t>(index)].rows.add(row);
  }

  // Partial dates join the fullest matching date of theirs: the latest one, so the outcome does
  // not depend on the order the rows came in; a target that was itself folded passes them on.
  const bool partial = std::any_of(entries.begin(), entries.end(), [](const Entry& e) {
    return e.isDoc && !e.date->isEmpty() && e.date->size() < 10;
  });
  if (partial) {
    QHash<MatchKey, std::vector<int>> matchIndex;
    auto matchOf = [&](int index) {
      const Entry& entry = entries[static_cast<std::size_t>(index)];
      return MatchKey{valueOf(index), entry.unit, entry.meal};
    };
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i].isDoc && entries[i].date->size() >= 7)
        matchIndex[matchOf(static_cast<int>(i))].push_back(static_cast<int>(i));
    auto live = [&entries](int index) {
      while (entries[static_cast<std::size_t>(index)].foldedInto >= 0)
        index = entries[static_cast<std::size_t>(index)].foldedInto;
      return index;
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Entry& entry = entries[i];
      if (!entry.isDoc || entry.date->isEmpty() || entry.date->size() >= 10) continue;
      const auto candidates = matchIndex.constFind(matchOf(static_cast<int>(i)));
      if (candidates == matchIndex.constEnd()) continue;
      int best = -1;
      for (int c : *candidates) {
        if (static_cast<std::size_t>(c) == i) continue;
        const QString& date = *entries[static_cast<std::size_t>(c)].date;
        if (date.size() <= entry.date->size() || !date.startsWith(*entry.date)) continue;
        if (best < 0 || date > *entries[static_cast<std::size_t>(best)].date) best = c;
      }
      if (best < 0) continue;
      const int target = live(best);
      if (static_cast<std::size_t>(target) == i) continue;
      entries[static_cast<std::size_t>(target)].rows.append(entry.rows);
      entry.rows = {};
      entry.foldedInto = target;
    }
  }

  MeasurementGroups groups;
  LargeVector<std::pair<int, int>> days;  // each group's numbered date and unit key
  groups.reserve(entries.size());
  days.reserve(entries.size());
  for (Entry& entry : entries) {
    if (entry.foldedInto >= 0) continue;
    groups.push_back(std::move(entry.rows));
    days.emplace_back(entry.dateNumber, entry.unit);
  }

  // Hand-entered Apple Health readings that repeat a record join it.
  QHash<RecordKey, std::vector<std::size_t>> records;
  QSet<std::pair<int, int>> recordDays;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const MeasurementRow& first = groups[g].front();
    if (!first.isRecord() || !first.value || first.date.size() != 10) continue;
    records[RecordKey{days[g].first, days[g].second, valueKey(first)}].push_back(g);
    recordDays.insert(days[g]);
  }
  if (records.isEmpty()) return groups;
  std::vector<bool> taken(groups.size(), false);
  std::vector<bool> removed(groups.size(), false);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const MeasurementRow& first = groups[g].front();
    if (first.source != QLatin1String("apple_health") || !first.value || first.date.isEmpty()) continue;
    if (!recordDays.contains(days[g])) continue;
    const auto candidates = records.constFind(RecordKey{days[g].first, days[g].second, valueKey(first)});
    if (candidates == records.constEnd()) continue;
    if (HealthMetadata::stringValue(QStringLiteral("HKWasUserEntered"), first.metadata) != QLatin1String("1"))
      continue;
    for (std::size_t r : *candidates) {
      if (taken[r]) continue;
      if (meals && !mealsMatch(Meals::of(groups[r].front()), Meals::of(first))) continue;
      groups[r].append(groups[g]);
      taken[r] = true;
      removed[g] = true;
      break;
    }
  }
  MeasurementGroups kept;
  kept.reserve(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (!removed[g]) kept.push_back(std::move(groups[g]));
  return kept;
}

}  // namespace

}  // namespace ResultGrouping

// ---------------------------------------------------------------------------------------------
// Categories

namespace LabCategories {

const QList<LabCategory>& allCases() {
  static const QList<LabCategory> all{LabCategory::diabetes, LabCategory::lipids, LabCategory::kidney,
                                      LabCategory::liver,    LabCategory::blood,  LabCategory::vitals,
                                      LabCategory::body,     LabCategory::heart,  LabCategory::urine,
                                      LabCategory::other};
  return all;
}

QString title(LabCategory category) {
  switch (category) {
    case LabCategory::diabetes:
      return QStringLiteral("Diabetes");
    case LabCategory::lipids:
      return QStringLiteral("Lipids");
    case LabCategory::kidney:
      return QStringLiteral("Kidney & electrolytes");
    case LabCategory::liver:
      return QStringLiteral("Liver & proteins");
    case LabCategory::blood:
      return QStringLiteral("Blood count");
    case LabCategory::vitals:
      return QStringLiteral("Vitals");
    case LabCategory::body:
      return QStringLiteral("Body");
    case LabCategory::heart:
      return QStringLiteral("Heart & fitness");
    case LabCategory::urine:
      return QStringLiteral("Urine");
    case LabCategory::other:
      return QStringLiteral("Other");
  }
  return {};
}

QString icon(LabCategory category) {
  switch (category) {
    case LabCategory::diabetes:
      return QStringLiteral("drop");
    case LabCategory::lipids:
      return QStringLiteral("chart.bar.doc.horizontal");
    case LabCategory::kidney:
      return QStringLiteral("bolt.heart");
    case LabCategory::liver:
      return QStringLiteral("cross.vial");
    case LabCategory::blood:
      return QStringLiteral("testtube.2");
    case LabCategory::vitals:
      return QStringLiteral("waveform.path.ecg");
    case LabCategory::body:
      return QStringLiteral("figure");
    case LabCategory::heart:
      return QStringLiteral("heart");
    case LabCategory::urine:
      return QStringLiteral("flask");
    case LabCategory::other:
      return QStringLiteral("square.grid.2x2");
  }
  return {};
}

std::optional<LabCategory> fromTitle(const QString& text) {
  for (LabCategory c : allCases())
    if (title(c) == text) return c;
  return std::nullopt;
}

LabCategory of(const QString& name) {
  const QString n = name.toLower();
  auto any = [&n](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&n](const char* w) { return n.contains(QLatin1String(w)); });
  };
  if (n.startsWith(QLatin1String("urine")))
    return n.contains(QLatin1String("albumin/creatinine")) ? LabCategory::kidney : LabCategory::urine;
  if (any({"hba1c", "glucose", "insulin", "c-peptide", "fructosamine"})) return LabCategory::diabetes;
  if (any({"cholesterol", "triglycerid", "ldl", "hdl", "lipoprotein", "apolipo"})) return LabCategory::lipids;
  if (any({"resting heart rate", "walking heart rate", "variability", "vo2", "recovery", "qt interval", "qrs",
           "pr interval", "score2", "cardio"}))
    return LabCategory::heart;
  if (any({"blood pressure", "heart rate", "temperature", "respiratory", "spo2", "pulse", "oxygen"}))
    return LabCategory::vitals;
  if (any({"weight", "height", "bmi", "body fat", "lean body", "waist"})) return LabCategory::body;
  if (any({"creatinine", "egfr", "urea", "uric acid", "sodium", "potassium", "chloride", "calcium",
           "carbon dioxide", "magnesium", "phosph"}))
    return LabCategory::kidney;
  static const QStringList liverWords{"alt",       "ast",     "ggt",      "alp",
                                      "bilirubin", "albumin", "globulin", "protein"};
  if (any({"alt", "ast", "ggt", "alp", "bilirubin", "albumin", "globulin", "protein"}) &&
      !any({"platelet", "basophil"})) {
    QString word;
    bool standsAlone = false;
    for (qsizetype i = 0; i <= n.size() && !standsAlone; ++i) {
      if (i < n.size() && n[i].isLetter()) {
        word += n[i];
        continue;
      }
      standsAlone = liverWords.contains(word);
      word.clear();
    }
    if (standsAlone) return LabCategory::liver;
  }
  if (any({"hemoglobin", "hematocrit", "wbc", "rbc", "platelet", "mcv", "mch", "rdw", "neutrophil",
           "lymphocyte", "monocyte", "eosinophil", "basophil", "granulocyte"}))
    return LabCategory::blood;
  return LabCategory::other;
}

}  // namespace LabCategories

// ---------------------------------------------------------------------------------------------
// Catalogue

double roundedTo(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;  // std::round rounds halves away from zero
}

const QList<QPair<QString, QString>>& Analyte::dailyExtras() {
  static const QList<QPair<QString, QString>> extras{
      {QStringLiteral("Heart rate"), QStringLiteral("HKQuantityTypeIdentifierHeartRate")},
      {QStringLiteral("Heart rate recovery (1 min)"),
       QStringLiteral("HKQuantityTypeIdentifierHeartRateRecoveryOneMinute")}};
  return extras;
}

std::optional<QString> Analyte::dailyExtra(const QString& name) {
  for (const auto& [catalogueName, type] : dailyExtras())
    if (catalogueName == name) return type;
  return std::nullopt;
}

namespace {

// What the oldest-first order reads of a row.
struct OrderKey {
  QStringView date;
  bool hasValue = false;
  QStringView at;
  bool isDocument = false;
};

OrderKey orderKey(const MeasurementRow& row) {
  return {row.date, row.value.has_value(), row.at, row.source == QLatin1String("document")};
}

// A row without a time is ordered as its date followed by "T99" (after every time of the day);
// compared in place, without building that text.
int compareTimes(const OrderKey& a, const OrderKey& b) {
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

bool oldestFirstKeys(const OrderKey& a, const OrderKey& b) {
  if (a.date != b.date) return a.date < b.date;
  if (a.hasValue != b.hasValue) return !a.hasValue;
  if (const int c = compareTimes(a, b); c != 0) return c < 0;
  return !a.isDocument && b.isDocument;
}

}  // namespace

bool Analyte::oldestFirst(const MeasurementRow& a, const MeasurementRow& b) {
  return oldestFirstKeys(orderKey(a), orderKey(b));
}

namespace {

// Positions into `rows` in the order of a stable sort with Analyte::oldestFirst, reversed: newest
// first, with the rows left where they are (they are heavy, and a sort moves each many times). The
// first `read` rows mostly come newest first without ties already (a metric's rows as read): they
// are then the reverse of their sorted order, and only the rest (daily averages) is sorted and
// merged in, after equal ones of theirs as a stable sort of the whole list would put them.
LargeVector<std::uint32_t> newestFirstOrder(const LargeVector<const MeasurementRow*>& rows,
                                            std::size_t read) {
  LargeVector<OrderKey> keys;
  keys.reserve(rows.size());
  for (const MeasurementRow* row : rows) keys.push_back(orderKey(*row));
  const auto before = [&keys](std::uint32_t a, std::uint32_t b) { return oldestFirstKeys(keys[a], keys[b]); };
  LargeVector<std::uint32_t> order(rows.size());
  bool reversed = true;
  for (std::size_t i = 1; i < read && reversed; ++i)
    reversed = before(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - 1));
  if (reversed) {
    LargeVector<std::uint32_t> head(read), tail(rows.size() - read);
    std::iota(head.rbegin(), head.rend(), 0u);
    std::iota(tail.begin(), tail.end(), static_cast<std::uint32_t>(read));
    std::stable_sort(tail.begin(), tail.end(), before);
    // Equal rows: those of the first range first, as in a stable sort.
    std::merge(head.begin(), head.end(), tail.begin(), tail.end(), order.begin(), before);
  } else {
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), before);
  }
  std::reverse(order.begin(), order.end());
  return order;
}

}  // namespace

namespace {

constexpr std::string_view kCatalogueColumns =
    "name, date, at, value, value_text, unit, source, flag, detail, metadata, glucose_meal_time";

// An Apple Health sample that is a result of its own: all the catalogue needs of it.
struct LoneSample {
  QString at;
  double value = 0;
  int unit = 0;  // position in the catalogue's unit table
};

// One measurement of the catalogue before it is summed up: its rows that are grouped, and the
// Apple Health samples that form a group each, oldest first.
struct CatalogueInput {
  std::vector<MeasurementRow> rows;
  std::vector<LoneSample> samples;
};

// Unit texts and their comparison keys, each worked out once.
class UnitTable {
 public:
  int index(const QString& unit) {
    const auto it = positions_.constFind(unit);
    if (it != positions_.constEnd()) return *it;
    const int position = static_cast<int>(units_.size());
    positions_.insert(unit, position);
    units_.append(unit);
    keys_.append(unitKeyOf(unit));
    return position;
  }
  const QString& unit(int position) const { return units_[position]; }
  const QString& key(int position) const { return keys_[position]; }

 private:
  QHash<QString, int> positions_;
  QStringList units_;
  QStringList keys_;
};

QString latestTextOf(double value, const QString& unit) {
  return (Fmt::number(roundedTo(value, 2)) + QLatin1Char(' ') + unit).trimmed();
}

Analyte entryOf(const QString& name, CatalogueInput& input, UnitTable& units) {
  std::vector<MeasurementRow>& list = input.rows;
  std::stable_sort(list.begin(), list.end(), &Analyte::oldestFirst);
  std::reverse(list.begin(), list.end());
  Analyte entry;
  entry.name = name;
  for (const MeasurementRow& row : list) {
    if (row.isRecord())
      entry.hasDocs = true;
    else
      entry.hasHealth = true;
  }
  const auto groups = ResultGrouping::group(list, entry.name == MetricFamily::glucose);
  const std::vector<LoneSample>& samples = input.samples;
  entry.count = static_cast<int>(groups.size() + samples.size());
  if (!samples.empty()) entry.hasHealth = true;

  // Every result newest first: the groups (in that order already) merged with the lone samples
  // (oldest first, so read from the back).
  struct Result {
    const MeasurementRow* first = nullptr;
    const LoneSample* sample = nullptr;
  };
  std::vector<Result> results;
  results.reserve(groups.size() + samples.size());
  auto sampleKey = [](const LoneSample& s) {
    return OrderKey{QStringView(s.at).left(10), true, s.at, false};
  };
  std::size_t g = 0;
  std::size_t remaining = samples.size();
  while (g < groups.size() || remaining > 0) {
    const bool takeSample =
        remaining > 0 && (g == groups.size() ||
                          oldestFirstKeys(orderKey(groups[g].front()), sampleKey(samples[remaining - 1])));
    if (takeSample)
      results.push_back({nullptr, &samples[--remaining]});
    else
      results.push_back({&groups[g++].front(), nullptr});
  }

  auto dated = [](const Result& r) { return r.sample ? !r.sample->at.isEmpty() : !r.first->date.isEmpty(); };
  auto charted = [&dated](const Result& r) { return dated(r) && (r.sample || r.first->value); };
  auto unitKey = [&units](const Result& r) {
    return r.sample ? units.key(r.sample->unit) : units.key(units.index(r.first->unit));
  };
  // The sparkline and the count of charted values keep to the unit of the newest charted result.
  const auto newest = std::find_if(results.begin(), results.end(), charted);
  if (newest != results.end()) {
    const QString key = unitKey(*newest);
    QList<double> values;
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
      if (!charted(*it) || unitKey(*it) != key) continue;
      values.append(it->sample ? it->sample->value : *it->first->value);
    }
    entry.numericCount = static_cast<int>(values.size());
    entry.spark = condensed(values, 28);
  }
  if (const auto latest = std::find_if(results.begin(), results.end(), dated); latest != results.end()) {
    if (const LoneSample* s = latest->sample) {
      entry.last = s->at.left(10);
      entry.latestText = latestTextOf(s->value, units.unit(s->unit));
    } else {
      const MeasurementRow& first = *latest->first;
      entry.last = first.date;
      entry.latestText = first.value ? latestTextOf(*first.value, first.unit) : first.valueText;
      if (first.isRecord()) entry.latestFlag = first.flagValue();
    }
  }
  entry.category = LabCategories::of(entry.name);
  return entry;
}

// The catalogue's measurement name of a row's name (a glucose test belongs to "Glucose").
class CatalogueNames {
 public:
  const QString& of(const QString& name) {
    auto it = names_.constFind(name);
    if (it == names_.constEnd()) it = names_.insert(name, MetricFamily::of(name).value_or(name));
    return *it;
  }

 private:
  QHash<QString, QString> names_;
};

// The catalogue's rows and samples by measurement name, in the order names first appear.
struct CatalogueInputs {
  CatalogueNames names;
  QHash<QString, CatalogueInput> byName;
  std::vector<QString> order;
  UnitTable units;

  CatalogueInput& of(const QString& name) {
    auto it = byName.find(name);
    if (it == byName.end()) {
      it = byName.insert(name, {});
      order.push_back(name);
    }
    return *it;
  }
  void add(std::vector<MeasurementRow> rows) {
    for (MeasurementRow& row : rows) of(names.of(row.name)).rows.push_back(std::move(row));
  }
  std::vector<Analyte> entries(std::stop_token stop) {
    std::vector<Analyte> catalogue;
    catalogue.reserve(order.size() + 2);
    for (const QString& name : order) {
      if (stop.stop_requested()) throw Cancelled();
      catalogue.push_back(entryOf(name, byName[name], units));
    }
    return catalogue;
  }
};

// The rows of a catalogue query into `inputs`, converted a batch at a time as they are read: the
// whole result is never held twice, as read and as converted (in a large library that doubled
// what a reload holds at its peak). A query that fails contributes the rows read before it failed
// (none when it cannot be prepared); an interruption ends the load.
void addRowsOf(CatalogueInputs& inputs, Database& db, std::string_view sql, const SQLParams& params,
               std::stop_token stop) {
  constexpr std::size_t batchSize = 4096;
  std::shared_ptr<Row::Layout> layout;
  std::vector<Row> batch;
  const auto flush = [&] {
    inputs.add(measurementRows(batch));
    batch.clear();
  };
  try {
    db.forEachRow(sql, params, std::nullopt, std::nullopt, stop, [&](const RowView& view) {
      if (!layout) {
        layout = std::make_shared<Row::Layout>();
        layout->columns = view.columns();
        for (std::size_t c = 0; c < layout->columns.size(); ++c) layout->index[layout->columns[c]] = c;
        batch.reserve(batchSize);
      }
      std::vector<SQLValue> values;
      values.reserve(view.size());
      for (std::size_t c = 0; c < view.size(); ++c) values.push_back(view.value(c));
      batch.emplace_back(layout, std::move(values));
      if (batch.size() == batchSize) flush();
    });
  } catch (const DatabaseError&) {
    if (stop.stop_requested()) throw Cancelled();
  }
  flush();
}

void sortByName(std::vector<Analyte>& catalogue) {
  std::stable_sort(catalogue.begin(), catalogue.end(), [](const Analyte& a, const Analyte& b) {
    return a.name.normalized(QString::NormalizationForm_C) < b.name.normalized(QString::NormalizationForm_C);
  });
}

// Apple Health samples are most of a large library, and nearly every one is a result of its own:
// those are read lean and counted straight into the catalogue. The rest (samples entered by hand,
// which may repeat a document's result, and samples sharing their time with another reading of
// the measurement) are read whole and grouped with the documents and logs.
void readHealthSamples(Database& db, CatalogueInputs& inputs, std::stop_token stop) {
  QHash<QString, QStringList> members;
  std::vector<QString> names;
  for (const Row& row : rowsOf(db, "SELECT DISTINCT name FROM health_types", {}, stop)) {
    const QString name = qs(row.string("name"));
    if (name.isEmpty()) continue;
    const QString& key = inputs.names.of(name);
    if (!members.contains(key)) names.push_back(key);
    members[key].append(name);
  }
  for (const QString& key : names) {
    const QStringList& typeNames = members[key];
    std::string in;
    SQLParams params;
    for (const QString& n : typeNames) {
      in += in.empty() ? "?" : ",?";
      params.emplace_back(n.toStdString());
    }
    const std::vector<Row> rows =
        rowsOf(db,
               "SELECT at, value, unit, COALESCE(instr(metadata, 'HKWasUserEntered'), 0) > 0 AS entered "
               "FROM measurements WHERE source = 'apple_health' AND name IN (" +
                   in + ")",
               params, stop);
    if (rows.empty()) continue;
    struct Read {
      LoneSample sample;
      bool whole = false;  // read again in full and grouped
    };
    std::vector<Read> read;
    read.reserve(rows.size());
    for (const Row& row : rows) {
      const auto& values = row.values();
      Read r;
      r.sample.at = values[0].isNull() ? QString() : QString::fromStdString(*values[0].asString());
      const auto value = values[1].asReal();
      r.sample.value = value.value_or(0);
      r.sample.unit =
          inputs.units.index(values[2].isNull() ? QString() : QString::fromStdString(*values[2].asString()));
      r.whole = !value || values[3].asInt64().value_or(0) != 0;
      read.push_back(std::move(r));
    }
    // Usually in time order already (the samples' index is by type and time).
    const auto byTime = [](const Read& a, const Read& b) { return a.sample.at < b.sample.at; };
    if (!std::is_sorted(read.begin(), read.end(), byTime)) std::stable_sort(read.begin(), read.end(), byTime);
    // A time shared with another sample or with a log reading of the measurement may make one
    // result of several rows.
    CatalogueInput& input = inputs.of(key);
    QSet<QString> logTimes;
    for (const MeasurementRow& row : input.rows)
      if (!row.at.isEmpty() && row.source != QLatin1String("document")) logTimes.insert(row.at);
    for (std::size_t i = 0; i < read.size(); ++i) {
      const QString& at = read[i].sample.at;
      if ((i > 0 && read[i - 1].sample.at == at) || (i + 1 < read.size() && read[i + 1].sample.at == at) ||
          logTimes.contains(at))
        read[i].whole = true;
    }
    QStringList wholeTimes;
    input.samples.reserve(read.size());
    for (Read& r : read) {
      if (r.whole) {
        if (wholeTimes.isEmpty() || wholeTimes.back() != r.sample.at) wholeTimes.append(r.sample.at);
      } else {
        input.samples.push_back(std::move(r.sample));
      }
    }
    // The samples read whole, a batch of times at a time (statements take a bounded number of
    // parameters).
    for (qsizetype from = 0; from < wholeTimes.size(); from += 400) {
      std::string times;
      SQLParams batch = params;
      for (qsizetype i = from; i < std::min(wholeTimes.size(), from + 400); ++i) {
        times += times.empty() ? "?" : ",?";
        batch.emplace_back(wholeTimes[i].toStdString());
      }
      auto whole =
          measurementRows(rowsOf(db,
                                 "SELECT " + std::string(kCatalogueColumns) +
                                     " FROM measurements WHERE source = 'apple_health' AND name IN (" + in +
                                     ") AND at IN (" + times + ")",
                                 batch, stop));
      input.rows.insert(input.rows.end(), std::make_move_iterator(whole.begin()),
                        std::make_move_iterator(whole.end()));
    }
  }
}

}  // namespace

std::vector<Analyte> Analyte::fromRows(std::vector<MeasurementRow> rows, std::stop_token stop) {
  CatalogueInputs inputs;
  inputs.add(std::move(rows));
  std::vector<Analyte> catalogue = inputs.entries(stop);
  sortByName(catalogue);
  return catalogue;
}

std::vector<Analyte> Analyte::loadAll(Database& db, std::stop_token stop) {
  CatalogueInputs inputs;
  // Documents, logs and daily averages, whole.
  addRowsOf(inputs, db,
            "SELECT " + std::string(kCatalogueColumns) +
                " FROM measurements WHERE source <> 'apple_health' AND " + std::string(kOwnerOnly),
            {}, stop);
  for (const auto& [name, type] : dailyExtras()) {
    addRowsOf(inputs, db,
              "SELECT name, date, at, value, value_text, unit, source, flag, detail, metadata FROM (" +
                  std::string(kDailySeries) + ")",
              {name.toStdString(), type.toStdString()}, stop);
  }
  readHealthSamples(db, inputs, stop);
  std::vector<Analyte> catalogue = inputs.entries(stop);

  const auto ecg =
      rowsOf(db,
             "SELECT COUNT(*) AS n, MAX(recorded_at) AS last, (SELECT classification FROM health_ecg "
             "ORDER BY recorded_at DESC LIMIT 1) AS c FROM health_ecg",
             {}, stop);
  if (!ecg.empty() && ecg.front().int64("n").value_or(0) >= 1) {
    Analyte entry;
    entry.name = QStringLiteral("ECG recordings");
    entry.count = static_cast<int>(*ecg.front().int64("n"));
    if (auto last = ecg.front().string("last")) entry.last = qs(last).left(10);
    entry.latestText = qs(ecg.front().string("c"));
    entry.hasHealth = true;
    entry.category = LabCategory::heart;
    entry.record = QStringLiteral("ecg");
    catalogue.push_back(std::move(entry));
  }
  const auto events =
      rowsOf(db,
             "SELECT COUNT(*) AS n, MAX(start_at) AS last FROM health_samples\n WHERE type IN "
             "('HKCategoryTypeIdentifierIrregularHeartRhythmEvent','"
             "HKCategoryTypeIdentifierHighHeartRateEvent',\n     "
             "           "
             "'HKCategoryTypeIdentifierLowHeartRateEvent','HKCategoryTypeIdentifierLowCardioFitnessEvent')",
             {}, stop);
  if (!events.empty() && events.front().int64("n").value_or(0) >= 1) {
    Analyte entry;
    entry.name = QStringLiteral("Heart notifications");
    entry.count = static_cast<int>(*events.front().int64("n"));
    if (auto last = events.front().string("last")) entry.last = qs(last).left(10);
    entry.latestText = QString::number(entry.count);
    entry.hasHealth = true;
    entry.category = LabCategory::heart;
    entry.record = QStringLiteral("events");
    catalogue.push_back(std::move(entry));
  }
  sortByName(catalogue);
  return catalogue;
}

// ---------------------------------------------------------------------------------------------
// One metric

QString MetricData::title(ColorBy colorBy) {
  return colorBy == ColorBy::source ? QStringLiteral("By source") : QStringLiteral("By meal time");
}

namespace {

platform::LargeVector<MeasurementRow> blockOf(std::vector<MeasurementRow>&& rows) {
  return {std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end())};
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

}  // namespace

MetricData MetricData::load(Database& db, const QString& name, std::stop_token stop) {
  const QStringList names = MetricFamily::members(name, db, stop);
  std::optional<OrderedRows> read;
  std::vector<MeasurementRow> rows;
  if (!names.isEmpty()) {
    std::string in = "(";
    SQLParams params;
    for (qsizetype i = 0; i < names.size(); ++i) {
      in += i ? ",?" : "?";
      params.emplace_back(names[i].toStdString());
    }
    in += ")";
    const std::string where = " WHERE name IN " + in + " AND " + std::string(kOwnerOnly);
    // Each select of the view filtered on its own: SQLite reads a filtered view of a union through a
    // co-routine that copies every row once more. The rows come in the view's order.
    const auto selects = Schema::measurementSelects();
    std::string with = "WITH ";
    for (std::size_t i = 0; i < selects.size(); ++i) {
      with += (i ? ",\n" : "") + ("part" + std::to_string(i)) + "(" +
              std::string(Schema::measurementColumns) + ") AS (" + std::string(selects[i]) + ")";
    }
    // A watch's many samples (the view's second select, in the order of their times) are read in
    // spans of days side by side, each span after the one before it.
    const std::vector<std::string> bounds =
        db.sharedFile() ? sampleBounds(db, in, params, stop) : std::vector<std::string>();
    std::vector<ReadStatement> statements(bounds.size() + 1);
    auto addSelect = [&](ReadStatement& statement, std::size_t part, const std::string& extra,
                         const SQLParams& extraParams) {
      statement.sql += (statement.sql.empty() ? with + "\n" : std::string("\nUNION ALL\n")) + "SELECT " +
                       std::string(kMetricColumns) + " FROM part" + std::to_string(part) + where + extra;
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
    // The daily averages join the rows before they are grouped.
    const bool meals = name == MetricFamily::glucose;
    PieceGrouping group;
    if (!Analyte::dailyExtra(name)) {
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
  if (const auto type = Analyte::dailyExtra(name)) {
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

MetricData MetricData::fromRows(const QString& name, std::vector<MeasurementRow> rows, bool sortDaily) {
  auto kept = std::make_shared<MeasurementRowBlocks>();
  kept->push_back(blockOf(std::move(rows)));
  if (sortDaily) {
    LargeVector<const MeasurementRow*> all;
    all.reserve(kept->front().size());
    for (const MeasurementRow& row : kept->front()) all.push_back(&row);
    return fromPointers(name, std::move(kept), all, 0);
  }
  const auto& block = kept->front();
  auto groups = ResultGrouping::groupInOrder(
      block.size(), [&block](std::size_t i) -> const MeasurementRow& { return block[i]; },
      name == MetricFamily::glucose);
  return fromGroups(name, std::move(kept), std::move(groups));
}

MetricData MetricData::fromPointers(const QString& name, std::shared_ptr<const MeasurementRowBlocks> rows,
                                    const LargeVector<const MeasurementRow*>& all, std::size_t newestFirst) {
  const LargeVector<std::uint32_t> order = newestFirstOrder(all, newestFirst);
  auto rowAt = [&all, &order](std::size_t i) -> const MeasurementRow& { return *all[order[i]]; };
  auto groups = ResultGrouping::groupInOrder(order.size(), rowAt, name == MetricFamily::glucose);
  return fromGroups(name, std::move(rows), std::move(groups));
}

MetricData MetricData::fromGroups(const QString& name, std::shared_ptr<const MeasurementRowBlocks> rows,
                                  MeasurementGroups groups) {
  MetricData data;
  data.name = name;
  data.isFamily = name == MetricFamily::glucose;
  data.rows_ = std::move(rows);
  data.groups = std::move(groups);
  LargeVector<const MeasurementRow*> leading;
  for (const MeasurementGroup& group : data.groups) {
    const MeasurementRow& first = group.front();
    if (first.value && !first.date.isEmpty()) leading.push_back(&first);
  }
  if (!leading.empty()) {
    const MeasurementRow* chosen = leading.front();
    for (const MeasurementRow* row : leading) {
      if (!unitKeyOf(row->unit).isEmpty()) {
        chosen = row;
        break;
      }
    }
    data.unit = chosen->unit;
    data.unitKey = unitKeyOf(chosen->unit);
    QHash<QString, int> counts;
    QStringList seen;
    for (const MeasurementRow* row : leading) {
      if (unitKeyOf(row->unit) == data.unitKey) continue;
      const QString label = row->unit.isEmpty() ? QStringLiteral("no unit") : row->unit;
      if (!counts.contains(label)) seen.append(label);
      ++counts[label];
    }
    for (const QString& label : seen) data.otherUnits.append({label, counts[label]});
    std::stable_sort(data.otherUnits.begin(), data.otherUnits.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
  }
  return data;
}

QMap<MealTime, int> MetricData::mealCounts() const {
  QMap<MealTime, int> counts;
  if (!isFamily) return counts;
  for (const MeasurementGroup& group : groups) ++counts[Meals::of(group.front())];
  return counts;
}

MetricData MetricData::filtered(const QSet<MealTime>& meals) const {
  if (!isFamily || meals.isEmpty()) return *this;
  MetricData copy = *this;
  copy.groups.clear();
  for (const MeasurementGroup& group : groups)
    if (meals.contains(Meals::of(group.front()))) copy.groups.push_back(group);
  copy.shownMeals = meals;
  return copy;
}

bool MetricData::oneMealGroup() const {
  if (!isFamily) return true;
  QSet<MealGroup> found;
  if (!shownMeals.isEmpty()) {
    for (MealTime meal : shownMeals) found.insert(Meals::group(meal));
  } else {
    for (const MeasurementGroup& group : groups) found.insert(Meals::group(Meals::of(group.front())));
  }
  return found.size() == 1;
}

LargeVector<const MeasurementGroup*> MetricData::visibleGroups(TimeRange range,
                                                               const CustomPeriod& period) const {
  LargeVector<const MeasurementGroup*> visible;
  const auto start = range.start(period);
  if (!start) {
    for (const MeasurementGroup& group : groups) visible.push_back(&group);
    return visible;
  }
  const QString from = isoDay(*start);
  const auto end = range.endISO(period);
  const QString until = end ? *end + QStringLiteral("T99") : QString();
  for (const MeasurementGroup& group : groups) {
    const QString& date = group.front().date;
    if (date < from) continue;
    if (end && date > until) continue;
    visible.push_back(&group);
  }
  return visible;
}

MetricData MetricData::scoped(TimeRange range, const CustomPeriod& period) const {
  if (range.value() != TimeRange::custom) return *this;
  MetricData copy = *this;
  copy.groups.clear();
  for (const MeasurementGroup* group : visibleGroups(range, period)) copy.groups.push_back(*group);
  return copy;
}

bool MetricData::charted(const MeasurementRow& row) const {
  return row.value && !row.date.isEmpty() && unitKeyOf(row.unit) == unitKey;
}

std::optional<MeasurementRow> MetricData::latest() const {
  for (const MeasurementGroup& group : groups)
    if (charted(group.front())) return group.front();
  if (groups.empty()) return std::nullopt;
  return groups.front().front();
}

std::optional<MeasurementRow> MetricData::previous() const {
  const MeasurementRow* first = nullptr;
  for (const MeasurementGroup& group : groups) {
    const MeasurementRow& row = group.front();
    if (!charted(row)) continue;
    if (!first) {
      first = &row;
      continue;
    }
    if (row.date != first->date || (!row.at.isEmpty() && row.at != first->at)) return row;
  }
  return std::nullopt;
}

QString MetricData::sourceLabel(const QString& source, const QString& detail) {
  if (source == QLatin1String("apple_health_daily")) return QStringLiteral("Apple Health · daily average");
  if (source == QLatin1String("manual_log")) {
    const qsizetype slash = detail.lastIndexOf(QLatin1Char('/'));
    return QStringLiteral("Manual log · ") + detail.mid(slash + 1);
  }
  return QStringLiteral("Apple Health · ") + detail;
}

namespace {

// A text that many rows share (a unit), as a copy of this thread's own: threads that each
// take a reference to one text contend for its count, which costs more than copying it once.
const QString& threadCopy(const QString& text) {
  thread_local QString shared, copy;
  if (text.isEmpty()) return text;
  if (text.constData() != shared.constData() || text.size() != shared.size()) {
    shared = text;
    copy = QString(text.constData(), text.size());
  }
  return copy;
}

// A meter's readings follow one another with one source: its label is written once per run (per
// thread: the chart's points and the table's texts are made in slices side by side).
QString runLabel(const QString& source, const QString& detail) {
  thread_local QString lastSource, lastDetail, label;
  if (label.isNull() || source != lastSource || detail != lastDetail) {
    lastSource = source;
    lastDetail = detail;
    label = MetricData::sourceLabel(source, detail);
  }
  return label;
}

}  // namespace

namespace {

// What a sample's metadata says (Fmt::healthContext), read once per text and thread: a meter's
// samples repeat a few texts, and a text naming none of the keys it reads (nor escaping anything)
// says nothing.
std::optional<QString> healthContextOf(const QString& metadata) {
  if (metadata.isNull()) return std::nullopt;
  if (!metadata.contains(QLatin1Char('\\')) && !metadata.contains(QLatin1String("HKBloodGlucoseMealTime")) &&
      !metadata.contains(QLatin1String("HKWasUserEntered")) &&
      !metadata.contains(QLatin1String("HKVO2MaxTestType")))
    return std::nullopt;
  thread_local QHash<QString, std::optional<QString>> contexts;
  if (const auto it = contexts.constFind(metadata); it != contexts.constEnd()) return *it;
  if (contexts.size() > 4096) contexts.clear();
  return *contexts.insert(metadata, Fmt::healthContext(metadata));
}

}  // namespace

QString MetricData::when(const std::optional<MeasurementRow>& row) {
  if (!row) return {};
  const QString time = timeOf(row->at.isEmpty() ? std::nullopt : std::optional(row->at));
  return time.isEmpty() ? Fmt::date(row->date) : Fmt::date(row->date) + QStringLiteral(", ") + time;
}

QString MetricData::contextText(const MeasurementGroup& group, bool includeMeal) const {
  if (group.empty()) return {};
  const MeasurementRow& first = group.front();
  QStringList parts;
  if (includeMeal && isFamily) {
    parts.append(Meals::title(Meals::of(first)));
    if (!first.glucoseMealTime.isEmpty()) parts.append(QStringLiteral("set in Orvane"));
  }
  if (first.isRecord()) {
    if (std::any_of(group.begin(), group.end(),
                    [](const MeasurementRow& r) { return r.source == QLatin1String("apple_health"); }))
      parts.append(QStringLiteral("also in Apple Health (entered by hand)"));
  } else if (auto context = healthContextOf(first.metadata)) {
    QString rest = *context;
    if (isFamily) {
      for (const char* phrase : {"Before meal · ", "After meal · ", "Before meal", "After meal"})
        rest.remove(QString::fromUtf8(phrase));
    }
    while (!rest.isEmpty() && (rest.front() == u' ' || rest.front() == u'·')) rest.remove(0, 1);
    while (!rest.isEmpty() && (rest.back() == u' ' || rest.back() == u'·')) rest.chop(1);
    if (!rest.trimmed().isEmpty()) {
      rest[0] = rest[0].toUpper();
      parts.append(rest);
    }
  }
  return parts.join(QStringLiteral(" · "));
}

std::optional<ChartPoint> MetricData::point(const MeasurementGroup& group) const {
  if (group.empty()) return std::nullopt;
  const MeasurementRow& first = group.front();
  if (!charted(first)) return std::nullopt;
  const auto at = ResultGrouping::at(group);
  const auto moment = momentOf(at, first.date);
  if (!moment) return std::nullopt;
  ChartPoint p;
  fillPoint(p, group, at, *moment);
  return p;
}

void MetricData::fillPoint(ChartPoint& p, const MeasurementGroup& group, const std::optional<QString>& at,
                           Instant moment) const {
  const MeasurementRow& first = group.front();
  p.date = moment;
  p.value = *first.value;
  p.unit = threadCopy(first.unit);
  p.flag = first.flagValue();
  p.source = first.source == QLatin1String("document") ? first.detail : runLabel(first.source, first.detail);
  if (!first.docID.isEmpty()) p.docID = first.docID;
  p.page = first.page;
  if (!first.refRange.isEmpty()) p.refRange = first.refRange;
  p.original = originalText(first);
  if (const QString time = timeOf(at); !time.isEmpty()) p.time = time;
  if (const QString context = contextText(group, true); !context.trimmed().isEmpty()) p.context = context;
  // date|value|document|page|source|context, written once into its final size.
  const QString date = identityNumber(p.date), value = identityNumber(p.value),
                page = QString::number(first.page.value_or(-1));
  const QString& context = p.context ? *p.context : QString();
  p.id.reserve(date.size() + value.size() + first.docID.size() + page.size() + p.source->size() +
               context.size() + 5);
  p.id.append(date).append(u'|').append(value).append(u'|').append(first.docID).append(u'|').append(page);
  p.id.append(u'|').append(*p.source).append(u'|').append(context);
}

QList<ChartSeries> MetricData::series(TimeRange range, ColorBy colorBy, const CustomPeriod& period) const {
  return madeSeries(range, colorBy, period, std::nullopt, false, nullptr);
}

QList<ChartSeries> MetricData::drawnSeries(TimeRange range, ColorBy colorBy, const CustomPeriod& period,
                                           Smoothing smoothing, bool compact,
                                           std::vector<SeriesValues>* raw) const {
  return madeSeries(range, colorBy, period, smoothing, compact, raw);
}

QList<ChartSeries> MetricData::madeSeries(TimeRange range, ColorBy colorBy, const CustomPeriod& period,
                                          std::optional<Smoothing> smoothing, bool compact,
                                          std::vector<SeriesValues>* raw) const {
  // The charted groups of each series with their moments, then each series' points made in date
  // order.
  struct Placed {
    const MeasurementGroup* group;
    std::optional<QString> at;
  };
  struct Pending {
    LargeVector<Placed> placed;
    LargeVector<Instant> dates;
  };
  // Each pending group's point, made by make(point, position among the pending), in date order.
  auto inDateOrder = [](const Pending& pending, const auto& make) {
    const LargeVector<std::size_t> order = dateOrder(pending.dates);
    QList<ChartPoint> points(static_cast<qsizetype>(order.size()));
    ChartPoint* made = points.data();
    inSlices(order.size(), [&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; ++k) make(made[k], order[k]);
    });
    return points;
  };
  auto pointsOf = [&](const Pending& pending) {
    return inDateOrder(pending, [&](ChartPoint& p, std::size_t i) {
      fillPoint(p, *pending.placed[i].group, pending.placed[i].at, pending.dates[i]);
    });
  };
  // The readings of the pending groups with what averaging them reads (date, value, unit, source),
  // in date order, and for each its position among the pending, so that one left alone in its
  // interval can be made whole. Units and sources are texts of a few runs: each is kept once.
  auto plainReadingsOf = [&](const Pending& pending, LargeVector<std::size_t>& order) {
    order = dateOrder(pending.dates);
    PlainReadings plain;
    plain.dates.reserve(order.size());
    plain.values.reserve(order.size());
    plain.units.reserve(order.size());
    plain.sources.reserve(order.size());
    QHash<QString, int> unitNumbers, sourceNumbers;
    auto numberOf = [](QStringList& texts, QHash<QString, int>& numbers, const QString& text) {
      if (!texts.isEmpty() && texts.back() == text) return static_cast<int>(texts.size() - 1);
      if (const auto known = numbers.constFind(text); known != numbers.constEnd()) return *known;
      const int number = static_cast<int>(texts.size());
      numbers.insert(text, number);
      texts.append(text);
      return number;
    };
    for (std::size_t i : order) {
      const MeasurementRow& first = pending.placed[i].group->front();
      plain.dates.push_back(pending.dates[i]);
      plain.values.push_back(*first.value);
      plain.units.push_back(numberOf(plain.unitTexts, unitNumbers, first.unit));
      plain.sources.push_back(numberOf(
          plain.sourceTexts, sourceNumbers,
          first.source == QLatin1String("document") ? first.detail : runLabel(first.source, first.detail)));
    }
    return plain;
  };
  const bool byMeal = isFamily && colorBy == ColorBy::meal;
  // By meal group (before, after, not stated), else documents and Apple Health.
  Pending pending[3];
  const auto visible = visibleGroups(range, period);
  for (Pending& p : pending) {
    p.placed.reserve(visible.size());
    p.dates.reserve(visible.size());
  }
  // Each group's time and series worked out in slices, then the groups put in their series in order.
  struct Place {
    int slot = -1;  // none: not charted
    Instant moment = 0;
    std::optional<QString> at;
  };
  LargeVector<Place> places(visible.size());
  inSlices(visible.size(), [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const MeasurementGroup& group = *visible[k];
      if (group.empty() || !charted(group.front())) continue;
      Place& place = places[k];
      place.at = ResultGrouping::at(group);
      const auto moment = momentOf(place.at, group.front().date);
      if (!moment) continue;
      place.moment = *moment;
      place.slot = byMeal ? static_cast<int>(Meals::group(Meals::of(group.front())))
                          : (group.front().isRecord() ? 0 : 1);
    }
  });
  for (std::size_t k = 0; k < visible.size(); ++k) {
    Place& place = places[k];
    if (place.slot < 0) continue;
    pending[place.slot].placed.push_back({visible[k], std::move(place.at)});
    pending[place.slot].dates.push_back(place.moment);
  }
  QList<ChartSeries> out;
  // A series as asked for: raw (with the marks of days of several readings when coloured by
  // source), or smoothed for drawing.
  auto add = [&](ChartSeries s, const Pending& p) {
    if (!smoothing) {
      s.points = pointsOf(p);
      out.append(byMeal ? s : withDayRanges(s));
      return;
    }
    // Averaging into weeks or months (as smoothing does many readings) keeps of a point only its
    // date, value, unit and source, and of the day marks nothing: only a point alone in its interval
    // is kept whole, and only such points are made whole.
    const qsizetype drawable = std::count_if(p.placed.begin(), p.placed.end(), [&p](const Placed& placed) {
      const auto i = static_cast<std::size_t>(&placed - p.placed.data());
      return std::isfinite(*placed.group->front().value) && std::isfinite(p.dates[i]);
    });
    const bool averaged =
        (*smoothing == Smoothing::automatic && drawable > (compact ? 120 : 300)) ||
        ((*smoothing == Smoothing::weekly || *smoothing == Smoothing::monthly) && drawable > 8);
    if (!averaged) {
      s.points = pointsOf(p);
      if (!byMeal) s = withDayRanges(s);
      if (raw) raw->push_back(SeriesValues::of(s));
      out.append(prepareSeries({s}, *smoothing, false, compact));
      return;
    }
    LargeVector<std::size_t> order;
    PlainReadings plain = plainReadingsOf(p, order);
    s.points = averagedReadings(plain, *smoothing, compact);
    if (raw) raw->push_back(std::move(static_cast<SeriesValues&>(plain)));
    for (ChartPoint& point : s.points) {
      if (!point.page) continue;  // an average
      const std::size_t i = order[static_cast<std::size_t>(*point.page)];
      ChartPoint whole;
      fillPoint(whole, *p.placed[i].group, p.placed[i].at, p.dates[i]);
      whole.bucket = point.bucket;
      point = std::move(whole);
    }
    out.append(s);
  };
  if (byMeal) {
    for (MealGroup mealGroup : {MealGroup::before, MealGroup::after, MealGroup::notStated}) {
      const Pending& p = pending[static_cast<int>(mealGroup)];
      if (p.placed.empty()) continue;
      ChartSeries s;
      s.name = Meals::title(mealGroup);
      s.color = Meals::color(mealGroup);
      add(std::move(s), p);
    }
    return out;
  }
  if (!pending[0].placed.empty()) {
    ChartSeries s;
    s.name = QStringLiteral("Documents");
    s.color = SeriesColor::documents;
    add(std::move(s), pending[0]);
  }
  if (!pending[1].placed.empty()) {
    ChartSeries s;
    s.name = QStringLiteral("Apple Health");
    s.color = SeriesColor::appleHealth;
    add(std::move(s), pending[1]);
  }
  return out;
}

namespace {

// What a reading's context column says: the group's context, the printed value and a unit that is
// not charted.
QString readingContext(const MetricData& data, const MeasurementGroup& group) {
  const MeasurementRow& first = group.front();
  QStringList notes;
  if (const QString context = data.contextText(group, true); !context.trimmed().isEmpty())
    notes.append(context);
  if (first.value) {
    if (auto printed = originalText(first)) notes.append(QStringLiteral("printed as ") + *printed);
    if (first.date.isEmpty() || unitKeyOf(first.unit) != data.unitKey)
      notes.append(QStringLiteral("other unit, not charted"));
  }
  return notes.join(QStringLiteral(" · "));
}

// Where a reading comes from, with the Apple Health copy of a record.
QString readingSource(const MeasurementGroup& group) {
  const MeasurementRow& first = group.front();
  QString source =
      first.source == QLatin1String("document") ? first.detail : runLabel(first.source, first.detail);
  if (first.isRecord()) {
    for (const MeasurementRow& row : group) {
      if (row.source != QLatin1String("apple_health")) continue;
      source += QStringLiteral(" · Apple Health (") +
                (row.detail.isEmpty() ? QStringLiteral("Health") : row.detail) + QLatin1Char(')');
      break;
    }
  }
  return source;
}

// The readings of the groups a measurement shows for a period, newest first, each made when it is
// asked for; a copy of the measurement (its rows shared) keeps them valid.
class MetricReadings final : public ReadingList::Source {
 public:
  MetricReadings(const MetricData& data, TimeRange range, const CustomPeriod& period)
      : data_(data), visible_(data_.visibleGroups(range, period)), dates_(visible_.size()) {
    inSlices(visible_.size(), [this](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; ++k) {
        const MeasurementGroup& group = *visible_[k];
        dates_[k] = momentOf(ResultGrouping::at(group), group.front().date).value_or(distantPast);
      }
    });
    newestFirst_ = std::is_sorted(dates_.begin(), dates_.end(), std::greater<>());
  }

  qsizetype size() const override { return static_cast<qsizetype>(visible_.size()); }
  int id(qsizetype index) const override { return static_cast<int>(index); }
  Instant date(qsizetype index) const override { return dates_[static_cast<std::size_t>(index)]; }
  bool newestFirst() const override { return newestFirst_; }
  const QString& iso(qsizetype index) const override { return group(index).front().date; }
  std::optional<double> value(qsizetype index) const override { return group(index).front().value; }

  Reading at(qsizetype index) const override {
    const MeasurementGroup& group = this->group(index);
    const MeasurementRow& first = group.front();
    const auto at = ResultGrouping::at(group);
    Reading r;
    r.id = static_cast<int>(index);
    r.date = date(index);
    r.dateText = Fmt::date(first.date);
    r.iso = first.date;
    r.timeText = timeOf(at);
    r.value = first.value;
    r.valueText = first.value ? Fmt::number(roundedTo(*first.value, 2)) : first.valueText;
    r.unit = first.unit;
    r.series = first.isRecord() ? QStringLiteral("Documents") : QStringLiteral("Apple Health");
    r.source = readingSource(group);
    for (const MeasurementRow& row : group)
      if (!row.docID.isEmpty()) r.links.append(ReadingLink{row.detail, row.docID, row.page});
    r.context = readingContext(data_, group);
    r.flag = first.flagValue();
    r.refRange = first.refRange;
    r.glucoseSampleKey = first.healthSampleKey;
    r.hasGlucoseCorrection = !first.glucoseMealTime.isEmpty();
    return r;
  }

  QStringList texts(Readings::Key key) const override {
    QStringList texts(size());
    QString* made = texts.data();
    inSlices(visible_.size(), [&](std::size_t from, std::size_t to) {
      for (std::size_t k = from; k < to; ++k)
        made[k] =
            key == Readings::Key::context ? readingContext(data_, *visible_[k]) : readingSource(*visible_[k]);
    });
    return texts;
  }

 private:
  const MeasurementGroup& group(qsizetype index) const { return *visible_[static_cast<std::size_t>(index)]; }

  MetricData data_;
  LargeVector<const MeasurementGroup*> visible_;
  LargeVector<Instant> dates_;
  bool newestFirst_ = false;
};

}  // namespace

ReadingList MetricData::readingList(TimeRange range, const CustomPeriod& period) const {
  return ReadingList(std::make_shared<const MetricReadings>(*this, range, period));
}

QList<Reading> MetricData::readings(TimeRange range, const CustomPeriod& period) const {
  return readingList(range, period).all();
}

QString MetricData::printedUnit(const MeasurementRow& row) const {
  if (const QString printed = row.unitOriginal.trimmed(); !printed.isEmpty()) return printed;
  if (row.value && row.valueOriginal && std::fabs(*row.value - *row.valueOriginal) > 1e-6) {
    const QString n = name.toLower();
    auto any = [&n](std::initializer_list<const char*> words) {
      return std::any_of(words.begin(), words.end(),
                         [&n](const char* w) { return n.contains(QLatin1String(w)); });
    };
    if (any({"glucose", "cholesterol", "triglycerid", "creatinine", "uric"}))
      return QStringLiteral("mg/dL (unit not printed)");
    if (n.contains(QLatin1String("weight"))) return QStringLiteral("lb (unit not printed)");
    if (n == QLatin1String("height")) return QStringLiteral("in (unit not printed)");
    if (n.contains(QLatin1String("temperature"))) return QStringLiteral("°F (unit not printed)");
    return {};
  }
  return row.unit;
}

MetricData::Reference MetricData::reference() const {
  Reference none;
  if (!oneMealGroup()) return none;
  std::vector<const MeasurementRow*> documents;
  for (const MeasurementGroup& group : groups)
    for (const MeasurementRow& row : group)
      if (row.source == QLatin1String("document")) documents.push_back(&row);
  const MeasurementRow* latestRow = nullptr;
  for (const MeasurementRow* row : documents) {
    if (charted(*row)) {
      latestRow = row;
      break;
    }
  }
  if (!latestRow) return none;
  const auto latestDay = Fmt::chartDate(latestRow->date.left(10));
  if (!latestDay) return none;
  const MeasurementRow* rangeRow = nullptr;
  QString printed;
  for (const MeasurementRow* row : documents) {
    const QString text = row->refRange.trimmed();
    const QString lower = text.toLower();
    if (text.isEmpty() || lower == QLatin1String("n/a") || lower == QLatin1String("na") ||
        lower == QLatin1String("-") || lower == QStringLiteral("—"))
      continue;
    rangeRow = row;
    printed = text;
    break;
  }
  if (!rangeRow) return none;
  Reference ref;
  ref.text = printed;
  ref.printedUnit = printedUnit(*rangeRow);
  ref.date = rangeRow->date;
  const auto bounds = ReferenceBand::parse(printed);
  ref.isInterval = bounds.has_value();
  if (const auto rangeDay = Fmt::chartDate(rangeRow->date.left(10));
      rangeDay && rangeDay->secsTo(*latestDay) > 94867200) {
    ref.reason = Reason::stale;
    return ref;
  }
  if (!bounds) {
    ref.reason = Reason::descriptive;
    return ref;
  }
  auto convert = [&](std::optional<double> bound) -> std::optional<std::optional<double>> {
    if (!bound) return std::optional<double>();
    auto converted = UnitNormalizer::normalizeBound(
        name.toStdString(), *bound, rangeRow->unitOriginal.toStdString(), rangeRow->valueOriginal);
    if (!converted) return std::nullopt;
    return converted;
  };
  const auto low = convert(bounds->low);
  const auto high = convert(bounds->high);
  if (!rangeRow->value || rangeRow->date.isEmpty() || unitKeyOf(rangeRow->unit) != unitKey || !low || !high ||
      (!*low && !*high)) {
    ref.reason = Reason::incompatibleUnit;
    return ref;
  }
  bool converted = false;
  if (const QString printedKey = unitKeyOf(rangeRow->unitOriginal); !printedKey.isEmpty()) {
    converted = printedKey != unitKey;
  } else {
    converted = (*low && std::fabs(**low - *bounds->low) > 1e-6) ||
                (*high && std::fabs(**high - *bounds->high) > 1e-6);
  }
  ReferenceBand::Bounds drawn = *bounds;
  drawn.low = *low;
  drawn.high = *high;
  ReferenceBand band = ReferenceBand::fromBounds(drawn, {}, converted);
  band.caption = QStringLiteral("Reference ") + band.text() + QLatin1Char(' ') + unit +
                 QStringLiteral(" (as printed on the ") + Fmt::date(rangeRow->date) +
                 QStringLiteral(" result") + (converted ? QStringLiteral(", converted") : QString()) +
                 QLatin1Char(')');
  ref.band = band;
  return ref;
}

QString MetricData::Reference::explanation() const {
  if (!reason) return {};
  const QString day = Fmt::date(date.value_or(QString()));
  switch (*reason) {
    case Reason::stale:
      return QStringLiteral("printed ") + day +
             QStringLiteral(", more than three years before the latest result — not drawn on the chart");
    case Reason::incompatibleUnit:
      return QStringLiteral("printed ") + day +
             QStringLiteral(" in a unit that is not charted here — not drawn");
    case Reason::descriptive:
      return QStringLiteral("written as text on ") + day +
             (printedUnit.isEmpty() ? QString() : QStringLiteral(", values in ") + printedUnit) +
             QStringLiteral(" — not drawn on the chart");
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Chart events and the reload's part

QList<ChartAnnotation> chartEvents(const std::vector<Clinical::Medication>& medications,
                                   const std::vector<ImagingStudy>& studies) {
  QList<ChartAnnotation> events;
  for (const Clinical::Medication& med : medications) {
    if (med.kind != Clinical::MedicationKind::medication || !med.isActive || !med.takenFrom) continue;
    const auto day = Fmt::chartDate(QString::fromStdString(*med.takenFrom));
    if (!day) continue;
    ChartAnnotation a;
    a.id = QStringLiteral("med-") + QString::fromStdString(med.id);
    a.date = instantOf(*day);
    a.label = QString::fromStdString(med.name) +
              (med.startStated ? QStringLiteral(" started") : QStringLiteral(" first recorded as taken"));
    a.icon = QStringLiteral("pills");
    const bool taken = med.takenSource && med.takenSource->docID;
    if (const auto& doc = taken ? med.takenSource->docID : med.firstSource.docID)
      a.docID = QString::fromStdString(*doc);
    const bool takenPage = med.takenSource && med.takenSource->page;
    if (const auto& page = takenPage ? med.takenSource->page : med.firstSource.page)
      a.page = static_cast<int>(*page);
    events.append(a);
  }
  for (const ImagingStudy& study : studies) {
    if (!study.studyDate) continue;
    const auto day = Fmt::chartDate(QString::fromStdString(*study.studyDate));
    if (!day) continue;
    ChartAnnotation a;
    a.id = QStringLiteral("img-") + QString::fromStdString(study.id);
    a.date = instantOf(*day);
    a.label = QString::fromStdString(study.displayTitle());
    a.icon = QStringLiteral("rotate.3d");
    a.studyID = QString::fromStdString(study.id);
    events.append(a);
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const ChartAnnotation& a, const ChartAnnotation& b) { return a.date < b.date; });
  return events;
}

MeasurementSummary MeasurementSummary::load(Database& db, const std::vector<ImagingStudy>& studies,
                                            const std::vector<Clinical::Medication>& medications) {
  MeasurementSummary summary;
  summary.analytes = Analyte::loadAll(db);
  summary.chartEvents = app::chartEvents(medications, studies);
  return summary;
}

}  // namespace orvane::app
