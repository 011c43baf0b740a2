// The USB-interface port: port request blocks carried as plain writes and reads to the outside
// USB device driver, the device id through its request, and the event thread that waits for
// device events and reports them to the registered client.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common.h"
#include "deviceio.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/setupapi.h"
#include "plat/sync.h"
#include "plat/usbif.h"
#include "plat/win32.h"
#include "port.h"
#include "svbase_trace.h"
#include "usb_ports.h"

namespace svl::usb {

namespace {

namespace kernel = plat::kernel;

constexpr uint32_t kWritePiece = 65536;
constexpr uint32_t kReadWaitMs = 2500;
constexpr uint32_t kStartWaitMs = 10000;
constexpr uint32_t kEndWaitMs = 10000;
constexpr uint32_t kAfterEventPauseMs = 100;
// No request gathers more than this; a larger sum is refused as short of memory.
constexpr uint64_t kMaxGather = 64u * 1024 * 1024;

// Instance ids the port accepts, by device type (letters ignoring case).
struct InstanceRow {
  uint16_t deviceType;
  const char* prefix;
};
constexpr InstanceRow kInstanceIds[] = {
    {22, "USB\\VID_5A1C&PID_7C40"},       {23, "USB\\VID_5A1C&PID_7C41"},       {24, "USB\\VID_5A1C&PID_7C42"},
    {25, "USB\\VID_5A1C&PID_7C4D&MI_00"}, {26, "USB\\VID_5A1C&PID_7C4E&MI_00"}, {27, "USB\\VID_5A1C&PID_7C4F&MI_00"},
};

bool instanceMatches(const std::string& id, uint16_t deviceType) {
  SV_TRACE(SVBASE_TRACE_SVLINK, 2, "DeviceInstance=%s. DeviceType=%d.\n", id.c_str(), int(deviceType));
  for (const InstanceRow& r : kInstanceIds) {
    if (r.deviceType != deviceType)
      continue;
    if (plat::startsWithNoCase(id, r.prefix))
      return true;
    if (deviceType == 27)
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "ERROR! DeviceInstance=%s.\n", id.c_str());
    else
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "ERROR! DeviceInstance=%s. DeviceType=%d.\n", id.c_str(), int(deviceType));
    return false;
  }
  SV_TRACE(SVBASE_TRACE_SVLINK, 1, "ERROR! DeviceType=%d.\n", int(deviceType));
  return false;
}

using deviceio::DeviceFile;

// The device path opened for reading and writing, shared, as the port opens it.
DeviceFile openDevice(const std::string& path, uint32_t flags = 0) {
  return DeviceFile(path, deviceio::kGenericRead | deviceio::kGenericWrite,
                    deviceio::kShareRead | deviceio::kShareWrite, flags);
}

// What the event thread and the port share. The thread holds its own reference, so a thread
// that outlives UnregisterEvent's wait never reaches a port that is gone; and it writes into the
// client's buffer only under the lock while the registration holds, so a buffer that the client
// frees after unregistering is never written.
struct EventState {
  std::string devicePath;
  plat::Handle stop, ended, started;
  std::atomic<uint32_t> stopFlag{0};
  std::mutex lock;
  plat::Handle clientEvent;
  uint8_t* clientBuffer = nullptr;
  uint16_t clientSize = 0;
  // The thread's device handle while it waits; UnregisterEvent closes it, which cancels the
  // pending wait (and fails any wait the thread issues after it).
  kernel::Handle waitHandle = kernel::kInvalidHandle;

  // Copies the record into the client's buffer (as much as it holds) and sets its event.
  void deliver(std::span<const uint8_t> record) {
    std::lock_guard g(lock);
    if (!clientEvent || !clientBuffer) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "!!!No Register DEVICE->EVENT!!!.\n");
      return;
    }
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "!!!DEVICE->EVENT!!!.\n");
    std::memcpy(clientBuffer, record.data(), std::min<size_t>(record.size(), clientSize));
    plat::setEvent(clientEvent);
  }

  // The device went away: "OFFLINE" and its terminator in the client's buffer.
  void notifyOffline() {
    static const uint8_t kOffline[8] = {'O', 'F', 'F', 'L', 'I', 'N', 'E', 0};
    deliver(kOffline);
  }

  // Takes the wait handle (whoever takes it closes it).
  kernel::Handle takeWaitHandle() {
    std::lock_guard g(lock);
    return std::exchange(waitHandle, kernel::kInvalidHandle);
  }
};

uint32_t eventThread(const std::shared_ptr<EventState>& s) {
  SV_TRACE(SVBASE_TRACE_SVLINK, 1, "EventProc..ENTRY.\n");
  uint16_t size;
  {
    std::lock_guard g(s->lock);
    size = s->clientSize;
  }
  std::vector<uint8_t> record(size, 0);
  const kernel::Handle device = kernel::createFile(s->devicePath, deviceio::kGenericRead | deviceio::kGenericWrite,
                                                   deviceio::kShareRead | deviceio::kShareWrite,
                                                   deviceio::kOpenExisting, deviceio::kFlagOverlapped);
  if (device != kernel::kInvalidHandle) {
    {
      std::lock_guard g(s->lock);
      s->waitHandle = device;
    }
    plat::setEvent(s->started);
  }
  for (bool first = true; device != kernel::kInvalidHandle; first = false) {
    if (s->stopFlag) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "EventProc..SHUTDOWN.\n");
      break;
    }
    if (!first)
      plat::Clock::instance().sleep(kAfterEventPauseMs);
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "EventProc..IOCTL_WAIT_ON_DEVICE_EVENT.\n");
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "DeviceIoControl..ERROR_IO_PENDING.\n");
    // The wait pends until an event, an unplug, or UnregisterEvent closing the handle.
    std::fill(record.begin(), record.end(), 0);
    uint32_t returned = 0;
    const bool ok = kernel::deviceIoControl(device, plat::usbif::kIoctlWaitOnDeviceEvent, nullptr, 0, record.data(),
                                            static_cast<uint32_t>(record.size()), &returned);
    if (s->stopFlag) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "WaitForMultipleObjects..WAIT_OBJECT_0.\n");
      break;
    }
    if (!ok) {
      // The device went away; the end of the thread below tells the client, once.
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "DeviceIoControl..ERROR.\n");
      break;
    }
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "WaitForMultipleObjects..WAIT_OBJECT_0 + 1.\n");
    record.resize(returned);
    s->deliver(record);
    record.assign(size, 0);
  }
  s->notifyOffline();
  plat::setEvent(s->started);
  if (const kernel::Handle h = s->takeWaitHandle(); h != kernel::kInvalidHandle)
    kernel::closeHandle(h);
  plat::setEvent(s->ended);
  SV_TRACE(SVBASE_TRACE_SVLINK, 1, "EventProc..DOWN.\n");
  return 0;
}

using GetClassDevsFn = decltype(&SetupDiGetClassDevsA);
using EnumInterfacesFn = decltype(&SetupDiEnumDeviceInterfaces);
using InterfaceDetailFn = decltype(&SetupDiGetDeviceInterfaceDetailA);
using InstanceIdFn = decltype(&SetupDiGetDeviceInstanceIdA);
using DestroyListFn = decltype(&SetupDiDestroyDeviceInfoList);

class SvLinkUsbPort : public UsbPortBase {
 public:
  SvLinkUsbPort() {
    const plat::WindowsVersion v = plat::Machine::current().windowsVersion();
    m_nt = v.isNT();
    m_supported = svl::readSupportedDevices();
  }
  ~SvLinkUsbPort() override {
    UnregisterEvent();
    unloadSetupApi();
  }

  uint16_t OpenPort(const char* name, uint32_t, uint16_t* deviceType, char* modelName, int32_t*) override {
    if (!name || !modelName)
      return svlink::kInvalidArgument;
    m_modelName.assign(modelName, strnlen(modelName, 63));
    m_DeviceType = svl::supportedDeviceType(m_supported, m_modelName.c_str());
    if (deviceType)
      *deviceType = m_DeviceType;
    if (!modelConnected(m_modelName.c_str(), 0x00020002))
      return svlink::kCannotOpen;
    if (m_nt) {
      if (!loadSetupApi())
        return svlink::kCannotOpen;
      findPathThroughSetupApi();
    } else {
      findPathThroughRegistry();
    }
    DeviceFile test = openDevice(m_devicePath);
    if (!test)
      return svlink::kCannotOpen;
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "OpenPort..END\n");
    return svlink::kOk;
  }

  uint16_t ClosePort() override {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "ClosePort..\n");
    unloadSetupApi();
    return svlink::kOk;
  }

  uint16_t GetDeviceId(void* buffer, uint32_t size, uint32_t* length) override {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, ">>> GetDeviceId CALL >>>\n");
    if (!buffer)
      return svlink::kInvalidArgument;
    DeviceFile device = openDevice(m_devicePath);
    if (!device)
      return svlink::kFailed;
    auto in = plat::usbif::deviceIdRequestInput();
    std::array<uint8_t, plat::usbif::kDeviceIdSize> out{};
    uint32_t returned = 0;
    if (!kernel::deviceIoControl(device.get(), plat::usbif::kIoctlGetDeviceId, in.data(), in.size(), out.data(),
                                 out.size(), &returned)) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "DeviceIoControl CALL GetDeviceId() Error return.\n");
      return svlink::kFailed;
    }
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "DeviceId=%.*s.\n", int(out.size() - 2),
             reinterpret_cast<const char*>(out.data() + 2));
    const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(out.size()));
    std::memcpy(buffer, out.data(), n);
    // The bytes delivered, so that a caller never reads a length it did not get.
    if (length)
      *length = std::min<uint32_t>(n, returned);
    return svlink::kOk;
  }

  uint16_t DeviceReset() override {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "DeviceReset >> Call >>\n");
    return svlink::kOk;
  }

  uint16_t RegisterEvent(void* event, uint16_t size, void* buffer, uint32_t) override {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "RegisterEvent...ENTER\n");
    std::lock_guard registration(m_eventLock);
    if (m_events && m_registered)
      return svlink::kCannotOpen;
    plat::Handle client = plat::fromRaw(event);
    if (!client || !buffer || size == 0)
      return svlink::kInvalidArgument;
    auto s = std::make_shared<EventState>();
    s->devicePath = m_devicePath;
    s->clientEvent = client;
    s->clientBuffer = static_cast<uint8_t*>(buffer);
    s->clientSize = size;
    s->stop = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
    s->ended = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
    s->started = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset);
    if (!s->stop || !s->ended || !s->started)
      return svlink::kCannotOpen;
    m_events = s;
    m_registered = true;
    m_thread = plat::createThread([s] { return eventThread(s); });
    if (!m_thread) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "ThreadCreate failed!.\n");
      return svlink::kCannotOpen;
    }
    plat::waitForSingleObject(s->started, kStartWaitMs);
    return svlink::kOk;
  }

  uint16_t UnregisterEvent() override {
    std::lock_guard registration(m_eventLock);
    if (!m_events)
      return svlink::kOk;
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "UnregisterEvent...ENTER\n");
    auto s = m_events;
    s->stopFlag = 1;
    if (m_thread) {
      plat::setEvent(s->stop);
      // Closing the thread's handle ends its pending wait.
      if (const kernel::Handle h = s->takeWaitHandle(); h != kernel::kInvalidHandle)
        kernel::closeHandle(h);
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "svlink..WaitForSingleObject...\n");
      plat::waitForSingleObject(s->ended, kEndWaitMs);
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "svlink..WaitForSingleObject...Break.\n");
      m_thread.close();
    }
    {
      std::lock_guard g(s->lock);
      s->clientEvent.close();
      s->clientBuffer = nullptr;
      s->clientSize = 0;
    }
    m_events.reset();
    m_registered = false;
    return svlink::kOk;
  }

 private:
  bool loadSetupApi() {
    m_setupApi = plat::LoadLibrary("SetupApi.dll");
    if (!m_setupApi)
      return false;
    m_getClassDevs = plat::procAddress<GetClassDevsFn>(m_setupApi, "SetupDiGetClassDevsA");
    m_enumInterfaces = plat::procAddress<EnumInterfacesFn>(m_setupApi, "SetupDiEnumDeviceInterfaces");
    m_interfaceDetail = plat::procAddress<InterfaceDetailFn>(m_setupApi, "SetupDiGetDeviceInterfaceDetailA");
    m_instanceId = plat::procAddress<InstanceIdFn>(m_setupApi, "SetupDiGetDeviceInstanceIdA");
    m_destroyList = plat::procAddress<DestroyListFn>(m_setupApi, "SetupDiDestroyDeviceInfoList");
    if (!m_getClassDevs || !m_enumInterfaces || !m_interfaceDetail || !m_instanceId || !m_destroyList) {
      unloadSetupApi();
      return false;
    }
    return true;
  }

  void unloadSetupApi() {
    if (m_setupApi)
      plat::FreeLibrary(m_setupApi);
    m_setupApi = nullptr;
    m_getClassDevs = nullptr;
    m_enumInterfaces = nullptr;
    m_interfaceDetail = nullptr;
    m_instanceId = nullptr;
    m_destroyList = nullptr;
  }

  void findPathThroughSetupApi() {
    m_devicePath.clear();
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "lpfnGetClassDevA\n");
    plat::HDEVINFO list =
        m_getClassDevs(&plat::kImageClassGuid, nullptr, nullptr, plat::digcf::kPresent | plat::digcf::kDeviceInterface);
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "hardwareDeviceInfo=%p\n", list);
    if (list == plat::kInvalidDevInfo)
      return;
    for (uint32_t index = 0; index < 10; ++index) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, "lpfnEnumDeviceInterfaces\n");
      plat::SpDeviceInterfaceData data;
      if (!m_enumInterfaces(list, nullptr, &plat::kImageClassGuid, index, &data)) {
        if (plat::lastError() == plat::err::kNoMoreItems)
          break;
        continue;
      }
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, "OpenOneDevice\n");
      uint32_t size = 0;
      m_interfaceDetail(list, &data, nullptr, 0, &size, nullptr);
      if (size < plat::kDeviceInterfaceDetailFixedSize || size > 65536)
        continue;
      std::vector<uint8_t> block(size, 0);
      auto* detail = reinterpret_cast<plat::SpDeviceInterfaceDetailDataA*>(block.data());
      detail->cbSize = plat::kDeviceInterfaceDetailFixedSize;
      plat::SpDevinfoData dev;
      if (!m_interfaceDetail(list, &data, detail, size, nullptr, &dev))
        continue;
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, "Attempting to open....\n");
      char instance[256] = {};
      if (!m_instanceId(list, &dev, instance, sizeof instance, nullptr))
        continue;
      if (instanceMatches(instance, m_DeviceType)) {
        const size_t room = size - offsetof(plat::SpDeviceInterfaceDetailDataA, devicePath);
        m_devicePath.assign(detail->devicePath, strnlen(detail->devicePath, room));
        break;
      }
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, "No Match DevName\n");
    }
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "lpfnDestroyDeviceInfoList\n");
    m_destroyList(list);
  }

  void findPathThroughRegistry() {
    plat::RegKey root;
    if (root.open(plat::HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Sorvana") !=
        plat::err::kSuccess) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "RegOpenKey..ERROR.\n");
      return;
    }
    for (uint32_t i = 0; i < 128; ++i) {
      char name[256];
      uint32_t cch = sizeof name;
      if (plat::RegEnumKeyEx(root.get(), i, name, &cch, nullptr, nullptr, nullptr, nullptr) != plat::err::kSuccess) {
        SV_TRACE(SVBASE_TRACE_SVLINK, 1, "RegEnumKey..ERROR.\n");
        break;
      }
      plat::RegKey sub;
      if (sub.open(root.get(), name) != plat::err::kSuccess) {
        SV_TRACE(SVBASE_TRACE_SVLINK, 1, "RegOpenKey:%s..ERROR.\n", name);
        continue;
      }
      const std::string matching = sub.readString("MatchingDeviceId").value_or("");
      if (!instanceMatches(matching.substr(0, 255), m_DeviceType)) {
        SV_TRACE(SVBASE_TRACE_SVLINK, 2, "No Match DevName\n");
        continue;
      }
      const std::string file = sub.readString("CreateFileName").value_or("").substr(0, 255);
      if (file.empty()) {
        SV_TRACE(SVBASE_TRACE_SVLINK, 2, "No CreateFileName\n");
        continue;
      }
      m_devicePath = file;
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, "PortName=%s\n", file.c_str());
      break;
    }
  }

  // Writes the gathered bytes in pieces of at most 64 KiB (a sum below 64 KiB in one write).
  // False when a write fails.
  bool writeGathered(const DeviceFile& device, std::span<const uint8_t> bytes) {
    const bool split = bytes.size() >= kWritePiece;
    for (size_t at = 0; at < bytes.size();) {
      const size_t n = split ? std::min<size_t>(kWritePiece, bytes.size() - at) : bytes.size();
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, ">>>>>> WRITEPORT CALL >>>>>>\n");
      if (split)
        SV_TRACE(SVBASE_TRACE_SVLINK, 2, "Count=%d\n", int(n));
      uint32_t written = 0;
      const bool ok = plat::usbif::writeFile(device.get(), bytes.subspan(at, n), &written);
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, "<<<<<<<<<< RETURN <<<<<<<<<<\n");
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, "WriteFile bStatus = %d, LastError = %d\n", int(ok), int(plat::lastError()));
      if (!ok)
        return false;
      if (written == n)
        SV_TRACE(SVBASE_TRACE_SVLINK, 2, "successfully written everything.\n");
      else
        SV_TRACE(SVBASE_TRACE_SVLINK, 1, "Didn't finish writing the previous buffer. Err=%d\n", int(plat::lastError()));
      at += n;
    }
    return true;
  }

  bool servesService(uint16_t service) const override {
    return service == svlink::kServiceTransfer || service == svlink::kServicePortModeMask;
  }

  uint16_t transfer(PRB& prb) override {
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "HandleTransferRequest >> Start >>\n");
    DeviceFile device = openDevice(m_devicePath);
    if (!device)
      return svlink::kCannotOpen;
    const uint64_t sum = gatheredLength(prb);
    if (sum > kMaxGather)
      return svlink::kNoMemory;
    std::vector<uint8_t> gather;
    gather.reserve(static_cast<size_t>(sum));
    auto exchange = [&](std::span<const uint8_t> out, PrbTransfer& t) -> uint16_t {
      if (!writeGathered(device, out))
        return svlink::kTransferFailed;
      return readReply(device, t);
    };
    const uint16_t result = carryEntries(prb, gather, svlink::kTransferFailed, exchange);
    device.close();
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "HandleTransferRequest << ENd <<\n");
    return result;
  }

  // Reads the reply into the entry. The device may not have it yet: reads are retried until the
  // read time-out, and a reply that never comes is a time-out, not a reply of 0 bytes.
  uint16_t readReply(const DeviceFile& device, PrbTransfer& t) {
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, ">>>>>> READPORT CALL >>>>>>\n");
    plat::Deadline deadline(kReadWaitMs);
    t.bytesDone = 0;
    if (!t.buffer || t.length == 0)
      return svlink::kOk;
    for (;;) {
      uint32_t got = 0;
      const bool ok = plat::usbif::readFile(device.get(), std::span(t.buffer, t.length), &got);
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, "<<<<<<<<<< RETURN <<<<<<<<<<\n");
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, "LengthTransferred=%d\n", int(got));
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, "ReadFile bStatus = %d, LastError = %d\n", int(ok), int(plat::lastError()));
      if (!ok)
        return svlink::kTransferFailed;
      if (got > 0) {
        t.bytesDone = got;
        return svlink::kOk;
      }
      if (deadline.expired()) {
        SV_TRACE(SVBASE_TRACE_SVLINK, 1, "Failed WaitForSingleObject with err: 0x%X\n",
                 unsigned(plat::err::kWaitTimeout));
        return svlink::kTimeout;
      }
      plat::Clock::instance().sleep(1);
    }
  }

  bool m_nt = true;
  std::string m_modelName;
  std::string m_devicePath;
  uint16_t m_DeviceType = 0;
  std::vector<svl::SupportedDeviceEntry> m_supported;
  plat::HMODULE m_setupApi = nullptr;
  GetClassDevsFn m_getClassDevs = nullptr;
  EnumInterfacesFn m_enumInterfaces = nullptr;
  InterfaceDetailFn m_interfaceDetail = nullptr;
  InstanceIdFn m_instanceId = nullptr;
  DestroyListFn m_destroyList = nullptr;
  // The users of a port share it: registrations of different threads come one at a time.
  std::mutex m_eventLock;
  plat::Handle m_thread;
  std::shared_ptr<EventState> m_events;
  bool m_registered = false;
};

}  // namespace

std::unique_ptr<SvLinkPort> makeUsbPort() { return std::unique_ptr<SvLinkPort>(new (std::nothrow) SvLinkUsbPort()); }

}  // namespace svl::usb
