// Table-database fixtures for the halftoning tests: settings, tone curves and method tables.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "svtest/printimage_table_fixture.h"
#include "tabledb_writer.h"
#include "txhalftone.h"

namespace httest {

using namespace svtest::tabledb;

inline std::vector<int16_t> linearCurve() {
  std::vector<int16_t> c(256);
  for (int i = 0; i < 256; ++i)
    c[i] = int16_t(16 * i);
  return c;
}

// "HTTCS000" with one curve per listed plane.
inline TypedTable toneCurves(const std::vector<uint32_t>& planes, const std::vector<int16_t>& curve = linearCurve()) {
  TypedTable set("HTTCS000");
  set.inlineValue(uint32_t(planes.size()));
  for (uint32_t p : planes) {
    TypedTable c("HTTRC000");
    c.inlineValue(p).inlineValue(0).inlineValue(0).inlineValue(4080);
    Bytes d;
    for (int16_t v : curve)
      put16(d, uint16_t(v));
    c.array(0x44000100u, d);
    set.nested(c);
  }
  return set;
}

inline TypedTable ditherTable(const std::vector<int16_t>& thresholds, uint32_t flags = 0) {
  TypedTable t("HTDTM000");
  t.inlineValue(8).inlineValue(8).inlineValue(1).inlineValue(flags).inlineValue(0).inlineValue(4080);
  t.arrayI16(thresholds);
  return t;
}

inline TypedTable noise8(uint32_t w, uint32_t h, const std::vector<int8_t>& v) {
  TypedTable t("HTNOISE000");
  t.inlineValue(w).inlineValue(h).inlineValue(0).arrayI8(v);
  return t;
}

// "HTEDCOF000" with one weight set for every level.
inline TypedTable coefficients(std::array<uint8_t, 4> w = {7, 5, 3, 1}) {
  TypedTable t("HTEDCOF000");
  t.inlineValue(4).inlineValue(0).arrayI8({1, 0, 0, 1, -1, 1, -2, 1}).arrayU8({w[0], w[1], w[2], w[3]});
  t.arrayU8(std::vector<uint8_t>(256, 0));
  return t;
}

inline TypedTable thresholdOffsets(int8_t v = 0) {
  TypedTable t("HTTHRESHOLD001");
  t.inlineValue(0).arrayI8(std::vector<int8_t>(256, v));
  return t;
}

inline TypedTable diffusionTable(const TypedTable& noise, const TypedTable& coef, const TypedTable& thr) {
  TypedTable t("HTEDCOFTBL000");
  t.nested(noise).nested(coef).nested(thr);
  return t;
}

inline TypedTable historyTable(uint32_t w, uint32_t h, const std::vector<int16_t>& noise, int16_t thrLR, int16_t thrRL,
                               int16_t gateLR, int16_t gateRL) {
  TypedTable n("HTNOISE000");
  n.inlineValue(w).inlineValue(h).inlineValue(0).arrayI16(noise);
  TypedTable th("HTTHRESHOLD000");
  th.inlineValue(0).arrayI16(std::vector<int16_t>(256, thrLR)).arrayI16(std::vector<int16_t>(256, thrRL));
  TypedTable g("HTERRISZERO000");
  g.inlineValue(0).arrayI16(std::vector<int16_t>(256, gateLR)).arrayI16(std::vector<int16_t>(256, gateRL));
  TypedTable t("HTMDTBL000");
  t.nested(n).nested(th).nested(g);
  return t;
}

struct Plane {
  uint32_t code, bits, levels, table;
  uint32_t options = 0, variant = 0;
};

// A database with one mode record (item 1001, format 1, key 0), tone curves as item 10 and the
// given halftone tables.
class HalftoneFixture : public svtest::PrintImageTableFixture {
 protected:
  void SetUp() override {
    PrintImageTableFixture::SetUp();
    useTableFile(1, "ht.db");
    settings.inputResolutionX = settings.inputResolutionY = 600;
    settings.outputResolutionX = settings.outputResolutionY = 600;
    settings.lineWrapGate = 1;
    settings.maxLineWidth = 64;
  }
  void TearDown() override {
    if (ctx)
      HT2Close(ctx);
    PrintImageTableFixture::TearDown();
  }

  void write(const std::vector<Plane>& planes, std::vector<std::pair<uint16_t, Bytes>> tables, uint32_t format = 1,
             uint32_t curveTable = 10) {
    ModeRecordSpec r;
    r.key = key;
    r.tableNumber = curveTable;
    for (size_t p = 0; p < planes.size(); ++p) {
      r.planes[p] = {planes[p].options, planes[p].levels, planes[p].bits,
                     planes[p].table,   planes[p].code,   planes[p].variant};
    }
    TableDbWriter w;
    w.add(8, 1001, modeItem(format, {r}));
    bool haveCurves = false;
    for (auto& [n, b] : tables)
      haveCurves |= n == curveTable;
    if (!haveCurves && curveTable != 0xFFFF)
      w.add(20, uint16_t(curveTable), toneCurves({0, 1, 2, 3, 4, 5, 6, 7}).build());
    for (auto& [n, b] : tables)
      w.add(20, n, b);
    w.writeTo(root() / "ht.db");
  }

  int16_t open() { return HT2Open(&ctx); }
  int16_t init() {
    if (!ctx)
      HT2Open(&ctx);
    return HT2Init(&settings, ctx);
  }
  int16_t initComponent() {
    if (!ctx)
      HT2Open(&ctx);
    return HT2InitComponent(&settings, ctx);
  }
  // Halftones one plane of layout 128 (one byte per pixel) from position start.
  int32_t line(int plane, const std::vector<uint8_t>& in, std::vector<uint8_t>& out, uint16_t lineNumber,
               int16_t start = 0) {
    return HT2Binary(in.data(), out.data(), 128, int16_t(plane), int16_t(in.size()), 0, 0, start, 0, 0, lineNumber,
                     ctx);
  }

  uint32_t key = 0;  // the mode record's key
  HalftoneContext* ctx = nullptr;
};

}  // namespace httest
