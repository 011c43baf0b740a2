// Device calls of user processes reaching a kernel: in this process, and through the kernel
// host's endpoint.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/bytes.h"

#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/win32.h"
#include "svtest/answers.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat::kernel;

// Adds 1 to every byte of the request in place and answers "ok" in the output.
class EchoDevice : public Device {
 public:
  std::atomic<int> opens{0}, closes{0};
  uint32_t create(const Caller&) override {
    ++opens;
    return ntstatus::kSuccess;
  }
  void close(const Caller&) override { ++closes; }
  uint32_t deviceControl(const Caller&, IoRequest& r) override {
    if (r.code != 7)
      return ntstatus::kInvalidDeviceRequest;
    for (auto& b : r.image)
      ++b;
    const char ok[] = "ok";
    for (size_t i = 0; i < 2 && i < r.output.size(); ++i)
      r.output[i] = static_cast<uint8_t>(ok[i]);
    r.returned = 2;
    return ntstatus::kSuccess;
  }
};

class KernelCalls : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    echo = std::make_shared<EchoDevice>();
    kernel = std::make_shared<Kernel>();
    kernel->addDevice("Echo.Sys", echo);
  }
  void TearDown() override {
    useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }

  // The same calls whichever way the kernel is reached.
  void exercise() {
    EXPECT_EQ(createFile("\\\\.\\NOSUCH.SYS", 0, 0, 3, 0), kInvalidHandle);
    EXPECT_EQ(plat::lastError(), plat::err::kFileNotFound);
    EXPECT_EQ(createFile("C:\\file.txt", 0, 0, 3, 0), kInvalidHandle);
    EXPECT_EQ(plat::lastError(), plat::err::kInvalidName);

    const Handle h = createFile("\\\\.\\echo.sys", 0, 0, 3, 0);
    ASSERT_NE(h, kInvalidHandle);
    EXPECT_EQ(echo->opens, 1);
    std::vector<uint8_t> image{1, 2, 3, 4, 5};
    uint32_t returned = 99;
    ASSERT_TRUE(deviceIoControlInPlace(h, 7, image, 3, &returned));
    EXPECT_EQ(image, (std::vector<uint8_t>{2, 3, 4, 5, 6})) << "the whole image comes back";

    uint8_t in[2] = {9, 9}, out[8] = {};
    ASSERT_TRUE(deviceIoControl(h, 7, in, 2, out, sizeof out, &returned));
    EXPECT_EQ(returned, 2u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 2), "ok");
    EXPECT_EQ(in[0], 9) << "a plain request's input is not written back";

    EXPECT_FALSE(deviceIoControl(h, 8, in, 2, nullptr, 0, &returned));
    EXPECT_EQ(plat::lastError(), plat::err::kInvalidFunction);
    EXPECT_FALSE(deviceIoControl(h + 1, 7, in, 2, nullptr, 0, &returned));
    EXPECT_EQ(plat::lastError(), plat::err::kInvalidHandle);
    EXPECT_FALSE(deviceIoControlInPlace(h, 7, image, 6, &returned));
    EXPECT_EQ(plat::lastError(), plat::err::kInvalidParameter);

    EXPECT_TRUE(closeHandle(h));
    EXPECT_EQ(echo->closes, 1);
    EXPECT_FALSE(closeHandle(h));
    EXPECT_EQ(plat::lastError(), plat::err::kInvalidHandle);
  }

  std::shared_ptr<EchoDevice> echo;
  std::shared_ptr<Kernel> kernel;
};

TEST_F(KernelCalls, InProcessKernel) {
  useInProcessKernel(kernel);
  exercise();
}

TEST_F(KernelCalls, KernelHostEndpoint) {
  KernelHost host;
  ASSERT_TRUE(host.start(machine().runDir().string(), kernel));
  exercise();

  // Only the owner may use the endpoint, and a machine has one host.
  struct stat st {};
  ASSERT_EQ(::stat((machine().runDir() / "kernel").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  KernelHost second;
  EXPECT_FALSE(second.start(machine().runDir().string(), kernel));

  // A handle left open is closed when its connection ends with the host.
  ASSERT_NE(createFile("\\\\.\\echo.sys", 0, 0, 3, 0), kInvalidHandle);
  host.stop();
  EXPECT_EQ(echo->closes, 2);
  EXPECT_FALSE(std::filesystem::exists(machine().runDir() / "kernel"));
}

// A raw connection to the host's endpoint, as any process of the machine can make.
int rawConnection(const std::filesystem::path& endpoint) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, endpoint.c_str(), sizeof a.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

size_t residentBytes() {
  std::ifstream in("/proc/self/statm");
  size_t total = 0, resident = 0;
  in >> total >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST_F(KernelCalls, AnnouncedLengthsReserveNothingUntilTheirBytesArrive) {
  KernelHost host;
  ASSERT_TRUE(host.start(machine().runDir().string(), kernel));
  const size_t before = residentBytes();
  std::vector<int> fds;
  for (int i = 0; i < 8; ++i) {
    const int fd = rawConnection(machine().runDir() / "kernel");
    ASSERT_GE(fd, 0);
    uint8_t head[8];
    plat::storeLe32(head, 0, 80u * 1024 * 1024);  // the largest length there is, then 4 bytes
    plat::storeLe32(head, 4, 0x01010101);
    ASSERT_EQ(::send(fd, head, sizeof head, MSG_NOSIGNAL), 8);
    fds.push_back(fd);
  }
  // What the host would reserve, it reserves on reading the heads: an absence, so given time.
  plat::Clock::instance().sleep(300);
  EXPECT_LT(residentBytes(), before + (64u << 20)) << "the host reserved memory for lengths alone";
  for (int fd : fds)
    ::close(fd);
  exercise();
}

// One message over a raw connection and its reply (without the length word); empty when the
// host ended the connection.
std::vector<uint8_t> hostExchange(int fd, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> message(4);
  plat::storeLe32(message, 0, static_cast<uint32_t>(payload.size()));
  message.insert(message.end(), payload.begin(), payload.end());
  if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size()))
    return {};
  uint8_t head[4];
  if (::recv(fd, head, 4, MSG_WAITALL) != 4)
    return {};
  std::vector<uint8_t> reply(plat::loadLe32(head, 0));
  if (!reply.empty() && ::recv(fd, reply.data(), reply.size(), MSG_WAITALL) != static_cast<ssize_t>(reply.size()))
    return {};
  return reply;
}

// The highest resident memory of this process since the last reset.
size_t peakResidentBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::stoul(line.substr(6)) * 1024;
  return 0;
}

TEST_F(KernelCalls, AReadAsksForNoMoreMemoryThanADriverReturns) {
  KernelHost host;
  ASSERT_TRUE(host.start(machine().runDir().string(), kernel));
  const int fd = rawConnection(machine().runDir() / "kernel");
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> open(17, 0);
  open[0] = 1;
  for (char c : std::string("ECHO.SYS"))
    open.push_back(static_cast<uint8_t>(c));
  const auto opened = hostExchange(fd, open);
  ASSERT_EQ(opened.size(), 8u);
  ASSERT_EQ(plat::loadLe32(opened, 0), ntstatus::kSuccess);

  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  const size_t before = peakResidentBytes();
  for (int i = 0; i < 32; ++i) {
    std::vector<uint8_t> read(13);  // read 04h: handle, generation, the largest length there is
    read[0] = 4;
    plat::storeLe32(read, 1, plat::loadLe32(opened, 4));
    plat::storeLe32(read, 9, 64u * 1024 * 1024);
    ASSERT_GE(hostExchange(fd, read).size(), 12u) << i;
  }
  EXPECT_LT(peakResidentBytes(), before + (16u << 20)) << "the host made buffers for announced lengths";
  std::vector<uint8_t> close(5, 3);
  plat::storeLe32(close, 1, plat::loadLe32(opened, 4));
  EXPECT_EQ(plat::loadLe32(hostExchange(fd, close), 0), ntstatus::kSuccess);
  ::close(fd);
  echo->opens = 0;
  echo->closes = 0;
  exercise();  // the host still serves
}

TEST_F(KernelCalls, ConnectionsPastTheCapAreRefusedWithAStatus) {
  KernelHost host;
  ASSERT_TRUE(host.start(machine().runDir().string(), kernel));
  // Idle connections of one process, more than it may hold.
  std::vector<int> idle;
  for (int i = 0; i < 80; ++i) {
    const int fd = rawConnection(machine().runDir() / "kernel");
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  const int refused = svtest::countAnswers(idle, 80 - 64, [](int fd) {
    uint8_t reply[16];
    return ::recv(fd, reply, sizeof reply, 0) == 16 && plat::loadLe32(reply, 0) == 12 &&
           plat::loadLe32(reply, 4) == ntstatus::kInsufficientResources;
  });
  EXPECT_EQ(refused, 80 - 64);
  for (int fd : idle)
    ::close(fd);
  // Once they are gone the process is served again.
  EXPECT_TRUE(svtest::eventually([] {
    return createFile("\\\\.\\NOSUCH.SYS", 0, 0, 3, 0) == kInvalidHandle &&
           plat::lastError() == plat::err::kFileNotFound;
  }));
  exercise();
}

TEST_F(KernelCalls, HostEndsWhenItsEndpointIsRemoved) {
  KernelHost host;
  ASSERT_TRUE(host.start(machine().runDir().string(), kernel));
  std::filesystem::remove(machine().runDir() / "kernel");
  host.wait();  // returns once the host saw the endpoint go
  host.stop();
}

}  // namespace
