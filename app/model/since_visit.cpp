/*
 * Works out what changed since a visit. loadVisits lists the candidate days, choose settles on
 * one, and that day's date goes into compute, which reads lab results, health averages and
 * documents on either side of it. newMedications reads nothing and filters a list the caller
 * holds. Days travel as ISO text, so comparing two strings compares the dates. The helpers that
 * judge readings and averages take plain values and touch no database.
 */
#include "model/since_visit.h"

#include <cmath>

#include <QRegularExpression>

#include "core/clinical/clinical.h"
#include "core/clinical/visit_summary.h"
#include "core/error.h"
#include "core/library/unit_key.h"
#include "core/store/database.h"
#include "kit/format.h"
#include "kit/std_text.h"
#include "model/labs/metric_data.h"
#include "model/read_or_empty.h"

namespace orvane::app::SinceVisit {

namespace {

// Clinical visits only: e-mails are correspondence, other people's records are not the owner's
// visits, and prescriptions or forms are no visit. The fullest title of the day names it.
constexpr auto visitsSQL =
    "SELECT e.date, (SELECT x.title FROM events x JOIN documents dx ON dx.id = x.doc_id\n"
    "                 WHERE x.date = e.date AND dx.about_other IS NULL AND dx.status NOT IN ('missing', "
    "'ignored', 'duplicate')\n"
    "                   AND NOT (dx.path LIKE 'Mail/%' AND lower(dx.path) LIKE '%.txt')\n"
    "                 ORDER BY length(x.title) DESC, x.title LIMIT 1) AS title, e.doc_id,\n"
    "       GROUP_CONCAT(e.title, ' ') AS about,\n"
    "       (SELECT COUNT(*) FROM observations o WHERE o.category = 'lab' AND length(o.date) = 10\n"
    "          AND o.date BETWEEN date(e.date, '-14 day') AND date(e.date, '+3 day')) AS labs\n"
    "  FROM events e JOIN documents d ON d.id = e.doc_id\n"
    " WHERE length(e.date) = 10 AND e.date <= ? AND d.about_other IS NULL AND d.status NOT IN ('missing', "
    "'ignored', 'duplicate')\n"
    "   AND NOT (d.path LIKE 'Mail/%' AND lower(d.path) LIKE '%.txt')\n"
    "   AND COALESCE(d.document_type, '') NOT IN ('other', 'questionnaire', 'insurance_admin', "
    "'prescription')\n"
    " GROUP BY e.date ORDER BY e.date DESC LIMIT 12";

// Rows without a number or a date are left out here, and keyResultChange relies on the order: it
// takes the first row as the newest.
const std::string keyResultSQL = Clinical::measurementsNewestFirst(
    "date, value, unit",
    " WHERE name = ? AND value IS NOT NULL AND date IS NOT NULL AND source = 'document'");
// Both ends count, so a window from 2024-02-09 to 2024-03-10 takes in the visit day itself.
constexpr auto healthBeforeSQL =
    "SELECT AVG(value) v FROM health_daily WHERE type = ? AND date >= ? AND date <= ?";
constexpr auto healthAfterSQL = "SELECT AVG(value) v FROM health_daily WHERE type = ? AND date >= ?";
// The comparison is strict, so a document dated on the visit day is not new. It is also a text
// comparison: for a visit on 2024-05-10, a document dated "2024-05" sorts before it and stays out,
// while "2024-06" is listed.
constexpr auto newDocsSQL =
    "SELECT id, doc_date, title FROM documents WHERE doc_date > ? AND status NOT IN "
    "('missing','ignored','duplicate') AND about_other IS NULL ORDER BY doc_date DESC";

// Year first and zero-padded, the form the queries compare with the date columns.
std::string iso(const QDate& day) {
  return day.toString(Qt::ISODate).toStdString();
}

// Rounds before grouping: 8123.6 with 0 decimals reaches Fmt::grouped as "8124".
QString fixed(double value, int decimals) {
  return Fmt::grouped(QString::number(value, 'f', decimals));
}

// AVG over no rows still yields one row, holding NULL, so a window without data shows in the
// column and not as an empty result.
std::optional<double> average(Database& db, const char* sql, const SQLParams& params, std::stop_token stop) {
  return readOrEmpty([&]() -> std::optional<double> {
    const auto rows = db.query(sql, params, {}, {}, stop);
    return rows.empty() ? std::nullopt : rows.front().real("v");
  });
}

}  // namespace

// The list is static, so the reference stays valid for the rest of the program. The steps entry
// has no metric, and its line therefore carries none to open.
const std::vector<HealthComparison>& healthComparisons() {
  static const std::vector<HealthComparison> entries = {
      {QStringLiteral("Weight (kg)"), QStringLiteral("HKQuantityTypeIdentifierBodyMass"),
       QStringLiteral("Weight"), 1},
      {QStringLiteral("Resting heart rate (bpm)"), QStringLiteral("HKQuantityTypeIdentifierRestingHeartRate"),
       QStringLiteral("Resting heart rate"), 0},
      {QStringLiteral("Steps per day"), QStringLiteral("HKQuantityTypeIdentifierStepCount"), std::nullopt, 0},
      {QStringLiteral("HRV (ms)"), QStringLiteral("HKQuantityTypeIdentifierHeartRateVariabilitySDNN"),
       QStringLiteral("Heart rate variability (SDNN)"), 0},
  };
  return entries;
}

std::vector<Visit> loadVisits(Database& db, const QDate& today, std::stop_token stop) {
  return readOrEmpty([&] {
    std::vector<Visit> visits;
    for (const Row& row : db.query(visitsSQL, {iso(today)}, {}, {}, stop)) {
      visits.push_back({fromStd(row.string("date")), fromStd(row.string("title")),
                        fromStd(row.string("doc_id")), fromStd(row.string("about")),
                        static_cast<int>(row.int64("labs").value_or(0))});
    }
    return visits;
  });
}

// Relies on the visits being newest first, so the first match is the newest. With today 2024-05-31
// the cutoff is 2024-05-01: a visit on 05-20 is passed over, one on 04-25 without labs or a
// matching word is kept as the fallback, and one on 04-02 with 3 labs is returned.
std::optional<Visit> choose(const std::vector<Visit>& visits, const std::optional<QString>& pickedKey,
                            const QDate& today) {
  if (visits.empty()) return std::nullopt;
  // A remembered key that is no longer in the list falls through to the default pick.
  if (pickedKey) {
    for (const Visit& v : visits) {
      if (v.key() == *pickedKey) return v;
    }
  }
  static const QRegularExpression general(
      QStringLiteral("diabet|general pract|primary care|internal medicine|family|check-?up|annual"),
      QRegularExpression::CaseInsensitiveOption);
  const QString cutoff = today.addDays(-30).toString(Qt::ISODate);
  const Visit* oldEnough = nullptr;
  for (const Visit& v : visits) {
    if (v.date > cutoff) continue;
    if (v.labs >= 1 || general.match(v.about).hasMatch()) return v;
    if (!oldEnough) oldEnough = &v;
  }
  // When no listed visit is 30 days old yet, the newest one is taken.
  return oldEnough ? *oldEnough : visits.front();
}

// Compares the newest reading with the latest one on or before the visit day in the same unit. For
// a visit on 2024-03-10, readings of 6.1 on 05-02, 6.4 on 04-01 and 7.0 on 03-10 give 7.0 before,
// 6.1 after and a change of -0.9; the April one is passed over.
std::optional<Change> keyResultChange(const QString& name, const std::vector<Reading>& newestFirst,
                                      const QString& visitDate) {
  if (newestFirst.empty()) return std::nullopt;
  const Reading& newest = newestFirst.front();
  // A reading on the visit day itself is what the visit saw, not something since.
  if (!(visitDate < newest.date) || !newest.value) return std::nullopt;
  // Units are compared by their key, and a reading in another unit is skipped because its number
  // cannot be subtracted from this one.
  const std::string unitKey = UnitKey::of(newest.unit.toStdString());
  for (const Reading& r : newestFirst) {
    if (r.date > visitDate || UnitKey::of(r.unit.toStdString()) != unitKey) continue;
    if (!r.value) return std::nullopt;
    Change change;
    change.name = name;
    change.before = Fmt::number(roundedTo(*r.value, 2));
    change.after = Fmt::number(roundedTo(*newest.value, 2)) + QLatin1Char(' ') + newest.unit;
    // Taken from the unrounded values, so rounding the two shown numbers does not add up in the
    // difference.
    change.delta = Fmt::signedChange(*newest.value - *r.value);
    change.date = newest.date;
    change.metric = name;
    return change;
  }
  return std::nullopt;
}

Change healthChange(const HealthComparison& entry, double before, double after) {
  const double diff = after - before;
  return {
      entry.label,
      fixed(before, entry.decimals),
      fixed(after, entry.decimals),
      (diff >= 0 ? QStringLiteral("+") : QStringLiteral("\u2212")) + fixed(std::abs(diff), entry.decimals),
      std::nullopt,
      entry.metric};
}

Computed compute(Database& db, const QString& visitDate, const QDate& today, std::stop_token stop) {
  Computed out;
  const std::string visit = visitDate.toStdString();
  for (const std::string& key : VisitSummary::keyResults()) {
    if (key == "Blood pressure") continue;
    // Each key result is a query of its own, so a stop is looked for between them and ends the
    // whole computation.
    if (stop.stop_requested()) throw Cancelled();
    const auto readings = readOrEmpty([&] {
      std::vector<Reading> rows;
      for (const Row& row : db.query(keyResultSQL, {key}, {}, {}, stop))
        rows.push_back({fromStd(row.string("date")), row.real("value"), fromStd(row.string("unit"))});
      return rows;
    });
    if (auto change = keyResultChange(QString::fromStdString(key), readings, visitDate))
      out.results.push_back(std::move(*change));
  }

  // With today 2024-06-30 this is 05-31. A visit on 03-10 then compares 02-09 to 03-10 with the
  // days from 05-31 on; a visit on 05-31 gets no health lines.
  const QDate recent = today.addDays(-30);
  const QDate day = QDate::fromString(visitDate, Qt::ISODate);
  // A visit within the last 30 days has no "after" window of its own.
  if (day.isValid() && visitDate < recent.toString(Qt::ISODate)) {
    const std::string windowStart = iso(day.addDays(-30));
    for (const HealthComparison& entry : healthComparisons()) {
      const std::string type = entry.type.toStdString();
      const auto before = average(db, healthBeforeSQL, {type, windowStart, visit}, stop);
      const auto after = average(db, healthAfterSQL, {type, iso(recent)}, stop);
      // A line needs both averages; a type with data on one side of the visit is left out.
      if (before && after) out.health.push_back(healthChange(entry, *before, *after));
    }
  }

  out.newDocs = readOrEmpty([&] {
    std::vector<NewDocument> docs;
    for (const Row& row : db.query(newDocsSQL, {visit}, {}, {}, stop))
      docs.push_back(
          {fromStd(row.string("id")), fromStd(row.string("doc_date")), fromStd(row.string("title"))});
    return docs;
  });
  return out;
}

// A medication without a start date compares as an empty string, which is after no day, so it does
// not count as new. One started on the visit day itself does not either. The order of the list is
// kept.
std::vector<Clinical::Medication> newMedications(const std::vector<Clinical::Medication>& medications,
                                                 const QString& visitDate) {
  std::vector<Clinical::Medication> out;
  const std::string visit = visitDate.toStdString();
  for (const auto& m : medications) {
    if (m.kind == Clinical::MedicationKind::medication && m.takenFrom.value_or(std::string()) > visit)
      out.push_back(m);
  }
  return out;
}

}  // namespace orvane::app::SinceVisit
