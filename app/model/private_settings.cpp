#include "model/private_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <QFile>
#include <QSettings>

namespace orvane::app {

void makeSettingsFilePrivate(const QSettings& settings) {
  const std::filesystem::path file = QFile::encodeName(settings.fileName()).toStdString();
  if (file.empty()) return;
  const std::filesystem::path folder = file.parent_path();
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    std::filesystem::create_directories(folder.parent_path(), error);
    ::mkdir(folder.c_str(), 0700);
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace orvane::app
