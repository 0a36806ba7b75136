#pragma once

#include <string>
#include <string_view>

namespace orvane::text {

// Base64 decoding that skips every character outside the alphabet (line breaks, blanks, stray
// punctuation). Decoding ends at the first "=" (padding); a last group of two or three
// characters gives its one or two bytes, and a lone last character is dropped.
std::string base64DecodeLenient(std::string_view encoded);

}  // namespace orvane::text
