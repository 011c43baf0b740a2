// The Options sheet and its Viewer page.
#include "viewer/options_sheet.h"

#include <memory>

#include "plat/html_help.h"
#include "plat/ui_model.h"
#include "viewer/color_button.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_process.h"
#include "viewer/window_util.h"

namespace viewer {

namespace ui = plat::ui;

namespace {

// Runs the modal Options sheet with its single Viewer page over a ViewerOptions record. The page
// fills its controls from the record on initialisation; clicks write the background style and
// image back at once, while the check boxes and the colour follow when the sheet is applied. A
// copy taken on entry undoes the early writes when the sheet is not accepted. The result is 0 for
// that case, 1 for accepted settings and 2 for accepted with the save box checked; the record
// itself is not stored here.
struct CheckOption {
  int id;
  uint8_t ViewerOptions::*option;
};
// Filling the page and applying it both walk this table, so one row binds a check box in both
// directions. Its id must also exist in the page template that the resources register.
constexpr CheckOption kChecks[] = {
    {178, &ViewerOptions::ViewerToolBar},    {180, &ViewerOptions::ViewerStatBar},
    {182, &ViewerOptions::ViewerMenu},       {342, &ViewerOptions::ViewerShowFullPath},
    {141, &ViewerOptions::AlwaysOnTop},      {136, &ViewerOptions::AutoSizeWindow},
    {278, &ViewerOptions::AutoCenterWindow}, {284, &ViewerOptions::AutoSaveWinPos},
    {149, &ViewerOptions::BlankCursor},
};
constexpr int kHelpButton = 9;
constexpr int kSolid = 1056, kTiled = 1057, kColour = 1054, kBrowse = 1088, kAutoSize = 136, kAutoCentre = 278;
// Context help: control id, help id, ended by a zero id.
constexpr uint32_t kHelpPairs[] = {178, 171, 180,  172, 182,  173, 342,  174, 136,  160, 278, 161, 141,
                                   163, 146, 164,  149, 165,  154, 166,  151, 167,  186, 169, 316, 170,
                                   284, 175, 1056, 176, 1054, 177, 1057, 178, 1088, 179, 0,   0};

}  // namespace

int ShowOptionsSheet(ViewerOptions& options, plat::HWND owner) {
  const ViewerOptions kept = options;
  int result = 1;
  bool initialised = false;
  const ui::ResourceTable* res = ui::resourcesOf(kPicdeskResources);
  if (!res || !res->dialogs.count(res::kOptionsPage))
    return 0;
  // A copy, so that the box and the height added below do not alter the registered template and
  // pile up each time the sheet opens.
  ui::DialogTemplate page = res->dialogs.at(res::kOptionsPage);
  // The sheet's own check box below the page, checked.
  page.controls.push_back({ui::ControlKind::kCheckBox, kSaveDefaultCheck,
                           ui::loadString(kPicdeskResources, ids::kSaveDefault).value_or(""), 50, page.cy + 3, 100, 11,
                           0});
  // With the registered height of 170 the box covers 173 to 184 and the page ends at 186.
  page.cy += 16;
  CColorBtn colour;
  ui::PropertySheet sheet(ui::loadString(kPicdeskResources, ids::kOptionsCaption).value_or("Options"), owner,
                          ui::psh::kNoApplyNow);
  sheet.addPage(page, [&](ui::Dialog& d, const ui::Notification& n) {
    switch (n.code) {
      case ui::Notify::kInit:
        // The flag keeps a repeated kInit from moving a sheet that the user has already dragged
        // elsewhere.
        if (!initialised) {
          initialised = true;
          CenterWindow(sheet.hwnd(), owner);
        }
        (void)LoadColorTable(kViewerRegistryRoot, "ViewerBG");
        colour.Attach(d, kColour);
        colour.SetColor(options.ViewerBGColor);
        for (const CheckOption& c : kChecks)
          (void)d.setCheck(c.id, options.*c.option ? 1 : 0);
        (void)d.setCheck(kSolid, options.ViewerBGStyle == 0);
        (void)d.setCheck(kTiled, options.ViewerBGStyle == 1);
        (void)d.setCheck(kSaveDefaultCheck, 1);
        (void)d.enable(kAutoCentre, options.AutoSizeWindow != 0);
        return true;
      case ui::Notify::kClicked:
        // Centring is offered only together with auto-sizing. Disabling the box does not clear it,
        // so its check is still read when the sheet is applied.
        if (n.id == kAutoSize) {
          (void)d.enable(kAutoCentre, d.checked(kAutoSize) != 0);
        } else if (n.id == kColour) {
          (void)d.setCheck(kSolid, 1);
          (void)d.setCheck(kTiled, 0);
          options.ViewerBGStyle = 0;
          (void)colour.Clicked();
        } else if (n.id == kSolid || n.id == kTiled) {
          options.ViewerBGStyle = n.id == kTiled ? 1 : 0;
          (void)d.setCheck(kSolid, options.ViewerBGStyle == 0);
          (void)d.setCheck(kTiled, options.ViewerBGStyle == 1);
        } else if (n.id == kBrowse) {
          (void)d.setCheck(kSolid, 0);
          (void)d.setCheck(kTiled, 1);
          ui::FileRequest request;
          request.owner = d.hwnd();
          request.title = ui::loadString(kPicdeskResources, ids::kBackgroundTitle).value_or("");
          request.fileName = options.ViewerBGImage;
          // On cancel the former image name stays. The cut at 259 characters leaves room for a
          // terminating zero within the 260 of MAX_PATH.
          if (auto chosen = ui::getOpenFileName(request))
            options.ViewerBGImage = chosen->substr(0, 259);
        }
        return true;
      case ui::Notify::kApply:
        for (const CheckOption& c : kChecks)
          options.*c.option = d.checked(c.id) ? 1 : 0;
        // Read from the button and not from the last click, because Browse selects the tiled
        // button without setting the style. A stored style of 2 checks neither button on opening
        // and becomes 0 here unless the tiled one is chosen.
        options.ViewerBGStyle = d.checked(kTiled) ? 1 : 0;
        options.ViewerBGColor = colour.color();
        result = d.checked(kSaveDefaultCheck) ? 2 : 1;
        (void)SaveColorTable(kViewerRegistryRoot, "ViewerBG");  // nothing is shown when it cannot be written
        return true;
      case ui::Notify::kReset:
        result = 0;
        return true;
      case ui::Notify::kSetActive:
      case ui::Notify::kKillActive:
        return true;  // the one page is always right
      case ui::Notify::kHelp:
        (void)ui::winHelp(d.hwnd(), viewerProcess().helpFile, ui::help::kWmHelp, n.id, kHelpPairs);
        return true;
      default:
        return false;
    }
  });
  // Help: the compiled help at its default topic, as the frame's Contents.
  sheet.addButton(kHelpButton, "Help");
  sheet.setButtonHandler([](ui::PropertySheet& s, int id) {
    if (id != kHelpButton)
      return false;
    (void)plat::HtmlHelp(s.hwnd(), viewerProcess().htmlHelpFile.c_str(), plat::hh::kDisplayTopic, 0);
    return true;
  });
  const int outcome = sheet.runModal(0);
  // Either sign of a cancel is enough, the sheet's own outcome or a kReset that reached the page.
  if (outcome != ui::kIdOk || result == 0) {
    options = kept;
    return 0;
  }
  return result;
}

}  // namespace viewer
