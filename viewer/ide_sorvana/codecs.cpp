// The decoders and encoders of IDE_Sorvana over Debian's image libraries: libjpeg-turbo,
// libpng, libtiff, giflib and libwebp; BMP is read and written here.
#include "codecs.h"

#include <gif_lib.h>
#include <png.h>
#include <setjmp.h>
// jpeglib.h needs the size types first.
#include <jpeglib.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>
#include <cstdio>

#include <algorithm>
#include <cstring>
#include <memory>

#include "plat/bytes.h"

namespace sorvana {

namespace {

// Reads and writes pictures held in memory, with DIB blocks as the common form. probe recognises a
// file by its first bytes and checks its size; decode runs probe again, then hands the bytes to
// the format's library and returns a block with bottom-up rows, or an empty block and a negative
// status. startRows is the row-by-row way for JPEG and plain PNG and returns null where the caller
// has to use decode. encode and encodeGif go the other way and return an empty vector on failure.
// TIFF and GIF reach the memory buffers through small read, write and seek callbacks.
constexpr int32_t kTruncated = -5, kUnknown = -6, kCorrupt = -7, kTooLarge = -8, kNoPage = -9, kNoMemory = -10;

// The gate for dimensions read from a file. Sides up to 0x7FFFFF keep w * h below 2^46, so the
// product cannot overflow. A negative int cast to uint32_t by a caller becomes huge, -1 turning
// into 4294967295, and is refused as well.
bool fits(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w <= 0x7FFFFF && h <= 0x7FFFFF && w * h <= kMaxPixels; }

// Bytes of a 24-bit DIB row, rounded up to 4: width 5 gives (15 + 3) / 4 * 4 = 16, width 8 gives
// 27 / 4 * 4 = 24.
size_t stride24(uint32_t width) { return (size_t(width) * 3 + 3) / 4 * 4; }

// The length is compared first, so short data does not let std::equal read past its end.
bool startsWith(std::span<const uint8_t> d, std::initializer_list<uint8_t> magic) {
  return d.size() >= magic.size() && std::equal(magic.begin(), magic.end(), d.begin());
}

// ---- TIFF from memory ----
struct MemoryFile {
  std::span<const uint8_t> data;
  // May be moved past the end by a seek; the read callbacks then find nothing left and return 0.
  uint64_t at = 0;
};
// Gives what is left when less than n remains: with 10 bytes left a request for 16 returns 10, and
// libtiff sees the short count as the end of the data.
tsize_t tiffRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<MemoryFile*>(h);
  const uint64_t left = m->at < m->data.size() ? m->data.size() - m->at : 0;
  const uint64_t take = std::min<uint64_t>(uint64_t(n), left);
  std::memcpy(buf, m->data.data() + m->at, size_t(take));
  m->at += take;
  return tsize_t(take);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
// toff_t is unsigned, so a backward step arrives as a wrapped value and the sum wraps back: from
// 100, an offset of 2^64 - 20 gives 80. The position is not limited to the data size.
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemoryFile*>(h);
  uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->data.size() : 0;
  m->at = base + off;
  return m->at;
}
// Nothing to release: the caller owns the bytes and the file object.
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
// 0 tells libtiff that there is no mapping, so it fetches the data through tiffRead.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
// The TIFF keeps the address of file, so file must outlive it; callers declare it first so that it
// is destroyed last. The two handlers are library-wide settings, and null keeps libtiff from
// printing messages.
std::unique_ptr<TIFF, TiffCloser> openTiff(MemoryFile& file) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  return std::unique_ptr<TIFF, TiffCloser>(
      TIFFClientOpen("memory", "rm", &file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap));
}

// ---- TIFF into memory ----
struct WritableFile {
  std::vector<uint8_t>* bytes;
  uint64_t at = 0;
};
tsize_t writableRead(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<WritableFile*>(h);
  const uint64_t left = m->at < m->bytes->size() ? m->bytes->size() - m->at : 0;
  const uint64_t take = std::min<uint64_t>(uint64_t(n), left);
  std::memcpy(buf, m->bytes->data() + m->at, size_t(take));
  m->at += take;
  return tsize_t(take);
}
// Writes at the current position, over existing bytes or past the end. With 100 bytes present, 8
// bytes written at 96 grow the buffer to 104; a gap left by a seek is filled with zeros by resize.
// Both are needed, as libtiff goes back to patch offsets it wrote earlier.
tsize_t writableWrite(thandle_t h, tdata_t buf, tsize_t n) {
  auto* m = static_cast<WritableFile*>(h);
  if (m->at + uint64_t(n) > m->bytes->size())
    m->bytes->resize(size_t(m->at + uint64_t(n)));
  std::memcpy(m->bytes->data() + m->at, buf, size_t(n));
  m->at += uint64_t(n);
  return n;
}
toff_t writableSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<WritableFile*>(h);
  const uint64_t base = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->bytes->size() : 0;
  m->at = base + off;
  return m->at;
}
toff_t writableSize(thandle_t h) { return static_cast<WritableFile*>(h)->bytes->size(); }

// ---- GIF into memory ----
int gifWrite(GifFileType* g, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(g->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// ---- GIF from memory ----
int gifRead(GifFileType* g, GifByteType* buf, int n) {
  // UserData is the pointer given to DGifOpen. A short count at the end of the data makes giflib
  // fail the call that asked for more.
  auto* m = static_cast<MemoryFile*>(g->UserData);
  const uint64_t left = m->at < m->data.size() ? m->data.size() - m->at : 0;
  const uint64_t take = std::min<uint64_t>(uint64_t(n), left);
  std::memcpy(buf, m->data.data() + m->at, size_t(take));
  m->at += take;
  return int(take);
}
struct GifCloser {
  void operator()(GifFileType* g) const {
    int e = 0;
    DGifCloseFile(g, &e);
  }
};

// Reads the information header that follows the 14-byte file header. The depth itself is not
// judged here; decode does that.
std::optional<Probe> probeBmp(std::span<const uint8_t> d) {
  plat::ByteReader r(d);
  if (r.le16() != 0x4D42)
    return std::nullopt;
  r.seek(14);
  const uint32_t size = r.le32();
  const int32_t w = int32_t(r.le32()), h = int32_t(r.le32());
  r.le16();
  const uint16_t bits = r.le16();
  // INT32_MIN is refused as a height, and the negation below is done in 64 bits. The reader's ok()
  // is asked once, after the last read, and covers a file that ends early.
  if (!r.ok() || size < 40 || w <= 0 || h == 0 || h == INT32_MIN)
    return std::nullopt;
  const uint32_t ah = uint32_t(h < 0 ? -int64_t(h) : h);
  if (!fits(uint32_t(w), ah))
    return std::nullopt;
  // Depths up to 8 are reported as one sample of that depth, larger ones as three samples of 8.
  return Probe{Format::Bmp, uint32_t(w), ah, bits <= 8 ? bits : 8u, bits <= 8 ? 1u : 3u, 1};
}

// ---- rows through libjpeg's scanline interface ----
// The library reports errors by calling error_exit, which must not return: it jumps back to
// the call that was running. No object with a destructor lives between a setjmp and the
// library calls it guards.
struct JpegError {
  // Stays the first member: onJpegError gets a pointer to it and casts it back to the whole
  // JpegError to reach jump.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};
void onJpegError(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void onJpegMessage(j_common_ptr) {}

class JpegRows final : public RowDecoder {
 public:
  // Also cleans up after a start that failed halfway. m_created keeps libjpeg from destroying a
  // structure it did not set up.
  ~JpegRows() override {
    if (m_created)
      jpeg_destroy_decompress(&m_d);
  }
  // Keeps pointers to data for the later next() calls, so the bytes must outlive the object.
  // m_d.err points into m_e as well, so the object must stay at its address; startRows holds it by
  // unique_ptr.
  bool start(std::span<const uint8_t> data, uint32_t wantedWidth, uint32_t wantedHeight) {
    m_d.err = jpeg_std_error(&m_e.mgr);
    m_e.mgr.error_exit = onJpegError;
    m_e.mgr.output_message = onJpegMessage;
    // Armed before the first library call that can fail. An error below lands here a second time
    // with a non-zero value, and the destructor does the cleanup.
    if (setjmp(m_e.jump))
      return false;
    jpeg_create_decompress(&m_d);
    m_created = true;
    jpeg_mem_src(&m_d, data.data(), (unsigned long)data.size());
    if (jpeg_read_header(&m_d, TRUE) != JPEG_HEADER_OK || !fits(m_d.image_width, m_d.image_height))
      return false;
    m_d.out_color_space = JCS_EXT_BGR;
    // Each side of the output is ceil(side / denominator); the largest denominator whose output
    // still covers the size asked on both sides.
    const uint32_t wantW = wantedWidth ? wantedWidth : m_d.image_width;
    // A wanted side of 0 means the full size of that side.
    const uint32_t wantH = wantedHeight ? wantedHeight : m_d.image_height;
    // Tried from the smallest output up. For 1000 x 800 with 200 x 150 wanted, 8 gives a width of
    // 125, which is too small, and 4 gives 250 x 200, which covers it. If none fits, the picture
    // comes at full size.
    for (unsigned denominator : {8u, 4u, 2u})
      if ((m_d.image_width + denominator - 1) / denominator >= wantW &&
          (m_d.image_height + denominator - 1) / denominator >= wantH) {
        m_d.scale_num = 1;
        m_d.scale_denom = denominator;
        break;
      }
    jpeg_start_decompress(&m_d);
    width = m_d.output_width;
    height = m_d.output_height;
    return m_d.output_components == 3;
  }
  bool next(uint8_t* row) override {
    // Set again on each call: the buffer filled in start belongs to a function that has returned,
    // and jumping there would be undefined.
    if (setjmp(m_e.jump))
      return false;
    JSAMPROW r = row;
    return jpeg_read_scanlines(&m_d, &r, 1) == 1;
  }

 private:
  jpeg_decompress_struct m_d{};
  JpegError m_e{};
  bool m_created = false;
};

// ---- rows through libpng's row interface ----
struct PngSource {
  std::span<const uint8_t> data;
  size_t at = 0;
};
void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<PngSource*>(png_get_io_ptr(png));
  // at does not pass the data size, since each read is checked first, so the subtraction cannot
  // wrap. png_error does not return; it ends in pngFail.
  if (n > s->data.size() - s->at)
    png_error(png, "truncated");
  std::memcpy(out, s->data.data() + s->at, n);
  s->at += n;
}
void pngWarning(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return, so this jumps to the setjmp of the method
// that is running.
void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

class PngRows final : public RowDecoder {
 public:
  ~PngRows() override {
    if (m_png)
      png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr);
  }
  // libpng keeps the address of m_source, so the object must not move after this, and the bytes
  // must stay alive while rows are read.
  bool start(std::span<const uint8_t> data) {
    m_source.data = data;
    m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarning);
    if (!m_png)
      return false;
    m_info = png_create_info_struct(m_png);
    if (!m_info)
      return false;
    // The two create calls above report failure by null; the calls below report it by jumping, so
    // the target has to be set between them.
    if (setjmp(png_jmpbuf(m_png)))
      return false;
    png_set_read_fn(m_png, &m_source, pngRead);
    png_read_info(m_png, m_info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(m_png, m_info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    // Passes or transparency: the whole decode handles those.
    if (!fits(w, h) || interlace != PNG_INTERLACE_NONE || (colour & PNG_COLOR_MASK_ALPHA) ||
        png_get_valid(m_png, m_info, PNG_INFO_tRNS))
      return false;
    // These four bring the accepted kinds to one form: palette and low depths are expanded to 8
    // bits, 16 bits are cut to 8, grey becomes three channels, and the order becomes blue, green,
    // red. png_read_update_info must follow, or the row size below would be that of the file.
    png_set_expand(m_png);
    png_set_strip_16(m_png);
    png_set_gray_to_rgb(m_png);
    png_set_bgr(m_png);
    png_read_update_info(m_png, m_info);
    // The caller's row buffer is laid out for 3 bytes per pixel, so a row of another size is
    // turned down before one is read.
    if (png_get_rowbytes(m_png, m_info) != size_t(w) * 3)
      return false;
    width = w;
    height = h;
    return true;
  }
  bool next(uint8_t* row) override {
    if (setjmp(png_jmpbuf(m_png)))
      return false;
    png_read_row(m_png, row, nullptr);
    return true;
  }

 private:
  PngSource m_source;
  png_structp m_png = nullptr;
  png_infop m_info = nullptr;
};

}  // namespace

// The wanted size matters for JPEG alone, where the rows may come out smaller than the picture;
// callers take the real size from the width and height of the result. A decoder whose start failed
// is destroyed here and null is returned.
std::unique_ptr<RowDecoder> startRows(Format format, std::span<const uint8_t> data, uint32_t wantedWidth,
                                      uint32_t wantedHeight) {
  if (format == Format::Jpeg) {
    auto rows = std::make_unique<JpegRows>();
    return rows->start(data, wantedWidth, wantedHeight) ? std::move(rows) : nullptr;
  }
  if (format == Format::Png) {
    auto rows = std::make_unique<PngRows>();
    return rows->start(data) ? std::move(rows) : nullptr;
  }
  return nullptr;
}

// Allocates the header and rows in one block, with the rows starting at byte 40. An allocation
// failure comes back as an empty block, which callers test. The positive height in the header
// marks the rows as bottom-up.
DibBlock packedDib24(uint32_t width, uint32_t height) {
  DibBlock dib(40 + stride24(width) * height);
  if (!dib)
    return dib;
  std::vector<uint8_t> header;
  plat::ByteWriter w(header);
  w.le32(40).le32(width).le32(height).le16(1).le16(24).le32(0).le32(uint32_t(stride24(width) * height));
  w.le32(2835).le32(2835).le32(0).le32(0);
  std::memcpy(dib.data(), header.data(), header.size());
  return dib;
}

// Turns a row counted from the top into its place in the block. For width 5 and height 4, row 0
// starts at 40 + 16 * 3 = 88 and row 3 at 40.
uint8_t* dibRow(const DibBlock& dib, uint32_t width, uint32_t height, uint32_t topRow) {
  return dib.data() + 40 + stride24(width) * (height - 1 - topRow);
}

// Looks at headers without decoding pixels. The size it returns has passed fits, so callers can
// allocate from it. For a TIFF that size is the first page's; decode reads the size of the wanted
// page itself.
std::optional<Probe> probe(std::span<const uint8_t> d) {
  if (startsWith(d, {0xFF, 0xD8})) {
    tjhandle tj = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    const bool ok = tjDecompressHeader3(tj, d.data(), (unsigned long)d.size(), &w, &h, &sub, &space) == 0;
    tjDestroy(tj);
    if (!ok || !fits(uint32_t(w), uint32_t(h)))
      return std::nullopt;
    return Probe{Format::Jpeg, uint32_t(w), uint32_t(h), 8, space == TJCS_GRAY ? 1u : 3u, 1};
  }
  if (startsWith(d, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, d.data(), d.size()))
      return std::nullopt;
    // Releases the read state alone; width, height and format stay readable in the structure.
    png_image_free(&image);
    if (!fits(image.width, image.height))
      return std::nullopt;
    return Probe{Format::Png, image.width, image.height, 8, (image.format & PNG_FORMAT_FLAG_COLOR) ? 3u : 1u, 1};
  }
  if (startsWith(d, {'I', 'I', 42, 0}) || startsWith(d, {'M', 'M', 0, 42})) {
    MemoryFile file{d};
    auto t = openTiff(file);
    if (!t)
      return std::nullopt;
    uint32_t w = 0, h = 0;
    uint16_t bps = 8, spp = 1;
    TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    if (!fits(w, h))
      return std::nullopt;
    uint32_t pages = 1;
    // Each TIFFReadDirectory moves on to the next page, which is why the size and depth are read
    // first. The cap of 10000 bounds the walk and keeps page numbers within the uint16_t that
    // decode casts them to.
    while (pages < 10000 && TIFFReadDirectory(t.get()))
      ++pages;
    return Probe{Format::Tiff, w, h, bps, spp, pages};
  }
  if (startsWith(d, {'G', 'I', 'F', '8'})) {
    MemoryFile file{d};
    int e = 0;
    std::unique_ptr<GifFileType, GifCloser> g(DGifOpen(&file, gifRead, &e));
    if (!g || !fits(uint32_t(g->SWidth), uint32_t(g->SHeight)))
      return std::nullopt;
    // The size is that of the logical screen, not of a frame, and a GIF counts as one page however
    // many frames it has.
    return Probe{Format::Gif, uint32_t(g->SWidth), uint32_t(g->SHeight), 8, 1, 1};
  }
  // RIFF is a container for other data too, so the WEBP mark at byte 8 is needed; the size test
  // comes first to keep memcmp inside the data.
  if (d.size() >= 12 && startsWith(d, {'R', 'I', 'F', 'F'}) && std::memcmp(d.data() + 8, "WEBP", 4) == 0) {
    int w = 0, h = 0;
    if (!WebPGetInfo(d.data(), d.size(), &w, &h) || !fits(uint32_t(w), uint32_t(h)))
      return std::nullopt;
    return Probe{Format::WebP, uint32_t(w), uint32_t(h), 8, 3, 1};
  }
  // Last resort: probeBmp checks its own two-byte mark and returns nothing for unknown data.
  return probeBmp(d);
}

// Returns the block with status 0, or an empty block with a negative status. The data is probed
// again, so bytes of another format than the one named give kUnknown.
Decoded decode(Format format, std::span<const uint8_t> d, uint32_t page) {
  const auto info = probe(d);
  if (!info || info->format != format)
    return {{}, kUnknown};
  if (page >= info->pages)
    return {{}, kNoPage};
  const uint32_t w = info->width, h = info->height;
  if (!fits(w, h))
    return {{}, kTooLarge};
  switch (format) {
    case Format::Bmp: {
      // The file's own DIB after its 14-byte header, checked against the file.
      plat::ByteReader r(d);
      r.seek(14);
      const uint32_t headerSize = r.le32();
      r.seek(28);
      const uint16_t bits = r.le16();
      const uint32_t compression = r.le32();
      r.seek(46);
      uint32_t colours = r.le32();
      if (!r.ok() || compression != 0 ||
          (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return {{}, kCorrupt};
      // A count of 0 means the full palette, so 4 bits give 16 entries; a count too large for the
      // depth is treated the same way.
      if (bits <= 8 && (colours == 0 || colours > (1u << bits)))
        colours = 1u << bits;
      if (bits > 8)
        colours = 0;
      const uint64_t stride = (uint64_t(w) * bits + 31) / 32 * 4;
      // Computed in 64 bits, so large header fields cannot wrap. A 10 x 2 picture of 4 bits with a
      // 40-byte header needs 14 + 40 + 16 * 4 + 8 * 2 = 134 bytes, and the DIB takes 120 of them.
      const uint64_t need = 14 + uint64_t(headerSize) + uint64_t(colours) * 4 + stride * h;
      if (headerSize < 40 || need > d.size())
        return {{}, kTruncated};
      DibBlock dib(size_t(need) - 14);
      if (!dib)
        return {{}, kNoMemory};
      std::memcpy(dib.data(), d.data() + 14, dib.size());
      // Stores the settled palette size in the copied header, so that a reader of the block finds
      // the pixels where this size calculation put them.
      plat::storeLe32(std::span<uint8_t>(dib.data(), dib.size()), 32, colours);
      return {std::move(dib), 0};
    }
    case Format::Jpeg: {
      DibBlock dib = packedDib24(w, h);
      if (!dib)
        return {{}, kNoMemory};
      tjhandle tj = tjInitDecompress();
      // Writes straight into the block, with the flag for bottom-up rows and the padded stride.
      // TJFLAG_LIMITSCANS makes a progressive file with an excessive number of scans fail instead
      // of taking very long.
      const int rc = tjDecompress2(tj, d.data(), (unsigned long)d.size(), dib.data() + 40, int(w), int(stride24(w)),
                                   int(h), TJPF_BGR, TJFLAG_BOTTOMUP | TJFLAG_LIMITSCANS);
      // Asked before tjDestroy, as the code belongs to the handle. A warning means that the
      // library went on past damaged data, so the picture is kept.
      const bool warning = rc != 0 && tjGetErrorCode(tj) == TJERR_WARNING;
      tjDestroy(tj);
      if (rc != 0 && !warning)
        return {{}, kCorrupt};
      return {std::move(dib), 0};
    }
    case Format::Png: {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      if (!png_image_begin_read_from_memory(&image, d.data(), d.size()))
        return {{}, kCorrupt};
      image.format = PNG_FORMAT_BGR;
      DibBlock dib = packedDib24(w, h);
      if (!dib)
        return {{}, kNoMemory};
      // A negative stride writes the rows bottom-up, from the last row of the block.
      const png_int_32 stride = -png_int_32(stride24(w));
      // The output format has no alpha, so libpng blends transparent pixels onto this background.
      const png_color white = {255, 255, 255};
      const bool ok = png_image_finish_read(&image, &white, dib.data() + 40, stride, nullptr) != 0;
      png_image_free(&image);
      if (!ok)
        return {{}, kCorrupt};
      return {std::move(dib), 0};
    }
    case Format::WebP: {
      DibBlock dib = packedDib24(w, h);
      if (!dib)
        return {{}, kNoMemory};
      // libwebp writes top-down rows, so they go into a tight buffer first and are then turned
      // over and padded through dibRow.
      std::vector<uint8_t> rows(size_t(w) * 3 * h);
      if (!WebPDecodeBGRInto(d.data(), d.size(), rows.data(), rows.size(), int(w) * 3))
        return {{}, kCorrupt};
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(dibRow(dib, w, h, y), rows.data() + size_t(y) * w * 3, size_t(w) * 3);
      return {std::move(dib), 0};
    }
    case Format::Tiff: {
      MemoryFile file{d};
      auto t = openTiff(file);
      if (!t || !TIFFSetDirectory(t.get(), uint16_t(page)))
        return {{}, kCorrupt};
      // Pages of one TIFF may differ in size, so the selected directory is asked instead of using
      // w and h.
      uint32_t pw = 0, ph = 0;
      TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &pw);
      TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &ph);
      if (!fits(pw, ph))
        return {{}, kTooLarge};
      std::vector<uint32_t> rgba(size_t(pw) * ph);
      // ORIENTATION_BOTLEFT delivers the bottom row first, the order of the DIB, so the copy below
      // needs no flip. The last argument 0 lets libtiff go on after read errors where it can.
      if (!TIFFReadRGBAImageOriented(t.get(), pw, ph, rgba.data(), ORIENTATION_BOTLEFT, 0))
        return {{}, kCorrupt};
      DibBlock dib = packedDib24(pw, ph);
      if (!dib)
        return {{}, kNoMemory};
      for (uint32_t y = 0; y < ph; ++y) {
        uint8_t* row = dib.data() + 40 + stride24(pw) * y;
        for (uint32_t x = 0; x < pw; ++x) {
          // Each value packs red, green, blue and alpha, which the macros take apart; alpha is
          // dropped.
          const uint32_t p = rgba[size_t(y) * pw + x];
          row[x * 3] = uint8_t(TIFFGetB(p));
          row[x * 3 + 1] = uint8_t(TIFFGetG(p));
          row[x * 3 + 2] = uint8_t(TIFFGetR(p));
        }
      }
      return {std::move(dib), 0};
    }
    case Format::Gif: {
      // Record by record up to the first frame, so that no frame larger than the limit is read.
      MemoryFile file{d};
      int e = 0;
      std::unique_ptr<GifFileType, GifCloser> g(DGifOpen(&file, gifRead, &e));
      if (!g)
        return {{}, kCorrupt};
      // -1 matches no palette index, so without a graphics control block no pixel is treated as
      // transparent. If several blocks precede the frame, the last one counts.
      int transparent = -1;
      for (;;) {
        GifRecordType type;
        // Reaching the end of the file before a frame is reported as truncated.
        if (DGifGetRecordType(g.get(), &type) != GIF_OK || type == TERMINATE_RECORD_TYPE)
          return {{}, kTruncated};
        if (type == EXTENSION_RECORD_TYPE) {
          int code = 0;
          GifByteType* ext = nullptr;
          if (DGifGetExtension(g.get(), &code, &ext) != GIF_OK)
            return {{}, kCorrupt};
          if (code == GRAPHICS_EXT_FUNC_CODE && ext) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
              transparent = gcb.TransparentColor;
          }
          // An extension is a chain of sub-blocks ended by a null pointer. It has to be read out
          // in full, or the next record type would be taken from the middle of it.
          while (ext)
            if (DGifGetExtensionNext(g.get(), &ext) != GIF_OK)
              return {{}, kCorrupt};
          continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE)
          continue;
        if (DGifGetImageDesc(g.get()) != GIF_OK)
          return {{}, kCorrupt};
        break;
      }
      const GifImageDesc& desc = g->Image;
      // The frame's own colour map comes before the global one. Both belong to g, which stays open
      // until the pixels are converted.
      const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : g->SColorMap;
      if (!map || desc.Width <= 0 || desc.Height <= 0 || !fits(uint32_t(desc.Width), uint32_t(desc.Height)))
        return {{}, kCorrupt};
      // Sized by the frame, whose dimensions were checked just above; the frame may be smaller or
      // larger than the screen.
      std::vector<GifPixelType> raster(size_t(desc.Width) * size_t(desc.Height));
      // Interlaced frames come in four passes of rows.
      std::vector<int> order;
      if (desc.Interlace) {
        for (auto [first, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
          for (int y = first; y < desc.Height; y += step)
            order.push_back(y);
      } else {
        for (int y = 0; y < desc.Height; ++y)
          order.push_back(y);
      }
      // The file's lines arrive in stored order, and order tells where each belongs. An interlaced
      // height of 10 gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, so the second line read lands in row 8.
      for (int y : order)
        if (DGifGetLine(g.get(), raster.data() + size_t(y) * size_t(desc.Width), desc.Width) != GIF_OK)
          return {{}, kCorrupt};
      DibBlock dib = packedDib24(w, h);
      if (!dib)
        return {{}, kNoMemory};
      for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = dibRow(dib, w, h, y);
        for (uint32_t x = 0; x < w; ++x) {
          // White stays wherever the frame does not reach, where the pixel is transparent and
          // where its index lies outside the colour map.
          GifColorType c = {255, 255, 255};
          // Signed 64-bit coordinates within the frame: with Left = 5, screen column 3 gives -2
          // and is outside. Unsigned arithmetic would wrap instead.
          const int64_t fx = int64_t(x) - desc.Left, fy = int64_t(y) - desc.Top;
          if (fx >= 0 && fy >= 0 && fx < desc.Width && fy < desc.Height) {
            const int index = raster[size_t(fy) * size_t(desc.Width) + size_t(fx)];
            if (index != transparent && index < map->ColorCount)
              c = map->Colors[index];
          }
          row[x * 3] = c.Blue;
          row[x * 3 + 1] = c.Green;
          row[x * 3 + 2] = c.Red;
        }
      }
      return {std::move(dib), 0};
    }
  }
  return {{}, kNoMemory};  // unreachable: every format is handled above
}

// bits holds bottom-up BGR rows padded as by stride24, without a header. An empty result stands
// for failure in each format.
std::vector<uint8_t> encode(Format format, const uint8_t* bits, uint32_t w, uint32_t h) {
  if (!bits || !fits(w, h))
    return {};
  const size_t stride = stride24(w);
  // Top-down BGR rows without padding, for the libraries that want them.
  auto topDown = [&] {
    std::vector<uint8_t> rows(size_t(w) * 3 * h);
    for (uint32_t y = 0; y < h; ++y)
      std::memcpy(rows.data() + size_t(y) * w * 3, bits + stride * (h - 1 - y), size_t(w) * 3);
    return rows;
  };
  switch (format) {
    case Format::Jpeg: {
      tjhandle tj = tjInitCompress();
      unsigned char* out = nullptr;
      unsigned long size = 0;
      // With out null on entry the library allocates the buffer, so it is copied into the vector
      // and released with tjFree.
      const int rc =
          tjCompress2(tj, bits, int(w), int(stride), int(h), TJPF_BGR, &out, &size, TJSAMP_420, 90, TJFLAG_BOTTOMUP);
      std::vector<uint8_t> file;
      if (rc == 0)
        file.assign(out, out + size);
      tjFree(out);
      tjDestroy(tj);
      return file;
    }
    case Format::Png: {
      png_image image{};
      image.version = PNG_IMAGE_VERSION;
      image.width = w;
      image.height = h;
      image.format = PNG_FORMAT_BGR;
      png_alloc_size_t size = 0;
      const png_int_32 rowStride = -png_int_32(stride);
      // With a null buffer this call just works out the size; the second one writes. The negative
      // stride tells libpng that the rows in bits are bottom-up.
      if (!png_image_write_to_memory(&image, nullptr, &size, 0, bits, rowStride, nullptr))
        return {};
      std::vector<uint8_t> file(size);
      if (!png_image_write_to_memory(&image, file.data(), &size, 0, bits, rowStride, nullptr))
        return {};
      file.resize(size);
      return file;
    }
    case Format::WebP: {
      const auto rows = topDown();
      uint8_t* out = nullptr;
      // Returns 0 on failure, which makes the vector below empty. The output buffer belongs to
      // libwebp and goes back through WebPFree.
      const size_t size = WebPEncodeBGR(rows.data(), int(w), int(h), int(w) * 3, 90.0f, &out);
      std::vector<uint8_t> file(out, out + size);
      WebPFree(out);
      return file;
    }
    case Format::Bmp: {
      // The file header (14 bytes) and the information header (40), then the rows.
      const uint32_t image = uint32_t(stride * h);
      // Filled with zeros, so fields not set below, such as compression and palette size, are
      // already right. A 5 x 2 picture has 16 * 2 = 32 bytes of rows and a file of 86.
      std::vector<uint8_t> file(14 + 40 + size_t(image), 0);
      plat::storeLe16(file, 0, 0x4D42);
      plat::storeLe32(file, 2, 14 + 40 + image);
      plat::storeLe32(file, 10, 14 + 40);
      plat::storeLe32(file, 14, 40);
      plat::storeLe32(file, 18, w);
      plat::storeLe32(file, 22, h);
      plat::storeLe16(file, 26, 1);
      plat::storeLe16(file, 28, 24);
      plat::storeLe32(file, 34, image);
      plat::storeLe32(file, 38, 2835);
      plat::storeLe32(file, 42, 2835);
      // A BMP stores rows in the same order and padding as bits, so they are copied in one piece
      // after the 54 header bytes.
      if (image > 0)
        std::memcpy(file.data() + 54, bits, image);
      return file;
    }
    case Format::Tiff: {
      std::vector<uint8_t> file;
      WritableFile out{&file};
      TIFFSetErrorHandler(nullptr);
      TIFFSetWarningHandler(nullptr);
      TIFF* t = TIFFClientOpen("memory", "w", &out, writableRead, writableWrite, writableSeek, tiffClose, writableSize,
                               tiffMap, tiffUnmap);
      if (!t)
        return {};
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      // TIFFDefaultStripSize works from the row size, so width, depth, samples and planar layout
      // have to be set before it.
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
      std::vector<uint8_t> row(size_t(w) * 3);
      bool ok = true;
      for (uint32_t y = 0; y < h && ok; ++y) {
        // TIFF rows are written from the top, so y = 0 takes the last row of bits. The loop below
        // swaps blue and red, as the file is declared RGB.
        const uint8_t* src = bits + stride * (h - 1 - y);
        for (uint32_t x = 0; x < w; ++x) {
          row[x * 3] = src[x * 3 + 2];
          row[x * 3 + 1] = src[x * 3 + 1];
          row[x * 3 + 2] = src[x * 3];
        }
        ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
      }
      // Closing writes out the remaining strip data and the directory into file, so it has to come
      // before the vector is returned.
      TIFFClose(t);
      return ok ? file : std::vector<uint8_t>();
    }
    case Format::Gif:
      return {};  // from palette pictures only: encodeGif
  }
  return {};
}

// Takes 8-bit bottom-up rows and a palette of 4-byte entries in the order blue, green, red,
// unused. The sides are limited to 0xFFFF because GIF stores them in 16 bits.
std::vector<uint8_t> encodeGif(const uint8_t* palette, uint32_t colours, const uint8_t* bits, uint32_t w, uint32_t h) {
  if (!palette || !bits || colours == 0 || colours > 256 || w > 0xFFFF || h > 0xFFFF || !fits(w, h))
    return {};
  std::vector<uint8_t> file;
  int error = 0;
  GifFileType* g = EGifOpen(&file, gifWrite, &error);
  if (!g)
    return {};
  // GIF colour maps hold a power of two of entries.
  int bitsPerColour = 1;
  // 5 colours give 3 bits and a map of 8 entries, the last three staying black. The start at 1
  // gives a single colour a map of 2.
  while ((1u << bitsPerColour) < colours)
    ++bitsPerColour;
  std::vector<GifColorType> map(size_t(1) << bitsPerColour, GifColorType{0, 0, 0});
  for (uint32_t i = 0; i < colours; ++i)
    map[i] = {palette[i * 4 + 2], palette[i * 4 + 1], palette[i * 4]};
  ColorMapObject* cm = GifMakeMapObject(int(map.size()), map.data());
  // The chain stops at the first failure and keeps the order the format needs: screen, then frame,
  // then lines. The null map in the frame makes it use the global colours.
  bool ok = cm && EGifPutScreenDesc(g, int(w), int(h), bitsPerColour, 0, cm) == GIF_OK &&
            EGifPutImageDesc(g, 0, 0, int(w), int(h), false, nullptr) == GIF_OK;
  // Row size of an 8-bit DIB: width 5 occupies 8 bytes.
  const size_t stride = (size_t(w) + 3) / 4 * 4;
  std::vector<GifPixelType> line(w);
  for (uint32_t y = 0; y < h && ok; ++y) {
    const uint8_t* src = bits + stride * (h - 1 - y);
    // An index without a palette entry is written as 0, so the file does not refer to the black
    // filler entries of the map.
    for (uint32_t x = 0; x < w; ++x)
      line[x] = src[x] < colours ? src[x] : 0;
    ok = EGifPutLine(g, line.data(), int(w)) == GIF_OK;
  }
  // giflib made its own copy for the screen, so this one is released here, whether or not the
  // writing succeeded.
  if (cm)
    GifFreeMapObject(cm);
  // Runs after a failed write too, since it also frees g. It writes the closing record into file,
  // so a failure here makes the result unusable.
  if (EGifCloseFile(g, &error) != GIF_OK)
    ok = false;
  return ok ? file : std::vector<uint8_t>();
}

}  // namespace sorvana
