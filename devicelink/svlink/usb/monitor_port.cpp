// The port-monitor port: port request blocks carried through the print-monitor function table
// of the outside USB print monitor "svusbmon.dll", one document for the port's whole life.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common.h"
#include "plat/ascii.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/usbmon.h"
#include "plat/win32.h"
#include "port.h"
#include "svbase_trace.h"
#include "usb_ports.h"

namespace svl::usb {

namespace {

namespace um = plat::usbmon;

// System error number to transport code, as the port traces a failed monitor call.
struct ErrorRow {
  uint32_t error;
  uint16_t code;
};
constexpr ErrorRow kErrorCodes[] = {
    {0, 0},   {1, 19},   {1004, 19}, {1413, 19}, {1801, 19}, {2, 1},     {126, 1},   {1114, 1},  {8, 2},     {14, 2},
    {9, 15},  {487, 15}, {12, 9},    {13, 6},    {23, 6},    {87, 6},    {1804, 6},  {20, 3},    {1796, 3},  {21, 12},
    {22, 8},  {24, 8},   {117, 8},   {119, 8},   {1803, 8},  {30, 23},   {61, 16},   {111, 16},  {84, 14},   {122, 14},
    {85, 4},  {183, 4},  {233, 4},   {110, 5},   {1802, 5},  {170, 22},  {231, 22},  {536, 22},  {995, 11},  {996, 7},
    {997, 7}, {1111, 7}, {1117, 7},  {1052, 13}, {1213, 13}, {1421, 13}, {1121, 21}, {1201, 24}, {1784, 10},
};

void traceError() {
  const uint32_t e = plat::lastError();
  SV_TRACE(SVBASE_TRACE_SVLINK, 1, "GetLastError=%d\n", int(e));
  SV_TRACE(SVBASE_TRACE_SVLINK, 1, "Error=%x\n", unsigned(transportCodeOf(e)));
}

class SvLinkMonitorPort : public UsbPortBase {
 public:
  SvLinkMonitorPort() {
    m_win9x = !plat::Machine::current().windowsVersion().isNT();
    m_supported = svl::readSupportedDevices();
    m_library = plat::LoadLibrary("svusbmon.dll");
    if (!m_library)
      return;
    auto init = plat::procAddress<um::InitializePrintMonitor2Fn>(m_library, "InitializePrintMonitor2");
    bool ok = false;
    if (init && m_win9x) {
      char root[1] = "";
      ok = init(root, &m_table9x) != 0;
    } else if (init) {
      um::MonitorInit mi{24, nullptr, nullptr, nullptr, 1, nullptr};
      m_table = reinterpret_cast<const um::Monitor2*>(init(&mi, &m_monitor));
      ok = m_table != nullptr;
    }
    if (!ok) {
      plat::FreeLibrary(m_library);
      m_library = nullptr;
    }
  }
  ~SvLinkMonitorPort() override {
    if (m_library)
      plat::FreeLibrary(m_library);
  }

  uint16_t OpenPort(const char* name, uint32_t, uint16_t* deviceType, char* modelName, int32_t*) override {
    if (!name || !m_library) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "psPortName..NULL! ERROR\n");
      return svlink::kInvalidArgument;
    }
    m_portName.assign(name, strnlen(name, 255));
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "OpenPort()..ENTRY\n");
    int32_t opened = 0;
    if (m_win9x) {
      opened = m_table9x.openPort ? m_table9x.openPort(m_portName.c_str(), &m_port) : 0;
    } else {
      // The name as UTF-16 in a zero-filled block of 256 bytes.
      std::array<char16_t, 128> wide{};
      if (m_portName.size() >= wide.size()) {
        SV_TRACE(SVBASE_TRACE_SVLINK, 1, "MultiByteToWideChar() ERROR. return\n");
        return svlink::kFailed;
      }
      for (size_t i = 0; i < m_portName.size(); ++i)
        wide[i] = static_cast<unsigned char>(m_portName[i]);
      opened = m_table->openPort(m_monitor, wide.data(), &m_port);
    }
    if (!opened || m_port == reinterpret_cast<um::PortHandle>(~uintptr_t{0})) {
      m_port = nullptr;
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "pfnOpenPort() ERROR. return\n");
      return svlink::kFailed;
    }
    std::array<uint8_t, 64> docInfo{};
    const int32_t started = m_win9x ? m_table9x.startDocPort(m_port, nullptr, 0, 2, docInfo.data())
                                    : m_table->startDocPort(m_port, nullptr, 0, 2, docInfo.data());
    if (!started) {
      closeMonitorPortOnly();
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "pfnStartDocPort() ERROR. return\n");
      return svlink::kFailed;
    }
    const um::CommTimeouts timeouts{1000, 0, 3000, 0, 3000};
    if (!(m_win9x ? m_table9x.setPortTimeOuts : m_table->setPortTimeOuts)(m_port, &timeouts, 0)) {
      closeMonitorPortOnly();
      return svlink::kFailed;
    }
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "OpenPort..END\n");
    if (!checkModel(deviceType, modelName)) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "GetDeviceId..FAILED\n");
      ClosePort();
      return svlink::kFailed;
    }
    return svlink::kOk;
  }

  uint16_t ClosePort() override {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "ClosePort()..ENTRY\n");
    if (!m_port) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 3, "ClosePort..NULL pHandle Error\n");
      return svlink::kFailed;
    }
    closeMonitorPort();
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "ClosePort()..EXIT.\n");
    return svlink::kOk;
  }

  uint16_t GetDeviceId(void* buffer, uint32_t size, uint32_t* length) override {
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, ">>> GETPRINTERDATAPORT CALL >>>\n");
    if (!m_port || !buffer)
      return svlink::kModelMismatch;
    uint32_t returned = 0;
    const int32_t ok = m_win9x ? m_table9x.getPrinterDataFromPort(m_port, um::kControlDeviceId, nullptr, nullptr, 0,
                                                                  static_cast<char*>(buffer), size, &returned)
                               : m_table->getPrinterDataFromPort(m_port, um::kControlDeviceId, nullptr, nullptr, 0,
                                                                 static_cast<char16_t*>(buffer), size, &returned);
    if (length)
      *length = returned;
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "<<<<<<<<<< RETURN <<<<<<<<<<\n");
    if (!ok) {
      traceError();
      return svlink::kModelMismatch;
    }
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "DEVICE-ID=%.*s\n", int(returned > 2 ? returned - 2 : 0),
             static_cast<const char*>(buffer) + 2);
    return svlink::kOk;
  }

  uint16_t DeviceReset() override { return svlink::kOk; }

 private:
  // Ends the port's document and closes the monitor's port.
  void closeMonitorPort() {
    if (!m_port)
      return;
    if (!(m_win9x ? m_table9x.endDocPort : m_table->endDocPort)(m_port)) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "pfnEndDocPort()..ERROR.return.\n");
      traceError();
    }
    closeMonitorPortOnly();
  }

  // Closes the monitor's port alone, as an open does when the monitor refuses to start the
  // document or to take the time-outs.
  void closeMonitorPortOnly() {
    if (!m_port)
      return;
    if (!(m_win9x ? m_table9x.closePort : m_table->closePort)(m_port)) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "pfnClosePort()..ERROR.return.\n");
      traceError();
    }
    m_port = nullptr;
  }

  // The device's model from its device id must begin with the caller's model name; the
  // supported-device entry that names the caller's model then gives the type, the name and the
  // delay.
  bool checkModel(uint16_t* deviceType, char* modelName) {
    bool ok = false;
    std::array<uint8_t, 256> id{};
    uint32_t length = 0;
    std::string callerModel = modelName ? std::string(modelName, strnlen(modelName, 127)) : std::string();
    const svl::SupportedDeviceEntry* entry = nullptr;
    if (GetDeviceId(id.data(), id.size(), &length) != svlink::kOk) {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "Failed to obtain Device ID!\n");
    } else {
      SV_TRACE(SVBASE_TRACE_SVLINK, 1, "DeviceID = %.*s.\n", int(id.size() - 2),
               reinterpret_cast<const char*>(id.data() + 2));
      auto model =
          deviceIdValue(std::span(id.data(), std::min<size_t>(id.size(), std::max<uint32_t>(length, 2))), "MDL");
      if (!model)
        model =
            deviceIdValue(std::span(id.data(), std::min<size_t>(id.size(), std::max<uint32_t>(length, 2))), "MODEL");
      if (!model) {
        SV_TRACE(SVBASE_TRACE_SVLINK, 1, "Expecting MDL \"%s\". Device Id doesn't match.\n", "");
      } else {
        SV_TRACE(SVBASE_TRACE_SVLINK, 1, "Product Model = \"%s\".\n", model->c_str());
        // The table's last entry is all zero and its empty name is a prefix of every name.
        static const svl::SupportedDeviceEntry kEnd{};
        entry = &kEnd;
        for (const auto& e : m_supported)
          if (plat::startsWithNoCase(callerModel, e.modelName)) {
            entry = &e;
            break;
          }
        ok = plat::startsWithNoCase(*model, callerModel);
      }
    }
    if (ok) {
      m_DeviceType = entry->deviceType;
      m_modelName = entry->modelName;
      m_delayMs = entry->modelKey.empty() && entry->modelName.empty() ? 0 : readDelayTime(entry->modelKey);
      if (deviceType)
        *deviceType = m_DeviceType;
      if (modelName) {
        std::memset(modelName, 0, 128);
        std::memcpy(modelName, m_modelName.c_str(), std::min<size_t>(m_modelName.size(), 127));
      }
    } else {
      m_DeviceType = 0;
      m_modelName.clear();
    }
    SV_TRACE(SVBASE_TRACE_SVLINK, 1, "m_DeviceType = %d.\n", int(m_DeviceType));
    return ok;
  }

  bool servesService(uint16_t service) const override { return service == svlink::kServiceTransfer; }

  uint16_t transfer(PRB& prb) override {
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "HandleTransferRequest >> Start >>\n");
    if (!m_port)
      return svlink::kTransferFailed;
    std::vector<uint8_t> gather;
    gather.reserve(static_cast<size_t>(std::min<uint64_t>(gatheredLength(prb), 64u * 1024 * 1024)));
    auto exchange = [&](std::span<const uint8_t> out, PrbTransfer& t) -> uint16_t {
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, ">>>>>> WRITEPORT CALL >>>>>> WriteByte=%d\n", int(out.size()));
      uint32_t written = 0;
      const int32_t wrote = (m_win9x ? m_table9x.writePort : m_table->writePort)(
          m_port, out.data(), static_cast<uint32_t>(out.size()), &written);
      SV_TRACE(SVBASE_TRACE_SVLINK, 2,
               "<<<<<<<<<< RETURN <<<<<<<<<< WritePort().result=%d, GetLastError=%d, WrittenLength=%d\n", int(wrote),
               int(plat::lastError()), int(written));
      if (!wrote) {
        SV_TRACE(SVBASE_TRACE_SVLINK, 1, "Failed pfnWritePort with err: 0x%X\n", unsigned(plat::lastError()));
        return svlink::kTransferFailed;
      }
      SV_TRACE(SVBASE_TRACE_SVLINK, 2, ">>>>>> READPORT CALL >>>>>> ReadByte=%d\n", int(t.length));
      uint32_t read = 0;
      const int32_t got = (m_win9x ? m_table9x.readPort : m_table->readPort)(m_port, t.buffer, t.length, &read);
      SV_TRACE(SVBASE_TRACE_SVLINK, 2,
               "<<<<<<<<<< RETURN <<<<<<<<<< ReadPort().result=%d, GetLastError=%d, ReadedLength=%d\n", int(got),
               int(plat::lastError()), int(read));
      if (!got) {
        SV_TRACE(SVBASE_TRACE_SVLINK, 1, "Failed pfnReadPort with err: 0x%X\n", unsigned(plat::lastError()));
        t.bytesDone = 0;
        return svlink::kTransferFailed;
      }
      t.bytesDone = std::min(read, t.length);
      return svlink::kOk;
    };
    const uint16_t result = carryEntries(prb, gather, svlink::kKindNotSpecified, exchange);
    SV_TRACE(SVBASE_TRACE_SVLINK, 2, "HandleTransferRequest << ENd <<\n");
    return result;
  }

  bool m_win9x = false;
  plat::HMODULE m_library = nullptr;
  um::Win9xMonitorTable m_table9x{};
  const um::Monitor2* m_table = nullptr;
  um::MonitorHandle m_monitor = nullptr;
  um::PortHandle m_port = nullptr;
  std::string m_portName;
  std::string m_modelName;
  uint16_t m_DeviceType = 0;
  uint16_t m_delayMs = 0;
  std::vector<svl::SupportedDeviceEntry> m_supported;
};

}  // namespace

uint16_t transportCodeOf(uint32_t systemError) {
  for (const ErrorRow& r : kErrorCodes)
    if (r.error == systemError)
      return r.code;
  return 17;
}

std::unique_ptr<SvLinkPort> makeMonitorPort() {
  return std::unique_ptr<SvLinkPort>(new (std::nothrow) SvLinkMonitorPort());
}

}  // namespace svl::usb
