// Fuzz target for the two DICOM readers, frame decoding, series grouping and the study display.
// Each input is handed to the readers as a file (an anonymous memory file); series grouping reads
// a folder, so there it is written twice into one private temporary folder.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/dicom/dicom_file.h"
#include "core/dicom/dicom_header.h"
#include "core/dicom/dicom_pixels.h"
#include "core/store/imaging_study.h"

namespace {

// The series of a folder holding the input twice, shown as a study would be.
void groupAndDisplay(const std::uint8_t* data, std::size_t size) {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::string pattern = (std::filesystem::temp_directory_path() / "dicom-fuzz-XXXXXX").string();
      if (::mkdtemp(pattern.data())) path = pattern;
    }
    ~Folder() {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
  };
  static const Folder made;
  const std::filesystem::path& folder = made.path;
  if (folder.empty()) return;
  for (const char* name : {"a.dcm", "b.dcm"})
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  orvane::ImagingStudy study;
  for (const orvane::DICOMFile::Series& series : orvane::DICOMFile::series(folder)) {
    (void)series.title();
    const orvane::DICOMFile& first = series.files.front();
    study.modality = first.string(orvane::DICOMTagNames::modality);
    study.studyDate = first.string(orvane::DICOMTagNames::studyDate);
    study.description = first.string(orvane::DICOMTagNames::studyDescription);
    study.bodyPart = first.string(orvane::DICOMTagNames::bodyPartExamined);
    study.institution = first.string(orvane::DICOMTagNames::institutionName);
    study.dicomSeries.push_back({series.number, series.description,
                                 series.modality.empty() ? std::nullopt : std::optional(series.modality),
                                 static_cast<std::int64_t>(series.files.size())});
  }
  (void)study.modalityName();
  (void)study.bodyPartName();
  (void)study.shortInstitution();
  (void)study.displayTitle();
  (void)study.rawDescription();
  (void)study.sliceStacks();
  (void)study.pictureFiles();
  (void)orvane::ImagingStudy::fromJSON(study.toJSON());
}

}  // namespace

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
  groupAndDisplay(data, size);
  return 0;
}
