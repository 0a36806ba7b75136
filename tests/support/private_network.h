#pragma once

#include <string>

namespace orvane::fixtures {

// Moves the calling process into a network, mount and user namespace of its own, so that a test
// can see every host-name lookup made from it, its threads and the programs it starts:
// - the only name server is 127.0.0.1 port 53 (resolv.conf, and host names looked up through files
//   and DNS only), where the test listens itself;
// - loopback is up, beside one Ethernet interface with a default route that leads nowhere (WebRTC
//   and the like only try the network when one is there).
// Must be called while the process still has a single thread (first thing in main). Returns what
// failed, or an empty string.
std::string enterPrivateNetwork();

}  // namespace orvane::fixtures
