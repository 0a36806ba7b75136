#include "core/backup/backup.h"

#include <algorithm>

#include "core/store/json_convention.h"

namespace orvane::Backup {

namespace {

template <class T>
struct Fields;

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

std::string joinFirst(const std::vector<std::string>& items, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < count; ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

nlohmann::json FileEntry::toJSON() const {
  return JSONConvention::encodeFields<Fields<FileEntry>>(*this);
}
FileEntry FileEntry::fromJSON(const nlohmann::json& value, const std::string& where) {
  return JSONConvention::decodeFields<FileEntry, Fields<FileEntry>>(value, where);
}

nlohmann::json Manifest::toJSON() const {
  return JSONConvention::encodeFields<Fields<Manifest>>(*this);
}
Manifest Manifest::fromJSON(const nlohmann::json& value, const std::string& where) {
  return JSONConvention::decodeFields<Manifest, Fields<Manifest>>(value, where.empty() ? "manifest" : where);
}

std::string Report::description() const {
  std::string text =
      "Restored " + std::to_string(restored) + " files, " + std::to_string(skippedSame) + " already present";
  if (!conflicts.empty()) {
    text += ", " + std::to_string(conflicts.size()) + " kept as-is because they differ (" +
            joinFirst(conflicts, 5) + (conflicts.size() > 5 ? "\u2026" : "") + ")";
  }
  if (!databaseAction.empty()) text += ". Database: " + databaseAction;
  return text;
}

BackupError BackupError::archive(const std::string& message) {
  return {Kind::archive, "Backup archive failed: " + message};
}
BackupError BackupError::unsafePath(const std::string& path) {
  return {Kind::unsafePath, "Backup manifest contains an unsafe path: " + path, {path}};
}
BackupError BackupError::verifyFailed(const std::vector<std::string>& paths) {
  return {Kind::verifyFailed,
          std::to_string(paths.size()) + " files don't match their checksums: " + joinFirst(paths, 5), paths};
}
BackupError BackupError::notABackup() {
  return {Kind::notABackup, "That file isn't an Orvane backup (no \u201COrvane Backup.json\u201D inside)."};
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

std::filesystem::path safeURL(std::string_view path, const std::filesystem::path& root) {
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos)
    throw BackupError::unsafePath(std::string(path));
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view piece =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece == ".." || piece == ".") throw BackupError::unsafePath(std::string(path));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(root, error);
  if (error) resolved = root.lexically_normal();
  std::string rootText = resolved.string();
  if (!rootText.ends_with('/')) rootText += '/';
  const std::filesystem::path candidate = (resolved / std::filesystem::path(path)).lexically_normal();
  if (!candidate.string().starts_with(rootText)) throw BackupError::unsafePath(std::string(path));
  return candidate;
}

}  // namespace orvane::Backup
