/*
 * Prepares, once per list of documents, all that sorting, counting and comparing it with the list
 * before it would otherwise work out again. Texts are first reduced to integer ranks, from which
 * DocumentIndex builds orders on demand; its constructor also maps ids to positions and marks the
 * rows that changed. Finished indexes are kept in a small store shared by all threads under one
 * mutex, where a list is recognised by its storage rather than its content. The changes can be
 * read until forgetPrevious is called, and DocumentsByID uses the same index to look up rows.
 */
#include "model/document_order.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include <QSet>

#include "kit/off_thread.h"
#include "model/app_model.h"

namespace orvane::app {

namespace DocumentsList {

const QStringList& scopes() {
  static const QStringList values = {"active", "attention", "ignored", "duplicates", "all"};
  return values;
}

bool inScope(const QString& scope, const DocRow& row) {
  if (scope == QLatin1String("active"))
    return row.status != QLatin1String("ignored") && row.status != QLatin1String("duplicate");
  if (scope == QLatin1String("attention")) return AppModel::attentionStatuses().contains(row.status);
  if (scope == QLatin1String("ignored")) return row.status == QLatin1String("ignored");
  if (scope == QLatin1String("duplicates")) return row.status == QLatin1String("duplicate");
  // Reached by "all", and equally by a name that is not one of the scopes.
  return true;
}

int count(const QString& scope, const QVector<DocRow>& documents) {
  return static_cast<int>(std::count_if(documents.begin(), documents.end(),
                                        [&](const DocRow& row) { return inScope(scope, row); }));
}

QStringList types(const QVector<DocRow>& documents) {
  QStringList found;
  QSet<QString> seen;
  for (const DocRow& row : documents) {
    if (row.documentType && !seen.contains(*row.documentType)) {
      seen.insert(*row.documentType);
      found.append(*row.documentType);
    }
  }
  std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
    // Composed before comparing, so that an accented letter sorts alike whether it is stored as
    // one character or as a letter and a combining mark.
    return a.normalized(QString::NormalizationForm_C).compare(b.normalized(QString::NormalizationForm_C)) < 0;
  });
  return found;
}

}  // namespace DocumentsList

namespace {

// Ranks of the keys: the smallest key gets 0, equal keys the same rank.
std::vector<int> ranks(const std::vector<QString>& keys) {
  // Sorts positions rather than keys, then numbers them. The keys "2021", "2019", "2021" put
  // position 1 first and give the ranks 1, 0, 1.
  std::vector<int> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return keys[a].compare(keys[b]) < 0; });
  std::vector<int> rank(keys.size());
  int current = -1;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i == 0 || keys[order[i - 1]] != keys[order[i]]) ++current;
    rank[order[i]] = current;
  }
  return rank;
}

// A list is known by its storage; each kept index holds its list (see below).
struct Kept {
  // Shares the list's storage and so keeps it alive: while the entry exists, its address cannot
  // pass to another list and make sameStorage match the wrong one.
  QVector<DocRow> documents;
  std::shared_ptr<const DocumentIndex> index;
};
// The list on view and the one a reload brings.
constexpr std::size_t keptLists = 2;
// Guards kept, whose entries stand with the most recently used first.
std::mutex keptMutex;
std::vector<Kept> kept;

bool sameStorage(const QVector<DocRow>& a, const QVector<DocRow>& b) {
  return a.constData() == b.constData() && a.size() == b.size();
}

}  // namespace

DocumentSortKeys DocumentSortKeys::compute(const QVector<DocRow>& documents) {
  static const QString noDate = QStringLiteral("0000");
  std::vector<QString> dates, titles;
  dates.reserve(static_cast<std::size_t>(documents.size()));
  titles.reserve(static_cast<std::size_t>(documents.size()));
  for (const DocRow& row : documents) {
    dates.push_back(row.docDate.value_or(noDate));
    // Composed once per title here, so that later sorts compare integers only.
    titles.push_back(row.title.normalized(QString::NormalizationForm_C));
  }
  return {ranks(dates), ranks(titles)};
}

std::vector<int> DocumentSortKeys::sorted(const std::vector<DocumentsList::SortDescriptor>& order) const {
  std::vector<int> indexes(dateRank.size());
  std::iota(indexes.begin(), indexes.end(), 0);
  std::stable_sort(indexes.begin(), indexes.end(), [&](int a, int b) {
    for (const DocumentsList::SortDescriptor& d : order) {
      const std::vector<int>& rank = d.key == DocumentsList::SortKey::date ? dateRank : titleRank;
      const int ra = rank[static_cast<std::size_t>(a)], rb = rank[static_cast<std::size_t>(b)];
      // Descending turns the comparison round, not the finished order, so documents with equal
      // ranks keep the list's own order in both directions. With no descriptors at all, the list's
      // order comes back as it is.
      if (ra != rb) return d.ascending ? ra < rb : ra > rb;
    }
    return false;
  });
  return indexes;
}

DocumentIndex::DocumentIndex(const QVector<DocRow>& documents, const QVector<DocRow>& previous)
    : keys_(DocumentSortKeys::compute(documents)),
      types_(DocumentsList::types(documents)),
      previous_(previous) {
  indexOfID_.reserve(documents.size());
  // Should an id occur twice, the later position wins.
  for (int i = 0; i < documents.size(); ++i) indexOfID_.insert(documents[i].id, i);
  for (const QString& scope : DocumentsList::scopes()) scopeCounts_.insert(scope, 0);
  for (const DocRow& row : documents) {
    for (const QString& scope : DocumentsList::scopes()) {
      if (DocumentsList::inScope(scope, row)) ++scopeCounts_[scope];
    }
  }
  // The list's first order (newest first) is the one nearly every list is shown in.
  orders_.push_back(
      {{DocumentsList::SortDescriptor{}},
       std::make_shared<const std::vector<int>>(keys_.sorted({DocumentsList::SortDescriptor{}}))});

  unchanged_ = documents.size() == previous.size();
  nextOf_.assign(static_cast<std::size_t>(previous.size()), -1);
  // Each row counts as changed until an equal one with its id is found in the previous list, so
  // new documents need no step of their own.
  changed_.assign(static_cast<std::size_t>(documents.size()), 1);
  for (int p = 0; p < previous.size(); ++p) {
    const int next = indexOf(previous[p].id);
    nextOf_[static_cast<std::size_t>(p)] = next;
    const bool same = next >= 0 && previous[p] == documents[next];
    if (same) changed_[static_cast<std::size_t>(next)] = 0;
    // A row that only moved is not marked changed, yet the list is no longer unchanged: from a, b
    // to b, a both marks are cleared and unchanged_ is false.
    if (!same || next != p) unchanged_ = false;
  }
}

std::shared_ptr<const DocumentIndex> DocumentIndex::make(const QVector<DocRow>& documents,
                                                         const QVector<DocRow>& previous) {
  // Built before the lock is taken, so other threads can use the kept lists during the long part.
  auto index = std::make_shared<const DocumentIndex>(documents, previous);
  // Dropped outside the lock, and here rather than on the GUI thread when this is a worker: the
  // oldest list may be the last hold on many thousands of rows.
  std::vector<Kept> dropped;
  {
    const std::lock_guard lock(keptMutex);
    kept.insert(kept.begin(), Kept{documents, index});
    if (kept.size() > keptLists) {
      dropped.assign(std::make_move_iterator(kept.begin() + keptLists), std::make_move_iterator(kept.end()));
      kept.resize(keptLists);
    }
  }
  return index;
}

std::shared_ptr<const DocumentIndex> DocumentIndex::of(const QVector<DocRow>& documents) {
  {
    const std::lock_guard lock(keptMutex);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (!sameStorage(it->documents, documents)) continue;
      // The most recent first.
      std::rotate(kept.begin(), it, it + 1);
      return kept.front().index;
    }
  }
  // The lock must be released by now: make takes the same mutex, which cannot be locked twice by
  // one thread.
  return make(documents, {});
}

std::shared_ptr<const std::vector<int>> DocumentIndex::ordered(
    const std::vector<DocumentsList::SortDescriptor>& order) const {
  // Held through the sort as well, so two threads asking for the same new order do not both
  // compute it.
  const std::lock_guard lock(ordersMutex_);
  for (const Order& known : orders_) {
    if (known.by == order) return known.indexes;
  }
  // Two sort columns give few orders; the user's last few are kept.
  constexpr std::size_t keptOrders = 4;
  auto indexes = std::make_shared<const std::vector<int>>(keys_.sorted(order));
  // The first entry is the default order and always stays; the oldest of the others goes. A caller
  // still holding that order keeps it through its shared pointer.
  if (orders_.size() == keptOrders) orders_.erase(orders_.begin() + 1);
  orders_.push_back({order, indexes});
  return indexes;
}

void DocumentIndex::keepOnly(const QVector<DocRow>& documents) {
  std::vector<Kept> dropped;
  {
    const std::lock_guard lock(keptMutex);
    // If the given list is not among the kept ones, all of them are dropped.
    const auto others = std::stable_partition(
        kept.begin(), kept.end(), [&](const Kept& known) { return sameStorage(known.documents, documents); });
    dropped.assign(std::make_move_iterator(others), std::make_move_iterator(kept.end()));
    kept.erase(others, kept.end());
  }
  if (!dropped.empty()) releaseOffThread(std::move(dropped));
}

bool DocumentIndex::follows(const QVector<DocRow>& documents) const {
  // Once the changes are forgotten both vectors are empty and the answer is false, even for an
  // empty list, which would otherwise match the emptied previous_.
  return !nextOf_.empty() || !changed_.empty() ? sameStorage(previous_, documents) : false;
}

// After this, nextOf and changed must not be called, as their vectors are empty; unchanged still
// answers. No lock is taken here.
void DocumentIndex::forgetPrevious() const {
  previous_ = {};
  nextOf_ = {};
  changed_ = {};
}

DocumentsByID::DocumentsByID(QVector<DocRow> documents, std::shared_ptr<const DocumentIndex> index)
    : documents_(std::move(documents)), index_(std::move(index)) {}

const DocRow* DocumentsByID::find(const QString& id) const {
  const int at = index_ ? index_->indexOf(id) : -1;
  // The pointer leads into this object's own list and is good only as long as that list is held. A
  // default-made object has no index and finds nothing.
  return at < 0 || at >= documents_.size() ? nullptr : &documents_[at];
}

DocRow DocumentsByID::value(const QString& id) const {
  const DocRow* row = find(id);
  return row ? *row : DocRow();
}

}  // namespace orvane::app
