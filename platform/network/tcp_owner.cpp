// The owners of TCP sockets, asked of the kernel over a socket-diagnostics netlink socket
// (SOCK_DIAG_BY_FAMILY with an inet_diag_req_v2): one exact lookup of a connected socket, or a
// dump of the listening ones.
#include "plat/tcp_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "plat/files.h"

namespace plat::net {
namespace {

constexpr uint32_t kSynReceived = 3;      // TCP_SYN_RECV
constexpr uint32_t kNewSynReceived = 12;  // TCP_NEW_SYN_RECV: a request the listener has not taken yet
constexpr int kLookups = 50;              // about 50 ms for the other side's set-up

struct Found {
  uint32_t state;
  uint32_t uid;
};

void fillId(inet_diag_sockid& id, const TcpEnd& local, const TcpEnd& remote) {
  id.idiag_sport = htons(local.port);
  id.idiag_dport = htons(remote.port);
  std::memcpy(&id.idiag_src[0], local.address.data(), 4);
  std::memcpy(&id.idiag_dst[0], remote.address.data(), 4);
  id.idiag_if = 0;
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
}

// Sends one request and collects the sockets of the answer that `match` takes.
template <class Match>
std::vector<Found> ask(const inet_diag_req_v2& request, uint16_t flags, Match match) {
  std::vector<Found> out;
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd)
    return out;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
  message.body = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return out;
  std::vector<uint8_t> buffer(32768);
  for (;;) {
    const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
    if (n <= 0)
      return out;
    auto* h = reinterpret_cast<nlmsghdr*>(buffer.data());
    // The kernel's walk macros compare the signed length left with the unsigned message length.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (int left = static_cast<int>(n); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
#pragma GCC diagnostic pop
      if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR)
        return out;
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        continue;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      if (match(*m))
        out.push_back({m->idiag_state, m->idiag_uid});
    }
    if (!(flags & NLM_F_DUMP))
      return out;
  }
}

}  // namespace

bool isLoopback(const Ipv4& address) { return address[0] == 127; }

std::optional<uint32_t> connectedOwner(const TcpEnd& local, const TcpEnd& remote) {
  inet_diag_req_v2 request{};
  request.sdiag_family = AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = ~0u;
  fillId(request.id, local, remote);
  for (int i = 0; i < kLookups; ++i) {
    const auto found = ask(request, 0, [](const inet_diag_msg&) { return true; });
    if (!found.empty()) {
      // A connection its listener has not taken yet carries no owner; the socket it becomes
      // will be the listener's owner's.
      if (found[0].state == kSynReceived || found[0].state == kNewSynReceived)
        return listenerOwner(local);
      return found[0].uid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a native wait, in real time
  }
  return std::nullopt;
}

std::optional<uint32_t> listenerOwner(const TcpEnd& local) {
  inet_diag_req_v2 request{};
  request.sdiag_family = AF_INET;
  request.sdiag_protocol = IPPROTO_TCP;
  request.idiag_states = 1u << TCP_LISTEN;
  const auto found = ask(request, NLM_F_DUMP, [&](const inet_diag_msg& m) {
    uint32_t address = 0;
    std::memcpy(&address, local.address.data(), 4);
    return ntohs(m.id.idiag_sport) == local.port && (m.id.idiag_src[0] == address || m.id.idiag_src[0] == 0);
  });
  if (found.empty())
    return std::nullopt;
  return found[0].uid;
}

std::string describeUser(uint32_t uid) {
  std::string name = "?";
  passwd entry{};
  passwd* result = nullptr;
  std::vector<char> text(4096);
  if (::getpwuid_r(uid, &entry, text.data(), text.size(), &result) == 0 && result)
    name = result->pw_name;
  return name + " (uid " + std::to_string(uid) + ")";
}

}  // namespace plat::net
