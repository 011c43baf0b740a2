// HTML Help (in sv_plat_ui_paint): the help viewer of compiled help files. This machine has no
// help engine, so the viewer is a painted top-level window of class "HH Parent" for each help
// file, titled with the file's name, that shows the file's name and path but none of its pages;
// the requests are kept for the process, as WinHelp's are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plat/window.h"

namespace plat {

// HtmlHelp commands.
namespace hh {
inline constexpr UINT kDisplayTopic = 0x0000, kCloseAll = 0x0012, kInitialize = 0x001C, kUninitialize = 0x001D;
}
inline constexpr char kHtmlHelpClass[] = "HH Parent";

// kDisplayTopic: file is the help file's path, optionally followed by "::/topic" and ">window";
// when the file exists, its viewer window is made (owned by owner) or, when it is open already,
// brought to the foreground, and returned; a missing file or an empty name does nothing and
// answers 0. kCloseAll closes every viewer of the process. kInitialize writes a cookie (never 0)
// to the uint32_t that data points to; kUninitialize takes it back and closes the viewers. Other
// commands answer 0. A viewer is destroyed with the thread that made it, as windows are.
HWND HtmlHelp(HWND owner, const char* file, UINT command, uintptr_t data);

namespace ui {
struct HtmlHelpRequest {
  HWND owner = 0;
  std::string file;  // as given
  UINT command = 0;
  HWND window = 0;  // the viewer a kDisplayTopic opened or brought up; 0 otherwise
  bool operator==(const HtmlHelpRequest&) const = default;
};
// The requests of this process, oldest first; and forgetting them.
std::vector<HtmlHelpRequest> htmlHelpLog();
void resetHtmlHelp();
}  // namespace ui

}  // namespace plat
