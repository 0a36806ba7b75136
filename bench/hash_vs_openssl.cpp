// Hashing throughput of the library's SHA-256 on a 1 GiB file, next to `openssl dgst -sha256` on
// the same file in the same run. The file is read once beforehand so both read from the page cache.
//
// usage: bench_hash_vs_openssl WORK_FOLDER [mebibytes]

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/library/library.h"
#include "core/platform/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// Fills the file with pseudo-random bytes, one 1 MiB block at a time, so memory use stays the same
// for every size. The fixed seed repeats the same content for a given size. A failed open or write
// ends the process, so callers need no result to check.
void writeFile(const std::filesystem::path& file, std::size_t mebibytes) {
  std::vector<unsigned char> block(1 << 20);
  std::mt19937_64 rng(42);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror("open");
    std::exit(1);
  }
  for (std::size_t i = 0; i < mebibytes; ++i) {
    // Each draw supplies eight bytes. The block size is a multiple of 8, so the last copy starts
    // at 1048568 and ends exactly at the block's end.
    for (std::size_t j = 0; j < block.size(); j += 8) {
      const std::uint64_t v = rng();
      std::copy_n(reinterpret_cast<const unsigned char*>(&v), 8, block.data() + j);
    }
    // A short count ends the run just as -1 does, so a partly written block is not accepted.
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      std::perror("write");
      std::exit(1);
    }
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s WORK_FOLDER [mebibytes]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path file = std::filesystem::path(argv[1]) / "one-gib.bin";
  const std::size_t mebibytes = argc > 2 ? static_cast<std::size_t>(std::atoi(argv[2])) : 1024;
  writeFile(file, mebibytes);
  const double mib = static_cast<double>(mebibytes);

  std::string ours;
  std::string theirs;
  // Warm-up: both read the whole file once.
  ours = orvane::Library::sha256(file);
  const std::vector<std::string> command{"openssl", "dgst", "-sha256", file.string()};
  theirs = orvane::platform::runChildProcess(command).output;

  std::vector<double> ourTimes;
  std::vector<double> opensslTimes;
  // The two take turns within each round, so a slow change in machine load falls on both. The
  // openssl time includes starting its process and collecting its output.
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    ours = orvane::Library::sha256(file);
    ourTimes.push_back(seconds(Clock::now() - start));
    start = Clock::now();
    const auto result = orvane::platform::runChildProcess(command);
    opensslTimes.push_back(seconds(Clock::now() - start));
    theirs = result.output;
  }
  // The command prints a label along with the digest, so ours is searched for inside its output
  // instead of compared for equality.
  if (theirs.find(ours) == std::string::npos) {
    std::fprintf(stderr, "digests differ: %s vs %s\n", ours.c_str(), theirs.c_str());
    return 1;
  }
  // The fastest round is the one least disturbed by other work on the machine.
  const double ourBest = *std::min_element(ourTimes.begin(), ourTimes.end());
  const double opensslBest = *std::min_element(opensslTimes.begin(), opensslTimes.end());
  std::printf("file: %.0f MiB, digest %s\n", mib, ours.c_str());
  std::printf("library sha256:        best %.3f s  %7.0f MiB/s\n", ourBest, mib / ourBest);
  std::printf("openssl dgst -sha256:  best %.3f s  %7.0f MiB/s\n", opensslBest, mib / opensslBest);
  // Above 1 the library is faster: 2.0 s for openssl against 1.6 s gives 1.250.
  std::printf("RESULT hash_vs_openssl %.3f ratio\n", opensslBest / ourBest);
  std::filesystem::remove(file);
  return 0;
}
