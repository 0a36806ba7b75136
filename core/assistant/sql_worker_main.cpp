// orvane-sql-worker DATABASE: runs the statements of the assistant's model, one at a time, on a
// read-only connection to DATABASE, for the program that started it (SQLWorker) over the sockets
// it left as descriptors 3 (requests) and 4 (answers). Its memory is bounded before anything else
// happens.

#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>

#include "core/assistant/sql_worker_server.h"
#include "core/store/sqlite_memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVANE_WORKER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ORVANE_WORKER_ASAN 1
#endif

#ifdef ORVANE_WORKER_ASAN
// AddressSanitizer reserves terabytes of address space for itself, which no data limit allows; its
// own limit fails allocations instead once the resident memory passes the bound (its shadow and
// quarantine included).
extern "C" const char* __asan_default_options() {
  return "soft_rss_limit_mb=1024:allocator_may_return_null=1";
}
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATABASE (started by Orvane)\n", argv[0]);
    return 2;
  }
#ifndef ORVANE_WORKER_ASAN
  const rlimit heap{static_cast<rlim_t>(orvane::SQLWorkerServer::processHeapBytes),
                    static_cast<rlim_t>(orvane::SQLWorkerServer::processHeapBytes)};
  if (setrlimit(RLIMIT_DATA, &heap) != 0) return 1;
#endif
  // The process has one thread, which SQLite then need not guard its connections and its count
  // against: no locks are taken for each value read. Set before SQLite starts, as every setting.
  if (sqlite3_config(SQLITE_CONFIG_SINGLETHREAD) != SQLITE_OK) return 1;
  // SQLite's own bound on its memory, so that a statement past it fails with "out of memory"
  // before the process runs out, holds only while SQLite counts its memory, which the database
  // code otherwise switches off for every connection: the count is kept on first, and the worker
  // does not run without it.
  if (!orvane::keepSQLiteMemoryCount() || sqlite3_initialize() != SQLITE_OK) return 1;
  sqlite3_hard_heap_limit64(orvane::SQLWorkerServer::sqliteHeapBytes);
  return orvane::SQLWorkerServer::serve(orvane::SQLWorkerServer::requestDescriptor,
                                        orvane::SQLWorkerServer::answerDescriptor, argv[1]);
}
