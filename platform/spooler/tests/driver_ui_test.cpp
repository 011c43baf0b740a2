// The driver's user interface without a sheet (capabilities, conversion, printer events and
// upgrades), the device properties sheet, the DEVMODE record and the forms.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "plat/bytes.h"
#include "plat/devmode.h"
#include "plat/print_ui.h"
#include "plat/printer_driver_ui.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/ui_model.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

class DriverUiTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(spool::addTestGraphicsPrinter(SV_TEST_GFX_DRIVER, "NUL:")) << lastError();
    ASSERT_TRUE(OpenPrinter("Test Printer", &m_printer));
  }
  void TearDown() override {
    ClosePrinter(m_printer);
    MachineFixture::TearDown();
  }

  uint32_t dword(const char* name) {
    uint8_t data[4] = {};
    uint32_t type = 0, needed = 0;
    return GetPrinterData(m_printer, name, &type, data, 4, &needed) == 0 ? loadLe32(data) : 0;
  }

  HPRINTER m_printer = nullptr;
};

TEST_F(DriverUiTest, CapabilitiesConversionAndEventsReachTheDriver) {
  EXPECT_EQ(dword("Initialized"), 1u);  // AddPrinter told the driver
  EXPECT_EQ(dword("Upgraded"), 0u);

  EXPECT_EQ(DeviceCapabilities("Test Printer", "NUL:", ddi::kDcSize, nullptr, {}), devmode::kSize401);
  EXPECT_EQ(DeviceCapabilities("Test Printer", "NUL:", ddi::kDcExtra, nullptr, {}), 8u);
  uint8_t resolutions[32] = {};
  EXPECT_EQ(DeviceCapabilities("Test Printer", "NUL:", ddi::kDcEnumResolutions, resolutions, {}), 4u);
  EXPECT_EQ(loadLe32(resolutions + 24), 300u);
  EXPECT_EQ(DeviceCapabilities("Test Printer", "NUL:", 5, nullptr, {}), uint32_t(-1));
  EXPECT_EQ(DeviceCapabilities("No Printer", "NUL:", ddi::kDcSize, nullptr, {}), uint32_t(-1));
  EXPECT_EQ(lastError(), spool::kErrorInvalidPrinterName);

  std::vector<uint8_t> out(100);
  uint32_t size = uint32_t(out.size());
  EXPECT_FALSE(ConvertDevMode("Test Printer", {}, out.data(), &size, ddi::kCdmDriverDefault));
  EXPECT_EQ(lastError(), err::kInsufficientBuffer);
  EXPECT_EQ(size, devmode::kSize401 + 8u);
  out.resize(size);
  ASSERT_TRUE(ConvertDevMode("Test Printer", {}, out.data(), &size, ddi::kCdmDriverDefault));
  Result<devmode::DevMode> dm = devmode::read(out);
  ASSERT_TRUE(dm);
  EXPECT_EQ(dm->deviceName, u"Test Printer");
  EXPECT_EQ(dm->printQuality, 200);

  // Replacing the driver upgrades its printers.
  const DriverInfo3 driver = spool::testGraphicsDriver(SV_TEST_GFX_DRIVER);
  EXPECT_FALSE(AddPrinterDriver(3, driver));
  EXPECT_EQ(lastError(), spool::kErrorPrinterDriverAlreadyInstalled);
  ASSERT_TRUE(AddPrinterDriverEx(3, driver, kApdCopyNewFiles));
  EXPECT_EQ(dword("Upgraded"), 1u);
}

TEST_F(DriverUiTest, DocumentPropertiesWithoutASheetMergesTheCallersDevMode) {
  EXPECT_EQ(DocumentProperties(0, m_printer, nullptr, {}, {}, 0), int32_t(devmode::kSize401 + 8));
  devmode::DevMode in;
  in.fields = devmode::kDmOrientation | devmode::kDmPrintQuality;
  in.orientation = devmode::kOrientLandscape;
  in.printQuality = 300;
  in.size = devmode::kSize320;  // an older public part merges as far as it goes
  const std::vector<uint8_t> inBytes = devmode::write(in);
  ASSERT_EQ(inBytes.size(), devmode::kSize320);
  std::vector<uint8_t> out(devmode::kSize401 + 8);
  EXPECT_EQ(DocumentProperties(0, m_printer, nullptr, out, inBytes, ddi::kDmModify | ddi::kDmCopy), ddi::kIdOk);
  Result<devmode::DevMode> dm = devmode::read(out);
  ASSERT_TRUE(dm);
  EXPECT_EQ(dm->size, devmode::kSize401);
  EXPECT_EQ(dm->orientation, devmode::kOrientLandscape);
  EXPECT_EQ(dm->printQuality, 300);
  EXPECT_EQ(dm->driverExtra.size(), 8u);
  std::vector<uint8_t> small(100);
  EXPECT_EQ(DocumentProperties(0, m_printer, nullptr, small, {}, ddi::kDmCopy), -1);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
}

TEST_F(DriverUiTest, TheDevicePropertiesSheetShowsTheDriversPage) {
  ui::resetModel();
  bool shown = false;
  ui::scriptSheet("", [&](ui::PropertySheet& s) {
    shown = s.pageCount() == 1 && s.pageCaption(0) == "Device Settings";
    EXPECT_TRUE(s.pressOk());
  });
  EXPECT_TRUE(PrinterProperties(0, m_printer));
  EXPECT_TRUE(shown);
}

TEST_F(DriverUiTest, DevModeRecordsReadAndWriteFieldByField) {
  devmode::DevMode d;
  d.deviceName = u"A printer name longer than thirty-one characters";
  d.fields = devmode::kDmFormName | devmode::kDmCopies;
  d.copies = 3;
  d.formName = u"A4";
  d.panningHeight = 7;
  d.driverExtra = {1, 2, 3};
  const std::vector<uint8_t> bytes = devmode::write(d);
  ASSERT_EQ(bytes.size(), 223u);
  EXPECT_EQ(loadLe16(bytes.data() + 68), 220);
  EXPECT_EQ(loadLe16(bytes.data() + 70), 3);
  EXPECT_EQ(loadLe16(bytes.data() + 86), 3);
  EXPECT_EQ(loadLe16(bytes.data() + 102), u'A');
  EXPECT_EQ(loadLe16(bytes.data() + 62), 0);  // the name is cut to 31 characters and ended
  Result<devmode::DevMode> back = devmode::read(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->deviceName, d.deviceName.substr(0, 31));
  EXPECT_EQ(back->formName, u"A4");
  EXPECT_EQ(back->panningHeight, 7u);
  EXPECT_EQ(back->driverExtra, d.driverExtra);
  // Sizes that lie are refused.
  for (auto [size, extra, length] : {std::tuple{220, 3, 222}, {100, 0, 220}, {0, 0, 220}, {220, 0, 60}}) {
    std::vector<uint8_t> b = bytes;
    b.resize(size_t(length));
    if (b.size() >= 72) {
      storeLe16(b.data() + 68, uint16_t(size));
      storeLe16(b.data() + 70, uint16_t(extra));
    }
    EXPECT_FALSE(devmode::valid(b)) << size << " " << extra << " " << length;
  }
}

TEST_F(DriverUiTest, FormsAreTheBuiltInOnesInPaperOrderAndTheAddedOnes) {
  std::vector<FormInfo1> forms;
  ASSERT_TRUE(EnumForms(m_printer, &forms));
  ASSERT_GE(forms.size(), 9u);
  EXPECT_EQ(forms[0].name, "Letter");
  EXPECT_EQ(forms[8].name, "A4");  // paper size 9
  EXPECT_EQ(forms[8].size.cx, 210000);
  EXPECT_EQ(forms[8].flags, kFormBuiltin);
  const size_t builtin = forms.size();

  ASSERT_TRUE(AddForm(m_printer, {kFormUser, "Fax Strip", {100000, 50000}, {0, 0, 100000, 50000}}));
  struct Case {
    FormInfo1 form;
    uint32_t error;
  } bad[] = {
      {{kFormUser, "fax strip", {100000, 50000}, {0, 0, 100000, 50000}}, err::kFileExists},
      {{kFormUser, "a4", {1, 1}, {0, 0, 1, 1}}, err::kFileExists},
      {{kFormUser, "", {1, 1}, {0, 0, 1, 1}}, err::kInvalidParameter},
      {{kFormUser, std::string(32, 'n'), {1, 1}, {0, 0, 1, 1}}, err::kInvalidParameter},
      {{kFormUser, "Zero", {0, 1}, {0, 0, 0, 1}}, err::kInvalidParameter},
      {{kFormUser, "Outside", {10, 10}, {0, 0, 11, 10}}, err::kInvalidParameter},
  };
  for (const Case& c : bad) {
    EXPECT_FALSE(AddForm(m_printer, c.form)) << c.form.name;
    EXPECT_EQ(lastError(), c.error) << c.form.name;
  }
  ASSERT_TRUE(EnumForms(m_printer, &forms));
  ASSERT_EQ(forms.size(), builtin + 1);
  EXPECT_EQ(forms.back().name, "Fax Strip");
  EXPECT_EQ(forms.back().size.cy, 50000);
  EXPECT_EQ(forms.back().flags, kFormUser);
}

}  // namespace
