// The colour library's exports: context set-up from the print mode and the table database, the
// line, bitmap and pixel conversions, corrections, black dot placement and the profile queries.
//
// Colour table item ("DLWC", slot 16): either bare planar grid data, or ff 00 ff 00 followed by
// a format byte: 0 (data at 5), 1 (byte 5 count n, n positions, data at 6 + n) or 2 (byte 5 n,
// byte 7 rows r, r rows of n positions, data at 8 + n x r). Profile record (items 1600-1602, 88
// bytes): u16 unused, u16 kind 84, names A, B, C (24 bytes each), u32 key, u32 value, u32 result.
#include <algorithm>
#include <new>

#include "cx_internal.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"

using namespace cx;

namespace {

constexpr uint32_t kTablesBuilt = 0x980912ffu;

struct ColourItem {
  const uint8_t* positions;
  int count;
  const uint8_t* data;
  size_t dataSize;
  int format;  // -1: no marker
};

const uint8_t* defaultPositions() {
  static const uint8_t kDefault[17] = {0, 16, 32, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 240, 255};
  return kDefault;
}

int gammaRow(int gamma) {
  switch (gamma) {
    case 32:
      return 0;
    case 10:
      return 1;
    case 14:
      return 2;
    case 18:
      return 3;
    case 22:
      return 4;
    default:
      return 2;
  }
}

int16_t parseColourItem(const tabledb::TableRequest& item, int row, bool ignoreList, ColourItem& out) {
  const uint8_t* d = item.data;
  size_t n = item.size;
  out = {defaultPositions(), 17, d, n, -1};
  if (n < 5 || d[0] != 0xff || d[1] != 0x00 || d[2] != 0xff || d[3] != 0x00)
    return kOk;
  out.format = d[4];
  switch (d[4]) {
    case 0:
      out.data = d + 5;
      out.dataSize = n - 5;
      return kOk;
    case 1: {
      if (n < 6)
        return kFileError;
      size_t count = d[5];
      if (6 + count > n)
        return kFileError;
      if (!ignoreList) {
        out.positions = d + 6;
        out.count = int(count);
      }
      out.data = d + 6 + count;
      out.dataSize = n - 6 - count;
      return kOk;
    }
    case 2: {
      if (n < 8)
        return kFileError;
      size_t count = d[5], rows = d[7];
      if (8 + count * rows > n || size_t(row) >= rows)
        return kFileError;
      out.positions = d + 8 + count * size_t(row);
      out.count = int(count);
      out.data = d + 8 + count * rows;
      out.dataSize = n - 8 - count * rows;
      return kOk;
    }
    default:
      return kFileError;
  }
}

int16_t readColourItem(tabledb::TableFile& file, uint16_t number, tabledb::TableRequest& req) {
  std::strncpy(req.tag, "DLWC", sizeof req.tag - 1);
  req.number = number;
  req.slot = tabledb::kSlotColour;
  req.swapWidth = 1;
  return tabledb::readItem(file, req);
}

// Steps that read the colour tables; the first failure is returned.
int16_t buildTables(Context& ctx, tabledb::TableFile& file) {
  ColorModeRecord& m = ctx.mode;
  if (m.correctionTable != 0) {
    tabledb::TableRequest req;
    int16_t rc = readColourItem(file, uint16_t(m.correctionTable), req);
    if (rc != kOk)
      return rc;
    int row = (m.matchingMode == 3 && !m.profilePresent) ? 0 : gammaRow(m.gamma);
    ColourItem item;
    rc = parseColourItem(req, row, m.matchingMode == 3, item);
    if (rc != kOk)
      return rc;
    if (item.format == 2 || m.matchingMode == 3)
      m.gamma = 14;
    buildGammaTable(m.gamma, ctx.gamma);
    ctx.hasGamma = true;
    rc = loadGrid(ctx, 1, 3, item.positions, item.count, item.data, item.dataSize);
    if (rc != kOk)
      return rc;
  }
  ctx.method = m.method;
  buildComplement(ctx);
  if (m.method != 1) {
    int channels;
    switch (m.method) {
      case 3:
      case 4:
        channels = 4;
        break;
      case 6:
        channels = 6;
        break;
      case 7:
        channels = 7;
        break;
      default:
        return kBad;  // no ink set of this many planes
    }
    tabledb::TableRequest req;
    int16_t rc = readColourItem(file, uint16_t(m.inkTable), req);
    if (rc != kOk)
      return rc;
    ColourItem item;
    rc = parseColourItem(req, 0, false, item);
    if (rc != kOk)
      return rc;
    if (item.format == 2)
      return kFileError;
    rc = loadGrid(ctx, 0, channels, item.positions, item.count, item.data, item.dataSize);
    if (rc != kOk)
      return rc;
  }
  if (m.profilePresent) {
    uint16_t number = m.matchingMode == 3 ? 1602 : m.matchingMode == 2 ? 1601 : 1600;
    tabledb::TableRequest req;
    int16_t rc = readColourItem(file, number, req);
    if (rc != kOk)
      return rc;
    if (req.size < 88)
      return kFileError;
    if (plat::loadLe16(req.data + 2) != 84)
      return kBad;
    std::memcpy(m.profile, req.data, 88);
  }
  return kOk;
}

bool rangeOk(int32_t width, int32_t start, int32_t endSkip) {
  return width >= 0 && start >= 0 && endSkip >= 0 && int64_t(start) + endSkip <= width;
}

bool isRgbSource(int32_t l) { return (l >= 0 && l <= 3) || l == 5; }
bool isGreySource(int32_t l) { return l == 9 || l == 22; }

// Where a profile name is read: among the mode's own names, or from its profile, which gives the
// kinds 10 and 11 a third name of their own.
enum class NameSource { Mode, Profile };

// The index of the name a conversion kind reports; -1 for none.
int reportedName(uint32_t kind, NameSource source) {
  switch (kind) {
    case 1:
    case 2:
      return 1;
    case 9:
    case 12:
      return 0;
    case 10:
    case 11:
      return source == NameSource::Profile ? 2 : 1;
    default:
      return -1;
  }
}

// An export that answers from the mode's profile when it has one, and as its plain form when not.
template <class Plain, class Read>
uint32_t fromProfile(ColorConversionContext* ctx, Plain&& plain, Read&& read) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t {
    if (!ctx)
      return 0;
    if (!ctx->mode.profilePresent)
      return plain();
    return read(ctx->mode);
  });
}

}  // namespace

extern "C" {

int32_t PX4Init(ColorConversionContext** slot, const PrintModeSettings* settings) {
  return plat::guardExport(int32_t{kBad}, int32_t{kNoMemory}, [&]() -> int32_t {
    if (!settings)
      return kBad;
    int32_t format = tabledb::readModeFormat(*settings);
    if (format < 0 || format > 2)
      return format;
    tabledb::ModeSettings ms;
    int16_t rc = tabledb::readModeSettings(*settings, ms);
    if (rc != kOk)
      return rc;

    ColorModeRecord mr;
    mr.format = int16_t(format);
    mr.planeCount = int16_t(ms.planeCount);
    if (ms.layout == tabledb::ModeLayout::Short) {
      const int32_t w[6] = {ms.R[0], ms.R[1], ms.R[0], ms.R[2], int32_t(ms.S[0]), int32_t(ms.S[1])};
      for (int i = 0; i < 6; ++i)
        mr.words[i] = uint32_t(w[i]);
    } else {
      const int32_t w[6] = {ms.G[0], ms.G[1], ms.G[2], ms.G[3], int32_t(ms.S[0]), int32_t(ms.S[1])};
      for (int i = 0; i < 6; ++i)
        mr.words[i] = uint32_t(w[i]);
    }
    std::memcpy(mr.names[0], ms.D, 24);
    std::memcpy(mr.names[1], ms.E, 24);
    std::memcpy(mr.tag, ms.F, 4);
    mr.flags = ms.extra;
    std::memcpy(mr.fileNameArea, ms.tableFileName, sizeof mr.fileNameArea);
    std::memcpy(mr.settings, settings, sizeof mr.settings);

    if (!slot)
      return kBad;
    *slot = nullptr;
    auto* ctx = new (std::nothrow) ColorConversionContext;
    if (!ctx)
      return kNoMemory;
    ctx->kind = 2;
    *slot = ctx;
    ctx->tablesBuilt = kTablesBuilt;

    const PrintModeSettings& s = *settings;
    mr.balanceOff = int16_t(s.modeVariant);
    mr.adjustFlag = s.colorAdjust;
    mr.matchingMode = mr.adjustFlag ? s.matchingMode : 0;
    mr.gamma = s.gammaTimesTen;
    mr.noBlackBalance = int16_t((mr.flags >> 16) & 1);
    mr.profilePresent = int16_t((mr.flags >> 17) & 1);
    mr.complementKind = int16_t((mr.flags >> 18) & 3);
    if (mr.balanceOff == 0 && mr.adjustFlag != 0) {
      mr.balance[0] = s.balanceC, mr.balance[1] = s.balanceM, mr.balance[2] = s.balanceY, mr.balance[3] = s.balanceK;
    }
    if (mr.noBlackBalance)
      mr.balance[3] = 0;
    mr.brightness = s.brightness;
    mr.correctionTable = int16_t(mr.matchingMode == 2 ? mr.words[1] : mr.matchingMode == 3 ? mr.words[2] : mr.words[0]);
    mr.inkTable = int16_t(mr.words[3]);
    mr.rgbOutput = s.rgbOutput;
    mr.method = int16_t(s.rgbOutput == 1 ? 3 : mr.planeCount);
    ctx->mode = mr;

    tabledb::TableFile file;
    if (!tabledb::setFileName(file, mr.fileNameArea, sizeof mr.fileNameArea))
      return kFileError;
    file.directory = s.tableDirectory;
    if (tabledb::openTable(file, 0) != kOk)
      return kFileError;

    buildAdjustTables(*ctx);
    ctx->shiftWord = 0x08101800u;
    rc = buildTables(*ctx, file);
    if (rc != kOk) {
      tabledb::closeTable(file);
      PX4Close(ctx);
      *slot = nullptr;
      return rc;
    }
    std::memcpy(ctx->settingsCopy, settings, sizeof ctx->settingsCopy);
    tabledb::closeTable(file);
    ctx->adjustResult = int16_t(s.colorAdjust == 1);
    return ctx->adjustResult;
  });
}

int32_t PX4Reset(ColorConversionContext** slot, const PrintModeSettings* settings) {
  return plat::guardExport(int32_t{kBad}, int32_t{kNoMemory}, [&]() -> int32_t {
    if (!slot || !settings)
      return kBad;
    ColorConversionContext* ctx = *slot;
    if (ctx) {
      const PrintModeSettings& n = *settings;
      PrintModeSettings old;
      std::memcpy(&old, ctx->settingsCopy, sizeof ctx->settingsCopy);
      bool same = std::memcmp(ctx->settingsCopy, settings, 26) == 0 && old.colorAdjust == n.colorAdjust;
      if (same && n.colorAdjust == 1)
        same = old.matchingMode == n.matchingMode && old.gammaTimesTen == n.gammaTimesTen &&
               old.balanceC == n.balanceC && old.balanceM == n.balanceM && old.balanceY == n.balanceY &&
               old.balanceK == n.balanceK;
      same = same && old.brightness == n.brightness && old.rgbOutput == n.rgbOutput && old.resetKey == n.resetKey;
      if (same)
        return ctx->adjustResult | 2;
      PX4Close(ctx);
      *slot = nullptr;
    }
    return PX4Init(slot, settings);
  });
}

int32_t PX4Close(ColorConversionContext* ctx) {
  return plat::guardExport(int32_t{kBad}, int32_t{kNoMemory}, [&]() -> int32_t {
    delete ctx;
    return kOk;
  });
}

int32_t PX4InitColorConversion(ColorConversionContext* ctx, uint32_t type, void**) {
  return plat::guardExport(int32_t{kBad}, int32_t{kNoMemory}, [&]() -> int32_t {
    if (!ctx || type > 4)
      return kBad;
    return ctx->method;
  });
}

int32_t PX4LineColorConversion(const ColorLineDescriptor* line, int32_t width, int32_t start, int32_t endSkip,
                               int32_t sourcePixelBytes, ColorConversionContext* ctx) {
  return plat::guardExport(int32_t{kBad}, int32_t{kNoMemory}, [&]() -> int32_t {
    if (!ctx || !line)
      return kBad;
    int m = ctx->method;
    if (m != 1 && m != 4 && m != 6 && m != 7)
      return kBad;
    if (!rangeOk(width, start, endSkip) || sourcePixelBytes < 0)
      return kBad;
    int32_t end = width - endSkip;
    const PixelLayout* in = layout(int32_t(line->layout));
    if (!in || !line->source)
      return kOk;
    uint32_t stride = sourcePixelBytes ? uint32_t(sourcePixelBytes) : in->bytesPerPixel;
    if (m == 1) {
      if (line->layout != 9)
        return kOk;
      if (!line->planes[3])
        return kBad;
      for (int32_t i = start; i < end; ++i)
        line->planes[3][i] = blackOf(*ctx, line->source[size_t(i) * stride]);
      return kOk;
    }
    bool grey = isGreySource(int32_t(line->layout));
    if (!grey && !isRgbSource(int32_t(line->layout)))
      return kOk;
    int channels = m;
    for (int k = 0; k < channels; ++k)
      if (!line->planes[k])
        return kBad;
    if (!ctx->rows[0].grid || ctx->rows[0].channels < channels)
      return kBad;
    inkLineToPlanes(*ctx, line->source, stride, *in, grey, line->planes, channels, start, end);
    return kOk;
  });
}

int32_t PX4BitmapColorConversion(int32_t inputLayout, int32_t outputLayout, const uint8_t* source, uint8_t* destination,
                                 int32_t width, int32_t start, int32_t endSkip, int32_t sourcePixelBytes,
                                 ColorConversionContext* ctx) {
  return plat::guardExport(int32_t{kBad}, int32_t{kNoMemory}, [&]() -> int32_t {
    if (!ctx)
      return kBad;
    int channels;
    switch (outputLayout) {
      case 0:
      case 1:
      case 3:
      case 5:
        channels = 3;
        break;
      case 9:
      case 11:
      case 12:
        channels = 1;
        break;
      case 13:
      case 15:
        channels = 4;
        break;
      case 16:
      case 18:
        channels = 6;
        break;
      case 19:
      case 21:
        channels = 7;
        break;
      default:
        return kBad;
    }
    if (!rangeOk(width, start, endSkip) || sourcePixelBytes < 0 || !source || !destination)
      return kBad;
    const PixelLayout* in = layout(inputLayout);
    if (!in)
      return kOk;
    const PixelLayout& out = *layout(outputLayout);
    uint32_t stride = sourcePixelBytes ? uint32_t(sourcePixelBytes) : in->bytesPerPixel;
    int32_t end = width - endSkip;
    bool grey = isGreySource(inputLayout), rgb = isRgbSource(inputLayout);
    // The prepared-table sources (15-bit, palette, 1-bit) belong to contexts of another kind,
    // which this library does not create: nothing is written for them.
    if (channels == 3) {
      if (ctx->tablesBuilt == kTablesBuilt && ctx->mode.rgbOutput == 1) {
        if (rgb)
          toneOnlyRgbLine(*ctx, source, stride, *in, destination, out, start, end);
        return kOk;
      }
      if (!rgb && !grey)
        return kOk;
      if (!ctx->rows[0].grid || ctx->rows[0].channels < 4)
        return kBad;
      rgbOutLine(*ctx, source, stride, *in, grey, destination, out, start, end);
      return kOk;
    }
    if (channels == 1) {
      if (inputLayout != 9 || outputLayout == 12)
        return kOk;
      for (int32_t i = start; i < end; ++i) {
        uint8_t k = blackOf(*ctx, source[size_t(i) * stride]);
        destination[size_t(i) * out.bytesPerPixel] = outputLayout == 11 ? k : uint8_t(255 - k);
      }
      return kOk;
    }
    if (!rgb && !grey)
      return kOk;
    if (!ctx->rows[0].grid || ctx->rows[0].channels < channels)
      return kBad;
    inkLineToPixels(*ctx, source, stride, *in, grey, destination, out, channels, start, end);
    return kOk;
  });
}

int32_t PX4PixelColorConversion(uint32_t, int32_t type, uint32_t pixel, uint32_t* result, ColorConversionContext* ctx) {
  return plat::guardExport(int32_t{kBad}, int32_t{kNoMemory}, [&]() -> int32_t {
    if (!ctx || !result)
      return kBad;
    int m = ctx->method;
    bool suits =
        (m == 1 && type == 22) || (m == 3 && (type == 2 || type == 5)) || (m == 4 && (type == 13 || type == 15));
    if (!suits)
      return kBad;
    uint8_t in[4] = {}, out[8] = {};
    auto byte = [&](int shift) { return uint8_t(pixel >> shift); };
    switch (type) {
      case 2:
        // Layout 2 has no conversion route, so the pixel comes back as it was.
        *result = pixel & 0xFFFFFFu;
        return kOk;
      case 5:
        in[1] = byte(16), in[2] = byte(8), in[3] = byte(0);
        PX4BitmapColorConversion(5, 5, in, out, 1, 0, 0, 0, ctx);
        *result = plat::loadBe32(out) & 0xFFFFFFu;  // R, G, B in bytes 1-3
        return kOk;
      case 13:
        in[1] = byte(16), in[2] = byte(8), in[3] = byte(0);
        PX4BitmapColorConversion(5, 15, in, out, 1, 0, 0, 0, ctx);
        *result = plat::loadLe32(out);
        return kOk;
      case 15:
        in[3] = byte(0), in[2] = byte(8), in[1] = byte(16);
        PX4BitmapColorConversion(2, 15, in, out, 1, 0, 0, 0, ctx);
        *result = plat::loadBe32(out);
        return kOk;
      default:  // 22
        in[0] = byte(24);
        PX4BitmapColorConversion(9, 9, in, out, 1, 0, 0, 0, ctx);
        *result = uint32_t(out[0]) << 24;
        return kOk;
    }
  });
}

int32_t PX4BitmapColorCorrection(int32_t layoutCode, const uint8_t* source, uint8_t* destination, int32_t width,
                                 int32_t start, int32_t endSkip, ColorConversionContext* ctx) {
  return plat::guardExport(int32_t{kBad}, int32_t{kNoMemory}, [&]() -> int32_t {
    if (!ctx || !source || !destination)
      return kOk;
    const PixelLayout* l = layout(layoutCode);
    if (!l || l->offset[0] == 255 || !rangeOk(width, start, endSkip))
      return kOk;
    int32_t end = width - endSkip;
    // Without a correction grid the mode asks for no correction: pixels pass unchanged.
    if (!ctx->rows[1].grid) {
      if (destination != source)
        for (int32_t i = start; i < end; ++i)
          std::memcpy(destination + size_t(i) * l->bytesPerPixel, source + size_t(i) * l->bytesPerPixel,
                      l->bytesPerPixel);
      return kOk;
    }
    if (layoutCode == 4)
      correct15Line(*ctx, source, destination, start, end);
    else
      correctLine(*ctx, source, destination, *l, start, end);
    return kOk;
  });
}

int32_t PX4PixelColorCorrection(int32_t type, uint32_t pixel, uint32_t* result, ColorConversionContext* ctx) {
  return plat::guardExport(int32_t{kBad}, int32_t{kNoMemory}, [&]() -> int32_t {
    if (result)
      *result = 0;
    if (!ctx || !result || (type != 2 && type != 5))
      return kBad;
    uint8_t r = uint8_t(type == 2 ? pixel : pixel >> 16), g = uint8_t(pixel >> 8),
            b = uint8_t(type == 2 ? pixel >> 16 : pixel);
    uint8_t px[3] = {r, g, b};
    PX4BitmapColorCorrection(3, px, px, 1, 0, 0, ctx);
    *result = type == 2 ? plat::loadLe24(px) : plat::loadBe24(px);
    return kOk;
  });
}

int32_t PX4OnDotBlack(uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3, int32_t width, int32_t start, int32_t endSkip,
                      uint32_t, ColorConversionContext* ctx) {
  return plat::guardExport(int32_t{kBad}, int32_t{kNoMemory}, [&]() -> int32_t {
    if (!ctx)
      return kBad;
    int m = ctx->method;
    if (m != 1 && m != 4)
      return kBad;
    if (!rangeOk(width, start, endSkip) || !p3 || (m == 4 && (!p0 || !p1 || !p2)))
      return kBad;
    int32_t end = width - endSkip;
    if (m == 4)
      std::memset(p3, 0, size_t(width + 7) / 8);
    if (end <= start)
      return kOk;
    int32_t firstByte = start / 8, lastByte = (end - 1) / 8;
    for (int32_t i = firstByte; i <= lastByte; ++i) {
      uint8_t mask = 0xff;
      if (i == firstByte)
        mask &= uint8_t(0xff >> (start % 8));
      if (i == lastByte)
        mask &= uint8_t(0xff << (7 - (end - 1) % 8));
      if (m == 1) {
        p3[i] = uint8_t(p3[i] ^ mask);
        continue;
      }
      uint8_t a = p0[i], b = p1[i], c = p2[i];
      uint8_t k = uint8_t(~(a | b | c));
      p0[i] = uint8_t((a & ~mask) | (~(a | k) & mask));
      p1[i] = uint8_t((b & ~mask) | (~(b | k) & mask));
      p2[i] = uint8_t((c & ~mask) | (~(c | k) & mask));
      p3[i] = uint8_t((p3[i] & ~mask) | (k & mask));
    }
    return kOk;
  });
}

uint32_t PX4GetProfileNameC(ColorConversionContext* ctx, char* destination, uint32_t) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t {
    if (!ctx)
      return 0;
    const int name = reportedName(ctx->kind, NameSource::Mode);
    if (destination && name >= 0)
      std::memcpy(destination, ctx->mode.names[name], 24);
    return plat::loadLe32(ctx->mode.tag);
  });
}

uint32_t PX4GetProfileName(ColorConversionContext* ctx, char* destination, uint32_t ignored) {
  return fromProfile(
      ctx, [&] { return PX4GetProfileNameC(ctx, destination, ignored); },
      [&](const ColorModeRecord& m) {
        const int name = reportedName(ctx->kind, NameSource::Profile);
        if (destination && name >= 0)
          std::memcpy(destination, m.profile + 4 + 24 * name, 24);
        return plat::loadLe32(m.profile + 84);
      });
}

static void fillSearch(ColorSearchRecord* r, uint32_t key, uint32_t value) {
  plat::storeBe32(r->key, key);
  r->valueHigh = int16_t(value >> 16);
  r->valueLow = int16_t(value);
}

uint32_t PX4GetSearchDataC(ColorConversionContext* ctx, ColorSearchRecord* record, uint32_t) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t {
    if (!ctx)
      return 0;
    if (record)
      fillSearch(record, ctx->mode.words[4], ctx->mode.words[5]);
    return plat::loadLe32(ctx->mode.tag);
  });
}

uint32_t PX4GetSearchData(ColorConversionContext* ctx, ColorSearchRecord* record, uint32_t ignored) {
  return fromProfile(
      ctx, [&] { return PX4GetSearchDataC(ctx, record, ignored); },
      [&](const ColorModeRecord& m) {
        if (record)
          fillSearch(record, plat::loadLe32(m.profile + 76), plat::loadLe32(m.profile + 80));
        return plat::loadLe32(m.profile + 84);
      });
}

}  // extern "C"
