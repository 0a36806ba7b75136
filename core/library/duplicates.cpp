#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/library/duplicate_groups.h"
#include "core/library/library.h"
#include "core/text/folding.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

constexpr std::string_view kCandidateRows =
    "SELECT id, filename, title, doc_date, document_type FROM documents\n"
    " WHERE status NOT IN ('missing', 'duplicate', 'ignored') AND about_other IS NULL";

// 128 bits over the cells a candidate is made from, to tell a row as it was read last.
struct CellDigest {
  std::uint64_t a = 0xCBF29CE484222325ULL;
  std::uint64_t b = 0x84222325CBF29CE4ULL;

  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      a = (a ^ bytes[i]) * 0x100000001B3ULL;
      b = (b ^ bytes[i]) * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL;
    }
  }
  void add(const RowView::Cell& cell) {
    const auto type = static_cast<std::uint64_t>(cell.type);
    add(&type, sizeof type);
    if (cell.type == RowView::Type::text) {
      const std::uint64_t size = cell.text.size();
      add(&size, sizeof size);
      add(cell.text.data(), cell.text.size());
    } else if (cell.type == RowView::Type::integer) {
      add(&cell.integer, sizeof cell.integer);
    } else if (cell.type == RowView::Type::real) {
      add(&cell.real, sizeof cell.real);
    }
  }
  bool operator==(const CellDigest&) const = default;
};

struct Candidate {
  std::string id;
  CellDigest digest;
  std::string nameKey;
  std::vector<std::string> titleWords;  // sorted, each once: worked out once, a bucket compares every pair
  std::string date;
  std::string type;
  int group = -1;  // a key of State::groups; -1 while in no group
  std::uint64_t pass = 0;
};

// The file name without its extension: the last "." and what follows it, unless the name is
// only a hidden name (".profile").
std::string withoutExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::vector<std::string> titleWords(const std::string& title) {
  std::vector<std::string> words;
  for (std::string& word : text::alphanumericWords(title))
    if (text::characterCount(word) > 2) words.push_back(std::move(word));
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

bool datedEnough(const Candidate& c) {
  return text::characterCount(c.date) >= 7;
}

bool sameDocument(const Candidate& a, const Candidate& b) {
  if (a.nameKey == b.nameKey) return true;
  if (!datedEnough(a) || a.date != b.date || a.type != b.type) return false;
  std::size_t common = 0;
  auto x = a.titleWords.begin();
  auto y = b.titleWords.begin();
  while (x != a.titleWords.end() && y != b.titleWords.end()) {
    const int order = x->compare(*y);
    if (order == 0) ++common;
    if (order <= 0) ++x;
    if (order >= 0) ++y;
  }
  const std::size_t smaller = std::max<std::size_t>(1, std::min(a.titleWords.size(), b.titleWords.size()));
  return static_cast<double>(common) / static_cast<double>(smaller) >= 0.6;
}

std::string cellText(const RowView& row, std::size_t column) {
  return row.value(column).asString().value_or("");
}

}  // namespace

struct DuplicateGroups::State {
  // Each candidate where it was made, keyed by its own identifier: it stays where it is while
  // others come and go, so the buckets and groups point at it.
  std::unordered_map<std::string_view, std::unique_ptr<Candidate>> byID;
  std::unordered_map<std::string, std::vector<Candidate*>> byName;
  std::map<std::pair<std::string, std::string>, std::vector<Candidate*>> byDateAndType;
  std::unordered_map<int, std::vector<Candidate*>> groups;
  int nextGroup = 0;
  std::uint64_t pass = 0;
  Work work;

  void file(Candidate* c) {
    byName[c->nameKey].push_back(c);
    if (datedEnough(*c)) byDateAndType[{c->date, c->type}].push_back(c);
  }

  void unfile(Candidate* c) {
    const auto drop = [c](std::vector<Candidate*>& bucket) {
      bucket.erase(std::find(bucket.begin(), bucket.end(), c));
      return bucket.empty();
    };
    if (auto it = byName.find(c->nameKey); it != byName.end() && drop(it->second)) byName.erase(it);
    if (!datedEnough(*c)) return;
    if (auto it = byDateAndType.find({c->date, c->type}); it != byDateAndType.end() && drop(it->second))
      byDateAndType.erase(it);
  }

  bool compare(const Candidate& a, const Candidate& b) {
    ++work.pairsCompared;
    return sameDocument(a, b);
  }

  // Takes `c` with its whole group into `region`, its group undone.
  void release(Candidate* c, std::unordered_set<Candidate*>& region) {
    if (c->group < 0) {
      region.insert(c);
      return;
    }
    auto it = groups.find(c->group);
    for (Candidate* member : it->second) {
      member->group = -1;
      region.insert(member);
    }
    groups.erase(it);
  }

  // The groups among `region`, which holds every match of its members: only documents of one file
  // name, or of one date and type, can match, so comparing within those buckets joins the same
  // groups as comparing every pair, without the square of the region's size.
  void regroup(const std::vector<Candidate*>& region) {
    std::unordered_map<const Candidate*, std::size_t> at;
    at.reserve(region.size());
    for (std::size_t i = 0; i < region.size(); ++i) at.emplace(region[i], i);
    std::vector<std::size_t> parent(region.size());
    for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i;
    const auto rootOf = [&](std::size_t i) {
      while (parent[i] != i) i = parent[i];
      return i;
    };
    const auto join = [&](std::size_t x, std::size_t y) {
      const std::size_t a = rootOf(x);
      const std::size_t b = rootOf(y);
      if (a != b) parent[a] = b;
    };
    std::map<std::string_view, std::vector<std::size_t>> names;
    std::map<std::pair<std::string_view, std::string_view>, std::vector<std::size_t>> dates;
    for (std::size_t i = 0; i < region.size(); ++i) {
      const Candidate& c = *region[i];
      names[c.nameKey].push_back(i);
      if (datedEnough(c)) dates[{c.date, c.type}].push_back(i);
    }
    for (const auto& [name, same] : names)
      for (std::size_t i = 1; i < same.size(); ++i) join(same[i - 1], same[i]);
    for (const auto& [dateAndType, bucket] : dates)
      for (std::size_t i = 0; i < bucket.size(); ++i)
        for (std::size_t j = i + 1; j < bucket.size(); ++j)
          if (compare(*region[bucket[i]], *region[bucket[j]])) join(bucket[i], bucket[j]);
    std::unordered_map<std::size_t, std::vector<Candidate*>> found;
    for (std::size_t i = 0; i < region.size(); ++i) found[rootOf(i)].push_back(region[i]);
    for (auto& [root, members] : found) {
      if (members.size() < 2) continue;
      const int key = nextGroup++;
      for (Candidate* member : members) member->group = key;
      groups.emplace(key, std::move(members));
    }
  }

  Groups result() const {
    Groups out;
    out.reserve(groups.size());
    for (const auto& [key, members] : groups) {
      std::vector<std::string> ids;
      ids.reserve(members.size());
      for (const Candidate* member : members) ids.push_back(member->id);
      std::sort(ids.begin(), ids.end());
      out.push_back(std::move(ids));
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return out;
  }
};

DuplicateGroups::DuplicateGroups() : state_(std::make_unique<State>()) {}
DuplicateGroups::~DuplicateGroups() = default;

const DuplicateGroups::Work& DuplicateGroups::lastWork() const {
  return state_->work;
}

DuplicateGroups::Groups DuplicateGroups::refresh(Database& db) {
  State& s = *state_;
  // A read that fails half-way leaves its marks under a number no later read uses.
  const std::uint64_t pass = ++s.pass;
  Work work;
  // Read whole before anything kept changes, so that a failing read leaves it as it was.
  std::vector<Candidate> incoming;
  std::string other;  // an identifier stored as a number, as text
  db.forEachRow(kCandidateRows, {}, {}, {}, {}, [&](const RowView& row) {
    const RowView::Cell idCell = row.cell(0);
    if (idCell.type != RowView::Type::text) other = cellText(row, 0);
    const std::string_view id = idCell.type == RowView::Type::text ? idCell.text : std::string_view(other);
    CellDigest digest;
    for (std::size_t column = 1; column < 5; ++column) digest.add(row.cell(column));
    if (auto known = s.byID.find(id); known != s.byID.end() && known->second->digest == digest) {
      known->second->pass = pass;
      return;
    }
    ++work.rowsTaken;
    incoming.push_back({std::string(id), digest, text::lowercase(withoutExtension(cellText(row, 1))),
                        titleWords(text::lowercase(cellText(row, 2))), cellText(row, 3), cellText(row, 4)});
  });
  s.work = work;
  const bool first = s.byID.empty();
  std::unordered_set<Candidate*> region;
  // The rows gone since the last read, and the changed rows' old selves, leave their groups.
  for (auto it = s.byID.begin(); it != s.byID.end();) {
    Candidate& c = *it->second;
    if (c.pass == pass) {
      ++it;
      continue;
    }
    s.release(&c, region);
    region.erase(&c);
    s.unfile(&c);
    it = s.byID.erase(it);
  }
  std::vector<Candidate*> arrived;
  arrived.reserve(incoming.size());
  for (Candidate& c : incoming) {
    c.pass = pass;
    auto made = std::make_unique<Candidate>(std::move(c));
    Candidate* placed = made.get();
    s.byID.emplace(placed->id, std::move(made));
    s.file(placed);
    region.insert(placed);
    arrived.push_back(placed);
  }
  // Every document an arrived row matches comes with its group: the groups no changed row was
  // or is part of stand as they were.
  if (!first) {
    for (Candidate* c : arrived) {
      for (Candidate* other : s.byName[c->nameKey])
        if (!region.contains(other)) s.release(other, region);
      if (!datedEnough(*c)) continue;
      for (Candidate* other : s.byDateAndType[{c->date, c->type}])
        if (!region.contains(other) && s.compare(*c, *other)) s.release(other, region);
    }
  }
  if (!region.empty()) {
    std::vector<Candidate*> members(region.begin(), region.end());
    s.regroup(members);
  }
  return s.result();
}

std::vector<std::vector<std::string>> Library::duplicateCandidates() const {
  DuplicateGroups groups;
  return duplicateCandidates(groups);
}

std::vector<std::vector<std::string>> Library::duplicateCandidates(DuplicateGroups& kept) const {
  try {
    return kept.refresh(*db_);
  } catch (const DatabaseError&) {
    return {};
  }
}

}  // namespace orvane
