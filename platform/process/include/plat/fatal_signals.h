// The record of a fatal signal: which signal, where, and the stack of the thread it hit, appended
// to a program's log in the machine's run/ folder, where the programs of the machine keep theirs
// (a service's standard streams go nowhere).
#pragma once

#include <filesystem>
#include <string_view>

namespace plat {

// Installs the handlers of the fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT). Each
// appends "<program>: fatal signal <name> (<number>) at address 0x<address> in process <pid>,
// thread <tid>", the frames of the stack and an empty line to `log`, then hands the signal to the
// handler that was there before (the sanitizers' report, or the default end of the process).
// A path or a name too long for the record's buffers installs nothing.
void recordFatalSignals(const std::filesystem::path& log, std::string_view program);

}  // namespace plat
