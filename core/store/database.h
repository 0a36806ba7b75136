#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace orvane {

struct UntrustedGuards;

// One column value by SQLite storage class. BLOBs arrive as text (their bytes read as UTF-8).
class SQLValue {
 public:
  using Storage = std::variant<int64_t, double, std::string, std::monostate>;

  SQLValue() : value_(std::monostate{}) {}
  explicit SQLValue(int64_t v) : value_(v) {}
  explicit SQLValue(double v) : value_(v) {}
  explicit SQLValue(std::string v) : value_(std::move(v)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  bool isInt() const { return std::holds_alternative<int64_t>(value_); }
  bool isDouble() const { return std::holds_alternative<double>(value_); }
  bool isText() const { return std::holds_alternative<std::string>(value_); }

  // The payload when the value is of that case, else nullptr.
  const int64_t* intValue() const { return std::get_if<int64_t>(&value_); }
  const double* doubleValue() const { return std::get_if<double>(&value_); }
  const std::string* textValue() const { return std::get_if<std::string>(&value_); }

  const Storage& storage() const { return value_; }

  // Lenient conversions shared with Row: see Row::string, Row::int64, Row::real.
  std::optional<std::string> asString() const;
  std::optional<int64_t> asInt64() const;
  std::optional<double> asReal() const;
  // As asString, but a text is moved out rather than copied (the value keeps an empty text).
  std::optional<std::string> takeString();

  bool operator==(const SQLValue&) const = default;

 private:
  Storage value_;
};

// One result row. Column names and the name-to-position map are shared by every row of a result.
class Row {
 public:
  struct Layout {
    std::vector<std::string> columns;
    std::map<std::string, std::size_t, std::less<>> index;  // a repeated name maps to its last position
  };

  Row(std::shared_ptr<const Layout> layout, std::vector<SQLValue> values)
      : layout_(std::move(layout)), values_(std::move(values)) {}

  // The value of the named column; null when the row has no such column.
  const SQLValue& operator[](std::string_view column) const;

  // Integers in decimal, reals as their shortest round-trip text ("5.0" for 5), text as is.
  std::optional<std::string> string(std::string_view column) const { return (*this)[column].asString(); }
  // Reals truncate toward zero (absent when not finite or out of range); text only as plain digits.
  std::optional<int64_t> int64(std::string_view column) const { return (*this)[column].asInt64(); }
  // Text must be a whole C-locale floating-point number without surrounding blanks.
  std::optional<double> real(std::string_view column) const { return (*this)[column].asReal(); }

  const std::vector<std::string>& columns() const { return layout_->columns; }
  const std::vector<SQLValue>& values() const { return values_; }
  // The values to take apart once the row has been read (see SQLValue::takeString).
  std::vector<SQLValue>& values() { return values_; }
  // Position of the named column, if the row has it.
  std::optional<std::size_t> position(std::string_view column) const;

 private:
  std::shared_ptr<const Layout> layout_;
  std::vector<SQLValue> values_;
};

// A row as it is read, seen without copying its values: valid only while the row is current.
// Texts (and BLOBs, as text) are the stored bytes, not checked as UTF-8.
class RowView {
 public:
  enum class Type { integer, real, text, null };
  RowView(sqlite3_stmt* stmt, const std::vector<std::string>& columns) : stmt_(stmt), columns_(columns) {}
  const std::vector<std::string>& columns() const { return columns_; }
  std::size_t size() const { return columns_.size(); }
  Type type(std::size_t column) const;
  std::int64_t integer(std::size_t column) const;
  double real(std::size_t column) const;
  std::string_view text(std::size_t column) const;
  // A cell read with one call into SQLite (each call takes the connection's mutex): its type and,
  // as that type gives, its text (the stored bytes), integer or real.
  struct Cell {
    Type type = Type::null;
    std::string_view text;
    std::int64_t integer = 0;
    double real = 0;
  };
  Cell cell(std::size_t column) const;
  // The value as query() would have read it.
  SQLValue value(std::size_t column) const;

 private:
  sqlite3_stmt* stmt_;
  const std::vector<std::string>& columns_;
};

// What SQLite says caused a failure: its extended result code and, behind an I/O failure, the
// system's error number (0 when not known).
struct DatabaseFailureCause {
  int code = 0;
  int systemError = 0;
};

// Every failure of the database; what() is the sentence shown to the user ("The disk is full."),
// detail() the failure as SQLite gave it, with its statement, for the log and the assistant's tools.
class DatabaseError : public Error {
 public:
  enum class Kind { open, prepare, step, interrupted };
  using Cause = DatabaseFailureCause;

  static DatabaseError open(std::string message, Cause cause = {});
  static DatabaseError prepare(std::string message, std::string_view sql, Cause cause = {});
  // `cancelled`: the statement ended because the connection was interrupted.
  static DatabaseError step(std::string message, std::string_view sql, bool cancelled = false,
                            Cause cause = {});
  static DatabaseError interrupted();
  static DatabaseError bound(std::string message, std::string_view sql);

  Kind kind() const { return kind_; }
  // Whether interrupt() ended the statement: `interrupted` from a query, `step` from any other call.
  bool byInterrupt() const { return kind_ == Kind::interrupted || cancelled_; }
  // Whether the statement ended at a bound of an untrusted connection that the connection itself
  // keeps (full-text terms, temporary data): message() names it.
  bool atBound() const { return atBound_; }
  const std::string& message() const { return message_; }
  const std::string& sql() const { return sql_; }
  const Cause& cause() const { return cause_; }
  // "SQLite step failed: <SQLite's message>", a line break and the statement's first 300 characters.
  const std::string& detail() const { return detail_; }

 private:
  DatabaseError(Kind kind, std::string message, std::string sql, std::string detail, Cause cause);

  Kind kind_;
  std::string message_;
  std::string sql_;
  std::string detail_;
  Cause cause_;
  bool cancelled_ = false;
  bool atBound_ = false;
};

// A failure as a developer reads it, for the log and the assistant's tools: a DatabaseError's
// detail(), any other error's what().
std::string failureDetail(const std::exception& error);

// One statement parameter. Converts implicitly from what callers bind: nothing (NULL), text,
// integers, reals, Booleans (1 or 0) and optionals of those (absent binds NULL).
class SQLParam {
 public:
  using Storage = std::variant<std::monostate, std::string, int64_t, double>;

  SQLParam() = default;
  SQLParam(std::nullopt_t) {}
  SQLParam(std::nullptr_t) {}
  SQLParam(std::string v) : value_(std::move(v)) {}
  SQLParam(std::string_view v) : value_(std::string(v)) {}
  SQLParam(const char* v) : value_(v ? Storage(std::string(v)) : Storage()) {}
  SQLParam(bool v) : value_(int64_t{v ? 1 : 0}) {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) SQLParam(T v) {
    // An unsigned value beyond the signed range is bound by its decimal text rather than wrapped.
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
      if (v > static_cast<T>(INT64_MAX)) {
        value_ = std::to_string(v);
        return;
      }
    }
    value_ = static_cast<int64_t>(v);
  }
  template <std::floating_point T>
  SQLParam(T v) : value_(static_cast<double>(v)) {}
  template <class T>
  SQLParam(const std::optional<T>& v) {
    if (v) *this = SQLParam(*v);
  }

  const Storage& storage() const { return value_; }

 private:
  Storage value_;
};

using SQLParams = std::vector<SQLParam>;

// One SQLite connection. Every call but interrupt() is serialized on the connection's own
// recursive lock, so a connection can be shared between threads and a transaction body may call
// the connection again. Held through shared_ptr so a thread that may interrupt keeps it alive.
class Database {
 public:
  // Opens (or, when writable, creates) the file. Throws DatabaseError (open, or the step error of
  // the foreign-key pragma).
  static std::shared_ptr<Database> open(const std::filesystem::path& path, bool readOnly);
  // Opens the file read-only for statements written by someone else (the assistant's model):
  // query-only, no extensions, no attached databases, no writes through pragmas, defensive mode,
  // untrusted schema, values capped at 1 MiB, at most 64 function calls in a statement, no
  // functions that make values of any size from nothing (zeroblob, randomblob), printf/format
  // with a width or precision of at most `untrustedPrintfBound`, and instr, replace, LIKE, GLOB
  // and trim with a pattern of at most 1000 characters (fewer for LIKE, GLOB and trim on long
  // values), JSON paths of at most 1000 levels, json_patch within a product of both sizes, each of
  // which ends the statement once its time limit or stop has come, so that no run of function
  // calls outlasts a time limit or a stop by more than one call. Nothing it runs recurses without
  // a bound: statements of at most `untrustedStatementBytes`, expressions of at most 500 levels,
  // full-text queries of at most 1000 words and phrases. Temporary data (sorts, temporary indexes)
  // is held in memory, at most 64 MiB of it. The pragma functions (pragma_database_list names the
  // file) are refused, and with Snippets::refused highlight() and snippet() too. A statement that
  // meets a bound fails with a text that names it.
  // Throws DatabaseError as open() does.
  enum class Snippets { allowed, refused };
  static std::shared_ptr<Database> openUntrusted(const std::filesystem::path& path,
                                                 Snippets snippets = Snippets::allowed);
  static constexpr int64_t untrustedPrintfBound = 1000;
  static constexpr std::size_t untrustedStatementBytes = 100'000;

  // Called with the text of every statement any connection runs, on the thread that runs it,
  // before it runs: for checks of which thread does which work. One observer at a time; an empty
  // one ends observing.
  using StatementObserver = std::function<void(std::string_view sql)>;
  static void observeStatements(StatementObserver observer);

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs a script of one or more statements without parameters.
  void execute(std::string_view script);
  // Runs one statement (stepped once).
  void run(std::string_view sql, const SQLParams& params = {});
  // Reads rows; with maxRows it stops after that many, with timeoutSeconds (at least 0.05) the
  // statement is interrupted at the deadline, and as soon as `stop` is triggered (interrupted).
  std::vector<Row> query(std::string_view sql, const SQLParams& params = {},
                         std::optional<int64_t> maxRows = {}, std::optional<double> timeoutSeconds = {},
                         std::stop_token stop = {});
  // Reads rows as query() does, handing each to `each` as it is read rather than keeping them;
  // returns how many were read. An error thrown after some rows were handed over still throws.
  std::size_t forEachRow(std::string_view sql, const SQLParams& params, std::optional<int64_t> maxRows,
                         std::optional<double> timeoutSeconds, std::stop_token stop,
                         const std::function<void(const RowView&)>& each);
  // The first value of the first row when it is an integer, otherwise 0.
  int64_t scalar(std::string_view sql, const SQLParams& params = {});
  // Runs the body in a transaction ("BEGIN IMMEDIATE;"), or in a savepoint when one is already
  // open; a throwing body's work is undone and its error rethrown.
  void transaction(const std::function<void()>& body);

  template <class F>
  auto withLock(F&& body) -> decltype(std::forward<F>(body)()) {
    std::lock_guard guard(lock_);
    return std::forward<F>(body)();
  }

  // Attaches a database held in memory as `schema` (a plain name): `fill` writes its `size` bytes,
  // the image of a database file. It cannot grow (read-only use; a transaction may still name it).
  // Detach it as any other; the memory goes with it.
  void attachFromMemory(std::string_view schema, std::size_t size,
                        const std::function<void(char* data)>& fill);

  // Cancels the statement running on this connection. Takes no lock: meant for another thread.
  void interrupt();

  int64_t transactionDepth() const;
  // The file of the main database when another connection could read what this one sees: one on
  // disk with no transaction open here. Nothing for a database in memory or a temporary one.
  std::optional<std::filesystem::path> sharedFile() const;
  // The file of the main database; nothing for a database in memory or a temporary one.
  std::optional<std::filesystem::path> file() const;
  // A read-only connection to `file` (as sharedFile() gives it), for reading beside the connection
  // it came from on another thread; nothing when there is none or it cannot be opened (the caller
  // then reads through that connection). Takes no connection's lock.
  static std::shared_ptr<Database> openBeside(const std::optional<std::filesystem::path>& file);
  int64_t lastInsertRowid();
  int64_t changes();

 private:
  Database() = default;
  // open() through the named file system (nullptr: the default one).
  static std::shared_ptr<Database> openWith(const std::filesystem::path& path, bool readOnly,
                                            const char* vfs);

  // A prepared statement kept for the next call with the same text, with what its last query
  // learned: the result's column layout and how many rows it had.
  struct KeptStatement {
    sqlite3_stmt* stmt = nullptr;
    std::shared_ptr<const Row::Layout> layout;
    std::size_t lastRows = 0;
  };

  // The statement of the text, prepared once and kept for the next call with the same text, with
  // the parameters bound; the caller resets it after use. interruptedIsCancel: an interrupt while
  // compiling throws `interrupted` (query) rather than `step` (run). `kept` receives the cache
  // entry (null for a text that compiles to no statement).
  sqlite3_stmt* prepareAndBind(std::string_view sql, const SQLParams& params, bool interruptedIsCancel,
                               KeptStatement** kept = nullptr);
  // The loop under query() and forEachRow(): prepares, binds, guards the time limit and the stop,
  // and steps, calling onRow(stmt, kept layout) for each row.
  template <class OnRow>
  std::size_t stepRows(std::string_view sql, const SQLParams& params, std::optional<int64_t> maxRows,
                       std::optional<double> timeoutSeconds, std::stop_token stop, OnRow&& onRow);
  std::string connectionMessage() const;
  // What SQLite says caused the connection's last failure.
  DatabaseError::Cause failureCause() const;
  // The error of a failed step: a kept statement whose tables changed since is compiled again by
  // the step, and when that fails the caller hears what a fresh prepare would have said.
  DatabaseError stepError(int rc, std::string_view sql);
  void finalizeStatements();
  // Starts the count of function calls an untrusted connection allows one statement.
  void resetFunctionCalls();

  sqlite3* handle_ = nullptr;
  // Looks a statement up by the caller's text without copying it.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // Prepared statements by their SQL text; bulk writes run the same few statements many times.
  std::unordered_map<std::string, KeptStatement, TextHash, std::equal_to<>> statements_;
  mutable std::recursive_mutex lock_;
  int64_t transactionDepth_ = 0;
  // The bounded printf an untrusted connection runs instead of the built-in.
  std::unique_ptr<UntrustedGuards> untrusted_;
};

}  // namespace orvane
