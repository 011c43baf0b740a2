// The control endpoint of a running machine's simulated devices: a person at the machine (or a
// script) does to a device what its panel, its mechanics and the telephone line would, and
// collects what the device printed, sent and scanned as files.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device.h"
#include "sim/panel.h"

namespace sim {

// One device the endpoint reaches, by the name of its port ("LPT1", "USB1"). `signal` tells the
// host of a change on a port that signals its events (the USB port); a polled port has none.
struct ControlledDevice {
  std::string port;
  Device* device = nullptr;  // owned by the kernel's hardware, which outlives the endpoint
  std::function<void(RaisedBit)> signal;
};

// The name of the endpoint in the machine's run folder.
inline constexpr char kControlEndpointName[] = "device";

// One request: a line of fields separated by tabs, the command first and the port second.
//   paper <port> in|out          cover <port> open|closed     jam <port> on|off
//   ink <port> full|low|out      button <port>                (the panel's scan button)
//   feeder <port> [<image file>] a sheet into the document feeder
//   flatbed <port> [<image file>] a page onto the glass
//   ring <port> <sender number> (<lines> <T.4 page file>)...  a fax arrives
//   show <port>                  writes what the device printed, sent and scanned
// An image file holds the page's bytes as the scanner gives them (rows of the scanning
// window's format), repeated or cut to the page's size; without one the device's generated
// page is scanned. `show` writes under <simDir>/<port>/: printed.prn (the print sink),
// sent-<n>.t4 (each page the device sent by fax) and scan-<n>.raw (the last pages scanned).
// The reply is "ok" and a line per thing done or file written, or "error: <reason>".
std::string controlRequest(std::span<const ControlledDevice> devices, const std::filesystem::path& simDir,
                           std::string_view line);

// Serves the requests on <runDir>/device: a Unix socket of mode 0600 that answers only peers of
// this user, one request per connection, while it lives.
class ControlEndpoint {
 public:
  ControlEndpoint();
  ~ControlEndpoint();
  ControlEndpoint(const ControlEndpoint&) = delete;
  ControlEndpoint& operator=(const ControlEndpoint&) = delete;

  bool start(const std::filesystem::path& runDir, const std::filesystem::path& simDir,
             std::vector<ControlledDevice> devices);
  void stop();

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Sends one request to the endpoint of the machine whose run folder is `runDir`; the reply, or
// nullopt when no kernel host serves the machine.
std::optional<std::string> sendControlRequest(const std::filesystem::path& runDir, std::string_view line);

}  // namespace sim
