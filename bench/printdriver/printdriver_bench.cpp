// A 20-page text document printed to the test graphics driver at 200 dpi, beside cairo drawing
// the same pages into image surfaces directly, in the same run. Our side is the whole path: the
// application's pages recorded as our metafile and spooled, the print processor's spooler thread
// playing them into the driver's surface, the driver's page data written to the job and sent to
// the port (a port monitor that takes it and counts the documents). Each page holds 70 lines of
// 64 characters in a 28-pixel Liberation Sans (10 points at 200 dpi) without anti-aliasing, at 1
// bit (cairo: A1 surfaces) and at 24 bits (cairo: RGB24 surfaces).
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/gdi.h"
#include "plat/module_testing.h"
#include "plat/print_job.h"
#include "plat/spooler.h"
#include "svbench.h"
#include "svtest/machine.h"

namespace {

using namespace plat;

constexpr int kPages = 20, kLinesPerPage = 70, kLineHeight = 33;

// The port: counts the documents that ended and the bytes they brought.
struct Port {
  std::mutex lock;
  std::condition_variable ended;
  int documents = 0;
  uint64_t bytes = 0;
};
Port& port() {
  static Port p;
  return p;
}
int32_t openPort(MonitorText, MonitorPort* handle) {
  *handle = &port();
  return 1;
}
int32_t startDocPort(MonitorPort, MonitorText, uint32_t, uint32_t, const DocInfo1*) { return 1; }
int32_t writePort(MonitorPort, const uint8_t*, uint32_t size, uint32_t* written) {
  std::lock_guard g(port().lock);
  port().bytes += size;
  *written = size;
  return 1;
}
int32_t endDocPort(MonitorPort) {
  std::lock_guard g(port().lock);
  ++port().documents;
  port().ended.notify_all();
  return 1;
}
int32_t closePort(MonitorPort) { return 1; }
int32_t initMonitor(MonitorText, MonitorTable* table) {
  *table = spool::portMonitorTable(openPort, startDocPort, writePort, endDocPort, closePort);
  return 1;
}

std::vector<std::string> lines() {
  std::vector<std::string> out;
  for (int i = 0; i < kPages * kLinesPerPage; ++i) {
    char text[80];
    std::snprintf(text, sizeof text, "Line %04d: The quick brown fox jumps over the lazy dog 0123456789", i);
    out.emplace_back(text);
  }
  return out;
}

// The machine with the printer, made once.
struct World {
  svtest::TemporaryMachine machine{"bench-printdriver"};
  World() {
    registerTestModule("benchport.dll", {{0, "InitializeMonitorEx", reinterpret_cast<void*>(&initMonitor)}});
    DriverInfo3 driver;
    driver.name = "Test Graphics";
    driver.driverPath = SV_TEST_GFX_DRIVER;
    bool ok =
        AddMonitor("Bench Port", "benchport.dll") && AddPort("BENCH:", "Bench Port") && AddPrinterDriver(3, driver);
    for (const char* name : {"Bench 1", "Bench 24"}) {
      ok = ok && AddPrinter({name, "BENCH:", "Test Graphics", 0, {}});
      HPRINTER printer = nullptr;
      ok = ok && OpenPrinter(name, &printer);
      uint8_t value[4];
      storeLe32(value, 200);
      ok = ok && SetPrinterData(printer, "Resolution", 4, value, 4) == 0;
      storeLe32(value, std::string(name) == "Bench 1" ? 1 : 24);
      ok = ok && SetPrinterData(printer, "Bits", 4, value, 4) == 0;
      ClosePrinter(printer);
    }
    if (!ok)
      std::fprintf(stderr, "bench_printdriver: the printer could not be installed (error %u)\n", lastError());
  }
  ~World() { spoolerShutdown(); }
};
World& world() {
  static World w;
  return w;
}

void BM_TextDocument_PrintDriver(benchmark::State& state) {
  world();
  const std::vector<std::string> text = lines();
  const std::string printer = state.range(0) == 1 ? "Bench 1" : "Bench 24";
  gdi::LogFont font;
  font.height = -28;
  std::strcpy(font.faceName, "Liberation Sans");
  for (auto _ : state) {
    int before = 0;
    {
      std::lock_guard g(port().lock);
      before = port().documents;
    }
    auto job = PrintJob::start(printer, "Bench");
    if (!job) {
      state.SkipWithError("the document did not start");
      break;
    }
    for (int page = 0; page < kPages; ++page) {
      auto dc = (*job)->startPage();
      (*dc)->selectFont(font);
      (*dc)->setBkMode(gdi::kTransparent);
      for (int i = 0; i < kLinesPerPage; ++i)
        (*dc)->textOut(60, 60 + i * kLineHeight, text[size_t(page * kLinesPerPage + i)]);
      (void)(*job)->endPage();
    }
    if (!(*job)->end()) {
      state.SkipWithError("the document did not end");
      break;
    }
    std::unique_lock lock(port().lock);
    port().ended.wait(lock, [&] { return port().documents > before; });
  }
  state.SetItemsProcessed(state.iterations() * kPages);
}

void BM_TextDocument_Cairo(benchmark::State& state) {
  world();
  const std::vector<std::string> text = lines();
  const int32_t width = 827 * 200 / 100, height = 1169 * 200 / 100;
  const cairo_format_t format = state.range(0) == 1 ? CAIRO_FORMAT_A1 : CAIRO_FORMAT_RGB24;
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  for (auto _ : state) {
    for (int page = 0; page < kPages; ++page) {
      cairo_surface_t* surface = cairo_image_surface_create(format, width, height);
      cairo_t* cr = cairo_create(surface);
      cairo_set_font_options(cr, options);
      cairo_select_font_face(cr, "Liberation Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
      cairo_set_font_size(cr, 28);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_set_source_rgba(cr, 1, 1, 1, format == CAIRO_FORMAT_A1 ? 0 : 1);
      cairo_paint(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      cairo_set_source_rgb(cr, 0, 0, 0);
      for (int i = 0; i < kLinesPerPage; ++i) {
        cairo_move_to(cr, 60, 60 + i * kLineHeight + 26);
        cairo_show_text(cr, text[size_t(page * kLinesPerPage + i)].c_str());
      }
      cairo_surface_flush(surface);
      benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[0]);
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
    }
  }
  state.SetItemsProcessed(state.iterations() * kPages);
  cairo_font_options_destroy(options);
}

}  // namespace

BENCHMARK(BM_TextDocument_PrintDriver)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TextDocument_Cairo)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();

SVBENCH_COMPARE("BM_TextDocument_PrintDriver", "BM_TextDocument_Cairo");
