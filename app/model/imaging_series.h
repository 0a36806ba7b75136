#pragma once

// The DICOM work of the imaging viewers, off the GUI thread: a study folder's series (headers
// only, parsed once per library revision), one image's pixels, and the windowing of large images.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QImage>
#include <QObject>
#include <QString>

#include "core/dicom/dicom_file.h"
#include "core/dicom/dicom_pixels.h"

namespace orvane::app {

class TaskRunner;

class ImagingSeries {
 public:
  using SeriesList = std::shared_ptr<const std::vector<DICOMFile::Series>>;
  using Pixels = std::shared_ptr<const DICOMPixels>;

  explicit ImagingSeries(TaskRunner& tasks) : tasks_(tasks) {}

  // The folder's series; from the cache when this revision already parsed it. `done` runs on the
  // GUI thread while `receiver` exists.
  void load(const std::filesystem::path& folder, std::int64_t revision, QObject* receiver,
            std::function<void(SeriesList)> done);
  // Frame 0 of the file; `failed` gets the sentence to show.
  void decode(const DICOMFile& file, QObject* receiver, std::function<void(Pixels)> done,
              std::function<void(QString)> failed);
  // The windowed picture made on a worker (a null image when none can be made).
  void render(Pixels pixels, double center, double width, bool invert, QObject* receiver,
              std::function<void(QImage)> done);

  // The windowed picture; null when the values or the window give none. Any thread.
  static QImage image(const DICOMPixels& pixels, double center, double width, bool invert);
  // Drops the parsed folders (the library changed under them).
  void clear() { cache_.clear(); }
  bool isCached(const std::filesystem::path& folder, std::int64_t revision) const;

 private:
  struct Entry {
    std::int64_t revision = 0;
    SeriesList series;
  };
  TaskRunner& tasks_;
  std::map<std::filesystem::path, Entry> cache_;
};

}  // namespace orvane::app
