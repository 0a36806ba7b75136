// Reading a spreadsheet file into tables: time (best of several runs), cells, and memory against
// the size of the decoded tables.
//   bench_spreadsheets FILE [RUNS]
// Prints "SECONDS <best>", "FIRST_SECONDS <first run>", "CELLS <count>", "TABLE_BYTES <decoded size>" and
// "PEAK_EXTRA_BYTES <peak resident memory above the start>" (the first run happens before any other, so the
// peak is that of one read).

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "core/imports/spreadsheet.h"

namespace {

// Resident memory now, in bytes (from /proc/self/statm).
long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

long peakBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss * 1024;
}

// What the tables hold in memory: rows, cells and the text bytes that do not fit inside a cell.
std::size_t tableBytes(const std::vector<orvane::Spreadsheet::Table>& tables, std::size_t& cells) {
  std::size_t bytes = 0;
  cells = 0;
  for (const auto& table : tables) {
    bytes += sizeof(table) + table.rows.capacity() * sizeof(orvane::Spreadsheet::Row);
    for (const auto& row : table.rows) {
      bytes += row.capacity() * sizeof(orvane::Spreadsheet::Cell);
      cells += row.size();
      for (const auto& cell : row) {
        if (cell.kind() == orvane::Spreadsheet::Cell::Kind::text && cell.textValue().capacity() > 15)
          bytes += cell.textValue().capacity() + 1;
      }
    }
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: bench_spreadsheets FILE [RUNS]\n";
    return 2;
  }
  // Freed memory stays with the process between runs, as the Python side's allocator keeps its
  // arenas: the best run then measures reading, not the system handing out fresh pages (which on
  // a virtual machine can cost more than the reading; FIRST_SECONDS shows that cold run).
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  const std::string file = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const long start = std::max(residentBytes(), peakBytes());
  double best = 1e30;
  double first = 0;
  std::size_t cells = 0;
  std::size_t bytes = 0;
  long peakExtra = 0;
  for (int run = 0; run < runs; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto tables = orvane::Spreadsheet::tables(file);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best = std::min(best, seconds);
    if (run == 0) {
      first = seconds;
      bytes = tableBytes(tables, cells);
      peakExtra = peakBytes() - start;
    }
  }
  std::printf("SECONDS %.6f\nFIRST_SECONDS %.6f\nCELLS %zu\nTABLE_BYTES %zu\nPEAK_EXTRA_BYTES %ld\n", best,
              first, cells, bytes, peakExtra);
  return 0;
}
