// CDispPropBase and its four pages: the property sheet of one database object (a folder, a
// document or scanned image, a received or sent fax, a fax job), made of what its item id
// carries and of the stored file's dates, with the stored file's read-only switch. One sheet per
// object on the desktop: a second one brings the first to the front and closes at once.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "dialogs.h"
#include "helpers.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/mfc.h"
#include "plat/shell_namespace.h"
#include "plat/sync.h"
#include "popups.h"
#include "svhub4_model.h"

namespace svhub4::surface {
namespace {

using plat::mfc::BOOL;
using plat::mfc::CString;
using plat::mfc::FALSE;
using plat::mfc::TRUE;

// Shows the property sheet of one object, built from its item id list. The sheet reads the list's
// last element, picks one page by item kind and owns that page, which reaches the object and its
// folder back through the sheet. When the page starts, it first calls the sheet's start, which
// takes a named mutex for the object or hands over to the sheet already open. Document and fax
// pages also read the stored file and can change its read-only attribute. runObjectProperties
// blocks until the sheet closes.
constexpr int kJobDialog = 328, kDocDialog = 329, kFaxDialog = 330, kFolderDialog = 331;
constexpr int kStrGeneral = 408;
constexpr int kReadOnly = 1029, kFaxIcon = 1028, kFolderIcon = 1026;
constexpr int kName = 1022, kType = 1023, kLocation = 1024, kCreated = 1025, kModified = 1027, kAccessed = 1030,
              kSizeLabel = 1040, kSize = 1031, kPartyLabel = 1033, kNumberLabel = 1034, kPartyName = 1038,
              kPartyNumber = 1032, kStatus = 1039, kDuration = 1036, kEventTime = 1037, kCoverPage = 1045,
              kStatusDateLabel = 1043, kStatusDate = 1044;
constexpr uint32_t kKindFaxJob = 130, kKindReceivedFax = 131, kKindSentFax = 132;
constexpr uint32_t kIconUnread = 225, kIconFax = 204, kIconSystemFolder = 316, kIconUserFolder = 315;
// These are whole attribute words: 0x21 is read-only (0x01) plus archive (0x20), 0xA0 is normal
// (0x80) plus archive (0x20).
constexpr uint32_t kAttrReadOnlyArchive = 0x21, kAttrNormalArchive = 0xA0;

std::string text(int id) { return LoadModelString(id); }

// A SYSTEMTIME as the item carries it (year, month, weekday, day, hour, minute, second, ms).
plat::LocalTime itemTime(const std::array<uint8_t, 16>& st) {
  plat::LocalTime t{};
  t.year = plat::loadLe16(st.data());
  t.month = plat::loadLe16(st.data() + 2);
  t.dayOfWeek = plat::loadLe16(st.data() + 4);
  t.day = plat::loadLe16(st.data() + 6);
  t.hour = plat::loadLe16(st.data() + 8);
  t.minute = plat::loadLe16(st.data() + 10);
  t.second = plat::loadLe16(st.data() + 12);
  t.milliseconds = plat::loadLe16(st.data() + 14);
  return t;
}

// A file time (100 ns since 1601, UTC) in the machine's local time.
plat::LocalTime localFileTime(int64_t fileTime) {
  // The count of 100 ns steps from the start of 1601 to the start of 1970.
  constexpr int64_t kUnixEpoch = 116444736000000000LL;
  const int64_t bias = plat::Clock::instance().localTime().biasMinutes;
  // The bias is what must be taken from UTC to get local time: at UTC+1 it is -60 minutes, which
  // adds 3600 seconds. It is the bias in force now, whatever the date of the file.
  const int64_t seconds = (fileTime - kUnixEpoch) / 10000000 - bias * 60;
  const std::chrono::sys_seconds at{std::chrono::seconds(seconds)};
  // Rounding down, not towards zero, keeps the time of day non-negative for dates before 1970 too.
  const auto days = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day ymd{days};
  const std::chrono::hh_mm_ss hms{at - days};
  plat::LocalTime t{};
  t.year = static_cast<uint16_t>(static_cast<int>(ymd.year()));
  t.month = static_cast<uint16_t>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()));
  // Sunday is 0, the numbering that SYSTEMTIME also uses.
  t.dayOfWeek = static_cast<uint16_t>(std::chrono::weekday{days}.c_encoding());
  t.hour = static_cast<uint16_t>(hms.hours().count());
  t.minute = static_cast<uint16_t>(hms.minutes().count());
  t.second = static_cast<uint16_t>(hms.seconds().count());
  return t;
}

std::string dateText(const plat::LocalTime& t, uint32_t parts) {
  char out[256];
  (void)FormatDateTime(t, out, sizeof out, parts);
  return out;
}

bool later(const plat::LocalTime& a, const plat::LocalTime& b) {
  auto key = [](const plat::LocalTime& t) {
    // Arrays compare from the first element on, so the year decides before the month, and so on.
    // Weekday and milliseconds are left out, and equal times are not later.
    return std::array<uint16_t, 6>{t.year, t.month, t.day, t.hour, t.minute, t.second};
  };
  return key(a) > key(b);
}

std::string sizeText(const ItemFields& f, bool withPages) {
  const int64_t size = MakeSize64(f.sizeHigh, f.sizeLow);
  char brief[64], full[64];
  (void)FormatSize(size, brief, sizeof brief);
  (void)FormatThousands(size, full, sizeof full);
  // The singular string serves sizes 0 and 1, the plural one 2 and above; the page count below is
  // split the same way.
  const std::string unit = text(size < 2 ? 127 : 128);
  CString out;
  if (withPages)
    out.Format("%s (%s %s) [%d %s]", brief, full, unit.c_str(), static_cast<int>(f.pages),
               text(f.pages <= 1 ? 125 : 126).c_str());
  else
    out.Format("%s (%s %s)", brief, full, unit.c_str());
  return out.str();
}

std::string rootDisplayName() {
  if (const SystemFolderRow* root = FindSystemFolderRow(17); root && !root->name.empty())
    return root->name;
  char name[260];
  (void)GetSorvanaEntryName(name, sizeof name);
  return name;
}

// The shell's name of the desktop itself, else string 138 "Desktop".
std::string desktopName() {
  std::string name;
  plat::shell::ns::IShellFolder* desktop = nullptr;
  if (plat::shell::ns::SHGetDesktopFolder(&desktop) == plat::com::S_OK && desktop) {
    // An item id list holding only its two-byte terminator stands for the desktop itself.
    const uint8_t empty[2] = {0, 0};
    plat::shell::ns::STRRET out;
    if (desktop->GetDisplayNameOf(empty, plat::shell::ns::SHGDN_NORMAL, &out) == plat::com::S_OK)
      name = plat::shell::ns::strretText(&out, empty).value_or("");
    // The folder is released whether or not it gave a name; any failure leaves the name empty and
    // so leads to string 138.
    desktop->Release();
  }
  return name.empty() ? text(138) : name;
}

std::string pathText(std::span<const uint8_t> list) {
  char path[1024];
  (void)CPidlManager::GetRelativeName(list, path, sizeof path);
  return path;
}

// The job states in the order they are looked up, with their status texts.
class CDispPropBase;

// What the four pages share: the object and its folder as the sheet holds them.
class ObjectPage : public plat::mfc::CPropertyPage {
 public:
  ObjectPage(plat::UINT templateId, CDispPropBase& sheet) : CPropertyPage(templateId, kStrGeneral), m_sheet(sheet) {}

 protected:
  // The sheet's start, on the first page's start; false when this sheet ends at once.
  bool sheetStarted();
  const ItemFields& fields() const;
  const SheetFolder* folder() const;
  void endSheet(int result);
  void set(int id, const std::string& value) { SetDlgItemText(id, value.c_str()); }
  std::string location() const { return rootDisplayName() + "\\" + (folder() ? pathText(folder()->absolute) : ""); }
  void bringForward() { (void)SetForegroundWindow(); }
  // The start of a page of an item in a folder: false when the sheet ends at once or, without the
  // item's folder, ends now.
  bool itemPageStarted() {
    if (!sheetStarted())
      return false;
    if (!folder()) {
      endSheet(0);
      return false;
    }
    return true;
  }
  // The display name of the item's kind.
  static std::string typeName(const ItemFields& f) {
    char type[128] = "";
    (void)GetItemTypeName(f.record.itemKind, type, sizeof type);
    return type;
  }

  // Stays valid for the page's whole life, because the sheet owns the page.
  CDispPropBase& m_sheet;
};

// The document and fax pages: the stored file, its dates and its read-only switch.
class FilePage : public ObjectPage {
 public:
  using ObjectPage::ObjectPage;

 protected:
  // Shows the stored file's dates and read-only state (nothing of them when it cannot be read).
  void showFile() {
    // Kept for OnApply, which sets the attributes on this same path.
    m_path = (folder() ? folder()->directory : std::string()) + "\\" + fields().record.name;
    const std::filesystem::path host = plat::Machine::current().pathFromWindows(m_path);
    // Opened with no access rights and full sharing: dates can be read this way without hindering
    // a program that is using the file.
    if (auto file = plat::files::open(host, plat::files::Access::None, plat::files::Share::All,
                                      plat::files::Disposition::OpenExisting)) {
      if (auto times = file->times()) {
        set(kModified, dateText(localFileTime(times->lastWrite), kFormatDate | kFormatTime));
        set(kAccessed, dateText(localFileTime(times->lastAccess), kFormatDate));
      }
      if (auto attributes = plat::files::attributes(host);
          attributes && (*attributes & plat::files::kAttributeReadOnly)) {
        // The state that OnCommand compares the check box with.
        m_readOnlyShown = true;
        CheckDlgButton(kReadOnly, 1);
      }
    }
  }

  BOOL OnCommand(plat::WPARAM w, plat::LPARAM) override {
    if (plat::mfc::LOWORD(w) != kReadOnly)
      return FALSE;
    // Marks the page changed only while the box differs from the last shown or applied state, so
    // ticking and unticking it clears the mark again.
    SetModified((IsDlgButtonChecked(kReadOnly) != 0) != m_readOnlyShown);
    return TRUE;
  }

  BOOL OnApply() override;

  std::string m_path;
  bool m_readOnlyShown = false;
};

class CDocProp : public FilePage {
 public:
  explicit CDocProp(CDispPropBase& sheet) : FilePage(kDocDialog, sheet) {}

 private:
  BOOL OnInitDialog() override {
    if (!itemPageStarted())
      return TRUE;
    const ItemFields& f = fields();
    set(kName, f.record.name);
    set(kType, typeName(f));
    set(kLocation, location());
    set(kSizeLabel, text(123));
    set(kSize, sizeText(f, false));
    set(kCreated, dateText(itemTime(f.created), kFormatDate | kFormatTime));
    showFile();
    bringForward();
    return TRUE;
  }
};

class CFaxProp : public FilePage {
 public:
  explicit CFaxProp(CDispPropBase& sheet) : FilePage(kFaxDialog, sheet) {}

 private:
  BOOL OnInitDialog() override {
    if (!itemPageStarted())
      return TRUE;
    const ItemFields& f = fields();
    const bool received = f.record.itemKind == kKindReceivedFax;
    set(kName, f.record.name);
    set(kType, typeName(f));
    set(kLocation, location());
    set(kPartyLabel, text(received ? 121 : 119));
    set(kNumberLabel, text(received ? 122 : 120));
    m_icon.SubclassDlgItem(kFaxIcon, this);
    (void)m_icon.SendMessage(plat::mfc::STM_SETICON, received && !(f.documentFlags & 1) ? kIconUnread : kIconFax);
    set(kStatus, text((f.state & 0xFFFF) == 1 ? 550 : 551));
    set(kPartyName, f.partyName.substr(0, 128));
    set(kPartyNumber, f.partyNumber);
    char duration[32];
    std::snprintf(duration, sizeof duration, "%02u:%02u:%02u", f.duration / 3600, f.duration / 60 % 60,
                  f.duration % 60);
    set(kDuration, duration);
    set(kSizeLabel, text(124));
    set(kSize, sizeText(f, true));
    set(kEventTime, dateText(itemTime(f.eventTime), kFormatDate | kFormatTime));
    set(kCreated, dateText(itemTime(f.created), kFormatDate | kFormatTime));
    showFile();
    bringForward();
    return TRUE;
  }

  plat::mfc::CWnd m_icon;
};

class CFolderProp : public ObjectPage {
 public:
  explicit CFolderProp(CDispPropBase& sheet) : ObjectPage(kFolderDialog, sheet) {}

 private:
  // Defined below the sheet's class because it calls the sheet directly.
  BOOL OnInitDialog() override;

  plat::mfc::CWnd m_icon;
};

class CJobProp : public ObjectPage {
 public:
  explicit CJobProp(CDispPropBase& sheet) : ObjectPage(kJobDialog, sheet) {}

 private:
  BOOL OnInitDialog() override {
    if (!itemPageStarted())
      return TRUE;
    const ItemFields& f = fields();
    const uint32_t state = f.state & 0xFFFF;
    set(kPartyLabel, text(119));
    set(kNumberLabel, text(120));
    set(kType, typeName(f));
    set(kStatus, text(JobStateString(state, f.jobAttempts)));
    set(kLocation, location());
    set(kPartyName, f.partyName);
    set(kPartyNumber, f.partyNumber);
    set(kSizeLabel, text(124));
    set(kSize, sizeText(f, true));
    // The cover page's name is the record's second name, the document's its first.
    set(kCoverPage, text(f.record.secondName.empty() ? 130 : f.record.name.empty() ? 131 : 129));
    const plat::LocalTime event = itemTime(f.eventTime);
    const std::string eventText = dateText(event, kFormatDate | kFormatTime);
    const int label = state == 1 ? 135 : state == 2 ? 136 : state == 3 ? 137 : 0;
    if (label) {
      set(kStatusDateLabel, text(label));
      set(kStatusDate, eventText);
    } else if (state == 6 && event.year && event.month && event.day &&
               later(event, plat::Clock::instance().localTime())) {
      set(kStatusDateLabel, text(134));
      set(kStatusDate, eventText);
    }
    set(kCreated, dateText(itemTime(f.created), kFormatDate | kFormatTime));
    bringForward();
    return TRUE;
  }
};

class CDispPropBase : public plat::mfc::CPropertySheet {
 public:
  CDispPropBase(const ItemIdList& object, const SheetFolder* folder, const std::string& title)
      : CPropertySheet(title.c_str()), m_object(object) {
    if (folder)
      m_folder = *folder;
    const std::optional<ItemFields> f = CPidlManager::Read(CPidlManager::GetLastItem(m_object));
    // An unreadable last element leaves the sheet without pages, and DoModal then returns 0
    // without showing anything.
    if (!f)
      return;
    m_fields = *f;
    const uint32_t kind = f->record.itemKind;
    // Tests bits, while the kinds below are compared as whole numbers; 128 to 133 have neither of
    // these bits and pass on to the later branches.
    if (kind & 0x30) {
      m_folderPage = std::make_unique<CFolderProp>(*this);
      AddPage(m_folderPage.get());
    } else if (kind == 128 || kind == 129 || kind == 133) {
      m_docPage = std::make_unique<CDocProp>(*this);
      AddPage(m_docPage.get());
    } else if (kind == kKindFaxJob) {
      m_jobPage = std::make_unique<CJobProp>(*this);
      AddPage(m_jobPage.get());
    } else if (kind == kKindReceivedFax || kind == kKindSentFax) {
      m_faxPage = std::make_unique<CFaxProp>(*this);
      AddPage(m_faxPage.get());
    }
  }
  ~CDispPropBase() override {
    // The handle is set only when this sheet got the mutex. A mutex belongs to the thread that
    // acquired it, so the sheet must be destroyed on the thread that ran it.
    if (m_mutex)
      (void)plat::releaseMutex(m_mutex);
  }

  intptr_t DoModal() override {
    if (GetPageCount() == 0)
      return 0;
    return CPropertySheet::DoModal();
  }

  // The single-instance handshake; false when another sheet shows the object.
  bool start() {
    // Later calls repeat the first outcome and do not take the mutex again.
    if (m_started)
      return !m_ending;
    m_started = true;
    char id[9];
    (void)FormatObjectId(m_fields.record.databaseId, id);
    // One name serves both the mutex and the saved window handle, so a second sheet for the same
    // object finds the first one's window.
    m_name = std::string("_Properties_") + id + "_";
    // This is the event name showObjectProperties waits on. It is signalled on both outcomes, so
    // the waiting thread goes on whether this sheet opens or hands over.
    plat::Handle up =
        plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset, std::string("_Ev_Properties_") + id + "_");
    plat::Handle mutex = plat::createMutex(plat::InitialOwner::No, m_name);
    // The zero timeout makes this a test, not a wait. A mutex that could not be created counts as
    // a failed wait and takes the path of an object already shown.
    const uint32_t got = mutex ? plat::waitForSingleObject(mutex, 0) : plat::wait::kFailed;
    // An abandoned mutex is also acquired: its last owner's thread ended without releasing it, so
    // no sheet is holding the object.
    if (got == plat::wait::kObject0 || got == plat::wait::kAbandoned0) {
      // Moved into the member only now, so the destructor never releases a mutex this sheet does
      // not own.
      m_mutex = std::move(mutex);
      (void)SavePopupWindowHandle(m_name, sheet() ? sheet()->hwnd() : 0);
      if (up)
        (void)plat::setEvent(up);
      return true;
    }
    if (plat::HWND open = ReadPopupWindowHandle(m_name))
      (void)plat::SetForegroundWindow(open);
    if (up)
      (void)plat::setEvent(up);
    // Recorded so that a repeated call also reports that the sheet is ending.
    m_ending = true;
    EndDialog(0);
    return false;
  }

  const ItemFields& fields() const { return m_fields; }
  const SheetFolder* folder() const { return m_folder ? &*m_folder : nullptr; }
  // Handed out writable because FilePage::OnApply updates the file attributes inside the list.
  ItemIdList& object() { return m_object; }

 private:
  ItemIdList m_object;
  // Empty for the namespace root, which has no parent folder.
  std::optional<SheetFolder> m_folder;
  ItemFields m_fields;
  // At most one of the four page pointers is set, chosen by the item kind in the constructor.
  std::unique_ptr<CDocProp> m_docPage;
  std::unique_ptr<CFaxProp> m_faxPage;
  std::unique_ptr<CFolderProp> m_folderPage;
  std::unique_ptr<CJobProp> m_jobPage;
  plat::Handle m_mutex;
  std::string m_name;
  bool m_started = false, m_ending = false;
};

bool ObjectPage::sheetStarted() { return m_sheet.start(); }
const ItemFields& ObjectPage::fields() const { return m_sheet.fields(); }
const SheetFolder* ObjectPage::folder() const { return m_sheet.folder(); }
void ObjectPage::endSheet(int result) { m_sheet.EndDialog(result); }

BOOL FilePage::OnApply() {
  const bool readOnly = IsDlgButtonChecked(kReadOnly) != 0;
  const uint32_t attributes = readOnly ? kAttrReadOnlyArchive : kAttrNormalArchive;
  ItemIdList& object = m_sheet.object();
  const std::span<const uint8_t> last = CPidlManager::GetLastItem(object);
  if (!last.empty()) {
    // The last element is a view into the object's own bytes, so the pointer difference is its
    // offset there: an element starting at byte 40 has its attributes at 40 plus the field's
    // offset.
    const size_t at = static_cast<size_t>(last.data() - object.data()) + pidl::kFileAttributes;
    plat::storeLe32(object.data() + at, attributes);
  }
  // The applied state becomes the new basis for OnCommand's comparison.
  m_readOnlyShown = readOnly;
  (void)plat::files::setAttributes(plat::Machine::current().pathFromWindows(m_path), attributes);
  return TRUE;
}

BOOL CFolderProp::OnInitDialog() {
  if (!sheetStarted())
    return TRUE;
  const ItemFields& f = fields();
  m_icon.SubclassDlgItem(kFolderIcon, this);
  (void)m_icon.SendMessage(plat::mfc::STM_SETICON, f.itemClass == kClassFolder ? kIconSystemFolder : kIconUserFolder);
  set(kName, f.record.name);
  set(kType, typeName(f));
  if (folder()) {
    std::string path = pathText(m_sheet.object());
    const size_t cut = path.rfind('\\');
    const std::string lastPart = cut == std::string::npos ? path : path.substr(cut + 1);
    // The folder's own element ends its list; its display text may carry the unread count.
    if (lastPart == f.record.name || lastPart == f.text)
      path = cut == std::string::npos ? std::string() : path.substr(0, cut);
    set(kLocation, path.empty() ? rootDisplayName() : rootDisplayName() + "\\" + path);
  } else {
    set(kLocation, desktopName());  // the namespace root lies on the desktop
  }
  set(kCreated, dateText(itemTime(f.created), kFormatDate | kFormatTime));
  bringForward();
  return TRUE;
}

}  // namespace

// A null folder is meant for the namespace root; document, fax and job pages end at once without
// one.
intptr_t runObjectProperties(const ItemIdList& object, const SheetFolder* folder, const std::string& title) {
  ensureDialogResources();
  plat::mfc::AfxSetResourceComponent("svhub4");
  // As a local object the sheet gives the mutex back on return, after which the object's sheet can
  // be opened again.
  CDispPropBase sheet(object, folder, title);
  return sheet.DoModal();
}

}  // namespace svhub4::surface
