// IDE_Sorvana: the viewer's plug-in for the common picture formats (JPEG, PNG, TIFF, GIF, BMP,
// WebP): a decoder and an encoder for each.
#include <cstring>
#include <memory>
#include <new>

#include "codecs.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/global_memory.h"
#include "plat/machine.h"
#include "viewer/plugin_api.h"

namespace {

using sorvana::Format;

// Packs four characters with the first in the lowest byte, so "BMP\0" gives 0x00504D42. Casting to
// uint8_t first keeps a char above 127 from sign-extending over its neighbours. The parameter
// takes exactly four characters and the terminator, which is why three-letter names carry an
// explicit \0.
constexpr PlugInFormatTag tag(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// One row feeds both the decoder and the encoder tables, so the two sides agree on tag and names.
struct FormatRow {
  Format format;
  PlugInFormatTag tag;
  const char* name;
  const char* shortName;
  const char* extensions;  // the decoder's list
  const char* written;     // the encoder's extension, null when there is no encoder
};

// rowOf relies on a row for each Format value. Each extension ends in \0 and the literal adds one
// more, so a reader of the list stops at the empty string.
constexpr FormatRow kFormats[] = {
    {Format::Jpeg, tag("JPEG"), "JPEG pictures", "JPEG", "jpg\0jpeg\0jpe\0jfif\0", "jpg"},
    {Format::Png, tag("PNG\0"), "Portable Network Graphics", "PNG", "png\0", "png"},
    {Format::Tiff, tag("TIFF"), "Tagged Image File Format", "TIFF", "tif\0tiff\0", "tif"},
    {Format::Gif, tag("GIF\0"), "Graphics Interchange Format", "GIF", "gif\0", "gif"},
    {Format::Bmp, tag("BMP\0"), "Windows bitmaps", "BMP", "bmp\0dib\0", "bmp"},
    {Format::WebP, tag("WEBP"), "WebP pictures", "WEBP", "webp\0", "webp"},
};
constexpr size_t kFormatCount = sizeof kFormats / sizeof kFormats[0];

// Filled by the two Init entries and handed to the host by address. Being static, they stay valid
// between calls, but hold only zeros until Init has run.
PlugInDecoderFormat gDecoderFormats[kFormatCount];
PlugInInfo gDecoderInfo;
PlugInEncoderFormat gEncoderFormats[kFormatCount];
PlugInInfo gEncoderInfo;

template <size_t N>
void setText(char (&field)[N], const char* text) {
  // strncpy writes at most N - 1 bytes, so the zeroed last byte ends the text even when a long one
  // is cut.
  std::memset(field, 0, N);
  std::strncpy(field, text, N - 1);
}

// Null only for a value without a row. IDP_GetImageInfo dereferences the result unchecked, so a
// new Format needs its row in kFormats too.
const FormatRow* rowOf(Format f) {
  for (const auto& r : kFormats)
    if (r.format == f)
      return &r;
  return nullptr;
}

// The object behind the host's opaque handle, made by IDP_OpenImage and deleted by IDP_CloseImage.
// `data` is a view, not a copy: the host's source bytes must outlive the handle.
struct Image {
  std::span<const uint8_t> data;
  sorvana::Probe probe{sorvana::Format::Bmp};
  // A progressive decode between IDP_PageDecodeStart and IDP_PageDecodeStop.
  std::unique_ptr<sorvana::RowDecoder> rows;
  // Holds the one row last decoded; IDP_PageDecodeStep lends it to the host.
  std::vector<uint8_t> row;
  uint32_t rowsDone = 0;
};

}  // namespace

extern "C" PlugInStatus IDP_Init(const PlugInHostBlock*) {
  for (size_t i = 0; i < kFormatCount; ++i) {
    PlugInDecoderFormat& f = gDecoderFormats[i];
    f = {};
    f.tag = kFormats[i].tag;
    setText(f.name, kFormats[i].name);
    setText(f.shortName, kFormats[i].shortName);
    // A pointer into the literal in kFormats, not a copy, unlike the two names above.
    f.extensions = kFormats[i].extensions;
    f.iconIndex = 0;
  }
  gDecoderInfo = {0, PLUGIN_INTERFACE_VERSION, {}, 0, uint32_t(kFormatCount), gDecoderFormats};
  setText(gDecoderInfo.name, "Sorvana picture formats");
  return 0;
}

extern "C" PlugInStatus IDP_GetPlugInInfo(const void** out) {
  if (out)
    *out = &gDecoderInfo;
  return 0;
}

extern "C" PlugInStatus IDP_OpenImage(const PlugInImageSource* source, void** handle) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), PlugInStatus(PLUGIN_ERR_BITMAP), [&]() -> PlugInStatus {
    if (!source || !handle || !source->data)
      return PLUGIN_ERR_PARAMETER;
    std::span<const uint8_t> data(source->data, source->size);
    auto p = sorvana::probe(data);
    if (!p)
      return PLUGIN_ERR_FORMAT;
    // Owned here until every field is set, so an exception on the way frees it and leaves *handle
    // unwritten.
    auto image = std::make_unique<Image>();
    image->data = data;
    image->probe = *p;
    *handle = image.release();
    return 0;
  });
}

// Also drops a progressive decode that was never stopped. A null handle does nothing; the source
// bytes remain the host's.
extern "C" PlugInStatus IDP_CloseImage(void* handle) {
  delete static_cast<Image*>(handle);
  return 0;
}

extern "C" PlugInStatus IDP_GetImageInfo(void* handle, PlugInImageInfo* info) {
  if (!handle || !info)
    return PLUGIN_ERR_PARAMETER;
  const auto& p = static_cast<Image*>(handle)->probe;
  *info = {p.pages > 1 ? PLUGIN_IMAGE_MULTIPAGE : 0u,
           rowOf(p.format)->tag,
           p.width,
           p.height,
           p.bitsPerSample,
           p.samplesPerPixel,
           p.pages};
  return 0;
}

extern "C" PlugInStatus IDP_GetPageInfo(void* handle, int32_t page, PlugInPageInfo* info) {
  if (!handle || !info)
    return PLUGIN_ERR_PARAMETER;
  const auto& p = static_cast<Image*>(handle)->probe;
  // Pages count from 0: with three pages, 0 to 2 pass.
  if (page < 0 || uint32_t(page) >= p.pages)
    return PLUGIN_ERR_NO_PAGE;
  // A single sample means grey except in GIF and BMP, which are left out because their single
  // sample can be a palette index.
  info->flags = p.samplesPerPixel == 1 && p.format != Format::Gif && p.format != Format::Bmp ? PLUGIN_PAGE_GREY : 0;
  info->width = p.width;
  info->height = p.height;
  info->bitsPerSample = p.bitsPerSample;
  info->samplesPerPixel = p.samplesPerPixel;
  return 0;
}

extern "C" PlugInStatus IDP_PageDecode(void* handle, const PlugInDecodeParams* params, PlugInDecodeResult* result) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), PlugInStatus(PLUGIN_ERR_BITMAP), [&]() -> PlugInStatus {
    if (!handle || !params || !result)
      return PLUGIN_ERR_PARAMETER;
    const auto& image = *static_cast<Image*>(handle);
    *result = {};
    // Decoder statuses already are plug-in statuses, so a failure goes to the host unchanged, with
    // the result still cleared.
    auto decoded = sorvana::decode(image.probe.format, image.data, params->page);
    if (decoded.status != 0)
      return decoded.status;
    int32_t h = 0;
    // Width and height sit at offsets 4 and 8 of the DIB header. They are read from the decoded
    // page rather than the probe, and before release() empties the block.
    std::memcpy(&result->width, decoded.dib.data() + 4, 4);
    std::memcpy(&h, decoded.dib.data() + 8, 4);
    // A negative height marks a top-down DIB; the host gets the magnitude. Widening first keeps
    // the negation of the smallest int32_t from overflowing.
    result->height = uint32_t(h < 0 ? -int64_t(h) : h);
    // Ownership passes to the host here; otherwise DibBlock's destructor would free the block on
    // return.
    result->dib = decoded.dib.release();
    return 0;
  });
}

// Begins or restarts the row-by-row decode that IDP_PageDecodeStep advances and IDP_PageDecodeStop
// ends.
extern "C" PlugInStatus IDP_PageDecodeStart(void* handle, const PlugInDecodeParams* params,
                                            PlugInDecodeFormat* format) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), PlugInStatus(PLUGIN_ERR_BITMAP), [&]() -> PlugInStatus {
    if (!handle || !params || !format)
      return PLUGIN_ERR_PARAMETER;
    auto& image = *static_cast<Image*>(handle);
    if (params->page != 0)
      return PLUGIN_ERR_NOT_IMPLEMENTED;
    // Only where the library gives rows; the host decodes the rest whole.
    image.rows = sorvana::startRows(image.probe.format, image.data, params->width, params->height);
    if (!image.rows)
      return PLUGIN_ERR_NOT_IMPLEMENTED;
    // Sized from the decoder, not the probe, as a JPEG may come out reduced: 4000 x 3000 asked for
    // at 900 x 600 decodes at 1/4, giving 1000 x 750 and a row of 3000 bytes, without padding.
    image.row.assign(size_t(image.rows->width) * 3, 0);
    image.rowsDone = 0;
    format->delivery = PLUGIN_ROWS_TOP_DOWN;
    format->width = image.rows->width;
    format->height = image.rows->height;
    format->bitsPerPixel = 24;
    format->paletteCount = 0;
    return 0;
  });
}

// Delivers one row per call. For a height of 3, three calls bring rows and a fourth succeeds with
// rowsDone equal to rowsTotal and no new row.
extern "C" PlugInStatus IDP_PageDecodeStep(void* handle, PlugInDecodeBand* band) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), [&]() -> PlugInStatus {
    if (!handle || !band)
      return PLUGIN_ERR_PARAMETER;
    auto& image = *static_cast<Image*>(handle);
    // No decode is under way: IDP_PageDecodeStart was not called, failed, or was followed by a
    // stop.
    if (!image.rows)
      return PLUGIN_ERR_BUSY;
    const uint32_t h = image.rows->height;
    band->rowsTotal = band->total = h;
    // Set before decoding, so a damaged row still reports how many good ones came before it.
    band->rowsDone = band->done = image.rowsDone;
    if (image.rowsDone >= h)
      return 0;  // everything was delivered: an empty band
    if (!image.rows->next(image.row.data()))
      return PLUGIN_ERR_CORRUPT;
    // Right and bottom are exclusive: the third row of a picture is {0, 2, width, 3}.
    band->rect = {0, int32_t(image.rowsDone), int32_t(image.rows->width), int32_t(image.rowsDone + 1)};
    // Borrowed memory: the next step overwrites it, so the host must use or copy the row before
    // then.
    band->pixels = image.row.data();
    ++image.rowsDone;
    band->rowsDone = band->done = image.rowsDone;
    return 0;
  });
}

// Harmless when no decode is running; the handle stays open and can start another.
extern "C" PlugInStatus IDP_PageDecodeStop(void* handle) {
  if (!handle)
    return PLUGIN_ERR_PARAMETER;
  auto& image = *static_cast<Image*>(handle);
  image.rows.reset();
  image.row.clear();
  return 0;
}

extern "C" PlugInStatus IEP_Init(const PlugInHostBlock*) {
  uint32_t n = 0;
  for (const auto& r : kFormats) {
    if (!r.written)
      continue;
    // n advances only for formats with an encoder, so the entries stay contiguous and n is the
    // count published below.
    PlugInEncoderFormat& f = gEncoderFormats[n++];
    f = {};
    f.tag = r.tag;
    setText(f.name, r.name);
    setText(f.shortName, r.shortName);
    setText(f.extension, r.written);
  }
  gEncoderInfo = {0, PLUGIN_INTERFACE_VERSION, {}, 0, n, gEncoderFormats};
  setText(gEncoderInfo.name, "Sorvana picture formats");
  return 0;
}

extern "C" PlugInStatus IEP_GetPlugInInfo(const void** out) {
  if (out)
    *out = &gEncoderInfo;
  return 0;
}

// GIF takes 8-bit palette pictures; every other format 24-bit ones.
extern "C" PlugInStatus IEP_GetValidPixelFormats(PlugInFormatTag t, const PlugInEncodeParams*, int32_t* count,
                                                 int32_t* formats) {
  if (!count)
    return PLUGIN_ERR_PARAMETER;
  // *count comes in as the room in `formats` and goes out as the number written, at most 1.
  const int32_t n = *count > 0 && formats ? 1 : 0;
  if (n)
    formats[0] = t == tag("GIF\0") ? PLUGIN_PIXEL_PALETTE8 : PLUGIN_PIXEL_RGB24;
  *count = n;
  return 0;
}

extern "C" PlugInStatus IEP_ImageEncode(const PlugInEncodeTarget* target, const PlugInEncodeParams*,
                                        const PlugInEncodeExtra*, const PlugInEncodeImage* image,
                                        const PlugInProgress* progress) {
  return plat::guardExport(PlugInStatus(PLUGIN_ERR_INTERNAL), PlugInStatus(PLUGIN_ERR_BITMAP), [&]() -> PlugInStatus {
    if (!image || !image->header || !image->bits)
      return PLUGIN_ERR_PARAMETER;
    if (!target || !target->path)
      return PLUGIN_ERR_PARAMETER;
    const FormatRow* row = nullptr;
    for (const auto& r : kFormats)
      if (r.tag == target->tag && r.written)
        row = &r;
    if (!row)
      return PLUGIN_ERR_NOT_IMPLEMENTED;
    int32_t w = 0, h = 0;
    uint16_t bits = 0;
    // Fields are copied out by byte offset, so the header needs no particular alignment.
    std::memcpy(&w, image->header + 4, 4);
    std::memcpy(&h, image->header + 8, 4);
    std::memcpy(&bits, image->header + 14, 2);
    // Only positive heights pass, as the encoders expect bottom-up rows; a top-down DIB is
    // refused.
    if (w <= 0 || h <= 0 || bits != (row->format == Format::Gif ? 8 : 24))
      return PLUGIN_ERR_PARAMETER;
    uint32_t colours = 0;
    std::memcpy(&colours, image->header + 32, 4);
    // In a DIB header 0 colours stands for the full palette, 256 entries at 8 bits; larger counts
    // are capped there too. Only GIF uses the value.
    if (colours == 0 || colours > 256)
      colours = 256;
    // The palette follows the 40-byte header. The whole file is built in memory first, so a failed
    // encode never touches the target path.
    const auto file = row->format == Format::Gif
                          ? sorvana::encodeGif(image->header + 40, colours, image->bits, uint32_t(w), uint32_t(h))
                          : sorvana::encode(row->format, image->bits, uint32_t(w), uint32_t(h));
    if (file.empty())
      return PLUGIN_ERR_INTERNAL;
    const auto path = plat::Machine::current().pathFromWindows(target->path);
    auto out = plat::files::open(path, plat::files::Access::Write, plat::files::Share::None,
                                 plat::files::Disposition::CreateAlways);
    if (!out || !out->writeAll(file)) {
      (void)plat::files::remove(path);  // nothing of a failed file stays
      return PLUGIN_ERR_INTERNAL;
    }
    // Called once, after the file is written; its return value is ignored, so it cannot cancel the
    // encode.
    if (progress && progress->callback)
      (void)progress->callback(progress->context, h, h);  // the whole picture at once
    return 0;
  });
}
