#pragma once

// The timeline's list: year headers and entries as rows of one flat model, drawn by a delegate that
// lays each entry out once for painting and for hit-testing (the main area, the folded mentions,
// the calendar button).

#include <optional>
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

  TimelineDelegate(QListView* view, QObject* parent = nullptr);
  void setDays(const QString& today, const QString& soon);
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

 private:
  int width(const QStyleOptionViewItem& option) const;
  // Text measures taken once per text (and width) in one base font: laying out thousands of rows
  // again (a reload, a resize back) then costs no text shaping.
  void forgetMeasuresUnless(const QFont& base) const;
  int summaryHeight(const QFont& font, const QString& text, int width) const;
  int captionAdvance(const QFontMetrics& metrics, const QString& text) const;

  QListView* view_;
  QString today_;
  QString soon_;
  mutable QHash<QString, int> summaryHeights_;
  mutable QHash<QString, int> advances_;
  mutable QFont measuredFont_;
};

}  // namespace orvane::app
