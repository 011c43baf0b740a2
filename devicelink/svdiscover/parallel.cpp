// The parallel part of discovery: the device id of LPT1 to LPT3, through qrvpar on Windows
// 2000/XP and through the port driver on Windows 98/ME.
#include <array>
#include <cstring>

#include "discover_internal.h"
#include "plat/kernel.h"
#include "prbwire.h"

namespace svdiscover {

namespace {

namespace kernel = plat::kernel;

constexpr uint32_t kGenericRead = 0x80000000;
constexpr uint32_t kGenericWrite = 0x40000000;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kFlagOverlapped = 0x40000000;
// The Windows 9x port driver's device-id query.
constexpr uint32_t kWin9xDeviceIdCode = 17;

class DeviceHandle {
 public:
  explicit DeviceHandle(kernel::Handle h) : m_h(h) {}
  ~DeviceHandle() {
    if (m_h != kernel::kInvalidHandle)
      kernel::closeHandle(m_h);
  }
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;
  explicit operator bool() const { return m_h != kernel::kInvalidHandle; }
  kernel::Handle get() const { return m_h; }

 private:
  kernel::Handle m_h;
};

// "LPT1:" as the kernel names the port's device.
std::string portDevicePath(const std::string& port) {
  std::string name = port;
  if (!name.empty() && name.back() == ':')
    name.pop_back();
  return "\\\\.\\" + name;
}

enum class Probe { Connected, NotConnected, Failed };

// Submits one block as the parallel port does: option bit 0008h, the request code, and a wait
// for its completion without a time-out. False stands for a wait that failed.
bool submit(const DeviceHandle& driver, prbwire::Prb& prb) {
  prb.options |= prbwire::option::kSubmitted;
  auto request = prbwire::encode(prb);
  if (!request)
    return false;
  uint32_t returned = 0;
  if (!kernel::deviceIoControlInPlace(driver.get(), prbwire::kIoctlPrbRequest, request->image, request->prbLength,
                                      &returned))
    return false;
  return prbwire::complete(prb, request->image) == prbwire::CompleteResult::Ok;
}

uint16_t driverService(const DeviceHandle& driver, System system, uint8_t service, uint8_t flags, uint16_t port) {
  if (system != System::Nt5)
    return kFailed;
  prbwire::Prb prb;
  prb.service = service;
  prb.flags = flags;
  prb.port = port;
  if (!submit(driver, prb))
    return kFailed;
  prb.status = prbwire::status::kDone;
  return kOk;
}

Probe readThroughQrvpar(const std::string& port, System system, std::string* id, uint16_t* failure) {
  DeviceHandle driver(kernel::createFile(prbwire::kDeviceName, 0, 0, kOpenExisting, kFlagOverlapped));
  if (!driver) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "<<< OpenPort() Error  <<<\n");
    return Probe::NotConnected;
  }
  const uint16_t index = static_cast<uint16_t>((port[3] & 0x0F) - 1);
  if (uint16_t rc = driverService(driver, system, prbwire::service::kOpen, prbwire::flag::kPortIndexApplies, index)) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "<<< OpenPortEx() Error Return <<<\n");
    *failure = rc;
    return Probe::Failed;
  }
  SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, ">>> GetDeviceId CALL >>>\n");
  std::array<uint8_t, 256> answer{};
  prbwire::Prb prb;
  prb.service = prbwire::service::kTransfer;
  prb.flags = prbwire::flag::kPortIndexApplies | prbwire::flag::kPortMustBeOpen;
  prb.port = index;
  prbwire::Transfer t;
  t.kind = prbwire::kind::kDeviceId;
  t.buffer = answer.data();
  t.length = static_cast<uint32_t>(answer.size());
  prb.transfers.push_back(t);
  Probe probe = Probe::NotConnected;
  if (system != System::Nt5 || !submit(driver, prb) || prb.transfers[0].bytesDone == 0) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "<<< Error Return <<<\n");
  } else {
    prb.status = prbwire::status::kDone;
    *id = deviceIdText(answer.data(), std::min<uint32_t>(prb.transfers[0].bytesDone, answer.size()));
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "DeviceID = %s\n", id->c_str());
    probe = Probe::Connected;
  }
  driverService(driver, system, prbwire::service::kClose, prbwire::flag::kPortIndexApplies | prbwire::flag::kPortMustBeOpen,
                index);
  return probe;
}

Probe readThroughPortDriver(const std::string& port, std::string* id, uint16_t* failure) {
  SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, ">>> GetDeviceId CALL >>>\n");
  DeviceHandle h(kernel::createFile(portDevicePath(port), kGenericRead | kGenericWrite, 0, kOpenExisting,
                                    kFlagOverlapped));
  if (!h) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "OpenPort..ERROR END\n");
    return Probe::NotConnected;
  }
  std::array<uint8_t, 256> in{}, out{};
  uint32_t returned = 0;
  if (!kernel::deviceIoControl(h.get(), kWin9xDeviceIdCode, in.data(), in.size(), out.data(), out.size(), &returned) ||
      returned == 0) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "CALL HandleTransferRequest() Error return.\n");
    *failure = kFailed;
    return Probe::Failed;
  }
  // This driver answers with the text alone, from the start of the output.
  const uint32_t n = std::min<uint32_t>(returned, out.size());
  *id = std::string(reinterpret_cast<const char*>(out.data()), strnlen(reinterpret_cast<const char*>(out.data()), n));
  if (id->size() > kDeviceIdSize - 1)
    id->resize(kDeviceIdSize - 1);
  return Probe::Connected;
}

}  // namespace

std::string deviceIdText(const uint8_t* answer, uint32_t delivered) {
  if (delivered <= 2)
    return {};
  const char* text = reinterpret_cast<const char*>(answer) + 2;
  return std::string(text, strnlen(text, std::min<uint32_t>(delivered - 2, kDeviceIdSize - 1)));
}

uint16_t enumerateParallel(const DeviceList& list, System system, Collector& found) {
  uint16_t result = kOk;
  for (const char* portName : {"LPT1:", "LPT2:", "LPT3:"}) {
    const std::string port = portName;
    std::string id;
    uint16_t failure = kOk;
    const Probe probe = system == System::Win98 || system == System::Win98First
                            ? readThroughPortDriver(port, &id, &failure)
                            : readThroughQrvpar(port, system, &id, &failure);
    if (probe == Probe::NotConnected) {
      SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "%s = Not Connected\n", portName);
      result = kOk;
      continue;
    }
    if (probe == Probe::Failed) {
      result = failure;
      continue;
    }
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "%s DeviceID = %s\n", portName, id.c_str());
    // A device that is not in the list, or whose model has no type, is skipped like a port with
    // nothing attached: it is no failure of the enumeration, and it must not make the caller
    // lose the supported devices on the other ports.
    result = kOk;
    const std::string* model = list.modelIn(id);
    if (!model)
      continue;
    const auto type = list.deviceType(*model);
    if (!type)
      continue;
    found.add(Record{kInterfaceParallel, port, *model, id, *type});
  }
  return result;
}

}  // namespace svdiscover
