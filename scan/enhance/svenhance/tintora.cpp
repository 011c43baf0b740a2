// CS_Tintora: colour matching of scanned lines from the scanner's profile into the monitor's or
// the one the system gives the device, with the profiles chosen by the device's registry values.
#include <cstring>
#include <memory>
#include <new>

#include "colour_engine.h"
#include "enhance_internal.h"
#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "regvalues.h"

namespace enhance {
namespace {

using colour::fourCc;
using colour::ProfileRef;

constexpr uint32_t kOk = 0, kOpenFailed = 1, kNoTransform = 2, kBadKind = 3, kNoProfile = 4, kMatchFailed = 5;
constexpr char kSystemSrgb[] = "sRGB Color Space Profile.icm";

// The monitor profile last chosen, for the whole process.
uint32_t g_lastMonitorProfile = 0;

std::string textOf(regvalues::RegistryValue* v, size_t limit) {
  if (!v || !v->GetData() || v->isEmpty())
    return {};
  const auto* d = reinterpret_cast<const char*>(v->GetData());
  return std::string(d, strnlen(d, std::min<size_t>(v->GetLength(), limit)));
}

class Tintora final : public CSTintora {
 public:
  uint32_t Open(const char* deviceKey, const char* deviceName, uint32_t flag) override {
    return plat::guardExport(kOpenFailed, [&] { return open(deviceKey, deviceName, flag); });
  }
  uint32_t CreateTransform(int32_t outputKind, int32_t inputKind, uint32_t flag) override {
    return plat::guardExport(kNoTransform, [&] { return createTransform(outputKind, inputKind, flag); });
  }
  uint32_t MatchLine(uint8_t* line, uint32_t pixels, uint32_t bytesPerLine, uint32_t bits) override {
    return plat::guardExport(kMatchFailed, [&] { return matchLine(line, pixels, bytesPerLine, bits); });
  }
  uint32_t DisposeTransform() override {
    m_transform.reset();
    return kOk;
  }
  uint32_t Close() override {
    m_transform.reset();
    m_open = false;
    return kOk;
  }

 private:
  uint32_t open(const char* deviceKey, const char* deviceName, uint32_t flag) {
    if (!deviceKey)
      return kOpenFailed;
    if (m_options.LoadDevice(deviceKey, plat::HKEY_LOCAL_MACHINE) != 0)
      return kOpenFailed;
    m_productId = textOf(m_options.Get("ProductId"), 19);
    if (m_productId == regvalues::kEmpty)
      m_productId.clear();
    while (!m_productId.empty() && m_productId.back() == ' ')
      m_productId.pop_back();
    m_system = systemColourManagement();
    if (m_system && deviceName)
      m_deviceName.assign(deviceName, strnlen(deviceName, 127));
    m_flag = flag;
    m_open = true;
    return kOk;
  }

  // On for NT 5.0 and later and for 9x 4.10 and later, when the device's STI value is 1.
  bool systemColourManagement() const {
    const plat::WindowsVersion v = plat::Machine::current().windowsVersion();
    const bool capable = v.isNT() ? v.major >= 5 : (v.major > 4 || (v.major == 4 && v.minor >= 10));
    if (!capable || m_productId.empty())
      return false;
    plat::RegKey sti;
    if (sti.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\WIA\\STI") != 0)
      return false;
    return sti.readDword(m_productId.c_str()) == 1u;
  }

  std::string colourDirectory() const {
    return (plat::Machine::current().systemDir() / "spool" / "drivers" / "color").string();
  }
  // The folder the profiles are searched in besides the engine's own.
  std::string profileFolder() const {
    return m_system ? colourDirectory() : (plat::Machine::current().programDir() / "Color").string();
  }

  std::optional<ProfileRef> monitorProfile(uint32_t id, const std::string& description) {
    for (uint32_t i = 0;; ++i) {
      std::optional<ProfileRef> p = colour::findProfile(colour::kMonitor, colour::kAny, id, i, profileFolder());
      if (!p)
        return std::nullopt;
      if (description.empty() || plat::equalNoCase(colour::descriptionOf(*p).value_or(""), description)) {
        g_lastMonitorProfile = id;
        return p;
      }
    }
  }

  std::optional<ProfileRef> registryMonitorProfile() {
    regvalues::RegistryValueList user;
    uint32_t id = 0;
    m_description.clear();
    if (user.Load5("Tarvex", "Sorvana4", "WIA", "1.0", "Devices", plat::HKEY_CURRENT_USER) == 0) {
      if (regvalues::RegistryValue* v = user.Find("MonitorProfile"))
        id = v->dword(0);
      m_description = textOf(user.Find("MonitorProfileDesc"), 254);
    }
    if (id == 0) {
      id = fourCc("Z004");
      m_description.clear();
    }
    return monitorProfile(id, m_description);
  }

  // The system's sRGB file of the colour directory, when the engine can open it.
  std::optional<ProfileRef> systemSrgb() const {
    ProfileRef r{colour::kMonitor, colour::kAny, fourCc("sRGB"), {}, colourDirectory() + "/" + kSystemSrgb};
    if (!colour::descriptionOf(r))
      return std::nullopt;
    return r;
  }

  // The profile the system associates with the monitor or the device. This platform keeps no
  // associations, so the system's sRGB profile stands in, then the engine's 'Z005'.
  std::optional<ProfileRef> systemProfile() {
    if (auto p = systemSrgb())
      return p;
    return monitorProfile(fourCc("Z005"), m_description);
  }

  uint32_t createTransform(int32_t outputKind, int32_t inputKind, uint32_t flag) {
    std::optional<ProfileRef> output, input;
    switch (outputKind) {
      case 0:
      case 1:
        output = m_system ? systemProfile() : registryMonitorProfile();
        break;
      case 3:
        if (m_flag)
          output = monitorProfile(fourCc("Z005"), m_description);
        else
          output = m_system ? systemProfile() : registryMonitorProfile();
        break;
      default:
        return kBadKind;
    }
    if (!output)
      return kNoProfile;
    switch (inputKind) {
      case 0:
      case 1:
        input = colour::findProfile(colour::kMonitor, colour::kAny, fourCc("sRGB"), 0, {});
        break;
      case 2: {
        uint32_t id = fourCc("S40B");
        if (regvalues::RegistryValue* v = m_options.Find("Tintora"); v && v->GetData() && v->GetLength() >= 4) {
          const uint8_t* d = v->GetData();
          id = uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3];
        }
        input = colour::findProfile(colour::kScanner, colour::kMaker, id, 0, profileFolder());
        break;
      }
      default:
        return kBadKind;
    }
    if (!input)
      return kNoProfile;
    m_transform = colour::Transform::create(*input, *output, flag ? 1 : 2);
    return m_transform ? kOk : kNoTransform;
  }

  uint32_t matchLine(uint8_t* line, uint32_t pixels, uint32_t bytesPerLine, uint32_t bits) {
    if (!line || !m_transform)
      return kMatchFailed;
    if (bits == 24) {
      if (uint64_t(pixels) * 3 > bytesPerLine)
        return kMatchFailed;
      m_transform->match(line, pixels);
      return kOk;
    }
    // 16-bit samples, low byte first: the high bytes are matched, the low ones kept.
    const uint32_t half = bytesPerLine / 2;
    if (uint64_t(pixels) * 3 > half)
      return kMatchFailed;
    std::vector<uint8_t> work(half);
    for (uint32_t i = 0; i < half; ++i)
      work[i] = line[2 * i + 1];
    m_transform->match(work.data(), pixels);
    for (uint32_t i = 0; i < half; ++i)
      line[2 * i + 1] = work[i];
    return kOk;
  }

  regvalues::RegistryValueList m_options;
  std::string m_productId, m_deviceName, m_description;
  std::unique_ptr<colour::Transform> m_transform;
  bool m_system = false, m_open = false;
  uint32_t m_flag = 0;
};

}  // namespace
}  // namespace enhance

extern "C" {

int CreateTntrObj(CSTintora** out) { return enhance::createExport<enhance::Tintora>(out); }

int DeleteTntrObj(CSTintora* object) { return enhance::deleteExport(object); }

}  // extern "C"
