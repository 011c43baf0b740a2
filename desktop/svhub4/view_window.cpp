// CShellView's COM side and its window "SVHUB4NSClass": creation inside the browser, the pane
// with the Details list and the thumbnails, activation, the status bar, the keys it takes, the
// verbs other objects send it, and the end of the window.
#include <map>
#include <mutex>
#include <new>

#include "helpers.h"
#include "new_faxes.h"
#include "plat/ascii.h"
#include "plat/shell.h"
#include "plat/ui.h"
#include "plat/ui_paint.h"
#include "plat/window.h"
#include "shell_folder.h"
#include "svhub4.h"
#include "view_internal.h"
#include "view_settings.h"

namespace svhub4::surface {
namespace {

// Runs the life of a folder view from the browser's first call to the end of its window.
// CreateViewWindow settles order and mode and creates the window, whose messages viewProc passes
// to the view registered for that handle; the create message leads to OnCreate, which builds the
// pane and fills it. Notifications of the pane, keys, verbs and menu commands then arrive on
// separate paths, several of which meet in OnCommand. DestroyViewWindow undoes the creation in an
// order that matters, because saving widths needs the pane and the status bar needs the browser.
constexpr char kViewAliveSemaphore[] = "_SV_ShellViewAlive_";
constexpr char kOpenRecvFaxSemaphore[] = "_SV_Open_RecvFax_";
constexpr plat::UINT kWmContextMenu = 0x007B, kWmSettingChange = 0x001A, kWmNotify = 0x004E;

// Finds the view that belongs to a window handle. The pointers are not counted references: an
// entry is valid from kNcCreate to kNcDestroy. The mutex is not recursive, so viewOfWindow must
// not be called while it is held.
struct Registry {
  std::mutex lock;
  std::map<plat::HWND, CShellView*> views;
};
Registry& registry() {
  static Registry r;
  return r;
}

plat::LRESULT viewProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  if (msg == plat::wm::kNcCreate) {
    const auto* create = reinterpret_cast<const plat::CreateStruct*>(lParam);
    std::lock_guard g(registry().lock);
    // The creation parameter is the this pointer that CreateViewWindow hands to CreateWindowEx.
    auto* view = static_cast<CShellView*>(create->param);
    registry().views[hwnd] = view;
    // The view needs its handle now: the create message runs OnCreate, which uses m_window, before
    // CreateWindowEx returns it.
    view->attachWindow(hwnd);
    return 1;
  }
  CShellView* view = viewOfWindow(hwnd);
  if (msg == plat::wm::kNcDestroy) {
    std::lock_guard g(registry().lock);
    registry().views.erase(hwnd);
    return 0;
  }
  // Messages that arrive before kNcCreate or for an unknown handle get the default handling.
  if (!view)
    return plat::DefWindowProc(hwnd, msg, wParam, lParam);
  return view->WindowProc(msg, wParam, lParam);
}

bool registerViewClass() {
  static std::once_flag once;
  static bool registered = false;
  // Registration is tried once per process and its outcome is kept, so after a failure later calls
  // return false without another attempt.
  std::call_once(once, [] {
    plat::WndClass wc;
    wc.style = plat::kCsHRedraw | plat::kCsVRedraw;
    wc.proc = viewProc;
    wc.className = kSvhub4ViewClass;
    registered = plat::RegisterClass(wc) != 0;
  });
  return registered;
}

struct Verb {
  const char* text;
  int command;
};
constexpr Verb kVerbs[] = {{"open", cmd::kOpenFolder},
                           {"explore", cmd::kExplore},
                           {"delete", cmd::kDelete},
                           {"rename", cmd::kRename},
                           {"copy", cmd::kCopy}};

// Pixels to the dialog units of the pane's font (4 x-units are 6 pixels, 8 y-units 13).
int unitsX(int32_t px) { return px * 4 / 6; }
int unitsY(int32_t px) { return px * 8 / 13; }

}  // namespace

CShellView* viewOfWindow(plat::HWND window) {
  std::lock_guard g(registry().lock);
  auto it = registry().views.find(window);
  return it == registry().views.end() ? nullptr : it->second;
}

// Returns null when memory runs out instead of throwing through the COM caller.
ns::IShellView* newShellView(CShellFolder* folder, std::span<const uint8_t> relative) {
  return new (std::nothrow) CShellView(folder, relative);
}

CShellView::CShellView(CShellFolder* folder, std::span<const uint8_t> relative) : m_folder(folder) {
  // Held for the whole life of the view and given back in the destructor.
  m_folder->AddRef();
  // A list no longer than its end mark has no element, and m_folderElement stays empty, as for the
  // root.
  if (!relative.empty() && CPidlManager::GetSize(relative) > pidl::kListTail)
    m_folderElement = lastElement(relative);
  m_record = m_folder->record();
  // The record comes from the folder if it has a database id, else from the element; if no kind is
  // known after that, the root's row is used.
  if (m_record.databaseId == 0 && !m_folderElement.empty())
    if (const std::optional<ItemFields> f = CPidlManager::Read(m_folderElement))
      m_record = f->record;
  if (m_record.itemKind == 0)
    if (const SystemFolderRow* root = FindSystemFolderRow(kKindRoot))
      m_record = *root;
  // Has to follow the fallbacks above, since compareListItems treats jobs differently when this
  // kind is the outbox.
  m_sort.folderKind = m_record.itemKind;
  (void)ReadDeviceList(false);
  ResetModifyCount();
}

CShellView::~CShellView() {
  if (m_viewAlive)
    (void)EndSemaphore(m_viewAlive);
  if (m_recvOpen)
    (void)EndSemaphore(m_recvOpen);
  m_folder->Release();
}

HRESULT CShellView::QueryInterface(const IID& iid, void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (iid == IID_IUnknown || iid == ns::IID_IOleWindow || iid == ns::IID_IShellView)
    *out = static_cast<ns::IShellView*>(this);
  else if (iid == ns::IID_IOleCommandTarget)
    *out = static_cast<IOleCommandTarget*>(&m_target);
  else
    return E_NOINTERFACE;
  // Counted on the view for the command target too, because m_target is a member and lives only as
  // long as the view does.
  AddRef();
  return S_OK;
}

uint32_t CShellView::AddRef() { return ++m_refs; }
uint32_t CShellView::Release() {
  return plat::com::releaseReference(m_refs, [this] { delete this; });
}

HRESULT CShellView::GetWindow(plat::HWND* out) {
  if (!out)
    return E_POINTER;
  *out = m_window;
  return S_OK;
}

HRESULT CShellView::CommandTarget::QueryStatus(const GUID*, uint32_t count, OLECMD* commands, void*) {
  // Every command asked about is reported as supported and enabled; a null array is passed over.
  for (uint32_t i = 0; commands && i < count; ++i)
    commands[i].cmdf = OLECMDF_SUPPORTED | OLECMDF_ENABLED;
  return S_OK;
}

HRESULT CShellView::CommandTarget::Exec(const GUID* group, uint32_t command, uint32_t, void*, void*) {
  // Commands of our own group go to OnCommand, and its result is not reported back.
  if (group && *group == kSvhub4Clsid) {
    (void)owner->OnCommand(static_cast<int>(command));
    return S_OK;
  }
  // Without a group only refresh is accepted, and only from system code 18 on; lower codes fall
  // through to the unknown-group answer.
  if (!group && GetOsCode() >= 18)
    return command == OLECMDID_REFRESH ? owner->Refresh() : OLECMDERR_E_NOTSUPPORTED;
  return OLECMDERR_E_UNKNOWNGROUP;
}

HRESULT CShellView::CreateViewWindow(ns::IShellView* previous, const ns::FOLDERSETTINGS* settings,
                                     ns::IShellBrowser* browser, const ns::RECT* rect, plat::HWND* out) {
  if (out)
    *out = 0;
  // The out handle is cleared before this test, so a caller that passed one finds 0 after any
  // failure.
  if (!browser || !rect || !out)
    return E_INVALIDARG;
  if (!registerViewClass())
    return E_FAIL;
  m_browser = browser;
  m_settings = settings ? *settings : ns::FOLDERSETTINGS{};
  const std::vector<ColumnRow>& table = columnTable(columnTableOf(m_record.itemKind));
  const int sortId = defaultSortColumn(m_record.itemKind);
  // Turns the default column id into its index in this folder's table: id 8 is index 6 for the fax
  // folders.
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].columnId == sortId)
      m_sort.columnIndex = static_cast<int>(i);
  m_sort.columnId = sortId;
  m_sort.descending = false;
  // The view of the same kind of folder it replaces hands over its mode and its order.
  plat::HWND previousWindow = 0;
  if (previous && succeeded(previous->GetWindow(&previousWindow)) && previousWindow &&
      plat::equalNoCase(plat::GetClassName(previousWindow), kSvhub4ViewClass)) {
    CShellView* old = viewOfWindow(previousWindow);
    // Column indexes have a meaning only within one table, so the order is taken over only from a
    // view of the same kind of folder.
    if (old && old->folderKind() == m_record.itemKind) {
      (void)previous->GetCurrentInfo(&m_settings);
      m_sort.columnIndex = old->m_sort.columnIndex;
      m_sort.columnId = old->m_sort.columnId;
      m_sort.descending = old->m_sort.descending;
    }
  }
  if (IsOutbox()) {
    // The outbox is shown as Details whatever was asked. The requested mode is kept so that
    // GetCurrentInfo can report it and the next folder's view does not inherit Details from here.
    m_requestedMode = m_settings.ViewMode;
    m_settings.ViewMode = ns::FVM_DETAILS;
  } else if (!IsClassicViewState()) {
    m_settings.ViewMode = static_cast<uint32_t>(GetViewMode(m_record.databaseId));
  }
  plat::HWND parent = 0;
  if (failed(m_browser->GetWindow(&parent)))
    return E_FAIL;
  // Taken once the parent window is known; the failure path below or DestroyViewWindow releases
  // it.
  m_browser->AddRef();
  // Must be set before the window is created, because OnCreate and CreateList place the pane by it
  // during the call.
  m_rect = *rect;
  m_window = plat::CreateWindowEx(0, kSvhub4ViewClass, "", plat::kWsChild | plat::kWsVisible, rect->left, rect->top,
                                  rect->right - rect->left, rect->bottom - rect->top, parent, 0, nullptr, this);
  if (!m_window) {
    m_browser->Release();
    m_browser = nullptr;
    return E_FAIL;
  }
  (void)plat::ui::setWindowPos(m_window, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, 0);
  m_viewAlive = GetSemaphore(kViewAliveSemaphore, 0);
  if (IsReceivedFaxes())
    m_recvOpen = GetSemaphore(kOpenRecvFaxSemaphore, 0);
  *out = m_window;
  return S_OK;
}

bool CShellView::OnCreate() {
  // The window stands where the browser asked before the pane is put into it.
  (void)plat::ui::setWindowPos(m_window, m_rect.left, m_rect.top, m_rect.right - m_rect.left,
                               m_rect.bottom - m_rect.top, 0);
  // The pane comes first, the columns next and the rows last: InitList and ShowList do nothing
  // without a pane.
  CreateList();
  if (!m_pane)
    return false;
  InitList();
  // Only the visible half is filled; 2 stands for the thumbnails and 1 for the list.
  FillList(m_thumbnailsActive ? 2 : 1);
  return true;
}

void CShellView::CreateList() {
  const uint32_t mode = m_settings.ViewMode;
  // Modes 3 and 4 both become 4, the list. Mode 2 stays, and any other becomes 1, both with
  // thumbnails. The result is written back, so GetCurrentInfo reports the mode in use.
  if (mode == 3 || mode == 4) {
    m_settings.ViewMode = 4;
    m_thumbnailsActive = false;
  } else {
    m_settings.ViewMode = mode == 2 ? 2 : 1;
    m_thumbnailsActive = true;
  }
  // A tiny or empty rectangle still gives a pane of at least 200 by 150 pixels; kSize later fits
  // it to the window.
  const int32_t width = std::max(m_rect.right - m_rect.left, 200);
  const int32_t height = std::max(m_rect.bottom - m_rect.top, 150);
  plat::ui::DialogTemplate t;
  char name[260] = "";
  if (!m_folderElement.empty())
    (void)CPidlManager::GetItemText(m_folderElement, name, sizeof name, 0);
  else if (const SystemFolderRow* root = FindSystemFolderRow(kKindRoot))
    (void)CopyText(name, root->name.c_str(), sizeof name);
  t.caption = name;
  t.cx = unitsX(width);
  t.cy = unitsY(height);
  using plat::ui::ControlKind;
  // Both controls cover the whole pane and exactly one of them starts hidden.
  t.controls = {
      {.kind = ControlKind::kListView,
       .id = kListViewId,
       .text = "",
       .x = 0,
       .y = 0,
       .cx = t.cx,
       .cy = t.cy,
       .flags = m_thumbnailsActive ? plat::ui::cf::kHidden : 0u},
      {.kind = ControlKind::kBitmap,
       .id = kThumbnailsId,
       .text = "",
       .x = 0,
       .y = 0,
       .cx = t.cx,
       .cy = t.cy,
       .flags = m_thumbnailsActive ? 0u : plat::ui::cf::kHidden},
  };
  // The handler keeps a bare this pointer, so the pane must not outlive the view; m_pane owns it
  // and DestroyViewWindow resets it.
  m_pane = plat::ui::Dialog::create(t, m_window, [this](plat::ui::Dialog&, const plat::ui::Notification& n) {
    OnPaneNotify(n);
    return n.code == plat::ui::Notify::kCommand || n.code == plat::ui::Notify::kSelChange ||
           n.code == plat::ui::Notify::kDoubleClick;
  });
  if (!m_pane)
    return;
  (void)plat::ui::setParent(m_pane->hwnd(), m_window);
  (void)plat::ui::setWindowPos(m_pane->hwnd(), m_rect.left, m_rect.top, width, height, 0);
  (void)plat::ui::showWindow(m_pane->hwnd(), plat::ui::sw::kShowNormal);
}

void CShellView::OnPaneNotify(const plat::ui::Notification& n) {
  using plat::ui::Notify;
  if (n.code == Notify::kCommand) {
    (void)OnCommand(n.id);
  } else if (n.code == Notify::kSelChange && n.id == kListViewId && !m_thumbnailsActive) {
    // A click on a row selects it alone.
    const int row = m_pane->control(kListViewId)->selection;
    // Works because ShowList writes the rows in the order of m_list. With row -1 no entry matches
    // and the selection is emptied.
    for (size_t i = 0; i < m_list.size(); ++i)
      m_list[i].selected = static_cast<int>(i) == row;
    m_focus = row;
    m_anchor = row;
    SelChange();
  } else if (n.code == Notify::kDoubleClick && n.id == kListViewId) {
    (void)DoContextMenu(0, 0, true, 0);
  }
}

std::vector<size_t> CShellView::selectedIndexes() const {
  std::vector<size_t> out;
  const std::vector<ViewEntry>& e = entries();
  for (size_t i = 0; i < e.size(); ++i)
    if (e[i].selected)
      out.push_back(i);
  return out;
}

void CShellView::setSelected(size_t index, bool on) {
  std::vector<ViewEntry>& e = entries();
  if (index < e.size())
    e[index].selected = on;
}

void CShellView::SetStatus(const std::string& part0, const std::string& part1) {
  // Kept even without a browser, so the view knows its status text although nothing is shown.
  m_status = {part0, part1};
  if (!m_browser)
    return;
  std::string text = part0;
  if (!part1.empty())
    text += "    " + part1;
  std::u16string wide(text.begin(), text.end());
  (void)m_browser->SetStatusTextSB(wide.c_str());
}

void CShellView::SelChange() {
  const std::vector<size_t> selected = selectedIndexes();
  char text[128];
  if (selected.empty()) {
    // Strings 222 and 223 are used as printf formats, so each has to take exactly one int; the
    // result is cut at 127 characters.
    std::snprintf(text, sizeof text, LoadModelString(223).c_str(), static_cast<int>(entries().size()));
    m_focus = -1;
    SetStatus(text, "");
    return;
  }
  std::snprintf(text, sizeof text, LoadModelString(222).c_str(), static_cast<int>(selected.size()));
  int64_t total = 0;
  for (size_t i : selected) {
    const ItemFields& f = entries()[i].fields;
    total += MakeSize64(f.sizeHigh, f.sizeLow);
  }
  char size[64] = "";
  // A selection with no size, such as one of folders alone, leaves the second part empty instead
  // of showing zero.
  if (total != 0)
    (void)FormatSize(total, size, sizeof size);
  SetStatus(text, size);
}

HRESULT CShellView::UIActivate(uint32_t state) {
  // Repeating the current state does nothing and leaves the status text as it is.
  if (state == m_activation)
    return S_OK;
  OnActivate(state);
  if (state != ns::SVUIA_DEACTIVATE) {
    char text[128];
    std::snprintf(text, sizeof text, LoadModelString(223).c_str(), static_cast<int>(entries().size()));
    SetStatus(text, "");
  }
  return S_OK;
}

HRESULT CShellView::Refresh() {
  // With the flags still set FillList would return at once. The hidden half is not read here, but
  // its cleared flag makes the next FillList for it read the folder again.
  m_listFilled = m_thumbsFilled = false;
  ++m_refreshes;
  FillList(m_thumbnailsActive ? 2 : 1);
  return S_OK;
}

HRESULT CShellView::GetCurrentInfo(ns::FOLDERSETTINGS* out) {
  if (!out)
    return E_POINTER;
  *out = m_settings;
  // Hands out the mode asked for, not the Details mode forced on the outbox; CreateViewWindow of
  // the following view reads it here.
  if (IsOutbox())
    out->ViewMode = m_requestedMode;
  return S_OK;
}

HRESULT CShellView::TranslateAccelerator(plat::MSG* msg) {
  if (!msg || msg->message != plat::wm::kKeyDown)
    return E_NOTIMPL;
  // Bit 30 is set when the key was already down, so holding Delete does not start one deletion
  // after another. E_NOTIMPL tells the caller that the key was not taken.
  if (msg->lParam & (plat::LPARAM{1} << 30))
    return E_NOTIMPL;
  const bool control = plat::ui::getKeyState(plat::ui::vk::kControl) < 0;
  const bool shift = plat::ui::getKeyState(plat::ui::vk::kShift) < 0;
  const bool alt = plat::ui::getKeyState(plat::ui::vk::kMenu) < 0;
  const uint32_t key = static_cast<uint32_t>(msg->wParam);
  if (control && !shift && !alt) {
    if (key == 'A') {
      SelectAllItems(true);
      return S_OK;
    }
    if (key == 'C')
      return ProcCopy() ? S_OK : E_FAIL;
    return E_NOTIMPL;
  }
  // Any other combination, such as Shift with Delete, is left to the caller.
  if (control || shift || alt)
    return E_NOTIMPL;
  switch (key) {
    case plat::ui::vk::kReturn:
      (void)DoContextMenu(0, 0, true, 0);
      return S_OK;
    case plat::ui::vk::kDelete:
      return ProcDelete() ? S_OK : E_FAIL;
    case 0x71:  // F2
      return RenameDBItem() ? S_OK : E_FAIL;
    default:
      return E_NOTIMPL;
  }
}

HRESULT CShellView::RunVerb(const char* verb) {
  if (!verb)
    return E_FAIL;
  // Reads at most 64 characters, so a text without an end is not followed further. Case does not
  // matter: "Open" finds "open".
  const std::string text(verb, strnlen(verb, 64));
  for (const Verb& v : kVerbs)
    if (plat::equalNoCase(text, v.text))
      return OnCommand(v.command);
  return E_FAIL;
}

plat::LRESULT CShellView::WindowProc(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (msg) {
    case plat::wm::kCreate:
      (void)OnCreate();
      return 0;
    case plat::wm::kSize:
      if (m_pane) {
        // The pane is placed by the frame of the window itself, not by the size in the message.
        const std::optional<plat::gdi::Rect> frame = plat::ui::windowRect(m_window);
        if (frame)
          (void)plat::ui::setWindowPos(m_pane->hwnd(), frame->left, frame->top, frame->right - frame->left,
                                       frame->bottom - frame->top, 0);
      }
      return 0;
    case plat::wm::kActivate:
      OnActivate(ns::SVUIA_ACTIVATE_FOCUS);
      return 0;
    case plat::wm::kSetFocus:
      if (m_browser)
        (void)m_browser->OnViewWindowActive(this);
      OnActivate(ns::SVUIA_ACTIVATE_FOCUS);
      m_treeFocus = false;
      return 0;
    case plat::wm::kKillFocus:
      // Widths the user dragged are moved to the shared table here, where the next InitList or
      // SaveColumnSettings finds them.
      SaveColumnWidths();
      OnActivate(ns::SVUIA_ACTIVATE_NOFOCUS);
      return 0;
    case kWmSettingChange:
      InitList();
      return 0;
    case kWmNotify:
      return 0;
    case kWmContextMenu:
      (void)DoContextMenu(plat::mousePointX(lParam), plat::mousePointY(lParam), false, 0);
      return 0;
    case plat::wm::kCommand:
      // The low word is the command and the high word the notification code.
      return OnCommand(static_cast<int>(wParam & 0xFFFF), static_cast<int>((wParam >> 16) & 0xFFFF),
                       static_cast<plat::HWND>(lParam));
    case plat::ui::kWmInitMenuPopup:
      if (m_hasMenu)
        UpdateMenu(m_menu);
      return 0;
    case plat::wm::kTimer:
      // The timer is stopped before the refresh, so one start by ProcRefreshMsg gives one refresh
      // and not a series.
      if (wParam == kRefreshTimer) {
        (void)plat::KillTimer(m_window, kRefreshTimer);
        (void)Refresh();
      }
      return 0;
    case plat::wm::kMouseWheel:
      // The high word is a signed distance: 0xFF88 has to become -120, and without the 16-bit cast
      // it would be 65416.
      ScrollThumbnails(static_cast<int16_t>((wParam >> 16) & 0xFFFF));
      return 0;
    case SVHUB4_REFRESH_MSG:
      ProcRefreshMsg(static_cast<uint32_t>(wParam), static_cast<int32_t>(lParam));
      return 0;
    case SVHUB4_VERB_MSG:
      return RunVerb(reinterpret_cast<const char*>(wParam));
    case SVHUB4_DELETING_MSG:
      return 0;
    case SVHUB4_LEAVE_MSG:
      if (m_browser) {
        // A list that consists only of its end mark names the desktop, so the browser leaves this
        // folder.
        plat::shell::ns::ITEMIDLIST desktop[2] = {0, 0};
        (void)m_browser->BrowseObject(desktop, ns::SBSP_SAMEBROWSER);
      }
      return 0;
    default:
      return plat::DefWindowProc(m_window, msg, wParam, lParam);
  }
}

HRESULT CShellView::DestroyViewWindow() {
  // Needs the pane and the filled flag, so it comes before anything is taken down.
  SaveColumnWidths();
  // Empties list and thumbnails while the pane still exists to show it.
  ClearList(3);
  (void)UIActivate(ns::SVUIA_DEACTIVATE);
  if (m_viewAlive)
    (void)EndSemaphore(m_viewAlive);
  if (m_recvOpen)
    (void)EndSemaphore(m_recvOpen);
  // The pane goes before its parent window. Messages sent while that window is being destroyed
  // then find m_pane empty, which the handlers for size and lost focus test.
  m_pane.reset();
  if (m_window)
    (void)plat::DestroyWindow(m_window);
  m_window = 0;
  // Released after the window is gone, since the messages of its last moments may still use the
  // browser. Clearing the pointer makes SetStatus skip it from then on.
  if (m_browser)
    m_browser->Release();
  m_browser = nullptr;
  return S_OK;
}

}  // namespace svhub4::surface
