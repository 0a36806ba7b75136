/*
 * Derives from the grouped rows what the readings table, the latest and previous values and the
 * reference range show. Groups run newest first, so the searches walk from the front and stop at
 * the first match. MetricReadings fixes the visible groups, their moments and their order when
 * constructed, and makes a full Reading only when at() is asked for one. reference() narrows the
 * document rows down to one printed range and ends with a band to draw, a reason why none is
 * drawn, or nothing.
 */
#include "model/labs/metric_readings.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>

#include "core/library/unit_normalizer.h"
#include "kit/format.h"
#include "model/labs/metric_series.h"
#include "model/labs/result_grouping.h"

namespace orvane::app {

using platform::LargeVector;

std::optional<MeasurementRow> MetricData::latest() const {
  for (const MetricGroup& group : groups)
    if (charted(group.position(0))) return group.front().row();
  // Without any charted value, as when all results are text, the newest group still counts as the
  // latest.
  if (groups.empty()) return std::nullopt;
  return groups.front().front().row();
}

std::optional<MeasurementRow> MetricData::previous() const {
  const MeasurementStore& rows = groups.store();
  std::optional<std::uint32_t> first;
  for (const MetricGroup& group : groups) {
    const std::uint32_t row = group.position(0);
    if (!charted(row)) continue;
    // The first charted row is the latest one; the search goes on for a charted row from another
    // time. After a latest at 08:00, a row at 07:00 that day is taken, but a row of that day
    // without a time is passed over in favour of an earlier day.
    if (!first) {
      first = row;
      continue;
    }
    if (rows.date(row) != rows.date(*first) ||
        (rows.hasAt(row) && rows.momentKey(row) != rows.momentKey(*first)))
      return rows.row(row).row();
  }
  return std::nullopt;
}

QString MetricData::when(const std::optional<MeasurementRow>& row) {
  if (!row) return {};
  const QString time = timeOf(row->at.isEmpty() ? std::nullopt : std::optional(row->at));
  return time.isEmpty() ? Fmt::date(row->date) : Fmt::date(row->date) + QStringLiteral(", ") + time;
}

namespace {

// What a reading's context column says: the group's context, the printed value and a unit that is
// not charted.
QString readingContext(const MetricData& data, const MetricGroup& group) {
  const StoredRow first = group.front();
  QStringList notes;
  if (const QString context = data.contextText(group, true); !context.trimmed().isEmpty())
    notes.append(context);
  // Both notes need a number; a result that is only text already shows its wording as the value.
  if (first.value) {
    if (first.isRecord()) {
      if (auto printed = originalText(first.value, first.valueText))
        notes.append(QStringLiteral("printed as ") + *printed);
    }
    if (first.date.isEmpty() || unitKeyOf(first.unit) != data.unitKey)
      notes.append(QStringLiteral("other unit, not charted"));
  }
  return notes.join(QStringLiteral(" · "));
}

// Where a reading comes from, with the Apple Health copy of a record.
QString readingSource(const MetricGroup& group) {
  const StoredRow first = group.front();
  QString source = pointSource(first.source, first.detail);
  if (first.isRecord()) {
    // Names one Apple Health copy at most, the first in the group. A group led by a health row
    // skips this, since its source is already named.
    for (const StoredRow row : group) {
      if (row.source != QLatin1String("apple_health")) continue;
      source += QStringLiteral(" · Apple Health (") +
                (row.detail.isEmpty() ? QStringLiteral("Health") : row.detail) + QLatin1Char(')');
      break;
    }
  }
  return source;
}

}  // namespace

MetricReadings::MetricReadings(const MetricData& data, TimeRange range, const CustomPeriod& period)
    : data_(data), visible_(data_.visibleGroups(range, period)), dates_(visible_.size()) {
  // Each slice writes only its own elements of `dates_`, which has its full size beforehand.
  inSlices(visible_.size(), [this](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const MetricGroup group = this->group(static_cast<qsizetype>(k));
      // A group without a moment gets the distant past, which puts it last in the newest-first
      // order.
      dates_[k] = MetricData::momentOfGroup(group, MetricData::atOf(group)).value_or(distantPast);
    }
  });
  // Equal neighbours pass as sorted. When this holds, `newestFirstOrder_` stays empty and the
  // groups' own order serves.
  newestFirst_ = std::is_sorted(dates_.begin(), dates_.end(), std::greater<>());
  // Worked out here, on the worker that makes the readings: the table shows them in this order.
  if (!newestFirst_) {
    newestFirstOrder_.resize(dates_.size());
    std::iota(newestFirstOrder_.begin(), newestFirstOrder_.end(), 0);
    // Stable, so groups of the same moment keep their order: moments 3, 9, 9, 1 give the positions
    // 1, 2, 0, 3.
    std::stable_sort(newestFirstOrder_.begin(), newestFirstOrder_.end(), [this](int a, int b) {
      return dates_[static_cast<std::size_t>(a)] > dates_[static_cast<std::size_t>(b)];
    });
  }
}

Reading MetricReadings::at(qsizetype index) const {
  const MetricGroup group = this->group(index);
  const StoredRow first = group.front();
  const std::int64_t at = MetricData::atOf(group);
  Reading r;
  // The id is the position in this list, so the same reading can have another id under another
  // period.
  r.id = static_cast<int>(index);
  r.date = date(index);
  r.dateText = Fmt::date(first.date);
  r.iso = first.date;
  // The time comes from the first row that has a moment, which need not be the front row that
  // supplies the value.
  r.timeText = at >= 0 ? group.store().timeText(static_cast<std::uint32_t>(at)) : QString();
  r.value = first.value;
  // Only the text is rounded, 5.4567 to 5.46; `value` keeps its full precision.
  r.valueText = first.value ? Fmt::number(roundedTo(*first.value, 2)) : first.valueText;
  r.unit = first.unit;
  r.series = first.isRecord() ? QStringLiteral("Documents") : QStringLiteral("Apple Health");
  r.source = readingSource(group);
  // Every row with a document adds a link, so a result found in two documents links to both.
  for (const StoredRow row : group)
    if (!row.docID.isEmpty()) r.links.append(ReadingLink{row.detail, row.docID, row.page});
  r.context = readingContext(data_, group);
  r.flag = first.flagValue();
  r.refRange = first.refRange;
  r.glucoseSampleKey = first.healthSampleKey;
  r.hasGlucoseCorrection = !first.glucoseMealTime.isEmpty();
  return r;
}

QStringList MetricReadings::texts(Readings::Key key) const {
  QStringList texts(size());
  // The pointer is taken once, before the slices start: non-const access to a QStringList can
  // detach it, which must not happen while slices write.
  QString* made = texts.data();
  inSlices(visible_.size(), [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k) {
      const MetricGroup group = this->group(static_cast<qsizetype>(k));
      // Any key other than context gives the source text.
      made[k] = key == Readings::Key::context ? readingContext(data_, group) : readingSource(group);
    }
  });
  return texts;
}

ReadingList MetricData::readingList(TimeRange range, const CustomPeriod& period) const {
  return ReadingList(std::make_shared<const MetricReadings>(*this, range, period));
}

QList<Reading> MetricData::readings(TimeRange range, const CustomPeriod& period) const {
  return readingList(range, period).all();
}

QString MetricData::printedUnit(const MeasurementRow& row) const {
  if (const QString printed = row.unitOriginal.trimmed(); !printed.isEmpty()) return printed;
  // With no unit printed, a stored value that differs from the original one shows that it was
  // converted, so the unit is inferred from the name. A glucose row with 5.0 stored and 90 printed
  // gives mg/dL. The tolerance absorbs rounding noise.
  if (row.value && row.valueOriginal && std::fabs(*row.value - *row.valueOriginal) > 1e-6) {
    const QString n = name.toLower();
    auto any = [&n](std::initializer_list<const char*> words) {
      return std::any_of(words.begin(), words.end(),
                         [&n](const char* w) { return n.contains(QLatin1String(w)); });
    };
    if (any({"glucose", "cholesterol", "triglycerid", "creatinine", "uric"}))
      return QStringLiteral("mg/dL (unit not printed)");
    if (n.contains(QLatin1String("weight"))) return QStringLiteral("lb (unit not printed)");
    if (n == QLatin1String("height")) return QStringLiteral("in (unit not printed)");
    if (n.contains(QLatin1String("temperature"))) return QStringLiteral("°F (unit not printed)");
    // Converted, but from an unknown unit: the row's own unit would be wrong for the printed
    // number, so none is given.
    return {};
  }
  return row.unit;
}

MetricData::Reference MetricData::reference() const {
  Reference none;
  if (!oneMealGroup()) return none;
  // Only documents print ranges: their rows, materialized (a metric holds few).
  std::vector<MeasurementRow> documentRows;
  const MeasurementStore& stored = groups.store();
  for (const MetricGroup& group : groups)
    for (std::size_t k = 0; k < group.size(); ++k)
      if (stored.isDocument(group.position(k))) documentRows.push_back(group[k].row());
  std::vector<const MeasurementRow*> documents;
  // The pointers are taken only after `documentRows` has stopped growing; taken during the loop
  // above, they would dangle when the vector reallocates.
  for (const MeasurementRow& row : documentRows) documents.push_back(&row);
  const MeasurementRow* latestRow = nullptr;
  // The age of a range is measured against the newest charted document result, so a recent Apple
  // Health reading does not make a range stale.
  for (const MeasurementRow* row : documents) {
    if (charted(*row)) {
      latestRow = row;
      break;
    }
  }
  if (!latestRow) return none;
  const auto latestDay = Fmt::chartDate(latestRow->date.left(10));
  if (!latestDay) return none;
  const MeasurementRow* rangeRow = nullptr;
  QString printed;
  // Takes the newest range really printed, skipping placeholders. Its row may be older than the
  // latest one and need not be charted; its unit is checked further down.
  for (const MeasurementRow* row : documents) {
    const QString text = row->refRange.trimmed();
    const QString lower = text.toLower();
    if (text.isEmpty() || lower == QLatin1String("n/a") || lower == QLatin1String("na") ||
        lower == QLatin1String("-") || lower == QStringLiteral("—"))
      continue;
    rangeRow = row;
    printed = text;
    break;
  }
  if (!rangeRow) return none;
  // From here on the text, unit and date are returned even without a band, because explanation()
  // quotes them.
  Reference ref;
  ref.text = printed;
  ref.printedUnit = printedUnit(*rangeRow);
  ref.date = rangeRow->date;
  const auto bounds = ReferenceBand::parse(printed);
  ref.isInterval = bounds.has_value();
  // The limit is 1098 days of 86,400 seconds, and a range exactly that old still passes. This test
  // comes first, so an old range written as text is reported as stale, not as descriptive.
  if (const auto rangeDay = Fmt::chartDate(rangeRow->date.left(10));
      rangeDay && rangeDay->secsTo(*latestDay) > 94867200) {
    ref.reason = Reason::stale;
    return ref;
  }
  if (!bounds) {
    ref.reason = Reason::descriptive;
    return ref;
  }
  // The outer optional is empty when a bound cannot be converted, the inner one when the range has
  // no such bound. A range with only an upper limit gives a filled `low` holding nothing, which is
  // no failure.
  auto convert = [&](std::optional<double> bound) -> std::optional<std::optional<double>> {
    if (!bound) return std::optional<double>();
    auto converted = UnitNormalizer::normalizeBound(
        name.toStdString(), *bound, rangeRow->unitOriginal.toStdString(), rangeRow->valueOriginal);
    if (!converted) return std::nullopt;
    return converted;
  };
  const auto low = convert(bounds->low);
  const auto high = convert(bounds->high);
  // The order matters: `*low` and `*high` may be read only once both conversions are known to have
  // succeeded.
  if (!rangeRow->value || rangeRow->date.isEmpty() || unitKeyOf(rangeRow->unit) != unitKey || !low || !high ||
      (!*low && !*high)) {
    ref.reason = Reason::incompatibleUnit;
    return ref;
  }
  bool converted = false;
  // A printed unit decides by its key, even if the numbers stay equal. Without one the bounds
  // decide: a low of 70 that became 3.9 counts as converted.
  if (const QString printedKey = unitKeyOf(rangeRow->unitOriginal); !printedKey.isEmpty()) {
    converted = printedKey != unitKey;
  } else {
    converted = (*low && std::fabs(**low - *bounds->low) > 1e-6) ||
                (*high && std::fabs(**high - *bounds->high) > 1e-6);
  }
  // Starts from the parsed bounds so that only the two ends are replaced by values in the charted
  // unit.
  ReferenceBand::Bounds drawn = *bounds;
  drawn.low = *low;
  drawn.high = *high;
  ReferenceBand band = ReferenceBand::fromBounds(drawn, {}, converted);
  // The caption quotes the band's own text, so it can be set only after the band is made.
  band.caption = QStringLiteral("Reference ") + band.text() + QLatin1Char(' ') + unit +
                 QStringLiteral(" (as printed on the ") + Fmt::date(rangeRow->date) +
                 QStringLiteral(" result") + (converted ? QStringLiteral(", converted") : QString()) +
                 QLatin1Char(')');
  ref.band = band;
  return ref;
}

QString MetricData::Reference::explanation() const {
  // Empty both when a band is drawn and when there is no reference at all.
  if (!reason) return {};
  const QString day = Fmt::date(date.value_or(QString()));
  switch (*reason) {
    case Reason::stale:
      return QStringLiteral("printed ") + day +
             QStringLiteral(", more than three years before the latest result — not drawn on the chart");
    case Reason::incompatibleUnit:
      return QStringLiteral("printed ") + day +
             QStringLiteral(" in a unit that is not charted here — not drawn");
    case Reason::descriptive:
      return QStringLiteral("written as text on ") + day +
             (printedUnit.isEmpty() ? QString() : QStringLiteral(", values in ") + printedUnit) +
             QStringLiteral(" — not drawn on the chart");
  }
  return {};
}

}  // namespace orvane::app
