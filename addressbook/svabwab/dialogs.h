// svabwab's two dialogs: the service settings ("Add/Edit Windows Address Book") and the choice of
// the kind of a new entry ("New Entry").
#pragma once

#include <cstdint>
#include <vector>

#include "svabprov.h"

namespace svabwab {
using namespace plat::mapi;

inline constexpr int kSettingsDialog = 101, kNewEntryDialog = 102;
inline constexpr int kBrowseButton = 1000, kPathBox = 1001, kNameEdit = 1002, kEntryTypeLabel = 1003,
                     kEntryTypeList = 1004, kNameLabel = 2001, kPathLabel = 2002;

// The settings over the service's profile section: S_OK after OK (name and path saved),
// MAPI_E_USER_CANCEL otherwise. `free` frees what the section answers.
HRESULT settingsDialog(UIParam window, IProfSect* section, FreeBufferFn free);

// The kind of a new entry: S_OK with the template of the chosen kind (the provider's id, in core
// memory: *cb and *id; none when the provider's default container has none), MAPI_E_USER_CANCEL
// when the dialog is cancelled.
HRESULT newEntryDialog(svabprov::ProviderAddressBook& book, UIParam window, uint32_t* cb, ENTRYID** id);

}  // namespace svabwab
