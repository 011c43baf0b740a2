// The "Fax Options" page of the fax printer's document properties, and the setup record of one
// open document-properties sheet.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "faxdm.h"
#include "plat/module.h"
#include "plat/printer_driver_ui.h"

namespace faxdrvui {

// Control ids of dialog 101.
inline constexpr int kNone = 1020, kUse = 1022, kTemplates = 1021, kSenderLabel = 1038, kName = 1024, kCompany = 1025,
                     kFax = 1026, kPhone = 1027, kPreviewPicture = 1019, kPreview = 1023, kPaper = 1033,
                     kPortrait = 1034, kLandscape = 1035, kOrientationIcon = 1036, kAbout = 1044, kCoverGroup = 1037;

inline constexpr char kCoverKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Cover Sheet";

// svcover, bound by name for as long as a page is open.
struct CoverLibrary {
  plat::HMODULE module = nullptr;
  std::vector<void*> entries;  // in the order of the seventeen names
  int32_t context = 0;
  ~CoverLibrary();
  bool bound() const { return module != nullptr && context != 0; }
};

struct Setup {
  plat::ddi::DocumentPropertyHeader* header = nullptr;
  faxdrv::SvFaxDm working{};
  std::u16string caption;
  plat::ddi::HComPropSheet sheet = nullptr;
  plat::ddi::ComPropSheetFn callback = nullptr;
  intptr_t page = 0;
  bool applied = false;
  std::unique_ptr<CoverLibrary> cover;
  bool coverOn = false;   // svcover bound, its settings read and a template there
  std::string previewed;  // the template last loaded for the small preview
};

const plat::ui::DialogTemplate& optionsPage();
bool optionsProc(plat::ui::Dialog& page, const plat::ui::Notification& n, intptr_t lParam);

// The device sheet of one PrinterProperties call: its title.
struct DeviceSheet {
  std::u16string caption;
};

// Control ids of dialog 194 ("Device Settings"), and the icons of the orientation picture.
inline constexpr int kDeviceText = 1054;
inline constexpr int kIconPortrait = 8001, kIconLandscape = 8002;

const plat::ui::DialogTemplate& devicePage();
bool deviceProc(plat::ui::Dialog& page, const plat::ui::Notification& n, intptr_t lParam);

}  // namespace faxdrvui
