/*
 * Moves DICOM reading and windowing to workers of the task runner and hands each result to a
 * callback. Series lists are cached per folder together with the library revision they were parsed
 * for, while decoded pixels and rendered pictures are not kept here. A viewer's path goes from a
 * series list to one file's pixels, and from those to a picture for a given window.
 */
#include "model/imaging_series.h"

#include <QPointer>

#include "core/library/library.h"
#include "model/app_model.h"
#include "model/imaging_study_view.h"
#include "model/task_runner.h"

namespace orvane::app {

void ImagingSeries::load(const std::filesystem::path& folder, std::int64_t revision, QObject* receiver,
                         std::function<void(SeriesList)> done) {
  // On a hit `done` runs before load returns, on a miss only later, so a caller must be ready for
  // both.
  const auto it = cache_.find(folder);
  if (it != cache_.end() && it->second.revision == revision) {
    done(it->second.series);
    return;
  }
  tasks_.run<SeriesList>(
      "imaging.series", receiver,
      [folder](std::stop_token) {
        return std::make_shared<const std::vector<DICOMFile::Series>>(DICOMFile::series(folder));
      },
      [this, folder, revision, done = std::move(done)](SeriesList series) {
        // One entry per folder: with revision 3 cached, a request for 4 parses again and
        // overwrites it. A failed parse stores nothing, so the next load tries again.
        cache_[folder] = Entry{revision, series};
        done(series);
      },
      [done](const QString&) { done(std::make_shared<const std::vector<DICOMFile::Series>>()); });
}

bool ImagingSeries::isCached(const std::filesystem::path& folder, std::int64_t revision) const {
  const auto it = cache_.find(folder);
  return it != cache_.end() && it->second.revision == revision;
}

void ImagingSeries::decode(const DICOMFile& file, QObject* receiver, std::function<void(Pixels)> done,
                           std::function<void(QString)> failed) {
  tasks_.run<Pixels>(
      "imaging.decode", receiver,
      [file](std::stop_token) { return std::make_shared<const DICOMPixels>(file.pixels(0)); },
      std::move(done), std::move(failed));
}

void ImagingSeries::render(Pixels pixels, double center, double width, bool invert, QObject* receiver,
                           std::function<void(QImage)> done) {
  // The captured shared pointer keeps the pixels alive until the worker is through, even if the
  // viewer has moved on.
  tasks_.run<QImage>(
      "imaging.render", receiver,
      [pixels, center, width, invert](std::stop_token) { return image(*pixels, center, width, invert); },
      std::move(done), [done](const QString&) { done(QImage()); });
}

QImage ImagingSeries::image(const DICOMPixels& pixels, double center, double width, bool invert) {
  auto grey = pixels.image(center, width, invert);
  if (!grey) return {};
  // QImage expects rows of a borrowed buffer to start on 4-byte boundaries. At one byte per pixel
  // a width of 512 qualifies, 510 does not.
  if (grey->width % 4 == 0) {
    // Rows already 32-bit aligned: the image takes the buffer over instead of copying it.
    auto* bytes = new std::vector<std::uint8_t>(std::move(grey->bytes));
    // The vector lives on the heap because the image only borrows its bytes; the cleanup function
    // deletes it once the last copy sharing them is gone.
    return QImage(
        bytes->data(), grey->width, grey->height, grey->width, QImage::Format_Grayscale8,
        [](void* owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, bytes);
  }
  QImage out(grey->width, grey->height, QImage::Format_Grayscale8);
  for (int y = 0; y < grey->height; ++y) {
    // The source rows are packed, the image's are padded: at width 510, row 2 starts at byte 1020
    // in the source but at 1024 in the image.
    std::copy_n(grey->bytes.data() + static_cast<std::size_t>(y) * grey->width, grey->width, out.scanLine(y));
  }
  return out;
}

// ---- AppModel members of the imaging screens ----

std::optional<std::filesystem::path> AppModel::libraryRoot() const {
  if (!library_) return std::nullopt;
  return library_->paths().root();
}

std::optional<QString> AppModel::thumbnailURL(const ImagingStudy& study) const {
  return Imaging::thumbnailPath(study, libraryRoot());
}

}  // namespace orvane::app
