#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::fixtures {

// Picture fixtures written with libvips: solid colours, so a test can tell frames apart and see
// how transparency was flattened.
struct ImageSpec {
  static std::vector<std::array<unsigned char, 4>> defaultFrames() {
    static const std::array<unsigned char, 4> red{200, 30, 30, 255};
    return {red};
  }
  int width = 64;
  int height = 32;
  // One RGBA colour per frame; more than one frame needs a format that holds pages (TIFF, HEIF).
  std::vector<std::array<unsigned char, 4>> frames = defaultFrames();
  bool alpha = false;   // keep the alpha channel
  int orientation = 0;  // EXIF orientation to store (0: none)
};

// Writes the image in the format named by the file's extension (.jpg, .png, .tif, .heic).
// Throws std::runtime_error when libvips cannot write it (e.g. no HEIF encoder).
void writeImage(const std::filesystem::path& file, const ImageSpec& spec);

// Starts libvips once for the whole process; throws when it cannot start.
void startVips();

struct DecodedImage {
  int width = 0;
  int height = 0;
  int bands = 0;
  std::array<int, 3> centre{};  // RGB of the centre pixel
};

// Decodes picture bytes (as sent to the model); throws std::runtime_error when they do not decode.
DecodedImage decodeImage(std::string_view bytes);

}  // namespace orvane::fixtures
