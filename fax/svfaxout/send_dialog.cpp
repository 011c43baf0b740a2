// The send dialog's sheet, its recipient page and the Send Later dialog.
#include "send_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "plat/ascii.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/registry.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "resources.h"
#include "svabook.h"
#include "svcore.h"
#include "svfaxout.h"

namespace svfaxout {

namespace {

namespace mfc = plat::mfc;
constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices";
// The sheet creates this mutex as its owner in OnInitDialog and gives it up in DoModal once the
// window is gone, so it is held for as long as the sheet is open.
constexpr char kMutexName[] = "WRKSend Send Fax";
constexpr plat::UINT kFaxHelpMessage = 1125;
constexpr uint16_t kClientManagement = 6;
constexpr uint16_t kCountryId = 11046;
// The high 16 bits of a help topic; contextHelp puts a control's own number in the low 16.
// kIdHelp, listed with 3, becomes 0x812F0003.
constexpr uint32_t kHelpRecipient = 0x812E0000;
constexpr uint32_t kHelpSheet = 0x812F0000;

// False until decideFaxDriverOnlyMode has run. While true it limits an address book choice to one
// entry and greys Send Later and Hold.
bool g_faxDriverOnly = false;

int box(plat::HWND owner, const std::string& text, int captionId) {
  return plat::MessageBox(owner, text.c_str(), loadText(captionId).c_str(), plat::mb::kOk);
}

// Does nothing when the redirector's window is not found. The Help button posts 1 and the closed
// sheet posts 0. The message is posted, not sent, so the dialog does not wait for an answer.
void postToRedirector(plat::WPARAM w) {
  if (plat::HWND r = plat::FindWindow("Fax Redirector", "Fax Re-director"))
    (void)plat::PostMessage(r, kFaxHelpMessage, w, 0);
}

std::string helpFile() {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, kCommonKey, plat::access::kKeyRead) != 0)
    return "SvFax.hlp";
  // Without a folder value the bare file name is returned, with no leading backslash; otherwise a
  // separator is added unless the folder already ends in one.
  std::string folder = k.readString("ProgramFolder").value_or("");
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/')
    folder += '\\';
  return folder + "SvFax.hlp";
}

// Context help over a control (help::kWmHelp) or for a right click on it (help::kContextMenu):
// the id pairs of the ids given, a label taking its control's id.
void contextHelp(plat::HWND owner, int id, uint32_t high, const std::vector<std::pair<int, int>>& controls,
                 plat::UINT command = plat::ui::help::kWmHelp) {
  // Builds the flat array that WinHelp expects: control id, topic id, and so on, ended by a pair
  // of zeros. The label 1040 is listed with kIdName (1023, 0x3FF), so both lead to topic
  // 0x812E03FF.
  std::vector<uint32_t> pairs;
  for (const auto& [control, low] : controls) {
    pairs.push_back(static_cast<uint32_t>(control));
    pairs.push_back(high | static_cast<uint32_t>(low));
  }
  pairs.push_back(0);
  pairs.push_back(0);
  (void)plat::ui::winHelp(owner, helpFile(), command, id, pairs.data());
}

// The recipient page's help table.
const std::vector<std::pair<int, int>> kRecipientHelp = {{kIdName, kIdName},
                                                         {1040, kIdName},
                                                         {kIdCompany, kIdCompany},
                                                         {1041, kIdCompany},
                                                         {kIdFax, kIdFax},
                                                         {1042, kIdFax},
                                                         {kIdEmail, kIdEmail},
                                                         {1036, kIdEmail},
                                                         {kIdAsFax, kIdAsFax},
                                                         {1037, kIdAsFax},
                                                         {kIdAsEmail, kIdAsEmail},
                                                         {kIdAdd, kIdAdd},
                                                         {kIdAddToBook, kIdAddToBook},
                                                         {kIdShowBook, kIdShowBook},
                                                         {kIdRemove, kIdRemove},
                                                         {kIdList, kIdList}};
// The sheet's buttons and the Send Later dialog: Help has 3.
const std::vector<std::pair<int, int>> kSheetHelp = {{kIdSendNow, kIdSendNow},
                                                     {kIdSendLater, kIdSendLater},
                                                     {kIdHold, kIdHold},
                                                     {mfc::IDCANCEL, mfc::IDCANCEL},
                                                     {kIdHelp, 3},
                                                     {mfc::IDOK, mfc::IDOK},
                                                     {kIdDate, kIdDate},
                                                     {kIdTime, kIdTime}};

// Stops at the first NUL or at the field's width, so a field filled to its last byte without a
// terminator is not read into its neighbour.
std::string field(const uint8_t* record, svabook::Field f) {
  const auto* p = reinterpret_cast<const char*>(record + f.offset);
  return std::string(p, strnlen(p, f.width));
}

// Writes no terminator of its own: the record must arrive zeroed. Copying at most width - 1 bytes
// then leaves the field's last byte zero, whatever limit the caller passes in `most`.
void put(uint8_t* record, svabook::Field f, const std::string& text, size_t most) {
  std::memcpy(record + f.offset, text.data(), std::min({text.size(), most, f.width - 1}));
}

// The number is normalised in place, so the buffer holds the longer of the typed text and
// SVBASE_PHONE_MAX, plus two bytes. The zero fill terminates the copied text, and the result is
// read back up to the first NUL.
std::string normalisedNumber(const std::string& typed, int32_t country) {
  std::vector<char> buffer(std::max<size_t>(typed.size(), SVBASE_PHONE_MAX) + 2, 0);
  std::memcpy(buffer.data(), typed.data(), typed.size());
  (void)SvCoreNormPhone(nullptr, buffer.data(), static_cast<uint32_t>(country));
  return std::string(buffer.data());
}

// Opens the address book's "Profiles" in the loaded book, hands `use` the handle and the book's
// entry named, and closes the book again; nothing happens when the book or an entry is missing.
template <class Entry, class Use>
void withAddressBook(plat::HMODULE book, const char* entryName, Use&& use) {
  if (!book)
    return;
  // All three entries are looked up before the book is opened, so a library lacking one of them
  // never leaves a book open without a way to close it.
  auto openBook = plat::procAddress<decltype(&OpenAddressBook)>(book, "OpenAddressBook");
  auto entry = plat::procAddress<Entry>(book, entryName);
  auto closeBook = plat::procAddress<decltype(&CloseAddressBook)>(book, "CloseAddressBook");
  if (!openBook || !entry || !closeBook)
    return;
  UABHandle* h = openBook(0, "Profiles", 0);
  if (!h)
    return;
  // The handle is valid during this call only; `use` must not keep it.
  use(h, entry);
  (void)closeBook(h);
}

}  // namespace

bool faxDriverOnly() { return g_faxDriverOnly; }

// The mode is on when the key cannot be opened for reading, whatever the reason. It has to be
// decided before the sheet sets its buttons, which read the flag through faxDriverOnly.
void decideFaxDriverOnlyMode() {
  plat::RegKey k;
  g_faxDriverOnly =
      k.open(plat::HKEY_LOCAL_MACHINE, std::string(kCommonKey) + "\\My Sorvana", plat::access::kKeyRead) != 0;
}

// An empty result covers an empty device key, a missing registry key and a missing model value
// alike; countryCode then leaves the device alone and uses its default.
std::string modelOf(const std::string& deviceKey) {
  plat::RegKey k;
  if (deviceKey.empty() ||
      k.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + deviceKey, plat::access::kKeyRead) != 0)
    return {};
  return k.readString("MDL").value_or("");
}

// Goes from the device to its fax driver's name in the registry, then to the first installed
// printer using that driver, compared without regard to case. Empty when any step finds nothing;
// prepare hands the result to the cover rendering as it is.
std::string faxPrinterOf(const std::string& deviceKey) {
  plat::RegKey k;
  if (deviceKey.empty() ||
      k.open(plat::HKEY_LOCAL_MACHINE, std::string(kDevicesKey) + "\\" + deviceKey, plat::access::kKeyRead) != 0)
    return {};
  const std::string driver = k.readString("FaxDriver").value_or("");
  if (driver.empty())
    return {};
  auto printers = plat::gdi::enumPrinters();
  if (!printers)
    return {};
  for (const auto& p : *printers)
    if (plat::equalNoCase(p.driver, driver))
      return p.name;
  return {};
}

// ---- the recipient page ----

CFaxRecipient::CFaxRecipient(CFaxPropertySheet& sheet) : CPropertyPage(kDialogRecipient), m_owner(sheet) {}

CFaxRecipient::~CFaxRecipient() { closed(); }

// Called by the sheet's DoModal after the window has gone and again by the destructor. Clearing
// m_book keeps the second call from freeing the library twice, and lets OnInitDialog load it again
// if the page is shown once more.
void CFaxRecipient::closed() {
  for (FilteredEdit* e : {&m_fax, &m_name, &m_email, &m_company})
    e->detach();
  if (m_book) {
    plat::FreeLibrary(m_book);
    m_book = nullptr;
  }
}

plat::HWND CFaxRecipient::sheetWindow() const { return m_owner.GetSafeHwnd(); }

// Asks the device once and keeps the answer, the fallback included: after a failure at any step
// the country stays 1 for the life of the page. Each step that succeeded is undone in reverse
// order, so the device is closed before the client is shut down and the mutex closed last.
int32_t CFaxRecipient::countryCode() {
  if (m_country)
    return *m_country;
  int32_t country = 1;
  const std::string model = modelOf(m_owner.send.deviceKey);
  plat::Handle mutex;
  if (!model.empty() && SvFaxProcess_Open(&mutex) == 0) {
    if (Svsif_Initialize(mutex) == 0) {
      SVSIF_HANDLE h = nullptr;
      if (Svsif_OpenDevice(kClientManagement, model.c_str(), &h, mutex) == 0 && h) {
        uint8_t value[4] = {};
        // The four bytes are little-endian: 01 01 00 00 gives 1 + 256 = 257. The top byte is
        // widened to unsigned first, because shifting a value of 128 or more by 24 would not fit a
        // signed int.
        if (Svsif_GetDeviceData(h, kCountryId, 3, 4, value, mutex) == 0)
          country = static_cast<int32_t>(value[0] | (value[1] << 8) | (value[2] << 16) | (uint32_t(value[3]) << 24));
        (void)Svsif_CloseDevice(h, mutex);
      }
      (void)Svsif_Shutdown(mutex);
    }
    (void)SvFaxProcess_Close(mutex);
  }
  m_country = country;
  return country;
}

BOOL CFaxRecipient::OnInitDialog() {
  // The country comes first because all four edit filters are attached with it. This may open the
  // device, so it can take a while the first time.
  const int32_t country = countryCode();
  const uint32_t codePage = plat::GetACP();
  m_fax.attach(m_dialog, kIdFax, country, codePage);
  m_name.attach(m_dialog, kIdName, country, codePage);
  m_email.attach(m_dialog, kIdEmail, country, codePage);
  m_company.attach(m_dialog, kIdCompany, country, codePage);
  CheckRadioButton(kIdAsFax, kIdAsEmail, kIdAsFax);
  if (!m_book)
    m_book = plat::LoadLibrary("svabook.DLL");
  if (auto list = m_dialog->edit(kIdList)) {
    const int w = m_dialog->pixelRect(kIdList).right - m_dialog->pixelRect(kIdList).left;
    // The columns share the width less 20 pixels in parts of about 4, 3 and 3 tenths, the last
    // taking the rounding. For a width of 325, a is 30 and the columns are 120, 90 and 95,
    // together 305.
    const int a = (w - 20) / 10;
    list->columns = {{"", 4 * a}, {"", 3 * a}, {"", w - 7 * a - 20}};
    list->imageList = recipientRowPictures();
  }
  // A recipient handed to fill before the controls existed is put in now, after the filters are
  // attached, since fill writes through them.
  if (m_pending) {
    fill(*m_pending);
    m_pending.reset();
  }
  updateButtons();
  return TRUE;
}

// Fills the entry fields, not the list: the user still has to press Add. Without a dialog the
// recipient waits in m_pending for OnInitDialog, and a later call replaces an earlier one.
void CFaxRecipient::fill(const Recipient& r) {
  if (!m_dialog) {
    m_pending = r;
    return;
  }
  m_name.set(r.name);
  m_company.set(r.company);
  m_fax.set(r.faxNumber);
  m_email.set(r.email);
  CheckRadioButton(kIdAsFax, kIdAsEmail, r.sendAsEmail ? kIdAsEmail : kIdAsFax);
  updateButtons();
}

void CFaxRecipient::updateButtons() {
  if (m_dialog) {
    const bool name = !m_name.text().empty(), fax = !m_fax.text().empty(), email = !m_email.text().empty();
    const bool asEmail = IsDlgButtonChecked(kIdAsEmail) != 0;
    // Add needs a name and the address of the chosen way of sending: with e-mail chosen, a fax
    // number alone is not enough. The address book takes either address.
    m_dialog->enable(kIdAdd, name && (asEmail ? email : fax));
    m_dialog->enable(kIdAddToBook, m_book && name && (fax || email));
    m_dialog->enable(kIdShowBook, m_book != nullptr);
    const plat::ui::Control* list = m_dialog->control(kIdList);
    m_dialog->enable(kIdRemove, list && list->selection >= 0 && list->selection < static_cast<int>(m_rows.size()));
    m_dialog->enable(kIdSubAddress, false);
    m_dialog->show(kIdSubAddress, false);
  }
  // Runs even without this page's dialog, because the sheet's Send buttons depend on the rows held
  // here.
  m_owner.updateButtons();
}

// Rebuilds the visible list from m_rows in the same order. removeSelected and chooseSendAs use the
// list's selection directly as an index into m_rows, so the list must be refreshed after each
// change to the rows.
void CFaxRecipient::refreshList() {
  if (!m_dialog)
    return;
  auto list = m_dialog->edit(kIdList);
  if (!list)
    return;
  const int selection = list->selection;
  list->rows.clear();
  list->rowImages.clear();
  for (const Recipient& r : m_rows) {
    list->rows.push_back({r.name, r.sendAsEmail ? r.email : r.faxNumber, r.company});
    // The index into the image list from recipientRowPictures: 0 is the fax picture, 1 the e-mail
    // picture.
    list->rowImages.push_back(r.sendAsEmail ? 1 : 0);
  }
  // The selection stays by position, not by recipient. No selection (-1) passes the test and stays
  // -1; an index past the last row becomes -1.
  list->selection = selection < static_cast<int>(m_rows.size()) ? selection : -1;
}

// The one place where rows are added, so the limit and the duplicate test hold for typed and
// address book recipients alike. kStop, for a full list or a duplicate, ends the loop in
// showAddressBook; a nameless recipient is skipped with kContinue so that the loop goes on.
CFaxRecipient::Added CFaxRecipient::addRow(const Recipient& r) {
  if (m_rows.size() >= kMaxRecipients) {
    char text[256];
    std::snprintf(text, sizeof text, loadText(kStringRecipientLimit).c_str(), static_cast<int>(kMaxRecipients));
    (void)box(sheetWindow(), text, kStringSendFax);
    return Added::kStop;
  }
  // Name, company, fax number and e-mail must all match. The way of sending is not compared, so
  // the same person cannot be listed once as fax and once as e-mail; chooseSendAs switches the
  // existing row instead.
  for (const Recipient& x : m_rows)
    if (x.name == r.name && x.company == r.company && x.faxNumber == r.faxNumber && x.email == r.email)
      return Added::kStop;
  if (r.name.empty())
    return Added::kContinue;
  m_rows.push_back(r);
  refreshList();
  updateButtons();
  if (m_dialog)
    m_dialog->setFocus(kIdName);
  return Added::kContinue;
}

void CFaxRecipient::addTyped() {
  Recipient r;
  r.sendAsEmail = IsDlgButtonChecked(kIdAsEmail) ? 1 : 0;
  r.name = m_name.text();
  r.company = m_company.text();
  // Normalised before addRow compares it, as address book numbers are, so the duplicate test sees
  // both in the same form.
  r.faxNumber = normalisedNumber(m_fax.text(), countryCode());
  r.email = m_email.text();
  r.coverName = r.name;
  (void)addRow(r);
}

// Lets the user choose in the address book's own dialog, then turns each record into a Recipient
// and adds it through addRow.
void CFaxRecipient::showAddressBook() {
  withAddressBook<decltype(&DisplayRecipSelect)>(m_book, "DisplayRecipSelect", [&](UABHandle* h, auto select) {
    const size_t capacity = faxDriverOnly() ? 1 : kMaxRecipients;
    std::vector<std::vector<uint8_t>> records(capacity, std::vector<uint8_t>(svabook::recip::kSize, 0));
    // The array for the call: the capacity first, then the address of one zeroed record for each
    // possible choice, so with a capacity of 1 it has two words. `records` must not be resized
    // before the call returns, since the words point into it.
    std::vector<uintptr_t> words{capacity};
    for (auto& r : records)
      words.push_back(reinterpret_cast<uintptr_t>(r.data()));
    uint32_t count = 0;
    if (select(h, sheetWindow(), &count, words.data()) != 0) {
      const int32_t country = countryCode();
      const uint32_t codePage = plat::GetACP();
      // The count comes from the library, so it is also held to the number of records allocated
      // here.
      for (size_t i = 0; i < count && i < capacity; ++i) {
        const uint8_t* rec = records[i].data();
        Recipient r;
        const std::string fax = field(rec, svabook::recip::kFax);
        r.faxNumber = normalisedNumber(fax, country);
        r.coverName = field(rec, svabook::recip::kName);
        // Builds the name for the list and the job from the full name, which stays untouched in
        // coverName. A double-byte character becomes two dots and a character not allowed becomes
        // one, so the length in bytes is unchanged: in code page 932 the bytes 41 83 5C 42 become
        // "A..B" if A and B are allowed.
        for (size_t k = 0; k < r.coverName.size(); ++k) {
          const auto c = static_cast<uint8_t>(r.coverName[k]);
          // A lead byte in the last position has no partner to skip; it goes through the
          // single-byte test below.
          if (c >= 0x80 && plat::IsDBCSLeadByteEx(codePage, c) && k + 1 < r.coverName.size()) {
            r.name += "..";
            ++k;
          } else {
            r.name += SvCoreValidChar(c, codePage, static_cast<uint32_t>(country)) ? static_cast<char>(c) : '.';
          }
        }
        // A fax number decides for fax, even when the entry has an e-mail address too.
        r.sendAsEmail = fax.empty() ? 1 : 0;
        r.company = field(rec, svabook::recip::kCompany);
        r.email = field(rec, svabook::recip::kEmail);
        r.phone = field(rec, svabook::recip::kTelephone);
        if (addRow(r) == Added::kStop)
          break;
      }
    }
  });
}

void CFaxRecipient::addToAddressBook() {
  // Zeroed because put relies on it for the terminators. The fax number is stored as it stands in
  // the field, not normalised; the limits passed are in bytes, so a name of 100 bytes is cut to at
  // most 87.
  std::vector<uint8_t> record(svabook::recip::kSize, 0);
  put(record.data(), svabook::recip::kName, m_name.text(), 87);
  put(record.data(), svabook::recip::kFax, m_fax.text(), 120);
  put(record.data(), svabook::recip::kEmail, m_email.text(), 95);
  put(record.data(), svabook::recip::kCompany, m_company.text(), 63);
  withAddressBook<decltype(&CreateContact)>(m_book, "CreateContact", [&](UABHandle* h, auto create) {
    (void)create(h, sheetWindow(), record.data(), svabook::kContactShowDetails);
  });
}

void CFaxRecipient::removeSelected() {
  const plat::ui::Control* list = m_dialog ? m_dialog->control(kIdList) : nullptr;
  if (!list || list->selection < 0 || list->selection >= static_cast<int>(m_rows.size()))
    return;
  m_rows.erase(m_rows.begin() + list->selection);
  // Cleared before the refresh: refreshList keeps a selection that is still in range, and the old
  // index would now mark the row after the removed one.
  if (auto e = m_dialog->edit(kIdList))
    e->selection = -1;
  refreshList();
  updateButtons();
}

BOOL CFaxRecipient::OnCommand(WPARAM w, LPARAM) {
  const int id = static_cast<int>(mfc::LOWORD(w));
  const plat::UINT code = mfc::HIWORD(w);
  if (code == mfc::EN_CHANGE) {
    // Finds the edit behind the control id and tells its filter of the change before the buttons
    // are set, so that updateButtons reads the text after the filter has seen it.
    for (FilteredEdit* e : {&m_fax, &m_name, &m_email, &m_company})
      if (id == (e == &m_fax ? kIdFax : e == &m_name ? kIdName : e == &m_email ? kIdEmail : kIdCompany))
        (void)e->changed();
    updateButtons();
    return TRUE;
  }
  switch (id) {
    case kIdAsFax:
    case kIdAsEmail:
      updateButtons();
      return TRUE;
    case kIdAdd:
      addTyped();
      return TRUE;
    case kIdAddToBook:
      addToAddressBook();
      return TRUE;
    case kIdShowBook:
      showAddressBook();
      return TRUE;
    case kIdRemove:
      removeSelected();
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL CFaxRecipient::OnNotify(int id, int code) {
  if (id == kIdList && code == mfc::LVN_ITEMCHANGED) {
    updateButtons();
    return TRUE;
  }
  if (id == kIdList && code == mfc::NM_RCLICK) {
    chooseSendAs();
    return TRUE;
  }
  return FALSE;
}

// Offers fax or e-mail for the selected row and changes the row itself. The sheet's buttons are
// updated afterwards, because Send Later depends on at least one row going by fax.
void CFaxRecipient::chooseSendAs() {
  const plat::ui::Control* list = m_dialog ? m_dialog->control(kIdList) : nullptr;
  if (!list || list->selection < 0 || list->selection >= static_cast<int>(m_rows.size()))
    return;
  Recipient& r = m_rows[static_cast<size_t>(list->selection)];
  // The current choice checked; a choice without its address (or e-mail without the mail
  // library) greyed.
  std::vector<plat::ui::MenuItem> items = plat::ui::Menu::load(kComponent, kMenuSendAs).subMenu(0).items();
  // Looked up each time the menu opens, not remembered.
  const bool mail = plat::LibraryFound("MAPI32.DLL");
  for (plat::ui::MenuItem& item : items) {
    const bool current = item.id == (r.sendAsEmail ? kIdMenuEmail : kIdMenuFax);
    const bool off = item.id == kIdMenuEmail ? r.email.empty() || !mail : r.faxNumber.empty();
    item.state = (current ? plat::ui::mf::kChecked : 0u) | (off ? plat::ui::mf::kGrayed : 0u);
  }
  const plat::ui::Menu menu(std::move(items));
  const int choice =
      plat::ui::trackPopupMenu(menu, plat::ui::tpm::kRightButton | plat::ui::tpm::kReturnCmd, m_dialog->hwnd());
  // Closing the menu without a choice gives neither id, and the row stays as it was.
  if (choice != kIdMenuFax && choice != kIdMenuEmail)
    return;
  r.sendAsEmail = choice == kIdMenuEmail ? 1 : 0;
  refreshList();
  updateButtons();
}

BOOL CFaxRecipient::OnContextMenu(int id, plat::gdi::Point) {
  contextHelp(sheetWindow(), id, kHelpRecipient, kRecipientHelp, plat::ui::help::kContextMenu);
  return TRUE;
}

BOOL CFaxRecipient::OnHelpInfo(mfc::HELPINFO* info) {
  // These two controls have no entry in the help table; the request is reported as handled and no
  // help is opened.
  if (!info || info->iCtrlId == 1044 || info->iCtrlId == 1045)
    return TRUE;
  contextHelp(sheetWindow(), info->iCtrlId, kHelpRecipient, kRecipientHelp);
  return TRUE;
}

// ---- the Send Later dialog ----

namespace {

// The pickers' range: the first second of 1980 to the last the 32-bit clock reaches whole days of.
constexpr plat::ui::DateTime kEarliest{1980, 1, 1, 0, 0, 0}, kLatest{2038, 1, 17, 23, 59, 59};

plat::ui::DateTime nowValue() {
  const plat::LocalTime now = plat::Clock::instance().localTime();
  return plat::ui::DateTime{now.year, now.month, now.day, now.hour, now.minute, now.second};
}

}  // namespace

BOOL CSendLaterDialog::OnInitDialog() {
  if (!m_dialog)
    return TRUE;
  // Kept within the range because the pickers are given that range just before they are set, and a
  // clock outside it would give them a value they do not accept.
  const plat::ui::DateTime now = std::clamp(nowValue(), kEarliest, kLatest);
  for (int id : {kIdDate, kIdTime}) {
    (void)m_dialog->setDateRange(id, kEarliest, kLatest);
    (void)m_dialog->setDateTime(id, now);
  }
  return TRUE;
}

void CSendLaterDialog::OnOK() {
  if (!m_dialog)
    return;
  // Both pickers hold a full date and time, so the date is taken from one and the time from the
  // other: 4 May 2031 in the first and 14:30:00 in the second give 4 May 2031, 14:30:00. A missing
  // time counts as midnight; a missing date counts as 1 January 1980, which the test below refuses
  // on any later clock.
  const plat::ui::DateTime date = m_dialog->dateTime(kIdDate).value_or(kEarliest);
  const plat::ui::DateTime time = m_dialog->dateTime(kIdTime).value_or(kEarliest);
  const plat::ui::DateTime chosenTime{date.year, date.month, date.day, time.hour, time.minute, time.second};
  if (chosenTime < nowValue()) {  // one-second steps: the present second is accepted
    (void)box(m_dialog->hwnd(), loadText(kStringEarlier), kStringCaption);
    m_dialog->setFocus(kIdDate);
    return;
  }
  // Stored before the dialog ends; sendLater reads it only after IDOK, so a refused or cancelled
  // time never reaches the send.
  chosen = svfax::SvTime16{static_cast<uint16_t>(chosenTime.year),
                           static_cast<uint16_t>(chosenTime.month),
                           static_cast<uint16_t>(chosenTime.day),
                           static_cast<uint16_t>(chosenTime.hour),
                           static_cast<uint16_t>(chosenTime.minute),
                           static_cast<uint16_t>(chosenTime.second),
                           0,
                           0};
  EndDialog(mfc::IDOK);
}

BOOL CSendLaterDialog::OnHelpInfo(mfc::HELPINFO* info) {
  if (info && m_dialog)
    contextHelp(m_dialog->hwnd(), info->iCtrlId, kHelpSheet, kSheetHelp);
  return TRUE;
}

BOOL CSendLaterDialog::OnContextMenu(int id, plat::gdi::Point) {
  if (m_dialog)
    contextHelp(m_dialog->hwnd(), id, kHelpSheet, kSheetHelp, plat::ui::help::kContextMenu);
  return TRUE;
}

// ---- the sheet ----

CFaxPropertySheet::CFaxPropertySheet() : CPropertySheet(loadText(kStringSendFax).c_str()) {
  registerResources();
  // The pages are members of the sheet, which holds pointers to them; they live as long as the
  // sheet object, not just as long as its window.
  AddPage(&recipients);
  AddPage(&cover);
  m_psh.dwFlags |= mfc::PSH_NOAPPLYNOW;
}

// The cover files belong to this object through send.recipients. They must have been sent or
// copied before it is destroyed; the document file is not touched here.
CFaxPropertySheet::~CFaxPropertySheet() {
  for (const Recipient& r : send.recipients)
    if (!r.coverPath.empty())
      (void)plat::files::remove(r.coverPath);
}

// The object outlives its window, since the caller still needs `send`. So what belongs to the
// window is given up here rather than in the destructor: the mutex, the redirector's help, and
// what the two pages release in closed.
intptr_t CFaxPropertySheet::DoModal() {
  mfc::AfxSetResourceComponent(kComponent);
  const intptr_t result = CPropertySheet::DoModal();
  // The window went: the mutex and the fax help with it.
  if (m_mutex) {
    (void)plat::releaseMutex(m_mutex);
    m_mutex.close();
  }
  postToRedirector(0);
  recipients.closed();
  cover.closed();
  return result;
}

BOOL CFaxPropertySheet::OnInitDialog() {
  m_mutex = plat::createMutex(plat::InitialOwner::Yes, kMutexName);
  // A reloaded job fills the send object and, through fill, the recipient page's fields. If
  // reloading fails, the user is told and the sheet opens all the same.
  if (send.reloadJob) {
    Recipient r;
    if (reloadJob(send, send.reloadJob, &r))
      recipients.fill(r);
    else
      (void)box(0, loadText(kStringProcessingError), kStringCaption);
  }
  // The sheet's own buttons take the place of the standard ones, hidden below. Cancel keeps
  // IDCANCEL, so the framework still handles it; OnCommand serves the others.
  for (int id : {kIdSendNow, kIdSendLater, kIdHold, mfc::IDCANCEL, kIdHelp})
    CreateButton(id, loadText(id == kIdSendNow     ? kStringSendNow
                              : id == kIdSendLater ? kStringSendLater
                              : id == kIdHold      ? kStringHold
                              : id == kIdHelp      ? kStringHelp
                                                   : kStringCancel)
                         .c_str());
  ShowStandardButtons(FALSE);
  updateButtons();
  return TRUE;
}

void CFaxPropertySheet::updateButtons() {
  // The pages may call this when there is no sheet window, for instance while a recipient is being
  // filled in early.
  if (!sheet())
    return;
  const auto& rows = recipients.rows();
  const bool anyFax = std::any_of(rows.begin(), rows.end(), [](const Recipient& r) { return r.sendAsEmail == 0; });
  // Send Now takes any recipient, Send Later needs at least one by fax, and Hold needs a document
  // but no recipient.
  EnableButton(kIdSendNow, !rows.empty());
  EnableButton(kIdSendLater, !faxDriverOnly() && anyFax);
  EnableButton(kIdHold, !faxDriverOnly() && !send.documentPath.empty());
}

// Copies the rows into the send object and renders a cover for each. With no recipients, which
// Hold allows, there is nothing to render and no wait window appears.
bool CFaxPropertySheet::prepare() {
  send.recipients = recipients.rows();
  if (send.recipients.empty())
    return true;
  void* wait = beginWait(loadText(kStringProcessing).c_str());
  uint32_t rc = 0;
  for (Recipient& r : send.recipients) {
    std::string path;
    // The path is stored after success only. At the first failure the loop ends, and covers
    // already made keep their paths, so the destructor still removes their files.
    if ((rc = cover.renderCover(r, faxPrinterOf(send.deviceKey), &path)) != 0)
      break;
    r.coverPath = path;
  }
  (void)endWait(wait);
  if (rc != 0) {
    (void)box(GetSafeHwnd(), loadText(rc == 112 ? kStringCoverDiskSpace : kStringCoverError), kStringCaption);
    send.error = true;
    return false;
  }
  return true;
}

// The common end of the three actions. A cover failure does not keep the sheet open: the dialog
// ends with IDOK either way, so whoever carries out the action has to look at send.error.
void CFaxPropertySheet::finish(uint32_t action, const svfax::SvTime16& sendTime) {
  cover.saveSettings();
  send.action = action;
  send.sendTime = sendTime;
  (void)prepare();
  EndDialog(mfc::IDOK);
}

void CFaxPropertySheet::sendNow() {
  // A memo that fails its check leaves the sheet open, with nothing saved or rendered yet.
  if (!cover.checkMemo())
    return;
  finish(kActionSendNow, {});
}

void CFaxPropertySheet::sendLater() {
  if (!cover.checkMemo())
    return;
  CSendLaterDialog later;
  // Cancelling the time returns to the sheet with its entries unchanged, because finish has not
  // run.
  if (later.DoModal() != mfc::IDOK)
    return;
  finish(kActionSendLater, later.chosen);
}

void CFaxPropertySheet::hold() {
  // The memo is printed on covers, and without recipients no cover is rendered, so its check is
  // skipped then.
  if (!recipients.rows().empty() && !cover.checkMemo())
    return;
  finish(kActionHold, {});
}

BOOL CFaxPropertySheet::OnHelpInfo(mfc::HELPINFO* info) {
  if (info)
    contextHelp(GetSafeHwnd(), info->iCtrlId, kHelpSheet, kSheetHelp);
  return TRUE;
}

BOOL CFaxPropertySheet::OnContextMenu(int id, plat::gdi::Point) {
  contextHelp(GetSafeHwnd(), id, kHelpSheet, kSheetHelp, plat::ui::help::kContextMenu);
  return TRUE;
}

BOOL CFaxPropertySheet::OnCommand(WPARAM w, LPARAM) {
  // Other notifications are left to the framework, so a button that merely gains the focus starts
  // nothing.
  if (mfc::HIWORD(w) != mfc::BN_CLICKED)
    return FALSE;
  switch (static_cast<int>(mfc::LOWORD(w))) {
    case kIdSendNow:
      sendNow();
      return TRUE;
    case kIdSendLater:
      sendLater();
      return TRUE;
    case kIdHold:
      hold();
      return TRUE;
    case kIdHelp:
      postToRedirector(1);
      return TRUE;
    default:
      return FALSE;  // Cancel: the framework cancels
  }
}

}  // namespace svfaxout
