/*
 * Turns the data of one measurement, and of a compared one if given, into finished display values
 * on a worker. The caller freezes the user's choice with Choice::of; loadMetricDetail then reads
 * the data, or takes data already read, and runs MetricDetail::build over it before handing the
 * load to the callback. A load that met outdated kept readings also starts a separate task that
 * remakes them. The two kinds of work run in slots of their own, so cancelling a load leaves a
 * remake alone.
 */
#include "model/labs/metric_detail.h"

#include <algorithm>
#include <future>
#include <tuple>

#include <QPointer>

#include "core/error.h"
#include "core/imports/health_series.h"
#include "core/library/library.h"
#include "model/app_model.h"

namespace orvane::app {

MetricDetail::Choice MetricDetail::Choice::of(const QSet<MealTime>& meals, TimeRange range,
                                              MetricData::ColorBy colorBy, Smoothing smoothing,
                                              CustomPeriod& period) {
  Choice choice;
  choice.meals = meals;
  choice.range = range;
  choice.colorBy = colorBy;
  choice.smoothing = smoothing;
  choice.customFrom = period.store().value(CustomPeriod::fromKey);
  choice.customTo = period.store().value(CustomPeriod::toKey);
  choice.customStamp = period.store().value(CustomPeriod::stampKey);
  choice.today = period.today();
  return choice;
}

std::unique_ptr<CustomPeriod> MetricDetail::Choice::period() const {
  auto store = std::make_unique<MemoryCustomPeriodStore>();
  // A text that was never stored stays absent in the copy instead of becoming an empty one.
  if (customFrom) store->setValue(CustomPeriod::fromKey, *customFrom);
  if (customTo) store->setValue(CustomPeriod::toKey, *customTo);
  if (customStamp) store->setValue(CustomPeriod::stampKey, *customStamp);
  // The lambda holds a copy of the day and not `this`, so the period can outlive the choice it
  // came from.
  const QDate day = today;
  return std::make_unique<CustomPeriod>(std::move(store), [day] { return day; });
}

MetricDetail MetricDetail::build(const MetricData& data, const MetricData* compare, const Choice& choice,
                                 std::stop_token stop) {
  auto checkStop = [&stop] {
    if (stop.stop_requested()) throw Cancelled();
  };
  const std::unique_ptr<CustomPeriod> period = choice.period();
  const TimeRange range = choice.range;
  MetricDetail detail;
  detail.name = data.name;
  detail.isFamily = data.isFamily;
  detail.range = range;
  detail.mealCounts = data.mealCounts();
  detail.groupCount = static_cast<int>(data.groups.size());

  // Without a meal filter the data is used as it is: a copy of every group costs as much as the rest.
  std::optional<MetricData> narrowed;
  // `filtered` refers either to `data` or to the copy kept in `narrowed`, which therefore has to
  // live as long as the function. Meals chosen for a measurement that is not a family are ignored.
  const MetricData& filtered =
      data.isFamily && !choice.meals.isEmpty() ? narrowed.emplace(data.filtered(choice.meals)) : data;
  std::optional<MetricData> inPeriod;
  // Only a custom period cuts the groups themselves. For the other ranges the reference and the
  // tiles get all groups, and the range reaches the tiles through `raw`.
  const MetricData& scoped =
      range.value() == TimeRange::custom ? inPeriod.emplace(filtered.scoped(range, *period)) : filtered;
  checkStop();

  // The table's rows (made when shown: only their instants are worked out now) and its coverage
  // line, beside the chart's series.
  auto rows = std::async(std::launch::async, [&filtered, range, &period] {
    // The task reads `filtered` and `period` by reference. If checkStop throws below, the future's
    // destructor waits for the task, and it runs before those two are destroyed because `rows` is
    // declared after them.
    std::pair<ReadingList, QString> made;
    made.first = filtered.readingList(range, *period);
    made.second = Readings::coverage(made.first, false);
    return made;
  });
  detail.reference = scoped.reference();
  // Smoothed as drawn; the readings before smoothing as far as the statistics read them.
  std::vector<SeriesValues> raw;
  detail.series = filtered.drawnSeries(range, choice.colorBy, *period, choice.smoothing, false, &raw);
  // Each series is judged alone, before smoothing: 31 readings in one series make the detail
  // dense, two series of 20 do not. Counting the smoothed points instead would let the smoothing
  // withdraw its own choice.
  for (const SeriesValues& s : raw) detail.dense = detail.dense || s.values.size() > 30;
  checkStop();
  detail.phrase = range.phrase(*period);
  detail.tiles = MetricStatistics::tiles(scoped, raw, detail.reference, detail.phrase);
  detail.unit = filtered.unit;
  detail.otherUnits = filtered.otherUnits;
  // Taken from `filtered`, so the latest date does not depend on the chosen period.
  if (const auto latest = filtered.latest(); latest && !latest->date.isEmpty())
    detail.latestDate = latest->date;
  // Only the front row of a group counts: an Apple Health row standing behind one from another
  // source does not set this.
  detail.hasAppleHealth =
      std::any_of(filtered.groups.begin(), filtered.groups.end(), [](const MetricGroup& g) {
        return !g.empty() && g.front().source.startsWith(QLatin1String("apple_health"));
      });
  checkStop();

  if (compare) {
    // The compared measurement shares period and smoothing, but is coloured by source whatever the
    // choice says, and the meal filter is not applied to it.
    std::vector<SeriesValues> other;
    detail.compared =
        compare->drawnSeries(range, MetricData::ColorBy::source, *period, choice.smoothing, false, &other);
    // The domain spans the earliest and the latest reading of both.
    QList<ChartPoint> span;
    for (const std::vector<SeriesValues>* both : {&other, &raw}) {
      for (const SeriesValues& s : *both) {
        for (const Instant date : s.dates) {
          // The first date seeds both ends. Readings from 3 January to 9 March and from 1 February
          // to 20 April give 3 January and 20 April; with no readings `span` stays empty.
          if (span.isEmpty()) {
            span.resize(2);
            span[0].date = span[1].date = date;
          }
          span[0].date = std::min(span[0].date, date);
          span[1].date = std::max(span[1].date, date);
        }
      }
    }
    detail.sharedDomain = xDomain(span, range, false, *period, currentInstant());
    if (compare->oneMealGroup()) detail.comparedBand = compare->reference().band;
    checkStop();
  }

  // Waits for the task and throws here whatever it threw.
  std::tie(detail.readings, detail.coverage) = rows.get();
  checkStop();
  return detail;
}

namespace {

const QString metricDetailSlot = QStringLiteral("labs.data");
const QString keptReadingsSlot = QStringLiteral("labs.kept-readings");

// Makes the kept readings that a load found missing or out of date again on a worker, over the
// library's writing connection, so that the next opening reads them without waiting for a scan.
// The model notes the write as its own unless another program wrote meanwhile.
void remakeKeptReadings(AppModel& model) {
  const std::shared_ptr<Library> library = model.library();
  // A remake already running is not queued again; a later load that still finds outdated readings
  // asks anew.
  if (!library || model.tasks().isRunning(keptReadingsSlot)) return;
  struct Stamps {
    std::optional<std::int64_t> before, after;
    bool alone = false;
  };
  QPointer<AppModel> self(&model);
  model.tasks().run<Stamps>(
      keptReadingsSlot, &model,
      [library](std::stop_token stop) {
        Database& db = library->db();
        const std::filesystem::path database = library->paths().databaseURL();
        Stamps stamps;
        // Changes only with another connection's commit; read before the stamp, so that a commit
        // in between shows.
        const std::int64_t version = db.scalar("PRAGMA data_version");
        stamps.before = AppModel::databaseStamp(database);
        HealthSeries::refreshIfPossible(db, stop);
        // Read before the version is asked again, so a foreign commit that got into this stamp has
        // changed the version too, and `alone` turns false.
        stamps.after = AppModel::databaseStamp(database);
        stamps.alone = db.scalar("PRAGMA data_version") == version;
        return stamps;
      },
      [self](Stamps stamps) {
        if (self && stamps.alone) self->noteOwnWrite(stamps.before, stamps.after);
      });
}

}  // namespace

void loadMetricDetail(AppModel& model, QObject* receiver, const QString& selected,
                      const std::optional<QString>& compared, MetricDetailLoad known,
                      const MetricDetail::Choice& choice, std::function<void(MetricDetailLoad)> done) {
  QPointer<AppModel> self(&model);
  auto loaded = [self, done = std::move(done)](MetricDetailLoad load) {
    // The flag has to be read before `load` is moved into `done`.
    if (self && load.keptReadingsOutdated) remakeKeptReadings(*self);
    done(std::move(load));
  };
  model.readInBackground<MetricDetailLoad>(
      metricDetailSlot, receiver,
      [selected, compared, known = std::move(known), choice](Database& db, std::stop_token stop) {
        // The old detail is dropped because it belongs to an earlier choice. The outdated flag
        // starts false, so reusing data for a new choice does not start another remake.
        MetricDetailLoad loaded{known.data, known.compare, nullptr};
        // `compared` is looked at only when `data` is empty. A caller that changes either
        // measurement must therefore pass an empty `known`, or the old pair is used again.
        if (!loaded.data) {
          loaded.data = std::make_shared<const MetricData>(MetricData::load(db, selected, stop));
          if (compared)
            loaded.compare = std::make_shared<const MetricData>(MetricData::load(db, *compared, stop));
          loaded.keptReadingsOutdated =
              loaded.data->keptReadingsOutdated || (loaded.compare && loaded.compare->keptReadingsOutdated);
        }
        loaded.detail = std::make_shared<const MetricDetail>(
            MetricDetail::build(*loaded.data, loaded.compare.get(), choice, stop));
        return loaded;
      },
      std::move(loaded));
}

void stopLoadingMetricDetail(AppModel& model) {
  model.tasks().cancel(metricDetailSlot);
}

}  // namespace orvane::app
