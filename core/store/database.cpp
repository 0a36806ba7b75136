#include "core/store/database.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "core/store/full_text_rank.h"
#include "core/store/sqlite_memory.h"
#include "core/store/untrusted_guards.h"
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

// The statement observer: read on every statement, so a flag spares the lock while none is set.
std::atomic<bool> observing{false};
std::mutex observerLock;
Database::StatementObserver& observer() {
  static Database::StatementObserver kept;
  return kept;
}

void observe(std::string_view sql) {
  if (!observing.load(std::memory_order_acquire)) return;
  Database::StatementObserver copy;
  {
    const std::lock_guard guard(observerLock);
    copy = observer();
  }
  if (copy) copy(sql);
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

std::string columnText(const unsigned char* text, int bytes) {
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
      return SQLValue(columnText(sqlite3_value_text(value), sqlite3_value_bytes(value)));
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

namespace {

// The failure as the user is told it: what happened, in words, never SQLite's own text.
std::string sentenceFor(DatabaseError::Kind kind, const DatabaseError::Cause& cause) {
  switch (cause.code & 0xff) {
    case SQLITE_FULL:
      return "The disk is full.";
    case SQLITE_IOERR:
      if (cause.systemError == ENOSPC || cause.systemError == EDQUOT) return "The disk is full.";
      return "The database could not be read from or written to the disk.";
    case SQLITE_READONLY:
      return "The database is read-only here, so it cannot be changed.";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "The database is busy with other work. Try again in a moment.";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return "The database file is damaged.";
    case SQLITE_CANTOPEN:
      return "The database file could not be opened.";
    case SQLITE_NOMEM:
      return "There was not enough memory for the database.";
    case SQLITE_INTERRUPT:
      return "The database took too long to answer, or the work was cancelled.";
    default:
      break;
  }
  switch (kind) {
    case DatabaseError::Kind::open:
      return "The database could not be opened.";
    case DatabaseError::Kind::interrupted:
      return "The database took too long to answer, or the work was cancelled.";
    case DatabaseError::Kind::prepare:
    case DatabaseError::Kind::step:
      break;
  }
  return "The database could not complete the request.";
}

}  // namespace

DatabaseError::DatabaseError(Kind kind, std::string message, std::string sql, std::string detail, Cause cause)
    : Error(sentenceFor(kind, cause)),
      kind_(kind),
      message_(std::move(message)),
      sql_(std::move(sql)),
      detail_(std::move(detail)),
      cause_(cause) {}

DatabaseError DatabaseError::open(std::string message, Cause cause) {
  std::string text = "SQLite open failed: " + message;
  return DatabaseError(Kind::open, std::move(message), {}, std::move(text), cause);
}

DatabaseError DatabaseError::prepare(std::string message, std::string_view sql, Cause cause) {
  std::string text = "SQLite prepare failed: " + message + "\n" + text::prefixCharacters(sql, 300);
  return DatabaseError(Kind::prepare, std::move(message), std::string(sql), std::move(text), cause);
}

DatabaseError DatabaseError::step(std::string message, std::string_view sql, bool cancelled, Cause cause) {
  std::string text = "SQLite step failed: " + message + "\n" + text::prefixCharacters(sql, 300);
  DatabaseError error(Kind::step, std::move(message), std::string(sql), std::move(text), cause);
  error.cancelled_ = cancelled;
  return error;
}

DatabaseError DatabaseError::bound(std::string message, std::string_view sql) {
  DatabaseError error = step(std::move(message), sql);
  error.atBound_ = true;
  return error;
}

std::string failureDetail(const std::exception& error) {
  if (const auto* database = dynamic_cast<const DatabaseError*>(&error)) return database->detail();
  return error.what();
}

DatabaseError DatabaseError::interrupted() {
  return DatabaseError(Kind::interrupted, {}, {}, "SQLite query exceeded its time limit or was cancelled.",
                       {});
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

// SQLite counts the memory it takes under one lock for the whole process, which connections
// reading side by side on several threads then wait on; nothing here reads the count. SQLite takes
// the setting only before its first use in the process, so every way of opening a connection
// makes it before anything else (the untrusted one registers a file system first).
// A process that bounds SQLite's memory keeps the count instead (keepSQLiteMemoryCount), and
// makes that choice first: the once-only setting is whichever way comes first.
std::once_flag libraryConfigured;

void configureLibrary() {
  // Refused (SQLITE_MISUSE) only when something outside this class used SQLite first, which
  // costs nothing but the count staying on.
  std::call_once(libraryConfigured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

}  // namespace

bool keepSQLiteMemoryCount() {
  bool kept = false;
  std::call_once(libraryConfigured, [&] { kept = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1) == SQLITE_OK; });
  return kept;
}

std::shared_ptr<Database> Database::open(const std::filesystem::path& path, bool readOnly) {
  return openWith(path, readOnly, nullptr);
}

std::shared_ptr<Database> Database::openWith(const std::filesystem::path& path, bool readOnly,
                                             const char* vfs) {
  configureLibrary();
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
    const DatabaseError::Cause cause{rc, handle ? sqlite3_system_errno(handle) : 0};
    sqlite3_close_v2(handle);
    throw DatabaseError::open(std::move(message), cause);
  }
  db->handle_ = handle;
  sqlite3_busy_timeout(handle, kBusyTimeoutMs);
  db->execute("PRAGMA foreign_keys = ON;");
  // The records' full-text table is ranked with it rather than bm25(): same order, far cheaper
  // for a common word. Without FTS5 the schema cannot be made anyway.
  FullTextRank::install(handle, "search");
  return db;
}

std::shared_ptr<Database> Database::openUntrusted(const std::filesystem::path& path, Snippets snippets) {
  configureLibrary();
  auto untrusted = std::make_unique<UntrustedGuards>();
  untrusted->refuseSnippets = snippets == Snippets::refused;
  untrusted->registerTemporaryStore();
  std::shared_ptr<Database> db = openWith(path, true, untrusted->temporary.name.c_str());
  db->untrusted_ = std::move(untrusted);
  // Temporary data goes through the connection's file system, which keeps it in memory under a
  // cap; held in the page cache instead (temp_store MEMORY), nothing would bound it. Set first:
  // a change of it drops the temporary views.
  db->execute("PRAGMA temp_store = FILE;");
  db->untrusted_->showFileNamesOnly(db->handle_);
  db->execute("PRAGMA query_only = ON;");
  db->untrusted_->install(db->handle_);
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
  if (untrusted_) untrusted_->reset();
}

std::string Database::connectionMessage() const {
  return handle_ ? sqlite3_errmsg(handle_) : "closed database";
}

void Database::observeStatements(StatementObserver next) {
  const std::lock_guard guard(observerLock);
  observing.store(static_cast<bool>(next), std::memory_order_release);
  observer() = std::move(next);
}

DatabaseError::Cause Database::failureCause() const {
  if (!handle_) return {};
  return {sqlite3_extended_errcode(handle_), sqlite3_system_errno(handle_)};
}

void Database::execute(std::string_view script) {
  observe(script);
  std::lock_guard guard(lock_);
  if (!handle_) throw DatabaseError::step("closed database", script);
  const std::string sql(script);
  resetFunctionCalls();
  char* error = nullptr;
  const int rc = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : connectionMessage();
    sqlite3_free(error);
    throw DatabaseError::step(std::move(message), script, rc == SQLITE_INTERRUPT, failureCause());
  }
  sqlite3_free(error);
}

sqlite3_stmt* Database::prepareAndBind(std::string_view sql, const SQLParams& params,
                                       bool interruptedIsCancel, KeptStatement** kept) {
  observe(sql);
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
      if (untrusted_)
        if (auto refusal = untrusted_->refusal()) throw DatabaseError::prepare(std::move(*refusal), sql);
      // An interrupt meant for this statement can land while it is still being compiled; it then
      // fails the way an interrupted run of the statement does.
      if (prepared == SQLITE_INTERRUPT) {
        if (interruptedIsCancel) throw DatabaseError::interrupted();
        throw DatabaseError::step(std::move(message), sql, true, failureCause());
      }
      throw DatabaseError::prepare(std::move(message), sql, failureCause());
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
  const DatabaseError::Cause cause = failureCause();
  if (rc == SQLITE_ERROR || rc == SQLITE_SCHEMA) {
    const std::string text(sql);
    sqlite3_stmt* fresh = nullptr;
    const int prepared = sqlite3_prepare_v2(handle_, text.c_str(), -1, &fresh, nullptr);
    std::string why = prepared == SQLITE_OK ? std::string() : connectionMessage();
    const DatabaseError::Cause whyCause = failureCause();
    sqlite3_finalize(fresh);
    if (prepared != SQLITE_OK && prepared != SQLITE_INTERRUPT)
      return DatabaseError::prepare(std::move(why), sql, whyCause);
  }
  return DatabaseError::step(std::move(message), sql, rc == SQLITE_INTERRUPT, cause);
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
    const DatabaseError::Cause cause = failureCause();
    try {
      execute("DETACH DATABASE " + std::string(schema) + ";");
    } catch (const DatabaseError&) {
    }
    throw DatabaseError::open(message, cause);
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

std::optional<std::filesystem::path> Database::file() const {
  std::lock_guard guard(lock_);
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
