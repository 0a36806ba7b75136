#include "model/labs/measurement_catalogue.h"

#include <algorithm>

#include <QSet>

#include "charts/series_transforms.h"
#include "core/clinical/medications.h"
#include "core/store/imaging_study.h"
#include "kit/format.h"
#include "kit/std_text.h"
#include "model/labs/measurement_reading.h"
#include "model/labs/result_grouping.h"

namespace orvane::app {

// Categories

namespace LabCategories {

const QList<LabCategory>& allCases() {
  static const QList<LabCategory> all{LabCategory::diabetes, LabCategory::lipids, LabCategory::kidney,
                                      LabCategory::liver,    LabCategory::blood,  LabCategory::vitals,
                                      LabCategory::body,     LabCategory::heart,  LabCategory::urine,
                                      LabCategory::other};
  return all;
}

QString icon(LabCategory category) {
  switch (category) {
    case LabCategory::diabetes:
      return QStringLiteral("drop");
    case LabCategory::lipids:
      return QStringLiteral("chart.bar.doc.horizontal");
    case LabCategory::kidney:
      return QStringLiteral("bolt.heart");
    case LabCategory::liver:
      return QStringLiteral("cross.vial");
    case LabCategory::blood:
      return QStringLiteral("testtube.2");
    case LabCategory::vitals:
      return QStringLiteral("waveform.path.ecg");
    case LabCategory::body:
      return QStringLiteral("figure");
    case LabCategory::heart:
      return QStringLiteral("heart");
    case LabCategory::urine:
      return QStringLiteral("flask");
    case LabCategory::other:
      return QStringLiteral("square.grid.2x2");
  }
  return {};
}

LabCategory of(const QString& name) {
  const QString n = name.toLower();
  auto any = [&n](std::initializer_list<const char*> words) {
    return std::any_of(words.begin(), words.end(),
                       [&n](const char* w) { return n.contains(QLatin1String(w)); });
  };
  if (n.startsWith(QLatin1String("urine")))
    return n.contains(QLatin1String("albumin/creatinine")) ? LabCategory::kidney : LabCategory::urine;
  if (any({"hba1c", "glucose", "insulin", "c-peptide", "fructosamine"})) return LabCategory::diabetes;
  if (any({"cholesterol", "triglycerid", "ldl", "hdl", "lipoprotein", "apolipo"})) return LabCategory::lipids;
  if (any({"resting heart rate", "walking heart rate", "variability", "vo2", "recovery", "qt interval", "qrs",
           "pr interval", "score2", "cardio"}))
    return LabCategory::heart;
  if (any({"blood pressure", "heart rate", "temperature", "respiratory", "spo2", "pulse", "oxygen"}))
    return LabCategory::vitals;
  if (any({"weight", "height", "bmi", "body fat", "lean body", "waist"})) return LabCategory::body;
  if (any({"creatinine", "egfr", "urea", "uric acid", "sodium", "potassium", "chloride", "calcium",
           "carbon dioxide", "magnesium", "phosph"}))
    return LabCategory::kidney;
  static const QStringList liverWords{"alt",       "ast",     "ggt",      "alp",
                                      "bilirubin", "albumin", "globulin", "protein"};
  if (any({"alt", "ast", "ggt", "alp", "bilirubin", "albumin", "globulin", "protein"}) &&
      !any({"platelet", "basophil"})) {
    QString word;
    bool standsAlone = false;
    for (qsizetype i = 0; i <= n.size() && !standsAlone; ++i) {
      if (i < n.size() && n[i].isLetter()) {
        word += n[i];
        continue;
      }
      standsAlone = liverWords.contains(word);
      word.clear();
    }
    if (standsAlone) return LabCategory::liver;
  }
  if (any({"hemoglobin", "hematocrit", "wbc", "rbc", "platelet", "mcv", "mch", "rdw", "neutrophil",
           "lymphocyte", "monocyte", "eosinophil", "basophil", "granulocyte"}))
    return LabCategory::blood;
  return LabCategory::other;
}

}  // namespace LabCategories

bool Analyte::oldestFirst(const MeasurementRow& a, const MeasurementRow& b) {
  return oldestFirstKeys(orderKey(a), orderKey(b));
}

namespace {

constexpr std::string_view kCatalogueColumns =
    "name, date, at, value, value_text, unit, source, flag, detail, metadata, glucose_meal_time";

// An Apple Health sample that is a result of its own: all the catalogue needs of it.
struct LoneSample {
  QString at;
  double value = 0;
  int unit = 0;  // position in the catalogue's unit table
};

// One measurement of the catalogue before it is summed up: its rows that are grouped, and the
// Apple Health samples that form a group each, oldest first.
struct CatalogueInput {
  std::vector<MeasurementRow> rows;
  std::vector<LoneSample> samples;
};

// Unit texts and their comparison keys, each worked out once.
class UnitTable {
 public:
  int index(const QString& unit) {
    const auto it = positions_.constFind(unit);
    if (it != positions_.constEnd()) return *it;
    const int position = static_cast<int>(units_.size());
    positions_.insert(unit, position);
    units_.append(unit);
    keys_.append(unitKeyOf(unit));
    return position;
  }
  const QString& unit(int position) const { return units_[position]; }
  const QString& key(int position) const { return keys_[position]; }

 private:
  QHash<QString, int> positions_;
  QStringList units_;
  QStringList keys_;
};

QString latestTextOf(double value, const QString& unit) {
  return (Fmt::number(roundedTo(value, 2)) + QLatin1Char(' ') + unit).trimmed();
}

Analyte entryOf(const QString& name, CatalogueInput& input, UnitTable& units) {
  std::vector<MeasurementRow>& list = input.rows;
  std::stable_sort(list.begin(), list.end(), &Analyte::oldestFirst);
  std::reverse(list.begin(), list.end());
  Analyte entry;
  entry.name = name;
  for (const MeasurementRow& row : list) {
    if (row.isRecord())
      entry.hasDocs = true;
    else
      entry.hasHealth = true;
  }
  const auto groups = ResultGrouping::group(list, entry.name == MetricFamily::glucose);
  const std::vector<LoneSample>& samples = input.samples;
  entry.count = static_cast<int>(groups.size() + samples.size());
  if (!samples.empty()) entry.hasHealth = true;

  // Every result newest first: the groups (in that order already) merged with the lone samples
  // (oldest first, so read from the back).
  struct Result {
    const MeasurementRow* first = nullptr;
    const LoneSample* sample = nullptr;
  };
  std::vector<Result> results;
  results.reserve(groups.size() + samples.size());
  auto sampleKey = [](const LoneSample& s) {
    return OrderKey{QStringView(s.at).left(10), true, s.at, false};
  };
  std::size_t g = 0;
  std::size_t remaining = samples.size();
  while (g < groups.size() || remaining > 0) {
    const bool takeSample =
        remaining > 0 && (g == groups.size() ||
                          oldestFirstKeys(orderKey(groups[g].front()), sampleKey(samples[remaining - 1])));
    if (takeSample)
      results.push_back({nullptr, &samples[--remaining]});
    else
      results.push_back({&groups[g++].front(), nullptr});
  }

  auto dated = [](const Result& r) { return r.sample ? !r.sample->at.isEmpty() : !r.first->date.isEmpty(); };
  auto charted = [&dated](const Result& r) { return dated(r) && (r.sample || r.first->value); };
  auto unitKey = [&units](const Result& r) {
    return r.sample ? units.key(r.sample->unit) : units.key(units.index(r.first->unit));
  };
  // The sparkline and the count of charted values keep to the unit of the newest charted result.
  const auto newest = std::find_if(results.begin(), results.end(), charted);
  if (newest != results.end()) {
    const QString key = unitKey(*newest);
    QList<double> values;
    for (auto it = results.rbegin(); it != results.rend(); ++it) {
      if (!charted(*it) || unitKey(*it) != key) continue;
      values.append(it->sample ? it->sample->value : *it->first->value);
    }
    entry.numericCount = static_cast<int>(values.size());
    entry.spark = condensed(values, 28);
  }
  if (const auto latest = std::find_if(results.begin(), results.end(), dated); latest != results.end()) {
    if (const LoneSample* s = latest->sample) {
      entry.last = s->at.left(10);
      entry.latestText = latestTextOf(s->value, units.unit(s->unit));
    } else {
      const MeasurementRow& first = *latest->first;
      entry.last = first.date;
      entry.latestText = first.value ? latestTextOf(*first.value, first.unit) : first.valueText;
      if (first.isRecord()) entry.latestFlag = first.flagValue();
    }
  }
  entry.category = LabCategories::of(entry.name);
  return entry;
}

// The catalogue's measurement name of a row's name (a glucose test belongs to "Glucose").
class CatalogueNames {
 public:
  const QString& of(const QString& name) {
    auto it = names_.constFind(name);
    if (it == names_.constEnd()) it = names_.insert(name, MetricFamily::of(name).value_or(name));
    return *it;
  }

 private:
  QHash<QString, QString> names_;
};

// The catalogue's rows and samples by measurement name, in the order names first appear.
struct CatalogueInputs {
  CatalogueNames names;
  QHash<QString, CatalogueInput> byName;
  std::vector<QString> order;
  UnitTable units;

  CatalogueInput& of(const QString& name) {
    auto it = byName.find(name);
    if (it == byName.end()) {
      it = byName.insert(name, {});
      order.push_back(name);
    }
    return *it;
  }
  void add(std::vector<MeasurementRow> rows) {
    for (MeasurementRow& row : rows) of(names.of(row.name)).rows.push_back(std::move(row));
  }
  std::vector<Analyte> entries(std::stop_token stop) {
    std::vector<Analyte> catalogue;
    catalogue.reserve(order.size() + 2);
    for (const QString& name : order) {
      if (stop.stop_requested()) throw Cancelled();
      catalogue.push_back(entryOf(name, byName[name], units));
    }
    return catalogue;
  }
};

// The rows of a catalogue query into `inputs`, converted a batch at a time as they are read: the
// whole result is never held twice, as read and as converted (in a large library that doubled
// what a reload holds at its peak). A query that fails contributes the rows read before it failed
// (none when it cannot be prepared); an interruption ends the load.
void addRowsOf(CatalogueInputs& inputs, Database& db, std::string_view sql, const SQLParams& params,
               std::stop_token stop) {
  constexpr std::size_t batchSize = 4096;
  std::shared_ptr<Row::Layout> layout;
  std::vector<Row> batch;
  const auto flush = [&] {
    inputs.add(measurementRows(batch));
    batch.clear();
  };
  try {
    db.forEachRow(sql, params, std::nullopt, std::nullopt, stop, [&](const RowView& view) {
      if (!layout) {
        layout = std::make_shared<Row::Layout>();
        layout->columns = view.columns();
        for (std::size_t c = 0; c < layout->columns.size(); ++c) layout->index[layout->columns[c]] = c;
        batch.reserve(batchSize);
      }
      std::vector<SQLValue> values;
      values.reserve(view.size());
      for (std::size_t c = 0; c < view.size(); ++c) values.push_back(view.value(c));
      batch.emplace_back(layout, std::move(values));
      if (batch.size() == batchSize) flush();
    });
  } catch (const DatabaseError&) {
    if (stop.stop_requested()) throw Cancelled();
  }
  flush();
}

void sortByName(std::vector<Analyte>& catalogue) {
  std::stable_sort(catalogue.begin(), catalogue.end(), [](const Analyte& a, const Analyte& b) {
    return a.name.normalized(QString::NormalizationForm_C) < b.name.normalized(QString::NormalizationForm_C);
  });
}

// Apple Health samples are most of a large library, and nearly every one is a result of its own:
// those are read lean and counted straight into the catalogue. The rest (samples entered by hand,
// which may repeat a document's result, and samples sharing their time with another reading of
// the measurement) are read whole and grouped with the documents and logs.
void readHealthSamples(Database& db, CatalogueInputs& inputs, std::stop_token stop) {
  QHash<QString, QStringList> members;
  std::vector<QString> names;
  for (const Row& row : rowsOf(db, "SELECT DISTINCT name FROM health_types", {}, stop)) {
    const QString name = fromStd(row.string("name"));
    if (name.isEmpty()) continue;
    const QString& key = inputs.names.of(name);
    if (!members.contains(key)) names.push_back(key);
    members[key].append(name);
  }
  for (const QString& key : names) {
    const QStringList& typeNames = members[key];
    std::string in;
    SQLParams params;
    for (const QString& n : typeNames) {
      in += in.empty() ? "?" : ",?";
      params.emplace_back(n.toStdString());
    }
    const std::vector<Row> rows =
        rowsOf(db,
               "SELECT at, value, unit, COALESCE(instr(metadata, 'HKWasUserEntered'), 0) > 0 AS entered "
               "FROM measurements WHERE source = 'apple_health' AND name IN (" +
                   in + ")",
               params, stop);
    if (rows.empty()) continue;
    struct Read {
      LoneSample sample;
      bool whole = false;  // read again in full and grouped
    };
    std::vector<Read> read;
    read.reserve(rows.size());
    for (const Row& row : rows) {
      const auto& values = row.values();
      Read r;
      r.sample.at = values[0].isNull() ? QString() : QString::fromStdString(*values[0].asString());
      const auto value = values[1].asReal();
      r.sample.value = value.value_or(0);
      r.sample.unit =
          inputs.units.index(values[2].isNull() ? QString() : QString::fromStdString(*values[2].asString()));
      r.whole = !value || values[3].asInt64().value_or(0) != 0;
      read.push_back(std::move(r));
    }
    // Usually in time order already (the samples' index is by type and time).
    const auto byTime = [](const Read& a, const Read& b) { return a.sample.at < b.sample.at; };
    if (!std::is_sorted(read.begin(), read.end(), byTime)) std::stable_sort(read.begin(), read.end(), byTime);
    // A time shared with another sample or with a log reading of the measurement may make one
    // result of several rows.
    CatalogueInput& input = inputs.of(key);
    QSet<QString> logTimes;
    for (const MeasurementRow& row : input.rows)
      if (!row.at.isEmpty() && row.source != QLatin1String("document")) logTimes.insert(row.at);
    for (std::size_t i = 0; i < read.size(); ++i) {
      const QString& at = read[i].sample.at;
      if ((i > 0 && read[i - 1].sample.at == at) || (i + 1 < read.size() && read[i + 1].sample.at == at) ||
          logTimes.contains(at))
        read[i].whole = true;
    }
    QStringList wholeTimes;
    input.samples.reserve(read.size());
    for (Read& r : read) {
      if (r.whole) {
        if (wholeTimes.isEmpty() || wholeTimes.back() != r.sample.at) wholeTimes.append(r.sample.at);
      } else {
        input.samples.push_back(std::move(r.sample));
      }
    }
    // The samples read whole, a batch of times at a time (statements take a bounded number of
    // parameters).
    for (qsizetype from = 0; from < wholeTimes.size(); from += 400) {
      std::string times;
      SQLParams batch = params;
      for (qsizetype i = from; i < std::min(wholeTimes.size(), from + 400); ++i) {
        times += times.empty() ? "?" : ",?";
        batch.emplace_back(wholeTimes[i].toStdString());
      }
      auto whole =
          measurementRows(rowsOf(db,
                                 "SELECT " + std::string(kCatalogueColumns) +
                                     " FROM measurements WHERE source = 'apple_health' AND name IN (" + in +
                                     ") AND at IN (" + times + ")",
                                 batch, stop));
      input.rows.insert(input.rows.end(), std::make_move_iterator(whole.begin()),
                        std::make_move_iterator(whole.end()));
    }
  }
}

}  // namespace

std::vector<Analyte> Analyte::fromRows(std::vector<MeasurementRow> rows, std::stop_token stop) {
  CatalogueInputs inputs;
  inputs.add(std::move(rows));
  std::vector<Analyte> catalogue = inputs.entries(stop);
  sortByName(catalogue);
  return catalogue;
}

std::vector<Analyte> Analyte::loadAll(Database& db, std::stop_token stop) {
  CatalogueInputs inputs;
  // Documents, logs and daily averages, whole.
  addRowsOf(inputs, db,
            "SELECT " + std::string(kCatalogueColumns) +
                " FROM measurements WHERE source <> 'apple_health' AND " + std::string(kOwnerOnly),
            {}, stop);
  for (const auto& [name, type] : dailyExtras()) {
    addRowsOf(inputs, db,
              "SELECT name, date, at, value, value_text, unit, source, flag, detail, metadata FROM (" +
                  std::string(kDailySeries) + ")",
              {name.toStdString(), type.toStdString()}, stop);
  }
  readHealthSamples(db, inputs, stop);
  std::vector<Analyte> catalogue = inputs.entries(stop);

  const auto ecg =
      rowsOf(db,
             "SELECT COUNT(*) AS n, MAX(recorded_at) AS last, (SELECT classification FROM health_ecg "
             "ORDER BY recorded_at DESC LIMIT 1) AS c FROM health_ecg",
             {}, stop);
  if (!ecg.empty() && ecg.front().int64("n").value_or(0) >= 1) {
    Analyte entry;
    entry.name = QStringLiteral("ECG recordings");
    entry.count = static_cast<int>(*ecg.front().int64("n"));
    if (auto last = ecg.front().string("last")) entry.last = fromStd(last).left(10);
    entry.latestText = fromStd(ecg.front().string("c"));
    entry.hasHealth = true;
    entry.category = LabCategory::heart;
    entry.record = QStringLiteral("ecg");
    catalogue.push_back(std::move(entry));
  }
  const auto events =
      rowsOf(db,
             "SELECT COUNT(*) AS n, MAX(start_at) AS last FROM health_samples\n WHERE type IN "
             "('HKCategoryTypeIdentifierIrregularHeartRhythmEvent','"
             "HKCategoryTypeIdentifierHighHeartRateEvent',\n     "
             "           "
             "'HKCategoryTypeIdentifierLowHeartRateEvent','HKCategoryTypeIdentifierLowCardioFitnessEvent')",
             {}, stop);
  if (!events.empty() && events.front().int64("n").value_or(0) >= 1) {
    Analyte entry;
    entry.name = QStringLiteral("Heart notifications");
    entry.count = static_cast<int>(*events.front().int64("n"));
    if (auto last = events.front().string("last")) entry.last = fromStd(last).left(10);
    entry.latestText = QString::number(entry.count);
    entry.hasHealth = true;
    entry.category = LabCategory::heart;
    entry.record = QStringLiteral("events");
    catalogue.push_back(std::move(entry));
  }
  sortByName(catalogue);
  return catalogue;
}

// Chart events and the reload's part

QList<ChartAnnotation> chartEvents(const std::vector<Clinical::Medication>& medications,
                                   const std::vector<ImagingStudy>& studies) {
  QList<ChartAnnotation> events;
  for (const Clinical::Medication& med : medications) {
    if (med.kind != Clinical::MedicationKind::medication || !med.isActive || !med.takenFrom) continue;
    const auto day = Fmt::chartDate(QString::fromStdString(*med.takenFrom));
    if (!day) continue;
    ChartAnnotation a;
    a.id = QStringLiteral("med-") + QString::fromStdString(med.id);
    a.date = instantOf(*day);
    a.label = QString::fromStdString(med.name) +
              (med.startStated ? QStringLiteral(" started") : QStringLiteral(" first recorded as taken"));
    a.icon = QStringLiteral("pills");
    const bool taken = med.takenSource && med.takenSource->docID;
    if (const auto& doc = taken ? med.takenSource->docID : med.firstSource.docID)
      a.docID = QString::fromStdString(*doc);
    const bool takenPage = med.takenSource && med.takenSource->page;
    if (const auto& page = takenPage ? med.takenSource->page : med.firstSource.page)
      a.page = static_cast<int>(*page);
    events.append(a);
  }
  for (const ImagingStudy& study : studies) {
    if (!study.studyDate) continue;
    const auto day = Fmt::chartDate(QString::fromStdString(*study.studyDate));
    if (!day) continue;
    ChartAnnotation a;
    a.id = QStringLiteral("img-") + QString::fromStdString(study.id);
    a.date = instantOf(*day);
    a.label = QString::fromStdString(study.displayTitle());
    a.icon = QStringLiteral("rotate.3d");
    a.studyID = QString::fromStdString(study.id);
    events.append(a);
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const ChartAnnotation& a, const ChartAnnotation& b) { return a.date < b.date; });
  return events;
}

MeasurementSummary MeasurementSummary::load(Database& db, const std::vector<ImagingStudy>& studies,
                                            const std::vector<Clinical::Medication>& medications) {
  MeasurementSummary summary;
  summary.analytes = Analyte::loadAll(db);
  summary.chartEvents = app::chartEvents(medications, studies);
  return summary;
}

}  // namespace orvane::app
