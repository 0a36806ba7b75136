// Backup throughput on a generated records folder: creation (plain and encrypted), verification
// and restore, against `zip -r -6` of the same folder and `sha256sum` of every file, in one run.
// Usage: bench_backup WORK_FOLDER MIB

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#include "core/backup/backup.h"
#include "core/library/library.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

// The steady clock does not jump when the system time is adjusted. Work that goes through
// std::system is timed in full, because that call waits for the shell to finish.
double seconds(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The stream is a temporary, so the file is flushed and closed by the end of the statement, before
// the next one is made.
void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// Pictures and PDFs are incompressible noise; DICOM pixels and record files compress well.
std::uint64_t generate(const fs::path& root, std::uint64_t targetBytes) {
  // The seed is fixed, so the same target size gives the same file names and contents on each run,
  // and figures from different runs can be compared.
  std::mt19937_64 random(7);
  std::uint64_t total = 0;
  int n = 0;
  // Fills whole 8-byte words only: a size of 150,003 gets 150,000 random bytes and leaves the last
  // 3 zero.
  auto noise = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
      const std::uint64_t v = random();
      std::memcpy(bytes.data() + i, &v, 8);
    }
    return bytes;
  };
  // The size is checked before each file, so the total can pass the target by part of one file,
  // and a target of zero writes none. Every ten files hold four pictures, two DICOM images, two
  // PDFs and two JSON records.
  while (total < targetBytes) {
    const int kind = n % 10;
    std::string bytes;
    fs::path path;
    if (kind < 4) {
      bytes = noise(150'000 + random() % 100'000);
      // FF D8 is the marker that starts a JPEG; the rest stays noise.
      bytes[0] = char(0xFF);
      bytes[1] = char(0xD8);
      path = root / ("Photos/" + std::to_string(n / 500)) / ("IMG_" + std::to_string(n) + ".jpg");
    } else if (kind < 6) {
      std::string pixels(300'000, '\0');
      // Only even offsets are written, so every other byte stays zero. The value rises by one
      // every 512 bytes, with 0 to 2 of jitter, and wraps at 256: offset 1024 gives 2, 3 or 4.
      for (std::size_t i = 0; i < pixels.size(); i += 2) pixels[i] = char((i / 512 + random() % 3) & 0xFF);
      bytes = std::move(pixels);
      // DICOM puts its DICM mark after a 128-byte preamble. Exactly 23 bytes replace 23, so the
      // size stays 300,000.
      bytes.replace(128, 23, "DICM1.2.840.10008.1.2.1");
      path = root / ("Imaging/CT/series" + std::to_string(n / 200)) / ("IM" + std::to_string(n));
    } else if (kind < 8) {
      bytes = noise(60'000 + random() % 40'000);
      bytes.replace(0, 9, "%PDF-1.7\n");
      path = root / ("Scans/" + std::to_string(n / 300)) / ("scan-" + std::to_string(n) + ".pdf");
    } else {
      std::string json = "{\n  \"id\": \"" + std::to_string(n) + "\",\n  \"pages\": [\n";
      for (int p = 0; p < 40; ++p)
        json += "    {\"page\": " + std::to_string(p) + ", \"text\": \"Hemoglobin 140 g/L normal range\"},\n";
      // Each page line ends in a comma, so an empty object closes the array and keeps the JSON
      // valid.
      json += "    {}\n  ]\n}\n";
      bytes = json;
      path = root / ("Orvane/Data/records/" + std::to_string(n)) / "record.json";
    }
    writeFile(path, bytes);
    total += bytes.size();
    ++n;
  }
  std::printf("records folder: %d files, %.0f MB\n", n, double(total) / 1e6);
  return total;
}

long peakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in kilobytes. RUSAGE_SELF leaves out child processes, so the memory of
  // zip and sha256sum is not counted.
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_backup WORK_FOLDER MIB\n");
    return 2;
  }
  const fs::path work = argv[1];
  // The argument is in MiB: 512 becomes 536,870,912 bytes. The printed figures use decimal
  // megabytes instead.
  const std::uint64_t bytes = std::uint64_t(std::atoll(argv[2])) << 20;
  const fs::path root = work / "records";
  fs::create_directories(root);
  const std::uint64_t total = generate(root, bytes);
  auto library = Library::open(LibraryPaths(root), false);
  // Writes the generated files out to disk first, so that this does not overlap the timed steps.
  std::system("sync");

  const double zipSeconds = seconds([&] {
    std::system(
        ("cd '" + root.string() + "' && zip -qr -6 '" + (work / "anchor.zip").string() + "' .").c_str());
  });
  const double shaSeconds = seconds([&] {
    std::system(
        ("cd '" + root.string() + "' && find . -type f -print0 | xargs -0 sha256sum > /dev/null").c_str());
  });

  Backup::Options plain;
  // Has to run before the plain verify and restore below, which read this b.zip.
  const double createSeconds = seconds([&] { Backup::create(*library, work / "b.zip", plain, {}); });
  Backup::Options encrypted;
  encrypted.password = "benchmark password";
  const double encryptedSeconds =
      seconds([&] { Backup::create(*library, work / "b.zip.age", encrypted, {}); });
  const double verifySeconds = seconds([&] { Backup::verify(work / "b.zip", std::nullopt, {}); });
  const double verifyEncryptedSeconds =
      seconds([&] { Backup::verify(work / "b.zip.age", "benchmark password", {}); });
  // Opening an encrypted backup derives its key once (scrypt, 2^18): a fixed cost beside the
  // bytes, shown apart so that the reading itself can be compared with the unencrypted one.
  const double openEncryptedSeconds =
      seconds([&] { Backup::readManifest(work / "b.zip.age", "benchmark password"); });
  const double restoreSeconds = seconds(
      [&] { Backup::restore(work / "b.zip", std::nullopt, Backup::NewFolder{work / "restored"}, {}); });

  // Rates are based on the generated input, not on archive sizes, so every step is measured
  // against the same bytes.
  const double mb = double(total) / 1e6;
  std::printf("zip -r -6:                 %6.2f s  (%.0f MB/s), archive %.0f MB\n", zipSeconds,
              mb / zipSeconds, double(fs::file_size(work / "anchor.zip")) / 1e6);
  std::printf("sha256sum of every file:   %6.2f s  (%.0f MB/s)\n", shaSeconds, mb / shaSeconds);
  std::printf("backup, unencrypted:       %6.2f s  (%.0f MB/s), archive %.0f MB\n", createSeconds,
              mb / createSeconds, double(fs::file_size(work / "b.zip")) / 1e6);
  std::printf("backup, encrypted:         %6.2f s  (%.2fx unencrypted)\n", encryptedSeconds,
              encryptedSeconds / createSeconds);
  std::printf("verify, unencrypted:       %6.2f s  (%.0f MB/s)\n", verifySeconds, mb / verifySeconds);
  std::printf("verify, encrypted:         %6.2f s  (%.0f MB/s)\n", verifyEncryptedSeconds,
              mb / verifyEncryptedSeconds);
  // The two times come from separate runs, so their difference could be zero or negative; the
  // floor keeps the divisor positive. With 3.0 s to verify and 1.0 s to open, 2.0 s count as
  // reading.
  const double readingSeconds = std::max(0.001, verifyEncryptedSeconds - openEncryptedSeconds);
  std::printf("  of which opening (key):  %6.2f s; the rest %.0f MB/s, %.2fx unencrypted\n",
              openEncryptedSeconds, mb / readingSeconds, readingSeconds / verifySeconds);
  std::printf("restore into a new folder: %6.2f s  (%.0f MB/s)\n", restoreSeconds, mb / restoreSeconds);
  std::printf("peak resident memory:      %ld MB\n", peakMegabytes());
  // Below 1 means the plain backup was faster than zip: 5 s against 10 s prints 0.50.
  std::printf("RESULT backup_vs_zip %.2f ratio\n", createSeconds / zipSeconds);
  return 0;
}
