// Bit-exact behaviour of the halftoning methods on small hand-computed cases.
#include "ht_fixture.h"

namespace httest {
namespace {

std::vector<int16_t> matrixOf(std::function<int16_t(int, int)> f) {
  std::vector<int16_t> t(64);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) t[r * 8 + c] = f(r, c);
  return t;
}

// Row r, column c holds working threshold 8r + c on the linear curve.
std::vector<int16_t> ramp() { return matrixOf([](int r, int c) { return int16_t(16 * (8 * r + c)); }); }

class Dither : public HalftoneFixture {};

TEST_F(Dither, OneBitKernelComparesStrictlyAndFollowsRowAndColumn) {
  write({{0, 1, 2, 20}}, {{20, ditherTable(ramp()).build()}});
  ASSERT_EQ(init(), 0x0101);
  std::vector<uint8_t> out(2, 0);
  EXPECT_EQ(line(0, std::vector<uint8_t>(8, 4), out, 0), 0);
  EXPECT_EQ(out[0], 0xF0) << "thresholds 0-3 below 4, 4 equal: no dot";
  EXPECT_EQ(line(0, std::vector<uint8_t>(8, 12), out, 9), 0);
  EXPECT_EQ(out[0], 0xF0) << "line 9 uses row 1 (thresholds 8-15)";
  out = {0x00, 0xAA};
  EXPECT_EQ(line(0, std::vector<uint8_t>(3, 6), out, 0, 13), 0);
  EXPECT_EQ(out[1], 0xAC) << "pixel 13 uses column 5; pixels 8-12 keep their bits";
  EXPECT_EQ(out[0], 0x00);
}

TEST_F(Dither, TwoBitKernelsForDoubledResolution) {
  settings.outputResolutionX = 1200;
  struct Case {
    uint32_t options, variant;
    uint8_t input, expected;
  } cases[] = {
      {0, 1, 100, 0xAA},  // pairs (d, e): d = level c, e = c + 127: first dot only
      {0, 1, 200, 0xFF},
      {0, 2, 100, 0x55},  // pairs (e, d)
      {1, 0, 100, 0xAA},  // first-dot kernel: (dot, 0)
  };
  for (const auto& c : cases) {
    write({{0, 2, 4, 20, c.options, c.variant}},
          {{20, ditherTable(matrixOf([](int, int col) { return int16_t(32 * col); })).build()}});
    if (ctx) HT2Close(ctx), ctx = nullptr;
    ASSERT_EQ(init(), 0x0201);
    std::vector<uint8_t> out(2, 0);
    EXPECT_EQ(line(0, std::vector<uint8_t>(4, c.input), out, 0), 0);
    EXPECT_EQ(out[0], c.expected) << c.options << "/" << c.variant << "/" << int(c.input);
  }
  write({{0, 2, 4, 20, 1, 1}}, {{20, ditherTable(ramp()).build()}});
  EXPECT_EQ(HT2Init(&settings, ctx), -128) << "first-dot kernel needs an 8-wide matrix";
  settings.outputResolutionX = 600;
  write({{0, 2, 4, 20}}, {{20, ditherTable(ramp()).build()}});
  EXPECT_EQ(HT2Init(&settings, ctx), -128) << "equal resolutions need 1 output bit";
}

TEST_F(Dither, ToneCurveInverseJumpsOverFlatStretches) {
  std::vector<int16_t> curve = linearCurve();
  curve[2] = curve[3] = curve[4] = 64;  // levels 2 to 4 share one value
  std::vector<int16_t> t(64, 4080);
  t[0] = 64;
  t[1] = 32;
  write({{0, 1, 2, 20}}, {{20, ditherTable(t).build()}, {10, toneCurves({0}, curve).build()}});
  ASSERT_EQ(init(), 0x0101);
  std::vector<uint8_t> out(1, 0);
  EXPECT_EQ(line(0, {4, 2}, out, 0), 0);
  EXPECT_EQ(out[0], 0x40) << "64 -> level 4 (no dot at 4); 32 -> level 1 (dot at 2)";
  EXPECT_EQ(line(0, {5, 1}, out, 0), 0);
  EXPECT_EQ(out[0], 0x80);
}

// Error diffusion fixtures: a zero noise pattern, weights 7-5-3-1 (s = 4, so the level table
// is the tone curve itself) and no threshold offsets.
Bytes diffusion(const TypedTable& noise = noise8(1, 1, {0}), int8_t offset = 0) {
  return diffusionTable(noise, coefficients(), thresholdOffsets(offset)).build();
}

class TableDiffusion : public HalftoneFixture {};

TEST_F(TableDiffusion, SerpentineLinesAreBitExact) {
  // Worked by hand: line 1 runs left to right over four pixels of 128 and gives dots 1010 with
  // the error line (-127, -309, -515, 158, -136, 774, 602); line 2 then runs right to left.
  write({{7, 1, 2, 30}}, {{30, diffusion()}});
  ASSERT_EQ(init(), 0x0101);
  std::vector<uint8_t> in(4, 128), out = {0x05};
  EXPECT_EQ(line(0, in, out, 1), 0);
  EXPECT_EQ(out[0], 0xA5);
  out = {0x0F};
  EXPECT_EQ(line(0, in, out, 2), 0);
  EXPECT_EQ(out[0], 0x5F);
}

TEST_F(TableDiffusion, ZeroInputMakesNoDotButDiffusesItsError) {
  // Pixel 1 (input 0) would make a dot through its noise of -100; its error of 43 still lifts
  // pixel 2 (110) over the threshold.
  write({{7, 1, 2, 30}}, {{30, diffusion(noise8(2, 1, {0, -100}))}});
  ASSERT_EQ(init(), 0x0101);
  std::vector<uint8_t> out(1, 0);
  EXPECT_EQ(line(0, {100, 0, 110}, out, 1), 0);
  EXPECT_EQ(out[0], 0x20);
}

TEST_F(TableDiffusion, MultiLevelKernelsPackTheirFields) {
  // Inputs that sit exactly on a level leave no error: 85 is level 1 of 4, 34 level 2 of 16.
  struct Case {
    uint32_t code, bits, levels;
    std::vector<uint8_t> in;
    uint8_t expected;
  } cases[] = {{7, 2, 4, {85, 85, 85, 85}, 0x55}, {7, 4, 16, {34, 255}, 0x2F}, {1, 2, 4, {85, 170, 255, 0}, 0x6C},
               {5, 4, 16, {255, 0}, 0xF0}};
  for (const auto& c : cases) {
    write({{c.code, c.bits, c.levels, 30}}, {{30, diffusion()}, {31, historyTable(1, 1, {0}, 0, 0, 1, 1).build()}});
    if (c.code == 5) write({{c.code, c.bits, c.levels, 31}}, {{31, historyTable(1, 1, {0}, 0, 0, 1, 1).build()}});
    if (ctx) HT2Close(ctx), ctx = nullptr;
    ASSERT_EQ(init(), int16_t(c.bits * 256 + 1)) << c.code;
    std::vector<uint8_t> out(2, 0);
    EXPECT_EQ(line(0, c.in, out, 1), 0);
    EXPECT_EQ(out[0], c.expected) << "code " << c.code << " bits " << c.bits;
  }
}

TEST_F(TableDiffusion, NoiseColumnFollowsTheOutputPosition) {
  settings.maxLineWidth = 128;
  std::vector<int8_t> noise(64, 0);
  noise[36] = -128;
  write({{7, 1, 2, 30}}, {{30, diffusion(noise8(64, 1, noise))}});
  ASSERT_EQ(init(), 0x0101);
  std::vector<uint8_t> out(16, 0);
  EXPECT_EQ(line(0, {10}, out, 1, 100), 0);
  EXPECT_EQ(out[12], 0x08) << "position 100 reads noise column 36";
  EXPECT_EQ(line(0, {10}, out, 3, 101), 0);
  EXPECT_EQ(out[12], 0x08) << "position 101 (column 37) makes no dot";
}

// Runs the line numbers on one plane and returns the output of the last line.
class LineRules : public HalftoneFixture {
 protected:
  std::vector<uint8_t> run(const std::vector<uint16_t>& lines) {
    if (ctx) HT2Close(ctx), ctx = nullptr;
    EXPECT_GT(init(), 0);
    std::vector<uint8_t> in(16), out(2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(40 + 13 * i);
    for (uint16_t l : lines) {
      out.assign(2, 0);
      EXPECT_EQ(line(0, in, out, l), 0);
    }
    return out;
  }
};

TEST_F(LineRules, ErrorLineRestartsOnEveryStepButOne) {
  for (uint32_t code : {7u, 5u, 1u, 3u}) {
    write({{code, 1, 2, 30}}, {{30, diffusion()}, {31, historyTable(1, 1, {0}, 0, 0, 1, 1).build()}});
    if (code == 5) write({{code, 1, 2, 31}}, {{31, historyTable(1, 1, {0}, 0, 0, 1, 1).build()}});
    auto fresh2 = run({2});
    EXPECT_NE(run({0, 1, 2}), fresh2) << code << ": 0, 1, 2 keeps the error line";
    EXPECT_EQ(run({0, 2}), fresh2) << code << ": 0, 2 restarts it";
    EXPECT_EQ(run({2, 2}), fresh2) << code << ": a repeated line restarts it";
    settings.lineWrap = 64;
    EXPECT_EQ(run({62, 63, 0}), run({62, 63, 64})) << code << ": line 0 after the wrap keeps it";
    settings.lineWrap = 0;
    settings.matrixMode = 1;
    EXPECT_NE(run({0, 2}), fresh2) << code << ": matrix mode never restarts";
    settings.matrixMode = 0;
  }
}

class History : public HalftoneFixture {};

// Two pixels of 128 give dots 10 left to right and 01 right to left.
TEST_F(History, DirectionFollowsPlaneAndLine) {
  struct Case {
    uint32_t code;
    int plane;
    uint8_t bits[4];  // lines 0-3
  } cases[] = {
      {5, 0, {0x40, 0x40, 0x80, 0x80}},
      {5, 1, {0x40, 0x80, 0x80, 0x40}},
      {1, 2, {0x80, 0x40, 0x40, 0x80}},
      {3, 3, {0x80, 0x80, 0x40, 0x40}},
  };
  for (const auto& c : cases) {
    std::vector<Plane> planes(size_t(c.plane + 1), Plane{c.code, 1, 2, 31});
    write(planes, {{31, historyTable(1, 1, {0}, 0, 0, 1, 1).build()}});
    for (uint16_t l = 0; l < 4; ++l) {
      if (ctx) HT2Close(ctx), ctx = nullptr;
      ASSERT_GT(init(), 0);
      std::vector<uint8_t> out(1, 0);
      EXPECT_EQ(line(c.plane, {128, 128}, out, l), 0);
      EXPECT_EQ(out[0], c.bits[l]) << "code " << c.code << " plane " << c.plane << " line " << l;
    }
  }
}

TEST_F(History, GatedNoiseLowersTheThreshold) {
  struct Case {
    int16_t gate;
    uint8_t expected;
  } cases[] = {{0, 0x80}, {1, 0x00}};
  for (const auto& c : cases) {
    write({{5, 1, 2, 31}}, {{31, historyTable(1, 1, {-100}, 0, 0, c.gate, c.gate).build()}});
    if (ctx) HT2Close(ctx), ctx = nullptr;
    ASSERT_EQ(init(), 0x0101);
    std::vector<uint8_t> out(1, 0);
    EXPECT_EQ(line(0, {60}, out, 2), 0);
    EXPECT_EQ(out[0], c.expected) << "gate " << c.gate;
    EXPECT_EQ(line(0, {0}, out, 3), 0);
    EXPECT_EQ(out[0], 0x00) << "input 0 never makes a dot";
  }
}

TEST_F(History, OlderTableLayoutIsConverted) {
  Bytes old;
  for (int16_t v : {2, 1, 1, 1, -100}) put16(old, uint16_t(v));
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 256; ++i) put16(old, 0);
  write({{5, 1, 2, 31}}, {{31, old}});
  ASSERT_EQ(init(), 0x0101);
  std::vector<uint8_t> out(1, 0);
  EXPECT_EQ(line(0, {60}, out, 2), 0);
  EXPECT_EQ(out[0], 0x80);
  old[6] = 2;
  write({{5, 1, 2, 31}}, {{31, old}});
  EXPECT_EQ(HT2Init(&settings, ctx), -1) << "a fourth word other than 1 does not convert";
}

TEST_F(History, ModeClass256RefusesErrorDiffusion) {
  settings.modeClass = 256;
  key = modeKey0(0, 256, 0, 0);
  write({{7, 1, 2, 30}}, {{30, diffusion()}});
  EXPECT_EQ(init(), -128);
}

// Component pair: two planes whose grid makes each plane's level 1 when its own value reaches
// 128, so each plane behaves as a plain two-level diffusion.
TypedTable separation(uint8_t earlier, uint8_t later, bool grid, std::vector<uint8_t> corners = {0, 0, 8, 0, 0, 8, 8, 8}) {
  TypedTable lv("HTTHANDE0000");
  lv.inlineValue(2).inlineValue(0).arrayI16({0, 0, 128, 255, 255});
  TypedTable g("HTBINGRID000");
  if (grid) {
    for (auto& c : corners) c = uint8_t(c / 8);
    g.inlineValue(2).inlineValue(0).arrayU8({2, 2}).arrayI16({0, 255, 0, 255}).arrayU8(corners);
  }
  TypedTable t("HTEDSEPTBL000");
  t.arrayU8({earlier, later}).nested(noise8(1, 1, {0})).nested(coefficients()).nested(thresholdOffsets()).nested(lv);
  t.nested(g);
  return t;
}

class Component : public HalftoneFixture {
 protected:
  int16_t pairLine(std::vector<uint8_t> a, std::vector<uint8_t> b, uint32_t lineNumber, int32_t counts[8],
                   int32_t starts[8]) {
    const uint8_t* srcs[8] = {a.data(), b.data()};
    uint8_t* outs[8] = {out0.data(), out1.data()};
    return HT2BinaryComponent(srcs, outs, 128, counts, starts, lineNumber, ctx);
  }
  std::vector<uint8_t> out0 = std::vector<uint8_t>(8, 0), out1 = std::vector<uint8_t>(8, 0);
};

TEST_F(Component, PairDiffusesEachPlaneBitExact) {
  write({{306, 1, 2, 40}, {306, 1, 2, 41}}, {{40, separation(0, 1, false).build()}, {41, separation(0, 1, true).build()}});
  ASSERT_EQ(initComponent(), 0x0102);
  int32_t counts[8] = {4, 4}, starts[8] = {0, 0};
  out0[0] = 0x05;
  EXPECT_EQ(pairLine({128, 128, 128, 128}, {0, 0, 0, 0}, 1, counts, starts), 0);
  EXPECT_EQ(out0[0], 0xA5) << "as the table-driven worked case";
  EXPECT_EQ(out1[0], 0x00) << "input 0 gives level 0";
  int32_t c2[8] = {2, 2}, s2[8] = {0, 0};
  EXPECT_EQ(pairLine({128, 128}, {128, 128}, 4, c2, s2), 0);
  EXPECT_EQ(out0[0] & 0xC0, 0x40) << "line 4 runs right to left";
  EXPECT_EQ(out1[0] & 0xC0, 0x40);
}

TEST_F(Component, SpansAreUnitedAndWrittenBack) {
  settings.maxLineWidth = 48;
  write({{306, 1, 2, 40}, {306, 1, 2, 41}}, {{40, separation(0, 1, true).build()}, {41, separation(0, 1, true).build()}});
  ASSERT_EQ(initComponent(), 0x0102);
  std::vector<uint8_t> in(48, 255);
  out0.assign(8, 0), out1.assign(8, 0);
  int32_t counts[8] = {20, 40}, starts[8] = {10, 15};
  EXPECT_EQ(pairLine(in, in, 1, counts, starts), 0);
  EXPECT_EQ(starts[0], 10);
  EXPECT_EQ(starts[1], 10);
  EXPECT_EQ(counts[0], 40);
  EXPECT_EQ(counts[1], 40);
  EXPECT_EQ(out0[1], 0x3F) << "pixels 10-15 of byte 1";
  EXPECT_EQ(out0[4], 0xFF);
  EXPECT_EQ(out0[5], 0x00);
  int32_t c2[8] = {5, 30}, s2[8] = {5, 20};
  EXPECT_EQ(pairLine(in, in, 2, c2, s2), 0);
  EXPECT_EQ(s2[0], 20) << "an empty earlier span takes the later one";
  EXPECT_EQ(c2[0], 30);
}

TEST_F(Component, InitChecks) {
  struct Case {
    const char* what;
    TypedTable a, b;
    uint32_t levels;
    int16_t result;
  } cases[] = {
      {"grid from the later plane", separation(0, 1, false), separation(0, 1, true), 2, 0x0102},
      {"later plane names the pair", separation(5, 6, true), separation(0, 1, false), 2, 0x0102},
      {"no grid in either plane", separation(0, 1, false), separation(0, 1, false), 2, -128},
      {"pair byte differs from the plane", separation(0, 1, true), separation(0, 2, true), 2, -128},
      {"level count differs from M", separation(0, 1, true), separation(0, 1, true), 1, -128},
      {"grid level not below M", separation(0, 1, true), separation(0, 1, true, {0, 0, 16, 0, 0, 8, 8, 8}), 2, -128},
  };
  for (auto& c : cases) {
    write({{306, 1, c.levels, 40}, {306, 1, c.levels, 41}}, {{40, c.a.build()}, {41, c.b.build()}});
    if (ctx) HT2Close(ctx), ctx = nullptr;
    EXPECT_EQ(initComponent(), c.result) << c.what;
  }
}

}  // namespace
}  // namespace httest
