// Colour profiles: installed into the colour folder, associated with a printer, uninstalled with
// their associations, and the refusals with their exact errors.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/machine.h"
#include "plat/mscms.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

std::string profileBytes() {
  std::string bytes(132, '\0');
  bytes.replace(36, 4, "acsp");
  return bytes;
}

class ColorProfileTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    ASSERT_TRUE(spool::addTestGraphicsPrinter(SV_TEST_GFX_DRIVER, "NUL:")) << lastError();
    write("C:\\SETUP\\sv5100.icm", profileBytes());
    write("C:\\SETUP\\short.icm", profileBytes().substr(0, 127));
    write("C:\\SETUP\\notes.icm", std::string(132, 'x'));
  }
  void write(const std::string& windowsPath, const std::string& bytes) {
    const fs::path path = Machine::current().pathFromWindows(windowsPath);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static fs::path colourFolder() { return Machine::current().systemDir() / "spool" / "drivers" / "color"; }
  std::vector<std::string> associated() {
    HPRINTER printer = nullptr;
    EXPECT_TRUE(OpenPrinter("Test Printer", &printer));
    uint8_t data[256] = {};
    uint32_t type = 0, needed = 0;
    std::vector<std::string> out;
    if (GetPrinterData(printer, kColorProfilesValue, &type, data, sizeof data, &needed) == 0)
      for (const char* n = reinterpret_cast<const char*>(data); *n; n += std::strlen(n) + 1)
        out.emplace_back(n);
    ClosePrinter(printer);
    return out;
  }
};

TEST_F(ColorProfileTest, RefusalsCarryTheirErrors) {
  struct Case {
    const char* what;
    int32_t (*call)();
    uint32_t error;
  } cases[] = {
      {"a missing file", [] { return InstallColorProfileA(nullptr, "C:\\SETUP\\none.icm"); }, 2},
      {"a file shorter than the header", [] { return InstallColorProfileA(nullptr, "C:\\SETUP\\short.icm"); },
       kErrorInvalidProfile},
      {"a file without the signature", [] { return InstallColorProfileA(nullptr, "C:\\SETUP\\notes.icm"); },
       kErrorInvalidProfile},
      {"another machine", [] { return InstallColorProfileA("\\\\PEER", "C:\\SETUP\\sv5100.icm"); }, 50},
      {"associating one not installed",
       [] { return AssociateColorProfileWithDeviceA(nullptr, "sv5100.icm", "Test Printer"); }, kErrorProfileNotFound},
      {"uninstalling one not installed", [] { return UninstallColorProfileA(nullptr, "sv5100.icm", 1); },
       kErrorProfileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setLastError(0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(lastError(), c.error);
  }
  EXPECT_TRUE(installedColorProfiles().empty());
  EXPECT_FALSE(fs::exists(colourFolder()));
  ASSERT_EQ(InstallColorProfileA(nullptr, "C:\\SETUP\\sv5100.icm"), 1);
  EXPECT_EQ(AssociateColorProfileWithDeviceA(nullptr, "sv5100.icm", "No Printer"), 0);
  EXPECT_EQ(lastError(), 1801u);
}

TEST_F(ColorProfileTest, InstallAssociateAndUninstall) {
  char folder[260] = {};
  uint32_t size = 5;
  EXPECT_EQ(GetColorDirectoryA(nullptr, folder, &size), 0);
  EXPECT_EQ(lastError(), 122u);
  ASSERT_EQ(GetColorDirectoryA(nullptr, folder, &size), 1);
  EXPECT_STREQ(folder, "C:\\WINDOWS\\system\\spool\\drivers\\color");

  ASSERT_EQ(InstallColorProfileA(nullptr, "C:\\SETUP\\sv5100.icm"), 1);
  ASSERT_EQ(InstallColorProfileA(nullptr, "C:\\SETUP\\SV5100.ICM"), 1);  // again: one entry
  EXPECT_EQ(installedColorProfiles(), (std::vector<std::string>{"sv5100.icm"}));
  EXPECT_TRUE(fs::exists(colourFolder() / "sv5100.icm"));
  const std::string installed = std::string(folder) + "\\sv5100.icm";
  ASSERT_EQ(AssociateColorProfileWithDeviceA(nullptr, installed.c_str(), "Test Printer"), 1);
  ASSERT_EQ(AssociateColorProfileWithDeviceA(nullptr, "sv5100.icm", "Test Printer"), 1);
  EXPECT_EQ(associated(), (std::vector<std::string>{"sv5100.icm"}));
  ASSERT_EQ(DisassociateColorProfileFromDeviceA(nullptr, "sv5100.icm", "Test Printer"), 1);
  EXPECT_TRUE(associated().empty());
  EXPECT_EQ(DisassociateColorProfileFromDeviceA(nullptr, "sv5100.icm", "Test Printer"), 0);
  EXPECT_EQ(lastError(), kErrorProfileNotFound);

  // Uninstalling takes the profile from the printer and, asked to, its file.
  ASSERT_EQ(AssociateColorProfileWithDeviceA(nullptr, "sv5100.icm", "Test Printer"), 1);
  ASSERT_EQ(UninstallColorProfileA(nullptr, "sv5100.icm", 1), 1);
  EXPECT_TRUE(associated().empty());
  EXPECT_TRUE(installedColorProfiles().empty());
  EXPECT_FALSE(fs::exists(colourFolder() / "sv5100.icm"));
  EXPECT_TRUE(fs::exists(Machine::current().pathFromWindows("C:\\SETUP\\sv5100.icm")));
}

}  // namespace
