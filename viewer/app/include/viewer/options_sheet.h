// The viewer's Options sheet: one page, "Viewer" (dialog 1007), and the sheet's check box "Save
// settings as default" (control 5000).
#pragma once

#include "plat/window.h"
#include "viewer/viewer_options.h"

namespace viewer {

inline constexpr int kSaveDefaultCheck = 5000;

// Runs the sheet over the options: 0 cancelled (the options as they were), 1 applied, 2 applied
// with "Save settings as default" checked.
int ShowOptionsSheet(ViewerOptions& options, plat::HWND owner);

}  // namespace viewer
