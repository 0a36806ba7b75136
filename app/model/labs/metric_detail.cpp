#include "model/labs/metric_detail.h"

#include <algorithm>
#include <future>
#include <tuple>

#include "core/error.h"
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
  if (customFrom) store->setValue(CustomPeriod::fromKey, *customFrom);
  if (customTo) store->setValue(CustomPeriod::toKey, *customTo);
  if (customStamp) store->setValue(CustomPeriod::stampKey, *customStamp);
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
  const MetricData& filtered =
      data.isFamily && !choice.meals.isEmpty() ? narrowed.emplace(data.filtered(choice.meals)) : data;
  std::optional<MetricData> inPeriod;
  const MetricData& scoped =
      range.value() == TimeRange::custom ? inPeriod.emplace(filtered.scoped(range, *period)) : filtered;
  checkStop();

  // The table's rows (made when shown: only their instants are worked out now) and its coverage
  // line, beside the chart's series.
  auto rows = std::async(std::launch::async, [&filtered, range, &period] {
    std::pair<ReadingList, QString> made;
    made.first = filtered.readingList(range, *period);
    made.second = Readings::coverage(made.first, false);
    return made;
  });
  detail.reference = scoped.reference();
  // Smoothed as drawn; the readings before smoothing as far as the statistics read them.
  std::vector<SeriesValues> raw;
  detail.series = filtered.drawnSeries(range, choice.colorBy, *period, choice.smoothing, false, &raw);
  for (const SeriesValues& s : raw) detail.dense = detail.dense || s.values.size() > 30;
  checkStop();
  detail.phrase = range.phrase(*period);
  detail.tiles = MetricStatistics::tiles(scoped, raw, detail.reference, detail.phrase);
  detail.unit = filtered.unit;
  detail.otherUnits = filtered.otherUnits;
  if (const auto latest = filtered.latest(); latest && !latest->date.isEmpty())
    detail.latestDate = latest->date;
  detail.hasAppleHealth =
      std::any_of(filtered.groups.begin(), filtered.groups.end(), [](const MetricGroup& g) {
        return !g.empty() && g.front().source.startsWith(QLatin1String("apple_health"));
      });
  checkStop();

  if (compare) {
    std::vector<SeriesValues> other;
    detail.compared =
        compare->drawnSeries(range, MetricData::ColorBy::source, *period, choice.smoothing, false, &other);
    // The domain spans the earliest and the latest reading of both.
    QList<ChartPoint> span;
    for (const std::vector<SeriesValues>* both : {&other, &raw}) {
      for (const SeriesValues& s : *both) {
        for (const Instant date : s.dates) {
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

  std::tie(detail.readings, detail.coverage) = rows.get();
  checkStop();
  return detail;
}

namespace {

const QString metricDetailSlot = QStringLiteral("labs.data");

}  // namespace

void loadMetricDetail(AppModel& model, QObject* receiver, const QString& selected,
                      const std::optional<QString>& compared, MetricDetailLoad known,
                      const MetricDetail::Choice& choice, std::function<void(MetricDetailLoad)> done) {
  model.readInBackground<MetricDetailLoad>(
      metricDetailSlot, receiver,
      [selected, compared, known = std::move(known), choice](Database& db, std::stop_token stop) {
        MetricDetailLoad loaded{known.data, known.compare, nullptr};
        if (!loaded.data) {
          loaded.data = std::make_shared<const MetricData>(MetricData::load(db, selected, stop));
          if (compared)
            loaded.compare = std::make_shared<const MetricData>(MetricData::load(db, *compared, stop));
        }
        loaded.detail = std::make_shared<const MetricDetail>(
            MetricDetail::build(*loaded.data, loaded.compare.get(), choice, stop));
        return loaded;
      },
      std::move(done));
}

void stopLoadingMetricDetail(AppModel& model) {
  model.tasks().cancel(metricDetailSlot);
}

}  // namespace orvane::app
