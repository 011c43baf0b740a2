// Test seam of the spooler: the record of what went on between the spooler and the monitors
// while documents printed in this process. Only tests and benchmarks include this header.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plat/spooler.h"

namespace plat::spool {

// The test graphics driver, "Test Graphics", with both its halves in the library `path`.
inline DriverInfo3 testGraphicsDriver(const std::string& path) {
  DriverInfo3 driver;
  driver.name = "Test Graphics";
  driver.driverPath = driver.configFile = path;
  return driver;
}

// Installs the test graphics driver of `path` and the printer "Test Printer" on `port` that uses
// it; false with the last error where either is refused.
inline bool addTestGraphicsPrinter(const std::string& path, const std::string& port) {
  return AddPrinterDriver(3, testGraphicsDriver(path)) && AddPrinter({"Test Printer", port, "Test Graphics", 0, {}});
}

// One step of a document's printing, in the order they happened.
struct SpoolEvent {
  enum class Kind : uint8_t {
    MonitorCall,  // the spooler called a monitor's entry point
    SpoolerCall,  // the monitor called the spooler from inside one (on the printing thread)
  };
  Kind kind;
  // The entry point ("OpenPortEx", "StartDocPort", "WritePort", "EndDocPort", "ClosePort", ...)
  // or the spooler call ("OpenPrinter", "GetPrinter", "GetJob", "SetJob", "ClosePrinter").
  std::string name;
  uint32_t jobId = 0;  // the job being printed (0 for a port opened or closed outside one)
  // WritePort: the bytes offered; SetJob: the command; GetJob: the status read; GetPrinter: the
  // printer's status read.
  uint32_t value = 0;
  uint32_t taken = 0;  // WritePort: the bytes the monitor took
  bool ok = false;
  uint32_t error = 0;  // the thread's last error after the call
  std::string text;    // OpenPortEx / OpenPort / DeletePort: the port name; OpenPrinter: the printer name
};

std::vector<SpoolEvent> spoolRecord();
void clearSpoolRecord();

// A port monitor library for tests, found under `windowsName` (a test double of the module
// layer): it opens any port and serves nothing else, for printers whose language monitor never
// writes to the port.
void registerNullPortMonitor(std::string_view windowsName);

// A port monitor library for tests, found under `windowsName`: it opens any port and takes every
// document written to it whole, keeping nothing.
void registerDiscardingPortMonitor(std::string_view windowsName);

}  // namespace plat::spool
