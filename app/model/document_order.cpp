#include "model/document_order.h"

#include <algorithm>
#include <mutex>
#include <numeric>
#include <utility>

namespace orvane::app {

namespace {

// Ranks of the keys: the smallest key gets 0, equal keys the same rank.
std::vector<int> ranks(const std::vector<QString>& keys) {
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

// A list is known by its storage. Each kept list is held, so its storage cannot be freed and
// given to another list while its keys are kept; a list that changes gets storage of its own.
struct Kept {
  QVector<DocRow> documents;
  std::shared_ptr<const DocumentSortKeys> keys;
};
// The list on view and the one a reload brings.
constexpr std::size_t keptLists = 2;
std::mutex keptMutex;
std::vector<Kept> kept;

}  // namespace

DocumentSortKeys DocumentSortKeys::compute(const QVector<DocRow>& documents) {
  static const QString noDate = QStringLiteral("0000");
  std::vector<QString> dates, titles;
  dates.reserve(static_cast<std::size_t>(documents.size()));
  titles.reserve(static_cast<std::size_t>(documents.size()));
  for (const DocRow& row : documents) {
    dates.push_back(row.docDate.value_or(noDate));
    titles.push_back(row.title.normalized(QString::NormalizationForm_C));
  }
  return {ranks(dates), ranks(titles)};
}

std::shared_ptr<const DocumentSortKeys> DocumentSortKeys::of(const QVector<DocRow>& documents) {
  {
    const std::lock_guard lock(keptMutex);
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if (it->documents.constData() != documents.constData() || it->documents.size() != documents.size())
        continue;
      // The most recent first.
      std::rotate(kept.begin(), it, it + 1);
      return kept.front().keys;
    }
  }
  auto keys = std::make_shared<const DocumentSortKeys>(compute(documents));
  const std::lock_guard lock(keptMutex);
  kept.insert(kept.begin(), Kept{documents, keys});
  if (kept.size() > keptLists) kept.resize(keptLists);
  return keys;
}

}  // namespace orvane::app
