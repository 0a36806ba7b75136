#pragma once

// Labs & Vitals: the measurement catalogue as a searchable list in sections on the left, the
// selected measurement on the right with its chart, comparison, meal filters, statistics and
// readings.

#include <memory>
#include <optional>

#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include "charts/chart_binding.h"
#include "model/labs/measurement_catalogue.h"
#include "model/labs/metric_data.h"
#include "model/labs/metric_detail.h"

class QComboBox;
class QFont;
class QFontMetrics;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class EmptyState;
class HealthDetailView;
class ReadingsTable;
class SearchField;
class TrendChart;

// Paints a catalogue entry (name, flag, count and date, Apple Health mark, sparkline, latest value)
// and a section header (title, flagged badge, count).
class AnalyteRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  static constexpr int analyteRole = Qt::UserRole + 1;  // index into the catalogue, -1 for a header
  static constexpr int categoryRole = Qt::UserRole + 2;
  static constexpr int flaggedRole = Qt::UserRole + 3;
  static constexpr int countRole = Qt::UserRole + 4;

  AnalyteRowDelegate(const AppModel& model, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // The row's second line ("12 results · 5 Mar 2024") in `width`: shortened before its date is cut.
  static QString detailLine(const Analyte& a, const QFontMetrics& metrics, int width);
  // The name as drawn in a row `width` wide: one line beside the sparkline and the latest value
  // when it fits there; otherwise up to two lines over the whole row (`stacked`), the detail line,
  // sparkline and value moving below it, so that names of one family are not cut to the same text.
  static QStringList nameLines(const Analyte& a, const QFont& font, int width, bool* stacked = nullptr);

 private:
  const AppModel& model_;
};

class LabsScreen : public QWidget {
  Q_OBJECT
 public:
  explicit LabsScreen(AppModel& model, QWidget* parent = nullptr);

  // The entries the list shows, in catalogue order.
  std::vector<Analyte> visible() const;
  // The measurement's data once loaded (null before), and the compared one's.
  const MetricData* data() const { return data_.get(); }
  const MetricData* compareData() const { return compareData_.get(); }
  const QSet<MealTime>& meals() const { return meals_; }
  void setMeals(const QSet<MealTime>& meals);
  const QSet<QString>& collapsed() const { return collapsed_; }
  void toggleSection(const QString& title);
  ChartDateBinding& selectedDate() { return selectedDate_; }
  TrendChart* chart() const { return chart_; }
  ReadingsTable* readingsTable() const { return table_; }
  // The row of a catalogue entry in the list (scrolled to after a reveal).
  QTreeWidgetItem* itemFor(const QString& name) const;
  // "placeholder", "loading", "health" (the Apple Health detail of ECG recordings or heart
  // notifications) or "detail".
  QString detailState() const;
  // The Apple Health detail shown for ECG recordings or heart notifications (null otherwise).
  HealthDetailView* healthDetail() const { return health_; }

  static const QHash<QString, QStringList>& suggestedPairs();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildList();
  void buildDetailPane();
  void refreshList();
  void revisionChanged();
  void selectionChanged();
  bool redirectToFamily();
  // Reads the selected measurement again and builds its detail.
  void loadData();
  void reveal(const std::optional<QString>& name);
  // Scrolls the list to the selected measurement, with its section's header when both fit.
  void scrollToSelected();
  // Builds the detail again for a new choice of meals, period or colouring, over the data read.
  void refreshDetail();
  void request(bool fresh);
  // Shows the finished detail (or the placeholder or loading page); makes widgets only.
  void showDetail();
  QWidget* detail(const MetricDetail& data);
  // The detail's chart card, the card comparing another metric (with its note) and the readings card.
  QWidget* chartCard(const MetricDetail& data, QWidget* parent);
  void addComparison(const MetricDetail& data, QWidget* content, QVBoxLayout* column);
  QWidget* readingsCard(const MetricDetail& data, QWidget* parent);
  void showHealthDetail(const QString& type);
  void dropHealthDetail();
  QWidget* header(const MetricDetail& data);
  QWidget* controls(const MetricDetail& data, bool dense);
  QWidget* mealFilters(const MetricDetail& data);
  QWidget* statistics(const QList<StatTileText>& tiles);
  QMenu* compareMenu(const QString& current, QWidget* parent);
  void fillCompareMenu(QMenu* menu, const QString& current);
  std::optional<QString> healthNote(const MetricDetail& data) const;
  QString rangeRaw() const;
  TimeRange range() const;

  AppModel& model_;
  QString filter_;
  QString listFilter_ = QStringLiteral("all");
  // A scroll to the selected measurement asked for while the list was not on screen.
  bool scrollWhenShown_ = false;
  QSet<QString> collapsed_{QStringLiteral("Urine"), QStringLiteral("Other")};
  // Shared with the worker that builds the next detail over the same data.
  std::shared_ptr<const MetricData> data_;
  std::shared_ptr<const MetricData> compareData_;
  std::shared_ptr<const MetricDetail> detail_;
  // The detail the widgets in view were made from: kept until they are gone, then let go of off
  // the GUI thread.
  std::shared_ptr<const MetricDetail> shownDetail_;
  QSet<MealTime> meals_;
  ChartDateBinding selectedDate_;
  ChartDateBinding linked_;
  std::optional<QString> lastSelected_;
  bool hadAPIKey_ = false;
  std::vector<Analyte> shown_;

  QWidget* listPane_{};
  SearchField* search_{};
  QComboBox* show_{};
  QTreeWidget* list_{};
  EmptyState* listEmpty_{};
  QStackedWidget* pane_{};
  EmptyState* placeholder_{};
  QWidget* loading_{};
  QScrollArea* scroll_{};
  TrendChart* chart_{};
  ReadingsTable* table_{};
  HealthDetailView* health_{};
};

}  // namespace orvane::app
