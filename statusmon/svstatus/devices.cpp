// The device table: the installed devices read from the registry, the current device, and the
// values the monitor writes back (ServiceStatus, PoolStatus, CurrentMonitor).
#include <cstdlib>

#include "monitor.h"
#include "plat/registry.h"
#include "plat/ui.h"

namespace svstatus {

namespace {

std::string devicePath(const std::string& key) { return std::string(kDevicesKey) + "\\" + key; }

// The device's key is read with read access (any user may); the mark is written where the
// account may write it, and a refusal leaves the mark in memory only.
void writeCurrent(const std::string& key, uint32_t value) {
  plat::RegKey dev;
  if (dev.open(plat::HKEY_LOCAL_MACHINE, devicePath(key), plat::access::kKeyWrite) == 0)
    (void)dev.writeDword("CurrentMonitor", value);
}

}  // namespace

MonitorState& state() {
  static MonitorState s;
  return s;
}

std::string text(int id) { return plat::ui::loadString(kResources, id).value_or(""); }

std::string productText(int id) {
  std::string out, format = text(id);
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      out += state().productName;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

bool EnumDeviceForReg(std::array<MonitorDevice, kMaxDevices>* table, uint32_t* count) {
  MON_TRACE("EnumDeviceForReg..ENTRY.\n");
  bool result = true;
  std::string combined;
  uint32_t total = 0;
  plat::RegKey versions;
  if (versions.open(plat::HKEY_LOCAL_MACHINE, kInstallVersionsKey) == 0) {
    for (const std::string& name : versions.subKeyNames()) {
      plat::RegKey sub;
      if (sub.open(plat::HKEY_LOCAL_MACHINE, std::string(kInstallVersionsKey) + "\\" + name) != 0) {
        MON_TRACE("EnumDeviceForReg..ERROR.\n");
        result = false;
        continue;
      }
      const std::optional<std::string> list = sub.readString("TargetDevices");
      if (!list) {
        MON_TRACE("EnumDeviceForReg..ERROR.\n");
        *count = 0;
        result = false;
        continue;
      }
      // Every comma ends a device, and the end of a list that holds something ends one more.
      const std::string devices = list->substr(0, 256);
      for (char c : devices) {
        if (c == ',')
          ++total;
        combined += c;
      }
      if (!devices.empty() && devices.size() < 256) {
        ++total;
        combined += ',';
      }
      *count = total;
    }
  }
  if (table && total != 0) {
    bool marked = false;
    for (uint32_t k = 0; k < total && k < kMaxDevices; ++k) {
      const std::string key = combined.size() >= 3 * k + 2 ? combined.substr(3 * k, 2) : "";
      plat::RegKey dev;
      if (key.size() != 2 || key.find(',') != std::string::npos ||
          dev.open(plat::HKEY_LOCAL_MACHINE, devicePath(key)) != 0) {
        MON_TRACE("EnumDeviceForReg..ERROR.\n");
        result = false;
        break;
      }
      MonitorDevice& r = (*table)[k];
      r.deviceKey = key;
      r.modelName = dev.readString("MDL").value_or("").substr(0, 127);
      r.portName = dev.readString("Port").value_or("").substr(0, 127);
      if (auto v = dev.readBinary("Vertion")) {
        r.version.assign(v->begin(), v->begin() + std::min<size_t>(v->size(), 8));
      } else if (auto s = dev.readString("Vertion")) {
        r.version.assign(s->begin(), s->begin() + std::min<size_t>(s->size(), 8));
      }
      r.current = dev.readDword("CurrentMonitor").value_or(0);
      r.portMode = dev.readDword("PortMode").value_or(0);
      if (r.current == 1) {
        if (marked) {
          r.current = 0;
          writeCurrent(key, 0);  // a later mark is dropped
        }
        marked = true;
      }
    }
    if (!marked && !(*table)[0].deviceKey.empty()) {
      (*table)[0].current = 1;
      writeCurrent((*table)[0].deviceKey, 1);
    }
  }
  MON_TRACE("EnumDeviceForReg..EXIT.\n");
  return result;
}

bool EnableDevice() {
  MON_TRACE("EnableDevice..ENTRY.\n");
  MonitorState& s = state();
  s.count = 0;
  const bool ok = EnumDeviceForReg(&s.devices, &s.count);
  if (ok)
    MON_TRACE("EnableDevice..EXIT.\n");
  return ok;
}

MonitorDevice& currentRecord() {
  for (MonitorDevice& d : state().devices)
    if (d.current == 1)
      return d;
  return state().devices[0];
}

void WriteRegServiceStatus(uint32_t value) {
  MON_TRACE("C_MainWindow::WriteRegServiceStatus(ENTRY).\n");
  MON_TRACE("C_MainWindow::ReadRegServiceStatus(ENTRY).\n");
  plat::RegKey common;
  if (common.open(plat::HKEY_LOCAL_MACHINE, kCommonKey, plat::access::kKeyRead | plat::access::kKeyWrite) != 0) {
    MON_TRACE("EnumDeviceForReg..ERROR.\n");
    return;
  }
  // Only a value the device server wrote is overwritten; a missing or zero one stays.
  if (common.readDword("ServiceStatus").value_or(0) == 0)
    return;
  (void)common.writeDword("ServiceStatus", value);
}

void WriteRegPoolStatus(const std::string& deviceKey, uint32_t value) {
  MON_TRACE("C_MainWindow::WriteRegPoolStatus(ENTRY).\n");
  plat::RegKey dev;
  if (dev.open(plat::HKEY_LOCAL_MACHINE, devicePath(deviceKey), plat::access::kKeyRead | plat::access::kKeyWrite) !=
      0) {
    MON_TRACE("WriteRegPoolStatus..ERROR.\n");
    return;
  }
  (void)dev.writeDword("PoolStatus", value);
}

std::string portText(const std::string& portName, uint32_t portMode) {
  if (portName.empty() || (portName[0] != 'L' && portName[0] != 'l'))
    return text(229) + " " + text(230);
  const uint32_t number = portName.size() > 3 ? uint32_t(std::strtoul(portName.c_str() + 3, nullptr, 10)) : 0;
  // The stored port mode names the dialog's mode: 1 and 2 show as ECP, 3 as bi-directional.
  const uint32_t mode = portMode == 1 || portMode == 2 ? 3 : portMode == 3 ? 2 : 0;
  if (number < 1 || number > 3 || mode < 1 || mode > 3)
    return {};
  return text(99 + int(number)) + " " + text(102 + int(mode));
}

bool startsWithWindows() {
  plat::RegKey run;
  return run.open(plat::HKEY_LOCAL_MACHINE, kRunKey) == 0 && run.readString(kRunValue).has_value();
}

}  // namespace svstatus
