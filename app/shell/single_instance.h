#pragma once

// One running Orvane per settings folder. The first start listens on a local socket in the user's
// runtime folder, named after the settings folder; a later start hands its launch options to it
// and ends, and the running one comes to the front and follows them. A listener of another user,
// or a running one that does not answer within a few seconds, gets this start's own window.

#include <QObject>
#include <QStringList>

class QLocalServer;

namespace orvane::app {

class AppModel;
class MainWindow;

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The socket of a settings folder: "orvane-<digest of the folder>" in the runtime folder.
  static QString serverName(const QString& settingsFolder, const QString& runtimeFolder);
  // The socket of this process's settings folder (XDG_CONFIG_HOME) in its runtime folder
  // (XDG_RUNTIME_DIR, else a private folder Qt makes).
  static QString serverName();

  explicit SingleInstance(QString name, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Hands the arguments to a running instance: true when one took them and this start should end.
  // Otherwise this one listens from now on (when the socket cannot be made, or is held by one that
  // did not answer or by another user, it runs alone and says why on stderr).
  bool handOverOrListen(const QStringList& arguments);
  bool isListening() const;

 signals:
  // A later start handed over its arguments (without the program name).
  void launched(const QStringList& arguments);

 private:
  void accept();

  QString name_;
  QLocalServer* server_ = nullptr;
};

// What the running instance does for a later start: follows its screen options and comes to the
// front.
void takeLaterLaunch(AppModel& model, MainWindow& window, const QStringList& arguments);

}  // namespace orvane::app
