// The viewer's window, message-box and debug-line routines.
#include "viewer/window_util.h"

#include <plat/registry.h>
#include <plat/ui.h>
#include <plat/win32.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "svbase_trace.h"

namespace viewer {

namespace ui = plat::ui;

namespace {

constexpr size_t kTextChars = 256;    // message texts and formats, with their NUL
constexpr size_t kCaptionChars = 80;  // captions, with their NUL
constexpr size_t kTraceChars = 4096;  // debug lines, with their NUL

// The string resource cut as a buffer of capacity characters would hold it; nothing when the
// instance or the string is missing.
std::optional<std::string> resourceString(const char* instance, int id, size_t capacity) {
  auto s = ui::loadString(instance ? instance : "", id);
  // One character is kept back for the NUL: with a capacity of 256, a text of 300 is cut to 255.
  if (s && s->size() >= capacity)
    s->resize(capacity - 1);
  return s;
}

// Text beyond capacity - 1 characters is cut, and a formatting error gives an empty string. The
// argument list is used up here, so the caller may only end it afterwards.
std::string formatV(const char* format, va_list args, size_t capacity) {
  std::vector<char> buf(capacity);
  const int n = std::vsnprintf(buf.data(), buf.size(), format, args);
  return n < 0 ? std::string() : std::string(buf.data());
}

// The finished text is passed as an argument, not as the format, so percent signs in it are
// printed as they are.
void debugLine(const std::string& text) { SV_TRACE(SVBASE_TRACE_ALL, 1, "%s", text.c_str()); }

// A popup can have id 0 too; its children tell it apart.
bool isSeparator(const ui::MenuItem& item) { return item.id == 0 && item.items.empty(); }

}  // namespace

bool SaveWindowPlacement(const char* subkey, const char* valueName, plat::HWND window) {
  // Read before the registry is touched, so a failure here creates no key.
  const auto placement = ui::getWindowPlacement(window);
  if (!placement)
    return false;
  plat::RegKey key;
  if (key.create(plat::HKEY_CURRENT_USER, subkey, plat::access::kKeyWrite) != plat::err::kSuccess)
    return false;
  return key.writeBinary(valueName, placement->toBytes()) == plat::err::kSuccess;
}

// Applies the stored placement, or only shows the window when the key, the value or a readable
// record is missing. Returns the show command as stored, so the caller can learn that the window
// was saved minimized even though it is not restored that way.
int RestoreWindowPlacement(const char* subkey, const char* valueName, plat::HWND window, int showCommand) {
  plat::RegKey key;
  std::optional<ui::WindowPlacement> stored;
  if (key.open(plat::HKEY_CURRENT_USER, subkey) == plat::err::kSuccess)
    if (auto bytes = key.readBinary(valueName))
      stored = ui::WindowPlacement::fromBytes(*bytes);
  if (!stored) {
    ui::showWindow(window, showCommand);
    return showCommand;
  }
  // Taken before the changes below, because it is the return value.
  const int storedShow = int(stored->showCmd);
  if (storedShow == ui::sw::kShowMinimized || storedShow == ui::sw::kMinimize)
    stored->showCmd = ui::sw::kShowNormal;
  // Comes after the minimized case so that an explicit command wins over it: a record saved
  // minimized with kShowMaximized opens maximized, and with kShowDefault it opens normal.
  if (showCommand != ui::sw::kShowDefault)
    stored->showCmd = uint32_t(showCommand);
  ui::setWindowPlacement(window, *stored);
  return storedShow;
}

void CenterWindow(plat::HWND window, plat::HWND over) {
  const auto rect = ui::windowRect(window);
  if (!rect)
    return;
  if (over == 0)
    over = ui::parentOf(window);
  const ui::Screen screen = ui::screen();
  // The whole screen is the fallback, used when there is no window to centre over, when that
  // window is minimized, or when its rectangle cannot be read.
  plat::gdi::Rect area{0, 0, screen.width, screen.height};
  if (over != 0 && !ui::isIconic(over))
    if (auto r = ui::windowRect(over))
      area = *r;
  // In 64 bits, so that no rectangle of the model overflows the sums.
  const int64_t width = rect->width(), height = rect->height();
  // Works on one axis. For an area from 100 to 501 and a size of 101, the middle is 300 and half
  // the size, rounded up, is 51, giving 249.
  const auto place = [](int64_t low, int64_t high, int64_t size, int64_t screenSize) {
    const int64_t at = (low + high) / 2 - (size + 1) / 2;
    const int64_t span = screenSize - (size + 1);
    // A window larger than the screen makes span negative, and std::clamp needs its lower bound
    // not to exceed the upper, so that case is settled first as 0.
    return int32_t(span < 0 ? 0 : std::clamp<int64_t>(at, 0, span));
  };
  const int32_t x = place(area.left, area.right, width, screen.width);
  const int32_t y = place(area.top, area.bottom, height, screen.height);
  // The zero width and height are ignored because of kNoSize.
  ui::setWindowPos(window, x, y, 0, 0, ui::swp::kNoSize | ui::swp::kNoZOrder | ui::swp::kNoActivate);
}

void BroadcastToChildren(plat::HWND window, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) {
  ui::enumChildWindows(window, [&](plat::HWND child) {
    plat::SendMessage(child, message, wParam, lParam);
    // Returning true keeps the enumeration going.
    return true;
  });
}

int DisplayBitsPerPixel() {
  const int bits = int(ui::screen().bitsPerPixel);
  if (bits == 15)
    return 16;
  return std::min(bits, 24);
}

void SetStyleBits(plat::HWND window, uint32_t mask, uint32_t bits) {
  ui::setWindowStyle(window, (ui::windowStyle(window) & ~mask) | (bits & mask));
}

bool AddListViewExStyle(ui::Control* list, uint32_t bits) {
  // The style bits have their meaning only for a list view, so other kinds are refused unchanged.
  if (!list || list->kind != ui::ControlKind::kListView)
    return false;
  list->extendedStyle |= bits;
  return true;
}

void RemoveExtraSeparators(ui::Menu& menu) {
  // Runs from the end so that a removal shifts only items already visited. In {open, sep, sep,
  // save} the second separator stays because save follows it, and the first then goes because a
  // separator follows it.
  for (size_t i = menu.items().size(); i-- > 0;) {
    const auto& items = menu.items();
    if (!isSeparator(items[i]))
      continue;
    if (i + 1 == items.size() || i == 0 || isSeparator(items[i + 1]))
      menu.removeAt(i);
  }
}

void RestoreCursor(ui::HCURSOR saved) { ui::setCursor(saved ? saved : ui::kIdcArrow); }

namespace {
// Turns a command into a button index, then into a rectangle in the toolbar's client area, and
// moves both corners to screen coordinates. An unknown command ends as nothing when no rectangle
// comes back, so both callers return false.
std::optional<plat::gdi::Rect> buttonOnScreen(plat::HWND toolbar, int command) {
  const int index = ui::toolbarCommandToIndex(toolbar, command);
  const auto r = ui::toolbarItemRect(toolbar, index);
  if (!r)
    return std::nullopt;
  const auto topLeft = ui::clientToScreen(toolbar, {r->left, r->top});
  const auto bottomRight = ui::clientToScreen(toolbar, {r->right, r->bottom});
  if (!topLeft || !bottomRight)
    return std::nullopt;
  return plat::gdi::Rect{topLeft->x, topLeft->y, bottomRight->x, bottomRight->y};
}
}  // namespace

bool ToolbarButtonCenterCursor(plat::HWND toolbar, int command) {
  const auto r = buttonOnScreen(toolbar, command);
  if (!r)
    return false;
  // The sum is taken in 64 bits because two large 32-bit coordinates could overflow before the
  // halving.
  ui::setCursorPos(int32_t((int64_t(r->left) + r->right) / 2), int32_t((int64_t(r->top) + r->bottom) / 2));
  return true;
}

bool IsCursorOverButton(plat::HWND toolbar, int command) {
  const auto r = buttonOnScreen(toolbar, command);
  if (!r)
    return false;
  const auto p = ui::cursorPos();
  // Right and bottom lie outside the button, so a point on the shared edge of two neighbours
  // belongs to just one.
  return p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

// A missing text still shows the box, only empty, so the caller always gets an answer from
// MessageBox.
int MessageFromString(const char* instance, plat::HWND owner, int textId, const char* caption, uint32_t type) {
  const std::string text = resourceString(instance, textId, kTextChars).value_or("");
  return plat::MessageBox(owner, text.c_str(), caption, type);
}

int MessageWithCaptionId(const char* instance, plat::HWND owner, const char* text, int captionId, uint32_t type) {
  const std::string caption = resourceString(instance, captionId, kCaptionChars).value_or("");
  return plat::MessageBox(owner, text, caption.c_str(), type);
}

int MessageFromStrings(const char* instance, plat::HWND owner, int textId, int captionId, uint32_t type) {
  const std::string text = resourceString(instance, textId, kTextChars).value_or("");
  return MessageWithCaptionId(instance, owner, text.c_str(), captionId, type);
}

void FormatString(std::string& out, const char* instance, int stringId, ...) {
  const auto format = resourceString(instance, stringId, kTextChars);
  // Without a format the caller's string is left untouched.
  if (!format)
    return;
  va_list args;
  va_start(args, stringId);
  // The first vsnprintf only measures and uses up its list, so it works on a copy and leaves args
  // for the second.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format->c_str(), copy);
  va_end(copy);
  if (n >= 0) {
    // Formatting goes to a separate buffer, so an argument may point into out, which is replaced
    // only afterwards.
    std::vector<char> buf(size_t(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format->c_str(), args);
    out.assign(buf.data(), size_t(n));
  }
  va_end(args);
}

bool ShowLastErrorWithCaptionId(const char* instance, plat::HWND owner, int captionId) {
  // The error code is read before any other call here can replace it. Without a system text for
  // it, no box is shown and the result is false.
  const auto text = plat::systemMessageText(plat::lastError());
  if (!text)
    return false;
  const std::string caption = resourceString(instance, captionId, kCaptionChars).value_or("");
  plat::MessageBox(owner, text->c_str(), caption.c_str(), plat::mb::kIconAsterisk);
  return true;
}

void Trace(const char* format, ...) {
  // Checked first so that no text is formatted while tracing is off.
  if (!SV_TRACING(SVBASE_TRACE_ALL, 1))
    return;
  va_list args;
  va_start(args, format);
  const std::string text = formatV(format, args, kTraceChars);
  va_end(args);
  debugLine(text);
}

void TraceLastError(const char* format, ...) {
  // Saved on entry, since the tracing check and the formatting may change the last error.
  const uint32_t error = plat::lastError();
  if (!SV_TRACING(SVBASE_TRACE_ALL, 1))
    return;
  va_list args;
  va_start(args, format);
  std::string text = formatV(format, args, kTraceChars);
  va_end(args);
  text += " : ";
  text += plat::systemMessageText(error).value_or("");
  debugLine(text);
}

}  // namespace viewer
