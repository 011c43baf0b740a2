// The "Add/Edit Windows Address Book" and "New Entry" dialogs.
#include "dialogs.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "plat/ascii.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svabhelp.h"

namespace svabwab {
namespace {

using K = plat::ui::ControlKind;
namespace cf = plat::ui::cf;

// Runs two modal dialogs: one edits the name and file path kept in a profile section, the other
// lets the user pick a kind of entry and returns the id of the template for it. Both take their
// texts and layouts from a resource table registered on first use and go through runModal, one at
// a time under a shared mutex. The settings are checked and saved while the dialog is still open,
// so a failure leaves it there for another try. The template id is likewise fetched inside the
// handler, before the dialog ends.
constexpr const char* kComponent = "svabwab";
constexpr int kMsgNoFile = 1, kMsgNoName = 2, kExtension = 4, kMsgSaveFailed = 5, kMsgSetFailed = 6, kContactKind = 7,
              kListKind = 8, kNewName = 9, kBrowseTitle = 50, kBrowseFilter = 51, kBrowseExtension = 52,
              kMsgCaption = 53, kHelpName = 54;
// 259 characters leave room for the terminator in a Windows path of 260.
constexpr size_t kMaxName = 64, kMaxPath = 259;

// Runs its body once per process, whichever caller comes first. text and runModal both call it, so
// neither depends on the other having run.
void registerOwnResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    plat::ui::ResourceTable t;
    t.strings = {{kMsgNoFile, "Specified file does not exist.\nCheck the file name."},
                 {kMsgNoName, "Name is not specified."},
                 {kExtension, ".wab"},
                 {kMsgSaveFailed, "Unable to register the Address Book."},
                 {kMsgSetFailed, "Unable to register the Address Book."},
                 {kContactKind, "WAB Contact"},
                 {kListKind, "WAB Distribution List"},
                 {kNewName, "Display Name"},
                 {kBrowseTitle, "Select WAB File"},
                 {kBrowseFilter, "WAB File (*.WAB)|*.WAB|All Files (*.*)|*.*|"},
                 {kBrowseExtension, "WAB"},
                 {kMsgCaption, "Add/Edit Windows Address Book"},
                 {kHelpName, "SvFax.hlp"}};
    t.dialogs[kSettingsDialog] =
        plat::ui::DialogTemplate{"Add/Edit Windows Address Book",
                                 253,
                                 76,
                                 "MS Sans Serif",
                                 8,
                                 {{K::kStatic, kNameLabel, "&Name:", 7, 9, 30, 9, 0},
                                  {K::kEdit, kNameEdit, "", 40, 7, 206, 14, 0},
                                  {K::kStatic, kPathLabel, "Pa&th:", 7, 29, 30, 9, 0},
                                  {K::kComboBox, kPathBox, "", 40, 27, 150, 60, 0},
                                  {K::kButton, kBrowseButton, "&Browse...", 196, 27, 50, 14, 0},
                                  {K::kGroupBox, -1, "", 7, 48, 239, 1, 0},
                                  {K::kButton, plat::ui::kIdOk, "OK", 140, 55, 50, 14, cf::kDefault},
                                  {K::kButton, plat::ui::kIdCancel, "Cancel", 196, 55, 50, 14, 0}}};
    t.dialogs[kNewEntryDialog] =
        plat::ui::DialogTemplate{"New Entry",
                                 210,
                                 122,
                                 "MS Sans Serif",
                                 8,
                                 {{K::kStatic, kEntryTypeLabel, "Select the entry type:", 7, 7, 196, 9, 0},
                                  {K::kListBox, kEntryTypeList, "", 7, 18, 196, 72, 0},
                                  {K::kGroupBox, -1, "", 7, 95, 196, 1, 0},
                                  {K::kButton, plat::ui::kIdOk, "OK", 97, 101, 50, 14, cf::kDefault},
                                  {K::kButton, plat::ui::kIdCancel, "Cancel", 153, 101, 50, 14, 0}}};
    plat::ui::registerResources(kComponent, std::move(t));
  });
}

// An id without a string gives an empty text and no error.
std::string text(int id) {
  registerOwnResources();
  return plat::ui::loadString(kComponent, id).value_or("");
}

void message(plat::HWND owner, int id, uint32_t icon) {
  (void)plat::MessageBox(owner, text(id).c_str(), text(kMsgCaption).c_str(), plat::mb::kOk | icon);
}

std::string helpPath() { return svabprov::helpPath(text(kHelpName), kMaxPath); }

// Pairs of control id and help topic, ended by two zeros as WinHelp expects. A label shares the
// topic of its field.
constexpr uint32_t kHelpPairs[] = {kNameLabel,    3841, kNameEdit,       3841, kPathLabel,     3842, kPathBox, 3842,
                                   kBrowseButton, 3843, kEntryTypeLabel, 3846, kEntryTypeList, 3846, 0,        0};

void help(const plat::ui::Dialog& d, int control) {
  // -1 is the id of the group boxes that serve as separator lines; they have no topic.
  if (control != -1)
    (void)plat::ui::winHelp(d.hwnd(), helpPath(), plat::ui::help::kWmHelp, control, kHelpPairs);
}

// The right button: the help of the window clicked.
void contextHelp(const plat::ui::Dialog& d, int control) {
  (void)plat::ui::winHelp(d.hwnd(), helpPath(), plat::ui::help::kContextMenu, control, kHelpPairs);
}

// The folder part of a path for the file dialog: cut after the last backslash or colon, the
// trailing backslash dropped unless the part is a bare backslash or a drive's root.
std::string folderOf(const std::string& path) {
  const std::string t = plat::trimAscii(path);
  const auto cut = t.find_last_of("\\:");
  if (cut == std::string::npos)
    return {};
  std::string folder = t.substr(0, cut + 1);
  // "C:\Data\a.wab" is cut to "C:\Data\" and becomes "C:\Data". "C:\a.wab" gives "C:\", whose 3
  // characters keep the backslash, since "C:" alone would mean the current folder of the drive.
  if (folder.back() == '\\' && folder.size() != 1 && folder.size() != 3)
    folder.pop_back();
  return folder;
}

// The path with ".wab" added when it has no extension; empty when it is no usable file name.
std::string completedPath(std::string path) {
  if (path.empty() || path.size() >= 260)
    return {};
  const auto slash = path.find_last_of("\\/:");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty())
    return {};
  // Only the name part is searched, so a dot in a folder does not count: "C:\my.dir\book" becomes
  // "C:\my.dir\book.wab".
  if (name.find('.') == std::string::npos)
    path += text(kExtension);
  // Checked again because the extension may have made the path too long: 255 characters grow to
  // 259 and pass, 256 grow to 260 and give an empty result.
  return path.size() > kMaxPath ? std::string() : path;
}

// A folder is refused although it exists, and a file must really open for reading. Sharing read
// and write lets a file pass that another program has open for writing.
bool readable(const std::string& windowsPath) {
  const auto path = plat::Machine::current().pathFromWindows(windowsPath);
  auto kind = plat::files::entryKind(path);
  if (!kind || *kind != plat::files::EntryKind::File)
    return false;
  return plat::files::open(path, plat::files::Access::Read, plat::files::Share::ReadWrite,
                           plat::files::Disposition::OpenExisting)
      .ok();
}

// Holds the state of one run of the settings dialog. The section and the free function are
// borrowed from the caller and must outlive the run; the section is not released here.
class Settings {
 public:
  Settings(IProfSect* section, FreeBufferFn free) : m_section(section), m_free(free) {}

  bool handle(plat::ui::Dialog& d, const plat::ui::Notification& n) {
    using plat::ui::Notify;
    switch (n.code) {
      case Notify::kInit:
        start(d);
        return true;
      case Notify::kClicked:
        if (n.id == kBrowseButton) {
          browse(d);
          return true;
        }
        if (n.id == plat::ui::kIdOk) {
          ok(d);
          return true;
        }
        // Other clicks, Cancel among them, are left to the dialog itself.
        return false;
      case Notify::kHelp:
        help(d, n.id);
        return true;
      case Notify::kContextMenu:
        contextHelp(d, n.id);
        return true;
      default:
        return false;
    }
  }

 private:
  void start(plat::ui::Dialog& d) {
    // The same limits are applied again in ok, which cuts the texts before using them.
    d.edit(kNameEdit)->textLimit = static_cast<int>(kMaxName);
    d.edit(kPathBox)->textLimit = static_cast<int>(kMaxPath);
    // Laid out like an SPropTagArray: the count first, then the tags.
    uint32_t tags[3] = {2, PR_DISPLAY_NAME, PR_UAB_SOURCE};
    uint32_t count = 0;
    SPropValue* values = nullptr;
    if (!failed(m_section->GetProps(reinterpret_cast<SPropTagArray*>(tags), 0, &count, &values)) && values) {
      // A property that could not be read comes back with an error type in its tag, so comparing
      // the whole tag also makes sure that the value is a text.
      if (count >= 1 && values[0].ulPropTag == PR_DISPLAY_NAME && values[0].Value.lpszA)
        d.setText(kNameEdit, values[0].Value.lpszA);
      if (count >= 2 && values[1].ulPropTag == PR_UAB_SOURCE && values[1].Value.lpszA) {
        auto box = d.edit(kPathBox);
        box->selection = box->addItem(values[1].Value.lpszA);
        box->text = values[1].Value.lpszA;
      }
    }
    // Freed only after both fields are filled, as the texts lie in this block.
    if (values)
      m_free(values);
  }

  void browse(plat::ui::Dialog& d) {
    plat::ui::FileRequest request;
    request.owner = d.hwnd();
    request.title = text(kBrowseTitle);
    request.filter = text(kBrowseFilter);
    request.initialDir = folderOf(d.text(kPathBox));
    request.filterIndex = 0;  // the first filter
    auto chosen = plat::ui::getOpenFileName(request);
    // When nothing was chosen, the path typed so far stays.
    if (chosen)
      d.setText(kPathBox, plat::toLowerAscii(*chosen));
  }

  void ok(plat::ui::Dialog& d) {
    // Cut first, trimmed second: two blanks followed by 64 letters give a name of 62 letters.
    std::string name = plat::trimAscii(d.text(kNameEdit).substr(0, kMaxName));
    std::string path = plat::trimAscii(d.text(kPathBox).substr(0, kMaxPath));
    if (name.empty()) {
      message(d.hwnd(), kMsgNoName, plat::mb::kIconAsterisk);
      (void)d.setFocus(kNameEdit);
      return;
    }
    path = completedPath(path);
    // An empty path here means that completedPath found no usable file name; it gets the same
    // message as a missing file.
    if (path.empty() || !readable(path)) {
      message(d.hwnd(), kMsgNoFile, plat::mb::kIconAsterisk);
      (void)d.setFocus(kPathBox);
      return;
    }
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_DISPLAY_NAME;
    // The values point into name and path, so both strings must stay alive and unchanged until
    // SetProps has returned.
    values[0].Value.lpszA = name.data();
    values[1].ulPropTag = PR_UAB_SOURCE;
    values[1].Value.lpszA = path.data();
    if (failed(m_section->SetProps(2, values, nullptr))) {
      message(d.hwnd(), kMsgSetFailed, plat::mb::kIconHand);
      return;
    }
    // KEEP_OPEN_READWRITE keeps the section usable for its owner after the save.
    if (failed(m_section->SaveChanges(KEEP_OPEN_READWRITE))) {
      message(d.hwnd(), kMsgSaveFailed, plat::mb::kIconHand);
      return;
    }
    // Reached only when both calls succeeded, so OK as the dialog's result means that the settings
    // are saved.
    d.end(plat::ui::kIdOk);
  }

  IProfSect* m_section;
  FreeBufferFn m_free;
};

// One dialog of the library at a time.
std::mutex g_oneAtATime;

int runModal(int dialog, UIParam window, plat::ui::Handler handler) {
  registerOwnResources();
  const plat::ui::DialogTemplate& tmpl = plat::ui::resourcesOf(kComponent)->dialogs.at(dialog);
  auto d = plat::ui::Dialog::create(tmpl, static_cast<plat::HWND>(window), std::move(handler));
  // A dialog that could not be made counts as cancelled.
  if (!d)
    return plat::ui::kIdCancel;
  // The handler may already have ended the dialog while it was being made; its result is then
  // taken without running it.
  return d->ended() ? d->result() : d->runModal();
}

}  // namespace

HRESULT settingsDialog(UIParam window, IProfSect* section, FreeBufferFn free) {
  if (!section || !free)
    return E_INVALIDARG;
  // Held until the dialog is closed, so a second caller waits. The mutex is not recursive: a
  // handler must not open either dialog of this library.
  std::lock_guard lock(g_oneAtATime);
  Settings state(section, free);
  const int result = runModal(kSettingsDialog, window,
                              [&](plat::ui::Dialog& d, const plat::ui::Notification& n) { return state.handle(d, n); });
  return result == plat::ui::kIdOk ? S_OK : MAPI_E_USER_CANCEL;
}

// The template of the chosen kind, from the provider's default container.
HRESULT newEntryDialog(svabprov::ProviderAddressBook& book, UIParam window, uint32_t* cb, ENTRYID** id) {
  *cb = 0;
  *id = nullptr;
  std::lock_guard lock(g_oneAtATime);
  // In the order of the list's items: index 0 is the contact, index 1 the distribution list.
  const uint32_t kinds[] = {PR_DEF_CREATE_MAILUSER, PR_DEF_CREATE_DL};
  // Opens the default container and reads its template id for the chosen kind. When a step before
  // the translation fails it just returns, so *id stays null although the dialog ends with OK; a
  // caller has to test it even after S_OK.
  const auto choose = [&](uint32_t tag) {
    uint32_t pabSize = 0;
    ENTRYID* pab = nullptr;
    if (failed(book.GetPAB(&pabSize, &pab)) || !pab)
      return;
    uint32_t type = 0;
    IUnknown* object = nullptr;
    const HRESULT opened = book.OpenEntry(pabSize, pab, nullptr, 0, &type, &object);
    // Needed for the opening alone, so it is freed before the result is looked at and no return
    // path leaks it.
    book.coreAlloc().free(pab);
    if (failed(opened) || !object)
      return;
    uint32_t tags[2] = {1, tag};
    uint32_t count = 0;
    SPropValue* values = nullptr;
    if (!failed(
            static_cast<IMAPIProp*>(object)->GetProps(reinterpret_cast<SPropTagArray*>(tags), 0, &count, &values)) &&
        values && count >= 1 && values[0].ulPropTag == tag && values[0].Value.bin.cb)
      (void)book.toCore().entryId(values[0].Value.bin.cb, reinterpret_cast<ENTRYID*>(values[0].Value.bin.lpb), cb, id);
    // Comes after the call to entryId, which reads the template id out of this block.
    if (values)
      book.coreAlloc().free(values);
    object->Release();
  };
  const int result = runModal(kNewEntryDialog, window, [&](plat::ui::Dialog& d, const plat::ui::Notification& n) {
    using plat::ui::Notify;
    if (n.code == Notify::kInit) {
      auto list = d.edit(kEntryTypeList);
      list->addItem(text(kContactKind));
      list->addItem(text(kListKind));
      list->selection = 0;
      return true;
    }
    if (n.code == Notify::kHelp) {
      help(d, n.id);
      return true;
    }
    if (n.code == Notify::kContextMenu) {
      contextHelp(d, n.id);
      return true;
    }
    // Cancel is handled here as well as OK, because both have to close the help window first.
    if (n.code != Notify::kClicked || (n.id != plat::ui::kIdOk && n.id != plat::ui::kIdCancel))
      return false;
    (void)plat::ui::winHelp(d.hwnd(), helpPath(), plat::ui::help::kQuit, 0, nullptr);
    if (n.id == plat::ui::kIdOk) {
      const int at = d.control(kEntryTypeList)->selection;
      // Without a valid selection nothing is fetched and the id stays null.
      if (at >= 0 && at < 2)
        choose(kinds[at]);
    }
    d.end(n.id);
    return true;
  });
  // On a cancel the caller gets no id, and so has nothing to free.
  if (result != plat::ui::kIdOk) {
    if (*id)
      book.coreAlloc().free(*id);
    *cb = 0;
    *id = nullptr;
    return MAPI_E_USER_CANCEL;
  }
  return S_OK;
}

}  // namespace svabwab
