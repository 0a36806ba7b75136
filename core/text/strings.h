#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::text {

// Every occurrence of `from` (not empty) replaced by `to`, left to right, in a new text.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// Whether `part` occurs in `text`.
bool contains(std::string_view text, std::string_view part);

// The parts with the separator between each two of them.
std::string joined(const std::vector<std::string>& parts, std::string_view separator);

}  // namespace orvane::text
