// Encode and decode rates (pixels per second) of the T.4 coder and of libtiff's Group 3
// two-dimensional coder (fill order LSB first, EOLs byte-aligned) on the same A4 fine pages.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstring>
#include <vector>

#include "synthetic_pages.h"
#include "t4.h"

namespace {

constexpr uint32_t kWidth = 1728, kHeight = 2287;

struct BenchPage {
  synthetic::Page page;
  std::vector<uint8_t> blackIsOne;  // libtiff's input: the rows inverted
  std::vector<uint8_t> ours;        // our coding of the page
  std::vector<uint8_t> tiffFile;    // libtiff's coding, as a one-strip TIFF in memory
  std::vector<uint8_t> peerCoded;   // the strip's raw bytes
};

// A growable in-memory file for libtiff.
struct MemFile {
  std::vector<uint8_t>* bytes;
  uint64_t pos = 0;
};
tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (m->pos >= m->bytes->size())
    return 0;
  const size_t k = std::min<size_t>(static_cast<size_t>(n), m->bytes->size() - m->pos);
  std::memcpy(buf, m->bytes->data() + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t memWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  if (m->pos + n > m->bytes->size())
    m->bytes->resize(m->pos + n);
  std::memcpy(m->bytes->data() + m->pos, buf, static_cast<size_t>(n));
  m->pos += n;
  return n;
}
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  const uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes->size() : 0;
  m->pos = base + off;
  return m->pos;
}
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemFile*>(h)->bytes->size(); }
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

TIFF* openMemory(MemFile* f, const char* mode) {
  return TIFFClientOpen("bench", mode, f, memRead, memWrite, memSeek, memClose, memSize, memMap, memUnmap);
}

class VectorSink : public svpages::t4::Sink {
 public:
  bool write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> encodeOurs(const synthetic::Page& p) {
  VectorSink sink;
  sink.bytes.reserve(1 << 20);
  svpages::t4::encodePage(
      p.rowBytes(), p.height, [&](uint32_t y) { return p.row(y); }, sink);
  return std::move(sink.bytes);
}

std::vector<uint8_t> encodeLibtiff(const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> out;
  out.reserve(1 << 20);
  MemFile f{&out};
  TIFF* t = openMemory(&f, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t*>(rows.data()), static_cast<tmsize_t>(rows.size()));
  TIFFClose(t);
  return out;
}

std::vector<BenchPage>& pages() {
  static std::vector<BenchPage> all = [] {
    TIFFSetWarningHandler(nullptr);
    std::vector<BenchPage> v;
    for (synthetic::Page p : {synthetic::text(kWidth, kHeight, 1), synthetic::noise(kWidth, kHeight, 2, 4),
                              synthetic::dither(kWidth, kHeight), synthetic::blank("white", kWidth, kHeight, true)}) {
      BenchPage b;
      b.blackIsOne = p.rows;
      for (auto& x : b.blackIsOne)
        x = static_cast<uint8_t>(~x);
      b.ours = encodeOurs(p);
      b.tiffFile = encodeLibtiff(b.blackIsOne);
      MemFile f{&b.tiffFile};
      TIFF* t = openMemory(&f, "r");
      const uint64_t* sizes = nullptr;
      TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes);
      b.peerCoded.resize(sizes[0]);
      TIFFReadRawStrip(t, 0, b.peerCoded.data(), static_cast<tmsize_t>(b.peerCoded.size()));
      TIFFClose(t);
      b.page = std::move(p);
      v.push_back(std::move(b));
    }
    return v;
  }();
  return all;
}

void label(benchmark::State& state, const BenchPage& b) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
  state.SetLabel(b.page.name);
}

void BM_Encode_Svpages(benchmark::State& state) {
  const BenchPage& b = pages()[state.range(0)];
  for (auto _ : state)
    benchmark::DoNotOptimize(encodeOurs(b.page));
  label(state, b);
  state.counters["coded_bytes"] = static_cast<double>(b.ours.size());
}

void BM_Encode_Libtiff(benchmark::State& state) {
  const BenchPage& b = pages()[state.range(0)];
  for (auto _ : state)
    benchmark::DoNotOptimize(encodeLibtiff(b.blackIsOne));
  label(state, b);
  state.counters["coded_bytes"] = static_cast<double>(b.peerCoded.size());
}

// Both decoders take the same bytes: libtiff's coding of the page, fed to ours in the
// 32,768-byte pieces the reception service writes.
void BM_Decode_Svpages(benchmark::State& state) {
  const BenchPage& b = pages()[state.range(0)];
  const size_t stride = (kWidth + 31) / 32 * 4;
  std::vector<uint8_t> image(stride * kHeight);
  for (auto _ : state) {
    svpages::t4::Decoder d(image.data(), kWidth, kHeight, stride);
    for (size_t i = 0; i < b.peerCoded.size(); i += 32768) {
      d.write(std::span<const uint8_t>(b.peerCoded).subspan(i, std::min<size_t>(32768, b.peerCoded.size() - i)));
    }
    d.finish();
    benchmark::DoNotOptimize(image.data());
  }
  label(state, b);
}

void BM_Decode_Libtiff(benchmark::State& state) {
  BenchPage& b = pages()[state.range(0)];
  std::vector<uint8_t> rows(b.page.rows.size());
  for (auto _ : state) {
    MemFile f{&b.tiffFile};
    TIFF* t = openMemory(&f, "r");
    TIFFReadEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size()));
    TIFFClose(t);
    benchmark::DoNotOptimize(rows.data());
  }
  label(state, b);
}

}  // namespace

BENCHMARK(BM_Encode_Svpages)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode_Libtiff)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Svpages)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode_Libtiff)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
