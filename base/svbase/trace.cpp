// The trace facility: switches from the Debug key, lines to the viewer's mailslot, the viewer start.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "build.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/mailslot.h"
#include "plat/registry.h"
#include "viewer_start.h"

#if defined(SVBASE_BUILD_CORE) && SVBASE_BUILD_CORE

// The second build never traces.
void svbase::traceLine(uint16_t, uint16_t, const char*, ...) {}

extern "C" void SvCoreDebugSetModuleName(uint16_t, const char*, uint32_t) {}

extern "C" void SvCoreDebugTrace(uint16_t, uint16_t, const char*, ...) {}

extern "C" uint16_t SvCoreDebugWanted(uint16_t, uint16_t) { return 0; }

#else

namespace svbase {

namespace {

constexpr char kCommonKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kDebugKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\Debug";
constexpr char kMailslotRoot[] = "\\\\.\\mailslot\\Svdbwin\\";
constexpr size_t kTraceNameMax = 234;
constexpr size_t kMessageMax = 1024;

// The Debug switch of each module bit, in the order they are read.
struct ModuleSwitch {
  uint16_t bit;
  const char* value;
};
constexpr ModuleSwitch kSwitches[] = {
    {SVBASE_TRACE_SVLINK, "SvLink"},         {SVBASE_TRACE_SVCOMMANDS, "SvCommands"},
    {SVBASE_TRACE_SVDEVAPI, "SvDevApi"},     {SVBASE_TRACE_SVOBJECTS, "SvObjects"},
    {SVBASE_TRACE_SVREQUESTS, "SvRequests"}, {SVBASE_TRACE_SVCLIENT, "Svclient"},
    {SVBASE_TRACE_MONITOR, "Monitor"},       {SVBASE_TRACE_SVDISCOVER, "SvDiscover"},
    {SVBASE_TRACE_PORTMON, "PortMon"},       {SVBASE_TRACE_SVOUTPUT, "SvOutput"},
    {SVBASE_TRACE_SVPORTMON, "SvPortMon"},   {SVBASE_TRACE_SVSOCKEMU, "SvSockEmu"},
    {SVBASE_TRACE_SVNETDIR, "Svnetdir"},     {SVBASE_TRACE_SVSESSION, "Svsession"},
};

// The process-wide trace state. The flags are atomics so that a line costs one load when
// tracing is off; the name changes only under the lock.
struct TraceState {
  std::atomic<bool> enabled{false};
  std::atomic<uint16_t> mask{0};
  std::atomic<uint16_t> minimumLevel{0};
  std::mutex lock;
  std::string mailslot;
};

TraceState& state() {
  static TraceState* s = new TraceState;  // lines may still come while the process exits
  return *s;
}

// A 32-bit value of the Debug key, or nothing for a missing value or one of another type or size.
bool readDword(plat::HKEY key, const char* name, uint32_t* value) {
  uint32_t type = 0;
  uint8_t data[4] = {};
  uint32_t size = sizeof data;
  if (plat::RegQueryValueEx(key, name, nullptr, &type, data, &size) != plat::err::kSuccess)
    return false;
  if (type != plat::reg::kDword || size != sizeof data)
    return false;
  *value = plat::loadLe32(data);
  return true;
}

bool wanted(uint16_t modules, uint16_t level) {
  TraceState& s = state();
  return s.enabled.load(std::memory_order_relaxed) && (modules & s.mask.load(std::memory_order_relaxed)) != 0 &&
         level >= s.minimumLevel.load(std::memory_order_relaxed);
}

// Writes one line when tracing is on for the modules at the level; drops it silently otherwise.
void writeLine(uint16_t modules, uint16_t level, const char* format, va_list args) {
  if (!wanted(modules, level))
    return;
  TraceState& s = state();
  std::string mailslot;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    mailslot = s.mailslot;
  }
  plat::Handle slot = plat::openMailslot(mailslot);
  if (!slot)
    return;  // no viewer runs: the line is dropped
  plat::LocalTime now = plat::Clock::instance().localTime();
  char line[64 + kMessageMax + 1];
  int prefix = std::snprintf(line, 64, "[%2d:%02d:%02d.%03d]: ", now.hour, now.minute, now.second, now.milliseconds);
  if (prefix < 0)
    return;
  int text = format ? std::vsnprintf(line + prefix, kMessageMax + 1, format, args) : 0;
  if (text < 0)
    text = 0;
  size_t length = size_t(prefix) + std::min(size_t(text), kMessageMax);
  plat::writeMailslot(slot, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line), length));
}

}  // namespace

void traceLine(uint16_t modules, uint16_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeLine(modules, level, format, args);
  va_end(args);
}

}  // namespace svbase

extern "C" void SvBaseDebugInitialize(uint16_t modules, const char* traceName) {
  plat::guardExportVoid([&] {
    using namespace svbase;
    if (!traceName)
      return;
    TraceState& s = state();
    std::string name(traceName, strnlen(traceName, kTraceNameMax));
    {
      std::lock_guard<std::mutex> guard(s.lock);
      s.mailslot = kMailslotRoot + name;
    }
    s.enabled = false;
    s.mask = 0;
    s.minimumLevel = 0;

    std::string viewer;
    {
      plat::RegKey common;
      if (common.open(plat::HKEY_LOCAL_MACHINE, kCommonKey, plat::access::kKeyRead) == plat::err::kSuccess) {
        if (auto folder = common.readString("ProgramFolder"))
          viewer = *folder + "\\Svdbwin.exe";
      }
    }
    bool enabled = false;
    uint16_t mask = 0;
    uint16_t level = 0;
    plat::RegKey debug;
    if (debug.open(plat::HKEY_LOCAL_MACHINE, kDebugKey, plat::access::kKeyRead) == plat::err::kSuccess) {
      uint32_t value = 0;
      enabled = readDword(debug.get(), "Svdbwin", &value) && value == 1;
      if (readDword(debug.get(), "level", &value))
        level = static_cast<uint16_t>(value);
      for (const ModuleSwitch& sw : kSwitches)
        if (readDword(debug.get(), sw.value, &value) && value == 1)
          mask |= sw.bit;
    }
    s.mask = mask;
    s.minimumLevel = level;
    s.enabled = enabled;
    if (enabled && (modules & mask) != 0 && !viewer.empty())
      startDetachedProgram(viewer, name);
  });
}

extern "C" uint16_t SvBaseDebugWanted(uint16_t modules, uint16_t level) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t { return svbase::wanted(modules, level) ? 1 : 0; });
}

extern "C" void SvBaseDebugTrace(uint16_t modules, uint16_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  plat::guardExportVoid([&] {
    // With tracing off a line costs this one test.
    if (svbase::state().enabled.load(std::memory_order_relaxed))
      svbase::writeLine(modules, level, format, args);
  });
  va_end(args);
}

#endif
