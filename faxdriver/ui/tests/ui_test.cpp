// The fax printer driver's user interface through the spooler's calls and its own entries:
// capabilities, conversions, the printer's initialisation, the plain document properties, the
// pre-print check and the upgrade.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "faxdm.h"
#include "plat/bytes.h"
#include "plat/gdi.h"
#include "plat/html_help.h"
#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/print_job.h"
#include "plat/print_ui.h"
#include "plat/printer_driver_ui.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/win32.h"
#include "svtest/fax_picture_ink.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"
#include "svtest/wait.h"

namespace {

using namespace plat;
using namespace plat::ddi;
namespace fs = std::filesystem;

// One name serves as the driver's name, the printer's name and the "FaxDriver" value of a device,
// so a lookup by either driver or printer lands on the same fixture objects.
constexpr char kFax[] = "Tarvex Sorvana Fax";

// A port monitor that does no work. The address of a static stands in as the port handle: it is
// not null and needs no release, so closePort has nothing to free, and repeated opens share the
// one handle.
int32_t openPort(MonitorText, MonitorPort* port) {
  static int token;
  *port = &token;
  return 1;
}
int32_t closePort(MonitorPort) { return 1; }
// The table is cleared first, so the entries other than open and close stay empty instead of
// holding what the caller's memory had.
int32_t initPort(MonitorText, MonitorTable* table) {
  *table = {};
  table->openPort = openPort;
  table->closePort = closePort;
  return 1;
}

// Gives each test a machine with one fax printer that uses the real graphics and user-interface
// drivers on a port that does nothing. Tests reach the interface driver in two ways: through the
// spooler's calls, which find it by the driver's configFile, and directly through entry(), which
// looks up an export in m_ui. Both see the same printer, so what a direct call changes can be read
// back through m_printer.
class FaxDriverUi : public svtest::MachineFixture {
 protected:
  // The order matters: the monitor's module must be registered before AddMonitor names it, the
  // monitor must exist before its port, and the port and the driver before the printer. The
  // ASSERTs stop at the first failure, since the later steps build on the earlier ones.
  void SetUp() override {
    MachineFixture::SetUp();
    registerTestModule("uiport.dll", {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&initPort)}});
    ASSERT_TRUE(AddMonitor("Null", "uiport.dll"));
    ASSERT_TRUE(AddPort("NUL1:", "Null"));
    DriverInfo3 driver;
    driver.name = kFax;
    driver.driverPath = SV_FAX_GFX_DRIVER;
    driver.configFile = SV_FAX_UI_DRIVER;
    ASSERT_TRUE(AddPrinterDriver(3, driver)) << lastError();
    ASSERT_TRUE(AddPrinter({kFax, "NUL1:", kFax, 0, {}}));
    ASSERT_TRUE(OpenPrinter(kFax, &m_printer));
    // This load is the test's own; TearDown releases it, so a test that frees m_ui must put a
    // counted load back.
    m_ui = LoadLibrary(SV_FAX_UI_DRIVER);
    ASSERT_NE(m_ui, nullptr);
  }
  // Runs against the order of SetUp: the driver and the printer go while the registered modules
  // are still in place, and the base fixture goes last.
  void TearDown() override {
    FreeLibrary(m_ui);
    ClosePrinter(m_printer);
    resetModuleSeams();
    MachineFixture::TearDown();
  }
  // Fn is taken on the caller's word: nothing checks it against the export's signature. The result
  // is null when the name is not exported, which the tests assert on before calling, and it is
  // usable only while the module stays loaded.
  template <class Fn>
  Fn entry(const char* name) {
    return procAddress<Fn>(m_ui, name);
  }
  HPRINTER m_printer = nullptr;
  HMODULE m_ui = nullptr;
};

// Reads a fixed-width UTF-16 field, low byte first, up to its first zero or its full width. The
// width counts characters, not bytes: 32 may read 64 bytes, and the buffer must hold them. A field
// filled to the end needs no terminator.
std::u16string textAt(const uint8_t* p, size_t field) {
  std::u16string s;
  for (size_t i = 0; i < field && loadLe16(p + 2 * i) != 0; ++i)
    s += char16_t(loadLe16(p + 2 * i));
  return s;
}

// The public size 220 and the extra size 240 add up to the 460 bytes that the other tests expect
// of a whole DEVMODE. A capability the driver does not answer, here 5, gives -1, seen as the
// largest uint32_t.
TEST_F(FaxDriverUi, CapabilitiesAnswerByTheTable) {
  struct Case {
    uint16_t capability;
    uint32_t result;
  };
  for (const Case& c :
       {Case{kDcPapers, 3}, Case{kDcPaperSize, 3}, Case{kDcBins, 1}, Case{kDcDuplex, 0}, Case{kDcSize, 220},
        Case{kDcExtra, 240}, Case{kDcVersion, 0x0401}, Case{kDcDriver, 0x5000}, Case{kDcBinNames, 1},
        Case{kDcEnumResolutions, 1}, Case{kDcTrueType, 0}, Case{kDcPaperNames, 3}, Case{kDcOrientation, 270},
        Case{kDcCopies, 1}, Case{5, uint32_t(-1)}, Case{kDcFields, 0x00012C03}}) {
    // Room for the largest output in the table, three paper names of 64 two-byte characters, or
    // 384 bytes. The 0xCC filling makes an output that was never written fail the comparisons
    // below.
    std::vector<uint8_t> out(3 * 64 * 2, 0xCC);
    EXPECT_EQ(DeviceCapabilities(kFax, "NUL1:", c.capability, out.data(), {}), c.result) << c.capability;
    if (c.capability == kDcPapers) {
      // The standard paper numbers of Letter, Legal and A4; the sizes and names below come in the
      // same order.
      EXPECT_EQ((std::vector<uint16_t>{loadLe16(out, 0), loadLe16(out, 2), loadLe16(out, 4)}),
                (std::vector<uint16_t>{1, 5, 9}));
    }
    if (c.capability == kDcPaperSize) {
      // Each size is a pair of 32-bit numbers, so the third paper starts at 2 x 8 = 16. The unit
      // is a tenth of a millimetre: A4's 210 mm reads as 2100.
      EXPECT_EQ(loadLe32(out, 16), 2100u);
      EXPECT_EQ(loadLe32(out, 20), 2970u);
    }
    if (c.capability == kDcPaperNames) {
      // Names lie 64 characters apart, so the third starts at byte 2 x 64 x 2 = 256. Bin names,
      // checked further down, use fields of 24 characters instead.
      EXPECT_EQ(textAt(out.data(), 64), u"Letter (8\u00BD x 11 in)");
      EXPECT_EQ(textAt(out.data() + 256, 64), u"A4 (210 x 297 mm)");
    }
    if (c.capability == kDcBinNames) {
      EXPECT_EQ(textAt(out.data(), 24), u"Auto Feed");
    }
  }
}

// Nothing is called here to write the data: it must already be there once SetUp has added the
// printer.
TEST_F(FaxDriverUi, TheInitialisedPrinterNamesItsSpoolerComponentAndItsDefaults) {
  uint8_t data[600] = {};
  uint32_t type = 0, needed = 0;
  ASSERT_EQ(GetPrinterData(m_printer, "SPLUserModePrinterDriver", &type, data, sizeof data, &needed), 0u);
  // The name is stored in single bytes: 15 characters and the terminator make 16.
  EXPECT_EQ(needed, 16u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data)), "faxdrvspool.DLL");
  ASSERT_EQ(GetPrinterData(m_printer, "ui2gx_DevMode", &type, data, sizeof data, &needed), 0u);
  EXPECT_EQ(needed, 460u);
  // The stored defaults carry this fixed name, not the printer's, unlike the DEVMODEs made for a
  // printer in the tests below.
  EXPECT_EQ(textAt(data, 32), u"TarvexSvFax");
  // The driver's private part follows the public one, so a private field lies at kPublicSize plus
  // its own offset.
  EXPECT_EQ(loadLe32(data, faxdrv::kPublicSize), faxdrv::priv::kSignatureValue);
}

// The size argument goes both ways: it brings in the room available and, when that is too small,
// takes back the room needed.
TEST_F(FaxDriverUi, ConversionsCheckTheirSizes) {
  faxdrv::SvFaxDm source;
  faxdrv::SetDefaultDevMode(source, u"X", true);
  std::vector<uint8_t> target(100, 0);
  uint32_t size = 100;
  // Cleared first, so that the error found after the call can only come from the call.
  setLastError(0);
  EXPECT_FALSE(ConvertDevMode(kFax, source, target.data(), &size, kCdmConvert351));
  EXPECT_EQ(size, 188u);
  EXPECT_EQ(lastError(), err::kInsufficientBuffer);
  target.assign(188, 0);
  size = 188;
  ASSERT_TRUE(ConvertDevMode(kFax, source, target.data(), &size, kCdmConvert351));
  // The older form is the public part alone: 188 bytes, an earlier specification version and no
  // driver extra, so the private settings do not survive this conversion.
  EXPECT_EQ(loadLe16(target, faxdrv::dm::kSize), 188u);
  EXPECT_EQ(loadLe16(target, faxdrv::dm::kSpecVersion), 0x0320u);
  EXPECT_EQ(loadLe16(target, faxdrv::dm::kDriverExtra), 0u);
  target.assign(460, 0);
  // One byte short of the full 460, which tests the boundary itself.
  size = 459;
  EXPECT_FALSE(ConvertDevMode(kFax, source, target.data(), &size, kCdmDriverDefault));
  EXPECT_EQ(size, 460u);
  size = 460;
  // The driver default needs no source, and the result is named after the printer asked about.
  ASSERT_TRUE(ConvertDevMode(kFax, {}, target.data(), &size, kCdmDriverDefault));
  EXPECT_EQ(textAt(target.data(), 32), u"Tarvex Sorvana Fax");
  // The buffer is large enough here, so it is the unknown mode that makes the call fail.
  EXPECT_FALSE(ConvertDevMode(kFax, source, target.data(), &size, 8));
}

// A null first argument selects the plain call, and the header then travels in the second. The
// return value depends on the mode: the size needed for mode 0, and 1 after a copy.
TEST_F(FaxDriverUi, ThePlainDocumentPropertiesCallMergesWhatItTakes) {
  auto sheets = entry<PropSheetFn>("DrvDocumentPropertySheets");
  ASSERT_NE(sheets, nullptr);
  std::vector<uint8_t> out(460, 0xCC);
  DocumentPropertyHeader h{sizeof h, 0, m_printer, u"Tarvex Sorvana Fax", nullptr, out.data(), 460, 0};
  EXPECT_EQ(sheets(nullptr, reinterpret_cast<intptr_t>(&h)), 460);
  EXPECT_EQ(out[0], 0xCC);  // mode 0 writes nothing
  // A record of another printer is ignored: the output is the defaults for this one.
  faxdrv::SvFaxDm other;
  faxdrv::SetDefaultDevMode(other, u"Another Printer", true);
  // Landscape is the marker: the defaults are portrait, so finding 1 in the output shows that
  // nothing was merged from this record.
  storeLe16(other, faxdrv::dm::kOrientation, 2);
  h.devModeIn = other.data();
  h.mode = kDmCopy;
  EXPECT_EQ(sheets(nullptr, reinterpret_cast<intptr_t>(&h)), 1);
  EXPECT_EQ(textAt(out.data(), 32), u"Tarvex Sorvana Fax");
  EXPECT_EQ(loadLe16(out, faxdrv::dm::kOrientation), 1u);
  // A sheet call without its header is refused.
  PropSheetUiInfo info{};
  EXPECT_EQ(sheets(&info, 0), -1);
}

TEST_F(FaxDriverUi, PrePrintCheckAndUpgrade) {
  auto query = entry<DevQueryPrintExFn>("DevQueryPrintEx");
  auto upgrade = entry<DrvUpgradePrinterFn>("DrvUpgradePrinter");
  ASSERT_TRUE(query && upgrade);
  // Without a DEVMODE there is nothing to object to, and the job may print.
  DevQueryPrintInfo q{sizeof q, 1, m_printer, nullptr, nullptr, 0, 0};
  EXPECT_EQ(query(&q), 1);
  std::vector<uint8_t> unusable(220, 0);
  storeLe16(unusable, faxdrv::dm::kSize, 100);  // no version and a size outside the table
  q.devMode = unusable.data();
  EXPECT_EQ(query(&q), 0);
  // An older default DEVMODE is rewritten in the current version.
  faxdrv::SvFaxDm old;
  faxdrv::SetDefaultDevMode(old, u"Tarvex Sorvana Fax", true);
  storeLe16(old, faxdrv::dm::kDriverVersion, 0x4000);
  // Stored as the printer's own default, because the upgrade is handed only the printer's name and
  // has to find the old record there.
  ASSERT_TRUE(SetPrinterDevMode(m_printer, old));
  const DriverUpgradeInfo1 info{kFax, ""};
  setLastError(0);
  // Only level 1 describes this structure; another level is refused before the printer is touched,
  // as the successful call below still finds the old version to replace.
  EXPECT_EQ(upgrade(2, reinterpret_cast<const uint8_t*>(&info)), 0);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  ASSERT_EQ(upgrade(1, reinterpret_cast<const uint8_t*>(&info)), 1);
  PrinterInfo2 printer;
  ASSERT_TRUE(GetPrinter(m_printer, &printer));
  // The device name takes 64 bytes and the four 16-bit fields after it end at 72, so this guards
  // the two reads below.
  ASSERT_GE(printer.devMode.size(), 72u);
  EXPECT_EQ(loadLe16(printer.devMode, faxdrv::dm::kSpecVersion), 0x0401u);
  EXPECT_EQ(loadLe16(printer.devMode, faxdrv::dm::kDriverVersion), 0x5000u);
  uint8_t data[32] = {};
  uint32_t type = 0, needed = 0;
  ASSERT_EQ(GetPrinterData(m_printer, "PrinterData", &type, data, sizeof data, &needed), 0u);
  EXPECT_EQ(needed, 32u);
  // The block describes itself: the driver version comes first, then its own length, 32, which
  // matches the size reported above.
  EXPECT_EQ(loadLe16(data), 0x5000u);
  EXPECT_EQ(loadLe16(data + 2), 32u);
}

}  // namespace

namespace {

// Follows one choice through the whole path: the page changes the working DEVMODE, OK stores it
// for the user, and the next job's device context is built from it.
TEST_F(FaxDriverUi, TheFaxOptionsPageChangesTheNextJobsDevMode) {
  // The device that names this driver sends colour.
  RegKey device;
  ASSERT_EQ(device.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
  ASSERT_EQ(device.writeString("FaxDriver", kFax), 0u);
  ASSERT_EQ(device.writeString("SendColorFax", "1"), 0u);
  ASSERT_EQ(device.writeString("SupportImageQuality", "1"), 0u);
  // The machine's cover-sheet settings, as the page finds them.
  RegKey cover;
  ASSERT_EQ(cover.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Cover Sheet"), 0u);
  ASSERT_EQ(cover.writeString("Company", "Tarvex Ltd"), 0u);
  std::vector<std::string> papers;
  std::string company;
  // The starting values are the opposite of what is expected, so a script that never ran cannot
  // pass.
  bool noneChecked = false, templatesEnabled = true;
  // Only registers the script; it runs when PrintingPreferences opens the sheet. The captured
  // variables therefore hold results only after that call, and an ASSERT that fails inside leaves
  // the lambda, not the test.
  ui::scriptSheet(kFax, [&](ui::PropertySheet& sheet) {
    ASSERT_EQ(sheet.pageCount(), 1);
    EXPECT_EQ(sheet.pageCaption(0), "Fax Options");
    ui::Dialog* page = sheet.page(0);
    ASSERT_NE(page, nullptr);
    papers = page->control(1033)->items;
    noneChecked = page->checked(1020) == 1;
    templatesEnabled = page->control(1021)->enabled;
    company = page->text(1025);
    EXPECT_TRUE(page->select(1033, 1));       // Legal
    EXPECT_TRUE(page->click(1035));           // landscape
    EXPECT_FALSE(page->type(1025, "Other"));  // the cover-sheet part is off
    EXPECT_TRUE(sheet.pressOk());
  });
  ASSERT_EQ(PrintingPreferences(0, kFax), kIdOk);
  // Dialog text is single-byte, so the half sign is the byte BD here, where the capability names
  // have the UTF-16 character.
  EXPECT_EQ(papers, (std::vector<std::string>{"Letter (8\xBD x 11 in)", "Legal (8\xBD x 14 in)", "A4 (210 x 297 mm)"}));
  EXPECT_TRUE(noneChecked);
  EXPECT_FALSE(templatesEnabled);  // no cover-sheet templates on this page
  EXPECT_EQ(company, "Tarvex Ltd");
  const std::vector<uint8_t> chosen = spool::userDevMode(kFax);
  ASSERT_EQ(chosen.size(), 460u);
  // Paper 5 is Legal, and its form name changes along with it. Colour 2 comes from the device's
  // registry values, since the script does not touch colour.
  EXPECT_EQ(loadLe16(chosen, faxdrv::dm::kOrientation), 2u);
  EXPECT_EQ(loadLe16(chosen, faxdrv::dm::kPaperSize), 5u);
  EXPECT_EQ(textAt(chosen.data() + faxdrv::dm::kFormName, 32), u"Legal Paper");
  EXPECT_EQ(loadLe16(chosen, faxdrv::dm::kColor), 2u);
  // Compared whole and not masked: the colour flag must be the only one set.
  EXPECT_EQ(loadLe32(chosen, faxdrv::kPublicSize + faxdrv::priv::kFlags), faxdrv::priv::kFlagColour);
  EXPECT_EQ(loadLe32(chosen, faxdrv::kPublicSize + faxdrv::priv::kLeftMargin), 640u);
  EXPECT_EQ(loadLe16(chosen, faxdrv::kPublicSize + faxdrv::priv::kPrintableLength), 33607u);
  // The refused typing left the company alone, yet OK still wrote the cover-sheet flag as off.
  EXPECT_EQ(cover.readString("Company"), "Tarvex Ltd");
  EXPECT_EQ(cover.readString("Enable cover sheet"), "0");
  // The next document takes the choice: a landscape Legal page, colour, in bands.
  auto job = PrintJob::start(kFax, "Next");
  ASSERT_TRUE(job) << job.error();
  // In landscape the long side runs across, so the width exceeds the height; 24 bits per pixel
  // shows that colour reached the graphics driver.
  EXPECT_EQ((*job)->device().horzRes, 2800u);
  EXPECT_EQ((*job)->device().vertRes, 1728u);
  EXPECT_EQ((*job)->device().bitsPixel, 24u);
  (*job)->abort();
}

}  // namespace

namespace {

// Here the library and its templates can be found, so the cover-sheet controls that the test above
// sees disabled come to life. Choosing "Use" is what opens the edit fields.
TEST_F(FaxDriverUi, WithTheCoverSheetLibraryThePageEditsTheCoverSheetSettings) {
  installPrograms();  // svcover by name
  const fs::path templates = machine().programDir() / "Templates";
  fs::create_directories(templates);
  for (const auto& e : fs::directory_iterator(SV_COVER_TEMPLATES))
    fs::copy_file(e.path(), templates / e.path().filename(), fs::copy_options::overwrite_existing);
  ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
  RegKey cover;
  ASSERT_EQ(cover.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Fax\\Cover Sheet"), 0u);
  // A stored name that matches no template must not leave the list without a choice.
  ASSERT_EQ(cover.writeString("Template name", "No Longer There"), 0u);  // the first template is taken
  std::vector<std::string> names;
  std::string selected;
  bool editsBefore = true, editsAfter = false;
  ui::scriptSheet(kFax, [&](ui::PropertySheet& sheet) {
    ui::Dialog* page = sheet.page(0);
    ASSERT_NE(page, nullptr);
    names = page->control(1021)->items;
    selected = page->text(1021);
    EXPECT_EQ(page->checked(1020), 1);  // "None": the stored flag is 0
    editsBefore = page->control(1024)->enabled;
    EXPECT_TRUE(page->click(1022));  // "Use"
    editsAfter = page->control(1024)->enabled;
    // Fields hold their width less the terminator: a longer text is cut, with a beep.
    const uint32_t beeps = beepCount();
    // The name field keeps 87 of 100 characters, and the company field 63 of 64. Each cut beeps
    // once, which makes two; a text of exactly 63 fits and adds none.
    EXPECT_TRUE(page->type(1024, std::string(100, 'n')));
    EXPECT_EQ(page->text(1024), std::string(87, 'n'));
    EXPECT_TRUE(page->type(1025, std::string(64, 'c')));
    EXPECT_EQ(page->text(1025), std::string(63, 'c'));
    EXPECT_EQ(beepCount(), beeps + 2);
    EXPECT_TRUE(page->type(1025, std::string(63, 'c')));
    EXPECT_EQ(beepCount(), beeps + 2);
    // Apply clears the pending state, so the enabled button checked after the next typing is due
    // to that edit alone.
    EXPECT_TRUE(sheet.pressApply());
    EXPECT_TRUE(page->type(1024, "Ann Archer"));
    EXPECT_TRUE(sheet.applyEnabled());  // an edit's change too
    EXPECT_TRUE(page->type(1026, "0301234567"));
    EXPECT_TRUE(sheet.pressOk());
  });
  ASSERT_EQ(PrintingPreferences(0, kFax), kIdOk);
  EXPECT_EQ(names, (std::vector<std::string>{"Template 1", "Template 2", "Template 3"}));
  EXPECT_EQ(selected, "Template 1");
  EXPECT_FALSE(editsBefore);
  EXPECT_TRUE(editsAfter);
  EXPECT_EQ(cover.readString("Enable cover sheet"), "1");
  // OK replaced the stale stored name with the template actually selected.
  EXPECT_EQ(cover.readString("Template name"), "Template 1");
  // The name typed after Apply wins over the long one typed before it.
  EXPECT_EQ(cover.readString("Sender name"), "Ann Archer");
  EXPECT_EQ(cover.readString("Fax number"), "0301234567");
}

// The template's small preview on the page follows the choice; "&Preview..." renders the filled
// template for the fax printer and hands the file to the viewer, read-only and to be deleted;
// the About box lists the driver's files; help over a control opens its context.
TEST_F(FaxDriverUi, ThePreviewsTheAboutBoxAndTheControlsHelp) {
  installPrograms();
  const fs::path templates = machine().programDir() / "Templates";
  fs::create_directories(templates);
  for (const auto& e : fs::directory_iterator(SV_COVER_TEMPLATES))
    fs::copy_file(e.path(), templates / e.path().filename(), fs::copy_options::overwrite_existing);
  RegKey common;
  ASSERT_EQ(common.create(HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
  ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
  ASSERT_EQ(common.writeString("Viewer", "C:\\Program Files\\Sorvana\\picdesk.exe"), 0u);
  const fs::path arguments = machine().root() / "viewer-arguments.txt";
  // After "sh -c" and its script the next word becomes $0, so "viewer" fills that place and "$@"
  // holds just the arguments passed to the program, written one to a line.
  ASSERT_TRUE(registerProgramDouble(
      "picdesk.exe", {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > '" + arguments.string() + "'", "viewer"}));
  // The rendering takes the fax printer's resolution from its own graphics driver: the drawing
  // layer has no printer of that name.
  ASSERT_FALSE(gdi::printerInfo(kFax));
  // Starts at -1 so that the expected 0 has to be a real measurement of an empty preview.
  int cleared = -1, first = 0, second = 0;
  std::vector<std::vector<std::string>> files;
  // Registered ahead of the sheet's script, because the click on 1044 opens this box while that
  // script is still running.
  ui::scriptDialog("About Fax Driver", [&](ui::Dialog& d) {
    files = d.control(1001)->rows;
    d.click(ui::kIdOk);
  });
  char driverFolder[260] = {};
  uint32_t needed = 0;
  ASSERT_TRUE(GetPrinterDriverDirectory(driverFolder, sizeof driverFolder, &needed));
  const std::string compiledHelp = std::string(driverFolder) + "\\3\\SVFax.chm";
  fs::create_directories(machine().pathFromWindows(compiledHelp).parent_path());
  std::ofstream(machine().pathFromWindows(compiledHelp)) << "help";
  // Both help logs are emptied here, because the counts checked at the end are exact.
  ui::resetHtmlHelp();
  ui::resetHelp();
  ui::scriptSheet(kFax, [&](ui::PropertySheet& sheet) {
    ui::Dialog* page = sheet.page(0);
    ASSERT_NE(page, nullptr);
    cleared = svtest::inkedPixels(page->control(1019));  // "None": nothing drawn
    EXPECT_TRUE(page->click(1022));
    first = svtest::inkedPixels(page->control(1019));
    EXPECT_TRUE(page->select(1021, 2));
    second = svtest::inkedPixels(page->control(1019));
    EXPECT_TRUE(page->type(1024, "Ann Archer"));
    EXPECT_TRUE(page->click(1023));
    EXPECT_TRUE(page->click(1044));
    EXPECT_TRUE(page->help(1040));                       // the company's label: the company's context
    EXPECT_TRUE(page->help(1019));                       // the preview: none
    EXPECT_TRUE(page->contextMenu(1026, {10, 10}));      // the right button: the fax number's menu
    EXPECT_TRUE(page->keyDown(1026, 0x70));              // F1: the help file's contents
    EXPECT_TRUE(sheet.pressButton(plat::ddi::kIdHelp));  // the sheet's Help: the compiled help
    EXPECT_TRUE(sheet.pressOk());
  });
  ASSERT_EQ(PrintingPreferences(0, kFax), kIdOk);
  EXPECT_EQ(cleared, 0);
  EXPECT_GT(first, 0);
  EXPECT_GT(second, 0);
  // The viewer runs as a process of its own, and the shell creates the file before it writes to
  // it, so the wait is for content and not just for existence.
  ASSERT_TRUE(svtest::eventually([&] { return fs::exists(arguments) && fs::file_size(arguments) > 0; }));
  std::ifstream in(arguments);
  std::vector<std::string> args;
  for (std::string line; std::getline(in, line);)
    args.push_back(line);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "/noedit");
  EXPECT_EQ(args[1], "/delete");
  // The viewer receives a Windows path, which has to be mapped back before the file can be
  // examined.
  const fs::path preview = machine().pathFromWindows(args[2]);
  EXPECT_EQ(preview.extension(), ".emf");
  EXPECT_EQ(preview.parent_path().filename(), "_FaxDrv");
  EXPECT_GT(fs::file_size(preview), 0u);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0][0], "faxdrvgfx.DLL");
  EXPECT_EQ(files[2][0], "faxdrvspool.DLL");
  const std::vector<ui::HelpRequest> help = ui::helpLog();
  // Five help actions leave three entries here: the company label, the context menu and F1. The
  // preview adds none, and the sheet's Help button goes to the compiled help, which has its own
  // log.
  ASSERT_EQ(help.size(), 3u);
  // The topic is a fixed base plus a control number. The label 1040 asks with 1025, the number of
  // the field it belongs to.
  EXPECT_EQ(help[0].topic, 0x80650000u + 1025);
  EXPECT_EQ(help[1].command, ui::help::kContextMenu);
  EXPECT_EQ(help[1].topic, 0x80650000u + 1026);
  EXPECT_EQ(help[1].file, help[0].file);
  EXPECT_EQ(help[2].command, ui::help::kContents);
  EXPECT_EQ(help[2].file, help[0].file);
  const std::vector<ui::HtmlHelpRequest> html = ui::htmlHelpLog();
  ASSERT_EQ(html.size(), 1u);
  EXPECT_EQ(html[0].file, compiledHelp);
  EXPECT_EQ(html[0].command, plat::hh::kDisplayTopic);
  ASSERT_NE(html[0].window, 0u);
  EXPECT_EQ(plat::GetWindowText(html[0].window), "SVFax");
  EXPECT_EQ(fs::path(help[0].file).filename().string().substr(0, 0), "");
  EXPECT_NE(help[0].file.find("SVFax.HLP"), std::string::npos);
  registerProgramDouble("picdesk.exe", {});
}

// Each step is followed by Apply, which turns the button off again, so an enabled button belongs
// to that step and not to an earlier one. Opening the About box counts as a change as well, though
// it alters no setting.
TEST_F(FaxDriverUi, EveryChangeOnTheFaxOptionsPageEnablesTheSheetsApply) {
  struct Step {
    const char* what;
    std::function<bool(ui::Dialog&)> act;
  };
  const Step steps[] = {
      {"landscape", [](ui::Dialog& p) { return p.click(1035); }},
      {"portrait", [](ui::Dialog& p) { return p.click(1034); }},
      {"paper", [](ui::Dialog& p) { return p.select(1033, 2); }},
      {"about", [](ui::Dialog& p) { return p.click(1044); }},
  };
  ui::scriptDialog("About Fax Driver", [](ui::Dialog& d) { d.click(ui::kIdOk); });
  // Looked up at each use, not once at the start, and checked for null before the icons are read.
  const auto icons = [] { return ui::resourcesOf("faxdrvui"); };
  std::vector<std::string> enabled;
  bool atStart = true, landscapeIcon = false, portraitIcon = false, iconHidden = false;
  ui::scriptSheet(kFax, [&](ui::PropertySheet& sheet) {
    ui::Dialog* page = sheet.page(0);
    ASSERT_NE(page, nullptr);
    atStart = sheet.applyEnabled();
    for (const Step& step : steps) {
      ASSERT_TRUE(step.act(*page)) << step.what;
      if (sheet.applyEnabled())
        enabled.push_back(step.what);
      // The picture must follow the orientation: 8002 for landscape and 8001 for portrait.
      if (std::string(step.what) == "landscape")
        landscapeIcon = icons() && page->control(1036)->picture == icons()->icons.at(8002);
      if (std::string(step.what) == "portrait")
        portraitIcon = icons() && page->control(1036)->picture == icons()->icons.at(8001);
      EXPECT_TRUE(sheet.pressApply()) << step.what;
      EXPECT_FALSE(sheet.applyEnabled()) << step.what;
    }
    // The control is given its picture but stays invisible on the page.
    iconHidden = !page->control(1036)->visible;
    EXPECT_TRUE(sheet.pressOk());
  });
  ASSERT_EQ(PrintingPreferences(0, kFax), kIdOk);
  EXPECT_FALSE(atStart);
  EXPECT_EQ(enabled, (std::vector<std::string>{"landscape", "portrait", "paper", "about"}));
  EXPECT_TRUE(landscapeIcon);
  EXPECT_TRUE(portraitIcon);
  EXPECT_TRUE(iconHidden);
}

TEST_F(FaxDriverUi, TheDeviceSheetHasOnePageWithNothingToChange) {
  std::string caption, text, note;
  ui::scriptSheet(kFax, [&](ui::PropertySheet& sheet) {
    ASSERT_EQ(sheet.pageCount(), 1);
    caption = sheet.pageCaption(0);
    ui::Dialog* page = sheet.page(0);
    ASSERT_NE(page, nullptr);
    text = page->text(1054);
    // The note has the id -1, which marks static text and does not single out a control, so it is
    // found by walking the list.
    for (const ui::Control& c : page->controls())
      if (c.id == -1)
        note = c.text;
    EXPECT_TRUE(sheet.pressOk());
  });
  EXPECT_TRUE(PrinterProperties(0, m_printer));
  EXPECT_EQ(caption, "Device Settings");
  EXPECT_EQ(note, "There are no user-modifiable device properties.");
  EXPECT_EQ(text, "Tarvex Sorvana Fax");
  auto sheets = entry<PropSheetFn>("DrvDevicePropertySheets");
  ASSERT_NE(sheets, nullptr);
  EXPECT_EQ(sheets(nullptr, 0), -1);
  // The structure is well formed apart from its reason, 7, so the refusal is about the reason.
  PropSheetUiInfo info{sizeof info, 0x100, 0, 7, nullptr, nullptr, 0, 0, 0};
  EXPECT_EQ(sheets(&info, 0), -1);
}

TEST_F(FaxDriverUi, TheCacheRefreshWritesThePrinterDataAsTheSpoolerItself) {
  installPrograms();
  auto event = entry<DrvPrinterEventFn>("DrvPrinterEvent");
  ASSERT_NE(event, nullptr);
  uint8_t data[600] = {};
  uint32_t type = 0, needed = 0;
  // Success alone is not enough: the one-byte value left by forget() also reads without error, and
  // only the length of 460 tells a whole DEVMODE from it.
  const auto written = [&] {
    return GetPrinterData(m_printer, "ui2gx_DevMode", &type, data, sizeof data, &needed) == 0 && needed == 460;
  };
  // Adding the printer in SetUp already wrote this value, so it is overwritten with a single byte
  // first; otherwise the refresh could do nothing and still seem to work.
  const auto forget = [&] {
    ASSERT_EQ(SetPrinterData(m_printer, "ui2gx_DevMode", reg::kBinary, data, 1), 0u);
    ASSERT_FALSE(written());
  };
  forget();
  EXPECT_EQ(event(u"Tarvex Sorvana Fax", kPrinterEventCacheRefresh, 0, 0), 1);
  EXPECT_TRUE(written());
  // Without the spooler's own library the refresh does nothing and says so.
  forget();
  // The refresh just succeeded in this same process, so the failure that follows shows that the
  // library is looked for again on each call.
  hideModule("spoolss.dll");
  EXPECT_EQ(event(u"Tarvex Sorvana Fax", kPrinterEventCacheRefresh, 0, 0), 0);
  EXPECT_FALSE(written());
  // The library is still hidden here, which shows that this event does not depend on it.
  EXPECT_EQ(event(u"Tarvex Sorvana Fax", kPrinterEventDelete, 0, 0), 1);  // other events at once
}

// Counts loads: the fixture holds one, the test adds a second, and the attach call makes the
// driver take one of its own. After both of the test's loads are freed, only the driver's own
// keeps the module there.
TEST_F(FaxDriverUi, WhileAttachedTheModuleKeepsItselfLoaded) {
  auto initialize = entry<int32_t (*)(void*, uint32_t)>("DllInitialize");
  ASSERT_NE(initialize, nullptr);
  const char* name = SV_FAX_UI_DRIVER;
  HMODULE second = LoadLibrary(SV_FAX_UI_DRIVER);
  ASSERT_EQ(initialize(second, 1), 1);
  FreeLibrary(second);
  FreeLibrary(m_ui);
  // Finding a module by name adds no load, so this handle is only borrowed until the next
  // LoadLibrary.
  m_ui = GetModuleHandle(name);
  ASSERT_NE(m_ui, nullptr);  // still there: the module's own load
  // A counted load is taken before the detach call gives up the driver's own; without it the
  // module could go away during that call, and TearDown would have no load to release.
  m_ui = LoadLibrary(SV_FAX_UI_DRIVER);
  ASSERT_EQ(initialize(m_ui, 0), 1);  // the module's own load released; the test's stays
  EXPECT_NE(GetModuleHandle(name), nullptr);
}

}  // namespace
