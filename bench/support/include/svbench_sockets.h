// A ping-pong over plain POSIX sockets, the reference of the benchmarks that move frames between
// a client and a server: blocking sockets as their users set them up, over loopback TCP
// (TCP_NODELAY on both ends) or a Unix stream socket pair, the serving end on a thread of its own
// reading whole frames (a 6-byte header whose last two bytes are the payload's length, little
// endian) and answering each with the same frame, with a fixed answer, or not at all.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace svbench {

enum class Plain { Tcp, Unix };
enum class Serve { Echo, Answer, Count };

class PlainPair {
 public:
  explicit PlainPair(Plain kind) {
    if (kind == Plain::Unix) {
      int fds[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
      m_client = fds[0];
      m_server = fds[1];
      m_ok = true;
      return;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      if (listener >= 0)
        ::close(listener);
      return;
    }
    m_client = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_client >= 0 && ::connect(m_client, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
      m_server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    const int on = 1;
    ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(m_server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    m_ok = m_client >= 0 && m_server >= 0;
  }
  ~PlainPair() {
    if (m_client >= 0)
      ::shutdown(m_client, SHUT_RDWR);
    if (m_echo.joinable())
      m_echo.join();
    for (int fd : {m_client, m_server})
      if (fd >= 0)
        ::close(fd);
  }
  bool ok() const { return m_ok; }

  // Reads one whole frame into `buffer`; its length, or 0 when the peer is gone.
  static size_t readFrame(int fd, std::vector<char>& buffer) {
    if (!readAll(fd, buffer.data(), 6))
      return 0;
    const size_t n = static_cast<uint8_t>(buffer[4]) | size_t(static_cast<uint8_t>(buffer[5])) << 8;
    return readAll(fd, buffer.data() + 6, n) ? n + 6 : 0;
  }
  static bool sendAll(int fd, const char* from, size_t n) {
    for (size_t sent = 0; sent < n;) {
      const ssize_t r = ::send(fd, from + sent, n - sent, MSG_NOSIGNAL);
      if (r <= 0)
        return false;
      sent += size_t(r);
    }
    return true;
  }
  // Starts the serving end; `answer` is the frame it answers with under Serve::Answer.
  void startServer(Serve serve, std::vector<char> answer = {}) {
    m_echo = std::thread([this, serve, answer = std::move(answer)] {
      std::vector<char> buffer(6 + 0x10000);
      for (;;) {
        const size_t n = readFrame(m_server, buffer);
        if (!n || (serve == Serve::Echo && !sendAll(m_server, buffer.data(), n)) ||
            (serve == Serve::Answer && !sendAll(m_server, answer.data(), answer.size())))
          return;
        m_received.fetch_add(1);
      }
    });
  }
  int m_client = -1;
  std::atomic<uint64_t> m_received{0};

 private:
  static bool readAll(int fd, char* to, size_t n) {
    for (size_t got = 0; got < n;) {
      const ssize_t r = ::recv(fd, to + got, n - got, 0);
      if (r <= 0)
        return false;
      got += size_t(r);
    }
    return true;
  }
  int m_server = -1;
  bool m_ok = false;
  std::thread m_echo;
};

}  // namespace svbench
