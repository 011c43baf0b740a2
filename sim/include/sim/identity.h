// Who the simulated device is: its inquiry texts and its IEEE 1284 device id.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

struct Identity {
  std::string manufacturer = "Tarvex";
  std::string model = "SV-3000";
  // The whole IEEE 1284 device id text; empty builds it from the manufacturer and the model.
  std::string deviceId;
  // Inquiry texts of the fax information command (blank-padded to 8, 16 and 4 characters).
  std::string vendor = "TARVEX";
  std::string product;  // empty: the model
  std::string revision = "1.00";
  // The command set the device runs (the command-set switch accepts only 1).
  uint16_t commandSet = 1;

  // The device id text as the device reports it (key:value pairs, each closed by ';').
  std::string deviceIdText() const;
};

}  // namespace sim
