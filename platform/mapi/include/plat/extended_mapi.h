// Extended messaging of the stand-in mail system (MAPI32.DLL, libmapi32.so, entries by ordinal):
// initialisation, sessions logged on to a profile, profile and message-service administration,
// the buffer allocator, and each session's address book.
//
// Profiles live in the current user's registry under kProfilesKey: one subkey per profile, one
// subkey per message service below it (named by the service UID in 32 hex digits) with the
// values "Service" (the service kind), "DisplayName" and "File" (the address book file, a
// Windows path; empty: the user's default address book data/addressbook/default.wab). The
// Profiles key's value "DefaultProfile" names the default profile.
//
// The one kind of service is kPersonalAddressBook: a personal address book file (plat/wabstore.h)
// whose top container the session's address book shows as a container of the root. Entry ids of
// that address book are 36 bytes: 4 zero flag bytes, the service UID (the provider UID), and
// the file's own 16-byte id (plat/wabstore.h entryId). The root container has no id.
#pragma once

#include <cstdint>

#include "plat/mapi.h"

namespace plat::mapi {

// Logon flags.
inline constexpr uint32_t MAPI_NEW_SESSION = 0x00000002;
inline constexpr uint32_t MAPI_EXPLICIT_PROFILE = 0x00000010;
inline constexpr uint32_t MAPI_EXTENDED = 0x00000020;
inline constexpr uint32_t MAPI_USE_DEFAULT = 0x00000040;
inline constexpr uint32_t MAPI_NO_MAIL = 0x00008000;
inline constexpr uint32_t MAPI_PASSWORD_UI = 0x00020000;
// OpenAddressBook without dialogs.
inline constexpr uint32_t AB_NO_DIALOG = 0x00000001;

inline constexpr HRESULT MAPI_E_NO_ACCESS = hr(0x80070005);

// The stand-in's own properties of a personal address book service.
inline constexpr uint32_t PR_AB_FILE = 0x6700001E;  // the file, a Windows path
inline constexpr char kPersonalAddressBook[] = "PAB";
inline constexpr char kPersonalAddressBookName[] = "Personal Address Book";
inline constexpr char kProfilesKey[] =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows Messaging Subsystem\\Profiles";

// The id bytes of the session's address book.
inline constexpr size_t kAbEntryIdSize = 36;
inline constexpr size_t kAbIdHeader = 20;

// A container's CreateEntry takes the id of its PR_DEF_CREATE_MAILUSER or PR_DEF_CREATE_DL: the
// container's service header and a file id of entry 0 with the type to make.

// --- Interfaces, in their published slot orders ---

struct IMsgServiceAdmin : IUnknown {
  virtual HRESULT GetLastError(HRESULT status, uint32_t flags, MAPIERROR** out) = 0;
  virtual HRESULT GetMsgServiceTable(uint32_t flags, IMAPITable** out) = 0;
  virtual HRESULT CreateMsgService(const char* service, const char* displayName, UIParam window, uint32_t flags) = 0;
  virtual HRESULT DeleteMsgService(const MAPIUID* uid) = 0;
  virtual HRESULT CopyMsgService(const MAPIUID* uid, const char* displayName, const IID* iidFrom, const IID* iidTo,
                                 void* target, UIParam window, uint32_t flags) = 0;
  virtual HRESULT ConfigureMsgService(const MAPIUID* uid, UIParam window, uint32_t flags, uint32_t count,
                                      SPropValue* values) = 0;
  virtual HRESULT OpenProfileSection(const MAPIUID* uid, const IID* iid, uint32_t flags, IMAPIProp** out) = 0;
  virtual HRESULT MsgServiceTransportOrder(uint32_t count, SBinary* uids, uint32_t flags) = 0;
  virtual HRESULT AdminProviders(const MAPIUID* uid, uint32_t flags, IUnknown** out) = 0;
  virtual HRESULT SetPrimaryIdentity(const MAPIUID* uid, uint32_t flags) = 0;
  virtual HRESULT GetProviderTable(uint32_t flags, IMAPITable** out) = 0;
};

struct IProfAdmin : IUnknown {
  virtual HRESULT GetLastError(HRESULT status, uint32_t flags, MAPIERROR** out) = 0;
  virtual HRESULT GetProfileTable(uint32_t flags, IMAPITable** out) = 0;
  virtual HRESULT CreateProfile(const char* name, const char* password, UIParam window, uint32_t flags) = 0;
  virtual HRESULT DeleteProfile(const char* name, uint32_t flags) = 0;
  virtual HRESULT ChangeProfilePassword(const char* name, const char* oldPassword, const char* newPassword,
                                        uint32_t flags) = 0;
  virtual HRESULT CopyProfile(const char* oldName, const char* oldPassword, const char* newName, UIParam window,
                              uint32_t flags) = 0;
  virtual HRESULT RenameProfile(const char* oldName, const char* oldPassword, const char* newName, UIParam window,
                                uint32_t flags) = 0;
  virtual HRESULT SetDefaultProfile(const char* name, uint32_t flags) = 0;
  virtual HRESULT AdminServices(const char* name, const char* password, UIParam window, uint32_t flags,
                                IMsgServiceAdmin** out) = 0;
};

struct IMAPISession : IUnknown {
  virtual HRESULT GetLastError(HRESULT status, uint32_t flags, MAPIERROR** out) = 0;
  virtual HRESULT GetMsgStoresTable(uint32_t flags, IMAPITable** out) = 0;
  virtual HRESULT OpenMsgStore(UIParam window, uint32_t cb, ENTRYID* id, const IID* iid, uint32_t flags,
                               IUnknown** out) = 0;
  virtual HRESULT OpenAddressBook(UIParam window, const IID* iid, uint32_t flags, IAddrBook** out) = 0;
  virtual HRESULT OpenProfileSection(const MAPIUID* uid, const IID* iid, uint32_t flags, IMAPIProp** out) = 0;
  virtual HRESULT GetStatusTable(uint32_t flags, IMAPITable** out) = 0;
  virtual HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID* iid, uint32_t flags, uint32_t* type,
                            IUnknown** out) = 0;
  virtual HRESULT CompareEntryIDs(uint32_t cb1, ENTRYID* id1, uint32_t cb2, ENTRYID* id2, uint32_t flags,
                                  uint32_t* result) = 0;
  virtual HRESULT Advise(uint32_t cb, ENTRYID* id, uint32_t mask, IMAPIAdviseSink* sink, uint32_t* connection) = 0;
  virtual HRESULT Unadvise(uint32_t connection) = 0;
  virtual HRESULT MessageOptions(UIParam window, uint32_t flags, char* addressType, IUnknown* message) = 0;
  virtual HRESULT QueryDefaultMessageOpt(char* addressType, uint32_t flags, uint32_t* count, SPropValue** values) = 0;
  virtual HRESULT EnumAdrTypes(uint32_t flags, uint32_t* count, char*** types) = 0;
  virtual HRESULT QueryIdentity(uint32_t* cb, ENTRYID** id) = 0;
  virtual HRESULT Logoff(UIParam window, uint32_t flags, uint32_t reserved) = 0;
  virtual HRESULT SetDefaultStore(uint32_t flags, uint32_t cb, ENTRYID* id) = 0;
  virtual HRESULT AdminServices(uint32_t flags, IMsgServiceAdmin** out) = 0;
  virtual HRESULT ShowForm(UIParam, IUnknown*, IUnknown*, const IID*, uint32_t, IUnknown*, uint32_t, uint32_t, uint32_t,
                           uint32_t, char*) = 0;
  virtual HRESULT PrepareForm(const IID*, IUnknown*, uint32_t*) = 0;
};

// --- The entries, by ordinal ---

inline constexpr uint16_t kOrdinalLogonEx = 11;
inline constexpr uint16_t kOrdinalAllocateBuffer = 13;
inline constexpr uint16_t kOrdinalAllocateMore = 15;
inline constexpr uint16_t kOrdinalFreeBuffer = 17;
inline constexpr uint16_t kOrdinalAdminProfiles = 19;
inline constexpr uint16_t kOrdinalInitialize = 21;
inline constexpr uint16_t kOrdinalUninitialize = 23;
inline constexpr uint16_t kOrdinalFreeProws = 140;

// MAPIInitialize(reserved record or null): every other call needs one initialisation held.
using MAPIInitializeFn = HRESULT (*)(void* init);
using MAPIUninitializeFn = void (*)();
// MAPILogonEx(window, profile, password, flags, out session): MAPI_E_NOT_INITIALIZED without an
// initialisation, MAPI_E_LOGON_FAILED for a profile that is not there.
using MAPILogonExFn = HRESULT (*)(UIParam window, const char* profile, const char* password, uint32_t flags,
                                  IMAPISession** out);
using MAPIAdminProfilesFn = HRESULT (*)(uint32_t flags, IProfAdmin** out);
using MAPIAllocateBufferFn = HRESULT (*)(uint32_t size, void** out);
using MAPIAllocateMoreFn = HRESULT (*)(uint32_t size, void* root, void** out);
using MAPIFreeBufferFn = uint32_t (*)(void* buffer);
using FreeProwsFn = void (*)(SRowSet* rows);

}  // namespace plat::mapi

// The library's own definitions of the entries (callers load the library and take them by
// ordinal).
extern "C" {
plat::mapi::HRESULT MAPIInitialize(void* init);
void MAPIUninitialize();
plat::mapi::HRESULT MAPILogonEx(plat::mapi::UIParam window, const char* profile, const char* password, uint32_t flags,
                                plat::mapi::IMAPISession** out);
plat::mapi::HRESULT MAPIAdminProfiles(uint32_t flags, plat::mapi::IProfAdmin** out);
plat::mapi::HRESULT MAPIAllocateBuffer(uint32_t size, void** out);
plat::mapi::HRESULT MAPIAllocateMore(uint32_t size, void* root, void** out);
uint32_t MAPIFreeBuffer(void* buffer);
void FreeProws(plat::mapi::SRowSet* rows);
}
