// Single-instance tools and the new-fax notice's option.
#include "popups.h"

#include <string>

#include "model_internal.h"
#include "new_faxes.h"
#include "plat/ini.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svhub4_model.h"

namespace svhub4 {

namespace {

constexpr char kOptionsKey[] = "Shared\\Common\\Options";
constexpr char kPopupSection[] = "PopupWindowHandles";
constexpr char kDialogClass[] = "#32770";

}  // namespace

uint32_t GetNewFaxShowFlag() {
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, detail::keyPath(kOptionsKey)) != 0)
    return 1;
  return key.readDword("ShowNewFaxMessage").value_or(1);
}

bool SetNewFaxShowFlag(uint32_t value) {
  plat::RegKey key;
  // Users may set the key's values, not change its access list: only that access is asked for.
  return key.create(plat::HKEY_LOCAL_MACHINE, detail::keyPath(kOptionsKey),
                    plat::access::kKeyQueryValue | plat::access::kKeySetValue) == 0 &&
         key.writeDword("ShowNewFaxMessage", value) == 0;
}

bool SavePopupWindowHandle(std::string_view toolName, plat::HWND window) {
  // The profile layer writes through, so the 9x family's cache flush has nothing left to do.
  return plat::WritePrivateProfileString(kPopupSection, std::string(toolName).c_str(),
                                         std::to_string(static_cast<int32_t>(window)).c_str(),
                                         detail::moduleIniPath().c_str());
}

plat::HWND ReadPopupWindowHandle(std::string_view toolName) {
  return static_cast<plat::HWND>(
      plat::GetPrivateProfileInt(kPopupSection, std::string(toolName).c_str(), 0, detail::moduleIniPath().c_str()));
}

bool ActivatePopupOwnedBy(plat::HWND window) {
  if (window == 0)
    return false;
  plat::HWND found = 0;
  plat::EnumWindows([&](plat::HWND candidate) {
    if (plat::GetClassName(candidate) != kDialogClass)
      return true;
    plat::HWND owner = plat::GetWindow(candidate, plat::kGwOwner);
    if (owner == 0)
      owner = plat::GetParent(candidate);
    if (owner != window)
      return true;
    found = candidate;
    return false;
  });
  return found != 0 && plat::SetForegroundWindow(found);
}

bool RunSingleInstanceTool(std::string_view toolName, plat::HWND owner, const std::function<void()>& run) {
  plat::Handle mutex = GetMutex(toolName, 0);
  if (!mutex) {
    (void)ActivatePopupOwnedBy(ReadPopupWindowHandle(toolName));  // nothing to show when it just closed
    return false;
  }
  (void)SavePopupWindowHandle(toolName, owner);  // without the record only the front-bringing is lost
  run();
  EndMutex(mutex);
  (void)SavePopupWindowHandle(toolName, 0);
  return true;
}

}  // namespace svhub4
