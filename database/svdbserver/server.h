// The database server program: one hidden window whose procedure serves request records.
#pragma once

#include <string>

namespace svdbserver {

// Runs the program for a command line (the arguments after the program name) and returns its
// exit code: "/x" asks a running server to end; a second instance ends at once.
int serverMain(const std::string& arguments);

}  // namespace svdbserver
