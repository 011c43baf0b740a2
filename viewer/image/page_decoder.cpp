// The page decoder: whole pages through ResizeDib and ReduceColors, progressive bands through the
// row chain (scaling, gamma, colour cube or median cut) into a bitmap of the drawing layer.
//
// The drawing layer keeps its bitmaps top row first whatever the platform's row order, so an
// output row is always written at its image row; the decoded rectangle is in image rows too.
#include "viewer/page_decoder.h"

#include <algorithm>
#include <cstring>

#include "viewer/dib_gdi.h"
#include "viewer/progress_dialog.h"

namespace viewer {

namespace gdi = plat::gdi;

namespace {

// The plug-in is told only the page, the size and the progress callback. Depth, dithering, gamma
// and flags stay here and are applied to what it delivers.
PlugInDecodeParams decodeParams(const PageDecodeParams& p) {
  PlugInDecodeParams d{};
  d.page = uint32_t(p.page);
  d.width = uint32_t(p.width);
  d.height = uint32_t(p.height);
  d.one = 1;
  d.progress = p.progress;
  d.context = p.context;
  return d;
}

// The packed DIB of a global memory block, which is freed.
std::unique_ptr<Dib> takeGlobal(PlugInHglobal block) {
  if (!block)
    return nullptr;
  // The bytes are copied before the block is freed, so the Dib does not depend on it. A failed
  // lock still frees the block and passes on an empty vector.
  const auto* bytes = static_cast<const uint8_t*>(plat::GlobalLock(block));
  std::vector<uint8_t> copy;
  if (bytes)
    copy.assign(bytes, bytes + plat::GlobalSize(block));
  plat::GlobalFree(block);
  return Dib::AttachGlobal(std::move(copy));
}

std::vector<gdi::RgbQuad> gdiPalette(const std::vector<RgbQuad>& p) {
  std::vector<gdi::RgbQuad> out;
  out.reserve(p.size());
  for (const RgbQuad& q : p)
    out.push_back({q.blue, q.green, q.red, 0});
  return out;
}

// Bytes that hold pixels, without the padding at the end of a bitmap row: 10 pixels at 1 bit need
// 2 bytes, 5 pixels at 4 bits need 3.
size_t rowBytes(int32_t width, int32_t bits) { return (size_t(width) * size_t(bits) + 7) / 8; }

// The comparison is made in 64 bits so that a large unsigned page size does not turn negative.
// Empty rectangles pass; Step has sorted them out before.
bool insidePage(const PlugInRect& r, uint32_t width, uint32_t height) {
  return r.left >= 0 && r.top >= 0 && r.bottom <= int64_t(height) && r.right <= int64_t(width) && r.right >= r.left &&
         r.bottom >= r.top;
}

}  // namespace

PageDecoder::~PageDecoder() { clear(); }

void PageDecoder::clear() {
  // The plug-in's decode is ended first, while m_started still tells that one is open. Start and
  // DecodeWhole both begin with clear, so one decoder can serve page after page.
  if (m_started && m_module)
    (void)m_module->PageDecodeStop(m_handle);  // nothing to do about a refusal at the end
  m_started = m_stepping = false;
  m_reducer.reset();
  m_quantiser.reset();
  m_gamma.reset();
  m_resampler.reset();
  m_wholeDib.reset();
  m_holding.reset();
  // Only this object's share is given up; a bitmap or palette handed out earlier lives on with its
  // holder.
  m_bitmap.reset();
  m_palette.reset();
  m_metafile.reset();
  m_ownsBitmap = m_ownsMetafile = m_ownsPalette = false;
  m_rowsDone = 0;
  m_sourceRowsPushed = 0;
  m_pass = m_passes = 1;
  m_passProgress = m_overallProgress = 0;
  m_pass2Started = false;
  setDecodedRect({});
}

// The lock keeps the four coordinates consistent for a reader on another thread while Step moves
// the rectangle.
void PageDecoder::setDecodedRect(const DecodeRect& r) {
  std::lock_guard g(m_rectLock);
  m_decodedRect = r;
}

DecodeRect PageDecoder::GetDecodedRect() const {
  std::lock_guard g(m_rectLock);
  return m_decodedRect;
}

int32_t PageDecoder::makePalette(const std::vector<RgbQuad>& colours) {
  auto p = std::make_shared<LogicalPalette>();
  p->entries.reserve(colours.size());
  for (const RgbQuad& q : colours)
    p->entries.push_back({q.red, q.green, q.blue, 0});
  // An empty colour list is an error here, so Start calls this only for pictures with a colour
  // table.
  if (p->entries.empty())
    return page_status::kNoPalette;
  m_palette = std::move(p);
  m_ownsPalette = true;
  return 0;
}

// Decodes the page in one call, then shrinks it, reduces its colours, applies gamma and turns it
// into a bitmap of the drawing layer. Each stage works on the result of the one before. On success
// the plug-in's own status is returned.
int32_t PageDecoder::DecodeWhole(const PageDecodeParams& params) {
  clear();
  m_params = params;
  if (!m_module)
    return page_status::kNoResult;
  const PlugInDecodeParams dp = decodeParams(params);
  PlugInDecodeResult result{};
  const int32_t status = m_module->PageDecode(m_handle, &dp, &result);
  // No decoder of ours hands out a metafile; a foreign handle is not one the drawing layer can
  // take, so a page that comes only as one counts as having no result.
  std::unique_ptr<Dib> dib = takeGlobal(result.dib);
  // The presence of a picture decides, not the status, which is only passed on at the end.
  if (!dib)
    return page_status::kNoResult;
  PlugInPageInfo info{};
  const int32_t infoStatus = m_module->GetPageInfo(m_handle, params.page, &info);
  if (infoStatus < 0)
    return infoStatus;
  const int32_t w = std::max(params.width, 1), h = std::max(params.height, 1);
  // Pages are only ever shrunk, each side for itself: an 800 x 50 page asked for at 100 x 100
  // becomes 100 x 50.
  if (dib->width() > w || dib->height() > h) {
    int mode = 0;
    // Fast scaling is kept to pictures whose values are colours or grey levels; indexes into
    // another palette go the slower way. Otherwise mode 1 is taken from a fourfold reduction on,
    // as the division is whole: 3999 / 1000 gives 3 and stays in mode 0, 4000 / 1000 gives 4.
    if ((params.flags & page_decode::kFastScaling) &&
        (dib->bitCount() > 8 || (dib->bitCount() == 8 && IsGreyPalette(dib->header()))))
      mode = 3;
    else if (int32_t(info.width) / w > 3 || int32_t(info.height) / h > 3)
      mode = 1;
    dib = ResizeDib(*dib, std::min(w, dib->width()), std::min(h, dib->height()), mode);
    if (!dib)
      return page_status::kNoResult;
  }
  int dither = params.ditherMode;
  const bool shared = (params.flags & page_decode::kSharedPalette) != 0;
  // Mode 3 builds a palette from the picture itself, which cannot go with a palette shared between
  // pictures.
  if (shared && dither == 3)
    dither = 2;
  // A shared palette forces the reduction even when the depth already fits, because the picture's
  // own colours must be replaced. Only 8 and 16 bits can be reduced to.
  if (params.bitsPerPixel < dib->bitCount() || shared) {
    if (params.bitsPerPixel != 8 && params.bitsPerPixel != 16)
      return page_status::kNoResult;
    const int colours = params.bitsPerPixel == 8 ? (dither == 3 ? 236 : 240) : 0;
    dib = ReduceColors(*dib, dither, params.bitsPerPixel, colours);
    if (!dib)
      return page_status::kNoResult;
  }
  if (params.gamma != 1.0)
    dib->ApplyGamma(params.gamma);
  auto section = CreateDibSection(*dib);
  if (!section)
    return page_status::kNoResult;
  m_bitmap = std::make_shared<gdi::Bitmap>(std::move(*section));
  m_ownsBitmap = true;
  // The factor is 1.0 because ApplyGamma has already changed the colours; passing the gamma again
  // would apply it twice. A picture without a palette leaves m_palette empty.
  if (auto pal = dib->CreatePalette(1.0)) {
    m_palette = std::make_shared<LogicalPalette>(std::move(*pal));
    m_ownsPalette = true;
  }
  return status;
}

// The size comes from m_params, so Start must have cut it to the size of the delivered rows before
// calling this.
int32_t PageDecoder::makeBitmap(int32_t bits, const std::vector<RgbQuad>& palette) {
  auto b = gdi::Bitmap::create(m_params.width, m_params.height, uint32_t(bits), gdiPalette(palette));
  if (!b)
    return page_status::kNoSection;
  m_bitmap = std::make_shared<gdi::Bitmap>(std::move(*b));
  m_ownsBitmap = true;
  return 0;
}

// Prepares everything Step needs: the source of the rows, the scaling, the colour reduction, the
// palette and the empty bitmap. The order matters, since each stage sets the depth and palette the
// next one reads. Vector pages have no rows and are finished here by DecodeWhole.
int32_t PageDecoder::Start(const PageDecodeParams& params) {
  clear();
  m_params = params;
  if (!m_module || params.width < 1 || params.height < 1)
    return page_status::kNoResult;
  PlugInImageInfo imageInfo{};
  int32_t status = m_module->GetImageInfo(m_handle, &imageInfo);
  if (status < 0)
    return status;
  // At least 1, since the count scales the overall progress of the fallback in Step.
  m_pageCount = std::max<int32_t>(1, int32_t(imageInfo.pageCount));
  m_pageIndex = params.page;
  PlugInPageInfo info{};
  status = m_module->GetPageInfo(m_handle, params.page, &info);
  if (status < 0)
    return status;
  if (info.flags & PLUGIN_PAGE_VECTOR)
    return DecodeWhole(params);

  const PlugInDecodeParams dp = decodeParams(params);
  std::memset(&m_format, 0, sizeof m_format);
  status = m_module->PageDecodeStart(m_handle, &dp, &m_format);
  // Any status but 0 means that the decoder will not deliver in steps. The page is then decoded
  // whole, and Step hands out its rows as if they were bands, so the rest of the chain sees no
  // difference.
  if (status == 0) {
    m_started = true;
  } else {
    PlugInDecodeResult result{};
    status = m_module->PageDecode(m_handle, &dp, &result);
    m_wholeDib = takeGlobal(result.dib);
    if (status < 0)
      return status;
    if (!m_wholeDib)
      return page_status::kNoResult;
    // The refused start may have left values in the record, so it is cleared and described anew
    // from the Dib.
    std::memset(&m_format, 0, sizeof m_format);
    m_format.delivery = PLUGIN_ROWS_BOTTOM_UP;
    m_format.width = uint32_t(m_wholeDib->width());
    m_format.height = uint32_t(m_wholeDib->height());
    m_format.bitsPerPixel = uint32_t(m_wholeDib->bitCount());
    m_format.paletteCount = PaletteLength(m_wholeDib->header()->info);
    for (uint32_t i = 0; i < m_format.paletteCount; ++i) {
      const RgbQuad q = m_wholeDib->header()->colour(i);
      m_format.palette[i] = {q.blue, q.green, q.red, 0};
    }
    m_fallbackRow = 0;
  }
  const int32_t fw = int32_t(m_format.width), fh = int32_t(m_format.height);
  const int32_t bits = int32_t(m_format.bitsPerPixel);
  // The buffers and row functions below are set up for these depths and for at least one pixel
  // each way.
  if (fw < 1 || fh < 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24))
    return page_status::kNoResult;
  const uint32_t delivery = m_format.delivery;
  if (delivery != PLUGIN_ROWS_TOP_DOWN && delivery != PLUGIN_ROWS_BOTTOM_UP && delivery != PLUGIN_ROWS_ANY_ORDER)
    return page_status::kBadBand;  // column delivery is not taken (no decoder of ours gives it)

  std::vector<RgbQuad> sourcePalette;
  // The plug-in's count is limited to 256, the most that 8-bit indexes can address.
  for (uint32_t i = 0; i < std::min<uint32_t>(m_format.paletteCount, 256); ++i)
    sourcePalette.push_back({m_format.palette[i].blue, m_format.palette[i].green, m_format.palette[i].red, 0});
  // 16-bit sources are widened to 24 bits as they arrive: the drawing layer keeps no 16-bit
  // bitmaps.
  m_sourceBits = bits == 16 ? 24 : bits;
  m_grey = bits <= 8 && (info.flags & PLUGIN_PAGE_GREY);
  // A page is never enlarged: a decoder whose rows are smaller than the size asked gets a bitmap
  // of its rows' size (each row is copied whole, never read past its end).
  m_params.width = std::min(m_params.width, fw);
  m_params.height = std::min(m_params.height, fh);
  const int32_t w = m_params.width, h = m_params.height;
  // Room for the wider of source and output row at four bytes a pixel plus 16: for 100 pixels 416
  // bytes, where a 24-bit row takes 300.
  const size_t lineBytes = 4 * size_t(std::max(fw, w)) + 16;
  m_widened.assign(lineBytes, 0);
  m_line.assign(lineBytes, 0);
  m_reduced.assign(lineBytes, 0);
  m_scratch24.assign(lineBytes, 0);

  // The size has just been cut to that of the rows, so a difference can only mean shrinking.
  m_scaling = w < fw || h < fh;
  m_workingBits = m_sourceBits;
  m_workingPalette = sourcePalette;
  if (m_scaling) {
    // Sampling picks single 24-bit pixels. Rows with a palette always go through the area reducer,
    // which is given their colours.
    m_fastScaling = (params.flags & page_decode::kFastScaling) && m_sourceBits > 8;
    if (!m_fastScaling) {
      const bool sharpen = int32_t(info.width) / w > 3 || int32_t(info.height) / h > 3;
      m_resampler = std::make_unique<AreaReducer>();
      if (!m_resampler->Init(fw, fh, std::min(w, fw), std::min(h, fh), m_sourceBits, m_grey,
                             sourcePalette.empty() ? nullptr : sourcePalette.data(), sharpen))
        return page_status::kNoResult;
    }
    // The reducer's rows no longer hold source indexes: grey pages come out as 8-bit levels, for
    // which the palette becomes a plain ramp, and the others as 24-bit colours without a palette.
    if (m_grey) {
      m_workingBits = 8;
      m_workingPalette.clear();
      for (int i = 0; i < 256; ++i)
        m_workingPalette.push_back({uint8_t(i), uint8_t(i), uint8_t(i), 0});
    } else {
      m_workingBits = 24;
      m_workingPalette.clear();
    }
  }

  int dither = params.ditherMode;
  const bool shared = (params.flags & page_decode::kSharedPalette) != 0;
  if (shared && dither == 3)
    dither = 2;
  if ((delivery & PLUGIN_ROWS_ANY_ORDER) && dither == 2)
    dither = 1;  // error diffusion needs the rows in sequence

  // As in DecodeWhole, a shared palette forces the reduction at equal depth. The comparison uses
  // the depth after scaling: a 4-bit colour page that is shrunk arrives here with 24 bits.
  if (params.bitsPerPixel < m_workingBits || shared) {
    int mode = 0, colours = 0;
    if (params.bitsPerPixel == 16) {
      if (dither > 1)
        return page_status::kBadDither;
      // At 16 bits only no dithering and mode 1 are accepted, and mode 1 is the quantiser's mode
      // 3. At 8 bits modes 0 to 2 pass unchanged, and 3 uses 2 for its first pass.
      mode = dither == 0 ? 0 : 3;
      colours = 65536;
    } else if (params.bitsPerPixel == 8) {
      if (dither > 3 || dither < 0)
        return page_status::kBadDither;
      mode = dither == 0 ? 0 : dither == 1 ? 1 : 2;
      colours = 240;
    } else {
      return page_status::kNoResult;
    }
    m_reducer = std::make_unique<ColorCubeQuantizer>();
    const bool inPalette = m_workingBits <= 8 && !m_workingPalette.empty();
    if (!m_reducer->Init(colours, mode, w, m_workingBits, inPalette ? m_workingPalette.data() : nullptr,
                         inPalette ? int(m_workingPalette.size()) : 0))
      return page_status::kNoResult;
    // Mode 3 takes two passes. The first shows the picture in the colours of the cube while its
    // 24-bit rows are kept in m_holding; the second maps those rows again to the 236 colours
    // chosen from the picture.
    if (params.bitsPerPixel == 8 && dither == 3) {
      m_quantiser = std::make_unique<MedianCutQuantizer>();
      if (!m_quantiser->Init(236, true, w))
        return page_status::kNoResult;
      auto holding = gdi::Bitmap::create(w, h, 24);
      if (!holding)
        return page_status::kNoSection;
      m_holding = std::make_unique<gdi::Bitmap>(std::move(*holding));
    }
  }
  // A 16-bit result is kept widened to 24 bits, its colours those of 5-bit levels.
  m_bitmapBits = m_reducer ? (params.bitsPerPixel == 16 ? 24 : params.bitsPerPixel) : m_workingBits;
  std::vector<RgbQuad> palette;
  if (m_reducer && params.bitsPerPixel == 8) {
    palette.resize(256);
    palette.resize(size_t(m_reducer->GetPalette(palette.data())));
  } else if (!m_reducer) {
    palette = m_workingPalette;
  }
  m_passes = m_quantiser ? 2 : 1;
  m_pass = 1;
  // For a bitmap with a colour table the gamma goes into the table alone. storeLine leaves such
  // rows as they are, so it is not applied twice.
  if (params.gamma != 1.0) {
    m_gamma = std::make_unique<GammaTable>();
    m_gamma->Set(params.gamma);
    for (RgbQuad& q : palette)
      q = {m_gamma->map8(q.blue), m_gamma->map8(q.green), m_gamma->map8(q.red), 0};
  }
  if (!palette.empty()) {
    status = makePalette(palette);
    if (status < 0)
      return status;
  }
  status = makeBitmap(m_bitmapBits, palette);
  if (status < 0)
    return status;
  m_rowsDone = 0;
  m_passProgress = 0;
  // Set last, so after a failed Start the bitmap is not filled and Step answers kBadBand.
  m_stepping = true;
  return 0;
}

// For 16-bit sources the result lies in m_widened and holds only until the next call; other depths
// return the plug-in's own row.
const uint8_t* PageDecoder::widenedSource(const uint8_t* pixels) {
  if (m_format.bitsPerPixel != 16)
    return pixels;
  (void)WidenRowTo24(pixels, 16, DibHeader{}, int32_t(m_format.width), m_widened.data());
  return m_widened.data();
}

// Takes one finished row of the output width in the working depth and puts it at image row r:
// gamma first, then the copy for the second pass, then the colour reduction. Both delivery orders
// end here.
void PageDecoder::storeLine(const uint8_t* line, int32_t r) {
  const int32_t w = m_params.width;
  uint8_t* out = m_bitmap->row(r);
  // Only rows that end in a bitmap without a colour table are changed here, and before the
  // reduction, so the reducer sees the corrected colours.
  if (m_gamma && m_bitmapBits > 8 && m_workingBits == 24) {
    uint8_t* g = m_scratch24.data();
    for (size_t i = 0; i < size_t(w) * 3; ++i)
      g[i] = m_gamma->map8(line[i]);
    line = g;
  }
  // The kept row is without gamma, because the two-pass bitmap has a colour table. Step applies it
  // to the palette of the second pass instead.
  if (m_quantiser) {
    uint8_t* hold = m_holding->row(r);
    if (m_workingBits == 24) {
      std::memcpy(hold, line, size_t(w) * 3);
    } else {
      DibHeader header;
      header.colours = m_workingPalette;
      (void)WidenRowTo24(line, m_workingBits, header, w, hold);
    }
    m_quantiser->Prescan(hold);
  }
  if (m_reducer) {
    m_reducer->MapRow(line, m_reduced.data(), r);
    if (m_params.bitsPerPixel == 16) {
      (void)WidenRowTo24(m_reduced.data(), 16, DibHeader{}, w, out);
      return;
    }
    line = m_reduced.data();
  }
  // Copies just the bytes that hold pixels; the source buffers have no relation to the bitmap's
  // stride.
  std::memcpy(out, line, rowBytes(w, m_bitmapBits));
}

int32_t PageDecoder::writeRow(const PlugInDecodeBand& band, bool bottomUp) {
  const int32_t w = m_params.width, h = m_params.height;
  const int32_t fw = int32_t(m_format.width), fh = int32_t(m_format.height);
  // Rows that arrive after the picture is full are dropped without an error.
  if (m_rowsDone >= h)
    return 0;
  const uint8_t* src = widenedSource(band.pixels);
  // m_rowsDone counts in order of arrival, r is the image row: with 100 rows delivered from the
  // bottom, the first goes to row 99.
  const int32_t r = bottomUp ? h - 1 - m_rowsDone : m_rowsDone;
  const uint8_t* line = src;
  if (m_scaling && m_fastScaling) {
    // The one source row that output row r is taken from; all others are skipped. With 300 source
    // rows for 100, row 10 waits for source row 30.
    const int32_t need = std::min(MulDiv(r, fh, h), fh - 1);
    if (band.rect.top != need)
      return 0;
    (void)SampleRow(src, fw, m_line.data(), w, 24);
    line = m_line.data();
  } else if (m_scaling) {
    // The reducer takes each source row once; a decoder that sends more is not followed.
    if (m_sourceRowsPushed >= fh)
      return 0;
    ++m_sourceRowsPushed;
    // False means that the output row still needs more source rows, so nothing is stored and
    // m_rowsDone stays.
    if (!m_resampler->PushRow(src, m_line.data()))
      return 0;
    line = m_line.data();
  }
  storeLine(line, r);
  ++m_rowsDone;
  // A decoder that completes its pass before every output row exists: its last row fills the
  // rest.
  if (band.rowsTotal != 0 && band.rowsDone >= band.rowsTotal)
    while (m_rowsDone < h) {
      const int32_t next = bottomUp ? h - 1 - m_rowsDone : m_rowsDone;
      // The finished row is copied directly, not through storeLine, so the quantiser does not
      // count its colours again. The held row is copied too, because the second pass reads every
      // row of m_holding.
      std::memcpy(m_bitmap->row(next), m_bitmap->row(r), m_bitmap->stride());
      if (m_holding)
        std::memcpy(m_holding->row(next), m_holding->row(r), m_holding->stride());
      ++m_rowsDone;
    }
  return 0;
}

int32_t PageDecoder::writeAnyOrderRow(const PlugInDecodeBand& band, int32_t* rectCount, DecodeRect* rects) {
  const int32_t w = m_params.width, h = m_params.height;
  const int32_t fw = int32_t(m_format.width), fh = int32_t(m_format.height);
  // Several source rows can fall on one output row, and the last to arrive stays: with 300 rows
  // for 100, rows 30 to 32 all go to row 10. The product is formed in 64 bits so that it cannot
  // overflow.
  const int32_t r = int32_t(int64_t(band.rect.top) * h / fh);
  if (r >= h)
    return 0;
  const uint8_t* line = widenedSource(band.pixels);
  if (m_scaling) {
    // Each row is reduced across its width alone, as its neighbours may not have arrived yet.
    if (m_resampler)
      m_resampler->ReduceRow(line, m_line.data());
    else
      (void)SampleRow(line, fw, m_line.data(), w, 24);
    line = m_line.data();
  }
  storeLine(line, r);
  // Counts rows stored, not different rows, so it can pass the height here.
  ++m_rowsDone;
  if (rects && rectCount)
    rects[(*rectCount)++] = {0, r, w, r + 1};
  return 0;
}

// Takes up to the given number of bands. Changed rectangles are added at *rectCount, which the
// caller sets beforehand. Rows in any order can add one for each step, the other deliveries at
// most one per call, so the array needs room for as many entries as steps.
int32_t PageDecoder::Step(int32_t steps, int32_t* rectCount, DecodeRect* rects) {
  if (m_metafile)
    return 0;
  if (!m_stepping)
    return page_status::kBadBand;
  const int32_t w = m_params.width, h = m_params.height;
  // The second pass begins with the call after the one that completed the first, so the caller can
  // show the first picture before its colours change.
  if (m_passes == 2 && m_pass == 1 && m_passProgress >= 10000 && !m_pass2Started) {
    m_pass2Started = true;
    setDecodedRect({});
    m_quantiser->FinishPass1();
    std::vector<RgbQuad> palette(256);
    palette.resize(size_t(m_quantiser->GetPalette(palette.data())));
    // The gamma left out of the held rows is applied here, to the chosen colours.
    if (m_gamma)
      for (RgbQuad& q : palette)
        q = {m_gamma->map8(q.blue), m_gamma->map8(q.green), m_gamma->map8(q.red), 0};
    (void)m_bitmap->setColorTable(gdiPalette(palette));
    // Replaces this object's palette; a handle taken during the first pass keeps the old colours.
    const int32_t status = makePalette(palette);
    if (status < 0)
      return status;
    m_rowsDone = 0;
    m_pass = 2;
  }
  if (m_pass == 2) {
    // One row for each call, whatever the number of steps, and from the top even if the first pass
    // ran upwards. The decoded rectangle grows with each row, but a changed rectangle is reported
    // only once, for the whole picture with the last row.
    if (m_rowsDone < h) {
      m_quantiser->MapRow(m_holding->row(m_rowsDone), m_bitmap->row(m_rowsDone), w);
      ++m_rowsDone;
      setDecodedRect({0, 0, w, m_rowsDone});
      if (m_rowsDone == h && rects && rectCount)
        rects[(*rectCount)++] = {0, 0, w, h};
    }
    return 0;
  }

  const uint32_t delivery = m_format.delivery;
  const int32_t startRows = m_rowsDone;
  for (int32_t i = 0; i < steps && m_passProgress < 10000; ++i) {
    PlugInDecodeBand band{};
    if (m_started) {
      const int32_t status = m_module->PageDecodeStep(m_handle, &band);
      if (status < 0)
        return status;
    } else {
      const int32_t fh = int32_t(m_format.height);
      if (!m_wholeDib || m_fallbackRow >= fh)
        return page_status::kBadBand;
      // Row 0 of a Dib is the lowest, so its band lies at the bottom of the page: with 100 rows
      // the first covers 99 to 100.
      band.rect = {0, fh - m_fallbackRow - 1, int32_t(m_format.width), fh - m_fallbackRow};
      band.pixels = m_wholeDib->row(m_fallbackRow);
      band.rowsDone = uint32_t(m_fallbackRow + 1);
      band.rowsTotal = uint32_t(fh);
      // Every page counts 1000 units. Row 50 of 100 on page index 2 of 4 gives 500 + 2000 of 4000,
      // an overall progress of 6250.
      band.done = uint32_t(int64_t(m_fallbackRow) * 1000 / fh + int64_t(m_pageIndex) * 1000);
      band.total = uint32_t(m_pageCount * 1000);
      ++m_fallbackRow;
    }
    // Progress runs from 0 to 10000, and counts beyond the total are cut. A band without a total
    // leaves the pass where it was.
    if (band.rowsTotal != 0)
      m_passProgress = MulDiv(int32_t(std::min(band.rowsDone, band.rowsTotal)), 10000, int32_t(band.rowsTotal));
    m_overallProgress =
        band.total != 0 ? MulDiv(int32_t(std::min(band.done, band.total)), 10000, int32_t(band.total)) : m_passProgress;
    // An empty rectangle only reports progress and carries no pixels, so it is passed over after
    // the progress has been taken.
    const PlugInRect& rr = band.rect;
    if (rr.right <= rr.left || rr.bottom <= rr.top)
      continue;
    // Must come before the row functions, which compute the output row from the rectangle and read
    // the pixels unchecked.
    if (!band.pixels || !insidePage(rr, m_format.width, m_format.height))
      return page_status::kBadBand;
    int32_t status = 0;
    if (delivery == PLUGIN_ROWS_TOP_DOWN)
      status = writeRow(band, false);
    else if (delivery == PLUGIN_ROWS_BOTTOM_UP)
      status = writeRow(band, true);
    else
      status = writeAnyOrderRow(band, rectCount, rects);
    if (status < 0)
      return status;
  }
  if (delivery == PLUGIN_ROWS_ANY_ORDER) {
    // Rows in any order leave no solid block that could be described, so the whole picture is
    // given.
    setDecodedRect({0, 0, w, h});
    return 0;
  }
  const bool bottomUp = delivery == PLUGIN_ROWS_BOTTOM_UP;
  // Only the rows added by this call. Bottom-up with a height of 100, going from 10 to 15 rows
  // done gives image rows 85 to 90.
  if (rects && rectCount && m_rowsDone > startRows)
    rects[(*rectCount)++] =
        bottomUp ? DecodeRect{0, h - m_rowsDone, w, h - startRows} : DecodeRect{0, startRows, w, m_rowsDone};
  setDecodedRect(bottomUp ? DecodeRect{0, h - m_rowsDone, w, h} : DecodeRect{0, 0, w, m_rowsDone});
  return 0;
}

int32_t PageDecoder::GetProgress(bool overall) const {
  if (m_metafile)
    return 10000;
  if (m_passes == 1)
    return overall ? m_overallProgress : m_passProgress;
  // With two passes each makes up half of the range, and the overall flag has no effect. In the
  // second, 50 rows of 200 give 5000 + 1250 = 6250.
  if (m_pass == 1)
    return m_passProgress / 2;
  return 5000 + MulDiv(m_rowsDone, 5000, std::max(m_params.height, 1));
}

// The handle is shared either way, and detaching only clears the ownership mark. The bitmap stays
// reachable here, so Step can go on filling it after it was taken.
BitmapHandle PageDecoder::TakeBitmap(bool detach) {
  if (detach)
    m_ownsBitmap = false;
  return m_bitmap;
}

MetafileHandle PageDecoder::TakeMetafile(bool detach) {
  if (detach)
    m_ownsMetafile = false;
  return m_metafile;
}

PaletteHandle PageDecoder::TakePalette(bool detach) {
  if (detach)
    m_ownsPalette = false;
  return m_palette;
}

}  // namespace viewer
