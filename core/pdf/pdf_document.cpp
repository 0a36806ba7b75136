#include "core/pdf/pdf_document.h"

#include <algorithm>
#include <array>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include "core/text/icu_regex.h"
#include "core/text/strings.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

using text::fileNameOf;

void silencePoppler() {
  static std::once_flag once;
  // Poppler prints every syntax complaint about a damaged file to stderr.
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// PDFDocEncoding differs from Latin-1 in 0x18..0x1F and 0x80..0xA0 (0x7F, 0x9F and 0xAD map to
// nothing); these are the characters it puts there.
constexpr std::array<std::pair<char16_t, unsigned char>, 40> kPdfDocSpecials = {{
    {u'\u02D8', 0x18}, {u'\u02C7', 0x19}, {u'\u02C6', 0x1A}, {u'\u02D9', 0x1B}, {u'\u02DD', 0x1C},
    {u'\u02DB', 0x1D}, {u'\u02DA', 0x1E}, {u'\u02DC', 0x1F}, {u'\u2022', 0x80}, {u'\u2020', 0x81},
    {u'\u2021', 0x82}, {u'\u2026', 0x83}, {u'\u2014', 0x84}, {u'\u2013', 0x85}, {u'\u0192', 0x86},
    {u'\u2044', 0x87}, {u'\u2039', 0x88}, {u'\u203A', 0x89}, {u'\u2212', 0x8A}, {u'\u2030', 0x8B},
    {u'\u201E', 0x8C}, {u'\u201C', 0x8D}, {u'\u201D', 0x8E}, {u'\u2018', 0x8F}, {u'\u2019', 0x90},
    {u'\u201A', 0x91}, {u'\u2122', 0x92}, {u'\uFB01', 0x93}, {u'\uFB02', 0x94}, {u'\u0141', 0x95},
    {u'\u0152', 0x96}, {u'\u0160', 0x97}, {u'\u0178', 0x98}, {u'\u017D', 0x99}, {u'\u0131', 0x9A},
    {u'\u0142', 0x9B}, {u'\u0153', 0x9C}, {u'\u0161', 0x9D}, {u'\u017E', 0x9E}, {u'\u20AC', 0xA0},
}};

std::optional<std::string> pdfDocEncoded(const icu::UnicodeString& text) {
  std::string out;
  for (int32_t i = 0; i < text.length(); ++i) {
    const char16_t c = text.charAt(i);
    const auto special = std::find_if(kPdfDocSpecials.begin(), kPdfDocSpecials.end(),
                                      [c](const auto& entry) { return entry.first == c; });
    if (special != kPdfDocSpecials.end())
      out.push_back(static_cast<char>(special->second));
    else if ((c >= 0x20 && c < 0x7F) || (c >= 0x09 && c <= 0x0D) || (c > 0xA0 && c <= 0xFF && c != 0xAD))
      out.push_back(static_cast<char>(c));
    else
      return std::nullopt;
  }
  return out;
}

// The text in a legacy charset; absent when a character has no byte there.
std::optional<std::string> legacyEncoded(const icu::UnicodeString& text, const char* charset) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setFromUCallBack(conv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  std::string out(static_cast<std::size_t>(text.length()) * 4 + 4, '\0');
  const int32_t length = text.extract(out.data(), static_cast<int32_t>(out.size()), conv, status);
  ucnv_close(conv);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// The SASLprep mapping that comes before normalization: the characters "commonly mapped to
// nothing" (soft hyphen, joiners, variation selectors and the like) are dropped, and every
// non-ASCII space becomes U+0020.
icu::UnicodeString saslMapped(const icu::UnicodeString& text) {
  const auto mappedToNothing = [](UChar32 c) {
    return c == 0x00AD || c == 0x034F || c == 0x1806 || (c >= 0x180B && c <= 0x180D) ||
           (c >= 0x200B && c <= 0x200D) || c == 0x2060 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF;
  };
  const auto nonASCIISpace = [](UChar32 c) {
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
           c == 0x3000;
  };
  icu::UnicodeString mapped;
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 c = text.char32At(i);
    if (mappedToNothing(c)) continue;
    mapped.append(nonASCIISpace(c) ? UChar32{0x20} : c);
  }
  return mapped;
}

// The byte strings a typed password may have been stored as. Files up to 128-bit keep the password
// in PDFDocEncoding (or, by older writers, in the system's legacy charset); 256-bit files keep the
// UTF-8 of its SASLprep form: mapped, then in NFKC.
std::vector<std::string> passwordForms(const std::string& password) {
  std::vector<std::string> forms{password};
  const bool ascii = std::all_of(password.begin(), password.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii || !text::isValidUtf8(password)) return forms;
  const icu::UnicodeString typed = icu::UnicodeString::fromUTF8(password);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  // The SASLprep form first, then the NFKC form of the unmapped text that some writers keep.
  std::vector<icu::UnicodeString> compatible;
  for (const icu::UnicodeString& source : {saslMapped(typed), typed}) {
    if (U_FAILURE(status)) break;
    icu::UnicodeString normalized = nfkc->normalize(source, status);
    if (U_SUCCESS(status)) compatible.push_back(std::move(normalized));
  }
  const auto add = [&forms](std::optional<std::string> form) {
    if (form && std::find(forms.begin(), forms.end(), *form) == forms.end())
      forms.push_back(std::move(*form));
  };
  std::vector<const icu::UnicodeString*> texts{&typed};
  for (const icu::UnicodeString& text : compatible) texts.push_back(&text);
  for (const icu::UnicodeString* text : texts) {
    if (text != &typed) {
      std::string utf8;
      add(text->toUTF8String(utf8));
    }
    add(pdfDocEncoded(*text));
    add(legacyEncoded(*text, "ISO-8859-1"));
    add(legacyEncoded(*text, "windows-1250"));
  }
  return forms;
}

}  // namespace

PdfDocument::PdfDocument(text::RegularFile file, std::unique_ptr<poppler::document> doc)
    : file_(std::move(file)), doc_(std::move(doc)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() = default;

PdfDocument PdfDocument::open(const std::filesystem::path& file) {
  silencePoppler();
  // Poppler opens by path and would wait on a FIFO for a writer. The file is opened here without
  // waiting and checked to be regular, and poppler opens that very file through its descriptor,
  // so nothing swapped in under the name in between is read.
  std::string problem;
  std::optional<text::RegularFile> regular = text::openRegularFile(file, &problem);
  if (!regular) throw RenderError::unreadable(fileNameOf(file), problem);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_file("/proc/self/fd/" + std::to_string(regular->fd())));
  if (!doc)
    throw RenderError::unreadable(
        fileNameOf(file), regular->size() == 0 ? "the file is empty" : "it is damaged or is not a PDF");
  return PdfDocument(std::move(*regular), std::move(doc));
}

PdfDocument PdfDocument::open(const std::filesystem::path& file,
                              const std::vector<std::string>& pdfPasswords) {
  PdfDocument pdf = open(file);
  if (!pdf.isLocked()) return pdf;
  for (const std::string& candidate : candidatePasswords(fileNameOf(file), pdfPasswords)) {
    if (pdf.unlock(candidate)) return pdf;
  }
  throw RenderError::locked(fileNameOf(file));
}

std::vector<std::string> PdfDocument::candidatePasswords(std::string_view filename,
                                                         const std::vector<std::string>& pdfPasswords) {
  std::vector<std::string> candidates;
  std::string stem(filename);
  if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos && dot > 0) stem.erase(dot);

  static const text::Regex pattern("password-(?:is-)?([A-Za-z0-9]+)", text::Regex::kCaseInsensitive);
  if (const std::optional<text::Regex::Match> match = pattern.search(stem))
    candidates.emplace_back(match->str(1));
  candidates.insert(candidates.end(), pdfPasswords.begin(), pdfPasswords.end());
  return candidates;
}

bool PdfDocument::isLocked() const {
  return doc_->is_locked();
}

bool PdfDocument::unlock(const std::string& password) {
  if (!doc_->is_locked()) return true;
  for (const std::string& form : passwordForms(password)) {
    // unlock() answers whether the document is still locked.
    if (doc_->unlock(form, form)) continue;
    password_ = form;
    return true;
  }
  return false;
}

int PdfDocument::pageCount() const {
  return doc_->is_locked() ? 0 : doc_->pages();
}

}  // namespace orvane
