// The Open dialog with its preview pane (template 500 under the file dialog's own controls: the
// preview frame, "Show preview", format, width, height and colours of the selected file), and
// the desktop wallpaper made from an image or restored.
#pragma once

#include <plat/ui_model.h>
#include <plat/window.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "viewer/image.h"
#include "viewer/shell_util.h"

namespace viewer {

// Dialog 500's controls.
namespace open_ctl {
inline constexpr int kPreviewFrame = 536, kShowPreview = 509, kFormat = 539, kWidth = 535, kHeight = 537,
                     kColours = 538, kFormatLabel = 592, kWidthLabel = 593, kHeightLabel = 594, kColoursLabel = 595;
}
inline constexpr int kOpenTemplate = 500;
inline constexpr size_t kMaxOpenFiles = 10000;

class OpenImageDialog {
 public:
  explicit OpenImageDialog(PlugInManager& plugins) : m_plugins(plugins) { Init(); }
  OpenImageDialog(const OpenImageDialog&) = delete;
  OpenImageDialog& operator=(const OpenImageDialog&) = delete;
  ~OpenImageDialog();

  void Init();
  // Shows the dialog; true when at least one file was chosen (files).
  bool Run();

  const char* instance = "picdesk";
  plat::HWND owner = 0;
  bool multiple = false;
  bool allFiles = true;
  bool showPreview = true;
  int32_t filterIndex = 0;
  double gamma = 1.0;
  std::string title;  // empty: string 1107
  std::string initialFolder;
  std::string initialFile;
  std::vector<std::string> files;
  bool rejected = false;

  // While the dialog runs: the image of the preview and its shown size (pixels).
  Image* previewImage() const { return m_image.get(); }
  std::shared_ptr<const plat::gdi::Bitmap> previewPicture() const { return m_preview; }
  // The folder of the first file of the last dialog, the start when nothing else is given.
  static std::string LastFolder();

 private:
  bool onHook(plat::ui::FileDialog& dialog, plat::ui::FileEvent event);
  bool onExtension(plat::ui::Dialog& dialog, const plat::ui::Notification& n);
  void layoutPreview(plat::ui::Dialog& extension);

  PlugInManager& m_plugins;
  std::unique_ptr<Image> m_image;
  std::string m_shownName;
  std::shared_ptr<const plat::gdi::Bitmap> m_preview;
  int m_frameCx = 0, m_frameCy = 0, m_centreX = 0, m_centreY = 0;  // dialog units
};

// Wallpaper flags.
namespace wallpaper_flag {
inline constexpr uint32_t kTiled = 0x1, kLeft = 0x2, kRight = 0x4, kHalf = 0x8, kStretch = 0x10;
}
// The bitmap the wallpaper is written to, in the Windows folder.
std::string WallpaperPath();

// Makes the image (null: restores the wallpaper set before) the desktop wallpaper; the
// selection (inclusive image coordinates) or null; the caption is not shown.
bool SetWallpaper(PlugInManager& plugins, const char* instance, plat::HWND owner, const char* caption,
                  const char* imageFile, uint32_t flags, double gamma, const ViewerRect* selection);

}  // namespace viewer
