// Bit-exact behaviour of the halftoning methods on small hand-computed cases.
#include "ht_fixture.h"

#include <algorithm>
#include <random>

namespace httest {
namespace {

std::vector<int16_t> matrixOf(std::function<int16_t(int, int)> f) {
  std::vector<int16_t> t(64);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c)
      t[r * 8 + c] = f(r, c);
  return t;
}

// Row r, column c holds working threshold 8r + c on the linear curve.
std::vector<int16_t> ramp() {
  return matrixOf([](int r, int c) { return int16_t(16 * (8 * r + c)); });
}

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
    if (ctx)
      HT2Close(ctx), ctx = nullptr;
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
  } cases[] = {{7, 2, 4, {85, 85, 85, 85}, 0x55},
               {7, 4, 16, {34, 255}, 0x2F},
               {1, 2, 4, {85, 170, 255, 0}, 0x6C},
               {5, 4, 16, {255, 0}, 0xF0}};
  for (const auto& c : cases) {
    write({{c.code, c.bits, c.levels, 30}}, {{30, diffusion()}, {31, historyTable(1, 1, {0}, 0, 0, 1, 1).build()}});
    if (c.code == 5)
      write({{c.code, c.bits, c.levels, 31}}, {{31, historyTable(1, 1, {0}, 0, 0, 1, 1).build()}});
    if (ctx)
      HT2Close(ctx), ctx = nullptr;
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
    if (ctx)
      HT2Close(ctx), ctx = nullptr;
    EXPECT_GT(init(), 0);
    std::vector<uint8_t> in(16), out(2);
    for (size_t i = 0; i < in.size(); ++i)
      in[i] = uint8_t(40 + 13 * i);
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
    if (code == 5)
      write({{code, 1, 2, 31}}, {{31, historyTable(1, 1, {0}, 0, 0, 1, 1).build()}});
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
      if (ctx)
        HT2Close(ctx), ctx = nullptr;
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
    if (ctx)
      HT2Close(ctx), ctx = nullptr;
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
  for (int16_t v : {2, 1, 1, 1, -100})
    put16(old, uint16_t(v));
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 256; ++i)
      put16(old, 0);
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
TypedTable separation(uint8_t earlier, uint8_t later, bool grid,
                      std::vector<uint8_t> corners = {0, 0, 8, 0, 0, 8, 8, 8}) {
  TypedTable lv("HTTHANDE0000");
  lv.inlineValue(2).inlineValue(0).arrayI16({0, 0, 128, 255, 255});
  TypedTable g("HTBINGRID000");
  if (grid) {
    for (auto& c : corners)
      c = uint8_t(c / 8);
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
  write({{306, 1, 2, 40}, {306, 1, 2, 41}},
        {{40, separation(0, 1, false).build()}, {41, separation(0, 1, true).build()}});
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
  write({{306, 1, 2, 40}, {306, 1, 2, 41}},
        {{40, separation(0, 1, true).build()}, {41, separation(0, 1, true).build()}});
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
    if (ctx)
      HT2Close(ctx), ctx = nullptr;
    EXPECT_EQ(initComponent(), c.result) << c.what;
  }
}

// A straightforward model of the pair diffusion, written from its definition, against which
// random tables, spans, directions and line steps are checked bit for bit.
struct PairModel {
  struct PlaneModel {
    int s = 0, M = 0;
    std::vector<int16_t> L;  // B0, L0, B1, ..., BM
    uint32_t nw = 1, nh = 1;
    std::vector<int8_t> noise;
    std::vector<std::array<uint8_t, 4>> sets;
    std::vector<uint8_t> setOf = std::vector<uint8_t>(256);
    std::vector<int8_t> offset = std::vector<int8_t>(256);
    std::vector<int16_t> P;  // breakpoints of this plane's axis
    std::vector<int16_t> errors;
    int32_t level(uint8_t in) const { return s > 4 ? (16 * in) << (s - 4) : (16 * in) >> (4 - s); }
    void locate(int32_t q, int32_t& k, int32_t& f) const {
      int32_t n = int32_t(P.size());
      if (q >= P[n - 1]) {
        k = n - 1, f = 0;
        return;
      }
      k = 0;
      while (q >= P[k + 1])
        ++k;
      f = (q - P[k]) * 4096 / (P[k + 1] - P[k]);
    }
  } plane[2];
  int bits = 1;
  std::vector<uint8_t> grid;  // 2 x N0 x N1 levels
  uint32_t last = 0;

  int32_t corner(int32_t k0, int32_t k1, int b) const {
    int32_t n0 = int32_t(plane[0].P.size()), n1 = int32_t(plane[1].P.size());
    return k0 < n0 && k1 < n1 ? 8 * grid[2 * (k1 * n0 + k0) + b] : 0;
  }

  TypedTable table(int b, bool withGrid) const {
    const PlaneModel& p = plane[b];
    TypedTable coef("HTEDCOF000");
    std::vector<uint8_t> w;
    for (auto& set : p.sets)
      w.insert(w.end(), set.begin(), set.end());
    coef.inlineValue(4).inlineValue(0).arrayI8({1, 0, 0, 1, -1, 1, -2, 1}).arrayU8(w).arrayU8(p.setOf);
    TypedTable thr("HTTHRESHOLD001");
    thr.inlineValue(0).arrayI8(p.offset);
    TypedTable lv("HTTHANDE0000");
    lv.inlineValue(uint32_t(p.M)).inlineValue(0).arrayI16(p.L);
    TypedTable g("HTBINGRID000");
    if (withGrid) {
      std::vector<int16_t> bp = plane[0].P;
      bp.insert(bp.end(), plane[1].P.begin(), plane[1].P.end());
      g.inlineValue(2).inlineValue(0).arrayU8({uint8_t(plane[0].P.size()), uint8_t(plane[1].P.size())});
      g.arrayI16(bp).arrayU8(grid);
    }
    TypedTable t("HTEDSEPTBL000");
    t.arrayU8({0, 1}).nested(noise8(p.nw, p.nh, p.noise)).nested(coef).nested(thr).nested(lv).nested(g);
    return t;
  }

  void line(const std::vector<uint8_t> in[2], std::vector<uint8_t> out[2], uint32_t number, int32_t x0, int32_t x1) {
    if (number != last + 1)
      for (auto& p : plane)
        std::fill(p.errors.begin(), p.errors.end(), 0);
    last = number;
    if (x1 <= x0)
      return;
    bool forward = number % 4 == 1 || number % 4 == 2;
    int dir = forward ? 1 : -1;
    int32_t xs = forward ? x0 : x1 - 1;
    struct Run {
      int32_t r, F1 = 0, F2 = 0, P1 = 0, P2 = 0, gPrev, E = 0, v = 0, R = 0, k = 0, f = 0, out = 0;
    } run[2];
    for (int b = 0; b < 2; ++b) {
      run[b].r = plane[b].errors[xs + 2 - dir];
      run[b].gPrev = plane[b].level(in[b][xs]);
    }
    int32_t x = xs;
    for (int32_t n = x0; n < x1; ++n, x += dir) {
      for (int b = 0; b < 2; ++b) {
        const PlaneModel& p = plane[b];
        Run& s = run[b];
        int32_t g = p.level(in[b][x]);
        int32_t total = p.errors[x + 2] + s.r + s.F1 + g;
        s.F1 = s.F2;
        s.F2 = total & ((1 << p.s) - 1);
        s.v = total >> p.s;
        s.R = std::clamp((s.gPrev + g) >> (p.s + 1), 0, 255);
        s.gPrev = g;
        int32_t col = int32_t(uint32_t(x) % p.nw);
        int32_t q = s.v - p.noise[(number % p.nh) * p.nw + col] - p.offset[s.R];
        p.locate(std::clamp<int32_t>(q, p.L.front(), p.L.back()), s.k, s.f);
      }
      int32_t k0 = run[0].k, k1 = run[1].k, u = run[0].f, t = run[1].f;
      for (int b = 0; b < 2; ++b) {
        int32_t sum =
            t < u ? corner(k0, k1, b) * (4096 - u) + corner(k0 + 1, k1, b) * (u - t) + corner(k0 + 1, k1 + 1, b) * t
                  : corner(k0, k1, b) * (4096 - t) + corner(k0, k1 + 1, b) * (t - u) + corner(k0 + 1, k1 + 1, b) * u;
        run[b].out = in[b][x] == 0 ? 0 : (sum + 16384) >> 15;
      }
      for (int b = 0; b < 2; ++b) {
        PlaneModel& p = plane[b];
        Run& s = run[b];
        const auto& w = p.sets[p.setOf[s.R]];
        s.E = s.v - p.L[2 * s.out + 1];
        p.errors[x + 2 - 2 * dir] = int16_t(s.P1 + w[3] * s.E);
        s.P1 = int16_t(s.P2 + w[2] * s.E);
        s.P2 = int16_t(w[1] * s.E);
        s.r = int16_t(w[0] * s.E);
        int shift = 8 - bits - (x * bits) % 8;
        uint8_t& o = out[b][x * bits / 8];
        o = uint8_t((o & ~(((1 << bits) - 1) << shift)) | ((s.out & ((1 << bits) - 1)) << shift));
      }
    }
    int32_t xl = x - dir;
    for (int b = 0; b < 2; ++b) {
      PlaneModel& p = plane[b];
      Run& s = run[b];
      const auto& w = p.sets[p.setOf[s.R]];
      p.errors[xl + 2 - dir] = int16_t(s.P1 + w[3] * s.E);
      p.errors[xl + 2] = int16_t(s.P2 + (w[2] + w[3]) * s.E);
      p.errors[xl + 2 + dir] = int16_t(s.r);
    }
  }
};

TEST_F(Component, RandomTablesMatchTheModelBitExact) {
  constexpr int32_t kWidth = 45;
  settings.maxLineWidth = kWidth;
  std::mt19937 rng(20261221);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int round = 0; round < 60; ++round) {
    PairModel m;
    static const int kBits[3] = {1, 2, 4};
    m.bits = kBits[round % 3];
    for (int b = 0; b < 2; ++b) {
      auto& p = m.plane[b];
      p.M = pick(2, std::min(1 << m.bits, 8));
      p.s = pick(2, 6);
      int32_t B0 = round % 4 == 0 ? 0 : pick(-128, 0), BM = round % 4 == 0 ? 255 : pick(255, 383);
      p.L.assign(2 * p.M + 1, 0);
      for (int j = 0; j <= 2 * p.M; ++j)
        p.L[j] = int16_t(B0 + (BM - B0) * j / (2 * p.M) + pick(-6, 6));
      p.L.front() = int16_t(B0), p.L.back() = int16_t(BM);
      // Level values far outside the working range are allowed too.
      if (round % 7 == 6)
        p.L[1] = int16_t(pick(0, 1) ? 3000 : -2500);
      p.nw = uint32_t(pick(1, 7)), p.nh = uint32_t(pick(1, 4));
      p.noise.resize(p.nw * p.nh);
      for (auto& n : p.noise)
        n = int8_t(pick(-20, 20));
      p.sets.resize(size_t(pick(1, 3)));
      for (auto& set : p.sets) {
        int left = 1 << p.s;
        for (int j = 0; j < 3; ++j)
          set[j] = uint8_t(pick(0, left)), left -= set[j];
        set[3] = uint8_t(left);
      }
      for (auto& k : p.setOf)
        k = uint8_t(pick(0, int(p.sets.size()) - 1));
      for (auto& o : p.offset)
        o = int8_t(pick(-10, 10));
      int n = pick(2, 5);
      p.P = {int16_t(B0)};
      for (int k = 1; k < n - 1; ++k)
        p.P.push_back(int16_t(pick(p.P.back() + 1, BM - (n - 1 - k))));
      p.P.push_back(int16_t(BM));
      p.errors.assign(kWidth + 4, 0);
    }
    m.grid.resize(2 * m.plane[0].P.size() * m.plane[1].P.size());
    for (size_t i = 0; i < m.grid.size(); ++i)
      m.grid[i] = uint8_t(pick(0, m.plane[i & 1].M - 1));
    write({{306, uint32_t(m.bits), uint32_t(m.plane[0].M), 40}, {306, uint32_t(m.bits), uint32_t(m.plane[1].M), 41}},
          {{40, m.table(0, round % 2 == 0).build()}, {41, m.table(1, true).build()}});
    if (ctx)
      HT2Close(ctx), ctx = nullptr;
    ASSERT_GE(initComponent(), 0) << "round " << round;
    std::vector<uint8_t> expected[2], actual[2];
    for (int b = 0; b < 2; ++b)
      expected[b].assign(kWidth, 0), actual[b].assign(kWidth, 0);
    uint32_t number = 0;
    for (int l = 0; l < 14; ++l) {
      number = l % 5 == 4 ? number + uint32_t(pick(0, 3)) * 2 : number + 1;
      std::vector<uint8_t> in[2];
      for (int b = 0; b < 2; ++b) {
        in[b].resize(kWidth);
        int base = pick(0, 255);
        for (auto& v : in[b])
          v = pick(0, 7) == 0 ? 0 : uint8_t(std::clamp(base + pick(-40, 40), 0, 255));
      }
      for (int b = 0; b < 2; ++b)
        for (size_t i = 0; i < actual[b].size(); ++i)
          actual[b][i] = expected[b][i] = uint8_t(pick(0, 255));
      int32_t x0 = pick(0, kWidth), x1 = pick(x0, kWidth);
      if (l % 3 == 0)
        x0 = 0, x1 = kWidth;
      m.line(in, expected, number, x0, x1);
      const uint8_t* srcs[8] = {in[0].data(), in[1].data()};
      uint8_t* outs[8] = {actual[0].data(), actual[1].data()};
      int32_t counts[8] = {x1, x1}, starts[8] = {x0, x0};
      ASSERT_EQ(HT2BinaryComponent(srcs, outs, 128, counts, starts, number, ctx), 0);
      ASSERT_EQ(actual[0], expected[0]) << "round " << round << " line " << number << " span " << x0 << "-" << x1;
      ASSERT_EQ(actual[1], expected[1]) << "round " << round << " line " << number << " span " << x0 << "-" << x1;
    }
  }
}

}  // namespace
}  // namespace httest
