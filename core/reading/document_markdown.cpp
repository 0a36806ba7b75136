/*
 * Builds the two Markdown texts of a read document and writes them into its record folder. The
 * pipeline's method loads the extraction, works out the shared header values once, and passes them
 * to both text builders, so the two files agree on title, date and link. The builders only join
 * strings; path encoding and the relative link are settled before they run.
 */
#include "core/reading/document_markdown.h"

#include <chrono>

#include "core/reading/pipeline.h"
#include "core/store/json_convention.h"
#include "core/text/atomic_file.h"

namespace orvane {

namespace DocumentMarkdown {

namespace {

bool isPathCharacter(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '/':
    case '@':
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
      return true;
    default:
      return false;
  }
}

// Lines 1 to 6; the two files differ only in the title's suffix and the translation note.
std::string headerLines(const RecordFile& record, const Header& header, bool englishReading) {
  // The link's label shows the path as it is, while header.link goes in unchanged and so must be
  // encoded already.
  std::string text = "# " + header.title + (englishReading ? " (English)" : "") + "\n\n";
  text += "- Source document: [`" + record.path + "`](" + header.link + ")\n";
  text += "- SHA-256: `" + record.sha256 + "`\n";
  text += "- Document date: " + header.date + "\n";
  text += "- Generated: " + header.today + " by " + header.model + " (machine OCR" +
          (englishReading ? " + translation" : "") + "). Verify important details against the original.\n";
  return text;
}

}  // namespace

Header header(const RecordFile& record, const std::optional<Extraction>& extraction, std::string today,
              std::string model, std::string link) {
  Header h;
  // Without an extraction the file name stands in for the title and the date reads "unknown"; an
  // extraction without a primary date gives "unknown" too.
  h.title = extraction ? extraction->title : record.filename;
  h.date = extraction && extraction->primaryDate ? *extraction->primaryDate : "unknown";
  h.today = std::move(today);
  h.model = std::move(model);
  h.link = std::move(link);
  return h;
}

std::string percentEncodePath(std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // Works on bytes, not characters: a space becomes "%20", and "é" in UTF-8 (C3 A9) becomes
  // "%C3%A9". A "%" in the path is encoded as well, so a name holding "%20" keeps its meaning.
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (isPathCharacter(c)) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::string sourceLink(std::string_view recordFolderRelative, std::string_view documentPath) {
  int components = 0;
  std::size_t start = 0;
  // Empty components are not counted: "records/a//b" has three and gives "../../../". The loop
  // ends because the last component sets start to one past the size.
  while (start <= recordFolderRelative.size()) {
    const std::size_t end = std::min(recordFolderRelative.find('/', start), recordFolderRelative.size());
    if (end > start) ++components;
    start = end + 1;
  }
  std::string link;
  for (int i = 0; i < std::max(components, 1); ++i) link += "../";
  return link + percentEncodePath(documentPath);
}

std::string english(const RecordFile& record, const std::vector<PageFile>& pages, const Header& header,
                    const std::optional<Extraction>& extraction) {
  std::string text = headerLines(record, header, true);
  if (extraction) text += "\n> " + extraction->summaryEn + "\n";
  for (const PageFile& page : pages) {
    text += "\n## Page " + std::to_string(page.page) + "\n\n";
    // A page without a translation appears in its original wording, so no page is left out of the
    // English file.
    text += page.translationEn ? *page.translationEn : page.transcription;
    text += "\n";
  }
  return text;
}

std::string original(const RecordFile& record, const std::vector<PageFile>& pages, const Header& header) {
  std::string text = headerLines(record, header, false);
  for (const PageFile& page : pages) {
    text += "\n## Page " + std::to_string(page.page) + " (" + page.language.value_or("?") + ")\n\n";
    text += page.transcription;
    text += "\n";
  }
  return text;
}

}  // namespace DocumentMarkdown

void Pipeline::writeMarkdown(const RecordFile& record, const std::vector<PageFile>& pages) const {
  const std::filesystem::path folder = library_->recordDir(record.id);
  const std::optional<Extraction> extraction = library_->loadExtraction(record.id);
  const DocumentMarkdown::Header header = DocumentMarkdown::header(
      record, extraction, ISO::day(std::chrono::system_clock::now()), settings_.ocrModel,
      DocumentMarkdown::sourceLink(library_->paths().relative(folder), record.path));
  // The files are replaced one after the other, so if the second write fails the first is already
  // new.
  text::writeFileAtomically(folder / "document.en.md",
                            DocumentMarkdown::english(record, pages, header, extraction));
  text::writeFileAtomically(folder / "document.md", DocumentMarkdown::original(record, pages, header));
}

}  // namespace orvane
