#pragma once

// One running Orvane per settings folder. The first start listens on a local socket in the user's
// runtime folder, named after the settings folder; a later start hands its launch options to it
// and ends, and the running one comes to the front and follows them. A listener of another user,
// or a running one that does not answer within a few seconds, gets this start's own window. The
// hand-over needs no toolkit: a later start asks before it connects to a window system.

#include <sys/types.h>

#include <memory>

#include <QLockFile>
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
  // (XDG_RUNTIME_DIR, else a private folder Qt makes, else privateRuntimeFolder).
  static QString serverName();
  // The user's own folder (0700, owned by `user`) for the socket and its lock where the system
  // gives no runtime folder: "orvane-<uid>" in the temporary folder, or, when another user holds
  // that name, one in the user's cache folder; empty when neither can be had.
  static QString privateRuntimeFolder(uid_t user);

  explicit SingleInstance(QString name, QObject* parent = nullptr);
  // `user` is whose files and listeners count as this start's own (the real user's above).
  SingleInstance(QString name, uid_t user, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Hands the arguments to a running instance: true when one took them and this start should end.
  // Needs no application object. Otherwise listen() makes this one listen, when nobody held the
  // name (when it is held by one that did not answer or by another user, this start runs alone and
  // says why on stderr). A lock or socket file another user left is passed over without waiting.
  bool handOver(const QStringList& arguments);
  // Listens from now on, where handOver() found the name free; needs the application object.
  void listen();
  // Both in one go.
  bool handOverOrListen(const QStringList& arguments);
  bool isListening() const;

 signals:
  // A later start handed over its arguments (without the program name).
  void launched(const QStringList& arguments);

 private:
  void accept();

  QString name_;
  uid_t user_;
  // Held from handOver() to listen(), so that a start at the same moment waits for this one to
  // listen and then hands over to it.
  std::unique_ptr<QLockFile> lock_;
  bool mayListen_ = false;
  QLocalServer* server_ = nullptr;
};

// What the running instance does for a later start: follows its screen options and comes to the
// front.
void takeLaterLaunch(AppModel& model, MainWindow& window, const QStringList& arguments);

}  // namespace orvane::app
