#include "model/private_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QFile>
#include <QSettings>

#include "core/text/atomic_file.h"

namespace orvane::app {

void makeSettingsFilePrivate(const QSettings& settings) {
  const std::filesystem::path file = QFile::encodeName(settings.fileName()).toStdString();
  if (file.empty()) return;
  // Every folder made on the way is the user's alone, the configuration folder above ours too
  // when a first start in an empty home makes it.
  std::error_code error;
  text::createPrivateFolders(file.parent_path(), error);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace orvane::app
