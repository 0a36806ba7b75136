#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::text {

// Standard Base64 (RFC 4648) with padding and without line breaks.
std::string base64Encode(std::string_view bytes);
// Strict: only the standard alphabet, whole groups of four with correct padding, no white space.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace orvane::text
