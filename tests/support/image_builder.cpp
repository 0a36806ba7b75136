/*
 * Paints solid-colour pictures to disk and reads back the size and centre colour of encoded ones,
 * both through libvips. Writing and decoding each start the library first and turn its errors into
 * std::runtime_error. Several frames travel as one tall strip, which savers cut into pages by its
 * page height.
 */
#include "tests/support/image_builder.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include <vips/vips8>

namespace orvane::fixtures {

namespace {

std::runtime_error vipsFailure(const vips::VError& e) {
  // The message is already held by e, so the library's shared error text is cleared to keep it out
  // of the next failure.
  vips_error_clear();
  return std::runtime_error(e.what());
}

}  // namespace

void startVips() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("orvane-tests") != 0) throw std::runtime_error("libvips did not start");
  });
}

void writeImage(const std::filesystem::path& file, const ImageSpec& spec) {
  startVips();
  try {
    std::vector<vips::VImage> frames;
    for (const auto& c : spec.frames) {
      std::vector<double> pixel = {double(c[0]), double(c[1]), double(c[2])};
      if (spec.alpha) pixel.push_back(c[3]);
      vips::VImage frame = vips::VImage::black(spec.width, spec.height).new_from_image(pixel);
      frame = frame.cast(VIPS_FORMAT_UCHAR)
                  .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
      frames.push_back(frame);
    }
    // Three frames of 64 x 32 become one image of 64 x 96, with page-height 32 marking the cuts.
    vips::VImage image = frames.size() == 1
                             ? frames.front()
                             : vips::VImage::arrayjoin(frames, vips::VImage::option()->set("across", 1));
    image = image.copy();
    if (frames.size() > 1) image.set("page-height", spec.height);
    if (spec.orientation != 0) image.set("orientation", spec.orientation);
    image.write_to_file(file.c_str());
  } catch (const vips::VError& e) {
    throw vipsFailure(e);
  }
}

DecodedImage decodeImage(std::string_view bytes) {
  startVips();
  try {
    vips::VImage image = vips::VImage::new_from_buffer(bytes.data(), bytes.size(), "");
    DecodedImage out;
    out.width = image.width();
    out.height = image.height();
    out.bands = image.bands();
    const std::vector<double> px = image.getpoint(image.width() / 2, image.height() / 2);
    // A one-band grey of 120 reads as {120, 120, 120}, since the index stops at the last band.
    for (std::size_t i = 0; i < 3; ++i) out.centre[i] = static_cast<int>(px[std::min(i, px.size() - 1)]);
    return out;
  } catch (const vips::VError& e) {
    throw vipsFailure(e);
  }
}

}  // namespace orvane::fixtures
