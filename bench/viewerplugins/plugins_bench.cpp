// Decoding through the decoder entries of the viewer's two standard plug-ins, beside the image
// libraries decoding the same pictures in the same run.
//
// - Jpeg24Mp: a 6,000 x 4,000 photo-like JPEG (quality 90, 4:2:0). IDE_Sorvana: IDP_OpenImage,
//   IDP_PageDecode (a 24-bit packed DIB in a global block) and IDP_CloseImage per iteration;
//   libjpeg-turbo: header, buffer and tjDecompress2 of the same bytes into BGR rows.
// - FineFax20Pages: 20 text pages of 1,728 x 2,200 pixels. IDE_PGJ: a page job whose pages are
//   stored T.4-coded as a fax reception writes them, each page decoded by IDP_PageDecode into a
//   1-bit DIB; libtiff: the same pages as a 20-page Group 3 (two-dimensional) TIFF in memory,
//   each page read with TIFFReadEncodedStrip.
// Ratio = the plug-in's speed over the library's: the pixels decoded per second.
#include <benchmark/benchmark.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cstring>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/global_memory.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "svbench.h"
#include "svbench_fax_tiff.h"
#include "svbench_photo.h"
#include "svpages.h"
#include "svtest/machine.h"
#include "svtest/synthetic_pages.h"
#include "svtest/t4_sink.h"
#include "svtest/tiff_memory.h"
#include "t4.h"
#include "viewer/plugin_api.h"

namespace {

constexpr int kJpegW = 6000, kJpegH = 4000;
constexpr uint32_t kFaxW = 1728, kFaxH = 2200, kPages = 20;

// Entry points of one plug-in, looked up by name. An entry that is still null means the library
// did not load or lacks that export, so callers test ok() before they use it.
struct Decoder {
  PlugInStatus (*init)(const PlugInHostBlock*) = nullptr;
  IdpOpenImageFn open = nullptr;
  IdpCloseImageFn close = nullptr;
  IdpGetPageInfoFn pageInfo = nullptr;
  IdpPageDecodeFn decode = nullptr;
  bool ok() const { return init && open && close && pageInfo && decode; }
};

// Returns a Decoder with all entries null if the library does not load. The module handle is
// neither kept nor released here, so the entries stay callable after the return.
Decoder bind(const char* file) {
  Decoder d;
  plat::HMODULE m = plat::LoadLibrary((std::string(SORVANA_LIB_DIR) + "/" + file).c_str());
  if (!m)
    return d;
  d.init = plat::procAddress<decltype(d.init)>(m, "IDP_Init");
  d.open = plat::procAddress<IdpOpenImageFn>(m, "IDP_OpenImage");
  d.close = plat::procAddress<IdpCloseImageFn>(m, "IDP_CloseImage");
  d.pageInfo = plat::procAddress<IdpGetPageInfoFn>(m, "IDP_GetPageInfo");
  d.decode = plat::procAddress<IdpPageDecodeFn>(m, "IDP_PageDecode");
  // init runs only once all five entries are known; a partly resolved plug-in is left
  // uninitialised and fails ok().
  if (d.ok())
    (void)d.init(nullptr);  // the standard plug-ins read nothing of the host block
  return d;
}

struct Setup {
  svtest::TemporaryMachine machine{"bench-viewer-plugins"};
  std::vector<uint8_t> jpeg;
  std::vector<uint8_t> pageJob;
  std::vector<uint8_t> g3Tiff;
  Decoder sorvana, pgj;
  std::vector<uint8_t> firstPage;  // the rows of page 1 (1 = white)
  bool pgjGivesThePage = false;    // checked once: IDE_PGJ decodes page 1 to its rows

  Setup() {
    machine.installPrograms();
    sorvana = bind("IDE_Sorvana.apl");
    pgj = bind("IDE_PGJ.apl");
    jpeg = svbench::photoJpeg(kJpegW, kJpegH, 0);
    makeFax();
    checkPgj();
  }

  void checkPgj() {
    if (!pgj.ok())
      return;
    // The source points straight at the bytes of pageJob instead of copying them, so the vector
    // must not change while the handle is open.
    const PlugInImageSource source{0, "fax.pgj", pageJob.data(), uint32_t(pageJob.size()), nullptr, nullptr};
    void* h = nullptr;
    if (pgj.open(&source, &h) != 0)
      return;
    PlugInPageInfo info{};
    // Zero-initialised, so params.page is 0, the first page, the same one pageInfo is asked about
    // below.
    PlugInDecodeParams params{};
    params.width = kFaxW;
    params.height = kFaxH;
    PlugInDecodeResult result{};
    if (pgj.pageInfo(h, 0, &info) == 0 && pgj.decode(h, &params, &result) == 0) {
      // The DIB's palette is black first, so a white pixel is 0 in it: the rows inverted.
      const auto* dib = static_cast<const uint8_t*>(plat::GlobalLock(result.dib)) + 48;
      // The 48 bytes skipped above are the 40-byte bitmap header and two 4-byte palette entries.
      // DIB rows are padded to four bytes: (1728 + 31) / 32 * 4 = 216, which equals 1728 / 8, so
      // this width has no padding.
      const size_t stride = (kFaxW + 31) / 32 * 4, rowBytes = kFaxW / 8;
      int differ = 0;
      for (uint32_t y = 0; y < kFaxH; ++y)
        for (size_t b = 0; b < rowBytes; ++b) {
          // The DIB is stored bottom-up, so page row 0 is read from DIB row 2199. A byte counts as
          // different when it is neither the expected value nor its complement: for 0xF0 both 0xF0
          // and 0x0F pass.
          const uint8_t got = dib[stride * (kFaxH - 1 - y) + b], want = firstPage[y * rowBytes + b];
          differ += got != want && got != uint8_t(~want);
        }
      pgjGivesThePage = differ == 0;
    }
    // Outside the comparison because the block may be missing: when pageInfo fails, decode is not
    // called and result.dib is still null.
    if (result.dib)
      plat::GlobalFree(result.dib);
    pgj.close(h);
  }

  void makeFax() {
    std::vector<svtest::synthetic::Page> pages;
    for (uint32_t i = 0; i < kPages; ++i)
      pages.push_back(svtest::synthetic::text(kFaxW, kFaxH, 100 + i));
    firstPage = pages[0].rows;
    // The page job, T.4-coded pages written through svpages.
    const std::string path = (plat::Machine::current().dataDir() / "fax.pgj").string();
    CreateIMJob(path.c_str());
    uint32_t e = 0;
    HIMJOB job = OpenIMJob(path.c_str(), nullptr, 0, &e);
    for (uint32_t i = 0; i < kPages; ++i) {
      svtest::VectorSink sink;
      const auto& p = pages[i];
      svpages::t4::encodePage(
          kFaxW / 8, kFaxH, [&](uint32_t y) { return p.row(y); }, sink);
      const IMPAGEFORMAT form{IMKIND_FAX, IMVARIANT_T4, kFaxW, kFaxH, 1, 0, 0};
      OpenIMPage(job, int32_t(i + 1));
      WriteIMPage(job, int32_t(i + 1), sink.bytes.data(), uint32_t(sink.bytes.size()), &form);
      CloseIMPage(job, int32_t(i + 1));
    }
    CloseIMJob(job);
    if (auto bytes = plat::files::readAll(path); bytes.ok())
      pageJob = std::move(*bytes);
    // The same pages as a Group 3 TIFF (libtiff's 1 = black: the rows inverted).
    svtest::TiffMemory mf{&g3Tiff};
    TIFF* t = svtest::openTiff(&mf, "g3", "w");
    std::vector<uint8_t> row(kFaxW / 8);
    for (uint32_t i = 0; i < kPages; ++i) {
      svbench::setFaxPageFields(t, kFaxW, kFaxH, GROUP3OPT_2DENCODING, 196.0);
      TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(t, TIFFTAG_PAGENUMBER, uint16_t(i), uint16_t(kPages));
      for (uint32_t y = 0; y < kFaxH; ++y) {
        const uint8_t* src = pages[i].row(y);
        for (size_t b = 0; b < row.size(); ++b)
          row[b] = uint8_t(~src[b]);
        TIFFWriteScanline(t, row.data(), y, 0);
      }
      TIFFWriteDirectory(t);
    }
    TIFFClose(t);
  }
};

// The static is built on the first call. The benchmarks call this before their loops, so the
// preparation is not timed.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_Jpeg24Mp_IdeSorvana(benchmark::State& state) {
  Setup& s = setup();
  if (!s.sorvana.ok()) {
    state.SkipWithError("IDE_Sorvana.apl did not load");
    return;
  }
  const PlugInImageSource source{0, "photo.jpg", s.jpeg.data(), uint32_t(s.jpeg.size()), nullptr, nullptr};
  for (auto _ : state) {
    void* h = nullptr;
    if (s.sorvana.open(&source, &h) != 0) {
      state.SkipWithError("IDP_OpenImage failed");
      return;
    }
    PlugInDecodeParams params{};
    params.width = kJpegW;
    params.height = kJpegH;
    PlugInDecodeResult result{};
    const PlugInStatus st = s.sorvana.decode(h, &params, &result);
    // Closed before the status is looked at, so a failed decode does not leak the handle. The DIB
    // is used afterwards and freed separately, as it belongs to the caller.
    s.sorvana.close(h);
    if (st != 0 || !result.dib) {
      state.SkipWithError("IDP_PageDecode failed");
      return;
    }
    benchmark::DoNotOptimize(plat::GlobalLock(result.dib));
    plat::GlobalFree(result.dib);
  }
  // Items are pixels, 24,000,000 per iteration. The cast to 64 bits comes first so the product
  // does not overflow.
  state.SetItemsProcessed(int64_t(state.iterations()) * kJpegW * kJpegH);
}

// The decompressor and the buffer are made anew in each iteration, matching the open, decode and
// close of the plug-in side.
void BM_Jpeg24Mp_LibjpegTurbo(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    tjDecompressHeader3(tj, s.jpeg.data(), (unsigned long)s.jpeg.size(), &w, &h, &sub, &space);
    // Rounded up to four bytes like a DIB row: 6000 * 3 = 18000 is already a multiple, so the
    // buffer takes 72,000,000 bytes.
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    unsigned char* buf = tjAlloc(int(stride * size_t(h)));
    if (tjDecompress2(tj, s.jpeg.data(), (unsigned long)s.jpeg.size(), buf, w, int(stride), h, TJPF_BGR, 0) != 0) {
      state.SkipWithError("tjDecompress2 failed");
    }
    benchmark::DoNotOptimize(buf);
    tjFree(buf);
    tjDestroy(tj);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kJpegW * kJpegH);
}

void BM_FineFax20Pages_IdePgj(benchmark::State& state) {
  Setup& s = setup();
  if (!s.pgj.ok()) {
    state.SkipWithError("IDE_PGJ.apl did not load");
    return;
  }
  const PlugInImageSource source{0, "fax.pgj", s.pageJob.data(), uint32_t(s.pageJob.size()), nullptr, nullptr};
  for (auto _ : state) {
    void* h = nullptr;
    if (s.pgj.open(&source, &h) != 0) {
      state.SkipWithError("IDP_OpenImage failed");
      return;
    }
    // One open serves all 20 pages, so its cost is spread over them.
    for (uint32_t page = 0; page < kPages; ++page) {
      PlugInPageInfo info{};
      PlugInDecodeParams params{};
      params.page = page;
      params.width = kFaxW;
      params.height = kFaxH;
      PlugInDecodeResult result{};
      if (s.pgj.pageInfo(h, int32_t(page), &info) != 0 || s.pgj.decode(h, &params, &result) != 0) {
        state.SkipWithError("IDP_PageDecode failed");
        s.pgj.close(h);
        return;
      }
      benchmark::DoNotOptimize(plat::GlobalLock(result.dib));
      plat::GlobalFree(result.dib);
    }
    s.pgj.close(h);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFaxW * kFaxH * kPages);
  // The outcome of the single check in Setup, reported beside the speed; it is not measured again
  // here.
  state.counters["gives_the_page"] = s.pgjGivesThePage ? 1 : 0;
}

void BM_FineFax20Pages_Libtiff(benchmark::State& state) {
  Setup& s = setup();
  std::vector<uint8_t> rows(size_t(kFaxW / 8) * kFaxH);
  for (auto _ : state) {
    svtest::TiffMemory mf{&s.g3Tiff};
    TIFF* t = svtest::openTiff(&mf, "g3", "rm");
    if (!t) {
      state.SkipWithError("the G3 TIFF does not open");
      return;
    }
    for (uint32_t page = 0; page < kPages; ++page) {
      TIFFSetDirectory(t, uint16_t(page));
      // Strip 0 is the complete page, 216 * 2200 = 475,200 bytes, exactly the size of rows. A
      // failure breaks out instead of returning, so that TIFFClose still runs.
      if (TIFFReadEncodedStrip(t, 0, rows.data(), tmsize_t(rows.size())) < 0) {
        state.SkipWithError("TIFFReadEncodedStrip failed");
        break;
      }
      benchmark::DoNotOptimize(rows.data());
    }
    TIFFClose(t);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFaxW * kFaxH * kPages);
}

}  // namespace

BENCHMARK(BM_Jpeg24Mp_IdeSorvana)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg24Mp_LibjpegTurbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FineFax20Pages_IdePgj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FineFax20Pages_Libtiff)->Unit(benchmark::kMillisecond);
// The strings have to match the names of the functions registered above.
SVBENCH_COMPARE("BM_Jpeg24Mp_IdeSorvana", "BM_Jpeg24Mp_LibjpegTurbo");
SVBENCH_COMPARE("BM_FineFax20Pages_IdePgj", "BM_FineFax20Pages_Libtiff");
