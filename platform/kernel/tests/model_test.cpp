// The driver model: requests that pend and complete later, cancellation by cancelIo, by the
// close of the handle and by the end of the calling process, completion routines, work items,
// several requests of one process in flight at once (in this process and through the kernel
// host), the host's checks of request bytes, and the driver registry.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <vector>

#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat::kernel;

// A device whose reads pend until the test releases them (or they are cancelled), whose
// writes pend without a cancel routine until released, and whose control code 1 answers at once.
class GateDevice : public DeviceObject {
 public:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<Irp>> reads, writes;
  std::atomic<int> cancels{0}, closes{0};

  // Waits (bounded) until `n` reads are pending.
  bool awaitReads(size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return reads.size() >= n; });
  }
  // Completes the oldest pending read with `fill` bytes.
  void releaseRead(uint8_t fill) {
    std::shared_ptr<Irp> irp;
    {
      std::lock_guard lock(mutex);
      ASSERT_FALSE(reads.empty());
      irp = reads.front();
      reads.erase(reads.begin());
    }
    if (!irp->clearCancelRoutine())
      return;
    std::fill(irp->output.begin(), irp->output.end(), fill);
    irp->information = static_cast<uint32_t>(irp->output.size());
    irp->complete(ntstatus::kSuccess);
  }
  void releaseWrites() {
    std::vector<std::shared_ptr<Irp>> all;
    {
      std::lock_guard lock(mutex);
      all.swap(writes);
    }
    for (auto& irp : all) {
      irp->information = static_cast<uint32_t>(irp->input.size());
      irp->complete(ntstatus::kSuccess);
    }
  }
};

uint32_t gateRead(DeviceObject& d, Irp& irp) {
  auto& gate = static_cast<GateDevice&>(d);
  std::lock_guard lock(gate.mutex);
  auto self = irp.shared_from_this();
  const bool armed = irp.setCancelRoutine([&gate](Irp& i) {
    {
      std::lock_guard l(gate.mutex);
      std::erase_if(gate.reads, [&](const auto& r) { return r.get() == &i; });
    }
    ++gate.cancels;
    i.complete(ntstatus::kCancelled);
  });
  if (!armed)
    return ntstatus::kCancelled;
  gate.reads.push_back(self);
  gate.changed.notify_all();
  return ntstatus::kPending;
}

uint32_t gateWrite(DeviceObject& d, Irp& irp) {
  auto& gate = static_cast<GateDevice&>(d);
  std::lock_guard lock(gate.mutex);
  gate.writes.push_back(irp.shared_from_this());
  gate.changed.notify_all();
  return ntstatus::kPending;
}

uint32_t gateControl(DeviceObject&, Irp& irp) {
  if (irp.code != 1)
    return ntstatus::kInvalidDeviceRequest;
  for (size_t i = 0; i < irp.output.size() && i < irp.inputLength; ++i)
    irp.output[i] = static_cast<uint8_t>(irp.input[i] + 1);
  irp.information = std::min<uint32_t>(irp.inputLength, static_cast<uint32_t>(irp.output.size()));
  return ntstatus::kSuccess;
}

std::shared_ptr<GateDevice> loadGate(Kernel& k) {
  std::shared_ptr<GateDevice> gate;
  const uint32_t s = k.loadDriver("\\Driver\\Gate", [&](Kernel& kernel, DriverObject& d) {
    d[Major::Read] = gateRead;
    d[Major::Write] = gateWrite;
    d[Major::DeviceControl] = gateControl;
    d[Major::Close] = [](DeviceObject& dev, Irp&) {
      ++static_cast<GateDevice&>(dev).closes;
      return ntstatus::kSuccess;
    };
    gate = kernel.createDevice<GateDevice>(d, "\\Device\\Gate");
    return kernel.createSymbolicLink("Gate.Sys", "\\Device\\Gate");
  });
  EXPECT_EQ(s, ntstatus::kSuccess);
  return gate;
}

struct ReadResult {
  bool ok;
  uint32_t error;
  uint32_t n;
  uint8_t first;
};
ReadResult blockingRead(Handle h) {
  std::array<uint8_t, 4> buf{};
  ReadResult r{};
  r.ok = readFile(h, buf, &r.n);
  r.error = plat::lastError();
  r.first = buf[0];
  return r;
}

enum class Where { InProcess, Host };

class DriverModel : public svtest::MachineFixture, public ::testing::WithParamInterface<Where> {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    kernel = std::make_shared<Kernel>();
    gate = loadGate(*kernel);
    ASSERT_TRUE(gate);
    if (GetParam() == Where::InProcess) {
      useInProcessKernel(kernel);
    } else {
      useInProcessKernel(nullptr);
      ASSERT_TRUE(host.start(machine().runDir().string(), kernel));
    }
  }
  void TearDown() override {
    host.stop();
    useInProcessKernel(nullptr);
    MachineFixture::TearDown();
  }
  Handle open() { return createFile("\\\\.\\GATE.SYS", 0, 0, 3, 0); }

  std::shared_ptr<Kernel> kernel;
  std::shared_ptr<GateDevice> gate;
  KernelHost host;
};

// While one request of the process pends, its other requests run and complete.
TEST_P(DriverModel, OtherRequestsRunBesideAPendingOne) {
  const Handle h = open();
  ASSERT_NE(h, kInvalidHandle);
  auto first = std::async(std::launch::async, [h] { return blockingRead(h); });
  auto second = std::async(std::launch::async, [h] { return blockingRead(h); });
  ASSERT_TRUE(gate->awaitReads(2));
  for (int i = 0; i < 20; ++i) {
    uint8_t in[2] = {uint8_t(i), 5}, out[2] = {};
    uint32_t n = 0;
    ASSERT_TRUE(deviceIoControl(h, 1, in, 2, out, 2, &n));
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(out[0], i + 1);
  }
  gate->releaseRead(0x11);
  gate->releaseRead(0x22);
  const ReadResult a = first.get(), b = second.get();
  EXPECT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.n, 4u);
  EXPECT_EQ(a.first + b.first, 0x33);
  EXPECT_TRUE(closeHandle(h));
  EXPECT_EQ(gate->closes, 1);
}

// The three ends of a pending request other than its completion.
TEST_P(DriverModel, PendingRequestsEndByCancelIoOrClose) {
  // cancelIo from another thread cancels the waiting read; the handle stays usable.
  Handle h = open();
  auto waiting = std::async(std::launch::async, [h] { return blockingRead(h); });
  ASSERT_TRUE(gate->awaitReads(1));
  EXPECT_TRUE(cancelIo(h));
  ReadResult r = waiting.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, plat::err::kOperationAborted);
  EXPECT_EQ(gate->cancels, 1);
  uint8_t in[1] = {1}, out[1] = {};
  uint32_t n = 0;
  EXPECT_TRUE(deviceIoControl(h, 1, in, 1, out, 1, &n));

  // A close completes the pending read cancelled; the close request follows.
  waiting = std::async(std::launch::async, [h] { return blockingRead(h); });
  ASSERT_TRUE(gate->awaitReads(1));
  EXPECT_TRUE(closeHandle(h));
  r = waiting.get();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, plat::err::kOperationAborted);
  EXPECT_EQ(gate->closes, 1);

  // A request the driver cannot cancel keeps the close request back until it completes.
  h = open();
  auto writing = std::async(std::launch::async, [h] {
    const uint8_t data[3] = {1, 2, 3};
    uint32_t written = 0;
    return writeFile(h, data, &written) ? written : 0u;
  });
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(20), [&] { return !gate->writes.empty(); }));
  }
  EXPECT_TRUE(closeHandle(h));
  EXPECT_EQ(gate->closes, 1);
  gate->releaseWrites();
  EXPECT_EQ(writing.get(), 3u);
  EXPECT_EQ(gate->closes, 2);
  EXPECT_FALSE(closeHandle(h));
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidHandle);
}

INSTANTIATE_TEST_SUITE_P(Kernel, DriverModel, ::testing::Values(Where::InProcess, Where::Host),
                         [](const auto& info) { return info.param == Where::InProcess ? "InProcess" : "Host"; });

// ---------------------------------------------------------------------------------------------
// Through the host only: the end of a process, and bytes that are no request.

SV_CHILD(pending_read) {
  const Handle h = createFile("\\\\.\\GATE.SYS", 0, 0, 3, 0);
  if (h == kInvalidHandle)
    return 2;
  uint8_t buf[4];
  uint32_t n = 0;
  (void)readFile(h, buf, &n);  // pends until the process is killed
  return 1;
}

class KernelHostEndpoint : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    kernel = std::make_shared<Kernel>();
    gate = loadGate(*kernel);
    ASSERT_TRUE(host.start(machine().runDir().string(), kernel));
  }
  void TearDown() override {
    host.stop();
    MachineFixture::TearDown();
  }
  std::shared_ptr<Kernel> kernel;
  std::shared_ptr<GateDevice> gate;
  KernelHost host;
};

TEST_F(KernelHostEndpoint, RequestOfAProcessThatDiesIsCancelledAndItsHandleClosed) {
  auto child = svtest::ChildProcess::start("pending_read");
  ASSERT_TRUE(gate->awaitReads(1));
  child.kill();
  (void)child.wait();
  // The host sees the connection go, cancels the read and closes the handle (bounded wait).
  (void)svtest::eventually([&] { return gate->closes != 0; }, 10000, 5);
  EXPECT_EQ(gate->cancels, 1);
  EXPECT_EQ(gate->closes, 1);
}

// Raw messages to the endpoint: requests with bad handles or lengths get their status without
// reaching the driver, and bytes that are no request end the connection.
TEST_F(KernelHostEndpoint, RequestBytesAreCheckedBeforeADriverSeesThem) {
  const std::string path = (machine().runDir() / "kernel").string();
  auto connect = [&] {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  };
  auto exchange = [](int fd, std::vector<uint8_t> msg) -> std::optional<std::vector<uint8_t>> {
    std::vector<uint8_t> framed;
    plat::ByteWriter(framed).le32(static_cast<uint32_t>(msg.size())).bytes(msg);
    if (::send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) != ssize_t(framed.size()))
      return std::nullopt;
    uint8_t len[4];
    if (::recv(fd, len, 4, MSG_WAITALL) != 4)
      return std::nullopt;
    std::vector<uint8_t> reply(plat::loadLe32(len));
    if (!reply.empty() && ::recv(fd, reply.data(), reply.size(), MSG_WAITALL) != ssize_t(reply.size()))
      return std::nullopt;
    return reply;
  };
  const int fd = connect();
  std::vector<uint8_t> open;
  plat::ByteWriter(open).u8(1).le32(0).le32(0).le32(3).le32(0).text("GATE.SYS");
  auto opened = exchange(fd, open);
  ASSERT_TRUE(opened && opened->size() == 8);
  ASSERT_EQ(plat::loadLe32(*opened, 0), ntstatus::kSuccess);
  const uint32_t h = plat::loadLe32(*opened, 4);

  auto control = [&](uint32_t handle, uint32_t inLen, uint32_t outSize) {
    std::vector<uint8_t> m;
    plat::ByteWriter w(m);
    w.u8(2).le32(handle).le32(0).le32(1).le32(inLen).le32(outSize).u8(0);
    for (uint32_t i = 0; i < outSize && i < 64; ++i)
      w.u8(0xEE);   // the caller's output buffer as it is
    w.u8(7).u8(8);  // the image
    return m;
  };
  std::vector<uint8_t> hugeRead;
  plat::ByteWriter(hugeRead).u8(4).le32(h).le32(0).le32(0xFFFFFFFFu);
  struct Case {
    const char* what;
    std::vector<uint8_t> msg;
    uint32_t status;
  };
  const Case cases[] = {
      {"good", control(h, 2, 2), ntstatus::kSuccess},
      {"unknown handle", control(h + 4, 2, 2), ntstatus::kInvalidHandle},
      {"input longer than the image", control(h, 3, 2), ntstatus::kInvalidParameter},
      {"read beyond the limit", hugeRead, ntstatus::kInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto reply = exchange(fd, c.msg);
    ASSERT_TRUE(reply && reply->size() >= 4);
    EXPECT_EQ(plat::loadLe32(*reply, 0), c.status);
  }
  EXPECT_EQ(gate->reads.size(), 0u);
  // No request of the protocol: the host hangs up.
  for (std::vector<uint8_t> junk :
       {std::vector<uint8_t>{0x7F}, std::vector<uint8_t>{2, 4, 0}, std::vector<uint8_t>{}}) {
    const int other = connect();
    EXPECT_FALSE(exchange(other, junk));
    ::close(other);
  }
  ::close(fd);
}

// ---------------------------------------------------------------------------------------------
// Kernel mode.

class KernelMode : public svtest::MachineFixture {};

TEST_F(KernelMode, CompletionRoutinesRunLastAddedFirstAndMayTakeTheRequestBack) {
  Kernel k;
  std::vector<int> order;
  auto irp = Kernel::buildDeviceControl(Major::InternalDeviceControl, 9, {}, 0);
  irp->addCompletionRoutine([&](Irp&) {
    order.push_back(1);
    return ntstatus::kSuccess;
  });
  irp->addCompletionRoutine([&](Irp&) {
    order.push_back(2);
    return ntstatus::kMoreProcessingRequired;
  });
  irp->complete(ntstatus::kSuccess);
  EXPECT_FALSE(irp->completed()) << "the routine took the request back";
  irp->complete(ntstatus::kDeviceNotConnected);
  EXPECT_TRUE(irp->completed());
  EXPECT_EQ(irp->status(), ntstatus::kDeviceNotConnected);
  EXPECT_EQ(order, (std::vector<int>{2, 1})) << "a routine that took the request back runs once";

  // A cancel that comes before the driver arms its routine is not lost.
  auto early = std::make_shared<Irp>();
  early->cancel();
  EXPECT_FALSE(early->setCancelRoutine([](Irp& i) { i.complete(ntstatus::kCancelled); }));

  // Work items run in order on the kernel's worker thread.
  std::promise<std::vector<int>> done;
  auto items = std::make_shared<std::vector<int>>();
  for (int i = 0; i < 3; ++i)
    k.queueWorkItem([items, i] { items->push_back(i); });
  k.queueWorkItem([&, items] { done.set_value(*items); });
  EXPECT_EQ(done.get_future().get(), (std::vector<int>{0, 1, 2}));
}

TEST_F(KernelMode, NamesAndTheDriverRegistry) {
  Kernel k;
  EXPECT_TRUE(loadGate(k));
  EXPECT_EQ(k.loadDriver("\\driver\\GATE", [](Kernel&, DriverObject&) { return ntstatus::kSuccess; }),
            ntstatus::kObjectNameCollision);
  // A driver whose entry fails leaves nothing behind.
  EXPECT_EQ(k.loadDriver("\\Driver\\Broken",
                         [](Kernel& kernel, DriverObject& d) {
                           (void)kernel.createDevice<DeviceObject>(d, "\\Device\\Broken");
                           (void)kernel.createSymbolicLink("BROKEN", "\\Device\\Broken");
                           return ntstatus::kInsufficientResources;
                         }),
            ntstatus::kInsufficientResources);
  EXPECT_FALSE(k.deviceNamed("\\Device\\Broken"));
  EXPECT_FALSE(k.deviceOfLink("broken"));
  EXPECT_EQ(k.createSymbolicLink("X", "\\Device\\Nothing"), ntstatus::kObjectNameNotFound);
  EXPECT_EQ(k.createSymbolicLink("gate.sys", "\\Device\\Gate"), ntstatus::kObjectNameCollision);
  EXPECT_EQ(k.deviceOfLink("GATE.SYS"), k.deviceNamed("\\DEVICE\\gate"));

  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Gate\\Parameters"), 0);
  ASSERT_EQ(key.writeDword("TransactionTimeout", 5000), 0);
  ASSERT_EQ(key.writeString("Mode", "ecp"), 0);
  EXPECT_EQ(readDriverDword("Gate", "Parameters\\TransactionTimeout"), 5000u);
  EXPECT_EQ(readDriverString("gate", "Parameters\\Mode"), "ecp");
  EXPECT_FALSE(readDriverDword("Gate", "Parameters\\Missing"));
  EXPECT_FALSE(readDriverDword("NoSuchDriver", "Start"));
}

}  // namespace

namespace {

// The port space: reads and writes reach the hardware that claims the address, the newest claim
// first; an unclaimed port reads as the floating bus. The hardware description lists the
// parallel controllers per bus type, and I/O addresses stay as they are. The buffer forms are runs
// of single accesses.
TEST(Hal, PortSpaceAndHardwareDescription) {
  struct Latch : plat::kernel::PortIoHandler {
    uint8_t value = 0;
    uint32_t last = 0;
    int writes = 0;
    uint8_t readPort(uint32_t a) override { return last = a, value; }
    void writePort(uint32_t a, uint8_t v) override { last = a, value = v, ++writes; }
  };
  plat::kernel::Hal hal;
  auto low = std::make_shared<Latch>(), high = std::make_shared<Latch>();
  hal.mapPorts(0x378, 3, low);
  hal.mapPorts(0x37A, 1, high);
  hal.writePortUchar(0x378, 0x5A);
  EXPECT_EQ(hal.readPortUchar(0x379), 0x5A);
  EXPECT_EQ(low->last, 0x379u);
  hal.writePortUchar(0x37A, 0x11);
  EXPECT_EQ(high->value, 0x11);
  EXPECT_EQ(low->value, 0x5A);
  EXPECT_EQ(hal.readPortUchar(0x77A), plat::kernel::Hal::kFloatingBus);
  hal.writePortUchar(0x77A, 1);  // goes nowhere

  const uint8_t run[3] = {7, 8, 9};
  hal.writePortBufferUchar(0x37A, run, 3);
  EXPECT_EQ(high->writes, 4);
  EXPECT_EQ(high->value, 9);
  uint8_t back[3] = {};
  hal.readPortBufferUchar(0x37A, back, 3);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(3, 9));
  hal.readPortBufferUchar(0x77A, back, 3);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 3), std::vector<uint8_t>(3, plat::kernel::Hal::kFloatingBus));
  hal.writePortBufferUchar(0x77A, run, 3);

  hal.addParallelController({.busType = 1, .ports = {{0x378, 8}}});
  EXPECT_EQ(hal.parallelControllers(1).size(), 1u);
  EXPECT_TRUE(hal.parallelControllers(0).empty());
  bool io = false;
  EXPECT_EQ(hal.translateIoAddress(1, 0, 0x378, &io), 0x378u);
  EXPECT_TRUE(io);
  EXPECT_EQ(hal.translateIoAddress(plat::kernel::Hal::kBusTypes, 0, 0x378, &io), std::nullopt);
}

}  // namespace
