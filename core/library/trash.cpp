#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/library/library.h"
#include "core/library/management_error.h"
#include "core/platform/file_moves.h"
#include "core/store/json_convention.h"
#include "core/store/schema.h"
#include "core/text/atomic_file.h"

namespace orvane {

namespace fs = std::filesystem;

namespace {

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// The name an item gets in the aside folder: its own, or with " 2", " 3"... before the
// extension when that is taken.
std::string numberedName(const std::string& name, int number) {
  if (number < 2) return name;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + " " + std::to_string(number);
  return name.substr(0, dot) + " " + std::to_string(number) + name.substr(dot);
}

// Moves the item into today's folder of the aside folder without replacing anything there;
// the error when it cannot.
std::error_code moveAside(const fs::path& item, const fs::path& asideFolder) {
  const fs::path dated = asideFolder / ISO::day(std::chrono::system_clock::now());
  std::error_code error;
  text::createPrivateFolders(dated, error);
  if (error) return error;
  const std::string name = item.filename().string();
  for (int number = 1; number < 10000; ++number) {
    error = platform::moveNoReplace(item, dated / numberedName(name, number));
    if (error != std::errc::file_exists) return error;
  }
  return error;
}

}  // namespace

bool Library::systemTrash(const fs::path& item, GError** error) {
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(item.c_str()));
  return g_file_trash(file.get(), nullptr, error);
}

void Library::moveToTrash(const fs::path& item, const std::optional<fs::path>& asideFolder,
                          TrashCall trashCall) {
  const std::string name = item.filename().string();
  GError* rawError = nullptr;
  if (trashCall(item, &rawError)) return;
  const std::unique_ptr<GError, GErrorFree> error(rawError);
  const std::string message = error ? error->message : "unknown error";

  // No Trash on this file system (tmpfs and other system mounts) or no permission for it.
  const bool refused =
      error && error->domain == G_IO_ERROR &&
      (error->code == G_IO_ERROR_NOT_SUPPORTED || error->code == G_IO_ERROR_PERMISSION_DENIED);
  if (!refused) throw LibraryError(message);
  if (!asideFolder) throw ManagementError::trashDenied(name, message);
  // Moved aside inside the records folder rather than deleted: the user's files are never unlinked.
  if (const std::error_code aside = moveAside(item, *asideFolder))
    throw ManagementError::trashDenied(name, aside.message());
}

void Library::trash(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    const std::optional<RecordFile> record = loadRecord(id);
    if (!record) continue;
    const fs::path file = documentFile(*record);

    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0) moveToTrash(file, asideTrashFolder());
    const fs::path folder = recordDir(id);
    if (::lstat(folder.c_str(), &info) == 0) moveToTrash(folder, asideTrashFolder());

    db_->transaction([&] {
      Schema::deleteDocumentRows(*db_, id);
      db_->run("DELETE FROM file_cache WHERE path = ?", {record->path});
    });

    // Its versions become documents of their own again.
    unmerge(versions(id));
  }
}

Library::LocationAccess Library::probeLocation(const fs::path& location, bool isFolder) {
  const auto refusal = [] {
    return errno == EACCES || errno == EPERM ? LocationAccess::denied : LocationAccess::unknown;
  };
  if (isFolder) {
    DIR* dir = ::opendir(location.c_str());
    if (!dir) return refusal();
    ::closedir(dir);
    return LocationAccess::readable;
  }
  const int fd = ::open(location.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return refusal();
  char byte = 0;
  const ssize_t n = ::read(fd, &byte, 1);
  ::close(fd);
  return n >= 1 ? LocationAccess::readable : LocationAccess::unknown;
}

bool Library::hasFullDiskAccess(const Environment& env, const LocationProbe& probe) {
  const fs::path home = env.home;
  bool denied = false;
  const auto check = [&](const char* rel, bool isFolder) {
    const LocationAccess access = probe(home / rel, isFolder);
    denied = denied || access == LocationAccess::denied;
    return access == LocationAccess::readable;
  };
  for (const char* rel :
       {"Library/Application Support/com.apple.TCC/TCC.db", "Library/Safari/Bookmarks.plist",
        "Library/Safari/History.db", "Library/Messages/chat.db"})
    if (check(rel, false)) return true;
  for (const char* rel : {"Library/Mail", "Library/Containers/com.apple.stocks"})
    if (check(rel, true)) return true;
  // Linux has no privacy gate of its own: access is missing only where one of these locations
  // exists and the file permissions keep it from being read.
  return !denied;
}

}  // namespace orvane
