// Menus and popup menus, tray icons and the common dialogs of the window model.
#include <algorithm>

#include "model_state.h"
#include "plat/ui_model.h"
#include "plat/win32.h"

namespace plat::ui {

namespace {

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

Menu Menu::subMenu(size_t position) const { return position < m_items.size() ? Menu(m_items[position].items) : Menu(); }

const MenuItem* Menu::find(int id) const {
  if (id == 0)
    return nullptr;
  return findIn(const_cast<std::vector<MenuItem>&>(m_items), id);
}

bool Menu::check(int id, bool on) {
  auto* item = const_cast<MenuItem*>(find(id));
  if (item)
    item->state = on ? item->state | mf::kChecked : item->state & ~mf::kChecked;
  return item != nullptr;
}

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

bool Menu::removeAt(size_t position) {
  if (position >= m_items.size())
    return false;
  m_items.erase(m_items.begin() + std::ptrdiff_t(position));
  return true;
}

std::optional<uint32_t> Menu::state(int id) const {
  const MenuItem* item = find(id);
  if (!item)
    return std::nullopt;
  return item->state;
}

void scriptMenuChoices(const std::vector<int>& commands) {
  auto& m = model();
  std::lock_guard g(m.lock);
  m.menuChoices.insert(m.menuChoices.end(), commands.begin(), commands.end());
}

int trackPopupMenu(const Menu& menu, uint32_t flags, HWND owner) {
  int choice = 0;
  {
    auto& m = model();
    std::lock_guard g(m.lock);
    if (!m.menuChoices.empty()) {
      choice = m.menuChoices.front();
      m.menuChoices.pop_front();
    }
  }
  const MenuItem* item = menu.find(choice);
  if (!item || (item->state & mf::kDisabled))
    return 0;  // dismissed
  if (flags & tpm::kReturnCmd)
    return choice;
  PostMessage(owner, wm::kCommand, static_cast<WPARAM>(choice), 0);
  return 1;
}

// ---- tray icons ----

bool shellNotifyIcon(uint32_t message, const TrayIcon& icon) {
  auto& m = model();
  std::lock_guard g(m.lock);
  auto it = std::find_if(m.tray.begin(), m.tray.end(),
                         [&](const TrayIcon& t) { return t.owner == icon.owner && t.id == icon.id; });
  TrayIcon kept = icon;
  if (kept.tip.size() > 127)
    kept.tip.resize(127);
  bool ok = false;
  switch (message) {
    case nim::kAdd:
      ok = it == m.tray.end() && IsWindow(icon.owner);
      if (ok)
        m.tray.push_back(kept);
      break;
    case nim::kModify:
      ok = it != m.tray.end();
      if (ok)
        *it = kept;
      break;
    case nim::kDelete:
      ok = it != m.tray.end();
      if (ok)
        m.tray.erase(it);
      break;
    default:
      break;
  }
  if (!ok)
    setLastError(err::kInvalidParameter);
  return ok;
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
  return SendMessage(owner, callback, id, static_cast<LPARAM>(mouseMessage));
}

// ---- common dialogs ----

void scriptCommonDialog(CommonDialog kind, CommonAnswer answer) {
  auto& m = model();
  std::lock_guard g(m.lock);
  m.commonAnswers[kind].push_back(std::move(answer));
}

namespace {

CommonAnswer nextAnswer(CommonDialog kind) {
  auto& m = model();
  std::lock_guard g(m.lock);
  CommonAnswer a;  // none: cancelled
  auto& q = m.commonAnswers[kind];
  if (!q.empty()) {
    a = std::move(q.front());
    q.pop_front();
  }
  m.commonLog.emplace_back(kind, a.ok);
  return a;
}

std::optional<std::string> pathAnswer(CommonDialog kind) {
  CommonAnswer a = nextAnswer(kind);
  if (!a.ok)
    return std::nullopt;
  return a.path;
}

}  // namespace

std::optional<std::string> getOpenFileName(const FileRequest&) { return pathAnswer(CommonDialog::kOpen); }
std::optional<std::string> getSaveFileName(const FileRequest&) { return pathAnswer(CommonDialog::kSave); }
std::optional<std::string> browseForFolder(HWND, const std::string&) { return pathAnswer(CommonDialog::kBrowseFolder); }

std::optional<CommonAnswer> printDialog(const PrintRequest& request, bool setupOnly) {
  CommonAnswer a = nextAnswer(setupOnly ? CommonDialog::kPrintSetup : CommonDialog::kPrint);
  if (!a.ok)
    return std::nullopt;
  int lo = std::min(request.minPage, request.maxPage), hi = std::max(request.minPage, request.maxPage);
  if (setupOnly) {
    a.fromPage = request.fromPage;
    a.toPage = request.toPage;
  } else {
    if (a.fromPage == 0 && a.toPage == 0) {  // "All"
      a.fromPage = request.fromPage;
      a.toPage = request.toPage;
    }
    a.fromPage = std::clamp(a.fromPage, lo, hi);
    a.toPage = std::clamp(a.toPage, lo, hi);
  }
  if (a.copies < 1)
    a.copies = 1;
  return a;
}

std::vector<std::pair<CommonDialog, bool>> commonDialogLog() {
  auto& m = model();
  std::lock_guard g(m.lock);
  return m.commonLog;
}

}  // namespace plat::ui
