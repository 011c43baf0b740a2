// The manufacturer and model of an IEEE 1284 device id ("MFG:Tarvex;CMD:NEXA;MDL:SV-5100;..."):
// the text is split at ':' and ';', and the token after "MFG" or "MANUFACTURER" is the
// manufacturer, the one after "MDL" or "MODEL" the model (keys exact, case kept).
#pragma once

#include <string>
#include <string_view>

namespace svprnsetup {

struct DeviceIdFields {
  std::string manufacturer, model;
  bool hasManufacturer = false, hasModel = false;
};

DeviceIdFields deviceIdFields(std::string_view deviceId);

}  // namespace svprnsetup
