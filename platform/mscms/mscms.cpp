// Colour profiles: the colour folder, the registered profiles and the printers' associations.
#include "plat/mscms.h"

#include <algorithm>
#include <cstring>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/win32.h"

namespace plat {

namespace {

constexpr size_t kHeaderSize = 128;
constexpr size_t kSignatureAt = 36;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kErrorNotSupported = 50;
constexpr uint32_t kErrorInvalidPrinterName = 1801;

bool failWith(uint32_t error) {
  setLastError(error);
  return false;
}

std::string colorDirectory() {
  return Machine::current().windowsVersion().isNT() ? "C:\\WINDOWS\\system\\spool\\drivers\\color"
                                                    : "C:\\WINDOWS\\system\\COLOR";
}

std::string fileNameOf(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

bool plainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos;
}

// The registered name of a profile (case ignored), or empty.
std::string registeredName(const std::string& name) {
  for (const std::string& n : installedColorProfiles())
    if (equalNoCase(n, name))
      return n;
  return {};
}

bool isProfile(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= kHeaderSize && std::memcmp(bytes.data() + kSignatureAt, "acsp", 4) == 0;
}

// The printer's profile list, read and written through its printer data.
struct PrinterProfiles {
  HPRINTER printer = nullptr;
  ~PrinterProfiles() {
    const uint32_t error = lastError();  // the closing leaves the call's own error
    if (printer != nullptr)
      ClosePrinter(printer);
    setLastError(error);
  }
  bool open(const char* device) { return device != nullptr && OpenPrinter(device, &printer); }
  std::vector<std::string> read() const {
    uint32_t type = 0, needed = 0;
    std::vector<uint8_t> data(4096);
    if (GetPrinterData(printer, kColorProfilesValue, &type, data.data(), uint32_t(data.size()), &needed) != 0 ||
        type != kRegMultiSz)
      return {};
    data.resize(std::min<size_t>(needed, data.size()));
    std::vector<std::string> out;
    for (size_t at = 0; at < data.size() && data[at] != 0;) {
      const auto end = std::find(data.begin() + long(at), data.end(), uint8_t(0));
      out.emplace_back(data.begin() + long(at), end);
      at = size_t(end - data.begin()) + 1;
    }
    return out;
  }
  uint32_t write(const std::vector<std::string>& names) const {
    std::vector<uint8_t> data;
    for (const std::string& n : names) {
      data.insert(data.end(), n.begin(), n.end());
      data.push_back(0);
    }
    data.push_back(0);
    return SetPrinterData(printer, kColorProfilesValue, kRegMultiSz, data.data(), uint32_t(data.size()));
  }
};

std::vector<std::string> withoutName(std::vector<std::string> names, const std::string& name, bool* found) {
  const auto it =
      std::remove_if(names.begin(), names.end(), [&](const std::string& n) { return equalNoCase(n, name); });
  *found = it != names.end();
  names.erase(it, names.end());
  return names;
}

bool install(const std::string& profile) {
  const Machine& machine = Machine::current();
  const std::filesystem::path source = machine.pathFromWindows(profile);
  const Result<std::vector<uint8_t>> bytes = files::readAll(source);
  if (!bytes)
    return failWith(bytes.error() == err::kPathNotFound ? err::kFileNotFound : bytes.error());
  if (!isProfile(*bytes))
    return failWith(kErrorInvalidProfile);
  const std::string name = fileNameOf(profile);
  if (!plainName(name))
    return failWith(err::kInvalidParameter);
  const std::filesystem::path folder = machine.pathFromWindows(colorDirectory());
  if (Result<void> made = files::createDirectories(folder); !made)
    return failWith(made.error());
  std::error_code ec;
  if (!std::filesystem::equivalent(source, folder / name, ec))
    if (Result<void> copied = files::copy(source, folder / name, files::IfExists::Overwrite); !copied)
      return failWith(copied.error());
  RegKey key;
  if (LSTATUS s = key.create(HKEY_LOCAL_MACHINE, kRegisteredProfilesKey))
    return failWith(uint32_t(s));
  const std::string known = registeredName(name);
  if (LSTATUS s = key.writeString(known.empty() ? name : known, ""))
    return failWith(uint32_t(s));
  setLastError(0);
  return true;
}

bool uninstall(const std::string& profile, bool deleteFile) {
  const std::string name = registeredName(fileNameOf(profile));
  if (name.empty())
    return failWith(kErrorProfileNotFound);
  std::vector<PrinterInfo2> printers;
  if (EnumPrinters(&printers))
    for (const PrinterInfo2& p : printers) {
      PrinterProfiles profiles;
      bool found = false;
      if (profiles.open(p.printerName.c_str())) {
        const std::vector<std::string> rest = withoutName(profiles.read(), name, &found);
        if (found)
          (void)profiles.write(rest);  // the profile is gone either way; a stale name finds no file
      }
    }
  RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, kRegisteredProfilesKey, access::kKeyAllAccess) == 0)
    if (LSTATUS s = key.deleteValue(name))
      return failWith(uint32_t(s));
  if (deleteFile)
    (void)files::remove(Machine::current().pathFromWindows(colorDirectory() + "\\" + name));  // gone is fine
  setLastError(0);
  return true;
}

bool associate(const std::string& profile, const char* device, bool add) {
  const std::string name = registeredName(fileNameOf(profile));
  if (add && name.empty())
    return failWith(kErrorProfileNotFound);
  PrinterProfiles profiles;
  if (!profiles.open(device))
    return failWith(kErrorInvalidPrinterName);
  bool found = false;
  std::vector<std::string> names = withoutName(profiles.read(), fileNameOf(profile), &found);
  if (!add && !found)
    return failWith(kErrorProfileNotFound);
  if (add)
    names.push_back(name);
  if (uint32_t s = profiles.write(names))
    return failWith(s);
  setLastError(0);
  return true;
}

template <class F>
int32_t localOnly(const char* machine, F&& body) {
  return guardWin32Export(0, [&]() -> int32_t {
    if (machine != nullptr && *machine != '\0')
      return failWith(kErrorNotSupported);
    return body() ? 1 : 0;
  });
}

}  // namespace

std::vector<std::string> installedColorProfiles() {
  RegKey key;
  if (key.open(HKEY_LOCAL_MACHINE, kRegisteredProfilesKey) != 0)
    return {};
  return key.valueNames();
}

}  // namespace plat

using namespace plat;

extern "C" {

int32_t GetColorDirectoryA(const char* machine, char* buffer, uint32_t* size) {
  return localOnly(machine, [&] {
    if (size == nullptr)
      return failWith(err::kInvalidParameter);
    const std::string folder = colorDirectory();
    const uint32_t bytes = uint32_t(folder.size() + 1);
    const uint32_t room = *size;
    *size = bytes;
    if (buffer == nullptr || room < bytes)
      return failWith(err::kInsufficientBuffer);
    std::memcpy(buffer, folder.c_str(), bytes);
    setLastError(0);
    return true;
  });
}

int32_t InstallColorProfileA(const char* machine, const char* profile) {
  return localOnly(machine, [&] { return profile != nullptr ? install(profile) : failWith(err::kInvalidParameter); });
}

int32_t UninstallColorProfileA(const char* machine, const char* profile, int32_t deleteFile) {
  return localOnly(machine, [&] {
    return profile != nullptr ? uninstall(profile, deleteFile != 0) : failWith(err::kInvalidParameter);
  });
}

int32_t AssociateColorProfileWithDeviceA(const char* machine, const char* profile, const char* device) {
  return localOnly(machine, [&] {
    return profile != nullptr ? associate(profile, device, true) : failWith(err::kInvalidParameter);
  });
}

int32_t DisassociateColorProfileFromDeviceA(const char* machine, const char* profile, const char* device) {
  return localOnly(machine, [&] {
    return profile != nullptr ? associate(profile, device, false) : failWith(err::kInvalidParameter);
  });
}

}  // extern "C"

extern "C" {

int32_t UpdateICMRegKeyA(uint32_t, const char*, const char* fileName, uint32_t command) {
  return guardWin32Export(0, [&]() -> int32_t {
    if (fileName == nullptr)
      return failWith(err::kInvalidParameter);
    if (command == kIcmAddProfile)
      return install(fileName) ? 1 : 0;
    if (command == kIcmDeleteProfile)
      return uninstall(fileName, false) ? 1 : 0;
    return failWith(kErrorNotSupported);
  });
}

int32_t UpdateICMRegKey(uint32_t reserved, const char* cmid, const char* fileName, uint32_t command) {
  return UpdateICMRegKeyA(reserved, cmid, fileName, command);
}

}  // extern "C"
