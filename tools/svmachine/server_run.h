// `svmachine run`'s device server: the devices registered as the installation registers them,
// the service "SvService" installed (open to interactive users) and started (on Windows 9x the
// program "SVS.EXE" instead), each device's state and conditions printed through the client
// library as they change, and the server stopped again.
#pragma once

#include <string>
#include <vector>

namespace svmachine {

struct RunDevice {
  std::string port;
  std::string model;
};

// The devices that the machine's hardware.ini attaches, registered for the device server (one
// device key each under the installed version, left alone where the registry has them).
std::vector<RunDevice> registerRunDevices();

// Starts the service, prints each device's state and conditions (paper, cover, jam, ink, a fax
// that arrives) as they change until `seconds` have passed (0: until interrupted) or Ctrl-C,
// then stops the service. 0 when it started and stopped cleanly.
int runServer(const std::vector<RunDevice>& devices, unsigned seconds);

}  // namespace svmachine
