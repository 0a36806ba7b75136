#pragma once

// The Conditions & Meds screen without widgets: its entries built from the merged lists and the
// procedures query, the filter and scope, the titled sections, the texts of a row and of the
// detail pane, the mentions of an entry, and the vaccinations list's groups and texts.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/clinical/conditions.h"
#include "core/clinical/medications.h"
#include "core/clinical/vaccinations.h"
#include "kit/chart_palette.h"

namespace orvane {
class Database;
}

namespace orvane::app {
class AppModel;
}

namespace orvane::app::ClinicalView {

// The tabs in picker order: value and label.
struct Tab {
  QString value;
  QString label;
};
const std::vector<Tab>& tabs();

struct Item {
  QString id;
  QString name;
  QString detail;
  std::optional<QString> icd10;
  QString status;
  std::optional<QString> first;
  std::optional<QString> last;
  std::int64_t mentions = 0;
  QStringList names;
  bool active = false;
  QString group;
  std::optional<QString> note;
  std::optional<QString> onset;
  bool isCondition = false;
  bool operator==(const Item&) const = default;
};

inline const QString emailNote = QStringLiteral(
    "Mentioned only in e-mails (by you or a clinician), with no diagnosis code \u2014 a reported symptom or "
    "question rather than a diagnosis. It is left out of the conditions on the visit summary.");

std::vector<Item> conditionItems(const std::vector<Clinical::Condition>& conditions);
std::vector<Item> medicationItems(const std::vector<Clinical::Medication>& medications);

// A tab's entries with their ids indexed: made once per reload, off the GUI thread, and shared by
// whoever shows them.
struct Entries {
  std::vector<Item> items;
  QHash<QString, int> indexOfID;

  Entries() = default;
  explicit Entries(std::vector<Item> value);
  // The index of the entry with this id, or -1.
  int indexOf(const QString& id) const { return indexOfID.value(id, -1); }
};
// The note of a medication: what its mentions do and do not say.
std::optional<QString> medicationNote(const Clinical::Medication& medication);

extern const char* const proceduresStatement;
// Every procedure name (letter case folded), newest first; a failing query gives none.
std::vector<Item> procedureItems(Database& db);

// Whether an entry passes the filter (case-insensitive, diacritics kept) and the scope.
bool passes(const Item& item, const QString& filter, const QString& scope, const QString& tab);
// The entries passing the filter and the scope.
std::vector<Item> visible(const std::vector<Item>& items, const QString& filter, const QString& scope,
                          const QString& tab);
struct Section {
  QString title;
  std::vector<Item> rows;
};
// Sections in first-occurrence order, those beginning "Current" or "Active" first.
std::vector<Section> groups(const std::vector<Item>& visible);
// The same over indexes into `items`: the sections of the listed entries `visible`.
struct IndexSection {
  QString title;
  std::vector<int> rows;
};
std::vector<IndexSection> groupIndexes(const std::vector<Item>& items, const std::vector<int>& visible);
QString sectionHeader(const Section& section);
QString sectionHeader(const QString& title, std::size_t count);
// The caption under a row's name, and the row's accessibility label. The caption is its details
// and dates, then its counts (captionCounts, empty without any).
QString caption(const Item& item);
QString captionCounts(const Item& item);
// The caption's end that a narrow row keeps whole: the last date and the counts. The detail before
// it (a dose, an ICD-10 code) is cut first.
QString captionEnd(const Item& item);
QString accessibleLabel(const Item& item);
// The status chip of a row: only for a status other than "active" or "current".
bool showsStatusChip(const Item& item);
// The empty state's text when a tab has nothing ("Conditions appear after documents are processed.").
QString nothingYetText(const QString& tab);
// The selection after a load: the selected id when the tab still has it, else the first visible.
std::optional<QString> chooseSelection(const std::optional<QString>& selected, const Entries& entries,
                                       const Item* firstVisible);
QString searchPrompt(const QString& tab);
QString scopeActiveLabel(const QString& tab);
QString scopeHelp(const QString& tab);

// ---- Detail pane ----
struct ChipText {
  QString text;
  enum class Tone { green, secondary, accent, orange } tone = Tone::secondary;
  bool operator==(const ChipText&) const = default;
};
std::vector<ChipText> detailChips(const Item& item);
QString mentionCount(int n);
QString askQuestion(const Item& item);
// The name handed to the Search screen: parenthesised parts removed.
QString searchName(const QString& name);

struct MentionRow {
  std::int64_t id = 0;
  std::optional<QString> date;
  QString info;
  std::optional<QString> onset;
  QString title;
  std::optional<QString> docID;
  std::optional<std::int64_t> page;
  bool operator==(const MentionRow&) const = default;
};
// What a mention row's first line shows (blanks and middle dots trimmed), or nothing.
std::optional<QString> mentionInfo(const MentionRow& row);
QString mentionSource(const MentionRow& row);
// The onset the document states, as the row's second line says it, or nothing.
std::optional<QString> mentionOnset(const MentionRow& row);
// What a screen reader says for a mention row: its date, what the document says, the stated onset
// and the source, in the order the row shows them.
QString mentionAccessibleLabel(const MentionRow& row);
std::vector<MentionRow> conditionMentions(const Clinical::Condition& condition);
enum class MentionSource { medications, procedures };
// The mentions of a medication or procedure under its wordings, newest first. Never fails.
std::vector<MentionRow> queryMentions(Database& db, MentionSource source, const QStringList& names);

// A dose row: its dose text, chip (none for "current" and "unknown"), caption and accessibility.
QString doseText(const Clinical::DoseEntry& entry);
std::optional<ChipText> doseChip(const Clinical::DoseEntry& entry);
QString doseCaption(const Clinical::DoseEntry& entry);
QString doseAccessibleLabel(const Clinical::DoseEntry& entry);

// ---- Vaccinations ----
struct Family {
  QString name;
  std::vector<Clinical::Vaccination> entries;
  int given = 0;
};
std::vector<Family> families(const std::vector<Clinical::Vaccination>& items);
QString vaccinationCounts(const std::vector<Clinical::Vaccination>& items);
QString lockedHint(int n);
extern const char* const lockedCertificatesStatement;
QString sourceTitles(const Clinical::Vaccination& item);
QString vaccinationAccessibleLabel(const Clinical::Vaccination& item);
struct Vaccinations {
  std::vector<Clinical::Vaccination> items;
  int lockedCertificates = 0;
};
Vaccinations loadVaccinations(Database& db);
// Reads the vaccinations for `receiver` off the GUI thread (a newer load replaces an older one);
// `done` gets them on the GUI thread. Nothing happens while no library is open.
void loadVaccinations(AppModel& model, QObject* receiver, std::function<void(Vaccinations)> done);
// The same for the procedures' entries.
void loadProcedureItems(AppModel& model, QObject* receiver, std::function<void(std::vector<Item>)> done);
using MentionRows = std::shared_ptr<const std::vector<MentionRow>>;
// The mentions of an entry of a tab ("conditions", "medications" or "procedures"), read off the GUI
// thread: a condition's from the merged conditions, which the work holds on to (a condition of a
// large library has thousands, more than the GUI thread can turn into rows between two frames), a
// medication's or procedure's from the database. Rows equal to `shown` come back as `shown`
// itself, so that a reload that leaves them alone costs the detail nothing. One run in flight:
// a newer load drops the older one's result. `hook` runs first on the worker. Nothing runs for
// the database's tabs while no library is open.
void loadMentions(AppModel& model, QObject* receiver, const QString& tab, const Item& item, MentionRows shown,
                  std::function<void()> hook, std::function<void(MentionRows)> done);
// Whether a tab's mentions are read from the database.
bool mentionsFromDatabase(const QString& tab);
void stopLoadingMentions(AppModel& model);

}  // namespace orvane::app::ClinicalView
