// The windows of the items' context menu: the property sheet and the Rename dialog.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/ui_model.h"
#include "plat/window.h"

namespace plat::shell {

inline constexpr uint32_t kErrorCancelled = 1223;

namespace general_ids {
inline constexpr int kName = 101, kType = 102, kLocation = 103, kSize = 104, kReadOnly = 105, kArchive = 106;
}
namespace rename_ids {
inline constexpr int kName = 101;
}

// "<name> Properties" for one item, "Properties" for several.
std::string itemPropertiesCaption(const std::vector<std::string>& paths);
ui::DialogTemplate itemGeneralPage();
ui::DialogTemplate renameDialog();

// The items' property sheet, modal: the General page; OK or Apply sets or clears the read-only
// attribute of every item when its box changed. False for no items.
bool showItemProperties(HWND owner, const std::vector<std::string>& paths);
// The Rename dialog over one item: OK renames it in its folder (a name the file system does not
// take, or a failed rename, is told and the dialog stays). ERROR_SUCCESS once renamed (or the
// name kept), ERROR_CANCELLED when cancelled.
uint32_t renameItem(HWND owner, const std::string& path);

}  // namespace plat::shell
