// The handle, the binding of svabcore, OpenAddressBook with its set-up fallback, the profile
// functions and the help rule.
#include <cstdio>
#include <filesystem>

#include "common.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/ui.h"
#include "plat/window.h"

namespace fs = std::filesystem;

namespace svabook {

namespace {
// Keeps the process-wide state, loads SVABCORE.dll on demand and wraps an opened profile in a
// handle that callers hold. One singleton ties this together: a new handle's pointer joins the
// live set, validity is membership in that set, and freeing the last handle also unloads the
// library. Opening tries the given profile first, then offers a set-up dialog whose Windows
// Address Book file goes into a new profile, and logs on once more. Interfaces obtained from a
// loaded library are released before that library is freed.
constexpr const char* kCommonKey = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr const char* kProfilesWabKey = "Software\\Tarvex\\Sorvana4\\Shared\\UAB Profiles\\WAB";
constexpr const char* kWabDllKey = "Software\\Microsoft\\WAB\\DLLPath";
constexpr size_t kMaxPath = 259;
constexpr uint32_t kOpenOwnFlags = UAB_USE_DEFAULT | UAB_LOGON_UI;
constexpr uint32_t kSpecNoDelete = 0x1, kSpecNoProperties = 0x2;
}  // namespace

// A function-local static is built on the first call, so no use can come before its construction.
State& state() {
  static State s;
  return s;
}

// Answers true at once while the library stays bound. A failure is not remembered, so the next
// call tries again. A successful bind is balanced by unbindWhenIdle, called directly or through
// freeHandle.
bool bind() {
  Binding& b = state().core;
  if (b.module)
    return true;
  plat::HMODULE module = plat::LoadLibrary("SVABCORE.dll");
  if (!module)
    return false;
  // The pointers are gathered in a local and copied to the state only when all six were found. A
  // non-null module in the state therefore also means that every entry point can be called.
  Binding made;
  made.module = module;
  made.open = plat::procAddress<UABOpenFn>(module, "UABOpen");
  made.adminProfiles = plat::procAddress<UABAdminProfilesFn>(module, "UABAdminProfiles");
  made.allocateBuffer = plat::procAddress<AllocateBufferFn>(module, "UABAllocateBuffer");
  made.allocateMore = plat::procAddress<UABAllocateMoreFn>(module, "UABAllocateMore");
  made.freeBuffer = plat::procAddress<FreeBufferFn>(module, "UABFreeBuffer");
  made.freeProws = plat::procAddress<UABFreeProwsFn>(module, "UABFreeProws");
  // A library without every entry point is no svabcore we can use: it is let go at once.
  if (!made.open || !made.adminProfiles || !made.allocateBuffer || !made.allocateMore || !made.freeBuffer ||
      !made.freeProws) {
    plat::FreeLibrary(module);
    return false;
  }
  b = made;
  return true;
}

// The live set counts handles only, so a caller that holds other svabcore interfaces must release
// them before calling this. The whole binding is cleared after the unload because bind tests just
// the module and would otherwise take pointers into the freed library as usable.
void unbindWhenIdle() {
  State& s = state();
  if (!s.live.empty() || !s.core.module)
    return;
  plat::FreeLibrary(s.core.module);
  s.core = Binding{};
}

// Only the pointer's value is looked up and nothing is read through it, so a pointer to a handle
// already deleted can be tested without touching its memory.
bool isValid(const UABHandle* h) { return h && state().live.count(h) != 0; }

// The handle is live before any logon, with both interfaces still null. While it exists
// unbindWhenIdle leaves the library loaded; a failed logon has to give it back through freeHandle.
UABHandle* allocateHandle() {
  auto* h = new (std::nothrow) UABHandle{};
  if (h)
    state().live.insert(h);
  return h;
}

// The order matters. The interfaces go first, while the library that holds their code is still
// loaded; then the handle leaves the live set and is deleted; the unload check comes last, when
// the set may have become empty.
void freeHandle(UABHandle* h) {
  if (!isValid(h))
    return;
  if (h->addressBook)
    h->addressBook->Release();
  if (h->session)
    h->session->Release();
  state().live.erase(h);
  delete h;
  unbindWhenIdle();
}

// A valid handle is borrowed, null is replaced by a new logon that this object owns, and any other
// pointer leaves the object empty. Opening can fail as well, so users test the object before they
// call get.
UsedHandle::UsedHandle(UABHandle* given, UIParam parent) {
  if (isValid(given)) {
    m_handle = given;
    return;
  }
  if (given)
    return;  // something that is no handle is refused, not replaced
  m_handle = OpenAddressBook(parent, nullptr, kOpenOwnFlags);
  m_own = m_handle != nullptr;
}

UsedHandle::~UsedHandle() {
  if (!m_own)
    return;
  // The result is copied out before the free, because the free deletes the handle that holds it.
  // GetLastUABError with null can then still report it.
  state().lastResult = m_handle->lastResult;
  freeHandle(m_handle);
}

const std::string& helpFilePath() {
  std::string folder;
  plat::RegKey common;
  if (common.open(plat::HKEY_LOCAL_MACHINE, kCommonKey) == 0)
    folder = common.readString("ProgramFolder").value_or("");
  std::string name = text(str::kHelpName);
  if (name.empty())
    name = "SvFax.hlp";
  // Without a registered folder the path is just a backslash and the name. The returned reference
  // is to the string in the state, which the next call overwrites.
  std::string path = folder + "\\" + name;
  if (path.size() > kMaxPath)
    path.resize(kMaxPath);
  state().helpPath = path;
  return state().helpPath;
}

// For dialog 129 and control 1001 the sum is 0x80000000 + 0x810000 + 0x3E9 = 0x808103E9. OK and
// Cancel give the same topic whatever dialog is passed.
uint32_t helpId(int dialog, int control) {
  if (control == plat::ui::kIdOk)
    return 0x80690001u;
  if (control == plat::ui::kIdCancel)
    return 0x80650002u;
  return 0x80000000u + static_cast<uint32_t>(dialog) * 65536u + static_cast<uint32_t>(control);
}

void showHelp(const plat::ui::Dialog& d, int control, const std::vector<std::pair<int, uint32_t>>& table) {
  if (control == -1)
    return;
  std::vector<uint32_t> pairs;
  for (const auto& [id, topic] : table) {
    pairs.push_back(static_cast<uint32_t>(id));
    pairs.push_back(topic);
  }
  // WinHelp reads the flat array of control and topic until it meets a zero, so a table of two
  // controls becomes six numbers.
  pairs.push_back(0);
  pairs.push_back(0);
  (void)plat::ui::winHelp(d.hwnd(), helpFilePath(), plat::ui::help::kWmHelp, control, pairs.data());
}

// A property that could not be delivered comes back with an error type in its tag, and its value
// is then no string. Comparing the whole tag, type included, keeps such a value from being read as
// a pointer.
std::string textOf(const SPropValue* values, uint32_t count, size_t column, uint32_t tag) {
  if (!values || column >= count || values[column].ulPropTag != tag || !values[column].Value.lpszA)
    return {};
  return values[column].Value.lpszA;
}

namespace {

// A key that does not open and a value that is not there both read as the empty string, so callers
// need a single test for their fallback.
std::string readKeyString(plat::HKEY root, const std::string& path, const std::string& name) {
  plat::RegKey key;
  if (key.open(root, path) != 0)
    return {};
  return key.readString(name).value_or("");
}

// Creates the folders of a Windows path from the root down; false when one cannot be made.
bool createFolderChain(const std::string& path) {
  const plat::Machine& machine = plat::Machine::current();
  std::string prefix;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('\\', at);
    if (end == std::string::npos)
      end = path.size();
    const std::string part = path.substr(at, end - at);
    // The prefix grows by one part per round: "C:\Data\Fax" gives "C:", then "C:\Data", then
    // "C:\Data\Fax". The first part gets no backslash in front. Empty parts, from a leading,
    // doubled or trailing backslash, stay in the prefix but create nothing.
    prefix += (prefix.empty() && at == 0 ? "" : "\\") + part;
    at = end + 1;
    if (part.empty())
      continue;
    // A drive is looked up with its backslash, since "C:" alone means the current folder of that
    // drive on Windows.
    const fs::path where = machine.pathFromWindows(part.back() == ':' ? prefix + "\\" : prefix);
    auto isFolder = [&] {
      auto a = plat::files::attributes(where);
      return a.ok() && (*a & plat::files::kAttributeDirectory);
    };
    if (part.back() == ':') {
      // A drive is there on every machine; its folder is made on first use.
      if (!isFolder() && !plat::files::createDirectories(where).ok())
        return false;
      continue;
    }
    if (isFolder())
      continue;
    if (!plat::files::createDirectory(where).ok())
      return false;
  }
  return true;
}

// A new Windows Address Book file in the user's application-data folder; its path, or empty.
std::string createWabFile() {
  const std::string appData = readKeyString(plat::HKEY_CURRENT_USER, text(str::kShellFolders), text(str::kAppData));
  const std::string suite = readKeyString(plat::HKEY_LOCAL_MACHINE, kCommonKey, "ApplicationDataFolder");
  std::string folder = appData;
  // The separator is added only where it is lacking, so "C:\Data" and "C:\Data\" lead to the same
  // path. An empty folder gets none.
  if (!folder.empty() && folder.back() != '\\')
    folder += '\\';
  folder += suite;
  if (!createFolderChain(folder))
    return {};
  std::string user = plat::currentAccount();
  if (user.empty())
    user = text(str::kDefaultUser);
  std::string path = folder + "\\" + user + text(str::kWabExtension);
  if (path.size() > kMaxPath)
    path.resize(kMaxPath);

  bool created = false;
  std::string library = readKeyString(plat::HKEY_LOCAL_MACHINE, kWabDllKey, "");
  if (library.empty())
    library = "WAB32.DLL";
  if (plat::HMODULE wab = plat::LoadLibrary(library.c_str())) {
    if (auto wabOpen = plat::procAddress<WABOpenFn>(wab, "WABOpen")) {
      WabParam param{16, 0, path.c_str(), 0};
      IAddrBook* book = nullptr;
      IUnknown* object = nullptr;
      created = wabOpen(&book, &object, &param, 0) == S_OK;
      // Whatever objects came back are released even when the status is a failure, and before
      // FreeLibrary, because their code lives in that library.
      if (book)
        book->Release();
      if (object)
        object->Release();
    }
    plat::FreeLibrary(wab);
  }
  // The path is remembered also when the library could not make the file.
  plat::RegKey profiles;
  if (profiles.create(plat::HKEY_CURRENT_USER, kProfilesWabKey) == 0)
    (void)profiles.writeString("WAB File Name", path);  // the profile takes the path either way
  return created ? path : std::string();
}

enum class SetupEnd { kCancel, kOk };

// The "Setup Windows Address Book" dialog: the WAB file to use, or nothing.
std::string runSetupDialog() {
  const plat::ui::DialogTemplate* tmpl = dialogTemplate(kSetupDialog);
  if (!tmpl)
    return {};
  // The handler fills this by reference while runModal runs. It stays empty when OK is clicked
  // with no file selected or when the new file could not be made, and the caller takes empty as no
  // set-up.
  std::string result;
  auto handler = [&](plat::ui::Dialog& d, const plat::ui::Notification& n) -> bool {
    const std::vector<std::pair<int, uint32_t>> helpTable = {
        {plat::ui::kIdOk, helpId(kSetupDialog, plat::ui::kIdOk)},
        {plat::ui::kIdCancel, helpId(kSetupDialog, plat::ui::kIdCancel)},
        {kSetupList, helpId(kSetupDialog, kSetupList)},
        {kSetupCreateNew, helpId(kSetupDialog, kSetupCreateNew)},
        {kSetupSelectExisting, helpId(kSetupDialog, kSetupSelectExisting)}};
    switch (n.code) {
      case plat::ui::Notify::kInit: {
        const std::string current = readKeyString(plat::HKEY_CURRENT_USER, text(str::kWabFileKey), "");
        // With a file already registered the dialog proposes it; without one, creating a new file
        // is the only choice left enabled.
        if (!current.empty()) {
          d.edit(kSetupList)->addItem(current);
          d.edit(kSetupList)->selection = 0;
          d.edit(kSetupList)->text = current;
          d.setCheck(kSetupSelectExisting, 1);
          d.setCheck(kSetupCreateNew, 0);
        } else {
          d.setCheck(kSetupCreateNew, 1);
          d.setCheck(kSetupSelectExisting, 0);
          d.enable(kSetupSelectExisting, false);
          d.enable(kSetupList, false);
        }
        (void)plat::SetForegroundWindow(d.hwnd());
        return true;
      }
      case plat::ui::Notify::kClicked:
        if (n.id == kSetupCreateNew || n.id == kSetupSelectExisting) {
          d.enable(kSetupList, d.checked(kSetupSelectExisting) == 1);
          return true;
        }
        if (n.id == plat::ui::kIdOk) {
          if (d.checked(kSetupSelectExisting) == 1) {
            const plat::ui::Control* list = d.control(kSetupList);
            if (list && list->selection >= 0 && list->selection < static_cast<int>(list->items.size()))
              result = list->items[list->selection];
          } else {
            result = createWabFile();
          }
          d.end(plat::ui::kIdOk);
          return true;
        }
        return false;
      case plat::ui::Notify::kHelp:
        showHelp(d, n.id, helpTable);
        return true;
      default:
        return false;
    }
  };
  auto dialog = plat::ui::Dialog::create(*tmpl, 0, handler);
  if (!dialog)
    return {};
  // openAddressBook finds a running set-up dialog by this very caption, so both places must use
  // the same string resource.
  dialog->setCaption(text(str::kSetupTitle));
  if (dialog->runModal() != plat::ui::kIdOk)
    return {};
  return result;
}

// Logs on to the profile through svabcore into the handle.
HRESULT logOn(UABHandle* h, UIParam parent, const char* profileName, uint32_t flags) {
  return state().core.open(parent, profileName, flags, 0, 0, 0, &h->addressBook, &h->session);
}

UABHandle* openAddressBook(UIParam parent, const char* profileName, uint32_t flags) {
  State& s = state();
  if (plat::HWND open = plat::FindWindow(kDialogClass, text(str::kSetupTitle).c_str())) {
    (void)plat::ShowWindow(open, plat::ui::sw::kShowNormal);
    (void)plat::SetForegroundWindow(open);
    s.lastResult = 1;
    return nullptr;
  }
  // This failure remains the result when no handle could be allocated or svabcore could not be
  // bound. A logon that did run replaces it with its own status.
  HRESULT working = E_FAIL;
  if (UABHandle* h = allocateHandle()) {
    if (!bind()) {
      freeHandle(h);
    } else {
      working = logOn(h, parent, profileName, flags);
      if (!failed(working)) {
        s.lastResult = working;
        h->lastResult = working;
        return h;
      }
      freeHandle(h);
    }
  }

  // No usable profile: offer to set up a Windows Address Book file and make the profile for it.
  UABHandle* h = allocateHandle();
  if (!h) {
    s.lastResult = working;
    return nullptr;
  }
  // The second handle is allocated before the dialog and CreateProfile run. CreateProfile ends
  // with unbindWhenIdle, and this live handle keeps the library loaded for the logon that follows.
  bool opened = false;
  const std::string wabFile = runSetupDialog();
  if (!wabFile.empty()) {
    SPropValue configuration{};
    configuration.ulPropTag = PR_UAB_SOURCE;
    configuration.Value.lpszA = const_cast<char*>(wabFile.c_str());
    UABServiceSpec spec{};
    std::snprintf(spec.serviceName, sizeof spec.serviceName, "%s", "WAB");
    spec.flags = kSpecNoDelete;
    spec.configuration = &configuration;
    if (CreateProfile(profileName, 1, &spec) && bind()) {
      if (h->addressBook) {
        h->addressBook->Release();
        h->addressBook = nullptr;
      }
      working = logOn(h, parent, profileName, flags);
      opened = !failed(working);
    }
  }
  // Written last because CreateProfile sets the process-wide result too. Callers see the status of
  // the latest logon, which is the first attempt's when the set-up came to nothing.
  s.lastResult = working;
  if (opened) {
    h->lastResult = working;
    return h;
  }
  freeHandle(h);
  return nullptr;
}

int32_t createProfile(const char* profileName, uint32_t count, const UABServiceSpec* services) {
  State& s = state();
  // A count of zero with null services is accepted and makes a profile without services.
  if (!profileName || !*profileName || (count && !services)) {
    s.lastResult = E_INVALIDARG;
    return 0;
  }
  if (!bind())
    return 0;
  Own<IUABProfAdmin> admin;
  HRESULT h = s.core.adminProfiles(0, admin.put());
  Own<IUABServiceAdmin> serviceAdmin;
  if (!failed(h))
    h = admin->CreateProfile(profileName, 0, 0);
  if (!failed(h))
    h = admin->AdminServices(profileName, 0, serviceAdmin.put());
  // The first failing service ends the loop, and its status becomes the last result.
  for (uint32_t i = 0; i < count && !failed(h); ++i) {
    const UABServiceSpec& spec = services[i];
    // The name is read within its 32 bytes, terminated or not.
    std::string name(spec.serviceName, strnlen(spec.serviceName, sizeof spec.serviceName));
    // The record numbers its flag bits in its own way, so the two known bits are translated one by
    // one and other bits are dropped.
    uint32_t coreFlags = 0;
    if (spec.flags & kSpecNoDelete)
      coreFlags |= SERVICE_NO_DELETE;
    if (spec.flags & kSpecNoProperties)
      coreFlags |= SERVICE_NO_PROPERTIES;
    const char* source = spec.configuration ? spec.configuration->Value.lpszA : nullptr;
    h = serviceAdmin->CreateMsgService(name.c_str(), "", source, coreFlags, 0, 0);
  }
  s.lastResult = h;
  // Both interfaces are released by hand here. Their destructors would run only after
  // unbindWhenIdle, when svabcore may already be unloaded.
  serviceAdmin.reset();
  admin.reset();
  unbindWhenIdle();
  return failed(h) ? 0 : 1;
}

int32_t displayAdminProfiles(UIParam parent, const char* profileName) {
  State& s = state();
  if (!bind())
    return 0;
  Own<IUABProfAdmin> admin;
  HRESULT h = s.core.adminProfiles(1, admin.put());
  if (!failed(h))
    h = admin->EditProfile(profileName, parent, 0);
  s.lastResult = h;
  admin.reset();
  unbindWhenIdle();
  // A cancel counts as success for the caller, while the last result keeps the cancel code.
  if (h == MAPI_E_USER_CANCEL)
    return 1;
  return failed(h) ? 0 : 1;
}

}  // namespace
}  // namespace svabook

using namespace svabook;

extern "C" {

UABHandle* OpenAddressBook(UIParam parent, const char* profileName, uint32_t flags) {
  return plat::guardExport<UABHandle*>(nullptr, [&]() -> UABHandle* {
    // The resources come first because opening needs the set-up dialog's title at once, and its
    // template later.
    registerOwnResources();
    return openAddressBook(parent, profileName, flags);
  });
}

int32_t CloseAddressBook(UABHandle* handle) {
  plat::guardExportVoid([&] { freeHandle(handle); });
  return 1;
}

HRESULT GetLastUABError(UABHandle* handle) { return isValid(handle) ? handle->lastResult : state().lastResult; }

int32_t CreateProfile(const char* profileName, uint32_t count, const UABServiceSpec* services) {
  return plat::guardExport<int32_t>(0, [&] { return createProfile(profileName, count, services); });
}

int32_t DisplayAdminProfiles(UIParam parent, const char* profileName) {
  return plat::guardExport<int32_t>(0, [&] { return displayAdminProfiles(parent, profileName); });
}

}  // extern "C"
