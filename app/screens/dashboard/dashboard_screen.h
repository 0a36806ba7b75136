#pragma once

// The start screen: the pending banner, four clickable figures, the cards of every kind of record,
// the "Since your visit" card and the pinned trends, in one scrolling column.

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace orvane::app {

class AppModel;
class DashboardLoader;

class DashboardScreen : public QWidget {
  Q_OBJECT

 public:
  explicit DashboardScreen(AppModel& model, QWidget* parent = nullptr);

  DashboardLoader& loader() { return *loader_; }
  // Rebuilds the column now rather than at the next turn of the event loop.
  void render();

 signals:
  void rendered();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void scheduleRender();
  // The trends section alone made again at the next turn: another period leaves the other cards as
  // they are, and remaking the whole column would stall the GUI thread for nothing.
  void scheduleTrends();
  void renderTrends();
  QWidget* banner(QWidget* parent);
  QWidget* statRow(QWidget* parent);
  QWidget* stat(const QString& title, const QString& icon, const QString& value, const QString& detail,
                std::function<void()> action, QWidget* parent);
  QWidget* trends(QWidget* parent);
  int columns(int minWidth, int most) const;
  QWidget* pair(QWidget* left, QWidget* right, QWidget* parent);

  AppModel& model_;
  DashboardLoader* loader_;
  QScrollArea* scroll_;
  QWidget* column_;
  QVBoxLayout* layout_;
  bool renderQueued_ = false;
  bool trendsQueued_ = false;
  // A change that came while the screen was hidden: the column is made again when it is shown.
  bool stale_ = false;
  int trendColumns_ = 0;
  int imagingColumns_ = 0;
};

}  // namespace orvane::app
