// The parallel port over the kernel driver qrvpar.
#include "parallel_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "svbase_trace.h"

namespace {

constexpr char kNtDriver[] = "\\\\.\\QRVPAR.SYS";
constexpr char kWin9xDriver[] = "\\\\.\\QRVPAR.386";
constexpr uint32_t kNtRequest = 0x80000007;
constexpr uint32_t kWin9xRequest = 1;
constexpr uint16_t kMaxDelayMs = 100;
constexpr char kDevicesKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Devices";
constexpr char kInstallVersionsKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions";

PRB makePrb(uint8_t service, uint8_t flags, uint16_t options) {
  PRB prb;
  prb.service = service;
  prb.flags = flags;
  prb.options = options;
  return prb;
}

// The entries of a completed block, with up to 127 bytes of each buffer; nothing is formatted
// while the lines are not wanted.
void traceEntries(const PRB& prb) {
  if (!SV_TRACING(SVBASE_TRACE_SVLINK, 2))
    return;
  for (size_t i = 0; i < prb.transfers.size(); ++i) {
    const PrbTransfer& t = prb.transfers[i];
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "----return:%d----\n", int(i + 1));
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "<<Command=%d\n", int(t.kind));
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "<<Error=%d\n", int(t.error));
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "<<Length=%d\n", int(t.length));
    if (t.length && t.buffer) {
      std::string line = "BfrPtr=";
      svbase::appendHex(line, t.buffer, std::min<uint32_t>(t.length, 127));
      line += "\n";
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, "%s", line.c_str());
    }
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "<<LengthTransferred=%d\n", int(t.bytesDone));
  }
}

}  // namespace

SvLinkParallelPort::SvLinkParallelPort() {
  const plat::WindowsVersion v = plat::Machine::current().windowsVersion();
  if (v.isNT())
    m_family = v.major == 5 ? Family::Nt5 : Family::Nt;
  else
    m_family = Family::Win9x;
  m_supported = svl::readSupportedDevices();
}

SvLinkParallelPort::~SvLinkParallelPort() = default;

bool SvLinkParallelPort::driverFor(const char** name, uint32_t* code) const {
  switch (m_family) {
    case Family::Nt5:
    case Family::Nt:
      *name = kNtDriver;
      *code = kNtRequest;
      return true;
    case Family::Win9x:
      *name = kWin9xDriver;
      *code = kWin9xRequest;
      return true;
    case Family::Unknown:
      return false;
  }
  return false;
}

uint16_t SvLinkParallelPort::portIndex() const {
  // The digit of "LPTn" names the port; LPT1 is index 0.
  const int digit = m_portName.size() > 3 ? (m_portName[3] & 0x0F) : 0;
  return static_cast<uint16_t>(digit - 1);
}

uint16_t SvLinkParallelPort::submit(PRB& prb) {
  const char* name;
  uint32_t code;
  if (!m_driver || !driverFor(&name, &code))
    return svlink::kFailed;
  prb.port = portIndex();
  prb.options |= prbwire::option::kSubmitted;
  if (m_delayMs)
    plat::Clock::instance().sleep(m_delayMs);
  if (m_driver->request(code, prb) != svl::DriverResult::Ok) {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "Failed WaitForSingleObject with err: 0x%X\n", plat::lastError());
    return svlink::kWaitFailed;
  }
  traceEntries(prb);
  return svlink::kOk;
}

void SvLinkParallelPort::openService() {
  PRB prb = makePrb(prbwire::service::kOpen, prbwire::flag::kPortIndexApplies, 0);
  if (submit(prb) == svlink::kOk)
    prb.status = prbwire::status::kDone;
}

void SvLinkParallelPort::closeService() {
  PRB prb = makePrb(prbwire::service::kClose, prbwire::flag::kPortIndexApplies | prbwire::flag::kPortMustBeOpen, 0);
  if (submit(prb) == svlink::kOk)
    prb.status = prbwire::status::kDone;
}

uint16_t SvLinkParallelPort::OpenPort(const char* name, uint32_t, uint16_t* deviceType, char* modelName, int32_t*) {
  if (!name || !modelName)
    return svlink::kInvalidArgument;

  std::vector<svl::DeviceEnumRecord> records;
  if (svl::enumerateParallelDevices(records, 10) != 0) {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "svdiscover..ERROR.\n");
    return svlink::kCannotOpen;
  }
  const bool connected = std::any_of(records.begin(), records.end(), [&](const svl::DeviceEnumRecord& r) {
    return plat::equalNoCase(r.modelName, modelName);
  });
  if (!connected) {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "svdiscover..svlink_ERR_NOT_OPEN.\n");
    return svlink::kCannotOpen;
  }

  const char* driverName;
  uint32_t code;
  if (!driverFor(&driverName, &code))
    return svlink::kCannotOpen;
  m_driver = svl::openDriverDevice(driverName);
  if (!m_driver)
    return svlink::kCannotOpen;

  m_portName = name;
  m_modelName.assign(modelName, strnlen(modelName, 63));
  DeviceReset();
  openService();

  PRB mask =
      makePrb(prbwire::service::kGetPortModeMask,
              prbwire::flag::kPortIndexApplies | prbwire::flag::kModeMaskQuery | prbwire::flag::kPortMustBeOpen, 1);
  uint8_t answer[4] = {};
  try {
    mask.transfers.push_back({.kind = prbwire::kind::kPortCapabilities, .buffer = answer, .length = sizeof answer});
  } catch (const std::bad_alloc&) {
    m_driver.reset();
    return svlink::kNoMemory;
  }
  if (submit(mask) == svlink::kOk)
    mask.status = prbwire::status::kDone;
  writePortMode(plat::loadLe32(answer));
  closeService();

  m_DeviceType = svl::supportedDeviceType(m_supported, modelName);
  if (deviceType)
    *deviceType = m_DeviceType;
  readDelayTime();
  SV_TRACE(SVBASE_TRACE_SVLINK, 1, "OpenPort..END\n");
  return svlink::kOk;
}

void SvLinkParallelPort::readDelayTime() {
  for (const auto& entry : m_supported) {
    if (entry.deviceType != m_DeviceType)
      continue;
    m_delayMs = 0;
    plat::RegKey key;
    if (key.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + entry.modelKey) != 0) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "GetPortDilayTime..ERROR.\n");
      continue;
    }
    if (auto delay = key.readDword("DelayTime"))
      m_delayMs = static_cast<uint16_t>(std::min<uint32_t>(*delay, kMaxDelayMs));
  }
}

void SvLinkParallelPort::writePortMode(uint32_t mask) const {
  plat::RegKey versions;
  if (versions.open(plat::HKEY_LOCAL_MACHINE, kInstallVersionsKey) != 0) {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "EnumDeviceForReg..ERROR.\n");
    return;
  }
  std::string targets;
  for (const std::string& sub : versions.subKeyNames()) {
    plat::RegKey version;
    std::optional<std::string> list;
    if (version.open(versions.get(), sub) == 0)
      list = version.readString("TargetDevices");
    if (!list) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "EnumDeviceForReg..ERROR.\n");
      continue;
    }
    targets += *list + ",";
  }
  // Device keys are two characters every three (the third is the comma).
  for (size_t at = 0; at + 2 <= targets.size(); at += 3) {
    const std::string deviceKey = targets.substr(at, 2);
    plat::RegKey device;
    if (device.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + deviceKey,
                    plat::access::kKeyRead | plat::access::kKeySetValue) != 0) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "EnumDeviceForReg..ERROR.\n");
      return;
    }
    const auto port = device.readString("Port");
    if (port && plat::equalNoCase(*port, m_portName)) {
      device.writeDword("PortMode", mask);
      return;
    }
  }
}

uint16_t SvLinkParallelPort::ClosePort() {
  m_driver.reset();
  return svlink::kOk;
}

uint16_t SvLinkParallelPort::PRBRequest(PRB* prb, uint32_t) {
  if (!prb)
    return svlink::kInvalidArgument;
  openService();
  const uint16_t rc = submit(*prb);
  closeService();
  if (rc == svlink::kOk)
    prb->status = prbwire::status::kDone;
  return rc;
}

uint16_t SvLinkParallelPort::GetDeviceId(void* buffer, uint32_t size, uint32_t* length) {
  SV_TRACE(SVBASE_TRACE_SVLINK, 1, ">>> GETPRINTERDATAPORT CALL >>>\n");
  if (!buffer || !length)
    return svlink::kInvalidArgument;
  PRB prb = makePrb(prbwire::service::kTransfer, prbwire::flag::kPortIndexApplies | prbwire::flag::kPortMustBeOpen, 0);
  prb.transfers.push_back({.kind = prbwire::kind::kDeviceId, .buffer = static_cast<uint8_t*>(buffer), .length = size});
  openService();
  const uint16_t rc = submit(prb);
  if (rc == svlink::kOk && prb.transfers[0].bytesDone > 0) {
    prb.status = prbwire::status::kDone;
    *length = std::min(prb.transfers[0].bytesDone, size);
    closeService();
    return svlink::kOk;
  }
  *length = 0;
  closeService();
  DeviceReset();
  return svlink::kFailed;
}

uint16_t SvLinkParallelPort::DeviceReset() {
  SV_TRACE(SVBASE_TRACE_SVLINK, 1, "pfnGetPrinterDataFromPort >> Call >>\n");
  PRB prb = makePrb(prbwire::service::kReset, prbwire::flag::kPortIndexApplies | prbwire::flag::kPortMustBeOpen,
                    prbwire::option::kPrivileged);
  openService();
  submit(prb);
  prb.status = prbwire::status::kDone;
  closeService();
  return svlink::kOk;
}

uint16_t SvLinkParallelPort::ServiceRequest(uint16_t service, uint16_t kind, uint16_t options, void* buffer,
                                            uint32_t length, uint32_t) {
  if (service != svlink::kServiceTransfer && service != svlink::kServicePortModeMask) {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "Not Support Service=%d\n", int(service));
    return svlink::kServiceNotSupported;
  }
  // The service value carries the request flags in its high byte and the service code in its low.
  PRB prb = makePrb(static_cast<uint8_t>(service), static_cast<uint8_t>(service >> 8), options);
  prb.transfers.push_back({.kind = kind, .buffer = static_cast<uint8_t*>(buffer), .length = buffer ? length : 0});
  openService();
  const uint16_t rc = submit(prb);
  closeService();
  return rc;
}
