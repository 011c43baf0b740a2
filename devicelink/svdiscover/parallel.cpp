// The parallel part of discovery: the device id of LPT1 to LPT3, through qrvpar on Windows
// 2000/XP and through the port driver on Windows 98/ME.
#include <array>
#include <cstring>

#include "deviceio.h"
#include "discover_internal.h"
#include "plat/kernel.h"
#include "prbwire.h"

namespace svdiscover {

namespace {

namespace kernel = plat::kernel;

using deviceio::DeviceFile;

// The Windows 9x port driver's device-id query.
constexpr uint32_t kWin9xDeviceIdCode = 17;

enum class Probe { Connected, NotConnected, Failed };

// Submits one block as the parallel port does: option bit 0008h, the request code, and a wait
// for its completion without a time-out. False stands for a wait that failed.
bool submit(const DeviceFile& driver, prbwire::Prb& prb) {
  prb.options |= prbwire::option::kSubmitted;
  return deviceio::submitPrb(driver, prbwire::kIoctlPrbRequest, prb);
}

uint16_t driverService(const DeviceFile& driver, System system, uint8_t service, uint8_t flags, uint16_t port) {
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
  DeviceFile driver(prbwire::kDeviceName, 0, 0, deviceio::kFlagOverlapped);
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
  prb.transfers.push_back(
      {.kind = prbwire::kind::kDeviceId, .buffer = answer.data(), .length = static_cast<uint32_t>(answer.size())});
  Probe probe = Probe::NotConnected;
  if (system != System::Nt5 || !submit(driver, prb) || prb.transfers[0].bytesDone == 0) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "<<< Error Return <<<\n");
  } else {
    prb.status = prbwire::status::kDone;
    *id = deviceIdText(answer.data(), std::min<uint32_t>(prb.transfers[0].bytesDone, answer.size()));
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "DeviceID = %s\n", id->c_str());
    probe = Probe::Connected;
  }
  driverService(driver, system, prbwire::service::kClose,
                prbwire::flag::kPortIndexApplies | prbwire::flag::kPortMustBeOpen, index);
  return probe;
}

Probe readThroughPortDriver(const std::string& port, std::string* id, uint16_t* failure) {
  SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, ">>> GetDeviceId CALL >>>\n");
  DeviceFile h(portDevicePath(port), deviceio::kGenericRead | deviceio::kGenericWrite, 0, deviceio::kFlagOverlapped);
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

std::string portDevicePath(const std::string& port) {
  std::string name = port;
  if (!name.empty() && name.back() == ':')
    name.pop_back();
  return "\\\\.\\" + name;
}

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
