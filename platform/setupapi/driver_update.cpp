// A new driver for the devices of a hardware id from an outside INF: the INF copied into the INF
// folder, the devices' driver keys pointed at the model, each device installed again.
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/inf.h"
#include "plat/newdev.h"
#include "plat/registry.h"
#include "plat/setupapi.h"
#include "plat/win32.h"
#include "setupapi_internal.h"

namespace plat {

namespace {

using namespace setupapi_detail;

// Points the devices that hold a hardware id at a driver model from an outside INF and installs
// them again. The update first gathers the devices from the registry, then finds the model, then
// copies the INF, and only after that writes driver keys. That order means a bad argument, an
// absent device or an INF without the model ends the call before anything is written. Failures
// return false with the reason in the last error.
bool failWith(uint32_t error) {
  setLastError(error);
  return false;
}

struct InfModel {
  std::string description, installSection, provider;
};

// The model line of the INF's manufacturers whose hardware ids (fields 2 on) hold the id.
std::optional<InfModel> findModel(HINF inf, const std::string& hardwareId) {
  InfContext maker{};
  if (!SetupFindFirstLineA(inf, "Manufacturer", nullptr, &maker))
    return std::nullopt;
  do {
    const std::string section = infField(maker, 1);
    InfContext line{};
    if (section.empty() || !SetupFindFirstLineA(inf, section.c_str(), nullptr, &line))
      continue;
    do {
      for (uint32_t i = 2; i <= SetupGetFieldCount(&line); ++i)
        if (equalNoCase(infField(line, i), hardwareId)) {
          InfModel m{infField(line, 0), infField(line, 1), {}};
          InfContext version{};
          if (SetupFindFirstLineA(inf, "Version", "Provider", &version))
            m.provider = infField(version, 1);
          return m;
        }
    } while (SetupFindNextLine(&line, &line));
  } while (SetupFindNextLine(&maker, &maker));
  return std::nullopt;
}

bool holdsId(const Device& d, const std::string& hardwareId) {
  RegKey k;
  if (k.open(HKEY_LOCAL_MACHINE, d.key) != err::kSuccess)
    return false;
  for (const char* value : {"HardwareID", "CompatibleIDs"})
    for (const std::string& id : k.readMultiString(value).value_or(std::vector<std::string>{}))
      if (equalNoCase(id, hardwareId))
        return true;
  return false;
}

bool installAgain(const std::string& instanceId) {
  const HDEVINFO list = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, digcf::kAllClasses);
  if (list == kInvalidDevInfo)
    return false;
  SpDevinfoData device;
  const bool ok = SetupDiOpenDeviceInfoA(list, instanceId.c_str(), nullptr, 0, &device) &&
                  SetupDiCallClassInstaller(dif::kInstallDevice, list, &device);
  // The clean-up below may change the last error, so the installer's own error is kept and put
  // back.
  const uint32_t error = lastError();
  SetupDiDestroyDeviceInfoList(list);
  setLastError(error);
  return ok;
}

}  // namespace

bool updateDriverForDevices(const char* hardwareId, const char* infPath, uint32_t flags, int32_t* reboot) {
  if (reboot != nullptr)
    *reboot = 0;
  if (hardwareId == nullptr || *hardwareId == '\0' || infPath == nullptr || *infPath == '\0')
    return failWith(err::kInvalidParameter);
  if ((flags & ~(installflag::kForce | installflag::kReadOnly | installflag::kNonInteractive)) != 0)
    return failWith(kErrorInvalidFlags);
  std::vector<Device> devices;
  // A device without a driver key is left out, since the update has no key to write its values to.
  for (const Device& d : allDevices())
    if (holdsId(d, hardwareId) && !deviceDriverKey(d).empty())
      devices.push_back(d);
  if (devices.empty())
    return failWith(kErrorNoSuchDevinst);
  const HINF inf = SetupOpenInfFileA(infPath, nullptr, kInfStyleWin4, nullptr);
  if (inf == reinterpret_cast<HINF>(~uintptr_t{0}))
    return false;
  const std::optional<InfModel> model = findModel(inf, hardwareId);
  // The model owns copies of its strings, so the INF can be closed before the result is looked at.
  SetupCloseInfFile(inf);
  if (!model)
    return failWith(kErrorNoCompatDrivers);
  char copy[260] = {};
  // Will point into the copy buffer at the file name part, so that buffer must outlive the loop
  // below.
  char* name = nullptr;
  if (!SetupCopyOEMInfA(infPath, nullptr, kSpostPath, 0, copy, sizeof copy, nullptr, &name))
    return false;
  for (const Device& d : devices) {
    RegKey key;
    if (LSTATUS s = key.create(HKEY_LOCAL_MACHINE, deviceDriverKey(d)))
      return failWith(uint32_t(s));
    // The braced list runs all five writes before the first result is tested; the first failure in
    // list order is the one reported.
    for (LSTATUS s :
         {key.writeString("InfPath", name), key.writeString("InfSection", model->installSection),
          key.writeString("DriverDesc", model->description), key.writeString("ProviderName", model->provider),
          key.writeString("MatchingDeviceId", toLowerAscii(hardwareId))})
      if (s != 0)
        return failWith(uint32_t(s));
    key.close();
    // A failure ends the update at once, and devices earlier in the list stay updated.
    if (!installAgain(d.instanceId))
      return false;
  }
  setLastError(0);
  return true;
}

}  // namespace plat
