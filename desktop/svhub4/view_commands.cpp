// The view's commands: the table of command ids, the suite's tools started on threads of their
// own (or modal under their single-instance mutex), opening and printing documents through the
// image viewer or their own application, the fax job's viewing copy, delete, rename, copy, stop
// and resend, and the selection commands.
#include <cstdio>
#include <cstring>

#include "fax_requests.h"
#include "helpers.h"
#include "item_files.h"
#include "new_faxes.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/html_help.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/ole.h"
#include "plat/process.h"
#include "plat/shell_notify.h"
#include "plat/shellapi.h"
#include "plat/ui.h"
#include "plat/win32.h"
#include "popups.h"
#include "registration.h"
#include "shell_folder.h"
#include "surface_objects.h"
#include "svhub4.h"
#include "svhub4_model.h"
#include "svpages.h"
#include "view_dialogs.h"
#include "view_internal.h"
#include "view_settings.h"

namespace svhub4::surface {
namespace {

// Carries out the folder view's commands. OnCommand turns a command id into a tool started on a
// thread or under a single-instance mutex, or into a member that works on the selected entries of
// the list on show. Those members share entries(), m_focus and the filled flags of the two lists,
// and they bracket database work with InitSVDB and ShutdownDB. Rename and job actions raise the
// modify count before they write and lower it again when the write fails. Opening an outbox job
// first makes a viewing copy; in other folders the document itself is opened.
constexpr char kQuickFaxMutex[] = "_SV_QFax_";
constexpr char kSendBusyMutex[] = "WRKSend Send Fax";
constexpr uint32_t kAttrRequiredAction = 1203;
constexpr uint16_t kTypeFaxJob = 514;

std::filesystem::path hostPath(const std::string& windowsPath) {
  return plat::Machine::current().pathFromWindows(windowsPath);
}

// A partner library's entry without arguments, run once and the library freed again.
template <class Fn>
void runPartner(const char* library, const char* entry) {
  // A library that does not load ends the call, and a missing entry only skips the run. The entry
  // has to be finished with all its work when it returns, because its library is freed straight
  // after.
  plat::HMODULE m = LoadPartnerLibrary(library, nullptr);
  if (!m)
    return;
  if (Fn fn = plat::procAddress<Fn>(m, entry))
    (void)fn();
  (void)plat::FreeLibrary(m);
}

// A detached tool thread; a thread that cannot be made shows the system's reason.
void startTool(std::function<uint32_t()> body, uint32_t icon) {
  // Nobody waits for the thread, so the body may still run after the caller has returned and must
  // own whatever it uses.
  plat::Handle thread = plat::createThread(std::move(body));
  if (!thread) {
    const uint32_t error = plat::lastError();
    if (error)
      (void)ShowSystemErrorBoxId(error, 0, kStrError, icon);
    else
      (void)MessageBoxIds(0, 240, kStrError, plat::mb::kIconHand);
  }
}

// runPartner on a tool thread of its own.
template <class Fn>
void startPartner(const char* library, const char* entry) {
  // Both names are captured as bare pointers and read later on the new thread, so they must
  // outlive this call; the callers pass string literals.
  startTool(
      [library, entry] {
        runPartner<Fn>(library, entry);
        return 0u;
      },
      plat::mb::kIconExclamation);
}

std::string extensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Getting no mutex means that the send side holds it; one that was got is given back at once. The
// answer holds for this moment only and reserves nothing.
bool sendSideBusy() {
  plat::Handle mutex = GetMutex(kSendBusyMutex, 0);
  if (!mutex)
    return true;
  EndMutex(mutex);
  return false;
}

// The folder's help: the viewer open already (svhub4.ini keeps its number) comes to the front;
// else the help file of the program folder opens and its viewer is kept for the next request.
void showHelp() {
  const plat::HWND open = ReadPopupWindowHandle(kHelpTool);
  // A kept window number can outlive its window, and the system may give it to another one, so the
  // class is compared as well before the window is brought forward.
  if (open && plat::IsWindow(open) && plat::GetClassName(open) == plat::kHtmlHelpClass) {
    (void)plat::SetForegroundWindow(open);
    return;
  }
  std::string file = LoadModelString(12);
  char folder[520];
  if (GetProgramFolder(folder, sizeof folder) > 0)
    file = std::string(folder) + "\\" + file;
  const plat::HWND viewer = plat::HtmlHelp(0, file.c_str(), plat::hh::kDisplayTopic, 0);
  (void)SavePopupWindowHandle(kHelpTool, viewer);
}

}  // namespace

plat::HWND CShellView::ownerWindow() const {
  plat::HWND owner = 0;
  if (m_browser)
    (void)m_browser->GetWindow(&owner);
  return owner ? owner : m_window;
}

// A colon as the second character marks a full path, as in C:\Faxes\a.tif; other texts are names
// inside this folder. An empty text gives an empty path, which OpenSelectedItems reports, and not
// the folder's path with a backslash behind it.
std::string CShellView::documentPath(const ItemFields& fields) const {
  if (fields.text.size() > 1 && fields.text[1] == ':')
    return fields.text;
  if (fields.text.empty())
    return {};
  return m_folder->GetPath() + "\\" + fields.text;
}

// Device ids form a range and are dealt with before the switch, as is id 0 in thumbnail mode.
// Unknown ids return 0 like finished commands; only explore, open folder and copy can return
// E_FAIL, and the results of the other members are dropped.
HRESULT CShellView::OnCommand(int id, int code, plat::HWND) {
  if (id >= cmd::kFirstDevice && id <= cmd::kLastDevice) {
    // The id counts from kFirstDevice in the device list as it is now, so kFirstDevice + 1 is the
    // second device. An index past the end does nothing.
    const std::vector<svhub4::DeviceEntry> devices = GetDeviceList();
    const size_t index = static_cast<size_t>(id - cmd::kFirstDevice);
    if (index < devices.size()) {
      const std::string key = devices[index].key;
      startTool(
          [key] {
            plat::HMODULE m = LoadPartnerLibrary("svdevcfg.dll", nullptr);
            if (m) {
              using Fn = uint32_t (*)(const char*);
              if (Fn fn = plat::procAddress<Fn>(m, "SvDevCfgMain"))
                (void)fn(key.c_str());
              (void)plat::FreeLibrary(m);
            }
            return 0u;
          },
          plat::mb::kIconHand);
    }
    return 0;
  }
  if (id == 0 && m_thumbnailsActive) {
    if (code == 768 || code == 1024)
      SelChange();
    return 0;
  }
  switch (id) {
    case cmd::kQuickFax:
      startTool(
          [] {
            // The mutex is held until the request returns, so a second Quick Fax started meanwhile
            // gets none and ends quietly. It is taken inside the thread because a mutex must be
            // released by the thread that owns it.
            plat::Handle mutex = GetMutex(kQuickFaxMutex, 0);
            if (mutex) {
              (void)SendFaxJobRequest(SVHUB4_QUICK_FAX, 0);
              EndMutex(mutex);
            }
            return 0u;
          },
          plat::mb::kIconExclamation);
      return 0;
    case cmd::kFaxLog:
      startPartner<uint32_t (*)()>("svfaxjournal.dll", "SvFaxJournal");
      return 0;
    case cmd::kAutoForward:
      (void)RunSingleInstanceTool(kForwardTool, m_window,
                                  [] { runPartner<uint32_t (*)()>("svforward.dll", "SvForwardSetup"); });
      return 0;
    case cmd::kAddressBook:
      startTool([] { return RunAddressBookCommand(); }, plat::mb::kIconExclamation);
      return 0;
    case cmd::kOptions:
      (void)RunSingleInstanceTool(kOptionsTool, m_window, [this] {
        const int result = RunOptionsDialog(ownerWindow());
        if (result != plat::idc::kOk && result != plat::idc::kCancel)
          (void)ShowSystemErrorBoxId(plat::lastError(), m_window, kStrError, plat::mb::kIconExclamation);
      });
      return 0;
    case cmd::kAbout:
      startPartner<int (*)()>("svinfo.dll", "DoSvInfo");
      return 0;
    case cmd::kOpen:
      (void)OpenSelectedItems(false);
      return 0;
    case cmd::kPrint:
      (void)OpenSelectedItems(true);
      return 0;
    case cmd::kExplore:
    case cmd::kOpenFolder:
      return DoContextMenu(0, 0, false, id) ? 0 : E_FAIL;
    case cmd::kProperties:
      (void)DoContextMenu(0, 0, false, id);
      return 0;
    case cmd::kCopy:
      return ProcCopy() ? 0 : E_FAIL;
    case cmd::kStop:
      (void)StopFax();
      return 0;
    case cmd::kResend:
      (void)ResendFax();
      return 0;
    case cmd::kDelete:
      (void)ProcDelete();
      return 0;
    case cmd::kRename:
      (void)RenameDBItem();
      return 0;
    // Modes 1, 2 and 4 are large icons, small icons and details. The bare ids lead to the same
    // modes, 28715 and 28716 both to details.
    case cmd::kLargeIcon:
    case 28713:
      ChangeListCtrl(1, false);
      return 0;
    case cmd::kSmallIcon:
    case 28714:
      ChangeListCtrl(2, false);
      return 0;
    case cmd::kDetails:
    case 28715:
    case 28716:
      ChangeListCtrl(4, false);
      return 0;
    case cmd::kSelectAll:
      SelectAllItems(true);
      return 0;
    case cmd::kInvert:
      InvertSelection();
      return 0;
    case cmd::kBeep:
      (void)plat::MessageBeep(plat::mb::kOk);
      return 0;
    case cmd::kHelp:
      showHelp();
      return 0;
    default:
      return 0;  // 1328, 1329 and the others do nothing
  }
}

bool CShellView::OpenSelectedItems(bool print) {
  const int32_t before = GetNewFaxCount();
  // Database notices stay off while the loop runs, since marking faxes as read writes to the
  // database. The matching block after the loop turns them on again, so the loop must go on to the
  // next entry after a failure and not return.
  if (InitSVDB()) {
    if (dbApi().SVDBEnableNotify)
      (void)dbApi().SVDBEnableNotify(0);
    ShutdownDB();
  }
  bool all = true;
  for (size_t i : selectedIndexes()) {
    ViewEntry& entry = entries()[i];
    std::string path;
    if (IsOutbox()) {
      const std::optional<std::string> copy = PrepareJobViewFile(entry);
      if (!copy) {
        all = false;
        continue;
      }
      path = *copy;
    } else {
      path = documentPath(entry.fields);
    }
    if (path.empty()) {
      (void)MessageBoxIds(m_window, 231, kStrError, plat::mb::kIconHand);
      continue;
    }
    // Files that the viewer does not take go to their own application. The call stands before "&&
    // all" so that it still runs when an earlier entry has failed.
    if (!IsSupportedImageFile(path, false)) {
      all = ShellExecuteItem(path, print) && all;
      continue;
    }
    if (!StartViewer(path, print)) {
      all = false;
      continue;
    }
    // Bit 0 of documentFlags means read. The test comes after the viewer has started, so a
    // received fax that could not be shown stays unread, and one already read is not taken off the
    // new-fax count twice.
    if (IsReceivedFaxes() && (entry.fields.documentFlags & 1) == 0) {
      m_suppressRefresh = true;
      if (InitSVDB()) {
        (void)SetReadFlagToFaxDoc(entry.fields.record.databaseId);
        ShutdownDB();
      }
      // The flags are held both in the parsed fields and in the raw element. Both must change, or
      // reading the element again would bring the unread state back.
      entry.fields.documentFlags |= 1;
      plat::storeLe32(entry.element.data() + pidl::kDocumentFlags, entry.fields.documentFlags);
      (void)DecreaseNewFaxCount(1);
    }
  }
  if (InitSVDB()) {
    if (dbApi().SVDBEnableNotify)
      (void)dbApi().SVDBEnableNotify(1);
    ShutdownDB();
  }
  if (GetNewFaxCount() != before)
    NewFaxCountChanged(before, GetNewFaxCount());
  return all;
}

bool CShellView::ShellExecuteItem(const std::string& path, bool print) {
  std::string file;
  if (path.size() > 1 && path[1] == ':')
    file = "\"" + path + "\"";
  else
    file = "\"" + m_folder->GetPath() + "\\" + path + "\"";
  const uintptr_t result =
      plat::shell::ShellExecute(m_window, print ? "print" : "open", file.c_str(), nullptr, nullptr, 1);
  // ShellExecute returns a value above 32 when it succeeds.
  if (result <= 32) {
    const uint32_t error = plat::lastError();
    if (error) {
      (void)ShowSystemErrorBox(error, m_window, LoadModelString(kStrError).c_str(), 0);
      return false;
    }
  }
  return true;
}

// Builds a line of the quoted viewer, its switches and the quoted document; the quotes keep paths
// with spaces in one piece. Printing adds /p. The outbox adds /noedit /delete, as its document is
// the copy from PrepareJobViewFile. Success means that the viewer was started; nothing waits for
// it to end.
bool CShellView::StartViewer(const std::string& path, bool print) {
  char viewer[520];
  if (GetViewerPath(viewer, sizeof viewer) <= 0)
    return false;
  // Built by appending: GCC 12 warns falsely on a C string before a string temporary.
  std::string line = "\"";
  line += viewer;
  line += '"';
  if (print)
    line += " /p";
  if (IsOutbox())
    line += " /noedit /delete";
  line += " \"" + path + "\"";
  const size_t slash = path.rfind('\\');
  const std::string folder = slash != std::string::npos ? path.substr(0, slash) : m_folder->GetPath();
  plat::ProcessInformation pi;
  // The process layer takes the working folder as a folder of the machine.
  const std::string directory = hostPath(folder).string();
  if (!plat::CreateProcess(nullptr, line.c_str(), false, 0, directory.c_str(), &pi)) {
    (void)ShowSystemErrorBoxId(plat::lastError(), m_window, kStrError, plat::mb::kIconExclamation);
    return false;
  }
  return true;  // the handles close with pi
}

// Gathers a job's pages in one file of the JobView folder: the cover and the document combined, or
// the one that exists. The file is named after the database id, so viewing the same job again
// replaces its earlier copy. Without a value the caller skips this job and goes on with the next.
std::optional<std::string> CShellView::PrepareJobViewFile(const ViewEntry& job) {
  char temp[300];
  (void)GetTempFolder(temp, sizeof temp);
  const std::string folder = std::string(temp) + "\\JobView";
  (void)plat::files::createDirectories(hostPath(folder));  // a missing folder fails the copy below
  char id[9];
  const std::string target = folder + "\\" + FormatObjectId(job.fields.record.databaseId, id) + ".pgj";
  (void)plat::files::remove(hostPath(target));  // there may be none
  const std::string cover =
      job.fields.record.secondName.empty() ? std::string() : m_folder->GetPath() + "\\" + job.fields.record.secondName;
  const std::string document =
      job.fields.record.name.empty() ? std::string() : m_folder->GetPath() + "\\" + job.fields.record.name;
  // A job can name a file that is no longer there; it then counts as having none, and the other
  // file is used alone.
  const bool hasCover = !cover.empty() && plat::files::entryKind(hostPath(cover)).ok();
  const bool hasDocument = !document.empty() && plat::files::entryKind(hostPath(document)).ok();
  if (hasCover) {
    if (!plat::files::copy(hostPath(cover), hostPath(target), plat::files::IfExists::Overwrite))
      return std::nullopt;
    if (hasDocument) {
      plat::HMODULE pages = plat::LoadLibrary("svpages.dll");
      if (!pages) {
        (void)ShowSystemErrorBox(plat::lastError(), m_window, formatted(239, "svpages.dll").c_str(),
                                 plat::mb::kIconExclamation);
        return std::nullopt;
      }
      auto combine = plat::procAddress<decltype(&::CombineIMJob)>(pages, "CombineIMJob");
      if (!combine) {
        (void)MessageBoxFormat(m_window, 239, kStrError, plat::mb::kIconHand, "svpages.dll");
        (void)plat::FreeLibrary(pages);
        return std::nullopt;
      }
      // The target is both the first source and the result, so the cover must already have been
      // copied there.
      const uint32_t rc = combine(target.c_str(), document.c_str(), target.c_str());
      (void)plat::FreeLibrary(pages);
      if (rc != 0) {
        (void)ShowSystemErrorBoxId(rc, m_window, kStrError, plat::mb::kIconExclamation);
        return std::nullopt;
      }
    }
  } else if (hasDocument) {
    if (!plat::files::copy(hostPath(document), hostPath(target), plat::files::IfExists::Overwrite))
      return std::nullopt;
  } else {
    (void)MessageBoxIds(m_window, 241, kStrError, plat::mb::kIconExclamation);
    return std::nullopt;
  }
  if (job.fields.jobViewFlag == 0) {
    const uint32_t rc = ConvertPageJobForView(target.c_str());
    if (rc != 0) {
      (void)ShowSystemErrorBoxId(rc, m_window, 410, plat::mb::kIconHand);
      return std::nullopt;
    }
  }
  return target;
}

// Outbox jobs are not removed here: they get the required action 6, while documents go through
// DeleteSelectedItems. The send side is tested before the question, so that the user is not asked
// about a deletion that would be refused anyway. In the root folder nothing is deleted.
bool CShellView::ProcDelete() {
  if (selectedIndexes().empty())
    return false;
  if (IsOutbox()) {
    if (sendSideBusy()) {
      (void)plat::MessageBeep(plat::mb::kIconExclamation);
      return false;
    }
    if (MessageBoxIds(m_window, 230, 413, plat::mb::kIconQuestion | plat::mb::kOkCancel) != plat::idc::kOk)
      return false;
    return SetJobRequiredAction(6);
  }
  if (m_record.itemKind == kKindRoot) {
    (void)plat::MessageBeep(plat::mb::kIconExclamation);
    return true;
  }
  if (MessageBoxIds(m_window, 230, 413, plat::mb::kIconQuestion | plat::mb::kOkCancel) != plat::idc::kOk)
    return false;
  return DeleteSelectedItems();
}

bool CShellView::DeleteSelectedItems() {
  if (!InitSVDB())
    return false;
  const int32_t before = GetNewFaxCount();
  if (dbApi().SVDBEnableNotify)
    (void)dbApi().SVDBEnableNotify(0);
  // Remembers whether this call set the flag, so that a suppression already in force before it is
  // not ended here.
  const bool setHere = !m_suppressRefresh;
  m_suppressRefresh = true;
  bool all = true;
  std::vector<ViewEntry>& items = entries();
  // The indexes are taken once, before anything is erased. With 1 and 3 selected, erasing 3 leaves
  // 1 where it was; erasing 1 first would move the other entry to 2.
  std::vector<size_t> selected = selectedIndexes();
  // From the last to the first, so that the indexes stay valid.
  for (size_t k = selected.size(); k-- > 0;) {
    const size_t i = selected[k];
    if (DeleteShellItem(items[i].element, m_folder->GetAbsolutePidl()) != kDeleted) {
      all = false;
      break;
    }
    items.erase(items.begin() + static_cast<long>(i));
  }
  // Only the list on show has lost its entries, so the other mode's list is marked as not filled
  // and its old contents are not used again.
  if (m_thumbnailsActive) {
    m_listFilled = false;
    PaintThumbnails();
  } else {
    m_thumbsFilled = false;
    m_focus = -1;
    ShowList();
  }
  if (GetNewFaxCount() != before)
    NewFaxCountChanged(before, -1);
  else if (setHere)
    m_suppressRefresh = false;
  (void)IncreseModifyCount(1);
  if (dbApi().SVDBEnableNotify)
    (void)dbApi().SVDBEnableNotify(1);
  ShutdownDB();
  SelChange();
  return all;
}

// Renames the focused item alone, whatever else was selected before. Items with the system or
// protected bit and fax jobs are refused with a beep. The dialog comes back until a name is
// accepted, the user gives up or the database reports an error that a new name would not help.
// Entering the old name counts as success.
bool CShellView::RenameDBItem() {
  if (m_focus < 0)
    return false;
  SelectFocusItemOnly();
  const std::vector<size_t> selected = selectedIndexes();
  if (selected.empty())
    return false;
  const ViewEntry& entry = entries()[static_cast<size_t>(m_focus)];
  const uint32_t kind = entry.fields.record.itemKind;
  if (kind & (kKindBitSystem | kKindBitProtected)) {
    (void)plat::MessageBeep(plat::mb::kOk);
    return false;
  }
  if (kind == kKindFaxJob) {
    (void)plat::MessageBeep(plat::mb::kIconExclamation);
    return false;
  }
  if (!InitSVDB())
    return false;
  const std::string oldName = entry.fields.text;
  const ItemIdList oldElement = entry.element;
  const uint32_t id = entry.fields.record.databaseId;
  bool result = false;
  std::string name = oldName;
  const std::string caption = LoadModelString(412);
  for (;;) {
    const std::optional<std::string> asked =
        RunNameEntryDialog(ownerWindow(), caption, LoadModelString(225), 127, (kind & kKindBitDocument) != 0, name);
    if (!asked)
      break;
    name = *asked;
    if (name.empty())
      continue;
    // Case is ignored, so turning Fax1 into FAX1 counts as no change and writes nothing.
    if (plat::equalNoCase(name, oldName)) {
      result = true;
      break;
    }
    if ((kind & kKindBitDocument) && !plat::equalNoCase(extensionOf(name), extensionOf(oldName)) &&
        MessageBoxIds(m_window, 247, 412, plat::mb::kIconExclamation | plat::mb::kYesNo) == plat::idc::kNo)
      continue;
    (void)IncreseModifyCount(1);
    const uint32_t rc = dbApi().SVDBRenameObject ? dbApi().SVDBRenameObject(id, name.c_str()) : 1;
    // The modify count went up just before the call, and each failing branch takes it down again,
    // so that it stands only for changes really made. Status 183 leaves the choice between another
    // name and giving up, 3 and 123 ask for another name, and the rest end the loop.
    if (rc == 183) {
      (void)DecreseModifyCount(1);
      if (MessageBoxFormat(m_window, 226, 412, plat::mb::kIconQuestion | plat::mb::kRetryCancel, name.c_str()) ==
          plat::idc::kRetry)
        continue;
      break;
    }
    if (rc == 3 || rc == 123) {
      (void)DecreseModifyCount(1);
      (void)MessageBoxIds(m_window, 243, 412, plat::mb::kIconHand);
      continue;
    }
    if (rc != 0) {
      (void)DecreseModifyCount(1);
      (void)ShowSystemErrorBoxId(rc, m_window, 412, plat::mb::kIconHand);
      break;
    }
    // The item is made again from the database so that the notice can carry its new element. If
    // that fails, the list still shows the new name, but no notice is sent.
    MadeItem fresh;
    if (kind & kKindBitUser)
      fresh = CPidlManager::MakeFolderItem(id, nullptr, 0);
    else if (kind & kKindBitDocument)
      fresh = CPidlManager::MakeDocumentItem(id, m_record.itemKind, nullptr);
    if (fresh.status == 1) {
      const ItemIdList& root = m_folder->GetAbsolutePidl();
      notifyList((kind & kKindBitDocument) ? plat::shell::SHCNE_RENAMEITEM : plat::shell::SHCNE_RENAMEFOLDER,
                 CPidlManager::Concatenate(root, oldElement), CPidlManager::Concatenate(root, fresh.list));
    }
    ReplaceItemAt(m_focus, name, fresh.status == 1 ? fresh.list : ItemIdList());
    result = true;
    break;
  }
  ShutdownDB();
  return result;
}

// Updates one entry of the list on show and repaints it; an index outside the list changes
// nothing. An empty or unreadable element leaves the old element and fields in place. The text is
// set last, since copying the fields would overwrite it.
void CShellView::ReplaceItemAt(int index, const std::string& text, const ItemIdList& element) {
  const auto replace = [&](std::vector<ViewEntry>& items) {
    if (index < 0 || index >= static_cast<int>(items.size()))
      return false;
    ViewEntry& e = items[static_cast<size_t>(index)];
    if (!element.empty()) {
      if (const std::optional<ItemFields> f = CPidlManager::Read(element)) {
        e.element = element;
        e.fields = *f;
      }
    }
    e.fields.text = text;
    e.caption = text;
    return true;
  };
  if (m_listFilled && !m_thumbnailsActive && !IsReceivedFaxes() && m_record.itemKind != kKindSent && replace(m_list))
    ShowList();
  if (m_thumbsFilled && m_thumbnailsActive && replace(m_thumbs))
    PaintThumbnails();
}

// One folder in the selection refuses the whole copy. The collected pointers lead into the
// entries' own elements, so the entries must not change until GetUIObjectOf has returned.
bool CShellView::ProcCopy() {
  const std::vector<size_t> selected = selectedIndexes();
  if (selected.empty())
    return false;
  std::vector<const ITEMIDLIST*> lists;
  for (size_t i : selected) {
    if (entries()[i].fields.itemClass == kClassFolder)
      return false;
    lists.push_back(entries()[i].element.data());
  }
  const plat::ui::HCURSOR before = plat::ui::setCursor(plat::ui::kIdcWait);
  plat::ole::IDataObject* data = nullptr;
  bool done = false;
  if (succeeded(m_folder->GetUIObjectOf(m_window, static_cast<uint32_t>(lists.size()), lists.data(),
                                        plat::ole::IID_IDataObject, nullptr, reinterpret_cast<void**>(&data))) &&
      data) {
    uint8_t effect[4];
    plat::storeLe32(effect, plat::ole::DROPEFFECT_COPY);
    plat::ole::FORMATETC format;
    format.cfFormat = GetClipboardFormat(ClipFormat::PreferredDropEffect);
    plat::ole::STGMEDIUM medium;
    medium.tymed = plat::ole::TYMED_HGLOBAL;
    medium.hGlobal = plat::ole::globalFromBytes(effect, sizeof effect);
    // With the last argument 1 the data object owns the medium once it has accepted it, so the
    // memory is freed here only on failure.
    if (failed(data->SetData(&format, &medium, 1)))
      plat::ole::ReleaseStgMedium(&medium);
    // The clipboard keeps a reference of its own, so the one held here is released whether or not
    // this succeeds.
    done = succeeded(plat::ole::OleSetClipboard(data));
    data->Release();
  }
  (void)plat::ui::setCursor(before);
  return done;
}

// Writes the wanted action into each selected job's record and leaves the carrying out to the send
// side, which is told once at the end if something was written. A job that cannot be opened or
// written makes the result false without stopping the others. It works on m_list directly, so
// thumbnail mode is refused.
bool CShellView::SetJobRequiredAction(uint32_t action) {
  if (m_thumbnailsActive)
    return false;
  const std::vector<size_t> selected = selectedIndexes();
  if (selected.empty())
    return true;
  if (!InitSVDB())
    return false;
  const SvDbApi& db = dbApi();
  uint32_t outbox = 0;
  if (!db.SVDBOpenObject || !db.SVDBCloseObject || !db.SVDBWriteAttrDword ||
      db.SVDBOpenObject(GetSystemFolderId(kKindOutbox), &outbox, 3, 14) != 0) {
    ShutdownDB();
    return false;
  }
  bool result = true;
  int changed = 0;
  for (size_t i : selected) {
    ViewEntry& e = m_list[i];
    // A job in state 3 is already stopped, so action 5 passes over it without counting it as a
    // failure.
    if (action == 5 && e.fields.state == 3)
      continue;
    uint32_t job = 0;
    if (db.SVDBOpenObject(e.fields.record.databaseId, &job, 3, 14) != 0) {
      result = false;
      continue;
    }
    (void)IncreseModifyCount(3);
    // The count went up by 3 for this write, so a failure must take off the same 3.
    if (db.SVDBWriteAttrDword(job, kAttrRequiredAction, 0, action) != 0) {
      (void)DecreseModifyCount(3);
      result = false;
    } else {
      ++changed;
      e.fields.requiredAction = action;
      plat::storeLe32(e.element.data() + pidl::kRequiredAction, action);
    }
    (void)db.SVDBCloseObject(job);
  }
  (void)db.SVDBCloseObject(outbox);
  ShutdownDB();
  if (changed > 0)
    (void)FaxJobUpdateNotice();
  return result;
}

// True means that the selection was gone through, not that each job was sent.
bool CShellView::ResendFax() {
  const std::vector<size_t> selected = selectedIndexes();
  if (selected.empty() || !InitSVDB())
    return false;
  for (size_t i : selected)
    ResendOneJob(entries()[i]);
  ShutdownDB();
  return true;
}

void CShellView::ResendOneJob(const ViewEntry& entry) {
  const uint32_t state = entry.fields.state;
  // Complete, active, queued and scheduled jobs are passed over without a message, so a mixed
  // selection resends only the others.
  if (state == 1 || state == 4 || state == 5 || state == 6)
    return;
  const uint32_t id = entry.fields.record.databaseId;
  if (id == 0) {
    (void)MessageBoxIds(m_window, 240, kStrError, plat::mb::kIconHand);
    return;
  }
  uint16_t type = 0;
  // The type is asked of the database before sending, and a missing entry counts as the error
  // status 1.
  const uint32_t rc = dbApi().SVDBGetObjectType ? dbApi().SVDBGetObjectType(id, &type) : 1;
  if (rc != 0) {
    (void)ShowSystemErrorBoxId(rc, m_window, kStrError, plat::mb::kIconHand);
    return;
  }
  if (type == kTypeFaxJob)
    (void)SendFaxJobRequest(SVHUB4_RESEND_JOB, id);
  else
    (void)MessageBoxIds(m_window, 240, kStrError, plat::mb::kIconHand);
}

void CShellView::SelectAllItems(bool select) {
  for (ViewEntry& e : entries())
    e.selected = select;
  m_focus = entries().empty() ? -1 : 0;
  if (m_thumbnailsActive)
    PaintThumbnails();
  else if (m_pane)
    m_pane->edit(kListViewId)->selection = m_focus;
  SelChange();
}

// The focus moves to the first entry that is now selected. With only entry 0 of three selected,
// entries 1 and 2 become selected and the focus is 1; if all were selected, none is left and it
// becomes -1.
void CShellView::InvertSelection() {
  int first = -1;
  std::vector<ViewEntry>& items = entries();
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].selected = !items[i].selected;
    if (items[i].selected && first < 0)
      first = static_cast<int>(i);
  }
  m_focus = first;
  if (m_thumbnailsActive)
    PaintThumbnails();
  SelChange();
}

// With m_focus at -1 no index matches, so everything is deselected.
void CShellView::SelectFocusItemOnly() {
  std::vector<ViewEntry>& items = entries();
  for (size_t i = 0; i < items.size(); ++i)
    items[i].selected = static_cast<int>(i) == m_focus;
  if (!m_thumbnailsActive && m_pane)
    m_pane->edit(kListViewId)->selection = m_focus;
}

}  // namespace svhub4::surface
