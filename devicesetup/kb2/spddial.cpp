// The Speed Dial page: the slots of both banks beside the user's address book, Add, Remove and
// Group Dial, the speed-dial list's printing, and the Group Dial dialog.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pages.h"
#include "plat/bytes.h"
#include "plat/module.h"
#include "plat/text.h"
#include "setup.h"
#include "svdevsetup.h"

namespace devsetup {

namespace {

// Records of the address book library.
namespace container {
// Packed records without padding: 65 bytes of name and three 4-byte numbers make 77. The numbers
// start at the odd offset 65, so they are read through field descriptors, not a plain struct laid
// over the bytes.
inline constexpr size_t kSize = 77;
inline constexpr plat::Field kName = plat::field::text(0, 65), kId = plat::field::le32(65),
                             kKind = plat::field::le32(69), kIndent = plat::field::le32(73);
}  // namespace container
namespace recipient {
// The fields adjoin: 4 + 4 + 65 + 121 + 121 = 315. Changing a width moves every offset after it.
inline constexpr size_t kSize = 315;
inline constexpr plat::Field kKind = plat::field::le32(0), kContainer = plat::field::le32(4),
                             kName = plat::field::text(8, 65), kBusiness = plat::field::text(73, 121),
                             kHome = plat::field::text(194, 121);
inline constexpr uint32_t kMailUser = 4;
}  // namespace recipient

// Lets the string table override a column width. The fallback serves only for a missing string;
// text that does not start with a number gives 0.
int stringNumber(int id, int fallback) {
  const std::string s = text(id);
  return s.empty() ? fallback : std::atoi(s.c_str());
}

// The columns of the page's speed-dial list (and of Group Dial's lists).
std::vector<plat::ui::ListColumn> speedDialColumns() {
  // The order is slot, number, name. showRow and the printing address these cells by index 0, 1
  // and 2, so a column moved here must move there too.
  return {{text(str::kColumnNo), stringNumber(1101, 30)},
          {text(str::kColumnNumber), stringNumber(1103, 77)},
          {text(str::kColumnName), stringNumber(1102, 77)}};
}

}  // namespace

// The address book library, loaded by name with its functions bound by name.
struct CSpdDial::AddressBook {
  plat::HMODULE library = nullptr;
  void* handle = nullptr;
  // Set only after CreateSDInstance succeeded, so the destructor does not destroy an instance that
  // was never made.
  bool instance = false;
  // These pointers lead into the loaded library and are valid only until FreeLibrary.
  void* (*open)(uintptr_t, const char*, uint32_t) = nullptr;
  int32_t (*lastError)(void*) = nullptr;
  int32_t (*close)(void*) = nullptr;
  int32_t (*createInstance)(void*) = nullptr;
  void (*destroyInstance)() = nullptr;
  int32_t (*containers)(uint8_t**, uint32_t*) = nullptr;
  int32_t (*recipients)(uint32_t, uint8_t**, uint32_t*) = nullptr;

  // Undoes the opening in reverse order: instance, handle, library. The library goes last because
  // the two calls before it run code inside it. The tests let a half-opened book be destroyed at
  // any stage.
  ~AddressBook() {
    if (instance && destroyInstance)
      destroyInstance();
    if (handle && close)
      (void)close(handle);  // always 1
    if (library)
      (void)plat::FreeLibrary(library);
  }
};

CSpdDial::CSpdDial(CPSheet& sheet) : SetupPage(kSpeedDialDialog, sheet) {}
// Defined here because AddressBook is a complete type only from this point on, and destroying
// m_book needs its destructor.
CSpdDial::~CSpdDial() = default;

// Works on a local book and hands it to m_book only when every step succeeded. Each early return
// destroys the partial book and unloads the library. m_book then stays null, and the page still
// shows the device's slots, without recipients.
void CSpdDial::openAddressBook() {
  auto book = std::make_unique<AddressBook>();
  book->library = plat::LoadLibrary("svabook.DLL");
  if (!book->library) {
    (void)showOwnedMessage(m_hWnd, msg::kNoAddressLibrary, str::kErrorCaption);
    return;
  }
  // Takes the function type from the member it fills, so the declarations in AddressBook are the
  // only place where the signatures stand. The chain below stops at the first name not found.
  auto bind = [&](auto& fn, const char* name) {
    fn = plat::procAddress<std::remove_reference_t<decltype(fn)>>(book->library, name);
    return fn != nullptr;
  };
  if (!bind(book->open, "OpenAddressBook") || !bind(book->lastError, "GetLastUABError") ||
      !bind(book->close, "CloseAddressBook") || !bind(book->createInstance, "CreateSDInstance") ||
      !bind(book->destroyInstance, "DestroySDInstance") || !bind(book->containers, "GetABContainerList") ||
      !bind(book->recipients, "GetABRecipList")) {
    (void)showOwnedMessage(m_hWnd, msg::kNoAddressLibrary, str::kErrorCaption);
    return;
  }
  book->handle = book->open(0, "Profiles", 0);
  if (!book->handle) {
    // No failure reported: the address book's setup window was open and was brought forward.
    if (book->lastError(nullptr) < 0)
      (void)showOwnedMessage(m_hWnd, msg::kNoAddressBook, str::kErrorCaption);
    return;
  }
  if (!book->createInstance(book->handle)) {
    (void)showOwnedMessage(m_hWnd, msg::kNoAddressBook, str::kErrorCaption);
    return;
  }
  book->instance = true;
  m_book = std::move(book);
}

void CSpdDial::releaseAddressBook() { m_book.reset(); }

BOOL CSpdDial::OnInitDialog() {
  // From here on estimate() gives a number; before this the list has not been read from the
  // device.
  m_shown = true;
  const Current& cur = current();
  const CountryFile file = cur.file();
  // The limits bound the country file's figures: a OneTouchMax of 300 gives 255 slots. Both must
  // be set before slots.rows() is used to build the list.
  slots.oneTouch = std::min<uint32_t>(file.firstNumber("OneTouchMax"), 255);
  slots.coded = std::min<uint32_t>(file.firstNumber("CodedMax"), 128);
  openAddressBook();
  {
    auto recips = d().edit(kRecipients);
    recips->columns = {{text(str::kColumnRecipName), stringNumber(1104, 79)},
                       {text(str::kColumnRecipNumber), stringNumber(1105, 158)}};
    recips->rows.clear();
    auto dials = d().edit(kSpeedDials);
    dials->columns = speedDialColumns();
    dials->rows.clear();
    // Every slot gets a row at once, so the index in the view equals the slot's row number, and
    // showRow only has to fill cells.
    for (uint32_t r = 0; r < slots.rows(); ++r)
      dials->addRow({slots.label(r), "", ""});
    dials->selection = -1;
  }
  list.clear();
  if (auto s = Session::open(cur.deviceName)) {
    for (uint32_t r = 0; r < slots.rows(); ++r) {
      const auto [bank, slot] = slots.slotOf(r);
      // The entry carries its bank and slot before its bytes are passed to the session.
      auto e = std::make_unique<SpeedDialEntry>(bank, slot);
      // The first failed read ends the loop; the entries read so far are kept.
      if (!s->record(item::kSpeedDial, e->bytes()))
        break;
      // Empty slots are not stored, so a slot with no entry in the list means the same as one
      // whose entry has type kEmpty.
      if (e->type() != sde::kEmpty)
        list.push_back(std::move(e));
    }
  } else {
    (void)showOwnedMessage(m_hWnd, msg::kNoDevice, str::kErrorCaption);
    // The KB2 family keeps the page open with an empty list; the others close the whole sheet.
    if (libraryFamily() != Family::kKB2) {
      m_sheet.EndDialog(plat::mfc::IDCANCEL);
      return TRUE;
    }
  }
  for (const auto& e : list)
    if (auto row = slots.row(e->bank(), e->slot()); row && (e->type() == sde::kSingle || e->type() == sde::kGroup))
      showRow(*row);
  if (m_book) {
    uint32_t count = 0;
    // The library is asked twice: with a null buffer for the count, then with a buffer of count
    // records. For a count of 0 the second call is skipped and still counts as success.
    bool ok = m_book->containers(nullptr, &count) != 0;
    m_containers.assign(count, std::vector<uint8_t>(container::kSize, 0));
    std::vector<uint8_t> all(count * container::kSize, 0);
    uint8_t* p = all.data();
    ok = ok && (count == 0 || m_book->containers(&p, &count) != 0);
    if (!ok) {
      (void)showOwnedMessage(m_hWnd, msg::kNoAddressBook, str::kErrorCaption);
      releaseAddressBook();
      // Unlike a book that could not be opened, one that fails to list its containers ends the
      // sheet.
      m_sheet.EndDialog(plat::mfc::IDCANCEL);
      return TRUE;
    }
    auto box = d().edit(kContainers);
    box->clearItems();
    for (uint32_t i = 0; i < count; ++i) {
      std::copy_n(all.begin() + i * container::kSize, container::kSize, m_containers[i].begin());
      const uint32_t indent = plat::readField(m_containers[i], container::kIndent);
      // Two spaces per level, with the level capped at 8: level 3 gives 6 spaces, level 12 gives
      // 16. Item i stands for m_containers[i], which OnCommand relies on.
      box->addItem(std::string(std::min<uint32_t>(indent, 8) * 2, ' ') +
                   std::string(plat::readFieldText(m_containers[i], container::kName)));
    }
    box->selection = count ? 0 : -1;
    if (count)
      box->text = box->items[0];
    // A first container with the id 0xFFFFFFFF is shown in the box, but its recipients are not
    // loaded here.
    if (count && plat::readField(m_containers[0], container::kId) != 0xFFFFFFFFu)
      loadRecipients(plat::readField(m_containers[0], container::kId));
  }
  enable(kPrintList, anyNonEmpty());
  return TRUE;
}

void CSpdDial::loadRecipients(uint32_t containerId) {
  // Both lists are cleared first, so a missing book, a failed call or an empty container leaves an
  // empty view, not the previous container's recipients.
  m_recipients.clear();
  m_recipientRows.clear();
  uint32_t count = 0;
  if (m_book && m_book->recipients(containerId, nullptr, &count) && count) {
    std::vector<uint8_t> all(count * recipient::kSize, 0);
    uint8_t* p = all.data();
    if (m_book->recipients(containerId, &p, &count))
      for (uint32_t i = 0; i < count; ++i)
        m_recipients.emplace_back(all.begin() + i * recipient::kSize, all.begin() + (i + 1) * recipient::kSize);
  }
  auto view = d().edit(kRecipients);
  view->rows.clear();
  view->selection = -1;
  // View rows and records do not run in step, so m_recipientRows keeps the record index and the
  // home flag for each row. Say record 0 has both numbers, record 1 is blank and record 2 has only
  // a home number: the rows are {0, false}, {0, true} and {2, true}.
  for (size_t i = 0; i < m_recipients.size(); ++i) {
    const auto& r = m_recipients[i];
    const std::string name(plat::readFieldText(r, recipient::kName));
    const std::string business(plat::readFieldText(r, recipient::kBusiness)),
        home(plat::readFieldText(r, recipient::kHome));
    if (name.empty() && business.empty() && home.empty())
      continue;
    if (!business.empty()) {
      view->addRow({name, business + text(str::kBusiness)});
      m_recipientRows.push_back({i, false});
      if (!home.empty()) {
        view->addRow({name, home + text(str::kHome)});
        m_recipientRows.push_back({i, true});
      }
    } else {
      // A record with a name but no number still gets a row; buttons() keeps Add disabled for it.
      view->addRow({name, home.empty() ? std::string() : home + text(str::kHome)});
      m_recipientRows.push_back({i, !home.empty()});
    }
  }
}

// Returns null for a slot the list has no entry for. The list keeps ownership, and the first entry
// with the bank and slot wins, so a slot should have only one.
SpeedDialEntry* CSpdDial::entryOfRow(uint32_t row) const {
  const auto [bank, slot] = slots.slotOf(row);
  for (const auto& e : list)
    if (e->bank() == bank && e->slot() == slot)
      return e.get();
  return nullptr;
}

// Returns an empty vector when the page has no dialog or no such row, so callers must check or
// resize before they index the cells.
std::vector<std::string> CSpdDial::rowTexts(uint32_t row) const {
  const plat::ui::Control* view = dialog() ? dialog()->control(kSpeedDials) : nullptr;
  if (!view || row >= view->rows.size())
    return {};
  return view->rows[row];
}

void CSpdDial::showRow(uint32_t row) {
  auto view = d().edit(kSpeedDials);
  if (row >= view->rows.size())
    return;
  const SpeedDialEntry* e = entryOfRow(row);
  auto& cells = view->rows[row];
  // Cell 0, the slot label, is left as it is; only number and name are rewritten.
  cells.resize(3);
  if (!e || e->type() == sde::kEmpty) {
    cells[1].clear();
    cells[2].clear();
  } else {
    cells[1] = e->type() == sde::kGroup ? text(str::kGroup) : e->number();
    cells[2] = e->name();
  }
}

// An empty list is not the same test: removed entries stay in the list with type kEmpty.
bool CSpdDial::anyNonEmpty() const {
  return std::any_of(list.begin(), list.end(), [](const auto& e) { return e->type() != sde::kEmpty; });
}

void CSpdDial::buttons() {
  const plat::ui::Control* dials = d().control(kSpeedDials);
  const plat::ui::Control* recips = d().control(kRecipients);
  const int row = dials ? dials->selection : -1;
  const int rrow = recips ? recips->selection : -1;
  if (row < 0) {
    for (int id : {kAdd, kRemove, kGroupDial})
      enable(id, false);
    return;
  }
  const SpeedDialEntry* e = entryOfRow(static_cast<uint32_t>(row));
  const bool empty = !e || e->type() == sde::kEmpty;
  bool canAdd = false;
  // Add needs an empty slot and a chosen recipient; a filled slot has to be removed first.
  if (empty && rrow >= 0 && static_cast<size_t>(rrow) < m_recipientRows.size()) {
    const auto& rec = m_recipients[m_recipientRows[rrow].record];
    canAdd = plat::readField(rec, recipient::kKind) == recipient::kMailUser &&
             (!plat::readFieldText(rec, recipient::kBusiness).empty() ||
              !plat::readFieldText(rec, recipient::kHome).empty());
  }
  enable(kAdd, canAdd);
  enable(kRemove, !empty);
  // An empty slot can start a group once some entry exists to be a member. A filled slot offers
  // Group Dial only if it already holds a group.
  enable(kGroupDial, empty ? anyNonEmpty() : e->type() == sde::kGroup);
}

BOOL CSpdDial::OnNotify(int id, int code) {
  if (code == plat::mfc::LVN_ITEMCHANGED && (id == kSpeedDials || id == kRecipients)) {
    buttons();
    return TRUE;
  }
  return FALSE;
}

BOOL CSpdDial::OnCommand(WPARAM w, LPARAM) {
  const int id = static_cast<int>(plat::mfc::LOWORD(w));
  switch (id) {
    case kAdd:
      addButton();
      return TRUE;
    case kRemove:
      removeButton();
      return TRUE;
    case kGroupDial:
      groupButton();
      return TRUE;
    case kPrintList:
      printButton();
      return TRUE;
    case kContainers: {
      const int sel = d().control(kContainers)->selection;
      if (sel >= 0 && static_cast<size_t>(sel) < m_containers.size())
        loadRecipients(plat::readField(m_containers[sel], container::kId));
      // The new recipients have no selection, so what the buttons showed no longer holds. They
      // stay disabled until the next selection change runs buttons().
      for (int b : {kAdd, kRemove, kGroupDial})
        enable(b, false);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void CSpdDial::addButton() {
  const int row = d().control(kSpeedDials)->selection;
  const int rrow = d().control(kRecipients)->selection;
  if (row < 0 || rrow < 0 || static_cast<size_t>(rrow) >= m_recipientRows.size())
    return;
  const RecipientRow& rr = m_recipientRows[rrow];
  const auto& rec = m_recipients[rr.record];
  std::string business(plat::readFieldText(rec, recipient::kBusiness)),
      home(plat::readFieldText(rec, recipient::kHome));
  // Only a record with both numbers needs the row's home flag. The number not chosen is cleared,
  // so the choice between business and home further down finds just one.
  if (!business.empty() && !home.empty()) {
    if (rr.home)
      business.clear();
    else
      home.clear();
  }
  const int32_t country = current().country;
  const uint32_t codePage = systemCodePage();
  business = entryNumber(business, country);
  home = entryNumber(home, country);
  const auto [bank, slot] = slots.slotOf(static_cast<uint32_t>(row));
  auto e = std::make_unique<SpeedDialEntry>(bank, slot, sde::kSingle);
  e->setName(entryName(std::string(plat::readFieldText(rec, recipient::kName)), codePage, country));
  e->setNumber(!business.empty() ? business : home);
  SpeedDialEntry* existing = entryOfRow(static_cast<uint32_t>(row));
  // An emptied entry is overwritten in place. If a second were appended, entryOfRow would still
  // find the empty one first.
  if (existing && existing->type() == sde::kEmpty)
    *existing = *e;
  else
    list.push_back(std::move(e));
  showRow(static_cast<uint32_t>(row));
  for (int b : {kAdd, kRemove, kGroupDial})
    enable(b, false);
  enable(kPrintList, true);
  m_changed = true;
}

void CSpdDial::removeButton() {
  const int row = d().control(kSpeedDials)->selection;
  SpeedDialEntry* e = row >= 0 ? entryOfRow(static_cast<uint32_t>(row)) : nullptr;
  if (!e)
    return;
  // The entry is emptied but stays in the list, so that write() sends the empty record. If it were
  // erased, nothing would tell the device to clear the slot.
  e->empty();
  showRow(static_cast<uint32_t>(row));
  for (int b : {kAdd, kRemove, kGroupDial})
    enable(b, false);
  enable(kPrintList, anyNonEmpty());
  m_changed = true;
}

void CSpdDial::groupButton() {
  const int row = d().control(kSpeedDials)->selection;
  if (row < 0 || list.empty())
    return;
  SpeedDialEntry* e = entryOfRow(static_cast<uint32_t>(row));
  // A single number is not turned into a group; it must be removed first.
  if (e && e->type() == sde::kSingle)
    return;
  // The dialog edits a copy of the entry, so Cancel needs no undoing: the copy is taken over only
  // after IDOK.
  auto dlg = std::make_unique<CGroupDialDlg>(*this, static_cast<uint32_t>(row), this);
  const intptr_t r = dlg->DoModal();
  // DoModal returns -1 when the dialog could not be created.
  if (r == -1) {
    (void)showOwnedMessage(m_hWnd, msg::kOutOfMemory, str::kErrorCaption);
    return;
  }
  if (r == plat::mfc::IDOK) {
    const bool members = !dlg->entry.members().empty() && dlg->entry.type() == sde::kGroup;
    if (members) {
      if (e)
        *e = dlg->entry;
      else
        list.push_back(std::make_unique<SpeedDialEntry>(dlg->entry));
      m_changed = true;
    } else if (e && e->type() != sde::kEmpty) {
      e->empty();
      m_changed = true;
    }
    showRow(static_cast<uint32_t>(row));
  }
  for (int b : {kAdd, kRemove, kGroupDial})
    enable(b, false);
  enable(kPrintList, anyNonEmpty());
}

BOOL CSpdDial::OnKillActive() { return TRUE; }

// Computed from the list at each call, so ok() gets a figure that includes the latest Add, Remove
// and Group Dial.
std::optional<int32_t> CSpdDial::estimate() const {
  if (!m_shown)
    return std::nullopt;
  return speedDialEstimate(list);
}

plat::Result<void> CSpdDial::write(const Session& s) {
  // The whole list is sent, not just what was edited, and that includes entries emptied by Remove.
  for (const auto& e : list)
    SV_TRY(s.setRecord(item::kSpeedDial, e->bytes()));
  return {};
}

// ---- printing ----

void CSpdDial::printButton() {
  // Disabled for the length of the print, since FormatLine keeps its state in members that a
  // second run would disturb.
  enable(kPrintList, false);
  m_pending.clear();
  m_pendingOffset = 0;
  m_continuation = false;
  m_continuations = 0;
  SetTitle(text(str::kPrintTitle).c_str());
  // Counts slots only; extra lines for long numbers are requested by FormatLine through its more
  // flag.
  SetTotalLines(slots.rows());
  OnFilePrint();
  enable(kPrintList, true);
}

namespace {

void formatLine(char* buffer, const std::string& label, const std::string& number, const std::string& name) {
  // Pads to 14, 48 and 36 columns but cuts the texts at 11, 40 and 16 characters, which leaves
  // gaps between columns. The buffer must hold 256 bytes.
  std::snprintf(buffer, 256, "%-14.11s%-48.40s%-36.16s", label.c_str(), number.c_str(), name.c_str());
}

}  // namespace

void CSpdDial::FormatHeaderLine(char* buffer) {
  formatLine(buffer, text(str::kPrintHeadSlot), text(str::kPrintHeadNumber), text(str::kPrintHeadName));
}

void CSpdDial::FormatLine(unsigned int row, char* buffer, int* more) {
  *more = 0;
  if (m_continuation) {
    std::snprintf(buffer, 256, "%-14.11s%-48.40s", " ", m_pending.substr(m_pendingOffset, 40).c_str());
    m_pendingOffset += 40;
    ++m_continuations;
    if (m_pendingOffset < m_pending.size()) {
      *more = 1;
    } else {
      m_continuation = false;
      m_pending.clear();
    }
    return;
  }
  // Row numbers include the continuation lines, so those are subtracted to get the slot. If slot 0
  // took rows 0, 1 and 2, m_continuations is 2 and row 3 gives slot 1.
  const uint32_t slot = row - m_continuations;
  // The first test catches a subtraction that would wrap below zero. Either case gives a blank
  // line and resets the count, so a later pass starts again from slot 0.
  if (row < m_continuations || slot >= slots.rows()) {
    m_continuations = 0;
    m_pending.clear();
    buffer[0] = '\0';
    return;
  }
  std::vector<std::string> cells = rowTexts(slot);
  // rowTexts may return nothing; three empty cells keep the indexing below valid, and the label is
  // then taken from slots.
  cells.resize(3);
  if (cells[0].empty())
    cells[0] = slots.label(slot);
  formatLine(buffer, cells[0], cells[1], cells[2]);
  if (cells[1].size() > 40) {
    // At most 128 characters are printed: 40 here and 88 on up to three further lines.
    m_pending = cells[1].substr(0, 128);
    m_pendingOffset = 40;
    m_continuation = true;
    *more = 1;
  } else if (slot + 1 == slots.rows()) {
    // The last slot ends the pass, so the count starts from zero if the rows are formatted again.
    m_continuations = 0;
  }
}

// ---- Group Dial ----

CGroupDialDlg::CGroupDialDlg(CSpdDial& page, uint32_t row, CWnd* parent)
    : CDialog(kGroupDialDialog, parent), m_page(page), m_row(row), m_name(EditKind::kName, current().country, 16) {
  const SpeedDialEntry* e = page.entryOfRow(row);
  if (e && e->type() == sde::kGroup) {
    // Copied, so edits stay in the dialog until groupButton takes them over.
    entry = *e;
  } else {
    const auto [bank, slot] = page.slots.slotOf(row);
    entry = SpeedDialEntry(bank, slot, sde::kGroup);
  }
  if (entry.members().size() > 1)
    entry.sortMembers();
}

void CGroupDialDlg::refreshMembers() {
  auto view = d().edit(kMembers);
  view->rows.clear();
  view->selection = -1;
  for (uint8_t b : entry.members()) {
    const auto row = m_page.slots.rowOfMember(b);
    // Stops at the first member that has no row instead of skipping it. The view rows thus stay
    // aligned with the start of entry.members(), whose positions Remove uses.
    if (!row)
      break;
    std::vector<std::string> cells = m_page.rowTexts(*row);
    if (cells.size() != 3)
      break;
    view->addRow(cells);
  }
}

BOOL CGroupDialDlg::OnInitDialog() {
  d().setCaption(text(str::kGroupDialCaption));
  {
    auto left = d().edit(kSpeedDials);
    left->columns = speedDialColumns();
    left->rows.clear();
    // Same rows in the same order as the page's list, so a selection index here is also a page
    // row.
    for (uint32_t r = 0; r < m_page.slots.rows(); ++r)
      left->addRow(m_page.rowTexts(r));
    left->selection = -1;
    d().edit(kMembers)->columns = speedDialColumns();
  }
  refreshMembers();
  m_name.attach(dialog(), kGroupName);
  m_name.set(entry.name());
  return TRUE;
}

BOOL CGroupDialDlg::OnNotify(int id, int code) {
  if (code != plat::mfc::LVN_ITEMCHANGED)
    return FALSE;
  if (id == kSpeedDials) {
    const int row = d().control(kSpeedDials)->selection;
    // The slot being edited cannot be a member of itself, and a full group takes no more.
    bool can = row >= 0 && static_cast<uint32_t>(row) != m_row && entry.members().size() < sde::kMaxMembers;
    if (can) {
      const SpeedDialEntry* e = m_page.entryOfRow(static_cast<uint32_t>(row));
      const auto [bank, slot] = m_page.slots.slotOf(static_cast<uint32_t>(row));
      const auto members = entry.members();
      // Any filled entry may be added, groups included, provided its member byte is not in the
      // group yet.
      can = e && e->type() != sde::kEmpty &&
            std::find(members.begin(), members.end(), memberByte(bank, slot)) == members.end();
    }
    d().enable(kAdd, can);
    return TRUE;
  }
  if (id == kMembers) {
    d().enable(kRemove, d().control(kMembers)->selection >= 0);
    return TRUE;
  }
  return FALSE;
}

BOOL CGroupDialDlg::OnCommand(WPARAM w, LPARAM) {
  const int id = static_cast<int>(plat::mfc::LOWORD(w));
  if (id == kGroupDialHelp) {
    showHtmlHelp(m_hWnd);
    return TRUE;
  }
  if (id == kGroupName && plat::mfc::HIWORD(w) == plat::mfc::EN_CHANGE) {
    if (m_name.changed())
      changed = true;
    return TRUE;
  }
  if (id == kAdd) {
    const int row = d().control(kSpeedDials)->selection;
    if (row < 0)
      return TRUE;
    const auto [bank, slot] = m_page.slots.slotOf(static_cast<uint32_t>(row));
    std::vector<uint8_t> members = entry.members();
    members.push_back(memberByte(bank, slot));
    // A refused member list returns before the row is added, so the view does not show a member
    // that was not accepted.
    if (!entry.setMembers(members))
      return TRUE;
    // Needed after the last member was removed, which leaves the entry as kEmpty; groupButton
    // accepts only type kGroup.
    entry.setType(sde::kGroup);
    // Appended at the end, like the member byte above, which keeps row and member positions equal.
    d().edit(kMembers)->addRow(m_page.rowTexts(static_cast<uint32_t>(row)));
    d().enable(kAdd, false);
    changed = true;
    return TRUE;
  }
  if (id == kRemove) {
    const int sel = d().control(kMembers)->selection;
    std::vector<uint8_t> members = entry.members();
    if (sel < 0 || static_cast<size_t>(sel) >= members.size())
      return TRUE;
    // The view row is used directly as the member's position.
    members.erase(members.begin() + sel);
    (void)entry.setMembers(members);  // fewer than before
    if (members.empty()) {
      const uint8_t bank = entry.bank(), slot = entry.slot();
      // A group without members becomes an empty entry for the same bank and slot, and its name is
      // cleared with it.
      entry = SpeedDialEntry(bank, slot, sde::kEmpty);
      m_name.set("");
    }
    refreshMembers();
    d().enable(kRemove, false);
    changed = true;
    return TRUE;
  }
  return FALSE;
}

void CGroupDialDlg::OnOK() {
  // The name is taken from the edit field only here, cut to the record's limit.
  entry.setName(m_name.text().substr(0, sde::kMaxNameChars));
  // Members were appended in the order of the clicks; sorting restores the order in which the
  // constructor also puts a loaded group.
  entry.sortMembers();
  EndDialog(plat::mfc::IDOK);
}

}  // namespace devsetup
