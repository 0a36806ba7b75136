// Whether the app may read the folders it needs: the check after opening, the prompt, and the
// polling while the user grants access in the desktop's settings.

#include <QTimer>

#include "kit/preferences.h"
#include "model/app_model.h"

namespace orvane::app {

namespace {

// Base name of the task slots here: the refresh runs under it as it stands, the opening check
// under the same name with "-open" added, so the two don't share a slot.
const QString slotDiskAccess = QStringLiteral("disk-access");

}  // namespace

// The waiting flag is read before the work starts and captured, so the result is judged by what
// was stored when the check was asked for. If the user was waiting, a grant ends the wait and a
// refusal resumes the polling; otherwise a refusal may bring up the prompt.
void AppModel::checkDiskAccessAfterOpening() {
  const bool waiting = Preferences::read(*defaults_, Preferences::fullDiskAccessWaiting).toBool();
  auto probe = probe_;
  tasks_.run<bool>(
      slotDiskAccess + QStringLiteral("-open"), this, [probe](std::stop_token) { return probe->inProcess(); },
      [this, waiting](bool granted) {
        setHasFullDiskAccess(granted);
        if (waiting) {
          if (granted) {
            diskAccessGranted();
          } else {
            setDiskAccessNotice(DiskAccessNotice::waiting);
            startDiskAccessChecks();
          }
        } else if (!granted &&
                   !Preferences::read(*defaults_, Preferences::fullDiskAccessPromptDismissed).toBool() &&
                   (options_.isEmpty() || options_.has("showFullDiskAccessSheet"))) {
          setShowFullDiskAccessPrompt(true);
        }
        // The option shows the sheet even when access is granted or the prompt was dismissed. The
        // flag keeps a later refresh from closing it.
        if (options_.has("showFullDiskAccessSheet")) {
          forceDiskAccessSheet_ = true;
          setShowFullDiskAccessPrompt(true);
        }
      });
}

void AppModel::refreshFullDiskAccess() {
  // Calls made while a check runs are dropped. Both the result and the error handler clear the
  // flag; if either left it set, no later refresh would run.
  if (fdaCheckRunning_) return;
  fdaCheckRunning_ = true;
  const bool waiting = Preferences::read(*defaults_, Preferences::fullDiskAccessWaiting).toBool();
  auto probe = probe_;
  using Pair = std::pair<bool, bool>;
  tasks_.run<Pair>(
      slotDiskAccess, this,
      [probe, waiting](std::stop_token) {
        const bool inProcess = probe->inProcess();
        // The fresh process is asked only when this one has no access and the user is waiting.
        // With false here and true there the pair is {false, true}, which leads to the restart
        // notice.
        const bool granted = inProcess || (waiting && probe->freshProcess());
        return Pair{inProcess, granted};
      },
      [this, waiting](Pair result) {
        fdaCheckRunning_ = false;
        const auto [inProcess, granted] = result;
        setHasFullDiskAccess(inProcess);
        if (inProcess) {
          if (!forceDiskAccessSheet_) setShowFullDiskAccessPrompt(false);
          if (waiting) diskAccessGranted();
        } else if (granted && waiting) {
          setDiskAccessNotice(DiskAccessNotice::restartNeeded);
          // Polling ends but the stored waiting flag stays set, so the check after the restart can
          // still announce the grant.
          diskAccessTimer_.stop();
        }
      },
      [this](const QString&) { fdaCheckRunning_ = false; });
}

void AppModel::diskAccessGranted() {
  Preferences::write(*defaults_, Preferences::fullDiskAccessWaiting, false);
  diskAccessTimer_.stop();
  setDiskAccessNotice(DiskAccessNotice::granted);
  QTimer::singleShot(pause(8000), this, [this] {
    // A notice that replaced the granted one during the pause is left alone.
    if (diskAccessNotice_ == DiskAccessNotice::granted) setDiskAccessNotice(std::nullopt);
  });
}

void AppModel::startDiskAccessChecks() {
  diskAccessTimer_.start();
}

void AppModel::openFullDiskAccessSettings() {
  setShowFullDiskAccessPrompt(false);
  // Stored, so that a restart while the user is in the settings resumes the wait.
  Preferences::write(*defaults_, Preferences::fullDiskAccessWaiting, true);
  setDiskAccessNotice(DiskAccessNotice::waiting);
  startDiskAccessChecks();
  probe_->openSettings();
}

void AppModel::dismissDiskAccessNotice() {
  Preferences::write(*defaults_, Preferences::fullDiskAccessWaiting, false);
  diskAccessTimer_.stop();
  setDiskAccessNotice(std::nullopt);
}

void AppModel::neverPromptForDiskAccess() {
  Preferences::write(*defaults_, Preferences::fullDiskAccessPromptDismissed, true);
}

void AppModel::revealApplication() {
  probe_->revealApplication();
}

}  // namespace orvane::app
