// The editor table, its registry key, the editors' menu, starting an editor, and dialogs 194
// and 195.
#include "viewer/photo_editors.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "plat/registry.h"
#include "plat/shell.h"
#include "plat/shellapi.h"
#include "plat/ui.h"
#include "plat/ui_bars.h"
#include "plat/ui_paint.h"
#include "viewer/shell_util.h"

namespace viewer {

namespace gdi = plat::gdi;
namespace ui = plat::ui;
using namespace editor_ctl;

namespace {

// The program's first icon, small (16 pixels) or large (32), on the button face where it is
// transparent; null when the program carries none.
std::shared_ptr<const gdi::Bitmap> programIcon(const std::string& path, bool large) {
  // ExtractIconEx fills one handle and is asked for exactly one icon, so a result other than 1 or
  // a zero handle means there is nothing to show. The size not wanted gets a null pointer.
  uintptr_t icon = 0;
  if (path.empty() ||
      plat::shell::ExtractIconEx(path.c_str(), 0, large ? &icon : nullptr, large ? nullptr : &icon, 1) != 1 || !icon)
    return nullptr;
  // The handle is destroyed right after the pixels are read and before the null check, so it is
  // released on both paths.
  auto image = ui::iconImage(icon);
  (void)ui::destroyIcon(icon);
  if (!image)
    return nullptr;
  gdi::Bitmap& picture = image->picture;
  // The face colour is converted once into the picture's own pixel value, which is what setValue
  // takes in the loop.
  const uint32_t face = picture.valueOf(ui::getSysColor(ui::sys_color::kBtnFace));
  // The transparency flags run row by row: in a 16 pixel wide icon, pixel (3, 2) is flag 2 * 16 +
  // 3 = 35. The size test leaves pixels beyond a shorter flag array as they are.
  for (int32_t y = 0; y < picture.height(); ++y)
    for (int32_t x = 0; x < picture.width(); ++x)
      if (size_t at = size_t(y) * size_t(picture.width()) + size_t(x);
          at < image->transparent.size() && image->transparent[at])
        picture.setValue(x, y, face);
  return std::make_shared<const gdi::Bitmap>(std::move(picture));
}

constexpr int kSmallIcon = 16;
// Pairs of control id and help topic for WinHelp, closed by the pair 0, 0. Both dialogs pass this
// one table, so it has to hold the controls of each.
constexpr uint32_t kHelpIds[] = {3, 669, 4, 670, 127, 671, 6, 672, 1099, 673, 1107, 674, 1106, 675, 107, 676, 0, 0};

// Returns -1, 0 or 1. When one string is the start of the other, the shorter comes first: "Art"
// sorts before "Artist".
int compareNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // The casts matter: tolower is undefined for negative values, which a plain char above 127 can
    // have.
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The user locale's case-sensitive order: letters first by their case-free order, then, between
// names that differ only in case, the lower-case letter first.
bool lessWithCase(const std::string& a, const std::string& b) {
  if (const int c = compareNoCase(a, b); c != 0)
    return c < 0;
  // Getting here means the case-free comparison gave 0, so both strings have the same length and
  // b[i] is in range. For "paint" and "Paint" the first difference is at 0, where 'p' is lower
  // case, so "paint" goes first.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return std::islower(static_cast<unsigned char>(a[i])) != 0;
  // Identical names must give false both ways, or the order would not be the strict one
  // std::stable_sort requires.
  return false;
}

// Compares text only: two spellings of one file, such as a short and a long name, count as
// different paths.
bool samePath(const std::string& a, const std::string& b) { return compareNoCase(a, b) == 0; }

// The capacity counts a terminating null, as in a fixed C buffer: with 260, a string of 259
// characters is kept and one of 260 loses its last.
std::string cut(const std::string& s, size_t capacity) { return s.size() < capacity ? s : s.substr(0, capacity - 1); }

}  // namespace

EditorTable& EditorTable::instance() {
  static EditorTable table;
  return table;
}

// Makes a blank entry that the table owns but does not list yet; AddEditor puts it in m_entries.
// Since m_owned holds unique_ptrs, the returned pointer stays good when the vector grows, and
// taking an entry out of m_entries does not free it.
PhotoEditor* EditorTable::NewEntry() {
  std::lock_guard g(m_lock);
  m_owned.push_back(std::make_unique<PhotoEditor>());
  return m_owned.back().get();
}

size_t EditorTable::count() const {
  std::lock_guard g(m_lock);
  return m_entries.size();
}

// Replaces the list with what the registry holds. The order of steps counts: the default is
// settled while the entries are still in registry order, and the sort comes after. Entries from an
// earlier load leave m_entries but stay in m_owned.
void EditorTable::LoadEditors(const std::string& instance) {
  std::lock_guard g(m_lock);
  m_instance = instance;
  m_entries.clear();
  m_default = nullptr;
  // Starts again from the menu in the resources. Without one, m_menu keeps its present content, or
  // rebuildMenuLocked makes a plain menu if it is empty.
  if (const ui::ResourceTable* res = ui::resourcesOf(instance); res && res->menus.count(IDR_EDITORS_MENU))
    m_menu = res->menus.at(IDR_EDITORS_MENU);
  std::string defaultPath;
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, kEditorsKey) == 0) {
    // The key's unnamed value holds the default editor's path, not its name.
    defaultPath = cut(key.readString("").value_or(""), 260);
    for (const std::string& name : key.valueNames()) {
      // The empty name is the default value read above, not an editor. The limits agree with
      // cut(…, 200) and cut(…, 260) in RunConfigureEditor, so whatever that dialog stores passes
      // here.
      if (name.empty() || name.size() >= 200)
        continue;
      auto data = key.readString(name);
      if (!data || data->size() >= 260)
        continue;
      PhotoEditor* e = NewEntry();
      e->name = name;
      e->path = *data;
      e->icon = programIcon(e->path, false);
      m_entries.push_back(e);
    }
  }
  // The fallback when no path matches below: the first entry as read, even if sorting later moves
  // it to the end.
  if (!m_entries.empty())
    m_default = m_entries.front();
  rebuildMenuLocked(nullptr);
  // The match ignores case, so "c:\a\PAINT.EXE" finds "C:\A\paint.exe". There is no break, so of
  // two entries with the same path the later one wins.
  for (PhotoEditor* e : m_entries)
    if (samePath(e->path, defaultPath))
      m_default = e;
  // m_default is a pointer, not an index, so sorting cannot make it name another editor.
  if (m_entries.size() > 1)
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const PhotoEditor* a, const PhotoEditor* b) { return lessWithCase(a->name, b->name); });
  // Command ids come from positions in m_entries, so the menu has to be built again after the sort
  // and the choice of default.
  rebuildMenuLocked(nullptr);
}

// Deletes the key before writing, so that editors removed or renamed since the load leave no old
// values behind. The default's path goes into the unnamed value, or an empty string when there is
// no default.
void EditorTable::SaveEditors() {
  std::lock_guard g(m_lock);
  (void)plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kEditorsKey);
  plat::RegKey key;
  if (key.create(plat::HKEY_LOCAL_MACHINE, kEditorsKey) != 0)
    return;
  for (const PhotoEditor* e : m_entries)
    (void)key.writeString(e->name, e->path);
  (void)key.writeString("", m_default ? m_default->path : "");
}

// Needed after any change to an entry's name: it restores the order and then rebuilds the menu,
// whose ids follow that order.
void EditorTable::SortEditors() {
  std::lock_guard g(m_lock);
  std::stable_sort(m_entries.begin(), m_entries.end(),
                   [](const PhotoEditor* a, const PhotoEditor* b) { return lessWithCase(a->name, b->name); });
  rebuildMenuLocked(nullptr);
}

// Lists an entry made by NewEntry. Returns false, with the list unchanged, for null or for a path
// already present in any letter case; the name plays no part, so "Other name" with a known path is
// refused.
bool EditorTable::AddEditor(PhotoEditor* entry) {
  std::lock_guard g(m_lock);
  if (!entry)
    return false;
  for (const PhotoEditor* e : m_entries)
    if (samePath(e->path, entry->path))
      return false;
  m_entries.push_back(entry);
  // SortEditors takes m_lock again on this thread, so the mutex has to be a recursive one.
  SortEditors();
  // The first editor in an empty table becomes the default. SortEditors built the menu before this
  // assignment, so the rebuild below is what marks the item as default.
  if (m_entries.size() == 1)
    m_default = entry;
  rebuildMenuLocked(nullptr);
  return true;
}

// Looks for the entry itself, not an equal path; null or an unlisted entry gives false.
bool EditorTable::RemoveEditor(PhotoEditor* entry) {
  std::lock_guard g(m_lock);
  auto it = std::find(m_entries.begin(), m_entries.end(), entry);
  if (it == m_entries.end())
    return false;
  m_entries.erase(it);
  // Called mainly for its menu rebuild: every editor after the removed one moves down a place, and
  // its command id with it.
  SortEditors();
  return true;
}

// Turns a menu command into a program path. With three editors, kEditorCommandFirst + 2 is the
// third and kEditorCommandFirst + 3 gives nullopt. The result is a copy, so it can be used after
// the lock is released.
std::optional<std::string> EditorTable::GetEditorPath(int commandId) const {
  std::lock_guard g(m_lock);
  const int index = commandId - kEditorCommandFirst;
  if (index < 0 || index >= static_cast<int>(m_entries.size()))
    return std::nullopt;
  return m_entries[size_t(index)]->path;
}

PhotoEditor* EditorTable::GetEditor(int index) const {
  std::lock_guard g(m_lock);
  return index >= 0 && index < static_cast<int>(m_entries.size()) ? m_entries[size_t(index)] : nullptr;
}

int EditorTable::IndexOfEditor(const PhotoEditor* entry) const {
  std::lock_guard g(m_lock);
  auto it = std::find(m_entries.begin(), m_entries.end(), entry);
  return it == m_entries.end() ? -1 : static_cast<int>(it - m_entries.begin());
}

int EditorTable::IndexOfDefaultEditor() const { return IndexOfEditor(m_default); }

// Takes a position in m_entries. The -1 that IndexOfEditor gives for an unlisted entry is rejected
// by GetEditor, so it can be passed straight in. The outer lock keeps the list from changing
// between the lookup and the assignment.
bool EditorTable::SetDefaultEditor(int index) {
  std::lock_guard g(m_lock);
  PhotoEditor* e = GetEditor(index);
  if (!e)
    return false;
  m_default = e;
  rebuildMenuLocked(nullptr);
  return true;
}

// Keeps a bare pointer, so a manager must call RemoveMenuManager before it is destroyed. Only the
// new manager is sent the icons; the others already have them.
void EditorTable::AddMenuManager(EditorMenuManager* manager) {
  std::lock_guard g(m_lock);
  if (!manager)
    return;
  m_managers.push_back(manager);
  rebuildMenuLocked(manager);
}

void EditorTable::RemoveMenuManager(EditorMenuManager* manager) {
  std::lock_guard g(m_lock);
  m_managers.erase(std::remove(m_managers.begin(), m_managers.end(), manager), m_managers.end());
}

ui::Menu EditorTable::Popup() const {
  std::lock_guard g(m_lock);
  if (m_menu.empty())
    return ui::Menu();
  return ui::Menu(m_menu.front().items);
}

void EditorTable::rebuildMenu() {
  std::lock_guard g(m_lock);
  rebuildMenuLocked(nullptr);
}

// The caller must hold m_lock. The menu is always rebuilt; the argument only limits which manager
// receives the icon strip, null meaning all of them.
void EditorTable::rebuildMenuLocked(EditorMenuManager* only) {
  if (m_menu.empty())
    m_menu.push_back(
        ui::MenuItem{0,
                     "Editors",
                     0,
                     {ui::MenuItem{}, ui::MenuItem{kConfigureEditorsCommand, "&Configure Editors...", 0, {}, nullptr}},
                     nullptr});
  auto& items = m_menu.front().items;
  // Drops the editor items of the last build by their id range. The separator and the configure
  // command stay, which requires their ids to lie outside that range.
  items.erase(std::remove_if(items.begin(), items.end(),
                             [](const ui::MenuItem& i) {
                               return i.id >= kEditorCommandFirst && i.id < kEditorCommandFirst + kEditorCommandCount;
                             }),
              items.end());
  if (m_entries.empty())
    return;
  // Inserting item i at position i puts the editors in order ahead of the fixed items: Art, paint,
  // Zed, separator, Configure. The cap keeps ids inside the range that the removal above clears;
  // an item beyond it would survive each rebuild and pile up.
  for (size_t i = 0; i < m_entries.size() && i < size_t(kEditorCommandCount); ++i) {
    const PhotoEditor* e = m_entries[i];
    items.insert(
        items.begin() + long(i),
        ui::MenuItem{kEditorCommandFirst + int(i), e->name, e == m_default ? ui::mf::kDefault : 0u, {}, e->icon});
  }
  // The icon strip: one small-icon cell per entry on the button face.
  auto strip = gdi::Bitmap::create(int32_t(m_entries.size()) * kSmallIcon, kSmallIcon, 24);
  if (!strip)
    return;
  strip->fill(gdi::rgb(192, 192, 192));
  std::vector<int> ids;
  auto dc = gdi::Dc::onBitmap(*strip);
  // An entry without an icon still takes up its cell, left plain, so cell i and ids[i] keep
  // describing the same editor.
  for (size_t i = 0; i < m_entries.size(); ++i) {
    ids.push_back(kEditorCommandFirst + int(i));
    if (const auto& icon = m_entries[i]->icon)
      (void)dc->stretchDiBits(int32_t(i) * kSmallIcon, 0, kSmallIcon, kSmallIcon, 0, 0, icon->width(), icon->height(),
                              *icon, gdi::rop::kSrcCopy);
  }
  // Managers are called with m_lock held, so SetEditorIcons must not wait for another thread that
  // needs the table.
  for (EditorMenuManager* m : m_managers)
    if (!only || m == only)
      m->SetEditorIcons(*strip, ids);
}

// Returns false for an unknown command or an empty image path, and true once the start has been
// requested, whatever came of it. GetEditorPath has released the lock by then, so the launcher
// runs without it.
bool EditorTable::StartEditor(int commandId, const std::string& imagePath, plat::HWND owner) const {
  const auto program = GetEditorPath(commandId);
  if (!program || imagePath.empty())
    return false;
  // The quotes keep a path with spaces as one argument: C:\My Pictures\a red barn.png would
  // otherwise reach the program as several.
  const std::string parameters = "\"" + imagePath + "\"";
  const std::string folder = FolderOfFile(imagePath);
  constexpr int kSwShow = 5;
  // A launcher that has been set takes the place of the shell and gets the same values, which lets
  // a caller observe the start without running a program.
  if (m_launcher) {
    m_launcher(owner, "open", *program, parameters, folder, kSwShow);
  } else {
    (void)plat::shell::ShellExecute(owner, "open", program->c_str(), parameters.c_str(), folder.c_str(), kSwShow);
  }
  return true;
}

// ---- dialog 195 ----

namespace {

// Fills the location, icon and name from a chosen program. A cancelled file dialog changes no
// field, and RunConfigureEditor relies on that to tell that a new entry was given up.
void browse(ui::Dialog& d, const EditorTable& table) {
  ui::FileRequest r;
  r.owner = d.hwnd();
  r.title = ui::loadString(table.resources(), editor_ids::kBrowseTitle).value_or("Browse for Photo Editor Application");
  r.filter = ui::loadString(table.resources(), editor_ids::kBrowseFilter).value_or("Executable Files (*.EXE)|*.exe||");
  r.fileName = d.text(kNameEdit);
  if (r.fileName.empty()) {
    const auto programs = plat::shell::specialFolderPath(plat::shell::csidl::kProgramFiles);
    r.fileName = (programs ? *programs : std::string()) + "\\*.EXE";
  }
  auto answer = ui::runFileDialog(ui::CommonDialog::kOpen, r);
  if (!answer || answer->paths.empty())
    return;
  const std::string path = answer->paths.front();
  d.setText(kLocation, path);
  if (auto icon = d.edit(kIcon))
    icon->picture = programIcon(path, true);
  // The describer's name is preferred. Failing that, the file name without its extension is used:
  // C:\Tools\draw.exe gives "draw".
  std::string name = table.describer() ? table.describer()(path) : std::string();
  if (name.empty()) {
    const size_t slash = path.find_last_of("\\/");
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Only the last dot counts, so "my.tool.exe" becomes "my.tool"; a dot in first place is kept,
    // as cutting there would leave an empty name.
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0)
      name.erase(dot);
  }
  d.setText(kNameEdit, name);
  (void)d.setFocus(kNameEdit);
}

}  // namespace

// Edits the entry in place, writing to it only on OK. It neither sorts nor rebuilds the menu; the
// caller does that through AddEditor or SortEditors.
bool EditorTable::RunConfigureEditor(plat::HWND owner, PhotoEditor& entry) {
  const ui::ResourceTable* res = ui::resourcesOf(m_instance);
  if (!res || !res->dialogs.count(IDD_CONFIGURE_EDITOR))
    return false;
  bool cancelledAtOnce = false;
  auto dialog = ui::Dialog::create(res->dialogs.at(IDD_CONFIGURE_EDITOR), owner,
                                   [&](ui::Dialog& d, const ui::Notification& n) -> bool {
                                     switch (n.code) {
                                       case ui::Notify::kInit:
                                         d.setText(kNameEdit, entry.name);
                                         d.setText(kLocation, entry.path);
                                         if (auto icon = d.edit(kIcon))
                                           icon->picture = programIcon(entry.path, true);
                                         // An empty path marks a new entry, so the file dialog
                                         // opens at once. If the location is still empty
                                         // afterwards, the user cancelled and this dialog is not
                                         // to be shown.
                                         if (entry.path.empty()) {
                                           browse(d, *this);
                                           if (d.text(kLocation).empty())
                                             cancelledAtOnce = true;
                                         }
                                         return true;
                                       case ui::Notify::kClicked:
                                         if (n.id == kBrowse) {
                                           browse(d, *this);
                                           return true;
                                         }
                                         if (n.id == ui::kIdOk) {
                                           // The small icon for menu and list is loaded afresh
                                           // because the path may have changed; the large one in
                                           // the dialog is separate.
                                           entry.name = cut(d.text(kNameEdit), 200);
                                           entry.path = cut(d.text(kLocation), 260);
                                           entry.icon = programIcon(entry.path, false);
                                         }
                                         return false;
                                       case ui::Notify::kHelp:
                                         return ui::winHelp(d.hwnd(), "picdesk.hlp", ui::help::kWmHelp, n.id, kHelpIds);
                                       default:
                                         return false;
                                     }
                                   });
  if (!dialog)
    return false;
  // Read before runModal, so this depends on kInit having been delivered during create.
  if (cancelledAtOnce)
    return false;
  return dialog->runModal() == ui::kIdOk;
}

// ---- dialog 194 ----

bool EditorTable::RunConfigureEditors(plat::HWND owner) {
  const ui::ResourceTable* res = ui::resourcesOf(m_instance);
  if (!res || !res->dialogs.count(IDD_CONFIGURE_EDITORS))
    return false;
  std::vector<PhotoEditor*> rows;  // the list's items by row, sorted without regard to case
  // Takes a fresh copy of the list and redraws from it, holding the lock just for the copy. It
  // must run after every change, as the other lambdas turn a row number into an entry through
  // rows.
  auto fill = [&](ui::Dialog& d, const PhotoEditor* select) {
    {
      std::lock_guard g(m_lock);
      rows = m_entries;
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PhotoEditor* a, const PhotoEditor* b) { return compareNoCase(a->name, b->name) < 0; });
    if (auto list = d.edit(kList)) {
      list->rows.clear();
      list->rowImages.clear();
      list->imageList.clear();
      for (const PhotoEditor* e : rows) {
        const int row = list->addRow({e->name});
        // Images are added only for entries that have one, so image and row numbers differ: if Art
        // has no icon and Drawing Tool has, row 1 shows image 0.
        if (e->icon) {
          list->imageList.push_back(e->icon);
          (void)list->setRowImage(row, int(list->imageList.size()) - 1);
        }
      }
      // A null or vanished entry selects the first row, and an empty list selects none (-1).
      const auto it = std::find(rows.begin(), rows.end(), select);
      list->selection = rows.empty() ? -1 : it == rows.end() ? 0 : int(it - rows.begin());
      list->columns = {
          {ui::loadString(m_instance, editor_ids::kColumn).value_or("Editor Name"), rows.empty() ? 130 : 200}};
    }
    d.enable(kRemove, !rows.empty());
    d.enable(kEdit, !rows.empty());
  };
  // Gives null when no row is selected or the number is outside rows, so callers need only test
  // the pointer.
  auto focused = [&](ui::Dialog& d) -> PhotoEditor* {
    const ui::Control* list = d.control(kList);
    return list && list->selection >= 0 && list->selection < int(rows.size()) ? rows[size_t(list->selection)] : nullptr;
  };
  auto editFocused = [&](ui::Dialog& d) {
    if (PhotoEditor* e = focused(d); e && RunConfigureEditor(d.hwnd(), *e)) {
      // The name may have changed, and with it the order and the command ids. Passing the entry to
      // fill keeps it selected in its new row.
      SortEditors();
      fill(d, e);
    }
  };
  auto dialog = ui::Dialog::create(
      res->dialogs.at(IDD_CONFIGURE_EDITORS), owner, [&](ui::Dialog& d, const ui::Notification& n) -> bool {
        switch (n.code) {
          case ui::Notify::kInit:
            fill(d, nullptr);
            return true;
          case ui::Notify::kDoubleClick:
            if (n.id == kList)
              editFocused(d);
            return true;
          case ui::Notify::kSelChange:
            d.enable(kRemove, focused(d) != nullptr);
            d.enable(kEdit, focused(d) != nullptr);
            return true;
          case ui::Notify::kClicked:
            switch (n.id) {
              case kAdd: {
                // The entry must exist before the dialog can fill it in. On Cancel it is simply
                // never listed.
                PhotoEditor* e = NewEntry();
                if (!RunConfigureEditor(d.hwnd(), *e))
                  return true;
                if (!AddEditor(e)) {
                  (void)plat::MessageBox(d.hwnd(),
                                         ui::loadString(m_instance, editor_ids::kDuplicate)
                                             .value_or("The photo editor you chose to add is already in the list")
                                             .c_str(),
                                         "Sorvana Viewer", plat::mb::kOk);
                  // A refused entry remains in m_owned, so its hold on the bitmap is dropped here.
                  e->icon = nullptr;
                  return true;
                }
                fill(d, e);
                return true;
              }
              case kEdit:
                editFocused(d);
                return true;
              case kRemove:
                if (PhotoEditor* e = focused(d)) {
                  (void)RemoveEditor(e);
                  fill(d, nullptr);
                }
                return true;
              case kSetDefault:
                // Row numbers belong to rows, while SetDefaultEditor counts in m_entries, so the
                // entry pointer is used to get from one to the other.
                if (PhotoEditor* e = focused(d)) {
                  (void)SetDefaultEditor(IndexOfEditor(e));
                  fill(d, e);
                }
                return true;
              case ui::kIdOk:
                SaveEditors();
                return false;
              default:
                return false;
            }
          case ui::Notify::kHelp:
            return ui::winHelp(d.hwnd(), "picdesk.hlp", ui::help::kWmHelp, n.id, kHelpIds);
          default:
            return false;
        }
      });
  if (!dialog)
    return false;
  return dialog->runModal() == ui::kIdOk;
}

// Fills in the strings, menu and dialogs that the methods above look up. The table has to be
// registered under the instance name given to LoadEditors, otherwise the two dialogs return false
// without opening.
void addEditorResources(ui::ResourceTable* table) {
  using K = ui::ControlKind;
  namespace cf = ui::cf;
  table->strings[editor_ids::kBrowseTitle] = "Browse for Photo Editor Application";
  table->strings[editor_ids::kBrowseFilter] = "Executable Files (*.EXE)|*.exe||";
  table->strings[editor_ids::kPrompt] = "Opens the selected image with %s";
  table->strings[editor_ids::kDuplicate] = "The photo editor you chose to add is already in the list";
  table->strings[editor_ids::kColumn] = "Editor Name";
  table->strings[40014] = kEditorsKey;
  // The blank item is the separator; rebuildMenuLocked puts the editors in front of it.
  table->menus[IDR_EDITORS_MENU] = {
      ui::MenuItem{0,
                   "Editors",
                   0,
                   {ui::MenuItem{}, ui::MenuItem{kConfigureEditorsCommand, "&Configure Editors...", 0, {}, nullptr}},
                   nullptr}};
  // Edit and Remove start disabled, and fill enables them once there is a row to act on.
  table->dialogs[IDD_CONFIGURE_EDITORS] =
      ui::DialogTemplate{"Configure Photo Editors",
                         250,
                         140,
                         "MS Sans Serif",
                         8,
                         {{K::kListView, kList, "", 7, 7, 170, 126, 0},
                          {K::kButton, kAdd, "&Add...", 184, 7, 59, 14, 0},
                          {K::kButton, kEdit, "&Edit...", 184, 25, 59, 14, cf::kDisabled},
                          {K::kButton, kRemove, "&Remove", 184, 43, 59, 14, cf::kDisabled},
                          {K::kButton, kSetDefault, "Set As &Default", 184, 61, 59, 14, 0},
                          {K::kButton, ui::kIdOk, "OK", 184, 101, 59, 14, cf::kDefault},
                          {K::kButton, ui::kIdCancel, "Cancel", 184, 119, 59, 14, 0}}};
  table->dialogs[IDD_CONFIGURE_EDITOR] =
      ui::DialogTemplate{"Configure Photo Editor",
                         240,
                         90,
                         "MS Sans Serif",
                         8,
                         {{K::kIcon, kIcon, "", 7, 7, 20, 20, 0},
                          {K::kStatic, -1, "&Name:", 36, 9, 40, 8, 0},
                          {K::kEdit, kNameEdit, "", 80, 7, 153, 12, 0},
                          {K::kStatic, -1, "&Location:", 36, 29, 40, 8, 0},
                          {K::kEdit, kLocation, "", 80, 27, 135, 12, 0},
                          {K::kButton, kBrowse, "...", 217, 27, 16, 12, 0},
                          {K::kButton, ui::kIdOk, "OK", 127, 69, 50, 14, cf::kDefault},
                          {K::kButton, ui::kIdCancel, "Cancel", 183, 69, 50, 14, 0}}};
}

}  // namespace viewer
