#pragma once

// The rows under every chart of one measurement, how they sort, the coverage line above them and
// their comma-separated text. No widgets: every readings table builds on these.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QList>
#include <QString>
#include <QStringList>

#include "charts/chart_types.h"

namespace orvane::app {

struct ReadingLink {
  QString title;
  QString docID;
  std::optional<int> page;
  bool operator==(const ReadingLink&) const = default;
  // "Title · p.3", or the title alone without a page.
  QString label() const;
};

struct Reading {
  int id = 0;
  Instant date = 0;
  QString dateText;
  QString iso;
  QString timeText;
  std::optional<double> value;
  std::optional<double> secondary;
  QString valueText;
  QString unit;
  QString series;
  QString source;
  QList<ReadingLink> links;
  QString context;
  std::optional<QString> flag;
  QString refRange;
  std::optional<double> low;
  std::optional<double> high;
  std::optional<int> count;
  std::optional<std::int64_t> glucoseSampleKey;
  bool hasGlucoseCorrection = false;

  double sortLow() const;
  double sortHigh() const;
  double sortCount() const;
};

// The date a reading without a placeable date is put at.
inline constexpr Instant distantPast = -63113904000.0;

namespace Readings {

enum class Key { date, value, low, high, count, context, source };
struct SortKey {
  Key key = Key::date;
  bool ascending = false;
  bool operator==(const SortKey&) const = default;
};

}  // namespace Readings

// The rows of a readings table: made already, or made when asked for. A measurement may have tens
// of thousands of readings while a table shows a screenful, so a long list keeps only what ordering
// and finding a row need, and makes a row when it is shown or copied.
class ReadingList {
 public:
  // Makes the rows of a list; used from one thread at a time, but for texts() (any thread).
  class Source {
   public:
    virtual ~Source() = default;
    virtual qsizetype size() const = 0;
    virtual Reading at(qsizetype index) const = 0;
    virtual int id(qsizetype index) const = 0;
    virtual Instant date(qsizetype index) const = 0;
    // The stored date text (empty when only the instant is known).
    virtual const QString& iso(qsizetype index) const = 0;
    virtual std::optional<double> value(qsizetype index) const = 0;
    // The context or the source text of every row, in order.
    virtual QStringList texts(Readings::Key key) const;
    // True when no row's date is later than the one before it (known, not guessed): the table's
    // first order then needs no sort.
    virtual bool newestFirst() const { return false; }
    // The positions in the table's first order (newest first by date, equal dates as they stand),
    // when the source worked them out already, off the thread that shows them; none otherwise.
    virtual const std::vector<int>* newestFirstOrder() const { return nullptr; }
    // True when a row carries a second value (the paired text layout); looks at every row unless
    // the source knows better.
    virtual bool anySecondary() const;
  };

  ReadingList() = default;
  // Rows made already (a list of readings converts as it stands).
  ReadingList(QList<Reading> rows);
  explicit ReadingList(std::shared_ptr<const Source> source);

  qsizetype size() const { return source_ ? source_->size() : rows_.size(); }
  bool isEmpty() const { return size() == 0; }
  Reading at(qsizetype index) const { return source_ ? source_->at(index) : rows_.at(index); }
  int id(qsizetype index) const { return source_ ? source_->id(index) : rows_.at(index).id; }
  Instant date(qsizetype index) const { return source_ ? source_->date(index) : rows_.at(index).date; }
  const QString& iso(qsizetype index) const { return source_ ? source_->iso(index) : rows_.at(index).iso; }
  bool newestFirst() const { return source_ && source_->newestFirst(); }
  const std::vector<int>* newestFirstOrder() const { return source_ ? source_->newestFirstOrder() : nullptr; }
  std::optional<double> value(qsizetype index) const {
    return source_ ? source_->value(index) : rows_.at(index).value;
  }
  // The context or the source text of every row, worked out once (copies of a list share them;
  // any thread may ask).
  const QStringList& texts(Readings::Key key) const;
  // The position of the row with this id.
  std::optional<qsizetype> find(int id) const;
  QList<Reading> all() const;
  bool anySecondary() const;

 private:
  QList<Reading> rows_;
  std::shared_ptr<const Source> source_;
  struct Texts {
    std::mutex making;
    std::optional<QStringList> context;
    std::optional<QStringList> source;
  };
  std::shared_ptr<Texts> texts_ = std::make_shared<Texts>();
};

namespace Readings {
// Stable: rows equal in every key keep their input order. Texts compare by code point.
QList<Reading> sorted(const QList<Reading>& readings, const QList<SortKey>& order);
// The same order as positions into `readings`, for tables that keep their rows and sort a view.
std::vector<int> sortedOrder(const ReadingList& readings, const QList<SortKey>& order);
// True when the rows are known to stand in that order already (newest first by date alone, over
// rows that say so), with no need to look at them.
bool inOrder(const ReadingList& readings, const QList<SortKey>& order);
// The usual table header click: the clicked key first, a second click reverses it.
QList<SortKey> clicked(const QList<SortKey>& order, Key key);

// "12 readings on 9 days (5 Mar 2024 – 1 Jun 2024)" and its per-day form.
QString coverage(const ReadingList& readings, bool daily);
// One row as the coverage line reads it: its stored date text (empty when only the instant is
// known) and its instant.
struct CoverageRow {
  const QString& iso;
  Instant date;
};
// The same line over `count` rows handed over one by one, for lists of rows of another type.
QString coverage(qsizetype count, const std::function<CoverageRow(qsizetype)>& row, bool daily);
// The status line after copying `rows` rows: "Copied 1 row", "Copied 1 500 rows".
QString copiedMessage(qint64 rows);
// The position of the reading closest to a date (the first of equal distance); none without rows.
std::optional<int> nearest(const ReadingList& readings, Instant date);
// The same over `count` rows whose instants are handed over one by one.
std::optional<int> nearest(qsizetype count, const std::function<Instant(qsizetype)>& instant, Instant date);

enum class Layout { perReading, paired, perDay };
Layout layout(const QList<Reading>& rows, bool daily, bool paired);
// The comma-separated text of the rows in the given order, ending with a line feed.
QString csv(const QList<Reading>& rows, bool daily, bool paired);
// The same text written a piece at a time, for lists too long to hold twice: the rows of
// `readings` in `order` (positions; none keeps them as they stand). `put` is handed each piece
// (the header first, then csvPieceRows lines at a time) with the number of rows written so far,
// and the piece is emptied after; it returns false to stop, and then so does this.
inline constexpr qsizetype csvPieceRows = 8192;
bool writeCsv(const ReadingList& readings, const std::vector<int>* order, bool daily, bool paired,
              const std::function<bool(QString& piece, qsizetype written)>& put);
// "%.4f" without trailing zeros, whatever the locale.
QString numberText(double value);
// A field as written: quoted when it holds a separator, a quote or a line break; a text that a
// spreadsheet would run as a formula gets a leading apostrophe.
QString field(const QString& text);
// "Glucose last year.csv" with "/" and ":" replaced.
QString suggestedFileName(const QString& name, const QString& period);

}  // namespace Readings

}  // namespace orvane::app
