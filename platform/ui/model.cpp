// The headless window model: resources, dialogs and controls, property sheets, scripts of modal
// windows. Menus, tray icons and common dialogs are in shell.cpp, drawing in draw.cpp.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>

#include "model_state.h"
#include "plat/ascii.h"
#include "plat/ui_model.h"
#include "plat/win32.h"

namespace plat::ui {

// Keeps windows as plain data and drives them by method calls, so that scripts, posted messages
// and an optional front end all work on the same objects. User input such as click, type or select
// passes through Dialog::inputTarget, changes the Control, moves the focus and then tells the
// handler through notify, which ends with a refresh of the front end. Property sheets build their
// pages as child dialogs when first shown and ask them for leave before switching, applying or
// closing. The state shared between windows sits in one ModelState behind its lock, and live
// sheets sit in a list with a lock of its own. Handlers and scripts run outside these locks, since
// they call back into functions that take them.
ModelState& model() {
  static ModelState* state = new ModelState;  // outlives the static destructors of callers
  return *state;
}

// ---- resources ----

void registerResources(const std::string& component, ResourceTable table) {
  // Icon and bitmap controls name their picture by id in their text.
  for (auto& [id, dialog] : table.dialogs)
    for (auto& c : dialog.controls) {
      if (c.kind != ControlKind::kIcon && c.kind != ControlKind::kBitmap)
        continue;
      // The lookup runs before the lock is taken: the table came by value, so nobody else sees it
      // until it is stored below.
      const auto& pictures = c.kind == ControlKind::kIcon ? table.icons : table.bitmaps;
      int pictureId = 0;
      const auto* end = c.text.data() + c.text.size();
      // The whole text has to be a number: "12" looks up picture 12, while "12a" or an empty text
      // leaves the control's picture as it was.
      if (auto [at, ec] = std::from_chars(c.text.data(), end, pictureId); ec == std::errc() && at == end)
        if (auto it = pictures.find(pictureId); it != pictures.end())
          c.picture = it->second;
    }
  auto& m = model();
  std::lock_guard g(m.lock);
  // Component names are keyed in lower case, here and in resourcesOf, so their case does not
  // matter.
  auto& slot = m.resources[toLowerAscii(component)];
  if (slot)
    m.replaced.push_back(slot);
  // A table is const once stored. The one it replaces was kept in m.replaced, because resourcesOf
  // hands out raw pointers that callers may still hold.
  slot = std::make_shared<const ResourceTable>(std::move(table));
}

// The pointer is not owned by the caller and outlives the lock: registering the component again
// retires the old table without freeing it. Null when the component has no table.
const ResourceTable* resourcesOf(const std::string& component) {
  auto& m = model();
  std::lock_guard g(m.lock);
  auto it = m.resources.find(toLowerAscii(component));
  return it == m.resources.end() ? nullptr : it->second.get();
}

// An unknown component and an unknown id both give nullopt, so an empty string in the result means
// a string that is really stored empty.
std::optional<std::string> loadString(const std::string& component, int id) {
  const ResourceTable* table = resourcesOf(component);
  if (!table)
    return std::nullopt;
  auto it = table->strings.find(id);
  if (it == table->strings.end())
    return std::nullopt;
  return it->second;
}

// Modifiers have to match exactly: an entry for Ctrl+S does not fire on Ctrl+Shift+S. The first
// matching entry wins, and 0 means that no entry matched.
int translateAccelerator(const std::vector<Accelerator>& table, uint32_t key, uint32_t modifiers) {
  for (const auto& a : table)
    if (a.key == key && a.modifiers == modifiers)
      return a.command;
  return 0;
}

// Drops the mnemonic marks of a caption: "&File" gives "File" and "A&&B" gives "A&B". A "&" at the
// very end has nothing to mark and is kept.
std::string displayText(const std::string& text, uint32_t flags) {
  if (flags & cf::kNoPrefix)
    return text;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size())
      ++i;  // "&x" shows x; "&&" shows one "&"
    out += text[i];
  }
  return out;
}

// ---- controls ----

int Control::addItem(std::string item) {
  items.push_back(std::move(item));
  return static_cast<int>(items.size()) - 1;
}

int Control::addRow(std::vector<std::string> cells) {
  // States and images of rows taken out without removeRow do not pass to the new row.
  rowStates.resize(std::min(rowStates.size(), rows.size()));
  // rowStates and rowImages may be shorter than rows; a row past their end counts as state 0 and
  // image -1. They are cut to the old row count before the new row goes in, so that it starts from
  // those defaults.
  rowImages.resize(std::min(rowImages.size(), rows.size()));
  rows.push_back(std::move(cells));
  return static_cast<int>(rows.size()) - 1;
}

// The handle is the item's position plus one, which leaves 0 free to mean no item. Dialog::select
// relies on this when it accepts handles from 1 to tree.size(). The parent is stored unchecked.
int Control::addTreeItem(int parent, std::string item) {
  int handle = static_cast<int>(tree.size()) + 1;
  tree.push_back(TreeItem{handle, parent, std::move(item), false});
  return handle;
}

// The selection and the per-row vectors go together with the rows; otherwise rows added later
// would take over the states, images and check marks of the old ones.
void Control::clearItems() {
  items.clear();
  rows.clear();
  tree.clear();
  selection = -1;
  selectedTreeItem = 0;
  rowStates.clear();
  rowImages.clear();
  rowChecks.clear();
}

// The state is put together on each call. The check box bits come from rowChecks; the selected and
// focused bits come from selection in a single-selection list and from rowStates in a
// multi-selection one. A row out of range gives 0.
uint32_t Control::rowState(int row) const {
  if (row < 0 || row >= static_cast<int>(rows.size()))
    return 0;
  const uint32_t box =
      (extendedStyle & lvs_ex::kCheckBoxes) ? (rowChecked(row) ? lvis::kChecked : lvis::kUnchecked) : 0;
  if (!(flags & cf::kMultiSelect))
    return box | (row == selection ? lvis::kFocused | lvis::kSelected : 0);
  return box | (static_cast<size_t>(row) < rowStates.size() ? rowStates[static_cast<size_t>(row)] : 0);
}

// A row past the end of rowChecks counts as unchecked. Without the check box style the answer is
// false, whatever marks are stored.
bool Control::rowChecked(int row) const {
  return (extendedStyle & lvs_ex::kCheckBoxes) && row >= 0 && row < static_cast<int>(rows.size()) &&
         static_cast<size_t>(row) < rowChecks.size() && rowChecks[static_cast<size_t>(row)];
}

bool Control::setRowChecked(int row, bool checked) {
  if (!(extendedStyle & lvs_ex::kCheckBoxes) || row < 0 || row >= static_cast<int>(rows.size()))
    return false;
  // The marks are stored on demand: the vector grows to the row count at the first change, and
  // rows not yet set stay unchecked.
  if (rowChecks.size() < rows.size())
    rowChecks.resize(rows.size(), false);
  rowChecks[static_cast<size_t>(row)] = checked;
  return true;
}

// Replaces the row's state instead of merging into it, so a caller that wants to keep a bit passes
// it again, as clickNowhere does.
bool Control::setRowState(int row, uint32_t state) {
  if (row < 0 || row >= static_cast<int>(rows.size()))
    return false;
  // Check box bits that came from rowState are dropped here; they belong to rowChecks and change
  // through setRowChecked.
  state &= lvis::kFocused | lvis::kSelected;
  if (!(flags & cf::kMultiSelect)) {
    // One row at most is selected, and it is the focused one.
    if (state & lvis::kSelected)
      selection = row;
    else if (row == selection)
      selection = -1;
    return true;
  }
  if (rowStates.size() < rows.size())
    rowStates.resize(rows.size(), 0);
  // In a multi-selection list, selection holds the focused row, not the selected ones. One row at
  // most has the focus, so it is taken from the others before this row's state is stored.
  if (state & lvis::kFocused) {
    for (uint32_t& s : rowStates)
      s &= ~lvis::kFocused;
    selection = row;
  } else if (row == selection) {
    selection = -1;
  }
  rowStates[static_cast<size_t>(row)] = state;
  return true;
}

// Pass -1 for the first selected row, then each result to get the next; -1 ends the walk. With
// rows 1 and 4 selected the results are 1, 4 and -1. Values below -1 also start at row 0.
int Control::nextSelectedRow(int after) const {
  for (int row = std::max(after + 1, 0); row < static_cast<int>(rows.size()); ++row)
    if (rowState(row) & lvis::kSelected)
      return row;
  return -1;
}

int Control::rowImage(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= rowImages.size() || row >= static_cast<int>(rows.size()))
    return -1;
  return rowImages[static_cast<size_t>(row)];
}

bool Control::setRowImage(int row, int image) {
  if (row < 0 || row >= static_cast<int>(rows.size()))
    return false;
  // Rows that have had no image set are filled with -1, the value that rowImage gives for no
  // image.
  if (rowImages.size() < rows.size())
    rowImages.resize(rows.size(), -1);
  rowImages[static_cast<size_t>(row)] = image;
  return true;
}

// The per-row vectors may be shorter than rows, so each is erased from only if it reaches this
// row. Erasing in step keeps the states, images and checks of later rows with their rows.
bool Control::removeRow(int row) {
  if (row < 0 || row >= static_cast<int>(rows.size()))
    return false;
  rows.erase(rows.begin() + row);
  if (static_cast<size_t>(row) < rowStates.size())
    rowStates.erase(rowStates.begin() + row);
  if (static_cast<size_t>(row) < rowImages.size())
    rowImages.erase(rowImages.begin() + row);
  if (static_cast<size_t>(row) < rowChecks.size())
    rowChecks.erase(rowChecks.begin() + row);
  // The selection follows its row: with row 5 selected, removing row 2 makes it 4, removing row 5
  // makes it -1, and removing row 7 leaves it alone.
  if (selection == row)
    selection = -1;
  else if (selection > row)
    --selection;
  return true;
}

bool DateTime::valid() const {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it serves as an index into kDays below.
  if (year < 1601 || year > 9999 || month < 1 || month > 12 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59)
    return false;
  // Century years are leap years only when 400 divides them: 29 February is valid in 2000 but not
  // in 1900.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day >= 1 && day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Gives either the time or the date, not both: "09:05:00" or "2024-02-29". The fields are padded
// with zeros to a fixed width.
std::string DateTime::text(bool time) const {
  char b[24];
  if (time)
    std::snprintf(b, sizeof b, "%02d:%02d:%02d", hour, minute, second);
  else
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", year, month, day);
  return b;
}

namespace {

// Kinds that just show something refuse the focus. A kind not listed here takes it, so a new
// passive kind needs a case of its own.
bool takesFocus(ControlKind k) {
  switch (k) {
    case ControlKind::kStatic:
    case ControlKind::kGroupBox:
    case ControlKind::kProgress:
    case ControlKind::kStatusBar:
    case ControlKind::kIcon:
    case ControlKind::kBitmap:
      return false;
    default:
      return true;
  }
}

bool isButton(ControlKind k) {
  return k == ControlKind::kButton || k == ControlKind::kCheckBox || k == ControlKind::kRadioButton;
}

// The oldest script queued for the caption, taken off its queue; empty when none.
template <class Scripts>
typename Scripts::mapped_type::value_type takeScript(Scripts ModelState::*queues, const std::string& caption) {
  // The script is moved out under the lock and run by the caller after the lock is released, since
  // it may queue further scripts or open dialogs that need the same lock.
  auto& m = model();
  std::lock_guard g(m.lock);
  auto& map = m.*queues;
  auto it = map.find(caption);
  // A caption whose scripts are used up keeps its empty queue in the map, so that case is tested
  // as well. The empty function returned tells runModal that there is no script.
  if (it == map.end() || it->second.empty())
    return {};
  auto fn = std::move(it->second.front());
  it->second.pop_front();
  return fn;
}

}  // namespace

// ---- the window class of dialogs, sheets and pages ----

LRESULT dialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // A dialog enters the map only after its window has been created, and leaves it before the
  // window is destroyed. Messages sent during either step therefore find no Dialog and take the
  // default path below.
  if (Dialog* d = Dialog::fromHandle(hwnd)) {
    if (msg == wm::kClose) {
      d->pressEscape();
      return 0;
    }
    // The command id is the low 16 bits of wParam; the upper bits are dropped.
    if (msg == wm::kCommand) {
      d->command(static_cast<int>(wParam & 0xFFFF));
      return 0;
    }
    // A timer message with a callback carries it in lParam and is left to the default handling;
    // those without one go to the dialog's handler.
    if (msg == wm::kTimer && lParam == 0) {
      d->timerFired(static_cast<int>(wParam));
      return 0;
    }
    // Messages from 0x400 to 0x7FFF are offered to the handler. If it does not take one, the
    // message goes on to DefWindowProc.
    if (msg >= 0x400 && msg < 0x8000 && d->message(msg, wParam, lParam))
      return 0;
  }
  if (msg == wm::kClose)
    return 0;  // a sheet closes through its buttons
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

HWND makeModelWindow(const std::string& caption, HWND owner, bool child) {
  static std::once_flag once;
  // The window class is registered once per process, on the first window made, whichever thread
  // comes first.
  std::call_once(once, [] { RegisterClass(WndClass{0, dialogProc, kDialogClass}); });
  return CreateWindowEx(0, kDialogClass, caption, child ? kWsChild : 0, 0, 0, 0, 0, owner, 0, nullptr, nullptr);
}

// ---- dialogs ----

std::unique_ptr<Dialog> Dialog::create(const DialogTemplate& tmpl, HWND owner, Handler handler) {
  // The child style counts only when there is an owner to be the parent; without one the dialog
  // becomes a top-level window.
  return make(tmpl, owner, std::move(handler), owner != 0 && (tmpl.style & kWsChild) != 0);
}

// A dialog's frame moved or was shown: its front end shows it where it now stands.
void dialogFrameChanged(HWND hwnd) {
  if (Dialog* d = Dialog::fromHandle(hwnd))
    d->changed();
}

// Builds the controls, then the window, then the map entry, and only then runs the handler, so
// kInit finds a complete dialog that fromHandle can look up. Returns null if the window cannot be
// made, and in that case the handler has not run.
std::unique_ptr<Dialog> Dialog::make(const DialogTemplate& tmpl, HWND owner, Handler handler, bool child) {
  std::unique_ptr<Dialog> d(new Dialog);
  d->m_template = tmpl;
  d->m_caption = tmpl.caption;
  d->m_owner = owner;
  d->m_handler = std::move(handler);
  for (const auto& t : tmpl.controls) {
    Control c;
    c.kind = t.kind;
    c.id = t.id;
    c.text = t.text;
    c.flags = t.flags;
    c.picture = t.picture;
    // The template's flags give just the starting state; enable and show later change these fields
    // and leave the flags as they are.
    c.enabled = !(t.flags & cf::kDisabled);
    c.visible = !(t.flags & cf::kHidden);
    c.x = t.x, c.y = t.y, c.cx = t.cx, c.cy = t.cy;
    // A date control shows its value, so its text is formatted from dateTime and any template text
    // is replaced.
    if (c.kind == ControlKind::kDateTime)
      c.text = c.dateTime.text(c.flags & cf::kTimeFormat);
    d->m_controls.push_back(std::move(c));
  }
  d->m_hwnd = makeModelWindow(d->m_caption, owner, child);
  if (d->m_hwnd == 0)
    return nullptr;
  d->m_child = child && (tmpl.style & kWsChild) != 0;
  if (d->m_child) {
    // A child dialog starts at the top-left corner of its parent's client area, at its size.
    const gdi::Rect parent = windowRect(owner).value_or(gdi::Rect{});
    // No size has been set yet, so this is the template's size converted to pixels.
    const gdi::Size size = d->pixelSize();
    (void)setWindowPos(d->m_hwnd, parent.left, parent.top, size.cx, size.cy, swp::kNoZOrder);
  }
  {
    auto& m = model();
    std::lock_guard g(m.lock);
    m.dialogs[d->m_hwnd] = d.get();
  }
  // The first control that can take input starts with the focus. It is set directly, without a
  // kSetFocus, because the handler has not seen kInit yet. Controls with id -1 are passed over, as
  // find does not look them up.
  for (const auto& c : d->m_controls)
    if (c.enabled && c.visible && takesFocus(c.kind) && c.id != -1) {
      d->m_focus = c.id;
      break;
    }
  // The handler fills in the dialog before the front end is told of its creation, so the front end
  // first draws the finished contents.
  d->notify(Notify::kInit, 0);
  if (FrontEnd* fe = frontEnd())
    fe->dialogCreated(*d);
  return d;
}

// The front end is told while the controls are still there. The map entry goes before the window
// does, so that messages sent by DestroyWindow do not reach a half-destroyed dialog. m_hwnd is 0
// when make failed to get a window.
Dialog::~Dialog() {
  if (FrontEnd* fe = frontEnd())
    fe->dialogDestroyed(*this);
  {
    auto& m = model();
    std::lock_guard g(m.lock);
    m.dialogs.erase(m_hwnd);
  }
  if (m_hwnd)
    DestroyWindow(m_hwnd);
}

// The lock covers the lookup only. The pointer is not owned, and stays good just as long as the
// owner of the dialog keeps it.
Dialog* Dialog::fromHandle(HWND hwnd) {
  auto& m = model();
  std::lock_guard g(m.lock);
  auto it = m.dialogs.find(hwnd);
  return it == m.dialogs.end() ? nullptr : it->second;
}

void Dialog::setCaption(const std::string& caption) {
  m_caption = caption;
  SetWindowText(m_hwnd, caption);
  changed();
}

// Id -1 may be shared by many controls, such as labels, and so finds none of them. With any other
// duplicate id the first control wins.
Control* Dialog::find(int id) {
  if (id == -1)
    return nullptr;
  for (auto& c : m_controls)
    if (c.id == id)
      return &c;
  return nullptr;
}

const Control* Dialog::control(int id) const { return const_cast<Dialog*>(this)->find(id); }

ControlEdit Dialog::edit(int id) { return ControlEdit(this, find(id)); }

// The refresh comes when the edit object goes away, so several changes made through one edit are
// shown together.
ControlEdit::~ControlEdit() {
  if (m_dialog)
    m_dialog->changed();
}

// A change made by the program: it sends no kChanged and does not apply textLimit or the read-only
// flag, all of which type() does. It works on disabled and hidden controls too.
bool Dialog::setText(int id, const std::string& text) {
  Control* c = find(id);
  if (c)
    c->text = text;
  changed();
  return c != nullptr;
}

std::string Dialog::text(int id) const {
  const Control* c = control(id);
  return c ? c->text : std::string();
}

bool Dialog::enable(int id, bool on) {
  Control* c = find(id);
  if (c)
    c->enabled = on;
  changed();
  return c != nullptr;
}

bool Dialog::show(int id, bool on) {
  Control* c = find(id);
  if (c)
    c->visible = on;
  changed();
  return c != nullptr;
}

// Accepts the states 0 to 2. Setting a radio button here leaves the others of its group alone;
// clearing them is the work of click.
bool Dialog::setCheck(int id, int check) {
  Control* c = find(id);
  if (!c || (c->kind != ControlKind::kCheckBox && c->kind != ControlKind::kRadioButton) || check < 0 || check > 2)
    return false;
  c->check = check;
  changed();
  return true;
}

int Dialog::checked(int id) const {
  const Control* c = control(id);
  return c ? c->check : 0;
}

int Dialog::defaultButton() const {
  for (const auto& c : m_controls)
    if (c.kind == ControlKind::kButton && (c.flags & cf::kDefault))
      return c.id;
  return 0;
}

// Takes the flag from every control first, so that one button at most is the default. An id that
// is not a push button is refused before anything changes.
bool Dialog::setDefaultButton(int id) {
  Control* c = find(id);
  if (!c || c->kind != ControlKind::kButton)
    return false;
  for (auto& o : m_controls)
    o.flags &= ~cf::kDefault;
  c->flags |= cf::kDefault;
  changed();
  return true;
}

// The dialog has to outlive its handler's call, since it is refreshed afterwards: a handler closes
// it with end(), not by deleting it. Without a handler the answer is false, which lets callers go
// on with their default action.
bool Dialog::notify(Notify code, int id) {
  if (!m_handler)
    return false;
  bool taken = m_handler(*this, Notification{code, id});
  changed();
  return taken;
}

void Dialog::changed() {
  if (FrontEnd* fe = frontEnd())
    fe->refresh(*this);
}

// The gate for input that stands for a user's: a missing, disabled or hidden control gets none,
// and neither does a dialog that has ended. Setters for the program use find instead.
Control* Dialog::inputTarget(int id) {
  Control* c = find(id);
  if (!c || !c->enabled || !c->visible || m_ended)
    return nullptr;
  return c;
}

void Dialog::moveFocus(int id) {
  if (m_focus == id)
    return;
  int old = m_focus;
  // Stored before the notifications, so that a handler already sees the new focus, and one that
  // asks for the same focus again returns at once instead of recursing.
  m_focus = id;
  if (old)
    notify(Notify::kKillFocus, old);
  notify(Notify::kSetFocus, id);
}

bool Dialog::setFocus(int id) {
  Control* c = inputTarget(id);
  if (!c || !takesFocus(c->kind))
    return false;
  moveFocus(id);
  return true;
}

// Changes the button's state first and notifies after, so the handler reads the new check state.
// The result says whether the click was accepted, not whether the handler took it.
bool Dialog::click(int id) {
  Control* c = inputTarget(id);
  if (!c || !isButton(c->kind))
    return false;
  moveFocus(id);
  if (c->kind == ControlKind::kCheckBox) {
    // A box in state 1 or 2 is cleared, so a click does not reach state 2; only setCheck sets that
    // one.
    c->check = c->check ? 0 : 1;
  } else if (c->kind == ControlKind::kRadioButton) {
    // The radio buttons of a group: from the one with kGroup (or the first) to the next kGroup.
    size_t me = static_cast<size_t>(c - m_controls.data());
    // Say radio buttons stand at 3, 4, 5 and 6, with kGroup on 3 and 5. A click on 4 walks back to
    // 3 and stops there, clears 3 and 4, stops before 5 because a new group starts, and then
    // checks 4.
    size_t first = me;
    while (first > 0 && !(m_controls[first].flags & cf::kGroup) &&
           m_controls[first - 1].kind == ControlKind::kRadioButton)
      --first;
    for (size_t i = first; i < m_controls.size() && m_controls[i].kind == ControlKind::kRadioButton; ++i) {
      if (i > first && (m_controls[i].flags & cf::kGroup))
        break;
      m_controls[i].check = 0;
    }
    c = &m_controls[me];
    c->check = 1;
  }
  bool taken = notify(Notify::kClicked, id);
  // OK and Cancel close the dialog unless the handler took the click. If the handler has already
  // called end with another result, that result stands, as end ignores a second call.
  if (!taken && (id == kIdOk || id == kIdCancel) && c->kind == ControlKind::kButton)
    end(id);
  return true;
}

// The text replaces what was there instead of being appended. The focus moves first, so focus
// handlers still see the old text.
bool Dialog::type(int id, const std::string& text) {
  Control* c = inputTarget(id);
  if (!c || (c->kind != ControlKind::kEdit && c->kind != ControlKind::kComboBox) || (c->flags & cf::kReadOnly))
    return false;
  moveFocus(id);
  // The limit counts bytes and applies to edit controls; 0 means no limit. With a limit of 5,
  // "abcdefg" is stored as "abcde".
  c->text = c->kind == ControlKind::kEdit && c->textLimit > 0 && text.size() > size_t(c->textLimit)
                ? text.substr(0, size_t(c->textLimit))
                : text;
  notify(Notify::kChanged, id);
  return true;
}

// The index means different things by kind: a position from 0 for items and rows, a handle from 1
// for a tree, and the value itself for a spin control. An index out of range changes nothing and
// sends nothing.
bool Dialog::select(int id, int index) {
  Control* c = inputTarget(id);
  if (!c)
    return false;
  switch (c->kind) {
    case ControlKind::kComboBox:
    case ControlKind::kListBox:
    case ControlKind::kTab:
      if (index < 0 || index >= static_cast<int>(c->items.size()))
        return false;
      c->selection = index;
      if (c->kind == ControlKind::kComboBox)
        c->text = c->items[index];
      break;
    case ControlKind::kListView: {
      if (index < 0 || index >= static_cast<int>(c->rows.size()))
        return false;
      // A plain click: the row alone is selected, and focused.
      std::vector<uint32_t> before;
      // The states are noted before the change, so that rowStatesChanged can report exactly the
      // rows that differ.
      for (int row = 0; row < static_cast<int>(c->rows.size()); ++row)
        before.push_back(c->rowState(row));
      for (int row = 0; row < static_cast<int>(c->rows.size()); ++row)
        if (row != index)
          c->setRowState(row, 0);
      c->setRowState(index, lvis::kFocused | lvis::kSelected);
      moveFocus(id);
      // Row changes are reported one by one before the single kSelChange, so a handler that counts
      // rows is up to date when the latter comes.
      rowStatesChanged(id, before);
      notify(Notify::kSelChange, id);
      return true;
    }
    case ControlKind::kTreeView:
      if (index < 1 || index > static_cast<int>(c->tree.size()))
        return false;
      c->selectedTreeItem = index;
      break;
    case ControlKind::kSpin:
      // The range may run backwards: with rangeMin 10 and rangeMax 0, the values 0 to 10 are
      // accepted.
      if (index < std::min(c->rangeMin, c->rangeMax) || index > std::max(c->rangeMin, c->rangeMax))
        return false;
      c->position = index;
      break;
    default:
      return false;
  }
  // Choosing a tab leaves the focus where it was; the other kinds take it.
  if (c->kind != ControlKind::kTab)
    moveFocus(id);
  notify(Notify::kSelChange, id);
  return true;
}

void Dialog::rowStatesChanged(int id, const std::vector<uint32_t>& before) {
  // Rows losing their state first, then those gaining it, as the list reports them.
  for (int pass = 0; pass < 2; ++pass)
    for (size_t row = 0; row < before.size(); ++row) {
      // The control is looked up again on each turn, because a handler may have removed rows since
      // the last one. The state below is also read afresh, not remembered from before the first
      // call.
      const Control* c = control(id);
      if (!c || row >= c->rows.size())
        return;
      const uint32_t now = c->rowState(static_cast<int>(row));
      // Pass 0 takes rows whose new state adds no bit to the old one, pass 1 the rest. Moving the
      // selection from row 0 to row 2 thus reports row 0 first, then row 2. A row that loses one
      // bit but gains another waits for pass 1.
      if (now == before[row] || (pass == 0) != ((now & before[row]) == now))
        continue;
      // Called directly and not through notify, so that the front end is refreshed once at the end
      // and not for each row.
      if (m_handler)
        m_handler(*this, Notification{Notify::kItemChanged, id, static_cast<WPARAM>(row), static_cast<LPARAM>(now)});
    }
  changed();
}

// Flips one row and leaves the selection of the others alone, as Ctrl+click does. Single-selection
// lists refuse it.
bool Dialog::toggleSelect(int id, int index) {
  Control* c = inputTarget(id);
  if (!c || c->kind != ControlKind::kListView || !(c->flags & cf::kMultiSelect) || index < 0 ||
      index >= static_cast<int>(c->rows.size()))
    return false;
  std::vector<uint32_t> before;
  for (int row = 0; row < static_cast<int>(c->rows.size()); ++row)
    before.push_back(c->rowState(row));
  // The exclusive or inverts just the selected bit: a selected row becomes focused only, an
  // unselected one focused and selected. setRowState takes the focus from the other rows.
  c->setRowState(index, lvis::kFocused | ((before[static_cast<size_t>(index)] & lvis::kSelected) ^ lvis::kSelected));
  moveFocus(id);
  rowStatesChanged(id, before);
  notify(Notify::kSelChange, id);
  return true;
}

// A click on the empty part of a list. It clears the selection, and in a multi-selection list the
// focused row keeps its focus.
bool Dialog::clickNowhere(int id) {
  Control* c = inputTarget(id);
  if (!c || c->kind != ControlKind::kListView)
    return false;
  std::vector<uint32_t> before;
  for (int row = 0; row < static_cast<int>(c->rows.size()); ++row)
    before.push_back(c->rowState(row));
  for (int row = 0; row < static_cast<int>(c->rows.size()); ++row)
    c->setRowState(row, c->rowState(row) & ~lvis::kSelected);
  moveFocus(id);
  rowStatesChanged(id, before);
  // The row number -1 tells the handler that the click hit no row.
  if (m_handler)
    m_handler(*this, Notification{Notify::kClicked, id, static_cast<WPARAM>(-1), 0});
  changed();
  return true;
}

bool Dialog::keyDown(int id, uint32_t key) {
  Control* c = inputTarget(id);
  if (!c)
    return false;
  bool taken = m_handler && m_handler(*this, Notification{Notify::kKeyDown, id, static_cast<WPARAM>(key), 0});
  // The handler may have disabled or hidden the control or ended the dialog, so it is checked
  // again before the default action for the space key.
  c = inputTarget(id);
  // Space flips the check mark of the row in selection, unless the handler took the key. With no
  // such row, -1 is refused by setRowChecked and the key counts as not taken.
  if (!taken && key == kVkSpace && c && c->kind == ControlKind::kListView && (c->extendedStyle & lvs_ex::kCheckBoxes))
    taken = toggleRowCheck(id, c->selection);
  changed();
  return taken;
}

// Moves neither selection nor focus. setRowChecked refuses rows out of range and lists without
// check boxes, and then no notification is sent.
bool Dialog::toggleRowCheck(int id, int row) {
  Control* c = inputTarget(id);
  if (!c || c->kind != ControlKind::kListView || !c->setRowChecked(row, !c->rowChecked(row)))
    return false;
  if (m_handler)
    m_handler(*this,
              Notification{Notify::kItemChanged, id, static_cast<WPARAM>(row), static_cast<LPARAM>(c->rowState(row))});
  changed();
  return true;
}

bool Dialog::resize(gdi::Size size) {
  if (m_ended || size.cx < 0 || size.cy < 0)
    return false;
  // Each side is raised on its own: with a minimum of 200 x 100, a request for 150 x 300 gives 200
  // x 300.
  if (m_minimumSize) {
    size.cx = std::max(size.cx, m_minimumSize->cx);
    size.cy = std::max(size.cy, m_minimumSize->cy);
  }
  m_size = size;
  // The width goes in the low 16 bits and the height in the next 16: 300 x 200 is 200 * 65536 +
  // 300 = 13107500. m_size is already set, so the handler can also read the size from pixelSize.
  const LPARAM both = static_cast<LPARAM>((static_cast<uint32_t>(size.cx) & 0xFFFF) |
                                          ((static_cast<uint32_t>(size.cy) & 0xFFFF) << 16));
  if (m_handler)
    m_handler(*this, Notification{Notify::kSize, 0, 0, both});
  changed();
  return true;
}

// Takes effect at the next resize; a dialog that is already smaller keeps its size until then.
void Dialog::setMinimumSize(gdi::Size size) {
  m_minimumSize = size;
  changed();
}

// The rectangle is in pixels and from now on replaces the one that pixelRect works out from the
// template's units.
bool Dialog::placeControl(int id, const gdi::Rect& pixels) {
  Control* c = find(id);
  if (!c)
    return false;
  c->placement = pixels;
  changed();
  return true;
}

// Looks for the first item that is exactly equal. Going through select keeps the input rules, so a
// disabled control refuses this as well.
bool Dialog::selectText(int id, const std::string& item) {
  const Control* c = control(id);
  if (!c)
    return false;
  auto it = std::find(c->items.begin(), c->items.end(), item);
  return it != c->items.end() && select(id, static_cast<int>(it - c->items.begin()));
}

bool Dialog::doubleClick(int id, int index) {
  if (!select(id, index))
    return false;
  notify(Notify::kDoubleClick, id);
  return true;
}

// Presses the default button wherever the focus is, and the click moves the focus to that button.
// False when there is no default button or it cannot be clicked.
bool Dialog::pressEnter() {
  int def = defaultButton();
  return def != 0 && click(def);
}

bool Dialog::pressEscape() {
  if (m_ended)
    return false;
  // If there is a Cancel button, Escape is a click on it, so disabling or hiding that button also
  // blocks Escape and the window's close message.
  Control* cancel = find(kIdCancel);
  if (cancel)
    return click(kIdCancel);
  // Without a Cancel button the handler gets the same notification and may keep the dialog open by
  // taking it.
  if (!notify(Notify::kClicked, kIdCancel))
    end(kIdCancel);
  return true;
}

// The id need not belong to a control, as with menu commands. True means that the command was
// delivered, not that the handler took it.
bool Dialog::command(int id) {
  if (m_ended)
    return false;
  notify(Notify::kCommand, id);
  return true;
}

// Unlike other input, help is also given for a disabled control, so inputTarget is not used.
bool Dialog::help(int id) {
  const Control* c = control(id);
  if (!c || !c->visible || m_ended)
    return false;
  return notify(Notify::kHelp, id);
}

bool Dialog::contextMenu(int id, gdi::Point at, int row) {
  if (m_ended)
    return false;
  const Control* c = id == 0 ? nullptr : control(id);
  if (id != 0 && (!c || !c->visible))
    return false;
  if (c && !c->enabled) {  // a disabled control's click is its dialog's
    id = 0;
    c = nullptr;
  }
  // The cursor is moved before the handler runs, so that a menu opened at the cursor's position
  // appears where the click was.
  setCursorPos(at.x, at.y);
  if (c && c->kind == ControlKind::kListView) {
    // A click on an unselected row selects it first. On a row already selected nothing changes, so
    // the menu can act on a whole multiple selection. Past the last row the handler gets -1.
    if (row < 0 || row >= static_cast<int>(c->rows.size()))
      row = -1;
    else if (!(c->rowState(row) & lvis::kSelected))
      (void)select(id, row);
  } else {
    row = -1;
  }
  if (!m_handler)
    return false;
  // x is masked to 16 bits because a negative x would otherwise fill the half that holds y. An x
  // of -5 is packed as 0xFFFB and has to be read back as a signed 16-bit value.
  const auto point = static_cast<LPARAM>((static_cast<uint32_t>(at.x) & 0xFFFF) | (static_cast<uint32_t>(at.y) << 16));
  const bool taken = m_handler(*this, Notification{Notify::kContextMenu, id, static_cast<WPARAM>(row), point});
  changed();
  return taken;
}

// A change by the program: no notification is sent, and disabled controls accept it. pickDateTime
// is the user's way. A value outside the range is refused, not clamped; both ends of the range are
// allowed.
bool Dialog::setDateTime(int id, const DateTime& value) {
  Control* c = find(id);
  if (!c || c->kind != ControlKind::kDateTime || !value.valid() || value < c->dateMin || value > c->dateMax)
    return false;
  c->dateTime = value;
  c->text = value.text(c->flags & cf::kTimeFormat);
  changed();
  return true;
}

bool Dialog::setDateRange(int id, const DateTime& least, const DateTime& most) {
  Control* c = find(id);
  if (!c || c->kind != ControlKind::kDateTime || !least.valid() || !most.valid() || most < least)
    return false;
  c->dateMin = least;
  c->dateMax = most;
  // The current value is pulled into the new range and its text is formatted again. std::clamp
  // needs least not to be above most, which the test above ensures.
  c->dateTime = std::clamp(c->dateTime, least, most);
  c->text = c->dateTime.text(c->flags & cf::kTimeFormat);
  changed();
  return true;
}

std::optional<DateTime> Dialog::dateTime(int id) const {
  const Control* c = control(id);
  if (!c || c->kind != ControlKind::kDateTime)
    return std::nullopt;
  return c->dateTime;
}

bool Dialog::pickDateTime(int id, const DateTime& value) {
  Control* c = inputTarget(id);
  if (!c || c->kind != ControlKind::kDateTime || !value.valid() || value < c->dateMin || value > c->dateMax)
    return false;
  moveFocus(id);
  c->dateTime = value;
  c->text = value.text(c->flags & cf::kTimeFormat);
  notify(Notify::kChanged, id);
  return true;
}

// Timer messages still in the queue when the dialog ends are dropped here.
void Dialog::timerFired(int id) {
  if (!m_ended)
    notify(Notify::kTimer, id);
}

bool Dialog::message(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (m_ended || !m_handler)
    return false;
  // The message number travels in the notification's id. A false answer sends the message on to
  // DefWindowProc in dialogProc.
  const bool taken = m_handler(*this, Notification{Notify::kMessage, static_cast<int>(msg), wParam, lParam});
  changed();
  return taken;
}

// The first result stands and later calls do nothing. The window is not destroyed: loops see
// m_ended and return, and the destructor removes the window.
void Dialog::end(int result) {
  if (m_ended)
    return;
  m_ended = true;
  m_result = result;
  changed();
}

// Answers are sought in order: a script of this process, one queued for the whole machine, the
// front end, and last a plain cancel. So the call returns even with no script and no display.
int Dialog::runModal() {
  bool scripted = false, machineScripted = false;
  // A dialog that its kInit handler has already ended uses up no script; it stays queued for the
  // next dialog with this caption.
  if (!m_ended) {
    auto fn = takeScript(&ModelState::dialogScripts, m_caption);
    std::vector<DialogStep> steps;
    if (fn) {
      scripted = true;
      fn(*this);
    } else if (takeMachineDialogScript(m_caption, &steps)) {
      scripted = machineScripted = true;
      runSteps(steps);
    }
  }
  // A script may leave the dialog open, in which case the front end carries on from the state the
  // script produced.
  if (!m_ended)
    if (FrontEnd* fe = frontEnd())
      fe->runModal(*this);
  // Ends directly, without asking the handler, which could refuse a cancel and leave the dialog
  // with no result.
  if (!m_ended)
    end(kIdCancel);
  // The caption logged is the one at closing. It differs from the one that chose the script if
  // setCaption was called meanwhile.
  recordModal(m_caption, m_result, scripted);
  if (machineScripted)
    recordMachineDialog(m_caption, m_result);
  return m_result;
}

// Runs a message loop until the dialog ends or the time is up, so timers and posted messages are
// still handled during the wait. The result says whether the dialog has ended.
bool Dialog::waitForClose(uint32_t ms) {
  // A timer of its own bounds the wait, so that the loop needs nothing but the thread's queue.
  constexpr uintptr_t kWaitTimer = 0x5357;
  if (m_ended)
    return true;
  const uintptr_t timer = SetTimer(m_hwnd, kWaitTimer, ms == 0 ? 1 : ms, nullptr);
  MSG msg;
  while (!m_ended) {
    const BOOL got = GetMessage(&msg, 0, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));  // the quit belongs to the loop around ours
      break;
    }
    // The wait's own timer is recognised by window and id and is not dispatched, so the handler
    // sees no kTimer for it.
    if (got < 0 || (msg.message == wm::kTimer && msg.hwnd == m_hwnd && msg.wParam == kWaitTimer))
      break;
    DispatchMessage(&msg);
  }
  if (timer != 0)
    KillTimer(m_hwnd, kWaitTimer);
  return m_ended;
}

// Results of the steps are ignored: a click on a disabled button does nothing and the next step
// runs. Steps left over once the dialog has ended are dropped.
void Dialog::runSteps(const std::vector<DialogStep>& steps) {
  using K = DialogStep::Kind;
  for (const DialogStep& s : steps) {
    if (m_ended)
      return;
    switch (s.kind) {
      case K::kClick:
        click(s.id);
        break;
      case K::kType:
        type(s.id, s.text);
        break;
      case K::kSelect:
        select(s.id, s.index);
        break;
      case K::kSetFocus:
        setFocus(s.id);
        break;
      case K::kEnter:
        pressEnter();
        break;
      case K::kEscape:
        pressEscape();
        break;
      case K::kWait:
        // A negative time counts as 0, which waitForClose turns into 1 ms.
        waitForClose(static_cast<uint32_t>(std::max(s.index, 0)));
        break;
    }
  }
}

// Dialog units become pixels at 6/4 across and 13/8 down, rounded towards zero: 200 x 100 units
// give 300 x 162. A size set by resize takes precedence.
gdi::Size Dialog::pixelSize() const {
  return m_size ? *m_size : gdi::Size{m_template.cx * 6 / 4, m_template.cy * 13 / 8};
}

gdi::Rect Dialog::pixelRect(int id) const {
  const Control* c = control(id);
  return c ? pixelRect(*c) : gdi::Rect{};
}

gdi::Rect Dialog::pixelRect(const Control& c) {
  if (c.placement)
    return *c.placement;
  // Each edge is scaled from its own position, not from a scaled width, so touching controls still
  // touch after rounding. With x 5 and cx 5 the right edge is 15, and so is the left edge of a
  // neighbour at x 10; adding a scaled width of 7 to the left edge 7 would give 14.
  gdi::Rect r{c.x * 6 / 4, c.y * 13 / 8, (c.x + c.cx) * 6 / 4, (c.y + c.cy) * 13 / 8};
  // A combo box's template height includes its dropped list, so the closed box gets a fixed height
  // instead; droppedRect uses the rest.
  if (c.kind == ControlKind::kComboBox)
    r.bottom = r.top + kComboBoxHeight;
  if (c.kind == ControlKind::kIcon && c.picture) {
    // An icon control takes the size of its icon.
    r.right = r.left + c.picture->width();
    r.bottom = r.top + c.picture->height();
  }
  return r;
}

gdi::Rect Dialog::droppedRect(const Control& c) {
  const gdi::Rect closed = pixelRect(c);
  const int bottom = (c.y + c.cy) * 13 / 8;
  // The list hangs from the closed box down to the template's bottom edge: y 10 and cy 60 end at
  // 70 * 13 / 8 = 113. The maximum keeps the height from going negative when the template leaves
  // no room.
  return gdi::Rect{closed.left, closed.bottom, closed.right, std::max(closed.bottom, bottom)};
}

// ---- property sheets ----

namespace {
// The live sheets, so that a page that knows only its dialog can reach the sheet it is shown in.
struct LiveSheets {
  // Guards the vector only, not the sheets themselves. The pointers are not owned: a sheet adds
  // itself in its constructor and removes itself in its destructor.
  std::mutex lock;
  std::vector<PropertySheet*> sheets;
};
LiveSheets& liveSheets() {
  static LiveSheets* live = new LiveSheets;  // sheets may end in other statics' destructors
  return *live;
}

// A page's handler runs on its sheet's thread, so the sheet found lives on while it is marked;
// the mark (which refreshes the front end) is made outside the lock.
bool markPage(const Dialog& page, bool modified) {
  PropertySheet* found = nullptr;
  int index = -1;
  {
    // Pages are matched by address. A page that has not been shown has no dialog yet and so
    // matches nothing.
    LiveSheets& live = liveSheets();
    std::lock_guard guard(live.lock);
    for (PropertySheet* sheet : live.sheets)
      for (int i = 0; i < sheet->pageCount() && !found; ++i)
        if (sheet->page(i) == &page) {
          found = sheet;
          index = i;
        }
  }
  if (!found)
    return false;
  found->setModified(index, modified);
  return true;
}
}  // namespace

// False when the dialog is not a page of a live sheet; nothing is marked then.
bool propSheetChanged(const Dialog& page) { return markPage(page, true); }
bool propSheetUnChanged(const Dialog& page) { return markPage(page, false); }

PropertySheet::PropertySheet(std::string caption, HWND owner, uint32_t flags)
    : m_caption(std::move(caption)), m_owner(owner), m_flags(flags) {
  LiveSheets& live = liveSheets();
  std::lock_guard guard(live.lock);
  live.sheets.push_back(this);
}

// The sheet leaves the live list first, so that markPage cannot find it half destroyed. The pages
// go before the sheet's window because theirs are its children, which the system would otherwise
// destroy along with it.
PropertySheet::~PropertySheet() {
  {
    LiveSheets& live = liveSheets();
    std::lock_guard guard(live.lock);
    std::erase(live.sheets, this);
  }
  m_pages.clear();
  if (FrontEnd* fe = m_hwnd ? frontEnd() : nullptr)
    fe->sheetDestroyed(*this);
  if (m_hwnd)
    DestroyWindow(m_hwnd);
}

std::string PropertySheet::pageCaption(int index) const {
  return index >= 0 && index < pageCount() ? m_pages[index].tmpl.caption : std::string();
}

// Before the window exists the front end does not know the sheet, so there is nothing to refresh.
void PropertySheet::changed() {
  if (FrontEnd* fe = m_hwnd ? frontEnd() : nullptr)
    fe->refresh(*this);
}

// Stores the template without building a dialog. Add pages before the sheet is shown: activate and
// applyAll hold references into m_pages while handlers run, and a growing vector may move its
// elements.
int PropertySheet::addPage(const DialogTemplate& tmpl, Handler handler) {
  m_pages.push_back(Page{tmpl, std::move(handler), nullptr, false});
  return static_cast<int>(m_pages.size()) - 1;
}

bool PropertySheet::create(int startPage) {
  // A sheet is created once and needs at least one page, since m_active has to name an existing
  // one.
  if (m_hwnd || m_pages.empty()) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  m_hwnd = makeModelWindow(m_caption, m_owner, false);
  if (!m_hwnd)
    return false;
  if (startPage < 0 || startPage >= pageCount())
    startPage = 0;
  // The front end learns of the sheet before its first page is made, so it knows the parent when
  // that page's dialog is reported.
  if (FrontEnd* fe = frontEnd())
    fe->sheetCreated(*this);
  return activate(startPage);
}

// Null for a page that has not been shown yet, as well as for an index out of range.
Dialog* PropertySheet::page(int index) {
  if (index < 0 || index >= pageCount())
    return nullptr;
  return m_pages[index].dialog.get();
}

void PropertySheet::setModified(int index, bool modified) {
  if (index >= 0 && index < pageCount())
    m_pages[index].modified = modified;
  changed();
}

bool PropertySheet::applyEnabled() const {
  if (m_flags & psh::kNoApplyNow)
    return false;
  return std::any_of(m_pages.begin(), m_pages.end(), [](const Page& p) { return p.modified; });
}

// The index has to be valid; the callers check it. A page's dialog is made on its first visit and
// then kept, so returning to the page finds its contents unchanged.
bool PropertySheet::activate(int index) {
  Page& p = m_pages[index];
  if (!p.dialog) {
    // A page is a child window of the sheet: other processes find the sheet, not its pages.
    p.dialog = Dialog::make(p.tmpl, m_hwnd, p.handler, true);
    if (!p.dialog)
      return false;
  }
  // Set before kSetActive, so that the handler finds its own page as the active one.
  m_active = index;
  // A page that refuses to become current still is the one shown, as on the platform.
  p.dialog->notify(Notify::kSetActive, 0);
  changed();
  return true;
}

bool PropertySheet::selectPage(int index) {
  if (m_ended || !m_hwnd || index < 0 || index >= pageCount())
    return false;
  if (index == m_active)
    return true;
  Page& cur = m_pages[m_active];
  // A handler refuses to leave the page by returning false. notify also gives false when there is
  // no handler, so that is tested first, or a page without one could not be left.
  if (cur.handler && !cur.dialog->notify(Notify::kKillActive, 0))
    return false;
  return activate(index);
}

bool PropertySheet::applyAll() {
  Page& cur = m_pages[m_active];
  if (cur.handler && !cur.dialog->notify(Notify::kKillActive, 0))
    return false;
  // Shown pages are asked in order whether or not they are marked modified. If page 1 of 0, 1 and
  // 2 refuses, page 0 stays applied and unmarked, page 1 is brought up, and page 2 is not asked.
  for (int i = 0; i < pageCount(); ++i) {
    Page& p = m_pages[i];
    if (!p.dialog)
      continue;  // never shown: nothing to apply
    if (p.handler && !p.dialog->notify(Notify::kApply, 0)) {
      activate(i);
      return false;
    }
    p.modified = false;
  }
  changed();
  return true;
}

bool PropertySheet::pressOk() {
  if (m_ended || !m_hwnd || !m_standardShown)
    return false;
  // An OK handler that returns true replaces the standard action: nothing is applied and the sheet
  // stays open unless the handler ends it.
  if (m_okHandler && m_okHandler(*this)) {
    changed();
    return true;
  }
  if (!applyAll())
    return false;
  end(kIdOk);
  return true;
}

bool PropertySheet::pressApply() {
  // With no page modified, or with psh::kNoApplyNow set, Apply is disabled and pressing it does
  // nothing.
  if (m_ended || !m_standardShown || !applyEnabled())
    return false;
  return applyAll();
}

bool PropertySheet::pressCancel() {
  if (m_ended || !m_hwnd)
    return false;
  // Pages that have been shown are told to drop their changes; their answers are ignored, so they
  // cannot stop the cancel.
  for (auto& p : m_pages)
    if (p.dialog && p.handler)
      p.dialog->notify(Notify::kReset, 0);
  end(kIdCancel);
  return true;
}

void PropertySheet::addButton(int id, std::string text) {
  m_buttons.push_back(Button{id, std::move(text), true, true});
  changed();
}

bool PropertySheet::enableButton(int id, bool on) {
  for (Button& b : m_buttons)
    if (b.id == id) {
      b.enabled = on;
      changed();
      return true;
    }
  return false;
}

bool PropertySheet::showButton(int id, bool on) {
  for (Button& b : m_buttons)
    if (b.id == id) {
      b.visible = on;
      changed();
      return true;
    }
  return false;
}

// The handler comes first. If it does not take the press, the button with the Cancel id cancels
// the sheet and other buttons do nothing, though the press still counts as made.
bool PropertySheet::pressButton(int id) {
  if (m_ended || !m_hwnd)
    return false;
  auto it = std::find_if(m_buttons.begin(), m_buttons.end(), [id](const Button& b) { return b.id == id; });
  if (it == m_buttons.end() || !it->enabled || !it->visible)
    return false;
  if (m_buttonHandler && m_buttonHandler(*this, id)) {
    changed();
    return true;
  }
  if (id == kIdCancel)
    return pressCancel();
  return true;
}

// Help works on a disabled button but not on a hidden one. The missing point tells the handler
// that this is a help request and not a right click, which contextMenuButton sends with its
// position.
bool PropertySheet::helpButton(int id) {
  auto it = std::find_if(m_buttons.begin(), m_buttons.end(), [id](const Button& b) { return b.id == id; });
  if (m_ended || !m_hwnd || it == m_buttons.end() || !it->visible || !m_buttonHelpHandler)
    return false;
  const bool taken = m_buttonHelpHandler(*this, id, std::nullopt);
  changed();
  return taken;
}

bool PropertySheet::contextMenuButton(int id, gdi::Point at) {
  auto it = std::find_if(m_buttons.begin(), m_buttons.end(), [id](const Button& b) { return b.id == id; });
  if (m_ended || !m_hwnd || it == m_buttons.end() || !it->visible || !m_buttonHelpHandler)
    return false;
  setCursorPos(at.x, at.y);
  const bool taken = m_buttonHelpHandler(*this, id, at);
  changed();
  return taken;
}

// With the standard buttons hidden, pressOk and pressApply are refused; pressCancel still works.
void PropertySheet::showStandardButtons(bool on) {
  m_standardShown = on;
  changed();
}

void PropertySheet::end(int result) {
  if (m_ended)
    return;
  m_ended = true;
  m_result = result;
  changed();
}

// Returns -1 if the sheet cannot be created, and then neither uses a script nor logs anything. For
// a sheet already created startPage is ignored and the current page stays.
int PropertySheet::runModal(int startPage) {
  if (!m_hwnd && !create(startPage))
    return -1;
  bool scripted = false;
  auto fn = takeScript(&ModelState::sheetScripts, m_caption);
  if (fn) {
    scripted = true;
    fn(*this);
  }
  if (!m_ended)
    if (FrontEnd* fe = frontEnd())
      fe->runModal(*this);
  // Goes through pressCancel and not end alone, so that the pages get their kReset.
  if (!m_ended)
    pressCancel();
  recordModal(m_caption, m_result, scripted);
  return m_result;
}

// ---- scripts ----

void scriptDialog(const std::string& caption, std::function<void(Dialog&)> fn) {
  auto& m = model();
  std::lock_guard g(m.lock);
  m.dialogScripts[caption].push_back(std::move(fn));
}

void scriptSheet(const std::string& caption, std::function<void(PropertySheet&)> fn) {
  auto& m = model();
  std::lock_guard g(m.lock);
  m.sheetScripts[caption].push_back(std::move(fn));
}

// This log is in the memory of this process; dialogs run from a machine script are also written to
// the machine's log by runModal.
void recordModal(const std::string& caption, int result, bool scripted) {
  auto& m = model();
  std::lock_guard g(m.lock);
  m.modal.push_back(ModalRecord{caption, result, scripted});
}

std::vector<ModalRecord> modalLog() {
  auto& m = model();
  std::lock_guard g(m.lock);
  return m.modal;
}

// Resource tables, the replaced ones included, and the map of live dialogs are left alone, because
// pointers to them are still in use. The script and log files of the machine are not touched here
// either.
void resetModel() {
  auto& m = model();
  std::lock_guard g(m.lock);
  m.dialogScripts.clear();
  m.sheetScripts.clear();
  m.modal.clear();
  m.menuChoices.clear();
  m.popups.clear();
  m.menuBars.clear();
  m.commonAnswers.clear();
  m.commonLog.clear();
  m.tray.clear();
  m.frames.clear();
  m.screen = Screen{};
  m.cursorPos = {};
  m.cursor = kIdcArrow;
}

}  // namespace plat::ui
