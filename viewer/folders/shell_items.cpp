// Item-id lists and shortcuts for the viewer's folders and file lists.
#include "viewer/shell_items.h"

namespace viewer {

namespace shell = plat::shell;

namespace {
constexpr int kPathChars = 260;
}  // namespace

// The last pointer may be null when just the parent is wanted. It must not point at list itself,
// because it is written before the parent is taken.
ItemIdList SplitLastItem(const ItemIdList& list, ItemIdList* last) {
  if (last)
    *last = list.lastItem();
  return list.parent();
}

std::optional<ItemIdList> ParsePath(std::string_view path) {
  auto list = ShellFolder::desktop().parseDisplayName(path);
  if (!list)
    return std::nullopt;
  return std::move(*list);
}

std::optional<ItemIdList> ParseInFolder(const ShellFolder& folder, std::string_view name) {
  auto list = folder.parseDisplayName(name);
  if (!list)
    return std::nullopt;
  return std::move(*list);
}

std::optional<ShellFolder> BindToFolder(const ItemIdList& list) {
  const ShellFolder desktop = ShellFolder::desktop();
  auto folder = desktop.bindToObject(list);
  if (folder)
    return std::move(*folder);
  // A list that names the desktop itself may fail to bind through the desktop, so it is compared
  // with the desktop's own location before giving up.
  if (list == desktop.location())
    return desktop;
  return std::nullopt;
}

std::optional<ShellFolder> ShellFolderOfPath(std::string_view path) {
  auto list = ParsePath(path);
  if (!list)
    return std::nullopt;
  return BindToFolder(*list);
}

shell::HRESULT ResolveShortcut(plat::HWND owner, std::string_view shortcutPath, std::string& out, uint32_t resolveFlags,
                               bool resolve) {
  out.clear();
  shell::ShellLink link;
  shell::HRESULT hr = link.load(shortcutPath);
  if (!shell::failed(hr) && resolve)
    hr = link.resolve(owner, resolveFlags);
  char path[kPathChars];
  // Each step runs only if the one before it succeeded, so hr keeps the first failure and path is
  // not read until getPath has filled it. On failure the caller gets an empty out.
  if (!shell::failed(hr))
    hr = link.getPath(path, kPathChars);
  if (shell::failed(hr))
    return hr;
  out = path;
  return hr;
}

}  // namespace viewer
