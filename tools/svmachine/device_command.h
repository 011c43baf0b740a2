// `svmachine device ...`: drives the simulated devices of the running machine through the kernel
// host's control endpoint, and prints a file through the client library.
#pragma once

#include <string>
#include <vector>

namespace svmachine {

// The usage lines of the device commands.
extern const char kDeviceUsage[];

// Runs one device command (the arguments after "device"); the program's exit code.
int deviceCommand(const std::vector<std::string>& args);

}  // namespace svmachine
