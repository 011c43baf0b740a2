// Who owns a TCP socket of this host, from the kernel's socket diagnostics: the Unix user at the
// other end of a loopback connection, and the user holding a listening address. Loopback is no
// boundary between the users of one host; the owner is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "plat/network.h"

namespace plat::net {

struct TcpEnd {
  Ipv4 address{};     // network order
  uint16_t port = 0;  // host order
};

// The owner of the connected TCP socket bound to `local` whose peer is `remote`; for one that its
// listener has not accepted yet, the listener's owner. A socket not there yet is waited for
// briefly. nullopt when there is none.
std::optional<uint32_t> connectedOwner(const TcpEnd& local, const TcpEnd& remote);
// The owner of the socket listening on `local` (or on every address at its port).
std::optional<uint32_t> listenerOwner(const TcpEnd& local);
// "name (uid n)" for messages.
std::string describeUser(uint32_t uid);
bool isLoopback(const Ipv4& address);

}  // namespace plat::net
