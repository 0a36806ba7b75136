#include "shell/single_instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QCryptographicHash>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include "core/store/library_paths.h"
#include "kit/file_path.h"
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
bool samePeerUser(int descriptor, uid_t user) {
  struct ucred peer {};
  socklen_t size = sizeof peer;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == user;
}

// A file at `path` that another user made: in the shared temporary folder anyone may make our
// names first.
bool madeByAnother(const QString& path, uid_t user) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && info.st_uid != user;
}

// The system's time left on a deadline, for poll().
int remaining(const QDeadlineTimer& deadline) {
  return int(std::max<qint64>(0, deadline.remainingTime()));
}

// Waits until `fd` is ready for `events`, at most until `deadline`.
bool ready(int fd, short events, const QDeadlineTimer& deadline) {
  pollfd wanted{fd, events, 0};
  int result = 0;
  do {
    result = ::poll(&wanted, 1, remaining(deadline));
  } while (result < 0 && errno == EINTR);
  return result == 1 && (wanted.revents & events);
}

// A connected socket to the listener at `path`, or -1 when nobody listens there. Made with the
// system's calls alone, so that a second start needs neither the toolkit nor a window system to
// hand over. Sending and connecting wait at most `timeoutMs` each: a stopped listener whose queue
// is full never takes the connection.
int connectTo(const QString& path, int timeoutMs) {
  const QByteArray file = QFile::encodeName(path);
  sockaddr_un address{};
  if (file.size() >= qsizetype(sizeof address.sun_path)) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, file.constData(), size_t(file.size()));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendAll(int fd, const QByteArray& data) {
  qsizetype sent = 0;
  while (sent < data.size()) {
    const ssize_t count = ::send(fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL);
    if (count > 0)
      sent += count;
    else if (count == 0 || errno != EINTR)
      return false;
  }
  return true;
}

// The one byte of the running one's answer, or 0 when none came by `deadline`.
char answerBy(int fd, const QDeadlineTimer& deadline) {
  char answer = 0;
  while (ready(fd, POLLIN, deadline)) {
    const ssize_t count = ::recv(fd, &answer, 1, 0);
    if (count == 1) return answer;
    if (count == 0 || errno != EINTR) return 0;
  }
  return 0;
}

// Whether everything in the folder is `user`'s: one that was open to others may hold what another
// user put there while it was (a lock on the socket's name, which would switch off the hand-over).
bool onlyOwnEntries(const QByteArray& folder, uid_t user) {
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return false;
  bool own = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_uid != user) {
      own = false;
      break;
    }
  }
  ::closedir(dir);
  return own;
}

// `path` as a folder of `user`'s own that nobody else may enter: made 0700 when missing, taken when
// it is a real folder (no link) of that user, its mode then narrowed to 0700, and nothing in it is
// another user's.
bool ownFolder(const QString& path, uid_t user) {
  const QByteArray file = QFile::encodeName(path);
  if (::mkdir(file.constData(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(file.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != user) return false;
  if ((info.st_mode & 07777) != 0700 && ::chmod(file.constData(), 0700) != 0) return false;
  return onlyOwnEntries(file, user);
}

}  // namespace

QString SingleInstance::privateRuntimeFolder(uid_t user) {
  // Where the desktop gives no runtime folder, or Qt refuses the one it would make, the shared
  // temporary folder is not used as it is: any local user may put a file on a predictable name
  // there first. A folder of the user's own in it is, else one in the user's cache folder.
  const QString shared = QDir(QDir::tempPath()).filePath(QStringLiteral("orvane-%1").arg(user));
  if (ownFolder(shared, user)) return shared;
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
    cache = QDir::home().filePath(QStringLiteral(".cache"));
  QDir().mkpath(cache);
  const QString own = QDir(cache).filePath(QStringLiteral("orvane-runtime"));
  return ownFolder(own, user) ? own : QString();
}

QString SingleInstance::serverName(const QString& settingsFolder, const QString& runtimeFolder) {
  const QByteArray digest =
      QCryptographicHash::hash(QDir::cleanPath(settingsFolder).toUtf8(), QCryptographicHash::Sha256).toHex();
  return QDir(runtimeFolder).filePath(QStringLiteral("orvane-") + QString::fromLatin1(digest.left(16)));
}

QString SingleInstance::serverName() {
  const auto settings = Environment::process().applicationSupport() / LegacyFolders::appFolder;
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) runtime = privateRuntimeFolder(::getuid());
  // With no folder of the user's own anywhere, the shared one, where the checks of another user's
  // files and listeners hold.
  if (runtime.isEmpty()) runtime = QDir::tempPath();
  return serverName(fromPath(settings.lexically_normal()), runtime);
}

SingleInstance::SingleInstance(QString name, QObject* parent)
    : SingleInstance(std::move(name), ::getuid(), parent) {}

SingleInstance::SingleInstance(QString name, uid_t user, QObject* parent)
    : QObject(parent), name_(std::move(name)), user_(user) {}

SingleInstance::~SingleInstance() {
  if (server_) server_->close();
}

bool SingleInstance::isListening() const {
  return server_ && server_->isListening();
}

bool SingleInstance::handOverOrListen(const QStringList& arguments) {
  if (handOver(arguments)) return true;
  listen();
  return false;
}

bool SingleInstance::handOver(const QStringList& arguments) {
  mayListen_ = false;
  // Two starts at the same moment: the lock makes one of them listen and the other hand over.
  // Another user's lock is never ours to wait for: it would hold every start for the whole wait.
  const QString lockName = name_ + QStringLiteral(".lock");
  bool locked = false;
  if (madeByAnother(lockName, user_)) {
    std::fprintf(stderr, "Orvane: %s belongs to another user; opening a window of its own.\n",
                 qPrintable(lockName));
  } else {
    lock_ = std::make_unique<QLockFile>(lockName);
    lock_->setStaleLockTime(handOverMs * 2);
    locked = lock_->tryLock(handOverMs * 2);
    if (!locked) lock_.reset();
  }

  const int fd = connectTo(name_, handOverMs);
  if (fd < 0) {
    // Nobody answers on the name: this start listens on it, once the toolkit is up.
    mayListen_ = locked;
    return false;
  }
  lock_.reset();
  const auto done = [fd](bool handedOver) {
    ::close(fd);
    return handedOver;
  };
  // Someone else's listener gets nothing, not even the launch options; its name stays taken, so
  // this start runs on its own.
  if (!samePeerUser(fd, user_)) {
    std::fprintf(stderr, "Orvane: %s is held by another user; opening a window of its own.\n",
                 qPrintable(name_));
    return done(false);
  }
  QByteArray message;
  QDataStream packed(&message, QIODevice::WriteOnly);
  packed << arguments;
  QByteArray wire;
  QDataStream out(&wire, QIODevice::WriteOnly);
  out << message;
  // Handed over only once the running one said so; a hung one leaves this start to go on.
  const QDeadlineTimer deadline(answerMs);
  const char answer = sendAll(fd, wire) ? answerBy(fd, deadline) : 0;
  if (answer == acknowledged) return done(true);
  // A running one that does not answer keeps its name; this start runs on its own.
  std::fprintf(stderr,
               "Orvane: the running Orvane did not answer within %d seconds; opening a window of its "
               "own.\n",
               answerMs / 1000);
  return done(false);
}

void SingleInstance::listen() {
  if (!mayListen_) return;
  mayListen_ = false;
  // A socket file left by an ended run is removed first.
  QLocalServer::removeServer(name_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &SingleInstance::accept);
  if (!server_->listen(name_)) {
    delete server_;
    server_ = nullptr;
  }
  // Listening, a later start finds this one: the lock has done its part.
  lock_.reset();
}

void SingleInstance::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!samePeerUser(int(socket->socketDescriptor()), user_)) {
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
