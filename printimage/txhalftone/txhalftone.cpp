// The halftoning library's exports: the context, initialisation of the planes' methods, the
// per-plane and per-line calls, the dither-matrix exports and the binarisation parameters.
#include <algorithm>

#include "ht_internal.h"
#include "plat/export_guard.h"

using namespace ht;

namespace {

constexpr uint32_t kOpenTag = 0x4F50454Eu;  // the bytes "NEPO" in memory order
constexpr uint32_t kInitTag = 0x494E4954u;
constexpr uint32_t kComponentTag = 0x12345678u;

struct PlaneState {
  uint32_t slot = 0;
  uint32_t outputBits = 0;
};

// Input layouts: the byte offset of each plane within a pixel (-1: absent) and the pixel size.
struct Layout {
  int16_t code;
  int8_t offset[8];
  uint8_t bytesPerPixel;
};
constexpr Layout kLayouts[9] = {
    {11, {-1, -1, -1, 0, -1, -1, -1, -1}, 1}, {12, {-1, -1, -1, 3, -1, -1, -1, -1}, 4},
    {13, {0, 1, 2, 3, -1, -1, -1, -1}, 4},    {15, {3, 2, 1, 0, -1, -1, -1, -1}, 4},
    {16, {0, 1, 2, 3, 4, 5, -1, -1}, 6},      {18, {3, 2, 1, 0, 5, 4, -1, -1}, 6},
    {19, {0, 1, 2, 3, 4, 5, 6, -1}, 7},       {21, {3, 2, 1, 0, 6, 5, 4, -1}, 7},
    {128, {0, 0, 0, 0, 0, 0, 0, 0}, 1},
};

const Layout* findLayout(int16_t code) {
  for (const auto& l : kLayouts)
    if (l.code == code)
      return &l;
  return nullptr;
}

// The per-plane call knows no plane 7, in layout 128 included; the per-line call does.
int planeOffset(const Layout& l, int plane, bool component) {
  if (plane < 0 || plane > 7)
    return -1;
  if (plane == 7 && !component)
    return -1;
  return l.offset[plane];
}

}  // namespace

struct HalftoneContext {
  uint32_t openTag = kOpenTag;
  uint32_t stateTag = 0;
  uint32_t planeCount = 0;
  int32_t maxLineWidth = 0;
  StateSlot states[8];
  PlaneState planes[8];
  Block matrices[8];
};

namespace {

bool isOpen(const HalftoneContext* ctx) { return ctx && ctx->openTag == kOpenTag; }

void closeMethods(HalftoneContext& ctx) {
  for (int p = 0; p < 8; ++p) {
    ctx.states[p].reset();
    ctx.matrices[p].reset();
    ctx.planes[p] = {};
  }
  ctx.planeCount = 0;
}

MethodInitParams planeParams(const PrintModeSettings& s, const HalftoneContext& ctx, uint32_t plane, int slot,
                             const tabledb::PlaneEntry& pe, const Block& curves, const Block& table) {
  MethodInitParams p;
  p.plane = plane;
  p.planeCount = ctx.planeCount;
  p.slot = uint32_t(slot);
  p.inputResolutionX = s.inputResolutionX;
  p.inputResolutionY = s.inputResolutionY;
  p.outputResolutionX = s.outputResolutionX;
  p.outputResolutionY = s.outputResolutionY;
  p.outputBits = pe.outputBits;
  p.levelCount = pe.levelCount;
  uint32_t flags = pe.methodOptions & 7;
  if (s.modeClass == 256)
    flags |= kFlagExport;
  else if (s.matrixMode == 1)
    flags |= kFlagMatrix;
  if (s.modeVariant != 0)
    flags |= kFlagVariant;
  flags |= (pe.matrixVariant & 0xf) << 16;
  p.flags = flags;
  p.maxLineWidth = s.maxLineWidth;
  p.lineWrap = s.lineWrap;
  p.methodExtension = s.methodExtension;
  p.toneCurves = curves.span();
  p.planeTable = table.span();
  p.stateSlots = ctx.states;
  return p;
}

int32_t buildPlanes(const PrintModeSettings& s, HalftoneContext& ctx, bool componentAllowed, bool& exported) {
  if (s.modeClass == 256 && s.matrixMode == 1)
    return kBad;
  if (s.lineWrapGate != 1 && s.lineWrap != 0)
    return kBad;
  tabledb::ModeSettings mode;
  int16_t rc = tabledb::readMode(s, mode);
  if (rc != kOk)
    return rc;
  ctx.planeCount = mode.planeCount;
  ctx.maxLineWidth = s.maxLineWidth;
  Block curves;
  rc = loadToneCurves(s, mode.tableNumber, curves);
  if (rc != kOk)
    return rc;
  int waiting[7] = {-1, -1, -1, -1, -1, -1, -1};
  for (uint32_t p = 0; p < 8; ++p) {
    const tabledb::PlaneEntry& pe = mode.planes[p];
    if (pe.outputBits == 0)
      continue;
    int slot = methodSlot(pe.methodCode);
    if (slot < 0)
      return kBad;
    const MethodOps& ops = methodOps(slot);
    if (ops.kind == 0) {
      if (!ops.init || !ops.close)
        return kBad;
      Block table;
      rc = loadPlaneTable(s, pe.tableNumber, table);
      if (rc != kOk)
        return rc;
      MethodInitParams params = planeParams(s, ctx, p, slot, pe, curves, table);
      int32_t r = ops.init(params, ctx.states[p]);
      if (r == kOk) {
        ctx.planes[p] = {uint32_t(slot), pe.outputBits};
      } else if (r == kNoState) {
        ctx.states[p].reset();
      } else if (r < 0) {
        ctx.states[p].reset();
        return r;
      } else {
        if (!ops.matrixGetter)
          return kBad;
        if (!ctx.matrices[p].allocate(size_t(r)))
          return kNoMemory;
        int16_t g = ctx.states[p] ? ctx.states[p]->getMatrix(ctx.matrices[p].data()) : kBad;
        ctx.states[p].reset();
        if (g != kOk)
          return g;
        exported = true;
      }
    } else {
      if (!componentAllowed)
        return kComponent;
      int earlier = waiting[slot];
      if (earlier < 0) {
        waiting[slot] = int(p);
        continue;
      }
      waiting[slot] = -1;
      if (!ops.componentInit || !ops.componentBinarize || !ops.close)
        return kBad;
      const tabledb::PlaneEntry& pe0 = mode.planes[earlier];
      Block table0, table1;
      rc = loadPlaneTable(s, pe0.tableNumber, table0);
      if (rc != kOk)
        return rc;
      rc = loadPlaneTable(s, pe.tableNumber, table1);
      if (rc != kOk)
        return rc;
      MethodInitParams pair[2] = {planeParams(s, ctx, uint32_t(earlier), slot, pe0, curves, table0),
                                  planeParams(s, ctx, p, slot, pe, curves, table1)};
      int32_t r = ops.componentInit(pair, ctx.states[earlier]);
      if (r != kOk) {
        ctx.states[earlier].reset();
        return r;
      }
      ctx.planes[earlier] = {uint32_t(slot), pe0.outputBits};
      ctx.planes[p] = {uint32_t(slot), pe.outputBits};
    }
  }
  for (int w : waiting)
    if (w >= 0)
      return kBad;
  if (s.modeClass == 256)
    ctx.planeCount = 1;
  uint32_t maxBits = 0;
  for (const auto& pe : mode.planes)
    maxBits = std::max(maxBits, pe.outputBits);
  return exported ? 0 : int32_t(maxBits * 256 + ctx.planeCount);
}

int16_t initialise(const PrintModeSettings* settings, HalftoneContext* ctx, uint32_t tag) {
  if (!isOpen(ctx) || !settings)
    return kBad;
  if (ctx->stateTag != 0)
    closeMethods(*ctx);
  ctx->stateTag = tag;
  bool exported = false;
  int32_t rc = buildPlanes(*settings, *ctx, tag == kComponentTag, exported);
  if (rc < 0) {
    closeMethods(*ctx);
    ctx->stateTag = 0;
  }
  return int16_t(rc);
}

const int kExportOrder[9][8] = {
    {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7},
    {0, 1, 2, 3, 4, 5, 6, 7}, {3, 2, 1, 0, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7},
    {3, 2, 1, 0, 5, 4, 6, 7}, {3, 2, 1, 0, 6, 5, 4, 7}, {3, 2, 1, 0, 7, 6, 5, 4},
};

const int* exportOrder(const HalftoneContext& ctx) { return kExportOrder[std::min<uint32_t>(ctx.planeCount, 8)]; }

struct MatrixInfo {
  uint32_t w, h, k;
  TypedView view;
};

std::optional<MatrixInfo> matrixOf(const HalftoneContext& ctx, int plane) {
  const Block& b = ctx.matrices[plane];
  if (b.empty())
    return std::nullopt;
  auto v = TypedView::at(b.span());
  if (!v)
    return std::nullopt;
  auto w = v->inlineValue(1), h = v->inlineValue(2), k = v->inlineValue(3);
  if (!w || !h || !k)
    return std::nullopt;
  return MatrixInfo{*w, *h, *k, *v};
}

// The byte count of a matrix export: the u16 plane count, then recordSize(matrix) for each
// plane's matrix; 0 when recordSize refuses a matrix (nullopt) or there are fewer matrices than
// planes.
template <class RecordSize>
uint32_t matrixExportSize(const HalftoneContext& ctx, RecordSize recordSize) {
  uint32_t size = 2, n = 0;
  for (int p = 0; p < 8; ++p) {
    auto m = matrixOf(ctx, p);
    if (!m)
      continue;
    std::optional<uint32_t> record = recordSize(*m);
    if (!record)
      return 0;
    size += *record;
    ++n;
  }
  return n < ctx.planeCount ? 0 : size;
}

// The body of a matrix export: nothing done for a closed context, no buffer or nothing to write
// (`size`, the export's size export, says 0); else the plane count, then write() from there on.
template <class Write>
int16_t writeMatrixExport(void* out, const HalftoneContext* ctx, uint32_t (*size)(const HalftoneContext*),
                          Write&& write) {
  return plat::guardExport(kBad, kNoMemory, [&]() -> int16_t {
    if (!isOpen(ctx) || !out || size(ctx) == 0)
      return kOk;
    auto* o = static_cast<uint8_t*>(out);
    storeLe16(o, uint16_t(ctx->planeCount));
    write(o + 2);
    return kOk;
  });
}

}  // namespace

extern "C" {

int16_t HT2Open(HalftoneContext** out) {
  return plat::guardExport(kBad, kNoMemory, [&]() -> int16_t {
    if (!out)
      return kBad;
    *out = new (std::nothrow) HalftoneContext;
    return *out ? kOk : kNoMemory;
  });
}

int16_t HT2Init(const PrintModeSettings* settings, HalftoneContext* ctx) {
  return plat::guardExport(kBad, kNoMemory, [&]() -> int16_t { return initialise(settings, ctx, kInitTag); });
}

int16_t HT2InitComponent(const PrintModeSettings* settings, HalftoneContext* ctx) {
  return plat::guardExport(kBad, kNoMemory, [&]() -> int16_t { return initialise(settings, ctx, kComponentTag); });
}

int32_t HT2Binary(const uint8_t* source, uint8_t* output, int16_t layout, int16_t plane, int16_t pixelCount,
                  int16_t leadBlank, int16_t tailBlank, int16_t outputStart, int16_t trailPixels, int32_t,
                  uint16_t lineNumber, HalftoneContext* ctx) {
  return plat::guardExport(int32_t{kBad}, int32_t{kNoMemory}, [&]() -> int32_t {
    if (!isOpen(ctx) || (ctx->stateTag != kInitTag && ctx->stateTag != kComponentTag))
      return kBad;
    if (plane < 0 || plane > 7 || !source || !output)
      return kBad;
    const PlaneState& ps = ctx->planes[plane];
    if (ps.outputBits == 0 || !methodOps(int(ps.slot)).binarize || !ctx->states[plane])
      return kBad;
    // Negative counts or blanks longer than the span would move the method outside the line.
    if (pixelCount < 0 || leadBlank < 0 || tailBlank < 0 || outputStart < 0 || trailPixels < 0)
      return kBad;
    if (leadBlank + tailBlank > pixelCount)
      return kBad;
    if (int32_t(pixelCount) + outputStart + trailPixels > ctx->maxLineWidth)
      return kBad;
    const Layout* l = findLayout(layout);
    if (!l)
      return kBad;
    int offset = planeOffset(*l, plane, false);
    if (offset < 0)
      return kBad;
    if (leadBlank)
      clearPixels(output, ps.outputBits, outputStart, leadBlank);
    if (tailBlank)
      clearPixels(output, ps.outputBits, outputStart + pixelCount - tailBlank, tailBlank);
    return ctx->states[plane]->binarize(source + offset + ptrdiff_t(leadBlank) * l->bytesPerPixel, output,
                                        pixelCount - leadBlank - tailBlank, outputStart + leadBlank, lineNumber,
                                        l->bytesPerPixel);
  });
}

int16_t HT2BinaryComponent(const uint8_t* const sources[8], uint8_t* const outputs[8], int16_t layout,
                           int32_t pixelCounts[8], int32_t starts[8], uint32_t lineNumber, HalftoneContext* ctx) {
  return plat::guardExport(kBad, kNoMemory, [&]() -> int16_t {
    if (!isOpen(ctx) || ctx->stateTag != kComponentTag)
      return kBad;
    if (!sources || !outputs || !pixelCounts || !starts)
      return kBad;
    const Layout* l = findLayout(layout);
    if (!l)
      return kBad;
    int waiting[7] = {-1, -1, -1, -1, -1, -1, -1};
    int16_t rc = kOk;
    for (int p = 0; p < 8; ++p) {
      const PlaneState& ps = ctx->planes[p];
      if (ps.outputBits == 0)
        continue;
      int offset = planeOffset(*l, p, true);
      if (!sources[p] || !outputs[p] || pixelCounts[p] > ctx->maxLineWidth || starts[p] < 0 ||
          starts[p] > pixelCounts[p] || offset < 0)
        return kBad;
      const MethodOps& ops = methodOps(int(ps.slot));
      if (ops.kind == 0) {
        if (!ctx->states[p])
          return kBad;
        rc = ctx->states[p]->binarize(sources[p] + ptrdiff_t(starts[p]) * l->bytesPerPixel + offset, outputs[p],
                                      pixelCounts[p] - starts[p], starts[p], uint16_t(lineNumber), l->bytesPerPixel);
      } else {
        int earlier = waiting[ps.slot];
        if (earlier < 0) {
          waiting[ps.slot] = p;
          continue;
        }
        waiting[ps.slot] = -1;
        if (!ctx->states[earlier])
          return kBad;
        ComponentLineParams pair[2];
        int planes[2] = {earlier, p};
        for (int b = 0; b < 2; ++b) {
          int q = planes[b];
          pair[b].firstInput = sources[q] + planeOffset(*l, q, true);
          pair[b].output = outputs[q];
          pair[b].pixelCount = &pixelCounts[q];
          pair[b].start = &starts[q];
          pair[b].lineNumber = lineNumber;
          pair[b].bytesPerPixel = l->bytesPerPixel;
        }
        rc = ctx->states[earlier]->componentBinarize(pair);
      }
      if (rc != kOk)
        return rc;
    }
    for (int w : waiting)
      if (w >= 0)
        return kBad;
    return rc;
  });
}

void HT2Close(HalftoneContext* ctx) {
  plat::guardExportVoid([&] {
    if (!isOpen(ctx))
      return;
    closeMethods(*ctx);
    ctx->openTag = 0;
    delete ctx;
  });
}

uint32_t HT2GetHSDitherMatrixSize(const HalftoneContext* ctx) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t {
    if (!isOpen(ctx))
      return 0;
    return matrixExportSize(*ctx, [](const MatrixInfo& m) -> std::optional<uint32_t> {
      if (m.w > 8 || m.h > 8 || m.k > 1)
        return std::nullopt;
      return m.w * m.h * 2 + 6;
    });
  });
}

int16_t HT2GetHSDitherMatrix(void* out, const HalftoneContext* ctx) {
  return writeMatrixExport(out, ctx, HT2GetHSDitherMatrixSize, [&](uint8_t* o) {
    uint32_t written = 0;
    const int* order = exportOrder(*ctx);
    for (int i = 0; i < 8 && written < ctx->planeCount; ++i) {
      auto m = matrixOf(*ctx, order[i]);
      if (!m)
        continue;
      auto a = m->view.array(7);
      if (!a || a->count < m->w * m->h || a->width != 2)
        continue;
      storeLe16(o, uint16_t(m->w));
      storeLe16(o + 2, uint16_t(m->h));
      storeLe16(o + 4, uint16_t(m->w * m->h * 2 + 6));
      o += 6;
      for (uint32_t j = 0; j < m->w * m->h; ++j, o += 2)
        storeLe16(o, loadLe16(a->data + 2 * j));
      ++written;
    }
  });
}

uint32_t HT2GetDitherMatrixSize(const HalftoneContext* ctx) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t {
    if (!isOpen(ctx))
      return 0;
    return matrixExportSize(
        *ctx, [](const MatrixInfo& m) -> std::optional<uint32_t> { return m.k * uint32_t(sizeof(void*)) + 8; });
  });
}

int16_t HT2GetDitherMatrix(void* out, const HalftoneContext* ctx) {
  return writeMatrixExport(out, ctx, HT2GetDitherMatrixSize, [&](uint8_t* o) {
    const int* order = exportOrder(*ctx);
    for (int i = 0; i < 8; ++i) {
      auto m = matrixOf(*ctx, order[i]);
      if (!m)
        continue;
      storeLe16(o, uint16_t(m->w));
      storeLe16(o + 2, uint16_t(m->h));
      storeLe16(o + 4, uint16_t(m->k * sizeof(void*) + 8));
      storeLe16(o + 6, uint16_t(m->k));
      o += 8;
      std::memset(o, 0, m->k * sizeof(void*));
      o += m->k * sizeof(void*);
    }
  });
}

int16_t HT2GetDitherMatrixThresholdArray(void* inOut, uint32_t, const HalftoneContext* ctx) {
  return plat::guardExport(kBad, kNoMemory, [&]() -> int16_t {
    if (!isOpen(ctx) || !inOut)
      return kBad;
    auto* o = static_cast<uint8_t*>(inOut) + 2;
    const int* order = exportOrder(*ctx);
    for (int i = 0; i < 8; ++i) {
      auto m = matrixOf(*ctx, order[i]);
      if (!m)
        continue;
      o += 8;
      for (uint32_t j = 0; j < m->k; ++j, o += sizeof(void*)) {
        uint8_t* dst;
        std::memcpy(&dst, o, sizeof dst);
        if (!dst)
          return kBad;
        auto a = m->view.array(7 + j);
        if (!a || a->width != 2 || a->count < m->w * m->h)
          return kBad;
        for (uint32_t v = 0; v < m->w * m->h; ++v)
          dst[v] = a->data[2 * v];
      }
    }
    return kOk;
  });
}

int16_t HT2GetBinParm(uint32_t detailKey, const PrintModeSettings* settings, BinParmRecord* out) {
  return plat::guardExport(kBad, kNoMemory, [&]() -> int16_t {
    if (!settings || !out)
      return kBad;
    std::memset(out, 0, sizeof *out);
    if (((settings->modeClass == 0 || settings->modeClass == 2) && settings->matrixMode == 1) ||
        settings->modeClass == 256)
      return kOk;
    tabledb::ModeSettings mode;
    int16_t rc = tabledb::readMode(*settings, mode);
    if (rc != kOk)
      return rc;
    out->planeCount = mode.planeCount;
    uint32_t maxBits = 0;
    for (const auto& pe : mode.planes)
      maxBits = std::max(maxBits, pe.outputBits);
    for (int p = 0; p < 8; ++p) {
      uint32_t bits = mode.planes[p].outputBits;
      out->planes[p].outputBits = int16_t(detailKey == HT2_BINPARM_DETAIL_KEY ? bits : bits ? maxBits : 0);
    }
    return kOk;
  });
}

}  // extern "C"
