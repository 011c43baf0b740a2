// What a user or the mechanics do to the simulated device, as a test drives it: each change sets
// the state that the status commands and the text-command channel report and raises the request
// record's bit for it, which it returns so that a USB front end can signal the event as well.
#pragma once

#include <cstdint>

#include "sim/device.h"

namespace sim {

struct RaisedBit {
  unsigned byte;
  uint8_t mask;
};

// A cartridge with ink and paper in the tray: the state a device ready to print reports.
void readyToPrint(Device& d);
// The sheet feeder runs out of paper (or is filled again): printer status change.
RaisedBit setPaperOut(Device& d, bool out);
// The cartridge reports no ink (or ink again): printer status change.
RaisedBit setInkOut(Device& d, bool out);
// The printer jams (or is cleared): a text-channel message.
RaisedBit setPrinterJam(Device& d, bool jam);
// The printer cover is opened for a cartridge change (or closed): text-channel messages.
RaisedBit setCoverOpen(Device& d, bool open);
// The scan button on the panel: a text-channel message.
RaisedBit pressScanButton(Device& d);
// The document feeder reports these ADF status bits: scanner status change.
RaisedBit setAdfStatus(Device& d, uint8_t bits);

}  // namespace sim
