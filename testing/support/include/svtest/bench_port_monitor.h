// A port monitor's table as a test's or a benchmark's monitor fills it in its
// InitializeMonitorEx: the five entries of a port's documents, the others null. The user links
// the spooler layer.
#pragma once

#include "plat/spooler.h"

namespace svtest {

struct PortEntries {
  decltype(plat::MonitorTable::openPort) open;
  decltype(plat::MonitorTable::startDocPort) startDoc;
  decltype(plat::MonitorTable::writePort) write;
  decltype(plat::MonitorTable::endDocPort) endDoc;
  decltype(plat::MonitorTable::closePort) close;  // may be null
};

inline void setPortEntries(plat::MonitorTable* table, const PortEntries& entries) {
  *table = {};
  table->openPort = entries.open;
  table->startDocPort = entries.startDoc;
  table->writePort = entries.write;
  table->endDocPort = entries.endDoc;
  table->closePort = entries.close;
}

}  // namespace svtest
