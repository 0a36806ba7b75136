#pragma once

// Where each document stands in the documents list's sort orders, the counts and types its
// pickers show, and what changed since the list before it: worked out once per list, on the
// worker of the reload that read it, and taken up by the GUI thread when the list arrives, so that
// listing, filtering and applying a reload there read integers only.

#include <memory>
#include <mutex>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVector>

#include "model/doc_row.h"

namespace orvane::app {

namespace DocumentsList {

enum class SortKey { date, title };
struct SortDescriptor {
  SortKey key = SortKey::date;
  bool ascending = false;
  bool operator==(const SortDescriptor&) const = default;
};

// The list's scopes, in picker order.
const QStringList& scopes();
bool inScope(const QString& scope, const DocRow& row);
// The number shown beside a scope; the other filters play no part.
int count(const QString& scope, const QVector<DocRow>& documents);
// The distinct document types, in ordinal order.
QStringList types(const QVector<DocRow>& documents);

}  // namespace DocumentsList

struct DocumentSortKeys {
  // Per document, by its index in the list the keys were made for. Equal keys share a rank, so a
  // stable sort by rank keeps the list's own order among them.
  std::vector<int> dateRank;   // by the stored date text; undated documents as "0000"
  std::vector<int> titleRank;  // by the composed (NFC) title, in code unit order

  // Runs on any thread.
  static DocumentSortKeys compute(const QVector<DocRow>& documents);

  bool covers(qsizetype count) const {
    return dateRank.size() == static_cast<std::size_t>(count) && titleRank.size() == dateRank.size();
  }
  // Every index of the list in the order given (the list's own order among equal keys).
  std::vector<int> sorted(const std::vector<DocumentsList::SortDescriptor>& order) const;
};

class DocumentIndex {
 public:
  // The index of `documents`; `previous` is the list shown before it, against which the changes
  // are worked out (an empty one for none). Runs on any thread.
  DocumentIndex(const QVector<DocRow>& documents, const QVector<DocRow>& previous);

  // The index of this very list (not of an equal one): made once and kept with the last few
  // lists. Runs on any thread.
  static std::shared_ptr<const DocumentIndex> of(const QVector<DocRow>& documents);
  // Made here and kept, so that `of` finds it; against `previous`.
  static std::shared_ptr<const DocumentIndex> make(const QVector<DocRow>& documents,
                                                   const QVector<DocRow>& previous);

  const DocumentSortKeys& keys() const { return keys_; }
  // The list's index of the document with this id, or -1.
  int indexOf(const QString& id) const { return indexOfID_.value(id, -1); }
  int count(const QString& scope) const { return scopeCounts_.value(scope, 0); }
  const QStringList& types() const { return types_; }
  // Every index of the list in that order: made once per order asked for and kept.
  std::shared_ptr<const std::vector<int>> ordered(
      const std::vector<DocumentsList::SortDescriptor>& order) const;

  // Whether the changes below are against this very list.
  bool follows(const QVector<DocRow>& documents) const;
  // The list equals the previous one, row for row.
  bool unchanged() const { return unchanged_; }
  // Per document of the previous list: the index of the same id in this one, or -1.
  int nextOf(int previousIndex) const { return nextOf_[static_cast<std::size_t>(previousIndex)]; }
  // Per document of this list: whether it is new or differs from its row in the previous list.
  bool changed(int index) const { return changed_[static_cast<std::size_t>(index)] != 0; }
  // Once the list is applied (on the GUI thread): the previous list is let go, so that no more
  // than the kept lists stay in memory.
  void forgetPrevious() const;
  // Once `documents` is the list on view: the other kept lists are let go of (off the calling
  // thread: they may be the last hold on many thousands of rows), so that between reloads one list
  // is held, not two, and the next reload's rows do not come on top of both.
  static void keepOnly(const QVector<DocRow>& documents);

 private:
  DocumentSortKeys keys_;
  QHash<QString, int> indexOfID_;
  QHash<QString, int> scopeCounts_;
  QStringList types_;
  // Held until forgotten, so that its storage cannot be freed and given to another list while the
  // changes are read against it.
  mutable QVector<DocRow> previous_;
  bool unchanged_ = false;
  mutable std::vector<int> nextOf_;
  mutable std::vector<char> changed_;
  struct Order {
    std::vector<DocumentsList::SortDescriptor> by;
    std::shared_ptr<const std::vector<int>> indexes;
  };
  mutable std::mutex ordersMutex_;
  mutable std::vector<Order> orders_;
};

// A list's documents by id: the list and its index, rather than a copy of every row (at tens of
// thousands of documents the copies weigh tens of megabytes, twice over while a reload replaces
// them).
class DocumentsByID {
 public:
  DocumentsByID() = default;
  // `index` is the index of `documents` (DocumentIndex::of).
  DocumentsByID(QVector<DocRow> documents, std::shared_ptr<const DocumentIndex> index);

  // The row of this id, or none.
  const DocRow* find(const QString& id) const;
  bool contains(const QString& id) const { return find(id) != nullptr; }
  // The row of this id, or an empty row.
  DocRow value(const QString& id) const;
  qsizetype size() const { return documents_.size(); }

 private:
  QVector<DocRow> documents_;
  std::shared_ptr<const DocumentIndex> index_;
};

}  // namespace orvane::app
