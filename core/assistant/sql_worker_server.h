#pragma once

// The statement worker's side (the program orvane-sql-worker): a read-only connection to the
// library's database that runs the statements the assistant's model writes, one at a time, and
// answers each over the protocol of sql_worker_protocol.h.

#include <cstdint>
#include <filesystem>

namespace orvane::SQLWorkerServer {

// What SQLite may allocate in the worker (a statement past it fails with "out of memory"), and
// the worker's whole heap, SQLite's included.
constexpr std::int64_t sqliteHeapBytes = std::int64_t{256} << 20;
constexpr std::int64_t processHeapBytes = std::int64_t{512} << 20;
// A worker holding more than this after a statement ends after answering it, so that no statement
// starts in a process that an earlier one grew (sanitized builds start near it).
constexpr std::int64_t residentBytesKept = std::int64_t{160} << 20;

// The descriptors the program leaves the worker its sockets on: requests come in on the first and
// answers go out on the second (the program's side starts it with these, which it checks).
constexpr int requestDescriptor = 3;
constexpr int answerDescriptor = 4;

// Serves the requests that arrive on `input` with a connection to the database, answering on
// `output`, until `input` closes or the process holds more than `keptBytes` after an answer (its
// last); returns the program's exit status.
int serve(int input, int output, const std::filesystem::path& database,
          std::int64_t keptBytes = residentBytesKept);

}  // namespace orvane::SQLWorkerServer
