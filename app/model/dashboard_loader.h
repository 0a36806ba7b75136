#pragma once

// The dashboard's reads on the reader, off the GUI thread: the screen's own load, keyed by the
// model's revision and the pinned measurements, and the "Since your visit" comparison. One load of
// each kind runs at a time with at most one waiting behind it; results land on the GUI thread.

#include <functional>
#include <optional>
#include <vector>

#include <QDate>
#include <QObject>
#include <QString>

#include "core/clinical/conditions.h"
#include "kit/preferences.h"
#include "model/dashboard.h"
#include "model/latest_only.h"
#include "model/since_visit.h"

namespace orvane::app {

class AppModel;

class DashboardLoader : public QObject {
  Q_OBJECT

 public:
  explicit DashboardLoader(AppModel& model, QObject* parent = nullptr);

  // Loads when the key (revision and pinned names) differs from the last load's; `force` loads
  // anyway. Without a reader nothing happens.
  void refresh(bool force = false);
  QString key() const;

  const Dashboard::Loaded& data() const { return data_; }
  bool loaded() const { return loaded_; }
  // A load, or the trend cards drawn anew for another period, is under way.
  bool loading() const { return loads_.busy() || trendLoads_.busy(); }
  // The setting that keeps the period of the trend cards.
  static inline const QString rangeKey = Preferences::rangeDashboard.key;
  // The period the trend cards are drawn for ("range.dashboard"; 5 years when it is no period).
  TimeRange trendRange() const;
  // Current conditions (not only raised in messages) and current medications of the model, in
  // the model's lists (valid until they change): an entry holds every mention, and a condition
  // mentioned in tens of thousands of documents is not copied on the GUI thread for a card.
  std::vector<const Clinical::Condition*> conditions() const;
  std::vector<const Clinical::Medication*> medications() const;
  std::vector<Analyte> flagged() const;

  // ---- Since your visit ----
  const std::vector<SinceVisit::Visit>& visits() const { return visits_; }
  std::optional<SinceVisit::Visit> visit() const;
  void pickVisit(const QString& key);
  const SinceVisit::Computed& sinceVisit() const { return computed_; }
  // The visits or their comparison are still being read.
  bool sinceVisitLoading() const { return visitLoads_.busy() || computes_.busy(); }
  std::vector<Clinical::Medication> newMedications() const;

  // Tests fix the day; the current local day otherwise.
  void setToday(std::function<QDate()> today) { today_ = std::move(today); }
  QDate today() const { return today_ ? today_() : QDate::currentDate(); }

 signals:
  void dataChanged();
  // Only the trend cards were drawn anew (for another period); the rest of the data is as it was.
  void trendsChanged();
  void sinceVisitChanged();

 private:
  void loadVisits();
  void compute();
  // Works the pinned measurements' cards out again for the current period, on a worker.
  void redrawTrends();

  AppModel& model_;
  std::function<QDate()> today_;
  LatestOnly loads_;
  LatestOnly trendLoads_;
  LatestOnly visitLoads_;
  LatestOnly computes_;
  std::optional<QString> loadedKey_;
  Dashboard::Loaded data_;
  bool loaded_ = false;
  std::vector<SinceVisit::Visit> visits_;
  std::optional<QString> pickedKey_;
  SinceVisit::Computed computed_;
};

}  // namespace orvane::app
