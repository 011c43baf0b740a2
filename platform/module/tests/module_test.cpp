// Loading by Windows name, entries by name and ordinal, file names and the test seams.
#include <gtest/gtest.h>

#include <string>

#include "plat/module.h"
#include "plat/module_testing.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using AddFn = int (*)(int, int);
using TwiceFn = int (*)(int);

class ModuleTest : public svtest::MachineFixture {
 protected:
  void TearDown() override {
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  void linkProbeInto(const fs::path& dir) {
    fs::create_symlink(fs::path(SORVANA_LIB_DIR) / "libsvmoduleprobe.so", dir / "libsvmoduleprobe.so");
  }
};

std::string fileNameOf(plat::HMODULE h) {
  char name[512];
  uint32_t n = plat::GetModuleFileName(h, name, sizeof name);
  return std::string(name, n);
}

TEST_F(ModuleTest, LoadsByWindowsNameAndCountsUses) {
  plat::setLastError(0);
  EXPECT_EQ(plat::LoadLibrary("SvModuleProbe.dll"), nullptr);
  EXPECT_EQ(plat::lastError(), plat::err::kModNotFound);

  linkProbeInto(machine().programDir());
  plat::HMODULE h = plat::LoadLibrary("SvModuleProbe.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(plat::LoadLibrary("C:\\Program Files\\x\\SVMODULEPROBE.DLL"), h);
  EXPECT_EQ(plat::GetModuleHandle("svmoduleprobe"), h);
  EXPECT_EQ(fileNameOf(h), (machine().programDir() / "SvModuleProbe.dll").string());

  auto add = plat::procAddress<AddFn>(h, "ProbeAdd");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(plat::procAddress<AddFn>(h, plat::ordinalName(110)), add);
  auto twice = plat::procAddress<TwiceFn>(h, plat::ordinalName(120));
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice(21), 42);
  // A stub of the library's list answers as a missing entry, by its ordinal and by its name.
  plat::setLastError(0);
  EXPECT_EQ(plat::GetProcAddress(h, plat::ordinalName(130)), nullptr);
  EXPECT_EQ(plat::lastError(), plat::err::kProcNotFound);
  plat::setLastError(0);
  EXPECT_EQ(plat::GetProcAddress(h, "ProbeThrice"), nullptr);
  EXPECT_EQ(plat::lastError(), plat::err::kProcNotFound);

  EXPECT_TRUE(plat::FreeLibrary(h));
  EXPECT_NE(plat::procAddress<AddFn>(h, "ProbeAdd"), nullptr);  // one use left
  EXPECT_TRUE(plat::FreeLibrary(h));
  EXPECT_FALSE(plat::FreeLibrary(h));
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidHandle);
  EXPECT_EQ(plat::GetProcAddress(h, "ProbeAdd"), nullptr);
  EXPECT_EQ(plat::lastError(), plat::err::kInvalidHandle);
}

TEST_F(ModuleTest, SystemFolderIsSearchedAfterTheProgramFolder) {
  linkProbeInto(machine().systemDir());
  plat::HMODULE h = plat::LoadLibrary("svmoduleprobe.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(fileNameOf(h), (machine().systemDir() / "svmoduleprobe.dll").string());
  char cut[8];
  EXPECT_EQ(plat::GetModuleFileName(h, cut, sizeof cut), 8u);
  EXPECT_EQ(plat::lastError(), plat::err::kInsufficientBuffer);
  EXPECT_EQ(std::string(cut), fileNameOf(h).substr(0, 7));
  plat::FreeLibrary(h);
}

TEST_F(ModuleTest, OnlyTheLibrarysOwnEntriesAreFound) {
  linkProbeInto(machine().programDir());
  plat::HMODULE h = plat::LoadLibrary("svmoduleprobe.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(plat::GetProcAddress(h, "ProbeUnlisted"), nullptr);  // exported, just not in the table
  plat::setLastError(0);
  for (const char* name : {"malloc", "sv_nothing", "_ZN4plat11LoadLibraryEPKc"}) {
    EXPECT_EQ(plat::GetProcAddress(h, name), nullptr) << name;  // symbols of libraries it uses
    EXPECT_EQ(plat::lastError(), plat::err::kProcNotFound);
  }
  EXPECT_EQ(plat::GetProcAddress(h, plat::ordinalName(130)), nullptr);
  // A library that uses the first one has a table of its own and sees none of the other's.
  fs::create_symlink(fs::path(SORVANA_LIB_DIR) / "libsvmoduleprobe2.so",
                     machine().programDir() / "libsvmoduleprobe2.so");
  plat::HMODULE dependent = plat::LoadLibrary("svmoduleprobe2.dll");
  ASSERT_NE(dependent, nullptr);
  EXPECT_EQ(plat::procAddress<int (*)()>(dependent, plat::ordinalName(210))(), 3);
  EXPECT_EQ(plat::GetProcAddress(dependent, plat::ordinalName(110)), nullptr);
  EXPECT_EQ(plat::GetProcAddress(dependent, "ProbeAdd"), nullptr);
  EXPECT_EQ(plat::GetProcAddress(h, plat::ordinalName(210)), nullptr);
  plat::FreeLibrary(dependent);

  plat::hideProcedure("SvModuleProbe.dll", "ProbeAdd");
  EXPECT_EQ(plat::GetProcAddress(h, "ProbeAdd"), nullptr);
  EXPECT_EQ(plat::GetProcAddress(h, plat::ordinalName(110)), nullptr);
  EXPECT_NE(plat::GetProcAddress(h, plat::ordinalName(120)), nullptr);
  plat::FreeLibrary(h);
}

int doubleEntry(int a, int b) { return a * b; }

TEST_F(ModuleTest, TestDoublesLoadWithoutAFileAndLibrariesCanBeMadeMissing) {
  plat::registerTestModule("svusbmon.dll",
                           {{10, "UsbMonOpen", reinterpret_cast<void*>(&doubleEntry)}, {20, "UsbMonClose", nullptr}});
  plat::HMODULE h = plat::LoadLibrary("SVUSBMON.DLL");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(plat::procAddress<AddFn>(h, "UsbMonOpen")(6, 7), 42);
  EXPECT_EQ(plat::GetProcAddress(h, plat::ordinalName(10)), reinterpret_cast<void*>(&doubleEntry));
  EXPECT_EQ(plat::GetProcAddress(h, "UsbMonClose"), nullptr);  // listed without a function
  EXPECT_EQ(fileNameOf(h), (machine().programDir() / "svusbmon.dll").string());

  plat::hideModule("svusbmon");
  EXPECT_EQ(plat::LoadLibrary("svusbmon.dll"), nullptr);
  EXPECT_EQ(plat::lastError(), plat::err::kModNotFound);
  EXPECT_NE(plat::GetProcAddress(h, "UsbMonOpen"), nullptr);  // a loaded handle stays usable
  plat::resetModuleSeams();
  EXPECT_EQ(plat::LoadLibrary("svusbmon.dll"), h);
  plat::FreeLibrary(h);
  plat::FreeLibrary(h);
  EXPECT_EQ(plat::LoadLibrary("svusbmon.dll"), nullptr);  // the double is gone with the reset
}

}  // namespace
