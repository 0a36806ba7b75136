#include "core/store/database.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include "core/store/full_text_rank.h"
#include "core/text/real_text.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

constexpr int kReadOnlyFlags = SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX;
constexpr int kReadWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
static_assert(kReadOnlyFlags == 65537 && kReadWriteFlags == 65542);

constexpr int kBusyTimeoutMs = 10'000;
constexpr int kProgressInterval = 10'000;  // VM instructions between deadline checks
// A statement of the assistant may call a function on a value near the length limit at every few
// instructions, each call taking tens of milliseconds; checking this often keeps a row of
// hundreds of such calls within the time limit and a stop, at the cost of a clock read.
constexpr int kUntrustedProgressInterval = 16;
constexpr double kShortestTimeLimit = 0.05;
// Statements kept ready; past this many the cache starts again empty (callers use a handful).
constexpr std::size_t kStatementCacheSize = 64;
constexpr std::size_t kRowsReservedAtMost = 16'384;

// The monotonic clock that stands still while the machine sleeps.
uint64_t monotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

struct QueryDeadline {
  uint64_t deadline;
  std::stop_token stop;
  // The count an untrusted connection keeps of full-text words and phrases: one query is read
  // within one step of the program, so each step starts the count again.
  int* fullTextTerms = nullptr;
};

extern "C" int sqliteDeadlineHandler(void* context) {
  if (context == nullptr) return 0;
  const auto* limit = static_cast<const QueryDeadline*>(context);
  if (limit->fullTextTerms != nullptr) *limit->fullTextTerms = 0;
  // A stop that lands between statements would be lost by sqlite3_interrupt alone (the engine
  // clears it when the next statement starts); the handler sees it whenever it comes.
  if (limit->stop.stop_requested()) return 1;
  return monotonicNanoseconds() >= limit->deadline ? 1 : 0;
}

// Neither the time limit nor a stop reaches into one row's straight run of function calls (SQLite
// checks them only where its program loops), so the work of such a run is bounded by bounding
// both the calls a statement makes and the values they work on: 64 calls on values of at most
// 1 MiB take well under a second.
constexpr int64_t kUntrustedLengthLimit = 1024 * 1024;
constexpr int kUntrustedFunctionCalls = 64;
// Built-ins that recurse once per level of what they are given would overflow the stack on a
// value near the length limit; each is held to a depth that a thread's stack takes many times
// over. Expressions nest through SQLite's own tree walkers.
constexpr int kUntrustedExpressionDepth = 500;
// A JSON path of more levels is refused: json_set and json_insert build the missing levels of a
// path one nested call each.
constexpr std::size_t kUntrustedJsonPathLevels = 1000;
// Words and phrases of one full-text query: each "NOT" nests the query one level deeper, and FTS5
// walks the tree recursively to run and to free it.
constexpr int kUntrustedFullTextTerms = 1000;
// Sorts, temporary indexes and materialized subqueries keep their data in memory, never in the
// system's temporary folder, and at most this much of it per connection.
constexpr int64_t kUntrustedTemporaryBytes = int64_t{64} * 1024 * 1024;
constexpr int64_t kTemporaryChunk = 64 * 1024;

// Temporary files of an untrusted connection, held in memory in chunks and counted together.
struct TemporaryStore {
  std::string name;
  sqlite3_vfs vfs{};
  sqlite3_vfs* real = nullptr;
  std::atomic<int64_t> bytes{0};
  // Whether the running statement met the cap.
  std::atomic<bool> full{false};
};

struct MemoryFile {
  sqlite3_file base;
  TemporaryStore* store;
  std::vector<std::unique_ptr<char[]>>* chunks;
  int64_t size;
};

extern "C" int memoryFileClose(sqlite3_file* file) {
  auto* f = reinterpret_cast<MemoryFile*>(file);
  int64_t held = 0;
  for (const auto& chunk : *f->chunks) held += chunk ? kTemporaryChunk : 0;
  f->store->bytes -= held;
  delete f->chunks;
  f->chunks = nullptr;
  return SQLITE_OK;
}

extern "C" int memoryFileRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  auto* f = reinterpret_cast<MemoryFile*>(file);
  auto* out = static_cast<char*>(buffer);
  std::memset(out, 0, static_cast<std::size_t>(amount));
  const int64_t end = std::min<int64_t>(offset + amount, f->size);
  for (int64_t at = offset; at < end;) {
    const auto index = static_cast<std::size_t>(at / kTemporaryChunk);
    const int64_t within = at % kTemporaryChunk;
    const int64_t n = std::min(kTemporaryChunk - within, end - at);
    if (index < f->chunks->size() && (*f->chunks)[index])
      std::memcpy(out + (at - offset), (*f->chunks)[index].get() + within, static_cast<std::size_t>(n));
    at += n;
  }
  return offset + amount > f->size ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

extern "C" int memoryFileWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  auto* f = reinterpret_cast<MemoryFile*>(file);
  const auto* in = static_cast<const char*>(buffer);
  const int64_t end = offset + amount;
  for (int64_t at = offset; at < end;) {
    const auto index = static_cast<std::size_t>(at / kTemporaryChunk);
    const int64_t within = at % kTemporaryChunk;
    const int64_t n = std::min(kTemporaryChunk - within, end - at);
    if (index >= f->chunks->size()) f->chunks->resize(index + 1);
    auto& chunk = (*f->chunks)[index];
    if (!chunk) {
      if (f->store->bytes + kTemporaryChunk > kUntrustedTemporaryBytes) {
        f->store->full = true;
        return SQLITE_FULL;
      }
      chunk.reset(new (std::nothrow) char[kTemporaryChunk]());
      if (!chunk) return SQLITE_IOERR_NOMEM;
      f->store->bytes += kTemporaryChunk;
    }
    std::memcpy(chunk.get() + within, in + (at - offset), static_cast<std::size_t>(n));
    at += n;
  }
  f->size = std::max(f->size, end);
  return SQLITE_OK;
}

extern "C" int memoryFileTruncate(sqlite3_file* file, sqlite3_int64 size) {
  auto* f = reinterpret_cast<MemoryFile*>(file);
  const auto keep = static_cast<std::size_t>((size + kTemporaryChunk - 1) / kTemporaryChunk);
  for (std::size_t i = keep; i < f->chunks->size(); ++i)
    if ((*f->chunks)[i]) f->store->bytes -= kTemporaryChunk;
  if (keep < f->chunks->size()) f->chunks->resize(keep);
  f->size = std::min<int64_t>(f->size, size);
  return SQLITE_OK;
}

extern "C" int memoryFileSync(sqlite3_file*, int) {
  return SQLITE_OK;
}

extern "C" int memoryFileSize(sqlite3_file* file, sqlite3_int64* size) {
  *size = reinterpret_cast<MemoryFile*>(file)->size;
  return SQLITE_OK;
}

extern "C" int memoryFileLock(sqlite3_file*, int) {
  return SQLITE_OK;
}

extern "C" int memoryFileCheckReservedLock(sqlite3_file*, int* reserved) {
  *reserved = 0;
  return SQLITE_OK;
}

extern "C" int memoryFileControl(sqlite3_file*, int, void*) {
  return SQLITE_NOTFOUND;
}

extern "C" int memoryFileSectorSize(sqlite3_file*) {
  return 4096;
}

extern "C" int memoryFileDeviceCharacteristics(sqlite3_file*) {
  return 0;
}

constexpr sqlite3_io_methods kMemoryFileMethods = {
    1,
    memoryFileClose,
    memoryFileRead,
    memoryFileWrite,
    memoryFileTruncate,
    memoryFileSync,
    memoryFileSize,
    memoryFileLock,
    memoryFileLock,
    memoryFileCheckReservedLock,
    memoryFileControl,
    memoryFileSectorSize,
    memoryFileDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr int kTemporaryFiles =
    SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TEMP_JOURNAL | SQLITE_OPEN_TRANSIENT_DB | SQLITE_OPEN_SUBJOURNAL;

// The database file and its journals open as the default file system opens them; temporary
// files open in memory.
extern "C" int temporaryOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags,
                             int* outFlags) {
  auto* store = static_cast<TemporaryStore*>(vfs->pAppData);
  if ((flags & kTemporaryFiles) == 0) return store->real->xOpen(store->real, name, file, flags, outFlags);
  auto* f = reinterpret_cast<MemoryFile*>(file);
  f->base.pMethods = nullptr;
  f->chunks = new (std::nothrow) std::vector<std::unique_ptr<char[]>>();
  if (f->chunks == nullptr) return SQLITE_NOMEM;
  f->store = store;
  f->size = 0;
  f->base.pMethods = &kMemoryFileMethods;
  if (outFlags) *outFlags = flags;
  return SQLITE_OK;
}

sqlite3_vfs* realOf(sqlite3_vfs* vfs) {
  return static_cast<TemporaryStore*>(vfs->pAppData)->real;
}

extern "C" int temporaryDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
  return realOf(vfs)->xDelete(realOf(vfs), name, syncDir);
}
extern "C" int temporaryAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
  return realOf(vfs)->xAccess(realOf(vfs), name, flags, out);
}
extern "C" int temporaryFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return realOf(vfs)->xFullPathname(realOf(vfs), name, size, out);
}
extern "C" int temporaryRandomness(sqlite3_vfs* vfs, int size, char* out) {
  return realOf(vfs)->xRandomness(realOf(vfs), size, out);
}
extern "C" int temporarySleep(sqlite3_vfs* vfs, int microseconds) {
  return realOf(vfs)->xSleep(realOf(vfs), microseconds);
}
extern "C" int temporaryCurrentTime(sqlite3_vfs* vfs, double* now) {
  return realOf(vfs)->xCurrentTime(realOf(vfs), now);
}
extern "C" int temporaryLastError(sqlite3_vfs* vfs, int size, char* out) {
  return realOf(vfs)->xGetLastError(realOf(vfs), size, out);
}
extern "C" int temporaryCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  return realOf(vfs)->xCurrentTimeInt64(realOf(vfs), now);
}

// Registers a file system of the connection's own (a name of its own) over the default one.
void registerTemporaryStore(TemporaryStore& store) {
  static std::atomic<uint64_t> next{0};
  store.real = sqlite3_vfs_find(nullptr);
  if (store.real == nullptr || store.real->iVersion < 2)
    throw DatabaseError::open("no file system for the temporary store");
  store.name = "orvane-untrusted-" + std::to_string(++next);
  sqlite3_vfs& vfs = store.vfs;
  vfs.iVersion = 2;
  vfs.szOsFile = std::max(store.real->szOsFile, static_cast<int>(sizeof(MemoryFile)));
  vfs.mxPathname = store.real->mxPathname;
  vfs.zName = store.name.c_str();
  vfs.pAppData = &store;
  vfs.xOpen = temporaryOpen;
  vfs.xDelete = temporaryDelete;
  vfs.xAccess = temporaryAccess;
  vfs.xFullPathname = temporaryFullPathname;
  vfs.xRandomness = temporaryRandomness;
  vfs.xSleep = temporarySleep;
  vfs.xCurrentTime = temporaryCurrentTime;
  vfs.xGetLastError = temporaryLastError;
  vfs.xCurrentTimeInt64 = temporaryCurrentTimeInt64;
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK)
    throw DatabaseError::open("cannot register the temporary store");
}

}  // namespace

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
  ~UntrustedGuards() {
    for (auto& [key, stmt] : builtinStatements) sqlite3_finalize(stmt);
    if (builtins) sqlite3_close_v2(builtins);
    if (temporary.real) sqlite3_vfs_unregister(&temporary.vfs);
  }

  // The bound the running statement met, in words, when it met one.
  std::optional<std::string> boundMet() const {
    if (tooManyTerms)
      return "a full-text query may have at most " + std::to_string(kUntrustedFullTextTerms) +
             " words and phrases";
    if (temporary.full)
      return "a statement may keep at most " + std::to_string(kUntrustedTemporaryBytes / (1024 * 1024)) +
             " MiB of temporary data";
    return std::nullopt;
  }
};

namespace {

// Statements of an untrusted connection may read, but never reach outside the database file,
// change the connection's own settings or make values of any size from nothing.
extern "C" int untrustedAuthorizer(void* context, int action, const char*, const char* arg2, const char*,
                                   const char*) {
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      // "PRAGMA name = value" and "PRAGMA name(value)" set something; a bare name only reads.
      return arg2 != nullptr ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_FUNCTION:
      if (arg2 == nullptr) return SQLITE_OK;
      for (const char* refused : {"load_extension", "fts3_tokenizer", "zeroblob", "randomblob"})
        if (sqlite3_stricmp(arg2, refused) == 0) return SQLITE_DENY;
      if (auto* guards = static_cast<UntrustedGuards*>(context);
          guards != nullptr && ++guards->functionCalls > kUntrustedFunctionCalls) {
        guards->tooManyCalls = true;
        return SQLITE_DENY;
      }
      return SQLITE_OK;
    default:
      return SQLITE_OK;
  }
}

// Whether every width and precision of a printf format, written out or taken from an argument
// by "*", stays within the bound. Every digit run inside a conversion is a width or a precision.
bool printfWithinBounds(const char* format, int argc, sqlite3_value** argv) {
  const auto bounded = [](int64_t v) {
    return v >= -Database::untrustedPrintfBound && v <= Database::untrustedPrintfBound;
  };
  int next = 1;  // the argument the next conversion takes
  for (const char* p = format; *p != 0; ++p) {
    if (*p != '%') continue;
    ++p;
    while (*p != 0 && std::strchr("-+ #!0,.l*123456789", *p) != nullptr) {
      if (*p == '*') {
        if (next < argc && !bounded(sqlite3_value_int64(argv[next]))) return false;
        ++next;
        ++p;
      } else if (*p >= '1' && *p <= '9') {
        int64_t value = 0;
        for (; *p >= '0' && *p <= '9'; ++p) value = std::min<int64_t>(value * 10 + (*p - '0'), INT32_MAX);
        if (!bounded(value)) return false;
      } else {
        ++p;
      }
    }
    if (*p == 0) break;
    // Every conversion but "%%" and "%n" takes an argument.
    if (*p != '%' && *p != 'n') ++next;
  }
  return true;
}

// Whether the running statement has passed its time limit or was stopped; the statement then
// ends as interrupted, as the progress handler would end it.
bool endedRunning(sqlite3_context* context, const UntrustedGuards& guards) {
  if (guards.running == nullptr || sqliteDeadlineHandler(const_cast<QueryDeadline*>(guards.running)) == 0)
    return false;
  sqlite3_result_error_code(context, SQLITE_INTERRUPT);
  return true;
}

// The subtype SQLite's JSON functions give a value that is JSON rather than a text.
constexpr unsigned kJsonSubtype = 'J';

// Runs the built-in function `name` on the arguments through the private connection. For a JSON
// function (`jsonArguments`), an argument that another JSON function made stays JSON (as json()
// of its text), as it would have stayed in a direct call.
void callBuiltin(sqlite3_context* context, UntrustedGuards& guards, const char* name, int argc,
                 sqlite3_value** argv, bool jsonArguments = false) {
  std::string sql;
  if (name[0] == '-') {
    // The operators -> and ->> are functions of two arguments written between them.
    sql = std::string("SELECT ?1 ") + name + " ?2";
  } else {
    sql = std::string("SELECT ") + name + "(";
    for (int i = 1; i <= argc; ++i) {
      const bool json = jsonArguments && sqlite3_value_subtype(argv[i - 1]) == kJsonSubtype;
      sql += (i > 1 ? ", " : "") + std::string(json ? "json(?" : "?") + std::to_string(i) + (json ? ")" : "");
    }
    sql += ")";
  }
  sqlite3_stmt*& stmt = guards.builtinStatements[sql];
  if (stmt == nullptr) {
    if (sqlite3_prepare_v2(guards.builtins, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_result_error(context, sqlite3_errmsg(guards.builtins), -1);
      sqlite3_finalize(stmt);
      stmt = nullptr;
      return;
    }
  }
  for (int i = 0; i < argc; ++i) sqlite3_bind_value(stmt, i + 1, argv[i]);
  const int rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    sqlite3_value* value = sqlite3_column_value(stmt, 0);
    sqlite3_result_value(context, value);
    if (const unsigned subtype = sqlite3_value_subtype(value); subtype != 0)
      sqlite3_result_subtype(context, subtype);
  } else if (rc == SQLITE_TOOBIG) {
    sqlite3_result_error_toobig(context);
  } else if (rc == SQLITE_NOMEM) {
    sqlite3_result_error_nomem(context);
  } else {
    sqlite3_result_error(context, sqlite3_errmsg(guards.builtins), -1);
  }
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

extern "C" void boundedPrintf(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* guards = static_cast<UntrustedGuards*>(sqlite3_user_data(context));
  if (endedRunning(context, *guards)) return;
  if (argc >= 1) {
    const auto* format = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (format != nullptr && !printfWithinBounds(format, argc, argv)) {
      const std::string message = "printf() and format() take a width or precision of at most " +
                                  std::to_string(Database::untrustedPrintfBound);
      sqlite3_result_error(context, message.c_str(), -1);
      return;
    }
  }
  callBuiltin(context, *guards, "printf", argc, argv);
}

// A built-in function that compares its pattern (or text to find, or set of characters) at every
// position of its subject, with where each stands among the arguments.
struct PatternFunction {
  const char* name;
  int argc;
  int subject;
  int pattern;
  // Whether each comparison goes character by character (LIKE, GLOB, trim), so that the work
  // grows with the product of both lengths even for short patterns; instr and replace compare
  // memory blocks, which is fast enough up to the pattern bound.
  bool stepwise;
  // How the refusal names the function and its pattern.
  const char* shownAs;
  const char* patternIs;
};

constexpr PatternFunction kPatternFunctions[] = {
    {"instr", 2, 0, 1, false, "instr()", "a text to find"},
    {"replace", 3, 0, 1, false, "replace()", "a text to replace"},
    {"like", 2, 1, 0, true, "LIKE", "a pattern"},
    {"like", 3, 1, 0, true, "LIKE", "a pattern"},
    {"glob", 2, 1, 0, true, "GLOB", "a pattern"},
    {"trim", 2, 0, 1, true, "trim()", "a set of characters"},
    {"ltrim", 2, 0, 1, true, "ltrim()", "a set of characters"},
    {"rtrim", 2, 0, 1, true, "rtrim()", "a set of characters"},
};

// How long a pattern may be: at most this many characters, and for the functions that compare
// character by character, at most so many that its length times the subject's stays within the
// budget (under half a second of work per call, measured on the slowest kind: GLOB classes).
constexpr std::size_t kUntrustedPatternCharacters = 1000;
constexpr std::size_t kUntrustedPatternWork = 50'000'000;

struct PatternCall {
  const PatternFunction* function;
  UntrustedGuards* guards;
};

// Characters as LIKE, GLOB and trim read them: a byte from 0xC0 up takes the continuation bytes
// after it, and every other byte, a stray continuation byte too, is a character of its own.
std::size_t characterCountOf(sqlite3_value* value) {
  const auto* text = sqlite3_value_text(value);
  const int bytes = sqlite3_value_bytes(value);
  std::size_t count = 0;
  for (int i = 0; i < bytes; ++count) {
    if (text[i++] >= 0xC0)
      while (i < bytes && (text[i] & 0xC0) == 0x80) ++i;
  }
  return count;
}

extern "C" void boundedPatternFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const auto* call = static_cast<const PatternCall*>(sqlite3_user_data(context));
  const PatternFunction& function = *call->function;
  if (endedRunning(context, *call->guards)) return;
  if (sqlite3_value_type(argv[function.pattern]) != SQLITE_NULL &&
      sqlite3_value_type(argv[function.subject]) != SQLITE_NULL) {
    const std::size_t pattern = characterCountOf(argv[function.pattern]);
    std::size_t allowed = kUntrustedPatternCharacters;
    if (function.stepwise) {
      // Bytes count for the subject: never fewer than its characters, and known without a pass.
      sqlite3_value_text(argv[function.subject]);
      const auto subject = static_cast<std::size_t>(sqlite3_value_bytes(argv[function.subject]));
      if (subject > 0) allowed = std::min(allowed, kUntrustedPatternWork / subject);
    }
    if (pattern > allowed) {
      const std::string message = std::string(function.shownAs) + " takes " + function.patternIs +
                                  " of at most " + std::to_string(allowed) + " characters" +
                                  (allowed < kUntrustedPatternCharacters ? " on a value this long" : "");
      sqlite3_result_error(context, message.c_str(), -1);
      return;
    }
  }
  callBuiltin(context, *call->guards, function.name, argc, argv);
}

// The JSON functions that take paths, and whether their paths alternate with values (json_set,
// json_insert and json_replace take a path and a value in turn after the document).
struct JsonPathFunction {
  const char* name;
  int argc;
  bool pathsWithValues;
};

constexpr JsonPathFunction kJsonPathFunctions[] = {
    {"json_extract", -1, false},     {"json_set", -1, true},     {"json_insert", -1, true},
    {"json_replace", -1, true},      {"json_remove", -1, false}, {"json_type", 2, false},
    {"json_array_length", 2, false}, {"->", 2, false},           {"->>", 2, false},
};

struct JsonPathCall {
  const JsonPathFunction* function;
  UntrustedGuards* guards;
};

// The levels a path names: every member and every element step begins with "." or "[" (a quoted
// key holding either counts more levels than it has, which only refuses sooner).
std::size_t jsonPathLevels(sqlite3_value* path) {
  if (sqlite3_value_type(path) != SQLITE_TEXT) return 0;
  const auto* text = sqlite3_value_text(path);
  const int bytes = sqlite3_value_bytes(path);
  std::size_t levels = 0;
  for (int i = 0; i < bytes; ++i) levels += text[i] == '.' || text[i] == '[' ? 1 : 0;
  return levels;
}

extern "C" void boundedJsonPathFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const auto* call = static_cast<const JsonPathCall*>(sqlite3_user_data(context));
  const JsonPathFunction& function = *call->function;
  if (endedRunning(context, *call->guards)) return;
  for (int i = 1; i < argc; i += function.pathsWithValues ? 2 : 1) {
    if (jsonPathLevels(argv[i]) > kUntrustedJsonPathLevels) {
      const std::string message = std::string(function.name) + (function.name[0] == '-' ? "" : "()") +
                                  " takes a path of at most " + std::to_string(kUntrustedJsonPathLevels) +
                                  " levels";
      sqlite3_result_error(context, message.c_str(), -1);
      return;
    }
  }
  callBuiltin(context, *call->guards, function.name, argc, argv, true);
}

// json_patch compares every member of the patch with every member of the document at its level:
// the product of both sizes in bytes stays within this (a quarter of a second at most, measured
// on objects of one-character keys).
constexpr int64_t kUntrustedJsonPatchWork = 1'000'000'000;

extern "C" void boundedJsonPatch(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* guards = static_cast<UntrustedGuards*>(sqlite3_user_data(context));
  if (endedRunning(context, *guards)) return;
  if (argc == 2) {
    sqlite3_value_text(argv[0]);
    sqlite3_value_text(argv[1]);
    const int64_t document = std::max(sqlite3_value_bytes(argv[0]), 1);
    const int64_t patch = sqlite3_value_bytes(argv[1]);
    const int64_t allowed = kUntrustedJsonPatchWork / document;
    if (patch > allowed) {
      const std::string message = "json_patch() takes a patch of at most " + std::to_string(allowed) +
                                  " bytes on a document this large";
      sqlite3_result_error(context, message.c_str(), -1);
      return;
    }
  }
  callBuiltin(context, *guards, "json_patch", argc, argv, true);
}

// A tokenizer of FTS5 wrapped so that the words and phrases of one query are counted: the query
// parser hands it each one in turn, and refusing the one past the bound ends the query before
// its tree is as deep as its count.
struct CountingTokenizerKind {
  UntrustedGuards* guards;
  void* innerContext;
  fts5_tokenizer inner;
};

struct CountingTokenizer {
  CountingTokenizerKind* kind;
  Fts5Tokenizer* inner;
};

extern "C" int countingTokenizerCreate(void* context, const char** arguments, int count,
                                       Fts5Tokenizer** out) {
  auto* kind = static_cast<CountingTokenizerKind*>(context);
  Fts5Tokenizer* inner = nullptr;
  const int rc = kind->inner.xCreate(kind->innerContext, arguments, count, &inner);
  if (rc != SQLITE_OK) return rc;
  auto* tokenizer = new (std::nothrow) CountingTokenizer{kind, inner};
  if (tokenizer == nullptr) {
    kind->inner.xDelete(inner);
    return SQLITE_NOMEM;
  }
  *out = reinterpret_cast<Fts5Tokenizer*>(tokenizer);
  return SQLITE_OK;
}

extern "C" void countingTokenizerDelete(Fts5Tokenizer* tokenizer) {
  auto* counting = reinterpret_cast<CountingTokenizer*>(tokenizer);
  counting->kind->inner.xDelete(counting->inner);
  delete counting;
}

extern "C" int countingTokenizerTokenize(Fts5Tokenizer* tokenizer, void* context, int flags, const char* text,
                                         int bytes, int (*token)(void*, int, const char*, int, int, int)) {
  auto* counting = reinterpret_cast<CountingTokenizer*>(tokenizer);
  UntrustedGuards& guards = *counting->kind->guards;
  if ((flags & FTS5_TOKENIZE_QUERY) != 0 && ++guards.fullTextTerms > kUntrustedFullTextTerms) {
    guards.tooManyTerms = true;
    return SQLITE_ERROR;
  }
  return counting->kind->inner.xTokenize(counting->inner, context, flags, text, bytes, token);
}

// Puts the counting tokenizer in the place of each built-in one on the connection (porter wraps
// another by name, so it counts through the one it wraps). A full-text table made without naming
// its tokenizer would use the first built-in one, which cannot be replaced: the records' table
// names unicode61.
void countFullTextTerms(sqlite3* handle, UntrustedGuards& guards) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &stmt, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(stmt, 1, &api, "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
  }
  sqlite3_finalize(stmt);
  if (api == nullptr) return;  // no full-text search at all
  for (const char* name : {"unicode61", "ascii", "trigram"}) {
    auto kind = std::make_unique<CountingTokenizerKind>();
    kind->guards = &guards;
    if (api->xFindTokenizer(api, name, &kind->innerContext, &kind->inner) != SQLITE_OK) continue;
    const fts5_tokenizer counting{countingTokenizerCreate, countingTokenizerDelete,
                                  countingTokenizerTokenize};
    if (api->xCreateTokenizer(api, name, kind.get(), const_cast<fts5_tokenizer*>(&counting), [](void* data) {
          delete static_cast<CountingTokenizerKind*>(data);
        }) != SQLITE_OK)
      throw DatabaseError::open(std::string("cannot count the terms of the ") + name + " tokenizer");
    kind.release();
  }
}

uint64_t deadlineAfter(double seconds) {
  // NaN and anything shorter than the shortest limit become the shortest limit; a limit too
  // long for 64-bit nanoseconds never expires.
  if (!(seconds >= kShortestTimeLimit)) seconds = kShortestTimeLimit;
  const uint64_t now = monotonicNanoseconds();
  const double span = seconds * 1e9;
  if (span >= static_cast<double>(UINT64_MAX - now)) return UINT64_MAX;
  return now + static_cast<uint64_t>(span);
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

locale_t cLocale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

std::optional<int64_t> integerFromText(const std::string& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  // Accumulate toward the sign so that INT64_MIN reads without overflow.
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int digit = s[i] - '0';
    if (negative) {
      if (value < (INT64_MIN + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      if (value > (INT64_MAX - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  return value;
}

std::optional<double> realFromText(const std::string& s) {
  if (s.empty() || isBlank(s.front()) || isBlank(s.back())) return std::nullopt;
  char* end = nullptr;
  const double v = strtod_l(s.c_str(), &end, cLocale());
  if (end != s.c_str() + s.size()) return std::nullopt;  // also stops at an embedded NUL
  return v;
}

std::optional<int64_t> integerFromReal(double v) {
  // Only finite reals whose truncation fits a signed 64-bit integer convert; 2^63 itself does not.
  if (!std::isfinite(v)) return std::nullopt;
  const double t = std::trunc(v);
  if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(t);
}

std::string textOf(const unsigned char* text, int bytes) {
  if (text == nullptr || bytes <= 0) return {};
  return text::repairUtf8(
      std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)));
}

// A column's value by its storage class. One column call per cell: the value's own accessors take
// no mutex, and the connection's is held for the whole read, which is what makes them safe here.
SQLValue valueOf(sqlite3_value* value) {
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      return SQLValue(static_cast<int64_t>(sqlite3_value_int64(value)));
    case SQLITE_FLOAT:
      return SQLValue(sqlite3_value_double(value));
    case SQLITE_NULL:
      return SQLValue();
    default:
      return SQLValue(textOf(sqlite3_value_text(value), sqlite3_value_bytes(value)));
  }
}

// Whether a kept layout still names the statement's columns: a statement compiled again after a
// change of schema may return other ones.
bool sameColumns(const Row::Layout* layout, sqlite3_stmt* stmt, int columnCount) {
  if (!layout || layout->columns.size() != static_cast<std::size_t>(columnCount)) return false;
  for (int c = 0; c < columnCount; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    if (!name || layout->columns[static_cast<std::size_t>(c)] != name) return false;
  }
  return true;
}

std::shared_ptr<const Row::Layout> layoutOf(sqlite3_stmt* stmt, int columnCount) {
  auto layout = std::make_shared<Row::Layout>();
  layout->columns.reserve(static_cast<std::size_t>(columnCount));
  for (int c = 0; c < columnCount; ++c) {
    const char* name = sqlite3_column_name(stmt, c);
    std::string column = name ? name : "col" + std::to_string(c);
    layout->index[column] = static_cast<std::size_t>(c);
    layout->columns.push_back(std::move(column));
  }
  return layout;
}

// Holds a connection's own mutex for a scope.
class ConnectionMutex {
 public:
  explicit ConnectionMutex(sqlite3* db) : mutex_(db ? sqlite3_db_mutex(db) : nullptr) {
    sqlite3_mutex_enter(mutex_);
  }
  ~ConnectionMutex() { sqlite3_mutex_leave(mutex_); }
  ConnectionMutex(const ConnectionMutex&) = delete;
  ConnectionMutex& operator=(const ConnectionMutex&) = delete;

 private:
  sqlite3_mutex* mutex_;
};

// Resets a kept statement (releasing its bindings and read locks) and, for a time-limited query,
// removes the progress handler on every path.
class StatementGuard {
 public:
  StatementGuard(sqlite3* db, sqlite3_stmt* stmt, bool removeHandler)
      : db_(db), stmt_(stmt), removeHandler_(removeHandler) {}
  ~StatementGuard() {
    if (stmt_) {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
    if (removeHandler_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
  }
  StatementGuard(const StatementGuard&) = delete;
  StatementGuard& operator=(const StatementGuard&) = delete;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool removeHandler_;
};

}  // namespace

// ---- SQLValue / Row ----

std::optional<std::string> SQLValue::asString() const {
  if (const auto* i = intValue()) return std::to_string(*i);
  if (const auto* d = doubleValue()) return text::realText(*d);
  if (const auto* t = textValue()) return *t;
  return std::nullopt;
}

std::optional<std::string> SQLValue::takeString() {
  if (auto* t = std::get_if<std::string>(&value_)) return std::move(*t);
  return asString();
}

std::optional<int64_t> SQLValue::asInt64() const {
  if (const auto* i = intValue()) return *i;
  if (const auto* d = doubleValue()) return integerFromReal(*d);
  if (const auto* t = textValue()) return integerFromText(*t);
  return std::nullopt;
}

std::optional<double> SQLValue::asReal() const {
  if (const auto* i = intValue()) return static_cast<double>(*i);
  if (const auto* d = doubleValue()) return *d;
  if (const auto* t = textValue()) return realFromText(*t);
  return std::nullopt;
}

const SQLValue& Row::operator[](std::string_view column) const {
  static const SQLValue null;
  const auto p = position(column);
  return p ? values_[*p] : null;
}

std::optional<std::size_t> Row::position(std::string_view column) const {
  const auto it = layout_->index.find(column);
  if (it == layout_->index.end() || it->second >= values_.size()) return std::nullopt;
  return it->second;
}

// ---- DatabaseError ----

DatabaseError DatabaseError::open(std::string message) {
  std::string text = "SQLite open failed: " + message;
  return DatabaseError(Kind::open, std::move(message), {}, text);
}

DatabaseError DatabaseError::prepare(std::string message, std::string_view sql) {
  std::string text = "SQLite prepare failed: " + message + "\n" + text::prefixCharacters(sql, 300);
  return DatabaseError(Kind::prepare, std::move(message), std::string(sql), text);
}

DatabaseError DatabaseError::step(std::string message, std::string_view sql, bool cancelled) {
  std::string text = "SQLite step failed: " + message + "\n" + text::prefixCharacters(sql, 300);
  DatabaseError error(Kind::step, std::move(message), std::string(sql), text);
  error.cancelled_ = cancelled;
  return error;
}

DatabaseError DatabaseError::bound(std::string message, std::string_view sql) {
  DatabaseError error = step(std::move(message), sql);
  error.atBound_ = true;
  return error;
}

DatabaseError DatabaseError::interrupted() {
  return DatabaseError(Kind::interrupted, {}, {}, "SQLite query exceeded its time limit or was cancelled.");
}

// ---- Database ----

namespace {

// A journal left by a writer that was killed mid-transaction must be rolled back before the file
// is read, and a read-only connection cannot do that: every query would fail until a writer came.
// A short writing connection recovers it; when the file cannot be written the read-only one
// reports the problem as before.
void recoverHotJournal(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path journal = path;
  journal += "-journal";
  if (std::filesystem::file_size(journal, ec) == 0 || ec) return;
  sqlite3* handle = nullptr;
  if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(handle, kBusyTimeoutMs);
    sqlite3_exec(handle, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(handle);
}

}  // namespace

std::shared_ptr<Database> Database::open(const std::filesystem::path& path, bool readOnly) {
  return openWith(path, readOnly, nullptr);
}

std::shared_ptr<Database> Database::openWith(const std::filesystem::path& path, bool readOnly,
                                             const char* vfs) {
  // SQLite counts the memory it takes under one lock for the whole process, which connections
  // reading side by side on several threads then wait on; nothing here reads the count.
  static std::once_flag configured;
  std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  if (readOnly) recoverHotJournal(path);
  if (!readOnly && !path.empty() && path != ":memory:") {
    // A new database holds health data: it is made private to the user before SQLite opens it,
    // and SQLite gives its journal and write-ahead files the database file's mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  std::shared_ptr<Database> db(new Database());
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &handle, readOnly ? kReadOnlyFlags : kReadWriteFlags, vfs);
  if (rc != SQLITE_OK) {
    std::string message = handle ? sqlite3_errmsg(handle) : "unknown error";
    sqlite3_close_v2(handle);
    throw DatabaseError::open(std::move(message));
  }
  db->handle_ = handle;
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  db->execute("PRAGMA foreign_keys = ON;");
  // The records' full-text table is ranked with it rather than bm25(): same order, far cheaper
  // for a common word. Without FTS5 the schema cannot be made anyway.
  FullTextRank::install(handle, "search");
  return db;
}

std::shared_ptr<Database> Database::openUntrusted(const std::filesystem::path& path) {
  auto untrusted = std::make_unique<UntrustedGuards>();
  registerTemporaryStore(untrusted->temporary);
  std::shared_ptr<Database> db = openWith(path, true, untrusted->temporary.name.c_str());
  db->untrusted_ = std::move(untrusted);
  UntrustedGuards& guards = *db->untrusted_;
  db->execute("PRAGMA query_only = ON;");
  // Temporary data goes through the connection's file system, which keeps it in memory under a
  // cap; held in the page cache instead (temp_store MEMORY), nothing would bound it.
  db->execute("PRAGMA temp_store = FILE;");
  sqlite3* handle = db->handle_;
  const auto configure = [&](int option, int value, const char* what) {
    if (sqlite3_db_config(handle, option, value, nullptr) != SQLITE_OK)
      throw DatabaseError::open(std::string("cannot set ") + what);
  };
  configure(SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, "load_extension off");
  configure(SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, "fts3_tokenizer off");
  configure(SQLITE_DBCONFIG_DEFENSIVE, 1, "defensive mode");
  configure(SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "untrusted schema");
  sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(handle, SQLITE_LIMIT_EXPR_DEPTH, kUntrustedExpressionDepth);
  sqlite3_limit(handle, SQLITE_LIMIT_SQL_LENGTH, static_cast<int>(untrustedStatementBytes));
  countFullTextTerms(handle, guards);

  if (sqlite3_open_v2(":memory:", &guards.builtins, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK)
    throw DatabaseError::open("cannot open the connection of built-in functions");
  // The functions' own bound, in bytes: a pattern of the most characters, each of four bytes.
  const int patternBytes = static_cast<int>(kUntrustedPatternCharacters * 4);
  for (sqlite3* connection : {handle, guards.builtins}) {
    sqlite3_limit(connection, SQLITE_LIMIT_LENGTH, static_cast<int>(kUntrustedLengthLimit));
    sqlite3_limit(connection, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, patternBytes);
  }
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (const char* name : {"printf", "format"}) {
    if (sqlite3_create_function_v2(handle, name, -1, flags, &guards, boundedPrintf, nullptr, nullptr,
                                   nullptr) != SQLITE_OK)
      throw DatabaseError::open(std::string("cannot bound ") + name);
  }
  for (const PatternFunction& function : kPatternFunctions) {
    auto* call = new PatternCall{&function, &guards};
    // SQLite frees the call's data when the function goes, even when registering it fails.
    if (sqlite3_create_function_v2(handle, function.name, function.argc, flags, call, boundedPatternFunction,
                                   nullptr, nullptr,
                                   [](void* data) { delete static_cast<PatternCall*>(data); }) != SQLITE_OK)
      throw DatabaseError::open(std::string("cannot bound ") + function.name);
  }
  for (const JsonPathFunction& function : kJsonPathFunctions) {
    auto* call = new JsonPathCall{&function, &guards};
    if (sqlite3_create_function_v2(handle, function.name, function.argc, flags, call, boundedJsonPathFunction,
                                   nullptr, nullptr,
                                   [](void* data) { delete static_cast<JsonPathCall*>(data); }) != SQLITE_OK)
      throw DatabaseError::open(std::string("cannot bound ") + function.name);
  }
  if (sqlite3_create_function_v2(handle, "json_patch", 2, flags, &guards, boundedJsonPatch, nullptr, nullptr,
                                 nullptr) != SQLITE_OK)
    throw DatabaseError::open("cannot bound json_patch");
  if (sqlite3_set_authorizer(handle, untrustedAuthorizer, &guards) != SQLITE_OK)
    throw DatabaseError::open("cannot install the authorizer");
  return db;
}

Database::~Database() {
  finalizeStatements();
  if (handle_) sqlite3_close_v2(handle_);
}

void Database::finalizeStatements() {
  for (auto& [sql, kept] : statements_) sqlite3_finalize(kept.stmt);
  statements_.clear();
}

void Database::resetFunctionCalls() {
  if (!untrusted_) return;
  untrusted_->functionCalls = 0;
  untrusted_->tooManyCalls = false;
  untrusted_->fullTextTerms = 0;
  untrusted_->tooManyTerms = false;
  untrusted_->temporary.full = false;
}

std::string Database::connectionMessage() const {
  return handle_ ? sqlite3_errmsg(handle_) : "closed database";
}

void Database::execute(std::string_view script) {
  std::lock_guard guard(lock_);
  if (!handle_) throw DatabaseError::step("closed database", script);
  const std::string sql(script);
  resetFunctionCalls();
  char* error = nullptr;
  const int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : connectionMessage();
    sqlite3_free(error);
    throw DatabaseError::step(std::move(message), script, rc == SQLITE_INTERRUPT);
  }
  sqlite3_free(error);
}

sqlite3_stmt* Database::prepareAndBind(std::string_view sql, const SQLParams& params,
                                       bool interruptedIsCancel, KeptStatement** kept) {
  if (kept) *kept = nullptr;
  if (!handle_) throw DatabaseError::prepare("closed database", sql);
  sqlite3_stmt* stmt = nullptr;
  if (const auto found = statements_.find(sql); found != statements_.end()) {
    stmt = found->second.stmt;
    if (kept) *kept = &found->second;
  } else {
    if (untrusted_ && sql.size() > untrustedStatementBytes)
      throw DatabaseError::prepare(
          "a statement may be at most " + std::to_string(untrustedStatementBytes) + " bytes long", sql);
    const std::string text(sql);
    resetFunctionCalls();
    const int prepared = sqlite3_prepare_v2(handle_, text.c_str(), -1, &stmt, nullptr);
    if (prepared != SQLITE_OK) {
      std::string message = connectionMessage();
      sqlite3_finalize(stmt);
      if (untrusted_ && untrusted_->tooManyCalls)
        throw DatabaseError::prepare(
            "a statement may call functions at most " + std::to_string(kUntrustedFunctionCalls) + " times",
            sql);
      // An interrupt meant for this statement can land while it is still being compiled; it then
      // fails the way an interrupted run of the statement does.
      if (prepared == SQLITE_INTERRUPT) {
        if (interruptedIsCancel) throw DatabaseError::interrupted();
        throw DatabaseError::step(std::move(message), sql, true);
      }
      throw DatabaseError::prepare(std::move(message), sql);
    }
    // A text of blanks or comments compiles to no statement; there is nothing to keep.
    if (stmt == nullptr) return nullptr;
    if (statements_.size() >= kStatementCacheSize) finalizeStatements();
    const auto added = statements_.emplace(text, KeptStatement{stmt, nullptr, 0}).first;
    if (kept) *kept = &added->second;
  }
  for (std::size_t n = 0; n < params.size(); ++n) {
    const int i = static_cast<int>(n + 1);
    const int rc = std::visit(
        [&](const auto& v) -> int {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return sqlite3_bind_null(stmt, i);
          } else if constexpr (std::is_same_v<T, std::string>) {
            return sqlite3_bind_text64(stmt, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          } else if constexpr (std::is_same_v<T, int64_t>) {
            return sqlite3_bind_int64(stmt, i, v);
          } else {
            return sqlite3_bind_double(stmt, i, v);
          }
        },
        params[n].storage());
    if (rc != SQLITE_OK) {
      std::string message = "bind parameter " + std::to_string(i) + ": " + connectionMessage();
      sqlite3_clear_bindings(stmt);
      throw DatabaseError::prepare(std::move(message), sql);
    }
  }
  return stmt;
}

DatabaseError Database::stepError(int rc, std::string_view sql) {
  if (untrusted_)
    if (auto bound = untrusted_->boundMet()) return DatabaseError::bound(std::move(*bound), sql);
  std::string message = connectionMessage();
  if (rc == SQLITE_ERROR || rc == SQLITE_SCHEMA) {
    const std::string text(sql);
    sqlite3_stmt* fresh = nullptr;
    const int prepared = sqlite3_prepare_v2(handle_, text.c_str(), -1, &fresh, nullptr);
    std::string why = prepared == SQLITE_OK ? std::string() : connectionMessage();
    sqlite3_finalize(fresh);
    if (prepared != SQLITE_OK && prepared != SQLITE_INTERRUPT)
      return DatabaseError::prepare(std::move(why), sql);
  }
  return DatabaseError::step(std::move(message), sql, rc == SQLITE_INTERRUPT);
}

void Database::attachFromMemory(std::string_view schema, std::size_t size,
                                const std::function<void(char* data)>& fill) {
  for (const char c : schema)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      throw DatabaseError::open("bad schema name");
  std::lock_guard guard(lock_);
  auto* data = static_cast<unsigned char*>(sqlite3_malloc64(std::max<std::size_t>(size, 1)));
  if (!data) throw DatabaseError::open("out of memory for an attached database");
  try {
    fill(reinterpret_cast<char*>(data));
  } catch (...) {
    sqlite3_free(data);
    throw;
  }
  // A write-ahead-log header would make SQLite look for a log that memory has no place for.
  if (size > 19 && data[18] == 2 && data[19] == 2) data[18] = data[19] = 1;
  try {
    execute("ATTACH DATABASE ':memory:' AS " + std::string(schema) + ";");
  } catch (...) {
    sqlite3_free(data);
    throw;
  }
  // On failure SQLite frees the buffer itself (FREEONCLOSE).
  const int rc = sqlite3_deserialize(handle_, std::string(schema).c_str(), data, sqlite3_int64(size),
                                     sqlite3_int64(size), SQLITE_DESERIALIZE_FREEONCLOSE);
  if (rc != SQLITE_OK) {
    const std::string message = connectionMessage();
    try {
      execute("DETACH DATABASE " + std::string(schema) + ";");
    } catch (const DatabaseError&) {
    }
    throw DatabaseError::open(message);
  }
}

void Database::run(std::string_view sql, const SQLParams& params) {
  std::lock_guard guard(lock_);
  sqlite3_stmt* stmt = prepareAndBind(sql, params, false);
  const StatementGuard finalize(handle_, stmt, false);
  resetFunctionCalls();  // a change of schema compiles the statement again inside the step
  const int rc = sqlite3_step(stmt);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) throw stepError(rc, sql);
}

namespace {

// Lets the bounded functions of an untrusted connection see the running statement's time limit
// and stop while it runs.
class RunningStatement {
 public:
  RunningStatement(UntrustedGuards* guards, const QueryDeadline* limit) : guards_(guards) {
    if (guards_) guards_->running = limit;
  }
  ~RunningStatement() {
    if (guards_) guards_->running = nullptr;
  }
  RunningStatement(const RunningStatement&) = delete;
  RunningStatement& operator=(const RunningStatement&) = delete;

 private:
  UntrustedGuards* guards_;
};

}  // namespace

template <class OnRow>
std::size_t Database::stepRows(std::string_view sql, const SQLParams& params, std::optional<int64_t> maxRows,
                               std::optional<double> timeoutSeconds, std::stop_token stop, OnRow&& onRow) {
  std::lock_guard guard(lock_);
  QueryDeadline limit{UINT64_MAX, stop, untrusted_ ? &untrusted_->fullTextTerms : nullptr};
  // An untrusted connection always watches its statements: the handler also starts each step's
  // count of full-text terms.
  const bool limited =
      (timeoutSeconds.has_value() || stop.stop_possible() || untrusted_ != nullptr) && handle_ != nullptr;
  if (limited) {
    if (timeoutSeconds) limit.deadline = deadlineAfter(*timeoutSeconds);
    sqlite3_progress_handler(handle_, untrusted_ ? kUntrustedProgressInterval : kProgressInterval,
                             sqliteDeadlineHandler, &limit);
  }
  if (stop.stop_requested()) {
    if (limited) sqlite3_progress_handler(handle_, 0, nullptr, nullptr);
    throw DatabaseError::interrupted();
  }
  sqlite3_stmt* stmt = nullptr;
  KeptStatement* kept = nullptr;
  try {
    stmt = prepareAndBind(sql, params, true, &kept);
  } catch (...) {
    if (limited) sqlite3_progress_handler(handle_, 0, nullptr, nullptr);
    throw;
  }
  const StatementGuard finalize(handle_, stmt, limited);
  const RunningStatement running(untrusted_.get(), limited ? &limit : nullptr);
  // SQLite takes the connection's mutex on every call, once per column of every row; held here for
  // the whole read, each of those calls only enters it again (interrupt() needs no mutex).
  const ConnectionMutex held(handle_);

  // The columns are read once the first row is there: a kept statement whose tables changed is
  // compiled again by its first step and may then return other columns.
  std::shared_ptr<const Row::Layout> layout;
  std::size_t rows = 0;
  resetFunctionCalls();  // a change of schema compiles the statement again inside the step
  while (!maxRows || static_cast<int64_t>(rows) < *maxRows) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_INTERRUPT) throw DatabaseError::interrupted();
    if (rc != SQLITE_ROW) throw stepError(rc, sql);
    if (!layout) {
      const int columnCount = sqlite3_column_count(stmt);
      if (kept && sameColumns(kept->layout.get(), stmt, columnCount)) {
        layout = kept->layout;
      } else {
        layout = layoutOf(stmt, columnCount);
        if (kept) kept->layout = layout;
      }
    }
    onRow(stmt, layout, kept);
    ++rows;
  }
  if (kept) kept->lastRows = rows;
  return rows;
}

std::vector<Row> Database::query(std::string_view sql, const SQLParams& params,
                                 std::optional<int64_t> maxRows, std::optional<double> timeoutSeconds,
                                 std::stop_token stop) {
  std::vector<Row> rows;
  stepRows(
      sql, params, maxRows, timeoutSeconds, stop,
      [&](sqlite3_stmt* stmt, const std::shared_ptr<const Row::Layout>& layout, const KeptStatement* kept) {
        // The statement's last result is the best guess at this one's size (bounded, so that
        // one large result does not make every later call reserve as much).
        if (rows.empty() && kept) {
          std::size_t expected = std::min(kept->lastRows, kRowsReservedAtMost);
          if (maxRows)
            expected = std::min(expected, static_cast<std::size_t>(std::max<int64_t>(*maxRows, 0)));
          rows.reserve(expected);
        }
        const std::size_t columnCount = layout->columns.size();
        std::vector<SQLValue> values;
        values.reserve(columnCount);
        for (std::size_t c = 0; c < columnCount; ++c)
          values.push_back(valueOf(sqlite3_column_value(stmt, static_cast<int>(c))));
        rows.emplace_back(layout, std::move(values));
      });
  return rows;
}

std::size_t Database::forEachRow(std::string_view sql, const SQLParams& params,
                                 std::optional<int64_t> maxRows, std::optional<double> timeoutSeconds,
                                 std::stop_token stop, const std::function<void(const RowView&)>& each) {
  return stepRows(sql, params, maxRows, timeoutSeconds, stop,
                  [&](sqlite3_stmt* stmt, const std::shared_ptr<const Row::Layout>& layout,
                      const KeptStatement*) { each(RowView(stmt, layout->columns)); });
}

// The connection's mutex is held while a row is seen (see stepRows), so the column values may be
// read through their own accessors.
RowView::Type RowView::type(std::size_t column) const {
  switch (sqlite3_value_type(sqlite3_column_value(stmt_, static_cast<int>(column)))) {
    case SQLITE_INTEGER:
      return Type::integer;
    case SQLITE_FLOAT:
      return Type::real;
    case SQLITE_NULL:
      return Type::null;
    default:
      return Type::text;
  }
}

RowView::Cell RowView::cell(std::size_t column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, static_cast<int>(column));
  Cell cell;
  switch (sqlite3_value_type(value)) {
    case SQLITE_INTEGER:
      cell.type = Type::integer;
      cell.integer = sqlite3_value_int64(value);
      break;
    case SQLITE_FLOAT:
      cell.type = Type::real;
      cell.real = sqlite3_value_double(value);
      break;
    case SQLITE_NULL:
      break;
    default: {
      cell.type = Type::text;
      const unsigned char* text = sqlite3_value_text(value);
      const int bytes = sqlite3_value_bytes(value);
      if (text != nullptr && bytes > 0)
        cell.text = {reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)};
    }
  }
  return cell;
}

SQLValue RowView::value(std::size_t column) const {
  return valueOf(sqlite3_column_value(stmt_, static_cast<int>(column)));
}

std::int64_t RowView::integer(std::size_t column) const {
  return sqlite3_value_int64(sqlite3_column_value(stmt_, static_cast<int>(column)));
}

double RowView::real(std::size_t column) const {
  return sqlite3_value_double(sqlite3_column_value(stmt_, static_cast<int>(column)));
}

std::string_view RowView::text(std::size_t column) const {
  sqlite3_value* value = sqlite3_column_value(stmt_, static_cast<int>(column));
  const unsigned char* text = sqlite3_value_text(value);
  const int bytes = sqlite3_value_bytes(value);
  if (text == nullptr || bytes <= 0) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes)};
}

int64_t Database::scalar(std::string_view sql, const SQLParams& params) {
  const auto rows = query(sql, params);
  if (rows.empty() || rows.front().values().empty()) return 0;
  const auto* value = rows.front().values().front().intValue();
  return value ? *value : 0;
}

void Database::transaction(const std::function<void()>& body) {
  std::lock_guard guard(lock_);
  const int64_t depth = transactionDepth_;
  if (depth == 0) {
    execute("BEGIN IMMEDIATE;");
    transactionDepth_ = 1;
    try {
      body();
      execute("COMMIT;");
    } catch (...) {
      try {
        execute("ROLLBACK;");
      } catch (...) {
        // The first error is the one that matters.
      }
      transactionDepth_ = 0;
      throw;
    }
    transactionDepth_ = 0;
    return;
  }

  const std::string name = "orvane_sp_" + std::to_string(depth + 1);
  execute("SAVEPOINT " + name + ";");
  transactionDepth_ = depth + 1;
  try {
    body();
    execute("RELEASE SAVEPOINT " + name + ";");
  } catch (...) {
    for (const std::string& undo :
         {"ROLLBACK TO SAVEPOINT " + name + ";", "RELEASE SAVEPOINT " + name + ";"}) {
      try {
        execute(undo);
      } catch (...) {
        // The first error is the one that matters.
      }
    }
    transactionDepth_ = depth;
    throw;
  }
  transactionDepth_ = depth;
}

void Database::interrupt() {
  // handle_ is fixed before the object is shared and never changes afterwards.
  if (handle_) sqlite3_interrupt(handle_);
}

int64_t Database::transactionDepth() const {
  std::lock_guard guard(lock_);
  return transactionDepth_;
}

std::optional<std::filesystem::path> Database::sharedFile() const {
  std::lock_guard guard(lock_);
  if (untrusted_ || transactionDepth_ > 0 || !sqlite3_get_autocommit(handle_)) return std::nullopt;
  const char* file = sqlite3_db_filename(handle_, "main");
  if (!file || !*file) return std::nullopt;
  return std::filesystem::path(file);
}

std::shared_ptr<Database> Database::openBeside(const std::optional<std::filesystem::path>& file) {
  if (!file) return nullptr;
  try {
    return open(*file, true);
  } catch (const DatabaseError&) {
    return nullptr;
  }
}

int64_t Database::lastInsertRowid() {
  std::lock_guard guard(lock_);
  return handle_ ? sqlite3_last_insert_rowid(handle_) : 0;
}

int64_t Database::changes() {
  std::lock_guard guard(lock_);
  return handle_ ? sqlite3_changes64(handle_) : 0;
}

}  // namespace orvane
