// The user-interface objects of file-system items that a folder hands out: their context menu
// (the verbs of their class, Cut, Copy, Delete, Rename and Properties) and their data object
// (CF_HDROP).
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "item_dialogs.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/ole.h"
#include "plat/registry.h"
#include "plat/shell.h"
#include "plat/shell_namespace.h"
#include "plat/shellapi.h"
#include "plat/win32.h"

namespace plat::shell {
namespace {

using com::E_INVALIDARG;
using com::E_NOINTERFACE;
using com::E_POINTER;
using com::IID;
using ns::CMINVOKECOMMANDINFO;
using ns::HMENU;
using ns::IContextMenu;

// A key that cannot be opened gives nullopt. The caller must still check for an empty result,
// since a key can exist with an empty default value.
std::optional<std::string> classesDefault(const std::string& key) {
  RegKey k;
  if (k.open(HKEY_CLASSES_ROOT, key) != err::kSuccess)
    return std::nullopt;
  return k.readString("");
}

// The class of a file's extension (HKCR\.ext default value); nullopt without one.
std::optional<std::string> classOfFile(const std::string& path) {
  // The last dot counts only when it comes after the last backslash. "C:\a.b\readme" has its dot
  // in the folder name and so has no class, while "C:\a\x.txt" looks up ".txt".
  const size_t slash = path.rfind('\\');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::nullopt;
  auto cls = classesDefault(path.substr(dot));
  if (!cls || cls->empty())
    return std::nullopt;
  return cls;
}

// A path whose attributes cannot be read counts as no folder, so commandsOf goes on to look for
// its class by extension alone.
bool isFolder(const std::string& path) {
  const auto a = files::attributes(Machine::current().pathFromWindows(path));
  return a && (*a & files::kAttributeDirectory);
}

struct Command {
  std::string verb;  // a verb of the class, or "cut", "copy", "delete", "rename", "properties"
  std::string text;  // menu text
  // Decides how InvokeCommand runs the entry: true goes to ShellExecuteEx, false to the built-in
  // handling. It is tested before the verb's text, so a class verb that happens to be called
  // "delete" is still executed as a class verb.
  bool classVerb = false;
  bool isDefault = false;
};

// The menu text of a class verb: the verb key's default value, else the usual names of the
// common verbs, else the verb itself.
std::string verbText(const std::string& cls, const std::string& verb) {
  // An empty default value is treated like a missing one and falls through to the usual names.
  if (auto t = classesDefault(cls + "\\shell\\" + verb); t && !t->empty())
    return *t;
  if (equalNoCase(verb, "open"))
    return "&Open";
  if (equalNoCase(verb, "print"))
    return "&Print";
  if (equalNoCase(verb, "edit"))
    return "&Edit";
  return verb;
}

// The commands of the items: the class verbs of the first one (when it is a file with a class),
// the default verb first; then Cut, Copy and, for items that are no drive roots, Delete; Rename
// for one such item (offered when the caller can rename); Properties.
std::vector<Command> commandsOf(const std::vector<std::string>& paths) {
  std::vector<Command> out;
  const std::string& first = paths.front();
  if (!isFolder(first)) {
    if (auto cls = classOfFile(first)) {
      RegKey shellKey;
      if (shellKey.open(HKEY_CLASSES_ROOT, *cls + "\\shell") == err::kSuccess) {
        const std::vector<std::string> verbs = shellKey.subKeyNames();
        std::string chosen = shellKey.readString("").value_or("");
        if (chosen.empty() || std::none_of(verbs.begin(), verbs.end(), [&](auto& v) { return equalNoCase(v, chosen); }))
          chosen = std::any_of(verbs.begin(), verbs.end(), [](auto& v) { return equalNoCase(v, "open"); })
                       ? "open"
                       : (verbs.empty() ? "" : verbs.front());
        for (const std::string& v : verbs) {
          Command c{v, verbText(*cls, v), true, equalNoCase(v, chosen)};
          if (c.isDefault)
            out.insert(out.begin(), std::move(c));
          else
            out.push_back(std::move(c));
        }
      }
    }
  }
  out.push_back({"cut", "Cu&t"});
  out.push_back({"copy", "&Copy"});
  const bool anyRoot = std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.size() <= 3; });
  if (!anyRoot)
    out.push_back({"delete", "&Delete"});
  if (!anyRoot && paths.size() == 1)
    out.push_back({"rename", "Rena&me"});
  out.push_back({"properties", "P&roperties"});
  return out;
}

// Copies the drop block into a vector and frees the global memory at once, so callers hold plain
// bytes and have no handle to release.
std::vector<uint8_t> dropFilesBytes(const std::vector<std::string>& paths) {
  const ole::HDROP drop = ole::makeDropFiles(paths, {});
  std::vector<uint8_t> bytes = ole::globalBytes(drop);
  (void)ole::GlobalFree(drop);
  return bytes;
}

class ItemContextMenu final : public com::RefCounted<ItemContextMenu, IContextMenu, ns::IID_IContextMenu> {
 public:
  // m_commands is computed from m_paths after the move, which works because members are
  // initialised in declaration order: m_paths must stay declared before m_commands.
  ItemContextMenu(HWND owner, std::vector<std::string> paths)
      : m_owner(owner), m_paths(std::move(paths)), m_commands(commandsOf(m_paths)) {}

  HRESULT QueryContextMenu(HMENU menu, UINT position, UINT first, UINT last, UINT flags) override {
    if (!menu || first > last)
      return E_INVALIDARG;
    std::vector<ui::MenuItem> items = menu->items();
    std::vector<ui::MenuItem> added;
    UINT used = 0;
    for (size_t i = 0; i < m_commands.size(); ++i) {
      const Command& c = m_commands[i];
      if ((flags & ns::CMF_DEFAULTONLY) && !c.isDefault)
        continue;
      if (c.verb == "rename" && (flags & ns::CMF_CANRENAME) == 0)
        continue;
      if (first + i > last)
        break;
      // Separators part the class verbs, the clipboard commands, Delete and Rename, and
      // Properties.
      if (!added.empty() && (c.verb == "cut" || c.verb == "delete" || c.verb == "properties"))
        added.push_back({});
      ui::MenuItem item;
      item.id = int(first + i);
      item.text = c.text;
      item.state = c.isDefault ? ui::mf::kDefault : 0u;
      added.push_back(std::move(item));
      used = UINT(i + 1);
    }
    items.insert(items.begin() + std::min<size_t>(position, items.size()), added.begin(), added.end());
    *menu = ui::Menu(std::move(items));
    return HRESULT(used & 0xFFFF);
  }

  HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override {
    if (!info || info->cbSize < 36)
      return E_INVALIDARG;
    const Command* c = nullptr;
    const uintptr_t verb = reinterpret_cast<uintptr_t>(info->lpVerb);
    if (verb >> 16 == 0) {
      if (verb < m_commands.size())
        c = &m_commands[verb];
    } else {
      for (const Command& each : m_commands)
        if (equalNoCase(each.verb, info->lpVerb))
          c = &each;
    }
    if (!c)
      return E_INVALIDARG;
    const HWND owner = info->hwnd ? info->hwnd : m_owner;
    if (c->classVerb) {
      for (const std::string& path : m_paths) {
        SHELLEXECUTEINFO run;
        run.hwnd = owner;
        run.lpVerb = c->verb.c_str();
        run.lpFile = path.c_str();
        run.lpParameters = info->lpParameters;
        run.lpDirectory = info->lpDirectory;
        run.nShow = info->nShow;
        if (!ShellExecuteEx(&run))
          return hresultFromWin32(lastError() ? lastError() : err::kGenFailure);
      }
      return S_OK;
    }
    if (c->verb == "properties")
      return showItemProperties(owner, m_paths) ? S_OK : E_INVALIDARG;
    if (c->verb == "rename") {
      const uint32_t e = renameItem(owner, m_paths.front());
      return e == err::kSuccess ? S_OK : hresultFromWin32(e);
    }
    if (c->verb == "delete") {
      std::string list;
      for (const std::string& path : m_paths)
        list.append(path).push_back('\0');
      list.push_back('\0');
      SHFILEOPSTRUCT op;
      op.hwnd = owner;
      op.wFunc = FO_DELETE;
      op.pFrom = list.data();
      op.fFlags = FOF_ALLOWUNDO;
      return hresultFromWin32(uint32_t(SHFileOperation(&op)));
    }
    // Cut and Copy: the items' file list on the clipboard, with the effect a paste is to have.
    std::vector<uint8_t> effect(4);
    storeLe32(effect.data(), c->verb == "cut" ? ole::DROPEFFECT_MOVE : ole::DROPEFFECT_COPY);
    ole::IDataObject* data = ole::createDataObject(
        {{ole::CF_HDROP, dropFilesBytes(m_paths)}, {ole::RegisterClipboardFormat("Preferred DropEffect"), effect}});
    const HRESULT hr = ole::OleSetClipboard(data);
    data->Release();
    return hr;
  }

  HRESULT GetCommandString(uintptr_t command, UINT type, UINT*, char* out, UINT max) override {
    if (command >= m_commands.size())
      return E_INVALIDARG;
    if (type == kGcsValidate)
      return S_OK;
    if (type != kGcsVerb)
      return E_INVALIDARG;
    if (!out || max == 0)
      return E_POINTER;
    const std::string& verb = m_commands[command].verb;
    // One byte is kept for the terminator, so "delete" with max = 4 yields "del". The check for
    // max == 0 above keeps the subtraction from wrapping.
    const size_t n = std::min<size_t>(verb.size(), max - 1);
    std::memcpy(out, verb.data(), n);
    out[n] = '\0';
    return S_OK;
  }

 private:
  static constexpr UINT kGcsVerb = 0, kGcsValidate = 2;
  HWND m_owner;
  std::vector<std::string> m_paths;
  std::vector<Command> m_commands;
};

}  // namespace

HRESULT ShellFolder::getUIObjectOf(HWND owner, const std::vector<ItemIdList>& items, const com::IID& iid,
                                   void** out) const {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (items.empty())
    return E_INVALIDARG;
  std::vector<std::string> paths;
  for (const ItemIdList& item : items) {
    // An item must be a direct child of this folder; a list of two or more levels is refused.
    if (item.size() != 1)
      return E_INVALIDARG;
    auto absolute = m_location.append(item);
    const auto path = absolute ? pathOf(*absolute) : std::nullopt;
    // One item that has no path or no readable attributes fails the whole request, so no object is
    // made for a part of the selection.
    if (!path || !files::attributes(Machine::current().pathFromWindows(*path)))
      return E_INVALIDARG;
    // A drive's list names its root.
    paths.push_back(path->size() == 2 && (*path)[1] == ':' ? *path + "\\" : *path);
  }
  // The new object starts with a count of one and that reference passes to the caller, so no
  // AddRef is needed here.
  if (iid == ns::IID_IContextMenu) {
    *out = static_cast<IContextMenu*>(new ItemContextMenu(owner, std::move(paths)));
    return S_OK;
  }
  if (iid == ole::IID_IDataObject) {
    *out = ole::createDataObject({{ole::CF_HDROP, dropFilesBytes(paths)}});
    return S_OK;
  }
  return E_NOINTERFACE;
}

}  // namespace plat::shell
