// The toolbar's settings (ToolbarSettings): the preferences, the window position and one
// DestinationBlock per toolbar button, kept under a registry root that SvScanBar.INI names.
//
// DestinationBlock: 2,672 bytes, little-endian, stored as one REG_BINARY value that is the
// block byte for byte. Offsets from the block's start:
//
// | offset | size | field                                                                   |
// |--------|------|-------------------------------------------------------------------------|
// | 0      | 4    | block id (1-8, 100 the desktop manager's)                               |
// | 4      | 4    | enabled: the button and its command are available                        |
// | 8      | 4    | a flag of a hidden check box, kept as loaded                            |
// | 12     | 4    | own scan settings; stored inverted (0 in the registry means on)         |
// | 16     | 260  | target program path                                                     |
// | 276    | 260  | arguments of the target program                                         |
// | 536    | 260  | target folder of the image files, with a trailing backslash             |
// | 796    | 260  | base name of the image files                                            |
// | 1056   | 4    | named files (1) or temporary names (0)                                  |
// | 1060   | 4    | numbering: 0 continue, 1 restart at the start number                    |
// | 1064   | 4    | file format: 0 BMP, 1 JPEG, 2 TIFF                                      |
// | 1068   | 4    | destination mode (fax: 1 the stored printer; e-mail: 1 the program)     |
// | 1072   | 4    | image type: 0 colour, 1 grey, 2 black and white                         |
// | 1076   | 4    | resolution index 0-6 (75, 100, 150, 200, 300, 360, 600 dpi)             |
// | 1080   | 4    | paper code 0-9                                                          |
// | 1084   | 4    | units: 0 millimetres, 1 inches, 2 pixels                                |
// | 1088   | 4    | scan width, thousandths of an inch                                      |
// | 1092   | 4    | scan height                                                             |
// | 1096   | 4    | remembered custom width                                                 |
// | 1100   | 4    | remembered custom height                                                |
// | 1104   | 4    | start number                                                            |
// | 1108   | 4    | next number 0-9999                                                      |
// | 1112   | 4    | 1 in the text and photo defaults; kept as loaded                        |
// | 1116   | 4    | a flag of a hidden check box, kept as loaded                            |
// | 1120   | 512  | fax: printer name                                                       |
// | 1632   | 1024 | fax: the printer's DEVMODE; cleared after every load                    |
// | 2656   | 16   | custom: button name                                                     |
//
// A stored block is checked before it is used: one of another size, another id, a field out of
// its range or a text without its terminator is replaced by the block's defaults.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "lookups.h"

namespace scanbar {

namespace block {
inline constexpr size_t kSize = 2672;
inline constexpr size_t kId = 0, kEnabled = 4, kHiddenFlag8 = 8, kOwnSettings = 12, kProgram = 16, kArguments = 276,
                        kFolder = 536, kBaseName = 796, kNamedFiles = 1056, kNumbering = 1060, kFileFormat = 1064,
                        kMode = 1068, kImageType = 1072, kResolution = 1076, kPaper = 1080, kUnits = 1084,
                        kWidth = 1088, kHeight = 1092, kCustomWidth = 1096, kCustomHeight = 1100, kStartNumber = 1104,
                        kNextNumber = 1108, kField1112 = 1112, kHiddenFlag1116 = 1116, kPrinter = 1120, kDevMode = 1632,
                        kButtonName = 2656;
inline constexpr size_t kTextSize = 260, kPrinterSize = 512, kDevModeSize = 1024, kButtonNameSize = 16;
}  // namespace block

class DestinationBlock {
 public:
  std::array<uint8_t, block::kSize> bytes{};

  uint32_t u32(size_t offset) const;
  void setU32(size_t offset, uint32_t value);
  // A text field of the size: up to its first NUL.
  std::string text(size_t offset, size_t size) const;
  // Cut to size - 1 characters; the rest of the field is zeroed.
  void setText(size_t offset, size_t size, std::string_view value);
  bool operator==(const DestinationBlock&) const = default;
};

// The nine blocks in their order, with their ids, the toolbar commands and the value names
// (the desktop manager's block is not stored).
struct BlockKind {
  uint32_t id;
  int command;
  const char* valueName;
};
inline constexpr int kBlockCount = 9;
inline constexpr int kStoredBlocks = 8;
inline constexpr BlockKind kBlockKinds[kBlockCount] = {
    {1, 32771, "FaxData"},     {2, 32772, "EMailData"},   {3, 32782, "SaveData"},
    {4, 32773, "TextData"},    {5, 32801, "PhotoData"},   {6, 32774, "CustomData0"},
    {7, 32775, "CustomData1"}, {8, 32776, "CustomData2"}, {100, 32800, nullptr},
};
inline constexpr int kFaxBlock = 0, kEmailBlock = 1, kSaveBlock = 2, kTextBlock = 3, kPhotoBlock = 4,
                     kFirstCustomBlock = 5, kDesktopBlock = 8;
// The block index of a toolbar command; -1 for a command that has none.
int blockOfCommand(int command);

// What the defaults ask of the rest of the program: whether a fax printer and Simple MAPI are
// there, and the texts of the resource library by id.
struct SettingsEnvironment {
  std::function<bool()> faxAvailable = [] { return false; };
  std::function<bool()> mapiAvailable = [] { return false; };
  std::function<std::string(int)> resourceText = [](int) { return std::string(); };
  // A program path of a block that names no file (warning 8096; shown only while the toolbar is
  // visible).
  std::function<void(int)> warn = [](int) {};
};

class ToolbarSettings {
 public:
  // The built-in values, the block ids, the desktop manager's block; reads SvScanBar.INI.
  explicit ToolbarSettings(SettingsEnvironment environment = {});

  int Load();
  int Save();
  int LoadPosition();
  int SavePosition();
  // Removes the machine tree under HKLM root; nonzero when the root's parent key opened.
  int ClearToolbarRegistry();
  static int UsesInches();
  static std::string GetDefaultSaveFolder();
  // 0 and the device's "SourceEquipment"; 87 for an empty name, 20 when no device matches, else
  // the registry's error.
  static uint32_t ReadSourceEquipment(const std::string& source, SourceForm form, uint32_t* value);

  // The defaults of the block at the index.
  DestinationBlock defaultBlock(int index) const;
  // Whether a stored value may be used as the block at the index (see the header's comment).
  static bool blockIsSound(std::span<const uint8_t> stored, int index);

  std::string dataSource;
  int32_t ScanFrom = 0, AlwaysOnTop = 0, SmallButtons = 0, BeforeRavelin = 0, PushButtonAction = 0, LastPage = 0;
  int32_t Maximized = 0, Iconic = 0, X = 0, Y = 0, DriverType = 0, OpenFolder = 1;
  std::array<DestinationBlock, kBlockCount> blocks;
  std::string registryRoot = "Software\\Tarvex\\Sorvana4\\Toolbar";
  std::string preferencesKey = "Preferences", dataKey = "Data", positionKey = "Position";
  int32_t EnumAllScanners = 0;

  SourceForm form() const { return DriverType == 1 ? SourceForm::kWia : SourceForm::kTwain; }
  std::string keyPath(const std::string& subkey) const { return registryRoot + "\\" + subkey; }

 private:
  SettingsEnvironment m_env;
};

}  // namespace scanbar
