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

#include "desktop_shell_fixture.h"
#include "item_ids.h"
#include "new_faxes.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/com.h"
#include "plat/module.h"
#include "plat/ole.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/shell_namespace.h"
#include "plat/sync.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "shell_browser.h"
#include "svhub4_model.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace desktoptest;
namespace ole = plat::ole;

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

  // A system folder is not renamed: the user is told, and the shell's element stays.
  plat::scriptMessageBoxAnswers({plat::idc::kOk});
  ns::ITEMIDLIST* renamed = reinterpret_cast<ns::ITEMIDLIST*>(1);
  EXPECT_EQ(top->SetNameOf(0, lists[0].data(), u"Other", 0, &renamed), com::S_OK);
  EXPECT_EQ(renamed, nullptr);
  EXPECT_EQ(children(top, ns::SHCONTF_FOLDERS).size(), lists.size());

  // The menus of a folder selection and of the background: their items in order, the default
  // and the view mode's check; "delete" on a system folder does nothing.
  const ITEMIDLIST* folderOnly[] = {lists[0].data()};
  struct MenuCase {
    uint32_t count;
    plat::UINT flags;
    std::vector<int> ids;
    int defaultId, checkedId;
  };
  for (const MenuCase& c : {MenuCase{1, ns::CMF_EXPLORE, {1324, 1325, 0, 1338}, 1324, -1},
                            MenuCase{1, ns::CMF_NORMAL, {1324, 1325, 0, 1338}, 1325, -1},
                            MenuCase{0, ns::CMF_NORMAL, {1339, 1340, 1341, 0, 1338}, -1, 1339}}) {
    ns::IContextMenu* menu = nullptr;
    ASSERT_EQ(
        top->GetUIObjectOf(0, c.count, folderOnly, ns::IID_IContextMenu, nullptr, reinterpret_cast<void**>(&menu)),
        com::S_OK);
    plat::ui::Menu shown;
    EXPECT_EQ(menu->QueryContextMenu(&shown, 0, 0, 2000, c.flags), 1348);
    std::vector<int> ids;
    for (const plat::ui::MenuItem& item : shown.items()) {
      ids.push_back(item.id);
      EXPECT_EQ(item.id == c.defaultId, (item.state & plat::ui::mf::kDefault) != 0) << item.id;
      EXPECT_EQ(item.id == c.checkedId, (item.state & plat::ui::mf::kChecked) != 0) << item.id;
    }
    EXPECT_EQ(ids, c.ids);
    ns::CMINVOKECOMMANDINFO remove;
    remove.lpVerb = "Delete";
    EXPECT_EQ(menu->InvokeCommand(&remove), com::S_OK);
    EXPECT_EQ(menu->QueryContextMenu(&shown, 0, 0, 2000, ns::CMF_DEFAULTONLY), 0);
    menu->Release();
  }
  EXPECT_EQ(children(top, ns::SHCONTF_FOLDERS).size(), lists.size());

  // The folder's drop target takes nothing.
  ole::IDropTarget* target = nullptr;
  ASSERT_EQ(top->CreateViewObject(0, ole::IID_IDropTarget, reinterpret_cast<void**>(&target)), com::S_OK);
  uint32_t effect = ole::DROPEFFECT_COPY;
  EXPECT_EQ(target->DragEnter(nullptr, 0, {0, 0}, &effect), com::E_FAIL);
  EXPECT_EQ(effect, ole::DROPEFFECT_NONE);
  EXPECT_EQ(target->Drop(nullptr, 0, {0, 0}, &effect), com::E_FAIL);
  target->Release();
}

// The refresh export as the database's notifier calls it: the messages an Explorer window and the
// views inside it receive for a change of each kind.
TEST_F(DesktopShell, ChangesReachTheViewsOrExplorersOwnRefresh) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  addReceivedFax(1);
  // The database's notifiers of the fax just stored would tell these windows too: they end first.
  ASSERT_TRUE(eventually([&] { return !notifiersRunning(); }, 60000));
  plat::WndClass plain{0, plat::DefWindowProc, ""};
  for (const char* cls : {"ExploreWClass", "SVHUB4NSClass"}) {
    plain.className = cls;
    ASSERT_NE(plat::RegisterClass(plain), 0);
  }
  const plat::HWND explorer =
      plat::CreateWindowEx(0, "ExploreWClass", "Exploring", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(explorer, 0u);
  const plat::HWND view =
      plat::CreateWindowEx(0, "SVHUB4NSClass", "", plat::kWsChild, 0, 0, 0, 0, explorer, 1, nullptr, nullptr);
  ASSERT_NE(view, 0u);
  plat::HMODULE library = plat::LoadLibrary("svhub4.dll");
  ASSERT_NE(library, nullptr);
  auto update = plat::procAddress<void (*)(uint32_t)>(library, "UpdateSvhub4ViewWindow");
  ASSERT_NE(update, nullptr);
  // What each window was posted, as "message wParam lParam".
  const auto taken = [](plat::HWND w) {
    std::vector<std::string> out;
    plat::MSG m;
    while (plat::PeekMessage(&m, w, 0, 0, plat::kPmRemove))
      out.push_back(std::to_string(m.message) + " " + std::to_string(m.wParam) + " " +
                    std::to_string(static_cast<int32_t>(m.lParam)));
    return out;
  };
  ASSERT_TRUE(svhub4::InitSVDB());
  const uint32_t outbox = svhub4::GetSystemFolderId(25), received = svhub4::GetSystemFolderId(26);
  svhub4::ShutdownDB();
  const std::string refresh = std::to_string(0x111) + " 41504 0";

  // An ordinary folder: the view re-reads, Explorer is left alone even where no view would be.
  update(outbox);
  EXPECT_EQ(taken(view), (std::vector<std::string>{"1792 " + std::to_string(outbox) + " -1"}));
  EXPECT_EQ(taken(explorer), std::vector<std::string>{});
  // Id 0: Explorer's own refresh.
  update(0);
  EXPECT_EQ(taken(explorer), (std::vector<std::string>{refresh}));
  EXPECT_TRUE(taken(view).empty());
  // The received faxes while no view holds the presence count: only Explorer's refresh.
  update(received);
  EXPECT_TRUE(taken(view).empty());
  EXPECT_EQ(taken(explorer), (std::vector<std::string>{refresh}));
  // With a live view: the view is told the unread count, Explorer nothing.
  {
    plat::Handle alive = svhub4::GetSemaphore("_SV_ShellViewAlive_", 0);
    ASSERT_TRUE(alive);
    update(received);
    EXPECT_TRUE(svhub4::EndSemaphore(alive));
  }
  EXPECT_EQ(taken(view), (std::vector<std::string>{"1792 " + std::to_string(received) + " 1"}));
  EXPECT_EQ(taken(explorer), std::vector<std::string>{});
  plat::FreeLibrary(library);
  (void)plat::DestroyWindow(explorer);
}

// The machine's shell browser: the desktop's tree names the namespace, and once it is opened its
// system folders stand below it.
TEST_F(DesktopShell, TheShellBrowserShowsTheRootAndItsFolders) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  ASSERT_EQ(com::CoInitialize(nullptr), com::S_OK);
  {
    auto browser = shellbrowser::Browser::open();
    ASSERT_NE(browser, nullptr);
    const auto texts = [&] {
      std::vector<std::string> out;
      for (const plat::ui::TreeItem& item : browser->window().control(shellbrowser::kIdTree)->tree)
        out.push_back(item.text);
      return out;
    };
    EXPECT_EQ(texts(), (std::vector<std::string>{"Desktop", "My Sorvana"}));
    // The root opens into the folder's view, which counts its folders in the status line.
    EXPECT_TRUE(browser->browseTo("My Sorvana"));
    EXPECT_EQ(browser->window().text(shellbrowser::kIdStatus).find("object(s)") != std::string::npos, true);
    const std::vector<std::string> shown = texts();
    for (const char* folder : {"Outbox", "Received Faxes", "Sent Faxes"})
      EXPECT_NE(std::find(shown.begin(), shown.end(), folder), shown.end()) << folder;
    browser->close();
  }
  {
    // A folder named below the root, as the menu's Open starts the browser with, is found.
    auto browser = shellbrowser::Browser::open();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->browseTo("My Sorvana\\Outbox"));
    EXPECT_EQ(browser->window().text(shellbrowser::kIdStatus), "0 object(s)");
    EXPECT_FALSE(browser->browseTo("My Sorvana\\No Such Folder"));
    EXPECT_EQ(browser->window().text(shellbrowser::kIdStatus), "No folder \"My Sorvana\\No Such Folder\"");
    browser->close();
  }
  com::CoFreeUnusedLibraries();
  com::CoUninitialize();
}

TEST_F(DesktopShell, ReceivedFaxesOfferTheirMenuCopyToTheClipboardAndDelete) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  addReceivedFax(1);
  addReceivedFax(2);
  ns::IShellFolder* top = root();
  ASSERT_NE(top, nullptr);
  ns::IShellFolder* faxes = receivedFaxes(top);
  ASSERT_NE(faxes, nullptr);
  const auto items = children(faxes, ns::SHCONTF_NONFOLDERS);
  ASSERT_EQ(items.size(), 2u);
  const ITEMIDLIST* both[] = {items[0].second.data(), items[1].second.data()};
  // Folders sort before documents, whatever the column.
  std::vector<uint8_t> folderList;
  for (auto& [name, list] : children(top, ns::SHCONTF_FOLDERS))
    folderList = list;
  EXPECT_EQ(static_cast<int16_t>(faxes->CompareIDs(3, folderList.data(), both[0])), -1);
  EXPECT_EQ(static_cast<int16_t>(faxes->CompareIDs(0, both[0], folderList.data())), 1);
  EXPECT_EQ(faxes->CompareIDs(0, both[0], both[0]), 0);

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
  const std::vector<uint8_t> list = ole::globalBytes(medium.hGlobal);
  ASSERT_EQ(list.size(), 522u * 2 + 24);
  EXPECT_EQ(plat::loadLe32(list.data()), 20u);
  EXPECT_EQ(plat::loadLe32(list.data() + 16), 1u);  // wide names
  // A paste target reads the list as any other: each name is a received fax's stored page file.
  std::vector<std::string> paths;
  for (plat::UINT i = 0; i < ole::DragQueryFile(medium.hGlobal, 0xFFFFFFFF, nullptr, 0); ++i) {
    std::string path(ole::DragQueryFile(medium.hGlobal, i, nullptr, 0), '\0');
    ASSERT_EQ(ole::DragQueryFile(medium.hGlobal, i, path.data(), static_cast<plat::UINT>(path.size() + 1)),
              path.size());
    paths.push_back(path);
  }
  ole::ReleaseStgMedium(&medium);
  ASSERT_EQ(paths.size(), 2u);
  for (const std::string& p : paths) {
    EXPECT_NE(p.find("\\Received Faxes\\Fax"), std::string::npos) << p;
    std::ifstream stored(machine().pathFromWindows(p));
    std::string content;
    std::getline(stored, content);
    EXPECT_EQ(content, "page job") << p;
  }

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
