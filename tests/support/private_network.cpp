/*
 * Moves the calling process into new user, mount and network namespaces and furnishes them just
 * enough for programs to believe they are online. The order matters: the user mapping comes first,
 * then the name service files are mounted over the system's, and last the interfaces, address and
 * route are set up. Each step relies on the rights or the state gained by those before it. The
 * first failure ends the sequence with a message, and whatever was done up to then stays in force
 * for the process.
 */
#include "tests/support/private_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace orvane::fixtures {

namespace {

// Reads errno, so it has to be called right after the failing call, before anything else can
// overwrite it.
std::string failure(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// The stream is closed before it is tested because the text may sit in its buffer until then. A
// refusal by the kernel, as for the files under /proc, shows up only at that write.
bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  return static_cast<bool>(out);
}

sockaddr_in ipv4(const char* address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

// The interface's flags with IFF_UP added.
bool bringUp(int socket, const char* name) {
  ifreq request{};
  // The request starts zeroed and at most IFNAMSIZ - 1 characters are copied, so the name stays
  // terminated.
  std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  if (::ioctl(socket, SIOCGIFFLAGS, &request) != 0) return false;
  // Setting the flags replaces the whole set, which is why the current ones are read first and
  // only added to.
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
  return ::ioctl(socket, SIOCSIFFLAGS, &request) == 0;
}

// nsswitch.conf as it is, but host names from files and DNS only (no resolver daemon reached
// through a socket outside this network).
std::string namesThroughDns() {
  std::ifstream in("/etc/nsswitch.conf");
  std::ostringstream out;
  std::string line;
  // Existing hosts lines are dropped and one is appended, so exactly one remains. If the file
  // can't be read, the result is that line alone.
  while (std::getline(in, line))
    if (!line.starts_with("hosts:")) out << line << '\n';
  out << "hosts: files dns\n";
  return out.str();
}

}  // namespace

std::string enterPrivateNetwork() {
  // Taken before unshare, because inside the new user namespace the ids read as the overflow ids
  // until the maps are written.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  // An unprivileged process may write gid_map only after setgroups has been denied, hence the
  // order of the three writes that follow.
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return failure("no namespaces of our own");
  // The same user inside as outside, with every capability inside only.
  if (!writeText("/proc/self/setgroups", "deny") ||
      !writeText("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return failure("no user mapping");
  // Recursive, so that mounts made below "/" from here on don't propagate out of this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failure("no private mounts");

  // A writable array, since mkdtemp puts the chosen name in place of the X characters.
  char folder[] = "/tmp/orvane-network-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return failure("no folder for the name service files");
  const std::string resolv = std::string(folder) + "/resolv.conf";
  const std::string nsswitch = std::string(folder) + "/nsswitch.conf";
  if (!writeText(resolv, "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n") ||
      !writeText(nsswitch, namesThroughDns()))
    return failure("no name service files");
  // Mounted over the system's files in this namespace only; the files themselves may go.
  if (::mount(resolv.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
    return failure("resolv.conf not replaced");
  if (::mount(nsswitch.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) != 0)
    return failure("nsswitch.conf not replaced");
  ::unlink(resolv.c_str());
  ::unlink(nsswitch.c_str());
  ::rmdir(folder);

  // The socket serves only as a handle for the interface calls. It must be opened after unshare,
  // as a socket belongs to the network namespace it was created in.
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0 || !bringUp(socket, "lo")) return failure("loopback not up");
  // A tap interface has a carrier while its descriptor is open: it stays open for the process's life.
  const int tap = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  ifreq request{};
  std::strncpy(request.ifr_name, "orvane0", IFNAMSIZ - 1);
  // TAP makes it an Ethernet interface, and IFF_NO_PI leaves out the extra header before each
  // frame.
  request.ifr_flags = IFF_TAP | IFF_NO_PI;
  if (tap < 0 || ::ioctl(tap, TUNSETIFF, &request) != 0) return failure("no tap interface");
  const sockaddr_in address = ipv4("10.213.0.2");
  const sockaddr_in mask = ipv4("255.255.255.0");
  // Flags, address and mask share one union inside the request, so each copy overwrites the value
  // before it while the interface name stays in place.
  std::memcpy(&request.ifr_addr, &address, sizeof address);
  if (::ioctl(socket, SIOCSIFADDR, &request) != 0) return failure("no interface address");
  std::memcpy(&request.ifr_netmask, &mask, sizeof mask);
  if (::ioctl(socket, SIOCSIFNETMASK, &request) != 0) return failure("no interface mask");
  if (!bringUp(socket, "orvane0")) return failure("interface not up");
  rtentry route{};
  const sockaddr_in any = ipv4("0.0.0.0");
  const sockaddr_in gateway = ipv4("10.213.0.1");
  std::memcpy(&route.rt_dst, &any, sizeof any);
  std::memcpy(&route.rt_genmask, &any, sizeof any);
  std::memcpy(&route.rt_gateway, &gateway, sizeof gateway);
  route.rt_flags = RTF_UP | RTF_GATEWAY;
  if (::ioctl(socket, SIOCADDRT, &route) != 0) return failure("no default route");
  ::close(socket);
  return {};
}

}  // namespace orvane::fixtures
