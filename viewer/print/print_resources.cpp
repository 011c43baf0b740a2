// Dialog 504 and the strings of the printing.
#include "plat/ui_model.h"
#include "viewer/print_setup_dialog.h"
#include "viewer/progress_dialog.h"

namespace viewer {

// Builds the printing strings and the dialog template in memory and stores both in the table the
// caller owns. SetupDialog::run() later finds the template under IDD_PRINT_SETUP and loads the
// strings by id, so this has to run before the dialog is opened; without the template run()
// returns false.
void addPrintResources(plat::ui::ResourceTable* table) {
  using K = plat::ui::ControlKind;
  namespace cf = plat::ui::cf;
  using namespace print_ctl;
  // Comes first, so where an id is used twice the assignments below replace the progress entry.
  addProgressResources(table);
  // A text with placeholders has to match the arguments its caller passes: rangeCheck() gives
  // kOutOfRange two doubles, the lower bound and then the upper one.
  const std::pair<int, const char*> strings[] = {
      {print_ids::kOutOfRange,
       "The value specified is outside the acceptable range.  Please enter a value between "
       "%.2f and %.2f."},
      {print_ids::kCannotPrintBitmaps,
       "Cannot print to the selected printer because it\ndoes not support printing "
       "bitmaps."},
      {print_ids::kPrintingFailure, "Printing failure"},
      {print_ids::kNoScaling,
       "The selected print driver\ndoes not support bitmap scaling.\nDo you want to try "
       "printing anyway?"},
      {print_ids::kReadError, "An error occurred reading the image:\n%s\nContinue printing anyway?"},
      {print_ids::kNoBitmap, "Cannot get bitmap handle."},
      {print_ids::kCropFailed, "Could not crop bitmap selection -- insufficient memory?"},
      {print_ids::kPrintBitmapError, "An error occurred printing the bitmap."},
      {print_ids::kInvalidParameters, "Invalid print parameters."},
      {print_ids::kSizeDefault, "Default"},
      {print_ids::kSizeFit, "Fit to page"},
      {print_ids::kSizeSpecified, "Specified size"},
      {print_ids::kSizeThumbnails, "Thumbnails"},
      {print_ids::kDecoding, "Decoding "},
      {print_ids::kPrinting, "Printing "},
      {print_ids::kPrintingTitle, "Printing"},
      {print_ids::kBadResolution,
       "The value entered for the Resolution (dpi) is invalid.\nTry a number between 1 and "
       "32000."},
      {print_ids::kCannotStart,
       "Unable to start the print job.\nPlease check that the printer is online and try "
       "again."},
      {print_ids::kJobName, "%s print job"},
      {print_ids::kUnknownError, "An unknown print error has occurred."},
  };
  for (const auto& [id, text] : strings)
    table->strings[id] = text;

  // Positions and sizes are dialog units, which scale with the font named here; the preview
  // fitting in SetupDialog::init() relies on the unit proportions of this font.
  plat::ui::DialogTemplate t{"Print setup", 420, 216, "MS Sans Serif", 8, {}};
  // An id of -1 marks a control that the dialog code does not look up; one that is shown, hidden,
  // read or written needs an id of its own.
  auto add = [&](K kind, int id, const char* text, int x, int y, int cx, int cy, uint32_t flags = 0) {
    t.controls.push_back({kind, id, text, x, y, cx, cy, flags});
  };
  add(K::kGroupBox, -1, "Margins (inches)", 7, 7, 150, 46);
  add(K::kStatic, -1, "&Top:", 14, 20, 24, 8);
  // A spin starts where its edit ends, here 40 + 28 = 68, so moving or widening an edit means
  // moving its spin too.
  add(K::kEdit, kTopEdit, "", 40, 18, 28, 12);
  add(K::kSpin, kTopSpin, "", 68, 18, 10, 12);
  add(K::kStatic, -1, "&Bottom:", 84, 20, 28, 8);
  add(K::kEdit, kBottomEdit, "", 114, 18, 28, 12);
  add(K::kSpin, kBottomSpin, "", 142, 18, 10, 12);
  add(K::kStatic, -1, "&Left:", 14, 36, 24, 8);
  add(K::kEdit, kLeftEdit, "", 40, 34, 28, 12);
  add(K::kSpin, kLeftSpin, "", 68, 34, 10, 12);
  add(K::kStatic, -1, "&Right:", 84, 36, 28, 8);
  add(K::kEdit, kRightEdit, "", 114, 34, 28, 12);
  add(K::kSpin, kRightSpin, "", 142, 34, 10, 12);

  add(K::kGroupBox, -1, "Size", 7, 58, 150, 88);
  add(K::kComboBox, kSizeMode, "", 14, 70, 136, 60);
  // The size labels carry ids, unlike the margin labels, because sizeModeChanged() hides them
  // along with their fields.
  add(K::kStatic, kWidthLabel, "&Width:", 14, 94, 30, 8);
  add(K::kEdit, kWidthEdit, "", 48, 92, 36, 12);
  add(K::kSpin, kWidthSpin, "", 84, 92, 10, 12);
  add(K::kStatic, kInches1, "inches", 98, 94, 30, 8);
  add(K::kStatic, kHeightLabel, "&Height:", 14, 110, 30, 8);
  add(K::kEdit, kHeightEdit, "", 48, 108, 36, 12);
  add(K::kSpin, kHeightSpin, "", 84, 108, 10, 12);
  add(K::kStatic, kInches2, "inches", 98, 110, 30, 8);
  add(K::kCheckBox, kAspect, "&Maintain aspect ratio", 14, 128, 136, 10);

  add(K::kGroupBox, kPosition, "Position", 164, 7, 92, 76);
  // Lays out a 3 by 3 grid, row by row: i = 5 is column 2 of row 1, at x = 174 + 52 = 226 and y =
  // 20 + 20 = 40. The ids must stay consecutive, since the dialog stores id - kPosition0 as the
  // position.
  for (int i = 0; i < 9; ++i)
    add(K::kRadioButton, kPosition0 + i, "", 174 + (i % 3) * 26, 20 + (i / 3) * 20, 20, 16, i == 0 ? cf::kGroup : 0);

  add(K::kGroupBox, -1, "Captions", 164, 86, 92, 60);
  add(K::kCheckBox, kFileName, "File &name", 170, 98, 80, 10);
  add(K::kCheckBox, kDescription, "File &description", 170, 110, 80, 10);
  add(K::kCheckBox, kImageInfo, "&Image information", 170, 122, 80, 10);
  add(K::kCheckBox, kFilePath, "&File path", 170, 134, 80, 10);

  add(K::kGroupBox, -1, "Rendering", 7, 150, 249, 38);
  add(K::kStatic, -1, "Re&solution (dpi):", 14, 166, 58, 8);
  add(K::kEdit, kResolutionEdit, "", 74, 164, 32, 12);
  add(K::kSpin, kResolutionSpin, "", 106, 164, 10, 12);
  add(K::kCheckBox, kGammaCorrect, "Gamma &correction", 120, 166, 78, 10);
  add(K::kEdit, kGammaEdit, "", 200, 164, 32, 12);
  add(K::kSpin, kGammaSpin, "", 232, 164, 10, 12);

  // Without a printer the window is cut off near the left edge of the preview group at x = 264.
  // Controls needed in that case must end before it, as Cancel does at 204 + 52 = 256.
  add(K::kButton, plat::ui::kIdOk, "OK", 146, 196, 52, 14, cf::kDefault);
  add(K::kButton, plat::ui::kIdCancel, "Cancel", 204, 196, 52, 14);

  add(K::kGroupBox, kPreviewGroup, "Preview", 264, 7, 149, 181);
  add(K::kStatic, kPreviewArea, "", 270, 18, 137, 144);
  // Shares the rectangle of kPreviewArea and starts hidden; init() shrinks it to the proportions
  // of the page, shows it and hides the area.
  add(K::kBitmap, kPreview, "", 270, 18, 137, 144, cf::kHidden);
  add(K::kStatic, -1, "&Page", 270, 168, 20, 8);
  add(K::kEdit, kPageEdit, "", 292, 166, 24, 12);
  add(K::kSpin, kPageSpin, "", 316, 166, 10, 12);
  add(K::kStatic, kPageCount, "of 1", 330, 168, 30, 8);
  // Hidden until restartPagination() shows it; onPaginated() and stopPagination() hide it again.
  add(K::kStatic, kPaginating, "Paginating...", 362, 168, 48, 8, cf::kHidden);
  add(K::kButton, kSaveSettings, "Sa&ve settings", 264, 196, 60, 14);
  table->dialogs[IDD_PRINT_SETUP] = std::move(t);
}

}  // namespace viewer
