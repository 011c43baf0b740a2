// SvLinkEnumDevice: the supported devices on the parallel ports and on USB.
#include "svdiscover.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "discover_internal.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/win32.h"
#include "svbase_trace.h"

namespace svdiscover {

System systemOf(const plat::WindowsVersion& v) {
  if (v.isNT())
    return v.major == 5 ? System::Nt5 : System::Other;
  if (v.minor == 10) {
    // The second edition's text is " A "; the blanks around it are not kept everywhere the
    // version is stored, so they do not decide.
    std::string sp = v.servicePack;
    while (!sp.empty() && sp.front() == ' ')
      sp.erase(sp.begin());
    while (!sp.empty() && sp.back() == ' ')
      sp.pop_back();
    return sp == "A" ? System::Win98 : System::Win98First;
  }
  if (v.minor == 90)
    return System::Win98;
  return System::Other;
}

std::optional<std::string> iniFileName() {
  // The list lies beside the library under the library's name. The library lives in the
  // Windows system folder, where the transport reads the same list, so only the name is taken
  // from the module file name and the folder is the machine's system folder.
  char path[1024] = "svdiscover.dll";
  if (plat::HMODULE self = plat::GetModuleHandle("svdiscover.dll"))
    if (plat::GetModuleFileName(self, path, sizeof path) == 0)
      std::snprintf(path, sizeof path, "svdiscover.dll");
  std::string name(path);
  const size_t sep = name.find_last_of("\\/");
  if (sep != std::string::npos)
    name = name.substr(sep + 1);
  size_t dot = name.rfind(".dll");
  if (dot == std::string::npos || dot + 4 != name.size())
    dot = name.rfind(".DLL");
  if (dot == std::string::npos || dot + 4 != name.size())
    return std::nullopt;
  name.replace(dot, 4, ".ini");
  return (plat::Machine::current().systemDir() / name).string();
}

DeviceList::DeviceList(std::string file) : m_file(std::move(file)) {
  m_ports = readList("Supported Ports", "Port%d", 20);
  m_models = readList("Supported Devices", "Device%d", 32);
}

std::vector<std::string> DeviceList::readList(const char* section, const char* keyFormat, uint32_t size) const {
  std::vector<std::string> list;
  for (int i = 1;; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, keyFormat, i);
    std::vector<char> out(size, '\0');
    plat::GetPrivateProfileString(section, key, "UNKNOWN", out.data(), size, m_file.c_str());
    std::string value(out.data());
    if (value == "UNKNOWN")
      break;
    list.push_back(std::move(value));
  }
  return list;
}

bool DeviceList::supportsPort(const char* port) const {
  for (const auto& p : m_ports)
    if (p == port)
      return true;
  return false;
}

const std::string* DeviceList::modelIn(const std::string& text) const {
  for (const auto& m : m_models)
    if (text.find(m) != std::string::npos)
      return &m;
  return nullptr;
}

std::optional<uint16_t> DeviceList::deviceType(const std::string& model) const {
  const uint32_t type = plat::GetPrivateProfileInt(model.c_str(), "DeviceType", 65535, m_file.c_str());
  if (type == 65535)
    return std::nullopt;
  return static_cast<uint16_t>(type);
}

}  // namespace svdiscover

namespace {

using namespace svdiscover;

uint16_t enumerate(DeviceEnumRecord* records, uint32_t* count, uint32_t flags) {
  if (!records || !count)
    return kBadArgument;
  const std::optional<std::string> ini = iniFileName();
  if (!ini)
    return kFailed;
  const uint16_t match = static_cast<uint16_t>(flags & 0xFFFF);
  // Bit 00040000h enumerates nothing but may still make the answer 0 (below).
  if (!(flags & (kEnumParallel | kEnumUsb | kEnumOther)) || (match != kMatchDeviceId && match != kMatchDescription)) {
    *count = 0;
    return kBadArgument;
  }
  // From here on the count is what was found: none, should the enumeration fail on the way.
  const uint32_t room = *count;
  *count = 0;
  const DeviceList list(*ini);
  const System system = systemOf(plat::Machine::current().windowsVersion());
  Collector found(room < kMaxRecords ? room : kMaxRecords);
  // The records found are the caller's whatever the result.
  auto finish = [&](uint16_t result) {
    for (size_t i = 0; i < found.records.size(); ++i)
      encode(found.records[i], records[i]);
    *count = static_cast<uint32_t>(found.records.size());
    return result;
  };
  uint16_t result = kBadArgument;

  if (flags & kEnumParallel) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "\n");
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "InterFace Type = LPT\n");
    if (list.supportsPort("LPT")) {
      result = enumerateParallel(list, system, found);
      if (result == kFailed)
        return finish(kFailed);
      SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "Status = %x LPT Devices = %d \n", unsigned(result),
               int(found.records.size()));
      if (result == kOk)
        for (size_t i = 0; i < found.records.size(); ++i)
          SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "%s%d ; %s ; %d\n", "LPT", int(i + 1),
                   found.records[i].modelName.c_str(), int(found.records[i].deviceType));
    } else {
      result = kOk;
    }
  }
  if (flags & kEnumUsb) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "\n");
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "InterFace Type = USB_VENDOR\n");
    if (list.supportsPort("USB")) {
      const size_t before = found.records.size();
      if (system == System::Win98 || system == System::Win98First) {
        const uint16_t kind = system == System::Win98First ? kMatchDeviceId : match;
        result = enumerateUsb9x(list, system, kind, found);
        SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "Status = %x USB_VENDOR Devices= %d \n", unsigned(result),
                 int(found.records.size() - before));
      } else if (system == System::Nt5) {
        result = enumerateUsbSetupApi(list, match, found);
        SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "Status = %x device num = %d \n", unsigned(result),
                 int(found.records.size() - before));
      } else {
        result = kFailed;
      }
      if (result == kOk)
        for (size_t i = before; i < found.records.size(); ++i)
          SV_TRACE(SVBASE_TRACE_SVDISCOVER, 1, "%s ; %s ; %d\n", "USB_VENDOR", found.records[i].modelName.c_str(),
                   int(found.records[i].deviceType));
    } else {
      result = kOk;
    }
  }
  if ((flags & kEnumOther) && !list.supportsPort("USB"))
    result = kOk;
  return finish(result);
}

}  // namespace

extern "C" uint16_t SvLinkEnumDevice(DeviceEnumRecord* records, uint32_t* count, uint32_t flags) {
  return plat::guardExport(svdiscover::kFailed, svdiscover::kNoMemory,
                           [&]() -> uint16_t { return enumerate(records, count, flags); });
}
