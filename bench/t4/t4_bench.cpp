// Encode and decode rates (pixels per second) of the T.4 coder and of libtiff's Group 3
// two-dimensional coder (fill order LSB first, EOLs byte-aligned) on the same A4 fine pages
// (1,728 x 2,287 pixels).
//
// Like for like:
// - K: our coder codes every second line two-dimensionally (K = 2). libtiff takes K from the
//   page's vertical resolution (4 above 150 dpi), so its pages are described at 98 dpi to get
//   K = 2 as well; nothing else of its coding depends on the resolution.
// - Fill bits: libtiff puts them before each EOL, so that the EOL ends a byte; ours go after each
//   line, so that the EOL begins one. And libtiff leaves the RTC (end of page, six EOLs) out of
//   the strip. Setup checks that, fill bits and RTC apart, both code the same bits (counter
//   same_bits = 1).
// - Escape lines: rows that would code longer than a raw row go out uncoded from our coder, not
//   from libtiff, and there the coded outputs differ (same_bits = 0, counter escape_rows). Such
//   pages run apart, under the names EscapePage/... (their decoding compares like with like: both
//   decoders read libtiff's coding).
// - Input: each coder gets the rows as it takes them (ours 1 = white, libtiff 1 = black): the
//   page is inverted once for libtiff, outside the timed part.
// - Decoding: both decoders take libtiff's coding of the page (libtiff cannot read escape lines),
//   ours in the 32,768-byte pieces the reception service writes, libtiff from the TIFF file in
//   memory. Setup checks that both give back the page.
// Ratio = libtiff's time / ours: above 1, ours is faster.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "svbench_fax_tiff.h"
#include "svtest/synthetic_pages.h"
#include "svtest/t4_sink.h"
#include "svtest/tiff_memory.h"
#include "t4.h"

namespace {

constexpr uint32_t kWidth = 1728, kHeight = 2287;
constexpr size_t kRowBytes = kWidth / 8;

struct BenchPage {
  svtest::synthetic::Page page;
  std::vector<uint8_t> blackIsOne;  // libtiff's input: the rows inverted
  std::vector<uint8_t> ours;        // our coding of the page
  size_t escapeRows = 0;            // of our coding
  std::vector<uint8_t> tiffFile;    // libtiff's coding, as a one-strip TIFF in memory
  std::vector<uint8_t> peerCoded;   // the strip's raw bytes
  bool sameBits = false;            // both codings alike but for fill bits
};

// Counts the escape lines among the lines the encoder hands out.
class EscapeCounter : public svpages::t4::Sink {
 public:
  bool write(const uint8_t* data, size_t size) override {
    if (size == kRowBytes + 3 && size > svpages::t4::kEscapeLimit && data[1] == 0x60 && data[2] == 0x80)
      ++escapes;
    return true;
  }
  size_t escapes = 0;
};

std::vector<uint8_t> encodeOurs(const svtest::synthetic::Page& p) {
  svtest::VectorSink sink;
  sink.bytes.reserve(1 << 20);
  svpages::t4::encodePage(
      p.rowBytes(), p.height, [&](uint32_t y) { return p.row(y); }, sink);
  return std::move(sink.bytes);
}

std::vector<uint8_t> encodeLibtiff(const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> out;
  out.reserve(1 << 20);
  svtest::TiffMemory f{&out};
  TIFF* t = svtest::openTiff(&f, "bench", "w");
  svbench::setFaxPageFields(t, kWidth, kHeight, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, 98.0);  // K = 2, as ours
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(rows.data()), static_cast<tmsize_t>(rows.size()));
  TIFFClose(t);
  return out;
}

void decodeOurs(const std::vector<uint8_t>& coded, std::vector<uint8_t>& image) {
  svpages::t4::Decoder d(image.data(), kWidth, kHeight, kRowBytes);
  for (size_t i = 0; i < coded.size(); i += 32768) {
    d.write(std::span<const uint8_t>(coded).subspan(i, std::min<size_t>(32768, coded.size() - i)));
  }
  d.finish();
}

void decodeLibtiff(std::vector<uint8_t>& tiffFile, std::vector<uint8_t>& rows) {
  svtest::TiffMemory f{&tiffFile};
  TIFF* t = svtest::openTiff(&f, "bench", "r");
  TIFFReadEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
  TIFFClose(t);
}

// The stream's bits (first bit first) with every EOL's zeros cut to eleven, the zeros after the
// last 1 and the RTC dropped: codings alike but for their fill bits and the RTC (which libtiff
// leaves out of the strip) come out the same.
std::vector<bool> withoutFill(const std::vector<uint8_t>& coded) {
  std::vector<bool> bits;
  size_t zeros = 0;
  for (uint8_t byte : coded) {
    for (unsigned b = 0; b < 8; ++b) {
      if (((byte >> b) & 1) == 0) {
        ++zeros;
        continue;
      }
      bits.insert(bits.end(), std::min<size_t>(zeros, 11), false);
      bits.push_back(true);
      zeros = 0;
    }
  }
  std::vector<bool> eol1(11, false);  // EOL and tag 1
  eol1.push_back(true);
  eol1.push_back(true);
  for (int i = 0; i < 6 && bits.size() >= 13 && std::equal(eol1.begin(), eol1.end(), bits.end() - 13); ++i) {
    bits.resize(bits.size() - 13);
  }
  return bits;
}

[[noreturn]] void setupFailed(const std::string& page, const char* what) {
  std::fprintf(stderr, "bench_t4: page %s: %s\n", page.c_str(), what);
  std::abort();
}

// The pages, in the order pages() builds them; the last one codes almost wholly as escape lines.
constexpr const char* kPageNames[] = {"text", "noise", "white", "dither"};
constexpr size_t kEscapePage = 3;

// The pages, each coded both ways, and checked once before any run.
std::vector<BenchPage>& pages() {
  static std::vector<BenchPage> all = [] {
    TIFFSetWarningHandler(nullptr);
    std::vector<BenchPage> v;
    for (svtest::synthetic::Page p :
         {svtest::synthetic::text(kWidth, kHeight, 1), svtest::synthetic::noise(kWidth, kHeight, 2, 4),
          svtest::synthetic::blank("white", kWidth, kHeight, true), svtest::synthetic::dither(kWidth, kHeight)}) {
      BenchPage b;
      b.blackIsOne = p.rows;
      for (auto& x : b.blackIsOne)
        x = static_cast<uint8_t>(~x);
      b.ours = encodeOurs(p);
      EscapeCounter counter;
      svpages::t4::encodePage(
          p.rowBytes(), p.height, [&](uint32_t y) { return p.row(y); }, counter);
      b.escapeRows = counter.escapes;
      b.tiffFile = encodeLibtiff(b.blackIsOne);
      svtest::TiffMemory f{&b.tiffFile};
      TIFF* t = svtest::openTiff(&f, "bench", "r");
      const uint64_t* sizes = nullptr;
      TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes);
      b.peerCoded.resize(sizes[0]);
      TIFFReadRawStrip(t, 0, b.peerCoded.data(), static_cast<tmsize_t>(b.peerCoded.size()));
      TIFFClose(t);
      b.sameBits = withoutFill(b.ours) == withoutFill(b.peerCoded);
      if ((b.escapeRows == 0) != b.sameBits)
        setupFailed(p.name, "the codings differ other than by escape lines");

      std::vector<uint8_t> image(p.rows.size());
      decodeOurs(b.peerCoded, image);
      if (image != p.rows)
        setupFailed(p.name, "our decoder does not give back the page");
      decodeLibtiff(b.tiffFile, image);
      if (image != b.blackIsOne)
        setupFailed(p.name, "libtiff's decoder does not give back the page");
      if (p.name != kPageNames[v.size()])
        setupFailed(p.name, "not where kPageNames says");
      b.page = std::move(p);
      v.push_back(std::move(b));
    }
    return v;
  }();
  return all;
}

void label(benchmark::State& state, const BenchPage& b) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
  state.counters["escape_rows"] = static_cast<double>(b.escapeRows);
  state.counters["same_bits"] = b.sameBits ? 1 : 0;
}

void runEncodeSvpages(benchmark::State& state, size_t page) {
  const BenchPage& b = pages()[page];
  for (auto _ : state)
    benchmark::DoNotOptimize(encodeOurs(b.page));
  label(state, b);
  state.counters["coded_bytes"] = static_cast<double>(b.ours.size());
}

void runEncodeLibtiff(benchmark::State& state, size_t page) {
  const BenchPage& b = pages()[page];
  for (auto _ : state)
    benchmark::DoNotOptimize(encodeLibtiff(b.blackIsOne));
  label(state, b);
  state.counters["coded_bytes"] = static_cast<double>(b.peerCoded.size());
}

void runDecodeSvpages(benchmark::State& state, size_t page) {
  const BenchPage& b = pages()[page];
  std::vector<uint8_t> image(kRowBytes * kHeight);
  for (auto _ : state) {
    decodeOurs(b.peerCoded, image);
    benchmark::DoNotOptimize(image.data());
  }
  label(state, b);
}

void runDecodeLibtiff(benchmark::State& state, size_t page) {
  BenchPage& b = pages()[page];
  std::vector<uint8_t> rows(b.page.rows.size());
  for (auto _ : state) {
    decodeLibtiff(b.tiffFile, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  label(state, b);
}

// Pages coded alike first, then the page our coder writes almost wholly as escape lines.
[[maybe_unused]] const bool kRegistered = [] {
  for (const bool escapePages : {false, true}) {
    for (const bool encode : {true, false}) {
      for (size_t page = 0; page < std::size(kPageNames); ++page) {
        if ((page == kEscapePage) != escapePages)
          continue;
        const std::string name =
            std::string(escapePages ? "EscapePage/" : "") + (encode ? "Encode/" : "Decode/") + kPageNames[page] + "/";
        benchmark::RegisterBenchmark((name + "svpages").c_str(), encode ? runEncodeSvpages : runDecodeSvpages, page)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + "libtiff").c_str(), encode ? runEncodeLibtiff : runDecodeLibtiff, page)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace
