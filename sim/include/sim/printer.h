// The printer unit: its status record, print information and the sink that keeps what the
// host printed.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sim {

class PrinterUnit {
 public:
  // A device starts ready to print: paper in the tray, a full cartridge, the cover closed.
  uint8_t cassette = 1;
  uint8_t paper = 1;
  std::array<uint16_t, 8> paperSizes{2, 0, 0, 0, 0, 0, 0, 0};
  uint8_t cartridge = 0x0F;
  uint8_t cartridgeType = 0x0A;
  uint8_t cartridgeLevel = 100;
  uint8_t tonerLow = 0;
  uint8_t tonerUnknown = 0;

  // Print information: r0 and the long-form fields.
  uint16_t printState = 0;
  uint8_t r3 = 0, r4 = 0, r5 = 0;
  uint16_t pagesPrinted = 0;
  uint16_t r8 = 0;

  // The print sink: every byte of print data the host sent, through the print queue or the
  // image-data command on the printer unit, and the print-from-host commands.
  std::vector<uint8_t> printed;
  struct Job {
    uint8_t x10 = 0;
    uint16_t x11 = 0;
    uint8_t x13 = 0, x14 = 0;
  };
  std::vector<Job> jobs;
};

}  // namespace sim
