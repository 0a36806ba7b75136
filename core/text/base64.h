#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::text {

// Standard Base64 (RFC 4648) with padding and without line breaks.
std::string base64Encode(std::string_view bytes);

// Strict: only the standard alphabet, whole groups of four with correct padding, no white space.
std::optional<std::string> base64Decode(std::string_view text);

// Base64 decoding that skips every character outside the alphabet (line breaks, blanks, stray
// punctuation). Decoding ends at the first "=" (padding); a last group of two or three
// characters gives its one or two bytes, and a lone last character is dropped.
std::string base64DecodeLenient(std::string_view encoded);

}  // namespace orvane::text
