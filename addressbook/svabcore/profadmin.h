// Profile administration (IUABProfAdmin): list, create, delete, copy, rename and edit profiles
// and choose the default one. An operation that fails half-way puts the registry back as it was.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "com.h"
#include "profilestore.h"
#include "svabcore.h"
#include "table.h"

namespace svab {

// The Address Books dialog over a profile's services: true when it ends with OK. It belongs to
// the setup dialogs; until one is installed, the operations that show it answer MAPI_E_NO_SUPPORT.
using AddressBooksDialog = std::function<bool(UIParam window, IUABServiceAdmin* services)>;
void setAddressBooksDialog(AddressBooksDialog dialog);

class ProfileAdmin final : public ComObject<IUABProfAdmin> {
 public:
  static Ref<ProfileAdmin> create(UIParam window) { return Ref<ProfileAdmin>(new ProfileAdmin(window)); }

  HRESULT QueryInterface(const IID& iid, void** out) override;
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return S_OK; }
  HRESULT GetProfileTable(uint32_t flags, IMAPITable** out) override;
  HRESULT CreateProfile(const char* name, UIParam window, uint32_t flags) override;
  HRESULT DeleteProfile(const char* name, uint32_t flags) override;
  HRESULT EditProfile(const char* name, UIParam window, uint32_t flags) override;
  HRESULT CopyProfile(const char* oldName, const char* newName, uint32_t flags) override;
  HRESULT RenameProfile(const char* oldName, const char* newName, uint32_t flags) override;
  HRESULT SetDefaultProfile(const char* name, uint32_t flags) override;
  HRESULT AdminServices(const char* name, uint32_t flags, IUABServiceAdmin** out) override;

 private:
  explicit ProfileAdmin(UIParam window) : m_window(window) {}
  // Reads the profile table; a failed read leaves none, so that nothing stale is answered.
  HRESULT loadProfiles();
  HRESULT readProfiles();
  HRESULT exists(const char* name);
  // The checks a copy or rename makes first: S_OK when newName may be made from oldName.
  HRESULT checkNewName(const char* oldName, const char* newName, uint32_t flags);
  // After those checks, the services of oldName read into a new table (E_FAIL when they cannot be).
  HRESULT servicesForNewName(const char* oldName, const char* newName, uint32_t flags, Ref<TableObject>& table);
  HRESULT deleteProfileKey(const std::string& name);
  // Writes `table` as profile `name` with `undo` captured first; a failed write is undone (the
  // profiles read again) and is the result.
  HRESULT writeUndoable(ProfileUndo& undo, const std::string& name, TableObject& table);

  UIParam m_window;
  Ref<TableObject> m_profiles;
  std::recursive_mutex m_lock;
};

}  // namespace svab
