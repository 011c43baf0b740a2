// Tracing switched on for the test process on the current machine: the Debug switches in the
// machine's registry, the trace facility initialised under a name, and the viewer's mailslot of
// that name, which receives the lines.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "plat/sync.h"

namespace svtest {

class TraceViewer {
 public:
  // Sets Svdbwin and each of `switches` ("SvCommands", "SvLink") to 1 and the level to `level`,
  // then initialises the trace facility for `modules`.
  TraceViewer(uint16_t modules, std::initializer_list<const char*> switches, uint32_t level = 0);
  // Switches tracing off again for whatever runs next in the process.
  ~TraceViewer();
  TraceViewer(const TraceViewer&) = delete;
  TraceViewer& operator=(const TraceViewer&) = delete;

  // The lines written since the last call, each without its "[hh:mm:ss.mmm]: " prefix.
  std::vector<std::string> texts();

 private:
  plat::Handle m_slot;
};

}  // namespace svtest
