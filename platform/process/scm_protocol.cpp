// Encoding of the service control manager's messages.
#include "scm_protocol.h"

#include <sys/socket.h>

#include <cerrno>

#include "plat/bytes.h"

namespace plat::scm {

std::string encode(const Fields& fields) {
  std::string out;
  for (const auto& f : fields) {
    uint8_t length[4];
    storeLe32(length, static_cast<uint32_t>(f.size()));
    out.append(reinterpret_cast<const char*>(length), sizeof length);
    out += f;
  }
  return out;
}

std::optional<Fields> decode(std::string_view bytes) {
  ByteReader in(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  Fields out;
  while (!in.atEnd()) {
    const uint32_t length = in.le32();
    const std::span<const uint8_t> field = in.take(length);
    if (!in.ok())
      return std::nullopt;
    out.emplace_back(reinterpret_cast<const char*>(field.data()), field.size());
  }
  if (out.empty())
    return std::nullopt;
  return out;
}

bool sendMessage(int fd, const Fields& fields) {
  std::string bytes = encode(fields);
  if (bytes.size() > kMaxMessage)
    return false;
  for (;;) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    return n == static_cast<ssize_t>(bytes.size());
  }
}

std::optional<Fields> recvMessage(int fd) {
  std::string buf(kMaxMessage, '\0');
  for (;;) {
    ssize_t n = recv(fd, buf.data(), buf.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || static_cast<size_t>(n) > buf.size())
      return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    return decode(buf);
  }
}

std::string number(uint64_t v) { return std::to_string(v); }

std::optional<uint32_t> toNumber(const std::string& s) {
  if (s.empty() || s.size() > 10)
    return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull)
    return std::nullopt;
  return static_cast<uint32_t>(v);
}

Fields statusFields(const ServiceStatus& s) {
  return {number(s.serviceType),
          number(s.currentState),
          number(s.controlsAccepted),
          number(s.win32ExitCode),
          number(s.serviceSpecificExitCode),
          number(s.checkPoint),
          number(s.waitHint)};
}

std::optional<ServiceStatus> statusFrom(const Fields& f, size_t at) {
  if (f.size() < at + 7)
    return std::nullopt;
  uint32_t v[7];
  for (size_t i = 0; i < 7; ++i) {
    auto n = toNumber(f[at + i]);
    if (!n)
      return std::nullopt;
    v[i] = *n;
  }
  return ServiceStatus{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
}

std::string socketPath(int runDirFd) { return "/proc/self/fd/" + std::to_string(runDirFd) + "/" + kSocketName; }

}  // namespace plat::scm
