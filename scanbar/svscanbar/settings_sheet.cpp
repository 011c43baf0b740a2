// The settings sheet (CTBPropertySheet), the Preferences page, the target folder chooser and the
// machine's answers the windows use.
#include "settings_sheet.h"

#include "scan_jobs.h"

#include <algorithm>
#include <cstring>

#include "lookups.h"
#include "plat/ascii.h"
#include "plat/com.h"
#include "plat/files.h"
#include "plat/html_help.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/shell.h"
#include "plat/shellapi.h"
#include "plat/twain.h"
#include "plat/ui.h"
#include "scan_fax.h"
#include "toolbar.h"

namespace scanbar {

using namespace plat::mfc;

namespace {

namespace id {
// The three size radios must stay consecutive: clicks turn into a button size by subtracting
// kSmall0, and CheckRadioButton works on the whole range. kTwain and kWia form such a range too.
inline constexpr int kSource = 1024, kScanFrom = 1025, kAction = 1026, kOnTop = 1027, kStartWithWindows = 1029,
                     kSmall0 = 1036, kSmall1 = 1037, kSmall2 = 1038, kDriverGroup = 1068, kSourceUi = 1087,
                     kTwain = 1090, kWia = 1091;
}

// Pairs of control id and help topic, closed by a zero pair. Each topic number equals its control
// id, only written in hex (1036 is 0x40C), so a new control needs both halves here.
constexpr uint32_t kPrefHelpIds[] = {1024, 0x400, 1025, 0x401, 1026, 0x402, 1027, 0x403, 1029, 0x405, 1036, 0x40C,
                                     1037, 0x40D, 1038, 0x40E, 1087, 0x43F, 1090, 0x442, 1091, 0x443, 0,    0};

// A text that can't be loaded becomes an empty string, so callers need no error path.
std::string resourceText(int textId) { return plat::ui::loadString(kResources, textId).value_or(""); }

// XP-class systems (NT 5.x with a minor version other than 0) know both forms of source names.
bool xpClass() {
  // For example 5.1 and 5.2 pass, while 5.0 and 6.0 don't. The Preferences page shows the driver
  // type radios only when this holds.
  const plat::WindowsVersion v = plat::Machine::current().windowsVersion();
  return v.isNT() && v.major == 5 && v.minor != 0;
}

// Adds a backslash only when the last character isn't one: "C:\Scans" and "C:\Scans\" both give
// "C:\Scans\". An empty path becomes a lone backslash.
std::string withBackslash(std::string path) {
  if (path.empty() || path.back() != '\\')
    path += '\\';
  return path;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && plat::equalNoCase(text.substr(0, prefix.size()), prefix);
}

// The class id text "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" as its 16 bytes; nothing for another
// text.
std::optional<std::array<uint8_t, 16>> classIdFromText(std::string_view text) {
  // 38 characters are 32 hex digits, 4 hyphens and 2 braces.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}')
    return std::nullopt;
  std::string hex;
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    const char c = text[i];
    // With the brace at index 0, the groups of 8, 4, 4, 4 and 12 digits put the hyphens at exactly
    // these four indexes.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-')
        return std::nullopt;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return std::nullopt;
    hex += c;
  }
  // Reads the two digits of one byte, counted in text order. The loop above let only hex digits
  // through and the length fixes their number at 32, so stoi finds a number each time.
  auto byte = [&](size_t at) { return static_cast<uint8_t>(std::stoi(hex.substr(at * 2, 2), nullptr, 16)); };
  std::array<uint8_t, 16> out{};
  // The first three groups are little-endian numbers, the last two bytes as written.
  static constexpr int kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  // A text starting "{01020304-0506-0708-" gives the bytes 04 03 02 01 06 05 08 07, the memory
  // layout of a class id, so the result can be compared directly with a picked folder's id.
  for (int i = 0; i < 16; ++i)
    out[i] = byte(static_cast<size_t>(kOrder[i]));
  return out;
}

// The sheet's caption; the pages' templates and texts are the resource library's from here on.
std::string sheetCaption() {
  // The constructor calls this while building its base class argument, so the resource library is
  // already selected when the base class and later the pages are set up.
  AfxSetResourceComponent(kResources);
  return resourceText(135);
}

}  // namespace

// ---- the target folder chooser ----

FolderChoice chooseTargetFolder(const BrowsedFolder& picked, bool identityForm) {
  // The reasons used below: 61704 when a needed machine text or class id can't be read, 20301 when
  // the path is too long, 61696 when the place isn't allowed as a target.
  auto refused = [](int reason) { return FolderChoice{FolderChoice::Kind::kRefused, {}, reason}; };
  // The database is chosen when the picked name is the scans folder's.
  auto scansFolder = [&](const std::string& name) {
    const std::optional<std::string> scans = readMachineText(kScanFolderKey, "FolderName");
    if (!scans)
      return refused(61704);
    if (plat::equalNoCase(name, *scans))
      return FolderChoice{FolderChoice::Kind::kDatabase, {}, 0};
    return refused(61696);
  };
  // Sorts a file system path into three cases: outside the data folder it is an ordinary target,
  // the scans folder directly inside means the database, and the data folder itself or anything
  // else in it is refused.
  auto pathChecks = [&]() {
    const std::optional<std::string> base = readMachineText(kMySorvanaKey, "Path");
    const std::optional<std::string> name = readMachineText(kMySorvanaKey, "FolderName");
    if (!base || !name)
      return refused(61704);
    std::string data = withBackslash(*base) + *name;
    // Trailing backslashes go, so that the comparisons below can add exactly one: "C:\Data" and
    // "Store\" give "C:\Data\Store".
    while (!data.empty() && data.back() == '\\')
      data.pop_back();
    const std::string& path = picked.path;
    if (plat::equalNoCase(path, data))
      return refused(61696);
    // The added backslash keeps neighbours apart: "C:\Data\Store2" isn't taken to be inside
    // "C:\Data\Store". An accepted folder is returned with a closing backslash, so a file name can
    // be appended directly.
    if (!startsWithNoCase(path, data + "\\"))
      return FolderChoice{FolderChoice::Kind::kFolder, withBackslash(path), 0};
    const std::optional<std::string> scans = readMachineText(kScanFolderKey, "FolderName");
    if (!scans)
      return refused(61704);
    std::string inside = path;
    // Only the scans folder itself matches, with or without a closing backslash. A folder below it
    // falls through to the refusal.
    if (plat::equalNoCase(inside, data + "\\" + *scans) || plat::equalNoCase(inside, data + "\\" + *scans + "\\"))
      return FolderChoice{FolderChoice::Kind::kDatabase, {}, 0};
    return refused(61696);
  };

  // This form recognises the desktop manager's own folder by its class id. If that id is missing
  // or malformed, everything is refused, even an ordinary path.
  if (identityForm) {
    const std::optional<std::string> text = desktopManagerClassId();
    const std::optional<std::array<uint8_t, 16>> ours = text ? classIdFromText(*text) : std::nullopt;
    if (!ours)
      return refused(61704);
    // A matching class id decides by display name alone; the path isn't looked at, not even its
    // length.
    if (picked.classId == *ours)
      return scansFolder(picked.displayName);
    if (picked.path.size() > kMaxFolderPath)
      return refused(20301);
    if (picked.path.empty())
      return refused(61696);
    return pathChecks();
  }
  if (picked.path.size() > kMaxFolderPath)
    return refused(20301);
  // Without class ids, a pick that has no path can only be judged by its name. In the other form
  // an empty path is refused at this stage.
  if (picked.path.empty())
    return scansFolder(picked.displayName);
  return pathChecks();
}

// ---- the machine's answers ----

SheetEnvironment SheetEnvironment::machine(ToolbarApp& app) {
  SheetEnvironment env;
  env.faxAvailable = [&app] { return app.IsFaxAvailable(); };
  env.faxPrinterCurrent = [](std::string& name, std::array<uint8_t, block::kDevModeSize>& devMode) {
    return IsFaxPrinterCurrent(name, devMode);
  };
  env.printerOpens = [](const std::string& printer) { return PrinterOpens(printer); };
  env.documentProperties = [](HWND owner, const std::string& printer,
                              std::array<uint8_t, block::kDevModeSize>& devMode) {
    return RunDocumentProperties(owner, printer, devMode);
  };
  env.mapiAvailable = [] { return MailAttachmentList::MailSystemPresent(); };
  env.twainSources = [](HWND owner) -> std::optional<std::vector<std::string>> {
    using namespace plat::twain;
    plat::HMODULE dsm = plat::LoadLibrary("TWAIN_32.DLL");
    auto entry = dsm ? plat::procAddress<decltype(&DSM_Entry)>(dsm, plat::ordinalName(1)) : nullptr;
    if (!entry) {
      if (dsm)
        (void)plat::FreeLibrary(dsm);
      return std::nullopt;
    }
    TW_IDENTITY self = toolbarIdentity(TW_VERSION{1, 0, 13, 1, "1.0"}, "svscanbar");
    plat::HWND parent = owner;
    std::optional<std::vector<std::string>> names;
    if (entry(&self, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) == TWRC_SUCCESS) {
      names.emplace();
      TW_IDENTITY source{};
      for (TW_UINT16 msg = MSG_GETFIRST;; msg = MSG_GETNEXT) {
        if (entry(&self, nullptr, DG_CONTROL, DAT_IDENTITY, msg, &source) != TWRC_SUCCESS)
          break;
        names->emplace_back(source.ProductName, strnlen(source.ProductName, sizeof source.ProductName));
      }
      (void)entry(&self, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    }
    (void)plat::FreeLibrary(dsm);
    return names;
  };
  env.fileNameUsable = [](const std::string& folder, const std::string& name) {
    std::string dir = folder;
    if (dir.empty()) {
      auto temp = plat::files::tempFolder();
      if (!temp)
        return false;
      dir = withBackslash(temp->string());
    }
    const std::string path = dir + name;
    using plat::files::Access, plat::files::Disposition, plat::files::Share;
    if (plat::files::open(path, Access::ReadWrite, Share::Read, Disposition::OpenExisting))
      return true;
    if (!plat::files::open(path, Access::ReadWrite, Share::None, Disposition::CreateNew))
      return false;
    (void)plat::files::remove(path);
    return true;
  };
  env.shellVersion = [] {
    using R = plat::WindowsVersion::Release;
    switch (plat::Machine::current().windowsVersion().release) {
      case R::Win95:
      case R::NT4:
        return (4u << 16) | 0u;
      case R::Win98:
        return (4u << 16) | 72u;
      case R::WinMe:
      case R::Win2000:
        return 5u << 16;
      case R::XP:
        break;
    }
    return 6u << 16;
  };
  env.browseForFolder = [](HWND owner, const std::string& title) -> std::optional<BrowsedFolder> {
    char name[kMaxText] = {};
    plat::shell::BROWSEINFO info;
    info.hwndOwner = owner;
    info.pszDisplayName = name;
    info.lpszTitle = title.c_str();
    uint8_t* list = plat::shell::SHBrowseForFolder(&info);
    if (!list)
      return std::nullopt;
    BrowsedFolder picked;
    picked.displayName = name;
    size_t size = 0;
    while (list[size] | list[size + 1])  // the list's items, each led by its 16-bit size
      size += list[size] | (list[size + 1] << 8);
    if (auto parsed = plat::shell::ItemIdList::fromBytes(std::span<const uint8_t>(list, size + 2)))
      picked.path = plat::shell::pathOf(*parsed).value_or("");
    plat::com::CoTaskMemFree(list);
    return picked;  // the dialog offers folders of the file system (class id zero)
  };
  char path[kMaxText] = {};
  (void)plat::GetModuleFileName(nullptr, path, sizeof path);
  env.programPath = path;
  env.fileExists = [](const std::string& file) {
    auto kind = plat::files::entryKind(file);
    return !file.empty() && kind && *kind == plat::files::EntryKind::File;
  };
  return env;
}

// ---- the sheet ----

CTBPropertySheet::CTBPropertySheet(ToolbarApp& owner, SheetEnvironment environment, UINT startPage)
    : CPropertySheet(sheetCaption().c_str(), &m_mainWindow, startPage),
      app(owner),
      settings(owner.settings),
      env(std::move(environment)) {
  // The base class received only the address of m_mainWindow, so the handle has to be filled in
  // before the sheet is shown. Without a frame the sheet has no owner window.
  m_mainWindow.m_hWnd = owner.frame ? owner.frame->hwnd() : 0;
  // Removes the Apply button, so the user commits the pages through OK.
  m_psh.dwFlags |= PSH_NOAPPLYNOW;
}

CTBPropertySheet::~CTBPropertySheet() { DeletePages(); }

// Zero as long as the sheet has no window; callers use it as an owner handle.
HWND CTBPropertySheet::window() const { return sheet() ? sheet()->hwnd() : 0; }

std::string CTBPropertySheet::helpFile() const { return ToolbarApp::helpFileOf(env.programPath); }

BOOL CTBPropertySheet::OnCommandHelp(WPARAM, LPARAM) {
  (void)plat::HtmlHelp(window(), ToolbarApp::htmlHelpFileOf(helpFile()).c_str(), plat::hh::kDisplayTopic, 0);
  return TRUE;
}

// The order of adding sets the page numbers that pageOfBlock and preferencesPage compute: fax
// first, if present, and Preferences last. The fax page is created even when it isn't added, so
// the fax pointer is valid either way.
void CTBPropertySheet::AddPages() {
  fax = std::make_unique<CTBFaxPropertyPage>(*this);
  email = std::make_unique<CTBEMailPropertyPage>(*this);
  save = std::make_unique<CTBSavePropertyPage>(*this);
  textPage = std::make_unique<CTBTextPropertyPage>(*this);
  photo = std::make_unique<CTBPhotoPropertyPage>(*this);
  for (int k = 0; k < 3; ++k)
    custom[k] = std::make_unique<CTBCustomPropertyPage>(*this, k);
  preferences = std::make_unique<CTBPrefPropertyPage>(*this);
  if (env.faxAvailable && env.faxAvailable())
    AddPage(fax.get());
  for (CPropertyPage* p :
       std::initializer_list<CPropertyPage*>{email.get(), save.get(), textPage.get(), photo.get(), custom[0].get(),
                                             custom[1].get(), custom[2].get(), preferences.get()})
    AddPage(p);
}

// May run more than once, since resetting an empty pointer does nothing: RunSettingsSheet calls it
// and the destructor calls it again.
void CTBPropertySheet::DeletePages() {
  fax.reset();
  email.reset();
  save.reset();
  textPage.reset();
  photo.reset();
  for (auto& c : custom)
    c.reset();
  preferences.reset();
}

// Without the fax page all later pages move up by one, so block 3 is page 3 with it and page 2
// without it. The result is -1 for a fax block that has no page and for numbers outside the paged
// blocks.
int CTBPropertySheet::pageOfBlock(int blockIndex) const {
  const bool withFax = GetPageCount() > 0 && GetPage(0) == fax.get();
  if (blockIndex == kFaxBlock)
    return withFax ? 0 : -1;
  if (blockIndex < 0 || blockIndex >= kDesktopBlock)
    return -1;
  return blockIndex - (withFax ? 0 : 1);
}

int CTBPropertySheet::preferencesPage() const { return GetPageCount() - 1; }

// Gives the choice as it stands on the Preferences page, before OK has stored it. Once the pages
// are deleted, the stored setting answers instead.
int CTBPropertySheet::scanFromChoice() const { return preferences ? preferences->scanFrom : settings.ScanFrom; }

intptr_t CTBPropertySheet::DoModal() {
  // Starts from the selected page; a page such as Preferences then updates activeIndex when it
  // becomes active, so the last one is still known after the window has closed.
  activeIndex = GetActiveIndex();
  const intptr_t result = CPropertySheet::DoModal();
  // Set on Cancel too, but RunSettingsSheet writes the settings out only after OK.
  settings.LastPage = activeIndex;
  // Withdraws the handle that OnSetActive gave the app, since the window no longer exists.
  app.settingsSheet = 0;
  return result;
}

// Pages must be added before a start page is looked up, because both the block mapping and the
// range check depend on the page count.
intptr_t RunSettingsSheet(ToolbarApp& app, const SheetEnvironment& environment, int command) {
  auto sheet = std::make_unique<CTBPropertySheet>(app, environment);
  sheet->AddPages();
  int start = app.settings.LastPage;
  // A command that belongs to a block overrides the remembered page; -1 asks for no particular
  // page.
  if (const int b = blockOfCommand(command); command != -1 && b >= 0)
    start = sheet->pageOfBlock(b);
  // Covers a fax command without a fax page (-1) and a remembered page that is gone: with fax
  // there are nine pages and Preferences is 8, without it there are eight and 8 is out of range.
  if (start < 0 || start >= sheet->GetPageCount())
    start = 0;
  (void)sheet->SetActivePage(start);
  const intptr_t result = sheet->DoModal();
  // The pages have already put their values into the settings by now, so the toolbar can take the
  // new button size before everything is saved.
  if (result == IDOK) {
    if (app.frame) {
      app.frame->SetButtonSize(app.settings.SmallButtons);
      app.frame->RecalcLayout(false);
    }
    (void)app.settings.Save();
  }
  sheet->DeletePages();
  return result;
}

// ---- the Preferences page ----

CTBPrefPropertyPage::CTBPrefPropertyPage(CTBPropertySheet& sheet) : CPropertyPage(265, 141), m_sheetRef(sheet) {
  // The page edits copies and OnOK writes them back, so Cancel leaves the settings as they were.
  const ToolbarSettings& s = sheet.settings;
  alwaysOnTop = s.AlwaysOnTop;
  // Asked of the machine rather than read from the settings, so the box shows the actual state.
  startWithWindows = StartsWithWindows(sheet.env.programPath) ? 1 : 0;
  buttonSize = s.SmallButtons;
  sourceName = s.dataSource;
  scanFrom = s.ScanFrom;
  buttonAction = s.PushButtonAction;
  sourceUi = s.BeforeRavelin;
  driverType = s.DriverType;
}

// Saving reads back only the three check boxes. The radios and lists update their members in
// OnCommand as soon as the user changes them.
void CTBPrefPropertyPage::exchange(bool save) {
  if (!save) {
    CheckDlgButton(id::kOnTop, alwaysOnTop ? 1 : 0);
    CheckDlgButton(id::kStartWithWindows, startWithWindows ? 1 : 0);
    CheckDlgButton(id::kSourceUi, sourceUi ? 1 : 0);
    // The clamp makes sure an existing radio is checked: a stored 7 shows as the third button. The
    // member itself keeps its value until a radio is clicked.
    CheckRadioButton(id::kSmall0, id::kSmall2, id::kSmall0 + std::clamp(buttonSize, 0, 2));
    CheckRadioButton(id::kTwain, id::kWia, driverType == 1 ? id::kWia : id::kTwain);
    SetDlgItemText(id::kSource, sourceName.c_str());
    return;
  }
  alwaysOnTop = IsDlgButtonChecked(id::kOnTop) ? 1 : 0;
  startWithWindows = IsDlgButtonChecked(id::kStartWithWindows) ? 1 : 0;
  sourceUi = IsDlgButtonChecked(id::kSourceUi) ? 1 : 0;
}

BOOL CTBPrefPropertyPage::OnInitDialog() {
  // The source list has to be filled before the scan-from list, because it may replace sourceName,
  // whose equipment the second list depends on.
  exchange(false);
  (void)FillSourceList();
  FillScanFromList();
  FillButtonActionList();
  if (!xpClass())
    for (int control : {id::kDriverGroup, id::kTwain, id::kWia}) {
      (void)dialog()->show(control, false);
      (void)dialog()->enable(control, false);
    }
  return TRUE;
}

// Turns the selected position into the value stored for it. m_itemData runs parallel to the list's
// items, so both must be refilled together; no selection or an unfilled list gives nothing.
std::optional<int> CTBPrefPropertyPage::selectedData(int control) const {
  const plat::ui::Control* c = dialog()->control(control);
  auto it = m_itemData.find(control);
  if (!c || it == m_itemData.end() || c->selection < 0 || c->selection >= static_cast<int>(it->second.size()))
    return std::nullopt;
  return it->second[c->selection];
}

// Returns 1 when a source is selected and 2 when there is none to offer. It may change sourceName,
// so the lists that depend on it must be filled afterwards.
int CTBPrefPropertyPage::FillSourceList() {
  {
    plat::ui::ControlEdit c = dialog()->edit(id::kSource);
    c->clearItems();
    c->selection = -1;
  }
  const SourceForm form = driverType == 1 ? SourceForm::kWia : SourceForm::kTwain;
  const SourceList devices = sourceList(form);
  const std::optional<std::vector<std::string>> sources =
      m_sheetRef.env.twainSources ? m_sheetRef.env.twainSources(dialog()->hwnd()) : std::nullopt;
  if (!sources) {
    (void)plat::MessageBox(dialog()->hwnd(), resourceText(61475).c_str(), resourceText(kTitleText).c_str(),
                           plat::mb::kOk | plat::mb::kIconExclamation);
    return 2;
  }
  int remembered = -1;
  {
    plat::ui::ControlEdit c = dialog()->edit(id::kSource);
    for (const std::string& name : *sources) {
      // A TWAIN name must have the suffix and no WIA prefix, a WIA name the reverse. Names with
      // both marks or neither fit neither type and appear only if EnumAllScanners is set, which
      // also skips the device check.
      const bool ours =
          driverType == 0 ? !hasWiaPrefix(name) && hasTwainSuffix(name) : hasWiaPrefix(name) && !hasTwainSuffix(name);
      if (!m_sheetRef.settings.EnumAllScanners && !(ours && sourceInList(name, devices.names)))
        continue;
      const int at = c->addItem(name);
      if (name == sourceName)
        remembered = at;
    }
    if (!c->items.empty()) {
      // If the remembered source isn't listed, the first one takes its place, in sourceName as
      // well, so OK would store it.
      c->selection = remembered >= 0 ? remembered : 0;
      c->text = c->items[c->selection];
      sourceName = c->text;
      return 1;
    }
  }
  // The list is first filled while the page is being created, when the sheet may not be visible
  // yet; the warning then gets no owner.
  const HWND owner = plat::ui::isWindowVisible(m_sheetRef.window()) ? m_sheetRef.window() : 0;
  (void)m_sheetRef.app.ShowWarning(8207, owner);
  return 2;
}

void CTBPrefPropertyPage::FillScanFromList() {
  std::vector<std::pair<int, int>> items;
  uint32_t equipment = 0;
  const SourceForm form = driverType == 1 ? SourceForm::kWia : SourceForm::kTwain;
  // If the equipment can't be read, both choices are offered. Otherwise bit 1 allows value 0 and
  // bit 2 allows value 1.
  if (ToolbarSettings::ReadSourceEquipment(sourceName, form, &equipment) != 0) {
    items = {{188, 0}, {189, 1}};
  } else {
    if (equipment & 1)
      items.push_back({188, 0});
    if (equipment & 2)
      items.push_back({189, 1});
  }
  std::vector<int>& data = m_itemData[id::kScanFrom];
  data.clear();
  plat::ui::ControlEdit c = dialog()->edit(id::kScanFrom);
  c->clearItems();
  for (const auto& [textId, value] : items) {
    c->addItem(resourceText(textId));
    data.push_back(value);
  }
  auto it = std::find(data.begin(), data.end(), scanFrom);
  // A choice the source doesn't offer gives way to the first one: with equipment 2 and scanFrom 0,
  // only value 1 is listed and scanFrom becomes 1. With an empty list scanFrom stays unchanged.
  c->selection = it != data.end() ? static_cast<int>(it - data.begin()) : (data.empty() ? -1 : 0);
  if (c->selection >= 0) {
    c->text = c->items[c->selection];
    scanFrom = data[c->selection];
  }
}

void CTBPrefPropertyPage::FillButtonActionList() {
  // Each action keeps its number whatever its position. Without fax the value 1 is left out and
  // value 2 moves to position 1, so positions must be translated through the item data.
  std::vector<std::pair<std::string, int>> items = {{resourceText(183), 0}};
  if (m_sheetRef.env.faxAvailable && m_sheetRef.env.faxAvailable())
    items.push_back({resourceText(136), 1});
  items.insert(items.end(),
               {{resourceText(137), 2}, {resourceText(139), 3}, {resourceText(138), 4}, {resourceText(59396), 5}});
  for (int k = 0; k < 3; ++k) {
    std::string name =
        m_sheetRef.settings.blocks[kFirstCustomBlock + k].text(block::kButtonName, block::kButtonNameSize);
    // A custom button that still has its default name is listed under another text; a name the
    // user changed appears as it is.
    if (name == resourceText(10206 + k))
      name = resourceText(500 + k);
    items.push_back({name, 6 + k});
  }
  std::vector<int>& data = m_itemData[id::kAction];
  data.clear();
  plat::ui::ControlEdit c = dialog()->edit(id::kAction);
  c->clearItems();
  for (const auto& [name, value] : items) {
    c->addItem(name);
    data.push_back(value);
  }
  auto find = [&](int value) {
    auto it = std::find(data.begin(), data.end(), value);
    return it == data.end() ? -1 : static_cast<int>(it - data.begin());
  };
  int at = find(buttonAction);
  // A stored action that isn't offered, such as 1 when fax is unavailable, is replaced by 5, which
  // is in the list with or without fax.
  if (at < 0) {
    buttonAction = 5;
    at = find(buttonAction);
  }
  if (at < 0) {
    at = 0;
    buttonAction = data[0];
  }
  c->selection = at;
  c->text = c->items[at];
}

void CTBPrefPropertyPage::onDriverType(int wanted) {
  // Ignores clicks on the current type and anything that arrives while the question is still open,
  // so it can't be asked twice.
  if (m_asking || driverType == wanted)
    return;
  m_asking = true;
  const int answer = m_sheetRef.app.AskOkCancel(59400, plat::idc::kOk, dialog()->hwnd());
  if (answer == plat::idc::kOk) {
    driverType = wanted;
    // The name is converted to the new type's form first, so FillSourceList can find the same
    // device again in the new list.
    sourceName = toForm(sourceName, wanted == 1 ? SourceForm::kWia : SourceForm::kTwain);
    (void)FillSourceList();
    FillScanFromList();
  } else {
    // The radios show the old choice again.
    CheckRadioButton(id::kTwain, id::kWia, wanted == 1 ? id::kTwain : id::kWia);
  }
  m_asking = false;
}

BOOL CTBPrefPropertyPage::OnCommand(WPARAM wParam, LPARAM) {
  // The low word holds the control id and the high word the notification code.
  const int control = static_cast<int>(LOWORD(wParam));
  const UINT code = HIWORD(wParam);
  if (code == CBN_SELCHANGE) {
    if (control == id::kSource) {
      const plat::ui::Control* c = dialog()->control(id::kSource);
      if (c && c->selection >= 0)
        sourceName = c->items[c->selection];
      // Another source may have other equipment, so the scan-from choices are rebuilt and scanFrom
      // may change with them.
      FillScanFromList();
      FillButtonActionList();
      return TRUE;
    }
    if (control == id::kScanFrom || control == id::kAction) {
      if (auto v = selectedData(control))
        (control == id::kScanFrom ? scanFrom : buttonAction) = *v;
      return TRUE;
    }
    return FALSE;
  }
  if (code == BN_CLICKED) {
    if (control >= id::kSmall0 && control <= id::kSmall2) {
      buttonSize = control - id::kSmall0;
      return TRUE;
    }
    if (control == id::kTwain || control == id::kWia) {
      onDriverType(control == id::kWia ? 1 : 0);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL CTBPrefPropertyPage::OnSetActive() {
  // DoModal stores this number as the page to open next time.
  m_sheetRef.activeIndex = m_sheetRef.preferencesPage();
  m_sheetRef.app.settingsSheet = m_sheetRef.window();
  return TRUE;
}

BOOL CTBPrefPropertyPage::OnKillActive() {
  const plat::ui::Control* c = dialog()->control(id::kSource);
  // Returning FALSE keeps the user on this page, so it can't be left without a source.
  if (sourceName.empty() || !c || c->items.empty()) {
    (void)plat::MessageBox(dialog()->hwnd(), resourceText(8207).c_str(), resourceText(kTitleText).c_str(),
                           plat::mb::kOk | plat::mb::kIconExclamation);
    return FALSE;
  }
  // The check boxes are read here, when the page is left, and OnOK relies on these members being
  // up to date.
  exchange(true);
  return TRUE;
}

BOOL CTBPrefPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}

// Copies the page's values into the shared settings, which RunSettingsSheet saves later. The start
// with Windows choice is the exception: it is applied to the machine at once.
void CTBPrefPropertyPage::OnOK() {
  ToolbarSettings& s = m_sheetRef.settings;
  s.AlwaysOnTop = alwaysOnTop;
  (void)SetStartWithWindows(m_sheetRef.env.programPath, startWithWindows != 0);
  s.SmallButtons = buttonSize;
  s.dataSource = sourceName;
  s.ScanFrom = scanFrom;
  s.PushButtonAction = buttonAction;
  s.BeforeRavelin = sourceUi;
  s.DriverType = driverType;
}

BOOL CTBPrefPropertyPage::OnContextMenu(int control, plat::gdi::Point) {
  return plat::ui::winHelp(m_sheetRef.window(), m_sheetRef.helpFile(), plat::ui::help::kContextMenu, control,
                           kPrefHelpIds)
             ? TRUE
             : FALSE;
}

BOOL CTBPrefPropertyPage::OnHelpInfo(HELPINFO* info) {
  // Only help requests for a window carry a control id that the table can answer; others, and a
  // null pointer, are left unhandled.
  if (!info || info->iContextType != HELPINFO_WINDOW)
    return FALSE;
  return plat::ui::winHelp(m_sheetRef.window(), m_sheetRef.helpFile(), plat::ui::help::kWmHelp, info->iCtrlId,
                           kPrefHelpIds)
             ? TRUE
             : FALSE;
}

}  // namespace scanbar
