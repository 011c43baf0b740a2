// The shell of the machine, as far as programs name files through it: item-id lists (byte
// blocks of items, read field by field and refused when malformed), folders that parse names
// into them and bind to their items, the special folders, and shortcut files in a format of our
// own (README).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/com.h"
#include "plat/result.h"
#include "plat/window.h"

namespace plat::shell {

// COM status codes as the shell's interfaces answer them.
using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
// A Win32 error as a failure code (0x8007xxxx); S_OK for kSuccess.
constexpr HRESULT hresultFromWin32(uint32_t error) {
  return error == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu));
}
constexpr bool failed(HRESULT hr) { return hr < 0; }

// Kinds of items.
enum class ItemKind : uint8_t {
  kDrive = 1,  // "C:" (first item only)
  kShare = 2,  // "\\server\share" (first item only)
  kName = 3,   // a folder or file name below the one before
};

struct Item {
  ItemKind kind = ItemKind::kName;
  std::string name;
  bool operator==(const Item&) const = default;
};

// An item-id list: items of (size u16 little-endian counting itself, kind u8, name bytes), then
// a u16 0. The empty list (the terminator alone) is the desktop. A name has 1 to 255 bytes, no
// NUL and no backslash (a share has exactly the two of "\\server\share" after its leading two).
class ItemIdList {
 public:
  ItemIdList() = default;  // the desktop
  // The list at the start of a block; bytes after its terminator are not read. ERROR_INVALID_DATA
  // for a block without a terminator, an item that is too short or runs past the block, an
  // unknown kind, a bad name, a drive or share that is not the first item, or more than 128 items.
  static Result<ItemIdList> fromBytes(std::span<const uint8_t> block);
  static Result<ItemIdList> fromItems(std::vector<Item> items);

  // The bytes with the terminator.
  std::vector<uint8_t> bytes() const;
  const std::vector<Item>& items() const { return m_items; }
  size_t size() const { return m_items.size(); }
  bool isDesktop() const { return m_items.empty(); }
  // The list without its last item, and the last item alone as a relative list (both the
  // desktop for the desktop).
  ItemIdList parent() const;
  ItemIdList lastItem() const;
  // This list followed by a relative one; ERROR_INVALID_DATA when that would put a drive or
  // share after the first item, or pass 128 items.
  Result<ItemIdList> append(const ItemIdList& relative) const;
  bool operator==(const ItemIdList&) const = default;

 private:
  std::vector<Item> m_items;
};

inline constexpr size_t kMaxItems = 128;

// The Windows path a list names ("C:\a\b", "\\server\share\a"); nullopt for the desktop or a
// list that does not start with a drive or share (SHGetPathFromIDList).
std::optional<std::string> pathOf(const ItemIdList& list);

// A folder of the shell: the desktop, or a drive, share or folder of the machine.
class ShellFolder {
 public:
  static ShellFolder desktop() { return ShellFolder(); }
  const ItemIdList& location() const { return m_location; }
  // ParseDisplayName: the desktop takes an absolute path ("C:\a\b", "\\server\share\a") and
  // gives an absolute list; another folder takes a name of one of its entries and gives a
  // relative list of one item. The named file or folder must exist: kFileNotFound (or
  // kPathNotFound) when it does not, kInvalidName for a name the list cannot hold (empty, ".",
  // "..", wildcards, a relative path given to the desktop).
  Result<ItemIdList> parseDisplayName(std::string_view name) const;
  // BindToObject: the folder that the relative list names below this one; kDirectory when it
  // names a file, kPathNotFound when it is no longer there, kInvalidParameter for the empty list.
  Result<ShellFolder> bindToObject(const ItemIdList& relative) const;
  // GetUIObjectOf for entries of this folder (lists of one item from its parseDisplayName; the
  // desktop's are drives and shares): IID_IContextMenu (plat/shell_namespace.h) gives their
  // context menu, IID_IDataObject (plat/ole.h) their data object, CF_HDROP of their paths, each
  // with one reference. The context menu holds the verbs of the first item's class (HKCR, the
  // default verb first and marked so) when it is a file, then Cut and Copy (the file list and
  // "Preferred DropEffect" on the clipboard), then Delete (into the recycle folder) unless an
  // item is a drive root; InvokeCommand runs a verb on every item through ShellExecuteEx.
  // E_INVALIDARG for no items or one that is no entry here, E_NOINTERFACE for another iid.
  HRESULT getUIObjectOf(HWND owner, const std::vector<ItemIdList>& items, const com::IID& iid, void** out) const;

 private:
  ShellFolder() = default;
  explicit ShellFolder(ItemIdList location) : m_location(std::move(location)) {}
  ItemIdList m_location;
};

// Special folders (CSIDL numbers) and where they lie on the machine (README).
namespace csidl {
inline constexpr int kDesktop = 0x0000, kPersonal = 0x0005, kDesktopDirectory = 0x0010, kAppData = 0x001A,
                     kWindows = 0x0024, kSystem = 0x0025, kProgramFiles = 0x0026;
}
// The folder's path; kInvalidParameter for a number not listed (the desktop itself has no path
// here: its files are those of kDesktopDirectory).
Result<std::string> specialFolderPath(int csidl);
// The folder's list (the desktop's is the empty list); the folder is made when missing.
Result<ItemIdList> specialFolderLocation(int csidl);

// A shortcut: the target path and what starts it.
struct Shortcut {
  std::string target;  // a Windows path, 1 to 259 bytes
  std::string arguments;
  std::string workingFolder;
  std::string description;
  uint16_t showCommand = 1;
  bool operator==(const Shortcut&) const = default;
};
inline constexpr size_t kMaxShortcutFile = 4096;
// The file's bytes; ERROR_INVALID_DATA for anything not exactly a shortcut of version 1.
Result<Shortcut> readShortcut(std::span<const uint8_t> bytes);
// kInvalidParameter for fields that do not fit the format.
Result<std::vector<uint8_t>> writeShortcut(const Shortcut& shortcut);

// The shell-link object (IShellLink with IPersistFile) over a shortcut file.
class ShellLink {
 public:
  // Load (read mode) of a Windows path: the failure as an HRESULT (a malformed file or one
  // larger than kMaxShortcutFile: ERROR_INVALID_DATA).
  HRESULT load(std::string_view windowsPath);
  HRESULT save(std::string_view windowsPath) const;
  // Resolve: S_OK when the target exists, the HRESULT of kFileNotFound when it does not (the
  // machine keeps no record of moved files to look it up by); E_FAIL before a load.
  HRESULT resolve(HWND owner, uint32_t flags);
  // GetPath into a buffer of size characters: the target cut to size - 1; E_FAIL before a load,
  // the HRESULT of kInvalidParameter for no buffer.
  HRESULT getPath(char* out, int size) const;
  const Shortcut& shortcut() const { return m_shortcut; }
  void setShortcut(Shortcut s) {
    m_shortcut = std::move(s);
    m_loaded = true;
  }

 private:
  Shortcut m_shortcut;
  bool m_loaded = false;
};

// Resolve flags.
namespace slr {
inline constexpr uint32_t kNoUi = 0x0001, kUpdate = 0x0004, kNoSearch = 0x0010;
}

}  // namespace plat::shell
