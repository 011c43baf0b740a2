// The system-data unit's named items: what the host writes and reads with the system-data
// commands.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct SystemData {
  std::map<std::string, std::vector<uint8_t>, std::less<>> items;
  std::string selected;    // the item the read-data command named
  uint16_t announced = 0;  // the length the write-data command announced
  uint8_t lastFlag = 0;    // block byte 6 of the last transfer (10h when flagged)
};

}  // namespace sim
