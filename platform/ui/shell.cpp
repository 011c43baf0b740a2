// Menus, popup menus and menu bars, and the tray icons of the window model.
#include <algorithm>
#include <functional>

#include "model_state.h"
#include "plat/ui_model.h"
#include "plat/win32.h"

namespace plat::ui {

namespace {

// Searches depth first, in menu order, so the first of two items with the same id wins. An item
// that opens a submenu never matches, even when its id equals the one asked for; only what lies
// inside it is searched. The pointer leads into the vectors themselves and holds only until items
// are inserted or erased.
MenuItem* findIn(std::vector<MenuItem>& items, int id) {
  for (auto& item : items) {
    if (item.id == id && item.items.empty())
      return &item;
    if (MenuItem* inner = findIn(item.items, id))
      return inner;
  }
  return nullptr;
}

}  // namespace

Menu Menu::load(const std::string& component, int id) {
  const ResourceTable* table = resourcesOf(component);
  if (!table)
    return Menu();
  auto it = table->menus.find(id);
  return it == table->menus.end() ? Menu() : Menu(it->second);
}

// A position past the end gives an empty menu rather than a failure.
Menu Menu::subMenu(size_t position) const { return position < m_items.size() ? Menu(m_items[position].items) : Menu(); }

const MenuItem* Menu::find(int id) const {
  // trackPopupMenu uses 0 for "nothing chosen" and relies on this test to turn such a choice into
  // a dismissal.
  if (id == 0)
    return nullptr;
  // The const is cast off so that one search serves both kinds of caller; check, enable and
  // setDefault cast it off the result again and write through it, which their being non-const
  // allows.
  return findIn(const_cast<std::vector<MenuItem>&>(m_items), id);
}

bool Menu::check(int id, bool on) {
  auto* item = const_cast<MenuItem*>(find(id));
  if (item)
    item->state = on ? item->state | mf::kChecked : item->state & ~mf::kChecked;
  return item != nullptr;
}

// Only the kDisabled bit changes. A kGrayed bit stays as it was, and trackPopupMenu tests for
// both.
bool Menu::enable(int id, bool on) {
  auto* item = const_cast<MenuItem*>(find(id));
  if (item)
    item->state = on ? item->state & ~mf::kDisabled : item->state | mf::kDisabled;
  return item != nullptr;
}

bool Menu::setDefault(int id) {
  auto* item = const_cast<MenuItem*>(find(id));
  if (item)
    item->state |= mf::kDefault;
  return item != nullptr;
}

// Counts top-level positions only; removeCommand is the one that looks inside submenus.
bool Menu::removeAt(size_t position) {
  if (position >= m_items.size())
    return false;
  m_items.erase(m_items.begin() + std::ptrdiff_t(position));
  return true;
}

bool Menu::removeCommand(int id) {
  // A std::function, because a lambda cannot call itself by name.
  std::function<bool(std::vector<MenuItem>&)> remove = [&](std::vector<MenuItem>& items) {
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->id == id && it->items.empty()) {
        // Erasing makes the iterator invalid, so the search ends here, and only the first match
        // goes.
        items.erase(it);
        return true;
      }
      if (remove(it->items))
        return true;
    }
    return false;
  };
  return id != 0 && remove(m_items);
}

void Menu::insertAt(size_t position, MenuItem item) {
  // A position past the end appends: 99 in a menu of three items inserts at 3.
  m_items.insert(m_items.begin() + std::ptrdiff_t(std::min(position, m_items.size())), std::move(item));
}

// An empty result means no such command, which a plain 0 could not tell from an item with no state
// bits set.
std::optional<uint32_t> Menu::state(int id) const {
  const MenuItem* item = find(id);
  if (!item)
    return std::nullopt;
  return item->state;
}

// Queues answers for popups still to come. Each trackPopupMenu takes one from the front, so {5, 0}
// makes the first popup choose 5 and the second one be dismissed. An answer the popup does not
// offer is used up all the same.
void scriptMenuChoices(const std::vector<int>& commands) {
  auto& m = model();
  std::lock_guard g(m.lock);
  m.menuChoices.insert(m.menuChoices.end(), commands.begin(), commands.end());
}

int trackPopupMenu(const Menu& menu, uint32_t flags, int32_t x, int32_t y, HWND owner) {
  PopupRecord record{owner, flags, gdi::Point{x, y}, menu, 0, Chooser::kNobody};
  {
    auto& m = model();
    std::lock_guard g(m.lock);
    // A scripted answer comes before the display, which is then not asked at all. With neither,
    // the chooser stays kNobody and the choice 0.
    if (!m.menuChoices.empty()) {
      record.choice = m.menuChoices.front();
      record.chooser = Chooser::kScript;
      m.menuChoices.pop_front();
    }
  }
  // Not under the lock: the user's choice takes as long as the user does.
  if (record.chooser == Chooser::kNobody)
    if (FrontEnd* display = frontEnd())
      if (std::optional<int> chosen = display->trackPopupMenu(menu, flags, record.at, owner)) {
        record.choice = *chosen;
        record.chooser = Chooser::kUser;
      }
  // Scripted and user choices pass the same test: the command must be in the menu and neither
  // disabled nor grayed. The chooser is kept, so the log still tells who answered.
  const MenuItem* item = menu.find(record.choice);
  if (!item || (item->state & (mf::kDisabled | mf::kGrayed)))
    record.choice = 0;  // dismissed
  // Taken before the record is moved into the log, since the rest of the function needs it.
  const int choice = record.choice;
  {
    auto& m = model();
    std::lock_guard g(m.lock);
    m.popups.push_back(std::move(record));
  }
  if (choice == 0)
    return 0;
  // Here the caller gets the command itself and nothing is posted; otherwise the owner gets a
  // message and the caller only a 1.
  if (flags & tpm::kReturnCmd)
    return choice;
  PostMessage(owner, wm::kCommand, static_cast<WPARAM>(choice), 0);
  return 1;
}

int trackPopupMenu(const Menu& menu, uint32_t flags, HWND owner) {
  const gdi::Point at = cursorPos();
  return trackPopupMenu(menu, flags, at.x, at.y, owner);
}

std::vector<PopupRecord> popupMenuLog() {
  auto& m = model();
  std::lock_guard g(m.lock);
  return m.popups;
}

// ---- menu bars ----

bool setMenuBar(HWND hwnd, Menu menu) {
  if (!IsWindow(hwnd)) {
    setLastError(err::kInvalidWindowHandle);
    return false;
  }
  {
    auto& m = model();
    std::lock_guard g(m.lock);
    // An empty menu means no bar at all, so the entry goes and menuBar answers nothing.
    if (menu.items().empty())
      m.menuBars.erase(hwnd);
    else
      m.menuBars[hwnd] = std::move(menu);
  }
  // Told after the lock is left, so the display can read the new bar through menuBar, which takes
  // the same lock.
  if (FrontEnd* display = frontEnd())
    display->menuBarChanged(hwnd);
  return true;
}

std::optional<Menu> menuBar(HWND hwnd) {
  auto& m = model();
  std::lock_guard g(m.lock);
  auto it = m.menuBars.find(hwnd);
  // An entry whose window is gone counts as no bar.
  if (it == m.menuBars.end() || !IsWindow(hwnd))
    return std::nullopt;
  return it->second;
}

bool editMenuBar(HWND hwnd, const std::function<void(Menu&)>& change) {
  {
    auto& m = model();
    std::lock_guard g(m.lock);
    auto it = m.menuBars.find(hwnd);
    if (it == m.menuBars.end() || !IsWindow(hwnd))
      return false;
    // Works on the stored menu in place and under the model's lock, so the callback should be
    // brief.
    change(it->second);
  }
  if (FrontEnd* display = frontEnd())
    display->menuBarChanged(hwnd);
  return true;
}

int openMenuBarPopup(HWND hwnd, size_t position, std::optional<gdi::Point> at) {
  // Checked before the window is told, so no message goes out for a popup that is not there.
  if (std::optional<Menu> before = menuBar(hwnd); !before || position >= before->items().size())
    return 0;
  (void)SendMessage(hwnd, kWmInitMenuPopup, static_cast<WPARAM>(position), 0);  // the answer means nothing
  // Read again, because the handler of the message may have changed the bar, shortened it or taken
  // it away.
  std::optional<Menu> bar = menuBar(hwnd);
  if (!bar || position >= bar->items().size() || bar->items()[position].items.empty())
    return 0;
  const gdi::Rect frame = windowRect(hwnd).value_or(gdi::Rect{});
  const gdi::Point place = at.value_or(gdi::Point{frame.left, frame.top});
  // With kReturnCmd the command comes back here and is posted once below. Without it
  // trackPopupMenu would post it and return 1, which would then be posted as a command of its own.
  const int choice = trackPopupMenu(bar->subMenu(position), tpm::kReturnCmd, place.x, place.y, hwnd);
  if (choice != 0)
    PostMessage(hwnd, wm::kCommand, static_cast<WPARAM>(choice), 0);
  return choice;
}

// ---- the system menu ----

namespace {

// Built anew at each call, so edits to one window's menu do not reach another's.
Menu standardSystemMenu() {
  auto item = [](int id, const char* text, uint32_t state = 0) {
    MenuItem m;
    m.id = id;
    m.text = text;
    m.state = state;
    return m;
  };
  return Menu({item(sc::kRestore, "&Restore"), item(sc::kMove, "&Move"), item(sc::kSize, "&Size"),
               item(sc::kMinimize, "Mi&nimize"), item(sc::kMaximize, "Ma&ximize"), MenuItem{},
               item(sc::kClose, "&Close\tAlt+F4", mf::kDefault)});
}

}  // namespace

std::optional<Menu> systemMenu(HWND hwnd) {
  if (!IsWindow(hwnd))
    return std::nullopt;
  auto& m = model();
  std::lock_guard g(m.lock);
  // The lookup adds an entry when there is none, which is why the handle is tested first.
  const Frame& f = m.frames[hwnd];
  return f.systemMenu ? *f.systemMenu : standardSystemMenu();
}

bool editSystemMenu(HWND hwnd, const std::function<void(Menu&)>& change) {
  if (!IsWindow(hwnd))
    return false;
  auto& m = model();
  std::lock_guard g(m.lock);
  Frame& f = m.frames[hwnd];
  // The first edit gives the window its own menu to change; until then systemMenu hands out the
  // standard one.
  if (!f.systemMenu)
    f.systemMenu = standardSystemMenu();
  change(*f.systemMenu);
  return true;
}

bool revertSystemMenu(HWND hwnd) {
  if (!IsWindow(hwnd))
    return false;
  auto& m = model();
  std::lock_guard g(m.lock);
  // With no menu of its own, the window falls back to the standard one at the next systemMenu
  // call.
  m.frames[hwnd].systemMenu.reset();
  return true;
}

int openSystemMenu(HWND hwnd, std::optional<gdi::Point> at) {
  if (!IsWindow(hwnd))
    return 0;
  (void)SendMessage(hwnd, kWmInitMenuPopup, 0, 0x10000);  // the answer means nothing
  // Read after the message, so the handler's edits show in the popup. The message's high lParam
  // word is 1, which marks the window menu; openMenuBarPopup sends 0 there.
  std::optional<Menu> menu = systemMenu(hwnd);
  if (!menu || menu->items().empty())
    return 0;
  const gdi::Rect frame = windowRect(hwnd).value_or(gdi::Rect{});
  const gdi::Point place = at.value_or(gdi::Point{frame.left, frame.top});
  // kReturnCmd is needed here, as trackPopupMenu would post kCommand, while a system menu's choice
  // goes out as kWmSysCommand.
  const int choice = trackPopupMenu(*menu, tpm::kReturnCmd, place.x, place.y, hwnd);
  if (choice != 0)
    PostMessage(hwnd, kWmSysCommand, static_cast<WPARAM>(choice), 0);
  return choice;
}

// ---- tray icons ----

namespace {

// The fields of `from` that its flags give, into `to`; texts cut to their fields' sizes.
void takeFields(TrayIcon& to, const TrayIcon& from) {
  if (from.flags & nif::kMessage)
    to.callbackMessage = from.callbackMessage;
  if (from.flags & nif::kIcon) {
    to.icon = from.icon;
    to.picture = from.picture;
  }
  // One less than the 128 characters of the Win32 field, which leaves room for the terminator: a
  // tip of 300 characters keeps its first 127. The balloon and its title are cut by the same rule.
  if (from.flags & nif::kTip)
    to.tip = from.tip.substr(0, 127);
  if (from.flags & nif::kInfo) {
    to.balloon = from.balloon.substr(0, 255);
    to.balloonTitle = from.balloonTitle.substr(0, 63);
    to.balloonIcon = from.balloonIcon;
  }
  // Flags add up, so a later change of the tip alone does not lose the record that an icon was
  // given.
  to.flags |= from.flags;
}

}  // namespace

bool shellNotifyIcon(uint32_t message, const TrayIcon& icon) {
  bool ok = false;
  std::vector<UINT> balloonEvents;  // told to the owner once the lock is left
  UINT callback = 0;
  {
    auto& m = model();
    std::lock_guard g(m.lock);
    // Owner and id together name an icon; two windows may use the same id.
    auto it = std::find_if(m.tray.begin(), m.tray.end(),
                           [&](const TrayIcon& t) { return t.owner == icon.owner && t.id == icon.id; });
    // Noted before the switch, because takeFields overwrites the old balloon.
    const bool hadBalloon = it != m.tray.end() && !it->balloon.empty();
    switch (message) {
      case nim::kAdd:
        ok = it == m.tray.end() && IsWindow(icon.owner);
        if (ok) {
          // Starts blank with no flags set, so that only the fields the caller's flags name are
          // taken over.
          TrayIcon added{icon.owner, icon.id, 0, 0, "", 0, "", "", niif::kNone, nullptr};
          takeFields(added, icon);
          m.tray.push_back(std::move(added));
          // push_back may move the elements, so the iterator is set anew for the balloon code
          // below.
          it = m.tray.end() - 1;
        }
        break;
      case nim::kModify:
        ok = it != m.tray.end();
        if (ok)
          takeFields(*it, icon);
        break;
      case nim::kDelete:
        ok = it != m.tray.end();
        if (ok)
          m.tray.erase(it);
        break;
      default:
        break;
    }
    // A deletion has left the iterator invalid, hence the test before it is used. Changing balloon
    // "A" to "B" gives a hide and then a show; changing it to an empty text gives a hide alone.
    if (ok && message != nim::kDelete && (icon.flags & nif::kInfo)) {
      if (hadBalloon)
        balloonEvents.push_back(kNinBalloonHide);
      if (!it->balloon.empty())
        balloonEvents.push_back(kNinBalloonShow);
      // Read after the fields are taken, so a callback message given in this same call is the one
      // used.
      callback = it->callbackMessage;
    }
  }
  if (!ok) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  if (FrontEnd* display = frontEnd())
    display->trayChanged();
  for (UINT event : balloonEvents)
    PostMessage(icon.owner, callback, icon.id, static_cast<LPARAM>(event));
  return true;
}

std::vector<TrayIcon> trayIcons() {
  auto& m = model();
  std::lock_guard g(m.lock);
  return m.tray;
}

LRESULT clickTrayIcon(HWND owner, UINT id, UINT mouseMessage) {
  UINT callback = 0;
  {
    auto& m = model();
    std::lock_guard g(m.lock);
    auto it =
        std::find_if(m.tray.begin(), m.tray.end(), [&](const TrayIcon& t) { return t.owner == owner && t.id == id; });
    if (it == m.tray.end()) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    callback = it->callbackMessage;
  }
  // Sent with the lock left, as the owner's handler may call back into the tray functions; its
  // answer is returned.
  return SendMessage(owner, callback, id, static_cast<LPARAM>(mouseMessage));
}

LRESULT clickTrayBalloon(HWND owner, UINT id) {
  UINT callback = 0;
  {
    auto& m = model();
    std::lock_guard g(m.lock);
    auto it =
        std::find_if(m.tray.begin(), m.tray.end(), [&](const TrayIcon& t) { return t.owner == owner && t.id == id; });
    if (it == m.tray.end() || it->balloon.empty()) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    // Cleared before the owner is told, so a second click on the same balloon fails. The icon
    // itself stays.
    it->balloon.clear();
    it->balloonTitle.clear();
    callback = it->callbackMessage;
  }
  if (FrontEnd* display = frontEnd())
    display->trayChanged();
  return SendMessage(owner, callback, id, static_cast<LPARAM>(kNinBalloonUserClick));
}

}  // namespace plat::ui
