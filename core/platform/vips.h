#pragma once

namespace orvane::platform {

// Starts libvips once for the whole process; true when it is usable. Its warnings and messages
// about damaged pictures are dropped: callers report such pictures as unreadable themselves.
bool startVips();

}  // namespace orvane::platform
