// The device setup launcher: the device's setup library found through the registry, loaded for
// one call of its SvDevCfgDlg.
#include "svdevcfg.h"

#include <unistd.h>

#include <climits>
#include <optional>
#include <string>

#include "plat/export_guard.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/win32.h"

namespace {

constexpr uint32_t kRegistryMissing = 1011, kNotLoadable = 1157, kNoEntry = 126;
constexpr size_t kValueBuffer = 260;  // a value that does not fit counts as missing
constexpr int32_t kPreferencesPage = 0, kReceiveFaxPage = 2;

using SheetEntry = uint32_t (*)(const char*, const char*, int32_t);

std::optional<std::string> value(const std::string& path, const char* name) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, path) != 0)
    return std::nullopt;
  auto v = k.readString(name);
  if (!v || v->size() + 1 > kValueBuffer)
    return std::nullopt;
  return v;
}

std::optional<std::string> programFolder() {
  return value("Software\\Tarvex\\Sorvana4\\Shared\\Common", "ProgramFolder");
}

// The working directory of the call, restored when it ends.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::optional<std::string>& folder) {
    if (!folder)
      return;
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here))
      return;
    m_previous = here;
    if (chdir(folder->c_str()) != 0)
      m_previous.reset();
  }
  ~WorkingDirectory() {
    if (m_previous)
      (void)chdir(m_previous->c_str());  // the folder the caller had; nothing to do when it is gone
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::optional<std::string> m_previous;
};

uint32_t launch(const char* deviceKey, int32_t startPage, bool changeFolder) {
  if (!deviceKey || !*deviceKey)
    return plat::err::kInvalidParameter;
  std::optional<WorkingDirectory> cwd;
  if (changeFolder)
    cwd.emplace(programFolder());
  const std::string device = std::string("Software\\Tarvex\\Sorvana4\\Devices\\") + deviceKey;
  const auto dll = value(device, "DeviceSetupDll");
  const auto model = value(device, "MDL");
  auto folder = programFolder();
  if (!dll || !model || !folder)
    return kRegistryMissing;
  if (!folder->empty() && folder->back() != '\\' && folder->back() != '/')
    *folder += '\\';
  // The module layer finds a Windows name in the machine's program folder; a folder given as a
  // host path names no Windows file, so the library is looked for there by its name.
  plat::HMODULE library = plat::LoadLibrary((*folder + *dll).c_str());
  if (!library && folder->front() == '/')
    library = plat::LoadLibrary(dll->c_str());
  if (!library)
    return kNotLoadable;
  auto entry = plat::procAddress<SheetEntry>(library, "SvDevCfgDlg");
  if (!entry) {
    (void)plat::FreeLibrary(library);
    return kNoEntry;
  }
  const uint32_t result = entry(model->c_str(), deviceKey, startPage);
  (void)plat::FreeLibrary(library);  // the library is used for this one call
  return result;
}

}  // namespace

extern "C" uint32_t SvDevCfgMain(const char* deviceKey) {
  return plat::guardExport(plat::err::kGenFailure, plat::err::kNotEnoughMemory,
                           [&] { return launch(deviceKey, kPreferencesPage, true); });
}

extern "C" uint32_t SetRecvModeMain(const char* deviceKey) {
  return plat::guardExport(plat::err::kGenFailure, plat::err::kNotEnoughMemory,
                           [&] { return launch(deviceKey, kReceiveFaxPage, false); });
}
