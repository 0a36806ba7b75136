#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::text {

// Returns the bytes as valid UTF-8, every invalid sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view bytes);

// True when the bytes are valid UTF-8.
bool isValidUtf8(std::string_view bytes);

// A file name that is not UTF-8 (as an old archive program writes one) as text that can be stored:
// each byte of an invalid sequence becomes the private-use character U+F700 + byte, so that
// fileNameBytes gives the name back byte for byte. Valid UTF-8 is returned unchanged.
std::string storableFileName(std::string_view bytes);
// The bytes of a name storableFileName made (unchanged when it holds none of its characters).
std::string fileNameBytes(std::string_view stored);
// A stored name as shown: the characters standing for undecodable bytes become U+FFFD.
std::string shownFileName(std::string_view stored);
// The file a stored path names below `base` (empty for a path of its own): its bytes given back,
// unless something is there under the stored text itself.
std::filesystem::path storedFile(const std::filesystem::path& base, std::string_view stored);

// "Characters" in user-facing limits are user-perceived characters (grapheme clusters).
std::size_t characterCount(std::string_view utf8);

// The first n user-perceived characters of the text (the whole text when it is shorter).
std::string prefixCharacters(std::string_view utf8, std::size_t n);

// The longest run of whole user-perceived characters from the start that fits in `maxBytes`
// bytes (invalid UTF-8 repaired first).
std::string prefixWithinBytes(std::string_view utf8, std::size_t maxBytes);

// The text cut at the sentence boundaries of Unicode text segmentation (UAX #29), independent
// of any locale; each piece keeps its trailing spaces and line breaks.
std::vector<std::string> sentences(std::string_view utf8);

}  // namespace orvane::text
