// The USB part of discovery: the registry of Windows 98/ME, the device-installation queries of
// Windows 2000/XP, and the device id read through a device path.
#include <array>
#include <cstring>
#include <memory>

#include "deviceio.h"
#include "discover_internal.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/registry.h"
#include "plat/setupapi.h"

namespace svdiscover {

namespace {

namespace kernel = plat::kernel;
using plat::RegKey;

constexpr uint32_t kParallelDeviceIdCode = 0x0016000C;
constexpr uint32_t kUsbDeviceIdCode = 0x8000200C;
constexpr uint32_t kDeviceIdAnswerSize = 128;
// A walk of the interfaces that keeps failing before the end of the list gives up here rather
// than looping; no machine has this many.
constexpr uint32_t kMaxInterfaceIndex = 128;

constexpr char kEnum9xUsb[] = "Enum\\USB";
constexpr char kServicesClass[] = "System\\CurrentControlSet\\Services\\Class\\";
constexpr char kUsbDeviceClasses[] =
    "System\\CurrentControlSet\\Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}\\";

bool ok(plat::LSTATUS s) { return s == plat::err::kSuccess; }

std::optional<std::string> readString(const RegKey& key, const char* name, uint32_t size) {
  std::vector<uint8_t> data(size, 0);
  uint32_t type = 0, cb = size;
  if (!ok(plat::RegQueryValueEx(key.get(), name, nullptr, &type, data.data(), &cb)))
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data.data()),
                     strnlen(reinterpret_cast<const char*>(data.data()), cb));
}

std::optional<uint32_t> subKeyCount(const RegKey& key) {
  uint32_t n = 0;
  if (!ok(plat::RegQueryInfoKey(key.get(), nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr)))
    return std::nullopt;
  return n;
}

std::optional<std::string> subKeyName(const RegKey& key, uint32_t index) {
  char name[256];
  uint32_t cch = sizeof name;
  if (!ok(plat::RegEnumKeyEx(key.get(), index, name, &cch, nullptr, nullptr, nullptr, nullptr)))
    return std::nullopt;
  return std::string(name, cch);
}

// What the walk of one instance learnt: the model text, the driver key and the class.
struct Instance {
  std::string name;
  bool vendorClass = false;  // Class "Sorvana": the instance is the device's own function
  std::string modelText;
  std::string driver;
};

// The outcome of examining one instance.
enum class Step { Taken, Next, Fail };

Step examine9xInstance(const DeviceList& list, System system, uint16_t match, const RegKey& device,
                       const std::string& deviceName, const std::string& instanceName, Collector& found,
                       uint16_t* result) {
  RegKey inst;
  if (!ok(inst.open(device.get(), instanceName)))
    return Step::Fail;
  const auto cls = readString(inst, "Class", 256);
  if (!cls)
    return Step::Fail;
  Instance in;
  in.name = instanceName;
  if (*cls == "Sorvana") {
    in.vendorClass = true;
    auto desc = readString(inst, "DeviceDesc", 256);
    if (!desc)
      return Step::Fail;
    in.modelText = *desc;
    in.driver = readString(inst, "Driver", 256).value_or("");
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "%s -> %s\n", deviceName.c_str(), in.modelText.c_str());
  } else {
    // A device with several interfaces: its first interface is the vendor's function.
    RegKey iface;
    if (!ok(iface.open(plat::HKEY_LOCAL_MACHINE, std::string(kEnum9xUsb) + "\\" + deviceName + "&MI_00")))
      return Step::Next;
    bool matched = false;
    for (const std::string& child : iface.subKeyNames()) {
      if (child.find(instanceName) == std::string::npos)
        continue;
      RegKey sub;
      if (!ok(sub.open(iface.get(), child)))
        continue;
      in.modelText = readString(sub, "DeviceDesc", 256).value_or("");
      in.driver = readString(sub, "Driver", 256).value_or("");
      SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "%s : %s -> %s\n", deviceName.c_str(), child.c_str(), in.modelText.c_str());
      matched = true;
      break;
    }
    if (!matched)
      return Step::Next;
  }
  const std::string* model = list.modelIn(in.modelText);
  if (!model) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "%s --> Not Supported Device !\n", in.modelText.c_str());
    return Step::Next;
  }

  std::string path;
  bool connected = false;
  auto createFileName = [&](const std::string& driverKey) {
    RegKey drv;
    if (!driverKey.empty() && ok(drv.open(plat::HKEY_LOCAL_MACHINE, kServicesClass + driverKey)))
      path = readString(drv, "CreateFileName", 256).value_or("");
    return !path.empty();
  };
  if (system == System::Win98First) {
    if (in.vendorClass)
      SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "Driver = %s\n", in.driver.c_str());
    connected = createFileName(in.driver);
  } else {
    const auto symbolic = readString(inst, "SymbolicName", 256);
    if (symbolic && symbolic->size() > 12) {
      const std::string key = kUsbDeviceClasses + ("##.#" + symbolic->substr(12));
      RegKey control;
      if (ok(control.open(plat::HKEY_LOCAL_MACHINE, key + "\\#\\Control")) &&
          control.readDword("Linked").value_or(0) == 1) {
        if (in.vendorClass) {
          RegKey link;
          if (ok(link.open(plat::HKEY_LOCAL_MACHINE, key + "\\#")))
            path = readString(link, "SymbolicLink", 256).value_or("");
          connected = !path.empty();
        } else {
          connected = createFileName(in.driver);
        }
      }
    }
  }
  if (!connected) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "!!!!!   This Device is not Connected  !!!!!\n");
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "\n");
    return Step::Next;
  }
  SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "--> Connection Check OK!\n");
  const auto type = list.deviceType(*model);
  if (!type)
    return Step::Next;
  Record r{kInterfaceUsb, "USB", *model, "", *type};
  if (match == kMatchDeviceId) {
    const auto id = deviceIdThroughPath(path);
    if (!id)
      return Step::Next;
    if (id->find(*model) == std::string::npos) {
      SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "!!!!! ModelName & DeviceID Matching Failed !!!!!\n");
      return Step::Next;
    }
    r.deviceId = *id;
  } else if (match != kMatchDescription) {
    *result = kBadArgument;
    return Step::Next;
  }
  found.add(std::move(r));
  return Step::Taken;
}

}  // namespace

std::optional<std::string> deviceIdThroughPath(const std::string& path) {
  SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, ">>> GetDeviceId CALL >>>\n");
  const bool parallel = path.rfind("LPT", 0) == 0 || path.rfind("lpt", 0) == 0;
  // A parallel port is named as the kernel knows it.
  deviceio::DeviceFile h(parallel ? portDevicePath(path) : path, deviceio::kGenericRead | deviceio::kGenericWrite,
                         deviceio::kShareRead | deviceio::kShareWrite, 0);
  if (!h) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "OpenPort..ERROR END\n");
    return std::nullopt;
  }
  // The USB request's input: 0, the output size, the output's address and 4 reserved bytes.
  // The output crosses to the driver as the request's own output buffer, so the address field
  // stays 0.
  std::array<uint8_t, 16> in{};
  plat::storeLe32(in, 4, kDeviceIdAnswerSize);
  std::array<uint8_t, kDeviceIdAnswerSize> out{};
  uint32_t returned = 0;
  const bool done =
      parallel
          ? kernel::deviceIoControl(h.get(), kParallelDeviceIdCode, nullptr, 0, out.data(), out.size(), &returned)
          : kernel::deviceIoControl(h.get(), kUsbDeviceIdCode, in.data(), in.size(), out.data(), out.size(), &returned);
  h.close();
  if (!done || returned == 0) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "DeviceIoControl CALL GetDeviceId() Error return.\n");
    return std::nullopt;
  }
  std::string text = deviceIdText(out.data(), std::min<uint32_t>(returned, out.size()));
  SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "DeviceID = %s\n", text.c_str());
  return text;
}

uint16_t enumerateUsb9x(const DeviceList& list, System system, uint16_t match, Collector& found) {
  RegKey usb;
  if (!ok(usb.open(plat::HKEY_LOCAL_MACHINE, kEnum9xUsb)))
    return kFailed;
  const auto devices = subKeyCount(usb);
  if (!devices)
    return kFailed;
  uint16_t result = kOk;
  for (uint32_t i = 0; i < *devices && !found.full(); ++i) {
    const auto name = subKeyName(usb, i);
    if (!name)
      return kOk;
    if (name->find("MI_0") != std::string::npos || name->find("mi_0") != std::string::npos ||
        name->find("Mi_0") != std::string::npos)
      continue;
    RegKey device;
    if (!ok(device.open(usb.get(), *name)))
      continue;
    const auto instances = subKeyCount(device);
    if (!instances)
      return kFailed;
    if (!plat::startsWithNoCase(*name, "VID_5A1C&PID_7C"))
      continue;
    for (uint32_t k = 0; k < *instances; ++k) {
      const auto inst = subKeyName(device, k);
      if (!inst)
        break;
      const Step s = examine9xInstance(list, system, match, device, *name, *inst, found, &result);
      if (s == Step::Fail)
        return kFailed;
      if (s == Step::Taken)
        break;
    }
  }
  return result;
}

uint16_t enumerateUsbSetupApi(const DeviceList& list, uint16_t match, Collector& found) {
  for (uint32_t index = 0; index < kMaxInterfaceIndex && !found.full(); ++index) {
    SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, ">>> GetUSBDeviceList_2kXP CALL GetUSBDevicePath() >>>\n");
    plat::HDEVINFO info = SetupDiGetClassDevsA(&plat::kImageClassGuid, nullptr, nullptr,
                                               plat::digcf::kPresent | plat::digcf::kDeviceInterface);
    if (info == plat::kInvalidDevInfo)
      return kFailed;
    plat::SpDeviceInterfaceData data;
    std::string path;
    bool end = false, usable = false;
    if (!SetupDiEnumDeviceInterfaces(info, nullptr, &plat::kImageClassGuid, index, &data)) {
      end = plat::lastError() == plat::err::kNoMoreItems;
    } else {
      uint32_t size = 0;
      SetupDiGetDeviceInterfaceDetailA(info, &data, nullptr, 0, &size, nullptr);
      if (size >= plat::kDeviceInterfaceDetailFixedSize && size < 65536) {
        std::vector<uint8_t> block(size, 0);
        auto* detail = reinterpret_cast<plat::SpDeviceInterfaceDetailDataA*>(block.data());
        detail->cbSize = plat::kDeviceInterfaceDetailFixedSize;
        if (SetupDiGetDeviceInterfaceDetailA(info, &data, detail, size, nullptr, nullptr)) {
          const size_t room = size - offsetof(plat::SpDeviceInterfaceDetailDataA, devicePath);
          path.assign(detail->devicePath, strnlen(detail->devicePath, room));
          usable = true;
          SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "Symboliclink = %s\n", path.c_str());
        }
      }
    }
    SetupDiDestroyDeviceInfoList(info);
    if (end) {
      SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, " <<<<<   NO MORE DEVICES!   <<<<<\n");
      return kOk;
    }
    // An interface that cannot be read, or an enumeration step that failed before the end of
    // the list, is passed over; the index moves on so that no device is reported twice.
    if (!usable)
      continue;

    Record r{kInterfaceUsb, "USB", "", "", 0};
    if (match == kMatchDeviceId) {
      const auto id = deviceIdThroughPath(path);
      if (!id)
        continue;
      const std::string* model = list.modelIn(*id);
      if (!model) {
        SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "--> Not Supported Device !\n");
        continue;
      }
      r.modelName = *model;
      r.deviceId = *id;
    } else {
      // The instance id from the path: from its fifth character up to the '#' before '{', with
      // the other '#' turned into '\'.
      const size_t brace = path.find("#{");
      if (path.size() < 5 || brace == std::string::npos || brace < 4)
        continue;
      std::string instance = path.substr(4, brace - 4);
      for (char& c : instance)
        if (c == '#')
          c = '\\';
      SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "DeviceInstance = %s\n", instance.c_str());
      RegKey key;
      if (!ok(key.open(plat::HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Enum\\" + instance)))
        continue;
      const auto desc = readString(key, "DeviceDesc", 256);
      if (!desc)
        continue;
      const std::string* model = list.modelIn(*desc);
      if (!model) {
        SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "%s -> Not Supported Device!\n", desc->c_str());
        continue;
      }
      r.modelName = *model;
      SV_TRACE(SVBASE_TRACE_SVDISCOVER, 2, "     ModelName =%s\n", r.modelName.c_str());
    }
    const auto type = list.deviceType(r.modelName);
    if (!type)
      continue;
    r.deviceType = *type;
    found.add(std::move(r));
  }
  return kOk;
}

}  // namespace svdiscover
