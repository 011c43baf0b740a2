// The viewer's window routines: placements kept in the registry, centring, children, styles,
// menus, cursors and toolbar buttons; message boxes and formats from string resources; debug
// lines. Windows are those of the user-interface model (plat/ui_model.h); an instance is the
// resource component whose string table (plat::ui::registerResources) holds the texts.
#pragma once

#include <plat/ui_model.h>
#include <plat/window.h>

#include <cstdint>
#include <string>

namespace viewer {

// The window's placement as the 44-byte value under HKEY_CURRENT_USER\subkey; false when the
// key cannot be made or the window is gone.
bool SaveWindowPlacement(const char* subkey, const char* valueName, plat::HWND window);
// Puts the window where the stored placement says, a stored minimised state shown normally and
// any show command but SW_SHOWDEFAULT taking the stored one's place; returns the stored show
// command. Without a stored placement (or with one that is not a whole 44-byte record): shows
// the window with the show command and returns it.
int RestoreWindowPlacement(const char* subkey, const char* valueName, plat::HWND window, int showCommand);
// Centres the window over another (0: its parent; the screen for no window or a minimised
// one), kept inside the screen.
void CenterWindow(plat::HWND window, plat::HWND over = 0);
// Sends the message to every child window (and their children).
void BroadcastToChildren(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
// The screen's depth with 15 reported as 16 and above 24 as 24.
int DisplayBitsPerPixel();
// The window style with the mask bits replaced by bits.
void SetStyleBits(plat::HWND window, uint32_t mask, uint32_t bits);
// LVM_SETEXTENDEDLISTVIEWSTYLE: the list view's extended style with the bits added; false for
// no list view.
bool AddListViewExStyle(plat::ui::Control* list, uint32_t bits);
// Drops separators that end or start the menu or follow another separator.
void RemoveExtraSeparators(plat::ui::Menu& menu);
// Sets the saved cursor again, or the standard arrow when none was saved.
void RestoreCursor(plat::ui::HCURSOR saved);
// Moves the cursor to the centre of the command's toolbar button; false without that button.
bool ToolbarButtonCenterCursor(plat::HWND toolbar, int command);
bool IsCursorOverButton(plat::HWND toolbar, int command);

// Message boxes with texts of 255 and captions of 79 characters at most from the instance's
// string table (a missing string reads as empty); the box's answer.
int MessageFromString(const char* instance, plat::HWND owner, int textId, const char* caption, uint32_t type);
int MessageWithCaptionId(const char* instance, plat::HWND owner, const char* text, int captionId, uint32_t type);
int MessageFromStrings(const char* instance, plat::HWND owner, int textId, int captionId, uint32_t type);
// The string resource (255 characters at most) as a printf format of the arguments, into out;
// out is left as it was when the string is missing.
void FormatString(std::string& out, const char* instance, int stringId, ...);
// The system text of the last error in a box with an information icon, captioned with string
// captionId; false (and nothing shown) when the system has no text.
bool ShowLastErrorWithCaptionId(const char* instance, plat::HWND owner, int captionId);

// Debug lines, through the suite's trace facility (every module, level 1): the formatted text
// (4,095 characters at most), and for TraceLastError followed by " : " and the system text of
// the last error.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TraceLastError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace viewer
