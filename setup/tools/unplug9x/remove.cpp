// The removal of a USB storage device's traces from a Windows 9x registry. On that family a key
// is deleted with everything below it; where deletes of keys with subkeys fail, the deletes of
// device keys with subkeys fail here too.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "svunplug9x.h"

namespace {

using plat::HKEY_LOCAL_MACHINE;
using plat::RegKey;

constexpr char kUsbKey[] = "ENUM\\USB";
constexpr char kStorageKey[] = "ENUM\\SVUSBDISK\\DISK";
constexpr char kStorageRootKey[] = "ENUM\\SVUSBDISK";
constexpr char kScsiKey[] = "ENUM\\SCSI";
constexpr char kClassKey[] = "System\\CurrentControlSet\\Services\\Class\\";
// "Driver", "NTMPDriver" and "PortDriver" are read into 32-byte buffers: a longer value does
// not fit and counts as missing.
constexpr size_t kValueBytes = 32;

std::optional<std::string> readShort(const RegKey& key, const char* name) {
  auto v = key.readString(name);
  if (!v || v->size() + 1 > kValueBytes)
    return std::nullopt;
  return v;
}

std::string withAmpersands(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '&');
  return text;
}

bool isEmptyKey(const RegKey& key) { return key.subKeyNames().empty() && key.valueNames().empty(); }

// Deletes parent\name, and then parent itself when nothing is left in it.
void deleteWithEmptyParent(const std::string& parent, const std::string& name) {
  RegKey p;
  if (p.open(HKEY_LOCAL_MACHINE, parent, plat::access::kKeyAllAccess) != 0)
    return;
  if (plat::RegDeleteKey(p.get(), name.c_str()) != 0)
    return;
  if (isEmptyKey(p)) {
    p.close();
    (void)plat::RegDeleteKey(HKEY_LOCAL_MACHINE, parent.c_str());
  }
}

// A driver file named by a class key's value: a plain file name of the folder. A name with a
// folder part names no driver file of that folder and is left alone.
std::optional<std::filesystem::path> driverFile(const std::filesystem::path& folder, const std::string& name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos || name == "." || name == "..")
    return std::nullopt;
  return plat::Machine::appendWindowsPath(folder, name);
}

// Deletes the driver file a value of the driver key names when no other driver key of its class
// names the same file.
void removeUnsharedFile(const RegKey& classKey, const std::string& driverClass, const RegKey& driverKey,
                        const char* value, const std::filesystem::path& folder) {
  const auto name = readShort(driverKey, value);
  if (!name)
    return;
  RegKey cls;
  if (cls.open(classKey.get(), driverClass) != 0)
    return;
  int users = 0;
  for (const std::string& sub : cls.subKeyNames()) {
    RegKey other;
    if (other.open(cls.get(), sub) != 0)
      continue;
    if (const auto v = readShort(other, value); v && plat::equalNoCase(*v, *name))
      ++users;
  }
  if (users != 1)
    return;
  if (const auto file = driverFile(folder, *name))
    (void)plat::files::remove(*file);  // what becomes of the file does not change the removal
}

// Removes the driver key that a "Driver" value (<class>\<number>) names, with the files only it
// uses.
void removeDriverKey(const std::string& driver) {
  RegKey classKey;
  if (classKey.open(HKEY_LOCAL_MACHINE, kClassKey, plat::access::kKeyAllAccess) != 0)
    return;
  RegKey key;
  if (key.open(classKey.get(), driver) == 0) {
    const std::string driverClass = driver.substr(0, driver.find('\\'));
    const plat::Machine& m = plat::Machine::current();
    removeUnsharedFile(classKey, driverClass, key, "NTMPDriver",
                       plat::Machine::appendWindowsPath(m.windowsDir(), "system32\\drivers"));
    removeUnsharedFile(classKey, driverClass, key, "PortDriver",
                       plat::Machine::appendWindowsPath(m.systemDir(), "iosubsys"));
    key.close();
  }
  (void)plat::RegDeleteKey(classKey.get(), driver.c_str());
}

void removeDriverOf(const RegKey& device) {
  if (const auto driver = readShort(device, "Driver"))
    removeDriverKey(*driver);
}

// The SCSI disk device whose instance name holds `pattern`: its driver key and its key.
void removeDiskDevice(const std::string& pattern) {
  RegKey scsi;
  if (scsi.open(HKEY_LOCAL_MACHINE, kScsiKey) != 0)
    return;
  for (const std::string& diskId : scsi.subKeyNames()) {
    RegKey disk;
    if (disk.open(scsi.get(), diskId) != 0)
      continue;
    for (const std::string& instance : disk.subKeyNames()) {
      if (instance.find(pattern) == std::string::npos)
        continue;
      RegKey device;
      if (device.open(disk.get(), instance) != 0)
        continue;
      removeDriverOf(device);
      device.close();
      disk.close();
      deleteWithEmptyParent(std::string(kScsiKey) + "\\" + diskId, instance);
      return;
    }
  }
}

void removeStorageDevice(const std::string& storageInstance) {
  if (storageInstance.empty())
    return;
  {
    RegKey device;
    if (device.open(HKEY_LOCAL_MACHINE, std::string(kStorageKey) + "\\" + storageInstance) != 0)
      return;
    removeDriverOf(device);
  }
  removeDiskDevice(withAmpersands(std::string("SVUSBDISK\\DISK\\") + storageInstance));
  deleteWithEmptyParent(kStorageKey, storageInstance);
  RegKey root;
  if (root.open(HKEY_LOCAL_MACHINE, kStorageRootKey) == 0 && isEmptyKey(root)) {
    root.close();
    (void)plat::RegDeleteKey(HKEY_LOCAL_MACHINE, kStorageRootKey);
  }
}

uint32_t removeStack(const std::string& deviceId, const std::string& instance) {
  if (instance.empty())
    return 0;
  const std::string deviceKey = std::string(kUsbKey) + "\\" + deviceId;
  {
    RegKey device;
    if (device.open(HKEY_LOCAL_MACHINE, deviceKey + "\\" + instance) != 0)
      return 0;
    removeDriverOf(device);
  }
  removeStorageDevice(withAmpersands("0000USB\\" + deviceId + "\\" + instance));
  RegKey parent;
  if (parent.open(HKEY_LOCAL_MACHINE, deviceKey, plat::access::kKeyAllAccess) != 0)
    return 0;
  if (plat::RegDeleteKey(parent.get(), instance.c_str()) != 0)
    return 0;
  if (isEmptyKey(parent)) {
    parent.close();
    (void)plat::RegDeleteKey(HKEY_LOCAL_MACHINE, deviceKey.c_str());
  }
  return 1;
}

}  // namespace

extern "C" {

uint32_t RemoveStorageDriverStack(const char* deviceId, const char* instance) {
  return plat::guardExport(0u, [&]() -> uint32_t {
    if (!deviceId || !instance)
      return 0;
    return removeStack(deviceId, instance);
  });
}

}  // extern "C"
