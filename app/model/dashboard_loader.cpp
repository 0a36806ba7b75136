#include "model/dashboard_loader.h"

#include "core/store/database.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

const QString slotLoad = QStringLiteral("dashboard.load");
const QString slotVisits = QStringLiteral("dashboard.visits");
const QString slotCompute = QStringLiteral("dashboard.sinceVisit");

}  // namespace

DashboardLoader::DashboardLoader(AppModel& model, QObject* parent) : QObject(parent), model_(model) {
  connect(&model_, &AppModel::revisionChanged, this, [this] {
    refresh();
    loadVisits();
  });
  connect(&model_, &AppModel::trendNamesChanged, this, [this] { refresh(); });
  // The new medications follow the model's list at once.
  connect(&model_, &AppModel::medicationsChanged, this, &DashboardLoader::sinceVisitChanged);
}

QString DashboardLoader::key() const {
  return QString::number(model_.revision()) + QLatin1Char('|') + model_.trendNames().join(QLatin1Char(','));
}

void DashboardLoader::refresh(bool force) {
  const auto reader = model_.reader();
  if (!reader) return;
  const QString wanted = key();
  if (!force && loadedKey_ == wanted) return;
  loadedKey_ = wanted;
  if (visits_.empty() && !visitLoads_.busy()) loadVisits();
  loads_.request([this, reader, names = model_.trendNames(), day = today()](std::function<void()> finished) {
    model_.tasks().run<Dashboard::Loaded>(
        slotLoad, this,
        [reader, names, day](std::stop_token stop) { return Dashboard::load(*reader, names, day, stop); },
        [this, finished](Dashboard::Loaded result) {
          data_ = std::move(result);
          loaded_ = true;
          emit dataChanged();
          finished();
        },
        [this, finished](const QString& error) {
          data_ = {};
          data_.error = error;
          loaded_ = true;
          emit dataChanged();
          finished();
        });
  });
}

std::vector<Clinical::Condition> DashboardLoader::conditions() const {
  std::vector<Clinical::Condition> out;
  for (const auto& c : model_.conditions()) {
    if (c.isActive && !c.messagesOnly) out.push_back(c);
  }
  return out;
}

std::vector<Clinical::Medication> DashboardLoader::medications() const {
  std::vector<Clinical::Medication> out;
  for (const auto& m : model_.medications()) {
    if (m.isActive) out.push_back(m);
  }
  return out;
}

std::vector<Analyte> DashboardLoader::flagged() const {
  return Dashboard::flagged(model_.analytes(), today());
}

std::optional<SinceVisit::Visit> DashboardLoader::visit() const {
  return SinceVisit::choose(visits_, pickedKey_, today());
}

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
          if (now && now->date == date) {
            computed_ = std::move(result);
            emit sinceVisitChanged();
          }
          finished();
        },
        [this, finished](const QString&) {
          emit sinceVisitChanged();
          finished();
        });
  });
}

}  // namespace orvane::app
