// The control endpoint of a running machine's simulated devices: its requests, and the socket
// that serves them.
#include "sim/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "plat/ascii.h"

namespace sim {

namespace {

// A request line is bounded (a ring names a page file per page); a longer one is refused.
constexpr size_t kMaxRequest = 64 * 1024;
// A fax that arrives is bounded as the device's memory would bound it.
constexpr size_t kMaxFaxPages = 255;
// 8,388,608 bytes, for one page or image. With at most 255 pages a ring request can bring in just
// under 2 GiB.
constexpr size_t kMaxPageFile = 8u * 1024 * 1024;

// Splits at tabs and keeps empty fields. The result has at least one field, even for an empty
// line, so fields[0] can be read without a check.
std::vector<std::string> fieldsOf(std::string_view line) {
  std::vector<std::string> fields;
  size_t at = 0;
  // With <= a tab at the end still yields its empty last field: for "a\\t" the second round starts
  // at 2, the length, and adds "". After the last field `at` is past the length and the loop ends.
  while (at <= line.size()) {
    const size_t tab = line.find('\t', at);
    const size_t end = tab == std::string_view::npos ? line.size() : tab;
    fields.emplace_back(line.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

std::optional<std::vector<uint8_t>> readFile(const std::filesystem::path& file, size_t limit) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  // The size is checked before anything is read, so a file over the limit takes no memory. A
  // missing file fails here too.
  if (ec || size > limit)
    return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators read the stream's buffer directly, so this catches above all a file that could
  // not be opened. An empty file gives an empty vector and not nullopt; placePage refuses that,
  // ring accepts it.
  if (!in && !in.eof())
    return std::nullopt;
  return bytes;
}

bool writeFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A reply's first line tells the outcome: "ok" alone, or "error: " and the reason.
std::string error(const std::string& reason) { return "error: " + reason + "\n"; }

// A two-way switch of a request: `on` or `off` as the words of the command name them.
std::optional<bool> choice(const std::string& word, const char* on, const char* off) {
  // Nullopt stands for any other word, so callers must tell it apart from a false.
  if (plat::equalNoCase(word, on))
    return true;
  if (plat::equalNoCase(word, off))
    return false;
  return std::nullopt;
}

// One request against one device. It holds references to the device entry and the folder, so it
// must not outlive the call that made it; the entry's device pointer must not be null, as the
// constructor dereferences it. Most commands change the device first and then pass the raised
// event bit to signal().
class Request {
 public:
  Request(const ControlledDevice& d, const std::filesystem::path& simDir, std::vector<std::string> fields)
      : m_d(d), m_dev(*d.device), m_simDir(simDir), m_fields(std::move(fields)) {}

  // Commands are compared exactly, while their argument words ignore case. Field 0 is the command
  // and field 1 the port, so a command's own arguments begin at field 2.
  std::string run() {
    const std::string& cmd = m_fields[0];
    // The word says whether paper is in, but the device keeps the opposite, hence the negation.
    if (cmd == "paper")
      return toggle(
          "in", "out", [&](bool in) { return setPaperOut(m_dev, !in); }, "paper in", "paper out");
    if (cmd == "cover")
      return toggle(
          "open", "closed", [&](bool open) { return setCoverOpen(m_dev, open); }, "cover open", "cover closed");
    if (cmd == "jam")
      return toggle(
          "on", "off", [&](bool jam) { return setPrinterJam(m_dev, jam); }, "paper jam", "jam cleared");
    if (cmd == "ink")
      return ink();
    if (cmd == "button") {
      if (m_fields.size() != 2)
        return error("usage: button <port>");
      signal(pressScanButton(m_dev));
      return "ok\nscan button pressed\n";
    }
    if (cmd == "feeder" || cmd == "flatbed")
      return placePage(cmd == "feeder");
    if (cmd == "ring")
      return ring();
    if (cmd == "show")
      return show();
    return error("unknown command " + cmd);
  }

 private:
  void signal(RaisedBit b) const {
    // The callback is optional; without one the change still stands in the device.
    if (m_d.signal)
      m_d.signal(b);
  }

  template <typename Change>
  std::string toggle(const char* on, const char* off, Change change, const char* saidOn, const char* saidOff) {
    // Three fields exactly. For cover, LPT1, open `v` holds true, setCoverOpen gets true and the
    // reply is "ok" and "cover open". `!v` asks whether a word was recognised, not whether it
    // means off.
    const auto v = m_fields.size() == 3 ? choice(m_fields[2], on, off) : std::nullopt;
    if (!v)
      return error("usage: " + m_fields[0] + " <port> " + on + "|" + off);
    signal(change(*v));
    return std::string("ok\n") + (*v ? saidOn : saidOff) + "\n";
  }

  std::string ink() {
    // A wrong number of fields becomes an empty word, which matches none of the three and ends in
    // the usage text.
    const std::string word = m_fields.size() == 3 ? m_fields[2] : "";
    if (plat::equalNoCase(word, "low")) {
      signal(setInkLow(m_dev, true));
      return "ok\nink low\n";
    }
    if (plat::equalNoCase(word, "out")) {
      signal(setInkOut(m_dev, true));
      return "ok\nink out\n";
    }
    if (plat::equalNoCase(word, "full")) {
      signal(setInkOut(m_dev, false));
      return "ok\nink full\n";
    }
    return error("usage: ink <port> full|low|out");
  }

  std::string placePage(bool feeder) {
    if (m_fields.size() > 3)
      return error(std::string("usage: ") + (feeder ? "feeder" : "flatbed") + " <port> [<image file>]");
    // Stays null when no file is named, and null stands for the page the scanner generates itself.
    ScannerUnit::Image image;
    if (m_fields.size() == 3) {
      auto bytes = readFile(m_fields[2], kMaxPageFile);
      // An empty file is refused, so an image that is not null has content.
      if (!bytes || bytes->empty())
        return error("cannot read the image " + m_fields[2]);
      image = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
    }
    RaisedBit b{EventRecord::kScannerByte, EventRecord::kScannerChanged};
    {
      // The page and its event are set under one lock, so a reader that takes the mutex sees both
      // or neither. The lock ends before signal(), which leaves the callback free to take the
      // mutex.
      std::lock_guard g(m_dev.mutex());
      ScannerUnit& s = m_dev.scanner();
      if (feeder) {
        // A null image is queued as well, so that the images keep step with the sheet count. The
        // feeder collects sheets, whereas the flatbed replaces its one page.
        s.feederImages.push_back(image);
        ++s.feederSheets;
      } else {
        s.flatbedImage = image;
      }
      m_dev.events().raise(b.byte, b.mask);
    }
    signal(b);
    return std::string("ok\n") + (feeder ? "a sheet in the feeder" : "a page on the flatbed") +
           (image ? " (" + m_fields[2] + ")" : std::string(" (the generated page)")) + "\n";
  }

  std::string ring() {
    // After command, port and number come pairs. Five fields leave 2, one page; six leave 3, an
    // odd number, and are refused. The test for fewer than five comes first because the unsigned
    // subtraction would otherwise wrap.
    if (m_fields.size() < 5 || (m_fields.size() - 3) % 2 != 0 || (m_fields.size() - 3) / 2 > kMaxFaxPages)
      return error("usage: ring <port> <sender number> (<lines> <page file>)...");
    ReceivedFax fax;
    // Longer numbers are cut without an error: 40 characters for the number and 20 for the id,
    // which is the start of the same text.
    fax.remoteNumber = m_fields[2].substr(0, 40);
    fax.remoteId = fax.remoteNumber.substr(0, 20);
    for (size_t i = 3; i + 1 < m_fields.size(); i += 2) {
      unsigned lines = 0;
      const std::string& l = m_fields[i];
      const auto [end, ec] = std::from_chars(l.data(), l.data() + l.size(), lines);
      // The whole field must be a number: "12x" stops before its end and "-1" does not parse. 0
      // and anything over 65535 are refused, since the page keeps its length in 16 bits.
      if (ec != std::errc() || end != l.data() + l.size() || lines == 0 || lines > 0xFFFF)
        return error("bad line count " + l);
      // Any bad page returns before the fax is handed to the device, so a request with one
      // unreadable file changes nothing.
      auto bytes = readFile(m_fields[i + 1], kMaxPageFile);
      if (!bytes)
        return error("cannot read the page " + m_fields[i + 1]);
      // A standard-resolution page of the fax width, in the coding the page file holds.
      Page p;
      p.format = 1;
      p.resolutionH = 0x2008;
      p.resolutionV = 0x4002;
      p.width = 1728;
      p.length = static_cast<uint16_t>(lines);
      p.data = std::move(*bytes);
      fax.received.push_back(std::move(p));
    }
    // The fax goes in complete and the event is signalled after it, so that whoever reacts finds
    // the pages there.
    const uint16_t file = simulateReceivedFax(m_dev, fax);
    signal({EventRecord::kFaxReceivedByte, EventRecord::kFaxReceived});
    return "ok\na fax of " + std::to_string(fax.received.size()) + " page(s) from " + fax.remoteNumber +
           " arrived (device file " + std::to_string(file) + ")\n";
  }

  std::string show() {
    if (m_fields.size() != 2)
      return error("usage: show <port>");
    const std::filesystem::path dir = m_simDir / m_d.port;
    // Failures on the folder are not reported here; they show up below as files that cannot be
    // written.
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    std::vector<uint8_t> printed;
    std::vector<std::vector<uint8_t>> sent;
    std::deque<ScannerUnit::ScannedPage> scanned;
    {
      // Copies are taken under the lock and written to disk after it, so slow file work does not
      // hold up the device. All three come from the same moment.
      std::lock_guard g(m_dev.mutex());
      printed = m_dev.printer().printed;
      sent = m_dev.fax().sentPages;
      scanned = m_dev.scanner().scannedPages;
    }
    // Files of an earlier look that the device no longer holds go, so that the folder shows the
    // device as it is now.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      // If an earlier look wrote sent-1 to sent-3 and the device now holds one page, sent-2 and
      // sent-3 would otherwise stay. printed.prn needs no removal, as it is rewritten each time,
      // even with 0 bytes.
      const std::string name = entry.path().filename().string();
      if (plat::startsWithNoCase(name, "sent-") || plat::startsWithNoCase(name, "scan-"))
        std::filesystem::remove(entry.path(), ec);
    }
    std::ostringstream out;
    out << "ok\n";
    // A file that cannot be written becomes a line of the reply and the rest go on, so a reply
    // that begins with "ok" may still contain failures.
    auto put = [&](const std::string& name, std::span<const uint8_t> bytes, const std::string& what) {
      const std::filesystem::path file = dir / name;
      if (!writeFile(file, bytes)) {
        out << "cannot write " << file.string() << "\n";
        return;
      }
      out << what << ": " << file.string() << " (" << bytes.size() << " bytes)\n";
    };
    put("printed.prn", printed, "printed");
    for (size_t i = 0; i < sent.size(); ++i)
      put("sent-" + std::to_string(i + 1) + ".t4", sent[i], "sent fax page " + std::to_string(i + 1));
    for (size_t i = 0; i < scanned.size(); ++i)
      put("scan-" + std::to_string(i + 1) + ".raw", ScannerUnit::scannedImage(scanned[i]),
          "scanned page " + std::to_string(i + 1));
    if (sent.empty())
      out << "no fax sent\n";
    if (scanned.empty())
      out << "nothing scanned\n";
    return out.str();
  }

  // References into the arguments of controlRequest, valid for the length of that call.
  const ControlledDevice& m_d;
  Device& m_dev;
  const std::filesystem::path& m_simDir;
  std::vector<std::string> m_fields;
};

}  // namespace

std::string controlRequest(std::span<const ControlledDevice> devices, const std::filesystem::path& simDir,
                           std::string_view line) {
  std::vector<std::string> fields = fieldsOf(line);
  // From here on field 1 exists. An empty command is refused, but an empty port goes on to the
  // search and normally ends in the list of ports.
  if (fields.size() < 2 || fields[0].empty())
    return error("usage: <command> <port> [arguments]");
  // The first entry with a device and the same port, ignoring case, wins. The fields are moved
  // away just on the path that returns, so fields[1] is still intact for the message below.
  for (const ControlledDevice& d : devices)
    if (d.device && plat::equalNoCase(d.port, fields[1]))
      return Request(d, simDir, std::move(fields)).run();
  std::string ports;
  for (const ControlledDevice& d : devices)
    if (d.device)
      ports += " " + d.port;
  // Each port brings its own leading space, as in "(devices on: LPT1 LPT2)".
  return error("no simulated device on " + fields[1] + " (devices on:" + (ports.empty() ? " none" : ports) + ")");
}

// ---------------------------------------------------------------------------------------------
// The socket.

namespace {

// The kernel supplies the user of the connecting process, so the peer cannot choose it. If the
// query fails the peer counts as a stranger.
bool peerIsOwner(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

bool sendAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // A send may take just part of the text, so the loop drops what went out and sends the rest.
    // MSG_NOSIGNAL turns a peer that has gone into an error return; without it SIGPIPE could end
    // the process.
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Appends what one receive brings; false once the peer has ended, stalled or failed.
bool receiveSome(int fd, std::string& into) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR)
      continue;
    // 0 is the peer's orderly end. On a socket with a receive timeout a stall comes back as -1 and
    // ends here as well.
    if (n <= 0)
      return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
  }
}

// The bytes up to the first newline; nullopt for a peer that ends, stalls or sends too much.
std::optional<std::string> readLine(int fd) {
  std::string line;
  for (;;) {
    if (!receiveSome(fd, line))
      return std::nullopt;
    // The newline is looked for before the size is checked, so a line may exceed the limit by up
    // to one receive, 4096 bytes. Whatever follows the newline is dropped: a connection carries
    // one request.
    if (const size_t nl = line.find('\n'); nl != std::string::npos) {
      line.resize(nl);
      return line;
    }
    if (line.size() > kMaxRequest)
      return std::nullopt;
  }
}

// Used by both the server and the client, so that they arrive at the same path. The caller must
// check `fits` first, since for a path that is too long the address is left without one.
sockaddr_un addressOf(const std::filesystem::path& runDir, bool* fits) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (runDir / kControlEndpointName).string();
  *fits = path.size() < sizeof(addr.sun_path);
  // The path must be shorter than the array, which leaves room for the closing zero that is copied
  // with it.
  if (*fits)
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

}  // namespace

// Kept on the heap behind m_state, because the serving thread works on it by reference. The paths
// and devices are set before that thread starts, and it reads them without a lock.
struct ControlEndpoint::State {
  std::filesystem::path simDir;
  std::filesystem::path path;
  std::vector<ControlledDevice> devices;
  // -1 means not listening: start() refuses to run unless it is -1, and stop() closes and unlinks
  // just when it is not.
  int listenFd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;

  // Serves one connection after another on the endpoint's own thread, so requests do not overlap.
  // The devices' signal callbacks run on this thread as well.
  void serve() {
    while (!stopping) {
      pollfd p{listenFd, POLLIN, 0};
      // The wait is cut to 200 ms so that an idle loop notices `stopping` soon; a plain accept
      // could block for good and stop() would hang in its join.
      if (::poll(&p, 1, 200) <= 0)
        continue;
      // Close-on-exec keeps the connection out of programs the process starts; a copy held there
      // would keep the client from seeing the end of the reply.
      const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors the waiting connection stays; a pause keeps this from spinning.
        if (errno == EMFILE || errno == ENFILE)
          ::poll(nullptr, 0, 50);
        continue;
      }
      // A connection from another user is closed without a word of reply.
      if (peerIsOwner(fd)) {
        // A peer that stalls cannot hold the endpoint: each side of the exchange is bounded.
        timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // A request that could not be read still gets an answer. The close that follows marks the
        // end of the reply for the client, which reads until then.
        const auto line = readLine(fd);
        (void)sendAll(fd, line ? controlRequest(devices, simDir, *line) : error("a request is one line of text"));
      }
      ::close(fd);
    }
  }
};

ControlEndpoint::ControlEndpoint() : m_state(std::make_unique<State>()) {}
// The thread has to be joined before the state goes: it uses that state, and destroying a joinable
// std::thread ends the program.
ControlEndpoint::~ControlEndpoint() { stop(); }

bool ControlEndpoint::start(const std::filesystem::path& runDir, const std::filesystem::path& simDir,
                            std::vector<ControlledDevice> devices) {
  State& s = *m_state;
  bool fits = false;
  const sockaddr_un addr = addressOf(runDir, &fits);
  // Refused before anything is changed, so a second start leaves the running endpoint and its
  // socket file as they are.
  if (!fits || s.listenFd >= 0)
    return false;
  s.simDir = simDir;
  s.path = runDir / kControlEndpointName;
  s.devices = std::move(devices);
  std::error_code ec;
  // An error is not looked at here, as a missing folder makes the bind fail. The old socket file
  // is removed next because bind refuses a path that exists, even one left by a process that has
  // ended.
  std::filesystem::create_directories(runDir, ec);
  ::unlink(s.path.c_str());
  s.listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Owner only, as every endpoint of the machine: the mode, and the peer's user on each connection.
  if (s.listenFd < 0 || ::bind(s.listenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(s.path.c_str(), 0600) != 0 || ::listen(s.listenFd, 16) != 0) {
    // No thread runs yet, so this just closes the socket and removes its file, and listenFd is -1
    // again.
    stop();
    return false;
  }
  // Started last, when the socket listens and all fields are set. The reference stays good because
  // stop() joins before the state is destroyed.
  s.thread = std::thread([&s] { s.serve(); });
  return true;
}

// The order matters: flag, join, then close. Closing first would leave the thread polling a
// descriptor number that may already belong to something else. A second call finds nothing to do.
// It must not be called from a signal callback, because the serving thread would then join itself.
void ControlEndpoint::stop() {
  State& s = *m_state;
  s.stopping = true;
  if (s.thread.joinable())
    s.thread.join();
  if (s.listenFd >= 0) {
    ::close(s.listenFd);
    s.listenFd = -1;
    ::unlink(s.path.c_str());
  }
}

// Nullopt means that the endpoint could not be reached or the request not sent. An empty string is
// a different case: the connection was closed without a reply. The line should hold no newline,
// since the server reads up to the first one.
std::optional<std::string> sendControlRequest(const std::filesystem::path& runDir, std::string_view line) {
  bool fits = false;
  const sockaddr_un addr = addressOf(runDir, &fits);
  if (!fits)
    return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return std::nullopt;
  std::optional<std::string> reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
      sendAll(fd, std::string(line) + "\n")) {
    std::string text;
    // The reply has no length or end mark, so everything up to the server's close belongs to it.
    while (receiveSome(fd, text)) {
    }
    reply = std::move(text);
  }
  ::close(fd);
  return reply;
}

}  // namespace sim
