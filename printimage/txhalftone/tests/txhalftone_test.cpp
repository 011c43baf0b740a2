// The halftoning library's interface: initialisation, plane calls, matrix exports, tables.
#include "ht_fixture.h"

namespace httest {
namespace {

std::vector<int16_t> rampMatrix() {
  std::vector<int16_t> t(64);
  for (int i = 0; i < 64; ++i)
    t[i] = int16_t(16 * i);  // working thresholds 0..63
  return t;
}

class HalftoneInit : public HalftoneFixture {};

TEST_F(HalftoneInit, FourOneBitDitherPlanesReportBitsAndPlanes) {
  write({{0, 1, 2, 20}, {0, 1, 2, 20}, {0, 1, 2, 20}, {0, 1, 2, 20}}, {{20, ditherTable(rampMatrix()).build()}});
  EXPECT_EQ(init(), 0x0104);
}

TEST_F(HalftoneInit, MethodCodesMapToSlotsOrAreRefused) {
  struct Case {
    uint32_t code;
    int16_t result;
  } cases[] = {{0, 0x0101}, {256, 0x0101}, {300, 0x0101}, {2, 0x0101}, {301, 0x0101},
               {4, -128},   {6, -128},     {8, -128},     {299, -128}, {307, -128}};
  for (const auto& c : cases) {
    write({{c.code, 1, 2, 20}}, {{20, ditherTable(rampMatrix()).build()}});
    if (ctx)
      HT2Close(ctx), ctx = nullptr;
    EXPECT_EQ(init(), c.result) << "code " << c.code;
  }
}

TEST_F(HalftoneInit, SettingsChecksComeFirst) {
  write({{0, 1, 2, 20}}, {{20, ditherTable(rampMatrix()).build()}});
  settings.modeClass = 256;
  settings.matrixMode = 1;
  EXPECT_EQ(init(), -128);
  settings.modeClass = 0;
  settings.matrixMode = 0;
  settings.lineWrapGate = 0;
  settings.lineWrap = 8;
  EXPECT_EQ(init(), -128);
  settings.lineWrap = 0;
  EXPECT_EQ(init(), 0x0101);
}

TEST_F(HalftoneInit, ContextChecks) {
  uint8_t notAContext[64] = {};
  EXPECT_EQ(HT2Init(&settings, reinterpret_cast<HalftoneContext*>(notAContext)), -128);
  HT2Close(reinterpret_cast<HalftoneContext*>(notAContext));
  HT2Close(nullptr);
  EXPECT_EQ(HT2Open(nullptr), -128);
  ASSERT_EQ(open(), 0);
  std::vector<uint8_t> in(8, 0), out(8, 0);
  EXPECT_EQ(line(0, in, out, 0), -128) << "not initialised";
}

TEST_F(HalftoneInit, TableFileErrorsPassThrough) {
  ASSERT_EQ(open(), 0);
  EXPECT_EQ(HT2Init(&settings, ctx), -138) << "no file";
  write({{0, 1, 2, 20}}, {{20, ditherTable(rampMatrix()).build()}}, 1, 0xFFFF);
  EXPECT_EQ(HT2Init(&settings, ctx), -138) << "no tone-curve item";
  write({{0, 1, 2, 0}}, {});
  EXPECT_EQ(HT2Init(&settings, ctx), -128) << "dither plane without a table";
  write({{0, 1, 2, 20}}, {{20, ditherTable(rampMatrix()).build()}, {10, toneCurves({1, 2}).build()}});
  EXPECT_EQ(HT2Init(&settings, ctx), -128) << "no curve for plane 0";
}

TEST_F(HalftoneInit, ComponentMethodsNeedTheComponentInitAndPairs) {
  write({{306, 1, 2, 30}, {306, 1, 2, 31}}, {});
  EXPECT_EQ(init(), -200);
  write({{306, 1, 2, 30}}, {});
  EXPECT_EQ(initComponent(), -128) << "a plane left without its partner";
}

TEST_F(HalftoneInit, FailedReinitialisationLeavesAnEmptyContext) {
  write({{0, 1, 2, 20}}, {{20, ditherTable(rampMatrix()).build()}});
  ASSERT_EQ(init(), 0x0101);
  std::vector<uint8_t> in(8, 255), out(8, 0);
  EXPECT_EQ(line(0, in, out, 0), 0);
  write({{4, 1, 2, 20}}, {{20, ditherTable(rampMatrix()).build()}});
  EXPECT_EQ(HT2Init(&settings, ctx), -128);
  EXPECT_EQ(line(0, in, out, 0), -128);
  write({{0, 1, 2, 20}}, {{20, ditherTable(rampMatrix()).build()}});
  EXPECT_EQ(HT2Init(&settings, ctx), 0x0101);
  EXPECT_EQ(line(0, in, out, 0), 0);
}

class HalftoneBinary : public HalftoneFixture {
 protected:
  void SetUp() override {
    HalftoneFixture::SetUp();
    settings.maxLineWidth = 32;
    write({{0, 1, 2, 20},
           {0, 1, 2, 20},
           {0, 1, 2, 20},
           {0, 1, 2, 20},
           {0, 1, 2, 20},
           {0, 1, 2, 20},
           {0, 1, 2, 20},
           {0, 1, 2, 20}},
          {{20, ditherTable(rampMatrix()).build()}});
    ASSERT_EQ(init(), 0x0108);
  }
  int32_t call(int16_t layout, int16_t plane, int16_t count, int16_t lead, int16_t tail, int16_t start, int16_t trail) {
    return HT2Binary(src.data(), out.data(), layout, plane, count, lead, tail, start, trail, 0, 0, ctx);
  }
  std::vector<uint8_t> src = std::vector<uint8_t>(32 * 7, 255);
  std::vector<uint8_t> out = std::vector<uint8_t>(8, 0);
};

TEST_F(HalftoneBinary, LayoutsAndPlanes) {
  struct Case {
    int16_t layout, plane;
    int32_t result;
  } cases[] = {{128, 0, 0}, {128, 6, 0}, {128, 7, -128}, {11, 3, 0},    {11, 0, -128},   {13, 3, 0},
               {16, 5, 0},  {19, 6, 0},  {21, 7, -128},  {14, 0, -128}, {128, -1, -128}, {128, 8, -128}};
  for (const auto& c : cases)
    EXPECT_EQ(call(c.layout, c.plane, 8, 0, 0, 0, 0), c.result) << c.layout << "/" << c.plane;
}

TEST_F(HalftoneBinary, SpanMustFitTheLineWidth) {
  EXPECT_EQ(call(128, 0, 16, 0, 0, 8, 8), 0);
  EXPECT_EQ(call(128, 0, 16, 0, 0, 8, 9), -128);
  EXPECT_EQ(call(128, 0, -1, 0, 0, 0, 0), -128);
  EXPECT_EQ(call(128, 0, 8, 0, 0, -8, 0), -128);
  EXPECT_EQ(call(128, 0, 8, 6, 3, 0, 0), -128) << "blanks longer than the span";
}

TEST_F(HalftoneBinary, BlankRunsClearOnlyTheirPixels) {
  // All input bytes are 255, so every halftoned pixel is a dot; blanks are zero.
  out.assign(8, 0);
  EXPECT_EQ(call(128, 0, 12, 3, 2, 2, 0), 0);
  // Pixels 2-4 blank, 5-11 dots, 12-13 blank.
  EXPECT_EQ(out[0], 0x07);
  EXPECT_EQ(out[1], 0xF0);
  out.assign(8, 0xFF);
  EXPECT_EQ(call(128, 0, 4, 2, 2, 9, 0), 0) << "lead = count - tail: the method gets nothing";
  EXPECT_EQ(out[1], 0x87) << "pixels 9-12 cleared, the others kept";
  EXPECT_EQ(out[0], 0xFF);
}

TEST_F(HalftoneBinary, ComponentCallAcceptsPlaneSevenOfLayout128) {
  // Only the component initialisation allows the per-line call.
  const uint8_t* srcs[8];
  uint8_t* outs[8];
  std::vector<std::vector<uint8_t>> o(8, std::vector<uint8_t>(4, 0));
  for (int p = 0; p < 8; ++p)
    srcs[p] = src.data(), outs[p] = o[p].data();
  int32_t counts[8] = {16, 16, 16, 16, 16, 16, 16, 16}, starts[8] = {};
  EXPECT_EQ(HT2BinaryComponent(srcs, outs, 128, counts, starts, 0, ctx), -128);
  ASSERT_EQ(initComponent(), 0x0108);
  EXPECT_EQ(HT2BinaryComponent(srcs, outs, 128, counts, starts, 0, ctx), 0);
  EXPECT_EQ(o[7][0], 0xFF);
  EXPECT_EQ(o[7][1], 0xFF);
  EXPECT_EQ(HT2BinaryComponent(srcs, outs, 13, counts, starts, 0, ctx), -128) << "layout 13 has no plane 4";
  starts[2] = 17;
  EXPECT_EQ(HT2BinaryComponent(srcs, outs, 128, counts, starts, 0, ctx), -128);
  starts[2] = 0;
  counts[1] = 33;
  EXPECT_EQ(HT2BinaryComponent(srcs, outs, 128, counts, starts, 0, ctx), -128);
  EXPECT_EQ(HT2BinaryComponent(nullptr, outs, 128, counts, starts, 0, ctx), -128);
}

class HalftoneExport : public HalftoneFixture {};

TEST_F(HalftoneExport, ModeClass256ExportsTheInvertedMatrix) {
  std::vector<int16_t> t = rampMatrix();
  t[0] = 2064;  // stored 16 too high under value flag bit 31: 2048 -> level 128
  t[1] = 2047;  // stays: level 127
  write({{256, 1, 2, 20}, {0, 1, 2, 20}, {0, 1, 2, 20}, {0, 1, 2, 20}}, {{20, ditherTable(t, 0x80000000u).build()}});
  settings.modeClass = 256;
  key = modeKey0(0, 256, 0, 0);
  write({{256, 1, 2, 20}, {0, 1, 2, 20}, {0, 1, 2, 20}, {0, 1, 2, 20}}, {{20, ditherTable(t, 0x80000000u).build()}});
  ASSERT_EQ(init(), 0);
  uint32_t hs = HT2GetHSDitherMatrixSize(ctx);
  ASSERT_EQ(hs, 2u + 4 * (8 * 8 * 2 + 6));
  std::vector<uint8_t> buf(hs, 0xEE);
  EXPECT_EQ(HT2GetHSDitherMatrix(buf.data(), ctx), 0);
  EXPECT_EQ(buf[0], 1) << "plane count 1 under modeClass 256";
  EXPECT_EQ(buf[2], 8);
  EXPECT_EQ(buf[4], 8);
  EXPECT_EQ(buf[6], 134);
  EXPECT_EQ(buf[8], 255 - 128);
  EXPECT_EQ(buf[10], 255 - 127);
  EXPECT_EQ(buf[12], 255 - 2);
  EXPECT_EQ(buf[8 + 2 + 134], 0xEE) << "only plane count matrices are written";

  uint32_t size = HT2GetDitherMatrixSize(ctx);
  ASSERT_EQ(size, 2u + 4 * (sizeof(void*) + 8));
  std::vector<uint8_t> rec(size, 0xEE);
  EXPECT_EQ(HT2GetDitherMatrix(rec.data(), ctx), 0);
  EXPECT_EQ(rec[8], 1) << "k";
  EXPECT_EQ(HT2GetDitherMatrixThresholdArray(rec.data(), 0, ctx), -128) << "null slots";
  std::vector<std::vector<uint8_t>> levels(4, std::vector<uint8_t>(64, 0));
  for (int i = 0; i < 4; ++i) {
    uint8_t* p = levels[i].data();
    std::memcpy(rec.data() + 2 + i * (8 + sizeof(void*)) + 8, &p, sizeof p);
  }
  EXPECT_EQ(HT2GetDitherMatrixThresholdArray(rec.data(), 0, ctx), 0);
  EXPECT_EQ(levels[0][0], 255 - 128);
  EXPECT_EQ(levels[3][2], 255 - 2);
  std::vector<uint8_t> in(8, 255), o(8);
  EXPECT_EQ(line(0, in, o, 0), -128) << "an exported plane is not halftoned here";
}

TEST_F(HalftoneExport, MatrixModeExportsWithoutInversionUnlessVariant) {
  write({{0, 1, 2, 20}}, {{20, ditherTable(rampMatrix()).build()}});
  settings.matrixMode = 1;
  ASSERT_EQ(init(), 0);
  std::vector<uint8_t> buf(HT2GetHSDitherMatrixSize(ctx));
  ASSERT_EQ(buf.size(), 136u);
  HT2GetHSDitherMatrix(buf.data(), ctx);
  EXPECT_EQ(buf[8 + 2 * 5], 5);
  settings.modeVariant = 1;
  key = modeKey0(0, 0, 1, 0);
  write({{0, 1, 2, 20}}, {{20, ditherTable(rampMatrix()).build()}});
  ASSERT_EQ(HT2Init(&settings, ctx), 0);
  HT2GetHSDitherMatrix(buf.data(), ctx);
  EXPECT_EQ(buf[8 + 2 * 5], 250);
}

TEST_F(HalftoneExport, ExportWithoutPlaneTableSkipsThePlane) {
  write({{0, 1, 2, 0}, {0, 1, 2, 20}}, {{20, ditherTable(rampMatrix()).build()}});
  settings.matrixMode = 1;
  EXPECT_EQ(init(), 0);
  EXPECT_EQ(HT2GetHSDitherMatrixSize(ctx), 0u) << "fewer matrices than planes";
  EXPECT_EQ(HT2GetDitherMatrixSize(ctx), 0u);
  std::vector<uint8_t> in(8, 255), out(1);
  EXPECT_EQ(line(0, in, out, 0), -128) << "the skipped plane stays unconfigured";
}

class HalftoneTables : public HalftoneFixture {};

TEST_F(HalftoneTables, OlderLayoutsAreConverted) {
  // Older tone curves: 256 u16 per curve, curve j for plane j.
  Bytes curves;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 256; ++i)
      put16(curves, uint16_t(16 * i));
  // Older dither table: kind 0, w, h, n, then the thresholds; converted with value flag bit 31.
  Bytes dither;
  for (int16_t v : {0, 8, 8, 1})
    put16(dither, uint16_t(v));
  for (int i = 0; i < 64; ++i)
    put16(dither, uint16_t(i == 0 ? 2064 : i == 1 ? 2047 : 16 * i));
  write({{0, 1, 2, 20}, {0, 1, 2, 20}}, {{10, curves}, {20, dither}});
  ASSERT_EQ(init(), 0x0102);
  std::vector<uint8_t> in = {128, 128}, out(1, 0);
  EXPECT_EQ(line(1, in, out, 0), 0);
  EXPECT_EQ(out[0], 0x40) << "threshold 2064 -> 128 (no dot), 2047 -> 127 (dot)";
  Bytes badKind = dither;
  badKind[0] = 1;
  write({{0, 1, 2, 20}}, {{20, badKind}});
  EXPECT_EQ(HT2Init(&settings, ctx), -128);
  Bytes shortItem(dither.begin(), dither.begin() + 40);
  write({{0, 1, 2, 20}}, {{20, shortItem}});
  EXPECT_EQ(HT2Init(&settings, ctx), -128) << "matrices beyond the item";
}

TEST_F(HalftoneTables, ScrambledTablesAreRestored) {
  write({{0, 1, 2, 20}},
        {{20, ditherTable(rampMatrix()).scrambled().build()}, {10, toneCurves({0}).scrambled().build()}});
  ASSERT_EQ(init(), 0x0101);
  std::vector<uint8_t> in(8, 4), out(1, 0);
  EXPECT_EQ(line(0, in, out, 0), 0);
  EXPECT_EQ(out[0], 0xF0);
  Bytes broken = ditherTable(rampMatrix()).scrambled().build();
  broken[broken.size() - 2] ^= 0x5A;  // the key of the whole body
  write({{0, 1, 2, 20}}, {{20, broken}});
  EXPECT_EQ(HT2Init(&settings, ctx), -128) << "a table restored with the wrong key is refused";
  Bytes odd = ditherTable(rampMatrix()).build();
  set32(odd, 12, 0x80000000u);
  odd.resize(odd.size() + 4, 0);
  set32(odd, 4, uint32_t(odd.size()));
  if ((odd.size() - 16) % 8 == 0) {
    odd.resize(odd.size() + 4, 0);
    set32(odd, 4, uint32_t(odd.size()));
  }
  write({{0, 1, 2, 20}}, {{20, odd}});
  EXPECT_EQ(HT2Init(&settings, ctx), -128) << "scrambled body not a multiple of 8";
}

TEST_F(HalftoneTables, BrokenTypedTablesAreRefused) {
  Bytes good = ditherTable(rampMatrix()).build();
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  } cases[] = {
      {"entry count beyond the table", 8, 1000},
      {"total size beyond the item", 4, 100000},
      {"unknown descriptor", 16 + 8 * 7, 0xC1000000u},
      {"array beyond the table", 16 + 8 * 7 + 4, 0xFFF0},
      {"width 4", 16 + 8, 4},
  };
  for (const auto& c : cases) {
    Bytes b = good;
    set32(b, c.at, c.value);
    write({{0, 1, 2, 20}}, {{20, b}});
    if (ctx)
      HT2Close(ctx), ctx = nullptr;
    EXPECT_EQ(init(), -128) << c.what;
  }
}

TEST_F(HalftoneTables, BinParmReportsPlaneBits) {
  write({{5, 1, 2, 20}, {5, 1, 2, 20}, {5, 1, 2, 20}, {5, 2, 4, 20}}, {});
  BinParmRecord r;
  std::memset(&r, 0xEE, sizeof r);
  EXPECT_EQ(HT2GetBinParm(0, &settings, &r), 0);
  EXPECT_EQ(r.planeCount, 4u);
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(r.planes[p].outputBits, 2);
  EXPECT_EQ(r.planes[4].outputBits, 0);
  EXPECT_EQ(r.planes[0].reserved[5], 0);
  EXPECT_EQ(HT2GetBinParm(HT2_BINPARM_DETAIL_KEY, &settings, &r), 0);
  EXPECT_EQ(r.planes[0].outputBits, 1);
  EXPECT_EQ(r.planes[3].outputBits, 2);
  settings.modeClass = 256;
  EXPECT_EQ(HT2GetBinParm(0, &settings, &r), 0);
  EXPECT_EQ(r.planeCount, 0u);
  EXPECT_EQ(r.planes[3].outputBits, 0);
  settings.modeClass = 0;
  std::strcpy(settings.tableFileName, "none.db");
  EXPECT_EQ(HT2GetBinParm(0, &settings, &r), -138);
  static_assert(sizeof(BinParmRecord) == 164);
}

}  // namespace
}  // namespace httest
