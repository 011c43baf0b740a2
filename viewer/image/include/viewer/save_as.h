// Save As: the save dialog with its extension (template 508: the encoder's options, one file per
// page, the current page only) and the saving of a picture through the encoder plug-ins, as one
// multi-page file, a file per page, or one page (cut to a selection), with its messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "plat/gdi.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "viewer/dib.h"
#include "viewer/image.h"
#include "viewer/page_writer.h"
#include "viewer/plugin_manager.h"

namespace viewer {

// Template 508, its controls and the strings of Save As.
namespace save_ids {
inline constexpr int kTemplate = 508, kOptions = 500, kSplit = 1009, kCurrentPageOnly = 1010;
inline constexpr int kCannotWrite = 1203, kSaveFailed = 1205, kCannotLoad = 1206, kTitle = 1214, kLoading = 1215,
                     kSaving = 1216, kAudio = 1224, kNameTooLong = 1230, kInvalidName = 1231;
// The longest name the dialog takes.
inline constexpr size_t kMaxName = 200;
}  // namespace save_ids

inline constexpr PlugInFormatTag kJpgTag = 0x0047504A;

struct SaveAsRequest {
  std::string instance;  // the component of the template and the strings
  plat::HWND owner = 0;
  Image* image = nullptr;                      // the picture to save
  const Dib* dib = nullptr;                    // saved instead when there is no image
  const plat::gdi::Rect* selection = nullptr;  // the part of the picture to save
  bool severalPages = false;                   // set by the dialog
  bool split = false;                          // check box 1009
  bool currentPageOnly = false;                // check box 1010
  bool formatHoldsPages = false;               // set by the dialog
  uint32_t settings[5] = {3, 0, 0, 2, 1};      // the third: the chosen format's tag (0: none)
  std::string initialFolder;
  std::string registryRoot = "Software\\Tarvex\\Sorvana4";
  std::string valuePrefix = "SaveOptions";
  std::string fileName;  // in: the picture's path; out: the path written (Windows paths)
  std::unique_ptr<EncodeOptions> options;

  PlugInFormatTag tag() const { return settings[2]; }
  void setTag(PlugInFormatTag t) { settings[2] = t; }
};

// The name of page `page` (0-based) of a split save: the chosen name up to its last dot, then
// "-%04d" with page + 1 and the extension with its dot ("photo.jpg", 2: "photo-0003.jpg").
std::string SplitPageName(const std::string& chosen, int32_t page);

// 1 when written, 0 when cancelled or failed (the messages shown).
int SaveImageAs(PlugInManager& plugins, SaveAsRequest& request);

// Template 508 and the strings of Save As.
void addSaveAsResources(plat::ui::ResourceTable* table);

}  // namespace viewer
