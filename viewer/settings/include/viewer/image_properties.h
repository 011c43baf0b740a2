// The image properties sheet: one page, "Image properties" (dialog 1029), about the current image
// file: path, format, size, colours, pages, file size, the uncompressed size and the ratio.
#pragma once

#include <string>

#include "plat/ui_model.h"
#include "plat/window.h"
#include "viewer/folder.h"
#include "viewer/plugin_manager.h"

namespace viewer {

inline constexpr int IDD_IMAGE_PROPERTIES = 1029;
namespace props_ctl {
inline constexpr int kWidth = 476, kHeight = 477, kColours = 478, kPages = 479, kFormat = 480, kFileSize = 481,
                     kUncompressed = 482, kRatio = 483, kPath = 486, kRatioLabel = 1074, kUncompressedLabel = 1075;
}
inline constexpr const char* kPropertiesCaption = "Properties";  // string 203

// False at once for an empty list; otherwise runs the sheet on the first entry (its full path,
// its image and its file size) and returns true.
bool ShowImageProperties(PlugInManager& plugins, const std::string& instance, plat::HWND owner, DirTable& entries);

void addPropertiesResources(plat::ui::ResourceTable* table);

}  // namespace viewer
