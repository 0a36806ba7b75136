/*
 * Turns a single list of settings into code by expanding it twice: once into a named constant for
 * each line, holding key and fallback, and once into an array of the addresses of those constants.
 * A line added to the list therefore reaches both with no further edit. Reading and writing go
 * through two small functions that take the constant instead of a key, so a key's spelling stands
 * in one place. Two lines with the same name do not compile, but two with the same key do, and
 * would then share one stored value.
 */
#pragma once

// Every choice the program keeps in its settings file, one line each: its name in code, its key in
// the file and its value while nothing is stored (an invalid QVariant: no default, the caller
// decides). A new preference is a line here; code reads and writes it through Preferences::read
// and Preferences::write (AppModel::defaults() is the file), never through a key of its own.
#define ORVANE_PREFERENCES(X)                                                                                \
  X(lastSection, "lastSection", QVariant())                                                                  \
  X(sidebarHidden, "sidebarHidden", false)                                                                   \
  X(fullDiskAccessWaiting, "fullDiskAccessWaiting", false)                                                   \
  X(fullDiskAccessPromptDismissed, "fullDiskAccessPromptDismissed", false)                                   \
  X(migratedFromTessary, "orvane.migratedFromTessary", false)                                                \
  X(dashboardTrends, "dashboard.trends", QString())                                                          \
  X(rangeDashboard, "range.dashboard", QStringLiteral("5Y"))                                                 \
  X(rangeLabs, "range.labs", QStringLiteral("All"))                                                          \
  X(rangeHealth, "range.health", QStringLiteral("1Y"))                                                       \
  X(rangeMeds, "range.meds", QStringLiteral("All"))                                                          \
  X(rangeCustomFrom, "range.customFrom", QVariant())                                                         \
  X(rangeCustomTo, "range.customTo", QVariant())                                                             \
  X(rangeCustomStamp, "range.customStamp", QVariant())                                                       \
  X(askShowHistory, "ask.showHistory", true)                                                                 \
  X(documentsKind, "documents.kind", QStringLiteral("all"))                                                  \
  X(clinicalTab, "clinical.tab", QStringLiteral("conditions"))                                               \
  X(clinicalScope, "clinical.scope", QStringLiteral("all"))                                                  \
  X(searchLanguage, "search.language", QStringLiteral("all"))                                                \
  X(searchRecent, "search.recent", QString())                                                                \
  X(timelineCategories, "timeline.categories", QStringLiteral("encounters,imaging,procedures,plans,health")) \
  X(timelineUpcoming, "timeline.upcoming", false)                                                            \
  X(timelineMessagesIntroduced, "timeline.messagesIntroduced", false)                                        \
  X(timelineCheckupsIntroduced, "timeline.checkupsIntroduced", false)                                        \
  X(labsColorBy, "labs.colorBy", QStringLiteral("By meal time"))                                             \
  X(labsSmoothing, "labs.smoothing", QString())                                                              \
  X(labsShowEvents, "labs.showEvents", true)                                                                 \
  X(healthMetric, "health.metric", QStringLiteral("HKQuantityTypeIdentifierStepCount"))                      \
  X(healthSmoothing, "health.smoothing", QStringLiteral("Auto"))                                             \
  X(dicomShowInfo, "dicom.showInfo", true)                                                                   \
  X(mailFolder, "mailFolder", QVariant())                                                                    \
  X(mailImport, "mailImport", QVariant())                                                                    \
  X(dataQuality, "dataQuality", QVariant())                                                                  \
  X(summaryLevel, "summaryLevel", QVariant())                                                                \
  X(summaryHeights, "summaryHeights", QVariant())

#include <array>

#include <QSettings>
#include <QString>
#include <QVariant>

namespace orvane::app {

struct Preference {
  // Keys are flat: a dot in one, as in "range.labs", is part of the name, since QSettings starts a
  // group only at a slash. Changing a key leaves the value stored under the old one unread.
  QString key;
  // An invalid QVariant here means no default. QVariant(QString()) is something else: it is valid
  // and holds an empty text, so isValid() tells the two apart.
  QVariant fallback;
};

namespace Preferences {

// The key has to be a string literal, because QStringLiteral joins a prefix to it while compiling.
// A fallback may hold commas only inside quotes or parentheses, as the list of timeline categories
// does; a bare comma would split it into further macro arguments.
#define ORVANE_PREFERENCE(name, key, fallback) \
  inline const Preference name{QStringLiteral(key), QVariant(fallback)};
// The line for sidebarHidden becomes a Preference with the key "sidebarHidden" and
// QVariant(false), while the one for lastSection copies an invalid QVariant, which stays invalid.
// Being inline, each constant is one object for the whole program, so its address in the array
// below is the same in every source file.
ORVANE_PREFERENCES(ORVANE_PREFERENCE)
#undef ORVANE_PREFERENCE

// Every preference, in the order of the list.
inline const std::array all = {
#define ORVANE_PREFERENCE_ADDRESS(name, key, fallback) &name,
    ORVANE_PREFERENCES(ORVANE_PREFERENCE_ADDRESS)
#undef ORVANE_PREFERENCE_ADDRESS
};

// The stored value, or the preference's own when none is stored.
inline QVariant read(const QSettings& settings, const Preference& preference) {
  // The fallback counts only while the key is absent: a stored empty text is returned as it is.
  // Settings kept in INI format give a stored bool or number back as text, so callers convert with
  // toBool() or the like before they compare.
  return settings.value(preference.key, preference.fallback);
}
inline void write(QSettings& settings, const Preference& preference, const QVariant& value) {
  // A value equal to the fallback is stored too, and from then on a changed fallback in the list
  // no longer reaches that user.
  settings.setValue(preference.key, value);
}

}  // namespace Preferences

}  // namespace orvane::app
