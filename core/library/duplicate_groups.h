#pragma once

// The groups of likely duplicate documents, kept between reads: a read after another program
// changed one title takes that row in anew and compares it with the documents it may match,
// instead of lower-casing, cutting and comparing every document of the library again.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

class Database;

class DuplicateGroups {
 public:
  using Groups = std::vector<std::vector<std::string>>;
  // What the last refresh did.
  struct Work {
    std::size_t rowsTaken = 0;      // rows made into candidates (new or changed since the last read)
    std::size_t pairsCompared = 0;  // pairs put to the match test
  };

  DuplicateGroups();
  ~DuplicateGroups();
  DuplicateGroups(const DuplicateGroups&) = delete;
  DuplicateGroups& operator=(const DuplicateGroups&) = delete;

  // The groups over the documents as `db` reads them now, each group's identifiers ascending and
  // the groups by their first identifier. Rows as the last refresh read them are not made again,
  // and only the groups a changed row was or comes to be part of are worked out again. Throws
  // DatabaseError, which leaves what is kept as it was.
  Groups refresh(Database& db);
  const Work& lastWork() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane
