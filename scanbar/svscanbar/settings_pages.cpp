// The settings sheet's destination pages: the common page (CTBPropertyPage) with its lists, units,
// the custom area and the start number, and the pages of the fax, e-mail, save, text, photo and
// custom buttons.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lookups.h"
#include "plat/ascii.h"
#include "plat/registry.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "settings_dialogs.h"
#include "settings_sheet.h"
#include "toolbar.h"

namespace scanbar {

using namespace plat::mfc;

namespace {

// Controls of the destination templates 264 and 266.
namespace id {
// UpdateControlStates walks the ids from kFolder to kRestart as one range, so 1007 to 1011 must
// stay consecutive and belong to the controls of the named-files group.
inline constexpr int kEnabled = 1000, kTargetCombo = 1001, kTarget = 1003, kTargetButton = 1004, kName = 1005,
                     kOpenFolder = 1006, kFolder = 1007, kFolderButton = 1008, kBaseName = 1009, kContinue = 1010,
                     kRestart = 1011, kStartNumber = 1013, kNumberSpin = 1014, kFormat = 1015, kImageType = 1016,
                     kResolution = 1017, kPaper = 1018, kHeight = 1019, kHeightSpin = 1020, kWidth = 1021,
                     kWidthSpin = 1022, kUnits = 1023, kHiddenA = 1070, kHiddenB = 1083, kOwnSettings = 1084;
}

// Virtual key codes of the two arrow keys that OnAreaKey turns into spin clicks.
inline constexpr uint32_t kVkUp = 0x26, kVkDown = 0x28;
inline constexpr uint32_t kWmKeyUp = 0x0101;

// The pages' controls and their help topics, ended by a zero id.
constexpr uint32_t kHelpIds[] = {
    1000, 0x3E8, 1003, 0x3EB, 1004, 0x3EC, 1005, 0x3ED, 1006, 0x3EE, 1007, 0x3EF, 1008, 0x3F0, 1009, 0x3F1,
    1010, 0x3F2, 1011, 0x3F3, 1013, 0x3F5, 1015, 0x3F7, 1016, 0x3F8, 1017, 0x3F9, 1018, 0x3FA, 1019, 0x3FB,
    1021, 0x3FD, 1023, 0x3FF, 1024, 0x400, 1025, 0x401, 1026, 0x402, 1027, 0x403, 1029, 0x405, 1036, 0x40C,
    1037, 0x40D, 1038, 0x40E, 1084, 0x43C, 1087, 0x43F, 1090, 0x442, 1091, 0x443, 0,    0};

// A nested check (the focus moved by a check itself) succeeds at once.
bool g_validating = false;

// Fills the limits into a message text. Just the first occurrence of each mark is replaced, and a
// text without marks comes back unchanged.
std::string replaceArgs(std::string text, const std::string& first, const std::string& second) {
  // The second mark is searched after the first value went in, so a "%2" inside that value would
  // be replaced too. The values passed here are formatted numbers, which hold no percent sign.
  for (auto [mark, value] : {std::pair<const char*, const std::string*>{"%1", &first}, {"%2", &second}})
    if (size_t at = text.find(mark); at != std::string::npos)
      text.replace(at, 2, *value);
  return text;
}

}  // namespace

// ---- areas and units ----

int dotsPerInch(int resolutionIndex) {
  // An index outside the seven entries, such as a damaged stored setting, reads as the first
  // resolution and never reaches outside the table.
  return resolutionIndex >= 0 && resolutionIndex < 7 ? kResolutions[resolutionIndex] : kResolutions[0];
}

std::optional<PaperArea> paperArea(int code) {
  static constexpr PaperArea kAreas[8] = {{8267, 11692}, {5826, 8267}, {7165, 10118}, {8500, 11000},
                                          {8500, 14000}, {3543, 2165}, {4000, 6000},  {6000, 4000}};
  if (code < 0 || code > 7)
    return std::nullopt;
  return kAreas[code];
}

// Turns thousandths of an inch into the text of an edit: unit 0 is millimetres, 1 inches, 2
// pixels. A value of 8500 becomes "215.9", "8.50" or, at 300 dpi, "2550". An unknown unit gives an
// empty text.
std::string areaText(int32_t value, int units, int dpi, char decimal) {
  char buffer[64];
  switch (units) {
    case 0:
      std::snprintf(buffer, sizeof buffer, "%.1f", value * 0.0254);
      break;
    case 1:
      std::snprintf(buffer, sizeof buffer, "%.2f", value * 0.001);
      break;
    case 2:
      // The product is taken in 64 bits, since dpi times thousandths can pass the 32-bit range.
      // The division drops the fraction, which areaValue makes up for by rounding pixels up.
      std::snprintf(buffer, sizeof buffer, "%d", static_cast<int>(int64_t(dpi) * value / 1000));
      return buffer;
    default:
      return std::string();
  }
  std::string text = buffer;
  // A zero separator leaves the point that snprintf wrote. Pixel texts have returned before this,
  // as they hold no fraction.
  if (decimal)
    if (size_t dot = text.find('.'); dot != std::string::npos)
      text[dot] = decimal;
  return text;
}

// The way back from areaText, with some loss: 8267 shows as "210.0" millimetres, which reads as
// 8267.7 and is cut to 8267. Limits are not applied here; ValidateArea clamps the result.
int32_t areaValue(std::string_view text, int units, int dpi, char decimal) {
  std::string s(text);
  // In the C locale strtod stops at a comma and would read "21,5" as 21, so the user's separator
  // becomes a point first.
  if (decimal && decimal != '.')
    std::replace(s.begin(), s.end(), decimal, '.');
  const double v = std::strtod(s.c_str(), nullptr);  // no number reads as 0
  double thousandths = 0;
  switch (units) {
    case 0:
      thousandths = v * 39.37007874015748;
      break;
    case 1:
      thousandths = v * 1000;
      break;
    case 2:
      // Rounding up keeps the pixel count on the way back. 100 pixels at 300 dpi are 333.3
      // thousandths: 334 shows as 100 again, while 333 would show as 99.
      thousandths = dpi > 0 ? std::ceil(v * 1000 / dpi) : 0;
      break;
    default:
      break;
  }
  // The test is written as a negated range because every comparison with a not-a-number value is
  // false, so that case enters here too and yields 0. Casting such a value, or one out of range,
  // to int32_t would be undefined.
  if (!(thousandths > -2e9 && thousandths < 2e9))  // out of the 32-bit range, or not a number
    return thousandths > 0 ? INT32_MAX : 0;
  return static_cast<int32_t>(thousandths);
}

// One click's change in thousandths of an inch: 4 is about 0.1 mm and 10 is 0.01 inch, each the
// last digit that areaText shows.
int spinStep(int units, int dpi) {
  switch (units) {
    case 0:
      return 4;
    case 1:
      return 10;
    case 2:
      // 1.2 pixels before the division drops its fraction: at 300 dpi the step is 4 thousandths,
      // which is enough to move the shown pixel count. Above 1200 dpi the step is 0.
      return dpi > 0 ? 1200 / dpi : 0;
    default:
      return 0;
  }
}

// Keeps digits, the backspace character, the point and the user's separator, so a minus sign never
// gets in. Several separators may remain; areaValue then reads up to the second one, "1.2.3" as
// 1.2.
std::string AreaEdit::filter(std::string_view text, char decimal) {
  std::string out;
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == '\b' || c == '.' || (decimal && c == decimal))
      out += c;
  return out;
}

// Windows reads an ampersand in a caption as the mark of a shortcut letter, so button names go
// without it.
std::string NameEdit::filter(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != '&')
      out += c;
  return out;
}

// ---- the common page ----

CTBPropertyPage::CTBPropertyPage(CTBPropertySheet& sheet, UINT templateId, UINT captionId, int blockIndex)
    : CPropertyPage(templateId, captionId), m_sheetRef(sheet), m_block(blockIndex) {
  // During construction a virtual call runs this class's version, even when a derived page is
  // being built. A page with its own LoadFromBlock must therefore call it again in its own
  // constructor, as the custom page does.
  LoadFromBlock(sheet.settings.blocks[blockIndex]);
}

std::string CTBPropertyPage::text(int textId) const { return plat::ui::loadString(kResources, textId).value_or(""); }

// Takes the first byte of the user's decimal separator, and a point when the system gives none. It
// is asked for at each use, so a changed regional setting counts from the next text on.
char CTBPropertyPage::decimal() const {
  char value[8] = {};
  return plat::GetLocaleInfo(plat::kLocaleUserDefault, plat::kLocaleSDecimal, value, sizeof value) > 0 && value[0]
             ? value[0]
             : '.';
}

void CTBPropertyPage::warn(int textId) { (void)m_sheetRef.app.ShowWarning(textId, m_sheetRef.window()); }

// Reads the fields that all page kinds share, the custom page included. Values are taken as stored
// without a range check; the list fills and dotsPerInch deal with codes they don't know.
void CTBPropertyPage::loadCommonFields(const DestinationBlock& b) {
  auto i32 = [&](size_t offset) { return static_cast<int32_t>(b.u32(offset)); };
  enabled = i32(block::kEnabled);
  imageType = i32(block::kImageType);
  resolution = i32(block::kResolution);
  fileFormat = i32(block::kFileFormat);
  paper = i32(block::kPaper);
  units = i32(block::kUnits);
  width = i32(block::kWidth);
  height = i32(block::kHeight);
  customWidth = i32(block::kCustomWidth);
  customHeight = i32(block::kCustomHeight);
  program = b.text(block::kProgram, block::kTextSize);
  arguments = b.text(block::kArguments, block::kTextSize);
}

// The current area is stored every time, the custom area just on request. After a custom 4000 x
// 5000, choosing paper 0 stores 8267 x 11692 as the area and leaves 4000 x 5000 to come back with
// paper 8.
void CTBPropertyPage::storeCommonFields(DestinationBlock& b, int keepCustomArea) {
  auto put = [&](size_t offset, int32_t v) { b.setU32(offset, static_cast<uint32_t>(v)); };
  put(block::kEnabled, enabled);
  put(block::kImageType, imageType);
  put(block::kResolution, resolution);
  put(block::kFileFormat, fileFormat);
  put(block::kPaper, paper);
  put(block::kUnits, units);
  put(block::kWidth, width);
  put(block::kHeight, height);
  b.setText(block::kProgram, block::kTextSize, program);
  b.setText(block::kArguments, block::kTextSize, arguments);
  if (keepCustomArea) {
    put(block::kCustomWidth, width);
    put(block::kCustomHeight, height);
  }
}

void CTBPropertyPage::LoadFromBlock(const DestinationBlock& b) {
  loadCommonFields(b);
  auto i32 = [&](size_t offset) { return static_cast<int32_t>(b.u32(offset)); };
  hiddenFlagA = i32(block::kHiddenFlag1116);
  hiddenFlagB = i32(block::kHiddenFlag8);
  mode = i32(block::kMode);
  baseName = b.text(block::kBaseName, block::kTextSize);
  folder = b.text(block::kFolder, block::kTextSize);
  // The page starts from the next number, not from the stored start number; StoreToBlock then
  // writes the edited value to both fields.
  startNumber = i32(block::kNextNumber);
  namedFiles = i32(block::kNamedFiles);
  numbering = i32(block::kNumbering);
  std::copy_n(b.bytes.begin() + block::kPrinter, block::kPrinterSize, printer.begin());
  std::copy_n(b.bytes.begin() + block::kDevMode, block::kDevModeSize, devMode.begin());
  ownSettings = i32(block::kOwnSettings);
}

int CTBPropertyPage::StoreToBlock(DestinationBlock& b, int keepCustomArea) {
  storeCommonFields(b, keepCustomArea);
  auto put = [&](size_t offset, int32_t v) { b.setU32(offset, static_cast<uint32_t>(v)); };
  put(block::kHiddenFlag1116, hiddenFlagA);
  put(block::kHiddenFlag8, hiddenFlagB);
  put(block::kMode, mode);
  b.setText(block::kBaseName, block::kTextSize, baseName);
  b.setText(block::kFolder, block::kTextSize, folder);
  // Both number fields get the same value, so a start number set here is also the one that the
  // next load of the page shows.
  put(block::kStartNumber, startNumber);
  put(block::kNextNumber, startNumber);
  put(block::kNamedFiles, namedFiles);
  put(block::kNumbering, numbering);
  // The whole array is copied, so its size must match the field's size in the block; a larger
  // array would run over the neighbouring fields.
  std::copy(printer.begin(), printer.end(), b.bytes.begin() + block::kPrinter);
  std::copy(devMode.begin(), devMode.end(), b.bytes.begin() + block::kDevMode);
  put(block::kOwnSettings, ownSettings);
  return keepCustomArea;
}

// Moves data between members and controls: false fills the controls, true reads them back. Reading
// returns false, before any member has changed, when the start number is refused.
bool CTBPropertyPage::exchange(bool save) {
  if (!save) {
    CheckDlgButton(id::kEnabled, enabled ? 1 : 0);
    CheckDlgButton(id::kHiddenA, hiddenFlagA ? 1 : 0);
    CheckDlgButton(id::kHiddenB, hiddenFlagB ? 1 : 0);
    CheckDlgButton(id::kOwnSettings, ownSettings ? 1 : 0);
    SetDlgItemText(id::kBaseName, baseName.c_str());
    // The shown number is clamped to 0-9999 while the member keeps its loaded value;
    // ShowStartNumber is the one that clamps the member as well.
    SetDlgItemInt(id::kStartNumber, static_cast<UINT>(std::clamp(startNumber, 0, 9999)), FALSE);
    return true;
  }
  // A start number that is no number of 0-9999 keeps the page, as its own check does.
  if (dialog()->control(id::kStartNumber) && dialog()->control(id::kStartNumber)->enabled) {
    BOOL ok = FALSE;
    const UINT n = GetDlgItemInt(id::kStartNumber, &ok, FALSE);
    // Empty or non-numeric text clears ok. The last accepted number goes back into the edit.
    // Unlike ValidateStartNumber, which lowers a number above 9999, this check refuses it.
    if (!ok || n > 9999) {
      SetDlgItemInt(id::kStartNumber, static_cast<UINT>(startNumber), FALSE);
      (void)dialog()->setFocus(id::kStartNumber);
      (void)plat::MessageBox(m_sheetRef.window(), text(59394).c_str(), text(kTitleText).c_str(),
                             plat::mb::kOk | plat::mb::kIconHand);
      return false;
    }
    startNumber = static_cast<int32_t>(n);
  }
  // Paper, image type, numbering and the own-settings flag are not read below, because their
  // handlers change the members as soon as the user changes the control.
  enabled = IsDlgButtonChecked(id::kEnabled) ? 1 : 0;
  hiddenFlagA = IsDlgButtonChecked(id::kHiddenA) ? 1 : 0;
  hiddenFlagB = IsDlgButtonChecked(id::kHiddenB) ? 1 : 0;
  // A list without a selection leaves its member as it was.
  auto index = [&](int control, int32_t& member) {
    // The list position serves as the value, which holds because these lists carry the codes 0, 1,
    // 2 and so on in order. The paper list is not in code order, and the fax page's sole image
    // type has code 2 at position 0, so those two go through selectedData.
    if (const plat::ui::Control* c = dialog()->control(control); c && c->selection >= 0)
      member = c->selection;
  };
  index(id::kResolution, resolution);
  index(id::kUnits, units);
  index(id::kFormat, fileFormat);
  CString name;
  GetDlgItemText(id::kBaseName, name);
  baseName = name.str().substr(0, 32);
  return true;
}

// Fills a list with pairs of text id and code and selects the item with the wanted code. False
// means that the control is missing or the code is not offered; in the second case the list is
// filled but has no selection, and the caller picks a fallback.
bool CTBPropertyPage::fillCombo(int control, const std::vector<std::pair<int, int>>& items, int select) {
  // The codes are kept beside the control in the same order as its items, so position i of one
  // belongs to position i of the other. They are cleared first, so a missing control is left
  // without codes.
  std::vector<int>& data = m_itemData[control];
  data.clear();
  {
    // The inner block ends this edit of the control before selectData opens another one on the
    // same control.
    plat::ui::ControlEdit c = dialog()->edit(control);
    if (!c)
      return false;
    c->clearItems();
    for (const auto& [textId, value] : items) {
      c->addItem(textId > 0 ? text(textId) : std::string());
      data.push_back(value);
    }
    c->selection = -1;
  }
  return selectData(control, select);
}

// Selects by code instead of position and leaves the selection alone when the code is not listed.
// Codes exist only after fillCombo has found the control. The page's member is not touched, so
// callers that fall back to another code set it themselves.
bool CTBPropertyPage::selectData(int control, int value) {
  const std::vector<int>& data = m_itemData[control];
  auto it = std::find(data.begin(), data.end(), value);
  if (it == data.end())
    return false;
  plat::ui::ControlEdit c = dialog()->edit(control);
  c->selection = static_cast<int>(it - data.begin());
  c->text = c->items[c->selection];
  return true;
}

// The code of the selected item, or nothing when the control, its codes or a selection is missing.
// The position is checked against the codes before it is used as an index.
std::optional<int> CTBPropertyPage::selectedData(int control) const {
  const plat::ui::Control* c = dialog()->control(control);
  auto it = m_itemData.find(control);
  if (!c || it == m_itemData.end() || c->selection < 0 || c->selection >= static_cast<int>(it->second.size()))
    return std::nullopt;
  return it->second[c->selection];
}

// Pixels are offered on the save page alone. On other pages a stored unit of 2 finds no item: the
// list stays without a selection, and exchange then leaves the member at 2.
void CTBPropertyPage::fillUnits(bool pixels) {
  std::vector<std::pair<int, int>> items = {{32779, 0}, {32780, 1}};
  if (pixels)
    items.push_back({32781, 2});
  (void)fillCombo(id::kUnits, items, units);
}

// Records the limit; OnCommand enforces it by cutting the text when the edit reports a change.
void CTBPropertyPage::limitText(int control, size_t length) { m_limits[control] = length; }

void CTBPropertyPage::showIn(int control, bool on) {
  (void)dialog()->show(control, on);
  (void)dialog()->enable(control, on);
}

// The order matters at the end: OnPaperChange reads the selection of the paper list, so that list
// must be filled before, and it shows the area with the units and the resolution in force.
void CTBPropertyPage::fillScanLists() {
  fillUnits(false);
  FillResolutionList();
  FillPaperList();
  RefreshTarget();
  OnPaperChange();
}

void CTBPropertyPage::showProgramTarget() {
  SetDlgItemText(id::kTarget, (arguments.empty() ? program : program + " " + arguments).c_str());
}

void CTBPropertyPage::browseProgramTarget() {
  BrowseProgram();
  ShowTarget();
}

BOOL CTBPropertyPage::OnInitDialog() {
  exchange(false);
  (void)fillCombo(id::kFormat, {{177, 0}, {178, 1}, {181, 2}}, fileFormat);
  FillImageTypeList();
  (void)widthEdit.SubclassDlgItem(id::kWidth, this);
  (void)heightEdit.SubclassDlgItem(id::kHeight, this);
  limitText(id::kWidth, 5);
  limitText(id::kHeight, 5);
  // A click moves the position from 0 to 1 or -1. takeSpin reads that move and sets 0 again, so
  // the next click has room within the range in either direction.
  for (int spinId : {id::kWidthSpin, id::kHeightSpin, id::kNumberSpin})
    if (plat::ui::ControlEdit c = dialog()->edit(spinId)) {
      c->rangeMin = -1, c->rangeMax = 1, c->position = 0;  // at rest between two clicks
    }
  // An empty folder is a valid setting: it stands for the database target, the same text that
  // OnFolderButton shows for that choice.
  SetDlgItemText(id::kFolder, folder.empty() ? text(10101).c_str() : folder.c_str());
  UpdateControlStates();
  ShowArea();
  m_started = true;
  return TRUE;
}

// The paper list is filled again since its items depend on the sheet's scan-from choice. The
// limits come before OnPaperChange, because paper 9 takes its size from them.
BOOL CTBPropertyPage::OnSetActive() {
  m_sheetRef.activeIndex = m_sheetRef.pageOfBlock(m_block);
  m_sheetRef.app.settingsSheet = m_sheetRef.window();
  FillPaperList();
  ComputeScanLimits();
  OnPaperChange();
  return TRUE;
}

// FALSE keeps the user on the page. The typed area is checked for the custom paper alone, as other
// papers bring their own size; then the controls are read into the members, which OnOK later
// writes to the block.
BOOL CTBPropertyPage::OnKillActive() {
  if (paper == 8 && !ValidateArea())
    return FALSE;
  return exchange(true) ? TRUE : FALSE;
}

BOOL CTBPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}

// Writes to the sheet's settings block. The custom area is replaced just when the custom paper is
// chosen, so a fixed size never overwrites it.
void CTBPropertyPage::OnOK() { (void)StoreToBlock(m_sheetRef.settings.blocks[m_block], paper == 8 ? 1 : 0); }

// Sets the state of the controls from the members alone, so a handler changes its member first and
// then calls this.
void CTBPropertyPage::UpdateControlStates() {
  showIn(id::kHiddenA, false);
  showIn(id::kHiddenB, false);
  // The start number counts only when files get names and numbering restarts; otherwise its edit
  // is disabled, and both number checks skip it.
  const bool restart = numbering == 1 && namedFiles != 0;
  (void)dialog()->enable(id::kStartNumber, restart);
  (void)dialog()->enable(id::kNumberSpin, restart);
  limitText(id::kStartNumber, 4);
  for (int control = id::kFolder; control <= id::kRestart; ++control)
    (void)dialog()->enable(control, namedFiles != 0);
  limitText(id::kBaseName, 32);
  showAreaControls();
  for (int control : {id::kImageType, id::kResolution, id::kPaper, id::kUnits, id::kWidth, id::kHeight})
    (void)dialog()->enable(control, ownSettings != 0);
  // Template 264 serves several kinds of page; each page lists the controls it has no use for, and
  // they are hidden again on every update.
  for (int control : m_hiddenControls)
    (void)dialog()->show(control, false);
}

// For a fixed paper the edits become read-only but stay visible, so the user still sees the size,
// while the spin arrows disappear.
void CTBPropertyPage::showAreaControls() {
  const bool custom = paper == 8;
  for (int spinId : {id::kWidthSpin, id::kHeightSpin})
    (void)dialog()->show(spinId, custom);
  for (int editId : {id::kWidth, id::kHeight})
    if (plat::ui::ControlEdit c = dialog()->edit(editId))
      c->flags = custom ? c->flags & ~plat::ui::cf::kReadOnly : c->flags | plat::ui::cf::kReadOnly;
}

// Formats the members without changing them. The rounding of the text reaches the members only
// when ValidateArea reads the edits back.
void CTBPropertyPage::ShowArea() {
  const int dpi = dotsPerInch(resolution);
  SetDlgItemText(id::kWidth, areaText(width, units, dpi, decimal()).c_str());
  SetDlgItemText(id::kHeight, areaText(height, units, dpi, decimal()).c_str());
}

void CTBPropertyPage::ShowStartNumber() {
  startNumber = std::clamp(startNumber, 0, 9999);
  SetDlgItemInt(id::kStartNumber, static_cast<UINT>(startNumber), FALSE);
}

void CTBPropertyPage::FillResolutionList() {
  std::vector<std::pair<int, int>> items;
  static constexpr int kTexts[7] = {206, 214, 215, 217, 218, 219, 221};
  for (int i = 0; i < 7; ++i)
    items.push_back({kTexts[i], i});
  (void)fillCombo(id::kResolution, items, resolution);
}

// The offer depends on the scan-from choice: code 9 belongs to choice 0 and code 4 to choice 1. A
// stored paper 4 is therefore no longer found once the choice is 0, and the fallback below
// replaces the member too, so the next store writes the new paper.
void CTBPropertyPage::FillPaperList() {
  std::vector<std::pair<int, int>> items = {{169, 5}, {59399, 7}, {59398, 6}, {155, 2}, {153, 0}, {154, 1}, {156, 3}};
  const int side = m_sheetRef.scanFromChoice();
  if (side == 0)
    items.push_back({161, 9});
  else if (side == 1)
    items.push_back({160, 4});
  items.push_back({158, 8});
  if (fillCombo(id::kPaper, items, paper))
    return;
  // The fallback follows the user's measuring system: 8500 x 11000 with inches, else 8267 x 11692.
  // Both codes are in the list for every scan-from choice.
  paper = ToolbarSettings::UsesInches() ? 3 : 0;
  if (selectData(id::kPaper, paper))
    return;
  if (!m_itemData[id::kPaper].empty()) {
    paper = m_itemData[id::kPaper][0];
    (void)selectData(id::kPaper, paper);
  }
}

void CTBPropertyPage::FillImageTypeList() {
  if (fillCombo(id::kImageType, {{147, 0}, {148, 1}, {149, 2}}, imageType))
    return;
  imageType = 0;
  if (!selectData(id::kImageType, imageType) && !m_itemData[id::kImageType].empty()) {
    imageType = m_itemData[id::kImageType][0];
    (void)selectData(id::kImageType, imageType);
  }
}

// The largest area in thousandths of an inch, picked by the model letter in either case. A 't'
// gives a height of 14000 with scan-from 1 and 11693 otherwise. An unknown letter or a zero
// character gets the smallest area, 8500 x 11000.
PaperArea maximumScanArea(char modelLetter, int scanFrom) {
  switch (plat::toUpperAscii(std::string_view(&modelLetter, 1))[0]) {
    case 'A':
      return {8500, 11693};
    case 'T':
    case 'Y':
      return {8500, scanFrom == 1 ? 14000 : 11693};
    case 'U':
    case 'Z':
      return {8500, 13800};
    case 'V':
      return {8500, 14000};
    default:
      return {8500, 11000};
  }
}

// Sets the limits that ValidateArea clamps to. The smallest side is one inch, which is below every
// maximum in maximumScanArea, as std::clamp requires.
void CTBPropertyPage::ComputeScanLimits() {
  minWidth = minHeight = 1000;
  const ToolbarSettings& s = m_sheetRef.settings;
  const std::optional<std::string> device = deviceOfSource(s.dataSource, s.form());
  const PaperArea most = maximumScanArea(device && !device->empty() ? (*device)[0] : '\0', s.ScanFrom);
  maxWidth = most.width;
  maxHeight = most.height;
}

void CTBPropertyPage::RefreshTarget() {
  UpdateControlStates();
  ShowTarget();
}

void CTBPropertyPage::OnImageTypeChange() {
  if (auto v = selectedData(id::kImageType))
    imageType = *v;
}

// Derives the area from the selected paper: a fixed size, the remembered custom size for 8, or the
// device's maximum for 9. Without a selection nothing changes.
void CTBPropertyPage::OnPaperChange() {
  const std::optional<int> code = selectedData(id::kPaper);
  if (!code)
    return;
  paper = *code;
  if (auto area = paperArea(paper)) {
    width = area->width;
    height = area->height;
  } else if (paper == 8) {
    width = customWidth;
    height = customHeight;
  } else if (paper == 9) {
    width = maxWidth;
    height = maxHeight;
  }
  // The flags open the edits to arrow keys and to the check on leaving them, which must happen for
  // the custom paper alone.
  widthEdit.active = heightEdit.active = paper == 8;
  UpdateControlStates();
  ShowArea();
}

void CTBPropertyPage::OnResolutionChange() {
  if (const plat::ui::Control* c = dialog()->control(id::kResolution); c && c->selection >= 0)
    resolution = c->selection;
  // The area itself stays the same, but its text in pixels depends on the resolution: 8500 shows
  // as 2550 at 300 dpi and as 1700 at 200 dpi.
  ShowArea();
}

void CTBPropertyPage::OnFolderButton() {
  const SheetEnvironment& env = m_sheetRef.env;
  if (!env.browseForFolder)
    return;
  // The version is packed with the major number in the upper 16 bits, so the comparison below asks
  // for 4.71 or later. Without the hook it is 0 and counts as older.
  const uint32_t version = env.shellVersion ? env.shellVersion() : 0;
  const std::optional<BrowsedFolder> picked = env.browseForFolder(m_sheetRef.window(), text(185));
  if (!picked)
    return;
  const FolderChoice choice = chooseTargetFolder(*picked, version >= ((4u << 16) | 71u));
  switch (choice.kind) {
    case FolderChoice::Kind::kFolder:
      folder = choice.folder;
      SetDlgItemText(id::kFolder, folder.c_str());
      break;
    case FolderChoice::Kind::kDatabase:
      folder.clear();
      SetDlgItemText(id::kFolder, text(10101).c_str());
      break;
    // A refused choice shows its reason and leaves the folder as it was.
    case FolderChoice::Kind::kRefused:
      (void)plat::MessageBox(m_sheetRef.window(), text(choice.reason).c_str(), text(kTitleText).c_str(), plat::mb::kOk);
      break;
  }
}

void CTBPropertyPage::OnNameChange() {
  CString name;
  GetDlgItemText(id::kBaseName, name);
  baseName = name.str();
}

// The two radio buttons are not read by exchange; this handler and the next one are where the
// numbering member follows them.
void CTBPropertyPage::OnNumberingContinue() {
  numbering = 0;
  UpdateControlStates();
}

void CTBPropertyPage::OnNumberingRestart() {
  numbering = 1;
  UpdateControlStates();
}

void CTBPropertyPage::OnUnitsChange() {
  if (const plat::ui::Control* c = dialog()->control(id::kUnits); c && c->selection >= 0)
    units = c->selection;
  // Takes the area from the paper again. ShowArea follows because OnPaperChange returns early when
  // no paper is selected, and the texts must still change to the new unit.
  OnPaperChange();
  ShowArea();
}

// Moves one side of a custom area by one step. A delta of -1 is the up arrow, hence the
// subtraction: in millimetres 8000 becomes 8004.
void CTBPropertyPage::spin(bool isWidth, int delta) {
  if (paper != 8)
    return;
  const int step = spinStep(units, dotsPerInch(resolution));
  (isWidth ? width : height) -= step * delta;
  // The new value must be in the edit before the check, because ValidateArea reads the texts and
  // not the members. The member then takes the rounded text: 8004 shows as "203.3" and is read
  // back as 8003.
  ShowArea();
  if (!ValidateArea()) {
    const int editId = isWidth ? id::kWidth : id::kHeight;
    (void)dialog()->setFocus(editId);
  }
}

void CTBPropertyPage::OnWidthSpin(int delta) { spin(true, delta); }
void CTBPropertyPage::OnHeightSpin(int delta) { spin(false, delta); }

// As with the area arrows, a delta of -1 raises the number. ShowStartNumber clamps it, so a click
// up at 9999 or down at 0 changes nothing.
void CTBPropertyPage::OnNumberSpin(int delta) {
  startNumber -= delta;
  ShowStartNumber();
}

void CTBPropertyPage::OnOwnSettingsClick() {
  ownSettings = IsDlgButtonChecked(id::kOwnSettings) ? 1 : 0;
  UpdateControlStates();
}

// The check on leaving the edit. A missing or disabled edit passes. Text that is no number gets
// the old value back and a message, while a number above 9999 is lowered to 9999 without one.
bool CTBPropertyPage::ValidateStartNumber() {
  const plat::ui::Control* c = dialog()->control(id::kStartNumber);
  if (!c || !c->enabled)
    return true;
  BOOL ok = FALSE;
  const UINT n = GetDlgItemInt(id::kStartNumber, &ok, FALSE);
  if (!ok) {
    SetDlgItemInt(id::kStartNumber, static_cast<UINT>(startNumber), FALSE);
    (void)dialog()->setFocus(id::kStartNumber);
    (void)plat::MessageBox(m_sheetRef.window(), text(59394).c_str(), text(kTitleText).c_str(),
                           plat::mb::kOk | plat::mb::kIconHand);
    return false;
  }
  startNumber = static_cast<int32_t>(std::min<UINT>(n, 9999));
  ShowStartNumber();
  return true;
}

// A limit message can come up while an arrow key is still held. The pending key gets its key-up
// posted to the dialog and is then forgotten, so no press stays open behind the message box.
void CTBPropertyPage::endArrowKey(AreaEdit& edit) {
  if (edit.lastKey && dialog())
    (void)plat::PostMessage(dialog()->hwnd(), kWmKeyUp, edit.lastKey, 0);
  edit.lastKey = 0;
}

// Reads both edits, brings them into the limits and stores the result even when it returns false.
// Callers make sure first that the custom paper is chosen, since the custom size is overwritten
// here.
bool CTBPropertyPage::ValidateArea() {
  if (g_validating)
    return true;
  // The message box and setFocus in report can take the focus from an edit, which leads through
  // OnEditFocus back into this method. All pages share the flag, and it is cleared at the single
  // exit below; a return added in between would make every later check succeed.
  g_validating = true;
  const char sep = decimal();
  const int dpi = dotsPerInch(resolution);
  CString w, h;
  GetDlgItemText(id::kWidth, w);
  GetDlgItemText(id::kHeight, h);
  const int32_t typedWidth = areaValue(w.str(), units, dpi, sep);
  const int32_t typedHeight = areaValue(h.str(), units, dpi, sep);
  // With inches and a maximum of 8500, a typed "9" reads as 9000 and is clamped to 8500. An empty
  // edit reads as 0 and becomes the minimum of 1000.
  const int32_t newWidth = std::clamp(typedWidth, minWidth, maxWidth);
  const int32_t newHeight = std::clamp(typedHeight, minHeight, maxHeight);
  auto report = [&](bool isWidth) {
    // The first row is for the width, the second for the height; the columns are millimetres,
    // inches, pixels and any other unit. The last column's texts get no limits filled in.
    static constexpr int kIds[2][4] = {{302, 301, 303, 307}, {305, 304, 306, 308}};
    const int u = units >= 0 && units <= 2 ? units : 3;
    std::string message = text(kIds[isWidth ? 0 : 1][u]);
    if (u < 3)
      message = replaceArgs(message, areaText(isWidth ? minWidth : minHeight, units, dpi),
                            areaText(isWidth ? maxWidth : maxHeight, units, dpi));
    (void)plat::MessageBox(m_sheetRef.window(), message.c_str(), text(kTitleText).c_str(),
                           plat::mb::kOk | plat::mb::kIconHand);
    AreaEdit& edit = isWidth ? widthEdit : heightEdit;
    // This runs before the focus moves, while lastKey still tells which arrow is open.
    endArrowKey(edit);
    (void)dialog()->setFocus(isWidth ? id::kWidth : id::kHeight);
  };
  // If both sides are out of range, both messages appear, and the focus ends on the height.
  const bool widthClamped = newWidth != typedWidth, heightClamped = newHeight != typedHeight;
  if (widthClamped)
    report(true);
  if (heightClamped)
    report(false);
  // The custom size follows the current one, so OnPaperChange brings back this same area for paper
  // 8.
  width = customWidth = newWidth;
  height = customHeight = newHeight;
  ShowArea();
  g_validating = false;
  return !widthClamped && !heightClamped;
}

// True means that the key was used up. Other keys, and arrows on a fixed paper, are left to the
// edit. A key held down arrives again and again, and each arrival moves the value one step.
bool CTBPropertyPage::OnAreaKey(int editId, uint32_t key, bool down) {
  AreaEdit& edit = editId == id::kWidth ? widthEdit : heightEdit;
  if (!edit.active || (key != kVkUp && key != kVkDown))
    return false;
  if (!down) {
    if (edit.lastKey == key)
      edit.lastKey = 0;
    return true;
  }
  // Must be set before the spin: if that step passes a limit, endArrowKey needs the key to close
  // it.
  edit.lastKey = key;
  spin(editId == id::kWidth, key == kVkUp ? -1 : 1);  // as a click on the matching arrow
  return true;
}

// Reads how far the arrow has moved and puts it back to rest, so the same click is not counted
// twice. A position of 1 gives -1, which spin turns into a larger value; a missing control gives
// 0.
int CTBPropertyPage::takeSpin(int spinId) {
  int position = 0;
  if (plat::ui::ControlEdit c = dialog()->edit(spinId)) {
    position = c->position;
    c->position = 0;
  }
  // The up arrow raises the position; the control reports it as a delta of -1.
  return -position;
}

BOOL CTBPropertyPage::OnCommand(WPARAM wParam, LPARAM) {
  const int control = static_cast<int>(LOWORD(wParam));
  const UINT code = HIWORD(wParam);
  if (code == EN_CHANGE) {
    std::string now = dialog()->text(control);
    std::string kept = now;
    if (control == id::kWidth || control == id::kHeight)
      kept = AreaEdit::filter(kept, decimal());
    // The cut comes after the filter, so dropped characters don't use up the limit: "12a3456" in a
    // width edit becomes "123456" and then "12345".
    if (auto limit = m_limits.find(control); limit != m_limits.end() && kept.size() > limit->second)
      kept.resize(limit->second);
    // The text is written back only when it differs. Should writing it report another change, that
    // second pass finds nothing left to correct and ends there.
    if (kept != now)
      (void)dialog()->setText(control, kept);
    if (control == id::kBaseName)
      OnNameChange();
    return TRUE;
  }
  // What a list change or a button click runs: a handler of its own, or the spin arrow's handler
  // with the position the arrow moved by.
  using Handler = void (CTBPropertyPage::*)();
  using SpinHandler = void (CTBPropertyPage::*)(int);
  // Each route sets exactly one of the two handlers, and the loop below relies on that: without a
  // plain handler it calls the spin handler.
  struct Route {
    UINT code;
    int control;
    Handler handler;
    SpinHandler spinHandler;
  };
  // The spin arrows come with the same code as a list change. A pointer to a virtual member
  // function runs the derived page's override, so the pages need no table of their own for such
  // handlers.
  static const Route kRoutes[] = {
      {CBN_SELCHANGE, id::kTargetCombo, &CTBPropertyPage::RefreshTarget, nullptr},
      {CBN_SELCHANGE, id::kImageType, &CTBPropertyPage::OnImageTypeChange, nullptr},
      {CBN_SELCHANGE, id::kResolution, &CTBPropertyPage::OnResolutionChange, nullptr},
      {CBN_SELCHANGE, id::kPaper, &CTBPropertyPage::OnPaperChange, nullptr},
      {CBN_SELCHANGE, id::kUnits, &CTBPropertyPage::OnUnitsChange, nullptr},
      {CBN_SELCHANGE, id::kWidthSpin, nullptr, &CTBPropertyPage::OnWidthSpin},
      {CBN_SELCHANGE, id::kHeightSpin, nullptr, &CTBPropertyPage::OnHeightSpin},
      {CBN_SELCHANGE, id::kNumberSpin, nullptr, &CTBPropertyPage::OnNumberSpin},
      {BN_CLICKED, id::kTargetButton, &CTBPropertyPage::OnTargetButton, nullptr},
      {BN_CLICKED, id::kFolderButton, &CTBPropertyPage::OnFolderButton, nullptr},
      {BN_CLICKED, id::kContinue, &CTBPropertyPage::OnNumberingContinue, nullptr},
      {BN_CLICKED, id::kRestart, &CTBPropertyPage::OnNumberingRestart, nullptr},
      {BN_CLICKED, id::kOwnSettings, &CTBPropertyPage::OnOwnSettingsClick, nullptr},
  };
  for (const Route& route : kRoutes) {
    if (route.code != code || route.control != control)
      continue;
    if (route.handler)
      (this->*route.handler)();
    else
      (this->*route.spinHandler)(takeSpin(control));
    return TRUE;
  }
  return FALSE;
}

// Runs the checks when an edit loses the focus. For a fixed paper the area edits are inactive and
// skipped. A failed area check puts the focus back into the edit that was left.
BOOL CTBPropertyPage::OnEditFocus(int control, UINT code) {
  if (code != EN_KILLFOCUS)
    return FALSE;
  if (control == id::kStartNumber) {
    (void)ValidateStartNumber();
    return TRUE;
  }
  if ((control == id::kWidth && widthEdit.active) || (control == id::kHeight && heightEdit.active)) {
    if (!ValidateArea())
      (void)dialog()->setFocus(control);
    return TRUE;
  }
  return FALSE;
}

BOOL CTBPropertyPage::OnContextMenu(int control, plat::gdi::Point) {
  return plat::ui::winHelp(m_sheetRef.window(), m_sheetRef.helpFile(), plat::ui::help::kContextMenu, control, kHelpIds)
             ? TRUE
             : FALSE;
}

BOOL CTBPropertyPage::OnHelpInfo(HELPINFO* info) {
  // Help requests for menu items also arrive with this structure, but their id is no control id,
  // so they are passed on.
  if (!info || info->iContextType != HELPINFO_WINDOW)
    return FALSE;
  return plat::ui::winHelp(m_sheetRef.window(), m_sheetRef.helpFile(), plat::ui::help::kWmHelp, info->iCtrlId, kHelpIds)
             ? TRUE
             : FALSE;
}

// Lets the user choose the program of a destination. Cancelling leaves both the program and its
// arguments as they were.
void CTBPropertyPage::BrowseProgram() {
  CSFileDialog dialogBox(true, nullptr, program.c_str(),
                         OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                         text(159).c_str(), m_sheetRef.window());
  dialogBox.title = text(186);
  if (program.empty())
    dialogBox.initialDir = "C:\\";
  if (dialogBox.DoModal() != IDOK)
    return;
  program = dialogBox.GetPathName();
  const std::optional<std::string> viewer = readMachineText(kCommonKey, "Viewer");
  // The arguments are set anew with every choice, so earlier ones don't carry over to another
  // program. The registered viewer gets "/delete", its path compared without regard to case.
  arguments = viewer && plat::equalNoCase(*viewer, program) ? "/delete" : "";
}

// ---- fax ----

CTBFaxPropertyPage::CTBFaxPropertyPage(CTBPropertySheet& sheet) : CTBPropertyPage(sheet, 264, 136, kFaxBlock) {
  // Only the ids are kept here, since the window doesn't exist yet; UpdateControlStates applies
  // them later.
  m_hiddenControls = {1001, 1031, 1089, 1007, 1008, 1035, 1009, 1032, 1010, 1011, 1013, 1014, 1030, 1015};
}

// The field may be filled to its last byte without a terminator, so the search for the end is
// bounded by the array's size.
std::string CTBFaxPropertyPage::printerName() const {
  return std::string(reinterpret_cast<const char*>(printer.data()),
                     strnlen(reinterpret_cast<const char*>(printer.data()), printer.size()));
}

BOOL CTBFaxPropertyPage::OnInitDialog() {
  CTBPropertyPage::OnInitDialog();
  fillUnits(false);
  (void)fillCombo(id::kResolution, {{151, 0}}, resolution);
  FillPaperList();
  FillImageTypeList();
  RefreshTarget();
  OnPaperChange();
  return TRUE;
}

// A short list without the custom paper: a stored code 8 is replaced by 3 or 0 below, so the area
// check of OnKillActive doesn't apply to this page.
void CTBFaxPropertyPage::FillPaperList() {
  std::vector<std::pair<int, int>> items = {{153, 0}, {156, 3}};
  items.push_back(m_sheetRef.scanFromChoice() == 1 ? std::pair{160, 4} : std::pair{161, 9});
  if (fillCombo(id::kPaper, items, paper))
    return;
  paper = ToolbarSettings::UsesInches() ? 3 : 0;
  if (selectData(id::kPaper, paper))
    return;
  paper = items[0].second;
  (void)selectData(id::kPaper, paper);
}

// Fax has a single image type, so the member is set to 2 whatever the block held.
void CTBFaxPropertyPage::FillImageTypeList() {
  imageType = 2;
  (void)fillCombo(id::kImageType, {{149, 2}}, imageType);
}

// Clearing both the box and the member also lets the user leave the page, because OnKillActive
// asks for a working printer only while the box is checked.
void CTBFaxPropertyPage::faxPrinterGone() {
  CheckDlgButton(id::kEnabled, 0);
  enabled = 0;
  (void)dialog()->enable(id::kTarget, false);
}

// Checks the stored printer each time the target is shown, so the warning can already appear while
// the page opens. Without the hook the printer counts as gone.
void CTBFaxPropertyPage::ShowTarget() {
  std::string name = printerName();
  const bool current = m_sheetRef.env.faxPrinterCurrent && m_sheetRef.env.faxPrinterCurrent(name, devMode);
  if (current) {
    // Clearing the array first removes the rest of a longer old name, and copying at most one byte
    // less than its size keeps a terminating zero.
    printer.fill(0);
    std::memcpy(printer.data(), name.data(), std::min(name.size(), printer.size() - 1));
  } else {
    faxPrinterGone();
    warn(8098);
  }
  SetDlgItemText(id::kTarget, printerName().c_str());
}

void CTBFaxPropertyPage::OnTargetButton() {
  std::string name = printerName();
  const SheetEnvironment& env = m_sheetRef.env;
  if (!dialog()->text(id::kTarget).empty()) {
    if (env.faxPrinterCurrent && env.faxPrinterCurrent(name, devMode)) {
      // The printer's dialog works on a copy, so the stored device settings change only when it is
      // closed with OK.
      std::array<uint8_t, block::kDevModeSize> edited = devMode;
      if (env.documentProperties && env.printerOpens && env.printerOpens(name) &&
          env.documentProperties(m_sheetRef.window(), name, edited) == IDOK) {
        devMode = edited;
        return;
      }
    } else {
      faxPrinterGone();
    }
  }
  warn(8098);
}

// A disabled fax button may keep a printer that can't be opened; an enabled one holds the user on
// the page. A missing hook counts as a failure.
BOOL CTBFaxPropertyPage::OnKillActive() {
  if (IsDlgButtonChecked(id::kEnabled) &&
      !(m_sheetRef.env.printerOpens && m_sheetRef.env.printerOpens(printerName()))) {
    warn(8098);
    return FALSE;
  }
  return CTBPropertyPage::OnKillActive();
}

// This page has no custom paper, so 0 is passed and the block's custom area stays as it is.
void CTBFaxPropertyPage::OnOK() { (void)StoreToBlock(m_sheetRef.settings.blocks[m_block], 0); }

// ---- e-mail ----

CTBEMailPropertyPage::CTBEMailPropertyPage(CTBPropertySheet& sheet) : CTBPropertyPage(sheet, 264, 137, kEmailBlock) {
  m_hiddenControls = {1001, 1033, 1039, 1003, 1004, 1031, 1007, 1008, 1035, 1009, 1032, 1010, 1011, 1013, 1014};
}

BOOL CTBEMailPropertyPage::OnInitDialog() {
  CTBPropertyPage::OnInitDialog();
  fillScanLists();
  return TRUE;
}

// Mail support is asked for only while the button is enabled, so a machine without MAPI can still
// leave the page with it switched off.
BOOL CTBEMailPropertyPage::OnKillActive() {
  if (IsDlgButtonChecked(id::kEnabled) && !(m_sheetRef.env.mapiAvailable && m_sheetRef.env.mapiAvailable())) {
    warn(8094);
    return FALSE;
  }
  return CTBPropertyPage::OnKillActive();
}

void CTBEMailPropertyPage::OnOK() { CTBPropertyPage::OnOK(); }

// ---- save ----

CTBSavePropertyPage::CTBSavePropertyPage(CTBPropertySheet& sheet)
    : CTBPropertyPage(sheet, 264, 139, kSaveBlock), openFolder(sheet.settings.OpenFolder) {
  m_hiddenControls = {1001, 1033, 1039, 1003, 1004, 1089};
}

// The box for opening the folder belongs to the toolbar's settings, not to the block, so it is
// handled beside the base's fields. It is read after the base has succeeded; a refused start
// number leaves the member alone.
bool CTBSavePropertyPage::exchange(bool save) {
  if (!save)
    CheckDlgButton(id::kOpenFolder, openFolder ? 1 : 0);
  if (!CTBPropertyPage::exchange(save))
    return false;
  if (save)
    openFolder = IsDlgButtonChecked(id::kOpenFolder) ? 1 : 0;
  return true;
}

BOOL CTBSavePropertyPage::OnInitDialog() {
  CTBPropertyPage::OnInitDialog();
  fillUnits(true);
  // The base's exchange doesn't set the radio buttons, so it is done here; any numbering other
  // than 1 shows as continuing.
  CheckRadioButton(id::kContinue, id::kRestart, numbering == 1 ? id::kRestart : id::kContinue);
  FillResolutionList();
  FillPaperList();
  OnPaperChange();
  return TRUE;
}

void CTBSavePropertyPage::UpdateControlStates() {
  CTBPropertyPage::UpdateControlStates();
  showIn(id::kOpenFolder, true);
}

BOOL CTBSavePropertyPage::OnKillActive() {
  CString name;
  GetDlgItemText(id::kBaseName, name);
  // The name is tested as typed, together with the chosen folder, before the base takes it into
  // its member. Without the hook no name is accepted.
  if (!(m_sheetRef.env.fileNameUsable && m_sheetRef.env.fileNameUsable(folder, name.str()))) {
    warn(8099);
    (void)dialog()->setFocus(id::kBaseName);
    return FALSE;
  }
  // Runs ahead of the base's exchange, so a number above 9999 has already been lowered when the
  // stricter check there looks at it.
  if (!ValidateStartNumber())
    return FALSE;
  return CTBPropertyPage::OnKillActive();
}

void CTBSavePropertyPage::OnOK() {
  CTBPropertyPage::OnOK();
  m_sheetRef.settings.OpenFolder = IsDlgButtonChecked(id::kOpenFolder) ? 1 : 0;
}

// ---- text and photo ----

CTBProgramPropertyPage::CTBProgramPropertyPage(CTBPropertySheet& sheet, UINT captionId, int blockIndex)
    : CTBPropertyPage(sheet, 264, captionId, blockIndex) {
  m_hiddenControls = {1001, 1031, 1007, 1008, 1035, 1009, 1032, 1010, 1011, 1013, 1014};
}

BOOL CTBProgramPropertyPage::OnInitDialog() {
  CTBPropertyPage::OnInitDialog();
  fillScanLists();
  return TRUE;
}

void CTBProgramPropertyPage::ShowTarget() { showProgramTarget(); }

void CTBProgramPropertyPage::OnTargetButton() { browseProgramTarget(); }

BOOL CTBProgramPropertyPage::OnKillActive() {
  // An enabled button needs a program file that exists, so an enabled one without a usable program
  // holds the user on the page.
  if (IsDlgButtonChecked(id::kEnabled) && !(m_sheetRef.env.fileExists && m_sheetRef.env.fileExists(program))) {
    warn(8096);
    return FALSE;
  }
  return CTBPropertyPage::OnKillActive();
}

void CTBProgramPropertyPage::OnOK() { CTBPropertyPage::OnOK(); }

CTBTextPropertyPage::CTBTextPropertyPage(CTBPropertySheet& sheet) : CTBProgramPropertyPage(sheet, 138, kTextBlock) {}
CTBPhotoPropertyPage::CTBPhotoPropertyPage(CTBPropertySheet& sheet)
    : CTBProgramPropertyPage(sheet, 59396, kPhotoBlock) {}

// ---- custom ----

CTBCustomPropertyPage::CTBCustomPropertyPage(CTBPropertySheet& sheet, int k)
    : CTBPropertyPage(sheet, 266, static_cast<UINT>(500 + k), kFirstCustomBlock + k), customIndex(k) {
  LoadFromBlock(sheet.settings.blocks[m_block]);  // the base loaded before the index was known
  m_strCaption = buttonName;
}

// Reads just the shared fields and the name; folder, numbering and printer play no part on this
// page.
void CTBCustomPropertyPage::LoadFromBlock(const DestinationBlock& b) {
  loadCommonFields(b);
  ownSettings = 1;  // the custom page's scan settings stay enabled
  const std::string stored = b.text(block::kButtonName, block::kButtonNameSize);
  // A default name is kept in the block as one text and shown as another: for index 2, text 10208
  // in the block appears as text 502. StoreToBlock turns it back, so an untouched default name
  // stays recognizable.
  buttonName = stored == text(10206 + customIndex) ? text(500 + customIndex) : stored;
}

// Fields that this page doesn't load are not written either, so the block keeps its values for
// them.
int CTBCustomPropertyPage::StoreToBlock(DestinationBlock& b, int keepCustomArea) {
  storeCommonFields(b, keepCustomArea);
  b.setText(block::kButtonName, block::kButtonNameSize,
            buttonName == text(500 + customIndex) ? text(10206 + customIndex) : buttonName);
  return keepCustomArea;
}

// Replaces the base's exchange altogether, so no start number can refuse the save and reading
// always succeeds. Resolution, paper and image type are missing below because their handlers keep
// the members current.
bool CTBCustomPropertyPage::exchange(bool save) {
  (void)nameEdit.SubclassDlgItem(id::kName, this);
  if (!save) {
    CheckDlgButton(id::kEnabled, enabled ? 1 : 0);
    SetDlgItemText(id::kName, buttonName.c_str());
    return true;
  }
  enabled = IsDlgButtonChecked(id::kEnabled) ? 1 : 0;
  for (auto [control, member] : {std::pair{id::kUnits, &units}, std::pair{id::kFormat, &fileFormat}})
    if (const plat::ui::Control* c = dialog()->control(control); c && c->selection >= 0)
      *member = c->selection;
  CString name;
  GetDlgItemText(id::kName, name);
  buttonName = name.str();
  return true;
}

BOOL CTBCustomPropertyPage::OnInitDialog() {
  CTBPropertyPage::OnInitDialog();
  fillScanLists();
  return TRUE;
}

// The base is left out on purpose of the page's states: its scan settings are never disabled, and
// there are no listed controls to hide.
void CTBCustomPropertyPage::UpdateControlStates() {
  limitText(id::kName, 9);
  showAreaControls();
}

void CTBCustomPropertyPage::ShowTarget() { showProgramTarget(); }

void CTBCustomPropertyPage::OnTargetButton() { browseProgramTarget(); }

// Removes blanks, tabs and double-byte spaces. ValidateName uses the result just to see whether
// anything visible remains: "My Scan" gives "MyScan", three blanks give an empty text.
std::string CTBCustomPropertyPage::strippedName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<uint8_t>(name[i]);
    // The pair counts only when its second byte is there, so a lone 0x81 at the end is kept and
    // the read stays inside the text.
    if (c == 0x81 && i + 1 < name.size() && static_cast<uint8_t>(name[i + 1]) == 0x40) {
      ++i;  // the ideographic space of the double-byte code page
      continue;
    }
    if (c != ' ' && c != '\t')
      out += name[i];
  }
  return out;
}

// Refuses a name without visible characters or with an ampersand. OnCommand already filters
// ampersands out of typed text; this is the final check before the name is taken.
bool CTBCustomPropertyPage::ValidateName() {
  const std::string typed = dialog()->text(id::kName);
  const std::string stripped = strippedName(typed);
  int message = 0;
  if (stripped.empty())
    message = 20402;
  else if (typed.find('&') != std::string::npos)
    message = 20401;
  if (!message)
    return true;
  (void)plat::MessageBox(dialog()->hwnd(), text(message).c_str(), text(kTitleText).c_str(),
                         plat::mb::kOk | plat::mb::kIconExclamation);
  // buttonName still holds the last accepted name, because exchange takes over the typed one only
  // after this check has passed.
  SetDlgItemText(id::kName, buttonName.c_str());
  (void)dialog()->setFocus(id::kName);
  return false;
}

BOOL CTBCustomPropertyPage::OnKillActive() {
  if (IsDlgButtonChecked(id::kEnabled) && !(m_sheetRef.env.fileExists && m_sheetRef.env.fileExists(program))) {
    warn(8096);
    return FALSE;
  }
  // Must come before the base's OnKillActive, whose exchange copies the typed name into buttonName
  // without a check.
  if (!ValidateName())
    return FALSE;
  return CTBPropertyPage::OnKillActive();
}

// Changes of the name edit are handled here and don't reach the base, so the nine-byte limit is
// applied here as well. Ampersands go first and don't count: "A&BCDEFGHIJ" becomes "ABCDEFGHI".
BOOL CTBCustomPropertyPage::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(wParam) == static_cast<UINT>(id::kName) && HIWORD(wParam) == EN_CHANGE) {
    std::string typed = dialog()->text(id::kName);
    std::string kept = NameEdit::filter(typed);
    if (kept.size() > 9)
      kept.resize(9);
    if (kept != typed)
      (void)dialog()->setText(id::kName, kept);
    return TRUE;
  }
  return CTBPropertyPage::OnCommand(wParam, lParam);
}

void CTBCustomPropertyPage::OnOK() { (void)StoreToBlock(m_sheetRef.settings.blocks[m_block], paper == 8 ? 1 : 0); }

}  // namespace scanbar
