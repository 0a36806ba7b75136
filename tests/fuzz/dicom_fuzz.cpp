// libFuzzer target for the two DICOM readers and frame decoding. Each input is handed to them as
// a file (an anonymous memory file, so nothing touches the disk).

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/dicom/dicom_file.h"
#include "core/dicom/dicom_header.h"
#include "core/dicom/dicom_pixels.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("dicom-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  (void)orvane::DICOMHeader::read(path);
  if (auto file = orvane::DICOMFile::read(path)) {
    (void)file->windowCenter();
    (void)file->laterality();
    // Only frames small enough to decode quickly; the size limit itself is tested elsewhere.
    if (file->rows() * file->columns() <= 1 << 20 && file->frames() <= 4) {
      for (std::int64_t frame = 0; frame < 2; ++frame) {
        try {
          const orvane::DICOMPixels pixels = file->pixels(frame);
          const auto window = pixels.autoWindow();
          (void)pixels.image(window.center, window.width, true);
        } catch (const orvane::DICOMFile::DecodeError&) {
        }
      }
    }
  }
  ::close(fd);
  return 0;
}
