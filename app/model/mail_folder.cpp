/*
 * Works out which folder the mail import reads and tells the settings row whether it can be used.
 * current() hands the stored choice and the default to probe(), whose Status describe() turns into
 * one line of text. choose() only stores a path and checks nothing, so a bad folder shows up at
 * the next probe.
 */
#include "model/mail_folder.h"

#include <filesystem>

#include "core/mail/mail_store.h"
#include "kit/file_path.h"
#include "model/app_model.h"

namespace orvane::app::MailFolder {

Status probe(const QString& chosen, const QString& defaultPath) {
  Status status;
  // An empty choice means the default: a chosen "/a" is used even when it does not exist.
  status.chosen = !chosen.isEmpty();
  status.path = status.chosen ? chosen : defaultPath;
  const std::filesystem::path folder = toPath(status.path);
  std::error_code ec;
  // With the error code a folder that cannot be examined counts as missing instead of throwing.
  status.exists = std::filesystem::is_directory(folder, ec);
  status.readable = status.exists && MailImport::canReadMail(folder);
  return status;
}

Status current(AppModel& model) {
  return probe(Preferences::read(model.defaults(), Preferences::mailFolder).toString(),
               fromPath(MailImport::mailRoot()));
}

QString describe(const Status& status) {
  if (!status.exists) {
    // Most Linux desktops have no such folder: say what to do rather than show a dead path.
    return status.chosen
               ? QStringLiteral("This folder no longer exists. Choose the folder that holds your mail.")
               : QStringLiteral(
                     "No mail folder is set, and the default one does not exist. Choose the "
                     "folder that holds your mail.");
  }
  return status.readable
             ? QStringLiteral("Readable")
             : QStringLiteral(
                   "Not readable: give your user read permission on it, or choose another folder.");
}

void choose(AppModel& model, const QString& path) {
  Preferences::write(model.defaults(), Preferences::mailFolder, path);
  model.defaults().sync();
}

}  // namespace orvane::app::MailFolder
