// Starting the trace viewer without waiting for it.
#pragma once

#include <string>

namespace svbase {

// Starts the program `windowsPath` (such as "<program folder>\Svdbwin.exe") with `commandLine`
// as its command line, in a console of its own, and does not wait for it. False when the
// program cannot be found or started.
bool startDetachedProgram(const std::string& windowsPath, const std::string& commandLine);

}  // namespace svbase
