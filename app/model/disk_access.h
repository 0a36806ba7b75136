#pragma once

// What the Full Disk Access flow asks of the system, behind an interface so tests can stand in.
// On Linux there is no privacy switch: access is missing only where a protected folder exists and
// the file permissions keep this user from reading it.

#include <memory>

#include <QString>

namespace orvane::app {

class DiskAccessProbe {
 public:
  virtual ~DiskAccessProbe() = default;
  // Whether this process can read the protected files. Runs off the GUI thread.
  virtual bool inProcess() = 0;
  // Whether a newly started process can read them (a grant this process does not see yet). Runs
  // off the GUI thread and may wait for a child process.
  virtual bool freshProcess() = 0;
  // Shows the user where access is granted.
  virtual void openSettings() = 0;
  // Shows the application's program file in the file manager.
  virtual void revealApplication() = 0;

  static std::shared_ptr<DiskAccessProbe> system();
};

}  // namespace orvane::app
