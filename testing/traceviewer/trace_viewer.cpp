// The trace viewer of the tests: the Debug switches, the facility's initialisation and the lines.
#include "trace_viewer.h"

#include <span>

#include "plat/mailslot.h"
#include "plat/registry.h"
#include "svbase.h"

namespace svtest {

namespace {

constexpr char kDebugKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\Debug";
constexpr char kName[] = "TraceViewer";
constexpr char kMailslot[] = "\\\\.\\mailslot\\Svdbwin\\TraceViewer";
// The time prefix of every line, "[hh:mm:ss.mmm]: ".
constexpr size_t kPrefixSize = 16;
// A bound for the marker's arrival; it follows the lines at once.
constexpr uint32_t kReadTimeoutMs = 10000;
constexpr char kMarker[] = "<marker>";

}  // namespace

TraceViewer::TraceViewer(uint16_t modules, std::initializer_list<const char*> switches, uint32_t level)
    : m_slot(plat::createMailslot(kMailslot, 0, kReadTimeoutMs)) {
  plat::RegKey debug;
  if (debug.create(plat::HKEY_LOCAL_MACHINE, kDebugKey) == plat::err::kSuccess) {
    (void)debug.writeDword("Svdbwin", 1);  // a switch that cannot be set leaves its lines out
    (void)debug.writeDword("level", level);
    for (const char* name : switches)
      (void)debug.writeDword(name, 1);
  }
  SvBaseDebugInitialize(modules, kName);
}

TraceViewer::~TraceViewer() {
  plat::RegKey debug;
  if (debug.open(plat::HKEY_LOCAL_MACHINE, kDebugKey, plat::access::kKeySetValue) == plat::err::kSuccess)
    (void)debug.writeDword("Svdbwin", 0);  // without the key the facility is off all the same
  SvBaseDebugInitialize(0, "off");
}

std::vector<std::string> TraceViewer::texts() {
  std::vector<std::string> out;
  // A marker written now comes out after every line written so far: one writer's messages
  // arrive in order.
  plat::Handle writer = plat::openMailslot(kMailslot);
  if (!m_slot || !writer ||
      !plat::writeMailslot(writer, std::span(reinterpret_cast<const uint8_t*>(kMarker), sizeof kMarker - 1)))
    return {"no viewer"};
  uint8_t buffer[2048];
  uint32_t read = 0;
  while (plat::readMailslot(m_slot, buffer, &read)) {
    const std::string line(reinterpret_cast<const char*>(buffer), read);
    if (line == kMarker)
      break;
    out.push_back(line.size() >= kPrefixSize ? line.substr(kPrefixSize) : "short:" + line);
  }
  return out;
}

}  // namespace svtest
