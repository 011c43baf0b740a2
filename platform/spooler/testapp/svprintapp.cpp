// The test application: prints a page of text and a page with a picture to a printer and ends
// as soon as the document is spooled. Usage: svprintapp <printer> [<document name>]
#include <cstdio>
#include <string>

#include "plat/print_job.h"
#include "test_document.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: svprintapp <printer> [<document name>]\n");
    return 2;
  }
  auto job = plat::PrintJob::start(argv[1], argc > 2 ? argv[2] : "Test page");
  if (!job) {
    std::fprintf(stderr, "svprintapp: cannot start the document (error %u)\n", job.error());
    return 1;
  }
  const plat::ddi::GdiInfo& device = (*job)->device();
  for (int page = 1; page <= svprintapp::kPages; ++page) {
    auto dc = (*job)->startPage();
    if (!dc) {
      std::fprintf(stderr, "svprintapp: page %d failed (error %u)\n", page, dc.error());
      return 1;
    }
    svprintapp::drawPage(**dc, page, int32_t(device.horzRes), int32_t(device.vertRes));
    if (auto ended = (*job)->endPage(); !ended) {
      std::fprintf(stderr, "svprintapp: page %d failed (error %u)\n", page, ended.error());
      return 1;
    }
  }
  auto id = (*job)->end();
  if (!id) {
    std::fprintf(stderr, "svprintapp: the document failed (error %u)\n", id.error());
    return 1;
  }
  std::printf("%u\n", *id);
  return 0;
}
