#pragma once

#include <cstdint>
#include <filesystem>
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

// The value of one hexadecimal digit of either case, or -1 for any other character.
int hexValue(char c);

// The last part of a path, as messages name a file.
std::string fileNameOf(const std::filesystem::path& file);

// A number as every screen writes one: the digits before the point in groups of three, separated
// by a narrow no-break space ("2 202", "-12 345.6"). A text that is no such number comes back as
// it is.
std::string grouped(std::string_view number);
// A whole number written as grouped() writes it.
std::string grouped(std::int64_t n);

}  // namespace orvane::text
