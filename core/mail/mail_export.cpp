#include "core/mail/mail_export.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "core/error.h"
#include "core/mail/mail_store.h"
#include "core/store/document_kinds.h"
#include "core/text/atomic_file.h"
#include "core/text/file_read.h"
#include "core/text/folding.h"
#include "core/text/strings.h"
#include "core/text/utf8.h"

namespace orvane::MailImport {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoteWithMail =
    "Some attachments could not be fetched. Open the messages in Mail so they download, and allow "
    "Orvane to control Mail in System Settings \u203A Privacy & Security \u203A Automation; then import "
    "again.";
constexpr std::string_view kNoteWithoutMail =
    "Some attachments are not stored on this Mac. Turn on \u201CLet Mail fetch attachments\u201D and import "
    "again.";
constexpr std::string_view kNoteMailUnavailable =
    "Some attachments are not stored in the mail folder, and Mail cannot be asked for them on this system. "
    "Open the messages in Mail so they download, then import again.";

// Control characters and bidirectional controls: they have no place in a file name, and the
// latter can make a name read differently from what it is.
bool removedFromNames(char32_t c) {
  return c < 0x20 || c == 0x7F || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool isUnsafe(char c) {
  return std::string_view("\\/:*?\"<>|\n\r\t").find(c) != std::string_view::npos;
}

// The name's stem cut (at a character boundary) so that prefix + stem + suffix fits the limit.
std::string fitted(std::string_view prefix, std::string_view stem, std::string_view suffix) {
  const std::size_t fixed = prefix.size() + suffix.size();
  const std::size_t room = fixed < kMaxFileNameBytes ? kMaxFileNameBytes - fixed : 0;
  std::string cut = stem.size() <= room ? std::string(stem) : text::prefixWithinBytes(stem, room);
  if (cut.size() < stem.size()) cut = std::string(text::trimWhiteSpace(cut));
  return std::string(prefix) + cut + std::string(suffix);
}

// Stem and extension (without its full stop) by the last full stop; no extension for a name
// that has none, starts with its only full stop, or ends with one.
std::pair<std::string, std::string> splitExtension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// True when the path names something, a dangling link included.
bool taken(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The existing file's bytes when it is a regular file (not a link).
std::optional<std::string> readExisting(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return std::nullopt;
  return text::readFile(path);
}

struct Saving {
  const fs::path& folder;
  std::string_view mailboxName;
  bool useMail;
  const AttachmentFetcher& fetcher;
  ExportResult& result;
  bool mailUnavailable = false;
};

// Candidate names of one attachment: the file-safe name, then "stem (n).ext" for n = 2, 3 ...
struct AttachmentNames {
  std::string prefix;
  std::string safe;
  std::string stem;
  std::string extension;

  // The listed name (without prefix) of candidate n (1: the plain name).
  std::string listed(int n) const {
    const std::string suffix = (n == 1 ? std::string() : " (" + std::to_string(n) + ")") +
                               (extension.empty() ? "" : "." + extension);
    const std::string full = fitted(prefix, n == 1 && extension.empty() ? safe : stem, suffix);
    return full.substr(prefix.size());
  }
};

bool isDocumentExtension(std::string_view extension) {
  return !extension.empty() && DocumentKinds::byExtension().count(text::asciiLowercase(extension)) > 0;
}

// The extension the content's first bytes announce, for the documents that say what they are.
std::string extensionBySignature(std::string_view content) {
  if (content.starts_with("%PDF-")) return "pdf";
  if (content.starts_with("\xFF\xD8\xFF")) return "jpg";
  if (content.starts_with("\x89PNG\r\n\x1A\n")) return "png";
  // An ISO media file whose brand is one of HEIF's.
  if (content.size() >= 12 && content.substr(4, 4) == "ftyp") {
    const std::string_view brand = content.substr(8, 4);
    for (const std::string_view heif : {"heic", "heix", "hevc", "heim", "heis", "mif1", "msf1"})
      if (brand == heif) return "heic";
  }
  return {};
}

// The extension for an attachment whose name has no known document extension, since the
// records folder's scan goes by extension: the one of the file the mail store keeps on disk, else
// the usual one of its media type, else the one its content's signature announces; empty when
// none tells.
std::string extensionFor(const Message& message, const Attachment& attachment, std::string_view content) {
  if (const auto onDisk = attachmentOnDisk(message.file, attachment.name)) {
    const std::string extension = splitExtension(onDisk->filename().string()).second;
    if (isDocumentExtension(extension)) return extension;
  }
  static const std::map<std::string_view, std::string_view> byType = {
      {"application/pdf", "pdf"},
      {"image/png", "png"},
      {"image/jpeg", "jpg"},
      {"image/pjpeg", "jpg"},
      {"image/heic", "heic"},
      {"image/heif", "heif"},
      {"image/tiff", "tiff"},
      {"image/gif", "gif"},
      {"image/webp", "webp"},
      {"image/bmp", "bmp"},
      {"text/plain", "txt"},
      {"text/html", "html"},
      {"text/csv", "csv"},
      {"text/rtf", "rtf"},
      {"application/rtf", "rtf"},
      {"text/calendar", "ics"},
      {"application/msword", "doc"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"},
      {"application/vnd.oasis.opendocument.text", "odt"},
      {"application/vnd.ms-excel", "xls"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"},
      {"application/dicom", "dcm"},
      {"application/zip", "zip"},
  };
  const auto found = byType.find(attachment.type);
  if (found != byType.end()) return std::string(found->second);
  return extensionBySignature(content);
}

// The attachment's name as saved: its own, with an extension added when its last dot-part is no
// document extension ("Befund vom 12.03.2024", "Arztbrief v2.final") and something tells which
// one it is. An extension it already ends with is not added twice ("scan.dcm").
std::string savedName(const Message& message, const Attachment& attachment, std::string_view content) {
  std::string name = attachment.name;
  std::replace(name.begin(), name.end(), ':', '-');
  const std::string own = splitExtension(fileSafe(name, std::string::npos)).second;
  if (isDocumentExtension(own)) return name;
  const std::string added = extensionFor(message, attachment, content);
  if (!added.empty() && text::asciiLowercase(added) != text::asciiLowercase(own)) name += "." + added;
  return name;
}

// Saves one attachment; the listed name when obtained, nothing when missing.
std::optional<std::string> saveAttachment(Saving& s, const Message& message,
                                          const std::vector<const MIMEPart*>& leaves,
                                          const Attachment& attachment) {
  std::string content;
  if (attachment.leafIndex < leaves.size()) {
    content = leaves[attachment.leafIndex]->decoded();
  } else {
    for (const MIMEPart* leaf : leaves)
      if (leaf->filename() == attachment.name) {
        content = leaf->decoded();
        break;
      }
  }
  if (content.empty())
    if (const auto onDisk = attachmentOnDisk(message.file, attachment.name))
      if (auto bytes = readExisting(*onDisk)) content = std::move(*bytes);

  AttachmentNames names;
  names.prefix = message.day + " - ";
  const std::string colonFree = savedName(message, attachment, content);
  names.safe = fileSafe(colonFree, 120);
  // A long name keeps its extension: the cut falls in the stem.
  const auto [wholeStem, wholeExtension] = splitExtension(fileSafe(colonFree, std::string::npos));
  const std::size_t extensionCharacters = text::characterCount(wholeExtension);
  if (!wholeExtension.empty() && !names.safe.ends_with("." + wholeExtension) && extensionCharacters + 1 < 120)
    names.safe = fileSafe(wholeStem, 120 - extensionCharacters - 1) + "." + wholeExtension;
  std::tie(names.stem, names.extension) = splitExtension(names.safe);

  int n = 1;
  std::string listedName = attachment.name;
  fs::path destination = s.folder / (names.prefix + names.listed(1));
  if (taken(destination)) {
    // The same bytes saved before (an earlier attempt of this export): listed, not written again.
    if (!content.empty() && readExisting(destination) == content) return listedName;
    while (taken(destination = s.folder / (names.prefix + names.listed(++n)))) {
    }
    listedName = names.listed(n);
  }

  if (!content.empty()) {
    // A name taken meanwhile, even by an attachment of this very message, moves on to the next.
    while (!text::writeNewFileAtomically(destination, content)) {
      destination = s.folder / (names.prefix + names.listed(++n));
      listedName = names.listed(n);
    }
  } else if (!(s.useMail && !message.id.starts_with("/"))) {
    return std::nullopt;
  } else {
    const FetchOutcome outcome =
        s.fetcher ? s.fetcher({message.id, std::string(s.mailboxName), attachment.name, destination})
                  : FetchOutcome::notAvailable;
    if (outcome == FetchOutcome::notAvailable) s.mailUnavailable = true;
    if (outcome == FetchOutcome::notAvailable || !taken(destination)) return std::nullopt;
  }
  ++s.result.attachments;
  s.result.files.push_back(destination.filename().string());
  return listedName;
}

}  // namespace

FetchOutcome fetchWithMail(const FetchRequest&) {
  return FetchOutcome::notAvailable;
}

std::string fileSafe(std::string_view input, std::size_t limit) {
  std::string cleaned;
  cleaned.reserve(input.size());
  const std::string valid = text::repairUtf8(input);
  for (const auto& run : text::codePointRuns(
           valid, [](char32_t c) { return !removedFromNames(c) || c == '\n' || c == '\r' || c == '\t'; }))
    cleaned += run;
  std::string replaced;
  replaced.reserve(cleaned.size());
  for (std::size_t i = 0; i < cleaned.size();) {
    if (isUnsafe(cleaned[i])) {
      while (i < cleaned.size() && isUnsafe(cleaned[i])) ++i;
      replaced += ' ';
    } else {
      replaced += cleaned[i++];
    }
  }
  const std::string_view trimmed = text::trimWhiteSpace(replaced);
  if (trimmed.empty()) return "message";
  return std::string(text::trimWhiteSpace(text::prefixCharacters(trimmed, limit)));
}

std::optional<fs::path> attachmentOnDisk(const fs::path& messageFile, std::string_view name) {
  std::string number;
  const std::string fileName = messageFile.filename().string();
  for (std::size_t start = 0; start < fileName.size();) {
    std::size_t dot = fileName.find('.', start);
    if (dot == std::string::npos) dot = fileName.size();
    if (dot > start) {
      number = fileName.substr(start, dot - start);
      break;
    }
    start = dot + 1;
  }
  const fs::path attachmentsFolder = messageFile.parent_path().parent_path() / "Attachments";
  const fs::path folder = number.empty() ? attachmentsFolder : attachmentsFolder / number;
  std::error_code ec;
  // Neither folder may be a link: what is read stays inside the mail folder.
  if (!fs::is_directory(fs::symlink_status(attachmentsFolder, ec)) ||
      !fs::is_directory(fs::symlink_status(folder, ec)))
    return std::nullopt;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  if (ec) return std::nullopt;
  // Names compare in NFC: the header and the file system may write the same name in different
  // normal forms. Failing the exact name, a part folder whose only file is the name with an
  // extension the store added ("scan" kept as "scan.png") gives that file, if only one does.
  const std::string wanted = text::composeNfc(name);
  std::map<fs::path, std::vector<fs::path>> filesByFolder;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    if (it.depth() > 16) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code statError;
    if (!fs::is_regular_file(it->symlink_status(statError)) || statError) continue;
    const std::string fileName = text::composeNfc(it->path().filename().string());
    if (fileName == wanted) return it->path();
    filesByFolder[it->path().parent_path()].push_back(it->path());
  }
  std::optional<fs::path> extended;
  for (const auto& [partFolder, files] : filesByFolder) {
    if (files.size() != 1) continue;
    const std::string fileName = text::composeNfc(files.front().filename().string());
    if (!fileName.starts_with(wanted) || fileName.size() == wanted.size() || fileName[wanted.size()] != '.')
      continue;
    if (extended) return std::nullopt;
    extended = files.front();
  }
  return extended;
}

ExportResult exportMessages(const std::vector<Message>& messages, std::string_view mailboxName,
                            const fs::path& mailFolder, State& state, bool useMail,
                            const std::function<void(std::string_view)>& progress,
                            const AttachmentFetcher& fetcher, std::stop_token stop) {
  std::error_code ec;
  text::createPrivateFolders(mailFolder, ec);
  if (ec || !fs::is_directory(mailFolder))
    throw Error("Could not create the folder " + mailFolder.string() + ": " +
                (ec ? ec.message() : std::string("a file of that name is in the way")));

  ExportResult result;
  Saving saving{mailFolder, mailboxName, useMail, fetcher, result};
  for (const Message& message : messages) {
    if (stop.stop_requested()) throw Cancelled();
    if (!message.canImport()) continue;
    const auto parsed = read(message.file);
    if (!parsed) continue;
    if (progress) progress("Saving " + message.subject);
    const BodyText body = bodyText(*parsed);

    const std::string prefix = message.day + " - ";
    const std::string safeSubject = fileSafe(message.subject, 70);
    const auto textName = [&](int n) {
      return fitted(prefix, safeSubject, (n == 1 ? std::string() : " (" + std::to_string(n) + ")") + ".txt");
    };
    int n = 1;
    while (taken(mailFolder / textName(n))) ++n;

    const auto leaves = parsed->leaves();
    std::vector<std::string> listed;
    bool missing = false;
    for (const Attachment& attachment : message.realAttachments()) {
      if (auto name = saveAttachment(saving, message, leaves, attachment)) {
        listed.push_back(std::move(*name));
      } else {
        result.missingAttachments.push_back(attachment.name + " (" + message.day + ", " + message.subject +
                                            ")");
        missing = true;
      }
    }
    // Without all its attachments the message stays new, to be imported again later.
    if (missing) continue;

    std::string content =
        "E-mail from the owner's \"" + std::string(mailboxName) + "\" mailbox (Apple Mail)\n";
    content += "From: " + message.from + "\n";
    content += "To: " + message.to + "\n";
    content += "Date: " + message.dateHeader + "\n";
    content += "Subject: " + message.subject + "\n";
    if (!message.id.starts_with("/")) content += "Message-ID: " + message.id + "\n";
    if (!listed.empty())
      content += "Attachments: " + text::joined(listed, " | ") +
                 " (saved next to this file with the same date prefix)\n";
    content += "\n" + body.body;
    if (!body.calendars.empty())
      content += "\n\n--- Calendar invitation ---\n" + text::joined(body.calendars, "\n");
    content += "\n";

    while (!text::writeNewFileAtomically(mailFolder / textName(n), content)) ++n;
    const std::string written = textName(n);
    state.imported[message.id] = written;
    ++result.messages;
    result.files.push_back(written);
  }
  if (!result.missingAttachments.empty())
    result.note = std::string(!useMail                 ? kNoteWithoutMail
                              : saving.mailUnavailable ? kNoteMailUnavailable
                                                       : kNoteWithMail);
  return result;
}

}  // namespace orvane::MailImport
