// The machine's place on the network, for the socket stand-ins: its computer name, the address
// its own name resolves to, its table of other host names and its connected network drives.
//
// Every machine has a loopback address of its own (127.x.y.z, derived from its folder unless
// machine.ini sets [Network] Address=), so that machines of parallel tests each listen on the
// same port without meeting. machine.ini:
//
//   [Network]
//   ComputerName=PC1          ; default: the host's name
//   Address=127.0.0.1         ; default: derived from the machine folder
//   [Hosts]
//   SRV1=127.0.0.5            ; further names; nothing else is resolved (no DNS lookup)
//   [NetworkDrives]
//   Z=\\SRV1\TARVEX_WRK       ; drives the logged-on user has connected
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat::net {

using Ipv4 = std::array<uint8_t, 4>;  // network order

std::string computerName();
Ipv4 machineAddress();
// The machine's own name (any case), "localhost", a dotted quad, or a name of [Hosts].
std::optional<Ipv4> resolveHost(std::string_view name);
// (drive letter with colon, remote name) pairs in drive order.
std::vector<std::pair<std::string, std::string>> networkDrives();

}  // namespace plat::net
