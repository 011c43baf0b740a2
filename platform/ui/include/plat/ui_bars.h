// Toolbars, rebars and image lists of the painted-window model (sv_plat_ui_paint): window classes
// that paint themselves into their surfaces, as the status bar (plat/ui_paint.h) does, and tell
// their parent what happens through kCommand and kWmNotify.
//
// Structures go by pointer in lParam, valid during the call, as the status bar's do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/ui_paint.h"

namespace plat::ui {

// ---- notifications ----

// WM_NOTIFY: wParam the control id, lParam an NmHdr* (or a record that starts with one).
inline constexpr UINT kWmNotify = 0x004E;
struct NmHdr {
  HWND hwndFrom = 0;
  uintptr_t idFrom = 0;
  int32_t code = 0;
};
namespace nm {
inline constexpr int32_t kClick = -2, kRClick = -5;
}

// ---- image lists ----

// An image list: images of one size, cut from bitmaps. Handles are per process; 0 is none.
using HIMAGELIST = uintptr_t;
// ImageList_Create: 0 for a size that is not positive.
HIMAGELIST imageListCreate(int32_t cx, int32_t cy);
bool imageListDestroy(HIMAGELIST list);
// ImageList_Add / ImageList_AddMasked: the bitmap cut into images of the list's width from the
// left (a rest narrower than an image is dropped); with a mask colour, its pixels are not drawn.
// Returns the index of the first image added, -1 for no list, a bitmap of another height than the
// list's or narrower than one image.
int imageListAdd(HIMAGELIST list, const gdi::Bitmap& bitmap, std::optional<gdi::COLORREF> mask = std::nullopt);
int imageListImageCount(HIMAGELIST list);
// ImageList_GetIconSize.
std::optional<gdi::Size> imageListIconSize(HIMAGELIST list);
// ImageList_Draw: the image at (x, y) of the context; with disabled, its drawn pixels in the button
// shadow colour. False for no list or image.
bool imageListDraw(HIMAGELIST list, int index, gdi::Dc& dc, int32_t x, int32_t y, bool disabled = false);

// Icons made from an image list's image (ImageList_GetIcon, drawn transparently): its picture and
// which of its pixels are transparent (the list's mask colour), row by row. Handles are per
// process; 0 is none.
using HICON = uintptr_t;
struct IconImage {
  gdi::Bitmap picture;
  std::vector<bool> transparent;
};
// 0 for no list or image.
HICON imageListGetIcon(HIMAGELIST list, int index);
std::optional<IconImage> iconImage(HICON icon);
bool destroyIcon(HICON icon);

// ---- toolbars ----

// The toolbar's window class ("ToolbarWindow32"), registered by initToolbar. Without
// ccs::kNoParentAlign it lies along the top of its parent at kCreate, kSize and tb::kAutoSize, as
// high as its buttons; in a rebar the band places it. Its buttons stand left to right from the
// top-left corner: a separator is kSeparatorWidth wide, a button its own width (TB_SETBUTTONINFO's
// size) or the button size; hidden buttons take no room. A click on an enabled button sends
// kCommand (wParam the command, lParam the toolbar) to its parent; a check button toggles first
// (a check group's button checks and unchecks the others of its group); a drop-down button sends
// tbn::kDropDown at the press instead. A right click sends nm::kRClick. With tbs::kToolTips a move
// over a button asks the parent for its tip (ttn::kNeedText). The button rectangles are the
// frame's (toolbarItemRect) as well.
inline constexpr const char* kToolbarClass = "ToolbarWindow32";
inline constexpr int32_t kSeparatorWidth = 8;
bool initToolbar();

namespace ccs {
inline constexpr uint32_t kTop = 0x1, kNoResize = 0x4, kNoParentAlign = 0x8, kAdjustable = 0x20, kNoDivider = 0x40;
}
// Toolbar styles (window style bits) and extended styles.
namespace tbs {
inline constexpr uint32_t kToolTips = 0x100, kWrapable = 0x200, kAltDrag = 0x400, kFlat = 0x800, kList = 0x1000,
                          kTransparent = 0x8000;
inline constexpr uint32_t kExDrawDdArrows = 0x1;
}  // namespace tbs
// Button styles and states.
namespace btns {
inline constexpr uint8_t kButton = 0x0, kSep = 0x1, kCheck = 0x2, kGroup = 0x4, kCheckGroup = 0x6, kDropDown = 0x8;
}
namespace tbstate {
inline constexpr uint8_t kChecked = 0x1, kPressed = 0x2, kEnabled = 0x4, kHidden = 0x8;
}

// TBBUTTON. A text is set with TB_SETBUTTONINFO.
struct TbButton {
  int32_t bitmap = 0;   // the image's index in the image list
  int32_t command = 0;  // 0 for a separator
  uint8_t state = tbstate::kEnabled;
  uint8_t style = btns::kButton;
  uintptr_t data = 0;
  intptr_t string = 0;
};

// TBBUTTONINFO and its mask.
namespace tbif {
inline constexpr uint32_t kImage = 0x1, kText = 0x2, kState = 0x4, kStyle = 0x8, kLParam = 0x10, kCommand = 0x20,
                          kSize = 0x40, kByIndex = 0x80000000;
}
struct TbButtonInfo {
  uint32_t mask = 0;
  int32_t command = 0;
  int32_t image = 0;
  uint8_t state = 0;
  uint8_t style = 0;
  uint16_t cx = 0;
  uintptr_t data = 0;
  char* text = nullptr;  // set: the text; get: a buffer of textMax bytes
  int32_t textMax = 0;
};

// Toolbar messages. By command (wParam): kEnableButton, kCheckButton, kPressButton, kHideButton
// (lParam on or off; true when the button is there), kIsButton* (nonzero when so), kSetState
// (lParam the state), kGetState (-1 for none), kGetRect (lParam a gdi::Rect*), kGetButtonInfo and
// kSetButtonInfo (lParam a TbButtonInfo*; by index with tbif::kByIndex; the index, -1 for none).
// By index: kInsertButton (lParam a TbButton*; an index at or past the end appends), kDeleteButton,
// kGetButton (lParam a TbButton*), kGetItemRect (lParam a gdi::Rect*). kAddButtons: wParam the
// count, lParam the TbButton array. kButtonCount, kCommandToIndex (-1 for none). kSetButtonSize,
// kSetBitmapSize: lParam the width in the low and the height in the high 16 bits; kGetButtonSize
// answers so. kSetImageList: lParam the list (answers the one it replaces); kGetImageList.
// kAddBitmap: lParam a const gdi::Bitmap* of images of the bitmap size (their light grey 192, 192,
// 192 not drawn), added to the toolbar's own list (answers the first index, -1 on failure). kHitTest: lParam a
// gdi::Point* in the client area; the button's index, the separator's index + 1 negated, or -1 over nothing.
// kSetExtendedStyle (lParam the style; answers the old), kGetExtendedStyle, kAutoSize.
// kCustomize: the customise dialog (below).
namespace tb {
inline constexpr UINT kEnableButton = 0x0401, kCheckButton = 0x0402, kPressButton = 0x0403, kHideButton = 0x0404,
                      kIsButtonEnabled = 0x0409, kIsButtonChecked = 0x040A, kIsButtonPressed = 0x040B,
                      kIsButtonHidden = 0x040C, kSetState = 0x0411, kGetState = 0x0412, kAddBitmap = 0x0413,
                      kAddButtons = 0x0414, kInsertButton = 0x0415, kDeleteButton = 0x0416, kGetButton = 0x0417,
                      kButtonCount = 0x0418, kCommandToIndex = 0x0419, kCustomize = 0x041B, kGetItemRect = 0x041D,
                      kButtonStructSize = 0x041E, kSetButtonSize = 0x041F, kSetBitmapSize = 0x0420, kAutoSize = 0x0421,
                      kSetImageList = 0x0430, kGetImageList = 0x0431, kGetRect = 0x0433, kGetButtonSize = 0x043A,
                      kGetButtonInfo = 0x0441, kSetButtonInfo = 0x0442, kHitTest = 0x0445, kSetExtendedStyle = 0x0454,
                      kGetExtendedStyle = 0x0455;
}

// Toolbar notifications (kWmNotify to the parent) and what they carry: NMTOOLBAR, whose item is
// the command (kDropDown) or the index (kGetButtonInfo, kQueryInsert, kQueryDelete).
namespace tbn {
inline constexpr int32_t kGetButtonInfo = -700, kBeginAdjust = -703, kEndAdjust = -704, kReset = -705,
                         kQueryInsert = -706, kQueryDelete = -707, kToolbarChange = -708, kDropDown = -710,
                         kInitCustomize = -723;
// kInitCustomize's answer that leaves out the dialog's Help button.
inline constexpr LRESULT kHideHelp = 0x1;
}  // namespace tbn
struct NmToolbar {
  NmHdr hdr;
  int32_t item = 0;
  TbButton button;
  int32_t textMax = 0;
  char* text = nullptr;  // kGetButtonInfo: the button's name, a buffer of textMax bytes
  gdi::Rect rect;        // kDropDown: the button's rectangle
};
// TTN_NEEDTEXT: idFrom is the button's command; the parent sets text (kept until the next
// request) or fills buffer.
namespace ttn {
inline constexpr int32_t kNeedText = -520;
}
struct NmTtDispInfo {
  NmHdr hdr;
  const char* text = nullptr;
  char buffer[80] = {};
};
// The tip the toolbar shows now ("" when none): asked for at a move over a button.
std::string toolTipText(HWND toolbar);

// The customise dialog (tb::kCustomize), a modal dialog of the model captioned
// kCustomizeCaption: tbn::kBeginAdjust, kInitCustomize, then the buttons the parent offers
// (kGetButtonInfo from index 0 until it answers false); the available list holds a separator and
// those offered that are not on the bar, the current list the bar's buttons. Add inserts the
// available one chosen before the current one chosen (tbn::kQueryInsert first), Remove deletes
// the current one (tbn::kQueryDelete), Move Up and Move Down move it, Reset sends tbn::kReset; each
// change sends tbn::kToolbarChange. Close ends it; tbn::kEndAdjust follows.
inline constexpr const char* kCustomizeCaption = "Customize Toolbar";
namespace customize {
inline constexpr int kAvailable = 201, kCurrent = 202, kAdd = 1006, kRemove = 1007, kMoveUp = 1008, kMoveDown = 1009,
                     kReset = 1004, kHelp = 1005, kClose = kIdCancel;
}

// ---- tooltips ----

// The tooltip control's window class ("tooltips_class32"), registered by initToolTips: a
// top-level window (owned by the window its creation names) that shows the tip of the tool the
// mouse is over. A tool is an area of a window: with ttf::kIdIsHwnd the window the id names
// (its whole client area), else the rectangle of hwnd's client area that (hwnd, id) names, as a
// dialog's control. The mouse messages of the tools' windows come relayed (tt::kRelayEvent):
// a move over a tool shows its tip at once below the mouse (the model keeps no delays), a move
// over no tool or a button's message takes it away, as tt::kPop does; while the control is not
// active (tt::kActivate with wParam 0) no tip shows. The tip window paints itself in the info
// colours: a one-pixel frame and the text in the dialog font.
inline constexpr const char* kToolTipsClass = "tooltips_class32";
bool initToolTips();

namespace ttf {
inline constexpr uint32_t kIdIsHwnd = 0x1;
}
// TOOLINFO. The tip's text: the component's string textId when textId is not 0 (the resource
// instance and MAKEINTRESOURCE of the platform), else text.
struct ToolInfo {
  uint32_t flags = 0;
  HWND hwnd = 0;
  uintptr_t id = 0;
  gdi::Rect rect;
  std::string component;
  int textId = 0;
  std::string text;
};
// Tooltip messages. kActivate: wParam on or off. kAddTool: lParam a ToolInfo* (false for a
// tool already there or no window); kDelTool, kUpdateTipText (its text fields), kNewToolRect
// (its rect) and kGetText (fills its text with the tip's, false for no tool): lParam a ToolInfo*
// naming the tool by hwnd and id. kRelayEvent: lParam the MSG* of a tool window's mouse message.
// kGetToolCount; kPop takes the tip away.
namespace tt {
inline constexpr UINT kActivate = 0x0401, kAddTool = 0x0404, kDelTool = 0x0405, kNewToolRect = 0x0406,
                      kRelayEvent = 0x0407, kGetText = 0x040B, kUpdateTipText = 0x040C, kGetToolCount = 0x040D,
                      kPop = 0x041C;
}
// The tip the control shows now: its tool and text, and where the window stands on the screen.
struct ShownTip {
  HWND hwnd = 0;
  uintptr_t id = 0;
  std::string text;
  gdi::Rect rect;
};
std::optional<ShownTip> shownTip(HWND tooltip);

// ---- rebars ----

// The rebar's window class ("ReBarWindow32"), registered by initRebar. It lies along the top of
// its parent (at kCreate and kSize), its bands in one row from the left, each a gripper of
// kRebarGripper pixels (none with rbbs::kNoGripper) and its child, placed at the band's height;
// the last band takes the rest of the width. A band with rbbs::kUseChevron whose child's ideal
// width does not fit shows a chevron of kRebarChevron pixels at its right end; a click there sends
// rbn::kChevronPushed. The rebar passes its children's kCommand and kWmNotify to its parent.
inline constexpr const char* kRebarClass = "ReBarWindow32";
inline constexpr int32_t kRebarGripper = 10, kRebarChevron = 14, kRebarBorder = 2;
bool initRebar();

namespace rbbim {
inline constexpr uint32_t kStyle = 0x1, kText = 0x4, kChild = 0x10, kChildSize = 0x20, kSize = 0x40, kBackground = 0x80,
                          kId = 0x100, kIdealSize = 0x200, kLParam = 0x400;
}
namespace rbbs {
inline constexpr uint32_t kBreak = 0x1, kHidden = 0x8, kNoGripper = 0x100, kUseChevron = 0x200;
}
// REBARBANDINFO.
struct RebarBandInfo {
  uint32_t mask = 0;
  uint32_t style = 0;
  std::string text;
  HWND child = 0;
  int32_t cxMinChild = 0, cyMinChild = 0;
  int32_t cx = 0;
  // Shown tiled behind the band; kept by the caller while the band shows it.
  const gdi::Bitmap* background = nullptr;
  uint32_t id = 0;
  int32_t cxIdeal = 0;
  uintptr_t data = 0;
};
// Rebar messages. kInsertBand: wParam the index (-1 or past the end: the last), lParam a
// RebarBandInfo*. kDeleteBand, kGetRect (lParam a gdi::Rect*, the band's rectangle),
// kGetBandInfo and kSetBandInfo (lParam a RebarBandInfo*, the fields of its mask) by index.
// kIdToIndex: wParam the band id, -1 for none. kGetBandCount, kGetBarHeight.
namespace rb {
inline constexpr UINT kInsertBand = 0x0401, kDeleteBand = 0x0402, kSetBandInfo = 0x0406, kGetRect = 0x0409,
                      kGetBandCount = 0x040C, kIdToIndex = 0x0410, kGetBarHeight = 0x041B, kGetBandInfo = 0x041D;
}
namespace rbn {
inline constexpr int32_t kChevronPushed = -831;
}
// NMREBARCHEVRON: the band and its id, the chevron's rectangle in the rebar's client area.
struct NmRebarChevron {
  NmHdr hdr;
  uint32_t band = 0;
  uint32_t id = 0;
  uintptr_t data = 0;
  gdi::Rect chevron;
};

}  // namespace plat::ui
