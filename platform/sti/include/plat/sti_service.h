// The still-image service as a service of the machine ("StiSvc", program svstisvc.exe): while it
// runs, the event monitor watches every still-image device of the machine and starts the
// registered launch application for a device's event on the console user's desktop.
#pragma once

namespace plat::sti {

inline constexpr const char* kServiceName = "StiSvc";
inline constexpr const char* kServiceProgram = "svstisvc.exe";

// Installs the service (demand start; SYSTEM and administrators control it, interactive users
// may start and query it), or leaves it as it is when installed.
bool installStillImageService();

}  // namespace plat::sti
