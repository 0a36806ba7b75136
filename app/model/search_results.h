#pragma once

// The Search screen without widgets: its statement, the rows it gives, the language filter, the
// grouping by document, the recent searches and the texts the screen shows. Hits are marked with
// two private-use characters, which no document text holds, rather than with quotation marks
// that real Czech, Slovak and German text uses.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <vector>

#include <QString>
#include <QStringList>

#include "kit/chart_palette.h"

namespace orvane {
class Database;
class Row;
}  // namespace orvane

namespace orvane::app::Search {

inline constexpr QChar hitOpen = QChar(0xE000);
inline constexpr QChar hitClose = QChar(0xE001);
inline constexpr int rowLimit = 200;

struct Hit {
  std::optional<QString> docID;
  std::optional<std::int64_t> page;
  std::optional<QString> lang;
  std::optional<QString> title;
  std::optional<QString> filename;
  std::optional<QString> docDate;
  std::optional<QString> docLang;
  std::optional<QString> snip;

  static Hit from(const Row& row);
  bool operator==(const Hit&) const = default;
};

// The full-text matches of a trimmed query in documents not ignored, merged or missing: at most 200
// rows, best first as FTS5's rank orders them, with their snippets. A failing statement gives no
// rows. A triggered `stop` interrupts the statement (the result is then thrown away by the caller).
// Throws Cancelled when stopped.
std::vector<Hit> run(Database& db, const QString& query, std::stop_token stop = {});

// "all", "en" or "original" (anything else filters like "original").
std::vector<Hit> shown(const std::vector<Hit>& results, const QString& language);

struct Group {
  QString id;
  QString title;  // as shown: the title, or the file name when there is none
  std::optional<QString> date;
  QString filename;  // as shown
  std::vector<Hit> hits;
};
std::vector<Group> groups(const std::vector<Hit>& shown);

// "12 matching pages in 3 documents", "200+ matching pages in 41 documents".
QString countText(int shown, int results, int groups);
// "p.3" or "title".
QString pageLabel(const Hit& hit);
struct Chip {
  QString text;
  AppearanceColor color;
};
Chip languageChip(const std::optional<QString>& lang);
// The snippet for a screen reader: markers dropped, line feeds as blanks.
QString plainSnippet(const QString& snip);
QString accessibleLabel(const Group& group, const Hit& hit);
// The no-matches description for a language filter.
QString noMatchesDescription(const QString& language);
QString askQuestion(const QString& query);

// Recent searches: newest first, one a line, at most eight.
QStringList recent(const QString& stored);
// The stored text after `query` was searched; unchanged for a query shorter than two characters.
QString remembered(const QString& stored, const QString& query);
// Counts user-perceived characters.
int characters(const QString& text);
// Trimmed of white space and line breaks.
QString trimmed(const QString& text);

}  // namespace orvane::app::Search
