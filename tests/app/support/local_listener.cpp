/*
 * Binds a stream socket to a path and leaves it listening; the caller owns the descriptor.
 */
#include "tests/app/support/local_listener.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace orvane::app::testing {

int listenAt(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The last byte stays zero, so an overlong path is cut but terminated.
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace orvane::app::testing
