// The shell browser's window and its side of the views it hosts.
#include "shell_browser.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "plat/ascii.h"
#include "plat/shell_notify.h"
#include "plat/window.h"

namespace shellbrowser {
namespace {

namespace com = plat::com;
namespace ui = plat::ui;

// Shows shell folders in a small window: an address line, a tree, a pane for the hosted view and a
// status line. Opening fills the tree from the desktop; choosing an item or browsing to a name
// goes through show, which binds the folder, makes its view and swaps it for the old one once that
// has worked. The remaining methods are what a view calls back for menus, status text and
// navigation. Folder renames arrive at a hidden window and are followed later from its queue.
// Calls into extensions run through guardedCall, and the folder list can grow while a folder is
// shown.
std::string hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
  return text;
}

// The static control only marks out where a view goes: show takes its pixel rectangle for the
// view's window and then hides it, and endView brings it back.
ui::DialogTemplate browserTemplate() {
  ui::DialogTemplate t;
  t.caption = kCaption;
  t.cx = 400;
  t.cy = 240;
  t.controls = {
      {.kind = ui::ControlKind::kEdit, .id = kIdAddress, .text = "", .x = 0, .y = 0, .cx = 400, .cy = 12},
      {.kind = ui::ControlKind::kTreeView, .id = kIdTree, .text = "", .x = 0, .y = 14, .cx = 100, .cy = 212},
      {.kind = ui::ControlKind::kStatic, .id = kIdPane, .text = "", .x = 102, .y = 14, .cx = 298, .cy = 212},
      {.kind = ui::ControlKind::kStatusBar, .id = kIdStatus, .text = "", .x = 0, .y = 228, .cx = 400, .cy = 12},
  };
  return t;
}

// The browser's own menus, the popups a view merges into.
std::vector<ui::MenuItem> ownMenus() {
  // The popup ids matter beyond display, since RemoveMenusSB knows the browser's own popups by
  // them.
  const auto popup = [](int id, const char* text, std::vector<ui::MenuItem> items) {
    return ui::MenuItem{.id = id, .text = text, .state = 0, .items = std::move(items)};
  };
  return {
      popup(FCIDM_MENU_FILE, "&File", {{.id = 0xA001, .text = "&Close", .state = 0, .items = {}}}),
      popup(FCIDM_MENU_EDIT, "&Edit", {{.id = 0xA041, .text = "Select &All", .state = 0, .items = {}}}),
      popup(FCIDM_MENU_VIEW, "&View",
            {{.id = 0xA082, .text = "&Refresh", .state = 0, .items = {}},
             {.id = FCIDM_MENU_VIEW_SEP_OPTIONS, .text = "", .state = 0, .items = {}}}),
      popup(FCIDM_MENU_TOOLS, "&Tools", {{.id = 0xA0C1, .text = "&Go To...", .state = 0, .items = {}}}),
      popup(FCIDM_MENU_HELP, "&Help", {{.id = 0xA101, .text = "&About", .state = 0, .items = {}}}),
  };
}

// The browser's hidden window for the shell's change notices, and its messages.
constexpr char kNotifyClass[] = "SvBrowserNotify";
// The first message is sent by the shell's notification service and the second is posted by the
// browser to itself.
constexpr UINT kNotifyMessage = plat::wm::kUser + 1, kFollowMessage = plat::wm::kUser + 2;
// The window procedure gets just a window handle, so this map leads it to the browser; the lock
// guards the map, not the browsers.
std::mutex g_browsersLock;
std::map<HWND, Browser*> g_browsers;

std::string fromWide(const char16_t* text) {
  std::string out;
  // A null text gives an empty string. At most 1024 units are read, and a unit above 0xFF becomes
  // '?', so a surrogate pair gives two of them.
  for (size_t i = 0; text && i < 1024 && text[i]; ++i)
    out.push_back(text[i] < 0x100 ? static_cast<char>(text[i]) : '?');
  return out;
}

}  // namespace

std::unique_ptr<Browser> Browser::open() {
  std::unique_ptr<Browser> browser(new Browser());
  // A failure here or below returns null and destroys the half-built browser, so the destructor
  // has to cope with members that were not set.
  if (com::failed(SHGetDesktopFolder(&browser->m_desktop)))
    return nullptr;
  browser->m_ownMenu = ui::Menu(ownMenus());
  browser->m_activeMenu = browser->m_ownMenu;
  // The callback keeps a plain pointer. The browser lives on the heap and owns the dialog, so the
  // address stays the same when the unique_ptr is handed to the caller.
  Browser* self = browser.get();
  browser->m_dialog = ui::Dialog::create(browserTemplate(), 0, [self](ui::Dialog& d, const ui::Notification& n) {
    // While browseTo sets the selection itself the flag is on, so the folder is not shown twice.
    if (n.code == ui::Notify::kSelChange && n.id == kIdTree && !self->m_inSelChange) {
      const int item = d.control(kIdTree)->selectedTreeItem;
      for (const Folder& f : self->m_folders)
        if (f.treeItem == item)
          (void)self->show(f);
      return true;
    }
    return false;
  });
  if (!browser->m_dialog)
    return nullptr;
  // The tree needs the dialog's window, and watching starts last, when there are folders a notice
  // can match.
  browser->fillTree();
  browser->status("");
  browser->watchChanges();
  return browser;
}

Browser::~Browser() {
  // The view goes first, while the dialog and the browser it calls back are still whole. Then
  // notices stop, before the window that receives them is destroyed.
  close();
  if (m_notifyId)
    (void)plat::shell::SHChangeNotifyDeregister(m_notifyId);
  if (m_notifyWindow) {
    {
      // The entry leaves the map before the window is destroyed, so the last messages go to the
      // default procedure. The lock is released before that too, because those messages take the
      // same lock.
      std::lock_guard g(g_browsersLock);
      g_browsers.erase(m_notifyWindow);
    }
    (void)plat::DestroyWindow(m_notifyWindow);
  }
  if (m_desktop)
    m_desktop->Release();
}

void Browser::fillTree() {
  IEnumIDList* items = nullptr;
  if (com::failed(m_desktop->EnumObjects(m_dialog->hwnd(), SHCONTF_FOLDERS, &items)) || !items)
    return;
  auto tree = m_dialog->edit(kIdTree);
  tree->clearItems();
  // Tree item numbers start at 1, with 0 meaning no parent, so item n is found at index n - 1.
  const int root = tree->addTreeItem(0, "Desktop");
  tree->tree[static_cast<size_t>(root - 1)].expanded = true;  // the extensions stand below it
  ITEMIDLIST* item = nullptr;
  uint32_t fetched = 0;
  while (items->Next(1, &item, &fetched) == com::S_OK && fetched == 1) {
    STRRET name;
    std::string text = "?";
    // A folder whose name cannot be read is still listed, as "?".
    if (com::succeeded(m_desktop->GetDisplayNameOf(item, SHGDN_NORMAL, &name)))
      text = strretText(&name, item).value_or("?");
    // The copy includes the list's terminator and is made before the item is freed.
    const size_t size = ILGetSize(item);
    m_folders.push_back({text, std::vector<uint8_t>(item, item + size), tree->addTreeItem(root, text)});
    ILFree(item);
  }
  items->Release();
}

// The folders directly below an extension's root, under its tree item, once the root has been
// bound: the children its listing gives that it calls folders. An extension that fails here just
// shows no children.
void Browser::addSubFolders(const Folder& parent, IShellFolder* folder) {
  // The enumerator and the folder belong to an extension, so each call to them is guarded, down to
  // the Release.
  IEnumIDList* items = nullptr;
  if (com::succeeded(guardedCall([&] { return folder->EnumObjects(m_dialog->hwnd(), SHCONTF_FOLDERS, &items); })) &&
      items) {
    auto tree = m_dialog->edit(kIdTree);
    ITEMIDLIST* item = nullptr;
    uint32_t fetched = 0;
    while (guardedCall([&] { return items->Next(1, &item, &fetched); }) == com::S_OK && fetched == 1) {
      const ITEMIDLIST* one[] = {item};
      // The value goes in as the attributes asked about and comes back as those that hold.
      uint32_t attributes = SFGAO_FOLDER;
      STRRET name;
      // The text stays empty unless the item is a folder and its name could be read. An item
      // without text is freed like the others but not added.
      std::optional<std::string> text;
      if (com::succeeded(guardedCall([&] { return folder->GetAttributesOf(1, one, &attributes); })) &&
          (attributes & SFGAO_FOLDER) &&
          com::succeeded(guardedCall([&] { return folder->GetDisplayNameOf(item, SHGDN_NORMAL, &name); })))
        text = strretText(&name, item);
      const size_t size = ILGetSize(item);
      // A list of 2 bytes is nothing but a terminator and names no child.
      if (text && size > 2) {
        // The absolute list: the root's items without its terminator, then the child's list.
        std::vector<uint8_t> list(parent.list.begin(), parent.list.end() - 2);
        list.insert(list.end(), item, item + size);
        // The name joins root and child with a backslash, which is the form browseTo takes. The
        // parent must not be an element of m_folders, as this push_back may move them; show passes
        // its own copy.
        m_folders.push_back({parent.name + "\\" + *text, std::move(list), tree->addTreeItem(parent.treeItem, *text)});
        tree->tree[static_cast<size_t>(parent.treeItem - 1)].expanded = true;
      }
      ILFree(item);
    }
    (void)guardedCall([&] { return static_cast<HRESULT>(items->Release()); });
  }
}

void Browser::watchChanges() {
  static std::once_flag once;
  // The window class is registered once for the process and shared by all browsers. Its procedure
  // captures nothing and finds the browser through the map.
  std::call_once(once, [] {
    plat::WndClass wc;
    wc.className = kNotifyClass;
    wc.proc = [](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      Browser* browser = nullptr;
      {
        // The lock covers the lookup alone, since the handlers below can show a folder and so
        // cause further messages.
        std::lock_guard g(g_browsersLock);
        auto it = g_browsers.find(hwnd);
        browser = it == g_browsers.end() ? nullptr : it->second;
      }
      if (browser && msg == kNotifyMessage) {
        browser->onChange(static_cast<uintptr_t>(wParam), static_cast<uint32_t>(lParam));
        return 0;
      }
      if (browser && msg == kFollowMessage) {
        browser->followRename();
        return 0;
      }
      return plat::DefWindowProc(hwnd, msg, wParam, lParam);
    };
    (void)plat::RegisterClass(wc);
  });
  m_notifyWindow = plat::CreateWindowEx(0, kNotifyClass, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  // Without this window the browser still works, but it does not follow renames.
  if (!m_notifyWindow)
    return;
  {
    std::lock_guard g(g_browsersLock);
    // The browser is entered before it registers for notices, so that the first one already finds
    // it.
    g_browsers[m_notifyWindow] = this;
  }
  const plat::shell::SHChangeNotifyEntry everything{nullptr, 1};
  // With the new delivery form, the message carries a handle and a process id, which onChange must
  // lock to get at the lists.
  m_notifyId = plat::shell::SHChangeNotifyRegister(m_notifyWindow,
                                                   plat::shell::SHCNRF_ShellLevel | plat::shell::SHCNRF_NewDelivery,
                                                   plat::shell::SHCNE_RENAMEFOLDER, kNotifyMessage, 1, &everything);
}

// A notice may come while the view that sent it is still at work (a flushed notice is a send):
// the folder is shown again later, from the browser's own queue.
void Browser::onChange(uintptr_t change, uint32_t processId) {
  uint8_t** lists = nullptr;
  int32_t event = 0;
  const uintptr_t lock = plat::shell::SHChangeNotification_Lock(change, processId, &lists, &event);
  if (!lock)
    return;
  // A rename needs both the old and the new list, and it matters just while a folder is shown.
  if (event == plat::shell::SHCNE_RENAMEFOLDER && lists && lists[0] && lists[1] && m_folder) {
    const size_t from = ILGetSize(lists[0]), to = ILGetSize(lists[1]);
    // The old list must match byte for byte and the address line must hold the same name, so
    // renaming a folder that is not shown is ignored.
    for (const Folder& f : m_folders)
      if (from && to && f.list.size() == from && std::equal(f.list.begin(), f.list.end(), lists[0]) &&
          plat::equalNoCase(m_dialog->text(kIdAddress), f.name)) {
        // The lists are valid until the unlock, so the copies have to be made here for the message
        // that is handled later.
        m_renamedFrom.assign(lists[0], lists[0] + from);
        m_renamedTo.assign(lists[1], lists[1] + to);
        (void)plat::PostMessage(m_notifyWindow, kFollowMessage, 0, 0);
      }
  }
  (void)plat::shell::SHChangeNotification_Unlock(lock);
}

void Browser::followRename() {
  // An empty list means that an earlier message has already followed the rename.
  if (m_renamedFrom.empty())
    return;
  for (Folder& f : m_folders) {
    if (f.list != m_renamedFrom)
      continue;
    f.list = m_renamedTo;
    // The new name from the folder above it.
    std::vector<uint8_t> parent(f.list.begin(), f.list.end() - 2);
    // The parent's list ends where the last item begins. If that item starts at offset 19, the
    // first 19 bytes are kept and two zero bytes close the list, 21 in all.
    const ITEMIDLIST* last = ILFindLastID(f.list.data());
    if (last) {
      parent.resize(static_cast<size_t>(last - f.list.data()));
      parent.insert(parent.end(), {0, 0});
      IShellFolder* above = nullptr;
      if (com::succeeded(guardedCall([&] {
            return m_desktop->BindToObject(parent.data(), nullptr, IID_IShellFolder, reinterpret_cast<void**>(&above));
          })) &&
          above) {
        STRRET name;
        if (com::succeeded(guardedCall([&] { return above->GetDisplayNameOf(last, SHGDN_NORMAL, &name); }))) {
          const std::string text = strretText(&name, last).value_or("");
          // The part up to the last backslash stays: "Root\Old" becomes "Root\New", and a name
          // without a backslash is replaced whole. If no new name can be read, the old text stays
          // with the new list.
          const size_t cut = f.name.rfind('\\');
          if (!text.empty()) {
            f.name = (cut == std::string::npos ? std::string() : f.name.substr(0, cut + 1)) + text;
            auto tree = m_dialog->edit(kIdTree);
            for (int item : {f.treeItem})
              if (item > 0 && static_cast<size_t>(item) <= tree->tree.size())
                tree->tree[static_cast<size_t>(item - 1)].text = text;
          }
        }
        (void)guardedCall([&] { return static_cast<HRESULT>(above->Release()); });
      }
    }
    // A copy is shown and the loop is left right after, because showing can add folders and move
    // the elements. The stored list is cleared first, so a second message finds nothing to do.
    const Folder shown = f;
    m_renamedFrom.clear();
    (void)show(shown);  // a folder that cannot be shown says so in the status line
    return;
  }
}

void Browser::status(const std::string& text) { (void)m_dialog->setText(kIdStatus, text); }

bool Browser::browseTo(const std::string& name) {
  // A folder below a root is known once the root has been opened: the root is opened first.
  const size_t cut = name.find('\\');
  if (cut != std::string::npos) {
    // The root is copied and the loop ends after showing it, since showing adds its children to
    // this very list. A root already expanded is not opened again.
    for (size_t i = 0; i < m_folders.size(); ++i) {
      const Folder root = m_folders[i];
      if (plat::equalNoCase(root.name, name.substr(0, cut)) && !m_expanded.contains(root.treeItem)) {
        (void)show(root);  // its own view may fail; its folders are in the tree either way
        break;
      }
    }
  }
  for (const Folder& f : m_folders) {
    if (plat::equalNoCase(f.name, name)) {
      // The flag covers the assignment, so the selection callback leaves the showing to the call
      // below.
      m_inSelChange = true;
      m_dialog->edit(kIdTree)->selectedTreeItem = f.treeItem;
      m_inSelChange = false;
      return show(f);
    }
  }
  status("No folder \"" + name + "\"");
  return false;
}

// Binds the folder, makes its view and puts the view's window into the pane; on any failure of
// the extension the old view stays.
bool Browser::show(const Folder& shown) {
  const Folder folder = shown;  // the tree may grow below
  IShellFolder* shellFolder = nullptr;
  HRESULT hr = guardedCall([&] {
    return m_desktop->BindToObject(folder.list.data(), nullptr, IID_IShellFolder,
                                   reinterpret_cast<void**>(&shellFolder));
  });
  // This holds for a root item with a class id whose list is exactly 21 bytes long. The insertion
  // stands last, so a tree item is marked as expanded only when the other tests pass, and its
  // children are added once.
  if (com::succeeded(hr) && shellFolder && clsidOfRootItem(folder.list.data()) && ILGetSize(folder.list.data()) == 21 &&
      m_expanded.insert(folder.treeItem).second)
    addSubFolders(folder, shellFolder);
  IShellView* view = nullptr;
  // The children are already in the tree at this point, so they remain even if the view cannot be
  // made; browseTo relies on that.
  if (com::succeeded(hr) && shellFolder)
    hr = guardedCall([&] {
      return shellFolder->CreateViewObject(m_dialog->hwnd(), IID_IShellView, reinterpret_cast<void**>(&view));
    });
  HWND viewWindow = 0;
  if (com::succeeded(hr) && view) {
    const auto pane = m_dialog->pixelRect(kIdPane);
    const RECT rect{pane.left, pane.top, pane.right, pane.bottom};
    FOLDERSETTINGS settings;
    // The new view is given the previous one, which may be null and must still be alive here. That
    // is why the old view is ended only after this call.
    hr = guardedCall([&] { return view->CreateViewWindow(m_view, &settings, this, &rect, &viewWindow); });
    // Success without a window counts as failure, because there would be nothing to show.
    if (com::succeeded(hr) && viewWindow == 0)
      hr = com::E_FAIL;
  }
  // The members have not been touched yet, so releasing the two new objects leaves the old view in
  // place. A call that succeeds but gives no view is reported as E_FAIL.
  if (com::failed(hr) || !view) {
    if (view)
      (void)guardedCall([&] { return static_cast<HRESULT>(view->Release()); });
    if (shellFolder)
      (void)guardedCall([&] { return static_cast<HRESULT>(shellFolder->Release()); });
    status("Cannot open \"" + folder.name + "\": " + hex(com::failed(hr) ? hr : com::E_FAIL));
    return false;
  }
  // Ending the old view restores the browser's menu and the pane, so it must come before the pane
  // is hidden and the new view is activated, which may set its own menu.
  endView();
  // The members take over the references obtained above without another AddRef; endView releases
  // them.
  m_folder = shellFolder;
  m_view = view;
  m_viewWindow = viewWindow;
  (void)m_dialog->show(kIdPane, false);
  (void)guardedCall([&] { return view->UIActivate(SVUIA_ACTIVATE_FOCUS); });
  (void)m_dialog->setText(kIdAddress, folder.name);
  m_dialog->setCaption(std::string(kCaption) + " - " + folder.name);
  return true;
}

void Browser::endView() {
  if (m_view) {
    // The member is emptied before the calls, so a view that calls back while it is closing finds
    // no active view. It is deactivated, loses its window and is then released, before its folder.
    IShellView* view = std::exchange(m_view, nullptr);
    (void)guardedCall([&] { return view->UIActivate(SVUIA_DEACTIVATE); });
    (void)guardedCall([&] { return view->DestroyViewWindow(); });
    (void)guardedCall([&] { return static_cast<HRESULT>(view->Release()); });
  }
  if (m_folder) {
    IShellFolder* folder = std::exchange(m_folder, nullptr);
    (void)guardedCall([&] { return static_cast<HRESULT>(folder->Release()); });
  }
  m_viewWindow = 0;
  m_activeMenu = m_ownMenu;
  (void)m_dialog->show(kIdPane, true);
}

void Browser::close() {
  // The destructor also runs when the dialog was not created, and endView needs one. Closing twice
  // does no harm, as the first call empties the members.
  if (m_dialog)
    endView();
}

HRESULT Browser::QueryInterface(const IID& iid, void** out) {
  if (!out)
    return com::E_POINTER;
  *out = nullptr;
  // One pointer serves all three interfaces, because IShellBrowser derives from IOleWindow and
  // that from IUnknown.
  if (!(iid == com::IID_IUnknown) && !(iid == IID_IOleWindow) && !(iid == IID_IShellBrowser))
    return com::E_NOINTERFACE;
  *out = static_cast<IShellBrowser*>(this);
  AddRef();
  return com::S_OK;
}

HRESULT Browser::GetWindow(HWND* out) {
  if (!out)
    return com::E_POINTER;
  *out = m_dialog->hwnd();
  return com::S_OK;
}

HRESULT Browser::InsertMenusSB(HMENU shared, OLEMENUGROUPWIDTHS* widths) {
  if (!shared)
    return com::E_INVALIDARG;
  for (const ui::MenuItem& popup : m_ownMenu.items())
    shared->append(popup);
  // The widths may be null. Those set here add up to the 5 popups appended, and the entries at 1
  // and 3 keep what the caller put there.
  if (widths) {
    // File; Edit; View and Tools (the container group); Help.
    widths->width[0] = 1;
    widths->width[2] = 1;
    widths->width[4] = 2;
    widths->width[5] = 1;
  }
  return com::S_OK;
}

HRESULT Browser::SetMenuSB(HMENU shared, void*, HWND) {
  // The menu is copied, so the view can destroy its own afterwards. A null menu brings the
  // browser's own back.
  m_activeMenu = shared ? *shared : m_ownMenu;
  return com::S_OK;
}

HRESULT Browser::RemoveMenusSB(HMENU shared) {
  if (!shared)
    return com::E_INVALIDARG;
  // The loop runs backwards so that removing a popup does not shift those still to be checked.
  // Popups with other ids are the view's and stay.
  for (size_t i = shared->items().size(); i-- > 0;) {
    const int id = shared->items()[i].id;
    if (id == FCIDM_MENU_FILE || id == FCIDM_MENU_EDIT || id == FCIDM_MENU_VIEW || id == FCIDM_MENU_TOOLS ||
        id == FCIDM_MENU_HELP)
      (void)shared->removeAt(i);
  }
  return com::S_OK;
}

HRESULT Browser::SetStatusTextSB(const char16_t* text) {
  status(fromWide(text));
  return com::S_OK;
}

HRESULT Browser::BrowseObject(const ITEMIDLIST* pidl, UINT flags) {
  if (!ILGetSize(pidl) || (flags & (SBSP_RELATIVE | SBSP_PARENT)))
    return com::E_NOTIMPL;  // the browser shows the desktop's folders only
  const size_t size = ILGetSize(pidl);
  // The list must equal a known one byte for byte; a folder not yet in the tree gives
  // E_INVALIDARG. The loop ends with show, which may change the folder list.
  for (const Folder& f : m_folders)
    if (f.list.size() == size && std::equal(f.list.begin(), f.list.end(), pidl))
      return show(f) ? com::S_OK : com::E_FAIL;
  return com::E_INVALIDARG;
}

HRESULT Browser::GetViewStateStream(uint32_t, IUnknown** out) {
  if (out)
    *out = nullptr;
  return com::E_NOTIMPL;
}

HRESULT Browser::GetControlWindow(UINT id, HWND* out) {
  if (!out)
    return com::E_POINTER;
  *out = 0;
  if (id != FCW_TREE && id != FCW_STATUS && id != FCW_TOOLBAR)
    return com::E_INVALIDARG;
  // The tree and the status line are controls of the browser's window; there is no toolbar.
  if (id == FCW_TOOLBAR)
    return com::E_FAIL;
  *out = m_dialog->hwnd();
  return com::S_OK;
}

HRESULT Browser::SendControlMsg(UINT id, UINT msg, WPARAM, LPARAM, LRESULT* result) {
  // Zeroing the result first also answers the button count, so the toolbar case below just returns
  // success.
  if (result)
    *result = 0;
  // The standard toolbar has no buttons: a count of 0, and nothing to enable.
  if (id == FCW_TOOLBAR && (msg == TB_BUTTONCOUNT || msg == TB_ENABLEBUTTON))
    return com::S_OK;
  return com::E_NOTIMPL;
}

HRESULT Browser::QueryActiveShellView(IShellView** out) {
  if (!out)
    return com::E_POINTER;
  *out = m_view;
  // With no view the caller gets a null pointer as well as the error. Otherwise the added
  // reference is the caller's to release.
  if (!m_view)
    return com::E_FAIL;
  m_view->AddRef();
  return com::S_OK;
}

}  // namespace shellbrowser
