#pragma once

// The "Since your visit" comparison, without widgets: the candidate visits (clinical days of the
// owner's documents), the default pick, and what has been recorded since the chosen one.

#include <optional>
#include <stop_token>
#include <vector>

#include <QDate>
#include <QString>

#include "core/clinical/medications.h"

namespace orvane {
class Database;
}

namespace orvane::app::SinceVisit {

struct Visit {
  QString date;
  QString title;
  QString docID;
  QString about;  // the day's event titles, joined by a space
  int labs = 0;   // lab results from 14 days before to 3 days after
  // "date|title": what the user's pick is remembered by.
  QString key() const { return date + QLatin1Char('|') + title; }
  bool operator==(const Visit&) const = default;
};

struct Change {
  QString name;
  QString before;
  QString after;
  QString delta;
  std::optional<QString> date;
  std::optional<QString> metric;  // the measurement a click opens
  bool operator==(const Change&) const = default;
};

struct NewDocument {
  QString id;
  QString docDate;
  QString title;
  bool operator==(const NewDocument&) const = default;
};

struct Computed {
  std::vector<Change> results;
  std::vector<Change> health;
  std::vector<NewDocument> newDocs;
};

struct HealthComparison {
  QString label;
  QString type;
  std::optional<QString> metric;
  int decimals = 0;
};
const std::vector<HealthComparison>& healthComparisons();

// The twelve latest visits up to today, newest first. A failing query gives none.
std::vector<Visit> loadVisits(Database& db, const QDate& today, std::stop_token stop = {});

// The picked visit while it is listed; else the newest visit at least 30 days old that had labs or
// a general check-up; else the newest at least 30 days old; else the newest.
std::optional<Visit> choose(const std::vector<Visit>& visits, const std::optional<QString>& pickedKey,
                            const QDate& today);

// Key results with a newer value, Apple Health averages before and after, documents since.
Computed compute(Database& db, const QString& visitDate, const QDate& today, std::stop_token stop = {});

// Medications first taken after the visit day.
std::vector<Clinical::Medication> newMedications(const std::vector<Clinical::Medication>& medications,
                                                 const QString& visitDate);

// A key result's line from its readings newest first (date, value, unit), or nothing.
struct Reading {
  QString date;
  std::optional<double> value;
  QString unit;
};
std::optional<Change> keyResultChange(const QString& name, const std::vector<Reading>& newestFirst,
                                      const QString& visitDate);

// An Apple Health line from the two averages.
Change healthChange(const HealthComparison& entry, double before, double after);

// The lines the card shows of each list.
inline constexpr std::size_t shownResults = 7;
inline constexpr std::size_t shownDocuments = 5;
inline constexpr std::size_t shownMedications = 5;

}  // namespace orvane::app::SinceVisit
