/*
 * Reads a TrueType file, maps text to glyph numbers and produces the PDF objects that embed just
 * the glyphs used. The constructor locates the tables and loads the character map; glyphs() and
 * hexString() then look letters up and record them in used_. objects() builds the widths, the
 * Unicode map and the subset file from that record, so all text has to be encoded before it is
 * called. Glyph numbers stay the same throughout, which lets text codes, widths and the subset
 * agree without a translation table.
 */
#include "tests/support/pdf_font.h"

#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <zlib.h>

namespace orvane::fixtures {

namespace {

// Font files are big-endian. s16 and u32 read through here too, so a table offset pointing past
// the end throws instead of reading outside the data.
std::uint16_t u16(const std::string& d, std::size_t at) {
  if (at + 2 > d.size()) throw std::runtime_error("font file is cut short");
  return static_cast<std::uint16_t>((static_cast<unsigned char>(d[at]) << 8) |
                                    static_cast<unsigned char>(d[at + 1]));
}

std::int16_t s16(const std::string& d, std::size_t at) {
  return static_cast<std::int16_t>(u16(d, at));
}

std::uint32_t u32(const std::string& d, std::size_t at) {
  return (std::uint32_t(u16(d, at)) << 16) | u16(d, at + 2);
}

void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xFF);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
}

// Adds up the table as 32-bit words, wrapping on overflow. The copy is filled with zeros to a
// multiple of four, 5 bytes to 8 for example, and the caller's table keeps its true length.
std::uint32_t checksum(const std::string& table) {
  std::string padded = table;
  padded.resize((padded.size() + 3) & ~std::size_t(3), '\0');
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < padded.size(); i += 4) sum += u32(padded, i);
  return sum;
}

// The lead byte gives the length, and the shifted mask strips its marker bits: C3 A9 gives 3, then
// 3 * 64 + 41 = 233, U+00E9. Input is expected to be valid UTF-8, as continuation bytes are not
// checked; a sequence cut off at the end is decoded from the bytes present.
std::vector<char32_t> codePoints(std::string_view utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t point = length == 1 ? c : c & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
      point = (point << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(point);
    i += length;
  }
  return out;
}

std::string deflated(const std::string& data) {
  // compressBound gives the worst case, and compress2 replaces size with the length really
  // written, to which the buffer is then cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), 9) != Z_OK)
    throw std::runtime_error("cannot compress the font");
  out.resize(size);
  return out;
}

// The UTF-16 hex of a code point, for the ToUnicode map.
std::string utf16Hex(char32_t point) {
  if (point < 0x10000) return fmt::format("{:04X}", static_cast<unsigned>(point));
  // Code points above the BMP need a surrogate pair: U+1F600 leaves F600, which splits into D83D
  // and DE00.
  const char32_t v = point - 0x10000;
  return fmt::format("{:04X}{:04X}", static_cast<unsigned>(0xD800 + (v >> 10)),
                     static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
}

}  // namespace

const std::filesystem::path& PdfFont::defaultFile() {
  static const std::filesystem::path file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  return file;
}

PdfFont::PdfFont(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read the font " + file.string() + " (scripts/install-deps installs it)");
  // Read whole: byte by byte through a stream iterator, the face's 700 kB took seconds in a
  // sanitized build.
  std::ostringstream bytes;
  bytes << in.rdbuf();
  data_ = std::move(bytes).str();
  const std::uint16_t count = u16(data_, 4);
  // The directory starts at byte 12 with 16 bytes per table: tag, checksum, offset, length. The
  // checksum is skipped and the other two are kept as a pair.
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = 12 + std::size_t(i) * 16;
    tables_[data_.substr(at, 4)] = {u32(data_, at + 8), u32(data_, at + 12)};
  }
  // Later lookups rely on this check: operator[] would quietly add a missing table at offset 0,
  // and its fields would be read from the file header.
  for (const char* tag : {"head", "hhea", "maxp", "hmtx", "loca", "glyf", "cmap"}) {
    if (!tables_.count(tag)) throw std::runtime_error(file.string() + " is not a TrueType font");
  }
  const std::uint32_t head = tables_["head"].first;
  unitsPerEm_ = u16(data_, head + 18);
  for (int k = 0; k < 4; ++k) box_[k] = s16(data_, head + 36 + 2 * k);
  longLoca_ = s16(data_, head + 50) == 1;
  const std::uint32_t hhea = tables_["hhea"].first;
  ascent_ = s16(data_, hhea + 4);
  descent_ = s16(data_, hhea + 6);
  metricCount_ = u16(data_, hhea + 34);
  glyphCount_ = u16(data_, tables_["maxp"].first + 4);

  // The Unicode BMP map (format 4 of the Windows or Unicode platform).
  const std::uint32_t cmap = tables_["cmap"].first;
  std::optional<std::uint32_t> subtable;
  for (std::uint16_t i = 0; i < u16(data_, cmap + 2); ++i) {
    const std::uint16_t platform = u16(data_, cmap + 4 + i * 8);
    const std::uint16_t encoding = u16(data_, cmap + 6 + i * 8);
    const std::uint32_t at = cmap + u32(data_, cmap + 8 + i * 8);
    if (u16(data_, at) == 4 && (platform == 0 || (platform == 3 && encoding == 1))) {
      subtable = at;
      break;
    }
  }
  if (!subtable) throw std::runtime_error(file.string() + " has no Unicode map");
  const std::uint32_t at = *subtable;
  // The table stores twice the segment count. Four parallel arrays of 16-bit values follow, with
  // two bytes of padding after the first, hence the extra 2 in starts.
  const std::uint16_t segments = u16(data_, at + 6) / 2;
  const std::uint32_t ends = at + 14;
  const std::uint32_t starts = ends + segments * 2 + 2;
  const std::uint32_t deltas = starts + segments * 2;
  const std::uint32_t offsets = deltas + segments * 2;
  for (std::uint16_t s = 0; s < segments; ++s) {
    const std::uint16_t end = u16(data_, ends + s * 2);
    const std::uint16_t start = u16(data_, starts + s * 2);
    const std::uint16_t delta = u16(data_, deltas + s * 2);
    const std::uint16_t offset = u16(data_, offsets + s * 2);
    // 0xFFFF is left out because it only closes the segment list.
    for (std::uint32_t c = start; c <= end && c != 0xFFFF; ++c) {
      std::uint16_t glyph = 0;
      if (offset == 0) {
        // The sum wraps at 65536, which is how a delta can be negative: 65 + 65507 gives glyph 36.
        glyph = static_cast<std::uint16_t>(c + delta);
      } else {
        // The offset is counted in bytes from its own entry in the offsets array, not from the
        // start of the table.
        const std::uint32_t where = offsets + s * 2 + offset + (c - start) * 2;
        glyph = u16(data_, where);
        if (glyph != 0) glyph = static_cast<std::uint16_t>(glyph + delta);
      }
      if (glyph != 0) cmap_[c] = glyph;
    }
  }
}

// Loaded once, on the first call. Being const, it cannot record glyphs, so a caller that encodes
// text works on a copy.
const PdfFont& PdfFont::standard() {
  static const PdfFont font;
  return font;
}

std::uint16_t PdfFont::glyphOf(char32_t codePoint) const {
  const auto found = cmap_.find(codePoint);
  return found == cmap_.end() ? 0 : found->second;
}

// Gives one glyph per code point. A letter the font lacks becomes glyph 0 and is not recorded, but
// the subset keeps glyph 0 in any case.
std::vector<std::uint16_t> PdfFont::glyphs(std::string_view utf8) {
  std::vector<std::uint16_t> out;
  for (char32_t point : codePoints(utf8)) {
    const std::uint16_t glyph = glyphOf(point);
    if (glyph != 0) used_.emplace(glyph, point);
    out.push_back(glyph);
  }
  return out;
}

// The four digits are a glyph number, not a Unicode value; this matches the Identity-H encoding
// set in objects().
std::string PdfFont::hexString(std::string_view utf8) {
  std::string out = "<";
  for (std::uint16_t glyph : glyphs(utf8)) out += fmt::format("{:04X}", glyph);
  return out + ">";
}

std::string PdfFont::subsetFile() const {
  // The glyphs used and every glyph a composite one is built from; the others are left empty, so
  // glyph ids stay as they are.
  const std::uint32_t loca = tables_.at("loca").first;
  const std::uint32_t glyf = tables_.at("glyf").first;
  // A glyph ends where the next one starts, so equal values mean an empty glyph. The short form
  // stores half the offset: 50 stands for byte 100.
  const auto bounds = [&](std::uint16_t glyph) {
    if (longLoca_) return std::pair{u32(data_, loca + glyph * 4u), u32(data_, loca + glyph * 4u + 4)};
    return std::pair{std::uint32_t(u16(data_, loca + glyph * 2u)) * 2,
                     std::uint32_t(u16(data_, loca + glyph * 2u + 2)) * 2};
  };
  std::set<std::uint16_t> keep{0};
  std::vector<std::uint16_t> pending;
  for (const auto& entry : used_) pending.push_back(entry.first);
  // Parts of composite glyphs join the same list, since they can be composite themselves. A glyph
  // already in keep is skipped, which also ends any cycle.
  while (!pending.empty()) {
    const std::uint16_t glyph = pending.back();
    pending.pop_back();
    if (glyph >= glyphCount_ || !keep.insert(glyph).second) continue;
    const auto [begin, end] = bounds(glyph);
    // A negative contour count marks a composite glyph; its component records start after the
    // 10-byte glyph header.
    if (end <= begin || s16(data_, glyf + begin) >= 0) continue;
    std::uint32_t at = glyf + begin + 10;
    for (;;) {
      const std::uint16_t flags = u16(data_, at);
      pending.push_back(u16(data_, at + 2));
      // Arguments take four bytes or two, depending on the lowest flag, and an optional scale adds
      // 2, 4 or 8. With flags 0x0021 the next component therefore starts 8 bytes further on.
      at += 4 + ((flags & 0x0001) ? 4 : 2);
      if (flags & 0x0008)
        at += 2;
      else if (flags & 0x0040)
        at += 4;
      else if (flags & 0x0080)
        at += 8;
      if (!(flags & 0x0020)) break;
    }
  }
  std::string glyphs;
  std::string locations;
  for (std::uint32_t glyph = 0; glyph < glyphCount_; ++glyph) {
    // Every glyph gets a location, kept or not. One that is left out has the same start as its
    // successor and so reads as empty, and the entry after the loop closes the last glyph.
    put32(locations, static_cast<std::uint32_t>(glyphs.size()));
    if (!keep.count(static_cast<std::uint16_t>(glyph))) continue;
    const auto [begin, end] = bounds(static_cast<std::uint16_t>(glyph));
    glyphs += data_.substr(glyf + begin, end - begin);
    glyphs.resize((glyphs.size() + 3) & ~std::size_t(3), '\0');
  }
  put32(locations, static_cast<std::uint32_t>(glyphs.size()));

  // The map keeps the tags sorted, as the table directory requires. Tables the font does not have
  // are passed over.
  std::map<std::string, std::string> tables;
  for (const char* tag : {"head", "hhea", "maxp", "hmtx", "cmap", "cvt ", "fpgm", "prep", "OS/2"}) {
    if (const auto found = tables_.find(tag); found != tables_.end())
      tables[tag] = data_.substr(found->second.first, found->second.second);
  }
  tables["loca"] = locations;
  tables["glyf"] = glyphs;
  // Long offsets in loca; the whole-file checksum is left at zero, which readers do not check.
  std::string& head = tables["head"];
  // These edits have to come before the directory is written, because the checksum of head is
  // taken from the changed bytes.
  head[8] = head[9] = head[10] = head[11] = '\0';
  head[50] = '\0';
  head[51] = '\1';

  std::string out;
  const auto count = static_cast<std::uint16_t>(tables.size());
  // The header wants the largest power of two that fits the table count: 11 tables give 8 and log
  // 3, so the fields are 128, 3 and 48.
  std::uint16_t power = 1;
  std::uint16_t log = 0;
  while (power * 2 <= count) {
    power *= 2;
    ++log;
  }
  put32(out, 0x00010000);
  put16(out, count);
  put16(out, static_cast<std::uint16_t>(power * 16));
  put16(out, log);
  put16(out, static_cast<std::uint16_t>(count * 16 - power * 16));
  std::uint32_t offset = 12 + count * 16u;
  std::string body;
  for (const auto& [tag, table] : tables) {
    out += tag;
    // Offset and length are taken before the padding is added, so the length is the true one while
    // the next table still starts on a multiple of four.
    put32(out, checksum(table));
    put32(out, offset + static_cast<std::uint32_t>(body.size()));
    put32(out, static_cast<std::uint32_t>(table.size()));
    body += table;
    body.resize((body.size() + 3) & ~std::size_t(3), '\0');
  }
  return out + body;
}

// Returns the Type0 font first, for a number the caller chooses, then the four objects that must
// be numbered next to next + 3 in this order.
std::vector<std::string> PdfFont::objects(int next) const {
  // PDF measures glyphs in thousandths of the em: with 2048 units, 1229 becomes 600. The division
  // drops the fraction.
  const auto scaled = [this](int v) { return v * 1000 / static_cast<int>(unitsPerEm_); };
  const std::string name = "/OVAAAA+DejaVuSans";
  std::string widths;
  const std::uint32_t hmtx = tables_.at("hmtx").first;
  for (const auto& entry : used_) {
    const std::uint16_t glyph = entry.first;
    // Glyphs past the last full metric share its advance width, as the format allows for runs of
    // equal width.
    const std::uint16_t metric = glyph < metricCount_ ? glyph : static_cast<std::uint16_t>(metricCount_ - 1);
    widths += fmt::format("{} [{}] ", glyph, scaled(u16(data_, hmtx + metric * 4u)));
  }
  // Maps glyph numbers back to Unicode, without which readers could show the text but not extract
  // or search it.
  std::string map;
  for (const auto& [glyph, point] : used_) map += fmt::format("<{:04X}> <{}>\n", glyph, utf16Hex(point));
  const std::string cmap = fmt::format(
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n"
      "{} beginbfchar\n{}endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n",
      used_.size(), map);
  const std::string file = subsetFile();
  const std::string packed = deflated(file);
  const int cid = next;
  const int descriptor = next + 1;
  const int fontFile = next + 2;
  const int toUnicode = next + 3;
  return {
      fmt::format(
          "<< /Type /Font /Subtype /Type0 /BaseFont {} /Encoding /Identity-H /DescendantFonts [{} 0 R] "
          "/ToUnicode {} 0 R >>",
          name, cid, toUnicode),
      fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont {} /CIDSystemInfo << /Registry (Adobe) "
                  "/Ordering (Identity) /Supplement 0 >> /FontDescriptor {} 0 R /CIDToGIDMap /Identity "
                  "/DW 600 /W [{}] >>",
                  name, descriptor, widths),
      fmt::format("<< /Type /FontDescriptor /FontName {} /Flags 32 /FontBBox [{} {} {} {}] /ItalicAngle 0 "
                  "/Ascent {} /Descent {} /CapHeight {} /StemV 80 /FontFile2 {} 0 R >>",
                  name, scaled(box_[0]), scaled(box_[1]), scaled(box_[2]), scaled(box_[3]), scaled(ascent_),
                  scaled(descent_), scaled(ascent_), fontFile),
      fmt::format("<< /Length {} /Length1 {} /Filter /FlateDecode >>\nstream\n{}\nendstream", packed.size(),
                  file.size(), packed),
      fmt::format("<< /Length {} >>\nstream\n{}endstream", cmap.size(), cmap),
  };
}

}  // namespace orvane::fixtures
