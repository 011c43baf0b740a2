// Dialog 504 "Print setup": margins, size mode with width and height, aspect ratio, the nine
// positions on the sheet, caption lines, rendering resolution and gamma; with a printer also the
// live preview of the sheets ("PrintPreviewWndClass"), laid out by a pagination thread and
// decoded by a preview thread.
#pragma once

#include <string>

#include "plat/gdi.h"
#include "plat/ui_model.h"
#include "viewer/print.h"

namespace viewer {

inline constexpr int IDD_PRINT_SETUP = 504;
namespace print_ctl {
inline constexpr int kFileName = 513, kDescription = 515, kFilePath = 517, kImageInfo = 518, kGammaCorrect = 532,
                     kGammaSpin = 533, kGammaEdit = 534, kTopSpin = 535, kBottomSpin = 536, kLeftSpin = 537,
                     kRightSpin = 538, kWidthSpin = 539, kTopEdit = 540, kLeftEdit = 541, kRightEdit = 542,
                     kBottomEdit = 543, kSizeMode = 544, kWidthEdit = 545, kHeightEdit = 546, kAspect = 547,
                     kHeightSpin = 548, kResolutionEdit = 549, kResolutionSpin = 550, kPageEdit = 551, kPageSpin = 553,
                     kPreviewGroup = 554, kPageCount = 555, kPreviewArea = 556, kInches1 = 557, kInches2 = 558,
                     kPosition = 505, kPosition0 = 571, kPaginating = 580, kPreview = 581, kSaveSettings = 582,
                     kWidthLabel = 593, kHeightLabel = 594;
}
inline constexpr const char* kPrintPreviewClass = "PrintPreviewWndClass";
// Messages of the dialog (received by its preview window).
inline constexpr plat::UINT kPrintPaginated = plat::wm::kUser + 1, kPrintReady = plat::wm::kUser + 2,
                            kPrintItemDecoded = plat::wm::kUser + 3, kPrintSheetLaidOut = plat::wm::kUser + 4;

// Adds dialog 504, the progress dialog and the printing strings to a program's resources.
void addPrintResources(plat::ui::ResourceTable* table);

// A decimal field's text: the integer part of v x 100 as whole part, separator, two digits.
std::string FormatDecimal(double value, const std::string& separator);
// Typed text: the first occurrence of the separator's first character read as ".".
double ParseDecimal(const std::string& text, const std::string& separator);
// The user locale's decimal separator.
std::string LocaleDecimalSeparator();

// Runs dialog 504 modally on the job; true for OK.
bool RunPrintSetupDialog(PrintJob& job);

// The preview of the job's current sheet at the client size (what the preview window paints).
plat::gdi::Bitmap PaintPrintPreview(PrintJob& job, plat::gdi::Size client, bool valid);

}  // namespace viewer
