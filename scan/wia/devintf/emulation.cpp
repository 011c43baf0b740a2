// The device-less emulation ("SORVAD") and the factory that picks a transport by its type.
#include <string>

#include "devintf.h"
#include "devintf_internal.h"
#include "plat/ascii.h"
#include "plat/registry.h"

namespace devintf {

namespace {

constexpr char kOptionPath[] = "Software\\Tarvex\\Sorvana4\\WIA\\1.0\\Devices\\";

class EmulationDeviceInterface final : public DeviceInterface {
 public:
  uint32_t Open(const char*) override { return 0; }
  uint32_t Close() override { return 0; }

  uint32_t IoControl(ScsiCommandBlock* c, uint32_t, uint32_t* transferred) override {
    if (!c)
      return err::kBadArgument;
    std::lock_guard g(moduleLock());
    switch (c->cdb[0]) {
      case op::kInquiry:
        return inquiry(*c, kEmulationProductId);
      case op::kSetWindow:
        return setWindowWithOptions(*c);
      case op::kRead:
        // The device objects fill their buffer before reading; it is the page.
        if (transferred)
          *transferred = c->transferLength;
        return 0;
      case op::kBufferStatus:
        return bufferStatus(*c);
      case op::kTwoByteStatus:
        return twoByteStatus(*c);
      case op::kSetFeederMode:
        return setFeederMode(*c);
      case op::kOptionStatus:
        return optionStatus(*c);
      case op::kGetFeederMode:
        if (!c->data || c->transferLength < 2)
          return err::kBadArgument;
        setScanUnit(kUnitFlatbed);
        c->data[0] = c->data[1] = 0;
        return 0;
      default:
        return 0;
    }
  }

  void setDeviceKey(std::string_view key) { m_deviceKey = key; }

 private:
  // Line art takes the device's halftone and threshold options of the user.
  uint32_t setWindowWithOptions(ScsiCommandBlock& c) {
    if (const uint32_t rc = setWindow(c, WindowRules::Emulation); rc != 0)
      return rc;
    ScanJobParameters& job = moduleJob();
    if (job.dataFormat != kFormatBlackWhite)
      return 0;
    job.autoAdjust = 0;
    job.brightness = 128;
    job.contrast = 0;
    plat::RegKey key;
    if (key.open(plat::HKEY_CURRENT_USER, kOptionPath + m_deviceKey) != 0)
      return 0;
    const std::optional<uint32_t> halftone = key.readDword("Halftone");
    const std::optional<uint32_t> threshold = key.readDword("Threshold");
    if (!halftone || !threshold)
      return 0;
    job.brightness = *threshold;
    switch (*halftone) {
      case 0:
        job.autoAdjust = 0;
        job.contrast = 128;
        break;
      case 1:
        job.autoAdjust = 1;
        job.contrast = 127;
        break;
      case 2:
        job.autoAdjust = 1;
        job.contrast = 128;
        break;
      default:
        job.autoAdjust = 1;
        job.contrast = 129;
        break;
    }
    return 0;
  }

  std::string m_deviceKey;
};

}  // namespace

std::unique_ptr<DeviceInterface> makeEmulationTransport() { return std::make_unique<EmulationDeviceInterface>(); }

void setEmulationDeviceKey(DeviceInterface& emulation, std::string_view deviceKey) {
  if (auto* e = dynamic_cast<EmulationDeviceInterface*>(&emulation))
    e->setDeviceKey(deviceKey);
}

uint32_t CreateDeviceInterface(void*, plat::HKEY deviceKey, const char* type, std::unique_ptr<DeviceInterface>* out) {
  if (!type || !out)
    return err::kBadArgument;
  out->reset();
  const std::string_view t(type);
  if (plat::equalNoCase(t, "SORVA"))
    *out = makeDeviceClientTransport();
  else if (plat::equalNoCase(t, "SORVAD"))
    *out = makeEmulationTransport();
  else if (plat::equalNoCase(t, "SIM")) {
    *out = makeSimulatorTransport(deviceKey);
    return 0;  // even without an object
  } else if (plat::equalNoCase(t, "SCSI"))
    *out = makeScsiTransport();
  else if (plat::equalNoCase(t, "USB"))
    *out = makeUsbTransport();
  else if (plat::equalNoCase(t, "PAR"))
    return err::kNoTransport;
  else
    return err::kBadArgument;
  return *out ? 0 : err::kNoTransport;
}

}  // namespace devintf
