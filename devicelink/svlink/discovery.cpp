// The device list SvDiscover.ini and the enumeration of the devices on the parallel ports.
//
// The enumeration here follows the parallel part of the discovery library for the flags that
// svlink passes, on the Windows NT path (through qrvpar); it is what svlink calls until the
// discovery library takes its place behind enumerateParallelDevices.
#include "discovery.h"

#include <strings.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver.h"
#include "plat/ini.h"
#include "support.h"

namespace svl {

namespace {

constexpr char kIniName[] = "SvDiscover.ini";

std::string profileString(const char* section, const char* key, const char* defaultText, uint32_t size) {
  std::string out(size, '\0');
  const uint32_t n = plat::GetPrivateProfileString(section, key, defaultText, out.data(), size, kIniName);
  out.resize(n);
  return out;
}

// "Supported Ports" and "Supported Devices" lists as the discovery library reads them: until the
// first missing key, with "UNKNOWN" standing for missing.
std::vector<std::string> discoveryList(const char* section, const char* keyFormat, uint32_t size) {
  std::vector<std::string> list;
  for (int i = 1;; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, keyFormat, i);
    std::string value = profileString(section, key, "UNKNOWN", size);
    if (value == "UNKNOWN")
      break;
    list.push_back(std::move(value));
  }
  return list;
}

// The device id of one parallel port through the driver, or empty when nothing is connected.
enum class Probe { Connected, NotConnected, Failed };

Probe readDeviceId(const char* portName, std::string* deviceId) {
  auto driver = openDriverDevice(prbwire::kDeviceName);
  if (!driver) {
    trace(1, "<<< OpenPort() Error  <<<\n");
    return Probe::NotConnected;
  }
  const uint16_t index = static_cast<uint16_t>((portName[3] & 0x0F) - 1);
  auto service = [&](uint8_t code, uint8_t flags) {
    PRB prb;
    prb.service = code;
    prb.flags = flags;
    prb.port = index;
    prb.options = prbwire::option::kSubmitted;
    return driver->request(prbwire::kIoctlPrbRequest, prb);
  };
  if (service(prbwire::service::kOpen, prbwire::flag::kPortIndexApplies) != DriverResult::Ok) {
    trace(1, "<<< OpenPortEx() Error Return <<<\n");
    return Probe::Failed;
  }
  trace(1, ">>> GetDeviceId CALL >>>\n");
  std::array<uint8_t, 256> id{};
  PRB prb;
  prb.service = prbwire::service::kTransfer;
  prb.flags = prbwire::flag::kPortIndexApplies | prbwire::flag::kPortMustBeOpen;
  prb.options = prbwire::option::kSubmitted;
  prb.port = index;
  PrbTransfer t;
  t.kind = prbwire::kind::kDeviceId;
  t.buffer = id.data();
  t.length = id.size();
  prb.transfers.push_back(t);
  const DriverResult rc = driver->request(prbwire::kIoctlPrbRequest, prb);
  Probe probe = Probe::NotConnected;
  if (rc != DriverResult::Ok || prb.transfers[0].bytesDone == 0) {
    trace(1, "<<< Error Return <<<\n");
  } else {
    // A 16-bit length, then the text; the text is kept to the bytes delivered.
    const uint32_t done = std::min<uint32_t>(prb.transfers[0].bytesDone, id.size());
    const char* text = reinterpret_cast<const char*>(id.data()) + 2;
    *deviceId = done > 2 ? std::string(text, strnlen(text, std::min<uint32_t>(done - 2, 129))) : std::string();
    trace(1, "DeviceID = %s\n", deviceId->c_str());
    probe = Probe::Connected;
  }
  service(prbwire::service::kClose, prbwire::flag::kPortIndexApplies | prbwire::flag::kPortMustBeOpen);
  return probe;
}

}  // namespace

uint16_t enumerateParallelDevices(std::vector<DeviceEnumRecord>& records, uint32_t room) {
  trace(1, "\n");
  trace(1, "InterFace Type = LPT\n");
  const auto ports = discoveryList("Supported Ports", "Port%d", 20);
  bool lpt = false;
  for (const auto& p : ports)
    lpt = lpt || p == "LPT";
  if (!lpt)
    return 0;
  const auto models = discoveryList("Supported Devices", "Device%d", 32);

  uint16_t result = 0;
  for (const char* port : {"LPT1:", "LPT2:", "LPT3:"}) {
    std::string id;
    const Probe probe = readDeviceId(port, &id);
    if (probe == Probe::NotConnected) {
      trace(1, "%s = Not Connected\n", port);
      result = 0;
      continue;
    }
    if (probe == Probe::Failed) {
      result = 3;
      continue;
    }
    trace(1, "%s DeviceID = %s\n", port, id.c_str());
    const std::string* model = nullptr;
    for (const auto& m : models)
      if (id.find(m) != std::string::npos) {
        model = &m;
        break;
      }
    if (!model) {
      result = 3;
      continue;
    }
    const uint32_t type = plat::GetPrivateProfileInt(model->c_str(), "DeviceType", 65535, kIniName);
    if (type == 65535) {
      result = 3;
      continue;
    }
    result = 0;
    if (records.size() < room)
      records.push_back({2, port, *model, id, static_cast<uint16_t>(type)});
  }
  trace(1, "Status = %x LPT Devices = %d \n", unsigned(result), int(records.size()));
  return result;
}

std::vector<SupportedDeviceEntry> readSupportedDevices() {
  std::vector<SupportedDeviceEntry> table;
  const uint32_t count = plat::GetPrivateProfileInt("Supported Devices", "DeviceNum", 0, kIniName);
  for (uint32_t i = 1; i <= count; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "Device%u", i);
    SupportedDeviceEntry e;
    e.modelName = profileString("Supported Devices", key, "", 64);
    if (e.modelName.empty())
      break;
    // Leading digits count, as the INI layer reads integers; text or an overlong number never
    // throws out of the library.
    const std::string type = profileString(e.modelName.c_str(), "DeviceType", "0", 4);
    e.deviceType = static_cast<uint16_t>(std::strtoul(type.c_str(), nullptr, 10));
    e.modelKey = profileString(e.modelName.c_str(), "ModelKey", "", 8);
    table.push_back(std::move(e));
  }
  return table;
}

uint16_t supportedDeviceType(const std::vector<SupportedDeviceEntry>& table, const char* model) {
  if (!model)
    return 0;
  for (const auto& e : table)
    if (strncasecmp(e.modelName.c_str(), model, e.modelName.size()) == 0)
      return e.deviceType;
  return 1;
}

}  // namespace svl
