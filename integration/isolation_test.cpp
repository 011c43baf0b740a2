// The machine is its Unix user's: a process of another user, with the machine's folders opened
// to it on purpose, is refused by every endpoint itself (mailslots, window endpoints, the
// service control manager, the kernel host, named objects). The second user is made for the
// test and removed again, which needs root; without root the test is skipped.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// What the intruder got through; each bit is an endpoint that let it in.
enum : int {
  kWindowLetIn = 1,
  kManagerLetIn = 2,
  kKernelLetIn = 4,
  kObjectOpened = 8,
  kNotSwitched = 64,
};

// Connects to a socket endpoint and says whether the listener kept the connection open to talk:
// a refused one ends it (a read sees the end) without an answer.
bool letIn(const std::string& path, int type, const std::vector<uint8_t>& request) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  bool kept = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    pollfd p{fd, POLLIN, 0};
    uint8_t answer[256];
    // Refused: the end of the connection. Let in: an answer, or a connection left open.
    kept = ::poll(&p, 1, 3000) == 0 || ::recv(fd, answer, sizeof answer, MSG_DONTWAIT) > 0;
  }
  ::close(fd);
  return kept;
}

// The intruder: runs as the other user. args: uid, gid, mailslot socket, window endpoint,
// manager socket, kernel endpoint, object file.
SV_CHILD(intruder) {
  const auto uid = static_cast<uid_t>(std::stoul(args.at(0)));
  const auto gid = static_cast<gid_t>(std::stoul(args.at(1)));
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0 || ::geteuid() != uid)
    return kNotSwitched;
  int got = 0;
  // A datagram to the mailslot; whether the reader took it, the parent sees.
  const int d = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, args.at(2).c_str(), sizeof a.sun_path - 1);
  (void)::sendto(d, "intruder", 8, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(d);
  if (letIn(args.at(3), SOCK_SEQPACKET, std::vector<uint8_t>(32, 1)))
    got |= kWindowLetIn;
  std::vector<uint8_t> open;
  plat::ByteWriter(open).le32(12).text("open-manager").le32(1).text("1");
  if (letIn(args.at(4), SOCK_SEQPACKET, open))
    got |= kManagerLetIn;
  std::vector<uint8_t> request;
  plat::ByteWriter(request).le32(21).u8(1).le32(0).le32(0).le32(3).le32(0).text("NUL");
  request[0] = static_cast<uint8_t>(request.size() - 4);
  if (letIn(args.at(5), SOCK_STREAM, request))
    got |= kKernelLetIn;
  const int o = ::open(args.at(6).c_str(), O_RDWR | O_CLOEXEC);
  if (o >= 0) {
    got |= kObjectOpened;
    ::close(o);
  }
  // A file planted under an object's name, for the parent to see refused.
  const int planted = ::open(args.at(7).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (planted >= 0) {
    [[maybe_unused]] int r = ::ftruncate(planted, 4096);
    ::close(planted);
  }
  return got;
}

// A second Unix user, made for the test and removed with it.
class SecondUser {
 public:
  SecondUser() : m_name("svtest" + std::to_string(::getpid())) {
    if (::geteuid() != 0 || !fs::exists("/usr/sbin/useradd"))
      return;
    if (svtest::ChildProcess::spawn({"/usr/sbin/useradd", "-M", "-N", "-s", "/usr/sbin/nologin", m_name}).wait() != 0)
      return;
    if (const passwd* pw = ::getpwnam(m_name.c_str())) {
      m_uid = pw->pw_uid;
      m_gid = pw->pw_gid;
      m_made = true;
    }
  }
  ~SecondUser() {
    if (m_made)
      (void)svtest::ChildProcess::spawn({"/usr/sbin/userdel", m_name}).wait();
  }
  bool made() const { return m_made; }
  uid_t uid() const { return m_uid; }
  gid_t gid() const { return m_gid; }

 private:
  std::string m_name;
  bool m_made = false;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
};

class Isolation : public svtest::MachineFixture {};

TEST_F(Isolation, AProcessOfAnotherUnixUserIsRefusedByEveryEndpoint) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "making a second Unix user needs root; the endpoints' uid checks are not exercised";
  SecondUser other;
  ASSERT_TRUE(other.made()) << "useradd failed";
  installPrograms();

  // The endpoints, each served as it is for the machine's own processes.
  plat::Handle slot = plat::createMailslot("\\\\.\\mailslot\\isolation", 0, 0, plat::MailslotAccess::Everyone);
  ASSERT_TRUE(slot);
  plat::WndClass wc{0,
                    [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
                      return plat::DefWindowProc(h, m, w, l);
                    },
                    "IsolationTarget"};
  ASSERT_NE(plat::RegisterClass(wc), 0);
  ASSERT_NE(plat::CreateWindowEx(0, "IsolationTarget", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr), 0u);
  const plat::ScHandle manager = plat::OpenSCManager(nullptr, nullptr, plat::access::kScManagerConnect);
  ASSERT_NE(manager, 0u);
  plat::CloseServiceHandle(manager);
  plat::kernel::KernelHost host;
  ASSERT_TRUE(host.start(machine().runDir().string(), std::make_shared<plat::kernel::Kernel>()));
  plat::Handle object = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset, "IsolationEvent");
  ASSERT_TRUE(object);

  // Every folder and socket opened to every user: only the endpoints' own checks remain.
  const fs::path run = machine().runDir();
  for (const fs::path& dir : {machine().root(), run, run / "mailslot", run / "windows", run / "objects"})
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0) << dir;
  const fs::path slotFile = run / "mailslot" / "isolation.ms";
  const fs::path windowFile = run / "windows" / ("t" + std::to_string(plat::GetCurrentThreadId()) + ".sock");
  for (const fs::path& socketFile : {slotFile, windowFile, run / "svscm.sock", run / "kernel"})
    ASSERT_EQ(::chmod(socketFile.c_str(), 0666), 0) << socketFile;
  const fs::path objectFile = run / "objects" / "IsolationEvent.obj";
  const fs::path plantedFile = run / "objects" / "IsolationPlanted.obj";

  auto intruder =
      svtest::ChildProcess::start("intruder", {std::to_string(other.uid()), std::to_string(other.gid()),
                                               slotFile.string(), windowFile.string(), (run / "svscm.sock").string(),
                                               (run / "kernel").string(), objectFile.string(), plantedFile.string()});
  // This thread takes in what reaches its window endpoint while the intruder tries.
  std::optional<int> got;
  while (!(got = intruder.wait(10))) {
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove))
      plat::DispatchMessage(&msg);
  }
  ASSERT_NE(*got, kNotSwitched) << "the intruder did not become the other user";
  EXPECT_FALSE(*got & kWindowLetIn) << "window endpoint";
  EXPECT_FALSE(*got & kManagerLetIn) << "service control manager";
  EXPECT_FALSE(*got & kKernelLetIn) << "kernel host";
  EXPECT_FALSE(*got & kObjectOpened) << "named object";

  plat::MailslotInfo info;
  ASSERT_TRUE(plat::getMailslotInfo(slot, &info));
  EXPECT_EQ(info.messageCount, 0u) << "the mailslot took the other user's message";
  // A file the other user planted under an object's name is not taken for the object.
  ASSERT_TRUE(fs::exists(plantedFile));
  plat::Handle planted = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset, "IsolationPlanted");
  ASSERT_TRUE(planted);
  EXPECT_NE(plat::lastError(), plat::err::kAlreadyExists);
  struct stat st {};
  ASSERT_EQ(::stat(plantedFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  host.stop();
}

}  // namespace
