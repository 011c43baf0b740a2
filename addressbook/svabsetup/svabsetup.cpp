// svabsetup: opens the address book profile editor for the suite's profile "Profiles", setting
// the profile up first when it does not exist. Its own dialog ("Profile Setting") is never shown.
#include <cstdint>
#include <string>

#include "plat/export_guard.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"

namespace {

using HRESULT = int32_t;
struct UABHandle;
using DisplayAdminProfilesFn = int32_t (*)(uintptr_t, const char*);
using OpenAddressBookFn = UABHandle* (*)(uintptr_t, const char*, uint32_t);
using CloseAddressBookFn = int32_t (*)(UABHandle*);
using GetLastUABErrorFn = HRESULT (*)(UABHandle*);

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x8004010F);
constexpr const char* kProfile = "Profiles";
constexpr const char* kProductKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{C41F7E23-95D0-4B8A-8E12-3F7C60B9D581}";
constexpr int kProfileButton = 1000;
constexpr const char* kCouldNotOpen = "Could not open address book.";  // string 20

// svabook, loaded by name with a use count; each export is looked up at every call.
class BookBinding {
 public:
  bool load() {
    m_lib = plat::LoadLibrary("svabook.DLL");
    return m_lib != nullptr;
  }
  ~BookBinding() {
    if (m_lib)
      plat::FreeLibrary(m_lib);
  }
  HRESULT displayAdminProfiles(plat::HWND window) {
    auto fn = entry<DisplayAdminProfilesFn>("DisplayAdminProfiles");
    if (!fn)
      return 0;
    return fn(window, kProfile) ? 0 : lastError();
  }
  UABHandle* openBook() {
    auto fn = entry<OpenAddressBookFn>("OpenAddressBook");
    return fn ? fn(0, kProfile, 0) : nullptr;
  }
  void close(UABHandle* h) {
    if (auto fn = entry<CloseAddressBookFn>("CloseAddressBook"))
      (void)fn(h);  // always 1
  }
  HRESULT lastError() {
    auto fn = entry<GetLastUABErrorFn>("GetLastUABError");
    return fn ? fn(nullptr) : 0;
  }

 private:
  template <class Fn>
  Fn entry(const char* name) {
    return m_lib ? plat::procAddress<Fn>(m_lib, name) : nullptr;
  }
  plat::HMODULE m_lib = nullptr;
};

std::string productName() {
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kProductKey) != 0)
    return {};
  std::string name = key.readString("BaseName").value_or("");
  if (name.size() > 259)
    name.resize(259);
  return name;
}

void profileAction(BookBinding& book, plat::HWND window) {
  HRESULT status = book.displayAdminProfiles(window);
  if (status >= 0)
    return;
  if (status == kNotFound) {
    if (UABHandle* h = book.openBook()) {
      book.close(h);
      status = book.displayAdminProfiles(window);
    } else {
      status = book.lastError();
    }
  }
  if (status < 0) {
    const std::string caption = productName();
    (void)plat::MessageBox(window, kCouldNotOpen, caption.empty() ? nullptr : caption.c_str(),
                           plat::mb::kOk | plat::mb::kIconExclamation);
  }
}

int run() {
  using K = plat::ui::ControlKind;
  const plat::ui::DialogTemplate tmpl{"Profile Setting",
                                      120,
                                      50,
                                      "MS Sans Serif",
                                      8,
                                      {{K::kButton, kProfileButton, "Profile", 7, 20, 50, 14, 0},
                                       {K::kButton, plat::ui::kIdCancel, "Close", 63, 20, 50, 14, 0}}};
  BookBinding book;
  auto dialog = plat::ui::Dialog::create(tmpl, 0, [&](plat::ui::Dialog& d, const plat::ui::Notification& n) {
    if (n.code == plat::ui::Notify::kInit) {
      (void)plat::ui::showWindow(d.hwnd(), plat::ui::sw::kHide);
      // Without svabook every call finds status 0 and the program ends without a message.
      (void)book.load();
      return true;
    }
    if (n.code == plat::ui::Notify::kClicked && n.id == kProfileButton) {
      profileAction(book, d.hwnd());
      return true;
    }
    return false;
  });
  if (!dialog)
    return 1;
  // What the dialog posts to itself once it is made: the profile action, then the end.
  profileAction(book, dialog->hwnd());
  dialog->end(plat::ui::kIdCancel);
  (void)dialog->runModal();
  return 0;
}

}  // namespace

int main() {
  return plat::guardExport(1, [] { return run(); });
}
