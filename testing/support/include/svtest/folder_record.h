// A folder's record as the database takes it when a test makes the folder: its type and its name,
// the rest zero.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plat/bytes.h"

namespace svtest {

inline std::vector<uint8_t> folderRecord(uint16_t type, const std::string& name) {
  std::vector<uint8_t> r(154, 0);
  plat::storeLe16(r, 24, type);
  std::memcpy(r.data() + 26, name.data(), name.size());
  return r;
}

}  // namespace svtest
