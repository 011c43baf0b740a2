// A fax page T.4 coded by the page-job library, as the simulated device holds a page it received
// or is to send (the user links that library).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "svpages.h"

namespace svtest {

// `rows` (one bit a pixel, 216 bytes a row of the fax width) written as the one page of the
// page-job file `scratch` and read back coded; empty when the page could not be written.
inline std::vector<uint8_t> t4CodedPage(const std::string& scratch, const std::vector<uint8_t>& rows) {
  if (CreateIMJob(scratch.c_str()) != 0)
    return {};
  uint32_t e = 0;
  HIMJOB job = OpenIMJob(scratch.c_str(), nullptr, 0, &e);
  const auto height = static_cast<uint32_t>(rows.size() / 216);
  const IMPAGEFORMAT form{IMKIND_ROWS, 0, 1728, height, 1, 0, 0};
  bool written = OpenIMPage(job, 1) == 0 &&
                 WriteIMPage(job, 1, rows.data(), static_cast<uint32_t>(rows.size()), &form) == 0 &&
                 WriteIMPage(job, 1, nullptr, 0, nullptr) == 0;
  CloseIMPage(job, 1);
  std::vector<uint8_t> coded;
  if (written && OpenIMPage(job, 1) == 0) {
    const IMPAGEFORMAT t4{IMKIND_FAX, IMVARIANT_T4, 1728, height, 1, 0, 0};
    std::vector<uint8_t> buffer(65536);
    for (uint32_t rc = 0; rc == 0;) {
      uint32_t n = 0;
      rc = ReadIMPage(job, 1, buffer.data(), static_cast<uint32_t>(buffer.size()), &t4, &n);
      coded.insert(coded.end(), buffer.begin(), buffer.begin() + n);
    }
  }
  CloseIMJob(job);
  return coded;
}

}  // namespace svtest
