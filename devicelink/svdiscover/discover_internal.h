// The parts of device discovery: the device list, the parallel and the USB enumerations, and the
// device id read through a device path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plat/ini.h"
#include "plat/machine.h"
#include "svbase_trace.h"
#include "svdiscover.h"

namespace svdiscover {

// The systems the enumerations tell apart.
enum class System {
  Nt5,         // Windows 2000 and XP
  Win98,       // Windows 98 second edition and ME
  Win98First,  // Windows 98 first edition
  Other,
};
System systemOf(const plat::WindowsVersion& v);

// The file name of SvDiscover.ini, formed from the library's own file name.
std::optional<std::string> iniFileName();

// The supported interfaces and models of SvDiscover.ini.
class DeviceList {
 public:
  explicit DeviceList(std::string file);
  bool supportsPort(const char* port) const;
  // The first "Supported Devices" entry that occurs in text (case-sensitive), or null.
  const std::string* modelIn(const std::string& text) const;
  // The model's "DeviceType"; nullopt when it is missing.
  std::optional<uint16_t> deviceType(const std::string& model) const;

 private:
  std::vector<std::string> readList(const char* section, const char* keyFormat, uint32_t size) const;
  std::string m_file;
  std::vector<std::string> m_ports;
  std::vector<std::string> m_models;
};

// The records found so far and the room left for them.
struct Collector {
  explicit Collector(uint32_t room) : room(room) {}
  bool full() const { return records.size() >= room; }
  void add(Record r) {
    if (!full())
      records.push_back(std::move(r));
  }
  uint32_t room;
  std::vector<Record> records;
};

uint16_t enumerateParallel(const DeviceList& list, System system, Collector& found);
uint16_t enumerateUsb9x(const DeviceList& list, System system, uint16_t match, Collector& found);
uint16_t enumerateUsbSetupApi(const DeviceList& list, uint16_t match, Collector& found);

// The device id text through a device path: the parallel-port query for "LPT..." paths, the USB
// device driver's device-id request otherwise. nullopt when the path cannot be opened or the
// request fails.
std::optional<std::string> deviceIdThroughPath(const std::string& path);

// "\\.\LPT1" for "LPT1:": a parallel port as the kernel names its device.
std::string portDevicePath(const std::string& port);

// The text of a device id answer: after the two length bytes, up to the terminator or the bytes
// delivered, at most 129 characters.
std::string deviceIdText(const uint8_t* answer, uint32_t delivered);

}  // namespace svdiscover
