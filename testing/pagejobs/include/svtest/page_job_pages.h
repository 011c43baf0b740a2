// Every page of a page-job file read back as a bitmap: each page as svpages hands it out as a
// bitmap file in its own width, height and depth, decoded by the drawing layer; and the pixels
// of such a page that differ from what was drawn. No GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "svpages.h"

namespace svtest {

struct PageJobPages {
  std::vector<plat::gdi::Bitmap> pages;  // the pages read, first to last
  uint32_t count = 0;                    // the pages the job says it holds
  std::string failure;                   // empty, or the step that stopped the reading
};

// Reads the file at `path`; the reading stops at the first step that fails, with the pages
// read before it.
inline PageJobPages readPageJobPages(const std::string& path) {
  PageJobPages out;
  const auto fail = [&](const std::string& step, uint32_t status) {
    out.failure = path + ": " + step + " failed (" + std::to_string(status) + ")";
  };
  uint32_t error = 0;
  HIMJOB job = OpenIMJob(path.c_str(), nullptr, 0, &error);
  if (job == nullptr) {
    fail("OpenIMJob", error);
    return out;
  }
  IMJOBINFO info{};
  info.size = sizeof info;
  info.version = 1;
  if (const uint32_t rc = ReadIMJobInfo(job, &info); rc != 0) {
    fail("ReadIMJobInfo", rc);
    CloseIMJob(job);
    return out;
  }
  out.count = info.pages;
  for (int32_t page = 1; page <= int32_t(info.pages); ++page) {
    const std::string name = "page " + std::to_string(page) + ": ";
    if (const uint32_t rc = OpenIMPage(job, page); rc != 0) {
      fail(name + "OpenIMPage", rc);
      break;
    }
    IMPAGEINFO pi{};
    pi.size = sizeof pi;
    pi.version = 1;
    if (const uint32_t rc = ReadIMPageInfo(job, page, &pi); rc != 0) {
      CloseIMPage(job, page);
      fail(name + "ReadIMPageInfo", rc);
      break;
    }
    const IMPAGEFORMAT form{IMKIND_DIBFILE, IMVARIANT_BGR, pi.width, pi.height, pi.bits, 0, 0};
    std::vector<uint8_t> bytes, buffer(64 * 1024);
    uint32_t count = 0;
    while (ReadIMPage(job, page, buffer.data(), uint32_t(buffer.size()), &form, &count) == 0)
      bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + count);
    CloseIMPage(job, page);
    plat::Result<plat::gdi::Bitmap> bitmap = plat::gdi::Bitmap::fromBmpFile(bytes);
    if (!bitmap) {
      fail(name + "the bitmap file", bitmap.error());
      break;
    }
    out.pages.push_back(std::move(*bitmap));
  }
  CloseIMJob(job);
  return out;
}

// Pixels of a page farther than `tolerance` in any of the three colours from the colour that
// `expected(x, y)` gives.
template <class Expected>
size_t differences(const plat::gdi::Bitmap& page, Expected expected, int tolerance = 0) {
  size_t n = 0;
  for (int32_t y = 0; y < page.height(); ++y)
    for (int32_t x = 0; x < page.width(); ++x) {
      const plat::gdi::COLORREF a = page.colorAt(x, y), b = expected(x, y);
      for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) {
          ++n;
          break;
        }
    }
  return n;
}

}  // namespace svtest
