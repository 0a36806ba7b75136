#include "model/readings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

#include "kit/format.h"
#include "kit/plural.h"

namespace orvane::app {

QString ReadingLink::label() const {
  return page ? title + QStringLiteral(" · p.") + QString::number(*page) : title;
}

double Reading::sortLow() const {
  return low.value_or(-std::numeric_limits<double>::infinity());
}
double Reading::sortHigh() const {
  return high.value_or(-std::numeric_limits<double>::infinity());
}
double Reading::sortCount() const {
  return count.value_or(0);
}

ReadingList::ReadingList(QList<Reading> rows) : rows_(std::move(rows)) {}

ReadingList::ReadingList(std::shared_ptr<const Source> source) : source_(std::move(source)) {}

QStringList ReadingList::Source::texts(Readings::Key key) const {
  QStringList texts;
  texts.reserve(size());
  for (qsizetype i = 0; i < size(); ++i) {
    const Reading r = at(i);
    texts.append(key == Readings::Key::context ? r.context : r.source);
  }
  return texts;
}

const QStringList& ReadingList::texts(Readings::Key key) const {
  std::optional<QStringList>& kept = key == Readings::Key::context ? texts_->context : texts_->source;
  // A table sorts on a worker while another table over the same rows may too; once made, a text
  // list is never changed, so the reference stays good outside the lock.
  const std::lock_guard lock(texts_->making);
  if (!kept) {
    if (source_) {
      kept = source_->texts(key);
    } else {
      kept.emplace();
      kept->reserve(rows_.size());
      for (const Reading& r : rows_) kept->append(key == Readings::Key::context ? r.context : r.source);
    }
  }
  return *kept;
}

std::optional<qsizetype> ReadingList::find(int id) const {
  // A list's ids are mostly its positions.
  if (id >= 0 && id < size() && this->id(id) == id) return id;
  for (qsizetype i = 0; i < size(); ++i)
    if (this->id(i) == id) return i;
  return std::nullopt;
}

bool ReadingList::Source::anySecondary() const {
  for (qsizetype i = 0; i < size(); ++i)
    if (at(i).secondary) return true;
  return false;
}

bool ReadingList::anySecondary() const {
  if (source_) return source_->anySecondary();
  return std::any_of(rows_.begin(), rows_.end(), [](const Reading& r) { return r.secondary.has_value(); });
}

QList<Reading> ReadingList::all() const {
  if (!source_) return rows_;
  QList<Reading> list;
  list.reserve(size());
  for (qsizetype i = 0; i < size(); ++i) list.append(at(i));
  return list;
}

namespace Readings {

namespace {

QString joinedFields(const QStringList& fields) {
  return fields.join(QLatin1Char(',')) + QLatin1Char('\n');
}

QString dateField(const Reading& r) {
  return r.iso.isEmpty() ? isoDay(r.date) : r.iso;
}

// Numbers go out as numbers; only a text result passes through the text rules.
QString valueField(const Reading& r) {
  if (!r.value) return field(r.valueText);
  const double v = *r.value;
  if (std::isfinite(v) && v == std::round(v) && std::fabs(v) < 1e12)
    return QString::number(static_cast<qint64>(v));
  return numberText(v);
}

QString optionalNumber(const std::optional<double>& v) {
  return v ? numberText(*v) : QString();
}

}  // namespace

namespace {

// A row's number for the keys that only the made row knows.
double numberOf(const Reading& r, Key key) {
  switch (key) {
    case Key::low:
      return r.sortLow();
    case Key::high:
      return r.sortHigh();
    default:
      return r.sortCount();
  }
}

}  // namespace

bool inOrder(const ReadingList& readings, const QList<SortKey>& order) {
  // Equal dates keep their order in a stable sort, so such rows stand as they are.
  return readings.newestFirst() && order.size() == 1 && order.front().key == Key::date &&
         !order.front().ascending;
}

std::vector<int> sortedOrder(const ReadingList& readings, const QList<SortKey>& order) {
  const int n = static_cast<int>(readings.size());
  std::vector<int> positions(static_cast<std::size_t>(n));
  std::iota(positions.begin(), positions.end(), 0);
  if (inOrder(readings, order)) return positions;
  if (const std::vector<int>* known = readings.newestFirstOrder();
      known && order.size() == 1 && order.front().key == Key::date && !order.front().ascending)
    return *known;
  // Each key read once per row into a flat column: the sort then compares numbers or texts instead
  // of walking the rows' optionals. Dates and values are known without making the rows.
  struct Column {
    Key key;
    bool ascending;
    std::vector<double> numbers;
    const QStringList* texts = nullptr;
  };
  std::vector<Column> columns;
  columns.reserve(static_cast<std::size_t>(order.size()));
  for (const SortKey& k : order) {
    Column column{k.key, k.ascending, {}};
    if (k.key == Key::context || k.key == Key::source) {
      column.texts = &readings.texts(k.key);
    } else {
      column.numbers.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        if (k.key == Key::date)
          column.numbers.push_back(readings.date(i));
        else if (k.key == Key::value)
          column.numbers.push_back(readings.value(i).value_or(-std::numeric_limits<double>::infinity()));
        else
          column.numbers.push_back(numberOf(readings.at(i), k.key));
      }
    }
    columns.push_back(std::move(column));
  }
  const auto before = [&](int a, int b) {
    for (const Column& column : columns) {
      int c = 0;
      if (column.texts) {
        c = (*column.texts)[a].compare((*column.texts)[b]);  // code points, not the locale
      } else {
        const double x = column.numbers[static_cast<std::size_t>(a)];
        const double y = column.numbers[static_cast<std::size_t>(b)];
        c = x < y ? -1 : (y < x ? 1 : 0);
      }
      if (c != 0) return column.ascending ? c < 0 : c > 0;
    }
    return false;
  };
  // Rows mostly arrive in the table's first order (newest first): one pass finds that out, and
  // a stable sort of rows already in order would leave them as they are.
  if (!std::is_sorted(positions.begin(), positions.end(), before))
    std::stable_sort(positions.begin(), positions.end(), before);
  return positions;
}

QList<Reading> sorted(const QList<Reading>& readings, const QList<SortKey>& order) {
  QList<Reading> rows;
  rows.reserve(readings.size());
  for (int i : sortedOrder(readings, order)) rows.append(readings[i]);
  return rows;
}

QList<SortKey> clicked(const QList<SortKey>& order, Key key) {
  QList<SortKey> next;
  if (!order.isEmpty() && order.front().key == key) {
    next = order;
    next.front().ascending = !next.front().ascending;
    return next;
  }
  // A new column starts newest or largest first for dates, smallest first for the rest.
  next.append(SortKey{key, key != Key::date});
  for (const SortKey& k : order)
    if (k.key != key) next.append(k);
  return next;
}

QString coverage(const ReadingList& readings, bool daily) {
  return coverage(
      readings.size(),
      [&](qsizetype i) {
        return CoverageRow{readings.iso(i), readings.date(i)};
      },
      daily);
}

QString coverage(qsizetype count, const std::function<CoverageRow(qsizetype)>& row, bool daily) {
  if (count == 0) return QStringLiteral("No readings in this period");
  // Undated rows stay out of the line, and a month or a year is not counted as a day.
  std::set<QDate> days;
  std::optional<qsizetype> first;
  std::optional<qsizetype> last;
  Instant firstDate = 0;
  Instant lastDate = 0;
  qint64 dated = 0;
  // Neighbouring readings mostly fall on one day: the last day's bounds answer them without
  // another time-zone lookup.
  QDate day;
  Instant dayStart = 0;
  Instant dayEnd = 0;
  for (qsizetype i = 0; i < count; ++i) {
    const CoverageRow r = row(i);
    const bool partial = !r.iso.isEmpty() && r.iso.size() < 10;
    if (r.iso.isEmpty() && r.date <= distantPast) continue;
    ++dated;
    if (!partial && (!day.isValid() || r.date < dayStart || r.date >= dayEnd)) {
      day = localDay(r.date);
      dayStart = instantOfDay(day);
      dayEnd = instantOfDay(day.addDays(1));
      days.insert(day);
    }
    if (!first || r.date < firstDate) {
      first = i;
      firstDate = r.date;
    }
    if (!last || r.date > lastDate) {
      last = i;
      lastDate = r.date;
    }
  }
  if (!first) return QStringLiteral("No dated readings in this period");
  // Written once for the two ends, not for every reading that was one for a while. When one end
  // is only a month or a year, both are written that coarsely: "14 Mar 2025 – Mar 2025" would read
  // as if the end came before the start.
  const auto stored = [&](qsizetype i) {
    const CoverageRow r = row(i);
    return r.iso.isEmpty() ? isoDay(r.date) : r.iso.size() < 10 ? r.iso : r.iso.left(10);
  };
  const QString firstText = stored(*first);
  const QString lastText = stored(*last);
  const qsizetype precision = std::min(firstText.size(), lastText.size());
  const auto grouped = [](qint64 n) { return Fmt::count(n); };
  const QString range =
      Fmt::date(firstText.left(precision)) + QStringLiteral(" – ") + Fmt::date(lastText.left(precision));
  const qint64 dayCount = static_cast<qint64>(days.size());
  if (daily) {
    const qint64 span = std::max<qint64>(1, localDay(firstDate).daysTo(localDay(lastDate)) + 1);
    return Fmt::counted(dayCount, QStringLiteral("day")) + QStringLiteral(" with data out of ") +
           grouped(span) + QStringLiteral(" (") + range + QLatin1Char(')');
  }
  return Fmt::counted(dated, QStringLiteral("reading")) + QStringLiteral(" on ") +
         Fmt::counted(dayCount, QStringLiteral("day")) + QStringLiteral(" (") + range + QLatin1Char(')');
}

QString copiedMessage(qint64 rows) {
  return QStringLiteral("Copied ") + Fmt::counted(rows, QStringLiteral("row"));
}

std::optional<int> nearest(const ReadingList& readings, Instant date) {
  return nearest(
      readings.size(), [&readings](qsizetype i) { return readings.date(i); }, date);
}

std::optional<int> nearest(qsizetype count, const std::function<Instant(qsizetype)>& instant, Instant date) {
  std::optional<int> best;
  double bestDistance = 0;
  for (int i = 0; i < count; ++i) {
    const double distance = std::fabs(instant(i) - date);
    if (!best || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

Layout layout(const QList<Reading>& rows, bool daily, bool paired) {
  if (daily) return Layout::perDay;
  if (paired ||
      std::any_of(rows.begin(), rows.end(), [](const Reading& r) { return r.secondary.has_value(); }))
    return Layout::paired;
  return Layout::perReading;
}

QString numberText(double value) {
  QString text = QString::asprintf("%.4f", value);  // C locale: always a point
  if (text.contains(QLatin1Char('.'))) {
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
  }
  return text;
}

QString field(const QString& text) {
  QString value = text;
  // A cell that starts like a formula is kept as text by spreadsheets only behind an apostrophe.
  static const QString formulaStarts = QStringLiteral("=+-@\t\r");
  if (!value.isEmpty() && formulaStarts.contains(value.front())) value.prepend(QLatin1Char('\''));
  if (value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"')) ||
      value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) {
    value.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
  }
  return value;
}

namespace {

QString header(Layout kind) {
  switch (kind) {
    case Layout::perReading:
      return QStringLiteral("date,time,value,unit,flag,context,reference,series,source,page\n");
    case Layout::paired:
      return QStringLiteral("date,time,systolic,diastolic,unit,context,series,source\n");
    case Layout::perDay:
      break;
  }
  return QStringLiteral("date,value,unit,lowest,highest,samples,series,source\n");
}

void appendLine(QString& text, Layout kind, const Reading& r) {
  switch (kind) {
    case Layout::perReading: {
      QStringList titles;
      for (const ReadingLink& link : r.links) titles.append(link.title);
      const QString source = r.links.isEmpty() ? r.source : titles.join(QStringLiteral(" | "));
      const QString page =
          !r.links.isEmpty() && r.links.front().page ? QString::number(*r.links.front().page) : QString();
      text += joinedFields({field(dateField(r)), field(r.timeText), valueField(r), field(r.unit),
                            field(r.flag.value_or(QString())), field(r.context), field(r.refRange),
                            field(r.series), field(source), page});
      return;
    }
    case Layout::paired:
      text +=
          joinedFields({field(dateField(r)), field(r.timeText), valueField(r), optionalNumber(r.secondary),
                        field(r.unit), field(r.context), field(r.series), field(r.source)});
      return;
    case Layout::perDay:
      text += joinedFields({field(dateField(r)), valueField(r), field(r.unit), optionalNumber(r.low),
                            optionalNumber(r.high), r.count ? QString::number(*r.count) : QString(),
                            field(r.series), field(r.source)});
      return;
  }
}

}  // namespace

QString csv(const QList<Reading>& rows, bool daily, bool paired) {
  const Layout kind = layout(rows, daily, paired);
  QString text = header(kind);
  for (const Reading& r : rows) appendLine(text, kind, r);
  return text;
}

bool writeCsv(const ReadingList& rows, const std::vector<int>* order, bool daily, bool paired,
              const std::function<bool(QString& piece, qsizetype written)>& put) {
  const qsizetype count = rows.size();
  // The layout is chosen over every row before the first line is written.
  const Layout kind = daily                           ? Layout::perDay
                      : paired || rows.anySecondary() ? Layout::paired
                                                      : Layout::perReading;
  QString piece = header(kind);
  for (qsizetype i = 0; i < count; ++i) {
    appendLine(piece, kind, rows.at(order ? (*order)[static_cast<std::size_t>(i)] : i));
    if ((i + 1) % csvPieceRows == 0) {
      if (!put(piece, i + 1)) return false;
      piece.resize(0);
    }
  }
  return put(piece, count);
}

QString suggestedFileName(const QString& name, const QString& period) {
  QString file = name + QLatin1Char(' ') + period + QStringLiteral(".csv");
  file.replace(QLatin1Char('/'), QLatin1Char('-'));
  file.replace(QLatin1Char(':'), QLatin1Char('-'));
  return file;
}

}  // namespace Readings

}  // namespace orvane::app
