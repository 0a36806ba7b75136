/*
 * Turns the library's dated rows into timeline entries and prepares them for display. load reads
 * the rows newest day first and folds one day at a time, so that several mentions of one visit or
 * study become one entry with extras. prepare then counts, filters and groups the entries by year,
 * and reload skips the read when the database and the day are unchanged. Row digests let load take
 * over single days from the entries shown before. The year groups point into the item vector that
 * travels with them. Dates are ISO text and are compared as strings.
 */
#include "model/timeline.h"

#include <algorithm>
#include <deque>
#include <map>
#include <string_view>
#include <unordered_map>

#include <QDate>
#include <QRegularExpression>

#include "core/error.h"
#include "core/store/database.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "kit/shown_text.h"
#include "model/column_texts.h"

namespace orvane::app::Timeline {

namespace {

// A missing value reads as empty text, which as a date sorts before every day.
QString text(const std::optional<QString>& value) {
  return value.value_or(QString());
}

// Rows of these kinds can open an entry of their own in foldDay; most other kinds are hung on an
// entry of the same document.
const QStringList headingKinds{QStringLiteral("event"), QStringLiteral("document"),
                               QStringLiteral("message")};
// One row of these kinds makes a day clinical, and foldDay then drops the day's planned follow-ups
// once the date has passed.
const QSet<QString> clinicalKinds{
    QStringLiteral("event"),      QStringLiteral("document"),   QStringLiteral("result"),
    QStringLiteral("collection"), QStringLiteral("imaging"),    QStringLiteral("procedure"),
    QStringLiteral("visit"),      QStringLiteral("report"),     QStringLiteral("admission"),
    QStringLiteral("discharge"),  QStringLiteral("vaccination")};
// Two-letter words that words() keeps although it otherwise asks for three characters.
const QSet<QString> shortImagingWords{QStringLiteral("ct"), QStringLiteral("us"), QStringLiteral("xr"),
                                      QStringLiteral("mr")};
// Words in one group name the same kind of study. "ray" stands here because words() cuts "X-ray"
// at the hyphen and drops the single "x".
const std::vector<QSet<QString>> modalityGroups{
    {QStringLiteral("mri"), QStringLiteral("mr")},
    {QStringLiteral("ray"), QStringLiteral("xray"), QStringLiteral("xr"), QStringLiteral("radiograph")},
    {QStringLiteral("ct")},
    {QStringLiteral("ultrasound"), QStringLiteral("us")}};

// A kind outside the table is shown by its own name.
QString kindCaption(const QString& kind) {
  static const QHash<QString, QString> captions{{"visit", "visit"},
                                                {"report", "report"},
                                                {"collection", "sample taken"},
                                                {"result", "result"},
                                                {"imaging", "imaging"},
                                                {"procedure", "procedure"},
                                                {"diagnosis", "diagnosis"},
                                                {"prescription", "prescription"},
                                                {"referral", "referral"},
                                                {"admission", "admission"},
                                                {"discharge", "discharge"},
                                                {"vaccination", "vaccination"},
                                                {"follow_up_planned", "planned"},
                                                {"other", "note"}};
  return captions.value(kind, kind);
}

bool isHeading(const Record& row) {
  return headingKinds.contains(text(row.kind));
}

// The two titles need a word from the same group, not the same word: "MRI knee" and "MR left knee"
// match through "mri" and "mr". A title without such a word matches nothing.
bool sameModality(const std::set<QString>& a, const std::set<QString>& b) {
  for (const auto& group : modalityGroups) {
    const auto inGroup = [&](const QString& word) { return group.contains(word); };
    if (std::any_of(a.begin(), a.end(), inGroup) && std::any_of(b.begin(), b.end(), inGroup)) return true;
  }
  return false;
}

std::size_t common(const std::set<QString>& a, const std::set<QString>& b) {
  std::size_t n = 0;
  for (const QString& word : a) n += b.count(word);
  return n;
}

// Shared words divided by all distinct words, with 0.6 as the threshold. Three shared words out of
// four give 0.75 and are similar; two out of four give 0.5 and are not. Titles without words are
// similar to nothing, which also keeps the division from being 0 by 0.
bool similar(const std::set<QString>& a, const std::set<QString>& b) {
  if (a.empty() || b.empty()) return false;
  const std::size_t both = common(a, b);
  const std::size_t either = a.size() + b.size() - both;
  return static_cast<double>(both) / static_cast<double>(either) >= 0.6;
}

// Drops extras that say the same thing about the same page of the same document, keeping the
// longer label at the place of the first. The order of the rest is unchanged.
std::vector<Extra> merged(const std::vector<Extra>& extras) {
  if (extras.size() < 2) return extras;
  std::vector<Extra> out;
  // The word set of every listed label, taken once: an entry with hundreds of extras would
  // otherwise cut the same labels into words again for every comparison.
  std::vector<std::set<QString>> outWords;
  for (const Extra& x : extras) {
    auto xWords = words(x.label);
    bool duplicate = false;
    for (std::size_t i = 0; i < out.size(); ++i) {
      Extra& y = out[i];
      // The same words on another page or in another document are a separate mention and stay.
      if (x.docID != y.docID || x.page != y.page) continue;
      const auto& yWords = outWords[i];
      // True when the smaller word set lies wholly in the larger: "result: Ferritin" has 2 words,
      // both found among the 3 of "result: Ferritin, serum".
      const bool contained = !xWords.empty() && !yWords.empty() &&
                             common(xWords, yWords) == std::min(xWords.size(), yWords.size());
      if (x.label == y.label || contained || similar(xWords, yWords)) {
        if (x.label.size() > y.label.size()) {
          y = x;
          // The stored words must follow the label they belong to, or later extras would be
          // compared with the replaced one.
          outWords[i] = std::move(xWords);
        }
        duplicate = true;
        break;
      }
    }
    if (!duplicate) {
      // Both vectors grow together, as outWords[i] belongs to out[i].
      out.push_back(x);
      outWords.push_back(std::move(xWords));
    }
  }
  return out;
}

// Steps 2 to 6 of one day: its entries, standalone rows last.
std::vector<Item> foldDay(const std::vector<Record>& day, const QString& today) {
  // Filled in a fixed order: imaging studies first, at the indexes below `anchors`, then the
  // entries opened by headings, and the standalone rows at the very end. The loops below depend on
  // these ranges.
  std::vector<Item> entries;
  std::vector<bool> isAnchor(day.size(), false);
  for (std::size_t i = 0; i < day.size(); ++i) {
    // An imaging row without a document is the study itself and anchors an entry. Imaging rows
    // that come from a document are hung on such an anchor further down.
    if (text(day[i].kind) == QLatin1String("imaging") && !day[i].docID) {
      isAnchor[i] = true;
      entries.push_back({0, day[i], {}});
    }
  }
  const std::size_t anchors = entries.size();
  // Each title is cut into words once; an entry keeps the word set of its heading row beside it.
  // Comparing every heading with every entry of a busy day would otherwise cut both titles again
  // for each comparison.
  std::vector<std::set<QString>> entryWords;
  entryWords.reserve(day.size());
  for (std::size_t a = 0; a < anchors; ++a) entryWords.push_back(words(entries[a].row.title));
  // Each heading tries three places in turn: an imaging study of the same modality, an entry with
  // a similar title, and an entry from a neighbouring page of the same document. If none takes it,
  // it opens an entry. Later headings can then join that one, so the order of the rows matters.
  for (const Record& row : day) {
    if (!isHeading(row)) continue;
    auto w = words(row.title);
    bool placed = false;
    for (std::size_t a = 0; a < anchors && !placed; ++a) {
      if (!sameModality(w, entryWords[a])) continue;
      entries[a].extras.push_back(
          {text(row.title).isEmpty() ? QStringLiteral("report") : *row.title, row.docID, row.page});
      placed = true;
    }
    if (placed) continue;
    // Starts behind the studies, which were matched by modality above and not by title.
    for (std::size_t e = anchors; e < entries.size() && !placed; ++e) {
      if (!similar(entryWords[e], w)) continue;
      placed = true;
      if (entries[e].row.docID == row.docID) break;  // the same mention twice
      entries[e].extras.push_back(
          {QStringLiteral("also in: ") + row.docTitle.value_or(QStringLiteral("another document")), row.docID,
           row.page});
    }
    if (placed) continue;
    // Different titles on the same or adjoining pages of one document are taken as one visit:
    // pages 3 and 4 join, 3 and 5 do not.
    if (row.docID && row.page) {
      for (std::size_t e = anchors; e < entries.size() && !placed; ++e) {
        Item& entry = entries[e];
        if (entry.row.docID != row.docID || !isHeading(entry.row)) continue;
        // An entry without a page counts as page -9, too far from any page numbered 0 or higher to
        // match.
        if (std::llabs(entry.row.page.value_or(-9) - *row.page) > 1) continue;
        placed = true;
        const auto label = [](const Record& r) {
          return text(r.title).isEmpty() ? QStringLiteral("same visit") : *r.title;
        };
        // The longer title becomes the heading, and the row it displaces stays visible as an
        // extra.
        if (text(entry.row.title).size() < text(row.title).size()) {
          // Copied before the next line overwrites it, since its title, document and page are
          // still needed for the extra.
          const Record replaced = entry.row;
          entry.row = row;
          // Later headings must be compared with the new title. Taking the words away is fine here
          // because `placed` ends the search.
          entryWords[e] = std::move(w);
          entry.extras.push_back({label(replaced), replaced.docID, replaced.page});
        } else {
          entry.extras.push_back({label(row), row.docID, row.page});
        }
      }
    }
    if (!placed) {
      entries.push_back({0, row, {}});
      entryWords.push_back(std::move(w));
    }
  }
  const bool clinicalDay = std::any_of(day.begin(), day.end(),
                                       [](const Record& r) { return clinicalKinds.contains(text(r.kind)); });
  // Kept apart until the loop is over: put straight into `entries`, they would become candidates
  // for the rows that follow.
  std::vector<Item> standalone;
  for (std::size_t i = 0; i < day.size(); ++i) {
    const Record& row = day[i];
    if (isHeading(row) || isAnchor[i]) continue;
    const QString kind = text(row.kind);
    if (kind == QLatin1String("apple_health")) {
      standalone.push_back({0, row, {}});
      continue;
    }
    // A planned date that has passed is dropped when the day has clinical rows of its own. On a
    // day without any it stays and is shown as having been planned.
    if (kind == QLatin1String("follow_up_planned") && text(row.date) < today && clinicalDay) continue;
    // The anchors were skipped above, so this row comes from a document. It goes under the day's
    // first study.
    if (kind == QLatin1String("imaging") && anchors > 0) {
      entries[0].extras.push_back(
          {text(row.title).isEmpty() ? QStringLiteral("imaging") : *row.title, row.docID, row.page});
      continue;
    }
    std::vector<std::size_t> candidates;
    if (row.docID) {
      for (std::size_t e = 0; e < entries.size(); ++e) {
        if (entries[e].row.docID == row.docID) candidates.push_back(e);
      }
    }
    if (candidates.empty()) {
      standalone.push_back({0, row, {}});
      continue;
    }
    // The entry that starts closest before the row wins. With entries on pages 2, 5 and 9, a row
    // on page 6 goes to the one on page 5. An entry without a page counts as page 0, and a row
    // without a page goes to the entry with the highest page.
    std::optional<std::size_t> chosen;
    for (std::size_t e : candidates) {
      const std::int64_t page = entries[e].row.page.value_or(0);
      if (row.page && page > *row.page) continue;
      if (!chosen || page > entries[*chosen].row.page.value_or(0)) chosen = e;
    }
    // A row on a page before all its candidates finds none in the loop and goes to the first of
    // them.
    Item& target = entries[chosen.value_or(candidates.front())];
    // The caption tells what the extra is and the title follows if there is one, as in "sample
    // taken: Blood count".
    QString label = kindCaption(kind);
    if (!text(row.title).isEmpty()) label += QStringLiteral(": ") + *row.title;
    target.extras.push_back({label, row.docID, row.page});
  }
  for (Item& item : standalone) entries.push_back(std::move(item));
  return entries;
}

// The labels come from CheckupDue::of; the remaining one, "due", gets mint.
AppearanceColor due(const QString& label) {
  if (label == QLatin1String("overdue")) return Colors::red;
  if (label == QLatin1String("book now")) return Colors::orange;
  return Colors::mint;
}

}  // namespace

// These words make up the comma-separated list that toggled returns and enabled reads. None may
// contain a comma, and a renamed one is no longer recognised in a list made before.
QString rawValue(TimelineCategory category) {
  switch (category) {
    case TimelineCategory::encounters:
      return QStringLiteral("encounters");
    case TimelineCategory::messages:
      return QStringLiteral("messages");
    case TimelineCategory::imaging:
      return QStringLiteral("imaging");
    case TimelineCategory::procedures:
      return QStringLiteral("procedures");
    case TimelineCategory::plans:
      return QStringLiteral("plans");
    case TimelineCategory::checkups:
      return QStringLiteral("checkups");
    case TimelineCategory::labs:
      return QStringLiteral("labs");
    case TimelineCategory::prescriptions:
      return QStringLiteral("prescriptions");
    case TimelineCategory::health:
      return QStringLiteral("health");
    case TimelineCategory::other:
      return QStringLiteral("other");
  }
  return {};
}

std::optional<TimelineCategory> category(const QString& raw) {
  for (TimelineCategory c : allCategories) {
    if (rawValue(c) == raw) return c;
  }
  return std::nullopt;
}

QString icon(TimelineCategory category) {
  switch (category) {
    case TimelineCategory::encounters:
      return QStringLiteral("stethoscope");
    case TimelineCategory::messages:
      return QStringLiteral("envelope");
    case TimelineCategory::imaging:
      return QStringLiteral("rotate.3d");
    case TimelineCategory::procedures:
      return QStringLiteral("bandage");
    case TimelineCategory::plans:
      return QStringLiteral("calendar.badge.clock");
    case TimelineCategory::checkups:
      return QStringLiteral("checklist");
    case TimelineCategory::labs:
      return QStringLiteral("testtube.2");
    case TimelineCategory::prescriptions:
      return QStringLiteral("pills");
    case TimelineCategory::health:
      return QStringLiteral("heart.text.square");
    case TimelineCategory::other:
      return QStringLiteral("calendar");
  }
  return {};
}

AppearanceColor color(TimelineCategory category) {
  switch (category) {
    case TimelineCategory::encounters:
      return Colors::accent;
    case TimelineCategory::messages:
      return Colors::indigo;
    case TimelineCategory::imaging:
      return Colors::purple;
    case TimelineCategory::procedures:
      return Colors::red;
    case TimelineCategory::plans:
      return Colors::orange;
    case TimelineCategory::checkups:
      return Colors::mint;
    case TimelineCategory::labs:
      return Colors::teal;
    case TimelineCategory::prescriptions:
      return Colors::green;
    case TimelineCategory::health:
      return SeriesColor::appleHealth;
    case TimelineCategory::other:
      return Colors::secondary;
  }
  return Colors::secondary;
}

// Filtering, counting and colouring all go through this mapping, so they agree on a row's
// category. Kinds are matched exactly, and one outside the table, such as "diagnosis", falls under
// other.
TimelineCategory of(const QString& kind) {
  static const QHash<QString, TimelineCategory> mapping{{"event", TimelineCategory::encounters},
                                                        {"document", TimelineCategory::encounters},
                                                        {"admission", TimelineCategory::encounters},
                                                        {"discharge", TimelineCategory::encounters},
                                                        {"message", TimelineCategory::messages},
                                                        {"imaging", TimelineCategory::imaging},
                                                        {"procedure", TimelineCategory::procedures},
                                                        {"vaccination", TimelineCategory::procedures},
                                                        {"follow_up_planned", TimelineCategory::plans},
                                                        {"referral", TimelineCategory::plans},
                                                        {"checkup_due", TimelineCategory::checkups},
                                                        {"collection", TimelineCategory::labs},
                                                        {"result", TimelineCategory::labs},
                                                        {"prescription", TimelineCategory::prescriptions},
                                                        {"apple_health", TimelineCategory::health}};
  return mapping.value(kind, TimelineCategory::other);
}

// The distinct lower-case words of a title, cut at everything that is neither letter nor digit.
// "MRI of the L-spine" gives "mri", "the" and "spine"; "of" and "l" are too short. No value gives
// an empty set.
std::set<QString> words(const std::optional<QString>& value) {
  std::set<QString> out;
  const QString lower = value.value_or(QString()).toLower();
  // Pieces are cut from the lower-cased text by position; `length` counts code points, not
  // UTF-16 units.
  qsizetype start = 0;
  int length = 0;
  const auto flush = [&](qsizetype end) {
    // Two separators in a row leave nothing between them, and no empty word may enter the set.
    if (end > start) {
      const QString piece = lower.sliced(start, end - start);
      if (length > 2 || shortImagingWords.contains(piece)) out.insert(piece);
    }
    length = 0;
  };
  qsizetype i = 0;
  while (i < lower.size()) {
    char32_t c = lower.at(i).unicode();
    qsizetype width = 1;
    // A character stored as a surrogate pair is read as one code point and stepped over as a
    // whole. Half a pair on its own is no letter and so separates words.
    if (QChar::isHighSurrogate(c) && i + 1 < lower.size() && lower.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(lower.at(i), lower.at(i + 1));
      width = 2;
    }
    if (QChar::isLetterOrNumber(c)) {
      ++length;
    } else {
      flush(i);
      start = i + width;
    }
    i += width;
  }
  // The last word has no separator behind it to end it.
  flush(lower.size());
  return out;
}

namespace {

// One day's entries, each numbered by its place, after those of `out`.
void foldInto(const std::vector<Record>& day, const QString& today, std::vector<Item>& out) {
  // An id is the entry's index in `out`, so the days must be appended in their final order. Extras
  // are merged here, once the whole day has been folded and no more can arrive.
  for (Item& item : foldDay(day, today)) {
    item.extras = merged(item.extras);
    item.id = static_cast<int>(out.size());
    out.push_back(std::move(item));
  }
}

// Folds the rows day by day, letting go of each day's rows as its entries are made: the entries
// take their place rather than adding to them.
std::vector<Item> foldTaking(std::deque<Record> rows, const QString& today, std::stop_token stop) {
  std::vector<Item> out;
  // No more entries than rows: room for all at once, instead of copies of the entries at each
  // growth. Untouched room costs no memory.
  out.reserve(rows.size());
  std::vector<Record> day;
  // A day is a run of adjacent rows with the same date, so the rows must come sorted by date;
  // otherwise one day would be folded in several parts.
  while (!rows.empty()) {
    if (stop.stop_requested()) throw Cancelled();
    day.clear();
    // A copy, because the row it comes from is moved away and popped in the loop below.
    const std::optional<QString> date = rows.front().date;
    while (!rows.empty() && rows.front().date == date) {
      day.push_back(std::move(rows.front()));
      rows.pop_front();
    }
    foldInto(day, today, out);
  }
  return out;
}

}  // namespace

// Works on a copy of the rows, since foldTaking uses them up.
std::vector<Item> fold(const std::vector<Record>& rows, const QString& today, std::stop_token stop) {
  return foldTaking(std::deque<Record>(rows.begin(), rows.end()), today, std::move(stop));
}

// A document without a title (none, or an empty one another program wrote) stands by its file
// name, as it does in every list.
const char* const loadStatement =
    "SELECT date, kind, title, summary, doc_id, page, path, doc_title FROM (\n"
    "  -- E-mails are correspondence: what they report (an exchange, a notification) is a \"message\", not a "
    "visit.\n"
    "  SELECT t.date, CASE WHEN t.path LIKE 'Mail/%' AND lower(t.path) LIKE '%.txt' AND t.kind = 'event' "
    "THEN "
    "'message' ELSE t.kind END AS kind,\n"
    "         t.title, t.summary, t.doc_id, t.page, t.path, COALESCE(NULLIF(d.title, ''), d.filename) AS "
    "doc_title\n"
    "    FROM timeline t LEFT JOIN documents d ON d.id = t.doc_id\n"
    "  UNION ALL\n"
    "  SELECT doc_date, CASE WHEN path LIKE 'Mail/%' AND lower(path) LIKE '%.txt' THEN 'message' ELSE "
    "'document' "
    "END, COALESCE(NULLIF(title, ''), filename), summary_en, id, NULL, path, COALESCE(NULLIF(title, ''), "
    "filename) FROM documents\n"
    "   WHERE doc_date IS NOT NULL AND status NOT IN ('missing', 'ignored', 'duplicate') AND about_other IS "
    "NULL "
    "AND id NOT IN (SELECT doc_id FROM events)\n"
    ") WHERE date IS NOT NULL ORDER BY date DESC";

// Gives the entries with what a later load needs to reuse them: the data version, and for each day
// its row digest and the range of its entries. A day whose rows match one in `earlier` is copied
// from there and not folded again.
Loaded load(Database& db, const QString& today, std::stop_token stop, const Shown& earlier) {
  // Read straight into records, a day at a time, without a row of copies beside each: at tens of
  // thousands of documents the timeline has hundreds of thousands of rows. Rows come by date, so a
  // day, a kind or a document repeats its neighbour's text and shares it.
  using Text = std::optional<QString>;
  const auto convert = [](std::optional<std::string_view> stored) -> Text {
    if (!stored) return std::nullopt;
    return QString::fromUtf8(stored->data(), static_cast<qsizetype>(stored->size()));
  };
  const auto plain = [](const orvane::RowView& row, std::size_t column) -> Text {
    auto stored = row.value(column).asString();
    if (!stored) return std::nullopt;
    return QString::fromStdString(*stored);
  };
  // The earlier load's days by their rows: a day read as it was keeps its entries, folded on the
  // same day.
  std::unordered_map<std::uint64_t, const Day*> earlierDays;
  // Folding depends on today, as it drops planned follow-ups that have passed, so entries folded
  // on another day are not reused.
  if (earlier.items && earlier.days && earlier.day == today) {
    earlierDays.reserve(earlier.days->size());
    // Keyed by one part of the digest. If two days share it the first is kept, and the full digest
    // is compared before anything is reused.
    for (const Day& day : *earlier.days) earlierDays.emplace(day.rows.low(), &day);
  }
  LastText<Text> date, kind, docID, path, docTitle;
  Loaded loaded;
  auto days = std::make_shared<std::vector<Day>>();
  std::vector<Record> day;
  RowDigest dayRows;
  // Closes the day collected so far. It runs when the date changes and once more after the last
  // row, and it leaves `day` and its digest empty for the next one.
  const auto endDay = [&] {
    if (day.empty()) return;
    if (stop.stop_requested()) throw Cancelled();
    // Remembers where this day's entries begin; the count follows once they have been added.
    Day mark{dayRows, loaded.items.size(), 0};
    const auto found = earlierDays.find(dayRows.low());
    // The whole digest has to match, and the range must lie within the earlier items before it is
    // used as indexes.
    if (found != earlierDays.end() && found->second->rows == dayRows &&
        found->second->first + found->second->count <= earlier.items->size()) {
      for (std::size_t i = found->second->first; i < found->second->first + found->second->count; ++i) {
        Item item = (*earlier.items)[i];
        // Days before this one may have gained or lost entries, so a reused entry gets its new
        // place as id.
        item.id = static_cast<int>(loaded.items.size());
        loaded.items.push_back(std::move(item));
        // `from` runs parallel to the items: the index an entry had in the earlier list, or -1 for
        // one folded anew. If a new day adds 2 entries in front of an unchanged list, it begins
        // -1, -1, 0, 1.
        loaded.from.push_back(static_cast<int>(i));
      }
    } else {
      foldInto(day, today, loaded.items);
      loaded.from.resize(loaded.items.size(), -1);
      ++loaded.daysFolded;
    }
    mark.count = loaded.items.size() - mark.first;
    days->push_back(mark);
    loaded.rawCount += static_cast<int>(day.size());
    day.clear();
    dayRows = RowDigest();
  };
  try {
    // Asked before the read: a commit during it makes the next load read again.
    loaded.version = db.scalar("PRAGMA data_version");
    db.forEachRow(loadStatement, {}, std::nullopt, std::nullopt, stop, [&](const orvane::RowView& row) {
      Record r;
      r.date = date(row, 0, convert);
      // Must come before the row is added to the digest and the day, or the first row of a new
      // date would be counted with the day before.
      if (!day.empty() && day.front().date != r.date) endDay();
      r.kind = kind(row, 1, convert);
      r.title = plain(row, 2);
      r.summary = plain(row, 3);
      r.docID = docID(row, 4, convert);
      r.page = row.value(5).asInt64();
      r.path = path(row, 6, convert);
      r.docTitle = docTitle(row, 7, convert);
      dayRows.add(row);
      day.push_back(std::move(r));
    });
    // No further date follows to close the last day.
    endDay();
  } catch (const DatabaseError&) {
    // A failed read gives an empty timeline and not the days that happened to arrive. Its version
    // is gone too, so stillCurrent does not accept it and the next reload reads again.
    loaded = Loaded();
    days->clear();
  }
  // A stopped query ends like a failing one; a superseded load must not keep what it read.
  if (stop.stop_requested()) throw Cancelled();
  loaded.days = std::move(days);
  return loaded;
}

// A list saved while one of these two categories was not yet introduced cannot name it, so it is
// switched on and its absence is not taken as a choice. "labs,plans" without messages introduced
// gives labs, plans and messages.
QSet<QString> enabled(const QString& stored, bool messagesIntroduced, bool checkupsIntroduced) {
  QSet<QString> set;
  for (const QString& piece : stored.split(u',', Qt::SkipEmptyParts)) set.insert(piece);
  if (!messagesIntroduced) set.insert(QStringLiteral("messages"));
  if (!checkupsIntroduced) set.insert(QStringLiteral("checkups"));
  return set;
}

// The list is rebuilt in the order of allCategories, so the same choice gives the same text
// however it was reached. Words that name no category drop out.
QString toggled(const QSet<QString>& enabled, TimelineCategory category) {
  QSet<QString> set = enabled;
  const QString raw = rawValue(category);
  if (set.contains(raw)) {
    set.remove(raw);
  } else {
    set.insert(raw);
  }
  QStringList kept;
  for (TimelineCategory c : allCategories) {
    if (set.contains(rawValue(c))) kept << rawValue(c);
  }
  return kept.join(u',');
}

// The result points into `items`, which must outlive it and stay unchanged. The order is kept.
std::vector<const Item*> filtered(const std::vector<Item>& items, const QSet<QString>& enabled,
                                  bool upcomingOnly, const QString& search, const QString& today) {
  std::vector<const Item*> out;
  for (const Item& item : items) {
    const QString kind = text(item.row.kind);
    if (!enabled.contains(rawValue(of(kind)))) continue;
    if (upcomingOnly) {
      const QString date = text(item.row.date);
      // An overdue check-up still has to be booked, so it remains among the upcoming ones.
      if (date < today && kind != QLatin1String("checkup_due")) continue;
    }
    if (!search.isEmpty()) {
      const auto has = [&](const QString& value) { return value.contains(search, Qt::CaseInsensitive); };
      bool match = has(text(item.row.title)) || has(text(item.row.summary)) || has(text(item.row.docTitle));
      // The labels of folded mentions are searched too, so an entry can be found by a mention that
      // no longer has a line of its own.
      for (const Extra& extra : item.extras) match = match || has(extra.label);
      if (!match) continue;
    }
    out.push_back(&item);
  }
  return out;
}

// Expects the entries newest first. For 2025-03, 2025-01 and 2024-11 it gives 2025 (03, 01) and
// then 2024. With upcomingOnly both levels turn round, so the nearest date comes first: 2024, then
// 2025 (01, 03).
std::vector<YearGroup> yearGroups(const std::vector<const Item*>& filtered, bool upcomingOnly) {
  std::map<QString, std::vector<const Item*>> byYear;
  for (const Item* item : filtered) {
    // The question mark sorts after the digits, so undated entries would form the last group in
    // the map and the first one when the years are reversed.
    const QString key = item->row.date ? item->row.date->left(4) : QStringLiteral("????");
    byYear[key].push_back(item);
  }
  std::vector<YearGroup> groups;
  for (auto& [year, items] : byYear) {
    if (upcomingOnly) std::reverse(items.begin(), items.end());
    groups.push_back({year, std::move(items)});
  }
  if (!upcomingOnly) std::reverse(groups.begin(), groups.end());
  return groups;
}

// Counts by category before any filter. A category without entries has no key.
QHash<QString, int> counts(const std::vector<Item>& items) {
  QHash<QString, int> out;
  for (const Item& item : items) ++out[rawValue(of(text(item.row.kind)))];
  return out;
}

// SQLite's data_version moves when another connection commits, and its values compare within one
// connection, so the version shown must have been read through this same `db`. A failed query
// counts as changed, which leads to a full load.
bool stillCurrent(Database& db, const Shown& shown, const QString& today) {
  if (!shown.items || !shown.version || shown.day != today) return false;
  try {
    return db.scalar("PRAGMA data_version") == *shown.version;
  } catch (const DatabaseError&) {
    return false;
  }
}

namespace {

// The entries shown, kept as they are: nothing to show anew.
Prepared kept(Items items, const Filter& filter, int rawCount, std::optional<std::int64_t> version,
              Days days) {
  Prepared prepared;
  prepared.items = std::move(items);
  prepared.rawCount = rawCount;
  prepared.version = version;
  prepared.days = std::move(days);
  prepared.filter = filter;
  // Counts, groups and the number shown are left unfilled: this flag tells the receiver to keep
  // those it has.
  prepared.unchanged = true;
  return prepared;
}

}  // namespace

Prepared prepare(Loaded loaded, const Filter& filter, const Items& previous, const QString& previousDay) {
  // A reload after a write that touched nothing dated (a scan that changed no record, another
  // screen's edit) gives the same entries: the list and its measures stay as they are.
  if (previous && previousDay == filter.today && *previous == loaded.items)
    return kept(previous, filter, loaded.rawCount, loaded.version, std::move(loaded.days));
  Prepared prepared;
  prepared.rawCount = loaded.rawCount;
  prepared.version = loaded.version;
  prepared.days = std::move(loaded.days);
  prepared.from = std::move(loaded.from);
  prepared.filter = filter;
  // The vector reaches its final place before filtered takes pointers into it. Moving the shared
  // pointer later does not move the elements, so the groups stay valid.
  auto items = std::make_shared<const std::vector<Item>>(std::move(loaded.items));
  // Counted over all entries, so the numbers do not depend on which categories are switched on.
  prepared.counts = counts(*items);
  const auto shown = filtered(*items, filter.enabled, filter.upcomingOnly, filter.search, filter.today);
  prepared.shown = static_cast<int>(shown.size());
  prepared.groups = yearGroups(shown, filter.upcomingOnly);
  prepared.items = std::move(items);
  return prepared;
}

// Takes the cheapest way that holds: no read when version and day are unchanged, and otherwise a
// load that reuses unchanged days, after which prepare may still find the entries equal.
Prepared reload(Database& db, const Filter& filter, const Shown& shown, std::stop_token stop) {
  if (stillCurrent(db, shown, filter.today))
    return kept(shown.items, filter, shown.rawCount, shown.version, shown.days);
  return prepare(load(db, filter.today, stop, shown), filter, shown.items, shown.day);
}

QString countsText(int shown, int total) {
  return Fmt::count(shown) + QStringLiteral(" of ") +
         Fmt::counted(total, QStringLiteral("entry"), QStringLiteral("entries"));
}

QString countsHelp(int rawCount, int total) {
  return Fmt::counted(rawCount, QStringLiteral("dated mention")) + QStringLiteral(" in the documents ") +
         Fmt::noun(rawCount, QStringLiteral("was"), QStringLiteral("were")) +
         QStringLiteral(" folded into ") +
         Fmt::counted(total, QStringLiteral("entry"), QStringLiteral("entries")) +
         QStringLiteral(
             ": everything a document says about one visit or study on one day is shown together.");
}

QString emptyTitle(bool anyRows) {
  return anyRows ? QStringLiteral("Nothing matches these filters") : QStringLiteral("No dated items yet");
}

QString emptyDescription(bool anyRows, const QString& search) {
  if (!anyRows) return QStringLiteral("Process documents to extract visit, lab and follow-up dates.");
  return QStringLiteral("Turn on more kinds above") +
         (search.isEmpty() ? QString() : QStringLiteral(" or clear the search")) + u'.';
}

QString today() {
  return QDate::currentDate().toString(Qt::ISODate);
}

// Qt falls back to the last day of a shorter month, so 30 November gives the end of February.
QString soon() {
  return QDate::currentDate().addMonths(3).toString(Qt::ISODate);
}

// With today 2024-05-10 and the limit 2024-08-10, a check-up on 05-09 is overdue, one from 05-10
// to 08-10 is to be booked now, and one from 08-11 on is merely due. Without a given limit, three
// months from the current date are used.
CheckupDue CheckupDue::of(const QString& due, const QString& today, const std::optional<QString>& soon) {
  const QString limit = soon.value_or(Timeline::soon());
  QString label;
  if (due != today && due < today) {
    label = QStringLiteral("overdue");
  } else if (limit != due && limit < due) {
    label = QStringLiteral("due");
  } else {
    label = QStringLiteral("book now");
  }
  return {label, Timeline::due(label)};
}

// Rewrites the first ISO date in the text and leaves the rest alone. Text without one comes back
// unchanged.
QString CheckupDue::readable(const QString& value) {
  static const QRegularExpression day(QStringLiteral("\\d{4}-\\d{2}-\\d{2}"));
  const auto match = day.match(value);
  if (!match.hasMatch()) return value;
  QString out = value;
  out.replace(match.capturedStart(), match.capturedLength(), Fmt::date(match.captured()));
  return out;
}

// Finer than the category's icon: an admission and a referral have their own symbols. An unknown
// kind gets the calendar.
QString kindIcon(const QString& kind) {
  static const QHash<QString, QString> symbols{{"event", "stethoscope"},
                                               {"document", "stethoscope"},
                                               {"message", "envelope"},
                                               {"imaging", "rotate.3d"},
                                               {"follow_up_planned", "calendar.badge.clock"},
                                               {"checkup_due", "checklist"},
                                               {"referral", "arrowshape.turn.up.right"},
                                               {"collection", "testtube.2"},
                                               {"result", "testtube.2"},
                                               {"procedure", "bandage"},
                                               {"admission", "bed.double"},
                                               {"discharge", "bed.double"},
                                               {"vaccination", "syringe"},
                                               {"prescription", "pills"},
                                               {"apple_health", "heart"}};
  return symbols.value(kind, QStringLiteral("calendar"));
}

// Turns one row into the texts and colours of its line. Today and the check-up limit are passed
// in, so a whole list can be judged against the same day.
RowView view(const Record& row, const QString& today, const QString& soon) {
  RowView v;
  const QString kind = text(row.kind);
  const TimelineCategory category = of(kind);
  const QString date = text(row.date);
  v.date = Fmt::date(date);
  // An ECG is told from other Apple Health rows by the start of its title alone.
  v.isECG = kind == QLatin1String("apple_health") && text(row.title).startsWith(QLatin1String("ECG"));
  v.icon = v.isECG ? QStringLiteral("waveform.path.ecg") : kindIcon(kind);
  v.iconColor = color(category);
  // Titles and summaries came from readings and file names: in the one shown form.
  v.title = shownText(row.title ? *row.title : text(row.docTitle));
  if (row.summary) {
    if (kind == QLatin1String("apple_health")) {
      v.summary = QStringLiteral("Apple Health · ") + shownText(*row.summary);
    } else if (kind == QLatin1String("checkup_due")) {
      v.summary = CheckupDue::readable(shownText(*row.summary));
    } else {
      v.summary = shownText(*row.summary);
    }
  }
  // The document is named when its title adds something. A row without a title already shows the
  // document's title as its own.
  if (row.docTitle && row.title && *row.title != *row.docTitle) v.documentLine = shownText(*row.docTitle);
  // Today itself counts as upcoming.
  v.upcoming =
      !(date < today) && (category == TimelineCategory::plans || category == TimelineCategory::checkups ||
                          category == TimelineCategory::prescriptions);
  // A check-up's own label takes precedence. One with a future date is upcoming as well, but its
  // chip and spoken text say "book now" or "due".
  std::optional<CheckupDue> due;
  if (kind == QLatin1String("checkup_due")) due = CheckupDue::of(date, today, soon);
  if (due) {
    v.chip = due->label;
    v.chipColor = due->color;
  } else if (v.upcoming) {
    v.chip = QStringLiteral("upcoming");
    v.chipColor = Colors::orange;
  } else if (kind == QLatin1String("follow_up_planned")) {
    // Reached when the planned day lies before today, as a planned follow-up from today on was
    // caught by the branch above.
    v.chip = QStringLiteral("was planned");
    v.chipColor = Colors::secondary;
  }
  v.opens = row.docID || kind == QLatin1String("imaging") || kind == QLatin1String("apple_health");
  v.accessibleLabel = v.date + QStringLiteral(", ") + textOf(category) + QStringLiteral(": ") + v.title;
  if (due) {
    v.accessibleLabel += QStringLiteral(", ") + due->label;
  } else if (v.upcoming) {
    v.accessibleLabel += QStringLiteral(", upcoming");
  }
  v.accessibleHint = row.docID ? QStringLiteral("Opens the document") : QString();
  // Asks calendarEvent itself, so the label appears exactly when there is an event to add.
  if (calendarEvent(row, today)) {
    const QString name = text(row.title).isEmpty() ? QStringLiteral("appointment") : v.title;
    v.calendarLabel = QStringLiteral("Add \u201c") + name + QStringLiteral("\u201d to Calendar");
  }
  return v;
}

// An event comes from a plan or referral from today on, or from a check-up whatever its date.
// Anything else gives nothing.
std::optional<CalendarEvent> calendarEvent(const Record& row, const QString& today) {
  const QString kind = text(row.kind);
  const QString date = text(row.date);
  const bool checkup = kind == QLatin1String("checkup_due");
  const bool upcomingPlan = !(date < today) && of(kind) == TimelineCategory::plans;
  // A calendar entry needs a full day; a shorter date such as "2024-05" has fewer than 10
  // characters and gives no event.
  if (!(upcomingPlan || checkup) || date.size() != 10) return std::nullopt;
  CalendarEvent event;
  // An overdue check-up is entered for today, as its own date has passed.
  event.day = checkup && date < today ? today : date;
  if (checkup) {
    event.title = QStringLiteral("Book: ") +
                  (text(row.title).isEmpty() ? QStringLiteral("preventive check-up") : *row.title);
  } else {
    event.title = text(row.title).isEmpty() ? QStringLiteral("Appointment") : *row.title;
  }
  event.notes = QStringLiteral("From your health records (Orvane): ") + text(row.docTitle);
  return event;
}

QString extraLabel(const Extra& extra) {
  const QString label = shownText(extra.label);
  return extra.page ? label + QStringLiteral(" · p.") + QString::number(*extra.page) : label;
}

// The same content as extraLabel for a screen reader, with "page" written out and the link to the
// date said in words.
QString extraAccessibleLabel(const Extra& extra) {
  QString label = QStringLiteral("Also on this date: ") + shownText(extra.label);
  if (extra.page) label += QStringLiteral(", page ") + QString::number(*extra.page);
  return label;
}

}  // namespace orvane::app::Timeline
