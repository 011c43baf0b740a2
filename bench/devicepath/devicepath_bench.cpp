// Command rate and data rate of the device path: port request blocks with command blocks,
// encoded, served by the executor and completed, in an in-process kernel and through the
// kernel host's socket; the command rate through the host again with a USB event wait of the
// same process pending beside it; and an empty request through the host beside a plain
// Unix-socket ping-pong.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "nexaproto.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/usbif.h"
#include "prbwire.h"
#include "sim/device.h"
#include "sim/executor.h"
#include "sim/hardware.h"
#include "sim/usb_function.h"
#include "svbench_port_requests.h"
#include "svtest/machine.h"

namespace {

using svbench::Bytes;
constexpr uint16_t kBig = svbench::kSystemDataBytes;

enum class Path { InProcess, Host };
enum class Beside { Nothing, EventWait };

// One device on LPT1, opened, with the kernel reached the chosen way.
class World {
 public:
  explicit World(Path path, Beside beside = Beside::Nothing) {
    m_executor = std::make_shared<sim::PortRequestExecutor>();
    m_executor->setPort(0, std::make_shared<sim::Device>());
    m_kernel = std::make_shared<plat::kernel::Kernel>();
    sim::addParallelPortDriver(*m_kernel, m_executor);
    plat::usbif::addUsbInterfaceDevice(*m_kernel, "USBEVENT",
                                       std::make_shared<sim::UsbDeviceFunction>(std::make_shared<sim::Device>()));
    // An empty request: a device-control that the driver completes at once with nothing.
    (void)m_kernel->loadDriver("\\Driver\\Null", [](plat::kernel::Kernel& k, plat::kernel::DriverObject& d) {
      d[plat::kernel::Major::DeviceControl] = [](plat::kernel::DeviceObject&, plat::kernel::Irp&) {
        return plat::kernel::ntstatus::kSuccess;
      };
      (void)k.createDevice<plat::kernel::DeviceObject>(d, "\\Device\\Null");
      return k.createSymbolicLink("NULL.SYS", "\\Device\\Null");
    });
    if (path == Path::InProcess) {
      plat::kernel::useInProcessKernel(m_kernel);
    } else {
      // A machine of its own, so that the host's endpoint is this benchmark's alone.
      m_machine.emplace("bench-devicepath");
      plat::kernel::useInProcessKernel(nullptr);
      m_host = std::make_unique<plat::kernel::KernelHost>();
      m_host->start(plat::Machine::current().runDir().string(), m_kernel);
    }
    m_handle = plat::kernel::createFile(prbwire::kDeviceName, 0, 0, 3, 0);
    (void)svbench::openPort(m_handle);
    if (beside == Beside::EventWait) {
      // The USB-interface port's event thread: its wait pends for the whole measurement.
      m_eventHandle = plat::kernel::createFile("\\\\.\\USBEVENT", 0, 0, 3, 0x40000000);
      m_eventThread = std::thread([h = m_eventHandle] {
        uint8_t record[8];
        uint32_t n = 0;
        (void)plat::kernel::deviceIoControl(h, plat::usbif::kIoctlWaitOnDeviceEvent, nullptr, 0, record, sizeof record,
                                            &n);  // ends cancelled when the handle closes
      });
      while (m_kernel->pendingRequests() == 0)
        std::this_thread::yield();
    }
    m_null = plat::kernel::createFile("\\\\.\\NULL.SYS", 0, 0, 3, 0);
  }
  ~World() {
    if (m_eventThread.joinable()) {
      plat::kernel::closeHandle(m_eventHandle);
      m_eventThread.join();
    }
    plat::kernel::closeHandle(m_null);
    plat::kernel::closeHandle(m_handle);
    if (m_host)
      m_host->stop();
    plat::kernel::useInProcessKernel(nullptr);
  }
  bool ok() const { return m_handle != plat::kernel::kInvalidHandle && m_null != plat::kernel::kInvalidHandle; }

  bool empty() { return plat::kernel::deviceIoControl(m_null, 0x80000000, nullptr, 0, nullptr, 0, nullptr); }

  // One command as the QBRI layer sends it.
  bool command(const std::vector<Bytes*>& writes, Bytes& read) {
    return svbench::runCommand(m_handle, writes, read).has_value();
  }

 private:
  std::optional<svtest::TemporaryMachine> m_machine;
  std::shared_ptr<sim::PortRequestExecutor> m_executor;
  std::shared_ptr<plat::kernel::Kernel> m_kernel;
  std::unique_ptr<plat::kernel::KernelHost> m_host;
  plat::kernel::Handle m_handle = plat::kernel::kInvalidHandle;
  plat::kernel::Handle m_null = plat::kernel::kInvalidHandle;
  plat::kernel::Handle m_eventHandle = plat::kernel::kInvalidHandle;
  std::thread m_eventThread;
};

void commandRate(benchmark::State& state, Path path, Beside beside = Beside::Nothing) {
  World w(path, beside);
  svbench::activityIdCommands(state, w, "no kernel");
}

// A 64 KB parameter write and a 64 KB reply per iteration, both whole in one block each.
void dataRate(benchmark::State& state, Path path) {
  World w(path);
  if (!w.ok()) {
    state.SkipWithError("no kernel");
    return;
  }
  Bytes data = svbench::systemData();
  Bytes writeBlock = svbench::commandBlock(nexa::Op::TransferSystemData, nexa::unit::kSystem, kBig + 2, kBig);
  Bytes readBlock = svbench::commandBlock(nexa::Op::RequestSystemData, nexa::unit::kSystem, 6 + kBig);
  Bytes response(2), reply(2 + 6 + kBig);
  for (auto _ : state) {
    if (!w.command({&writeBlock, &data}, response) || !w.command({&readBlock}, reply)) {
      state.SkipWithError("command failed");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * 2 * int64_t{kBig});
}

// An empty request through the host, and the same exchange (a framed 5-byte request, a framed
// 12-byte reply) over a socket pair with a thread that answers: the host's own cost.
void emptyRequest(benchmark::State& state) {
  World w(Path::Host);
  if (!w.ok()) {
    state.SkipWithError("no kernel");
    return;
  }
  for (auto _ : state)
    if (!w.empty()) {
      state.SkipWithError("request failed");
      break;
    }
}

void socketPingPong(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  auto exchange = [](int fd, size_t send, size_t receive) {
    uint8_t buf[64] = {};
    plat::storeLe32(buf, static_cast<uint32_t>(send - 4));
    return ::send(fd, buf, send, MSG_NOSIGNAL) == ssize_t(send) &&
           ::recv(fd, buf, receive, MSG_WAITALL) == ssize_t(receive);
  };
  std::thread peer([fd = fds[1]] {
    uint8_t buf[64] = {};
    while (::recv(fd, buf, 9, MSG_WAITALL) == 9) {
      plat::storeLe32(buf, 12);
      if (::send(fd, buf, 16, MSG_NOSIGNAL) != 16)
        break;
    }
  });
  for (auto _ : state)
    if (!exchange(fds[0], 9, 16)) {
      state.SkipWithError("exchange failed");
      break;
    }
  ::shutdown(fds[0], SHUT_RDWR);
  peer.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

BENCHMARK_CAPTURE(commandRate, in_process, Path::InProcess);
// Through the socket the request is served on the host's own thread: wall time is the measure.
BENCHMARK_CAPTURE(commandRate, kernel_host, Path::Host)->UseRealTime();
// The same, with the process's USB event wait pending in the host all along: within 1.2 times.
BENCHMARK_CAPTURE(commandRate, kernel_host_event_wait_pending, Path::Host, Beside::EventWait)->UseRealTime();
BENCHMARK(emptyRequest)->UseRealTime();
BENCHMARK(socketPingPong)->UseRealTime();
BENCHMARK_CAPTURE(dataRate, in_process, Path::InProcess);
BENCHMARK_CAPTURE(dataRate, kernel_host, Path::Host)->UseRealTime();

}  // namespace
