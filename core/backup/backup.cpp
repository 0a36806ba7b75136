/*
 * Converts backup manifests to and from JSON, words the report and errors a user reads, and judges
 * which manifest paths and links a restore may use. Each record's JSON keys stand in one field
 * list that drives both encoding and decoding; a file entry adds a "%" escape layer around its
 * list for names that are not UTF-8. Links are judged by following them through the manifest
 * alone, and the report then separates those that loop from those that lead outside. The functions
 * share no state, and only the resolving of a restore root touches the disk.
 */
#include "core/backup/backup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <utility>

#include "core/store/json_convention.h"
#include "core/text/strings.h"
#include "core/text/utf8.h"

namespace orvane::Backup {

namespace {

// Declared without a body, so encoding or decoding a type that has no field list fails to compile.
template <class T>
struct Fields;

// S is deduced, so one list can serve a const object being written and a mutable one being filled.
// The strings are the keys stored in existing backups: renaming one changes the format, and a
// member left out of the list is not saved.
template <>
struct Fields<FileEntry> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("path", s.path);
    v("size", s.size);
    v("sha256", s.sha256);
    v("symlinkTarget", s.symlinkTarget);
  }
};

template <>
struct Fields<Manifest> {
  static constexpr bool lenient = false;
  template <class S, class V>
  static void visit(S& s, V&& v) {
    v("format", s.format);
    v("app", s.app);
    v("createdAt", s.createdAt);
    v("schemaVersion", s.schemaVersion);
    v("encrypted", s.encrypted);
    v("includesImaging", s.includesImaging);
    v("includesHealthExport", s.includesHealthExport);
    v("documents", s.documents);
    v("pages", s.pages);
    v("healthSamples", s.healthSamples);
    v("healthExportDate", s.healthExportDate);
    v("totalBytes", s.totalBytes);
    v("files", s.files);
  }
};

// Stops silently at `count`; a caller that wants to show that more follow adds the ellipsis
// itself.
std::string joinFirst(const std::vector<std::string>& items, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < count; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

// The manifest key that marks an entry whose path and link target are written with "%" escapes.
constexpr const char* escapedKey = "percent_escaped";

// Bytes that are not part of a valid UTF-8 sequence, and "%" itself, as "%XX"; the rest as is.
std::string percentEscape(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t length = 0;
    // Tries 1 to 4 bytes and takes the shortest valid prefix, which is one whole character. If
    // none is valid, only the first byte is escaped and the search resumes at the next, so one bad
    // byte does not drag its neighbours along.
    for (std::size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
      if (text::isValidUtf8(bytes.substr(i, n))) {
        length = n;
        break;
      }
    }
    // "%" itself must be escaped, or a literal "%41" in a name would come back as "A". The bytes
    // "5%" followed by 0xFF become "5%25%FF".
    if (length == 0 || bytes[i] == '%') {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      out += '%';
      out += digits[byte >> 4];
      out += digits[byte & 15];
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

// Reverses percentEscape, also accepting lower-case digits. The result is raw bytes and need not
// be valid UTF-8; `where` only names the place in the error.
std::string percentUnescape(std::string_view text, const std::string& where) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw JSONDecodeError(where + ": a \"%\" escape is not followed by two hex digits");
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 throws, while "%41" has size 3 and
    // passes.
    if (i + 2 >= text.size()) throw JSONDecodeError(where + ": a \"%\" escape is cut short");
    out += char(digit(text[i + 1]) * 16 + digit(text[i + 2]));
    i += 2;
  }
  return out;
}

// A valid name that merely contains "%", such as "50%.pdf", needs no escapes: it is written as it
// is, without the marker, and read back literally.
bool needsEscapes(const FileEntry& entry) {
  return !text::isValidUtf8(entry.path) || (entry.symlinkTarget && !text::isValidUtf8(*entry.symlinkTarget));
}

// One step of following a path through the backup's own links: nothing while it stays inside (the
// folder pieces reached are in `at`), else where it ends: outside the folder, or in a loop.
using Pieces = std::vector<std::string>;
// `at` and `budget` carry over between calls and into the recursion. When nothing is returned,
// `at` holds the place reached and a further walk can continue from there; after an end is
// returned it is only partly walked.
std::optional<LinkWords::End> walkPieces(Pieces& at, std::string_view target,
                                         const std::map<std::string, std::string>& links, int& budget) {
  if (target.empty() || target.front() == '/') return LinkWords::End::outside;
  std::size_t start = 0;
  while (start <= target.size()) {
    // With no further slash the piece runs to the end of the target, and `start` then becomes size
    // + 1, which ends the loop.
    const std::size_t slash = std::min(target.find('/', start), target.size());
    const std::string_view piece = target.substr(start, slash - start);
    start = slash + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      if (at.empty()) return LinkWords::End::outside;
      at.pop_back();
      continue;
    }
    // The pieces before this one have already had their links followed, so the joined text is the
    // place actually reached and can be looked up as a manifest path.
    at.emplace_back(piece);
    std::string joined;
    for (const std::string& p : at) joined += (joined.empty() ? "" : "/") + p;
    const auto link = links.find(joined);
    if (link == links.end()) continue;
    // As many links as the system follows before it gives up on a loop.
    if (--budget < 0) return LinkWords::End::loop;
    // A link's target is relative to the folder holding the link, so the link's own name is
    // dropped first. At "a/l" with l -> "../b", `at` goes from {a, l} to {a}, then {} and finally
    // {b}.
    at.pop_back();
    if (const auto end = walkPieces(at, link->second, links, budget)) return end;
  }
  return std::nullopt;
}

}  // namespace

nlohmann::json FileEntry::toJSON() const {
  if (!needsEscapes(*this)) return JSONConvention::encodeFields<Fields<FileEntry>>(*this);
  FileEntry escaped = *this;
  // One marker covers both texts, so both are escaped even when only one of them is invalid UTF-8.
  escaped.path = percentEscape(path);
  if (symlinkTarget) escaped.symlinkTarget = percentEscape(*symlinkTarget);
  nlohmann::json value = JSONConvention::encodeFields<Fields<FileEntry>>(escaped);
  value[escapedKey] = true;
  return value;
}
FileEntry FileEntry::fromJSON(const nlohmann::json& value, const std::string& where) {
  FileEntry entry = JSONConvention::decodeFields<FileEntry, Fields<FileEntry>>(value, where);
  // Unescaping happens only when the marker is the boolean true; otherwise a "%" in the texts is
  // an ordinary character.
  const auto marker = value.find(escapedKey);
  if (marker != value.end() && marker->is_boolean() && marker->get<bool>()) {
    entry.path = percentUnescape(entry.path, where);
    if (entry.symlinkTarget) entry.symlinkTarget = percentUnescape(*entry.symlinkTarget, where);
  }
  return entry;
}

nlohmann::json Manifest::toJSON() const {
  return JSONConvention::encodeFields<Fields<Manifest>>(*this);
}
Manifest Manifest::fromJSON(const nlohmann::json& value, const std::string& where) {
  return JSONConvention::decodeFields<Manifest, Fields<Manifest>>(value, where.empty() ? "manifest" : where);
}

// One restored file, two already present and six conflicts give "Restored 1 file, 2 already
// present, 6 kept as-is because they differ (a, b, c, d, e…)". Groups with no entries are left
// out.
std::string Report::description() const {
  std::string text = "Restored " + text::grouped(restored) + (restored == 1 ? " file, " : " files, ") +
                     text::grouped(skippedSame) + " already present";
  if (!conflicts.empty()) {
    text +=
        ", " + text::grouped(static_cast<std::int64_t>(conflicts.size())) +
        (conflicts.size() == 1 ? " kept as-is because it differs (" : " kept as-is because they differ (") +
        joinFirst(conflicts, 5) + (conflicts.size() > 5 ? "\u2026" : "") + ")";
  }
  const auto notRecreated = [&text](const std::vector<std::string>& links, LinkWords::End end) {
    if (links.empty()) return;
    const bool many = links.size() > 1;
    text += ", " + text::grouped(static_cast<std::int64_t>(links.size())) +
            (many ? " links not recreated because they " : " link not recreated because it ") +
            LinkWords::leads(end, many, "the folder") + " (" + joinFirst(links, 5) +
            (links.size() > 5 ? "\u2026" : "") + ")";
  };
  // linksNotRecreated also holds the looping links, so they are taken out here; otherwise they
  // would be reported twice, once with the wrong reason.
  notRecreated(linksOutside(linksNotRecreated, linksInLoops), LinkWords::End::outside);
  notRecreated(linksInLoops, LinkWords::End::loop);
  if (!databaseAction.empty()) text += ". Database: " + databaseAction;
  return text;
}

BackupError BackupError::archive(const std::string& message) {
  return {Kind::archive, "Backup archive failed: " + message};
}
BackupError BackupError::unsafePath(const std::string& path) {
  return {Kind::unsafePath, "Backup manifest contains an unsafe path: " + path, {path}};
}
// The text names at most five paths, while paths() carries them all.
BackupError BackupError::verifyFailed(const std::vector<std::string>& paths) {
  return {Kind::verifyFailed,
          std::to_string(paths.size()) +
              (paths.size() == 1 ? " file doesn't match its checksum: "
                                 : " files don't match their checksums: ") +
              joinFirst(paths, 5),
          paths};
}
BackupError BackupError::notABackup() {
  return {Kind::notABackup, "That file isn't an Orvane backup (no \u201COrvane Backup.json\u201D inside)."};
}
BackupError BackupError::notAFile(unsigned mode) {
  const char* what = S_ISFIFO(mode)                   ? "a pipe, not a file"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device, not a file"
                     : S_ISSOCK(mode)                 ? "a socket, not a file"
                     : S_ISDIR(mode)                  ? "a folder, not a file"
                                                      : "not a regular file";
  return {Kind::notABackup, std::string("That isn't an Orvane backup: it is ") + what + "."};
}
BackupError BackupError::wrongPassword() {
  return {Kind::wrongPassword, "The password didn't open this backup."};
}
BackupError BackupError::emptyPassword() {
  return {Kind::emptyPassword, "Enter a non-empty password, or turn encryption off."};
}
BackupError BackupError::destinationInsideLibrary() {
  return {Kind::destinationInsideLibrary,
          "Save the backup outside the records folder (for example on an external drive), or it would back "
          "itself up."};
}

// Kind and paths are carried over, so code that branches on kind() treats the new error like the
// old one.
BackupError BackupError::nothingRestored() const {
  return {kind_, std::string(what()) + " Nothing was restored.", paths_};
}

BackupError BackupError::cannotWrite(const std::string& where, int error) {
  return {Kind::cannotWrite, "Can't write to " + where + " (" + std::strerror(error) + ")."};
}

BackupError BackupError::damaged(const std::string& where) {
  return {Kind::damaged, "This Orvane backup is damaged and can't be read to its end: " + where + "."};
}

std::vector<std::pair<std::string, LinkWords::End>> linksPassedOver(const Manifest& manifest) {
  // All links are gathered before any is followed, because a link may lead through one listed
  // later. If a path is listed twice, emplace keeps the first target.
  std::map<std::string, std::string> links;
  for (const FileEntry& entry : manifest.files)
    if (entry.symlinkTarget) links.emplace(entry.path, *entry.symlinkTarget);
  std::vector<std::pair<std::string, LinkWords::End>> passed;
  for (const FileEntry& entry : manifest.files) {
    if (!entry.symlinkTarget) continue;
    Pieces at;
    std::string_view folder = entry.path;
    const auto slash = folder.rfind('/');
    folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
    // The link's own folder is reached through the backup's links too ("l1/x" below "l1 -> ..").
    int budget = 40;
    std::optional<LinkWords::End> end;
    // A link at the top level has no folder to walk, and walkPieces would take an empty text as
    // leading outside.
    if (!folder.empty()) end = walkPieces(at, folder, links, budget);
    // Continues from the folder just reached, on what is left of the same budget: the 40 links are
    // allowed per entry, for folder and target together.
    if (!end) end = walkPieces(at, *entry.symlinkTarget, links, budget);
    if (end) passed.emplace_back(entry.path, *end);
  }
  return passed;
}

// Looping links are included as well as those that lead outside; linksOutside separates the two.
std::vector<std::string> linksLeavingFolder(const Manifest& manifest) {
  std::vector<std::string> leaving;
  for (auto& [path, end] : linksPassedOver(manifest)) leaving.push_back(std::move(path));
  return leaving;
}

std::vector<std::string> linksInLoops(const Manifest& manifest) {
  std::vector<std::string> loops;
  for (auto& [path, end] : linksPassedOver(manifest))
    if (end == LinkWords::End::loop) loops.push_back(std::move(path));
  return loops;
}

std::vector<std::string> linksOutside(const std::vector<std::string>& links,
                                      const std::vector<std::string>& loops) {
  std::vector<std::string> outside;
  for (const std::string& link : links)
    if (std::find(loops.begin(), loops.end(), link) == loops.end()) outside.push_back(link);
  return outside;
}

std::filesystem::path safeURL(std::string_view path, const std::filesystem::path& root) {
  // A NUL byte is refused because system calls end a path there and would use a shorter name than
  // the one checked.
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos)
    throw BackupError::unsafePath(std::string(path));
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Refused wherever it stands, so even "a/../b", which would stay inside, is rejected. An empty
    // piece passes: "a//b" is later normalised to "a/b".
    if (piece == ".." || piece == ".") throw BackupError::unsafePath(std::string(path));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(root, error);
  // If the root cannot be resolved on disk, its path is tidied as text instead.
  if (error) resolved = root.lexically_normal();
  std::string rootText = resolved.string();
  // The closing slash makes the prefix test stop at a folder boundary: with root "/data/rec", the
  // path "/data/records/x" does not count as inside. A root of "/" already ends in one.
  if (!rootText.ends_with('/')) rootText += '/';
  const std::filesystem::path candidate = (resolved / std::filesystem::path(path)).lexically_normal();
  if (!candidate.string().starts_with(rootText)) throw BackupError::unsafePath(std::string(path));
  return candidate;
}

}  // namespace orvane::Backup
