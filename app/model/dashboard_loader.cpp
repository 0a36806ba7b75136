/*
 * Keeps the dashboard's data current by running its loads as background tasks and storing what
 * they return. A model change leads to refresh(), which fills `data_` with figures and finished
 * cards, and to loadVisits(), whose list decides the visit that compute() then works out. A new
 * period takes the shorter path through redrawTrends(), which reuses the measurements in `data_`.
 * Results can land after the state has moved on, so the handlers compare them with the current
 * choice before relying on them.
 */
#include "model/dashboard_loader.h"

#include <QWidget>

#include "core/error.h"
#include "core/store/database.h"
#include "core/text/worker_pool.h"
#include "model/app_model.h"
#include "model/labs/metric_detail.h"

namespace orvane::app {

namespace {

const QString slotDashboard = QStringLiteral("dashboard.load");
const QString slotVisits = QStringLiteral("dashboard.visits");
const QString slotCompute = QStringLiteral("dashboard.sinceVisit");
const QString slotTrends = QStringLiteral("dashboard.trends");

// The chosen period with copies of the custom period's texts, for a worker to draw with.
MetricDetail::Choice trendChoice(TimeRange range) {
  return MetricDetail::Choice::of({}, range, MetricData::ColorBy::source, Smoothing::automatic,
                                  CustomPeriod::shared());
}

std::vector<Dashboard::TrendCard> trendCards(const std::vector<std::shared_ptr<const MetricData>>& metrics,
                                             const MetricDetail::Choice& choice, std::stop_token stop) {
  // Held in a local for the whole run because the workers read it by reference; it is built from
  // the texts copied into the choice, not from the shared period.
  const auto period = choice.period();
  // Each card on its own: one of many readings does not hold up the others.
  std::vector<Dashboard::TrendCard> cards(metrics.size());
  // Each index writes its own slot, so the cards line up with `metrics` whatever order the workers
  // finish in.
  WorkerPool::forEach(metrics.size(), std::min<std::size_t>(metrics.size(), 4), stop,
                      [&](std::size_t, std::size_t i) {
                        cards[i] = Dashboard::trendCard(*metrics[i], choice.range, *period);
                      });
  return cards;
}

}  // namespace

DashboardLoader::DashboardLoader(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
  auto afterChange = [this] {
    refresh();
    loadVisits();
  };
  // A null parent also fails this cast and takes the direct connection below.
  if (auto* screen = qobject_cast<QWidget*>(parent)) {
    model_.loadAfterChanges(screen, afterChange, this);
  } else {
    connect(&model_, &AppModel::revisionChanged, this, afterChange);
  }
  // The visits do not depend on the pinned names, so they are not read again here.
  connect(&model_, &AppModel::trendNamesChanged, this, [this] { refresh(); });
  // Another period draws the cards anew from the data already read: no query, and off the GUI
  // thread, since a measurement may hold tens of thousands of readings.
  connect(&model_, &AppModel::rangeChanged, this, [this](const QString& key) {
    if (key == rangeKey) redrawTrends();
  });
  connect(&CustomPeriod::shared(), &CustomPeriod::changed, this, &DashboardLoader::redrawTrends);
  // The new medications follow the model's list at once.
  connect(&model_, &AppModel::medicationsChanged, this, &DashboardLoader::sinceVisitChanged);
}

// Says what a load was made from, for example "12|Glucose,LDL". The names keep their order, so
// moving a pin counts as a change; the period is left out because redrawTrends() deals with it.
QString DashboardLoader::key() const {
  return QString::number(model_.revision()) + QLatin1Char('|') + model_.trendNames().join(QLatin1Char(','));
}

void DashboardLoader::refresh(bool force) {
  const auto reader = model_.reader();
  if (!reader) return;
  const QString wanted = key();
  if (!force && loadedKey_ == wanted) return;
  // Noted when the load is asked for, not when it lands, so repeated calls in the meantime start
  // nothing. It also stays after a failure: trying again under the same key takes `force`.
  loadedKey_ = wanted;
  if (visits_.empty() && !visitLoads_.busy()) loadVisits();
  // The names, day and choice are copied now, so that the worker reads none of them from the model
  // while it may be changing.
  loads_.request([this, reader, names = model_.trendNames(), day = today(),
                  choice = trendChoice(trendRange())](std::function<void()> finished) {
    model_.tasks().run<Dashboard::Loaded>(
        slotDashboard, this,
        [reader, names, day, choice](std::stop_token stop) {
          Dashboard::Loaded loaded = Dashboard::load(*reader, names, day, stop);
          // Drawn in the same task, so that figures and cards arrive together.
          loaded.trends = trendCards(loaded.metrics, choice, stop);
          return loaded;
        },
        [this, finished, choice](Dashboard::Loaded result) {
          // Must be stored before the check below, as redrawTrends() takes its measurements from
          // `data_`.
          data_ = std::move(result);
          loaded_ = true;
          // The period changed while the load ran: its cards are drawn again for the new one.
          const auto now = trendChoice(trendRange());
          // The custom texts and the choice's day count as well as the range, so cards worked out
          // for another day are redrawn too.
          if (now.range.rawValue() != choice.range.rawValue() || now.customFrom != choice.customFrom ||
              now.customTo != choice.customTo || now.today != choice.today)
            redrawTrends();
          emit dataChanged();
          finished();
        },
        [this, finished](const QString& error) {
          // The earlier data goes as well, so that old figures do not stand beside the error.
          data_ = {};
          data_.error = error;
          loaded_ = true;
          emit dataChanged();
          finished();
        });
  });
}

TimeRange DashboardLoader::trendRange() const {
  return Dashboard::trendRange(model_.range(Preferences::rangeDashboard));
}

void DashboardLoader::redrawTrends() {
  if (data_.metrics.empty()) return;
  // The copied pointers keep the readings alive if a new load replaces `data_` meanwhile. Each
  // load makes new objects, so comparing the pointers later tells whether these cards still belong
  // to the current data.
  trendLoads_.request(
      [this, metrics = data_.metrics, choice = trendChoice(trendRange())](std::function<void()> finished) {
        model_.tasks().run<std::vector<Dashboard::TrendCard>>(
            slotTrends, this,
            [metrics, choice](std::stop_token stop) { return trendCards(metrics, choice, stop); },
            [this, finished, metrics](std::vector<Dashboard::TrendCard> cards) {
              // Cards of measurements a newer load has replaced are dropped; that load drew its own.
              if (metrics == data_.metrics) data_.trends = std::move(cards);
              emit trendsChanged();
              finished();
            },
            [this, finished](const QString&) {
              // The cards drawn before stay in place when the redraw fails.
              emit trendsChanged();
              finished();
            });
      });
}

// The pointers lead into the model's own list, so a caller must not hold them past a change of
// that list. The same goes for medications().
std::vector<const Clinical::Condition*> DashboardLoader::conditions() const {
  std::vector<const Clinical::Condition*> out;
  for (const auto& c : model_.conditions()) {
    if (c.isActive && !c.messagesOnly) out.push_back(&c);
  }
  return out;
}

std::vector<const Clinical::Medication*> DashboardLoader::medications() const {
  std::vector<const Clinical::Medication*> out;
  for (const auto& m : model_.medications()) {
    if (m.isActive) out.push_back(&m);
  }
  return out;
}

std::vector<Analyte> DashboardLoader::flagged() const {
  return Dashboard::flagged(model_.analytes(), today());
}

std::optional<SinceVisit::Visit> DashboardLoader::visit() const {
  return SinceVisit::choose(visits_, pickedKey_, today());
}

// The key is set first because visit() reads it. The signal shows the new choice at once, while
// `computed_` still belongs to the earlier visit until compute() replaces or clears it.
void DashboardLoader::pickVisit(const QString& key) {
  pickedKey_ = key;
  emit sinceVisitChanged();
  compute();
}

std::vector<Clinical::Medication> DashboardLoader::newMedications() const {
  const auto chosen = visit();
  if (!chosen || chosen->date.isEmpty() || !model_.reader()) return {};
  return SinceVisit::newMedications(model_.medications(), chosen->date);
}

void DashboardLoader::loadVisits() {
  const auto reader = model_.reader();
  if (!reader) return;
  visitLoads_.request([this, reader, day = today()](std::function<void()> finished) {
    model_.tasks().run<std::vector<SinceVisit::Visit>>(
        slotVisits, this,
        [reader, day](std::stop_token stop) { return SinceVisit::loadVisits(*reader, day, stop); },
        [this, finished](std::vector<SinceVisit::Visit> visits) {
          // Stored before compute() runs, since that picks its visit from this list. On failure
          // the earlier list stays and nothing is computed anew.
          visits_ = std::move(visits);
          emit sinceVisitChanged();
          compute();
          finished();
        },
        // Announced all the same: the screen waits for every load to land before it redraws.
        [this, finished](const QString&) {
          emit sinceVisitChanged();
          finished();
        });
  });
}

void DashboardLoader::compute() {
  const auto reader = model_.reader();
  const auto chosen = visit();
  // Without a dated visit there is nothing to compare from, so the old result is cleared rather
  // than left under no visit.
  if (!reader || !chosen || chosen->date.isEmpty()) {
    computed_ = {};
    emit sinceVisitChanged();
    return;
  }
  computes_.request([this, reader, date = chosen->date, day = today()](std::function<void()> finished) {
    model_.tasks().run<SinceVisit::Computed>(
        slotCompute, this,
        [reader, date, day](std::stop_token stop) { return SinceVisit::compute(*reader, date, day, stop); },
        [this, finished, date](SinceVisit::Computed result) {
          // A result for a visit that is no longer the chosen one is dropped.
          const auto now = visit();
          // Matched by date, the one part of the visit the computation uses: if the pick moves
          // from 1 March to 10 May meanwhile, the March result is dropped.
          if (now && now->date == date) {
            computed_ = std::move(result);
            emit sinceVisitChanged();
          }
          // Called for a dropped result too, since the request is over either way.
          finished();
        },
        [this, finished](const QString&) {
          emit sinceVisitChanged();
          finished();
        });
  });
}

}  // namespace orvane::app
