// Study header reading over a folder of DICOM files: files per second and bytes read per file.
//   bench_dicom_headers generate DIR COUNT SIZE   writes COUNT image files of SIZE bytes
//   bench_dicom_headers read DIR                  reads the header of every file in DIR

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/dicom/dicom_header.h"
#include "tests/support/dicom_builder.h"

namespace {

using namespace orvane::fixtures;

int generate(const std::filesystem::path& dir, int count, std::size_t size) {
  std::filesystem::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    DicomElements d;
    // Elements are added in ascending tag order, as DICOM requires within a data set; keep it when
    // adding one. ISO_IR 192 declares UTF-8, which the two escaped bytes in the institution name
    // rely on.
    d.text(tagOf(0x0008, 0x0005), "CS", "ISO_IR 192")
        .text(tagOf(0x0008, 0x0008), "CS", "ORIGINAL\\PRIMARY\\AXIAL")
        .text(tagOf(0x0008, 0x0016), "UI", "1.2.840.10008.5.1.4.1.1.4")
        .text(tagOf(0x0008, 0x0018), "UI", "1.2.826.0.1.3680043.2.1125.7." + std::to_string(i))
        .text(tagOf(0x0008, 0x0020), "DA", "20240105")
        .text(tagOf(0x0008, 0x0030), "TM", "101500")
        .text(tagOf(0x0008, 0x0060), "CS", "MR")
        .text(tagOf(0x0008, 0x0070), "LO", "Maker")
        .text(tagOf(0x0008, 0x0080), "LO", "Fakultn\xC3\xA1 nemocnica Sever")
        .text(tagOf(0x0008, 0x1030), "LO", "MR kolena")
        .text(tagOf(0x0008, 0x103E), "LO", "PD SPAIR sag");
    // One coded item, used twice below, so a reader has to get past a nested sequence to reach the
    // patient and series elements.
    DicomElements code;
    code.text(tagOf(0x0008, 0x0100), "SH", "RPID").text(tagOf(0x0008, 0x0102), "SH", "RADLEX");
    // All files share one study UID and are dealt out over 12 series: files 0, 12 and 24 fall into
    // series number 1.
    d.sequence(tagOf(0x0008, 0x1032), {code, code}, true, true)
        .text(tagOf(0x0010, 0x0010), "PN", "Test^Patient")
        .text(tagOf(0x0018, 0x0015), "CS", "KNEE")
        .text(tagOf(0x0018, 0x0050), "DS", "3")
        .text(tagOf(0x0018, 0x0080), "DS", "3000")
        .text(tagOf(0x0018, 0x0081), "DS", "30")
        .text(tagOf(0x0020, 0x000D), "UI", "1.2.826.0.1.3680043.2.1125.5")
        .text(tagOf(0x0020, 0x000E), "UI", "1.2.826.0.1.3680043.2.1125.6." + std::to_string(i % 12))
        .text(tagOf(0x0020, 0x0011), "IS", std::to_string(i % 12 + 1))
        .text(tagOf(0x0020, 0x0013), "IS", std::to_string(i))
        .us(tagOf(0x0028, 0x0010), {512})
        .us(tagOf(0x0028, 0x0011), {512})
        .us(tagOf(0x0028, 0x0100), {16});
    std::string file = part10(kExplicitLittleUID, d);
    // The 12 bytes are the pixel element's own header in explicit little endian: tag 4, "OW" 2,
    // reserved 2, length 4.
    const std::size_t header = file.size() + 12;
    // Sizes are unsigned, so the comparison keeps the subtraction from wrapping; a SIZE that the
    // header already fills gets 2 bytes of pixels. With a header of 900, SIZE 1000 gives 100.
    std::string pixels(size > header ? size - header : 2, '\x11');
    // DICOM values have an even length; dropping a byte leaves the file one short of SIZE rather
    // than over it.
    if (pixels.size() % 2) pixels.pop_back();
    DicomElements p;
    p.raw(tagOf(0x7FE0, 0x0010), "OW", pixels);
    file += p.data();
    // Starting at 100000 keeps the names equally long for up to 900,000 files, so sorting them as
    // text follows the instance numbers.
    writeBytes(dir / ("IM" + std::to_string(100000 + i)), file);
  }
  return 0;
}

// Bytes this process has read through read(2) and pread(2) so far.
long long bytesRead() {
  // The kernel lists pairs such as "rchar: 1234", a running total for the process, so callers
  // subtract two readings. Memory-mapped reads don't count in it.
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

int readAll(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) files.push_back(entry.path());
  // Directory order is unspecified; sorting makes each run read the files in the same order.
  std::sort(files.begin(), files.end());
  std::size_t tags = 0;
  // Taken before the clock starts, and again after it stops, so reading the counter adds nothing
  // to the time.
  const long long before = bytesRead();
  const auto start = std::chrono::steady_clock::now();
  for (const auto& f : files) tags += orvane::DICOMHeader::read(f).size();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long long read = bytesRead() - before;
  std::printf("orvane: %zu files, %zu tags, %.3f s, %.0f files/s, %.0f bytes read per file\n", files.size(),
              tags, seconds, files.size() / seconds,
              static_cast<double>(read) / static_cast<double>(files.size()));
  std::printf("SECONDS %.6f\n", seconds);
  // The total must come to nine tags per file, 900 for 100 files; otherwise the exit status is 1,
  // apart from the 2 for wrong usage.
  return tags == files.size() * 9 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 5) return generate(argv[2], std::stoi(argv[3]), std::stoul(argv[4]));
  if (mode == "read" && argc == 3) return readAll(argv[2]);
  std::cerr << "usage: bench_dicom_headers generate DIR COUNT SIZE | read DIR\n";
  return 2;
}
