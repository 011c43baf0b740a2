// The address book, imaging kit and view-settings bindings of the desktop manager.
#include "view_settings.h"

#include <array>
#include <mutex>
#include <string>

#include "helpers.h"
#include "model_internal.h"
#include "new_faxes.h"
#include "plat/com.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "svhub4_model.h"

namespace svhub4 {

namespace {

// svabook's exports, bound by name at each call.
using OpenAddressBookFn = UABHandle* (*)(uintptr_t parent, const char* profileName, uint32_t flags);
using DisplayAddressBookFn = int32_t (*)(UABHandle* handle, uintptr_t parent);
using CloseAddressBookFn = int32_t (*)(UABHandle* handle);
using GetLastUABErrorFn = uint32_t (*)(UABHandle* handle);

// Binds the svabook address book library at run time, loads the imaging modules, and keeps view
// settings in an ini file and the registry. The address book calls share one mutex-guarded binding
// that counts uses: UabLoadLibrary takes a use, opening, displaying and closing look up their
// export while one is held, and UabFreeLibrary gives it back. RunAddressBookCommand runs the whole
// sequence of load, open, display, close and free. The view mode is stored per folder id, and the
// classic-view test prefers a registry value to the system version.
struct AddressBookBinding {
  std::mutex lock;
  plat::HMODULE module = 0;
  int32_t uses = 0;
};

// The function-local static is built on first use, and the language makes that thread-safe, so no
// start-up order matters.
AddressBookBinding& book() {
  static AddressBookBinding b;
  return b;
}

// The entry while the library holds a use, else null.
template <class Fn>
Fn entry(const char* name) {
  AddressBookBinding& b = book();
  std::lock_guard guard(b.lock);
  if (b.uses <= 0 || !b.module)
    return nullptr;
  return plat::procAddress<Fn>(b.module, name);
}

constexpr const char* kClassicViewKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";

}  // namespace

bool UabLoadLibrary() {
  AddressBookBinding& b = book();
  std::lock_guard guard(b.lock);
  if (b.uses < 0)
    b.uses = 0;
  const plat::HMODULE module = plat::LoadLibrary("svabook.DLL");
  if (!module)
    return false;
  // Every successful load takes one more loader reference, which the matching UabFreeLibrary gives
  // back; a failed load adds no use.
  b.module = module;
  ++b.uses;
  return true;
}

void UabFreeLibrary() {
  AddressBookBinding& b = book();
  std::lock_guard guard(b.lock);
  // The count drops first: from 2 to 1 a loader reference goes and the module stays, from 1 to 0
  // the module is forgotten too. A surplus call goes from 0 to -1 and frees nothing; the next load
  // starts again from 0.
  --b.uses;
  if (b.uses >= 0 && b.module) {
    (void)plat::FreeLibrary(b.module);  // the loader counts its own references
    if (b.uses == 0)
      b.module = 0;
  }
}

UABHandle* UabOpenBook() {
  auto open = entry<OpenAddressBookFn>("OpenAddressBook");
  return open ? open(0, "Profiles", 0) : nullptr;
}

uint32_t UabGetLastError(UABHandle* handle) {
  auto lastError = entry<GetLastUABErrorFn>("GetLastUABError");
  return lastError ? lastError(handle) : 0;
}

uint32_t UabDisplayBook(UABHandle* handle, plat::HWND owner) {
  auto display = entry<DisplayAddressBookFn>("DisplayAddressBook");
  // Without the export, a non-null handle alone counts as shown.
  const bool shown = display ? display(handle, static_cast<uintptr_t>(owner)) != 0 : handle != nullptr;
  return shown ? 0 : UabGetLastError(handle);
}

uint32_t UabCloseBook(UABHandle* handle) {
  auto close = entry<CloseAddressBookFn>("CloseAddressBook");
  const bool closed = close ? close(handle) != 0 : handle != nullptr;
  return static_cast<uint32_t>(closed ? plat::com::S_OK : plat::com::E_FAIL);
}

int UabUseCount() {
  std::lock_guard guard(book().lock);
  return book().uses;
}

uint32_t RunAddressBookCommand() {
  if (UabLoadLibrary()) {
    if (UABHandle* handle = UabOpenBook()) {
      (void)UabDisplayBook(handle, 0);  // a dialog that did not run has already said why
      (void)UabCloseBook(handle);
    }
    UabFreeLibrary();
  }
  return 1;
}

bool LoadImagingKit() {
  namespace img = plat::imaging;
  // Stops at the first module whose own bit is missing from the returned mask, so later ones are
  // not tried.
  for (uint32_t module : {img::kKitKernel, img::kKitDisplay, img::kKitFile, img::kKitImageList})
    if ((img::loadLibraries(module) & module) == 0)
      return false;
  return true;
}

const char* PlaceholderFileName(Placeholder which) {
  switch (which) {
    case Placeholder::SystemFolder:
      return "sys_fol.bmp";
    case Placeholder::UserFolder:
      return "user_fol.bmp";
    case Placeholder::File:
      return "file1.bmp";
  }
  return "";  // unreachable: every placeholder is named above
}

plat::imaging::Bitmap& PlaceholderBitmap(Placeholder which) {
  static std::array<plat::imaging::Bitmap, 3> bitmaps;
  // The enumerator is the index, so its values must stay within 0 to 2.
  return bitmaps[static_cast<size_t>(which)];
}

bool SetViewMode(uint32_t folderId, int mode) {
  char key[9];
  const std::string ini = detail::moduleIniPath();
  const bool written = plat::WritePrivateProfileString("ViewMode", FormatObjectId(folderId, key),
                                                       std::to_string(mode).c_str(), ini.c_str());
  // The profile layer writes through to the file, so the 9x family's cache flush has nothing left to do.
  return written;
}

int GetViewMode(uint32_t folderId) {
  char key[9];
  return static_cast<int>(
      plat::GetPrivateProfileInt("ViewMode", FormatObjectId(folderId, key), 1, detail::moduleIniPath().c_str()));
}

bool IsClassicViewState() {
  plat::RegKey key;
  // A stored value decides, nonzero meaning classic; an unopened key or missing value falls
  // through to the OS code.
  if (key.open(plat::HKEY_CURRENT_USER, kClassicViewKey, plat::access::kKeyRead) == 0)
    if (std::optional<uint32_t> value = key.readDword("ClassicViewState"))
      return *value != 0;
  return GetOsCode() < 19;
}

}  // namespace svhub4
