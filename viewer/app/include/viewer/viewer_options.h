// The settings record of one viewer thread, `ViewerOptions`: every option with its default, the
// registry value it is kept in directly under the viewer's root key (a binary value of exactly the
// field's width, or a text), the two groups that are loaded and stored apart (the settings and the
// view state), and the print settings block it owns.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "viewer/print_settings.h"

namespace viewer {

// The viewer's registry root below HKEY_CURRENT_USER (string 702).
inline constexpr const char* kViewerRegistryRoot = "Software\\Tarvex\\Sorvana4";

// Field names are the registry value names (UseDescript.ion and "DisableFileOps " with its
// trailing blank are spelled as members without the dot and the blank).
struct ViewerOptions {
  uint8_t SortMethod = 0;
  uint8_t SortReverse = 0;
  uint8_t ShowImgOnly = 0;
  uint8_t ShowHidden = 0;
  uint8_t AutoPreview = 1;
  uint32_t AutoPrevDelay = 50;
  uint8_t RememberDir = 0;
  std::string LastFolder;
  std::string DefaultFolder;
  uint8_t UseDescript_ion = 1;
  uint8_t HiddenDesc = 1;
  uint8_t OemConvertDesc = 0;
  uint32_t PreviewMode = 4;
  uint8_t ViewAll = 1;
  uint8_t ConfirmDelete = 1;
  uint8_t ConfirmDirDelete = 1;
  uint8_t NoRecycle = 0;
  uint32_t ReadImgHdrs = 2;
  uint8_t AutoSizeColumns = 0;
  uint8_t GridLines = 1;
  uint8_t FullRowSelect = 1;
  uint32_t HiliteImageFiles = 0 /* 2 on a display of more than 8 bits: SetDefaultOptions */;
  std::array<uint32_t, 2> ThumbSize = {70, 50};
  uint32_t ThumbBorderSize = 6;
  std::array<uint32_t, 7> ColumnWidths = {100, 85, 95, 125, 120, 275, 0};
  std::array<uint32_t, 7> ColumnOrder = {0, 1, 2, 3, 4, 5, 6};
  std::array<uint8_t, 7> ShowColumns = {1, 1, 0, 0, 1, 1, 0};
  uint32_t LVStyle = 4;
  uint32_t SCStyle = 1;
  uint8_t AlwaysOnTop = 0;
  uint8_t FullScreenMode = 0;
  uint8_t ShrinkToFit = 1;
  uint8_t EnlargeToFit = 1;
  uint8_t AutoSizeWindow = 0;
  uint8_t AutoCenterWindow = 1;
  uint8_t AutoSaveWinPos = 0;
  uint32_t SSAutoMode = 1;
  uint8_t SSWrap = 1;
  uint32_t SSDelayMS = 5000;
  uint8_t SSReadAhead = 1;
  uint8_t SSCacheBehind = 1;
  uint8_t SSPlayAudio = 1;
  uint8_t SSAutoFlipReady = 1;
  uint8_t ViewerToolBar = 1;
  uint8_t ViewerStatBar = 1;
  uint8_t ViewerMenu = 1;
  uint8_t AutoHidePreview = 0;
  uint32_t Dither8 = 2;
  uint32_t Dither16 = 1;
  uint32_t Dither8Preview = 2;
  uint32_t Dither16Preview = 1;
  uint32_t Dither8Thumbnails = 2;
  uint32_t Dither16Thumbnails = 0;
  uint32_t StartupMode = 2;
  uint32_t DropMode = 2;
  uint32_t SSSequenceMode = 0;
  uint8_t TopDownBitmaps = 0;
  uint8_t BlankCursor = 0;
  uint8_t AutoRefresh = 1;
  uint8_t AutoRefreshSelect = 0;
  uint32_t RefreshNewPlacement = 1;
  uint8_t ShowFolderThumbs = 1;
  uint8_t ShowFileThumbs = 0;
  uint8_t ExitAfterDelete = 0;
  uint8_t DisableAnim = 0;
  uint8_t DisableBrowser = 1;
  uint8_t DisableOpen = 0;
  uint8_t DisableFileOps = 0;
  uint8_t DisableWallpaper = 0;
  uint8_t DisablePrint = 0;
  uint8_t DisableOptions = 0;
  uint8_t DisableOptionsSave = 0;
  uint8_t MCScrollUnison = 1;
  uint32_t MCShowImages = 1;
  uint32_t MCOverwriteAction = 3;
  uint8_t MCOverwriteSkip = 0;
  uint8_t ShowPrintSetup = 1;
  uint8_t ShowAcquireSetup = 0;
  uint8_t ShowOpenPreview = 1;
  uint32_t OpenDefFilter = 0;
  std::string OpenFolder;
  std::string ImageDB;
  uint8_t AutoCacheThumbs = 1;
  uint8_t CompressThumbnails = 0;
  uint8_t ViewerShowFullPath = 0;
  uint8_t BrowserShowFullPath = 0;
  uint8_t VersionTitle = 1;
  uint8_t ShellViewAssoc = 1;
  uint8_t ShellPrintAssoc = 1;
  uint8_t ShellBrowseAssoc = 1;
  uint8_t ToolTips = 1;
  uint8_t InfoTips = 1;
  uint32_t ImageHiliteClr = 0x00C8FFFF;
  uint32_t ImageHiliteClr8 = 0x0000FFFF;
  uint8_t GammaCorrect = 0;
  double GammaValue = 1.2;
  uint32_t ClickRename = 1;
  uint32_t ClickDescribe = 1;
  uint8_t RenameSepChar = '_';
  uint8_t ViewerShowSize = 1;
  uint32_t RemoveDirectional = 0;
  uint8_t FileSizeKB = 1;
  uint8_t ShowTNMFileName = 1;
  uint8_t ShowTNMImgDim = 1;
  uint8_t ShowTNMFileSize = 0;
  uint8_t PreviewMCI = 1;
  uint8_t TVShowArchives = 0;
  uint8_t StretchThumbs = 0;
  uint8_t ViewerBGStyle = 0;
  uint32_t ViewerBGColor = 0x00C0C0C0;
  std::string ViewerBGImage;
  std::string Camera;
  uint8_t StretchWallpaper = 1;
  uint8_t ThumbSizeRegenerate = 1;
  uint8_t GroupArchives = 0;
  uint8_t ShowMMThumbs = 1;
  uint8_t ShowArchiveThumbs = 0;
  uint8_t ViewerTBStyle = 2;
  std::string Favorites;
  uint32_t NoEdit = 0;
  uint32_t ViewerZoomMode = 3;
  PrintSettings PrintSetup;

  bool operator==(const ViewerOptions&) const = default;
};

// Which group a value belongs to: the settings (S), the view state (V), settings written but never
// read, written with the settings and read with the view state, or never stored.
enum class Group : uint8_t { S, V, SWriteOnly, SWriteVRead, None };

struct OptionField {
  enum class Kind : uint8_t { kByte, kDword, kDouble, kText, kDwords, kBytes, kPrint };
  using Member = std::variant<uint8_t ViewerOptions::*, uint32_t ViewerOptions::*, double ViewerOptions::*,
                              std::string ViewerOptions::*, std::array<uint32_t, 2> ViewerOptions::*,
                              std::array<uint32_t, 7> ViewerOptions::*, std::array<uint8_t, 7> ViewerOptions::*,
                              PrintSettings ViewerOptions::*>;
  const char* name;
  Group group;
  Kind kind;
  uint32_t width;  // bytes of a binary value; characters (with the zero) of a text
  Member member;
};

// Every stored option in record order.
std::span<const OptionField> OptionFields();

// The value's bytes as they are written (a text with its terminating zero).
std::vector<uint8_t> EncodeOption(const ViewerOptions& options, const OptionField& field);
// Takes the bytes read into the field's buffer: a binary value over the field's current bytes (a
// shorter value leaves the rest), a text up to its first zero and at most its capacity - 1.
void DecodeOption(ViewerOptions& options, const OptionField& field, std::span<const uint8_t> bytes);

// Every field its default; the defaults that depend on the machine (the pictures folder, the
// highlight by the display's depth) from the machine.
void SetDefaultOptions(ViewerOptions& options);
// Loading opens the key under HKEY_CURRENT_USER for reading (false, the record as it was, when it
// cannot be opened) and reads each value of its group with the field's width as the buffer; a
// missing value, or one longer than the field, leaves the field. Storing creates or opens the key
// (false when it cannot) and writes every value of its group.
bool LoadOptions(ViewerOptions& options, const char* keyPath);
bool LoadViewState(ViewerOptions& options, const char* keyPath);
bool StoreOptions(const ViewerOptions& options, const char* keyPath);
bool StoreViewState(const ViewerOptions& options, const char* keyPath);

// The thread's own record (thread-local storage).
ViewerOptions& ThreadOptions();

}  // namespace viewer
