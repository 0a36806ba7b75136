#pragma once

// The catalogue of every measurement name and what a reload keeps for the measurement screens: the
// catalogue and the markers charts show. Kept apart from the measurement logic so the application
// model's header stays small.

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

  // The whole catalogue, sorted by name. Never fails: a failing query contributes nothing.
  static std::vector<Analyte> loadAll(Database& db, std::stop_token stop = {});
  // The catalogue entries of rows of the measurements view, every row grouped with its kind (no
  // ECG or heart notification entries). loadAll gives the same entries while reading most Apple
  // Health samples lean.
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
  // The medications are the ones the same reload has merged already (they are not read twice).
  static MeasurementSummary load(Database& db, const std::vector<ImagingStudy>& studies,
                                 const std::vector<Clinical::Medication>& medications);
};

}  // namespace orvane::app
