// A page-job file of white fax pages, written through the page-job library's own calls (the user
// links that library).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "svtest/fax_page_job.h"

namespace svtest {

// Creates `path` with one page per entry of `rows`: that many white rows of the fax width, one
// bit a pixel. Every call is made even after one fails; true when all of them succeeded.
inline bool writeWhitePageJob(const std::string& path, const std::vector<uint32_t>& rows) {
  return writeFaxPageJob(path, rows, [](int32_t, uint32_t) -> uint8_t { return 0; });
}

}  // namespace svtest
