#include "core/store/untrusted_guards.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/database.h"

namespace orvane {

// The monotonic clock that stands still while the machine sleeps.
uint64_t monotonicNanoseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

extern "C" int sqliteDeadlineHandler(void* context) {
  if (context == nullptr) return 0;
  const auto* limit = static_cast<const QueryDeadline*>(context);
  if (limit->fullTextTerms != nullptr) *limit->fullTextTerms = 0;
  // A stop that lands between statements would be lost by sqlite3_interrupt alone (the engine
  // clears it when the next statement starts); the handler sees it whenever it comes.
  if (limit->stop.stop_requested()) return 1;
  return monotonicNanoseconds() >= limit->deadline ? 1 : 0;
}

namespace {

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
void registerTemporaryFileSystem(TemporaryStore& store) {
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

UntrustedGuards::~UntrustedGuards() {
  for (auto& [key, stmt] : builtinStatements) sqlite3_finalize(stmt);
  if (builtins) sqlite3_close_v2(builtins);
  if (temporary.real) sqlite3_vfs_unregister(&temporary.vfs);
}

void UntrustedGuards::registerTemporaryStore() {
  registerTemporaryFileSystem(temporary);
}

void UntrustedGuards::reset() {
  functionCalls = 0;
  tooManyCalls = false;
  refused.clear();
  fullTextTerms = 0;
  tooManyTerms = false;
  temporary.full = false;
}

std::optional<std::string> UntrustedGuards::refusal() const {
  if (tooManyCalls)
    return "a statement may call functions at most " + std::to_string(kUntrustedFunctionCalls) + " times";
  if (sqlite3_strnicmp(refused.c_str(), "pragma_", 7) == 0)
    return "the pragma functions (" + refused + ") are not available to this connection";
  if (!refused.empty())
    return refused + "() is not available to this connection; search_records shows matches in context";
  return std::nullopt;
}

std::optional<std::string> UntrustedGuards::boundMet() const {
  if (tooManyTerms)
    return "a full-text query may have at most " + std::to_string(kUntrustedFullTextTerms) +
           " words and phrases";
  if (temporary.full)
    return "a statement may keep at most " + std::to_string(kUntrustedTemporaryBytes / (1024 * 1024)) +
           " MiB of temporary data";
  return std::nullopt;
}

namespace {

// The columns that hold the path of a file read into the library, absolute when the file lay
// outside the records folder.
struct PathColumn {
  const char* table;
  const char* column;
};
constexpr PathColumn kPathColumns[] = {
    {"health_imports", "file"},
    {"health_ecg", "path"},
    {"manual_imports", "file"},
    {"manual_measurements", "source_file"},
};

// A name quoted as an SQL identifier.
std::string identifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + '"';
}

// Where a table's column stands in kPathColumns; nothing when it holds no path.
std::optional<std::size_t> pathColumnIndex(const char* table, const char* column) {
  for (std::size_t i = 0; i < std::size(kPathColumns); ++i)
    if (sqlite3_stricmp(table, kPathColumns[i].table) == 0 &&
        sqlite3_stricmp(column, kPathColumns[i].column) == 0)
      return i;
  return std::nullopt;
}

// stored_file_name(column, rowid): the file's own name (what follows the last "/") of the path
// that the row holds in kPathColumns[column]; null for none.
void storedFileNameFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  auto* guards = static_cast<UntrustedGuards*>(sqlite3_user_data(context));
  const sqlite3_int64 column = sqlite3_value_int64(argv[0]);
  if (column < 0 || column >= sqlite3_int64(std::size(kPathColumns)) ||
      sqlite3_value_type(argv[1]) != SQLITE_INTEGER)
    return sqlite3_result_null(context);
  const PathColumn& path = kPathColumns[column];
  const std::string sql =
      "SELECT " + identifier(path.column) + " FROM main." + identifier(path.table) + " WHERE rowid = ?";
  sqlite3_stmt* read = nullptr;
  // Read on the statement's own connection, past the authorizer: only the name leaves here.
  guards->readingPath = true;
  if (sqlite3_prepare_v2(sqlite3_context_db_handle(context), sql.c_str(), -1, &read, nullptr) == SQLITE_OK &&
      sqlite3_bind_int64(read, 1, sqlite3_value_int64(argv[1])) == SQLITE_OK &&
      sqlite3_step(read) == SQLITE_ROW && sqlite3_column_type(read, 0) != SQLITE_NULL) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(read, 0));
    const char* slash = text ? std::strrchr(text, '/') : nullptr;
    sqlite3_result_text(context, slash ? slash + 1 : text, -1, SQLITE_TRANSIENT);
  } else {
    sqlite3_result_null(context);
  }
  sqlite3_finalize(read);
  guards->readingPath = false;
}

// Statements of an untrusted connection may read, but never reach outside the database file,
// change the connection's own settings or make values of any size from nothing. The pragma
// functions are refused whole: pragma_database_list names the file and with it the user's home
// folder, pragma_integrity_check reads the whole file in one call, and none of them says anything
// about the records that the tables do not.
extern "C" int untrustedAuthorizer(void* context, int action, const char* arg1, const char* arg2,
                                   const char* database, const char*) {
  auto* guards = static_cast<UntrustedGuards*>(context);
  const auto refuse = [&](const char* name) {
    if (guards != nullptr && guards->refused.empty()) guards->refused = name;
    return SQLITE_DENY;
  };
  switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
      return SQLITE_DENY;
    case SQLITE_PRAGMA:
      // "PRAGMA name = value" and "PRAGMA name(value)" set something; a bare name only reads.
      return arg2 != nullptr ? SQLITE_DENY : SQLITE_OK;
    case SQLITE_READ:
      // A pragma function is read as a table of its own name, even by count(*).
      if (arg1 != nullptr && sqlite3_strnicmp(arg1, "pragma_", 7) == 0) return refuse(arg1);
      // A path column of the library reads as null but to the function that gives its views the
      // file's name: a view, a subquery or a WITH table of any name reads it as null too.
      if (arg1 != nullptr && arg2 != nullptr && pathColumnIndex(arg1, arg2) &&
          (database == nullptr || sqlite3_stricmp(database, "temp") != 0) &&
          (guards == nullptr || !guards->readingPath))
        return SQLITE_IGNORE;
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      if (arg2 == nullptr) return SQLITE_OK;
      for (const char* refused : {"load_extension", "fts3_tokenizer", "zeroblob", "randomblob"})
        if (sqlite3_stricmp(arg2, refused) == 0) return SQLITE_DENY;
      if (guards != nullptr && guards->refuseSnippets)
        for (const char* refused : {"highlight", "snippet"})
          if (sqlite3_stricmp(arg2, refused) == 0) return refuse(refused);
      if (guards != nullptr && ++guards->functionCalls > kUntrustedFunctionCalls) {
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

}  // namespace

void UntrustedGuards::showFileNamesOnly(sqlite3* handle) {
  // Not deterministic: the row it reads may change between statements.
  if (sqlite3_create_function_v2(handle, "stored_file_name", 2, SQLITE_UTF8 | SQLITE_INNOCUOUS, this,
                                 storedFileNameFunction, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw DatabaseError::open("cannot add stored_file_name");
  std::vector<std::string> tables;
  for (const PathColumn& path : kPathColumns)
    if (std::find(tables.begin(), tables.end(), path.table) == tables.end()) tables.emplace_back(path.table);
  for (const std::string& table : tables) {
    // The table's columns as they are now, in their order, so that "SELECT *" reads the same.
    std::string columns;
    sqlite3_stmt* info = nullptr;
    const std::string pragma = "PRAGMA main.table_info(" + identifier(table) + ")";
    if (sqlite3_prepare_v2(handle, pragma.c_str(), -1, &info, nullptr) != SQLITE_OK) {
      sqlite3_finalize(info);
      throw DatabaseError::open("cannot read the columns of " + table);
    }
    while (sqlite3_step(info) == SQLITE_ROW) {
      const std::string column = reinterpret_cast<const char*>(sqlite3_column_text(info, 1));
      if (!columns.empty()) columns += ", ";
      const auto index = pathColumnIndex(table.c_str(), column.c_str());
      columns += index ? "stored_file_name(" + std::to_string(*index) + ", rowid) AS " + identifier(column)
                       : identifier(column);
    }
    sqlite3_finalize(info);
    // A library without the table has nothing to hide.
    if (columns.empty()) continue;
    const std::string view =
        "CREATE TEMP VIEW " + identifier(table) + " AS SELECT " + columns + " FROM main." + identifier(table);
    if (sqlite3_exec(handle, view.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw DatabaseError::open("cannot hide the paths of " + table);
  }
  // The library's views that read such a table read it in its own schema, where the path reads as
  // null: each is made again in front of itself, where the table's name finds the view above.
  std::string readsPaths;
  for (const std::string& table : tables) {
    readsPaths += readsPaths.empty() ? "" : " OR ";
    readsPaths += "instr(lower(sql), '" + table + "') > 0";  // our own names, in lower case
  }
  const std::string list =
      "SELECT sql FROM main.sqlite_master WHERE type = 'view' AND sql LIKE 'CREATE VIEW %' AND (" +
      readsPaths + ")";
  std::vector<std::string> views;
  sqlite3_stmt* read = nullptr;
  if (sqlite3_prepare_v2(handle, list.c_str(), -1, &read, nullptr) != SQLITE_OK) {
    sqlite3_finalize(read);
    throw DatabaseError::open("cannot read the views of the library");
  }
  while (sqlite3_step(read) == SQLITE_ROW)
    views.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)));
  sqlite3_finalize(read);
  for (const std::string& definition : views) {
    const std::string view = "CREATE TEMP VIEW" + definition.substr(std::string_view("CREATE VIEW").size());
    if (sqlite3_exec(handle, view.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      throw DatabaseError::open("cannot show the file names of the library's views");
  }
}

void UntrustedGuards::install(sqlite3* handle) {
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
  sqlite3_limit(handle, SQLITE_LIMIT_SQL_LENGTH, static_cast<int>(Database::untrustedStatementBytes));
  countFullTextTerms(handle, *this);

  if (sqlite3_open_v2(":memory:", &builtins, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK)
    throw DatabaseError::open("cannot open the connection of built-in functions");
  // The functions' own bound, in bytes: a pattern of the most characters, each of four bytes.
  const int patternBytes = static_cast<int>(kUntrustedPatternCharacters * 4);
  for (sqlite3* connection : {handle, builtins}) {
    sqlite3_limit(connection, SQLITE_LIMIT_LENGTH, static_cast<int>(kUntrustedLengthLimit));
    sqlite3_limit(connection, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, patternBytes);
  }
  constexpr int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  for (const char* name : {"printf", "format"}) {
    if (sqlite3_create_function_v2(handle, name, -1, flags, this, boundedPrintf, nullptr, nullptr, nullptr) !=
        SQLITE_OK)
      throw DatabaseError::open(std::string("cannot bound ") + name);
  }
  for (const PatternFunction& function : kPatternFunctions) {
    auto* call = new PatternCall{&function, this};
    // SQLite frees the call's data when the function goes, even when registering it fails.
    if (sqlite3_create_function_v2(handle, function.name, function.argc, flags, call, boundedPatternFunction,
                                   nullptr, nullptr,
                                   [](void* data) { delete static_cast<PatternCall*>(data); }) != SQLITE_OK)
      throw DatabaseError::open(std::string("cannot bound ") + function.name);
  }
  for (const JsonPathFunction& function : kJsonPathFunctions) {
    auto* call = new JsonPathCall{&function, this};
    if (sqlite3_create_function_v2(handle, function.name, function.argc, flags, call, boundedJsonPathFunction,
                                   nullptr, nullptr,
                                   [](void* data) { delete static_cast<JsonPathCall*>(data); }) != SQLITE_OK)
      throw DatabaseError::open(std::string("cannot bound ") + function.name);
  }
  if (sqlite3_create_function_v2(handle, "json_patch", 2, flags, this, boundedJsonPatch, nullptr, nullptr,
                                 nullptr) != SQLITE_OK)
    throw DatabaseError::open("cannot bound json_patch");
  if (sqlite3_set_authorizer(handle, untrustedAuthorizer, this) != SQLITE_OK)
    throw DatabaseError::open("cannot install the authorizer");
}

}  // namespace orvane
