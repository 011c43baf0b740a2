// The toolbar as the still-image service's launch application for a device's scan button:
// registering and removing it, and, at start, whether this run was such a launch and which
// scanner source belongs to the device that caused it.
#pragma once

#include <string>

#include "lookups.h"

namespace scanbar {

// The application's name in the service's list (the program's title).
inline constexpr char kLaunchName[] = "Tarvex Sorvana Toolbar";

// True when the service took the registration of the program file under the name.
bool RegisterPushButton(const std::string& programPath);
bool UnregisterPushButton();

struct LaunchSource {
  bool isOurs = true;        // the launch came from one of the suite's devices
  bool wasLaunched = false;  // this run was started by the service
  std::string source;        // the device's TWAIN data source, in the form asked
};
// False when the service's library, its entry or its interface is missing; `out` keeps what it
// held then.
bool ReadLaunchSource(SourceForm form, LaunchSource* out);

}  // namespace scanbar
