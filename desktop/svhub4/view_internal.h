// CShellView: the right-hand pane of a namespace folder in the shell browser: the window
// "SVHUB4NSClass", its Details list and its thumbnails, the status bar, the commands, menus and
// refresh handling. What the view's sources share; the pure parts (column texts, sorting,
// thumbnail rules, menu tables) are free functions so that they can be tested without a window.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "item_ids.h"
#include "plat/gdi.h"
#include "plat/shell_namespace.h"
#include "plat/sync.h"
#include "plat/ui_model.h"
#include "surface_internal.h"

namespace svhub4::surface {

class CShellFolder;
namespace ns = plat::shell::ns;

// The browser's command interface, as plat::shell::ns declares it.
using ns::IOleCommandTarget;
using ns::OLECMD;
using ns::OLECMDERR_E_NOTSUPPORTED;
using ns::OLECMDERR_E_UNKNOWNGROUP;
using ns::OLECMDF_ENABLED;
using ns::OLECMDF_SUPPORTED;
using ns::OLECMDID_REFRESH;

// ---- item kinds and the command ids ----

inline constexpr uint32_t kKindRoot = 17, kKindScans = 18, kKindOutbox = 25, kKindReceived = 26, kKindSent = 27,
                          kKindUserFolder = 32, kKindFaxJob = 130;
inline constexpr uint32_t kKindBitSystem = 0x10, kKindBitUser = 0x20, kKindBitProtected = 0x40, kKindBitDocument = 0x80;

namespace cmd {
inline constexpr int kQuickFax = 1281, kFaxLog = 1282, kAutoForward = 1283, kAddressBook = 1284, kDevices = 1285,
                     kFirstDevice = 1286, kLastDevice = 1318, kHelp = 1319, kOptions = 1320, kOpen = 1322,
                     kAbout = 1323, kExplore = 1324, kOpenFolder = 1325, kPrint = 1326, kStop = 1330, kResend = 1331,
                     kDelete = 1332, kRename = 1333, kCopy = 1335, kProperties = 1338, kLargeIcon = 1339,
                     kSmallIcon = 1340, kDetails = 1341, kSelectAll = 1343, kInvert = 1344, kNone = 1346, kBeep = 1347;
}

// ---- columns ----

struct ColumnRow {
  int stringId;
  int columnId;
  int format;  // 0 left, 1 right
  int width;
};
enum class ColumnTableKind { General = 0, Outbox = 1, Fax = 2 };
// The process-wide tables (their widths change as the user drags).
std::vector<ColumnRow>& columnTable(ColumnTableKind kind);
// The table and the default sort column id of a folder of that item kind.
ColumnTableKind columnTableOf(uint32_t folderKind);
int defaultSortColumn(uint32_t folderKind);
// ColumnSettings0..2 under ShellSettings: read at module start, written at module end.
void GetGlobalSettings();
void SaveColumnSettings();

// The text of a column for an element in a folder of that kind.
std::string columnText(int columnId, const ItemFields& item, uint32_t folderKind);
// The sort order of two list entries (negative, 0, positive), as CompareListItems; `byName`
// compares through the folder (column 2).
struct SortParameters {
  int columnIndex = 0;
  int columnId = 2;
  bool descending = false;
  uint32_t folderKind = 0;
};
int compareListItems(const ItemFields& a, const ItemFields& b, const SortParameters& sort, uint16_t osCode);
int compareJobs(const ItemFields& a, const ItemFields& b);
// "Ok"/"Failed" or the job state's text.
std::string statusText(const ItemFields& item);

// ---- thumbnails ----

// svhub4.ini [SVHUB4] SupportedImageExt / ExtTumbnailSupport (empty: the built-in list).
struct ImageExtensions {
  std::string supported, pageJob;
};
ImageExtensions ReadImageExtensions();
// The built-in list or the ini's, read now (or as read for one filling of the view).
bool IsSupportedImageFile(const std::string& name, bool thumbnailRoute);
bool IsSupportedImageFile(const std::string& name, bool thumbnailRoute, const ImageExtensions& rules);
// The size a picture of that size gets as a thumbnail: its longer side 120.
plat::gdi::Size thumbnailSize(uint32_t width, uint32_t height);
// Makes the 120-pixel cache bitmap of a document (page-job route, else the image route).
bool MakeThumbnail(const std::string& documentPath, const std::string& thumbnailPath);
bool MakeThumbnail(const std::string& documentPath, const std::string& thumbnailPath, const ImageExtensions& rules);
// A bitmap file as written to the cache: 14-byte file header and the packed DIB.
std::vector<uint8_t> bmpFileOf(const plat::gdi::Bitmap& bitmap);
// The cache file's path for a document's id: the temporary folder and 8 hex digits ".bmp".
std::string thumbnailCachePath(uint32_t databaseId);

// ---- menus ----

// The rows of the "Sorvana" popup of a folder kind (0: separator), the device popup, and the
// greying of a popup for the selection.
std::vector<int> svhub4MenuRows(bool outbox);
struct DeviceEntry {
  std::string model;
  uint32_t capabilities = 0;
  bool usable = true;
};
std::vector<plat::ui::MenuItem> deviceMenuItems(const std::vector<DeviceEntry>& devices, int firstId);
struct MenuContext {
  bool outbox = false;
  uint32_t viewMode = 4;
  bool anyFaxDevice = true;
  bool defaultFaxDeviceEmpty = false;
  bool sendBusy = false;
  std::vector<std::optional<ItemFields>> items;  // the items concerned (nullopt: no element data)
};
void updateMenu(plat::ui::Menu& menu, const MenuContext& context);
// Removes leading, trailing and doubled separators of a list of items.
void tidySeparators(std::vector<plat::ui::MenuItem>& items);

// ---- the view ----

struct ViewEntry {
  ItemIdList element;  // the element alone, with the list's terminator
  ItemFields fields;
  bool selected = false;
  std::shared_ptr<const plat::gdi::Bitmap> picture;  // thumbnails
  std::string caption;                               // thumbnails
};

// The control ids inside the view's pane.
inline constexpr int kListViewId = 2000, kThumbnailsId = 2001;
inline constexpr uintptr_t kRefreshTimer = 10;
inline constexpr uint32_t kRefreshDelayMs = 500;

class CShellView final : public ns::IShellView, ModuleObject {
 public:
  CShellView(CShellFolder* folder, std::span<const uint8_t> relative);
  ~CShellView();

  // IUnknown
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  // IOleWindow
  HRESULT GetWindow(plat::HWND* out) override;
  HRESULT ContextSensitiveHelp(plat::BOOL) override { return E_NOTIMPL; }
  // IShellView
  HRESULT TranslateAccelerator(plat::MSG* msg) override;
  HRESULT EnableModeless(plat::BOOL) override { return E_NOTIMPL; }
  HRESULT UIActivate(uint32_t state) override;
  HRESULT Refresh() override;
  HRESULT CreateViewWindow(ns::IShellView* previous, const ns::FOLDERSETTINGS* settings, ns::IShellBrowser* browser,
                           const ns::RECT* rect, plat::HWND* out) override;
  HRESULT DestroyViewWindow() override;
  HRESULT GetCurrentInfo(ns::FOLDERSETTINGS* out) override;
  HRESULT AddPropertySheetPages(uint32_t, void*, intptr_t) override { return E_NOTIMPL; }
  HRESULT SaveViewState() override { return E_NOTIMPL; }
  HRESULT SelectItem(const ITEMIDLIST*, uint32_t) override { return E_NOTIMPL; }
  HRESULT GetItemObject(plat::UINT, const IID&, void** out) override {
    if (out)
      *out = nullptr;
    return E_NOTIMPL;
  }

  // The window procedure of "SVHUB4NSClass"; attachWindow takes its handle at kNcCreate.
  void attachWindow(plat::HWND window) { m_window = window; }
  plat::LRESULT WindowProc(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);

  // Commands (view_commands.cpp).
  HRESULT OnCommand(int id, int code = 0, plat::HWND control = 0);
  bool OpenSelectedItems(bool print);
  bool ShellExecuteItem(const std::string& path, bool print);
  bool StartViewer(const std::string& path, bool print);
  std::optional<std::string> PrepareJobViewFile(const ViewEntry& job);
  bool ProcDelete();
  bool DeleteSelectedItems();
  bool RenameDBItem();
  bool ProcCopy();
  bool StopFax() { return SetJobRequiredAction(5); }
  bool ResendFax();
  bool SetJobRequiredAction(uint32_t action);
  void ResendOneJob(const ViewEntry& entry);
  void SelectAllItems(bool select);
  void InvertSelection();
  void SelectFocusItemOnly();
  void ReplaceItemAt(int index, const std::string& text, const ItemIdList& element);
  HRESULT RunVerb(const char* verb);

  // Refresh messages (view_refresh.cpp).
  void ProcRefreshMsg(uint32_t databaseId, int32_t unreadCount);
  void NewFaxCountChanged(int32_t oldCount, int32_t newCount);
  HRESULT RecvFaxFolderRenamed(const std::string& newText, const std::string& oldText);

  // Menus (view_menus.cpp).
  void OnActivate(uint32_t state);
  void OnDeactivate();
  void UpdateMenu(plat::ui::Menu& popup);
  bool DoContextMenu(int32_t x, int32_t y, bool runDefault, int commandId);

  // List and thumbnails (view_list.cpp, view_thumbnails.cpp).
  void FillList(uint32_t flags);
  void ChangeListCtrl(uint32_t mode, bool force);
  void SortByColumn(int columnIndex);
  void SaveColumnWidths();
  void SelChange();
  void ScrollThumbnails(int32_t wheelDelta);

  // What tests and the commands read.
  const std::vector<ViewEntry>& entries() const { return m_thumbnailsActive ? m_thumbs : m_list; }
  std::vector<ViewEntry>& entries() { return m_thumbnailsActive ? m_thumbs : m_list; }
  bool thumbnailsActive() const { return m_thumbnailsActive; }
  const std::array<std::string, 2>& statusParts() const { return m_status; }
  plat::ui::Dialog* pane() const { return m_pane.get(); }
  const plat::ui::Menu& menu() const { return m_menu; }
  uint32_t viewMode() const { return m_settings.ViewMode; }
  uint32_t folderKind() const { return m_record.itemKind; }
  const SortParameters& sort() const { return m_sort; }
  int focusIndex() const { return m_focus; }
  void setFocusIndex(int index) { m_focus = index; }
  plat::HWND window() const { return m_window; }
  CShellFolder* folder() const { return m_folder; }
  bool suppressRefresh() const { return m_suppressRefresh; }
  int refreshCount() const { return m_refreshes; }

 private:
  struct CommandTarget final : IOleCommandTarget {
    CShellView* owner;
    explicit CommandTarget(CShellView* o) : owner(o) {}
    HRESULT QueryInterface(const IID& iid, void** out) override { return owner->QueryInterface(iid, out); }
    uint32_t AddRef() override { return owner->AddRef(); }
    uint32_t Release() override { return owner->Release(); }
    HRESULT QueryStatus(const GUID* group, uint32_t count, OLECMD* commands, void* text) override;
    HRESULT Exec(const GUID* group, uint32_t command, uint32_t options, void* in, void* out) override;
  };

  bool OnCreate();
  void CreateList();
  void InitList();
  void ClearList(uint32_t flags);
  void AddListItem(const ItemIdList& element, const ItemFields& fields);
  void AddThumbnailItem(const ItemIdList& element, const ItemFields& fields);
  void SortList();
  void SortThumbnails();
  void ShowList();
  void PaintThumbnails();
  void SetStatus(const std::string& part0, const std::string& part1);
  void OnPaneNotify(const plat::ui::Notification& n);
  // The picture's path; *picture the cache bitmap when it was loaded on the way.
  int GetThumbnailFile(const ViewEntry& entry, std::string* out, std::shared_ptr<const plat::gdi::Bitmap>* picture);
  bool IsReceivedFaxes() const { return m_record.itemKind == kKindReceived; }
  bool IsOutbox() const { return m_record.itemKind == kKindOutbox; }
  std::vector<size_t> selectedIndexes() const;
  std::string documentPath(const ItemFields& fields) const;
  // The browser's window, which the view's dialogs belong to.
  plat::HWND ownerWindow() const;
  void setSelected(size_t index, bool on);

  std::atomic<uint32_t> m_refs{1};
  CommandTarget m_target{this};
  CShellFolder* m_folder;
  ItemIdList m_folderElement;  // empty for the root
  SystemFolderRow m_record;
  int m_focus = -1, m_anchor = -1;
  ns::IShellBrowser* m_browser = nullptr;
  ns::FOLDERSETTINGS m_settings{};
  uint32_t m_requestedMode = 0;
  uint32_t m_activation = ns::SVUIA_DEACTIVATE;
  plat::HWND m_window = 0;
  ns::RECT m_rect{};
  std::unique_ptr<plat::ui::Dialog> m_pane;
  std::vector<ViewEntry> m_list, m_thumbs;
  bool m_thumbnailsActive = false;
  bool m_listFilled = false, m_thumbsFilled = false;
  bool m_contextMenuBusy = false;
  bool m_suppressRefresh = false;
  SortParameters m_sort;
  bool m_treeFocus = false;
  plat::Handle m_viewAlive, m_recvOpen;
  plat::ui::Menu m_menu;
  bool m_hasMenu = false;
  std::array<std::string, 2> m_status;
  int m_refreshes = 0;
  int m_scrollRow = 0;
  ImageExtensions m_extensions;  // read once for each filling of the thumbnails
};

// Made by CShellFolder::CreateViewObject.
ns::IShellView* newShellView(CShellFolder* folder, std::span<const uint8_t> relative);
// The view behind a "SVHUB4NSClass" window of this process, or null.
CShellView* viewOfWindow(plat::HWND window);

}  // namespace svhub4::surface
