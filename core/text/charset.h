#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::text {

// The canonical name of a charset known by its IANA name or one of its aliases ("latin2",
// "cp1250"), or nothing when it is not known.
std::optional<std::string> charsetName(std::string_view ianaName);

// The bytes as UTF-8 text, read in the named charset. An absent, empty or unknown name means
// UTF-8; bytes that are not valid in the charset are read as UTF-8 instead, every invalid
// sequence replaced by U+FFFD. Never fails.
std::string decodeCharset(std::string_view bytes, std::string_view ianaName);

}  // namespace orvane::text
