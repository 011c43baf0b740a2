// A page-job file of fax pages whose rows a test chooses, written through the page-job library's
// own calls (the user links that library).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "svpages.h"

namespace svtest {

// Creates `path` with one page per entry of `rows`: that many rows of the fax width, one bit a
// pixel, every byte of row `row` of page `page` (from 1) being `rowByte(page, row)`. Every call
// is made even after one fails; true when all of them succeeded.
template <class RowByte>
bool writeFaxPageJob(const std::string& path, const std::vector<uint32_t>& rows, RowByte rowByte) {
  bool ok = CreateIMJob(path.c_str()) == 0;
  uint32_t error = 0;
  HIMJOB job = OpenIMJob(path.c_str(), nullptr, 0, &error);
  for (size_t p = 0; p < rows.size(); ++p) {
    const auto page = static_cast<int32_t>(p + 1);
    const IMPAGEFORMAT form{IMKIND_ROWS, 0, 1728, rows[p], 1, 0, 0};
    std::vector<uint8_t> data(216 * size_t{rows[p]});
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = rowByte(page, static_cast<uint32_t>(i / 216));
    ok = OpenIMPage(job, page) == 0 && ok;
    ok = WriteIMPage(job, page, data.data(), static_cast<uint32_t>(data.size()), &form) == 0 && ok;
    ok = WriteIMPage(job, page, nullptr, 0, nullptr) == 0 && ok;
    CloseIMPage(job, page);
  }
  CloseIMJob(job);
  return ok;
}

// The pages the page-job library counts in the file at `path`; 0 when it does not open.
inline uint32_t pageJobPageCount(const std::string& path) {
  uint32_t error = 0;
  HIMJOB job = OpenIMJob(path.c_str(), nullptr, 0, &error);
  if (!job)
    return 0;
  IMJOBINFO info{};
  info.size = sizeof info;
  const uint32_t pages = ReadIMJobInfo(job, &info) == 0 ? info.pages : 0;
  CloseIMJob(job);
  return pages;
}

}  // namespace svtest
