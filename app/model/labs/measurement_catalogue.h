#pragma once

// The catalogue of every measurement name and what a reload keeps for the measurement screens: the
// catalogue and the markers charts show. Kept apart from the measurement logic so the application
// model's header stays small.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include <QList>
#include <QPair>
#include <QString>

#include "charts/chart_types.h"
#include "kit/enum_text.h"

namespace orvane {
class Database;
struct ImagingStudy;
namespace Clinical {
struct Medication;
}
}  // namespace orvane

namespace orvane::app {

struct MeasurementRow;

enum class LabCategory { diabetes, lipids, kidney, liver, blood, vitals, body, heart, urine, other };

template <>
struct EnumTexts<LabCategory> {
  static constexpr std::array table{EnumText{LabCategory::diabetes, "Diabetes"},
                                    EnumText{LabCategory::lipids, "Lipids"},
                                    EnumText{LabCategory::kidney, "Kidney & electrolytes"},
                                    EnumText{LabCategory::liver, "Liver & proteins"},
                                    EnumText{LabCategory::blood, "Blood count"},
                                    EnumText{LabCategory::vitals, "Vitals"},
                                    EnumText{LabCategory::body, "Body"},
                                    EnumText{LabCategory::heart, "Heart & fitness"},
                                    EnumText{LabCategory::urine, "Urine"},
                                    EnumText{LabCategory::other, "Other"}};
};

namespace LabCategories {
const QList<LabCategory>& allCases();
QString icon(LabCategory category);
LabCategory of(const QString& name);
}  // namespace LabCategories

// What catalogue loads keep for the next load: each measurement's entry with a digest of the
// records it was made from (document results and log readings), and for a measurement with Apple
// Health data what that data gave it, under a key of what the Health tables hold. A load takes up
// the records' rows only of measurements whose records changed, and under the same key reads no
// Apple Health sample of a measurement whose records are unchanged, and of one whose records
// changed only as far as its sparkline needs them. The loads of one library share one; they take
// turns.
class HealthCatalogueCache {
 public:
  HealthCatalogueCache();
  ~HealthCatalogueCache();
  HealthCatalogueCache(const HealthCatalogueCache&) = delete;
  HealthCatalogueCache& operator=(const HealthCatalogueCache&) = delete;

  // How many Apple Health samples the loads through this cache have read, every reading counted.
  std::uint64_t samplesRead() const { return samplesRead_; }
  // How many rows of records the loads through this cache took up to make entries of.
  std::uint64_t recordRowsTaken() const { return recordRowsTaken_; }
  // How many times those loads read the records (document results and log readings) through.
  std::uint64_t recordReads() const { return recordReads_; }

 private:
  friend struct Analyte;
  struct Kept;
  std::mutex mutex_;
  std::unique_ptr<Kept> kept_;
  std::atomic<std::uint64_t> samplesRead_{0};
  std::atomic<std::uint64_t> recordRowsTaken_{0};
  std::atomic<std::uint64_t> recordReads_{0};
};

struct Analyte {
  QString name;
  int count = 0;
  int numericCount = 0;
  std::optional<QString> last;
  QString latestText;
  std::optional<QString> latestFlag;
  bool hasHealth = false;
  bool hasDocs = false;
  QList<double> spark;
  LabCategory category = LabCategory::other;
  std::optional<QString> record;

  bool operator==(const Analyte&) const = default;

  // The whole catalogue, sorted by name. Never fails: a failing query contributes nothing. With a
  // cache, the Apple Health part comes from it where the Health tables are as it was kept.
  static std::vector<Analyte> loadAll(Database& db, std::stop_token stop = {},
                                      HealthCatalogueCache* cache = nullptr);
  // The catalogue entries of rows of the measurements view, every row grouped with its kind (no
  // ECG or heart notification entries). loadAll gives the same entries while reading most Apple
  // Health samples as a stream that is summed up as it comes.
  static std::vector<Analyte> fromRows(std::vector<MeasurementRow> rows, std::stop_token stop = {});
  // Strict oldest-first order of measurement rows.
  static bool oldestFirst(const MeasurementRow& a, const MeasurementRow& b);
};

// The markers charts show: active medications from the day they were first taken, imaging studies
// on their day; by date, stable.
QList<ChartAnnotation> chartEvents(const std::vector<Clinical::Medication>& medications,
                                   const std::vector<ImagingStudy>& studies);

// What a reload adds for the measurement screens.
struct MeasurementSummary {
  std::vector<Analyte> analytes;
  QList<ChartAnnotation> chartEvents;
};

}  // namespace orvane::app
