// Tables built inside the halftoning library: quantisers, fixed-weight diffusion tables and the
// table-restore routine; the diffusions' faster kernels against their table kernels.
#include <gtest/gtest.h>

#include <random>

#include "ht_fixture.h"
#include "ht_internal.h"
#include "tabledb_writer.h"

namespace ht {
void fixedTableEntry(uint32_t levels, uint32_t bits, bool swapping, int k, int& level, int& error);
}

namespace {

TEST(FixedDiffusionTable, LevelWalkAndErrorDrop) {
  struct Case {
    uint32_t levels;
    bool swapping;
    int k, level, error;
  } cases[] = {
      {2, false, 0, 0, 0},    {2, false, 127, 0, 127}, {2, false, 128, 1, -127}, {2, false, 382, 1, 127},
      {2, false, 383, 0, 0},  {2, false, 384, 0, 0},   {2, false, 385, 0, -127}, {2, false, 511, 0, -1},
      {4, false, 85, 1, 0},   {4, false, 170, 2, 0},   {4, false, 255, 3, 0},    {4, false, 42, 0, 42},
      {4, false, 43, 1, -42}, {4, true, 65, 2, -105},  {4, true, 150, 1, 65},    {4, true, 85, 2, -85},
  };
  for (const auto& c : cases) {
    int level = -1, error = -1;
    ht::fixedTableEntry(c.levels, c.levels == 2 ? 1 : 2, c.swapping, c.k, level, error);
    EXPECT_EQ(level, c.level) << c.levels << "/" << c.swapping << "/" << c.k;
    EXPECT_EQ(error, c.error) << c.levels << "/" << c.swapping << "/" << c.k;
  }
}

TEST(FixedDiffusionTable, SwappingChangesNothingBelowFourLevels) {
  for (uint32_t b : {2u, 3u})
    for (int k = 0; k < 512; ++k) {
      int l1, e1, l2, e2;
      ht::fixedTableEntry(b, 2, false, k, l1, e1);
      ht::fixedTableEntry(b, 2, true, k, l2, e2);
      ASSERT_EQ(l1, l2) << k;
      ASSERT_EQ(e1, e2) << k;
    }
}

TEST(Quantiser, BoundariesOfTwoAndFourLevels) {
  ht::QuantEntry q[ht::kQuantSize];
  ht::buildQuantiser(q, 2, 1);
  auto at = [&](int n) { return q[n - ht::kQuantLow]; };
  EXPECT_EQ(at(-384).value, 0);
  EXPECT_EQ(at(127).value, 0);
  EXPECT_EQ(at(127).pattern, 0x00);
  EXPECT_EQ(at(128).value, 255);
  EXPECT_EQ(at(128).pattern, 0xFF);
  EXPECT_EQ(at(639).value, 255);
  ht::buildQuantiser(q, 4, 2);
  EXPECT_EQ(at(42).value, 0);
  EXPECT_EQ(at(43).value, 85);
  EXPECT_EQ(at(43).pattern, 0x55);
  EXPECT_EQ(at(127).value, 85);
  EXPECT_EQ(at(128).value, 170);
  EXPECT_EQ(at(213).value, 255);
  EXPECT_EQ(at(213).pattern, 0xFF);
  ht::buildTwoDotQuantiser(q, false);
  EXPECT_EQ(at(63).pattern, 0x00);
  EXPECT_EQ(at(64).pattern, 0xAA);
  EXPECT_EQ(at(64).value, 128);
  EXPECT_EQ(at(192).pattern, 0xFF);
}

TEST(TableRestore, ConstantsAreFixed) {
  // A body scrambled by the table writer with the same constants; a change of any constant
  // makes stored tables unreadable, so the scrambled form is pinned here.
  std::vector<uint8_t> body = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::vector<uint8_t> stored = body;
  svtest::tabledb::scrambleBody(stored.data(), stored.size());
  const std::vector<uint8_t> pinned = {56, 29, 143, 66, 38, 20, 142, 79, 169, 90, 163, 216, 156, 135, 42, 253};
  EXPECT_EQ(stored, pinned);
  ht::restoreBody(stored.data(), stored.size());
  EXPECT_EQ(stored, body);
}

TEST(TypedView, RefusesTablesThatPointOutside) {
  svtest::tabledb::TypedTable t("HTTEST");
  t.inlineValue(5).arrayI16({1, 2, 3});
  std::vector<uint8_t> b = t.build();
  auto v = ht::TypedView::at(b);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->nameIs(0, "HTTEST"));
  EXPECT_EQ(v->inlineValue(1), 5u);
  ASSERT_TRUE(v->array(2));
  EXPECT_EQ(v->array(2)->element(2), 3);
  EXPECT_FALSE(v->array(1)) << "an inline entry is no array";
  EXPECT_FALSE(v->nested(2));
  svtest::tabledb::set32(b, 16 + 16 + 4, uint32_t(b.size() - 4));
  EXPECT_FALSE(ht::TypedView::at(b)->array(2)) << "array running past the end";
  svtest::tabledb::set32(b, 20, uint32_t(b.size() - 8));
  EXPECT_FALSE(ht::TypedView::at(b)->nameIs(0, "HTTEST")) << "name field past the end";
  EXPECT_FALSE(ht::TypedView::at(std::span<const uint8_t>(b).first(20)));
}

// The kernels for two-level quantisers (history threshold, table-driven) and separable pair
// tables (component) against the table kernels they stand in for: random tables, curves, noise,
// inputs with zeros, spans, layouts and line numbers, each run once with the fast kernels and
// once with the table kernels kept, must give the same bytes.
using svtest::tabledb::Bytes;
using svtest::tabledb::TypedTable;

class FastKernels : public httest::HalftoneFixture {
 protected:
  void TearDown() override {
    ht::keepTableKernels(false);
    HalftoneFixture::TearDown();
  }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

  // Writes a random mode of the method (5 history, 7 table-driven, 306 component pair).
  void writeMode(uint32_t code, int bits) {
    int curveKind = pick(0, 2);
    auto curve = [&] {
      std::vector<int16_t> c(256);
      for (int i = 0; i < 256; ++i)
        c[i] = int16_t(curveKind == 0   ? 16 * i
                       : curveKind == 1 ? std::clamp(16 * i + pick(-40, 40), 0, 4095)
                                        : pick(-4000, 8000));
      return c;
    };
    TypedTable curves("HTTCS000");
    curves.inlineValue(8);
    for (uint32_t p = 0; p < 8; ++p) {
      TypedTable t("HTTRC000");
      t.inlineValue(p).inlineValue(0).inlineValue(0).inlineValue(4080).arrayI16(curve());
      curves.nested(t);
    }
    auto noise = [&](int amp) {
      uint32_t w = uint32_t(pick(1, 40)), h = uint32_t(pick(1, 4));
      std::vector<int8_t> n(w * h);
      for (auto& v : n)
        v = int8_t(pick(-amp, amp));
      return httest::noise8(w, h, n);
    };
    auto coefficients = [&] {
      int shift = pick(1, 8), sets = pick(1, 3);
      std::vector<uint8_t> w, index(256);
      for (int k = 0; k < sets; ++k) {
        int left = 1 << shift;
        uint8_t q[4];
        for (int j = 0; j < 3; ++j)
          q[j] = uint8_t(pick(0, std::min(left, 255))), left -= q[j];
        if (left > 255)
          q[0] = uint8_t(q[0] + left - 255), left = 255;
        q[3] = uint8_t(left);
        w.insert(w.end(), q, q + 4);
      }
      for (auto& i : index)
        i = uint8_t(pick(0, sets - 1));
      TypedTable t("HTEDCOF000");
      t.inlineValue(4).inlineValue(0).arrayI8({1, 0, 0, 1, -1, 1, -2, 1}).arrayU8(w).arrayU8(index);
      return t;
    };
    auto offsets = [&] {
      std::vector<int8_t> o(256);
      for (auto& v : o)
        v = int8_t(pick(-10, 10));
      TypedTable t("HTTHRESHOLD001");
      t.inlineValue(0).arrayI8(o);
      return t;
    };
    std::vector<httest::Plane> planes;
    std::vector<std::pair<uint16_t, Bytes>> tables = {{10, curves.build()}};
    const uint32_t levels = uint32_t(pick(0, 1) ? 2 : pick(2, 1 << bits));
    if (code == 5) {
      uint32_t w = uint32_t(pick(1, 40)), h = uint32_t(pick(1, 4));
      std::vector<int16_t> n(w * h), t0(256), t1(256), g0(256), g1(256);
      for (auto& v : n)
        v = int16_t(pick(-40, 40));
      for (int i = 0; i < 256; ++i)
        t0[i] = int16_t(pick(-40, 40)), t1[i] = int16_t(pick(-40, 40)), g0[i] = int16_t(pick(0, 2) ? 1 : 0),
        g1[i] = int16_t(pick(0, 1));
      TypedTable hn("HTNOISE000"), ht("HTTHRESHOLD000"), hg("HTERRISZERO000"), hist("HTMDTBL000");
      hn.inlineValue(w).inlineValue(h).inlineValue(0).arrayI16(n);
      ht.inlineValue(0).arrayI16(t0).arrayI16(t1);
      hg.inlineValue(0).arrayI16(g0).arrayI16(g1);
      hist.nested(hn).nested(ht).nested(hg);
      tables.push_back({21, hist.build()});
      for (int p = 0; p < 4; ++p)
        planes.push_back({5, uint32_t(bits), levels, 21, uint32_t(pick(0, 1))});
    } else if (code == 7) {
      tables.push_back({22, httest::diffusionTable(noise(pick(0, 1) ? 8 : 100), coefficients(), offsets()).build()});
      for (int p = 0; p < 4; ++p)
        planes.push_back({7, uint32_t(bits), levels, 22, uint32_t(pick(0, 1))});
    } else {
      // Levels and breakpoints per plane; the grid separable (each plane's corner by its own
      // breakpoint, rising or not) or coupled.
      int M[2];
      std::vector<int16_t> P[2];
      const bool separable = !oneStepGrids && pick(0, 2) != 0, rising = pick(0, 1);
      for (int b = 0; b < 2; ++b) {
        M[b] = oneStepGrids ? 2 : pick(2, std::min(1 << bits, 8));
        int32_t B0 = pick(0, 1) ? 0 : pick(-128, 0), BM = pick(0, 1) ? 255 : pick(255, 383);
        std::vector<int16_t> L(size_t(2 * M[b] + 1));
        for (int j = 0; j <= 2 * M[b]; ++j)
          L[size_t(j)] = int16_t(B0 + (BM - B0) * j / (2 * M[b]) + pick(-6, 6));
        L.front() = int16_t(B0), L.back() = int16_t(BM);
        int n = oneStepGrids ? 2 : pick(2, 5);
        P[b] = {int16_t(B0)};
        for (int k = 1; k < n - 1; ++k)
          P[b].push_back(int16_t(pick(P[b].back() + 1, BM - (n - 1 - k))));
        P[b].push_back(int16_t(BM));
        TypedTable lv("HTTHANDE0000");
        lv.inlineValue(uint32_t(M[b])).inlineValue(0).arrayI16(L);
        TypedTable sep("HTEDSEPTBL000");
        sep.arrayU8({0, 1}).nested(noise(20)).nested(coefficients()).nested(offsets()).nested(lv);
        if (b == 0) {
          sep.nested(TypedTable("HTBINGRID000"));
        } else {
          const size_t n0 = P[0].size(), n1 = P[1].size();
          std::vector<uint8_t> corners(2 * n0 * n1);
          for (size_t i = 0; i < corners.size(); ++i)
            corners[i] = uint8_t(pick(0, M[i & 1] - 1));
          if (oneStepGrids)
            corners = {0, 0, 1, 0, 1, 1, 1, 1};
          for (size_t i = 0; separable && i < n0; ++i)
            for (size_t k = 0; k < n1; ++k) {
              corners[2 * (i + n0 * k)] =
                  uint8_t(rising ? std::min<size_t>(size_t(M[0] - 1), i * size_t(M[0]) / n0) : pick(0, M[0] - 1));
              corners[2 * (i + n0 * k) + 1] = k == 0 || !rising
                                                  ? corners[2 * (i + n0 * k) + 1]
                                                  : uint8_t(std::min<size_t>(size_t(M[1] - 1), k * size_t(M[1]) / n1));
            }
          if (separable)
            for (size_t k = 0; k < n1; ++k)
              for (size_t i = 1; i < n0; ++i)
                corners[2 * (i + n0 * k) + 1] = corners[2 * (n0 * k) + 1];
          if (separable && !rising)
            for (size_t i = 0; i < n0; ++i)
              for (size_t k = 1; k < n1; ++k)
                corners[2 * (i + n0 * k)] = corners[2 * i];
          std::vector<int16_t> breakpoints = P[0];
          breakpoints.insert(breakpoints.end(), P[1].begin(), P[1].end());
          TypedTable grid("HTBINGRID000");
          grid.inlineValue(2).inlineValue(0).arrayU8({uint8_t(n0), uint8_t(n1)}).arrayI16(breakpoints).arrayU8(corners);
          sep.nested(grid);
        }
        tables.push_back({uint16_t(40 + b), sep.build()});
        planes.push_back({306, uint32_t(bits), uint32_t(M[b]), uint32_t(40 + b)});
      }
    }
    write(planes, tables);
  }

  // Runs random lines on a fresh context and gathers their outputs and return values.
  Bytes runLines(uint32_t code, int width, int outBits, uint32_t seed) {
    std::mt19937 lines(seed);
    auto draw = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(lines); };
    if (ctx)
      HT2Close(ctx), ctx = nullptr;
    Bytes all;
    int16_t rc = code == 306 ? initComponent() : init();
    svtest::tabledb::put16(all, uint16_t(rc));
    if (rc < 0)
      return all;
    uint16_t number = uint16_t(draw(0, 3));
    for (int l = 0; l < 16; ++l) {
      number = draw(0, 5) == 0 ? uint16_t(number + draw(0, 4)) : uint16_t(number + 1);
      const int stride = draw(0, 1) ? 1 : 4;
      std::vector<uint8_t> in(size_t(width) * 8 + 8);
      const int base = draw(0, 255), spread = draw(0, 255);
      for (auto& v : in)
        v = draw(0, 9) == 0 ? 0 : uint8_t(std::clamp(base + draw(-spread, spread), 0, 255));
      std::vector<uint8_t> out[4];
      for (auto& o : out) {
        o.resize(size_t(width) * size_t(outBits) / 8 + 4);
        for (auto& v : o)
          v = uint8_t(draw(0, 255));
      }
      if (code == 306) {
        int32_t x0 = draw(0, width), x1 = draw(x0, width);
        if (l % 3 == 0)
          x0 = 0, x1 = width;
        const uint8_t* srcs[8] = {in.data(), in.data() + width + 3};
        uint8_t* outs[8] = {out[0].data(), out[1].data()};
        int32_t counts[8] = {x1, x1}, starts[8] = {x0, x0};
        svtest::tabledb::put16(
            all, uint16_t(HT2BinaryComponent(srcs, outs, stride == 1 ? 128 : 13, counts, starts, number, ctx)));
        all.insert(all.end(), out[0].begin(), out[0].end());
        all.insert(all.end(), out[1].begin(), out[1].end());
      } else {
        for (int p = 0; p < 4; ++p) {
          int start = draw(0, width), count = draw(0, width - start);
          if (l % 4 == 0)
            start = 0, count = width;
          svtest::tabledb::put16(all, uint16_t(HT2Binary(in.data(), out[p].data(), stride == 1 ? 128 : 13, int16_t(p),
                                                         int16_t(count), 0, 0, int16_t(start), 0, 0, number, ctx)));
          all.insert(all.end(), out[p].begin(), out[p].end());
        }
      }
    }
    return all;
  }

  // A random mode of the method, halftoned with the fast kernels and with the table kernels.
  void expectSameBytes(uint32_t code, int round) {
    const int bits = std::vector<int>{1, 1, 2, 4}[size_t(pick(0, 3))];
    const bool doubled = code != 306 && pick(0, 4) == 0;
    settings.maxLineWidth = pick(1, 120);
    settings.outputResolutionX = doubled ? 1200 : 600;
    writeMode(code, bits);
    const uint32_t seed = uint32_t(pick(0, 1 << 30));
    ht::keepTableKernels(false);
    const Bytes fast = runLines(code, settings.maxLineWidth, doubled ? 2 : bits, seed);
    ht::keepTableKernels(true);
    const Bytes table = runLines(code, settings.maxLineWidth, doubled ? 2 : bits, seed);
    ASSERT_EQ(fast, table) << "round " << round << " method " << code << " bits " << bits;
  }

  std::mt19937 rng{20260407};
  // While set, the pair's grids are coupled, two levels per plane on two breakpoints with the
  // earlier plane's level 1 where either corner is 1: decisions that change at one working
  // value along each axis.
  bool oneStepGrids = false;
};

TEST_F(FastKernels, GiveTheTableKernelsBytes) {
  for (int round = 0; round < 90; ++round)
    expectSameBytes(std::vector<uint32_t>{5, 7, 306}[size_t(round % 3)], round);
}

TEST_F(FastKernels, GiveTheTableKernelsBytesOnGridsDecidingAtOneValuePerAxis) {
  oneStepGrids = true;
  for (int round = 0; round < 60; ++round)
    expectSameBytes(306, round);
}

}  // namespace
