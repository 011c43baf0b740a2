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
  static constexpr COLORREF kColours[] = {rgb(40, 110, 200), rgb(220, 150, 30),  rgb(60, 160, 70),  rgb(120, 80, 170),
                                          rgb(200, 60, 60),  rgb(30, 150, 150),  rgb(150, 120, 40), rgb(90, 90, 160),
                                          rgb(230, 190, 40), rgb(110, 110, 110), rgb(40, 120, 220)};
  auto b = plat::gdi::Bitmap::create(size * 11, size, 24);
  if (!b)
    return nullptr;
  for (int i = 0; i < 11; ++i) {
    const COLORREF c = palette ? rgb(plat::gdi::redOf(kColours[i]) & 0xC0, plat::gdi::greenOf(kColours[i]) & 0xC0,
                                     plat::gdi::blueOf(kColours[i]) & 0xC0)
                               : kColours[i];
    const int inset = size / 8;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        const bool edge = x < inset || y < inset || x >= size - inset || y >= size - inset;
        const bool mark = x - inset >= 0 && (x - inset) % (size / 2) == y % (size / 2) && i % 2 == 0;
        const COLORREF pixel = edge   ? rgb(192, 192, 192)  // the toolbar's transparent grey
                               : mark ? rgb(255, 255, 255)
                                      : c;
        b->setValue(i * size + x, y, b->valueOf(pixel));
      }
  }
  return std::make_shared<const plat::gdi::Bitmap>(std::move(*b));
}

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

ResourceTable table() {
  ResourceTable t;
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
  constexpr std::pair<int, const char*> kCaptions[] = {{32771, "Fax"},      {32772, "E-mail"},   {32782, "Save"},
                                                       {32773, "Text"},     {32801, "Photo"},    {32774, "Custom 1"},
                                                       {32775, "Custom 2"}, {32776, "Custom 3"}, {32800, "Desktop"},
                                                       {32777, "Settings"}, {57667, "Help"}};
  for (const auto& [id, text] : kCaptions)
    strip.controls.push_back({ControlKind::kStatic, id, text, 0, 0, 40, 10, cf::kCenter | cf::kNoPrefix});
  t.dialogs[216] = strip;
  for (int i = 0; i < 3; ++i) {
    const int size = 64 >> i;  // large, medium, small
    t.bitmaps[240 + i] = buttonImages(size, false);
    t.bitmaps[243 + i] = buttonImages(size, true);
  }
  t.icons[128] = trayIcon();
  return t;
}

// Listed when the library is loaded, as a resource library's table is there once it is mapped.
const bool g_listed = [] {
  registerResources("svtoolboxres", table());
  return true;
}();

}  // namespace
