#pragma once

#include <optional>
#include <string>
#include <string_view>

// Day texts ("YYYY-MM-DD", "YYYY-MM" or "YYYY") read from free text. Sorting these texts sorts
// the dates; every result is a piece of ASCII digits and "-".
namespace orvane::DateParsing {

// The checked date that the text begins with (a full day, anything may follow it) or that the
// whole text is (a year and month, or a year); nothing when there is none. Years run from 1900 to
// 2100 and a full day must exist in the calendar. Spaces and tabs around the text are ignored,
// line breaks are not.
std::optional<std::string> normalize(std::string_view text);

// The date found in a file name (with or without its extension): a day written with digits
// (2023-05-17 or 2023-0517), an English day (Mar 5, 2021) or a bare year; nothing when there is none.
std::optional<std::string> fromFilename(std::string_view name);

}  // namespace orvane::DateParsing
