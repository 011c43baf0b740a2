// The toolbar's settings windows: the settings sheet (CTBPropertySheet) with one page per
// destination (CTBPropertyPage and its derived pages) and the Preferences page, the target folder
// chooser, and what they need of the rest of the system (SheetEnvironment).
//
// Scan areas are thousandths of an inch throughout; the pages show them in millimetres, inches or
// pixels of the destination's resolution.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings_dialogs.h"

namespace scanbar {

// ---- areas and units ----

inline constexpr int kResolutions[7] = {75, 100, 150, 200, 300, 360, 600};
// Dots per inch of a resolution index (75 for one out of range).
int dotsPerInch(int resolutionIndex);
struct PaperArea {
  int32_t width, height;
};
// The area of a paper code 0-7; nothing for 8 (custom), 9 (the device's maximum) and others.
std::optional<PaperArea> paperArea(int code);
// The largest area a device scans, by the first letter of its id and the saved scan source side.
PaperArea maximumScanArea(char modelLetter, int scanFrom);

// A value in thousandths of an inch as the pages show it: units 0 millimetres "%.1f", 1 inches
// "%.2f", 2 pixels at dpi "%d"; the first "." of 0 and 1 becomes `decimal` (0: kept).
std::string areaText(int32_t value, int units, int dpi, char decimal = 0);
// A typed value back to thousandths of an inch (decimal: the locale's separator, read as "."); a
// text that is no number reads as 0, as the platform's conversion does.
int32_t areaValue(std::string_view text, int units, int dpi, char decimal = '.');
// The spin step of the units: 4, 10 or 1200 / dpi.
int spinStep(int units, int dpi);

// ---- what the windows need of the rest of the system ----

// A folder the browse-for-folder dialog gave: its path (empty for an item that has none), its
// display name and the class id of the namespace it lies in (zero for the file system).
struct BrowsedFolder {
  std::string path;
  std::string displayName;
  std::array<uint8_t, 16> classId{};
};

struct SheetEnvironment {
  // The fax printer is there (the fax page is in the sheet, its button action listed).
  std::function<bool()> faxAvailable;
  // The stored fax printer is the current fax printer (a new name is taken over into name and
  // devMode).
  std::function<bool(std::string& name, std::array<uint8_t, block::kDevModeSize>& devMode)> faxPrinterCurrent;
  // The printer opens.
  std::function<bool(const std::string& printer)> printerOpens;
  // The printer's document properties, run with the user: IDOK with the new DEVMODE in devMode.
  std::function<int(HWND owner, const std::string& printer, std::array<uint8_t, block::kDevModeSize>& devMode)>
      documentProperties;
  // Simple MAPI is there.
  std::function<bool()> mapiAvailable;
  // The TWAIN sources in the order the source manager walks them; nothing when the link cannot
  // be made.
  std::function<std::optional<std::vector<std::string>>(HWND owner)> twainSources;
  // The folder (the temporary folder when empty) followed by the name can be a file.
  std::function<bool(const std::string& folder, const std::string& name)> fileNameUsable;
  // The shell's version: major in the high word, minor in the low word.
  std::function<uint32_t()> shellVersion;
  // The browse-for-folder dialog; nothing when cancelled.
  std::function<std::optional<BrowsedFolder>(HWND owner, const std::string& title)> browseForFolder;
  // The program's path (the Run entry's data) and the file exists.
  std::string programPath;
  std::function<bool(const std::string& path)> fileExists;

  // The machine's own: the settings store's fax and MAPI answers of the application, the source
  // manager, the shell's dialog and files.
  static SheetEnvironment machine(ToolbarApp& app);
};

// ---- the target folder chooser ----

// What a choice of the chooser gives the page.
struct FolderChoice {
  enum class Kind : uint8_t { kFolder, kDatabase, kRefused } kind = Kind::kRefused;
  std::string folder;  // kFolder: the path with a trailing backslash
  int reason = 0;      // kRefused: 20301, 61696 or 61704
};
// The choice for a picked folder: the identity form (shell 4.71 and later) recognises the
// desktop manager's namespace by its class id, the path form by the path alone.
FolderChoice chooseTargetFolder(const BrowsedFolder& picked, bool identityForm);
inline constexpr uint32_t kMaxFolderPath = 210;

// ---- the sheet and its pages ----

class CTBPropertySheet;

// An edit of the custom area (1021, 1019): takes digits, backspace and the decimal separators,
// and while active (paper code 8) steps with the arrow keys as the spin does.
class AreaEdit : public plat::mfc::CWnd {
 public:
  bool active = false;
  uint32_t lastKey = 0;  // the arrow key held (0: none)
  // The characters of text the edit takes.
  static std::string filter(std::string_view text, char decimal);
};

// The custom page's name edit (1005): a typed "&" is dropped.
class NameEdit : public plat::mfc::CWnd {
 public:
  static std::string filter(std::string_view text);
};

class CTBPropertyPage : public plat::mfc::CPropertyPage {
 public:
  CTBPropertyPage(CTBPropertySheet& sheet, UINT templateId, UINT captionId, int blockIndex);

  // The members, as the block holds them.
  int32_t enabled = 0, hiddenFlagA = 0, hiddenFlagB = 0, mode = 0, imageType = 0, resolution = 0, fileFormat = 0;
  std::string baseName, folder;
  int32_t paper = 0, units = 0, startNumber = 0, namedFiles = 0, numbering = 0;
  int32_t width = 0, height = 0, customWidth = 0, customHeight = 0;
  int32_t minWidth = 1000, minHeight = 1000, maxWidth = 8500, maxHeight = 11000;
  std::array<uint8_t, block::kPrinterSize> printer{};
  std::array<uint8_t, block::kDevModeSize> devMode{};
  std::string program, arguments;
  AreaEdit widthEdit, heightEdit;
  int32_t ownSettings = 0;

  int blockIndex() const { return m_block; }

  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  BOOL OnApply() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnEditFocus(int id, UINT code) override;
  BOOL OnHelpInfo(plat::mfc::HELPINFO* info) override;
  BOOL OnContextMenu(int control, plat::gdi::Point at) override;

  // The operations the destination pages override.
  virtual void UpdateControlStates();
  virtual void ShowArea();
  virtual void ShowTarget() {}
  virtual void ShowStartNumber();
  virtual void BrowseProgram();
  virtual void LoadFromBlock(const DestinationBlock& b);
  virtual int StoreToBlock(DestinationBlock& b, int keepCustomArea);
  virtual void FillResolutionList();
  virtual void FillPaperList();
  virtual void FillImageTypeList();
  virtual void ComputeScanLimits();
  virtual void RefreshTarget();
  virtual void OnImageTypeChange();
  virtual void OnPaperChange();
  virtual void OnResolutionChange();
  virtual void OnTargetButton() {}
  virtual void OnFolderButton();
  virtual void OnNameChange();
  virtual void OnNumberingContinue();
  virtual void OnNumberingRestart();
  virtual void OnUnitsChange();
  // delta: as the up-down control reports it (-1 for a click on its up arrow).
  virtual void OnWidthSpin(int delta);
  virtual void OnHeightSpin(int delta);
  virtual void OnNumberSpin(int delta);
  virtual void OnOwnSettingsClick();
  virtual bool ValidateStartNumber();
  // The custom area read, clamped and reported; true when nothing was clamped.
  bool ValidateArea();
  // The arrow keys of an active area edit (its id); true when taken.
  bool OnAreaKey(int id, uint32_t key, bool down);
  // What OK of the sheet does for the page.
  void OnOK() override;

 protected:
  // Dialog data exchange of the page's controls: into them, or out (false: a bad value, the page
  // stays).
  virtual bool exchange(bool save);
  // The block fields every page keeps: the enabled box, the scan settings, the program with its
  // arguments and the area (the custom area only when asked to keep it).
  void loadCommonFields(const DestinationBlock& b);
  void storeCommonFields(DestinationBlock& b, int keepCustomArea);
  // The combo box filled with (string id, value) items; the item whose value is `select`
  // chosen. False when none is.
  bool fillCombo(int id, const std::vector<std::pair<int, int>>& items, int select);
  // The value of the combo box's selected item; nothing without a selection.
  std::optional<int> selectedData(int id) const;
  bool selectData(int id, int value);
  void fillUnits(bool pixels);
  void limitText(int id, size_t length);
  void showIn(int id, bool on);  // shown and enabled, or hidden and disabled
  // The spins of the width and height shown, and their boxes writable, for a custom paper only.
  void showAreaControls();
  // The units, resolution and paper lists filled, the target shown and the area of the paper.
  void fillScanLists();
  // The target box of a page that sends to a program: the program with its arguments; the
  // target button browses for the program.
  void showProgramTarget();
  void browseProgramTarget();
  // A warning of the toolbar with the sheet as owner.
  void warn(int id);
  std::string text(int id) const;
  char decimal() const;
  void endArrowKey(AreaEdit& edit);
  void spin(bool isWidth, int delta);
  // The spin's position taken as a click and set back to its rest (0).
  int takeSpin(int id);

  CTBPropertySheet& m_sheetRef;
  int m_block;
  std::map<int, std::vector<int>> m_itemData;
  std::map<int, size_t> m_limits;
  bool m_started = false;
  // The template's controls the page does not use, hidden whenever the states are updated.
  std::vector<int> m_hiddenControls;
};

class CTBFaxPropertyPage : public CTBPropertyPage {
 public:
  explicit CTBFaxPropertyPage(CTBPropertySheet& sheet);
  BOOL OnInitDialog() override;
  BOOL OnKillActive() override;
  void ShowTarget() override;
  void OnTargetButton() override;
  void FillPaperList() override;
  void FillImageTypeList() override;
  void OnOK() override;

 private:
  void faxPrinterGone();
  std::string printerName() const;
};

class CTBEMailPropertyPage : public CTBPropertyPage {
 public:
  explicit CTBEMailPropertyPage(CTBPropertySheet& sheet);
  BOOL OnInitDialog() override;
  BOOL OnKillActive() override;
  void OnOK() override;
};

class CTBSavePropertyPage : public CTBPropertyPage {
 public:
  explicit CTBSavePropertyPage(CTBPropertySheet& sheet);
  BOOL OnInitDialog() override;
  BOOL OnKillActive() override;
  void UpdateControlStates() override;
  void OnOK() override;
  int32_t openFolder = 0;

 protected:
  bool exchange(bool save) override;
};

// The text and photo pages: a target program.
class CTBProgramPropertyPage : public CTBPropertyPage {
 public:
  CTBProgramPropertyPage(CTBPropertySheet& sheet, UINT captionId, int blockIndex);
  BOOL OnInitDialog() override;
  BOOL OnKillActive() override;
  void ShowTarget() override;
  void OnTargetButton() override;
  void OnOK() override;
};

class CTBTextPropertyPage : public CTBProgramPropertyPage {
 public:
  explicit CTBTextPropertyPage(CTBPropertySheet& sheet);
};
class CTBPhotoPropertyPage : public CTBProgramPropertyPage {
 public:
  explicit CTBPhotoPropertyPage(CTBPropertySheet& sheet);
};

class CTBCustomPropertyPage : public CTBPropertyPage {
 public:
  CTBCustomPropertyPage(CTBPropertySheet& sheet, int customIndex);
  BOOL OnInitDialog() override;
  BOOL OnKillActive() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  void UpdateControlStates() override;
  void ShowTarget() override;
  void OnTargetButton() override;
  void LoadFromBlock(const DestinationBlock& b) override;
  int StoreToBlock(DestinationBlock& b, int keepCustomArea) override;
  void OnOK() override;
  bool ValidateName();
  // The text of the name with the ideographic spaces, blanks and tabs gone.
  static std::string strippedName(std::string_view name);

  int customIndex = 0;
  std::string buttonName;
  NameEdit nameEdit;

 protected:
  bool exchange(bool save) override;
};

class CTBPrefPropertyPage : public plat::mfc::CPropertyPage {
 public:
  explicit CTBPrefPropertyPage(CTBPropertySheet& sheet);

  int32_t alwaysOnTop = 0, startWithWindows = 0, buttonSize = 0;
  std::string sourceName;
  int32_t scanFrom = 0, buttonAction = 0, sourceUi = 0, driverType = 0;

  BOOL OnInitDialog() override;
  BOOL OnSetActive() override;
  BOOL OnKillActive() override;
  BOOL OnApply() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnHelpInfo(plat::mfc::HELPINFO* info) override;
  BOOL OnContextMenu(int control, plat::gdi::Point at) override;
  void OnOK() override;

  // 1 when the list has items, 2 when it is empty or the source manager cannot be reached.
  int FillSourceList();
  void FillScanFromList();
  void FillButtonActionList();

 private:
  void exchange(bool save);
  void onDriverType(int wanted);
  std::optional<int> selectedData(int id) const;

  CTBPropertySheet& m_sheetRef;
  std::map<int, std::vector<int>> m_itemData;
  bool m_asking = false;
};

class CTBPropertySheet : public plat::mfc::CPropertySheet {
 public:
  CTBPropertySheet(ToolbarApp& app, SheetEnvironment environment, UINT startPage = 0);
  ~CTBPropertySheet() override;

  void AddPages();
  void DeletePages();
  // The sheet run modally; the page active at its end is remembered in LastPage.
  intptr_t DoModal() override;
  // The page index of a destination's block (-1 when its page is not in the sheet); the
  // Preferences page's.
  int pageOfBlock(int blockIndex) const;
  int preferencesPage() const;
  // The scan source side the Preferences page has chosen (the saved one before it is shown).
  int scanFromChoice() const;

  ToolbarApp& app;
  ToolbarSettings& settings;
  SheetEnvironment env;
  std::unique_ptr<CTBFaxPropertyPage> fax;
  std::unique_ptr<CTBEMailPropertyPage> email;
  std::unique_ptr<CTBSavePropertyPage> save;
  std::unique_ptr<CTBTextPropertyPage> textPage;
  std::unique_ptr<CTBPhotoPropertyPage> photo;
  std::array<std::unique_ptr<CTBCustomPropertyPage>, 3> custom;
  std::unique_ptr<CTBPrefPropertyPage> preferences;
  // Set by a page when it becomes the current one.
  int activeIndex = 0;
  HWND window() const;
  // The application's help file: "SVTBar.HLP" in the program's folder.
  std::string helpFile() const;
  // WM_COMMANDHELP (the Help button, F1 where no control help takes it): the compiled help
  // beside the help file, at its default topic; TRUE.
  BOOL OnCommandHelp(WPARAM, LPARAM) override;

 private:
  plat::mfc::CWnd m_mainWindow;  // the sheet's parent
};

// Opens the settings sheet for the application's hooks: at the page of the command's
// destination (-1: the page last shown); on OK the settings are saved and the windows follow.
// The result of the sheet's run.
intptr_t RunSettingsSheet(ToolbarApp& app, const SheetEnvironment& environment, int command);

}  // namespace scanbar
