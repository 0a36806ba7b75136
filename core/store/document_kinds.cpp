/*
 * Sorts file names into document kinds by looking up the lower-cased text after the last full stop
 * in one fixed table, whose "unsupported" entries are still answers, distinct from the nothing
 * given for an unknown extension.
 */
#include "core/store/document_kinds.h"

#include "core/text/folding.h"

namespace orvane::DocumentKinds {

// Built on the first call and kept until the program ends, so callers may hold the reference. Keys
// must be lower case, or of() never finds them.
const std::map<std::string, std::string, std::less<>>& byExtension() {
  // clang-format off
  static const std::map<std::string, std::string, std::less<>> kinds{
      {"pdf", "pdf"},
      {"jpg", "image"}, {"jpeg", "image"}, {"png", "image"}, {"heic", "image"}, {"heif", "image"},
      {"tif", "image"}, {"tiff", "image"},
      {"txt", "text"}, {"md", "text"},
      {"csv", "csv"},
      {"doc", "office"}, {"docx", "office"}, {"odt", "office"}, {"rtf", "office"},
      {"ppt", "unsupported"}, {"pptx", "unsupported"}, {"numbers", "unsupported"}, {"xls", "unsupported"},
      {"xlsx", "unsupported"}, {"pages", "unsupported"}, {"key", "unsupported"}};
  // clang-format on
  return kinds;
}

std::optional<std::string> of(std::string_view fileName) {
  // Only the last full stop counts: "a.pdf.txt" is "text".
  const std::size_t dot = fileName.rfind('.');
  // A name that is only an extension (".pdf") has none, as a hidden file's name.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // For a name ending in a full stop, dot + 1 equals the size, which substr allows; the empty
  // extension then matches no key.
  const std::string extension = text::asciiLowercase(fileName.substr(dot + 1));
  const auto& kinds = byExtension();
  const auto it = kinds.find(extension);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

}  // namespace orvane::DocumentKinds
