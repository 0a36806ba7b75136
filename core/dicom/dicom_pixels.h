#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/dicom/dicom_file.h"

namespace orvane {

// An 8-bit grey raster: height rows of width bytes, top row first.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;
};

// One decoded frame: grey values in the modality's units (after rescale), row by row.
struct DICOMPixels {
  int width = 0;
  int height = 0;
  std::vector<float> values;
  float minimum = 0;
  float maximum = 0;
  bool invertedByDefault = false;  // MONOCHROME1: low values are shown bright

  struct Window {
    double center = 0;
    double width = 1;
  };
  // A window spanning the 1st to the 99th percentile of the values.
  Window autoWindow() const;
  // The values under the linear window as 8-bit grey; nullopt when no image can be made.
  std::optional<GreyImage> image(double center, double width, bool invert) const;
};

}  // namespace orvane
