// The viewer program's resources: its strings, the main and pop-up menus, accelerator table 211,
// the Viewer options page and the colour popup, and the pictures of toolbars 143 and 145.
#include <memory>
#include <string>

#include "plat/gdi.h"
#include "plat/ui_model.h"
#include "viewer/about_dialog.h"
#include "viewer/data_object.h"
#include "viewer/file_associations.h"
#include "viewer/image_properties.h"
#include "viewer/photo_editors.h"
#include "viewer/plugin_manager.h"
#include "viewer/print_setup_dialog.h"
#include "viewer/rotate_dialog.h"
#include "viewer/save_as.h"
#include "viewer/viewer_commands.h"
#include "viewer_pictures.h"

namespace viewer {

namespace {

namespace gdi = plat::gdi;
using plat::ui::ControlKind;
using plat::ui::MenuItem;

// A plain entry carries the command id that choosing it sends. Text after a tab in the label is
// only displayed, so writing a key there does not make that key work; the working keys come from
// kCommandKeys in RegisterPicdeskResources.
MenuItem item(int id, const char* text) { return MenuItem{id, text, 0, {}, nullptr}; }
// A divider is an item with every member left at its default, so it has no text and no command of
// its own.
MenuItem sep() { return MenuItem{}; }
// The entry that opens a submenu has id 0, because choosing it only opens its items and sends no
// command. The items are taken by value and moved in, so nested popups are built from the inside
// out without copying the finished lists.
MenuItem popup(const char* text, std::vector<MenuItem> items) {
  return MenuItem{0, text, 0, std::move(items), nullptr};
}

// Builds the menu bar as a fresh tree on each call. The key names after the tabs are typed by hand
// and nothing here checks them against kCommandKeys, so a changed shortcut has to be changed in
// both places.
std::vector<MenuItem> mainMenu() {
  return {
      popup("&File",
            {item(cmd::kOpen, "&Open...\tIns"), item(cmd::kSaveAs, "&Save As...\tCtrl+S"),
             item(cmd::kClose, "&Close\tCtrl+Q"), sep(), item(cmd::kPrintSetup, "Print Set&up..."),
             item(cmd::kPrint, "&Print...\tCtrl+P"), item(cmd::kPrintThumbnails, "Print &Thumbnails...\tCtrl+Shift+P"),
             sep(), item(cmd::kProperties, "P&roperties...\tAlt+Enter"), sep(), item(cmd::kExit, "E&xit\tAlt+X")}),
      popup("&View",
            {item(cmd::kToolbar, "&Toolbar\tCtrl+Shift+T"), item(cmd::kStatusBar, "&Status Bar\tCtrl+Shift+B"), sep(),
             popup("&Page", {item(cmd::kNextPage, "&Next\tShift+PgDn"), item(cmd::kPrevPage, "&Previous\tShift+PgUp"),
                             item(cmd::kFirstPage, "&First\tShift+Home"), item(cmd::kLastPage, "&Last\tShift+End")}),
             popup("&Image", {item(cmd::kNextFile, "&Next\tPgDn"), item(cmd::kPrevFile, "&Previous\tPgUp"),
                              item(cmd::kFirstFile, "&First\tHome"), item(cmd::kLastFile, "&Last\tEnd")}),
             sep(), item(cmd::kFullScreen, "&Full Screen\tCtrl+F"), item(cmd::kSavePosition, "Save &Window Position"),
             item(cmd::kReload, "&Reload\tF5")}),
      popup("&Zoom", {item(cmd::kZoomIn, "&Zoom In\t+"), item(cmd::kZoomOut, "Zoom &Out\t-"),
                      item(cmd::kFullSize, "&Full Size\t/"), item(cmd::kFitImage, "Fit &Image\t*"),
                      item(cmd::kFitWidth, "Fit &Width\tAlt+Right"), item(cmd::kFitHeight, "Fit &Height\tAlt+Down"),
                      sep(), item(cmd::kLock, "&Lock\tAlt+\\")}),
      popup("&Tools",
            {item(cmd::kCopy, "Copy &Image\tCtrl+C"), sep(), item(cmd::kEdit, "&Edit...\tCtrl+E"),
             item(cmd::kConfigureEditors, "&Configure Editors..."), item(cmd::kRotate, "&Rotate...\tCtrl+R"),
             popup("&Wallpaper", {item(cmd::kWallpaperCentred, "&Centred"), item(cmd::kWallpaperTiled, "&Tiled"),
                                  item(cmd::kWallpaperRestore, "&Restore\tAlt+W")}),
             sep(), item(cmd::kOptions, "&Options...\tCtrl+O"), item(cmd::kAssociations, "File &Associations...")}),
      popup("&Help", {item(cmd::kContents, "&Contents\tF1"), item(cmd::kAbout, "&About Sorvana...")}),
  };
}

// Offers a subset of the menu bar's commands under the same ids, so a command acts alike from
// either menu. The labels are separate texts without key names, and a reworded or removed command
// has to be followed up here too.
std::vector<MenuItem> imageMenu() {
  return {item(cmd::kNextPage, "&Next Page"),
          item(cmd::kPrevPage, "&Previous Page"),
          sep(),
          item(cmd::kNextFile, "Next &Image"),
          item(cmd::kPrevFile, "Pre&vious Image"),
          sep(),
          popup("&Zoom",
                {item(cmd::kZoomIn, "Zoom &In"), item(cmd::kZoomOut, "Zoom &Out"), item(cmd::kFullSize, "&Full Size"),
                 item(cmd::kFitImage, "Fit &Image"), item(cmd::kFitWidth, "Fit &Width"),
                 item(cmd::kFitHeight, "Fit &Height"), item(cmd::kLock, "&Lock")}),
          sep(),
          item(cmd::kReload, "&Reload"),
          item(cmd::kFullScreen, "&Full Screen"),
          sep(),
          item(cmd::kOpen, "&Open..."),
          item(cmd::kSaveAs, "&Save As..."),
          item(cmd::kCopy, "&Copy Image"),
          item(cmd::kClose, "C&lose"),
          item(cmd::kPrint, "&Print..."),
          sep(),
          popup("&Wallpaper", {item(cmd::kWallpaperCentred, "&Centred"), item(cmd::kWallpaperTiled, "&Tiled"),
                               item(cmd::kWallpaperRestore, "&Restore")}),
          item(cmd::kOptions, "O&ptions..."),
          sep(),
          item(cmd::kContents, "&Help"),
          sep(),
          item(cmd::kProperties, "P&roperties..."),
          item(cmd::kExit, "E&xit")};
}

// The 16 x 16 pictures of a toolbar's buttons, side by side: a plain pictogram per command on
// the light grey the toolbar does not draw.
std::shared_ptr<const gdi::Bitmap> toolbarPicture(std::span<const int> commands) {
  // One cell of 16 pixels per command, 24 bits deep: three commands give a strip 48 x 16. When the
  // bitmap cannot be made the result is null, which the caller stores as it is, so the table then
  // holds a null picture under that id.
  auto made = gdi::Bitmap::create(int32_t(16 * commands.size()), 16, 24);
  if (!made)
    return nullptr;
  gdi::Bitmap b = std::move(*made);
  // Whatever the shapes below leave unpainted keeps this grey and so stays undrawn on the toolbar.
  // A shape painted in exactly this colour would vanish in the same way.
  b.fill(gdi::rgb(192, 192, 192));
  auto dot = [&](int32_t x, int32_t y, gdi::COLORREF c) {
    // Clipping is against the whole strip, not the 16-pixel cell. A shape that leaves its cell
    // sideways would paint into the neighbouring button's picture, so the coordinates used below
    // have to stay within 0 to 15.
    if (x >= 0 && x < b.width() && y >= 0 && y < 16)
      b.setValue(x, y, b.valueOf(c));
  };
  const gdi::COLORREF ink = gdi::rgb(0, 0, 128), page = gdi::rgb(255, 255, 255), edge = gdi::rgb(64, 64, 64);
  for (size_t i = 0; i < commands.size(); ++i) {
    const int32_t x0 = int32_t(i) * 16;
    // All four bounds are inclusive: box(2, 1, 13, 14, page) covers 12 x 14 pixels, with the
    // outermost ring in the edge colour and the fill inside it.
    auto box = [&](int32_t l, int32_t t, int32_t r, int32_t bt, gdi::COLORREF fill) {
      for (int32_t y = t; y <= bt; ++y)
        for (int32_t x = l; x <= r; ++x)
          dot(x0 + x, y, (x == l || x == r || y == t || y == bt) ? edge : fill);
    };
    // A solid triangle built from columns. Column d covers rows 8 - d to 7 + d, so it is 2 * d
    // pixels tall: d = 0 draws nothing, d = 1 gives rows 7 and 8, and d = 5 gives rows 3 to 12.
    auto arrow = [&](bool right, int32_t shift) {
      for (int32_t d = 0; d < 6; ++d)
        for (int32_t y = 8 - d; y <= 7 + d; ++y)
          dot(x0 + (right ? 10 - 5 + d : 5 + 5 - d) + shift, y, ink);
    };
    const int c = commands[i];
    switch (c) {
      case cmd::kPrevPage:
      case cmd::kNextPage:
        // The page goes first because later pixels replace earlier ones; drawn after the arrow,
        // its white fill would wipe the arrow out.
        box(2, 1, 13, 14, page);
        arrow(c == cmd::kNextPage, 0);
        break;
      case cmd::kPrevFile:
      case cmd::kNextFile:
        // Shifts of -3 and 3 set two triangles side by side with one free column between them. For
        // kNextFile they cover columns 3 to 7 and 9 to 13, which keeps both inside the cell.
        arrow(c == cmd::kNextFile, -3);
        arrow(c == cmd::kNextFile, 3);
        break;
      case cmd::kZoomIn:
      case cmd::kZoomOut:
        box(2, 2, 11, 11, page);
        // The horizontal stroke is common to both zoom commands, and the vertical one in column 6
        // is added for kZoomIn alone, turning the minus into a plus. The diagonal that follows
        // starts on the lens's corner at 11, 11.
        for (int32_t k = 4; k <= 9; ++k) {
          dot(x0 + k, 6, ink);
          if (c == cmd::kZoomIn)
            dot(x0 + 6, k, ink);
        }
        for (int32_t k = 11; k <= 14; ++k)
          dot(x0 + k, k, edge);
        break;
      default: {
        // Other commands: a page with a band of their own colour.
        box(3, 1, 12, 14, page);
        // The colour is computed from the id, so a new command gets a picture without a case of
        // its own; an id of 20150 would give 150, 50, 10. Ids less than 200 apart always differ in
        // red, since 37 and 200 share no factor. Red and green can never both be 192, so the band
        // cannot coincide with the undrawn grey.
        const gdi::COLORREF band = gdi::rgb(uint8_t(c * 37 % 200), uint8_t(c * 91 % 200), uint8_t(c * 53 % 255));
        for (int32_t y = 5; y <= 10; ++y)
          for (int32_t x = 5; x <= 10; ++x)
            dot(x0 + x, y, band);
      }
    }
  }
  return std::make_shared<const gdi::Bitmap>(std::move(b));
}

}  // namespace

// Fills a local table and hands it over in the last statement, so this table is registered
// complete or not at all. Command prompts and the ids:: texts share one string map, which means a
// command id and a string id must not have the same number.
void RegisterPicdeskResources() {
  plat::ui::ResourceTable t;
  auto& s = t.strings;
  // The same path is spelled out again as kViewerRegistryRoot in the options header. A change made
  // here alone leaves that constant pointing at the old key.
  s[ids::kRegistryRoot] = "Software\\Tarvex\\Sorvana4";
  s[ids::kCaption] = "Sorvana Viewer";
  s[ids::kAlwaysOnTop] = "Always on &Top";
  s[ids::kOpenTitle] = "Open files";
  s[ids::kOptionsCaption] = "Options";
  s[ids::kBackgroundTitle] = "Choose background tile image";
  // The % conversions in this and the other format texts are a contract with the code that fills
  // them in: their number, order and types have to survive any rewording.
  s[ids::kEditorPrompt] = "Opens the selected image with %s";
  s[ids::kLoading] = "Loading...";
  // Two whole numbers are expected, and 3 and 4 give "Loaded in 3.4 s". The second has to be a
  // single digit, because %01d sets a minimum width and would not cut 12 down.
  s[ids::kLoadedIn] = "Loaded in %d.%01d s";
  s[ids::kSaveDefault] = "&Save settings as default";
  s[ids::kNothingToPrint] = "You must specify an image to print.";
  s[ids::kCannotOpen] = "Cannot open : %s";
  s[ids::kOldWindows] = "This application will only run properly under\nWindows 95 or Windows NT version 4.0 or later.";
  s[ids::kFewColours] =
      "The application requires that your video display\nbe configured to support no less than 256 colours.";
  s[ids::kCopyFailed] = "Could not copy image.";
  s[ids::kNoDropped] = "None of the dropped files could not be read.";
  s[ids::kIdePlugInMissing] =
      "Warning: the standard plug-in \"IDE_Sorvana.apl\" could not be loaded.\nSorvana will be unable to view images "
      "without this plugin.";
  s[ids::kClipboardError] = "Clipboard error";
  s[ids::kPlugInFault] = "A plug-in caused an unhandled exception during loading.";
  s[ids::kPgjPlugInMissing] =
      "Warning: the standard plug-in \"PGJ.apl\" could not be loaded.\nSorvana will be unable to view PGJ images "
      "without this plugin.";
  s[ids::kReadOnlyRotate] = "The current image is read only, and cannot be rotated.";
  s[ids::kRotateCaption] = "Rotate";
  s[ids::kRotateFailed] = "The Rotate failed.";
  s[ids::kPageOf] = "[page %d/%d]";
  s[ids::kFrames] = "[%d frames]";
  // A command's text is stored under the command's own id as lines: prompt, name, letters and,
  // only when there is one, the label. An empty label adds no trailing line break, so such a text
  // has three parts instead of an empty fourth. Rows with command 0 have no text.
  for (const ToolbarRow& r : kToolbar143)
    if (r.command)
      s[r.command] = std::string(r.prompt) + "\n" + r.name + "\n" + r.letters + (*r.label ? "\n" : "") + r.label;
  // These assignments follow the loop, so they win over a kToolbar143 row for the same command.
  // They hold just the prompt and the name.
  s[cmd::kExit] = "Closes this window\nExit";
  s[cmd::kFullScreen] = "Shows the image on the whole screen\nFull Screen";
  s[cmd::kClose] = "Removes the current image from the window\nClose";

  t.menus[res::kMainMenu] = mainMenu();
  t.menus[res::kImageMenu] = imageMenu();
  // The first entry's id is a bare number, so a search for a cmd:: name will not find it. The
  // others reuse the ordinary command ids under other labels, so the id alone does not tell a
  // handler that the choice came from this menu.
  t.menus[res::kSelectionMenu] = {item(20150, "&Zoom To"),
                                  item(cmd::kCopy, "&Copy"),
                                  item(cmd::kSaveAs, "&Save Crop As..."),
                                  item(cmd::kPrint, "&Print..."),
                                  sep(),
                                  item(cmd::kWallpaperCentred, "&Wallpaper Centred"),
                                  item(cmd::kWallpaperTiled, "Wallpaper &Tiled")};
  t.menus[res::kToolbarMenu] = {item(cmd::kNoLabels, "&No labels"), item(cmd::kLabelsRight, "Labels on &right"),
                                item(cmd::kLabelsBelow, "Labels &below"), sep(),
                                item(cmd::kCustomise, "&Customise...")};
  t.menus[res::kWallpaperMenu] = {item(cmd::kWallpaperCentred, "&Centred"), item(cmd::kWallpaperTiled, "&Tiled"),
                                  item(cmd::kWallpaperRestore, "&Restore")};
  auto& keys = t.accelerators[res::kAccelerators];
  for (const CommandKey& k : kCommandKeys)
    keys.push_back({k.key, k.modifiers, k.command});

  // Cells are counted over the rows that have a command, not over all rows. With rows A, 0, B the
  // picture of B is cell 1, at x = 16 to 31. Reordering kToolbar143 therefore reorders the strip.
  std::vector<int> pictures143;
  for (const ToolbarRow& r : kToolbar143)
    if (r.command)
      pictures143.push_back(r.command);
  t.bitmaps[res::kToolbar] = toolbarPicture(pictures143);
  // This list is passed on unfiltered, so each entry takes a cell; a 0 in it would be drawn as a
  // page with a black band.
  t.bitmaps[res::kMenuPictures] = toolbarPicture(kToolbar145);

  using K = ControlKind;
  namespace cf = plat::ui::cf;
  // Both group boxes have id -1 and so cannot be told apart by id. The kGroup flag on 1056 opens
  // the radio group, which runs on in template order to include 1057; a flagged control put
  // between the two would split the pair.
  t.dialogs[res::kOptionsPage] =
      plat::ui::DialogTemplate{"Viewer",
                               252,
                               170,
                               "MS Sans Serif",
                               8,
                               {{K::kGroupBox, -1, "Window", 7, 7, 262, 88, 0},
                                {K::kCheckBox, 178, "Show &toolbar", 14, 20, 110, 10, 0},
                                {K::kCheckBox, 180, "Sh&ow status bar", 14, 33, 110, 10, 0},
                                {K::kCheckBox, 182, "Show &menu", 14, 46, 110, 10, 0},
                                {K::kCheckBox, 342, "Show full image file &path", 14, 59, 110, 10, 0},
                                {K::kCheckBox, 141, "A&lways on top", 14, 72, 110, 10, 0},
                                {K::kCheckBox, 136, "Change &window size to fit image", 118, 20, 148, 10, 0},
                                {K::kCheckBox, 278, "&Centre window when auto-sizing", 126, 33, 140, 10, 0},
                                {K::kCheckBox, 284, "A&utomatically save window position", 118, 46, 148, 10, 0},
                                {K::kCheckBox, 149, "&Hide mouse cursor in full-screen", 118, 59, 148, 10, 0},
                                {K::kGroupBox, -1, "Background", 7, 100, 262, 62, 0},
                                {K::kRadioButton, 1056, "Sol&id colour:", 14, 114, 70, 10, cf::kGroup},
                                {K::kButton, 1054, "", 90, 112, 40, 14, 0},
                                {K::kRadioButton, 1057, "Til&ed image:", 14, 134, 70, 10, 0},
                                {K::kButton, 1088, "&Browse...", 90, 132, 50, 14, 0}}};
  plat::ui::DialogTemplate popupCells{"", 49, 73, "MS Sans Serif", 8, {}};
  // Twenty cells in four columns and five rows, 12 units apart, numbered row by row from 5101. For
  // k = 6 the id is 5107 at x = 25, y = 13. The last column ends at 48 and the last row at 59,
  // just inside the width of 49 and above the "Other..." button at 60, whose id 5121 continues the
  // numbering.
  for (int k = 0; k < 20; ++k)
    popupCells.controls.push_back({K::kButton, 5101 + k, "", 1 + 12 * (k % 4), 1 + 12 * (k / 4), 11, 10, 0});
  popupCells.controls.push_back({K::kButton, 5121, "Other...", 1, 60, 47, 11, 0});
  t.dialogs[res::kColourPopup] = popupCells;
  t.icons[res::kIcon] = plat::ui::pictureFromFile(kIcon_11File);

  // Each of these adds its own part to the same table through the pointer, so a new one belongs
  // above the registration.
  addAboutResources(&t);
  addRotateResources(&t);
  addPrintResources(&t);
  addEditorResources(&t);
  addPropertiesResources(&t);
  addAssociationResources(&t);
  addPlugInResources(&t);
  addFolderResources(&t);
  addSaveAsResources(&t);
  // The table is moved away here; anything put into t afterwards would not reach the registered
  // resources.
  plat::ui::registerResources(kPicdeskResources, std::move(t));
}

}  // namespace viewer
