#pragma once

// The dashboard's cards: each a read-only view of data already loaded, whose rows lead to the
// screen where the record lives. Built afresh whenever the dashboard redraws.

#include <functional>

#include <QString>
#include <QWidget>

#include "kit/clickable_row.h"
#include "model/dashboard.h"

class QVBoxLayout;

namespace orvane::app {

class AppModel;
class DashboardLoader;

namespace DashboardCards {

QWidget* upcoming(AppModel& model, const DashboardLoader& loader, QWidget* parent);
QWidget* recentDocuments(AppModel& model, QWidget* parent);
// The newest three studies in `columns` columns.
QWidget* imaging(AppModel& model, int columns, QWidget* parent);
QWidget* flagged(AppModel& model, const DashboardLoader& loader, QWidget* parent);
QWidget* activity(AppModel& model, const DashboardLoader& loader, QWidget* parent);
QWidget* conditions(AppModel& model, const DashboardLoader& loader, QWidget* parent);
QWidget* medications(AppModel& model, const DashboardLoader& loader, QWidget* parent);
QWidget* sinceVisit(AppModel& model, DashboardLoader& loader, QWidget* parent);
// One pinned measurement: latest value, change, a small chart; leads to Labs & Vitals.
QWidget* trend(AppModel& model, const Dashboard::TrendCard& card, TimeRange range, QWidget* parent);

// Shows a measurement on Labs & Vitals without a comparison.
void openMetric(AppModel& model, const QString& name);
// Writes the calendar file of an upcoming item and hands it to the desktop; false when nothing
// was opened (no full day, the file could not be written, or no calendar program, which an alert
// over `parent`'s window tells).
bool addToCalendar(AppModel& model, const QString& date, const std::optional<QString>& title,
                   const std::optional<QString>& docID, QWidget* parent = nullptr);

}  // namespace DashboardCards

// A row or tile that acts as one button, on a rounded fill of the secondary background.
class FilledButton : public ClickableRow {
  Q_OBJECT

 public:
  explicit FilledButton(QWidget* parent = nullptr, double radius = 12);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double radius_;
};

}  // namespace orvane::app
