// Table-database fixtures for the colour tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "svtest/printimage_table_fixture.h"
#include "tabledb_writer.h"
#include "txcolor.h"

namespace cxtest {

using namespace svtest::tabledb;

// Correction grid on positions {0, 255} whose channels all hold the same corner values, chosen
// so that every tetrahedron gives a different answer.
inline Bytes tetraGrid() {
  std::vector<uint8_t> pos = {0, 255};
  return planarGrid(3, pos, [](int, int x, int y, int z) {
    int a = x == 255, b = y == 255, c = z == 255;
    static const int v[2][2][2] = {{{0, 100}, {70, 50}}, {{10, 30}, {90, 0}}};
    return v[a][b][c];
  });
}

// Ink grid of `channels` channels, channel k constant 10 (k + 1).
inline Bytes constantInk(int channels) {
  return planarGrid(channels, defaultPositions(), [](int c, int, int, int) { return 10 * (c + 1); });
}

class ColourFixture : public svtest::PrintImageTableFixture {
 protected:
  void SetUp() override {
    PrintImageTableFixture::SetUp();
    useTableFile(2, "cx.db");
    settings.gammaTimesTen = 14;
    rec.G[0] = 100;  // correction table, matching mode 0
    rec.G[1] = 102;  // matching mode 2
    rec.G[2] = 103;  // matching mode 3
    rec.G[3] = 200;  // ink table
    rec.S[0] = 0xA1B2C3D4u;
    rec.S[1] = 0x00050006u;
    std::strcpy(rec.D, "mode name one");
    std::strcpy(rec.E, "mode name two");
    std::memcpy(rec.F, "TAG1", 4);
    for (int p = 0; p < 4; ++p)
      rec.planes[p] = {0, 2, 1, 1, 0, 0};
    items = {{100, colourItem(1, {0, 255}, tetraGrid())}, {200, colourItem(0, {}, constantInk(4))}};
  }
  void TearDown() override {
    PX4Close(ctx);
    PrintImageTableFixture::TearDown();
  }
  void setPlanes(int n) {
    for (int p = 0; p < 8; ++p)
      rec.planes[p] = p < n ? svtest::tabledb::PlaneSpec{0, 2, 1, 1, 0, 0} : svtest::tabledb::PlaneSpec{};
  }
  void write(uint32_t flags = 0) {
    TableDbWriter w;
    w.add(8, 1002, modeItem(0x0001 | flags, {rec}));
    for (auto& [n, b] : items)
      w.add(16, n, b);
    w.writeTo(root() / "cx.db");
  }
  int32_t init(uint32_t flags = 0) {
    write(flags);
    PX4Close(ctx);
    ctx = nullptr;
    return PX4Init(&ctx, &settings);
  }

  ModeRecordSpec rec;
  std::vector<std::pair<uint16_t, Bytes>> items;
  ColorConversionContext* ctx = nullptr;
};

}  // namespace cxtest
