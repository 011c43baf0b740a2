// The shell's namespace as COM objects: folders (IShellFolder) of the desktop and of the
// namespace extensions registered on the machine, their item enumerators, views (IShellView)
// hosted by a browser (IShellBrowser, with the menus a view merges into the browser's), and
// the user-interface objects of items (IContextMenu, IExtractIcon; IDataObject is
// platform/ole's). Item-id lists here are blocks of the task allocator: items of a 16-bit
// size counting itself (at least 3), then a 16-bit 0; an extension's items are its own bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/ui_model.h"
#include "plat/window.h"

namespace plat::shell::ns {

using com::CLSID;
using com::GUID;
using com::HRESULT;
using com::IID;
using com::IUnknown;
using ITEMIDLIST = uint8_t;
using plat::BOOL;
using plat::HWND;
using plat::LPARAM;
using plat::LRESULT;
using plat::MSG;
using plat::UINT;
using plat::WPARAM;

constexpr IID IID_IOleWindow = {0x00000114, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IPersist = {0x0000010C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IShellBrowser = {0x000214E2, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IShellView = {0x000214E3, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IShellFolder = {0x000214E6, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IPersistFolder = {0x000214EA, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IExtractIconA = {0x000214EB, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IEnumIDList = {0x000214F2, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IQueryInfo = {0x00021500, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// EnumObjects flags, attributes, display-name flags.
inline constexpr uint32_t SHCONTF_FOLDERS = 0x0020;
inline constexpr uint32_t SHCONTF_NONFOLDERS = 0x0040;
inline constexpr uint32_t SHCONTF_INCLUDEHIDDEN = 0x0080;
inline constexpr uint32_t SFGAO_CANCOPY = 0x00000001;
inline constexpr uint32_t SFGAO_CANMOVE = 0x00000002;
inline constexpr uint32_t SFGAO_CANRENAME = 0x00000010;
inline constexpr uint32_t SFGAO_CANDELETE = 0x00000020;
inline constexpr uint32_t SFGAO_LINK = 0x00010000;
inline constexpr uint32_t SFGAO_READONLY = 0x00040000;
inline constexpr uint32_t SFGAO_NEWCONTENT = 0x00200000;
inline constexpr uint32_t SFGAO_BROWSABLE = 0x08000000;
inline constexpr uint32_t SFGAO_FOLDER = 0x20000000;
inline constexpr uint32_t SFGAO_FILESYSTEM = 0x40000000;
inline constexpr uint32_t SFGAO_HASSUBFOLDER = 0x80000000;
inline constexpr uint32_t SHGDN_NORMAL = 0x0000;
inline constexpr uint32_t SHGDN_INFOLDER = 0x0001;
inline constexpr uint32_t SHGDN_FORPARSING = 0x8000;

// A name handed back by a folder.
inline constexpr uint32_t STRRET_WSTR = 0;
inline constexpr uint32_t STRRET_OFFSET = 1;
inline constexpr uint32_t STRRET_CSTR = 2;
struct STRRET {
  uint32_t uType = STRRET_CSTR;
  char16_t* pOleStr = nullptr;  // STRRET_WSTR: from the task allocator, freed by the receiver
  uint32_t uOffset = 0;         // STRRET_OFFSET: into the item's bytes
  char cStr[260] = {};          // STRRET_CSTR
};
// The text of a STRRET (wide text as UTF-8), freeing its task-allocator block; nullopt for a
// type it cannot have or an offset past the item.
std::optional<std::string> strretText(STRRET* name, const ITEMIDLIST* item);

struct RECT {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// View modes and flags of a folder's view.
inline constexpr uint32_t FVM_ICON = 1;
inline constexpr uint32_t FVM_LIST = 3;
inline constexpr uint32_t FVM_DETAILS = 4;
struct FOLDERSETTINGS {
  uint32_t ViewMode = FVM_DETAILS;
  uint32_t fFlags = 0;
};

// UIActivate states.
inline constexpr uint32_t SVUIA_DEACTIVATE = 0;
inline constexpr uint32_t SVUIA_ACTIVATE_NOFOCUS = 1;
inline constexpr uint32_t SVUIA_ACTIVATE_FOCUS = 2;

// The browser's menus, as InsertMenusSB puts them into the shared menu: popups with these ids;
// a view inserts its own popups and merges its items into them, and hands the menu back with
// SetMenuSB.
inline constexpr int FCIDM_MENU_FILE = 0xA000;
inline constexpr int FCIDM_MENU_EDIT = 0xA040;
inline constexpr int FCIDM_MENU_VIEW = 0xA080;
inline constexpr int FCIDM_MENU_VIEW_SEP_OPTIONS = 0xA081;
inline constexpr int FCIDM_MENU_TOOLS = 0xA0C0;
inline constexpr int FCIDM_MENU_HELP = 0xA100;
// Ids a view's own commands take: from FCIDM_SHVIEWFIRST to FCIDM_SHVIEWLAST.
inline constexpr int FCIDM_SHVIEWFIRST = 0x0000;
inline constexpr int FCIDM_SHVIEWLAST = 0x7FFF;
struct OLEMENUGROUPWIDTHS {
  int32_t width[6] = {};
};
// The browser's control windows (GetControlWindow, SendControlMsg).
inline constexpr UINT FCW_STATUS = 1;
inline constexpr UINT FCW_TOOLBAR = 2;
inline constexpr UINT FCW_TREE = 3;
// Toolbar messages a view sends through SendControlMsg.
inline constexpr UINT TB_ENABLEBUTTON = 0x0401;
inline constexpr UINT TB_BUTTONCOUNT = 0x0418;
// BrowseObject flags.
inline constexpr UINT SBSP_SAMEBROWSER = 0x0001;
inline constexpr UINT SBSP_ABSOLUTE = 0x0000;
inline constexpr UINT SBSP_RELATIVE = 0x1000;
inline constexpr UINT SBSP_PARENT = 0x2000;

struct IOleWindow : IUnknown {
  virtual HRESULT GetWindow(HWND* out) = 0;
  virtual HRESULT ContextSensitiveHelp(BOOL enter) = 0;
};

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* out) = 0;
};

struct IPersistFolder : IPersist {
  // The folder's own absolute list (the browser keeps its copy).
  virtual HRESULT Initialize(const ITEMIDLIST* pidl) = 0;
};

struct IEnumIDList : IUnknown {
  // Lists from the task allocator, freed by the receiver; S_FALSE when fewer than asked were left.
  virtual HRESULT Next(uint32_t count, ITEMIDLIST** out, uint32_t* fetched) = 0;
  virtual HRESULT Skip(uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumIDList** out) = 0;
};

struct IShellBrowser;

struct IShellFolder : IUnknown {
  virtual HRESULT ParseDisplayName(HWND owner, void* bindContext, const char16_t* name, uint32_t* eaten,
                                   ITEMIDLIST** out, uint32_t* attributes) = 0;
  virtual HRESULT EnumObjects(HWND owner, uint32_t flags, IEnumIDList** out) = 0;
  virtual HRESULT BindToObject(const ITEMIDLIST* pidl, void* bindContext, const IID& iid, void** out) = 0;
  virtual HRESULT BindToStorage(const ITEMIDLIST* pidl, void* bindContext, const IID& iid, void** out) = 0;
  // Negative, zero or positive in the HRESULT's code (low 16 bits), as the platform packs it.
  virtual HRESULT CompareIDs(intptr_t parameter, const ITEMIDLIST* a, const ITEMIDLIST* b) = 0;
  virtual HRESULT CreateViewObject(HWND owner, const IID& iid, void** out) = 0;
  virtual HRESULT GetAttributesOf(uint32_t count, const ITEMIDLIST** items, uint32_t* inOut) = 0;
  virtual HRESULT GetUIObjectOf(HWND owner, uint32_t count, const ITEMIDLIST** items, const IID& iid,
                                uint32_t* reserved, void** out) = 0;
  virtual HRESULT GetDisplayNameOf(const ITEMIDLIST* pidl, uint32_t flags, STRRET* out) = 0;
  virtual HRESULT SetNameOf(HWND owner, const ITEMIDLIST* pidl, const char16_t* name, uint32_t flags,
                            ITEMIDLIST** out) = 0;
};

struct IShellView : IOleWindow {
  virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
  virtual HRESULT EnableModeless(BOOL enable) = 0;
  virtual HRESULT UIActivate(uint32_t state) = 0;
  virtual HRESULT Refresh() = 0;
  // Makes the view's window, a child of the browser's window (GetWindow), in `rect`.
  virtual HRESULT CreateViewWindow(IShellView* previous, const FOLDERSETTINGS* settings, IShellBrowser* browser,
                                   const RECT* rect, HWND* out) = 0;
  virtual HRESULT DestroyViewWindow() = 0;
  virtual HRESULT GetCurrentInfo(FOLDERSETTINGS* out) = 0;
  virtual HRESULT AddPropertySheetPages(uint32_t reserved, void* addPage, intptr_t lParam) = 0;
  virtual HRESULT SaveViewState() = 0;
  virtual HRESULT SelectItem(const ITEMIDLIST* pidl, uint32_t flags) = 0;
  virtual HRESULT GetItemObject(UINT item, const IID& iid, void** out) = 0;
};

// Menus are the user interface model's: a view's HMENU is a ui::Menu the browser lends it.
using HMENU = ui::Menu*;

struct IShellBrowser : IOleWindow {
  virtual HRESULT InsertMenusSB(HMENU shared, OLEMENUGROUPWIDTHS* widths) = 0;
  // menu null: the browser's own menus again.
  virtual HRESULT SetMenuSB(HMENU shared, void* reserved, HWND activeObject) = 0;
  virtual HRESULT RemoveMenusSB(HMENU shared) = 0;
  virtual HRESULT SetStatusTextSB(const char16_t* text) = 0;
  virtual HRESULT EnableModelessSB(BOOL enable) = 0;
  virtual HRESULT TranslateAcceleratorSB(MSG* msg, uint16_t id) = 0;
  virtual HRESULT BrowseObject(const ITEMIDLIST* pidl, UINT flags) = 0;
  virtual HRESULT GetViewStateStream(uint32_t mode, IUnknown** out) = 0;
  virtual HRESULT GetControlWindow(UINT id, HWND* out) = 0;
  virtual HRESULT SendControlMsg(UINT id, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
  virtual HRESULT QueryActiveShellView(IShellView** out) = 0;
  virtual HRESULT OnViewWindowActive(IShellView* view) = 0;
  virtual HRESULT SetToolbarItems(void* buttons, UINT count, UINT flags) = 0;
};

// The command interface a view offers its browser beside IShellView: commands of a group (the
// view's own class id, or none for the browser's standard ones such as OLECMDID_REFRESH).
constexpr IID IID_IOleCommandTarget = {0xB722BCCB, 0x4E68, 0x101B, {0xA2, 0xBC, 0x00, 0xAA, 0x00, 0x40, 0x47, 0x70}};
struct OLECMD {
  uint32_t cmdID = 0;
  uint32_t cmdf = 0;
};
inline constexpr uint32_t OLECMDF_SUPPORTED = 0x1, OLECMDF_ENABLED = 0x2;
inline constexpr uint32_t OLECMDID_REFRESH = 22;
inline constexpr HRESULT OLECMDERR_E_NOTSUPPORTED = com::hr(0x80040100);
inline constexpr HRESULT OLECMDERR_E_UNKNOWNGROUP = com::hr(0x80040104);
struct IOleCommandTarget : IUnknown {
  virtual HRESULT QueryStatus(const GUID* group, uint32_t count, OLECMD* commands, void* text) = 0;
  virtual HRESULT Exec(const GUID* group, uint32_t command, uint32_t options, void* in, void* out) = 0;
};

// QueryContextMenu flags and the invoke record.
inline constexpr UINT CMF_NORMAL = 0x0000;
inline constexpr UINT CMF_DEFAULTONLY = 0x0001;
inline constexpr UINT CMF_EXPLORE = 0x0004;
inline constexpr UINT CMF_CANRENAME = 0x0010;
struct CMINVOKECOMMANDINFO {
  uint32_t cbSize = 36;
  uint32_t fMask = 0;
  HWND hwnd = 0;
  const char* lpVerb = nullptr;  // a verb, or an item offset in the low word (high word 0)
  const char* lpParameters = nullptr;
  const char* lpDirectory = nullptr;
  int nShow = 1;
  uint32_t dwHotKey = 0;
  void* hIcon = nullptr;
};

struct IContextMenu : IUnknown {
  // Adds the items with ids from first to last into the menu at position; the HRESULT's code is
  // the highest offset used plus one.
  virtual HRESULT QueryContextMenu(HMENU menu, UINT position, UINT first, UINT last, UINT flags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
  virtual HRESULT GetCommandString(uintptr_t command, UINT type, UINT* reserved, char* out, UINT max) = 0;
};

struct IExtractIconA : IUnknown {
  virtual HRESULT GetIconLocation(UINT flags, char* file, UINT max, int* index, UINT* outFlags) = 0;
  virtual HRESULT Extract(const char* file, UINT index, uintptr_t* large, uintptr_t* small, UINT sizes) = 0;
};

// An item's info tip.
struct IQueryInfo : IUnknown {
  // The tip as wide text from the task allocator, freed by the receiver.
  virtual HRESULT GetInfoTip(uint32_t flags, char16_t** out) = 0;
  virtual HRESULT GetInfoFlags(uint32_t* out) = 0;
};

// --- Item-id lists of the task allocator ---

// The most bytes a list is read for: a longer one, or one without its terminator within it, is
// malformed.
inline constexpr size_t kMaxListBytes = 65536;
// The size with the terminator; 0 for null or a malformed list.
size_t ILGetSize(const ITEMIDLIST* pidl);
// Copies from the task allocator; null for a malformed list or no memory.
ITEMIDLIST* ILClone(const ITEMIDLIST* pidl);
ITEMIDLIST* ILCombine(const ITEMIDLIST* first, const ITEMIDLIST* second);
// The last item (the terminator for the empty list); null for a malformed one.
const ITEMIDLIST* ILFindLastID(const ITEMIDLIST* pidl);
void ILFree(ITEMIDLIST* pidl);
// A list from bytes (with or without its terminator).
ITEMIDLIST* listFromBytes(const std::vector<uint8_t>& items);

// --- The desktop and the namespace extensions ---

// The namespace extensions of the machine: the keys of
// HKLM\Software\Microsoft\Windows\CurrentVersion\Explorer\Desktop\NameSpace named by class id,
// and the junction folders of the desktop folder (C:\WINDOWS\Desktop\<name>.{class id}), in
// that order, each class once.
struct NamespaceExtension {
  CLSID clsid{};
  std::string name;  // HKCR\CLSID\{...} default value, else the key's or folder's own name
};
std::vector<NamespaceExtension> namespaceExtensions();

// The root item of an extension on the desktop: 19 bytes, size (le16 19), kind 0x1F, the class
// id (le32, le16, le16, 8 bytes).
std::vector<uint8_t> rootItemOf(const CLSID& clsid);
std::optional<CLSID> clsidOfRootItem(const ITEMIDLIST* pidl);

// The desktop folder: EnumObjects gives the root item of each namespace extension;
// BindToObject of a list whose first item is one creates the extension's folder through
// CoCreateInstance and Initialize (IPersistFolder) with its root item, then binds the rest of the
// list there; GetDisplayNameOf of a root item is the extension's name. Every call into an
// extension runs inside a guard: an exception it throws becomes E_UNEXPECTED for the caller.
HRESULT SHGetDesktopFolder(IShellFolder** out);

// The guard of a call into an extension.
template <class F>
HRESULT guardedCall(F&& call) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return com::E_OUTOFMEMORY;
  } catch (...) {
    return com::E_UNEXPECTED;
  }
}

}  // namespace plat::shell::ns
