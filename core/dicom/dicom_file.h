#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dicom/dicom_header.h"
#include "core/error.h"

namespace orvane {

struct DICOMPixels;

// One DICOM Part 10 file, parsed completely: the short values of its meta group and top-level data
// set as text, and where its pixel data lies. A plain value; pixel data is decoded on request.
struct DICOMFile {
  struct PixelFragment {
    std::int64_t offset = 0;  // of the fragment's data, just after its item header
    std::int64_t length = 0;  // never 0
    bool operator==(const PixelFragment&) const = default;
  };

  // Why a frame could not be decoded; what() is the sentence shown to the user.
  class DecodeError : public Error {
   public:
    enum class Kind { unsupported, noPixels, cutShort };
    static DecodeError unsupported(std::string what);
    static DecodeError noPixels();
    // The file ends before the frame's data does.
    static DecodeError cutShort();
    Kind kind() const { return kind_; }
    // What the image is stored as (unsupported only).
    const std::string& payload() const { return payload_; }

   private:
    DecodeError(Kind kind, std::string payload, const std::string& text)
        : Error(text), kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    std::string payload_;
  };

  // One image series of a folder, its files in slice order.
  struct Series {
    std::string id;  // Series Instance UID; empty for files without one
    std::optional<std::int64_t> number;
    std::string description;
    std::string modality;
    std::vector<DICOMFile> files;  // never empty
    std::string title() const;
  };

  std::filesystem::path url;
  std::string transferSyntax = "1.2.840.10008.1.2";
  DICOMTags tags;
  std::int64_t pixelOffset = 0;
  std::int64_t pixelLength = 0;
  std::vector<PixelFragment> pixelFragments;
  bool encapsulated = false;
  // The file ends inside its data set: an element's header or value, the pixel data or one of its
  // fragments runs past the end (what was read before is kept).
  bool cutShort = false;

  const std::string& id() const { return url.native(); }

  // True when the file has the 128-byte preamble followed by "DICM".
  static bool isDICOM(const std::filesystem::path& file);
  // The parsed file; nullopt when it cannot be read or is not a Part 10 file. Damaged data ends
  // the parse quietly and keeps what was read before it.
  static std::optional<DICOMFile> read(const std::filesystem::path& file);
  // The image series found anywhere below the folder, in display order.
  static std::vector<Series> series(const std::filesystem::path& folder);

  std::optional<std::string> string(DICOMTag tag) const;
  std::optional<std::int64_t> intValue(DICOMTag tag) const;
  std::optional<double> doubleValue(DICOMTag tag) const;

  std::int64_t rows() const;
  std::int64_t columns() const;
  std::int64_t bitsAllocated() const;
  std::int64_t bitsStored() const;
  std::int64_t highBit() const;
  bool isSigned() const;
  std::int64_t samplesPerPixel() const;
  std::string photometric() const;
  std::int64_t frames() const;
  double slope() const;
  double intercept() const;
  std::optional<double> windowCenter() const;
  std::optional<double> windowWidth() const;
  std::string seriesUID() const;
  std::optional<std::int64_t> seriesNumber() const;
  std::optional<std::int64_t> instanceNumber() const;
  std::string seriesDescription() const;
  std::string modality() const;
  std::optional<std::string> laterality() const;
  bool hasPixels() const;

  // Decodes one frame (counted from 0) into grey values in the modality's units.
  DICOMPixels pixels(std::int64_t frame) const;

  // The tags the information panel lists, with their labels, in order.
  static const std::vector<std::pair<DICOMTag, std::string>>& display();
  // Plain-language name of a transfer syntax.
  static std::string syntaxName(std::string_view uid);
};

}  // namespace orvane
