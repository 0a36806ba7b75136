#pragma once

// The folder the mail import reads the mail store from: the user's choice, else ~/Library/Mail.
// What the settings row says about it. No widgets here.

#include <QString>

#include "kit/preferences.h"

namespace orvane::app {

class AppModel;

namespace MailFolder {

// The user default holding the chosen folder.
inline const QString key = Preferences::mailFolder.key;

struct Status {
  QString path;         // the folder used (the chosen one, else the default)
  bool chosen = false;  // the user picked it
  bool exists = false;
  bool readable = false;
  bool operator==(const Status&) const = default;
};

// Looks at the folder on disk: one directory listing, cheap enough for a settings row.
Status probe(const QString& chosen, const QString& defaultPath);
Status current(AppModel& model);
// The line beside the path.
QString describe(const Status& status);
void choose(AppModel& model, const QString& path);

}  // namespace MailFolder

}  // namespace orvane::app
