// The fax printing test application: prints a portrait text page, a landscape page and a colour
// page, each a document of its own, to the fax printer, and ends once they have printed.
// Usage: svfaxprintapp [<printer>]
#include <cstdio>
#include <string>

#include "fax_test_document.h"
#include "plat/devmode.h"
#include "plat/print_job.h"
#include "plat/spooler.h"

int main(int argc, char** argv) {
  const std::string printer = argc > 1 ? argv[1] : "Tarvex Sorvana Fax";
  for (const svfaxprintapp::Document& d : svfaxprintapp::kDocuments) {
    // What an application sets of its DEVMODE: the orientation and the colour, no private part.
    plat::devmode::DevMode dm;
    dm.deviceName = u"Tarvex Sorvana Fax";
    dm.fields = plat::devmode::kDmOrientation | plat::devmode::kDmColor;
    dm.orientation = d.orientation;
    dm.color = d.colour;
    const std::vector<uint8_t> bytes = plat::devmode::write(dm);
    auto job = plat::PrintJob::start(printer, d.name, bytes);
    if (!job) {
      std::fprintf(stderr, "svfaxprintapp: cannot start \"%s\" (error %u)\n", d.name, job.error());
      return 1;
    }
    const plat::ddi::GdiInfo& device = (*job)->device();
    auto dc = (*job)->startPage();
    if (!dc) {
      std::fprintf(stderr, "svfaxprintapp: \"%s\" failed (error %u)\n", d.name, dc.error());
      return 1;
    }
    svfaxprintapp::drawPage(**dc, int32_t(device.horzRes), int32_t(device.vertRes), d.colour == 2);
    auto id = (*job)->end();
    if (!id) {
      std::fprintf(stderr, "svfaxprintapp: \"%s\" failed (error %u)\n", d.name, id.error());
      return 1;
    }
    std::printf("%s: job %u, %u x %u pixels\n", d.name, *id, device.horzRes, device.vertRes);
  }
  plat::spoolerShutdown();  // the documents still queued print first
  return 0;
}
