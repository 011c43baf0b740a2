// The single-instance tools of the views (options dialog, auto-forward settings, help window,
// property sheets): which window owns each open tool, kept in svhub4.ini [PopupWindowHandles]
// so that another Explorer process brings the open one to the front; and the new-fax notice's
// on/off option.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "plat/ui.h"

namespace svhub4 {

inline constexpr char kOptionsTool[] = "_SV_Options_";
inline constexpr char kForwardTool[] = "_SV_SvForward_";
inline constexpr char kHelpTool[] = "_SV_SvHelp_";

// "ShowNewFaxMessage" of Shared\Common\Options: 1 (show) when the key or the value is missing.
uint32_t GetNewFaxShowFlag();
bool SetNewFaxShowFlag(uint32_t value);

// The window number kept for a tool, 0 when none.
bool SavePopupWindowHandle(std::string_view toolName, plat::HWND window);
plat::HWND ReadPopupWindowHandle(std::string_view toolName);
// Brings to the front the first top-level dialog (of any process) owned by the window, or whose
// parent it is; false for 0 or when there is none.
bool ActivatePopupOwnedBy(plat::HWND window);

// Runs a single-instance tool: when another process or thread shows it, that one is brought to
// the front and false is returned; otherwise the owner is recorded, `run` is called and the
// record cleared again.
bool RunSingleInstanceTool(std::string_view toolName, plat::HWND owner, const std::function<void()>& run);

}  // namespace svhub4
