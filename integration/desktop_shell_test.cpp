// The desktop manager's shell surface on a machine laid out by `svmachine layout`, against the
// database server: regsvr32 registers svhub4 and removes it again (the registry and the data
// folder compared before and after), the namespace reached through the desktop folder, and the
// menu and the clipboard on received faxes. Each case is a process of its own, as ctest runs
// them: the database client keeps one machine's server for the life of a process.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "database_records.h"
#include "item_ids.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/com.h"
#include "plat/ole.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/shell_namespace.h"
#include "plat/sync.h"
#include "plat/ui.h"
#include "svhub4_model.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace com = plat::com;
namespace ns = plat::shell::ns;
namespace ole = plat::ole;
using svtest::eventually;

constexpr char kClsid[] = "{7D2E9C51-4A38-43F1-B6D7-2E5F81C3A940}";
const std::string kBase = svhub4::kRegBase;

// Every key and value below a root, as "key" and "key|value=type:bytes" lines.
void walk(plat::HKEY root, const std::string& path, std::set<std::string>& out) {
  plat::RegKey k;
  if (k.open(root, path) != 0)
    return;
  out.insert(path);
  for (const std::string& value : k.valueNames()) {
    uint32_t type = 0, size = 0;
    (void)plat::RegQueryValueEx(k.get(), value.c_str(), nullptr, &type, nullptr, &size);
    std::vector<uint8_t> data(size);
    (void)plat::RegQueryValueEx(k.get(), value.c_str(), nullptr, &type, data.data(), &size);
    std::string line = path + "|" + value + "=" + std::to_string(type) + ":";
    line.append(data.begin(), data.begin() + size);
    out.insert(line);
  }
  for (const std::string& sub : k.subKeyNames())
    walk(root, path.empty() ? sub : path + "\\" + sub, out);
}

// Key names are compared without regard to case, as the registry does: the lines are lower-cased.
std::set<std::string> registry() {
  std::set<std::string> walked, out;
  walk(plat::HKEY_LOCAL_MACHINE, "", walked);
  for (const std::string& line : walked)
    out.insert(plat::toLowerAscii(line));
  return out;
}

std::set<std::string> minus(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const std::string& s : a)
    if (!b.contains(s))
      out.insert(s);
  return out;
}

bool startsWith(const std::string& s, const std::string& prefix) { return plat::startsWithNoCase(s, prefix); }
bool holds(const std::set<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (plat::equalNoCase(l, line))
      return true;
  return false;
}

using ITEMIDLIST = ns::ITEMIDLIST;
std::string text(ns::STRRET& name, const ITEMIDLIST* item) { return ns::strretText(&name, item).value_or("?"); }

class DesktopShell : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    auto layout = svtest::ChildProcess::spawn({std::string(SORVANA_BIN_DIR) + "/svmachine", "layout"});
    ASSERT_EQ(layout.wait(60000), 0);
    data = machine().dataDir() / "My Sorvana";
    // A fax device as its installation registers it, so that the fax folders are made.
    plat::RegKey device;
    ASSERT_EQ(device.create(plat::HKEY_LOCAL_MACHINE, kBase + "\\Devices\\T1"), 0);
    ASSERT_EQ(device.writeString("MDL", "MFC-TT1"), 0);
    for (const char* driver : {"PrinterDriver", "FaxDriver"})
      ASSERT_EQ(device.writeString(driver, "drv"), 0);
  }
  void TearDown() override {
    for (ns::IShellFolder* f : held)
      f->Release();
    if (initialised)
      com::CoUninitialize();
    while (svhub4::SvDbOpenCount() > 0)
      svhub4::ShutdownDB();
    svhub4::UnnitializeEnv();
    if (dbtest::serverWindow()) {
      auto stop = svtest::ChildProcess::spawn({(machine().programDir() / "svdbserver").string(), "/x"});
      EXPECT_EQ(stop.wait(), 0);
      EXPECT_TRUE(eventually([] { return dbtest::serverWindow() == 0; }));
    }
    MachineFixture::TearDown();
  }
  static int regsvr32(const std::string& arguments) {
    plat::ProcessInformation pi;
    if (!plat::CreateProcess(nullptr, ("regsvr32.exe /s " + arguments).c_str(), plat::kCreateNewConsole, nullptr, &pi))
      return -1;
    if (plat::waitForSingleObject(pi.process, 60000) != plat::wait::kObject0)
      return -2;
    uint32_t code = 1;
    (void)plat::GetExitCodeProcess(pi.process, &code);
    return static_cast<int>(code);
  }
  std::set<std::string> files() const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(data, ec))
      out.insert(std::filesystem::relative(e.path(), data).string());
    return out;
  }
  // The namespace's root bound through the desktop folder, and one of its folders by name.
  ns::IShellFolder* desktopFolder() {
    if (!initialised) {
      EXPECT_EQ(com::CoInitialize(nullptr), com::S_OK);
      initialised = true;
    }
    ns::IShellFolder* desktop = nullptr;
    EXPECT_EQ(ns::SHGetDesktopFolder(&desktop), com::S_OK);
    held.push_back(desktop);
    return desktop;
  }
  // The children of a folder: name and list (relative, with its terminator).
  std::vector<std::pair<std::string, std::vector<uint8_t>>> children(ns::IShellFolder* folder, uint32_t flags) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
    ns::IEnumIDList* items = nullptr;
    EXPECT_EQ(folder->EnumObjects(0, flags, &items), com::S_OK);
    if (!items)
      return out;
    ITEMIDLIST* item = nullptr;
    uint32_t fetched = 0;
    while (items->Next(1, &item, &fetched) == com::S_OK && fetched == 1) {
      ns::STRRET name;
      std::string shown =
          com::succeeded(folder->GetDisplayNameOf(item, ns::SHGDN_NORMAL, &name)) ? text(name, item) : "?";
      out.emplace_back(shown, std::vector<uint8_t>(item, item + ns::ILGetSize(item)));
      ns::ILFree(item);
    }
    items->Release();
    return out;
  }
  ns::IShellFolder* bind(ns::IShellFolder* parent, const std::vector<uint8_t>& list) {
    ns::IShellFolder* f = nullptr;
    EXPECT_EQ(parent->BindToObject(list.data(), nullptr, ns::IID_IShellFolder, reinterpret_cast<void**>(&f)),
              com::S_OK);
    if (f)
      held.push_back(f);
    return f;
  }
  ns::IShellFolder* root() {
    ns::IShellFolder* desktop = desktopFolder();
    for (auto& [name, list] : children(desktop, ns::SHCONTF_FOLDERS))
      if (name == "My Sorvana")
        return bind(desktop, list);
    ADD_FAILURE() << "no My Sorvana on the desktop";
    return nullptr;
  }
  // A received fax as the reception path stores it, with its page file in the folder.
  void addReceivedFax(int n) {
    ASSERT_TRUE(svhub4::InitSVDB());
    const uint32_t folder = svhub4::GetSystemFolderId(26);
    ASSERT_NE(folder, 0u);
    const std::string name = "Fax" + std::to_string(n);
    char path[600];
    ASSERT_GT(svhub4::GetSorvanaFolderPath(path, sizeof path), 0);
    const std::string file = std::string(path) + "\\Received Faxes\\" + name;
    const std::filesystem::path host = machine().pathFromWindows(file);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host) << "page job";
    std::vector<uint8_t> r = dbtest::objectRecord(513, name, file);
    plat::storeLe32(r, 414, 1);
    plat::storeLe32(r, 674, 2);
    plat::storeLe16(r, 1218, 2);
    uint32_t id = 0;
    ASSERT_EQ(svhub4::dbApi().SVDBCreateObject(513, folder, &id, r.data()), 0u);
    svhub4::ShutdownDB();
  }

  std::filesystem::path data;
  std::vector<ns::IShellFolder*> held;
  bool initialised = false;
};

TEST_F(DesktopShell, RegistrationWritesItsKeysAndFilesAndRemovalTakesThemAway) {
  const std::set<std::string> before = registry();
  const std::set<std::string> filesBefore = files();
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  const std::set<std::string> added = minus(registry(), before);

  const std::string cls = "Software\\Classes\\CLSID\\" + std::string(kClsid);
  const std::string lib = (machine().programDir() / "svhub4.dll").string();
  const char* sz = "=1:";
  // The class registration, value by value (REG_SZ data with its terminator).
  for (const auto& [key, value, data] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {cls, "", "My Sorvana"},
           {cls + "\\InprocServer32", "", lib},
           {cls + "\\InprocServer32", "ThreadingModel", "Apartment"},
           {cls + "\\InprocServer32", "LoadWithoutCOM", ""},
           {cls + "\\DefaultIcon", "", lib + ",0"},
           {cls + "\\shell", "", "Explore"},
           {cls + "\\shell\\Open\\command", "", std::string("C:\\WINDOWS\\Explorer.exe ::") + kClsid},
           {cls + "\\shell\\Explore\\command", "", std::string("C:\\WINDOWS\\Explorer.exe /e,::") + kClsid},
           {cls + "\\ShellFolder", "HideFolderVerbs", ""},
           {"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\Namespace\\" + std::string(kClsid), "",
            "My Sorvana"},
           {"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved", kClsid, "My Sorvana"},
           {"Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana", "CLSID", kClsid}}) {
    std::string line = key + "|" + value + sz + data;
    line.push_back('\0');
    EXPECT_TRUE(holds(added, line)) << line;
  }
  EXPECT_TRUE(holds(added, cls + "\\ShellFolder|Attributes=3:" + std::string("\0\0\x04\xA8", 4)));
  for (const char* handler : {"ContextMenuHandlers", "DataHandler", "DropHandler", "DragDropHandlers"})
    EXPECT_TRUE(holds(added, cls + "\\shellex\\" + handler + "\\" + kClsid)) << handler;
  // Nothing outside the class, the desktop entry, its approval and the suite's own keys.
  for (const std::string& a : added) {
    const bool ours = startsWith(a, cls) || startsWith(a, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer") ||
                      startsWith(a, "Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions") ||
                      startsWith(a, "Software\\Tarvex\\Sorvana4");
    EXPECT_TRUE(ours) << a;
  }
  const std::set<std::string> newFiles = minus(files(), filesBefore);
  EXPECT_TRUE(newFiles.contains("My Sorvana/desktop.ini"));

  ASSERT_EQ(regsvr32("/u svhub4.dll"), 0);
  const std::string nsKey = "software\\microsoft\\windows\\currentversion\\explorer\\desktop\\namespace";
  const std::set<std::string> left = minus(registry(), before);
  for (const std::string& a : left) {
    // What removal keeps: the root key's "CLSID", the Options keys and the folder skeleton.
    const bool kept = startsWith(a, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana|CLSID") ||
                      startsWith(a, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\Options") ||
                      startsWith(a, "Software\\Tarvex\\Sorvana4\\Shared\\Folders") ||
                      startsWith(a, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana|ID") ||
                      startsWith(a, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana|FolderName") ||
                      // the Windows keys above the entries, there on every installed system
                      (a.find('|') == std::string::npos &&
                       (startsWith(nsKey, a) ||
                        startsWith("software\\microsoft\\windows\\currentversion\\shell extensions\\approved", a)));
    EXPECT_TRUE(kept) << a;
  }
  EXPECT_FALSE(std::filesystem::exists(data / "My Sorvana" / "desktop.ini"));
  // A second removal finds nothing and still succeeds.
  EXPECT_EQ(regsvr32("/u svhub4.dll"), 0);
}

TEST_F(DesktopShell, TheDesktopShowsTheRootAndItsSystemFolders) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  ns::IShellFolder* top = root();
  ASSERT_NE(top, nullptr);
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> lists;
  for (auto& [name, list] : children(top, ns::SHCONTF_FOLDERS)) {
    names.push_back(name);
    lists.push_back(list);
  }
  for (const char* expected : {"Outbox", "Received Faxes", "Sent Faxes"})
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  ASSERT_FALSE(lists.empty());

  // A system folder: a browsable, read-only folder that cannot be renamed; an empty selection
  // keeps only the bits a folder background may have.
  const ITEMIDLIST* one[] = {lists[0].data()};
  uint32_t attributes = 0xFFFFFFFF;
  EXPECT_EQ(top->GetAttributesOf(1, one, &attributes), com::S_OK);
  EXPECT_EQ(attributes & (ns::SFGAO_FOLDER | ns::SFGAO_BROWSABLE | ns::SFGAO_READONLY),
            ns::SFGAO_FOLDER | ns::SFGAO_BROWSABLE | ns::SFGAO_READONLY);
  EXPECT_EQ(attributes & ns::SFGAO_CANRENAME, 0u);
  attributes = 0xFFFFFFFF;
  EXPECT_EQ(top->GetAttributesOf(0, nullptr, &attributes), com::S_OK);
  EXPECT_EQ(attributes, 0xC8240011u);

  // A list from outside that is damaged is refused, not read.
  std::vector<uint8_t> damaged = lists[0];
  damaged[svhub4::pidl::kRecordName + 259] = 'x';
  damaged[svhub4::pidl::kRecordName + 258] = 'x';
  std::memset(damaged.data() + svhub4::pidl::kRecordName, 'x', 260);
  ns::IShellFolder* none = nullptr;
  EXPECT_EQ(top->BindToObject(damaged.data(), nullptr, ns::IID_IShellFolder, reinterpret_cast<void**>(&none)),
            com::E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
  const ITEMIDLIST* bad[] = {damaged.data()};
  attributes = 0xFFFFFFFF;
  EXPECT_EQ(top->GetAttributesOf(1, bad, &attributes), com::E_INVALIDARG);

  // The folder's drop target takes nothing.
  ole::IDropTarget* target = nullptr;
  ASSERT_EQ(top->CreateViewObject(0, ole::IID_IDropTarget, reinterpret_cast<void**>(&target)), com::S_OK);
  uint32_t effect = ole::DROPEFFECT_COPY;
  EXPECT_EQ(target->DragEnter(nullptr, 0, {0, 0}, &effect), com::E_FAIL);
  EXPECT_EQ(effect, ole::DROPEFFECT_NONE);
  EXPECT_EQ(target->Drop(nullptr, 0, {0, 0}, &effect), com::E_FAIL);
  target->Release();
}

TEST_F(DesktopShell, ReceivedFaxesOfferTheirMenuCopyToTheClipboardAndDelete) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  addReceivedFax(1);
  addReceivedFax(2);
  ns::IShellFolder* top = root();
  ASSERT_NE(top, nullptr);
  ns::IShellFolder* faxes = nullptr;
  for (auto& [name, list] : children(top, ns::SHCONTF_FOLDERS))
    if (name.rfind("Received Faxes", 0) == 0)
      faxes = bind(top, list);
  ASSERT_NE(faxes, nullptr);
  const auto items = children(faxes, ns::SHCONTF_NONFOLDERS);
  ASSERT_EQ(items.size(), 2u);
  const ITEMIDLIST* both[] = {items[0].second.data(), items[1].second.data()};

  // The document menu: open (default), print, copy (grey), delete, rename, properties.
  ns::IContextMenu* menu = nullptr;
  ASSERT_EQ(faxes->GetUIObjectOf(0, 2, both, ns::IID_IContextMenu, nullptr, reinterpret_cast<void**>(&menu)),
            com::S_OK);
  plat::ui::Menu shown;
  EXPECT_EQ(menu->QueryContextMenu(&shown, 0, 100, 2000, ns::CMF_NORMAL), 1348);
  std::vector<int> ids;
  for (const plat::ui::MenuItem& item : shown.items())
    ids.push_back(item.id);
  EXPECT_EQ(ids, (std::vector<int>{1422, 1426, 0, 1435, 0, 1432, 1433, 0, 1438}));
  EXPECT_TRUE(*shown.state(1422) & plat::ui::mf::kDefault);
  EXPECT_TRUE(*shown.state(1435) & plat::ui::mf::kGrayed);
  EXPECT_FALSE(*shown.state(1432) & plat::ui::mf::kGrayed);
  ns::CMINVOKECOMMANDINFO numeric;
  numeric.lpVerb = reinterpret_cast<const char*>(uintptr_t{1400});
  EXPECT_EQ(menu->InvokeCommand(&numeric), com::E_INVALIDARG);
  ns::CMINVOKECOMMANDINFO rename;
  rename.lpVerb = "RENAME";
  EXPECT_EQ(menu->InvokeCommand(&rename), com::S_OK);

  // Copy: the file list names the stored files; the private block describes both items.
  ole::IDataObject* copied = nullptr;
  ASSERT_EQ(faxes->GetUIObjectOf(0, 2, both, ole::IID_IDataObject, nullptr, reinterpret_cast<void**>(&copied)),
            com::S_OK);
  ASSERT_TRUE(com::succeeded(ole::OleInitialize(nullptr)));  // COM is initialised already
  ASSERT_EQ(ole::OleSetClipboard(copied), com::S_OK);
  copied->Release();
  ole::IDataObject* pasted = nullptr;
  ASSERT_EQ(ole::OleGetClipboard(&pasted), com::S_OK);
  ole::FORMATETC drop;
  drop.cfFormat = static_cast<uint16_t>(ole::CF_HDROP);
  ole::STGMEDIUM medium;
  ASSERT_EQ(pasted->GetData(&drop, &medium), com::S_OK);
  std::vector<uint8_t> list = ole::globalBytes(medium.hGlobal);
  ole::ReleaseStgMedium(&medium);
  ASSERT_EQ(list.size(), 522u * 2 + 24);
  EXPECT_EQ(plat::loadLe32(list.data()), 20u);
  EXPECT_EQ(plat::loadLe32(list.data() + 16), 1u);  // wide names
  std::vector<std::string> paths(1);
  for (size_t at = 20; at + 1 < list.size(); at += 2) {
    const uint16_t unit = plat::loadLe16(list.data() + at);
    if (unit == 0) {
      if (paths.back().empty())
        break;
      paths.emplace_back();
    } else {
      paths.back().push_back(static_cast<char>(unit));
    }
  }
  paths.pop_back();
  ASSERT_EQ(paths.size(), 2u);
  for (const std::string& p : paths)
    EXPECT_NE(p.find("\\Received Faxes\\Fax"), std::string::npos) << p;

  ole::FORMATETC db;
  db.cfFormat = static_cast<uint16_t>(ole::RegisterClipboardFormat("SV4_DB_ClipFormat"));
  ASSERT_EQ(pasted->GetData(&db, &medium), com::S_OK);
  const std::vector<uint8_t> block = ole::globalBytes(medium.hGlobal);
  ole::ReleaseStgMedium(&medium);
  ASSERT_EQ(block.size(), 801u * 2 + 30);
  EXPECT_EQ(plat::loadLe32(block.data()), 1108u);
  EXPECT_EQ(plat::loadLe32(block.data() + 20), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data() + 1108)), paths[0]);
  ole::FORMATETC effect;
  effect.cfFormat = static_cast<uint16_t>(ole::RegisterClipboardFormat("Preferred DropEffect"));
  ASSERT_EQ(pasted->GetData(&effect, &medium), com::S_OK);
  EXPECT_EQ(plat::loadLe32(ole::globalBytes(medium.hGlobal).data()), ole::DROPEFFECT_COPY);
  ole::ReleaseStgMedium(&medium);
  pasted->Release();

  // A copy reported as moved deletes nothing; the data object refuses a short block.
  ole::IDataObject* own = nullptr;
  ASSERT_EQ(faxes->GetUIObjectOf(0, 1, both, ole::IID_IDataObject, nullptr, reinterpret_cast<void**>(&own)), com::S_OK);
  ole::FORMATETC succeeded;
  succeeded.cfFormat = static_cast<uint16_t>(ole::RegisterClipboardFormat("Paste Succeeded"));
  const uint8_t move[4] = {2, 0, 0, 0};
  ole::STGMEDIUM moved{
      .tymed = ole::TYMED_HGLOBAL, .hGlobal = ole::globalFromBytes(move, 4), .pUnkForRelease = nullptr};
  EXPECT_EQ(own->SetData(&succeeded, &moved, 1), com::E_NOTIMPL);
  ole::ReleaseStgMedium(&moved);
  ole::STGMEDIUM shortBlock{
      .tymed = ole::TYMED_HGLOBAL, .hGlobal = ole::globalFromBytes(move, 2), .pUnkForRelease = nullptr};
  EXPECT_EQ(own->SetData(&succeeded, &shortBlock, 1), com::E_INVALIDARG);
  ole::ReleaseStgMedium(&shortBlock);
  own->Release();
  EXPECT_EQ(children(faxes, ns::SHCONTF_NONFOLDERS).size(), 2u);

  // Delete, cancelled and then confirmed.
  ns::CMINVOKECOMMANDINFO remove;
  remove.lpVerb = "delete";
  plat::scriptMessageBoxAnswers({plat::idc::kCancel});
  EXPECT_EQ(menu->InvokeCommand(&remove), com::E_FAIL);
  EXPECT_EQ(children(faxes, ns::SHCONTF_NONFOLDERS).size(), 2u);
  plat::scriptMessageBoxAnswers({plat::idc::kOk});
  EXPECT_EQ(menu->InvokeCommand(&remove), com::S_OK);
  menu->Release();
  EXPECT_TRUE(children(faxes, ns::SHCONTF_NONFOLDERS).empty());
  ole::OleUninitialize();
}

}  // namespace
