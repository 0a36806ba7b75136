#pragma once

#include <string>
#include <string_view>

namespace orvane::text {

// Every occurrence of `from` (not empty) replaced by `to`, left to right, in a new text.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace orvane::text
