/*
 * Starts libvips and renders an image into memory in bands of rows. libvips computes pixels only
 * when they are asked for, so preparing one strip at a time is what lets the work be stopped and
 * its progress be reported. The finished pixels then become a new in-memory image that no longer
 * depends on the source.
 */
#include "core/platform/vips.h"

#include <vips/vips.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/error.h"

namespace orvane::platform {

bool startVips() {
  static std::once_flag once;
  static bool started = false;
  // A failed start is not tried again: later calls return the same false.
  std::call_once(once, [] {
    started = VIPS_INIT("orvane") == 0;
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  });
  return started;
}

vips::VImage computeInStrips(const vips::VImage& image, std::stop_token stop,
                             const std::function<void(int rowsDone)>& onStrip) {
  if (stop.stop_requested()) throw Cancelled();
  const int width = image.width();
  const int height = image.height();
  const std::size_t rowBytes = VIPS_IMAGE_SIZEOF_LINE(image.get_image());
  std::vector<unsigned char> pixels(rowBytes * static_cast<std::size_t>(height));
  const std::unique_ptr<VipsRegion, void (*)(gpointer)> region(vips_region_new(image.get_image()),
                                                               g_object_unref);
  // Enough rows per strip for libvips to work on several tiles at once, few enough that a stop is
  // seen within a fraction of a second even for the largest picture allowed.
  constexpr int kStripRows = 64;
  // A height of 150 gives strips of 64, 64 and 22 rows, reported to onStrip as 64, 128 and 150.
  for (int top = 0; top < height; top += kStripRows) {
    VipsRect strip{0, top, width, std::min(kStripRows, height - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) throw vips::VError();
    // Copied row by row because a region's rows may lie further apart in memory than rowBytes.
    for (int y = strip.top; y < strip.top + strip.height; ++y)
      std::memcpy(pixels.data() + rowBytes * static_cast<std::size_t>(y),
                  VIPS_REGION_ADDR(region.get(), 0, y), rowBytes);
    if (onStrip) onStrip(strip.top + strip.height);
    if (stop.stop_requested()) throw Cancelled();
  }
  VipsImage* copy = vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height,
                                                    image.bands(), image.format());
  if (!copy) throw vips::VError();
  // The image made from memory is given only size, bands and format, so these three are set again
  // from the source.
  return vips::VImage(copy).copy(vips::VImage::option()
                                     ->set("interpretation", image.interpretation())
                                     ->set("xres", image.xres())
                                     ->set("yres", image.yres()));
}

}  // namespace orvane::platform
