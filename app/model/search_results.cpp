#include "model/search_results.h"

#include <algorithm>
#include <string>

#include <QHash>
#include <QTextBoundaryFinder>

#include "core/error.h"
#include "core/library/search_query.h"
#include "core/store/database.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "kit/shown_text.h"
#include "model/doc_row.h"
#include "model/timeline.h"

namespace orvane::app::Search {

namespace {

QString plural(int n, const char* word) {
  return Fmt::counted(n, QLatin1String(word));
}

}  // namespace

// The matches ranked as FTS5 ranks them (the core's copy of bm25(), equal scores in rowid order), the
// best `?2` only: keeping the best few is far cheaper than sorting every match, and a common prefix
// matches most pages of a large library.
constexpr const char* bestMatches =
    "SELECT rowid AS id FROM search WHERE search MATCH ? ORDER BY orvane_bm25(search), rowid LIMIT ?";

// Those of the best matches (`?2`, rowids separated by commas) that belong to a listed document,
// with their snippets, in no particular order. The rowid test is a function rather than a search
// condition, so the index is read once rather than once per rowid, and it costs each match a
// binary search rather than a seek in a temporary index.
constexpr const char* matchedRows =
    "SELECT s.rowid AS id, s.doc_id, s.page, s.lang, d.title, d.filename, d.doc_date, d.language AS "
    "doc_lang,\n"
    "       snippet(search, 3, '\xEE\x80\x80', '\xEE\x80\x81', '\xE2\x80\xA6', 18) AS snip\n"
    "  FROM search s JOIN documents d ON d.id = s.doc_id\n"
    " WHERE search MATCH ? AND orvane_among(s.rowid, ?)\n"
    "   AND d.status NOT IN ('ignored', 'duplicate', 'missing')";

Hit Hit::from(const Row& row) {
  Hit hit;
  hit.docID = rowText(row, "doc_id");
  hit.page = row.int64("page");
  hit.lang = rowText(row, "lang");
  hit.title = rowText(row, "title");
  hit.filename = rowText(row, "filename");
  hit.docDate = rowText(row, "doc_date");
  hit.docLang = rowText(row, "doc_lang");
  hit.snip = rowText(row, "snip");
  return hit;
}

namespace {

// Runs `body` in one read transaction on the connection, held for the whole of it, so that its
// statements read one state of the library: a write committed between them could otherwise take
// the chosen rows away. Inside a transaction of the caller's, that one serves.
template <class Body>
void inOneRead(Database& db, Body&& body) {
  db.withLock([&] {
    if (db.transactionDepth() > 0) return body();
    db.execute("BEGIN;");
    // Ends the read whatever happened: a statement interrupted by a newer search may have taken the
    // first COMMIT with it, and a read left open would keep later searches on old rows.
    const auto end = [&] {
      for (int attempt = 0; attempt < 3; ++attempt) {
        try {
          db.execute("COMMIT;");
          return;
        } catch (const DatabaseError&) {
        }
      }
    };
    try {
      body();
    } catch (...) {
      end();
      throw;
    }
    end();
  });
}

}  // namespace

std::vector<Hit> run(Database& db, const QString& query, std::stop_token stop) {
  const std::string match = SearchQuery::fts(query.toStdString());
  std::vector<Hit> hits;
  try {
    inOneRead(db, [&] {
      // Rows of documents that are left out, or unknown, may be among the best matches and drop out;
      // then more of the best are taken, until enough rows remain or no match is left.
      for (std::int64_t wanted = rowLimit + rowLimit / 4;; wanted *= 4) {
        const std::vector<Row> best =
            db.query(bestMatches, {match, wanted}, std::nullopt, std::nullopt, stop);
        QHash<std::int64_t, std::size_t> place;
        std::string ids;
        for (const Row& row : best) {
          const std::int64_t id = row.int64("id").value_or(0);
          place.insert(id, place.size());
          if (!ids.empty()) ids += ',';
          ids += std::to_string(id);
        }
        std::vector<std::pair<std::size_t, Hit>> found;
        for (const Row& row : db.query(matchedRows, {match, ids}, std::nullopt, std::nullopt, stop))
          found.emplace_back(place.value(row.int64("id").value_or(0)), Hit::from(row));
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (found.size() >= std::size_t(rowLimit) || best.size() < std::size_t(wanted)) {
          for (std::size_t i = 0; i < found.size() && i < std::size_t(rowLimit); ++i)
            hits.push_back(std::move(found[i].second));
          break;
        }
      }
    });
  } catch (const DatabaseError& error) {
    if (error.byInterrupt() || stop.stop_requested()) throw Cancelled();
    return {};
  }
  if (stop.stop_requested()) throw Cancelled();
  return hits;
}

std::vector<Hit> shown(const std::vector<Hit>& results, const QString& language) {
  if (language == QLatin1String("all")) return results;
  std::vector<Hit> out;
  for (const Hit& hit : results) {
    const QString lang = hit.lang.value_or(QString());
    bool keep = false;
    if (language == QLatin1String("en")) {
      keep = lang == QLatin1String("en");
    } else {
      keep = (lang != QLatin1String("meta") && lang != QLatin1String("en")) ||
             (lang == QLatin1String("en") && hit.docLang == QStringLiteral("en"));
    }
    if (keep) out.push_back(hit);
  }
  return out;
}

std::vector<Group> groups(const std::vector<Hit>& shown) {
  std::vector<Group> out;
  QHash<QString, std::size_t> index;
  for (const Hit& hit : shown) {
    if (!hit.docID) continue;
    auto it = index.find(*hit.docID);
    if (it == index.end()) {
      it = index.insert(*hit.docID, out.size());
      // Title and file name came from outside: in the one shown form, a document without a title
      // shown by its file name.
      const QString filename = hit.filename.value_or(QString());
      const QString title = hit.title.value_or(QString());
      out.push_back(
          {*hit.docID, shownText(title.isEmpty() ? filename : title), hit.docDate, shownText(filename), {}});
    }
    out[*it].hits.push_back(hit);
  }
  return out;
}

QString countText(int shown, int results, int groups) {
  return Fmt::count(shown) + (results == rowLimit ? QStringLiteral("+") : QString()) + QLatin1Char(' ') +
         Fmt::noun(shown, QStringLiteral("matching page")) + QStringLiteral(" in ") +
         plural(groups, "document");
}

QString pageLabel(const Hit& hit) {
  return hit.page.value_or(0) >= 1 ? QStringLiteral("p.") + QString::number(*hit.page)
                                   : QStringLiteral("title");
}

Chip languageChip(const std::optional<QString>& lang) {
  if (lang == QStringLiteral("en")) return {QStringLiteral("English"), Timeline::Colors::blue};
  if (lang == QStringLiteral("meta")) return {QStringLiteral("summary"), Timeline::Colors::secondary};
  return {Fmt::language(lang ? *lang : QString()), Timeline::Colors::purple};
}

QString plainSnippet(const QString& snip) {
  QString out = snip;
  out.remove(hitOpen);
  out.remove(hitClose);
  out.replace(u'\n', u' ');
  return out;
}

QString accessibleLabel(const Group& group, const Hit& hit) {
  const QString where = hit.page.value_or(0) >= 1 ? QStringLiteral("page ") + QString::number(*hit.page)
                                                  : QStringLiteral("title or summary");
  return group.title + QStringLiteral(", ") + where + QStringLiteral(": ") +
         plainSnippet(hit.snip.value_or(QString()));
}

QString noMatchesDescription(const QString& language) {
  if (language == QLatin1String("all"))
    return QStringLiteral("Try another spelling, the Slovak or English word, or fewer words.");
  return QStringLiteral("Nothing in the ") +
         (language == QLatin1String("en") ? QStringLiteral("English") : QStringLiteral("original-language")) +
         QStringLiteral(" text. Try \u201cAll text\u201d.");
}

QString askQuestion(const QString& query) {
  return QStringLiteral("What do my records say about ") + query + u'?';
}

QStringList recent(const QString& stored) {
  return stored.split(u'\n', Qt::SkipEmptyParts);
}

QString remembered(const QString& stored, const QString& query) {
  QString q = query;
  while (!q.isEmpty() && (q.front() == u' ' || q.front() == u'\t')) q.remove(0, 1);
  while (!q.isEmpty() && (q.back() == u' ' || q.back() == u'\t')) q.chop(1);
  if (characters(q) < 2) return stored;
  QStringList list{q};
  for (const QString& entry : recent(stored)) {
    if (entry.compare(q, Qt::CaseInsensitive) != 0) list << entry;
  }
  return list.mid(0, 8).join(u'\n');
}

int characters(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  while (finder.toNextBoundary() != -1) ++n;
  return n;
}

QString trimmed(const QString& text) {
  return text.trimmed();
}

}  // namespace orvane::app::Search
