// Fuzzes the table-database reader and both printer libraries on table files: either the raw
// input as the whole file, or a valid file edited at the offsets the input names. The valid
// file initialises both libraries on both of its print modes: mode 0 with the per-line
// (component) method pair and seven inks, mode 1 with four per-plane methods and four inks.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_halftone_tables.h"
#include "svtest/fuzz_seeds.h"
#include "tabledb.h"
#include "tabledb_writer.h"
#include "txcolor.h"
#include "txhalftone.h"

namespace {

using namespace svtest::tabledb;

// The table file the edits apply to, and the items it holds, so that seeds can find them.
struct Template {
  Bytes modes, dither, inks;
  Bytes file;
};

Template makeTemplate() {
  std::vector<int16_t> thresholds(64);
  for (int i = 0; i < 64; ++i)
    thresholds[i] = int16_t(64 * i);
  const TypedTable curves = identityToneCurves();
  TypedTable dither("HTDTM000");
  dither.inlineValue(8)
      .inlineValue(8)
      .inlineValue(1)
      .inlineValue(0x80000000u)
      .inlineValue(0)
      .inlineValue(4080)
      .arrayI16(thresholds);
  TypedTable noise("HTNOISE000");
  noise.inlineValue(2).inlineValue(2).inlineValue(0).arrayI8({0, -3, 5, 1});
  const TypedTable coef = diffusionCoefficients({7, 5, 3, 1, 8, 4, 2, 2}, 1);
  TypedTable thr("HTTHRESHOLD001");
  thr.inlineValue(0).arrayI8(std::vector<int8_t>(256, 2));
  TypedTable ed("HTEDCOFTBL000");
  ed.nested(noise).nested(coef).nested(thr);
  TypedTable hn("HTNOISE000");
  hn.inlineValue(2).inlineValue(1).inlineValue(0).arrayI16({-4, 4});
  TypedTable ht("HTTHRESHOLD000"), hg("HTERRISZERO000");
  ht.inlineValue(0).arrayI16(std::vector<int16_t>(256, 0)).arrayI16(std::vector<int16_t>(256, 1));
  hg.inlineValue(0).arrayI16(std::vector<int16_t>(256, 0)).arrayI16(std::vector<int16_t>(256, 1));
  TypedTable hist("HTMDTBL000");
  hist.nested(hn).nested(ht).nested(hg);
  TypedTable lv("HTTHANDE0000");
  lv.inlineValue(2).inlineValue(0).arrayI16({0, 0, 128, 255, 255});
  TypedTable grid("HTBINGRID000");
  grid.inlineValue(2).inlineValue(0).arrayU8({2, 2}).arrayI16({0, 255, 0, 255}).arrayU8({0, 0, 1, 0, 0, 1, 1, 1});
  TypedTable sep("HTEDSEPTBL000");
  sep.arrayU8({4, 5}).nested(noise).nested(coef).nested(thr).nested(lv).nested(grid);

  ModeRecordSpec r;
  r.tableNumber = 10;
  r.planes[0] = {0, 2, 1, 20, 0, 0};
  r.planes[1] = {0, 2, 1, 0, 1, 0};
  r.planes[2] = {0, 2, 1, 21, 5, 0};
  r.planes[3] = {0, 2, 1, 22, 7, 0};
  r.planes[4] = {0, 2, 1, 23, 306, 0};
  r.planes[5] = {0, 2, 1, 23, 306, 0};
  r.planes[6] = {0, 4, 2, 0, 3, 0};
  r.G[0] = 100;
  r.G[3] = 201;
  // Print mode 1: four planes of the per-plane methods (the pair of plane 4 and 5 above is for
  // the per-line call only), colour through the four-ink table.
  ModeRecordSpec four;
  four.tableNumber = 10;
  for (int p = 0; p < 4; ++p)
    four.planes[p] = r.planes[p];
  four.G[0] = 100;
  four.G[3] = 200;
  std::vector<uint8_t> pos = {0, 64, 128, 255};
  Template t;
  TableDbWriter w;
  t.modes = modeItem(0x00060001, {four});
  t.dither = dither.scrambled().build();
  w.add(8, 1000, modeItem(0x00060001, {r}));
  w.add(8, 1001, t.modes);
  w.add(20, 10, curves.build()).add(20, 20, t.dither).add(20, 21, hist.build());
  w.add(20, 22, ed.build()).add(20, 23, sep.build());
  w.add(
      16, 100,
      colourItem(1, pos, planarGrid(3, pos, [](int c, int x, int y, int z) { return (x + 2 * y + 3 * z + c) & 255; })));
  w.add(16, 200, colourItem(1, pos, planarGrid(4, pos, [](int c, int x, int y, int z) { return (x ^ y ^ z) + c; })));
  t.inks = colourItem(1, pos, planarGrid(7, pos, [](int c, int x, int y, int z) { return (x | y | z) - c; }));
  w.add(16, 201, t.inks);
  w.add(16, 1600, profileRecord(84, "a", "b", "c", 1, 2, 3));
  t.file = w.build();
  return t;
}

const Template& base() {
  static const Template t = makeTemplate();
  return t;
}

// The run's folder for its table files; a plain array, so that it is still there when the
// exit handler that removes the folder runs.
char g_directory[] = "/tmp/sv_tabledb_fuzz.XXXXXX";

std::string directory() {
  static const bool made = [] {
    if (!mkdtemp(g_directory))
      return false;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(g_directory, ec);
    });
    return true;
  }();
  return made ? std::string(g_directory) : std::string("/tmp");
}

// Both libraries on one print mode of the file.
void exercise(uint16_t printMode) {
  static std::string dir = directory();
  PrintModeSettings s;
  std::memset(&s, 0, sizeof s);
  s.printMode = printMode;
  std::strcpy(s.tableFileName, "f.db");
  s.tableDirectory = dir.c_str();
  s.inputResolutionX = s.inputResolutionY = s.outputResolutionX = s.outputResolutionY = 600;
  s.lineWrapGate = 1;
  s.maxLineWidth = 40;
  tabledb::ModeSettings m;
  tabledb::readMode(s, m);
  for (uint16_t n : {10, 20, 100, 1000}) {
    tabledb::TableRequest r;
    tabledb::readItemOf(s, n >= 100 && n < 1000 ? 16 : 20, "DLHT", n, r);
  }
  HalftoneContext* ctx = nullptr;
  if (HT2Open(&ctx) == 0) {
    std::vector<uint8_t> line(40 * 8), out[8];
    for (size_t i = 0; i < line.size(); ++i)
      line[i] = uint8_t(i * 37);
    const uint8_t* srcs[8];
    uint8_t* outs[8];
    for (int p = 0; p < 8; ++p)
      out[p].assign(40, 0), srcs[p] = line.data(), outs[p] = out[p].data();
    if (HT2InitComponent(&s, ctx) >= 0) {
      for (uint32_t l = 0; l < 3; ++l) {
        int32_t counts[8] = {40, 40, 40, 40, 30, 40, 40, 40}, starts[8] = {0, 3, 0, 0, 5, 0, 1, 0};
        HT2BinaryComponent(srcs, outs, 128, counts, starts, l, ctx);
      }
    }
    if (HT2Init(&s, ctx) >= 0) {
      for (int16_t p = 0; p < 8; ++p)
        HT2Binary(line.data(), out[p].data(), 128, p, 40, 1, 2, 0, 0, 0, 1, ctx);
      std::vector<uint8_t> hs(HT2GetHSDitherMatrixSize(ctx) + 1);
      HT2GetHSDitherMatrix(hs.data(), ctx);
    }
    HT2Close(ctx);
  }
  BinParmRecord bp;
  HT2GetBinParm(HT2_BINPARM_DETAIL_KEY, &s, &bp);
  ColorConversionContext* cc = nullptr;
  if (PX4Init(&cc, &s) >= 0 && cc) {
    std::vector<uint8_t> rgb(40 * 3), dst(40 * 7), planes[7];
    for (size_t i = 0; i < rgb.size(); ++i)
      rgb[i] = uint8_t(i * 29);
    for (auto& p : planes)
      p.assign(40, 0);
    ColorLineDescriptor d{3,
                          rgb.data(),
                          {planes[0].data(), planes[1].data(), planes[2].data(), planes[3].data(), planes[4].data(),
                           planes[5].data(), planes[6].data()}};
    PX4LineColorConversion(&d, 40, 0, 0, 0, cc);
    PX4BitmapColorConversion(3, 13, rgb.data(), dst.data(), 40, 0, 0, 0, cc);
    PX4BitmapColorConversion(3, 19, rgb.data(), dst.data(), 40, 0, 0, 0, cc);
    PX4BitmapColorCorrection(3, rgb.data(), rgb.data(), 40, 0, 0, cc);
    char name[24];
    ColorSearchRecord sr;
    PX4GetProfileName(cc, name, 0);
    PX4GetSearchData(cc, &sr, 0);
  }
  PX4Close(cc);
}

// Edits of the template at offsets into one of its items, as the input below reads them.
svtest::fuzz::Seed edits(const Bytes& item, std::initializer_list<std::pair<size_t, uint8_t>> changes) {
  const Bytes& file = base().file;
  const size_t at = std::search(file.begin(), file.end(), item.begin(), item.end()) - file.begin();
  svtest::fuzz::Seed in;
  for (auto [offset, value] : changes) {
    const auto where = static_cast<uint16_t>(at + offset);
    in.insert(in.end(), {static_cast<uint8_t>(where), static_cast<uint8_t>(where >> 8), value});
  }
  if (in.empty() || in[0] == 0xFF)  // would read as a whole file
    std::abort();
  return in;
}

svtest::fuzz::Seeds seeds() {
  svtest::fuzz::Seed whole = {0xFF};  // the longest input of the bounded run
  whole.insert(whole.end(), base().file.begin(), base().file.end());
  return {
      {"template", {0x00}},
      {"whole-file", whole},
      {"mode-record", edits(base().modes, {{20, 3}, {40, 0}, {60, 9}})},
      {"dither-table", edits(base().dither, {{16, 0x40}, {33, 0x81}, {70, 0xFF}})},
      {"ink-grid", edits(base().inks, {{8, 0}, {100, 0xFE}, {200, 7}})},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes& original = base().file;
  Bytes file;
  if (size > 0 && data[0] == 0xFF) {
    file.assign(data + 1, data + size);
  } else {
    file = original;
    // Edits: u16 offset (scaled over the file), then one byte value.
    for (size_t i = 0; i + 3 <= size; i += 3) {
      size_t at = (size_t(data[i]) | (size_t(data[i + 1]) << 8)) % file.size();
      file[at] = data[i + 2];
    }
  }
  {
    std::ofstream f(directory() + "/f.db", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  exercise(0);
  exercise(1);
  return 0;
}
