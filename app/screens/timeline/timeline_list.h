#pragma once

// The timeline's list: year headers and entries as rows of one flat model, drawn by a delegate that
// lays each entry out once for painting and for hit-testing (the main area, the folded mentions,
// the calendar button). What an entry's row measures is taken with the entries on a worker
// (`TimelineDelegate::measure`), so that laying out tens of thousands of rows shapes no text on
// the GUI thread.

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>

#include "model/timeline.h"

class QFontMetrics;
class QListView;

namespace orvane::app {

class TimelineListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Line {
    QString year;                          // the group's year (headers and entries)
    const Timeline::Item* item = nullptr;  // null for a year header
    int count = 0;                         // a header's number of entries
    bool lastInGroup = false;
  };
  static constexpr int yearRole = Qt::UserRole + 1;

  using QAbstractListModel::QAbstractListModel;
  void setGroups(const std::vector<Timeline::YearGroup>& groups);
  const Line& line(int row) const { return lines_[static_cast<std::size_t>(row)]; }
  // The row of a year's header, or -1.
  int headerRow(const QString& year) const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<Line> lines_;
};

class TimelineDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  enum class Target { main, extra, calendar };
  struct Hit {
    Target target;
    int extra = -1;
  };
  // Where the parts of an entry lie inside its row rectangle.
  struct Geometry {
    QRect main;
    QRect date;
    QRect icon;
    QRect title;
    QRect summary;
    QRect document;
    QRect chip;
    QRect chevron;
    QRect calendar;
    std::vector<QRect> extras;
    QRect more;
    int height = 0;
  };

  // What a row measures whatever its width: the summary on lines of their own (wider than the
  // text column, it wraps), the chip, the capsules of the folded mentions.
  struct RowMeasure {
    int summaryWidth = -1;  // -1: no summary
    int summaryHeight = 0;  // unwrapped, at most three lines
    // The summary's height at one text width, when it wraps there.
    int wrapWidth = -1;
    int wrapHeight = 0;
    QSize chip;  // empty: no chip
    bool opens = false;
    bool document = false;
    std::vector<int> capsules;  // the mentions shown, then "+N more" when there are more
    bool operator==(const RowMeasure&) const = default;
  };
  // The measures of one set of entries (by Item::id) in one font, their summaries wrapped at one
  // row width.
  struct Measures {
    // Line heights of the row's fonts.
    struct Heights {
      int callout = 0;
      int calloutSpacing = 0;
      int caption = 0;
      int title = 0;
      static Heights of(const QFont& base);
    };
    QFont font;
    Heights heights;
    QString today;
    QString soon;
    int rowWidth = -1;
    std::vector<RowMeasure> rows;
  };
  using SharedMeasures = std::shared_ptr<const Measures>;

  TimelineDelegate(QListView* view, QObject* parent = nullptr);
  void setDays(const QString& today, const QString& soon);
  // Measures taken before, and each entry's place among the entries they were taken of (-1: none).
  struct Earlier {
    const Measures* measures;
    const std::vector<int>* from;
  };
  // Safe on any thread. An entry with a place in `earlier`, measured there in the same font on the
  // same days, keeps that measure. Throws Cancelled once `stop` is requested.
  static SharedMeasures measure(const std::vector<Timeline::Item>& items, const QFont& font,
                                const QString& today, const QString& soon, int rowWidth,
                                std::stop_token stop = {}, Earlier earlier = {nullptr, nullptr});
  // The same measures with the summaries wrapped at another row width.
  static SharedMeasures rewrapped(const Measures& measures, const std::vector<Timeline::Item>& items,
                                  int rowWidth, std::stop_token stop = {});
  // Measures for the entries the model shows (null: each row is measured as it is laid out).
  void setMeasures(SharedMeasures measures);
  const SharedMeasures& measures() const { return measures_; }
  Geometry geometry(const QStyleOptionViewItem& option, const Timeline::Item& item) const;
  std::optional<Hit> hitAt(const QStyleOptionViewItem& option, const Timeline::Item& item,
                           const QPoint& point) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  static void paintHeader(QPainter* painter, const QRect& rect, const QPalette& palette, const QFont& base,
                          const QString& year, int count);
  static constexpr int headerHeight = 32;

 signals:
  void activated(const orvane::app::Timeline::Item* item, orvane::app::TimelineDelegate::Hit hit);
  // Rows were laid out at a row width at which the measures have not wrapped their summaries
  // (their lines were counted from the summary's width meanwhile).
  void wrapWanted(int rowWidth);

 private:
  int width(const QStyleOptionViewItem& option) const;
  // The measures of an entry taken now, for rows that have none from the worker: text measures
  // are kept per text (and width) in one base font, so that laying out the rows again (a filter,
  // a resize back) costs no text shaping.
  RowMeasure measureNow(const Timeline::Item& item, const QFont& base) const;
  void forgetMeasuresUnless(const QFont& base) const;
  int summaryHeight(const QFont& font, const QString& text, int width) const;
  int captionAdvance(const QFontMetrics& metrics, const QString& text) const;
  // The worker's measure of an entry in this font, or null.
  const RowMeasure* measured(const Timeline::Item& item, const QFont& base) const;
  Geometry place(const QStyleOptionViewItem& option, const Timeline::Item& item, const RowMeasure& m,
                 const Measures::Heights& heights, bool fromWorker) const;

  QListView* view_;
  QString today_;
  QString soon_;
  SharedMeasures measures_;
  mutable int wrapAsked_ = -1;
  mutable QHash<QString, int> summaryHeights_;
  mutable QHash<QString, int> advances_;
  mutable QFont measuredFont_;
};

}  // namespace orvane::app
