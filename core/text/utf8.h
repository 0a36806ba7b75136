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
// fileNameBytes gives the name back byte for byte. A name really holding one of those characters
// has their bytes stored the same way, so that it never shares its text with a name of bytes.
// Any other valid UTF-8 is returned unchanged.
std::string storableFileName(std::string_view bytes);
// The bytes of a name storableFileName made (unchanged when it holds none of its characters).
std::string fileNameBytes(std::string_view stored);
// A stored name as text: each byte that is not text is U+FFFD, and a character that stood for
// a byte of a name holding it for real is itself again. Controls and direction characters stay;
// the window names them when it shows the name (shownPath), so that it is legible in any font
// and cannot break its line or pass for another name or type. For showing only: every file
// operation keeps the real name.
std::string shownFileName(std::string_view stored);
// The file a stored path names below `base` (empty for a path of its own): its bytes given back,
// or the stored text itself when nothing is at those bytes and something is there.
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
