// The environment's registration and removal helpers: the viewer's path, the temporary folder,
// access for every user to the suite's keys, the data folder kept across a reinstallation and
// the data folder's desktop.ini.
#include <cstring>
#include <filesystem>
#include <string>

#include "model_internal.h"
#include "new_faxes.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/shellapi.h"
#include "plat/win32.h"
#include "registration.h"
#include "svhub4_model.h"

namespace svhub4 {

namespace {

using detail::copyOut;
using plat::RegKey;

constexpr char kTempFolderName[] = "_SV4SH_";
constexpr char kDataFoldIni[] = "DataFold.ini";
// The user's temporary folder, as the system names it.
constexpr char kUserTemp[] = "C:\\WINDOWS\\TEMP";

std::filesystem::path hostPath(const std::string& windowsPath) {
  return plat::Machine::current().pathFromWindows(windowsPath);
}

std::string programFolderFile(const char* name) {
  char folder[260];
  if (GetProgramFolder(folder, sizeof folder) <= 0)
    return {};
  std::string path = folder;
  if (path.back() != '\\' && path.back() != '/')
    path += '\\';
  return path + name;
}

std::string iniText(const char* section, const char* key, const std::string& file) {
  char value[520];
  plat::GetPrivateProfileString(section, key, "", value, sizeof value, file.c_str());
  return value;
}

std::string moduleIni() {
  char ini[300];
  (void)GetModuleIniPath(ini, sizeof ini);
  return ini;
}

bool isDirectory(const std::string& windowsPath) {
  std::error_code ec;
  return std::filesystem::is_directory(hostPath(windowsPath), ec);
}

}  // namespace

std::string detail::keyPath(std::string_view sub) {
  std::string p = kRegBase;
  if (!sub.empty())
    p.append("\\").append(sub);
  return p;
}

std::optional<std::string> detail::readText(std::string_view sub, std::string_view value) {
  RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, keyPath(sub)) != 0)
    return std::nullopt;
  return k.readString(value);
}

int GetViewerPath(char* out, int size) {
  const std::optional<std::string> viewer = detail::readText(detail::kCommonKey, "Viewer");
  if (viewer && viewer->size() >= 3 && viewer->compare(1, 2, ":\\") == 0)
    return copyOut(*viewer, out, size);
  char folder[260] = "";
  (void)GetProgramFolder(folder, sizeof folder);
  std::string path = folder;
  if (path.empty() || (path.back() != '\\' && path.back() != '/'))
    path += '\\';
  path += viewer ? *viewer : "picdesk.exe";
  return copyOut(path, out, size);
}

int GetTempFolder(char* out, int size) {
  const std::string folder = std::string(kUserTemp) + "\\" + kTempFolderName;
  std::error_code ec;
  std::filesystem::create_directories(hostPath(folder), ec);  // a folder that cannot be made shows later
  return copyOut(folder, out, size);
}

void DeleteTempFolder() {
  if (plat::GetPrivateProfileInt("Uninstall", "DeleteTempFiles", 1, moduleIni().c_str()) == 0)
    return;
  char folder[260];
  (void)GetTempFolder(folder, sizeof folder);
  (void)plat::files::setAttributes(hostPath(folder), plat::files::kAttributeNormal);
  // The shell takes a list of names, each terminated, ending in an empty one.
  std::string from = folder;
  from.push_back('\0');
  from.push_back('\0');
  plat::shell::SHFILEOPSTRUCT op{};
  op.wFunc = plat::shell::FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = plat::shell::FOF_SILENT | plat::shell::FOF_NOCONFIRMATION | plat::shell::FOF_NOERRORUI;
  (void)plat::shell::SHFileOperation(&op);  // nothing is reported at removal
}

bool IsAdministrator() {
  RegKey software;
  return software.open(plat::HKEY_LOCAL_MACHINE, "Software", plat::access::kKeyAllAccess) == 0;
}

uint32_t OpenKeyToAllUsers(plat::HKEY key) {
  if ((GetOsCode() & kOsNtFamily) == 0)
    return 0;
  plat::AccessList list;
  if (const uint32_t status = plat::RegGetKeyAccessList(key, &list))
    return status;
  list.allow(plat::kTrusteeUsers, plat::access::kKeyRead | plat::access::kKeySetValue | plat::access::kKeyCreateSubKey);
  return plat::RegSetKeyAccessList(key, list);
}

bool OpenDeviceKeysToAllUsers() {
  RegKey devices;
  if (devices.open(plat::HKEY_LOCAL_MACHINE, detail::keyPath(detail::kDevicesKey), plat::access::kKeyAllAccess) != 0)
    return false;
  (void)OpenKeyToAllUsers(devices.get());  // the subkeys are opened to all whatever the parent answers
  for (uint32_t i = 0;; ++i) {
    char name[260];
    uint32_t length = sizeof name;
    const uint32_t status = plat::RegEnumKeyEx(devices.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == plat::err::kNoMoreItems)
      return true;
    if (status != 0)
      return false;
    RegKey device;
    if (device.open(devices.get(), name, plat::access::kKeyAllAccess) != 0)
      return false;
    (void)OpenKeyToAllUsers(device.get());
  }
}

int RestoreDataFolderFromIni() {
  const std::string ini = programFolderFile(kDataFoldIni);
  if (ini.empty())
    return -1;
  std::error_code ec;
  if (!std::filesystem::exists(hostPath(ini), ec))
    return 0;
  std::string path = iniText("SvFolder", "Path", ini);
  if (path.empty() || !isDirectory(path))
    return 0;
  const size_t last = path.rfind('\\');
  if (last == std::string::npos)
    return 0;
  path.resize(last);
  return SetSorvanaFolderParent(path.c_str()) ? 1 : 0;
}

int SaveDataFolderToIni(const char* dataFolder) {
  const std::string ini = programFolderFile(kDataFoldIni);
  if (ini.empty())
    return -1;
  if (plat::GetPrivateProfileInt("Uninstall", "DontDeleteDB", 0, moduleIni().c_str()) != 0)
    return plat::WritePrivateProfileString("SvFolder", "Path", dataFolder ? dataFolder : "", ini.c_str()) ? 1 : 0;
  const std::filesystem::path file = hostPath(ini);
  (void)plat::files::setAttributes(file, plat::files::kAttributeNormal);
  std::error_code ec;
  std::filesystem::remove(file, ec);
  return 1;
}

void WriteDesktopIni(const char* classIdText) {
  char folder[520];
  if (GetSorvanaFolderPath(folder, sizeof folder) <= 0)
    return;
  const std::string ini = std::string(folder) + "\\desktop.ini";
  const std::filesystem::path hostFolder = hostPath(folder), hostIni = hostPath(ini);
  (void)plat::files::setAttributes(hostFolder, plat::files::kAttributeNormal);
  (void)plat::files::setAttributes(hostIni, plat::files::kAttributeNormal);
  std::error_code ec;
  std::filesystem::remove(hostIni, ec);
  if (!plat::WritePrivateProfileString(".ShellClassInfo", "CLSID", classIdText ? classIdText : "", ini.c_str()))
    return;
  // Every account of the machine is the machine's one host user, so the file is already theirs to
  // read and write. The file becomes read-only; the folder keeps its write permission, since here
  // read-only would stop the suite from storing documents in it, and hidden and system are only
  // Explorer's marks.
  (void)plat::files::setAttributes(hostIni, plat::files::kAttributeReadOnly | plat::files::kAttributeHidden);
}

}  // namespace svhub4
