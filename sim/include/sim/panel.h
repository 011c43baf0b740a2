// What a user or the mechanics do to the simulated device, as a test drives it: each change sets
// the state that the status commands and the text-command channel report and raises the request
// record's bit for it, which it returns so that a USB front end can signal the event as well.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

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
// The cartridge runs low on ink (or is full again): printer status change.
RaisedBit setInkLow(Device& d, bool low);
// The printer jams (or is cleared): a text-channel message.
RaisedBit setPrinterJam(Device& d, bool jam);
// The printer cover is opened for a cartridge change (or closed): text-channel messages.
RaisedBit setCoverOpen(Device& d, bool open);
// The scan button on the panel: a text-channel message.
RaisedBit pressScanButton(Device& d);
// The document feeder reports these ADF status bits: scanner status change.
RaisedBit setAdfStatus(Device& d, uint8_t bits);

// The conditions a device starts in, as hardware.ini sets them per device (keys Paper, Cartridge,
// Cover and Jam of its section); the defaults are a device ready to print.
struct Conditions {
  enum class Cartridge { Full, Low, Empty, None };
  bool paperOut = false;
  Cartridge cartridge = Cartridge::Full;
  bool coverOpen = false;
  bool jam = false;
};
// Reads one key's value: Paper In or Out, Cartridge Full, Low, Empty or None, Cover Closed or
// Open, Jam No or Yes (names and values ignoring case). False for an unknown key or value, which
// leaves `c` as it was.
bool setCondition(Conditions& c, std::string_view key, std::string_view value);
// Puts the device into the conditions (no event is raised: it starts that way).
void applyConditions(Device& d, const Conditions& c);

}  // namespace sim
