// The image properties sheet with its one page, dialog 1029.
#include "viewer/image_properties.h"

#include <cstdio>

#include "plat/ui.h"
#include "viewer/image.h"
#include "viewer/shell_util.h"
#include "viewer/window_util.h"

namespace viewer {

namespace ui = plat::ui;
using namespace props_ctl;

namespace {

// Pairs of control id and help id, closed by the pair 0, 0. The labels 1075 and 1074 repeat the
// help ids of their fields 482 and 483, so label and field lead to the same help.
constexpr uint32_t kHelpIds[] = {486, 660, 480, 661, 476,  662, 477, 663, 478,  664, 479, 665,
                                 481, 666, 482, 667, 1075, 667, 483, 668, 1074, 668, 0,   0};

void fillPage(ui::Dialog& d, PlugInManager& plugins, const std::string& instance, DirEntry& entry) {
  std::string path;
  (void)entry.GetFullPath(path, false);
  d.setText(kPath, path);
  Image* shownImage = entry.GetImage();
  // Without an image the page shows the path alone; the other fields keep the empty text of the
  // template.
  if (!shownImage)
    return;
  Image& image = *shownImage;
  (void)image.LoadInfo();
  std::string format;
  if (!plugins.GetFormatName(format, image.GetFormatTag(), true) || format.empty())
    format = ui::loadString(instance, 1).value_or("Unknown");
  d.setText(kFormat, format);
  // A negative current page counts as page 0, which then supplies the width, height and flags.
  const int32_t page = image.GetCurrentPage() < 0 ? 0 : image.GetCurrentPage();
  d.setText(kWidth, std::to_string(uint32_t(image.GetImageWidth(page))));
  d.setText(kHeight, std::to_string(uint32_t(image.GetImageHeight(page))));
  d.setText(kPages, std::to_string(image.GetPageCount()));
  d.setText(kColours, image.GetColorDescription());
  const uint64_t size = entry.info().size;
  d.setText(kFileSize, FormatSize(size));
  const bool vector = (image.GetPageFlags(page) & page_flag::kVector) != 0;
  // A vector page gets neither an uncompressed size nor a ratio, so both fields disappear together
  // with their labels and the sum below is skipped.
  for (int id : {kUncompressed, kRatio, kUncompressedLabel, kRatioLabel})
    d.show(id, !vector);
  if (vector)
    return;
  uint64_t uncompressed = 0;
  // The sum runs whether or not Open succeeds; the result is kept so that CloseDecoder is called
  // only after an Open that returned 0.
  const bool opened = image.Open() == 0;
  for (int32_t p = 0; p < image.GetPageCount(); ++p) {
    (void)image.ReadPageInfo(p);
    // The first factor is widened to 64 bits so that the product is not cut to 32. Each page is
    // rounded down to whole bytes on its own: 1000 x 800 at 24 bits adds 2400000.
    uncompressed += uint64_t(uint32_t(image.GetImageWidth(p))) * uint32_t(image.GetImageHeight(p)) *
                    uint32_t(image.GetImageBitsPerPixel(p)) / 8;
  }
  if (opened)
    (void)image.CloseDecoder();
  d.setText(kUncompressed, FormatSize(uncompressed));
  // A file of no bytes has no ratio.
  if (size == 0) {
    d.setText(kRatio, "");
    return;
  }
  // Large enough for the extreme case: a 64-bit sum over a size of 1 gives 20 digits, then the
  // point, one decimal and the terminator.
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.1f", double(uncompressed) / double(size));
  d.setText(kRatio, ratio);
}

}  // namespace

bool ShowImageProperties(PlugInManager& plugins, const std::string& instance, plat::HWND owner, DirTable& entries) {
  if (entries.count() == 0 || !entries.Get(0))
    return false;
  const ui::ResourceTable* res = ui::resourcesOf(instance);
  if (!res || !res->dialogs.count(IDD_IMAGE_PROPERTIES))
    return false;
  ui::PropertySheet sheet(ui::loadString(instance, 203).value_or(kPropertiesCaption), owner, ui::psh::kNoApplyNow);
  bool centred = false;
  // The page callback holds this by reference, so the entry must stay in the list until runModal
  // returns.
  DirEntry& entry = *entries.Get(0);
  sheet.addPage(res->dialogs.at(IDD_IMAGE_PROPERTIES), [&](ui::Dialog& d, const ui::Notification& n) -> bool {
    switch (n.code) {
      case ui::Notify::kInit:
        if (!centred) {
          CenterWindow(sheet.hwnd(), owner);
          centred = true;
        }
        fillPage(d, plugins, instance, entry);
        return true;
      case ui::Notify::kHelp:
        return ui::winHelp(d.hwnd(), "picdesk.hlp", ui::help::kWmHelp, n.id, kHelpIds);
      case ui::Notify::kSetActive:
      case ui::Notify::kKillActive:
      case ui::Notify::kApply:
        return true;
      default:
        return false;
    }
  });
  (void)sheet.runModal(0);
  return true;
}

void addPropertiesResources(ui::ResourceTable* table) {
  using K = ui::ControlKind;
  table->strings[203] = kPropertiesCaption;
  table->strings[1] = "Unknown";
  ui::DialogTemplate t{"Image properties", 230, 150, "MS Sans Serif", 8, {}};
  const struct {
    // An id of -1 marks a label that no code addresses. The last two labels have ids of their own
    // because fillPage hides them for vector pages.
    int label, field;
    const char* text;
  } rows[] = {{-1, kPath, "&Path:"},
              {-1, kFormat, "&Format:"},
              {-1, kWidth, "&Width:"},
              {-1, kHeight, "&Height:"},
              {-1, kColours, "&Colours:"},
              {-1, kPages, "P&ages:"},
              {-1, kFileSize, "File &size:"},
              {kUncompressedLabel, kUncompressed, "&Uncompressed size:"},
              {kRatioLabel, kRatio, "Compression &ratio:"}};
  int y = 10;
  for (const auto& r : rows) {
    t.controls.push_back({K::kStatic, r.label, r.text, 7, y, 70, 8, 0});
    // The field starts 2 units above its label. Nine rows at a step of 15 put the last field at
    // 128 to 140, inside the page height of 150; a further row would need a taller page.
    t.controls.push_back({K::kEdit, r.field, "", 80, y - 2, 143, 12, ui::cf::kReadOnly});
    y += 15;
  }
  table->dialogs[IDD_IMAGE_PROPERTIES] = std::move(t);
}

}  // namespace viewer
