// What svprnsetup2k has beyond the NT 4 build: the INF copied into the system's INF folder, plug
// and play driver updates, and the colour profiles of a driver.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plat/export_guard.h"
#include "plat/inf.h"
#include "plat/mscms.h"
#include "plat/newdev.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "prnsetup_internal.h"
#include "svprnsetup.h"

namespace svprnsetup {

namespace {

// The machine's window layer keeps no active window: the updates are owned by none.
constexpr uintptr_t kNoOwner = 0;
// Counts the closing zero, so the fields read with it hold at most 259 characters.
constexpr size_t kFullNameSize = 260;

// Adds a backslash only where one is needed: "C:\a" and "C:\a\" both give "C:\a\x.icm" for
// "x.icm".
std::string profilePath(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

void showError(const std::string& text) { plat::MessageBox(0, text.c_str(), "NoUISetupPrn ERROR", plat::mb::kOk); }

// Finds the model's line in the manufacturer section and hands its hardware id to the system. The
// result is that of the system call, so non-zero means success, the opposite of myUpdateDriver.
int32_t updatePnpDriver(const char* infPath, const char* manufacturer, const char* model) {
  if (infPath == nullptr || manufacturer == nullptr || model == nullptr)
    return 0;
  const std::string inf = infPath;
  std::string quoted(1, '"');  // built in place: GCC 12 warns on a literal joined to a temporary
  quoted += model;
  quoted += '"';
  std::string line = infString(inf, manufacturer, quoted, kFullNameSize - 1);
  if (line.empty())
    return 0;
  std::string section, hardwareId;
  // Called to step past the install section: getInfField takes the field off the line, which
  // leaves the hardware id in front for the next call.
  getInfField(line, ",", section, kFullNameSize, inf);
  getInfField(line, ",", hardwareId, kFullNameSize, inf);
  // For example "LPTENUM\ABC12" becomes "ABC12"; an id without a backslash stays whole.
  const size_t slash = hardwareId.find('\\');
  if (slash != std::string::npos)
    hardwareId.erase(0, slash + 1);  // the enumerator's prefix
  int32_t reboot = 0;                // not passed on
  return UpdateDriverForPlugAndPlayDevicesA(kNoOwner, hardwareId.c_str(), infPath, plat::installflag::kForce, &reboot);
}

// Here 0 means success, so a failure must come back as some other number.
int32_t myUpdateDriver(const char* infPath, const char* hardwareId) {
  int32_t reboot = 0;
  if (UpdateDriverForPlugAndPlayDevicesA(kNoOwner, hardwareId, infPath, plat::installflag::kForce, &reboot))
    return 0;
  const int32_t error = int32_t(plat::lastError());
  // A failed call that left no error code would otherwise read as success.
  return error != 0 ? error : int32_t(plat::err::kGenFailure);
}

}  // namespace

std::vector<std::string> colorProfileList(const std::vector<std::string>& names) {
  // The list is kept as a double-zero-ended list of at most 259 bytes.
  constexpr size_t kListBytes = 259;
  std::vector<std::string> out;
  // Starts at 1 for the zero that ends the list; each name then adds its length and its own zero.
  size_t used = 1;
  for (const std::string& n : names) {
    // Three names of 127 characters: 1 + 128 = 129, then 257, then 385 is over 259, so two are
    // kept. The first name that does not fit ends the list, even if a shorter one follows.
    if (used + n.size() + 1 > kListBytes)
      break;
    used += n.size() + 1;
    out.push_back(n);
  }
  return out;
}

// A profile that fails is reported and the loop goes on, so one bad file does not hold back the
// rest.
void installColorProfiles(const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string path = profilePath(folder, name);
    if (InstallColorProfileA(nullptr, path.c_str()))
      continue;
    // Read before the message lookup and the box, which may set a new last error.
    const uint32_t e = plat::lastError();
    char text[1024];
    std::snprintf(text, sizeof text, "InstallColorProfile Error : %u(0x%X)\nProf:%s\n\nErrMsg:%s", e, e, path.c_str(),
                  plat::systemMessageText(e).value_or("").c_str());
    showError(text);
  }
}

// Expects the profiles to have been through installColorProfiles with the same folder and names.
// One that cannot be tied to the model is reported and uninstalled again, so it does not stay
// behind unused.
void associateColorProfiles(const std::string& folder, const std::vector<std::string>& names,
                            const std::string& model) {
  for (const std::string& name : names) {
    const std::string path = profilePath(folder, name);
    if (AssociateColorProfileWithDeviceA(nullptr, path.c_str(), model.c_str()))
      continue;
    const uint32_t e = plat::lastError();
    char text[1024];
    std::snprintf(text, sizeof text, "AssociateColorProfile Error : %u(0x%X)\nProf:%s\nDevice:%s", e, e, path.c_str(),
                  model.c_str());
    showError(text);
    (void)UninstallColorProfileA(nullptr, path.c_str(), 1);  // one that was never installed is gone already
  }
}

}  // namespace svprnsetup

using namespace svprnsetup;

extern "C" {

int32_t InstallInf(uintptr_t, const char* infPath) {
  return plat::guardExport<int32_t>(
      0, [&] { return SetupCopyOEMInfA(infPath, nullptr, kSpostPath, 0, nullptr, 0, nullptr, nullptr); });
}

int32_t InstallInfEx(uintptr_t, const char* infPath, char* fullName) {
  return plat::guardExport<int32_t>(0, [&] {
    // Without a buffer the size goes in as 0, so a null fullName only gives up the name of the
    // copy.
    return SetupCopyOEMInfA(infPath, nullptr, kSpostPath, 0, fullName, fullName ? kFullNameSize : 0, nullptr, nullptr);
  });
}

int32_t UpdatePnPDriver(const char* infPath, const char* manufacturer, const char* model) {
  return plat::guardExport<int32_t>(0, [&] { return updatePnpDriver(infPath, manufacturer, model); });
}

int32_t MyUpdateDriverForPlugAndPlayDevices(const char* infPath, const char*, const char* hardwareId) {
  // The value given to the guard is an error code, because 0 would tell the caller of this export
  // that the update succeeded.
  return plat::guardExport<int32_t>(int32_t(plat::err::kGenFailure),
                                    [&] { return myUpdateDriver(infPath, hardwareId); });
}

}  // extern "C"
