// The strings of the folder model, the clipboard copy, the open dialog and the wallpaper, and
// the open dialog's template 500.
#include "viewer/data_object.h"
#include "viewer/open_dialog.h"
#include "viewer/progress_dialog.h"

namespace viewer {

// Writes each text into the caller's table under its fixed number, so an entry already stored
// under that number is replaced. Strings 265 and 1005 are printf-style formats: the first needs
// one string argument, the second one integer, and a changed placeholder must be matched where the
// text is formatted.
void addFolderResources(plat::ui::ResourceTable* table) {
  auto& s = table->strings;
  s[264] = "File Folder";
  s[265] = "%s File";
  s[1005] = "Copy image failed, rc=%d";
  s[1106] = "All files (*.*)";
  s[1107] = "Open image";
  s[1117] = "Copy";
  s[1118] = "Copying the image to the clipboard...";
  s[1123] = "Decoding ";
  s[1126] = "Set wallpaper";
  s[1127] = "Writing BMP...";
  s[1128] = "Setting wallpaper...";
  s[1134] = "Resizing wallpaper...";
  s[41735] = "Format";
  s[41736] = "Height";
  s[41737] = "Width";
  s[41738] = "# Colours";
  using K = plat::ui::ControlKind;
  using namespace open_ctl;
  // Each row sets a label at x 136, 50 wide, beside its value at x 190, 86 wide, so values end at
  // 276 within the width of 280. Rows are 12 apart, from y 22 to 58. Labels and values start
  // empty.
  table->dialogs[kOpenTemplate] =
      plat::ui::DialogTemplate{"",
                               280,
                               96,
                               "MS Sans Serif",
                               8,
                               {{K::kStatic, kPreviewFrame, "", 6, 4, 120, 88, 0},
                                {K::kCheckBox, kShowPreview, "Show &preview", 136, 4, 80, 10, 0},
                                {K::kStatic, kFormatLabel, "", 136, 22, 50, 9, 0},
                                {K::kStatic, kFormat, "", 190, 22, 86, 9, 0},
                                {K::kStatic, kWidthLabel, "", 136, 34, 50, 9, 0},
                                {K::kStatic, kWidth, "", 190, 34, 86, 9, 0},
                                {K::kStatic, kHeightLabel, "", 136, 46, 50, 9, 0},
                                {K::kStatic, kHeight, "", 190, 46, 86, 9, 0},
                                {K::kStatic, kColoursLabel, "", 136, 58, 50, 9, 0},
                                {K::kStatic, kColours, "", 190, 58, 86, 9, 0}}};
  // Dialog 503 is added only when the table has none, so one the program registered earlier is
  // kept, unlike template 500 above.
  if (!table->dialogs.count(IDD_PROGRESS))
    addProgressResources(table);
}

}  // namespace viewer
