#pragma once

#include <functional>
#include <stop_token>

#include <vips/vips8>

namespace orvane::platform {

// Starts libvips once for the whole process; true when it is usable. Its warnings and messages
// about damaged pictures are dropped: callers report such pictures as unreadable themselves.
bool startVips();

// Computes the image (decoding what it is made from) into memory a strip of rows at a time,
// checking `stop` between strips, so that a long decode ends soon after a stop. `onStrip` hears
// the rows done so far after each strip. Throws Cancelled on a stop, vips::VError when the image
// cannot be computed.
vips::VImage computeInStrips(const vips::VImage& image, std::stop_token stop,
                             const std::function<void(int rowsDone)>& onStrip = {});

}  // namespace orvane::platform
