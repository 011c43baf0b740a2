// DllRegisterServer and DllUnregisterServer: the class, the desktop entry and its approval, the
// data folder's desktop.ini and the folder skeleton, the shell's notices; and their removal.
#include <filesystem>
#include <string>

#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/shell_notify.h"
#include "plat/window.h"
#include "registration.h"
#include "surface_internal.h"
#include "svhub4.h"
#include "svhub4_model.h"

namespace svhub4::surface {

// Writes and removes what makes the extension a COM class and a desktop item. registerServer
// resolves the library path, entry name and folders first, then writes the registry keys built
// from them, and notifies the shell last, when the keys can already be read. It returns at the
// first checked step that fails, whereas unregisterServer carries on past failures, collects them
// in one flag and reports at the end. Both build their key names from the same class id text, so a
// key added to one side needs its counterpart in the other. The two functions declared here reach
// the open windows once the registry work is done.
void refreshAllExplorerWindows();
void postToAllViews(uint32_t message);

namespace {

namespace shell = plat::shell;
using plat::HKEY_CLASSES_ROOT;
using plat::HKEY_LOCAL_MACHINE;

// Ends in a backslash because the class id is appended as a subkey. The approval key below has
// none, since there the class id is the name of a value.
constexpr char kNamespaceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\Namespace\\";
constexpr char kApprovedKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";

std::string classIdText() { return plat::com::guidToString(kSvhub4Clsid); }
std::string base() { return std::string(kRegBase) + "\\"; }

// Creates the key and sets one REG_SZ value; false when either fails.
bool setText(plat::HKEY root, const std::string& key, const char* name, const std::string& value) {
  plat::RegKey k;
  return k.create(root, key, plat::access::kKeyWrite) == 0 && k.writeString(name, value) == 0;
}

// Asks the loaded module for its own path and, if that yields nothing, builds one from the program
// folder: C:\App becomes C:\App\svhub4.dll. False means neither source gave a path.
bool ownPath(std::string& out) {
  char path[520];
  plat::HMODULE self = plat::GetModuleHandle("svhub4.dll");
  if (self && plat::GetModuleFileName(self, path, sizeof path) > 0) {
    out = path;
    return true;
  }
  char folder[520];
  // This return must come before out.back(), which needs a non-empty string.
  if (GetProgramFolder(folder, sizeof folder) <= 0)
    return false;
  out = folder;
  if (out.back() != '\\' && out.back() != '/')
    out += '\\';
  out += "svhub4.dll";
  return true;
}

HRESULT registerServer() {
  const std::string clsid = classIdText();
  const std::string classKey = "CLSID\\" + clsid;
  const std::string rootKey = base() + "Shared\\Common\\My Sorvana";
  {
    plat::RegKey root;
    if (root.create(HKEY_LOCAL_MACHINE, rootKey, plat::access::kKeyWrite) != 0 || root.writeString("CLSID", clsid) != 0)
      return SELFREG_E_CLASS;
    if (IsAdministrator())
      (void)OpenKeyToAllUsers(root.get());  // users who cannot change it still read it
  }
  std::string library;
  // The path goes into both InprocServer32 and DefaultIcon, so registration cannot go on without
  // it.
  if (!ownPath(library))
    return SELFREG_E_CLASS;
  char name[260];
  // The same name labels the class, the desktop entry and the approval value.
  if (GetSorvanaEntryName(name, sizeof name) <= 0)
    return SELFREG_E_CLASS;
  (void)RestoreDataFolderFromIni();  // 0: nothing recorded, the folder stays where it is
  if (!InitSVDB())
    return SELFREG_E_CLASS;
  ResetFolderInitialisation();
  // The result is kept rather than tested at once, so that ShutdownDB runs on success and failure
  // alike.
  const bool folders = InitializeMySorvanaFolder(true, 2);
  ShutdownDB();
  if (!folders)
    return SELFREG_E_CLASS;
  WriteDesktopIni(clsid.c_str());
  // The machine's Windows folder, with its backslash.
  const std::string windows = "C:\\WINDOWS\\";
  // Read after the restore step above, so that a folder it brought back is the one recorded under
  // Settings.
  char dataFolder[520];
  (void)GetSorvanaFolderPath(dataFolder, sizeof dataFolder);

  // An empty name stands for the key's default value.
  struct Value {
    std::string key;
    const char* name;
    std::string data;
  };
  // Apartment threading binds each object to the thread that created it. The default value of
  // shell makes Explore the default verb, and its command differs from Open by the /e switch,
  // which shows the folder tree. The icon value is the library path plus an index, as in
  // C:\App\svhub4.dll,0.
  const Value values[] = {
      {classKey, "", name},
      {classKey + "\\InprocServer32", "", library},
      {classKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {classKey + "\\InprocServer32", "LoadWithoutCOM", ""},
      {classKey + "\\DefaultIcon", "", library + ",0"},
      {classKey + "\\shell", "", "Explore"},
      {classKey + "\\shell\\Open\\command", "", windows + "Explorer.exe ::" + clsid},
      {classKey + "\\shell\\Explore\\command", "", windows + "Explorer.exe /e,::" + clsid},
  };
  for (const Value& v : values)
    if (!setText(HKEY_CLASSES_ROOT, v.key, v.name, v.data))
      return SELFREG_E_CLASS;
  // These keys carry no values; the class id is the name of the innermost key. unregisterServer
  // lists the same four handler names.
  for (const char* handler : {"ContextMenuHandlers", "DataHandler", "DropHandler", "DragDropHandlers"}) {
    plat::RegKey k;
    if (k.create(HKEY_CLASSES_ROOT, classKey + "\\shellex\\" + handler + "\\" + clsid, plat::access::kKeyWrite) != 0)
      return SELFREG_E_CLASS;
  }
  if (!setText(HKEY_CLASSES_ROOT, classKey + "\\Settings", "", dataFolder))
    return SELFREG_E_CLASS;
  {
    plat::RegKey k;
    if (k.create(HKEY_CLASSES_ROOT, classKey + "\\ShellFolder", plat::access::kKeyWrite) != 0 ||
        k.writeBinary("Attributes", {0x00, 0x00, 0x04, 0xA8}) != 0 || k.writeString("HideFolderVerbs", "") != 0 ||
        k.writeString("WantsFORPARSING", "") != 0)
      return SELFREG_E_CLASS;
  }
  if (!setText(HKEY_LOCAL_MACHINE, kNamespaceKey + clsid, "", name))
    return SELFREG_E_CLASS;
  // The machine runs the NT family: the extension is approved.
  if (!setText(HKEY_LOCAL_MACHINE, kApprovedKey, clsid.c_str(), name))
    return SELFREG_E_CLASS;
  // Each key is opened to all users in its own pass, child and parent alike, and a refusal there
  // does not fail the registration.
  for (const char* options : {"Shared\\Common\\Options\\DontShowAgain", "Shared\\Common\\Options"}) {
    plat::RegKey k;
    if (k.create(HKEY_LOCAL_MACHINE, base() + options) != 0)
      return SELFREG_E_CLASS;
    if (IsAdministrator())
      (void)OpenKeyToAllUsers(k.get());  // an ordinary account's run keeps the key's own list
  }
  // Unlike the single-key calls above, a failure here ends the registration.
  if (!OpenDeviceKeysToAllUsers())
    return SELFREG_E_CLASS;

  // Progman is the shell's desktop window. Without it no shell is running to act on the
  // association change.
  const bool desktop = plat::FindWindow("Progman", nullptr) != 0;
  if (desktop)
    shell::SHChangeNotify(shell::SHCNE_ASSOCCHANGED, shell::SHCNF_IDLIST, nullptr, nullptr);
  std::string parent = dataFolder;
  // Cuts the data folder back to its parent: C:\Data\Faxes becomes C:\Data. For C:\Faxes the cut
  // is at 2 and a colon precedes it, so three characters are kept and the result is C:\, because a
  // bare C: would mean the drive's current directory. The test cut > 0 guards the index cut - 1.
  if (const size_t cut = parent.rfind('\\'); cut != std::string::npos)
    parent.resize(cut > 0 && parent[cut - 1] == ':' ? cut + 1 : cut);
  shell::SHChangeNotify(shell::SHCNE_UPDATEDIR, shell::SHCNF_PATHA, parent.c_str(), nullptr);
  if (desktop && GetOsCode() == 19) {
    // The double colon before a class id is the shell's way to name a namespace item that has no
    // file system path.
    const std::string junction = "::" + clsid;
    shell::SHChangeNotify(shell::SHCNE_MKDIR, shell::SHCNF_PATHA, junction.c_str(), nullptr);
    shell::SHChangeNotify(shell::SHCNE_ASSOCCHANGED, shell::SHCNF_IDLIST, nullptr, nullptr);
  }
  refreshAllExplorerWindows();
  return S_OK;
}

// A removal that found nothing to remove is no failure.
bool removed(uint32_t status) { return status == 0 || status == plat::err::kFileNotFound; }

HRESULT unregisterServer() {
  const std::string clsid = classIdText();
  const std::string classKey = "CLSID\\" + clsid;
  bool ok = true;
  char dataFolder[520];
  (void)GetSorvanaFolderPath(dataFolder, sizeof dataFolder);
  // The Windows path is mapped to a host path, because std::filesystem and the attribute calls
  // work on the latter.
  const std::filesystem::path hostFolder = plat::Machine::current().pathFromWindows(dataFolder);
  (void)plat::files::setAttributes(hostFolder, plat::files::kAttributeNormal);  // a folder already gone stays gone
  (void)SaveDataFolderToIni(dataFolder);
  const std::filesystem::path ini = hostFolder / "desktop.ini";
  (void)plat::files::setAttributes(ini, plat::files::kAttributeNormal);
  std::error_code ec;
  // A missing desktop.ini sets no error code, so only a real failure to delete it clears ok.
  std::filesystem::remove(ini, ec);
  if (ec)
    ok = false;

  const std::string sx = classKey + "\\shellex\\";
  // Children stand before their parents because RegDeleteKey refuses a key that still has subkeys.
  // A new subkey must be listed ahead of the key that contains it.
  const std::string keys[] = {classKey + "\\InprocServer32",
                              classKey + "\\DefaultIcon",
                              classKey + "\\Settings",
                              classKey + "\\ShellFolder",
                              sx + "ContextMenuHandlers\\" + clsid,
                              sx + "ContextMenuHandlers",
                              sx + "DragDropHandlers\\" + clsid,
                              sx + "DragDropHandlers",
                              sx + "DataHandler\\" + clsid,
                              sx + "DataHandler",
                              sx + "DropHandler\\" + clsid,
                              sx + "DropHandler",
                              classKey + "\\shellex",
                              classKey + "\\shell\\Open\\command",
                              classKey + "\\shell\\Open",
                              classKey + "\\shell\\Explore\\command",
                              classKey + "\\shell\\Explore",
                              classKey + "\\shell",
                              classKey};
  // The deletion stands left of && so that it runs even when ok is already false; the other way
  // round, the first failure would skip all later keys.
  for (const std::string& key : keys)
    ok = removed(plat::RegDeleteKey(HKEY_CLASSES_ROOT, key.c_str())) && ok;
  {
    // The approval key is shared with other extensions, so only this class's value is deleted. If
    // the key itself is missing, that counts as removed.
    plat::RegKey approved;
    const uint32_t opened = approved.open(HKEY_LOCAL_MACHINE, kApprovedKey, plat::access::kKeySetValue);
    if (opened == 0)
      ok = removed(approved.deleteValue(clsid)) && ok;
    else
      ok = removed(opened) && ok;
  }
  ok = removed(plat::RegDeleteKey(HKEY_LOCAL_MACHINE, (kNamespaceKey + clsid).c_str())) && ok;
  DeleteTempFolder();
  // Counterpart of the MKDIR notice at registration, sent after the keys are gone.
  if (plat::FindWindow("Progman", nullptr) && GetOsCode() == 19) {
    const std::string junction = "::" + clsid;
    shell::SHChangeNotify(shell::SHCNE_RMDIR, shell::SHCNF_PATHA, junction.c_str(), nullptr);
    shell::SHChangeNotify(shell::SHCNE_ASSOCCHANGED, shell::SHCNF_IDLIST, nullptr, nullptr);
  }
  // Windows holding a hub view get the leave message; an explore window without one is refreshed
  // instead.
  postToAllViews(SVHUB4_LEAVE_MSG);
  return ok ? S_OK : E_UNEXPECTED;
}

}  // namespace
}  // namespace svhub4::surface

// The code handed to guardExport is the one registerServer returns for its own failures.
extern "C" plat::com::HRESULT DllRegisterServer() {
  return plat::guardExport(plat::com::SELFREG_E_CLASS, [] { return svhub4::surface::registerServer(); });
}

extern "C" plat::com::HRESULT DllUnregisterServer() {
  return plat::guardExport(plat::com::E_UNEXPECTED, [] { return svhub4::surface::unregisterServer(); });
}
