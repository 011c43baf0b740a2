// The user-interface objects a folder hands out for its items, made by their own sources.
#pragma once

#include <string>
#include <vector>

#include "plat/ole.h"
#include "plat/shell_namespace.h"
#include "surface_internal.h"

namespace svhub4::surface {

class CShellFolder;

// Each returns the new object with one reference, or null when memory runs out. The lists are
// single elements of the folder, checked.
plat::shell::ns::IContextMenu* newContextMenu(CShellFolder* folder, const std::vector<ItemIdList>& items);
plat::ole::IDataObject* newDataObject(CShellFolder* folder, const std::vector<ItemIdList>& items);
plat::ole::IDropTarget* newDropTarget(CShellFolder* folder);
IUnknown* newExtractIcon(ItemIdList absolute);
// The view's hold on a context menu it got from its folder: the item clicked and the view mode.
void setContextMenuData(plat::shell::ns::IContextMenu* menu, const ItemIdList& current, uint32_t viewMode);

// Text as wide text of the task allocator; null when memory runs out.
char16_t* wideCopy(const std::string& text);
// The string `id` with one "%s" filled.
std::string formatted(int id, const std::string& argument);
// A message box whose caption is the string `captionId` with its "%s" filled by `name`.
int boxWithNamedCaption(plat::HWND owner, const std::string& text, int captionId, const std::string& name,
                        uint32_t style);

}  // namespace svhub4::surface
