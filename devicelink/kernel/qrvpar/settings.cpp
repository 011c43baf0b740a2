// The driver's settings from the registry, the detection of the machine's parallel ports from
// the hardware description, and the ownership of a port towards the system's parallel-port
// driver (allocation, release, and the poll thread that lends the port to waiting drivers).
#include <algorithm>
#include <condition_variable>

#include "parport.h"
#include "plat/clock.h"
#include "plat/registry.h"
#include "qrvpar_internal.h"

namespace qrvpar {

namespace {

constexpr char kSettingsKey[] = "Software\\Tarvex Systems\\Sorvana4\\Server\\QRVPAR";
using parport::kIoctlAllocate;
using parport::kIoctlFree;
using parport::kIoctlGetInfo;
constexpr uint32_t kInfoLength = parport::info::kSizeWithWaiters;  // base, span, attached, drivers waiting
constexpr uint32_t kInternalWaitMs = 500;
constexpr uint32_t kPollMs = 5000;

// GetIniTime: 1..499 seconds, 500..300,000 ms, above that 300,000 ms. A stored 0 keeps the value
// in effect, as a missing one does.
void readTime(const plat::RegKey& key, const char* name, uint32_t& value) {
  const auto v = key.readDword(name);
  if (!v || *v == 0)
    return;
  const uint64_t ms = *v < 500 ? uint64_t{*v} * 1000 : *v;
  value = static_cast<uint32_t>(std::min<uint64_t>(ms, 300000));
}

void readClamped(const plat::RegKey& key, const char* name, uint32_t& value, uint32_t low, uint32_t high) {
  if (const auto v = key.readDword(name))
    value = std::clamp(*v, low, high);
}

void readAsStored(const plat::RegKey& key, const char* name, uint32_t& value) {
  if (const auto v = key.readDword(name))
    value = *v;
}

// An internal device control to the system's parallel-port driver, waited for at most 500 ms
// before it is cancelled (and then waited for without limit).
uint32_t sendInternal(Shared& s, plat::kernel::DeviceObject& port, uint32_t code, uint32_t outLength,
                      std::vector<uint8_t>* out = nullptr) {
  auto irp = plat::kernel::Kernel::buildDeviceControl(plat::kernel::Major::InternalDeviceControl, code, {}, outLength);
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto done = std::make_shared<bool>(false);
  irp->onCompleted([state, done] {
    std::lock_guard lock(state->first);
    *done = true;
    state->second.notify_all();
  });
  s.kernel.callDriver(port, irp);
  {
    std::unique_lock lock(state->first);
    if (!plat::Clock::instance().waitFor(state->second, lock, kInternalWaitMs, [&] { return *done; })) {
      lock.unlock();
      irp->cancel();
    }
  }
  const uint32_t status = irp->wait();
  if (out)
    *out = irp->output;
  return status;
}

bool allocateExclusivePort(Shared& s, Port& p) {
  Ownership& o = p.ownership;
  if (!o.systemPort)
    return false;
  std::lock_guard lock(o.lock);
  if (o.owned)
    return true;
  o.owned = sendInternal(s, *o.systemPort, kIoctlAllocate, 0) == nt::kSuccess;
  return o.owned;
}

uint32_t waitingDrivers(Shared& s, Port& p) {
  std::vector<uint8_t> info;
  if (sendInternal(s, *p.ownership.systemPort, kIoctlGetInfo, kInfoLength, &info) != nt::kSuccess ||
      info.size() < kInfoLength)
    return 0;
  return plat::readField(info, parport::info::kWaiting);
}

void resetAndReleaseExclusivePort(Shared& s, Port& p) {
  // A close waits for this thread while it holds the driver's lock: never wait for it here.
  std::unique_lock lock(s.lock, std::try_to_lock);
  if (!lock || s.requestCount != 0)
    return;  // a request is starting: the port stays
  Ownership& o = p.ownership;
  std::lock_guard own(o.lock);
  if (!o.owned)
    return;
  ppStateForceTermination(s, p);
  (void)sendInternal(s, *o.systemPort, kIoctlFree, 0);  // freeing a held port always succeeds
  o.owned = false;
}

// PollWaiters: every 5 seconds, while no device-control call is inside the driver, lends the
// port to drivers waiting for it and takes it back once none waits.
void pollWaiters(Shared& s, Port& p) {
  Ownership& o = p.ownership;
  for (;;) {
    {
      std::unique_lock lock(o.pollMutex);
      if (plat::Clock::instance().waitFor(o.pollWake, lock, kPollMs, [&] { return o.stop; }))
        return;
    }
    if (s.requestCount != 0)
      continue;
    const uint32_t waiting = waitingDrivers(s, p);
    if (waiting > 0 && s.requestCount == 0)
      resetAndReleaseExclusivePort(s, p);
    else if (waiting == 0 && !o.owned)
      (void)allocateExclusivePort(s, p);  // a failure leaves the port to the next request
  }
}

}  // namespace

void readConfigurationSettings(Settings& c) {
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kSettingsKey) == 0) {
    readTime(key, "ResetDelay", c.resetDelay);
    readTime(key, "CloseTimeout", c.closeTimeout);
    readTime(key, "FlushTimeout", c.flushTimeout);
    readTime(key, "TransactionTimeout", c.transactionTimeout);
    readTime(key, "DLIdleTimeout", c.dlIdleTimeout);
    readTime(key, "DLDiscardTimeout", c.dlDiscardTimeout);
    readTime(key, "RequestIdleTimeout", c.requestIdleTimeout);
    readTime(key, "ModeCheckTimeout", c.modeCheckTimeout);
    readTime(key, "DLRecheckTimeout", c.dlRecheckTimeout);
    readTime(key, "DLModeChangeDelay", c.dlModeChangeDelay);
    readTime(key, "RequestCmdTimeout", c.requestCmdTimeout);
    readTime(key, "RequestPollInterval", c.requestPollInterval);
    readTime(key, "RequestPollTimeout", c.requestPollTimeout);
    readAsStored(key, "ECPRecvIdleTimeout", c.ecpRecvIdleTimeout);
    readClamped(key, "ForegroundTime", c.foregroundTime, 5, 90);
    readClamped(key, "BackgroundTime", c.backgroundTime, 5, 90);
    readClamped(key, "TrapBufferSize", c.trapBufferSize, 1024, 16384);
    readClamped(key, "TrapBufferReserve", c.trapBufferReserve, 1024, 16384);
    readAsStored(key, "ForceNexa", c.forceNexa);
    readAsStored(key, "TransferDelay", c.transferDelay);
    readAsStored(key, "ECPTermCount", c.ecpTermCount);
  }
  c.foregroundMaxMs.fill(static_cast<uint16_t>(c.foregroundTime * 54 / 100));
  c.backgroundMaxMs.fill(static_cast<uint16_t>(c.backgroundTime * 54 / 100));
}

void setupPortInformation(Shared& s) {
  plat::kernel::Hal& hal = s.kernel.hal();
  s.detected.clear();
  for (uint32_t bus = 0; bus < plat::kernel::Hal::kBusTypes && s.detected.size() < kPorts; ++bus)
    for (const auto& c : hal.parallelControllers(bus))
      for (const auto& r : c.ports)
        if (s.detected.size() < kPorts)
          s.detected.push_back({r.start, r.length, c.busType, c.busNumber, 0});
  for (auto& d : s.detected) {
    bool io = true;
    const auto t = hal.translateIoAddress(d.busType, d.busNumber, d.start, &io);
    if (!t || !io)
      break;  // the remaining ports keep base 0 and are not usable
    d.base = static_cast<uint32_t>(*t);
  }
}

uint32_t getPortAddress(const Shared& s, unsigned index) {
  return index < s.detected.size() ? s.detected[index].base : 0;
}

bool isValidPortAddress(uint32_t base) { return base == 0x278 || base == 0x378 || base == 0x3BC; }

void lockPort(Shared& s, Port& p, bool acquire) {
  Ownership& o = p.ownership;
  if (!acquire) {
    o.owned = true;
    return;
  }
  if (o.poll.joinable())
    return;
  o.systemPort = s.kernel.deviceNamed("\\Device\\ParallelPort" + std::to_string(p.index));
  o.owned = false;
  if (!o.systemPort)
    return;  // later requests find the port not owned and fail with a time-out
  std::vector<uint8_t> info;
  if (sendInternal(s, *o.systemPort, kIoctlGetInfo, kInfoLength, &info) != nt::kSuccess) {
    o.systemPort.reset();
    return;
  }
  (void)allocateExclusivePort(s, p);  // the open goes on without the port
  o.stop = false;
  o.poll = std::thread([&s, &p] { pollWaiters(s, p); });
}

bool ensurePortAvailable(Shared& s, Port& p) { return p.ownership.owned || allocateExclusivePort(s, p); }

namespace {
void stopPollThread(Ownership& o) {
  if (!o.poll.joinable())
    return;
  {
    std::lock_guard lock(o.pollMutex);
    o.stop = true;
  }
  o.pollWake.notify_all();
  o.poll.join();
}
}  // namespace

Shared::~Shared() {
  for (Port& p : ports)
    stopPollThread(p.ownership);
}

void unlockPort(Shared& s, Port& p) {
  Ownership& o = p.ownership;
  stopPollThread(o);
  if (o.systemPort && o.owned)
    (void)sendInternal(s, *o.systemPort, kIoctlFree, 0);  // freeing a held port always succeeds
  o.systemPort.reset();
  o.owned = false;
}

}  // namespace qrvpar
