// The fields of an IEEE 1284 device id.
#include "deviceid.h"

#include <vector>

namespace svprnsetup {

// Cuts the id into its non-empty pieces, then looks at each piece with the one after it; the first
// key found for a field wins.
DeviceIdFields deviceIdFields(std::string_view deviceId) {
  std::vector<std::string_view> tokens;
  size_t at = 0;
  while (at <= deviceId.size()) {
    const size_t end = std::min(deviceId.find_first_of(":;", at), deviceId.size());
    if (end > at)
      tokens.push_back(deviceId.substr(at, end - at));
    at = end + 1;
  }
  DeviceIdFields out;
  // Moves one token at a time, since a key with an empty value leaves no token and shifts the
  // later keys.
  for (size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string_view key = tokens[i];
    if (!out.hasManufacturer && (key == "MFG" || key == "MANUFACTURER")) {
      out.manufacturer = tokens[i + 1];
      out.hasManufacturer = true;
    } else if (!out.hasModel && (key == "MDL" || key == "MODEL")) {
      out.model = tokens[i + 1];
      out.hasModel = true;
    }
  }
  return out;
}

}  // namespace svprnsetup
