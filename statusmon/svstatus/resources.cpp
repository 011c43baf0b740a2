// The monitor's resources: its texts, menu 100, the templates of the Device Information dialog
// (219) and the initialisation notice (228), the window's pictures and the tray's pictures.
#include <map>

#include "monitor.h"

namespace svstatus {

namespace {

using plat::ui::ControlKind;
using plat::ui::ControlTemplate;
using plat::ui::DialogTemplate;
using plat::ui::MenuItem;

// Built on the first call and kept for the life of the program; registerMonitorResources copies it
// into the resource table. An id left out here comes back from text() as an empty string, so a gap
// in the numbers does no harm by itself.
const std::map<int, std::string>& strings() {
  // Some ids are computed, so their rows must stay consecutive: portText adds the port number to
  // 99 and the mode to 102. Port 2 with stored mode 3, for instance, gives 101 and 104, "LPT2:"
  // and "(Bi-Directional Printer Port)". productText fills in "%s" alone and copies "%ld" through
  // unchanged, so the page texts 13 and 14 need their numbers put in elsewhere.
  static const std::map<int, std::string> s = {
      {1, "Photo Printing..."},
      {2, "Sorvana Status Monitor (Idle...)  "},
      {3, "Printing... "},
      {4, "Scanning...  "},
      {5, "Sending..."},
      {6, "Receiving...  "},
      {7, "Warning:  "},
      {8, "Attention:  "},
      {9, "Please check."},
      {10, "Device unavailable. "},
      {11, "Please add paper."},
      {12, "Printer is out of paper."},
      {13, "Page %ld of %ld"},
      {14, "Page %ld"},
      {16, "One or more of the Ink Tanks are empty."},
      {17, "Please replace the empty tank(s)."},
      {20, "Printer cover is open."},
      {21, "Please close the cover."},
      {22, "Document is too long."},
      {23, "Scanner paper jam."},
      {25, "Printer paper jam."},
      {33, "Scanner cover is open."},
      {38, "%s Status Monitor"},
      {41, "Re&store"},
      {50, "Sorvana Status Monitor (Idle...) "},
      {51, "Please check printer cartridge, "},
      {52, "and/or close cover."},
      {56, "Scan Push Button is clicked ..."},
      {58, "Dialling..."},
      {60, "Wait for the connection ..."},
      {65, "Wait for the connection to %s..."},
      {73, "Downloading user settings..."},
      {76, "Successful!"},
      {77, "Failure!"},
      {78, "Redialling ..."},
      {81,
       "The %s hardware could not be initialised.\n\nThere are several possible causes for this warning message to "
       "appear. Please see below for the most common reasons why the hardware will not initialise.\n\n1. The printer "
       "is powered off. Turn it on by pressing the power button on the printer.\n2. The %s unit is not plugged in to a "
       "power source, or the %s unit is not ready prior to launching the %s Status Monitor.\n3. The printer cable is "
       "loose or disconnected.\n4. The %s unit is configured to use a port which does not exist or which is "
       "malfunctioning.\n\nPlease refer to the Tarvex Sorvana Readme file for more details on how to resolve this "
       "problem."},
      {87, " from %s"},
      {88, " to %s"},
      {90, "Copying..."},
      {91, "Uploading incoming fax(es) to Received Faxes..."},
      {92, "Uploading user settings..."},
      {95, "Warning: Device disconnected or turned off."},
      {96, "Check device, and right-click here to Reconnect."},
      {97, "%s Ink Tank(s)."},
      {98, "Unknown Ink Tank Volume(s)."},
      {100, "LPT1:"},
      {101, "LPT2:"},
      {102, "LPT3:"},
      {103, "(Standard Printer Port)"},
      {104, "(Bi-Directional Printer Port)"},
      {105, "(ECP Printer Port)"},
      {107, "Initialising..."},
      {111, "%s Status Monitor"},
      {115,
       "Closing the %s Status Monitor will prevent any status messages such as Out of Paper, Paper Jam or "
       "Communication Errors from being displayed. Are you sure you want to close the %s Status Monitor?"},
      {116, "Are you sure you want to set the Status Monitor not to start automatically when you start Windows?\n"},
      {117, "%s Device Information"},
      {120, "Tarvex Sorvana"},
      {121, "One or more of the Ink Tank(s) are low."},
      {122, "One or both of the Ink Tank(s) are low."},
      {123, "Black & Colour Ink Tanks."},
      {124, "Black Ink Tank"},
      {125, "Colour Ink Tank"},
      {229, "USB"},
      {230, "(Universal Serial Bus)"},
  };
  return s;
}

// The result is a single top entry whose items form the menu itself; that entry carries no
// command, hence its id 0. The items take their ids from the cmd constants in monitor.h, so a
// command is renumbered there and not here.
std::vector<MenuItem> monitorMenu() {
  MenuItem main{0, "Main", 0, {}};
  main.items = {
      {cmd::kAlwaysOnTop, "Always On &Top", 0, {}},
      {cmd::kReconnect, "&Reconnect", 0, {}},
      {cmd::kDeviceInfo, "Device &Information...", 0, {}},
      {cmd::kHelp, "&Help", 0, {}},
      {},
      {},
      {cmd::kMinimise, "&Minimise", 0, {}},
      {cmd::kLoadOnStartup, "&Load on Windows Startup", 0, {}},
      {cmd::kClose, "&Close", 0, {}},
  };
  return {main};
}

DialogTemplate deviceInfoTemplate() {
  DialogTemplate t;
  t.caption = "Device Information";
  t.cx = 186;
  t.cy = 74;
  // Positions and widths are tied to the dialog's width of 186: the OK button, 50 wide, is centred
  // at (186 - 50) / 2 = 68, and control 1042 ends at 7 + 172 = 179, which leaves the same margin
  // of 7 on the right as on the left. A change of cx means working these out again.
  t.controls = {
      ControlTemplate{ControlKind::kStatic, 1039, "Connected device is:", 7, 7, 80, 8},
      ControlTemplate{ControlKind::kStatic, 1040, "", 90, 7, 90, 8},
      ControlTemplate{ControlKind::kStatic, 1041, "Device connected to:", 7, 22, 80, 8},
      ControlTemplate{ControlKind::kStatic, 1042, "", 7, 34, 172, 8},
      ControlTemplate{ControlKind::kButton, plat::ui::kIdOk, "OK", 68, 52, 50, 14, plat::ui::cf::kDefault},
  };
  return t;
}

// Control 1043 receives string 81 when openNotice handles kInit, so its id must agree with the one
// used there. It takes nearly the whole dialog because that text is long: it ends at 7 + 156 =
// 163, just above the button at 169.
DialogTemplate noticeTemplate() {
  DialogTemplate t;
  t.caption = "Tarvex Sorvana Initialisation";
  t.cx = 260;
  t.cy = 190;
  t.controls = {
      ControlTemplate{ControlKind::kStatic, 1043, "", 7, 7, 246, 156},
      ControlTemplate{ControlKind::kButton, plat::ui::kIdOk, "OK", 105, 169, 50, 14, plat::ui::cf::kDefault},
  };
  return t;
}

// A 32 by 32 picture: the family's colour with a light mark that walks with the frame, so that
// the frames of an animation differ.
std::shared_ptr<const plat::gdi::Bitmap> picture(plat::gdi::COLORREF colour, int frame) {
  // When no bitmap can be made the null pointer is stored under the picture's id, so the id exists
  // in the table but has no picture.
  auto made = plat::gdi::Bitmap::create(32, 32, 24);
  if (!made)
    return nullptr;
  plat::gdi::Bitmap b = std::move(*made);
  b.fill(colour);
  // The mark is 4 pixels wide and moves 5 to the right per frame: frame 0 starts at 4 and frame 4
  // at 24, ending at 27, inside the 32 pixel width. The remainder brings frame 5 back to the place
  // of frame 0.
  const int x = 4 + 5 * (frame % 5);
  for (int y = 12; y < 20; ++y)
    for (int dx = 0; dx < 4; ++dx)
      b.setValue(x + dx, y, b.valueOf(plat::gdi::rgb(255, 255, 255)));
  return std::make_shared<const plat::gdi::Bitmap>(std::move(b));
}

}  // namespace

// The work sits in the initialiser of a static, so the first call does it and later calls return
// without building anything. It has to run before text() or openNotice is used: until then text()
// gives empty strings and openNotice returns without a dialog.
void registerMonitorResources() {
  static const bool done = [] {
    plat::ui::ResourceTable t;
    t.strings = strings();
    t.menus[kMonitorMenu] = monitorMenu();
    t.dialogs[219] = deviceInfoTemplate();
    t.dialogs[228] = noticeTemplate();
    using plat::gdi::rgb;
    // Window pictures: warning, attention, still, scanning, printing, fax sending, receiving.
    const std::pair<int, plat::gdi::COLORREF> families[] = {{11, rgb(200, 40, 40)},  {21, rgb(230, 160, 0)},
                                                            {41, rgb(40, 120, 200)}, {51, rgb(60, 160, 60)},
                                                            {61, rgb(120, 60, 180)}, {71, rgb(0, 150, 150)}};
    // Each family fills five consecutive ids from its first, so 11 stands for 11 to 15 and 71 for
    // 71 to 75. The first ids must stay at least five apart or one family would overwrite another.
    for (const auto& [first, colour] : families)
      for (int k = 0; k < 5; ++k)
        t.bitmaps[first + k] = picture(colour, k);
    // The still picture does not move, so a single frame is enough.
    t.bitmaps[31] = picture(rgb(90, 90, 90), 0);
    // Tray pictures.
    t.icons[110] = picture(rgb(90, 90, 90), 0);
    // These five ids do not follow one another, so they are listed in frame order instead of being
    // counted up from a first id.
    const int scanning[] = {125, 144, 176, 177, 178};
    // The tray repeats the colours of the window families, for example 240 to 244 those of 11 to
    // 15, so a colour changed in one place needs changing in the other. The ranges 240 to 244 and
    // 245 to 249 touch, which leaves no room for a sixth frame in the first.
    for (int k = 0; k < 5; ++k) {
      t.icons[167 + k] = picture(rgb(120, 60, 180), k);
      t.icons[181 + k] = picture(rgb(60, 160, 60), k);
      t.icons[scanning[k]] = picture(rgb(40, 120, 200), k);
      t.icons[191 + k] = picture(rgb(0, 150, 150), k);
      t.icons[240 + k] = picture(rgb(200, 40, 40), k);
      t.icons[245 + k] = picture(rgb(230, 160, 0), k);
    }
    // The table is moved away, so everything must be in it before this call. The name kResources
    // is the one text() and openNotice look it up by.
    plat::ui::registerResources(kResources, std::move(t));
    return true;
  }();
  (void)done;
}

}  // namespace svstatus
