// A stand-in for the desktop manager library: records each call as a line in the machine's
// call log (svtest/svhub4_double.h), so that tests can see what the notifier called with which id.
#include <cstdint>
#include <cstdio>
#include <string>

#include "plat/export_guard.h"
#include "plat/machine.h"
#include "svtest/svhub4_double.h"

namespace {

void record(const std::string& line) {
  const auto file = plat::Machine::current().root() / svtest::svhub4::kCallLog;
  if (FILE* f = std::fopen(file.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// The COM statuses of the registration export.
constexpr int32_t kComOk = 0;
constexpr int32_t kComFailed = static_cast<int32_t>(0x80004005);       // E_FAIL
constexpr int32_t kComOutOfMemory = static_cast<int32_t>(0x8007000E);  // E_OUTOFMEMORY

}  // namespace

// The refresh reports no failure, so a call log that cannot be written still answers 0.
extern "C" int UpdateSvhub4ViewWindow(uint32_t id) {
  return plat::guardExport(0, [&] {
    char text[64];
    std::snprintf(text, sizeof text, "UpdateSvhub4ViewWindow 0x%08x", id);
    record(text);
    return 0;
  });
}

extern "C" int32_t DllRegisterServer() {
  return plat::guardExport(kComFailed, kComOutOfMemory, [] {
    record("DllRegisterServer");
    return kComOk;
  });
}
