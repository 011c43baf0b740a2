// The viewer's item-id list and shortcut routines over the machine's shell (plat/shell.h).
// Lists are values and free themselves with their owner.
#pragma once

#include <plat/shell.h>

#include <optional>
#include <string>
#include <string_view>

namespace viewer {

using plat::shell::ItemIdList;
using plat::shell::ShellFolder;

// A copy of the list without its last item; *last (when asked) a copy of that item alone.
ItemIdList SplitLastItem(const ItemIdList& list, ItemIdList* last);
// The absolute list of an existing path, parsed by the desktop folder; nullopt otherwise.
std::optional<ItemIdList> ParsePath(std::string_view path);
// The relative list of an entry of the folder; nullopt when it has none of that name.
std::optional<ItemIdList> ParseInFolder(const ShellFolder& folder, std::string_view name);
// The folder of an absolute list: the desktop itself for the desktop's own list, nullopt when
// the list names no folder.
std::optional<ShellFolder> BindToFolder(const ItemIdList& list);
std::optional<ShellFolder> ShellFolderOfPath(std::string_view path);

// Loads the shortcut, resolves it when asked and gives its target (259 characters at most) in
// out; on any failure out is emptied and the failure returned.
plat::shell::HRESULT ResolveShortcut(plat::HWND owner, std::string_view shortcutPath, std::string& out,
                                     uint32_t resolveFlags, bool resolve);

}  // namespace viewer
