#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orvane::fixtures {

// Writes small, valid PDF files for tests: pages with a text layer, pictures, rotation and crop
// boxes, and deliberately broken page-tree entries. ASCII text is drawn in the standard Helvetica;
// a document with any other letter embeds a TrueType font holding them (see PdfFont).
class PdfBuilder {
 public:
  // A picture drawn over the whole page: tightly packed 8-bit RGB pixels.
  struct Image {
    int width = 0;
    int height = 0;
    std::string rgb;
    static Image solid(int width, int height, unsigned char r, unsigned char g, unsigned char b);
  };

  struct Page {
    double width = 612;  // media box, points
    double height = 792;
    std::optional<std::array<double, 4>> cropBox;  // x1 y1 x2 y2
    int rotate = 0;                                // /Rotate, degrees
    std::vector<std::string> lines;                // UTF-8; beyond ASCII in an embedded font
    std::optional<Image> image;                    // drawn under the text, filling the page
  };

  PdfBuilder& addPage(Page page);
  // A page whose content is not a stream: readers count it but cannot give it.
  PdfBuilder& addBrokenPage();

  std::string build() const;
  void write(const std::filesystem::path& file) const;

 private:
  std::vector<std::optional<Page>> pages_;
};

// Encrypts a PDF with qpdf: `userPassword` opens it, "owner-" followed by it is the owner password;
// `bits` is "256" (AES), "128" or "40", and `options` go to qpdf after the key length (for
// example "--use-aes=y"). Throws std::runtime_error when qpdf fails.
void encryptPdf(const std::filesystem::path& plain, const std::filesystem::path& encrypted,
                const std::string& userPassword, const std::string& bits = "256",
                const std::vector<std::string>& options = {});

}  // namespace orvane::fixtures
