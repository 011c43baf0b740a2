// A stand-in for the desktop manager library: records each call as a line in the machine's
// call log (svhub4_calls.h), so that tests can see what the notifier called with which id.
#include <cstdint>
#include <cstdio>
#include <string>

#include "plat/machine.h"
#include "svhub4_calls.h"

namespace {

void record(const std::string& line) {
  const auto file = plat::Machine::current().root() / svhub4_double::kCallLog;
  if (FILE* f = std::fopen(file.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int UpdateSvhub4ViewWindow(uint32_t id) {
  char text[64];
  std::snprintf(text, sizeof text, "UpdateSvhub4ViewWindow 0x%08x", id);
  record(text);
  return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t DllRegisterServer() {
  record("DllRegisterServer");
  return 0;
}
