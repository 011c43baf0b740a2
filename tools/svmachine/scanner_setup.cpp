// The scanner stacks' lay-out step: the test drivers in the folders their stacks load from.
#include "scanner_setup.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "plat/com.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/sti_devices.h"
#include "plat/twain.h"
#include "qxkawud.h"

namespace fs = std::filesystem;

namespace svmachine {

namespace {

// The class of the test scanner driver (platform/wia/testdriver).
constexpr plat::com::CLSID kTestScanner = {
    0x5C0A7E31, 0x9B42, 0x4D6E, {0xA1, 0xF3, 0x27, 0xC8, 0xE0, 0x4B, 0x6D, 0x19}};

enum class SourceLink { kNoSource, kLinked, kFailed };

// A built TWAIN source linked into the machine's source folder, a stale link replaced; `what`
// names it in the note when the build has none.
SourceLink linkSource(LayoutContext& c, const std::string& file, std::string_view what) {
  std::error_code ec;
  const fs::path source = c.libDir / file, link = fs::path(plat::twain::sourceFolder()) / file;
  if (!fs::exists(source, ec)) {
    c.note("scanner: no " + std::string(what) + " TWAIN source in " + c.libDir.string());
    return SourceLink::kNoSource;
  }
  if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) != source)
    fs::remove(link, ec);
  if (!fs::exists(fs::symlink_status(link, ec))) {
    fs::create_symlink(source, link, ec);
    if (ec) {
      c.note("scanner: cannot link " + link.string() + ": " + ec.message());
      return SourceLink::kFailed;
    }
  }
  return SourceLink::kLinked;
}

bool scannerDrivers(LayoutContext& c) {
  std::error_code ec;
  const fs::path folder = plat::twain::sourceFolder();
  fs::create_directories(folder, ec);
  const fs::path link = folder / "svtestsource.ds";
  if (const SourceLink linked = linkSource(c, "svtestsource.ds", "test"); linked != SourceLink::kLinked)
    return linked == SourceLink::kNoSource;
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

bool servedByKbusd(std::string_view model);

// The family KB TWAIN source beside the test source, and the driver id of the devices KBUSD
// serves (a key without a model may be one): KBUSD, which the source loads from the program
// folder, finds its device by the name of the folder it was loaded from ("RVID" of the device's
// key; a value there stays). Another model's device gets none, so that KBUSD never takes it for
// its own.
bool kbSource(LayoutContext& c) {
  if (const SourceLink linked = linkSource(c, "svtwainkb.ds", "family KB"); linked != SourceLink::kLinked)
    return linked == SourceLink::kNoSource;
  const std::string driverId = plat::Machine::current().programDir().filename().string();
  plat::RegKey devices;
  if (devices.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices") == 0)
    for (const std::string& name : devices.subKeyNames()) {
      plat::RegKey k;
      if (k.open(devices.get(), name, plat::access::kKeyAllAccess) != 0 || k.readString("RVID"))
        continue;  // a device without a key to write to has no driver id
      const std::string model = k.readString("MDL").value_or("");
      if (model.empty() || servedByKbusd(model))
        (void)k.writeString("RVID", driverId);
    }
  c.note("scanner: TWAIN source " + (fs::path(plat::twain::sourceFolder()) / "svtwainkb.ds").string());
  return true;
}

// The models of the simulated devices that a still-image driver of the suite serves, by the name
// the device server knows them by, with the driver class of each and the library that serves it.
// QXKAWUD's families open their device by a fixed name; KBUSD, whose one class is the class of
// QXKAWUD's family QX-KB, finds its device by the driver id ("RVID") and serves the family KB
// devices by their registered model.
constexpr char kQxkawud[] = "qxkawud.dll";
constexpr char kFlatbedQ320[] = "Sorvana Q320";
constexpr char kKbusd[] = "KBUSD.DLL";
struct ServedModel {
  const char* model;
  plat::com::CLSID usdClass;
  const char* library;
};
constexpr ServedModel kServedModels[] = {
    {"Sorvana Q480", qxkawud::CLSID_QXKD, kQxkawud},
    {"Sorvana Q220", qxkawud::CLSID_QXKB, kQxkawud},
    {"Sorvana Q210", qxkawud::CLSID_QXKC, kQxkawud},
    {"SV-5100", qxkawud::CLSID_QXKB, kKbusd},
};
constexpr plat::com::CLSID kDriverClasses[] = {
    qxkawud::CLSID_Q310, qxkawud::CLSID_Q320,  qxkawud::CLSID_QXKB,  qxkawud::CLSID_QXKC,
    qxkawud::CLSID_QXKD, qxkawud::CLSID_QXKB2, qxkawud::CLSID_QXKC2, qxkawud::CLSID_QXKA,
};

const ServedModel* servedModel(std::string_view model) {
  for (const ServedModel& m : kServedModels)
    if (model == m.model)
      return &m;
  return nullptr;
}

bool servedByKbusd(std::string_view model) {
  const ServedModel* m = servedModel(model);
  return m && m->library == kKbusd;
}

bool registerClass(const plat::com::CLSID& clsid, const char* library) {
  plat::RegKey cls;
  return cls.create(plat::HKEY_CLASSES_ROOT, "CLSID\\" + plat::com::guidToString(clsid) + "\\InprocServer32") == 0 &&
         cls.writeString("", library) == 0 && cls.writeString("ThreadingModel", "Both") == 0;
}

// The device's key as the still-image installation leaves it: the model and port (kept when
// there) and its scanner source, the model's TWAIN form, written only when missing.
bool writeDeviceKey(const std::string& key, const std::string& model, const char* port) {
  plat::RegKey k;
  const std::string path = std::string("SOFTWARE\\Tarvex\\Sorvana4\\Devices\\") + key;
  if (k.open(plat::HKEY_LOCAL_MACHINE, path, plat::access::kKeyAllAccess) != 0 &&
      k.create(plat::HKEY_LOCAL_MACHINE, path) != 0)
    return false;
  const std::pair<const char*, std::string> values[] = {
      {"MDL", model}, {"Port", port}, {"ScanDriver", model + "-Twain"}};
  for (const auto& [name, value] : values)
    if (!k.readString(name) && k.writeString(name, value) != 0)
      return false;
  return true;
}

// The WIA driver's option key of a device (HKLM Software\Tarvex\Sorvana4\WIA\1.0\Devices\<key>),
// from which its scans read their enhancement switches; made empty when missing (every switch
// then reads as off), its values left as they are.
bool writeWiaOptionKey(const std::string& key) {
  plat::RegKey k;
  return k.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\" + key) == 0;
}

// The suite's still-image drivers: QXKAWUD's classes in HKCR as its installation leaves them (the
// family KB class goes to KBUSD when a device it serves is there), and each device of
// hardware.ini whose model a driver serves installed on the image class's next key (0001, ...)
// with the library that serves its model, which makes its driver whatever HKCR names (QXKAWUD's
// family QX-KB and KBUSD share one class id),
// joined to the device key that `run` gives the device (T1, T2, ... in the order of the ports),
// which names its scanner source. The device's TWAIN source name ("TwainDS", in its WIA form) is
// written only when missing.
bool suiteScannerDriver(LayoutContext& c) {
  std::error_code ec;
  if (!fs::exists(c.libDir / "libqxkawud.so", ec)) {
    c.note("scanner: no still-image driver libqxkawud.so in " + c.libDir.string());
    return true;
  }
  struct Port {
    const char* port;
    std::string model;
  };
  std::vector<Port> ports;
  bool kbusdServes = false;
  const std::string ini = c.machine.hardwareIni().string();
  for (const char* port : {"LPT1", "LPT2", "LPT3", "USB1", "USB2"}) {
    char model[64] = {};
    plat::GetPrivateProfileString(port, "Model", "", model, sizeof model, ini.c_str());
    if (!model[0])
      continue;
    ports.push_back({port, model});
    const ServedModel* served = servedModel(model);
    kbusdServes = kbusdServes || (served && served->library == kKbusd && fs::exists(c.libDir / "libkbusd.so", ec));
  }
  for (const plat::com::CLSID& clsid : kDriverClasses) {
    const bool kb = kbusdServes && clsid == qxkawud::CLSID_QXKB;
    if (!registerClass(clsid, kb ? kKbusd : kQxkawud)) {
      c.note("scanner: the still-image driver cannot be registered");
      return false;
    }
  }
  int deviceKey = 0, imageKey = 0;
  for (const Port& p : ports) {
    std::string key = "T";  // built in place: GCC 12 warns on a literal joined to a temporary
    key += std::to_string(++deviceKey);
    const ServedModel* served = servedModel(p.model);
    if (!served || (served->library == kKbusd && !kbusdServes))
      continue;
    char image[16];
    std::snprintf(image, sizeof image, "%04d", ++imageKey);
    plat::RegKey data;
    if (!plat::sti::installDevice(image, served->usdClass, p.model, p.port, true, served->library) ||
        data.open(plat::HKEY_LOCAL_MACHINE, std::string(plat::sti::kImageClassKey) + "\\" + image + "\\DeviceData",
                  plat::access::kKeyAllAccess) != 0 ||
        data.writeString("DeviceKey", key) != 0 ||
        (!data.readString("TwainDS") && data.writeString("TwainDS", "WIA-" + p.model) != 0) ||
        !writeDeviceKey(key, p.model, p.port)) {
      c.note("scanner: the still-image device of " + std::string(p.port) + " cannot be installed");
      return false;
    }
    if (served->library == kQxkawud && !writeWiaOptionKey(key)) {
      c.note("scanner: the WIA options of " + key + " cannot be written");
      return false;
    }
    c.note("scanner: " + p.model + " on " + p.port + " (device key " + key + ", " + served->library + ") HKLM\\" +
           plat::sti::kImageClassKey + "\\" + image);
  }
  // The flatbed scanners of hardware.ini ([SCANNER1] ...), which the kernel host puts behind the
  // still-image USB scanner driver in section order: QXKAWUD's Q320 class on its USB port.
  int usbScanner = 0;
  for (int n = 1; n <= 4; ++n) {
    char model[64] = {};
    const std::string section = "SCANNER" + std::to_string(n);
    plat::GetPrivateProfileString(section.c_str(), "Model", "", model, sizeof model, ini.c_str());
    if (std::string_view(model) != kFlatbedQ320)
      continue;
    char image[16];
    std::snprintf(image, sizeof image, "%04d", ++imageKey);
    const std::string port = "\\\\.\\Usbscan" + std::to_string(usbScanner++);
    std::string key = "T";
    key += std::to_string(++deviceKey);
    plat::RegKey data;
    if (!plat::sti::installDevice(image, qxkawud::CLSID_Q320, model, port, true, kQxkawud) ||
        data.open(plat::HKEY_LOCAL_MACHINE, std::string(plat::sti::kImageClassKey) + "\\" + image + "\\DeviceData",
                  plat::access::kKeyAllAccess) != 0 ||
        data.writeString("DeviceKey", key) != 0 || !writeWiaOptionKey(key)) {
      c.note("scanner: the flatbed of " + section + " cannot be installed");
      return false;
    }
    c.note("scanner: " + std::string(model) + " on " + port + " (device key " + key + ", " + kQxkawud + ") HKLM\\" +
           plat::sti::kImageClassKey + "\\" + image);
  }
  return true;
}

}  // namespace

std::vector<LayoutStep> scannerSteps() {
  return {{470, "scanner drivers", scannerDrivers},
          {475, "still-image driver", suiteScannerDriver},
          {490, "family KB TWAIN source", kbSource}};
}

}  // namespace svmachine
