#include "model/labs/measurement_catalogue.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <unordered_map>
#include <utility>

#include <QCryptographicHash>
#include <QSet>

#include "charts/series_transforms.h"
#include "core/clinical/medications.h"
#include "core/store/imaging_study.h"
#include "core/store/schema.h"
#include "kit/format.h"
#include "kit/std_text.h"
#include "model/labs/measurement_reading.h"
#include "model/labs/result_grouping.h"
#include "model/place_in_order.h"
#include "model/reload_inputs.h"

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

// The selects of the measurements view (Schema::measurementSelects) the catalogue reads apart: the
// records on every load, a measurement's Apple Health days only with the rest of its Health data.
constexpr std::size_t kDocumentsPart = 0;
constexpr std::size_t kHealthDaysPart = 2;
constexpr std::size_t kLogsPart = 3;

// One select of the view under the view's column names, filtered by `where`.
std::string viewPart(std::size_t part, std::string_view where) {
  return "WITH part(" + std::string(Schema::measurementColumns) + ") AS (" +
         std::string(Schema::measurementSelects()[part]) + ")\nSELECT " + std::string(kCatalogueColumns) +
         " FROM part" + std::string(where);
}

// "(?,?,…)" for the texts, which are appended to `params`.
std::string inList(const QStringList& texts, SQLParams& params) {
  std::string in;
  for (const QString& text : texts) {
    in += in.empty() ? "(?" : ",?";
    params.emplace_back(text.toStdString());
  }
  return in.empty() ? "()" : in + ")";
}

// An Apple Health sample that is a result of its own: all the catalogue needs of it.
struct LoneSample {
  QString at;
  double value = 0;
  int unit = 0;  // position in the catalogue's unit table
};

OrderKey orderKeyOf(const LoneSample& sample) {
  return OrderKey{QStringView(sample.at).left(10), true, sample.at, false};
}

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

// Texts and numbers into one digest, each told apart from its neighbours.
class Digest {
 public:
  void add(QStringView text) {
    add(static_cast<std::int64_t>(text.size()));
    hash_.addData(QByteArrayView(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
  }
  void add(std::int64_t number) {
    hash_.addData(QByteArrayView(reinterpret_cast<const char*>(&number), sizeof number));
  }
  void add(std::optional<double> number) {
    add(std::int64_t{number.has_value()});
    if (number) hash_.addData(QByteArrayView(reinterpret_cast<const char*>(&*number), sizeof(double)));
  }
  QByteArray result() const { return hash_.result(); }

 private:
  QCryptographicHash hash_{QCryptographicHash::Sha256};
};

// What a measurement's Apple Health samples give the catalogue without being held: the lone
// samples summed up (the sparkline reads them again when it needs their values) and the rows of
// the samples that are grouped with the rest.
struct SampleSummary {
  std::size_t lone = 0;
  std::optional<LoneSample> newest;  // the newest lone sample with a time
  struct Dated {
    qsizetype all = 0;
    qsizetype finite = 0;
  };
  QHash<int, Dated> dated;  // the lone samples with a time, by the position of their unit
  std::vector<MeasurementRow> whole;
  QByteArray logTimes;  // the log times that set samples apart, as a digest
};

// The sparkline as last worked out from lone samples, with a digest of what else it read.
struct KeptSpark {
  QByteArray from;
  QList<double> values;
};

// Hands each lone sample, oldest first, to the function it is given.
using SampleReplay = std::function<void(const std::function<void(const LoneSample&)>&)>;

QString latestTextOf(double value, const QString& unit) {
  return (Fmt::number(roundedTo(value, 2)) + QLatin1Char(' ') + unit).trimmed();
}

// The entry of one measurement: its rows (records, Apple Health days and the samples read whole)
// grouped, and its lone samples as summed up. The sparkline reads the lone samples' values again
// through `replay` only when they are charted and `spark` does not hold it already.
Analyte entryOf(const QString& name, std::vector<MeasurementRow>& list, const SampleSummary* samples,
                UnitTable& units, const SampleReplay& replay, KeptSpark* spark) {
  // Newest first: the rows' keys are sorted with their places, and the rows moved once, where
  // they are.
  std::vector<std::pair<OrderKey, std::size_t>> keys;
  keys.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) keys.emplace_back(orderKey(list[i]), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return oldestFirstKeys(a.first, b.first); });
  std::vector<std::size_t> order;
  order.reserve(keys.size());
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) order.push_back(it->second);
  keys = {};
  placeInOrder(list, order);
  Analyte entry;
  entry.name = name;
  for (const MeasurementRow& row : list) {
    if (row.isRecord())
      entry.hasDocs = true;
    else
      entry.hasHealth = true;
  }
  const auto groups = ResultGrouping::group(list, entry.name == MetricFamily::glucose);
  const std::size_t lone = samples ? samples->lone : 0;
  entry.count = static_cast<int>(groups.size() + lone);
  if (lone > 0) entry.hasHealth = true;

  // Newest first, a lone sample comes before every group older than it. Every lone sample with a
  // time is dated and charted, so the newest such result of the measurement is the first group
  // of the kind or the newest lone sample, whichever comes first.
  const LoneSample* newestSample = samples && samples->newest ? &*samples->newest : nullptr;
  struct Newest {
    const MeasurementRow* row = nullptr;
    const LoneSample* sample = nullptr;
  };
  auto newestOf = [&](auto kind) {
    const auto group = std::find_if(groups.begin(), groups.end(), kind);
    if (newestSample &&
        (group == groups.end() || oldestFirstKeys(orderKey(group->front()), orderKeyOf(*newestSample))))
      return Newest{nullptr, newestSample};
    return Newest{group == groups.end() ? nullptr : &group->front(), nullptr};
  };
  auto dated = [](const MeasurementGroup& g) { return !g.front().date.isEmpty(); };
  auto charted = [](const MeasurementGroup& g) { return !g.front().date.isEmpty() && g.front().value; };
  auto keyOf = [&units](const QString& unit) -> const QString& { return units.key(units.index(unit)); };

  // The sparkline and the count of charted values keep to the unit of the newest charted result.
  if (const Newest newest = newestOf(charted); newest.row || newest.sample) {
    const QString key = newest.sample ? units.key(newest.sample->unit) : keyOf(newest.row->unit);
    std::vector<const MeasurementRow*> inUnit;  // oldest first
    qsizetype finite = 0;
    for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
      if (!charted(*it) || keyOf(it->front().unit) != key) continue;
      inUnit.push_back(&it->front());
      if (std::isfinite(*it->front().value)) ++finite;
    }
    SampleSummary::Dated fromSamples;
    if (samples) {
      for (auto it = samples->dated.constBegin(); it != samples->dated.constEnd(); ++it) {
        if (units.key(it.key()) != key) continue;
        fromSamples.all += it->all;
        fromSamples.finite += it->finite;
      }
    }
    entry.numericCount = static_cast<int>(static_cast<qsizetype>(inUnit.size()) + fromSamples.all);
    constexpr int sparkValues = 28;
    Condensing condensing(finite + fromSamples.finite, sparkValues);
    if (fromSamples.all == 0) {
      for (const MeasurementRow* row : inUnit) condensing.add(*row->value);
      entry.spark = condensing.result();
    } else {
      // Beyond the samples, which the key of the cache stands for, the sparkline reads the unit
      // and the charted groups in it.
      Digest digest;
      digest.add(key);
      for (const MeasurementRow* row : inUnit) {
        digest.add(row->date);
        digest.add(row->at);
        digest.add(std::int64_t{row->source == QLatin1String("document")});
        digest.add(row->value);
      }
      const QByteArray from = digest.result();
      if (spark && spark->from == from) {
        entry.spark = spark->values;
      } else {
        std::size_t next = 0;
        std::vector<signed char> sameUnit;  // by unit position: -1 not known yet
        replay([&](const LoneSample& sample) {
          const OrderKey sampleKey = orderKeyOf(sample);
          while (next < inUnit.size() && oldestFirstKeys(orderKey(*inUnit[next]), sampleKey))
            condensing.add(*inUnit[next++]->value);
          if (sample.at.isEmpty()) return;
          const auto position = static_cast<std::size_t>(sample.unit);
          if (position >= sameUnit.size()) sameUnit.resize(position + 1, -1);
          if (sameUnit[position] < 0) sameUnit[position] = units.key(sample.unit) == key ? 1 : 0;
          if (sameUnit[position]) condensing.add(sample.value);
        });
        while (next < inUnit.size()) condensing.add(*inUnit[next++]->value);
        entry.spark = condensing.result();
        if (spark) *spark = {from, entry.spark};
      }
    }
  }
  if (const Newest latest = newestOf(dated); latest.sample) {
    entry.last = latest.sample->at.left(10);
    entry.latestText = latestTextOf(latest.sample->value, units.unit(latest.sample->unit));
  } else if (const MeasurementRow* first = latest.row) {
    entry.last = first->date;
    entry.latestText = first->value ? latestTextOf(*first->value, first->unit) : first->valueText;
    if (first->isRecord()) entry.latestFlag = first->flagValue();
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

using RowsByName = QHash<QString, std::vector<MeasurementRow>>;

void addByName(RowsByName& byName, CatalogueNames& names, std::vector<MeasurementRow>&& rows) {
  for (MeasurementRow& row : rows) byName[names.of(row.name)].push_back(std::move(row));
}

// The rows of a query handed to `take` a batch at a time as they are read: the whole result is
// never held twice, as read and as converted (in a large library that doubled what a reload holds
// at its peak). A query that fails contributes the rows read before it failed (none when it
// cannot be prepared); an interruption ends the load.
void readRows(Database& db, std::string_view sql, const SQLParams& params, std::stop_token stop,
              const std::function<void(std::vector<MeasurementRow>&&)>& take) {
  constexpr std::size_t batchSize = 4096;
  std::shared_ptr<Row::Layout> layout;
  std::vector<Row> batch;
  const auto flush = [&] {
    take(measurementRows(batch));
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

// A cell as a row of the view gives it: nothing for NULL, a number as its decimal text.
QString textOf(const RowView& row, std::size_t column, const RowView::Cell& cell) {
  if (cell.type == RowView::Type::null) return QString();
  if (cell.type == RowView::Type::text)
    return QString::fromUtf8(cell.text.data(), qsizetype(cell.text.size()));
  return fromStd(row.value(column).asString());
}

// The records of the catalogue (document results and log readings) as they are read: for each
// catalogue name a digest of what its rows give its entry, in the order they come, and the rows
// themselves only of the names asked for. A document's title names a result's source but changes
// nothing in its entry, so it is left out of both. Texts that repeat over the rows (names, days,
// units, sources, flags) are held once.
class RecordRows {
 public:
  // The positions of kCatalogueColumns.
  enum Column : std::size_t { name, date, at, value, valueText, unit, source, flag, detail, metadata, meal };

  explicit RecordRows(CatalogueNames& names) : names_(names) {}

  // Reads the document results and then the log readings, keeping the rows of the names `keep`
  // holds (of every name without it) in `documents` and `logs`. False when a statement failed:
  // what it read before stays read.
  bool read(Database& db, std::stop_token stop, const QSet<QString>* keep, RowsByName& documents,
            RowsByName& logs) {
    digests_.clear();
    counts_.clear();
    documentCounts_.clear();
    kinds_.clear();
    ++reads_;
    bool whole = readPart(db, viewPart(kDocumentsPart, " WHERE " + std::string(kOwnerOnly)), stop, keep,
                          documents, true);
    whole = readPart(db, viewPart(kLogsPart, ""), stop, keep, logs, false) && whole;
    return whole;
  }

  // The digest of each name's rows of the last read.
  const QHash<QString, RowDigest>& digests() const { return digests_; }
  RowDigest digestOf(const QString& name) const { return digests_.value(name); }
  // How many rows of each name the last read met.
  const QHash<QString, qsizetype>& counts() const { return counts_; }
  // How many rows the reads took up.
  std::uint64_t taken() const { return taken_; }
  // How many times the records were read.
  std::uint64_t reads() const { return reads_; }
  // How many of them were document results.
  const QHash<QString, qsizetype>& documentCounts() const { return documentCounts_; }
  // How many document results each name is expected to have, for those taken up.
  void expect(QHash<QString, qsizetype> counts) { expected_ = std::move(counts); }

 private:
  struct Kind {
    QString name;  // the catalogue's
    bool kept = false;
  };

  // `results`: the documents' results, whose rows taken up are held in the size expected.
  bool readPart(Database& db, std::string_view sql, std::stop_token stop, const QSet<QString>* keep,
                RowsByName& into, bool results) {
    const Kind* last = nullptr;
    std::string lastName;
    try {
      db.forEachRow(sql, {}, std::nullopt, std::nullopt, stop, [&](const RowView& row) {
        const RowView::Cell nameCell = row.cell(Column::name);
        if (!last || nameCell.text != lastName || nameCell.type != RowView::Type::text) {
          last = &kindOf(row, nameCell, keep);
          lastName.assign(nameCell.text);
        }
        const RowView::Cell sourceCell = row.cell(Column::source);
        const bool document = sourceCell.type == RowView::Type::text && sourceCell.text == "document";
        ++counts_[last->name];
        if (results) ++documentCounts_[last->name];
        RowDigest& digest = digests_[last->name];
        for (std::size_t column = 0; column < row.size(); ++column) {
          if (document && column == Column::detail) continue;
          const RowView::Cell cell = row.cell(column);
          digest.add(static_cast<std::uint64_t>(cell.type));
          if (cell.type == RowView::Type::integer) digest.add(static_cast<std::uint64_t>(cell.integer));
          if (cell.type == RowView::Type::real) digest.add(std::bit_cast<std::uint64_t>(cell.real));
          if (cell.type == RowView::Type::text) digest.add(cell.text);
        }
        if (last->kept) {
          std::vector<MeasurementRow>& rows = into[last->name];
          // Held in one piece of the size expected, not in a doubling array's room to spare.
          if (results && rows.empty()) rows.reserve(static_cast<std::size_t>(expected_.value(last->name)));
          rows.push_back(rowOf(row, document));
          ++taken_;
        }
      });
    } catch (const DatabaseError&) {
      if (stop.stop_requested()) throw Cancelled();
      return false;
    }
    return true;
  }

  const Kind& kindOf(const RowView& row, const RowView::Cell& nameCell, const QSet<QString>* keep) {
    if (nameCell.type == RowView::Type::text) {
      const auto found = kinds_.find(std::string(nameCell.text));
      if (found != kinds_.end()) return found->second;
    }
    const QString& name = names_.of(textOf(row, Column::name, nameCell));
    Kind kind{name, !keep || keep->contains(name)};
    if (nameCell.type != RowView::Type::text) {
      other_ = kind;
      return other_;
    }
    return kinds_.emplace(std::string(nameCell.text), std::move(kind)).first->second;
  }

  // One text of a column whose texts repeat, held once.
  QString shared(const RowView& row, std::size_t column, QHash<QString, QString>& held) {
    const QString text = textOf(row, column, row.cell(column));
    if (text.isEmpty()) return text;
    const auto found = held.constFind(text);
    return found != held.constEnd() ? *found : *held.insert(text, text);
  }

  MeasurementRow rowOf(const RowView& row, bool document) {
    MeasurementRow r;
    r.name = shared(row, Column::name, held_[0]);
    r.date = shared(row, Column::date, held_[1]);
    r.at = textOf(row, Column::at, row.cell(Column::at));
    r.value = row.value(Column::value).asReal();
    r.valueText = shared(row, Column::valueText, held_[2]);
    r.unit = shared(row, Column::unit, held_[3]);
    r.source = shared(row, Column::source, held_[4]);
    r.flag = shared(row, Column::flag, held_[5]);
    if (!document) r.detail = textOf(row, Column::detail, row.cell(Column::detail));
    r.metadata = textOf(row, Column::metadata, row.cell(Column::metadata));
    r.glucoseMealTime = shared(row, Column::meal, held_[6]);
    return r;
  }

  CatalogueNames& names_;
  std::unordered_map<std::string, Kind> kinds_;
  Kind other_;
  QHash<QString, RowDigest> digests_;
  QHash<QString, qsizetype> counts_;
  std::array<QHash<QString, QString>, 7> held_;
  std::uint64_t taken_ = 0;
  std::uint64_t reads_ = 0;
  QHash<QString, qsizetype> documentCounts_;
  QHash<QString, qsizetype> expected_;
};

void appendRows(std::vector<MeasurementRow>& to, std::vector<MeasurementRow>&& rows) {
  to.insert(to.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
}

void sortByName(std::vector<Analyte>& catalogue) {
  // Names that compose alike stay in one order however they were read.
  std::stable_sort(catalogue.begin(), catalogue.end(), [](const Analyte& a, const Analyte& b) {
    const QString x = a.name.normalized(QString::NormalizationForm_C);
    const QString y = b.name.normalized(QString::NormalizationForm_C);
    return x != y ? x < y : a.name < b.name;
  });
}

// Where a measurement's Apple Health data is: the readable names of its types, the identifiers of
// the types measured per sample, and the type whose daily averages join it.
struct HealthSources {
  QStringList members;
  QStringList sampleTypes;
  std::optional<QString> dailyType;
};

QHash<QString, HealthSources> healthSourcesOf(Database& db, CatalogueNames& names, std::stop_token stop) {
  QHash<QString, HealthSources> sources;
  for (const Row& row : rowsOf(db, "SELECT type, name, measurement FROM health_types", {}, stop)) {
    const QString name = fromStd(row.string("name"));
    if (name.isEmpty()) continue;
    HealthSources& source = sources[names.of(name)];
    if (!source.members.contains(name)) source.members.append(name);
    if (row.string("measurement") == "sample") source.sampleTypes.append(fromStd(row.string("type")));
  }
  for (const auto& [name, type] : dailyExtras()) sources[names.of(name)].dailyType = type;
  return sources;
}

// Thrown when the database orders a measurement's sample times otherwise than the program does
// (texts beyond plain ASCII can): its samples are then read whole.
struct SamplesOutOfOrder {};

// The lone samples of a measurement handed to `lone` oldest first, as they are read, and the times
// of the samples to read whole added to `whole` (when given) in order. A sample is read whole when
// it was entered by hand (it may repeat a document's result), or when another sample or a log
// reading of the measurement shares its time: those rows may make one result together.
void streamSamples(Database& db, const HealthSources& sources, const QSet<QString>& logTimes,
                   UnitTable& units, std::atomic<std::uint64_t>& read, std::stop_token stop,
                   const std::function<void(const LoneSample&)>& lone, QStringList* whole) {
  if (sources.sampleTypes.isEmpty()) return;
  SQLParams params;
  const std::string in = inList(sources.sampleTypes, params);
  struct Read {
    LoneSample sample;
    bool whole = false;
  };
  std::optional<Read> pending;
  const auto settle = [&](Read& r) {
    if (!r.whole && logTimes.contains(r.sample.at)) r.whole = true;
    if (!r.whole)
      lone(r.sample);
    else if (whole && (whole->isEmpty() || whole->back() != r.sample.at))
      whole->append(r.sample.at);
  };
  std::string lastUnit;
  int lastUnitPosition = -1;
  db.forEachRow(
      "SELECT start_at, value_num, unit, COALESCE(instr(metadata, 'HKWasUserEntered'), 0) > 0 "
      "FROM health_samples WHERE type IN " +
          in + " AND value_num IS NOT NULL ORDER BY start_at",
      params, std::nullopt, std::nullopt, stop, [&](const RowView& row) {
        ++read;
        Read r;
        r.sample.at = textOf(row, 0, row.cell(0));
        const RowView::Cell number = row.cell(1);
        const std::optional<double> value =
            number.type == RowView::Type::real ? std::optional(number.real) : row.value(1).asReal();
        r.sample.value = value.value_or(0);
        const RowView::Cell unit = row.cell(2);
        if (unit.type == RowView::Type::text && lastUnitPosition >= 0 && unit.text == lastUnit) {
          r.sample.unit = lastUnitPosition;
        } else {
          r.sample.unit = units.index(textOf(row, 2, unit));
          if (unit.type == RowView::Type::text) {
            lastUnit.assign(unit.text);
            lastUnitPosition = r.sample.unit;
          } else {
            lastUnitPosition = -1;
          }
        }
        r.whole = !value || row.cell(3).integer != 0;
        if (pending) {
          if (r.sample.at == pending->sample.at)
            pending->whole = r.whole = true;
          else if (r.sample.at < pending->sample.at)
            throw SamplesOutOfOrder();
          settle(*pending);
        }
        pending = std::move(r);
      });
  if (pending) settle(*pending);
}

// The samples of a measurement summed up as they are read, and those to group read whole.
std::shared_ptr<SampleSummary> summarize(Database& db, const HealthSources& sources,
                                         const QSet<QString>& logTimes, const QByteArray& logDigest,
                                         UnitTable& units, std::atomic<std::uint64_t>& read,
                                         std::stop_token stop) {
  auto summary = std::make_shared<SampleSummary>();
  summary->logTimes = logDigest;
  SQLParams names;
  const std::string members = inList(sources.members, names);
  const std::string wholeRows = "SELECT " + std::string(kCatalogueColumns) +
                                " FROM measurements WHERE source = 'apple_health' AND name IN " + members;
  QStringList wholeTimes;
  try {
    streamSamples(
        db, sources, logTimes, units, read, stop,
        [&summary](const LoneSample& sample) {
          ++summary->lone;
          if (sample.at.isEmpty()) return;
          summary->newest = sample;
          SampleSummary::Dated& dated = summary->dated[sample.unit];
          ++dated.all;
          if (std::isfinite(sample.value)) ++dated.finite;
        },
        &wholeTimes);
  } catch (const SamplesOutOfOrder&) {
    *summary = SampleSummary();
    summary->logTimes = logDigest;
    summary->whole = measurementRows(rowsOf(db, wholeRows, names, stop));
    read += summary->whole.size();
    return summary;
  } catch (const DatabaseError&) {
    if (stop.stop_requested()) throw Cancelled();
    *summary = SampleSummary();
    summary->logTimes = logDigest;
    return summary;
  }
  // A batch of times at a time: statements take a bounded number of parameters.
  for (qsizetype from = 0; from < wholeTimes.size(); from += 400) {
    SQLParams batch = names;
    const std::string times = inList(wholeTimes.mid(from, 400), batch);
    auto rows = measurementRows(rowsOf(db, wholeRows + " AND at IN " + times, batch, stop));
    read += rows.size();
    appendRows(summary->whole, std::move(rows));
  }
  return summary;
}

// The two entries of Apple Health records: ECG recordings and heart notifications.
std::vector<Analyte> recordEntriesOf(Database& db, std::stop_token stop) {
  std::vector<Analyte> entries;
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
    entries.push_back(std::move(entry));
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
    entries.push_back(std::move(entry));
  }
  return entries;
}

// What the Apple Health tables hold, told by lookups that scan no samples: the writes the database
// itself counts on the samples, days and ECG recordings (whoever made them: another program's
// change in the middle of a table included), the first and last row numbers of the samples and
// days, the newest import, the ECG recordings' count and ends, and the small tables whole (types,
// meal times). A table that cannot be read counts as such.
QByteArray healthKeyOf(Database& db, std::stop_token stop) {
  static constexpr std::string_view parts[] = {
      "SELECT * FROM health_sample_counts ORDER BY type",
      "SELECT * FROM health_writes ORDER BY tbl",
      "SELECT (SELECT max(id) FROM health_samples), (SELECT min(id) FROM health_samples)",
      "SELECT (SELECT max(rowid) FROM health_daily), (SELECT min(rowid) FROM health_daily)",
      "SELECT * FROM health_imports ORDER BY id DESC LIMIT 1",
      "SELECT count(*), max(id), max(recorded_at) FROM health_ecg",
      "SELECT * FROM health_types ORDER BY type",
      "SELECT * FROM health_glucose_meals ORDER BY sample_key"};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const std::string_view part : parts) {
    hash.addData(QByteArrayView(part.data(), qsizetype(part.size())));
    try {
      db.forEachRow(part, {}, std::nullopt, std::nullopt, stop, [&hash](const RowView& row) {
        for (std::size_t c = 0; c < row.size(); ++c) {
          const RowView::Cell cell = row.cell(c);
          const char type = static_cast<char>(cell.type);
          hash.addData(QByteArrayView(&type, 1));
          if (cell.type == RowView::Type::integer)
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(&cell.integer), sizeof cell.integer));
          else if (cell.type == RowView::Type::real)
            hash.addData(QByteArrayView(reinterpret_cast<const char*>(&cell.real), sizeof cell.real));
          const auto size = static_cast<std::int64_t>(cell.text.size());
          hash.addData(QByteArrayView(reinterpret_cast<const char*>(&size), sizeof size));
          hash.addData(QByteArrayView(cell.text.data(), qsizetype(cell.text.size())));
        }
      });
    } catch (const DatabaseError&) {
      if (stop.stop_requested()) throw Cancelled();
      hash.addData(QByteArrayView("unreadable"));
    }
  }
  return hash.result();
}

// What tells cheaply which measurements a write likely touched: for each catalogue name, a digest
// of how many results and log readings each of its names has and the first and last of their row
// ids, and how many rows that is. A hint only chooses what the first read takes up; the rows'
// own digests decide what is made again. Nothing when a table cannot be read.
struct RowHint {
  RowDigest digest;
  qsizetype rows = 0;
  qsizetype results = 0;  // of documents, of them
};

QHash<QString, RowHint> rowHintsOf(Database& db, CatalogueNames& names, std::stop_token stop) {
  static constexpr std::string_view statements[] = {
      "SELECT name, count(*), min(rowid), max(rowid) FROM observations GROUP BY name",
      "SELECT name, count(*), min(rowid), max(rowid) FROM manual_measurements GROUP BY name"};
  QHash<QString, RowHint> hints;
  for (const std::string_view sql : statements) {
    const bool results = sql == statements[0];
    try {
      db.forEachRow(sql, {}, std::nullopt, std::nullopt, stop, [&](const RowView& row) {
        RowHint& hint = hints[names.of(textOf(row, 0, row.cell(0)))];
        hint.digest.add(row);
        hint.rows += static_cast<qsizetype>(row.integer(1));
        if (results) hint.results += static_cast<qsizetype>(row.integer(1));
      });
    } catch (const DatabaseError&) {
      if (stop.stop_requested()) throw Cancelled();
      return {};
    }
  }
  return hints;
}

// The rows of records a pass of the catalogue's load takes up at least (one measurement's all,
// however many): a pass reads every row again, a row taken up is held until its entry is made.
constexpr qsizetype kRowsAPass = 65536;

// Samples read whole beyond this many are not kept between loads (their measurement's samples are
// read again when its records change): what is kept stays small however many samples there are.
constexpr std::size_t kKeptWholeSamples = 4096;

}  // namespace

struct HealthCatalogueCache::Kept {
  // One measurement with Apple Health data as a load left it.
  struct Measurement {
    RowDigest records;               // digest of its document results and log readings
    std::optional<Analyte> analyte;  // none when it had no rows at all
    std::shared_ptr<const SampleSummary> samples;
    KeptSpark spark;
  };
  // One measurement of records alone: its entry and the digest of the rows it was made from.
  struct OfRecords {
    RowDigest records;
    Analyte analyte;
  };
  QByteArray key;
  QHash<QString, RowHint> hints;
  UnitTable units;
  QHash<QString, Measurement> measurements;
  std::vector<Analyte> records;  // ECG recordings and heart notifications
  // Kept whatever the Apple Health tables hold; only after records read whole.
  QHash<QString, OfRecords> ofRecords;
  bool recordsWhole = false;
};

HealthCatalogueCache::HealthCatalogueCache() = default;
HealthCatalogueCache::~HealthCatalogueCache() = default;

std::vector<Analyte> Analyte::fromRows(std::vector<MeasurementRow> rows, std::stop_token stop) {
  CatalogueNames names;
  RowsByName byName;
  addByName(byName, names, std::move(rows));
  UnitTable units;
  std::vector<Analyte> catalogue;
  catalogue.reserve(byName.size());
  for (auto it = byName.begin(); it != byName.end(); ++it) {
    if (stop.stop_requested()) throw Cancelled();
    catalogue.push_back(entryOf(it.key(), *it, nullptr, units, {}, nullptr));
  }
  sortByName(catalogue);
  return catalogue;
}

std::vector<Analyte> Analyte::loadAll(Database& db, std::stop_token stop, HealthCatalogueCache* cache) {
  HealthCatalogueCache unkept;
  HealthCatalogueCache& kept = cache ? *cache : unkept;
  std::lock_guard lock(kept.mutex_);
  auto next = std::make_unique<HealthCatalogueCache::Kept>();
  // Read before the data it stands for: a write in between leaves a key the next load finds
  // changed, never one that stands for data this load did not see.
  if (cache) next->key = healthKeyOf(db, stop);
  const HealthCatalogueCache::Kept* last = kept.kept_.get();
  const HealthCatalogueCache::Kept* previous = last && last->key == next->key ? last : nullptr;
  if (previous) next->units = previous->units;
  UnitTable& units = next->units;
  CatalogueNames names;
  const QHash<QString, HealthSources> health = healthSourcesOf(db, names, stop);

  // The records: first only their digests, then the rows of the measurements whose entry is made
  // (all of them on a first load; else those whose records, or the Apple Health tables, changed),
  // a few measurements a pass, so that the rows of a large library are never held at once. A read
  // of the digests that fails cannot tell what changed: every row is read at once then.
  RowsByName documents, logs;
  RecordRows records(names);
  QHash<QString, RowDigest> seen;  // the digests the choice was made by
  const auto keptOfRecords = [&](const QString& name) -> const HealthCatalogueCache::Kept::OfRecords* {
    if (!last || !last->recordsWhole) return nullptr;
    const auto found = last->ofRecords.constFind(name);
    return found != last->ofRecords.constEnd() && found->records == seen.value(name) ? &*found : nullptr;
  };
  const auto keptMeasurement = [&](const QString& name) -> const HealthCatalogueCache::Kept::Measurement* {
    if (!previous) return nullptr;
    const auto found = previous->measurements.constFind(name);
    return found != previous->measurements.constEnd() && found->records == seen.value(name) ? &*found
                                                                                            : nullptr;
  };
  std::vector<Analyte> catalogue;
  QHash<QString, RowDigest> healthRecords;  // the digests of the rows the Apple Health part reads
  // The entries of the measurements of records alone whose rows the last read took up, each
  // measurement's rows let go once its entry is made.
  const auto makeEntries = [&] {
    for (auto it = records.digests().constBegin(); it != records.digests().constEnd(); ++it) {
      const QString& name = it.key();
      if (health.contains(name)) {
        if (!healthRecords.contains(name) && (documents.contains(name) || logs.contains(name)))
          healthRecords.insert(name, *it);
        continue;
      }
      if (!documents.contains(name) && !logs.contains(name)) continue;
      if (stop.stop_requested()) throw Cancelled();
      std::vector<MeasurementRow> rows = std::move(documents[name]);
      const std::vector<MeasurementRow> logRows = std::move(logs[name]);
      documents.remove(name);
      logs.remove(name);
      rows.insert(rows.end(), logRows.begin(), logRows.end());
      catalogue.push_back(entryOf(name, rows, nullptr, units, {}, nullptr));
      next->ofRecords.insert(name, {*it, catalogue.back()});
    }
  };
  // The measurements whose hint changed since the last load are taken up by the first read, when
  // their rows fit in a pass: the usual write (a document's new results) then reads the records
  // once, not once for the digests and again for the rows.
  next->hints = rowHintsOf(db, names, stop);
  QSet<QString> early;
  if (last && !next->hints.isEmpty()) {
    qsizetype all = 0;
    qsizetype changed = 0;
    for (auto it = next->hints.constBegin(); it != next->hints.constEnd(); ++it) {
      all += it->rows;
      if (last->hints.value(it.key()).digest == it->digest) continue;
      early.insert(it.key());
      changed += it->rows;
    }
    if (changed > std::max(kRowsAPass, all / 8)) early.clear();
    QHash<QString, qsizetype> expected;
    for (const QString& name : std::as_const(early)) expected.insert(name, next->hints.value(name).results);
    records.expect(std::move(expected));
  }
  std::optional<QSet<QString>> remade;  // absent: all
  if (records.read(db, stop, &early, documents, logs)) {
    seen = records.digests();
    const QHash<QString, qsizetype> counts = records.counts();
    records.expect(records.documentCounts());
    remade.emplace();
    for (auto it = seen.constBegin(); it != seen.constEnd(); ++it)
      if (!health.contains(it.key()) && !keptOfRecords(it.key())) remade->insert(it.key());
    for (auto it = health.constBegin(); it != health.constEnd(); ++it)
      if (!keptMeasurement(it.key())) remade->insert(it.key());
    // What the first read took up is kept where it is made again and let go of where it is not.
    QSet<QString> held;
    for (const QString& name : std::as_const(early)) {
      if (remade->contains(name)) {
        held.insert(name);
      } else {
        documents.remove(name);
        logs.remove(name);
      }
    }
    makeEntries();
    // The measurements with Apple Health data in the first pass (their rows are held to the end),
    // then the others by their rows: at most an eighth of all rows a pass, or kRowsAPass if more.
    qsizetype all = 0;
    for (const qsizetype count : counts) all += count;
    const qsizetype perPass = std::max(kRowsAPass, all / 8);
    std::vector<QSet<QString>> passes(1);
    qsizetype inPass = 0;
    for (const QString& name : std::as_const(*remade))
      if (health.contains(name) && !held.contains(name)) passes.front().insert(name);
    for (const QString& name : std::as_const(*remade)) {
      if (health.contains(name) || held.contains(name)) continue;
      const qsizetype count = counts.value(name);
      if (!passes.back().isEmpty() && inPass + count > perPass) {
        passes.emplace_back();
        inPass = 0;
      }
      passes.back().insert(name);
      inPass += count;
    }
    next->recordsWhole = true;
    for (const QSet<QString>& pass : passes) {
      if (pass.isEmpty()) continue;
      next->recordsWhole = records.read(db, stop, &pass, documents, logs) && next->recordsWhole;
      makeEntries();
    }
  } else {
    documents.clear();
    logs.clear();
    next->recordsWhole = records.read(db, stop, nullptr, documents, logs);
    seen = records.digests();
    makeEntries();
  }
  kept.recordRowsTaken_ += records.taken();
  kept.recordReads_ += records.reads();
  const std::vector<MeasurementRow> none;
  auto rowsOfName = [&none](const RowsByName& byName,
                            const QString& name) -> const std::vector<MeasurementRow>& {
    const auto it = byName.constFind(name);
    return it == byName.constEnd() ? none : *it;
  };

  // The measurements of records alone that are as the last load left them.
  for (auto it = seen.constBegin(); it != seen.constEnd(); ++it) {
    const QString& name = it.key();
    if (health.contains(name) || (remade && remade->contains(name)) || !remade) continue;
    if (const auto* before = keptOfRecords(name)) {
      catalogue.push_back(before->analyte);
      next->ofRecords.insert(name, *before);
    }
  }

  for (auto it = health.constBegin(); it != health.constEnd(); ++it) {
    if (stop.stop_requested()) throw Cancelled();
    const QString& name = it.key();
    const HealthSources& sources = *it;
    const std::vector<MeasurementRow>& documentRows = rowsOfName(documents, name);
    const std::vector<MeasurementRow>& logRows = rowsOfName(logs, name);
    HealthCatalogueCache::Kept::Measurement entry;
    entry.records = healthRecords.value(name);
    if (const auto* same = keptMeasurement(name); same && !(remade && remade->contains(name))) {
      if (same->analyte) catalogue.push_back(*same->analyte);
      next->measurements.insert(name, *same);
      continue;
    }
    const HealthCatalogueCache::Kept::Measurement* before = nullptr;
    if (previous) {
      const auto found = previous->measurements.constFind(name);
      if (found != previous->measurements.constEnd()) before = &*found;
    }

    // The times of log readings set samples apart; documents give no times.
    QSet<QString> logTimes;
    for (const auto* rows : {&documentRows, &logRows})
      for (const MeasurementRow& row : *rows)
        if (!row.at.isEmpty() && row.source != QLatin1String("document")) logTimes.insert(row.at);
    QStringList sortedTimes(logTimes.begin(), logTimes.end());
    std::sort(sortedTimes.begin(), sortedTimes.end());
    Digest times;
    for (const QString& at : sortedTimes) times.add(at);
    const QByteArray logDigest = times.result();

    // In the view's order: documents, Apple Health days, logs, then the daily averages.
    std::vector<MeasurementRow> rows = documentRows;
    if (!sources.members.isEmpty()) {
      SQLParams params;
      const std::string where = " WHERE name IN " + inList(sources.members, params);
      readRows(db, viewPart(kHealthDaysPart, where), params, stop,
               [&rows](std::vector<MeasurementRow>&& read) { appendRows(rows, std::move(read)); });
    }
    rows.insert(rows.end(), logRows.begin(), logRows.end());
    if (sources.dailyType) {
      readRows(db,
               "SELECT name, date, at, value, value_text, unit, source, flag, detail, metadata FROM (" +
                   std::string(kDailySeries) + ")",
               {name.toStdString(), sources.dailyType->toStdString()}, stop,
               [&rows](std::vector<MeasurementRow>&& read) { appendRows(rows, std::move(read)); });
    }

    if (before && before->samples && before->samples->logTimes == logDigest) {
      entry.samples = before->samples;
      entry.spark = before->spark;
    } else if (!sources.sampleTypes.isEmpty()) {
      entry.samples = summarize(db, sources, logTimes, logDigest, units, kept.samplesRead_, stop);
    }
    if (entry.samples) rows.insert(rows.end(), entry.samples->whole.begin(), entry.samples->whole.end());
    if (!rows.empty() || (entry.samples && entry.samples->lone > 0)) {
      const SampleReplay replay = [&](const std::function<void(const LoneSample&)>& each) {
        try {
          streamSamples(db, sources, logTimes, units, kept.samplesRead_, stop, each, nullptr);
        } catch (const SamplesOutOfOrder&) {
          // Changed since they were summed up: the next load's key differs.
        } catch (const DatabaseError&) {
          if (stop.stop_requested()) throw Cancelled();
        }
      };
      entry.analyte = entryOf(name, rows, entry.samples.get(), units, replay, &entry.spark);
      catalogue.push_back(*entry.analyte);
    }
    if (entry.samples && entry.samples->whole.size() > kKeptWholeSamples) {
      entry.samples.reset();
      entry.spark = {};
    }
    next->measurements.insert(name, std::move(entry));
  }

  next->records = previous ? previous->records : recordEntriesOf(db, stop);
  catalogue.insert(catalogue.end(), next->records.begin(), next->records.end());
  if (cache) kept.kept_ = std::move(next);
  sortByName(catalogue);
  return catalogue;
}

// Chart events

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

}  // namespace orvane::app
