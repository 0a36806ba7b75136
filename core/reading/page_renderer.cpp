#include "core/reading/page_renderer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <vips/vips8>

#include "core/platform/child_process.h"
#include "core/platform/vips.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"
#include "core/text/strings.h"
#include "core/text/utf8.h"
#include "core/text/worker_pool.h"

namespace orvane {

namespace {

constexpr int kJpegQuality = 85;
// Converters get this long and may write this much before the file counts as unreadable.
constexpr auto kConverterTimeout = std::chrono::seconds(120);
constexpr std::size_t kConverterOutputLimit = 64u << 20;
// A PDF page side past this many points (some 350 metres) comes from a damaged box.
constexpr double kMaxPdfPageSide = 1e6;
// Image frames larger than this are not decoded.
constexpr int kMaxImageMegapixels = 250;

using text::fileNameOf;

// The extension without its dot, as a file name's type is written ("" for none and for ".hidden").
std::string extensionOf(const std::filesystem::path& file) {
  const std::string ext = file.filename().extension().string();
  return ext.empty() ? std::string() : ext.substr(1);
}

// Trims Unicode white space (blanks and line breaks) at both ends of UTF-8 text.
std::string trimWhiteSpace(std::string_view utf8) {
  const icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  int32_t start = 0;
  int32_t end = s.length();
  while (start < end && u_isUWhiteSpace(s.char32At(start))) start = s.moveIndex32(start, 1);
  while (end > start) {
    const int32_t prev = s.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(s.char32At(prev))) break;
    end = prev;
  }
  std::string out;
  s.tempSubStringBetween(start, end).toUTF8String(out);
  return out;
}

std::string readWholeFile(const std::filesystem::path& file) {
  std::string problem;
  std::optional<std::string> bytes;
  if (std::optional<text::RegularFile> opened = text::openRegularFile(file, &problem)) {
    bytes = opened->readUpTo(std::numeric_limits<std::size_t>::max());
    if (!bytes) problem = std::strerror(errno);
  } else if (std::error_code ec; std::filesystem::is_directory(file, ec)) {
    problem = std::strerror(EISDIR);
  }
  if (!bytes) throw Error(fmt::format("Could not read {}: {}", fileNameOf(file), problem));
  return std::move(*bytes);
}

// Decodes with one legacy charset; absent when the converter reports any byte it cannot map.
std::optional<std::string> decodeLegacy(std::string_view bytes, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  icu::UnicodeString decoded(bytes.data(), static_cast<int32_t>(bytes.size()), conv, status);
  ucnv_close(conv);
  if (U_FAILURE(status)) return std::nullopt;
  std::string out;
  decoded.toUTF8String(out);
  return out;
}

std::string removeByteOrderMarks(std::string text) {
  static constexpr std::string_view bom = "\xEF\xBB\xBF";
  std::size_t pos = 0;
  while ((pos = text.find(bom, pos)) != std::string::npos) text.erase(pos, bom.size());
  return text;
}

// ---- pages prepared side by side ----

// Page pictures are independent of one another, so they are rendered and encoded on a few threads.
// Each thread holds one page picture at a time (some 20 MB for a full page while it is rendered);
// past four threads the first request came little sooner for that much more memory.
constexpr unsigned kMaxPrepareThreads = 4;

std::size_t prepareThreads(std::size_t pages) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({cores, std::size_t{kMaxPrepareThreads}, pages}));
}

// Prepares pages 0..count-1 with `prepareOne(worker, index)` on `workers` threads (worker 0 is the
// calling thread) and gathers them in page order. The outcome is the one a reading page after page
// would give: pages up to the first failing one are kept, and that failure (a stop included) is
// thrown; no page after it is started.
template <typename PrepareOne>
std::vector<PreparedPage> prepareInOrder(std::size_t count, std::size_t workers, std::stop_token stop,
                                         const PrepareOne& prepareOne) {
  std::vector<std::optional<PreparedPage>> outcomes(count);
  WorkerPool::forEach(count, workers, stop, [&](std::size_t worker, std::size_t index) {
    outcomes[index] = prepareOne(worker, index);
  });
  std::vector<PreparedPage> pages;
  for (std::optional<PreparedPage>& outcome : outcomes)
    if (outcome) pages.push_back(std::move(*outcome));
  return pages;
}

// A page the caller does not need: it keeps its number, and nothing of it is rendered.
PreparedPage skippedPage(int number) {
  PreparedPage page;
  page.number = number;
  page.skipped = true;
  return page;
}

bool skips(const Renderer::PageFilter& skip, int number) {
  return skip && skip(number);
}

// ---- PDF ----

// Drops the padding at the end of each row of a format_rgb24 picture (R, G, B bytes per pixel) so
// that the pixels are tightly packed, in the picture's own buffer: each row moves to an offset no
// greater than its own, so front to back needs no second picture-sized buffer.
unsigned char* packRowsInPlace(poppler::image& image) {
  const std::size_t packed = static_cast<std::size_t>(image.width()) * 3;
  const auto stride = static_cast<std::size_t>(image.bytes_per_row());
  char* pixels = image.data();
  if (stride != packed)
    for (int y = 1; y < image.height(); ++y) std::memmove(pixels + y * packed, pixels + y * stride, packed);
  return reinterpret_cast<unsigned char*>(pixels);
}

// Renders one page with the document's own renderer; absent for a page the document cannot give.
std::optional<PreparedPage> preparePdfPage(poppler::document& doc, poppler::page_renderer& renderer,
                                           int index, const std::string& name, bool skip) {
  const int number = index + 1;
  std::unique_ptr<poppler::page> page(doc.create_page(index));
  if (!page) return std::nullopt;  // a page the document cannot give keeps its number free
  if (skip) return skippedPage(number);

  const poppler::rectf box = page->page_rect(poppler::crop_box);
  const poppler::page::orientation_enum orientation = page->orientation();
  const int rotation = orientation == poppler::page::landscape     ? 90
                       : orientation == poppler::page::upside_down ? 180
                       : orientation == poppler::page::seascape    ? 270
                                                                   : 0;
  const bool turned = rotation % 180 != 0;
  const double displayedW = turned ? box.height() : box.width();
  const double displayedH = turned ? box.width() : box.height();
  const auto pageError = [&](std::string_view reason) {
    return RenderError::unreadable(fmt::format("{} page {}", name, number), reason);
  };
  // A box poppler read as infinite, not a number or some kilometres wide is damage, not a page.
  if (!std::isfinite(displayedW) || !std::isfinite(displayedH) || !std::isfinite(box.x()) ||
      !std::isfinite(box.y()))
    throw pageError("the page's size cannot be read");
  if (displayedW <= 0 || displayedH <= 0) throw pageError("the page has no width or height");
  if (displayedW > kMaxPdfPageSide || displayedH > kMaxPdfPageSide)
    throw pageError("the page is too large to draw");

  const Renderer::PixelSize size = Renderer::pdfPageSize(box.width(), box.height(), rotation);
  std::optional<std::string> data;
  {
    poppler::image image =
        renderer.render_page(page.get(), 72.0 * size.scale, 72.0 * size.scale, 0, 0, size.width, size.height);
    if (!image.is_valid() || image.format() != poppler::image::format_rgb24 || image.width() < 1 ||
        image.height() < 1)
      throw pageError("the page could not be drawn");
    data = Renderer::jpeg(packRowsInPlace(image), image.width(), image.height());
  }
  if (!data) throw pageError("the drawn page could not be stored as a picture");

  PreparedPage prepared;
  prepared.number = number;
  prepared.jpeg = std::move(data);
  const poppler::byte_array utf8 = page->text().to_utf8();
  std::string layer = trimWhiteSpace(std::string_view(utf8.data(), utf8.size()));
  if (!layer.empty()) prepared.textLayer = std::move(layer);
  return prepared;
}

PreparedDocument preparePdf(const std::filesystem::path& file, const std::vector<std::string>& passwords,
                            std::stop_token stop, const Renderer::PageFilter& skip) {
  const std::string name = fileNameOf(file);
  PreparedDocument result;
  // A poppler document renders one page at a time, so every thread gets its own, opened with the
  // password that unlocked the first. Should another copy not open, fewer threads do the work.
  PdfDocument first = PdfDocument::open(file, passwords);
  result.pageCount = first.pageCount();
  const std::optional<std::string> password = first.password();
  std::vector<bool> skipped(static_cast<std::size_t>(result.pageCount));
  for (std::size_t index = 0; index < skipped.size(); ++index)
    skipped[index] = skips(skip, static_cast<int>(index) + 1);
  const std::size_t wanted =
      prepareThreads(static_cast<std::size_t>(std::count(skipped.begin(), skipped.end(), false)));
  std::vector<PdfDocument> documents;
  documents.reserve(wanted);
  documents.push_back(std::move(first));
  while (documents.size() < wanted) {
    try {
      PdfDocument copy = PdfDocument::open(file);
      if (password) copy.unlock(*password);
      if (copy.isLocked() || copy.pageCount() != result.pageCount) break;
      documents.push_back(std::move(copy));
    } catch (const RenderError&) {
      break;
    }
  }

  std::vector<poppler::page_renderer> renderers(documents.size());
  for (poppler::page_renderer& renderer : renderers) {
    renderer.set_render_hints(poppler::page_renderer::antialiasing |
                              poppler::page_renderer::text_antialiasing);
    // Three bytes a pixel: the paper is opaque, and a fourth would only cost memory on every thread.
    renderer.set_image_format(poppler::image::format_rgb24);
    renderer.set_paper_color(0xffffffff);
  }
  const auto prepareOne = [&](std::size_t worker, std::size_t index) {
    return preparePdfPage(documents[worker].native(), renderers[worker], static_cast<int>(index), name,
                          skipped[index]);
  };
  result.pages =
      prepareInOrder(static_cast<std::size_t>(result.pageCount), documents.size(), stop, prepareOne);
  if (result.pages.empty()) {
    throw RenderError::unreadable(
        name, result.pageCount < 1
                  ? std::string("it holds no page that can be read")
                  : fmt::format("none of the {} pages it claims could be read; it is damaged",
                                text::grouped(result.pageCount)));
  }
  return result;
}

// ---- images ----

// Why a file that did not open as `kind` ("a picture") could not be read: the system's reason when
// it does not open at all, else its being empty, else damage.
std::string unreadableReason(const std::filesystem::path& file, std::string_view kind) {
  std::string problem;
  const std::optional<text::RegularFile> opened = text::openRegularFile(file, &problem);
  if (!opened) return problem;
  if (opened->size() == 0) return "the file is empty";
  return fmt::format("it is damaged or is not {}", kind);
}

// Opens the file as an image and reports its frame count; absent when it is not a readable image.
std::optional<int> imageFrameCount(const std::filesystem::path& file) {
  // libvips would wait on a FIFO for a writer.
  if (!platform::startVips() || !text::openRegularFile(file)) return std::nullopt;
  try {
    vips::VImage header = vips::VImage::new_from_source(vips::VSource::new_from_file(file.c_str()), "");
    return vips_image_get_n_pages(header.get_image());
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  }
}

std::optional<std::string> encodeVipsImage(vips::VImage image, std::stop_token stop = {}) {
  if (image.width() < 1 || image.height() < 1) return std::nullopt;
  // Transparent areas become white, as on paper.
  if (image.has_alpha())
    image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
  if (image.interpretation() != VIPS_INTERPRETATION_sRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
  // The decode happens here, and for a large picture it takes long: a stop ends it between strips.
  if (stop.stop_possible()) image = platform::computeInStrips(image, stop);
  void* buffer = nullptr;
  size_t length = 0;
  image.write_to_buffer(".jpg", &buffer, &length,
                        vips::VImage::option()->set("Q", kJpegQuality)->set("strip", true));
  std::string bytes(static_cast<const char*>(buffer), length);
  g_free(buffer);
  return bytes;
}

PreparedDocument prepareImage(const std::filesystem::path& file, std::stop_token stop,
                              const Renderer::PageFilter& skip) {
  const std::string name = fileNameOf(file);
  const std::optional<int> frames = imageFrameCount(file);
  if (!frames || *frames < 1) throw RenderError::unreadable(name, unreadableReason(file, "a picture"));

  PreparedDocument result;
  result.pageCount = *frames;
  const auto prepareOne = [&](std::size_t, std::size_t index) {
    const int number = static_cast<int>(index) + 1;
    if (skips(skip, number)) return std::optional<PreparedPage>(skippedPage(number));
    const std::string pageName = fmt::format("{} page {}", name, number);
    const std::string pageOption = *frames > 1 ? fmt::format("page={}", index) : std::string();
    std::optional<std::string> data;
    try {
      // The header alone tells the size; a file claiming more than is ever read is refused before
      // any decoding, which would take minutes and gigabytes for a picture of that size.
      const vips::VImage header =
          vips::VImage::new_from_source(vips::VSource::new_from_file(file.c_str()), pageOption.c_str());
      if (static_cast<double>(header.width()) * header.height() > kMaxImageMegapixels * 1e6)
        throw RenderError::tooLarge(pageName, header.width(), header.height(), kMaxImageMegapixels);
      // Data cut short is an error rather than a picture finished in black; a cut JPEG still shows
      // the part it holds, so it keeps that.
      const bool jpeg = std::string_view(header.get_string("vips-loader")).starts_with("jpegload");
      const std::string loaderOptions =
          jpeg ? pageOption : pageOption + (pageOption.empty() ? "" : ",") + "fail_on=truncated";
      // The thumbnail path decodes no more than it needs and applies the stored orientation.
      auto options = vips::VImage::option()
                         ->set("height", Renderer::maxPixelSize)
                         ->set("size", VIPS_SIZE_DOWN)
                         ->set("option_string", loaderOptions.c_str());
      vips::VImage frame = vips::VImage::thumbnail_source(vips::VSource::new_from_file(file.c_str()),
                                                          Renderer::maxPixelSize, options);
      data = encodeVipsImage(frame, stop);
    } catch (const vips::VError&) {
      vips_error_clear();
    }
    if (!data) throw RenderError::unreadable(pageName, "the picture is damaged or cut short");
    PreparedPage page;
    page.number = number;
    page.jpeg = std::move(data);
    return std::optional<PreparedPage>(std::move(page));
  };
  const auto count = static_cast<std::size_t>(*frames);
  std::size_t toRender = 0;
  for (std::size_t index = 0; index < count; ++index) toRender += !skips(skip, static_cast<int>(index) + 1);
  result.pages = prepareInOrder(count, prepareThreads(toRender), stop, prepareOne);
  return result;
}

// ---- office files ----

// The pandoc reader for the file, or absent for a legacy binary Word file (antiword's). The content
// decides where it is recognisable, so a file saved under the wrong extension still converts;
// otherwise the extension does.
std::optional<std::string_view> pandocFormat(const std::filesystem::path& file, std::string_view magic) {
  const std::string ext = text::asciiLowercase(extensionOf(file));
  if (magic.starts_with("{\\rtf")) return "rtf";
  if (magic.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return std::nullopt;
  if (magic.starts_with("PK\x03\x04")) return ext == "odt" ? "odt" : "docx";
  if (ext == "doc") return std::nullopt;
  if (ext == "odt") return "odt";
  if (ext == "rtf") return "rtf";
  return "docx";
}

}  // namespace

// ---- Renderer ----

namespace Renderer {

PixelSize pdfPageSize(double boxWidth, double boxHeight, int rotation) {
  const bool turned = ((rotation % 180) + 180) % 180 != 0;
  const double w = turned ? boxHeight : boxWidth;
  const double h = turned ? boxWidth : boxHeight;
  double s = maxPixelSize / std::max(w, h);
  if (s > maxPdfScale) s = maxPdfScale;
  const auto side = [](double v) { return std::max(1, static_cast<int>(std::lround(std::max(v, 1.0)))); };
  const PixelSize rounded{side(w * s), side(h * s), 0};
  // One resolution for both axes keeps the page's proportions; the picture is the target size, so
  // a fraction of a pixel lost to rounding shows as paper colour, never as a cut. A page smaller
  // than a pixel keeps the capped scale rather than being blown up to fill that pixel.
  return {rounded.width, rounded.height, std::min({rounded.width / w, rounded.height / h, maxPdfScale})};
}

std::optional<int> pageCount(const std::filesystem::path& file, std::string_view fileType,
                             const std::vector<std::string>& pdfPasswords) {
  try {
    if (fileType == "pdf") return PdfDocument::open(file, pdfPasswords).pageCount();
    if (fileType == "image") return imageFrameCount(file);
    return 1;
  } catch (...) {
    return std::nullopt;
  }
}

std::string decodeText(std::string_view bytes, std::string_view fileName) {
  if (text::isValidUtf8(bytes)) return removeByteOrderMarks(std::string(bytes));
  // ISO 8859-2 maps every byte, so in practice it ends the list; ISO 8859-1 stays last in the
  // order the encodings are tried, should a converter ever refuse a byte.
  for (const char* charset : {"windows-1250", "ISO-8859-2", "ISO-8859-1"}) {
    if (std::optional<std::string> decoded = decodeLegacy(bytes, charset))
      return removeByteOrderMarks(std::move(*decoded));
  }
  throw RenderError::unreadable(fileName);
}

std::string officeText(const std::filesystem::path& file, std::stop_token stop) {
  // An absolute path cannot be taken for an option by the converter.
  const std::string path = std::filesystem::absolute(file).string();
  // Only a regular file goes to a converter, which would wait on a FIFO until it timed out.
  const std::optional<std::string> head = text::readFilePrefix(file, 8);
  if (!head) throw RenderError::unreadable(fileNameOf(file), unreadableReason(file, "a document"));
  const std::optional<std::string_view> format = pandocFormat(file, *head);
  const std::vector<std::string> argv =
      format ? std::vector<std::string>{"pandoc",     "--sandbox",   fmt::format("--from={}", *format),
                                        "--to=plain", "--wrap=none", path}
             : std::vector<std::string>{"antiword", "-m", "UTF-8.txt", "-w", "0", path};
  platform::ChildProcessLimits limits;
  limits.timeout = kConverterTimeout;
  limits.outputLimit = kConverterOutputLimit;
  platform::ChildProcessResult run = platform::runChildProcess(argv, limits, stop);
  if (!run.succeeded() || !text::isValidUtf8(run.output)) {
    const std::string& program = argv.front();
    std::string reason;
    if (run.timedOut)
      reason = fmt::format("{} did not finish converting it in time", program);
    else if (run.outputLimited)
      reason = fmt::format("its text is larger than {} reads", program);
    else if (!run.succeeded())
      reason =
          fmt::format("{} could not convert it; it is damaged or is not the document its name says", program);
    else
      reason = fmt::format("{} gave text that is not UTF-8", program);
    throw RenderError::unreadable(fileNameOf(file), reason);
  }
  return std::move(run.output);
}

std::optional<std::string> jpeg(const unsigned char* rgb, int width, int height) {
  if (width < 1 || height < 1 || !platform::startVips()) return std::nullopt;
  try {
    vips::VImage image = vips::VImage::new_from_memory(const_cast<unsigned char*>(rgb),
                                                       static_cast<size_t>(width) * height * 3, width, height,
                                                       3, VIPS_FORMAT_UCHAR);
    return encodeVipsImage(image);
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  }
}

PreparedDocument prepare(const std::filesystem::path& file, std::string_view fileType,
                         const std::vector<std::string>& pdfPasswords, std::stop_token stop,
                         const PageFilter& skip) {
  if (stop.stop_requested()) throw Cancelled();
  if (fileType == "pdf") return preparePdf(file, pdfPasswords, stop, skip);
  if (fileType == "image") return prepareImage(file, stop, skip);
  if (fileType == "text" || fileType == "csv" || fileType == "office") {
    PreparedDocument result;
    result.pageCount = 1;
    // A page read before still needs its file to read, or the document would pass for read while
    // its file is gone or no longer converts.
    std::string text =
        fileType == "office" ? officeText(file, stop) : decodeText(readWholeFile(file), fileNameOf(file));
    if (skips(skip, 1)) {
      result.pages.push_back(skippedPage(1));
      return result;
    }
    PreparedPage page;
    page.number = 1;
    page.text = std::move(text);
    result.pages.push_back(std::move(page));
    return result;
  }
  throw RenderError::unsupported(extensionOf(file));
}

}  // namespace Renderer

}  // namespace orvane
