// The USB attachments of hardware.ini and the registry entries that plug and play would have
// made for them on Windows 2000/XP and on Windows 98/ME.
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/setupapi.h"
#include "usb_registry.h"

namespace plat {

namespace {

using usbreg::deleteTree;
using usbreg::kParentIdValue;

// Turns the USB sections of hardware.ini into attachments and writes the registry keys that the
// device queries read. Reading drops sections that cannot be attached, so the lay-out code can
// count on a known type and a usable serial. A lay-out clears the old keys first, reads the file
// again and writes the NT or the 9x form by the machine's Windows version. Hardware id, instance
// id and device path build on one another, and key names are derived from them. Plugging or
// unplugging later changes just the Linked value of the interface keys.
constexpr unsigned kMaxUsbSections = 8;
constexpr char kVendorPrefix[] = "USB\\VID_5A1C&PID_";

// The product part of the hardware id by device type; the types of devices with several
// interfaces name their first interface.
struct ProductRow {
  uint16_t deviceType;
  const char* product;
  // True adds "&MI_00" to the hardware id and makes the lay-out write a parent device as well as
  // the interface.
  bool composite;
};
constexpr ProductRow kProducts[] = {
    {22, "7C40", false}, {23, "7C41", false}, {24, "7C42", false},
    {25, "7C4D", true},  {26, "7C4E", true},  {27, "7C4F", true},
};

// The result points into the constant table and is null for a type not listed; reading uses that
// null to drop the section.
const ProductRow* productOf(uint16_t deviceType) {
  for (const ProductRow& r : kProducts)
    if (r.deviceType == deviceType)
      return &r;
  return nullptr;
}

// The serial becomes part of key names and of a device file name, so it may hold only letters,
// digits, '&' and '_'.
bool validSerial(const std::string& s) {
  if (s.empty() || s.size() > 64)
    return false;
  // The cast matters: isalnum is undefined for negative values, which a plain char above 127 can
  // be. A backslash would split a key name, and '#' separates the parts of a device path.
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '&' && c != '_')
      return false;
  return true;
}

std::string profile(const std::string& file, const std::string& section, const char* key) {
  // A missing key and an empty one both give an empty string, and a value is cut at 511
  // characters.
  char out[512];
  GetPrivateProfileString(section.c_str(), key, "", out, sizeof out, file.c_str());
  return out;
}

constexpr char kNtEnum[] = "SYSTEM\\CurrentControlSet\\Enum\\USB";
constexpr char k9xEnum[] = "Enum\\USB";
constexpr char k9xClass[] = "System\\CurrentControlSet\\Services\\Class\\Sorvana";
constexpr char k9xDeviceClasses[] = "System\\CurrentControlSet\\Control\\DeviceClasses\\";

// Removes what an earlier lay-out made: the vendor's enumeration keys, the 9x driver class and
// the vendor's interface keys.
bool clearEntries() {
  // Both families' roots are cleared whatever Windows the machine runs now, so entries of another
  // version do not linger. A root that is not there is passed over.
  for (const char* root : {kNtEnum, k9xEnum}) {
    RegKey key;
    if (key.open(HKEY_LOCAL_MACHINE, root, access::kKeyAllAccess) != err::kSuccess)
      continue;
    // The match looks inside the name and ignores case, since interface keys carry the id in the
    // middle and enumeration keys at the start.
    for (const std::string& name : key.subKeyNames())
      if (findNoCase(name, "VID_5A1C&PID_") != std::string::npos && !deleteTree(key.get(), name))
        return false;
  }
  if (!deleteTree(HKEY_LOCAL_MACHINE, k9xClass))
    return false;
  // Registry key names ignore case, so these paths also reach the interface keys written for 9x,
  // whose path is spelled "System".
  for (const Guid& g : {kImageClassGuid, kUsbDeviceInterfaceGuid}) {
    RegKey key;
    if (key.open(HKEY_LOCAL_MACHINE, usbreg::deviceClassesKey(g), access::kKeyAllAccess) != err::kSuccess)
      continue;
    for (const std::string& name : key.subKeyNames())
      if (findNoCase(name, "VID_5A1C&PID_") != std::string::npos && !deleteTree(key.get(), name))
        return false;
  }
  return true;
}

bool ok(LSTATUS s) { return s == err::kSuccess; }

// An interface key: "DeviceInstance", "#\SymbolicLink" and "#\Control\Linked".
bool writeInterface(const std::string& classKey, const std::string& name, const std::string& instance,
                    const std::string& link, bool linked) {
  // Each key is created below the handle of the one before, so the order of the chain is fixed,
  // and the first failure stops it. Keys already written then stay until the next lay-out clears
  // them.
  RegKey iface, hash, control;
  return ok(iface.create(HKEY_LOCAL_MACHINE, classKey + "\\" + name)) &&
         ok(iface.writeString("DeviceInstance", instance)) && ok(hash.create(iface.get(), "#")) &&
         ok(hash.writeString("SymbolicLink", link)) && ok(control.create(hash.get(), "Control")) &&
         ok(control.writeDword("Linked", linked ? 1 : 0));
}

// The interface key's name: "##.#" and the device's file name after its "\\.\".
std::string interfaceKeyName(const std::string& fileName) { return "##.#" + fileName.substr(4); }

bool layOutNt(const UsbAttachment& d, unsigned index) {
  // The pointer is used without a test, so the caller must pass an attachment whose type is in the
  // table, as readUsbAttachments does.
  const ProductRow* p = productOf(d.deviceType);
  const std::string device = std::string("VID_5A1C&PID_") + p->product;
  char driver[64];
  // The index is the position among the attached devices, not the section number: if USB4 is the
  // only one attached, its driver key ends in \0000.
  std::snprintf(driver, sizeof driver, "%s\\%04u", guidText(kImageClassGuid).c_str(), index);
  // The parent stands under the id without "&MI_00" and has the same serial. The ParentId value
  // written further down ties the interface to it.
  if (p->composite) {
    RegKey parent;
    if (!ok(parent.create(HKEY_LOCAL_MACHINE, std::string(kNtEnum) + "\\" + device + "\\" + d.serial)) ||
        !ok(parent.writeString("DeviceDesc", "USB Composite Device")) || !ok(parent.writeString("Class", "USB")))
      return false;
  }
  RegKey inst;
  // The root key's path already ends in USB, so that part must not appear twice.
  const std::string sub = d.instanceId().substr(4);  // below "USB\"
  if (!ok(inst.create(HKEY_LOCAL_MACHINE, std::string(kNtEnum) + "\\" + sub)) ||
      !ok(inst.writeString("DeviceDesc", d.descriptionText())) || !ok(inst.writeString("Class", "Image")) ||
      !ok(inst.writeString("ClassGUID", guidText(kImageClassGuid))) || !ok(inst.writeString("Mfg", d.manufacturer)) ||
      !ok(inst.writeString("Driver", driver)) || !ok(inst.writeMultiString("HardwareID", {d.hardwareId()})))
    return false;
  if (p->composite && !ok(inst.writeString(kParentIdValue, "USB\\" + device + "\\" + d.serial)))
    return false;
  return writeInterface(usbreg::deviceClassesKey(kImageClassGuid), interfaceKeyName(d.devicePath()), d.instanceId(),
                        d.devicePath(), d.plugged);
}

bool layOut9x(const UsbAttachment& d, unsigned index) {
  const ProductRow* p = productOf(d.deviceType);
  const std::string device = std::string("VID_5A1C&PID_") + p->product;
  char driver[32];
  std::snprintf(driver, sizeof driver, "Sorvana\\%04u", index);
  // "SymbolicName" names the USB device interface; its interface key is found from the 13th
  // character on, after "\DosDevices\".
  const std::string usbLink = "USB#" + device + "#" + d.serial + "#" + guidText(kUsbDeviceInterfaceGuid, false);
  const std::string symbolicName = "\\DosDevices\\" + usbLink;

  RegKey inst;
  if (!ok(inst.create(HKEY_LOCAL_MACHINE, std::string(k9xEnum) + "\\" + device + "\\" + d.serial)) ||
      !ok(inst.writeString("SymbolicName", symbolicName)) || !ok(inst.writeString("Mfg", d.manufacturer)) ||
      !ok(inst.writeMultiString("HardwareID", {d.hardwareId()})))
    return false;
  // On 9x the device's own key becomes the plain USB parent, and the class and driver move to the
  // interface's key, whose serial gets "&0" added: TVX0001 gives
  // VID_5A1C&PID_7C4D&MI_00\TVX0001&0. A simple device keeps everything in one key.
  if (p->composite) {
    RegKey iface;
    if (!ok(inst.writeString("Class", "USB")) || !ok(inst.writeString("DeviceDesc", "USB Composite Device")) ||
        !ok(iface.create(HKEY_LOCAL_MACHINE, std::string(k9xEnum) + "\\" + device + "&MI_00\\" + d.serial + "&0")) ||
        !ok(iface.writeString("Class", "Sorvana")) || !ok(iface.writeString("DeviceDesc", d.descriptionText())) ||
        !ok(iface.writeString("Driver", driver)) ||
        !ok(iface.writeString(kParentIdValue, "USB\\" + device + "\\" + d.serial)))
      return false;
  } else if (!ok(inst.writeString("Class", "Sorvana")) || !ok(inst.writeString("DeviceDesc", d.descriptionText())) ||
             !ok(inst.writeString("Driver", driver))) {
    return false;
  }
  RegKey drv;
  // Here the driver key itself is written, unlike on NT. CreateFileName holds the path under which
  // the device is opened.
  if (!ok(drv.create(HKEY_LOCAL_MACHINE, std::string("System\\CurrentControlSet\\Services\\Class\\") + driver)) ||
      !ok(drv.writeString("MatchingDeviceId", d.hardwareId())) ||
      !ok(drv.writeString("CreateFileName", d.devicePath())) || !ok(drv.writeString("DriverDesc", d.descriptionText())))
    return false;
  // The key is named for the USB interface class and points to the device's own key, even for a
  // composite one, but its symbolic link is the image-class path.
  return writeInterface(std::string(k9xDeviceClasses) + guidText(kUsbDeviceInterfaceGuid, false), "##.#" + usbLink,
                        "USB\\" + device + "\\" + d.serial, d.devicePath(), d.plugged);
}

}  // namespace

namespace usbreg {

bool deleteTree(HKEY parent, const std::string& path) {
  RegKey key;
  if (key.open(parent, path, access::kKeyAllAccess) != err::kSuccess)
    return true;
  // Children go first, because RegDeleteKey on the NT family refuses a key that still has subkeys.
  // The key's own handle is closed before the key is deleted through its parent.
  for (const std::string& child : key.subKeyNames())
    if (!deleteTree(key.get(), child))
      return false;
  key.close();
  return RegDeleteKey(parent, path.c_str()) == err::kSuccess;
}
std::string deviceClassesKey(const Guid& classGuid) {
  return "SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + guidText(classGuid, false);
}
}  // namespace usbreg

std::string UsbAttachment::descriptionText() const {
  return description.empty() ? manufacturer + " " + model : description;
}

std::string UsbAttachment::hardwareId() const {
  const ProductRow* p = productOf(deviceType);
  // An unknown type gives an empty id, which in turn makes the instance id and the device path
  // empty.
  if (!p)
    return {};
  // Type 25 gives USB\VID_5A1C&PID_7C4D&MI_00 and type 22 gives USB\VID_5A1C&PID_7C40.
  return std::string(kVendorPrefix) + p->product + (p->composite ? "&MI_00" : "");
}

std::string UsbAttachment::instanceId() const {
  const std::string hw = hardwareId();
  return hw.empty() ? std::string() : hw + "\\" + serial;
}

std::string UsbAttachment::devicePath() const {
  std::string id = instanceId();
  if (id.empty())
    return {};
  for (char& c : id)
    if (c == '\\')
      c = '#';
  return "\\\\.\\" + toLowerAscii(id) + "#" + guidText(kImageClassGuid, false);
}

std::vector<UsbAttachment> readUsbAttachments(const std::filesystem::path& hardwareIni) {
  std::vector<UsbAttachment> out;
  std::error_code ec;
  // No file means no devices, which is not an error.
  if (!std::filesystem::exists(hardwareIni, ec))
    return out;
  // The path is made absolute because the profile functions look for a bare file name in the
  // Windows directory.
  const std::string file = std::filesystem::absolute(hardwareIni, ec).string();
  for (unsigned n = 1; n <= kMaxUsbSections; ++n) {
    const std::string section = "USB" + std::to_string(n);
    UsbAttachment d;
    d.number = n;
    // The model decides whether a section exists. A gap does not end the loop, so USB1 and USB4
    // can stand alone.
    d.model = profile(file, section, "Model");
    if (d.model.empty())
      continue;
    // An absent value leaves the manufacturer that the structure starts with.
    if (auto v = profile(file, section, "Manufacturer"); !v.empty())
      d.manufacturer = v;
    d.deviceId = profile(file, section, "DeviceId");
    d.description = profile(file, section, "Description");
    d.deviceType = static_cast<uint16_t>(GetPrivateProfileInt(section.c_str(), "DeviceType", 22, file.c_str()));
    char serial[16];
    // The default serial comes from the section number, so a device keeps its identity when other
    // sections come or go: USB2 is TVX0002.
    std::snprintf(serial, sizeof serial, "TVX%04u", n);
    d.serial = profile(file, section, "Serial");
    if (d.serial.empty())
      d.serial = serial;
    const std::string plugged = toLowerAscii(profile(file, section, "Plugged"));
    // An absent value, or one other than these three, counts as plugged in.
    d.plugged = !(plugged == "0" || plugged == "no" || plugged == "false");
    // A section whose device type has no product id, or whose serial cannot be part of a name,
    // attaches nothing.
    if (!productOf(d.deviceType) || !validSerial(d.serial))
      continue;
    out.push_back(std::move(d));
  }
  return out;
}

bool layOutUsbDeviceRegistry() {
  const Machine& machine = Machine::current();
  const WindowsVersion v = machine.windowsVersion();
  // Clearing comes first and also happens when the file lists no devices, so detached ones
  // disappear.
  if (!clearEntries())
    return false;
  const auto devices = readUsbAttachments(machine.hardwareIni());
  for (unsigned i = 0; i < devices.size(); ++i) {
    bool done = true;
    // An NT version other than 5.x gets no entries, and the lay-out still succeeds.
    if (v.isNT() && v.major == 5)
      done = layOutNt(devices[i], i);
    else if (!v.isNT())
      done = layOut9x(devices[i], i);
    if (!done)
      return false;
  }
  return true;
}

bool setUsbDeviceLinked(const UsbAttachment& d, bool linked) {
  bool found = false;
  auto set = [&](const std::string& key) {
    RegKey control;
    // A missing key is not a failure, because a lay-out writes the interface keys of one Windows
    // family. The found flag makes sure that at least one of the two was there.
    if (control.open(HKEY_LOCAL_MACHINE, key + "\\#\\Control", access::kKeyAllAccess) != err::kSuccess)
      return true;
    found = true;
    return control.writeDword("Linked", linked ? 1 : 0) == err::kSuccess;
  };
  const ProductRow* p = productOf(d.deviceType);
  if (!p)
    return false;
  const std::string usbLink =
      std::string("USB#VID_5A1C&PID_") + p->product + "#" + d.serial + "#" + guidText(kUsbDeviceInterfaceGuid, false);
  // The first call covers the NT family and the second 9x. The second runs unless writing the
  // first fails.
  const bool written =
      set(usbreg::deviceClassesKey(kImageClassGuid) + "\\" + interfaceKeyName(d.devicePath())) &&
      set(std::string(k9xDeviceClasses) + guidText(kUsbDeviceInterfaceGuid, false) + "\\##.#" + usbLink);
  return written && found;
}

}  // namespace plat
