// The personal address book as the messaging platform's object model: an address book whose
// root container holds the file's top container, containers with contents and hierarchy tables,
// mail users and distribution lists, all read from the address book file (plat/wabstore.h).
// Buffers it hands out come from its own chained allocator (the three functions below).
#pragma once

#include <filesystem>

#include "plat/mapi.h"

namespace plat::wab {

// The columns of every table and the values of every entry.
inline constexpr uint32_t PR_EMAIL_ADDRESS = 0x3003001E;
inline constexpr uint32_t PR_BUSINESS_FAX_NUMBER = 0x3A24001E;
inline constexpr uint32_t PR_HOME_FAX_NUMBER = 0x3A25001E;
// A list's containers (the one that holds it), multi-valued binary.
inline constexpr uint32_t PR_WAB_DL_PARENTS = 0x800B1102;

// The address book's allocator: a root block, a block chained to a root, and freeing a root with
// its chain (E_INVALIDARG for a block that is not a root).
mapi::HRESULT allocateBuffer(uint32_t size, void** out);
mapi::HRESULT allocateMore(uint32_t size, void* root, void** out);
mapi::HRESULT freeBuffer(void* block);

// Opens the address book over the file at `path` (made when missing): the address book with one
// reference. MAPI_E_NOT_FOUND when the file cannot be had, MAPI_E_CORRUPT_DATA for a damaged one.
mapi::HRESULT openAddressBook(const std::filesystem::path& path, mapi::IAddrBook** out);

// ---- The personal address book library (libwab32.so, "WAB32.DLL"), loaded by name ----

// The object WABOpen hands out beside the address book: its allocator, as the address book's
// users free what it gives them.
struct IWABObject : mapi::IUnknown {
  virtual mapi::HRESULT GetLastError(mapi::HRESULT status, uint32_t flags, mapi::MAPIERROR** out) = 0;
  virtual mapi::HRESULT AllocateBuffer(uint32_t size, void** out) = 0;
  virtual mapi::HRESULT AllocateMore(uint32_t size, void* root, void** out) = 0;
  virtual mapi::HRESULT FreeBuffer(void* block) = 0;
};

// What WABOpen is given: size 16; the parent window; the file (a Windows path; null or empty:
// the user's default address book); flags.
struct WabParam {
  uint32_t size;
  uint32_t window;
  const char* fileName;
  uint32_t flags;
};
inline constexpr uint32_t kWabEnableProfiles = 0x00400000;

// WABOpen(out address book, out WAB object, parameters or null, reserved): both with one
// reference. Without a file the user's default address book of the machine is opened
// (data/addressbook/default.wab). E_INVALIDARG for a missing out pointer or a parameter record of
// another size; the open's failure otherwise (MAPI_E_NOT_FOUND, MAPI_E_CORRUPT_DATA).
using WABOpenFn = mapi::HRESULT (*)(mapi::IAddrBook** book, IWABObject** object, WabParam* param, uint32_t reserved);

}  // namespace plat::wab
