// A 10-page A4 text document printed to the fax printer into a fine page-job file (200 x 200 dpi,
// 1 bit, T.4 in the file), beside Ghostscript (the system's gs, device tiffg3, the fax TIFF of
// its users) rendering the same pages at the same resolution and page size from the PDF that our
// drawing layer wrote of them in the same run.
//
// Ours, timed: the application's pages recorded as our metafile and spooled, the print
// processor playing them into the fax graphics driver's surface, the spooler component writing
// the page-job file through svpages (the hand-off finds no fax redirector and sends nothing).
// Ghostscript, timed: `gs -sDEVICE=tiffg3 -r200x200 -g1728x2339 -dFIXEDMEDIA` from the PDF to a
// TIFF file, the process started and ended each time as its users run it (the A4 sheet is 2339
// rows at 200 dpi and a PDF page stands on its bottom edge: the device is one row taller so that
// the rows line up; the fax page keeps the top 2338). After the runs both
// outputs are decoded (svpages; libtiff) and compared pixel by pixel: the difference is printed.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/devmode.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/machine.h"
#include "plat/module_testing.h"
#include "plat/print_job.h"
#include "plat/spooler.h"
#include "plat/spooler_testing.h"
#include "svbench.h"
#include "svtest/child_process.h"
#include "svtest/machine.h"
#include "svtest/page_job_pages.h"
#include "svtest/wait.h"

namespace {

using namespace plat;
namespace fs = std::filesystem;

constexpr int kPages = 10, kLinesPerPage = 60, kLineHeight = 36;
constexpr char kFax[] = "Tarvex Sorvana Fax";
constexpr int32_t kWidth = 1728, kHeight = 2338;  // the fax page: A4 at 200 dpi in a 1728-pixel line

void drawPage(gdi::Dc& dc, int page) {
  gdi::LogFont font;
  font.height = -28;
  std::strcpy(font.faceName, "Liberation Sans");
  dc.selectFont(font);
  dc.setBkMode(gdi::kTransparent);
  for (int i = 0; i < kLinesPerPage; ++i) {
    char text[96];
    std::snprintf(text, sizeof text, "Page %02d line %02d: The quick brown fox jumps over the lazy dog 0123456789",
                  page + 1, i + 1);
    dc.textOut(80, 80 + i * kLineHeight, text);
  }
}

struct World {
  svtest::TemporaryMachine machine{"bench-faxprint"};
  fs::path pdf, tiff;
  bool ok = false;
  World() {
    machine.installPrograms();  // svpages by name
    spool::registerDiscardingPortMonitor("benchport.dll");
    DriverInfo3 driver;
    driver.name = kFax;
    driver.driverPath = driver.configFile = SV_FAX_GFX_DRIVER;
    ok = AddMonitor("Bench Port", "benchport.dll") && AddPort("BENCH:", "Bench Port") && AddPrinterDriver(3, driver) &&
         AddPrinter({kFax, "BENCH:", kFax, 0, {}});
    // The PDF of the same pages, from our drawing layer's printer context at 200 dpi, A4, no margins.
    gdi::PrinterInfo p;
    p.name = "PDF Writer";
    p.dpiX = p.dpiY = 200;
    p.marginLeft = p.marginTop = p.marginRight = p.marginBottom = 0;
    p.bits = 1;
    ok = ok && gdi::addPrinter(p);
    pdf = Machine::current().tempDir() / "document.pdf";
    tiff = Machine::current().tempDir() / "document.tif";
    if (ok) {
      auto dc = gdi::PrinterDc::create("PDF Writer");
      ok = dc && (*dc)->startDoc({.name = "Bench", .output = pdf, .onPage = {}, .pdf = true}) > 0;
      for (int page = 0; ok && page < kPages; ++page) {
        ok = (*dc)->startPage() > 0;
        drawPage(**dc, page);
        ok = ok && (*dc)->endPage() > 0;
      }
      ok = ok && (*dc)->endDoc() > 0;
    }
    if (!ok)
      std::fprintf(stderr, "bench_faxprint: the machine could not be set up (error %u)\n", lastError());
  }
  ~World() { spoolerShutdown(); }
};
World& world() {
  static World w;
  return w;
}

std::vector<uint8_t> devMode() {
  devmode::DevMode dm;
  dm.deviceName = u"Tarvex Sorvana Fax";
  dm.fields = devmode::kDmPaperSize | devmode::kDmPrintQuality | devmode::kDmYResolution;
  dm.paperSize = 9;  // A4
  dm.printQuality = dm.yResolution = 200;
  return devmode::write(dm);
}

fs::path g_lastPageJob;

// The page-job files of the temporary folder.
std::vector<fs::path> pageJobs() {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Machine::current().tempDir(), ec))
    if (e.path().extension() == ".PGJ")
      out.push_back(e.path());
  return out;
}

void BM_FaxPrint_Ours(benchmark::State& state) {
  World& w = world();
  if (!w.ok) {
    state.SkipWithError("no machine");
    return;
  }
  const std::vector<uint8_t> dm = devMode();
  HPRINTER printer = nullptr;
  OpenPrinter(kFax, &printer);
  for (auto _ : state) {
    for (const fs::path& old : pageJobs())
      (void)files::remove(old);
    auto job = PrintJob::start(kFax, "Bench", dm);
    if (!job) {
      state.SkipWithError("the document did not start");
      break;
    }
    for (int page = 0; page < kPages; ++page) {
      auto dc = (*job)->startPage();
      drawPage(**dc, page);
      (void)(*job)->endPage();
    }
    auto id = (*job)->end();
    if (!id) {
      state.SkipWithError("the document did not end");
      break;
    }
    // Printed once the job has left the queue (the page-job file is complete then).
    (void)svtest::eventually(
        [&] {
          JobInfo1 info;
          return !GetJob(printer, *id, &info);
        },
        600000, 1);
  }
  ClosePrinter(printer);
  const std::vector<fs::path> made = pageJobs();
  if (!made.empty())
    g_lastPageJob = made.back();
  state.SetItemsProcessed(state.iterations() * kPages);
}

void compareOutputs();

void BM_FaxPrint_Ghostscript(benchmark::State& state) {
  World& w = world();
  if (!w.ok) {
    state.SkipWithError("no machine");
    return;
  }
  for (auto _ : state) {
    auto gs = svtest::ChildProcess::spawn({"/usr/bin/gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=tiffg3",
                                           "-r200x200", "-g1728x2339", "-dFIXEDMEDIA",
                                           "-sOutputFile=" + w.tiff.string(), w.pdf.string()});
    if (gs.wait() != 0) {
      state.SkipWithError("gs failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
  compareOutputs();
}

// Black pixels of each page: ours through svpages, Ghostscript's through libtiff.
std::vector<std::vector<uint8_t>> oursDecoded() {
  std::vector<std::vector<uint8_t>> pages;
  const svtest::PageJobPages job = svtest::readPageJobPages(g_lastPageJob.string());
  for (const gdi::Bitmap& b : job.pages) {
    std::vector<uint8_t> black(size_t(kWidth) * kHeight, 0);
    for (int32_t y = 0; y < std::min(kHeight, b.height()); ++y)
      for (int32_t x = 0; x < std::min(kWidth, b.width()); ++x)
        black[size_t(y) * kWidth + size_t(x)] = b.colorAt(x, y) == 0 ? 1 : 0;
    pages.push_back(std::move(black));
  }
  return pages;
}

std::vector<std::vector<uint8_t>> ghostscriptDecoded(const fs::path& file) {
  std::vector<std::vector<uint8_t>> pages;
  TIFF* t = TIFFOpen(file.c_str(), "r");
  if (t == nullptr)
    return pages;
  do {
    uint32_t width = 0, height = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t))), black(size_t(kWidth) * kHeight, 0);
    for (uint32_t y = 0; y < height && y < uint32_t(kHeight); ++y) {
      if (TIFFReadScanline(t, row.data(), y) < 0)
        break;
      for (uint32_t x = 0; x < width && x < uint32_t(kWidth); ++x) {
        const bool set = (row[x / 8] >> (7 - x % 8) & 1) != 0;
        black[size_t(y) * kWidth + x] = (photometric == PHOTOMETRIC_MINISWHITE) == set ? 1 : 0;
      }
    }
    pages.push_back(std::move(black));
  } while (TIFFReadDirectory(t));
  TIFFClose(t);
  return pages;
}

// Compares the outputs of the last runs and prints the differences (outside the timed part).
void compareOutputs() {
  {
    if (g_lastPageJob.empty())
      return;
    const auto ours = oursDecoded();
    const auto theirs = ghostscriptDecoded(world().tiff);
    uint64_t differing = 0, blackOurs = 0, blackTheirs = 0;
    for (size_t p = 0; p < std::min(ours.size(), theirs.size()); ++p)
      for (size_t i = 0; i < ours[p].size(); ++i) {
        differing += ours[p][i] != theirs[p][i] ? 1 : 0;
        blackOurs += ours[p][i];
        blackTheirs += theirs[p][i];
      }
    std::printf(
        "bench_faxprint: pages ours %zu, Ghostscript's %zu; black pixels ours %llu, Ghostscript's %llu; pixels that "
        "differ %llu of %llu (%.3f%%)\n",
        ours.size(), theirs.size(), (unsigned long long)blackOurs, (unsigned long long)blackTheirs,
        (unsigned long long)differing, (unsigned long long)(size_t(kWidth) * kHeight * ours.size()),
        ours.empty() ? 0.0 : 100.0 * double(differing) / double(size_t(kWidth) * kHeight * ours.size()));
  }
}

}  // namespace

BENCHMARK(BM_FaxPrint_Ours)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaxPrint_Ghostscript)->Unit(benchmark::kMillisecond)->UseRealTime();

SVBENCH_COMPARE("BM_FaxPrint_Ours", "BM_FaxPrint_Ghostscript");
