// The scanner stacks' lay-out step: the test drivers in the folders their stacks load from.
#include "scanner_setup.h"

#include <filesystem>
#include <system_error>

#include "plat/com.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/sti_devices.h"
#include "plat/twain.h"

namespace fs = std::filesystem;

namespace svmachine {

namespace {

// The class of the test scanner driver (platform/wia/testdriver).
constexpr plat::com::CLSID kTestScanner = {
    0x5C0A7E31, 0x9B42, 0x4D6E, {0xA1, 0xF3, 0x27, 0xC8, 0xE0, 0x4B, 0x6D, 0x19}};

bool scannerDrivers(LayoutContext& c) {
  std::error_code ec;
  const fs::path folder = plat::twain::sourceFolder();
  fs::create_directories(folder, ec);
  const fs::path source = c.libDir / "svtestsource.ds", link = folder / "svtestsource.ds";
  if (!fs::exists(source, ec)) {
    c.note("scanner: no test TWAIN source in " + c.libDir.string());
    return true;
  }
  if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) != source)
    fs::remove(link, ec);
  if (!fs::exists(fs::symlink_status(link, ec))) {
    fs::create_symlink(source, link, ec);
    if (ec) {
      c.note("scanner: cannot link " + link.string() + ": " + ec.message());
      return false;
    }
  }
  c.note("scanner: TWAIN source " + link.string());

  // The test scanner driver: registered in HKCR by its own DllRegisterServer, and installed as
  // the still-image and WIA driver of the image class's first device key.
  plat::HMODULE driver = plat::LoadLibrary("svscantestdriver.dll");
  auto reg = driver ? plat::procAddress<plat::com::DllRegisterServerFn>(driver, "DllRegisterServer") : nullptr;
  const bool registered = reg && reg() == plat::com::S_OK;
  if (driver)
    (void)plat::FreeLibrary(driver);
  if (!registered) {
    c.note("scanner: the test scanner driver cannot be registered");
    return false;
  }
  if (!plat::sti::installDevice("0000", kTestScanner, "Sorvana Test Scanner", "\\\\.\\Usbscan0", true)) {
    c.note("scanner: the test scanner cannot be installed");
    return false;
  }
  c.note(std::string("scanner: test scanner HKLM\\") + plat::sti::kImageClassKey + "\\0000");
  return true;
}

// The family KB TWAIN source beside the test source, and the devices' driver id: KBUSD, which
// the source loads from the program folder, finds its device by the name of the folder it was
// loaded from ("RVID" of the device's key; a value there stays).
bool kbSource(LayoutContext& c) {
  std::error_code ec;
  const fs::path source = c.libDir / "svtwainkb.ds", link = fs::path(plat::twain::sourceFolder()) / "svtwainkb.ds";
  if (!fs::exists(source, ec)) {
    c.note("scanner: no family KB TWAIN source in " + c.libDir.string());
    return true;
  }
  if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) != source)
    fs::remove(link, ec);
  if (!fs::exists(fs::symlink_status(link, ec))) {
    fs::create_symlink(source, link, ec);
    if (ec) {
      c.note("scanner: cannot link " + link.string() + ": " + ec.message());
      return false;
    }
  }
  const std::string driverId = plat::Machine::current().programDir().filename().string();
  plat::RegKey devices;
  if (devices.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices") == 0)
    for (const std::string& name : devices.subKeyNames()) {
      plat::RegKey k;
      if (k.open(devices.get(), name, plat::access::kKeyAllAccess) == 0 && !k.readString("RVID"))
        (void)k.writeString("RVID", driverId);  // a device without a key to write to has no driver id
    }
  c.note("scanner: TWAIN source " + link.string());
  return true;
}

}  // namespace

std::vector<LayoutStep> scannerSteps() {
  return {{470, "scanner drivers", scannerDrivers}, {490, "family KB TWAIN source", kbSource}};
}

}  // namespace svmachine
