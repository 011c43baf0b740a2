// svvendorsetup on Windows XP: the co-installer around the USB device's install, the lock file
// and a running setup, the search of the drives and the folder browser, the 4.00 build.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/setupapi.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "svvendorsetup.h"
#include "vendor_fixture.h"

namespace fs = std::filesystem;

namespace svsetup::test {
namespace {

using namespace plat;

using CoInstallerEntry = decltype(&SvmCoInstaller);
using VendorSetupEntry = decltype(&SvmVendorSetup);

constexpr char kSilent[] = "-s -fssetup.ins -f2C:\\WINDOWS\\SvSetup.log";
constexpr char kLockKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{C41F7E23-95D0-4B8A-8E12-3F7C60B9D581}";

// A Windows XP machine with one USB printer and an empty CD-ROM drive. The co-installer is reached
// in two ways: through SetupDiCallClassInstaller, which takes it from the driver key that
// selectDriver fills, or directly through coInstall, which lets a test choose the phase and the
// result so far.
class VendorSetupTest : public VendorTest {
 protected:
  void SetUp() override {
    VendorTest::SetUp();
    setWindows("XP");
    // The attachment has to be in the hardware file first: the instance id below is read back from
    // the same file.
    writeFile(machine().hardwareIni(), "[USB1]\nModel=SV-100\n");
    ASSERT_TRUE(layOutUsbDeviceRegistry());
    // Taken from the file rather than written out, so that it stays equal to the id the machine
    // uses. at(0) throws if the file describes no device.
    device = readUsbAttachments(machine().hardwareIni()).at(0).instanceId();
    list = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, digcf::kAllClasses);
    // list and info belong together: info describes the device inside this list, and both are
    // handed to the co-installer. TearDown destroys the list.
    ASSERT_TRUE(SetupDiOpenDeviceInfoA(list, device.c_str(), nullptr, 0, &info));
    cd = drive('E', DriveKind::CdRom);
  }
  void TearDown() override {
    // Before the base class takes the machine down, as the list was made on that machine.
    SetupDiDestroyDeviceInfoList(list);
    VendorTest::TearDown();
  }
  // The device's driver key, with the INF the install selected and the co-installers.
  void selectDriver(const std::string& infPath, const std::vector<std::string>& coInstallers) {
    // Goes from the device to its driver key: the Driver value under Enum names a subkey of
    // Control\\Class. That value must exist already, so the device registry has to be laid out
    // first.
    RegKey dev;
    ASSERT_EQ(dev.open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\" + device), 0);
    const std::string driver = dev.readString("Driver").value_or("");
    ASSERT_FALSE(driver.empty());
    RegKey k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Class\\" + driver), 0);
    ASSERT_EQ(k.writeString("InfPath", infPath), 0);
    ASSERT_EQ(k.writeString("DriverDesc", "Tarvex SV-100"), 0);
    // Each entry is "library,function", and the order matters: the co-installers are called from
    // first to last.
    ASSERT_EQ(k.writeMultiString("CoInstallers32", coInstallers), 0);
  }
  // An installation image in `folder`: autorun.inf naming `open`, sorva_cd.ini (unless null)
  // and the stand-in program (unless `withProgram` is false).
  void writeImage(const fs::path& folder, const std::string& open, const char* sorvaCd, bool withProgram = true) {
    // The path in `open` is a Windows path relative to the image and may name a subfolder.
    writeFile(folder / "autorun.inf", "[autorun]\nopen=" + open + "\n");
    // With null an ini from an earlier call stays where it is; a caller that wants none must
    // remove it.
    if (sorvaCd)
      writeFile(folder / "sorva_cd.ini", sorvaCd);
    if (withProgram)
      writeProgram(Machine::appendWindowsPath(folder, open));
  }
  // The context is a copy, so what the entry writes into it does not reach the caller. An entry
  // that cannot be loaded gives ~0u, which none of the tests expects as a result.
  uint32_t coInstall(uint32_t function, CoInstallerContextData context) {
    auto fn = entry<CoInstallerEntry>("svvendorsetup.dll", "SvmCoInstaller");
    return fn ? fn(function, list, &info, &context) : ~0u;
  }
  // The closing "clean" demands that the variable set by VendorTest did not reach the program.
  std::string line(const fs::path& folder, const std::string& arguments) {
    return fs::canonical(folder).string() + "|" + arguments + "|clean";
  }

  std::string device;
  HDEVINFO list = kInvalidDevInfo;
  SpDevinfoData info;
  fs::path cd;
};

TEST_F(VendorSetupTest, TheCoInstallerRunsAfterTheUsbDeviceInstallAndStartsTheImageSetupSilently) {
  // The INF lies three levels below the image: the search starts there, not on the drives.
  writeImage(cd / "image", "Setup\\setup.exe", "[SorvaCD]\nSilentVendorSetup=1\n");
  // From winxp the search climbs over drivers to image, where autorun.inf and sorva_cd.ini lie.
  selectDriver("E:\\image\\drivers\\winxp\\sv100.inf", {"svvendorsetup.dll,SvmCoInstaller"});

  ASSERT_TRUE(SetupDiCallClassInstaller(dif::kInstallDevice, list, &info)) << std::hex << lastError();
  EXPECT_EQ(pnpLog(), std::vector<std::string>{"install " + device});
  // The working folder is that of the program, image\\Setup, not the root of the image.
  EXPECT_EQ(waitForStarts(1), std::vector<std::string>{line(cd / "image" / "Setup", kSilent)});
  EXPECT_TRUE(boxTexts().empty());
}

TEST_F(VendorSetupTest, TheCoInstallerWaitsForTheClassInstallerAndPassesItsFailureOn) {
  writeImage(cd, "setup.exe", "[SorvaCD]\n", false);  // a start would be reported as failed
  // The context holds the post-processing flag, the install's result so far and private data.
  // Another function is ignored with 0; the first call for an install asks to be called again
  // afterwards; in that second call a failed install comes back as the same error. In none of the
  // three may setup be started.
  const std::tuple<uint32_t, CoInstallerContextData, uint32_t> cases[] = {
      {dif::kRemove, {1, 0, nullptr}, 0},
      {dif::kInstallDevice, {0, 0, nullptr}, kErrorDiPostprocessingRequired},
      {dif::kInstallDevice, {1, err::kAccessDenied, nullptr}, err::kAccessDenied},
  };
  for (const auto& [function, context, expected] : cases)
    EXPECT_EQ(coInstall(function, context), expected) << function;
  // With no program on the image a start would have left a box, so an empty log means no attempt.
  EXPECT_TRUE(boxTexts().empty());

  // A co-installer that fails its first call fails the install: the device is not installed.
  registerTestModule(
      "failing.dll",
      {{1, "Refuse", reinterpret_cast<void*>(+[](uint32_t, void*, SpDevinfoData*, CoInstallerContextData*) {
          return uint32_t{err::kAccessDenied};
        })}});
  selectDriver("C:\\WINDOWS\\INF\\oem1.inf", {"failing.dll,Refuse", "svvendorsetup.dll,SvmCoInstaller"});
  EXPECT_FALSE(SetupDiCallClassInstaller(dif::kInstallDevice, list, &info));
  EXPECT_EQ(lastError(), err::kAccessDenied);
  // The refusal comes before the device install, so the log has no entry at all.
  EXPECT_TRUE(pnpLog().empty());
  unregisterTestModule("failing.dll");
}

TEST_F(VendorSetupTest, ALockFileOrARunningSetupStartsNothing) {
  // No program on the image: a start that is tried shows "Unable to launch".
  writeImage(cd, "setup.exe", "[SorvaCD]\n", false);
  const fs::path lock = writeFile(machine().driveDir('C') / "lock.tmp", "");
  RegKey k;
  ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, kLockKey), 0);
  // The name of the value ends in the device's name, and its data is the path of the lock file.
  ASSERT_EQ(k.writeString("LockFile_Tarvex SV-100", "C:\\lock.tmp"), 0);
  // Even with the data 0 this value keeps the lock file.
  ASSERT_EQ(k.writeDword("LockFileRemain", 0), 0);

  EXPECT_EQ(coInstall(dif::kInstallDevice, {1, 0, nullptr}), 0u);
  EXPECT_TRUE(fs::exists(lock));  // kept: LockFileRemain
  ASSERT_EQ(k.deleteValue("LockFileRemain"), 0);
  // The lock still holds for this call and is deleted by it, so it stops one start.
  EXPECT_EQ(coInstall(dif::kInstallDevice, {1, 0, nullptr}), 0u);
  EXPECT_FALSE(fs::exists(lock));  // used up
  EXPECT_TRUE(boxTexts().empty());

  RegisterClass(WndClass{0, DefWindowProc, "InstallShield_Win"});
  // The lock file is gone now, so this window alone, by its class and title, has to hold the start
  // back.
  HWND setup = CreateWindowEx(0, "InstallShield_Win", "SORVANA SETUP", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  EXPECT_EQ(coInstall(dif::kInstallDevice, {1, 0, nullptr}), 0u);
  EXPECT_TRUE(boxTexts().empty());
  // Left open, it would stop the last call too.
  DestroyWindow(setup);

  // Without either, the start is tried; its failure does not fail the install.
  EXPECT_EQ(coInstall(dif::kInstallDevice, {1, 0, nullptr}), 0u);
  // The box names the program found through autorun.inf on the CD, which proves that the search
  // got that far.
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Unable to launch:\nE:\\setup.exe"});
}

TEST_F(VendorSetupTest, TheDrivesAreSearchedCdRomFirstAndAnImageNeedsItsSorvaCdIni) {
  const fs::path fixed = drive('D', DriveKind::Fixed);
  // A complete image on D: is the fallback. D: comes before E: by letter, so a start from the CD
  // shows that the kind of drive decides.
  writeImage(fixed, "setup.exe", "[SorvaCD]\nSilentVendorSetup=0\n");
  struct Case {
    const char* cdIni;  // sorva_cd.ini on the CD; null: none
    fs::path started;
  } cases[] = {
      {"[SorvaCD]\nSilentVendorSetup=0\n", cd},
      {nullptr, fixed},
      {"\x01\x02 not an ini \xff", fixed},
      {"[Other]\nSilentVendorSetup=1\n", fixed},
  };
  auto setupEntry = entry<VendorSetupEntry>("svvendorsetup.dll", "SvmVendorSetup");
  ASSERT_NE(setupEntry, nullptr);
  size_t n = 0;
  for (const Case& c : cases) {
    // writeImage leaves an existing ini alone when given null, so the one of the case before must
    // go first.
    fs::remove(cd / "sorva_cd.ini");
    writeImage(cd, "setup.exe", c.cdIni);
    setupEntry(nullptr, nullptr, "", 1);
    EXPECT_EQ(waitForStarts(++n).back(), line(c.started, "")) << (c.cdIni ? c.cdIni : "none");
  }
  EXPECT_TRUE(boxTexts().empty());
}

TEST_F(VendorSetupTest, AProgramOffTheImageDriveIsNotStarted) {
  // The program exists and could run, so the refusal can come from its path alone.
  writeProgram(machine().driveDir('C') / "other.exe");
  // The simulated drives are neighbouring folders, so "..\\c" would lead from E: into drive C. The
  // last argument keeps writeImage from writing a program there itself.
  writeImage(cd, "..\\c\\other.exe", "[SorvaCD]\n", false);
  entry<VendorSetupEntry>("svvendorsetup.dll", "SvmVendorSetup")(nullptr, nullptr, "", 1);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Unable to launch:\nE:\\..\\c\\other.exe"});
  EXPECT_FALSE(fs::exists(startLog()));
}

TEST_F(VendorSetupTest, TheBrowserIsAskedUntilAnImageIsChosenOrItIsCancelled) {
  const fs::path fixed = drive('D', DriveKind::Fixed);
  // The image lies in a subfolder, out of reach of the drive search, so the browser has to be
  // asked.
  writeImage(fixed / "sorva", "setup.exe", "[SorvaCD]\nSilentVendorSetup=1\n");
  auto setupEntry = entry<VendorSetupEntry>("svvendorsetup.dll", "SvmVendorSetup");
  ASSERT_NE(setupEntry, nullptr);

  ui::scriptCommonDialog(ui::CommonDialog::kBrowseFolder, {.ok = true, .path = "D:\\"});
  ui::scriptCommonDialog(ui::CommonDialog::kBrowseFolder, {.ok = true, .path = "D:\\sorva\\"});
  setupEntry(nullptr, nullptr, "", 1);
  EXPECT_EQ(waitForStarts(1), std::vector<std::string>{line(fixed / "sorva", kSilent)});
  ASSERT_EQ(messageBoxLog().size(), 1u);
  EXPECT_EQ(messageBoxLog()[0].caption, "Error");
  EXPECT_EQ(messageBoxLog()[0].text,
            "Sorvana installation image couldn't be found. Please make sure\n to browse the directory where "
            "sorva_cd.ini resides.");

  setupEntry(nullptr, nullptr, "", 1);  // no answer: the browser is cancelled
  // Cancelling adds neither a box nor a start; both counts stay at one.
  EXPECT_EQ(messageBoxLog().size(), 1u);
  EXPECT_EQ(starts().size(), 1u);
}

TEST_F(VendorSetupTest, TheOlderBuildAsksForTheDiskAndAlwaysStartsSilently) {
  auto setupEntry = entry<VendorSetupEntry>("svvendorsetup400.dll", "SvmVendorSetup");
  ASSERT_NE(setupEntry, nullptr);
  // A missing function gives null without failing the test, since entry() just insists on the
  // library.
  EXPECT_EQ(entry<CoInstallerEntry>("svvendorsetup400.dll", "SvmCoInstaller"), nullptr);

  scriptMessageBoxAnswers({idc::kCancel});
  setupEntry(nullptr, nullptr, "", 1);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{"Please ensure that the Tarvex Printer Setup Disk is accessible."});

  // The ini asks for a start that is not silent, yet the arguments below are the silent ones: this
  // build does not heed the value.
  writeImage(cd, "setup.exe", "[SorvaCD]\nSilentVendorSetup=0\n");
  setupEntry(nullptr, nullptr, "", 1);
  const auto lines = waitForStarts(1);
  ASSERT_EQ(lines.size(), 1u);
  // The arguments and the environment are compared here, but not the working folder.
  EXPECT_NE(lines[0].find(std::string("|") + kSilent + "|clean"), std::string::npos) << lines[0];
}

TEST_F(VendorSetupTest, ThreadPriorityCodes) {
  using SetFn = decltype(&SvmSetThreadPriority);
  using GetFn = decltype(&SvmGetThreadPriority);
  auto set = entry<SetFn>("svvendorsetup.dll", "SvmSetThreadPriority");
  auto get = entry<GetFn>("svvendorsetup.dll", "SvmGetThreadPriority");
  ASSERT_TRUE(set && get);
  // An unknown code such as 5 is accepted, returns 1 and sets normal priority. The last two cases
  // also leave the test's thread at normal.
  const std::pair<int32_t, int32_t> cases[] = {{2, 2}, {1, 1}, {-1, -1}, {-2, -2}, {5, 0}, {0, 0}};
  for (const auto& [code, priority] : cases) {
    EXPECT_EQ(set(code), 1) << code;
    EXPECT_EQ(get(), priority) << code;
  }
}

}  // namespace
}  // namespace svsetup::test
