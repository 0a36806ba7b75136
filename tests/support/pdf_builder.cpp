/*
 * Assembles a PDF in memory as a list of object bodies, in which a body's position plus one is its
 * object number, and then writes them out with a cross-reference table. build() reserves the first
 * three numbers, adds the objects of each page, and fills in the reserved ones once the page
 * numbers and the glyphs used are known. encryptPdf works on finished files and leaves the
 * encryption to the qpdf program.
 */
#include "tests/support/pdf_builder.h"

#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/platform/child_process.h"
#include "tests/support/pdf_font.h"

namespace orvane::fixtures {

namespace {

std::string escapePdfString(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Six significant digits without trailing zeros: 612.0 prints as 612 and 595.2756 as 595.276.
std::string number(double v) {
  return fmt::format("{:g}", v);
}

// The cast matters where char is signed: a byte above 0x7F would otherwise be negative and pass as
// ASCII.
bool isAscii(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

PdfBuilder::Image PdfBuilder::Image::solid(int width, int height, unsigned char r, unsigned char g,
                                           unsigned char b) {
  Image image{width, height, {}};
  image.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
  for (int i = 0; i < width * height; ++i) {
    image.rgb += static_cast<char>(r);
    image.rgb += static_cast<char>(g);
    image.rgb += static_cast<char>(b);
  }
  return image;
}

PdfBuilder& PdfBuilder::addPage(Page page) {
  pages_.emplace_back(std::move(page));
  return *this;
}

PdfBuilder& PdfBuilder::addBrokenPage() {
  pages_.emplace_back(std::nullopt);
  return *this;
}

std::string PdfBuilder::build() const {
  // Objects: 1 catalog, 2 page tree, 3 font, then per page: page, content, optional image, and
  // last the parts of an embedded font.
  std::vector<std::string> objects(3);
  // Text beyond ASCII is drawn in an embedded font that has its letters; plain ASCII keeps the
  // standard Helvetica, which needs nothing embedded.
  std::optional<PdfFont> font;
  // The font is chosen before any page is written because all pages share /F1: one line beyond
  // ASCII switches the text of the whole document to glyph codes. The assignment copies the shared
  // font, so the glyphs recorded belong to this build alone.
  for (const std::optional<Page>& page : pages_) {
    if (!page) continue;
    for (const std::string& line : page->lines) {
      if (!font && !isAscii(line)) font = PdfFont::standard();
    }
  }
  std::vector<int> kids;
  // Returns the new object's number, which is the list size after the append; the first one added
  // is 4.
  const auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return static_cast<int>(objects.size());
  };
  for (const std::optional<Page>& page : pages_) {
    if (!page) {
      // Contents must be a stream or an array: readers reject the page and cannot give the ones
      // after it either.
      kids.push_back(add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 42 >>"));
      continue;
    }
    std::string content;
    std::string resources = "/Font << /F1 3 0 R >>";
    if (page->image) {
      const Image& im = *page->image;
      if (im.rgb.size() != static_cast<std::size_t>(im.width) * im.height * 3)
        throw std::invalid_argument("image data does not match its size");
      const int imageId = add(fmt::format(
          "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB /BitsPerComponent 8 "
          "/Length {} >>\nstream\n{}\nendstream",
          im.width, im.height, im.rgb.size(), im.rgb));
      resources += fmt::format(" /XObject << /Im0 {} 0 R >>", imageId);
      // An image fills the unit square, so the matrix scales it to the page size. It comes before
      // the text, which is therefore painted on top.
      content += fmt::format("q {} 0 0 {} 0 0 cm /Im0 Do Q\n", number(page->width), number(page->height));
    }
    if (!page->lines.empty()) {
      // The ' operator moves down by the leading of 16 before it shows a string, so on a page 792
      // high the origin is 732 and the first baseline is 716, the second 700.
      content += "BT /F1 14 Tf 16 TL ";
      content += fmt::format("40 {} Td ", number(page->height - 60));
      for (const std::string& line : page->lines)
        content += (font ? font->hexString(line) : "(" + escapePdfString(line) + ")") + " ' ";
      content += "ET\n";
    }
    const int contentId = add(fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content));
    std::string dict = fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}]", number(page->width),
                                   number(page->height));
    if (page->cropBox) {
      const auto& c = *page->cropBox;
      dict += fmt::format(" /CropBox [{} {} {} {}]", number(c[0]), number(c[1]), number(c[2]), number(c[3]));
    }
    if (page->rotate != 0) dict += fmt::format(" /Rotate {}", page->rotate);
    dict += fmt::format(" /Resources << {} >> /Contents {} 0 R >>", resources, contentId);
    kids.push_back(add(dict));
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kidList;
  for (int id : kids) kidList += fmt::format("{} 0 R ", id);
  objects[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kidList, kids.size());
  // The font objects come last because hexString() had to record the glyphs of every page first.
  // The front part takes the reserved number 3, and the rest must be appended in the order
  // returned, since they refer to each other by numbers counted from the one passed in.
  if (font) {
    std::vector<std::string> parts = font->objects(static_cast<int>(objects.size()) + 1);
    objects[2] = parts.front();
    objects.insert(objects.end(), parts.begin() + 1, parts.end());
  } else {
    objects[2] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  }

  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  // Offsets are byte positions from the start of the file, so each is taken just before its object
  // is appended.
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  // Entry 0 heads the list of free objects, hence the size of one more than the objects written.
  // Entries have a fixed length of 20 bytes, which the space before each newline completes.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

void PdfBuilder::write(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const std::string data = build();
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  // A stream that failed to open stays failed, so this one check covers both opening and writing.
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void encryptPdf(const std::filesystem::path& plain, const std::filesystem::path& encrypted,
                const std::string& userPassword, const std::string& bits,
                const std::vector<std::string>& options) {
  // qpdf reads the encryption arguments by position: user password, owner password and key length,
  // then options up to the "--", then the input and output files. The weak-crypto switch is there
  // for the older, shorter key lengths.
  std::vector<std::string> argv = {"qpdf",       "--allow-weak-crypto",   "--encrypt",
                                   userPassword, "owner-" + userPassword, bits};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--", plain.string(), encrypted.string()});
  if (!platform::runChildProcess(argv).succeeded())
    throw std::runtime_error("qpdf could not encrypt " + plain.filename().string());
}

}  // namespace orvane::fixtures
