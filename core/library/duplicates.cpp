#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "core/library/library.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

struct Candidate {
  std::string id;
  std::string nameKey;
  std::set<std::string> titleWords;  // worked out once: a bucket compares every pair
  std::string date;
  std::string type;
};

// The file name without its extension: the last "." and what follows it, unless the name is
// only a hidden name (".profile").
std::string withoutExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::set<std::string> titleWords(const std::string& title) {
  std::set<std::string> words;
  for (std::string& word : text::alphanumericWords(title))
    if (text::characterCount(word) > 2) words.insert(std::move(word));
  return words;
}

bool sameDocument(const Candidate& a, const Candidate& b) {
  if (a.nameKey == b.nameKey) return true;
  if (text::characterCount(a.date) < 7 || a.date != b.date || a.type != b.type) return false;
  const std::set<std::string>& wordsA = a.titleWords;
  const std::set<std::string>& wordsB = b.titleWords;
  std::size_t common = 0;
  for (const std::string& word : wordsA) common += wordsB.count(word);
  const std::size_t smaller = std::max<std::size_t>(1, std::min(wordsA.size(), wordsB.size()));
  return static_cast<double>(common) / static_cast<double>(smaller) >= 0.6;
}

}  // namespace

std::vector<std::vector<std::string>> Library::duplicateCandidates() const {
  std::vector<Candidate> candidates;
  try {
    for (const Row& row :
         db_->query("SELECT id, filename, title, doc_date, document_type FROM documents\n"
                    " WHERE status NOT IN ('missing', 'duplicate', 'ignored') AND about_other IS NULL")) {
      candidates.push_back({row.string("id").value_or(""),
                            text::lowercase(withoutExtension(row.string("filename").value_or(""))),
                            titleWords(text::lowercase(row.string("title").value_or(""))),
                            row.string("doc_date").value_or(""), row.string("document_type").value_or("")});
    }
  } catch (const DatabaseError&) {
    return {};
  }

  std::unordered_map<std::string, std::string> parent;
  for (const Candidate& c : candidates) parent.emplace(c.id, c.id);
  const auto rootOf = [&](std::string id) {
    while (parent.at(id) != id) id = parent.at(id);
    return id;
  };
  const auto join = [&](const Candidate& x, const Candidate& y) {
    const std::string a = rootOf(x.id);
    const std::string b = rootOf(y.id);
    if (a != b) parent[a] = b;
  };
  // Only documents of one file name, or of one date and type, can be the same document: comparing
  // within those buckets joins the same groups as comparing every pair, without the square of
  // the library's size.
  std::map<std::string_view, std::vector<const Candidate*>> byName;
  std::map<std::pair<std::string_view, std::string_view>, std::vector<const Candidate*>> byDateAndType;
  for (const Candidate& c : candidates) {
    byName[c.nameKey].push_back(&c);
    if (text::characterCount(c.date) >= 7) byDateAndType[{c.date, c.type}].push_back(&c);
  }
  for (const auto& [name, same] : byName)
    for (std::size_t i = 1; i < same.size(); ++i) join(*same[i - 1], *same[i]);
  for (const auto& [dateAndType, bucket] : byDateAndType)
    for (std::size_t i = 0; i < bucket.size(); ++i)
      for (std::size_t j = i + 1; j < bucket.size(); ++j)
        if (sameDocument(*bucket[i], *bucket[j])) join(*bucket[i], *bucket[j]);

  std::map<std::string, std::vector<std::string>> groups;
  for (const Candidate& c : candidates) groups[rootOf(c.id)].push_back(c.id);
  std::vector<std::vector<std::string>> result;
  for (auto& [root, members] : groups) {
    if (members.size() < 2) continue;
    std::sort(members.begin(), members.end());
    result.push_back(std::move(members));
  }
  std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
  return result;
}

}  // namespace orvane
