// svabmapi's inside: the messaging library's entries and the settings dialog.
#pragma once

#include <memory>

#include "plat/extended_mapi.h"
#include "plat/module.h"
#include "svabcore.h"

namespace svabmapi {
using namespace plat::mapi;

// The messaging library's entries, taken by ordinal; the binding holds the library loaded.
struct Messaging {
  Messaging() = default;
  Messaging(const Messaging&) = delete;
  Messaging& operator=(const Messaging&) = delete;
  ~Messaging();
  plat::HMODULE module = nullptr;
  MAPIInitializeFn initialize = nullptr;
  MAPIUninitializeFn uninitialize = nullptr;
  MAPILogonExFn logon = nullptr;
  MAPIAdminProfilesFn adminProfiles = nullptr;
  MAPIAllocateBufferFn allocate = nullptr;
  MAPIAllocateMoreFn more = nullptr;
  MAPIFreeBufferFn free = nullptr;
  FreeProwsFn freeRows = nullptr;
};
// A binding of "MAPI32.DLL"; null when the library or one of its entries is missing.
std::unique_ptr<Messaging> bindMessaging();

// The settings dialog (resource 101) and its controls.
inline constexpr int kSettingsDialog = 101;
inline constexpr int kProfileList = 1001, kNameEdit = 1002, kServicesEdit = 1003, kUseDefault = 1004,
                     kUseSelected = 1005, kProfileNameLabel = 1006, kServicesLabel = 1007, kNameLabel = 2002,
                     kProfileLabel = 2003;

// Runs the dialog over the service's profile section inside a messaging initialisation of its
// own: S_OK after OK (the name and profile saved), MAPI_E_USER_CANCEL after Cancel or when no
// profile exists; the failure of the initialisation or of the profile administration.
HRESULT settingsDialog(UIParam window, IProfSect* section, FreeBufferFn free);

}  // namespace svabmapi
