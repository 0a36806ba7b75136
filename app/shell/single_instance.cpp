#include "shell/single_instance.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStandardPaths>

#include "core/store/library_paths.h"
#include "model/launch_screens.h"
#include "shell/main_window.h"

namespace orvane::app {

namespace {

constexpr int handOverMs = 5000;
// A running one answers as soon as its event loop turns; one that is hung or stopped never does,
// and the user should not wait long for a window.
constexpr int answerMs = 3000;
constexpr char acknowledged = '1';

// Only a process of the same user may hand over options, or take them: where the runtime folder
// is refused the socket lies in the shared temporary folder, where any user can listen first.
bool samePeerUser(const QLocalSocket& socket) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
    return false;
  return peer.uid == ::getuid();
}

}  // namespace

QString SingleInstance::serverName(const QString& settingsFolder, const QString& runtimeFolder) {
  const QByteArray digest =
      QCryptographicHash::hash(QDir::cleanPath(settingsFolder).toUtf8(), QCryptographicHash::Sha256).toHex();
  return QDir(runtimeFolder).filePath(QStringLiteral("orvane-") + QString::fromLatin1(digest.left(16)));
}

QString SingleInstance::serverName() {
  const auto settings = Environment::process().applicationSupport() / LegacyFolders::appFolder;
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) runtime = QDir::tempPath();
  return serverName(QString::fromStdString(settings.lexically_normal().string()), runtime);
}

SingleInstance::SingleInstance(QString name, QObject* parent) : QObject(parent), name_(std::move(name)) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

bool SingleInstance::isListening() const {
  return server_ && server_->isListening();
}

bool SingleInstance::handOverOrListen(const QStringList& arguments) {
  // Two starts at the same moment: the lock makes one of them listen and the other hand over.
  QLockFile lock(name_ + QStringLiteral(".lock"));
  lock.setStaleLockTime(handOverMs * 2);
  const bool locked = lock.tryLock(handOverMs * 2);

  QLocalSocket socket;
  socket.connectToServer(name_);
  if (socket.waitForConnected(handOverMs)) {
    // Someone else's listener gets nothing, not even the launch options; its name stays taken,
    // so this start runs on its own.
    if (!samePeerUser(socket)) {
      std::fprintf(stderr, "Orvane: %s is held by another user; opening a window of its own.\n",
                   qPrintable(name_));
      return false;
    }
    QByteArray message;
    QDataStream packed(&message, QIODevice::WriteOnly);
    packed << arguments;
    QDataStream out(&socket);
    out << message;
    socket.flush();
    // Handed over only once the running one said so; a hung one leaves this start to go on.
    const QDeadlineTimer deadline(answerMs);
    while (socket.bytesAvailable() < 1 && socket.waitForReadyRead(int(deadline.remainingTime()))) {
    }
    if (socket.read(1) == QByteArray(1, acknowledged)) return true;
    // A running one that does not answer keeps its name; this start runs on its own.
    std::fprintf(stderr,
                 "Orvane: the running Orvane did not answer within %d seconds; opening a window of its "
                 "own.\n",
                 answerMs / 1000);
    return false;
  }
  if (!locked) return false;
  // Nobody answers on the name: a socket file left by an ended run is removed first.
  QLocalServer::removeServer(name_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  if (!server_->listen(name_)) {
    delete server_;
    server_ = nullptr;
  }
  return false;
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!samePeerUser(*socket)) {
      socket->abort();
      continue;
    }
    auto* stream = new QDataStream(socket);
    connect(socket, &QObject::destroyed, this, [stream] { delete stream; });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket = QPointer(socket), stream] {
      if (!socket) return;
      stream->startTransaction();
      QByteArray message;
      *stream >> message;
      if (!stream->commitTransaction()) return;
      QStringList arguments;
      QDataStream unpacked(message);
      unpacked >> arguments;
      socket->write(QByteArray(1, acknowledged));
      socket->flush();
      socket->disconnectFromServer();
      emit launched(arguments);
    });
  }
}

void takeLaterLaunch(AppModel& model, MainWindow& window, const QStringList& arguments) {
  followLaunchOptions(model, arguments);
  if (window.isMinimized()) window.showNormal();
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace orvane::app
