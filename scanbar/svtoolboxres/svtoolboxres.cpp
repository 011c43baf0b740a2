// svtoolboxres: the scan toolbar's outside resource library. Loading it lists its texts, menus,
// the caption strip's template and the button pictures under the component "svtoolboxres".
#include <memory>

#include "plat/gdi.h"
#include "plat/ui_model.h"

namespace {

using plat::gdi::COLORREF;
using plat::gdi::rgb;
using namespace plat::ui;

// The eleven button pictures, in the buttons' order: a coloured square with a darker frame and
// a mark of its own, one image of `size` pixels each. A palette display gets the flat colours.
std::shared_ptr<const plat::gdi::Bitmap> buttonImages(int size, bool palette) {
  // The loop below reads exactly eleven entries by index, so a colour added or removed here must
  // go with a change of both elevens, the strip's width and the loop's bound.
  static constexpr COLORREF kColours[] = {rgb(40, 110, 200), rgb(220, 150, 30),  rgb(60, 160, 70),  rgb(120, 80, 170),
                                          rgb(200, 60, 60),  rgb(30, 150, 150),  rgb(150, 120, 40), rgb(90, 90, 160),
                                          rgb(230, 190, 40), rgb(110, 110, 110), rgb(40, 120, 220)};
  // One wide bitmap holds all the pictures side by side: for a size of 32 it is 352 by 32 pixels.
  // A bitmap that cannot be made gives a null result, which table() stores as it is. The size must
  // be at least 2, because the pattern below divides by size / 2.
  auto b = plat::gdi::Bitmap::create(size * 11, size, 24);
  if (!b)
    return nullptr;
  for (int i = 0; i < 11; ++i) {
    // The mask 0xC0 keeps the top two bits of each channel, which leaves the levels 0, 64, 128 and
    // 192. The second colour (220, 150, 30) becomes (192, 128, 0). None of the eleven turns into
    // the grey (192, 192, 192) that the frame uses, so no picture's face becomes transparent.
    const COLORREF c = palette ? rgb(plat::gdi::redOf(kColours[i]) & 0xC0, plat::gdi::greenOf(kColours[i]) & 0xC0,
                                     plat::gdi::blueOf(kColours[i]) & 0xC0)
                               : kColours[i];
    // The frame's width follows the size: 8, 4 and 2 pixels for the sizes 64, 32 and 16, so the
    // coloured face is 48, 24 and 12 pixels wide.
    const int inset = size / 8;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const bool edge = x < inset || y < inset || x >= size - inset || y >= size - inset;
        // Pictures with an even index get white diagonals that repeat every half size; those with
        // an odd index stay plain. With size 32 the inset is 4 and the period 16: in row 18 the
        // remainder is 2, so x = 6 and x = 22 are white.
        const bool mark = x - inset >= 0 && (x - inset) % (size / 2) == y % (size / 2) && i % 2 == 0;
        // The edge is tested first, so a diagonal that runs into the frame is cut off there. In
        // row 10 at size 32, x = 14 turns white but x = 30 stays grey.
        const COLORREF pixel = edge   ? rgb(192, 192, 192)  // the toolbar's transparent grey
                               : mark ? rgb(255, 255, 255)
                                      : c;
        // Picture i fills the columns from i * size to (i + 1) * size - 1; at size 32 picture 3
        // covers 96 to 127. valueOf turns the colour into the pixel value of this bitmap's format,
        // which is what setValue stores.
        b->setValue(i * size + x, y, b->valueOf(pixel));
      }
  }
  // The finished pixels are moved, not copied, into a shared bitmap that holders can read but not
  // change.
  return std::make_shared<const plat::gdi::Bitmap>(std::move(*b));
}

// Draws the 16 by 16 picture: four blue rows on top, and below them green with white diagonals
// wherever x + y is a multiple of 5, for instance at x = 1, y = 4. Like buttonImages(), it returns
// null when the bitmap cannot be created.
std::shared_ptr<const plat::gdi::Bitmap> trayIcon() {
  auto b = plat::gdi::Bitmap::create(16, 16, 24);
  if (!b)
    return nullptr;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      b->setValue(x, y,
                  b->valueOf(y < 4              ? rgb(40, 110, 200)
                             : (x + y) % 5 == 0 ? rgb(255, 255, 255)
                                                : rgb(60, 160, 70)));
  return std::make_shared<const plat::gdi::Bitmap>(std::move(*b));
}

// The settings windows' templates: the destination page 264, the custom page 266, the
// Preferences page 265, the progress dialog 206 and the about box 100.
void settingsTemplates(ResourceTable& t) {
  using K = ControlKind;
  // Controls are kept in the order of the calls. By the Windows dialog rules a label's "&" key
  // moves to the next control that can take the focus, so a label has to be added right before its
  // field.
  auto add = [](DialogTemplate& d, K kind, int id, const char* text, int x, int y, int cx, int cy, uint32_t flags = 0) {
    d.controls.push_back({kind, id, text, x, y, cx, cy, flags});
  };
  // The scan settings rows of both destination templates, from y.
  auto scanRows = [&](DialogTemplate& d, int y) {
    // All rows hang on y and the box is 92 units high, so whatever follows must start below y +
    // 92. Template 264 passes 20 and goes on at 116; template 266 passes 24 and goes on at 120.
    add(d, K::kGroupBox, 1063, "Scan settings", 7, y, 246, 92);
    add(d, K::kStatic, 1058, "Image &type:", 14, y + 14, 52, 8);
    // The height of a combo box, here 60, counts the opened list as well, as usual in Windows
    // templates; that is why it reaches over the rows below without covering them while closed.
    add(d, K::kComboBox, 1016, "", 70, y + 12, 90, 60);
    add(d, K::kStatic, 1059, "&Resolution:", 14, y + 30, 52, 8);
    add(d, K::kComboBox, 1017, "", 70, y + 28, 90, 90);
    add(d, K::kStatic, 1060, "&Paper:", 14, y + 46, 52, 8);
    add(d, K::kComboBox, 1018, "", 70, y + 44, 90, 110);
    // The id -1 is for labels that need no id. It occurs more than once in some templates, so it
    // cannot be used to find a control; a label that code must change needs a number of its own.
    add(d, K::kStatic, -1, "U&nits:", 168, y + 14, 30, 8);
    add(d, K::kComboBox, 1023, "", 198, y + 12, 50, 50);
    add(d, K::kStatic, 1061, "&Width:", 14, y + 62, 52, 8);
    add(d, K::kEdit, 1021, "", 70, y + 60, 40, 12);
    // The arrows stand one unit right of their edit field: 70 + 40 = 110, so they begin at 111.
    // Moving or widening the field means moving them too.
    add(d, K::kSpin, 1022, "", 111, y + 60, 11, 12);
    add(d, K::kStatic, 1062, "&Height:", 130, y + 62, 30, 8);
    add(d, K::kEdit, 1019, "", 162, y + 60, 40, 12);
    add(d, K::kSpin, 1020, "", 203, y + 60, 11, 12);
    add(d, K::kStatic, 1030, "File &format:", 14, y + 78, 52, 8);
    add(d, K::kComboBox, 1015, "", 70, y + 76, 90, 50);
  };
  auto target = [&](DialogTemplate& d, int y) {
    add(d, K::kGroupBox, 1033, "Target", 7, y, 246, 32);
    add(d, K::kStatic, 1039, "Send to:", 14, y + 14, 34, 8);
    // The field is read-only, so the user can select the text but not type in it; a change has to
    // come through the button beside it.
    add(d, K::kEdit, 1003, "", 50, y + 12, 140, 12, cf::kReadOnly);
    add(d, K::kButton, 1004, "&Change...", 196, y + 11, 50, 14);
  };

  DialogTemplate page;
  page.caption = "Destination";
  page.cx = 260;
  page.cy = 228;
  add(page, K::kCheckBox, 1000, "&Use this button", 7, 7, 110, 10);
  add(page, K::kCheckBox, 1084, "Its own &scan settings", 125, 7, 120, 10);
  // These three controls start hidden in a row of their own at 214, below the "File names" box,
  // which ends at 151 + 58 = 209. The two check boxes have no text either.
  add(page, K::kCheckBox, 1070, "", 7, 214, 10, 10, cf::kHidden);
  add(page, K::kCheckBox, 1083, "", 20, 214, 10, 10, cf::kHidden);
  add(page, K::kComboBox, 1001, "", 150, 214, 90, 40, cf::kHidden);
  scanRows(page, 20);
  // The box takes 116 to 148, just under the scan settings, which end at 20 + 92 = 112.
  target(page, 116);
  // The folder takes the target's place: no page shows both.
  add(page, K::kGroupBox, 1031, "Folder", 7, 116, 246, 32);
  // A folder name may contain "&"; without kNoPrefix it would be taken for a key mark and not be
  // shown.
  add(page, K::kStatic, 1007, "", 14, 130, 178, 8, cf::kNoPrefix);
  add(page, K::kButton, 1008, "&Folder...", 196, 127, 50, 14);
  add(page, K::kGroupBox, 1032, "File names", 7, 151, 246, 58);
  add(page, K::kStatic, 1035, "&Name:", 14, 165, 30, 8);
  add(page, K::kEdit, 1009, "", 46, 163, 80, 12);
  // The box starts both hidden and disabled, so showing it is not enough to make it usable.
  add(page, K::kCheckBox, 1006, "&Open the folder after saving", 134, 164, 114, 10, cf::kHidden | cf::kDisabled);
  // kGroup opens the pair of radio buttons: choosing one clears the other. The second button
  // carries no such flag, or it would begin a group of its own.
  add(page, K::kRadioButton, 1010, "Con&tinue numbering", 14, 182, 90, 10, cf::kGroup);
  add(page, K::kRadioButton, 1011, "R&estart at:", 108, 182, 56, 10);
  add(page, K::kEdit, 1013, "", 166, 181, 30, 12);
  add(page, K::kSpin, 1014, "", 197, 181, 11, 12);
  add(page, K::kStatic, 1089, "The pages go in the file format chosen above.", 14, 196, 230, 8);
  // The table gets its own copy, so later changes to the local template would not reach it. All
  // controls must be added before this line.
  t.dialogs[264] = page;

  DialogTemplate custom;
  custom.caption = "Custom";
  custom.cx = 260;
  custom.cy = 160;
  add(custom, K::kStatic, -1, "Button &name:", 7, 9, 50, 8);
  add(custom, K::kEdit, 1005, "", 60, 7, 70, 12);
  add(custom, K::kCheckBox, 1000, "&Use this button", 140, 8, 110, 10);
  // Both shared blocks use the same ids as in template 264, so the same numbers reach the same
  // fields on either page. The target then starts at 120, since the rows end at 24 + 92 = 116.
  scanRows(custom, 24);
  target(custom, 120);
  t.dialogs[266] = custom;

  DialogTemplate prefs;
  prefs.caption = "Preferences";
  prefs.cx = 260;
  prefs.cy = 200;
  add(prefs, K::kGroupBox, 1064, "Scanner", 7, 7, 246, 58);
  add(prefs, K::kStatic, -1, "&Scanner:", 14, 21, 50, 8);
  add(prefs, K::kComboBox, 1024, "", 66, 19, 180, 80);
  add(prefs, K::kStatic, 1082, "Scan &from:", 14, 37, 50, 8);
  add(prefs, K::kComboBox, 1025, "", 66, 35, 100, 40);
  add(prefs, K::kCheckBox, 1087, "Show the scanner's own &window", 14, 51, 200, 10);
  add(prefs, K::kGroupBox, 1065, "Scan button", 7, 68, 246, 32);
  add(prefs, K::kStatic, -1, "When &pressed:", 14, 82, 50, 8);
  add(prefs, K::kComboBox, 1026, "", 66, 80, 120, 110);
  add(prefs, K::kGroupBox, 1066, "Toolbar", 7, 103, 120, 44);
  add(prefs, K::kCheckBox, 1027, "Always on &top", 14, 116, 100, 10);
  add(prefs, K::kCheckBox, 1029, "Start with &Windows", 14, 130, 100, 10);
  add(prefs, K::kGroupBox, 1067, "Button size", 133, 103, 120, 44);
  // The three size buttons form one group, which ends where the next kGroup begins.
  add(prefs, K::kRadioButton, 1036, "&Large", 140, 116, 50, 10, cf::kGroup);
  add(prefs, K::kRadioButton, 1037, "&Medium", 140, 130, 50, 10);
  add(prefs, K::kRadioButton, 1038, "S&mall", 194, 116, 50, 10);
  add(prefs, K::kGroupBox, 1068, "Scanner driver", 7, 150, 246, 30);
  // The second kGroup keeps the driver choice apart from the button size; without it, picking a
  // driver would clear the chosen size.
  add(prefs, K::kRadioButton, 1090, "T&WAIN", 14, 163, 60, 10, cf::kGroup);
  add(prefs, K::kRadioButton, 1091, "W&IA", 80, 163, 60, 10);
  t.dialogs[265] = prefs;

  DialogTemplate progress;
  progress.caption = "Scanning";
  progress.cx = 220;
  progress.cy = 170;
  int y = 7;
  // Only the first pair names its type; the braces after it take the type from there. Each entry
  // gives a fixed label and the id of the empty field beside it. Seven rows in steps of 11 run
  // from y = 7 to 73.
  for (auto [label, value] : {std::pair{"Destination:", 1043},
                              {"Image type:", 1044},
                              {"Resolution:", 1045},
                              {"Paper size:", 1046},
                              {"Width:", 1056},
                              {"Height:", 1053},
                              {"Scan from:", 1052}}) {
    add(progress, K::kStatic, -1, label, 7, y, 60, 8);
    add(progress, K::kStatic, value, "", 70, y, 143, 8, cf::kNoPrefix);
    y += 11;
  }
  // This hidden field lies on the "Height:" row (7 + 5 * 11 = 62), over the right part of that
  // row's value field.
  add(progress, K::kStatic, 1054, "", 150, 62, 60, 8, cf::kHidden);
  // The loop leaves y at 84, so this row ends at 92, just above the "Target" box at 94. One more
  // row in the loop would push it into the box.
  add(progress, K::kStatic, 1049, "File format:", 7, y, 60, 8);
  add(progress, K::kStatic, 1050, "", 70, y, 143, 8);
  add(progress, K::kGroupBox, 1048, "Target", 7, 94, 206, 26);
  add(progress, K::kStatic, 1047, "", 14, 106, 50, 8);
  add(progress, K::kStatic, 1041, "", 66, 106, 143, 8, cf::kNoPrefix);
  // Id 1009 is also the name field of template 264. Ids need to be unique only within one
  // template.
  add(progress, K::kStatic, 1009, "", 7, 124, 206, 8, cf::kNoPrefix);
  add(progress, K::kProgress, 1040, "", 7, 135, 206, 8);
  // This field and the next share the progress bar's place and start hidden, so showing them calls
  // for hiding the bar.
  add(progress, K::kStatic, 1073, "", 7, 135, 100, 8, cf::kHidden);
  add(progress, K::kStatic, 1081, "", 110, 135, 100, 8, cf::kHidden);
  add(progress, K::kButton, 1072, "&Stop", 106, 149, 50, 14);
  // Id 2 is the standard Windows IDCANCEL, which a dialog also sends for the Escape key. "Stop"
  // has its own number and so stays a separate command.
  add(progress, K::kButton, 2, "Cancel", 163, 149, 50, 14);
  t.dialogs[206] = progress;

  DialogTemplate about;
  about.caption = "About";
  about.cx = 200;
  about.cy = 70;
  add(about, K::kIcon, -1, "128", 7, 7, 20, 20);
  // The text ends in a blank, as does the next one, so that a version can be appended directly;
  // both have ids by which they can be found.
  add(about, K::kStatic, 1500, "Sorvana Toolbar, version ", 34, 8, 160, 8, cf::kNoPrefix);
  add(about, K::kStatic, 1501, "File version ", 34, 20, 160, 8, cf::kNoPrefix);
  add(about, K::kStatic, -1, "Copyright Tarvex Inc.", 34, 32, 160, 8);
  // Id 1 is the standard IDOK; with kDefault the Enter key presses this button.
  add(about, K::kButton, 1, "OK", 144, 50, 50, 14, cf::kDefault);
  t.dialogs[100] = about;
}

// Builds the complete table by value; the registration at the end of the file hands it over.
ResourceTable table() {
  ResourceTable t;
  // The list is not sorted by number, so search it before adding a text. Texts, menus, dialogs,
  // bitmaps and icons are numbered separately: 206 is both "75 dpi" here and the progress dialog.
  // The marks %1 and %2 stand for the lower and the upper limit.
  t.strings = {
      {100, "The toolbar cannot start: OLE could not be initialised."},
      {136, "Fax"},
      {137, "E-mail"},
      {138, "Text"},
      {139, "Save"},
      {147, "Colour"},
      {148, "Grey"},
      {149, "Black and White"},
      {151, "Fine"},
      {177, "BMP image"},
      {178, "JPEG image"},
      {181, "TIFF image"},
      {183, "Show Toolbar"},
      {184, "The toolbar needs a display of at least 640 by 480 pixels with 256 colours or more."},
      {187, "The toolbar does not run on this system."},
      {190, "The scan button was pressed on a device the toolbar does not serve."},
      {206, "75 dpi"},
      {211, "Sorvana Toolbar"},
      {212, "Settings"},
      {213, "Help"},
      {214, "100 dpi"},
      {215, "150 dpi"},
      {217, "200 dpi"},
      {218, "300 dpi"},
      {219, "360 dpi"},
      {221, "600 dpi"},
      {500, "Custom 1"},
      {501, "Custom 2"},
      {502, "Custom 3"},
      {510, "(Custom 1)"},
      {511, "(Custom 2)"},
      {512, "(Custom 3)"},
      {1012, "SCAN"},
      {8089, "The toolbar is busy. Finish the scan or close the settings first."},
      {8096, "The program of a toolbar button cannot be found. Check the button's settings."},
      {8204, "An error occurred in the toolbar."},
      {10010, "picdesk.exe"},
      {10206, "Custom 1"},
      {10207, "Custom 2"},
      {10208, "Custom 3"},
      {20005, "The Desktop Manager could not be started."},
      {32786, "The toolbar could not be registered with the scanner's button."},
      {32787, "The toolbar's registration with the scanner's button could not be removed."},
      {59395, "Desktop Manager"},
      {59396, "Photo"},
      {135, "Toolbar Settings"},
      {141, "Preferences"},
      {144, "Program:"},
      {145, "Printer:"},
      {146, "Default:"},
      {153, "A4"},
      {154, "A5"},
      {155, "B5"},
      {156, "Letter"},
      {158, "Custom size"},
      {159, "Programs (*.exe)|*.exe|All files (*.*)|*.*|"},
      {160, "Legal"},
      {161, "Largest area"},
      {169, "Business card"},
      {182, "The mail program"},
      {185, "Choose the folder that receives the scanned images."},
      {186, "Choose the program that receives the scanned pages"},
      {188, "Flatbed"},
      {189, "Document feeder"},
      {301, "The width must lie between %1 and %2 inches."},
      {302, "The width must lie between %1 and %2 millimetres."},
      {303, "The width must lie between %1 and %2 pixels."},
      {304, "The height must lie between %1 and %2 inches."},
      {305, "The height must lie between %1 and %2 millimetres."},
      {306, "The height must lie between %1 and %2 pixels."},
      {307, "The width is out of range."},
      {308, "The height is out of range."},
      {1002, "About Sorvana Toolbar"},
      {8094, "No mail system is installed. The e-mail button cannot be used."},
      {8098, "The fax printer cannot be found. The fax button has been switched off."},
      {8099, "The image files cannot be written with this folder and name. Choose another name."},
      {8207, "No scanner of the suite is installed. Install a scanner before scanning."},
      {10101, "(Desktop Manager: scans folder)"},
      {20301, "The folder's path is too long. Choose a folder with a path of at most 210 characters."},
      {20401, "A button name cannot contain \"&\"."},
      {20402, "Give the button a name."},
      {32779, "mm"},
      {32780, "inches"},
      {32781, "pixels"},
      {59394, "Enter a start number from 0 to 9999."},
      {59398, "4 x 6 in"},
      {59399, "6 x 4 in"},
      {59400, "The scanner's source names change with the driver type. Change the driver type?"},
      {61475, "The scanner sources cannot be listed."},
      {61696, "Scans cannot be saved in this place. Choose another folder."},
      {61704, "The suite's settings are missing. Install the suite again."},
  };
  // The button menu (left click on the tray icon) and the tray menu (right click).
  t.menus[144] = {{32771, "&Fax", 0, {}},
                  {32772, "&E-mail", 0, {}},
                  {32782, "&Save", 0, {}},
                  {32773, "&Text", 0, {}},
                  {32801, "&Photo", 0, {}},
                  {32774, "Custom &1", 0, {}},
                  {32775, "Custom &2", 0, {}},
                  {32776, "Custom &3", 0, {}},
                  {0, "", 0, {}},
                  {32800, "&Desktop Manager", 0, {}}};
  // An entry with number 0 is a separator when its text is empty, and the head of a submenu when
  // it has entries of its own. The submenu's numbers differ from the button commands of menu 144
  // (fax is 196 here, 32771 there), so a handler can tell the two apart.
  t.menus[145] = {{0,
                   "Scan &Button",
                   0,
                   {{200, "Show &Toolbar", 0, {}},
                    {196, "&Fax", 0, {}},
                    {197, "&E-mail", 0, {}},
                    {199, "&Save", 0, {}},
                    {198, "Te&xt", 0, {}},
                    {32802, "&Photo", 0, {}},
                    {201, "Custom &1", 0, {}},
                    {202, "Custom &2", 0, {}},
                    {203, "Custom &3", 0, {}}}},
                  {0, "", 0, {}},
                  {142, "Show &Toolbar", 0, {}},
                  {32777, "Se&ttings...", 0, {}},
                  {57664, "&About...", 0, {}},
                  {0, "", 0, {}},
                  {143, "E&xit", 0, {}}};
  // The caption strip: one caption per button, placed by the frame.
  DialogTemplate strip;
  strip.cx = 400;
  strip.cy = 12;
  // The ids and their order match CaptionStrip::kIds, which also has eleven entries; a new button
  // has to be added in both places.
  constexpr std::pair<int, const char*> kCaptions[] = {{32771, "Fax"},      {32772, "E-mail"},   {32782, "Save"},
                                                       {32773, "Text"},     {32801, "Photo"},    {32774, "Custom 1"},
                                                       {32775, "Custom 2"}, {32776, "Custom 3"}, {32800, "Desktop"},
                                                       {32777, "Settings"}, {57667, "Help"}};
  // Every caption gets the same rectangle at 0, 0, as the real positions come from the strip's
  // slots at run time. kCenter keeps the text in the middle of its slot.
  for (const auto& [id, text] : kCaptions)
    strip.controls.push_back({ControlKind::kStatic, id, text, 0, 0, 40, 10, cf::kCenter | cf::kNoPrefix});
  t.dialogs[216] = strip;
  for (int i = 0; i < 3; ++i) {
    // The shift halves the size each time: 64, 32, 16.
    const int size = 64 >> i;  // large, medium, small
    // Numbers 240 to 242 hold the full colours and 243 to 245 the palette ones, both from large to
    // small. The medium pictures are therefore 241 and 244, and the palette picture is always
    // three above its partner.
    t.bitmaps[240 + i] = buttonImages(size, false);
    t.bitmaps[243 + i] = buttonImages(size, true);
  }
  // Adds the dialogs 264, 266, 265, 206 and 100 to the same table; none of them collides with the
  // strip's 216.
  settingsTemplates(t);
  t.icons[128] = trayIcon();
  return t;
}

// Listed when the library is loaded, as a resource library's table is there once it is mapped.
const bool g_listed = [] {
  // The name must stay equal to kResources in toolbar.h, the component under which the toolbar
  // refers to this library.
  registerResources("svtoolboxres", table());
  // The value itself carries no meaning; it gives the constant an initialiser, and running that
  // initialiser does the registration.
  return true;
}();

}  // namespace
