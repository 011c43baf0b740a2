// CContextMenu: the four menus of a selection (folder, fax job, document, folder background)
// with their greying, the string verbs, and the commands the menu carries out itself (open and
// explore a folder, delete with confirmation, the properties).
#include <new>

#include "dialogs.h"
#include "helpers.h"
#include "item_files.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/shellapi.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "shell_folder.h"
#include "surface_objects.h"
#include "svhub4.h"

namespace svhub4::surface {
namespace {

namespace mf = plat::ui::mf;

enum Offset : uint32_t {
  kOpenItem = 1322,
  kExplore = 1324,
  kOpenFolder = 1325,
  kPrint = 1326,
  kStop = 1330,
  kResend = 1331,
  kDelete = 1332,
  kRename = 1333,
  kCopy = 1335,
  kProperties = 1338,
  kLargeIcon = 1339,
  kSmallIcon = 1340,
  kDetails = 1341,
};
constexpr uint32_t kLastOffset = 1347;
constexpr uint32_t kSeparator = 0;

struct Entry {
  uint32_t offset;
  int string;
  bool isDefault;
};
constexpr Entry kSep{kSeparator, 0, false};

constexpr Entry kFolderMenu[] = {{kExplore, 38, false}, {kOpenFolder, 42, false}, kSep, {kProperties, 29, false}};
constexpr Entry kJobMenu[] = {{kOpenItem, 20, true}, kSep, {kStop, 24, false},      {kResend, 25, false},
                              {kDelete, 31, false},  kSep, {kProperties, 29, false}};
constexpr Entry kDocumentMenu[] = {{kOpenItem, 20, true}, {kPrint, 22, false},  kSep, {kCopy, 44, false},      kSep,
                                   {kDelete, 31, false},  {kRename, 47, false}, kSep, {kProperties, 29, false}};
constexpr Entry kBackgroundMenu[] = {
    {kLargeIcon, 39, false}, {kSmallIcon, 40, false}, {kDetails, 41, false}, kSep, {kProperties, 29, false}};

struct Verb {
  const char* text;
  uint32_t offset;
};
constexpr Verb kVerbs[] = {
    {"open", kOpenFolder}, {"explore", kExplore}, {"delete", kDelete}, {"rename", kRename}, {"copy", kCopy}};

constexpr uint32_t kKindFaxJob = 130, kKindOutbox = 25;
// Fax job states and required actions of the fax services.
constexpr uint32_t kJobComplete = 1, kJobStopped = 3, kJobActive = 4, kJobQueued = 5, kJobScheduled = 6;
constexpr uint32_t kActionStop = 5, kActionDelete = 6;

class CContextMenu final : public plat::shell::ns::IContextMenu, public RefCounted<CContextMenu>, ModuleObject {
 public:
  CContextMenu(CShellFolder* folder, std::vector<ItemIdList> items) : m_items(std::move(items)), m_folder(folder) {
    m_folder->AddRef();
    for (const ItemIdList& item : m_items) {
      const std::optional<ItemFields> f = CPidlManager::Read(item);
      if (!f)
        continue;
      m_classes |= f->itemClass;
      if (f->record.itemKind != kKindFaxJob)
        continue;
      const uint32_t state = f->state, action = f->requiredAction;
      if (action == kActionDelete || state == kJobComplete || state == kJobActive || state == kJobQueued ||
          state == kJobScheduled)
        m_resendBlocked = true;
      if (state != kJobStopped && action != kActionStop && action != kActionDelete)
        m_stopBlocked = false;
    }
  }
  ~CContextMenu() { m_folder->Release(); }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == plat::shell::ns::IID_IContextMenu))
      return E_NOINTERFACE;
    *out = static_cast<plat::shell::ns::IContextMenu*>(this);
    addRef();
    return S_OK;
  }
  uint32_t AddRef() override { return addRef(); }
  uint32_t Release() override { return release(); }

  HRESULT QueryContextMenu(plat::shell::ns::HMENU menu, plat::UINT position, plat::UINT first, plat::UINT,
                           plat::UINT flags) override {
    if (flags & plat::shell::ns::CMF_DEFAULTONLY)
      return 0;
    if (!menu)
      return E_INVALIDARG;
    bool currentIsFolder = false;
    if (m_current.empty())
      currentIsFolder = (m_classes & (kClassFolder | kClassUserFolder)) != 0;
    else
      currentIsFolder = (itemClassOf(m_current) & (kClassFolder | kClassUserFolder)) != 0;
    std::span<const Entry> entries;
    if (m_items.empty())
      entries = kBackgroundMenu;
    else if (currentIsFolder)
      entries = kFolderMenu;
    else if (m_folder->record().itemKind == kKindOutbox)
      entries = kJobMenu;
    else
      entries = kDocumentMenu;
    const ItemIdList& current = m_current.empty() && !m_items.empty() ? m_items[0] : m_current;
    const bool inOutbox = m_folder->record().itemKind == kKindOutbox;

    std::vector<plat::ui::MenuItem> items = menu->items();
    size_t at = std::min<size_t>(position, items.size());
    for (const Entry& e : entries) {
      plat::ui::MenuItem item;
      if (e.offset != kSeparator) {
        item.id = static_cast<int>(first + e.offset);
        item.text = LoadModelString(e.string);
        uint32_t state = e.isDefault ? mf::kDefault : 0;
        if (e.offset == kExplore && (flags & plat::shell::ns::CMF_EXPLORE))
          state |= mf::kDefault;
        if (e.offset == kOpenFolder && !(flags & plat::shell::ns::CMF_EXPLORE))
          state |= mf::kDefault;
        if ((e.offset == kStop && m_stopBlocked) || (e.offset == kResend && m_resendBlocked))
          state |= mf::kGrayed;
        if ((e.offset == kDelete || e.offset == kRename) && (current.empty() || (itemKindOf(current) & 0x10)))
          state |= mf::kGrayed;
        if (e.offset == kCopy)
          state |= mf::kGrayed;
        if (e.offset >= kLargeIcon && e.offset <= kDetails) {
          const uint32_t mode = e.offset == kLargeIcon ? 1 : e.offset == kSmallIcon ? 2 : 4;
          if (inOutbox) {
            state |= mf::kGrayed;
            if (e.offset == kDetails)
              state |= mf::kChecked;
          } else if (mode == m_viewMode) {
            state |= mf::kChecked;
          }
        }
        item.state = state;
      }
      items.insert(items.begin() + static_cast<long>(at++), std::move(item));
    }
    *menu = plat::ui::Menu(std::move(items));
    m_lastCommand = kLastOffset;
    return static_cast<HRESULT>(kLastOffset + 1);
  }

  HRESULT InvokeCommand(plat::shell::ns::CMINVOKECOMMANDINFO* info) override {
    if (!info)
      return E_INVALIDARG;
    const auto verbValue = reinterpret_cast<uintptr_t>(info->lpVerb);
    uint32_t offset = 0;
    if (verbValue > 0xFFFF) {
      const std::string verb(info->lpVerb, strnlen(info->lpVerb, 64));
      const Verb* known = nullptr;
      for (const Verb& v : kVerbs)
        if (plat::equalNoCase(verb, v.text))
          known = &v;
      if (!known || known->offset == kOpenFolder || known->offset == kExplore) {
        const plat::HWND view = viewWindow(info->hwnd);
        if (!view)
          return S_OK;
        return static_cast<HRESULT>(
            plat::SendMessage(view, SVHUB4_VERB_MSG, reinterpret_cast<plat::WPARAM>(info->lpVerb), 0));
      }
      offset = offeredOffset(known->offset);
    } else {
      offset = static_cast<uint32_t>(verbValue & 0xFFFF);
    }
    if (offset > m_lastCommand)
      return E_INVALIDARG;
    switch (offset) {
      case kExplore:
      case kOpenFolder:
        return openFolder(info->hwnd, offset == kExplore);
      case kDelete:
        return ProcDelete(info->hwnd) ? S_OK : E_FAIL;
      case kProperties: {
        const ItemIdList& current = !m_current.empty() || m_items.empty() ? m_current : m_items[0];
        return showObjectProperties(info->hwnd, m_folder, current, m_outsideView);
      }
      default:
        return S_OK;  // the view's commands, carried out by the view
    }
  }

  HRESULT GetCommandString(uintptr_t command, plat::UINT type, plat::UINT*, char* out, plat::UINT max) override {
    constexpr plat::UINT kVerbA = 0, kHelpA = 1, kValidateA = 2, kVerbW = 4;
    if (type == kValidateA)
      return S_OK;
    if (type == kHelpA)
      return E_NOTIMPL;
    if ((type != kVerbA && type != kVerbW) || command != kRename || !out || max == 0)
      return E_INVALIDARG;
    constexpr char kVerb[] = "rename";
    if (type == kVerbA) {
      (void)CopyText(out, kVerb, static_cast<int>(max));
    } else {
      auto* wide = reinterpret_cast<char16_t*>(out);
      plat::UINT i = 0;
      for (; i + 1 < max && kVerb[i]; ++i)
        wide[i] = static_cast<char16_t>(kVerb[i]);
      wide[i] = u'\0';
    }
    return S_OK;
  }

  // The view's own hold on the menu: the item it is about and its display mode.
  void SetCurrentData(const ItemIdList& current, uint32_t viewMode) {
    m_current = current;
    m_viewMode = viewMode;
    m_outsideView = false;
  }

 private:
  // The view window ("SVHUB4NSClass") that is a direct child of the window the command came from.
  static plat::HWND viewWindow(plat::HWND owner) {
    return owner ? plat::FindWindowEx(owner, 0, kSvhub4ViewClass, nullptr) : 0;
  }

  // The verb's offset when this menu offers it (as it would be built for the selection), else 0.
  uint32_t offeredOffset(uint32_t offset) {
    plat::ui::Menu probe;
    uint32_t flags = plat::shell::ns::CMF_EXPLORE;
    if (m_items.size() == 1)
      flags |= plat::shell::ns::CMF_CANRENAME;
    (void)QueryContextMenu(&probe, 0, 0, 100, flags);
    return probe.find(static_cast<int>(offset)) ? offset : 0;
  }

  // Opens the first selected folder in the machine's shell browser.
  HRESULT openFolder(plat::HWND owner, bool explore) {
    const ItemIdList* folder = nullptr;
    for (const ItemIdList& item : m_items)
      if (itemClassOf(item) != kClassFile) {
        folder = &item;
        break;
      }
    if (!folder)
      return E_FAIL;
    // The machine's browser takes a folder by its parsing name.
    char relative[1024];
    (void)CPidlManager::GetRelativeName(CPidlManager::Concatenate(m_folder->GetAbsolutePidl(), *folder), relative,
                                        sizeof relative);
    const SystemFolderRow* root = FindSystemFolderRow(17);
    const std::string name = (root ? root->name : std::string()) + "\\" + relative;
    plat::shell::SHELLEXECUTEINFO run;
    run.hwnd = owner;
    run.lpVerb = explore ? "explore" : "open";
    run.lpFile = "explorer.exe";
    run.lpParameters = name.c_str();
    return plat::shell::ShellExecuteEx(&run) ? S_OK : E_FAIL;
  }

  bool ProcDelete(plat::HWND owner) {
    if (m_items.empty())
      return false;
    if (m_outsideView)
      for (const ItemIdList& item : m_items)
        if (itemClassOf(item) & (kClassFolder | kClassOther))
          return false;
    if (MessageBoxIds(0, 230, 413, plat::mb::kIconQuestion | plat::mb::kOkCancel) != plat::idc::kOk)
      return false;
    if (!InitSVDB())
      return false;
    bool all = true;
    const plat::HWND view = viewWindow(owner);
    for (const ItemIdList& item : m_items) {
      if (view)
        (void)plat::SendMessage(view, SVHUB4_DELETING_MSG, databaseIdOf(item), 0);
      if (DeleteShellItem(item, m_folder->GetAbsolutePidl()) != kDeleted) {
        all = false;
        break;
      }
    }
    ShutdownDB();
    return all;
  }

  std::vector<ItemIdList> m_items;
  uint32_t m_classes = 0;
  uint32_t m_viewMode = 1;
  uint32_t m_lastCommand = 0;
  bool m_resendBlocked = false;
  bool m_stopBlocked = true;
  CShellFolder* m_folder;
  ItemIdList m_current;
  bool m_outsideView = true;
};

}  // namespace

plat::shell::ns::IContextMenu* newContextMenu(CShellFolder* folder, const std::vector<ItemIdList>& items) {
  return new (std::nothrow) CContextMenu(folder, items);
}

void setContextMenuData(plat::shell::ns::IContextMenu* menu, const ItemIdList& current, uint32_t viewMode) {
  // The folder's menus are all ours (newContextMenu).
  if (menu)
    static_cast<CContextMenu*>(menu)->SetCurrentData(current, viewMode);
}

}  // namespace svhub4::surface
