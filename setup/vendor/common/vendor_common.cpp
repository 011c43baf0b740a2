// The installation image search, the start of an image's program and the Windows 9x registry
// repair that the vendor setup libraries share.
#include "vendor_common.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "plat/ascii.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/win32.h"

namespace fs = std::filesystem;

namespace svvendor {

namespace {

using plat::HKEY_LOCAL_MACHINE;
using plat::RegKey;

// Works on files, registry keys and spooler lists through the plat layer, turning Windows paths
// into host paths where a file is touched. The image search puts each candidate folder through one
// shared test, and the path it yields can go on to the program start, which checks for itself
// where the file really lies. The registry repair collects and compares first and writes last, so
// a printer that does not fit leaves the device key untouched. Nothing is kept between calls.
constexpr char kPrintersKey[] = "System\\CurrentControlSet\\Control\\Print\\Printers\\";

fs::path hostPath(const std::string& windowsPath) { return plat::Machine::current().pathFromWindows(windowsPath); }

// The callback receives the sibling's path, not that of the file itself, and runs once both files
// are known to exist. Without a second name it is not consulted.
bool fileAndSibling(const std::string& path, const char* second,
                    const std::function<bool(const std::string&)>& accept) {
  if (!fileExists(path) || !second)
    return fileExists(path);
  const std::string sibling = siblingPath(path, second);
  return fileExists(sibling) && (!accept || accept(sibling));
}

// Drive search order: CD-ROM, fixed, the other kinds, removable.
int driveRank(uint32_t type) {
  // A lower rank is searched earlier. Kinds without a case of their own, such as network drives,
  // get 2 and so come after fixed drives and before removable ones.
  switch (type) {
    case static_cast<uint32_t>(plat::DriveKind::CdRom):
      return 0;
    case static_cast<uint32_t>(plat::DriveKind::Fixed):
      return 1;
    case static_cast<uint32_t>(plat::DriveKind::Removable):
      return 3;
    default:
      return 2;
  }
}

}  // namespace

bool fileExists(const std::string& windowsPath) {
  if (windowsPath.empty())
    return false;
  auto a = plat::files::attributes(hostPath(windowsPath));
  return a && (*a & plat::files::kAttributeDirectory) == 0;
}

std::string siblingPath(const std::string& path, const std::string& name) {
  // Keeping the backslash (slash + 1) lets the name follow directly: "E:\autorun.inf" with
  // "sorva_cd.ini" gives "E:\sorva_cd.ini".
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? name : path.substr(0, slash + 1) + name;
}

std::string parentOf(const std::string& path) {
  // The backslash itself is cut off too, so "E:\autorun.inf" gives "E:" and callers must add a
  // separator before appending a name.
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::optional<std::string> findInstallImage(std::string folder, const char* file, const char* second,
                                            const std::function<bool(const std::string&)>& accept) {
  if (!folder.empty()) {
    // With the backslash dropped, "E:\" and "E:" both lead to "E:\" plus the file name. A miss
    // here is not final; the drives are searched next.
    if (folder.back() == '\\')
      folder.pop_back();
    const std::string path = folder + "\\" + file;
    if (fileAndSibling(path, second, accept))
      return path;
  }
  std::array<char, 256> roots{};
  const uint32_t n = plat::GetLogicalDriveStrings(static_cast<uint32_t>(roots.size()), roots.data());
  // The call returns 0 on failure and the size it needs when the buffer is too small, so neither
  // case may reach the walk below.
  if (n == 0 || n > 254)
    return std::nullopt;
  std::vector<std::pair<int, std::string>> ordered;
  // The roots lie one after another, each zero-terminated, and an empty string ends the list; the
  // + 1 steps over each terminator.
  for (const char* r = roots.data(); *r; r += std::char_traits<char>::length(r) + 1)
    ordered.emplace_back(driveRank(plat::GetDriveType(r)), r);
  std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [rank, root] : ordered) {
    const std::string path = root + file;
    if (fileAndSibling(path, second, accept))
      return path;
  }
  return std::nullopt;
}

std::pair<std::string, std::string> firstWords(const char* commandLine) {
  std::vector<std::string> words;
  std::string text = commandLine ? commandLine : "";
  size_t at = 0;
  while (words.size() < 2) {
    // Runs of blanks count as one separator, and quotes have no special meaning. "KEY  E:\DL more"
    // gives "KEY" and "E:\DL"; the rest is dropped. After a last word, at is npos, this search
    // fails and the loop ends.
    at = text.find_first_not_of(' ', at);
    if (at == std::string::npos)
      break;
    const size_t end = text.find(' ', at);
    words.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end;
  }
  // Pads with empty strings, so both elements exist even for a null or blank command line.
  words.resize(2);
  return {words[0], words[1]};
}

bool markPnPInitiated(const std::string& text) {
  RegKey k;
  if (k.open(HKEY_LOCAL_MACHINE, "Enum\\LPTENUM", plat::access::kKeyAllAccess) != 0)
    return false;
  return k.writeString("PnP Initiated", text) == 0;
}

void deleteTemporaryInf() {
  std::string windows = kWindowsDirectory;
  if (!windows.empty() && windows.back() == '\\')
    windows.pop_back();
  (void)plat::files::remove(hostPath(windows + "\\inf\\tarvextmp.inf"));
}

// Each step narrows the choice: device values, driver, printer using that driver, then the port
// comparison that ties the printer to this device. Every return before the first write leaves the
// registry as it was.
int fixPrinterDeviceRegistry(const std::string& deviceKey,
                             const std::function<bool(const plat::DriverInfo3&, const std::string& manufacturer,
                                                      const std::string& model)>& match) {
  RegKey device;
  if (deviceKey.empty() || device.open(HKEY_LOCAL_MACHINE, deviceKey, plat::access::kKeyAllAccess) != 0)
    return 1;
  // "Manufacturer" and "Model" are read into 260-byte buffers: a longer one counts as missing.
  auto bounded = [&](const char* name) {
    // 259 characters still fit with their terminator; 260 yield an empty string, the same as a
    // missing value.
    auto v = device.readString(name);
    return v && v->size() < 260 ? *v : std::string();
  };
  const std::string manufacturer = bounded("Manufacturer");
  const std::string model = bounded("Model");

  std::vector<plat::DriverInfo3> drivers;
  std::vector<plat::PrinterInfo2> printers;
  if (!plat::EnumPrinterDrivers(&drivers) || !plat::EnumPrinters(&printers))
    return 1;
  auto driver = std::find_if(drivers.begin(), drivers.end(),
                             [&](const plat::DriverInfo3& d) { return match(d, manufacturer, model); });
  if (driver == drivers.end())
    return 1;
  auto printer = std::find_if(printers.begin(), printers.end(), [&](const plat::PrinterInfo2& p) {
    return plat::equalNoCase(p.driverName, driver->name);
  });
  if (printer == printers.end())
    return 1;
  RegKey printerKey;
  if (printerKey.open(HKEY_LOCAL_MACHINE, kPrintersKey + printer->printerName) != 0)
    return 1;

  // The last element of the device key encodes the parent's path. A key ending in
  // "\ROOT&PORT&0000" leads to "Enum\ROOT\PORT\0000". Without a backslash rfind gives npos, and
  // npos + 1 wraps to 0, so the whole key is used.
  std::string parent = deviceKey.substr(deviceKey.rfind('\\') + 1);
  std::replace(parent.begin(), parent.end(), '&', '\\');
  RegKey parentKey;
  std::string portName;
  if (parentKey.open(HKEY_LOCAL_MACHINE, "Enum\\" + parent) == 0)
    portName = parentKey.readString("PORTNAME").value_or("");
  const std::string port = printerKey.readString("Port").value_or("");
  // An empty PORTNAME (no parent, or none recorded) is no port of the printer.
  if (portName.empty() || port.find(portName) == std::string::npos)
    return 1;

  const std::vector<uint8_t> flags{0x00, 0x00, 0x00, 0x04};
  // This write decides the result; the PrinterID copy after it is optional and cannot turn success
  // into failure.
  if (device.writeBinary("ConfigFlags", flags) != 0)
    return 1;
  RegKey data;
  if (data.open(printerKey.get(), "PrinterDriverData") == 0) {
    uint32_t type = 0, size = 0;
    // The first query passes no buffer and fetches the size, the second the bytes. The type is
    // carried over as found, so the copy suits whatever kind of value the printer has.
    if (plat::RegQueryValueEx(data.get(), "PrinterId", nullptr, &type, nullptr, &size) == 0) {
      std::vector<uint8_t> bytes(size);
      if (plat::RegQueryValueEx(data.get(), "PrinterId", nullptr, &type, bytes.data(), &size) == 0)
        (void)plat::RegSetValueEx(device.get(), "PrinterID", 0, type, bytes.data(), size);
    }
  }
  return 0;
}

bool startImageProgram(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& workingFolder) {
  // The program must lie on the drive its path names: a path that climbs out of the drive's
  // folder (".." or a link) or names no drive is not started.
  if (program.size() < 3 || program[1] != ':' || program[2] != '\\')
    return false;
  const plat::Machine& machine = plat::Machine::current();
  // Both paths are resolved before they are compared, so links and ".." are already worked out on
  // either side.
  const auto drive = plat::files::resolvedPath(machine.driveDir(program[0]));
  const auto resolved = plat::files::resolvedPath(hostPath(program));
  if (!drive || !resolved)
    return false;
  const fs::path& file = *resolved;
  // The comparison goes by path elements, not characters: a drive folder "/m/e" is no prefix of
  // "/m/ex/setup.exe". Reaching the end of the drive's path means the file lies below it.
  const auto [end, _] = std::mismatch(drive->begin(), drive->end(), file.begin(), file.end());
  if (end != drive->end())
    return false;
  const fs::path folder = workingFolder.empty() ? fs::path() : hostPath(workingFolder);
  return static_cast<bool>(plat::startProgramOnDemand(file, arguments, folder));
}

int messageBox(const char* caption, const std::string& text, uint32_t style) {
  return plat::MessageBox(0, text.c_str(), caption, style);
}

std::string formatOne(const char* format, const std::string& argument) {
  std::string out = format;
  const size_t at = out.find("%s");
  // Replaces the first "%s" and interprets nothing else, so a percent sign in the argument, such
  // as one in a file name, stays as it is.
  if (at != std::string::npos)
    out.replace(at, 2, argument);
  return out;
}

}  // namespace svvendor
