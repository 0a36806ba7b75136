#pragma once

// Reading measurements from the library: the queries the catalogue and one metric share, and the
// conversion of their rows. MetricData::load reads one metric through them.

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "core/store/database.h"
#include "model/labs/measurement_row.h"

namespace orvane::app {

// Results of documents about another person stay out of the owner's measurements.
inline constexpr std::string_view kOwnerOnly =
    "(doc_id IS NULL OR doc_id NOT IN (SELECT id FROM documents WHERE COALESCE(about_other, '') <> ''))";

inline constexpr std::string_view kDailySeries =
    "SELECT date, ? AS name, value, unit, 'apple_health_daily' AS source, 'daily average' AS detail, NULL AS "
    "doc_id, NULL AS page,\n       NULL AS flag, NULL AS value_text, NULL AS ref_range, NULL AS at, NULL AS "
    "metadata, NULL AS unit_original,\n       NULL AS value_original, NULL AS doc_date\n  FROM health_daily "
    "WHERE type = ? AND value IS NOT NULL";

// Catalogue names whose Apple Health daily averages belong to them, with the type.
const QList<QPair<QString, QString>>& dailyExtras();
std::optional<QString> dailyExtra(const QString& name);

// A query that fails contributes no rows; an interruption ends the load.
std::vector<Row> rowsOf(Database& db, std::string_view sql, const SQLParams& params, std::stop_token stop);
// Rows of one query share their columns: their positions are looked up once, not per value.
std::vector<MeasurementRow> measurementRows(const std::vector<Row>& rows);

namespace MetricFamily {
// The names to load for a charted name: the family's members for "Glucose".
QStringList members(const QString& name, Database& db, std::stop_token stop = {});
}  // namespace MetricFamily

}  // namespace orvane::app
