#include "model/disk_access.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include "core/library/library.h"
#include "core/platform/child_process.h"
#include "kit/desktop_open.h"
#include "kit/file_path.h"

namespace orvane::app {

namespace {

class SystemProbe final : public DiskAccessProbe {
 public:
  bool inProcess() override { return Library::hasFullDiskAccess(); }

  bool freshProcess() override {
    // A fresh process judges the folder by the permissions of now; /bin/ls exits 0 when it can
    // list it.
    const auto folder = Environment::process().home / "Library" / "Mail";
    try {
      return platform::runChildProcess({"/bin/ls", folder.string()}, {std::chrono::seconds(10), 1u << 20})
          .succeeded();
    } catch (const Error&) {
      return false;
    }
  }

  void openSettings() override {
    // The nearest folder the user can open, where its permissions are changed.
    const auto home = Environment::process().home;
    QString folder = fromPath(home / "Library");
    if (!QFileInfo(folder).isDir()) folder = fromPath(home);
    DesktopOpen::open(folder, nullptr);
  }

  void revealApplication() override { DesktopOpen::open(QCoreApplication::applicationDirPath(), nullptr); }
};

}  // namespace

std::shared_ptr<DiskAccessProbe> DiskAccessProbe::system() {
  return std::make_shared<SystemProbe>();
}

}  // namespace orvane::app
