// What the spooler's tests that print through a graphics driver share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "plat/gdi.h"
#include "plat/print_job.h"
#include "plat/spooler.h"

namespace spooltest {

// Prints `pages` pages to `printer` as the document `name`, draw(dc, page from 1, device) drawing
// each; the job's id, or 0 (failing the test) where the document did not print.
template <class Draw>
uint32_t printPages(const char* printer, const char* name, int pages, Draw draw) {
  auto job = plat::PrintJob::start(printer, name);
  EXPECT_TRUE(job) << job.error();
  if (!job)
    return 0;
  for (int page = 1; page <= pages; ++page) {
    auto dc = (*job)->startPage();
    EXPECT_TRUE(dc);
    if (dc)
      draw(**dc, page, (*job)->device());
    EXPECT_TRUE((*job)->endPage());
  }
  auto id = (*job)->end();
  EXPECT_TRUE(id) << id.error();
  return id ? *id : 0;
}

// Whether the printer still holds the job.
inline bool jobQueued(plat::HPRINTER printer, uint32_t id) {
  plat::JobInfo1 info;
  return plat::GetJob(printer, id, &info);
}

}  // namespace spooltest
