/*
 * Turns a typed query into palette rows and carries out the row that is chosen. A Catalogue copies
 * the lists it is given and folds each entry's searched text up front; items() then splits the
 * query into folded words, tests them against those keys and appends rows group by group. A row's
 * id links the two halves: items() writes a prefix and a key, or a fixed word, and perform() reads
 * the id back to find the target, so both must change together. run() checks the index, hides the
 * palette and hands the row to perform().
 */
#include "model/command_palette.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "core/store/imaging_study.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "model/app_model.h"
#include "model/sidebar_item.h"

namespace orvane::app::CommandPalette {

namespace {

struct Action {
  QString title;
  QString subtitle;
  QString icon;
};

// The title doubles as the action's key: it goes into the row's id and perform() compares it with
// literals. A title changed here alone still gives a row, but choosing it does nothing.
const std::vector<Action>& actions() {
  static const std::vector<Action> list = {
      {QStringLiteral("Doctor Visit Summary"), QStringLiteral("Print or save a one-page summary"),
       QStringLiteral("doc.richtext")},
      {QStringLiteral("New Conversation"), QStringLiteral("Start a new chat in Ask"),
       QStringLiteral("square.and.pencil")},
      {QStringLiteral("Start Voice Conversation"), QStringLiteral("Talk to your records"),
       QStringLiteral("waveform")},
      {QStringLiteral("Scan Records Folder"), QStringLiteral("Look for new or renamed files"),
       QStringLiteral("arrow.clockwise")},
      {QStringLiteral("Open 3D View"), QStringLiteral("Latest imaging study with a 3D viewer"),
       QStringLiteral("rotate.3d")},
  };
  return list;
}

// Must stay equal to the title in actions(), which spells it out again.
const QString open3D = QStringLiteral("Open 3D View");
const QString actionPrefix = QStringLiteral("action-");

// Case-insensitive as Qt compares: each character folded on its own, which keeps lengths, so a
// plain search of the folded word in the folded text finds what a case-insensitive search finds.
QStringList foldedWords(const QString& query) {
  // Splits at spaces only, so a tab between two words stays inside one word. " Iron  Test " gives
  // "iron" and "test"; a blank query gives an empty list.
  return effectiveQuery(query).toCaseFolded().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Both sides must be folded already, since the search is exact. An empty word list matches any
// text.
bool allIn(const QStringList& folded, const QString& foldedText) {
  return std::all_of(folded.begin(), folded.end(),
                     [&](const QString& w) { return foldedText.contains(w, Qt::CaseSensitive); });
}

// The texts joined by single spaces and folded in one pass: ASCII letters are folded as they are
// copied, and only a text with other characters goes through Qt's folding as well.
QString foldedJoin(std::initializer_list<QStringView> parts) {
  // Starts with the separators, one fewer than the parts: "ab" and "c" need 1 + 2 + 1 = 4
  // characters. At least one part is required, or the size would be negative.
  qsizetype size = static_cast<qsizetype>(parts.size()) - 1;
  for (QStringView part : parts) size += part.size();
  // The buffer starts with undefined contents, so the loop has to write exactly `size` characters.
  // An empty part still gets its separator, which keeps the count right.
  QString out(size, Qt::Uninitialized);
  QChar* to = out.data();
  bool ascii = true;
  bool first = true;
  for (QStringView part : parts) {
    if (!first) *to++ = QLatin1Char(' ');
    first = false;
    for (QChar c : part) {
      const char16_t u = c.unicode();
      ascii = ascii && u < 0x80;
      *to++ = u >= u'A' && u <= u'Z' ? QChar(u + (u'a' - u'A')) : c;
    }
  }
  return ascii ? out : std::move(out).toCaseFolded();
}

// For short texts that have no stored key; without words the folding is skipped.
bool allInText(const QStringList& folded, const QString& text) {
  return folded.isEmpty() || allIn(folded, text.toCaseFolded());
}

// Takes the first match, so the order of `studies` decides which study opens.
std::optional<QString> first3DStudy(const std::vector<ImagingStudy>& studies) {
  for (const ImagingStudy& s : studies) {
    if (s.has3D()) return QString::fromStdString(s.id);
  }
  return std::nullopt;
}

// Sheets change what is on screen while a write may be running; they wait like every other write.
bool refusedWhileBusy(AppModel& model) {
  // True means refused, with the alert already set; the caller then leaves its sheet closed.
  if (!model.isBusyMutating()) return false;
  model.setAlertMessage(QStringLiteral("Wait for the current task to finish."));
  return true;
}

}  // namespace

QString effectiveQuery(const QString& query) {
  // Neither end can pass the other, so a query of blanks alone ends with from == to and gives an
  // empty string. For "  hdl " from stops at 2 and to at 5, and mid(2, 3) is "hdl".
  qsizetype from = 0;
  qsizetype to = query.size();
  auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (from < to && blank(query[from])) ++from;
  while (to > from && blank(query[to - 1])) --to;
  return query.mid(from, to - from);
}

bool matches(const QString& query, const QString& text) {
  return allInText(foldedWords(query), text);
}

// Holds addresses of the model's lists, not copies: build the Catalogue from it before the model
// changes them.
Sources sourcesOf(const AppModel& model) {
  return {&model.analytes(), &model.studies(), &model.activeDocuments(), model.settings().hasAPIKey()};
}

// A null list leaves its group empty. Each key vector runs parallel to its list, so entry i and
// key i must be added together and in the same order.
Catalogue::Catalogue(const Sources& sources) : hasAPIKey_(sources.hasAPIKey) {
  if (sources.analytes) {
    analytes_ = *sources.analytes;
    analyteKeys_.reserve(analytes_.size());
    for (const Analyte& a : analytes_) analyteKeys_.push_back(a.name.toCaseFolded());
  }
  if (sources.studies) {
    studies_.reserve(sources.studies->size());
    for (const ImagingStudy& s : *sources.studies) {
      const QString title = QString::fromStdString(s.displayTitle());
      const QString description = QString::fromStdString(s.rawDescription().value_or(""));
      // The key also holds the raw description, so a study can match on words its row doesn't
      // show.
      studies_.push_back({QString::fromStdString(s.id), title,
                          QString::fromStdString(s.studyDate.value_or("")),
                          foldedJoin({title, description})});
    }
  }
  if (sources.documents) {
    documents_ = *sources.documents;
    documentKeys_.reserve(static_cast<std::size_t>(documents_.size()));
    // Iterating through a const view keeps the shared vector from detaching into a deep copy.
    for (const DocRow& d : std::as_const(documents_)) {
      documentKeys_.push_back(
          foldedJoin({d.title, d.filename, d.provider ? QStringView(*d.provider) : QStringView(),
                      d.tags ? QStringView(*d.tags) : QStringView()}));
    }
  }
}

std::vector<Item> Catalogue::items(const QString& query) const {
  const QString q = effectiveQuery(query);
  const QStringList w = foldedWords(q);
  std::vector<Item> out;
  for (SidebarItem screen : Sidebar::allCases) {
    const QString title = Sidebar::title(screen);
    if (!allInText(w, title)) continue;
    out.push_back({QStringLiteral("screen-") + Sidebar::rawValue(screen), title, QStringLiteral("Screen"),
                   Sidebar::icon(screen), QStringLiteral("Go to")});
  }
  for (const Action& action : actions()) {
    if (!allInText(w, action.title)) continue;
    out.push_back(
        {actionPrefix + action.title, action.title, action.subtitle, action.icon, QStringLiteral("Action")});
  }
  // Past this point q has a character other than a blank or tab, so `w` holds at least one word.
  if (q.isEmpty()) return out;

  std::vector<const Analyte*> found;
  for (std::size_t i = 0; i < analytes_.size(); ++i) {
    if (allIn(w, analyteKeys_[i])) found.push_back(&analytes_[i]);
  }
  // Sorted before the cut to eight, so the measurements with the most results stay. The stable
  // sort keeps list order among equals: counts 3, 9, 3 become 9, first 3, second 3.
  std::stable_sort(found.begin(), found.end(),
                   [](const Analyte* a, const Analyte* b) { return a->count > b->count; });
  if (found.size() > 8) found.resize(8);
  for (const Analyte* a : found) {
    const QString subtitle = a->latestText + QStringLiteral(" · ") + Fmt::date(a->last.value_or(QString())) +
                             QStringLiteral(" · ") + Fmt::counted(a->count, QStringLiteral("result"));
    out.push_back({QStringLiteral("metric-") + a->name, a->name, subtitle,
                   QStringLiteral("chart.xyaxis.line"), QStringLiteral("Measurement")});
  }
  for (const Study& s : studies_) {
    if (!allIn(w, s.key)) continue;
    out.push_back({QStringLiteral("study-") + s.id, s.title, QStringLiteral("Imaging · ") + Fmt::date(s.date),
                   QStringLiteral("rotate.3d"), QStringLiteral("Imaging")});
  }
  int kept = 0;
  // Counts matches, not documents looked at, and stops searching after the tenth.
  for (std::size_t i = 0; i < documentKeys_.size() && kept < 10; ++i) {
    if (!allIn(w, documentKeys_[i])) continue;
    ++kept;
    const DocRow& d = std::as_const(documents_)[static_cast<qsizetype>(i)];
    out.push_back({QStringLiteral("doc-") + d.id, d.title,
                   Fmt::date(d.docDate.value_or(QString())) + QStringLiteral(" · ") + d.filename,
                   QStringLiteral("doc.text"), QStringLiteral("Document")});
  }
  // The phrase is searched but not shown: "dup" finds this row through "duplicates".
  if (allInText(w, QStringLiteral("data quality review check units duplicates")))
    out.push_back({QStringLiteral("quality"), QStringLiteral("Data Quality"),
                   QStringLiteral("Values, units, dates and pages that deserve a second look"),
                   QStringLiteral("checkmark.seal"), QStringLiteral("Tool")});
  if (allInText(w, QStringLiteral("import from mail e-mail email messages")))
    out.push_back({QStringLiteral("mail"), QStringLiteral("Import from Mail…"),
                   QStringLiteral("Bring medical e-mail in from Apple Mail"), QStringLiteral("envelope"),
                   QStringLiteral("Tool")});
  // Has no match test, so a query that finds nothing else still yields this row.
  out.push_back({QStringLiteral("search"),
                 QStringLiteral("Search all records for \u201C") + q + QStringLiteral("\u201D"),
                 QStringLiteral("Full-text search in documents"), QStringLiteral("magnifyingglass"),
                 QStringLiteral("Search")});
  // The flag was copied when the catalogue was built; a key added later shows up with the next
  // catalogue.
  if (hasAPIKey_)
    out.push_back({QStringLiteral("ask"), QStringLiteral("Ask: ") + q,
                   QStringLiteral("Send this question to the assistant"),
                   QStringLiteral("bubble.left.and.text.bubble.right"), QStringLiteral("Ask")});
  return out;
}

// Copies and folds every list for a single query; repeated queries are cheaper on a kept
// Catalogue.
std::vector<Item> items(const QString& query, const Sources& sources) {
  return Catalogue(sources).items(query);
}

std::vector<Item> shown(std::vector<Item> all) {
  // Cuts from the end, so the group order in items() decides which rows are lost.
  if (all.size() > shownLimit) all.resize(shownLimit);
  return all;
}

int moved(int index, int step, std::size_t count) {
  // An empty list would give -1; raising it to 0 keeps the bounds valid for clamp. With 5 rows,
  // index 4 and step 1 give 5, which is clamped back to 4.
  const int last = std::max(static_cast<int>(count) - 1, 0);
  return std::clamp(index + step, 0, last);
}

void perform(AppModel& model, const Item& item, const QString& query) {
  const QString q = effectiveQuery(query);
  const QString& id = item.id;
  // Removes the prefix by length, so hyphens in the key survive: "metric-HDL-C" gives "HDL-C".
  auto after = [&](const QString& prefix) { return id.mid(prefix.size()); };
  if (id.startsWith(QLatin1String("screen-"))) {
    if (auto screen = Sidebar::fromRawValue(after(QStringLiteral("screen-")))) model.setSelection(*screen);
  } else if (id.startsWith(actionPrefix)) {
    const QString title = after(actionPrefix);
    if (title == QLatin1String("Doctor Visit Summary")) {
      if (!refusedWhileBusy(model)) model.setShowVisitSummary(true);
    } else if (title == QLatin1String("New Conversation")) {
      model.setSelection(SidebarItem::ask);
      model.conversations().newChat();
    } else if (title == QLatin1String("Start Voice Conversation")) {
      model.setSelection(SidebarItem::ask);
      model.startVoice();
    } else if (title == QLatin1String("Scan Records Folder")) {
      model.scan();
    } else if (title == open3D) {
      // Without a study that has one, the newest study opens and the user learns why it shows no 3D view.
      const auto study = first3DStudy(model.studies());
      model.openImaging(study, QStringLiteral("3d"));
      if (!study)
        model.setAlertMessage(
            model.studies().empty()
                ? QStringLiteral("There are no imaging studies yet, so there is no 3D view to open.")
                : QStringLiteral("None of your imaging studies has a 3D view. The newest study "
                                 "is shown instead."));
    }
  } else if (id.startsWith(QLatin1String("metric-"))) {
    // The target is set before the screen is selected, so whatever reacts to the new selection
    // already finds it. The study and search branches keep the same order.
    model.setSelectedMetric(after(QStringLiteral("metric-")));
    // Drops a comparison left from an earlier metric, which would otherwise carry over to this
    // one.
    model.setCompareMetric(std::nullopt);
    model.setSelection(SidebarItem::labs);
  } else if (id.startsWith(QLatin1String("study-"))) {
    model.setImagingStudyID(after(QStringLiteral("study-")));
    model.setImagingMode(std::nullopt);
    model.setSelection(SidebarItem::imaging);
  } else if (id.startsWith(QLatin1String("doc-"))) {
    model.open(after(QStringLiteral("doc-")));
  } else if (id == QLatin1String("quality")) {
    if (!refusedWhileBusy(model)) model.setShowDataQuality(true);
  } else if (id == QLatin1String("mail")) {
    if (!refusedWhileBusy(model)) model.setShowMailImport(true);
  } else if (id == QLatin1String("search")) {
    model.setSearchRequest(q);
    model.setSelection(SidebarItem::search);
  } else if (id == QLatin1String("ask")) {
    model.setSelection(SidebarItem::ask);
    // If a chosen conversation is still being read, send() holds the question for it instead of
    // adding it to the one on screen.
    model.conversations().send(q);
  }
}

// The index is checked before anything changes, so a refused call leaves the palette open.
bool run(AppModel& model, const std::vector<Item>& rows, int index, const QString& query) {
  if (index < 0 || index >= static_cast<int>(rows.size())) return false;
  // A copy, because hiding the palette may replace `rows` while perform() still needs the id.
  const Item item = rows[static_cast<std::size_t>(index)];
  model.setShowPalette(false);
  perform(model, item, query);
  return true;
}

}  // namespace orvane::app::CommandPalette
