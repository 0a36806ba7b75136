#pragma once

// An embedded TrueType font for PDF fixtures whose text is not plain ASCII: the text is drawn
// with glyph ids (Identity-H), the font file carries only the glyphs used, and a ToUnicode map
// gives readers the text back.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::fixtures {

class PdfFont {
 public:
  // The sans-serif face of Debian's fonts-dejavu-core.
  static const std::filesystem::path& defaultFile();
  // Reads and parses the font; throws std::runtime_error when it is missing or not TrueType.
  explicit PdfFont(const std::filesystem::path& file = defaultFile());
  // The default face, read and parsed once per program; a copy of it has no glyphs used yet.
  static const PdfFont& standard();

  // The glyph ids of UTF-8 text (0, the missing glyph, for a character the font lacks), noting
  // them as used.
  std::vector<std::uint16_t> glyphs(std::string_view utf8);
  // A PDF hex string of the glyph ids, for Tj and '.
  std::string hexString(std::string_view utf8);

  // The objects of the font for the glyphs used so far: the font's own dictionary first, then its
  // descendant, descriptor, font file and ToUnicode map, which are to be numbered from `next` on.
  std::vector<std::string> objects(int next) const;

 private:
  std::uint16_t glyphOf(char32_t codePoint) const;
  std::string subsetFile() const;

  std::string data_;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> tables_;  // tag -> offset, length
  std::uint16_t unitsPerEm_ = 1000;
  std::int16_t ascent_ = 0;
  std::int16_t descent_ = 0;
  std::array<std::int16_t, 4> box_{};
  std::uint16_t glyphCount_ = 0;
  std::uint16_t metricCount_ = 0;
  bool longLoca_ = false;
  std::map<char32_t, std::uint16_t> cmap_;
  // Glyphs used so far, with the text each stands for.
  std::map<std::uint16_t, char32_t> used_;
};

}  // namespace orvane::fixtures
