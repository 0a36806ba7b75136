#pragma once

// What a connection for statements written by someone else (Database::openUntrusted) has on top
// of an ordinary one: a file system that keeps temporary data in memory under a cap, an authorizer,
// bounded versions of the built-in functions whose work their arguments decide, and a count of
// the words and phrases of a full-text query. Seen only by the database's own code.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>

namespace orvane {

// The monotonic clock that stands still while the machine sleeps.
uint64_t monotonicNanoseconds();

struct QueryDeadline {
  uint64_t deadline;
  std::stop_token stop;
  // The count an untrusted connection keeps of full-text words and phrases: one query is read
  // within one step of the program, so each step starts the count again.
  int* fullTextTerms = nullptr;
};

// The progress handler of a statement with a time limit or a stop (a QueryDeadline as context):
// nonzero once the statement should end.
extern "C" int sqliteDeadlineHandler(void* context);

// Temporary files of an untrusted connection, held in memory in chunks and counted together.
struct TemporaryStore {
  std::string name;
  sqlite3_vfs vfs{};
  sqlite3_vfs* real = nullptr;
  std::atomic<int64_t> bytes{0};
  // Whether the running statement met the cap.
  std::atomic<bool> full{false};
};

// The guards of an untrusted connection. The built-in printf runs a loop as long as its width or
// precision, and instr, replace, LIKE, GLOB and trim with a set of characters compare their second
// text at every position of the first, all unbounded by the value length limit and deaf to the
// progress handler; json_patch compares every key of one object with every key of the other, and
// json_set and json_insert recurse once per level of their path. The connection checks their
// arguments first and lets a private in-memory connection, whose functions are the built-in ones,
// do the work. Each of them also ends the statement once its time limit has passed or it was
// stopped, which a row of such calls would otherwise outlast.
struct UntrustedGuards {
  sqlite3* builtins = nullptr;
  // Function calls met while the current statement compiles, and whether that passed the bound.
  int functionCalls = 0;
  bool tooManyCalls = false;
  // Whether highlight() and snippet() are refused: their markers are copied once per match, in
  // one call that neither a time limit nor a stop reaches.
  bool refuseSnippets = false;
  // What the authorizer refused by name while the statement compiled (a pragma function, or one
  // of the full-text functions above), empty when nothing.
  std::string refused;
  // Full-text words and phrases read since the statement last ran a step of its program (no
  // query is read across one), and whether one query had too many.
  int fullTextTerms = 0;
  bool tooManyTerms = false;
  // The time limit and stop of the statement running now, when it has them.
  const QueryDeadline* running = nullptr;
  // Prepared calls of built-in functions by their statement text.
  std::map<std::string, sqlite3_stmt*, std::less<>> builtinStatements;
  TemporaryStore temporary;

  UntrustedGuards() = default;
  UntrustedGuards(const UntrustedGuards&) = delete;
  UntrustedGuards& operator=(const UntrustedGuards&) = delete;
  ~UntrustedGuards();

  // Registers the file system of temporary data, which the connection then opens with
  // (temporary.name). Throws DatabaseError.
  void registerTemporaryStore();
  // Sets the connection's limits and puts the authorizer, the bounded functions and the counting
  // tokenizers in place. Throws DatabaseError.
  void install(sqlite3* handle);
  // Puts a view in front of each table with a column that can hold a path outside the records
  // folder (an export imported from the Downloads folder names the user's home): the statements
  // read the file's own name there, which a function of ours looks up, and the column itself
  // reads as null to them wherever they name it. Called before the connection is made query-only
  // and before install(). Throws DatabaseError.
  void showFileNamesOnly(sqlite3* handle);
  // Set while that function reads a path, which the authorizer then lets through.
  bool readingPath = false;
  // Starts the counts and marks of a statement about to compile or run.
  void reset();

  // Why the statement that failed to compile was refused, in words, when a guard refused it.
  std::optional<std::string> refusal() const;
  // The bound the running statement met, in words, when it met one.
  std::optional<std::string> boundMet() const;
};

}  // namespace orvane
