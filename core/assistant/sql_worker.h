#pragma once

// The program's side of the statement worker (orvane-sql-worker, sql_worker_server.h): a small
// program of ours with the untrusted read-only connection inside and a memory limit of its own,
// kept running between calls. This side starts it, waits for its answer no longer than the
// statement's time limit, ends it on a stop, and starts another for the next statement; however a
// statement behaves while it is compiled or run, its memory is never this process's.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/assistant/sql_worker_protocol.h"
#include "core/store/database.h"

namespace orvane {

namespace platform {
class HelperProcess;
}

class SQLWorker {
 public:
  static constexpr const char* programName = "orvane-sql-worker";
  // The most the rows of one answer may take in this process once read.
  static constexpr std::size_t rowsBytes = 32u << 20;
  // How long after the time limit the worker may still answer before it is ended: the worker
  // ends a running statement itself at the limit, and is ended when it cannot (while compiling).
  static constexpr double graceSeconds = 0.25;

  // The worker program: the one beside this program, unless setProgram named another.
  static std::filesystem::path program();
  // Names the worker for programs that do not lie beside one (tests and benchmarks name the one
  // their build made); an empty path gives back the one beside. Set before any worker starts.
  static void setProgram(std::filesystem::path program);

  // Nothing is started until the first statement.
  explicit SQLWorker(std::filesystem::path database, std::filesystem::path program = SQLWorker::program());
  ~SQLWorker();
  SQLWorker(const SQLWorker&) = delete;
  SQLWorker& operator=(const SQLWorker&) = delete;

  // The sql_query tool's text for a statement that passed the SELECT test: its rows, or
  // "SQL error: " and why it failed. Never throws.
  std::string toolText(std::string_view statement, double timeLimit, std::stop_token stop = {});
  // At most `maxRows` rows of the statement, of at most `maxColumns` columns (a wider answer is
  // refused before it is read) and `rowsBytes` once read. Throws SQLWorkerError with the
  // failure's text (as DatabaseError::what() would give it).
  std::vector<Row> rows(std::string_view statement, std::int64_t maxRows, double timeLimit,
                        std::stop_token stop = {}, std::size_t maxColumns = SIZE_MAX);

 private:
  // Sends one request and returns the answer's payload, which stays valid until the next request,
  // or throws SQLWorkerError. Called with lock_ held.
  std::string_view exchange(SQLWorkerProtocol::Request kind, std::string_view statement, std::int64_t maxRows,
                            double timeLimit, std::stop_token stop);
  // Starts a worker and waits for it to be ready, no later than `deadline`.
  void start(std::stop_token stop, std::chrono::steady_clock::time_point deadline);
  // Bounds the wait of an answer's first read on the worker's answers (set only when it changes).
  void limitFirstRead(double seconds);
  // Moves the worker to the processor this thread runs on, when it is elsewhere.
  void keepBesideCaller();

  std::filesystem::path database_;
  std::filesystem::path program_;
  std::mutex lock_;
  std::unique_ptr<platform::HelperProcess> process_;
  // The last frame read from the worker, kept with its room for the next.
  std::string received_;
  // The receive timeout set on the socket of the worker's answers, in microseconds (0: none).
  std::int64_t receiveTimeout_ = 0;
  // The processor the worker is kept on (-1: any).
  int workerProcessor_ = -1;
};

}  // namespace orvane
