// The view's menus: the "Sorvana" popup with its device popup, the parts of the browser's File,
// Edit and View menus the view replaces, the greying of every popup for the selection when it
// opens, and the context menu of the selection through the folder's context menu object.
#include <algorithm>
#include <cstdio>

#include "fax_requests.h"
#include "helpers.h"
#include "plat/ui.h"
#include "shell_folder.h"
#include "surface_objects.h"
#include "svhub4_model.h"
#include "view_internal.h"

namespace svhub4::surface {
namespace {

namespace ui = plat::ui;
namespace mf = ui::mf;
// Menus are put together as plain vectors of ui::MenuItem and wrapped in a ui::Menu once they are
// finished. The constant row tables become items through itemsOf, OnActivate merges the popup made
// from them into the menu shared with the browser, and UpdateMenu swaps the File, Edit and View
// parts of that menu before it fills a MenuContext from the view. updateMenu then checks, greys or
// removes commands from that context alone and reads no view state. DoContextMenu sends its own
// popup through the same UpdateMenu and runs the chosen command. m_menu and m_hasMenu hold the
// installed menu between OnActivate and OnDeactivate.
constexpr int kSep = 0;
constexpr uint32_t kGreyed = mf::kGrayed | mf::kDisabled;

// itemsOf turns a row into a menu item: the text comes from LoadModelString(stringId), and id kSep
// makes a separator whose other two fields are ignored. A state of 3 makes the item start greyed;
// another value leaves it enabled.
struct Row {
  int id;
  int stringId;
  uint32_t state;
};
constexpr Row kSvhub4Outbox[] = {{cmd::kOpen, 20, 0},     {kSep, 0, 0},
                                 {cmd::kResend, 25, 0},   {cmd::kStop, 24, 0},
                                 {cmd::kDelete, 31, 0},   {kSep, 0, 0},
                                 {cmd::kQuickFax, 36, 0}, {cmd::kAddressBook, 27, 0},
                                 {cmd::kFaxLog, 26, 0},   {cmd::kAutoForward, 34, 0},
                                 {cmd::kDevices, 28, 0},  {kSep, 0, 0},
                                 {cmd::kOptions, 33, 0},  {kSep, 0, 0},
                                 {cmd::kHelp, 50, 0},     {cmd::kAbout, 35, 0}};
constexpr Row kSvhub4Other[] = {{cmd::kOpen, 20, 0},     {kSep, 0, 0},
                                {cmd::kQuickFax, 36, 0}, {cmd::kAddressBook, 27, 0},
                                {cmd::kFaxLog, 26, 0},   {cmd::kAutoForward, 34, 0},
                                {cmd::kDevices, 28, 0},  {kSep, 0, 0},
                                {cmd::kOptions, 33, 0},  {kSep, 0, 0},
                                {cmd::kHelp, 50, 0},     {cmd::kAbout, 35, 0}};
// The File tables end in a separator because UpdateMenu inserts them in front of the items kept in
// that popup; tidySeparators drops it again when nothing follows.
constexpr Row kFileFolder[] = {
    {cmd::kOpenFolder, 42, 0}, {cmd::kExplore, 38, 0},    {kSep, 0, 0}, {cmd::kDelete, 31, 0},
    {cmd::kRename, 47, 3},     {cmd::kProperties, 29, 0}, {kSep, 0, 0}};
constexpr Row kFileDocument[] = {{cmd::kOpen, 20, 0},   {cmd::kPrint, 22, 0},      {kSep, 0, 0}, {cmd::kDelete, 31, 0},
                                 {cmd::kRename, 47, 3}, {cmd::kProperties, 29, 0}, {kSep, 0, 0}};
constexpr Row kFileNone[] = {{cmd::kDelete, 31, 0}, {cmd::kRename, 47, 3}, {cmd::kProperties, 29, 0}, {kSep, 0, 0}};
constexpr Row kEdit[] = {{cmd::kCopy, 44, 3}, {kSep, 0, 0}, {cmd::kSelectAll, 48, 0}, {cmd::kInvert, 49, 0}};
// Starts with a separator because these rows go in behind other View items.
constexpr Row kView[] = {{kSep, 0, 0}, {cmd::kLargeIcon, 39, 0}, {cmd::kSmallIcon, 40, 0}, {cmd::kDetails, 41, 0}};

std::vector<ui::MenuItem> itemsOf(std::span<const Row> rows) {
  std::vector<ui::MenuItem> out;
  for (const Row& r : rows) {
    ui::MenuItem item;
    if (r.id != kSep) {
      item.id = r.id;
      item.text = LoadModelString(r.stringId);
      item.state = r.state == 3 ? kGreyed : 0;
    }
    out.push_back(std::move(item));
  }
  return out;
}

// Every item with the id, in every popup.
template <class Fn>
void forEach(std::vector<ui::MenuItem>& items, int id, Fn fn) {
  for (ui::MenuItem& item : items) {
    // A popup is passed over even when its id matches, so grey and check act on leaf items. The
    // Devices row stops being a leaf once it has its submenu, but its children are still searched.
    if (item.id == id && item.items.empty())
      fn(item);
    if (!item.items.empty())
      forEach(item.items, id, fn);
  }
}
void grey(std::vector<ui::MenuItem>& items, int id, bool on) {
  forEach(items, id, [on](ui::MenuItem& i) { i.state = on ? i.state | kGreyed : i.state & ~kGreyed; });
}
void check(std::vector<ui::MenuItem>& items, int id, bool on) {
  forEach(items, id, [on](ui::MenuItem& i) { i.state = on ? i.state | mf::kChecked : i.state & ~mf::kChecked; });
}
// Unlike forEach this matches popups too, and a dropped popup takes its whole submenu with it.
// Items with id 0 stay, which keeps separators and the "Sorvana" popup, whose children are then
// filtered in turn.
void removeIf(std::vector<ui::MenuItem>& items, const std::function<bool(int)>& drop) {
  std::erase_if(items, [&](const ui::MenuItem& i) { return i.id != 0 && drop(i.id); });
  for (ui::MenuItem& item : items)
    if (!item.items.empty())
      removeIf(item.items, drop);
}
bool isSeparator(const ui::MenuItem& i) { return i.id == 0 && i.items.empty(); }
void removeDoubledSeparators(std::vector<ui::MenuItem>& items) {
  // Going backwards keeps the lower indexes valid after an erase, and ending at 1 keeps items[i -
  // 1] in range. Of three separators in a row the third goes, then the second, and one remains. A
  // single one at either end is left alone.
  for (size_t i = items.size(); i-- > 1;)
    if (isSeparator(items[i]) && isSeparator(items[i - 1]))
      items.erase(items.begin() + static_cast<long>(i));
  for (ui::MenuItem& item : items)
    if (!item.items.empty())
      removeDoubledSeparators(item.items);
}

// Searches the top level only. The pointer leads into the vector, so an insert or erase on that
// vector makes it invalid.
ui::MenuItem* popupWithId(std::vector<ui::MenuItem>& items, int id) {
  for (ui::MenuItem& item : items)
    if (item.id == id && !item.items.empty())
      return &item;
  return nullptr;
}

}  // namespace

// The ids are in display order, with 0 for a separator.
std::vector<int> svhub4MenuRows(bool outbox) {
  std::vector<int> out;
  for (const Row& r : outbox ? std::span<const Row>(kSvhub4Outbox) : std::span<const Row>(kSvhub4Other))
    out.push_back(r.id);
  return out;
}

std::vector<ui::MenuItem> deviceMenuItems(const std::vector<DeviceEntry>& devices, int firstId) {
  std::vector<ui::MenuItem> out;
  int shown = 0;
  for (size_t i = 0; i < devices.size(); ++i) {
    const DeviceEntry& d = devices[i];
    if (!d.usable || !(d.capabilities & kCapFax))
      continue;
    // Counts the listed devices, apart from the index i. The first nine get their digit as access
    // key; the ampersand marks one character, so from the tenth on there is no number.
    ++shown;
    char text[320];
    if (shown <= 9)
      std::snprintf(text, sizeof text, "&%d %s...", shown, d.model.c_str());
    else
      std::snprintf(text, sizeof text, "%s...", d.model.c_str());
    // The id carries the position in the whole device list, not among the shown ones. With firstId
    // 100 and an unusable first device, the second device gets id 101 and the text "&1 ...", so
    // subtracting firstId leads back to the right entry.
    out.push_back({.id = firstId + static_cast<int>(i), .text = text, .state = 0, .items = {}});
  }
  // An empty result would leave the Devices row without a submenu and so make it a plain command;
  // one greyed text is shown instead.
  if (out.empty())
    out.push_back({.id = cmd::kNone, .text = LoadModelString(32), .state = kGreyed, .items = {}});
  return out;
}

void tidySeparators(std::vector<ui::MenuItem>& items) {
  // Drops separators at both ends as well as doubled ones. From the back, [sep, A, sep, sep] loses
  // the last, then the third, which has become the last, and finally the first, leaving [A].
  // Submenus are not entered.
  for (size_t i = items.size(); i-- > 0;) {
    if (!isSeparator(items[i]))
      continue;
    if (i == 0 || i + 1 == items.size() || isSeparator(items[i - 1]))
      items.erase(items.begin() + static_cast<long>(i));
  }
}

// The rules run from general to particular and a later one wins: commands are first enabled, then
// greyed for the devices, the folder and the selection. The menu is replaced as a whole at the
// end, so both ways out must store items back into it.
void updateMenu(ui::Menu& menu, const MenuContext& c) {
  std::vector<ui::MenuItem> items = menu.items();
  removeIf(items, [](int id) { return id == 28697 || id == 41026; });
  for (int id = 1280; id <= 1345; ++id)
    grey(items, id, false);
  grey(items, cmd::kBeep, false);
  if (c.anyFaxDevice) {
    if (c.defaultFaxDeviceEmpty)
      for (int id = cmd::kQuickFax; id <= cmd::kAddressBook; ++id)
        grey(items, id, true);
  } else {
    // Without a fax device these commands disappear, whereas a missing default device above only
    // greys them. Taking Options out from between its two separators leaves them side by side,
    // hence the clean-up that follows.
    removeIf(items, [](int id) {
      return id == cmd::kOptions || id == cmd::kDevices || (id >= cmd::kQuickFax && id <= cmd::kAddressBook);
    });
    removeDoubledSeparators(items);
  }
  grey(items, 1336, true);
  grey(items, 1342, true);
  const int modes[3] = {cmd::kLargeIcon, cmd::kSmallIcon, cmd::kDetails};
  // The outbox is fixed to Details, so that mode is checked and all three are greyed. Elsewhere
  // the modes stay selectable, and Stop and Resend, which concern outgoing jobs, are greyed.
  if (c.outbox) {
    grey(items, cmd::kPrint, true);
    for (int m : modes) {
      check(items, m, m == cmd::kDetails);
      grey(items, m, true);
    }
    if (c.sendBusy)
      for (int id : {cmd::kQuickFax, cmd::kResend, cmd::kDelete})
        grey(items, id, true);
  } else {
    // 1 and 2 are the two icon modes; any other value counts as Details.
    const int current = c.viewMode == 1 ? cmd::kLargeIcon : c.viewMode == 2 ? cmd::kSmallIcon : cmd::kDetails;
    for (int m : modes)
      check(items, m, m == current);
    grey(items, cmd::kStop, true);
    grey(items, cmd::kResend, true);
  }
  const auto greyAll = [&](std::initializer_list<int> ids) {
    for (int id : ids)
      grey(items, id, true);
  };
  const auto enableAll = [&](std::initializer_list<int> ids) {
    for (int id : ids)
      grey(items, id, false);
  };
  // With nothing selected the rules per item have nothing to work on, so whatever needs an item is
  // greyed here and the work ends.
  if (c.items.empty()) {
    greyAll(
        {cmd::kOpen, cmd::kPrint, cmd::kCopy, 1334, cmd::kStop, cmd::kResend, cmd::kDelete, cmd::kRename, cmd::kBeep});
    menu = ui::Menu(std::move(items));
    return;
  }
  // The two flags start from opposite ends. Resend is lost as soon as one item forbids it, or from
  // the start with several items; Stop is kept as soon as one fax job allows it. Two jobs in
  // states 3 and 4 leave Stop as it was and grey Resend.
  bool noResend = c.items.size() > 1, noStop = true;
  for (const std::optional<ItemFields>& f : c.items) {
    // An element whose fields could not be read is treated like a system folder. It skips the job
    // test, so on its own it leaves noStop set.
    if (!f) {
      greyAll({cmd::kDelete, cmd::kRename, cmd::kCopy, 1334, cmd::kOpen, 1328, cmd::kPrint, cmd::kStop, cmd::kResend,
               cmd::kBeep});
      enableAll({40996, 28690, 40995, 28689});
      continue;
    }
    if (f->record.itemKind == kKindFaxJob) {
      greyAll({cmd::kCopy, 1334, cmd::kRename});
      if (f->state == 1 || f->state == 4 || f->state == 5 || f->state == 6)
        noResend = true;
      if (f->state != 3)
        noStop = false;
    }
    if (f->itemClass == kClassFolder)
      greyAll({cmd::kDelete, cmd::kRename, cmd::kCopy, 1334, cmd::kOpen, 1328, cmd::kPrint, cmd::kStop, cmd::kResend,
               cmd::kBeep});
    if (f->itemClass == kClassUserFolder)
      greyAll({cmd::kOpen, 1328, cmd::kPrint, cmd::kStop, cmd::kResend, cmd::kBeep});
    if (f->itemClass == kClassFile)
      greyAll({cmd::kExplore, cmd::kOpenFolder});
    if (f->itemClass == kClassFolder || f->itemClass == kClassUserFolder || f->itemClass == kClassFile)
      enableAll({40996, 28690, 40995, 28689});
  }
  // Applied after the loop because the answer depends on the whole selection. A flag that is not
  // set enables nothing; it leaves the state from the folder rules.
  if (noResend)
    grey(items, cmd::kResend, true);
  if (noStop)
    grey(items, cmd::kStop, true);
  menu = ui::Menu(std::move(items));
}

// ---- the view's side ----

void CShellView::OnDeactivate() {
  if (!m_hasMenu || !m_browser)
    return;
  (void)m_browser->SetMenuSB(nullptr, nullptr, 0);
  (void)m_browser->RemoveMenusSB(&m_menu);
  // Cleared last, since RemoveMenusSB needs the menu as it was installed to take the shared parts
  // out again.
  m_menu = ui::Menu();
  m_hasMenu = false;
}

// A change between the focused and the unfocused active state also passes through OnDeactivate, so
// the old menu is out of the browser before a new one is merged. The new state is stored even when
// there is no browser to give a menu to.
void CShellView::OnActivate(uint32_t state) {
  if (state == m_activation)
    return;
  OnDeactivate();
  if (state != ns::SVUIA_DEACTIVATE && m_browser) {
    if (state == ns::SVUIA_ACTIVATE_FOCUS)
      (void)ReadDeviceList(false);
    ui::Menu shared;
    ns::OLEMENUGROUPWIDTHS widths;
    (void)m_browser->InsertMenusSB(&shared, &widths);
    std::vector<ui::MenuItem> items = shared.items();
    // "&Sorvana" before the browser's Help.
    std::vector<ui::MenuItem> popup =
        itemsOf(IsOutbox() ? std::span<const Row>(kSvhub4Outbox) : std::span<const Row>(kSvhub4Other));
    std::vector<DeviceEntry> devices;
    // Copied one for one without filtering, because deviceMenuItems derives the command ids from
    // the positions in this list.
    for (const svhub4::DeviceEntry& d : GetDeviceList())
      devices.push_back({d.model, d.capabilities, !d.unusable});
    for (ui::MenuItem& item : popup)
      if (item.id == cmd::kDevices)
        item.items = deviceMenuItems(devices, cmd::kFirstDevice);
    ui::MenuItem sorvana{.id = 0, .text = LoadModelString(10), .state = 0, .items = std::move(popup)};
    auto help =
        std::find_if(items.begin(), items.end(), [](const ui::MenuItem& i) { return i.id == ns::FCIDM_MENU_HELP; });
    // If there is no Help popup, find_if gives end() and the popup is appended.
    items.insert(help, std::move(sorvana));
    m_menu = ui::Menu(std::move(items));
    m_hasMenu = true;
    // Must be passed m_menu itself: UpdateMenu recognises the menu bar by its address. It runs
    // before SetMenuSB so that the browser receives the finished menu.
    UpdateMenu(m_menu);
    (void)m_browser->SetMenuSB(&m_menu, nullptr, m_window);
  }
  m_activation = state;
}

void CShellView::UpdateMenu(ui::Menu& popup) {
  std::vector<ui::MenuItem> items = popup.items();
  // A context menu comes through here as well but is another object, so it skips the replacement
  // and gets only the state rules below.
  if (&popup == &m_menu) {
    // The File part follows the selection.
    if (ui::MenuItem* file = popupWithId(items, ns::FCIDM_MENU_FILE)) {
      std::vector<size_t> selected = selectedIndexes();
      // The anchor decides which File table is used. It must point at a selected entry, so a stale
      // or deselected one moves to the first selected entry.
      if (selected.empty())
        m_anchor = -1;
      else if (m_anchor < 0 || m_anchor >= static_cast<int>(entries().size()) ||
               !entries()[static_cast<size_t>(m_anchor)].selected)
        m_anchor = static_cast<int>(selected.front());
      // Stays in force when nothing is selected or the tree has the focus, since then no list
      // entry is the target.
      std::span<const Row> table = kFileNone;
      if (!selected.empty() && m_anchor >= 0 && !m_treeFocus)
        table = (entries()[static_cast<size_t>(m_anchor)].fields.record.itemKind & kKindBitDocument)
                    ? std::span<const Row>(kFileDocument)
                    : std::span<const Row>(kFileFolder);
      std::vector<ui::MenuItem>& f = file->items;
      std::erase_if(f, [](const ui::MenuItem& i) {
        return i.id == 41027 || i.id == 41029 || (i.id >= 28688 && i.id <= 28691) || (i.id >= 40995 && i.id <= 40998) ||
               (i.id >= 1280 && i.id <= 1346);
      });
      std::vector<ui::MenuItem> top = itemsOf(table);
      f.insert(f.begin(), top.begin(), top.end());
      tidySeparators(f);
    }
    if (ui::MenuItem* edit = popupWithId(items, ns::FCIDM_MENU_EDIT))
      edit->items = itemsOf(kEdit);
    if (ui::MenuItem* view = popupWithId(items, ns::FCIDM_MENU_VIEW)) {
      std::vector<ui::MenuItem>& v = view->items;
      // The view modes of an earlier opening go first; otherwise each opening would add three
      // more.
      std::erase_if(v, [](const ui::MenuItem& i) { return i.id >= cmd::kLargeIcon && i.id <= cmd::kDetails; });
      // Must come before the search below, because its erasures would make the iterator invalid.
      tidySeparators(v);
      auto at = std::find_if(v.begin(), v.end(),
                             [](const ui::MenuItem& i) { return i.id == ns::FCIDM_MENU_VIEW_SEP_OPTIONS; });
      std::vector<ui::MenuItem> part = itemsOf(kView);
      v.insert(at, part.begin(), part.end());
    }
  }
  ui::Menu menu(std::move(items));
  MenuContext c;
  c.outbox = IsOutbox();
  c.viewMode = m_settings.ViewMode;
  c.anyFaxDevice = (GetDeviceCapabilities() & kCapFax) != 0;
  char device[260];
  c.defaultFaxDeviceEmpty = GetDefaultFaxDevice(device, sizeof device) == 0;
  c.sendBusy = false;
  if (c.outbox) {
    // Tried with no wait: failing to get the mutex means that a send is in progress. It is given
    // back at once, so sendBusy tells the state at this moment and reserves nothing.
    plat::Handle mutex = GetMutex("WRKSend Send Fax", 0);
    c.sendBusy = !mutex;
    if (mutex)
      EndMutex(mutex);
  }
  // With the focus in the tree the commands apply to the folder itself, so its own element stands
  // as the single item in place of the list selection.
  if (m_treeFocus) {
    c.items.push_back(CPidlManager::Read(m_folderElement));
  } else {
    for (size_t i : selectedIndexes())
      c.items.push_back(entries()[i].fields);
  }
  updateMenu(menu, c);
  popup = std::move(menu);
}

// runDefault takes the default item of the menu, a commandId is run as given, and otherwise the
// popup is shown at x, y; runDefault wins over a commandId. A popup closed without a choice gives
// false.
bool CShellView::DoContextMenu(int32_t x, int32_t y, bool runDefault, int commandId) {
  // An open popup keeps handling messages, so a second request can arrive meanwhile. Only another
  // popup is refused; a given command or the default still runs.
  if (commandId == 0 && !runDefault && m_contextMenuBusy)
    return false;
  std::vector<size_t> selected = selectedIndexes();
  std::vector<const ITEMIDLIST*> lists;
  for (size_t i : selected)
    lists.push_back(entries()[i].element.data());
  ItemIdList clicked;
  if (!selected.empty())
    clicked = entries()[static_cast<size_t>(m_focus >= 0 ? m_focus : static_cast<int>(selected.front()))].element;
  plat::HWND owner = 0;
  if (m_browser)
    (void)m_browser->GetWindow(&owner);
  ns::IContextMenu* menu = nullptr;
  if (failed(m_folder->GetUIObjectOf(owner, static_cast<uint32_t>(lists.size()), lists.data(), ns::IID_IContextMenu,
                                     nullptr, reinterpret_cast<void**>(&menu))) ||
      !menu)
    return false;
  setContextMenuData(menu, clicked, m_settings.ViewMode);
  m_contextMenuBusy = true;
  ui::Menu popup;
  uint32_t flags = 0;
  if (selected.size() == 1)
    flags |= ns::CMF_CANRENAME;
  (void)menu->QueryContextMenu(&popup, 0, 0, 100, flags);
  int chosen = 0;
  if (runDefault) {
    // Depth first, giving the first default leaf or 0. It is a std::function and not a plain
    // lambda because it has to call itself by name.
    const std::function<int(const std::vector<ui::MenuItem>&)> findDefault =
        [&](const std::vector<ui::MenuItem>& items) {
          for (const ui::MenuItem& i : items) {
            if (i.id != 0 && i.items.empty() && (i.state & mf::kDefault))
              return i.id;
            if (int inner = findDefault(i.items))
              return inner;
          }
          return 0;
        };
    chosen = findDefault(popup.items());
  } else if (commandId != 0) {
    chosen = commandId;
  } else {
    UpdateMenu(popup);
    chosen = ui::trackPopupMenu(popup, ui::tpm::kReturnCmd | ui::tpm::kRightButton, x, y, m_window);
  }
  bool ok = false;
  // These three go to the folder's context menu object; the rest are the view's own commands, for
  // which OnCommand returns 0 on success.
  if (chosen == cmd::kExplore || chosen == cmd::kOpenFolder || chosen == cmd::kProperties) {
    ns::CMINVOKECOMMANDINFO info;
    info.hwnd = owner;
    // A verb may be a number carried in the pointer instead of a string, as the shell's convention
    // for command ids has it.
    info.lpVerb = reinterpret_cast<const char*>(static_cast<uintptr_t>(chosen));
    ok = succeeded(menu->InvokeCommand(&info));
  } else if (chosen != 0) {
    ok = OnCommand(chosen) == 0;
  }
  m_contextMenuBusy = false;
  menu->Release();
  return ok;
}

}  // namespace svhub4::surface
