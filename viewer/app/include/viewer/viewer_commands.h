// The viewer frame's commands: their ids, the keys of accelerator table 211 that reach them, the
// buttons of toolbar 143 and the strings of the buttons (prompt, name, style letters, label), and
// the other resource ids of the program. One table each, read by the resources, the frame and the
// tests.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace viewer {

// The program's resource component.
inline constexpr const char* kPicdeskResources = "picdesk";

namespace cmd {
// These numbers end up outside the program: the toolbar's saved arrangement names buttons by
// command, so renumbering one would orphan it in settings already stored. Ids must also stay below
// 0x10000, since that arrangement adds 0x10000 to mark a button on the bar: kOpen is 20257 off the
// bar and 85793 on it. The label commands do not run in the order of the label modes: 20505 -
// kNoLabels gives 1, which is the mode kLabelsRight, yet 20505 is kLabelsBelow. Map them by name.
// Editor ids pass 32767, so a signed 16-bit variable would turn them negative.
inline constexpr int kOptions = 20112, kAbout = 20113, kContents = 20114, kExit = 20115, kNextFile = 20148,
                     kPrevFile = 20147, kExitOrClear = 20146, kFullScreen = 20149, kReload = 20151, kZoomIn = 20152,
                     kZoomOut = 20153, kFirstFile = 20161, kLastFile = 20162, kMinimise = 20163, kStatusBar = 20218,
                     kFirstPage = 20222, kNextPage = 20223, kPrevPage = 20224, kLastPage = 20225, kToolbar = 20231,
                     kFitImage = 20233, kFullSize = 20234, kMenuBar = 20249, kClose = 20250, kCloseAll = 20252,
                     kOpen = 20257, kPrint = 20258, kCopy = 20259, kDelete = 20261, kWallpaper = 20264,
                     kWallpaperCentred = 20265, kWallpaperTiled = 20266, kWallpaperRestore = 20267, kPrintSetup = 20276,
                     kContentsKey = 20280, kPaste = 20283, kShrinkToFit = 20318, kEnlargeToFit = 20319, kLock = 20320,
                     kSavePosition = 20321, kZoomToRect = 20335, kClearSelection = 20336, kSaveAs = 20339, kCut = 20342,
                     kPrintThumbnails = 20347, kRotate = 20352, kBackgroundTile = 20378, kAssociations = 20385,
                     kProperties = 20387, kEdit = 20419, kCustomise = 20494, kNoLabels = 20504, kLabelsBelow = 20505,
                     kLabelsRight = 20506, kConfigureEditors = 20513, kFitWidth = 20584, kFitHeight = 20585,
                     kEditorFirst = 33000, kEditorLast = 33999;
}  // namespace cmd

// The ids that have a key or a menu entry and no handler (their keys do nothing).
inline constexpr std::array<int, 15> kUnhandledCommands = {20108, 20116, 20150, 20154, 20166, 20167, 20262, 20263,
                                                           20270, 20273, 20290, 20291, 20340, 20344, 20351};

// Resources.
namespace res {
// Resource numbers are separate from command numbers, even where they look alike: 20155 and 20159
// are menus here, not commands. kToolbar is 143 here and 20231 in cmd, so write the namespace out.
// kAccelerators, kToolbar and kMenuPictures are the numbers of the tables kCommandKeys,
// kToolbar143 and kToolbar145 below.
inline constexpr int kMainMenu = 20155, kImageMenu = 109, kSelectionMenu = 20159, kToolbarMenu = 114,
                     kWallpaperMenu = 125, kAccelerators = 211, kToolbar = 143, kMenuPictures = 145, kIcon = 11,
                     kOptionsPage = 1007, kColourPopup = 5100;
// kToolbarId identifies a control, while kToolbar above is the resource its buttons come from.
// CustomToolBar::Create takes a resource id and a control id, both as int, so the compiler does
// not notice when they are swapped.
inline constexpr int kStatusBarId = 59393, kToolbarId = 59392, kRebarId = 59396, kViewPaneId = 59648,
                     kRebarBandId = 100, kAlwaysOnTop = 200;
}  // namespace res

// Strings.
namespace ids {
// String ids form their own number space: kAlwaysOnTop is 123 here but 200 in res, and opening
// both namespaces with using-directives would make the bare name ambiguous. CSorvanaApp::warn
// takes its string id as a plain int, so a command or resource id passed there by mistake still
// compiles.
inline constexpr int kAlwaysOnTop = 123, kOpenTitle = 239, kOptionsCaption = 243, kBackgroundTitle = 252,
                     kEditorPrompt = 271, kLoading = 282, kLoadedIn = 283, kSaveDefault = 287, kNothingToPrint = 509,
                     kCannotOpen = 510, kOldWindows = 511, kFewColours = 512, kCopyFailed = 515, kNoDropped = 547,
                     kIdePlugInMissing = 579, kClipboardError = 587, kPlugInFault = 605, kRegistryRoot = 702,
                     kPgjPlugInMissing = 40013, kReadOnlyRotate = 40016, kRotateCaption = 40017, kRotateFailed = 40021,
                     kCaption = 40022, kPageOf = 40024, kFrames = 40025, kMenuPromptShared = 30000;
}

// Accelerator modifiers and the keys table 211 names (virtual keys).
namespace key {
// Separate bits, so that they combine with |: kCtrl | kShift is 0xC. They have the values of
// FSHIFT, FCONTROL and FALT in a Windows accelerator, not those of the MOD_ flags used for hot
// keys.
inline constexpr uint32_t kShift = 0x4, kCtrl = 0x8, kAlt = 0x10;
// Letters and digits have no constants because their virtual key codes equal the upper-case ASCII
// characters. A lower-case letter would name another key: 'q' is 0x71, which is F2. The number
// pad's digits arrive as kNum codes only with Num Lock on; with it off the pad sends End, Page
// Down, Home and Page Up, which is why the table gives both forms the same commands.
inline constexpr uint32_t kBack = 0x08, kEnter = 0x0D, kEsc = 0x1B, kSpace = 0x20, kPageUp = 0x21, kPageDown = 0x22,
                          kEnd = 0x23, kHome = 0x24, kRight = 0x27, kDown = 0x28, kInsert = 0x2D, kNum1 = 0x61,
                          kNum3 = 0x63, kNum7 = 0x67, kNum9 = 0x69, kMultiply = 0x6A, kAdd = 0x6B, kSubtract = 0x6D,
                          kDivide = 0x6F, kF1 = 0x70, kF5 = 0x74, kPlus = 0xBB, kMinus = 0xBD, kSlash = 0xBF,
                          kBackslash = 0xDC;
}  // namespace key

// A command may have several rows, but a pair of key and modifiers occurs only once in the table;
// keep it so, or one of the two commands could not be reached. Keys without a row, such as Esc
// alone, are not turned into commands by the table.
struct CommandKey {
  // A virtual key code, not a character: '+' and '=' share kPlus and differ only in Shift.
  uint32_t key;
  // The exact set held down, 0 for none. Extra modifiers do not match, so Ctrl+Shift+C needs its
  // own row beside Ctrl+C.
  uint32_t modifiers;
  // An id from cmd, or a bare number that is also listed in kUnhandledCommands.
  int command;
};

// Accelerator table 211.
inline constexpr CommandKey kCommandKeys[] = {
    {key::kInsert, 0, cmd::kOpen},
    {'S', key::kCtrl, cmd::kSaveAs},
    {'C', key::kCtrl, cmd::kCopy},
    {'C', key::kCtrl | key::kShift, cmd::kCopy},
    {'Q', key::kCtrl, cmd::kClose},
    {'Q', key::kAlt, cmd::kClose},
    {'P', key::kCtrl, cmd::kPrint},
    {'P', key::kCtrl | key::kShift, cmd::kPrintThumbnails},
    {key::kEnter, key::kAlt, cmd::kProperties},
    {'X', key::kCtrl, cmd::kCut},
    {'V', key::kCtrl, cmd::kPaste},
    {'X', key::kAlt, cmd::kExit},
    {key::kEsc, key::kShift, cmd::kMinimise},
    {'T', key::kCtrl | key::kShift, cmd::kToolbar},
    {'B', key::kCtrl | key::kShift, cmd::kStatusBar},
    {'M', key::kCtrl | key::kShift, cmd::kMenuBar},
    {key::kPageDown, key::kShift, cmd::kNextPage},
    {key::kSpace, key::kShift, cmd::kNextPage},
    {key::kPageUp, key::kShift, cmd::kPrevPage},
    {key::kBack, key::kShift, cmd::kPrevPage},
    {key::kHome, key::kShift, cmd::kFirstPage},
    {key::kEnd, key::kShift, cmd::kLastPage},
    {key::kPageDown, 0, cmd::kNextFile},
    {key::kNum3, 0, cmd::kNextFile},
    {key::kPageUp, 0, cmd::kPrevFile},
    {key::kNum9, 0, cmd::kPrevFile},
    {key::kHome, 0, cmd::kFirstFile},
    {key::kNum7, 0, cmd::kFirstFile},
    {key::kEnd, 0, cmd::kLastFile},
    {key::kNum1, 0, cmd::kLastFile},
    {'F', key::kCtrl, cmd::kFullScreen},
    {key::kF5, 0, cmd::kReload},
    {key::kAdd, 0, cmd::kZoomIn},
    {key::kPlus, key::kShift, cmd::kZoomIn},  // '+'
    {key::kPlus, 0, cmd::kZoomIn},            // '='
    {key::kSubtract, 0, cmd::kZoomOut},
    {key::kMinus, 0, cmd::kZoomOut},            // '-'
    {key::kMinus, key::kShift, cmd::kZoomOut},  // '_'
    {key::kDivide, 0, cmd::kFullSize},
    {key::kSlash, 0, cmd::kFullSize},
    {key::kBackslash, 0, cmd::kFullSize},
    {key::kMultiply, 0, cmd::kFitImage},
    {'8', key::kShift, cmd::kFitImage},  // '*'
    {key::kRight, key::kAlt, cmd::kFitWidth},
    {key::kDown, key::kAlt, cmd::kFitHeight},
    {key::kDivide, key::kCtrl, cmd::kLock},
    {key::kBackslash, key::kAlt, cmd::kLock},
    {key::kSubtract, key::kCtrl, cmd::kShrinkToFit},
    {key::kAdd, key::kCtrl, cmd::kEnlargeToFit},
    {'Z', key::kCtrl, cmd::kZoomToRect},
    {'B', key::kCtrl, cmd::kBackgroundTile},
    {'E', key::kCtrl, cmd::kEdit},
    {'R', key::kCtrl, cmd::kRotate},
    {'W', key::kCtrl, cmd::kWallpaper},
    {'W', key::kCtrl | key::kShift, cmd::kWallpaper},
    {'W', key::kAlt, cmd::kWallpaperRestore},
    {'O', key::kCtrl, cmd::kOptions},
    {'O', key::kAlt, cmd::kOptions},
    {key::kF1, 0, cmd::kContentsKey},
    // Keys of commands the frame does not handle.
    {'E', key::kShift, 20108},
    {'E', key::kShift | key::kAlt, 20116},
    {0x71, 0, 20150},  // F2
    {'R', key::kAlt, 20154},
    {'D', key::kCtrl, 20166},
    {'D', key::kAlt, 20167},
};

// A row of toolbar 143: the command (0 a separator) and its button string's parts.
struct ToolbarRow {
  // Identifies the button; a separator's 0 is shared by several rows, so a search by command must
  // not look for it.
  int command;
  // A full sentence. ButtonSpec has no field for it, only for the label and the name.
  const char* prompt;
  // At most 39 characters if it is to fit the 40-byte name field of a ButtonSpec record with its
  // zero.
  const char* name;
  // Any number of letters in one string, none included: the wallpaper row has "DH". Look for a
  // letter inside it; comparing the whole string would miss such a row.
  const char* letters;
  // Empty on every row but kEdit's, where it is shorter than the name. Like the other texts it is
  // never null, even for a separator.
  const char* label;
};
// The rows stand in the bar's initial order, left to right, with the separators in their places.
// Apart from 0 no command appears twice, which lets a button be found by its command alone. Help
// uses kContents here, while F1 sends kContentsKey, so a change to the help command has to cover
// both ids.
inline constexpr ToolbarRow kToolbar143[] = {
    {cmd::kSaveAs, "Writes the current image or selection to a new file.", "Save as", "H", ""},
    {cmd::kOpen, "Opens one or more images.", "Open", "H", ""},
    {0, "", "", "", ""},
    {cmd::kPrevPage, "Shows the previous page of the image.", "Previous page", "", ""},
    {cmd::kNextPage, "Shows the next page of the image.", "Next page", "", ""},
    {cmd::kPrevFile, "Shows the previous image.", "Previous", "", ""},
    {cmd::kNextFile, "Shows the next image.", "Next", "", ""},
    {0, "", "", "", ""},
    {cmd::kReload, "Reads the current image again.", "Reload", "H", ""},
    {cmd::kZoomOut, "Shows the image smaller.", "Zoom out", "", ""},
    {cmd::kZoomIn, "Shows the image larger.", "Zoom in", "", ""},
    {cmd::kFullSize, "Shows the image at its full size.", "Zoom 100%", "H", ""},
    {cmd::kFitImage, "Fits the whole image into the window.", "Fit Image", "H", ""},
    {cmd::kFitWidth, "Fits the width of the image into the window.", "Zoom Width", "H", ""},
    {cmd::kFitHeight, "Fits the height of the image into the window.", " Zoom Height", "H", ""},
    {cmd::kLock, "Keeps the zoom when another image is shown.", "Zoom Lock", "H", ""},
    {0, "", "", "", ""},
    {cmd::kEdit, "Opens the image in the photo editor.", "Photo Editor", "D", "Edit"},
    {cmd::kRotate, "Perform a roatation on the selected image.", "Rotate", "", ""},
    {cmd::kPrint, "Prints the current image.", "Print", "", ""},
    {cmd::kWallpaper, "Sets the image as the desktop wallpaper.", "Wallpaper", "DH", ""},
    {0, "", "", "", ""},
    {cmd::kCopy, "Copies the image to the clipboard.", "Copy Image", "H", ""},
    {cmd::kProperties, "Shows the properties of the image file.", "Properties", "", ""},
    {0, "", "", "", ""},
    {cmd::kOptions, "Changes the viewer's options.", "Options", "", ""},
    {cmd::kContents, "Opens the help.", "Help", "H", ""},
};
// Toolbar 145 only lends its pictures to the menus.
inline constexpr std::array<int, 4> kToolbar145 = {cmd::kWallpaperCentred, cmd::kWallpaperTiled, cmd::kWallpaperRestore,
                                                   20491};

// Registers the program's resources (strings, menus, accelerators, dialogs, toolbar pictures).
void RegisterPicdeskResources();

}  // namespace viewer
