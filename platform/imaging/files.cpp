// Image files of the imaging stand-in: multi-page TIFF over libtiff, plain JPEG files, and the
// separate JPEG library's two calls.
//
// The file bytes are ours to choose; what this kit writes:
//  - little-endian classic TIFF, one image file directory per page, chained in page order;
//  - every page directory: NewSubfileType 2 (a page of a multi-page file), ImageWidth,
//    ImageLength, BitsPerSample, SamplesPerPixel, PlanarConfiguration 1, RowsPerStrip, strips;
//    X/YResolution with ResolutionUnit inch only when the bitmap carries a resolution;
//  - format code 3: Compression 1 (none); 1 bit is Photometric 1 (0 = black, as in the bitmap),
//    8 bits Photometric 1 (grey), 24 bits Photometric 2 (RGB);
//  - format code 11: Compression 7 (JPEG) with Photometric 1 or 2 (no YCbCr subsampling), 16
//    rows per strip;
//  - the preview of a page: a directory of its own right behind the page, NewSubfileType 1
//    (reduced-resolution image), 24-bit RGB JPEG-compressed. Page counting and page numbers skip
//    such directories; readers of other makes see a thumbnail;
//  - the private tag 65281 (type BYTE) on the page directory when the save options carry it.
// Reading takes any TIFF that libtiff reads (any compression, tiles, palettes) and JPEG files.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>

#include "jpeg_codec.h"
#include "plat/bytes.h"
#include "plat/imaging.h"

namespace plat::imaging {
namespace {

// --- libtiff set-up --------------------------------------------------------------------------

TIFFExtendProc g_parentExtender = nullptr;

// Teaches libtiff the private tag, so that a page carrying it can be written through TIFFSetField
// and is known on reading. TIFF_VARIABLE2 with the pass-count flag set means callers hand over a
// 32-bit count and then the pointer, as writeDirectory does.
void extendTags(TIFF* tif) {
  static const TIFFFieldInfo kPrivate[] = {
      {kPrivateTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1,
       const_cast<char*>("SvPreviewPixels")},
  };
  TIFFMergeFieldInfo(tif, kPrivate, 1);
  // The tag extender is one hook for the whole process, so whatever was installed before is called
  // on; without this, tags registered by other users of libtiff would vanish.
  if (g_parentExtender)
    g_parentExtender(tif);
}

// A handler result of 1 tells libtiff that the message is dealt with, which keeps its global
// handlers from printing it.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Open options: no messages (platform code does not print) and a bound on single allocations.
TIFFOpenOptions* openOptions() {
  // The set-up must run once per process: a second TIFFSetTagExtender call would return extendTags
  // itself as the parent, and extendTags would then call itself without end. The options object is
  // shared by every open in this file and lives until the process ends.
  static std::once_flag once;
  static TIFFOpenOptions* options = nullptr;
  std::call_once(once, [] {
    g_parentExtender = TIFFSetTagExtender(extendTags);
    options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    // 1 << 30 is 1 GiB. A damaged directory can claim huge strips or tag arrays; libtiff then
    // fails the read instead of attempting the allocation.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t{1} << 30);
  });
  return options;
}

// unique_ptr skips the deleter for a null handle, so a failed open needs no special case. Early
// returns in the readers and in saveTiff rely on this to close the file.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// A read-only TIFF stream over the caller's memory.
struct MemoryStream {
  // A view, not a copy: both the caller's bytes and this object must outlive the TIFF handle that
  // reads through them.
  std::span<const uint8_t> bytes;
  uint64_t pos = 0;
};

// Gives what is left when less than `size` remains: with 10 bytes and pos 8, a request for 4
// copies 2 and returns 2. A position at or past the end reads 0 bytes, which also keeps the
// subtraction below from wrapping.
tmsize_t memRead(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<MemoryStream*>(h);
  if (size <= 0 || m->pos >= m->bytes.size())
    return 0;
  const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(size), m->bytes.size() - m->pos);
  std::memcpy(buf, m->bytes.data() + m->pos, n);
  m->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t memWrite(thandle_t, void*, tmsize_t) { return 0; }
// Offsets are unsigned, so a step back arrives as a wrapped value and the addition wraps again to
// the right place: pos 8 plus the 64-bit form of -3 gives 5. Positions past the end are accepted
// here and answered by memRead with 0 bytes.
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemoryStream*>(h);
  uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes.size() : 0;
  m->pos = base + off;
  return m->pos;
}
// Nothing to release, because the stream does not own its bytes.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) { return static_cast<MemoryStream*>(h)->bytes.size(); }
// Returning 0 declines the mapping, and libtiff falls back to the read and seek functions above.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

// Either a path or a memory image.
struct Source {
  // A non-null path wins; with a null path the memory span is the source, even when it is empty.
  const std::string* path = nullptr;
  std::span<const uint8_t> memory;
};

// Reads in chunks until the file ends or `limit` bytes are there. A file longer than the limit is
// cut and still counts as success, so callers needing an exact size must check it. `out` is left
// alone when the file cannot be opened.
bool readFile(const std::string& path, std::vector<uint8_t>* out, size_t limit = SIZE_MAX) {
  std::ifstream f(path, std::ios::binary);
  if (!f)
    return false;
  std::vector<uint8_t> bytes;
  char chunk[65536];
  while (f && bytes.size() < limit) {
    f.read(chunk, sizeof chunk);
    bytes.insert(bytes.end(), chunk, chunk + f.gcount());
  }
  // Whole chunks are appended, so the last one can overshoot: a limit of 8 may have collected up
  // to 65536 bytes by now.
  if (bytes.size() > limit)
    bytes.resize(limit);
  *out = std::move(bytes);
  return true;
}

// Replaces any existing file. The result covers closing too.
bool writeFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f)
    return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the expression so that the file is closed even after a short write; it
  // also reports errors that surface when the buffered bytes are flushed.
  return std::fclose(f) == 0 && ok;
}

enum class Kind { Tiff, Jpeg, Bmp, Unknown };

// Decides by signature, not by file name. Both byte orders of TIFF are accepted, with version 42
// for classic files and 43 for BigTIFF. Each test checks the length first, so an empty or very
// short head ends as Unknown.
Kind kindOf(std::span<const uint8_t> head) {
  if (head.size() >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)))) {
    return Kind::Tiff;
  }
  if (jpeg::looksLikeJpeg(head))
    return Kind::Jpeg;
  if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M')
    return Kind::Bmp;
  return Kind::Unknown;
}

// An uncompressed device-independent bitmap file of 1, 8 or 24 bits per pixel, read field by
// field and checked against the bytes it has: 1 and 8 bits through their colour tables (1 bit
// stays black and white, 8 bits become grey, or colour when the table has colours).
bool sizeAllowed(uint32_t w, uint32_t h);

// What loadBmp needs to walk the pixels. Offsets count from the start of the file, and stride is
// the padded length of a stored row in bytes.
struct BmpLayout {
  uint32_t width = 0, height = 0, bits = 0, offset = 0, stride = 0, colours = 0, tableAt = 0;
  bool bottomUp = true;
};

// Fills the layout when header, colour table and pixel rows all lie within the bytes given;
// loadBmp indexes without further bounds checks on the strength of that. An unsuitable header
// gives kInvalidFormat, a file too short for its own header values kFileRead. 54 bytes are the
// 14-byte file header plus the 40-byte info header.
int bmpLayout(std::span<const uint8_t> b, BmpLayout* out) {
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M')
    return kInvalidFormat;
  const uint32_t headerSize = plat::loadLe32(b.data() + 14);
  const auto height = static_cast<int32_t>(plat::loadLe32(b.data() + 22));
  BmpLayout l;
  l.width = plat::loadLe32(b.data() + 18);
  // A negative height marks rows stored from the top down. The negation is done in 64 bits because
  // the smallest int32_t has no positive counterpart in 32.
  l.height = height < 0 ? uint32_t(-int64_t(height)) : uint32_t(height);
  l.bottomUp = height > 0;
  l.bits = plat::loadLe16(b.data() + 28);
  l.offset = plat::loadLe32(b.data() + 10);
  l.tableAt = 14 + headerSize;
  l.colours = plat::loadLe32(b.data() + 46);
  // The field at 30 is the compression; anything but 0 means packed or masked pixels, which the
  // row loops in loadBmp cannot read.
  if (headerSize < 40 || plat::loadLe32(b.data() + 30) != 0 || (l.bits != 1 && l.bits != 8 && l.bits != 24))
    return kInvalidFormat;
  // A count of 0 stands for the full table: 2 entries at 1 bit, 256 at 8 bits.
  if (l.bits != 24 && l.colours == 0)
    l.colours = 1u << l.bits;
  if (!sizeAllowed(l.width, l.height) || l.colours > 256)
    return kInvalidFormat;
  // Stored rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, so 16 bytes for 15 of data.
  l.stride = (l.width * l.bits + 31) / 32 * 4;
  // The sums are done in 64 bits, so large header values cannot wrap round and pass the check.
  // Each table entry takes 4 bytes; a 24-bit file needs no table.
  if (uint64_t{l.tableAt} + 4ull * (l.bits == 24 ? 0 : l.colours) > b.size() ||
      uint64_t{l.offset} + uint64_t{l.stride} * l.height > b.size())
    return kFileRead;
  *out = l;
  return kSuccess;
}

// Builds the picture in a local bitmap and moves it out at the end, so `out` keeps its content on
// failure.
int loadBmp(std::span<const uint8_t> b, Bitmap* out) {
  BmpLayout l;
  if (const int r = bmpLayout(b, &l); r != kSuccess)
    return r;
  bool grey = true;
  // Runs for 8-bit files alone. One entry with unequal components is enough to make the whole
  // image colour.
  for (uint32_t i = 0; l.bits == 8 && i < l.colours; ++i) {
    const uint8_t* c = b.data() + l.tableAt + 4 * i;
    grey = grey && c[0] == c[1] && c[1] == c[2];
  }
  // A table with colours cannot be kept in an 8-bit grey bitmap, so such an image is widened to 24
  // bits.
  const uint32_t bits = l.bits == 8 && !grey ? 24 : l.bits;
  Bitmap image;
  if (const int r = image.create(l.width, l.height, bits, ColorOrder::Rgb); r != kSuccess)
    return r;
  for (uint32_t y = 0; y < l.height; ++y) {
    // In a bottom-up file the top row is stored last: of 10 rows, y = 0 is read from stored row 9.
    const uint8_t* from = b.data() + l.offset + size_t{l.bottomUp ? l.height - 1 - y : y} * l.stride;
    uint8_t* to = image.memoryRow(y);
    if (l.bits == 24) {
      for (uint32_t x = 0; x < l.width; ++x) {
        // The file stores blue, green, red; the bitmap was created as Rgb, so the outer two bytes
        // change places.
        to[3 * x] = from[3 * x + 2];
        to[3 * x + 1] = from[3 * x + 1];
        to[3 * x + 2] = from[3 * x];
      }
    } else if (l.bits == 8) {
      for (uint32_t x = 0; x < l.width; ++x) {
        // A pixel may name an entry beyond a short table. It is clamped to the last one: with 16
        // colours, index 200 reads entry 15. The bounds check in bmpLayout covered just the
        // entries that exist.
        const uint8_t* c = b.data() + l.tableAt + 4 * std::min<uint32_t>(from[x], l.colours - 1);
        if (grey) {
          to[x] = c[0];
        } else {
          to[3 * x] = c[2];
          to[3 * x + 1] = c[1];
          to[3 * x + 2] = c[0];
        }
      }
    } else {
      // 1 bit: white where the table's colour of the bit is the brighter one.
      const uint8_t* c0 = b.data() + l.tableAt;
      // Bytes 4 to 6 are the second table entry. With black then white, 765 >= 0 holds and bits
      // are copied; with white then black, 0 >= 765 fails and they are inverted. A one-entry table
      // has no second entry to read, so its bits are copied.
      const bool oneIsWhite = l.colours < 2 || int(c0[4]) + c0[5] + c0[6] >= int(c0[0]) + c0[1] + c0[2];
      const uint32_t bytes = (l.width + 7) / 8;
      for (uint32_t i = 0; i < bytes; ++i)
        to[i] = oneIsWhite ? from[i] : uint8_t(~from[i]);
    }
  }
  *out = std::move(image);
  return kSuccess;
}

// Reads the first bytes of the source to tell its kind; kFileNotFound when it cannot be opened.
int kindOfSource(const Source& s, Kind* kind) {
  if (!s.path) {
    *kind = kindOf(s.memory);
    return kSuccess;
  }
  std::vector<uint8_t> head;
  // Eight bytes cover the longest signature that kindOf compares itself, which is 4 bytes.
  if (!readFile(*s.path, &head, 8))
    return kFileNotFound;
  *kind = kindOf(head);
  return kSuccess;
}

// The stream is used for memory sources only and must outlive the returned handle. The result is
// null when libtiff rejects the data.
TiffPtr openTiff(const Source& s, MemoryStream* stream) {
  TIFFOpenOptions* options = openOptions();
  if (s.path)
    return TiffPtr(TIFFOpenExt(s.path->c_str(), "r", options));
  stream->bytes = s.memory;
  stream->pos = 0;
  return TiffPtr(TIFFClientOpenExt("memory", "r", stream, memRead, memWrite, memSeek, memClose, memSize, memMap,
                                   memUnmap, options));
}

// The directories that are pages (preview subfiles skipped), in file order.
std::vector<tdir_t> pageDirectories(TIFF* t) {
  // Walks the directory chain and leaves the handle at whichever directory was read last, so
  // callers must select their page with TIFFSetDirectory before reading tags or pixels.
  std::vector<tdir_t> pages;
  if (!TIFFSetDirectory(t, 0))
    return pages;
  do {
    // Zero stands for a directory without the tag, which then counts as a page. Only the
    // reduced-image bit is tested: type 2 is a page, types 1 and 3 are skipped.
    uint32_t type = 0;
    TIFFGetField(t, TIFFTAG_SUBFILETYPE, &type);
    if ((type & FILETYPE_REDUCEDIMAGE) == 0)
      pages.push_back(TIFFCurrentDirectory(t));
  } while (pages.size() < 65535 && TIFFReadDirectory(t));
  return pages;
}

// The tags of one directory that loading and reporting depend on. The initial values stand in for
// tags that the directory lacks.
struct PageShape {
  uint32_t width = 0, height = 0;
  uint16_t bitsPerSample = 1, samples = 1, photometric = PHOTOMETRIC_MINISWHITE, compression = COMPRESSION_NONE;
  uint16_t planar = PLANARCONFIG_CONTIG;
  float xres = 0, yres = 0;
  uint16_t resUnit = RESUNIT_INCH;
  bool tiled = false;

  bool bilevel() const { return bitsPerSample == 1 && samples == 1; }
  // Palette images also have 8 bits and one sample, but their values are indexes and not
  // brightness; the photometric test keeps them out, and storedBits gives 24 for them.
  bool grey8() const {
    return bitsPerSample == 8 && samples == 1 &&
           (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE);
  }
  // Bits per pixel as the kit loads the page "as stored".
  uint32_t storedBits() const { return bilevel() ? 1 : grey8() ? 8 : 24; }
};

// Describes the directory currently selected on the handle.
PageShape shapeOf(TIFF* t) {
  PageShape s;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &s.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &s.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &s.bitsPerSample);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &s.samples);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &s.compression);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &s.planar);
  // The guess uses the sample count, so samples must have been read before: 3 or more are taken as
  // RGB, fewer as white-is-zero.
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &s.photometric)) {
    s.photometric = s.samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISWHITE;
  }
  TIFFGetField(t, TIFFTAG_XRESOLUTION, &s.xres);
  TIFFGetField(t, TIFFTAG_YRESOLUTION, &s.yres);
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &s.resUnit);
  s.tiled = TIFFIsTiled(t) != 0;
  return s;
}

// Converts a resolution tag to whole dots per inch, rounding to nearest; 0 means no usable
// resolution. 100 per centimetre gives 254 + 0.5, cut to 254. A unit other than centimetre is
// taken as inch.
uint32_t dpi(float value, uint16_t unit) {
  // Written as !(value > 0) so that NaN is refused too, since every comparison with NaN is false.
  // The upper limit keeps the conversion to an integer in range.
  if (!(value > 0) || value > 100000)
    return 0;
  return static_cast<uint32_t>(unit == RESUNIT_CENTIMETER ? value * 2.54f + 0.5f : value + 0.5f);
}

// Opens a TIFF source with its pages; kFileRead where it has none, kPageNotFound where page `n`
// (from 1) is not one of them.
int openTiffPages(const Source& src, MemoryStream* stream, TiffPtr* t, std::vector<tdir_t>* pages, uint32_t n) {
  *t = openTiff(src, stream);
  if (!*t)
    return kFileRead;
  *pages = pageDirectories(t->get());
  if (pages->empty())
    return kFileRead;
  // Page numbers start at 1, so 0 has to be refused here: callers index the list with n - 1.
  if (n == 0 || n > pages->size())
    return kPageNotFound;
  return kSuccess;
}

// Clearing the field and copying at most one byte less than its size guarantees the terminating
// zero, also for a name that has to be cut.
void copyName(FileInfo* info, const char* name) {
  std::memset(info->name, 0, sizeof info->name);
  std::strncpy(info->name, name, sizeof info->name - 1);
}

// Format and name describe the first page, whichever page is asked for; size, depth and resolution
// come from the requested one. A null `page` means page 1. `info` is written on success alone.
int tiffInfo(const Source& src, FileInfo* info, const LoadOptions* page) {
  // Declared before the handle on purpose: locals are destroyed in reverse order, so the TIFF is
  // closed while its stream still exists.
  MemoryStream stream;
  TiffPtr t;
  std::vector<tdir_t> pages;
  const uint32_t n = page ? page->pageNumber : 1;
  if (const int r = openTiffPages(src, &stream, &t, &pages, n); r != kSuccess)
    return r;
  if (!TIFFSetDirectory(t.get(), pages[0]))
    return kFileRead;
  const PageShape first = shapeOf(t.get());
  FileInfo out;
  out.format = first.compression == COMPRESSION_NONE   ? kFormatTif
               : first.compression == COMPRESSION_JPEG ? kFormatTifJpeg
                                                       : kFormatTifOther;
  copyName(&out, out.format == kFormatTif ? "TIFF" : out.format == kFormatTifJpeg ? "TIFF JPEG" : "TIFF other");
  out.pageCount = static_cast<uint32_t>(pages.size());
  PageShape shape = first;
  if (n != 1) {
    if (!TIFFSetDirectory(t.get(), pages[n - 1]))
      return kFileRead;
    shape = shapeOf(t.get());
  }
  out.width = shape.width;
  out.height = shape.height;
  out.bits = shape.storedBits();
  out.xResolution = dpi(shape.xres, shape.resUnit);
  out.yResolution = dpi(shape.yres, shape.resUnit);
  *info = out;
  return kSuccess;
}

// A JPEG holds one page, so any other number is refused before the bytes are parsed.
int jpegInfo(std::span<const uint8_t> bytes, FileInfo* info, const LoadOptions* page) {
  if (page && page->pageNumber != 1)
    return kPageNotFound;
  FileInfo out;
  const int r = jpeg::info(bytes, &out.width, &out.height, &out.bits);
  if (r != kSuccess)
    return r;
  out.format = kFormatJfif;
  out.pageCount = 1;
  copyName(&out, "JFIF");
  *info = out;
  return kSuccess;
}

// Finds the kind from the signature and passes on to the reader for it. BMP and JPEG files are
// loaded whole first, because their parsers work on a span.
int info(const Source& src, FileInfo* out, const LoadOptions* page) {
  if (!out)
    return kInvalidParameter;
  Kind kind;
  if (const int r = kindOfSource(src, &kind); r != kSuccess)
    return r;
  if (kind == Kind::Tiff)
    return tiffInfo(src, out, page);
  if (kind == Kind::Bmp) {
    std::vector<uint8_t> bytes;
    if (src.path && !readFile(*src.path, &bytes))
      return kFileNotFound;
    BmpLayout l;
    // The layout check compares header values with the total length, so it needs the complete file
    // and not just the header.
    if (const int r = bmpLayout(src.path ? std::span<const uint8_t>(bytes) : src.memory, &l); r != kSuccess)
      return r;
    if (page && page->pageNumber != 1)
      return kPageNotFound;
    FileInfo i;
    i.width = l.width;
    i.height = l.height;
    i.bits = l.bits;
    i.pageCount = 1;
    copyName(&i, "BMP");
    *out = i;
    return kSuccess;
  }
  if (kind != Kind::Jpeg)
    return kInvalidFormat;
  if (!src.path)
    return jpegInfo(src.memory, out, page);
  std::vector<uint8_t> bytes;
  if (!readFile(*src.path, &bytes))
    return kFileNotFound;
  return jpegInfo(bytes, out, page);
}

// The limit check that runs before pixel memory is allocated for BMP and TIFF pages. The product
// is taken in 64 bits, as two permitted sides could otherwise overflow. Zero sides are refused.
bool sizeAllowed(uint32_t w, uint32_t h) {
  return w != 0 && h != 0 && w <= kMaxSide && h <= kMaxSide && uint64_t{w} * h <= kMaxPixels;
}

// Two ways to the pixels: plain bilevel strips are read line by line and keep their 1 bit;
// everything else goes through libtiff's RGBA conversion, which handles palettes, tiles and other
// sample layouts at the cost of 4 bytes per pixel.
int loadTiffPage(const Source& src, Bitmap* out, const LoadOptions& options) {
  MemoryStream stream;
  TiffPtr t;
  std::vector<tdir_t> pages;
  if (const int r = openTiffPages(src, &stream, &t, &pages, options.pageNumber); r != kSuccess)
    return r;
  if (!TIFFSetDirectory(t.get(), pages[options.pageNumber - 1]))
    return kFileRead;
  const PageShape shape = shapeOf(t.get());
  if (!sizeAllowed(shape.width, shape.height))
    return kNotSupported;
  Bitmap image;
  // The scanline size must equal the packed row length, since TIFFReadScanline writes that many
  // bytes into `line`. For 10 pixels that is (10 + 7) / 8 = 2.
  if (shape.bilevel() && !shape.tiled && TIFFScanlineSize64(t.get()) == (shape.width + 7) / 8) {
    if (const int r = image.create(shape.width, shape.height, 1); r != kSuccess)
      return r;
    // In the bitmap a 1 bit is white. Pages stored with 0 as white are therefore inverted while
    // copying.
    const bool invert = shape.photometric != PHOTOMETRIC_MINISBLACK;
    const size_t rowBytes = (shape.width + 7) / 8;
    std::vector<uint8_t> line(rowBytes + 8);
    for (uint32_t y = 0; y < shape.height; ++y) {
      if (TIFFReadScanline(t.get(), line.data(), y, 0) < 0)
        return kFileRead;
      uint8_t* row = image.memoryRow(y);
      for (size_t i = 0; i < rowBytes; ++i)
        row[i] = invert ? static_cast<uint8_t>(~line[i]) : line[i];
    }
  } else {
    char message[1024] = {};
    // Asks libtiff whether it can convert this page at all, before memory for the raster is taken.
    if (!TIFFRGBAImageOK(t.get(), message))
      return kNotSupported;
    std::vector<uint32_t> raster;
    try {
      // Width times height is taken as size_t. A page within the size limits can still be too big
      // for the memory at hand, and that is reported as a result code, not thrown at the caller.
      raster.resize(size_t{shape.width} * shape.height);
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    // The top-left orientation puts the top row first, matching the row loop below; the plain
    // variant of this call delivers the bottom row first. The final 0 lets libtiff carry on past
    // strips it cannot decode.
    if (!TIFFReadRGBAImageOriented(t.get(), shape.width, shape.height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      return kFileRead;
    }
    if (const int r = image.create(shape.width, shape.height, 24); r != kSuccess)
      return r;
    for (uint32_t y = 0; y < shape.height; ++y) {
      uint8_t* row = image.memoryRow(y);
      const uint32_t* px = raster.data() + size_t{y} * shape.width;
      for (uint32_t x = 0; x < shape.width; ++x) {
        row[x * 3] = static_cast<uint8_t>(TIFFGetR(px[x]));
        row[x * 3 + 1] = static_cast<uint8_t>(TIFFGetG(px[x]));
        row[x * 3 + 2] = static_cast<uint8_t>(TIFFGetB(px[x]));
      }
    }
    // Grey pages came through the RGBA route as three equal components; this brings them back to 8
    // bits, the depth that storedBits reports.
    if (shape.grey8()) {
      if (const int r = image.convert(8); r != kSuccess)
        return r;
    }
  }
  image.setResolution(dpi(shape.xres, shape.resUnit), dpi(shape.yres, shape.resUnit));
  *out = std::move(image);
  return kSuccess;
}

// The one page of a BMP or JPEG source, decoded from the file or from memory.
int decodeOnePage(const Source& src, const LoadOptions& options, Bitmap* image,
                  int (*decode)(std::span<const uint8_t>, Bitmap*)) {
  if (options.pageNumber != 1)
    return kPageNotFound;
  if (!src.path)
    return decode(src.memory, image);
  std::vector<uint8_t> bytes;
  if (!readFile(*src.path, &bytes))
    return kFileNotFound;
  return decode(bytes, image);
}

// Decodes at the stored depth, then converts if `bits` is not 0, and sets the colour order last.
// Work happens in a local bitmap, so a failure at any step leaves `out` as it was.
int loadImage(const Source& src, Bitmap* out, uint32_t bits, ColorOrder order, const LoadOptions& options) {
  if (!out || (bits != 0 && bits != 1 && bits != 8 && bits != 24))
    return kInvalidParameter;
  Kind kind;
  if (const int r = kindOfSource(src, &kind); r != kSuccess)
    return r;
  Bitmap image;
  // Stays in force when the signature matches none of the three kinds.
  int r = kInvalidFormat;
  if (kind == Kind::Tiff) {
    r = loadTiffPage(src, &image, options);
  } else if (kind == Kind::Bmp) {
    r = decodeOnePage(src, options, &image, loadBmp);
  } else if (kind == Kind::Jpeg) {
    r = decodeOnePage(src, options, &image, jpeg::decode);
  }
  if (r != kSuccess)
    return r;
  if (bits != 0) {
    if (const int c = image.convert(bits); c != kSuccess)
      return c;
  }
  image.setColorOrder(order);
  *out = std::move(image);
  return kSuccess;
}

// --- writing ---------------------------------------------------------------------------------

int quality(uint32_t factor) {
  if (factor == 0)
    return 85;
  return factor >= 95 ? 5 : static_cast<int>(100 - factor);
}

// Writes one directory: the image at its own depth (1, 8 or 24 bits).
bool writeDirectory(TIFF* t, const Bitmap& image, bool jpegCompressed, uint32_t subfileType, int jpegQuality,
                    const std::vector<uint8_t>& privateTag) {
  // All tags have to be set before the first scanline, because libtiff fixes the layout of the
  // directory when pixel data starts.
  const uint32_t bits = image.bits();
  TIFFSetField(t, TIFFTAG_SUBFILETYPE, subfileType);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width());
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height());
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits == 1 ? 1 : 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, bits == 24 ? 3 : 1);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, bits == 24 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  if (jpegCompressed) {
    // The compression must be set before the quality: JPEGQUALITY is a pseudo-tag that libtiff
    // knows only once the JPEG codec is active on the directory.
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, jpegQuality);
    // JPEG codes blocks of 8 rows, so strips other than the last need a multiple of 8; 16
    // satisfies that.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  } else {
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The default strip size is worked out from the row length, so width, depth and samples must
    // already be set.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  }
  if (image.xResolution() != 0 && image.yResolution() != 0) {
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(image.xResolution()));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(image.yResolution()));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  }
  if (!privateTag.empty()) {
    // The count goes first and must be exactly 32 bits wide, as the registration in extendTags
    // declares; the argument is variadic, so the compiler would not correct another type.
    TIFFSetField(t, kPrivateTag, static_cast<uint32_t>(privateTag.size()), privateTag.data());
  }
  const size_t rowBytes = (size_t{image.width()} * bits + 7) / 8;
  // Each row is copied before writing: the image is const, and both the red-blue swap and
  // libtiff's encoders may alter the buffer.
  std::vector<uint8_t> line(rowBytes);
  const bool swap = bits == 24 && image.colorOrder() == ColorOrder::Bgr;
  for (uint32_t y = 0; y < image.height(); ++y) {
    const uint8_t* src = image.imageRow(y);
    std::memcpy(line.data(), src, rowBytes);
    if (swap) {
      for (size_t x = 0; x < image.width(); ++x)
        std::swap(line[x * 3], line[x * 3 + 2]);
    }
    if (TIFFWriteScanline(t, line.data(), y, 0) < 0)
      return false;
  }
  // Finishes this directory and readies the handle for another, which is how saveTiff puts a
  // preview right behind its page.
  return TIFFWriteDirectory(t) != 0;
}

// Either flag route leads to appending. With kSavePagePosition, page 1 starts a new file and any
// higher number adds to the end; the number is not used to pick a place in the chain.
bool appends(uint32_t flags, const SaveOptions& options) {
  return (flags & kSaveAppend) != 0 || ((options.flags & kSavePagePosition) != 0 && options.pageNumber > 1);
}

int saveTiff(const std::string& path, const Bitmap& image, bool jpegCompressed, int jpegQuality, bool append,
             const SaveOptions& options) {
  // The check comes before the open because append mode would create a missing file. This way a
  // missing target gives kFileNotFound and a file of another kind kFileRead, with nothing written.
  if (append) {
    // Only a readable TIFF with pages takes another page; an empty file does not.
    FileInfo existing;
    Source src{&path, {}};
    Kind kind;
    if (const int r = kindOfSource(src, &kind); r != kSuccess)
      return r;
    if (kind != Kind::Tiff)
      return kFileRead;
    if (const int r = tiffInfo(src, &existing, nullptr); r != kSuccess)
      return r;
  }
  // "wl" starts a new little-endian file and drops old content; "a" keeps the existing pages and
  // the byte order the file already has.
  TiffPtr t(TIFFOpenExt(path.c_str(), append ? "a" : "wl", openOptions()));
  if (!t)
    return kFileWrite;
  if (!writeDirectory(t.get(), image, jpegCompressed, FILETYPE_PAGE, jpegQuality, options.privateTag)) {
    return kFileWrite;
  }
  // Both preview sides must be non-zero; otherwise the page is saved without one. The preview is
  // made from a copy, as the image belongs to the caller.
  if ((options.flags & kSavePreview) != 0 && options.previewWidth != 0 && options.previewHeight != 0) {
    Bitmap preview;
    if (const int r = image.copyTo(&preview); r != kSuccess)
      return r;
    const uint32_t previewBits = options.previewBits == 8 || options.previewBits == 1 ? options.previewBits : 24;
    // The depth is changed before the scaling, so the scaler works on pixels of the final preview
    // depth.
    if (preview.convert(previewBits) != kSuccess ||
        preview.scale(options.previewWidth, options.previewHeight) != kSuccess) {
      return kNoMemory;
    }
    // A 1-bit preview is stored uncompressed, since JPEG cannot hold it. Quality is fixed at 75
    // whatever the page uses, and the private tag stays on the page alone.
    if (!writeDirectory(t.get(), preview, previewBits != 1, FILETYPE_REDUCEDIMAGE, 75, {}))
      return kFileWrite;
  }
  // Ownership leaves the smart pointer here, so that the explicit close below is the one and only
  // close.
  TIFF* raw = t.release();
  TIFFFlush(raw);
  TIFFClose(raw);
  return kSuccess;
}

}  // namespace

int fileInfo(const std::string& path, FileInfo* info, const LoadOptions* page) {
  // The qualifier is needed: the parameter `info` hides the function of the same name.
  return imaging::info(Source{&path, {}}, info, page);
}

int fileInfoMemory(std::span<const uint8_t> file, FileInfo* info, const LoadOptions* page) {
  return imaging::info(Source{nullptr, file}, info, page);
}

int loadPage(const std::string& path, Bitmap* out, uint32_t bits, ColorOrder order, const LoadOptions& options) {
  return loadImage(Source{&path, {}}, out, bits, order, options);
}

int loadPageMemory(std::span<const uint8_t> file, Bitmap* out, uint32_t bits, ColorOrder order,
                   const LoadOptions& options) {
  return loadImage(Source{nullptr, file}, out, bits, order, options);
}

// The bitmap passed in serves as the template: the first page is converted to its depth and colour
// order, scaled to its size and given its row order. It is replaced at the end, so a failed load
// leaves the old picture.
int loadFileInto(const std::string& path, Bitmap* bitmap) {
  if (!bitmap || !bitmap->valid())
    return kInvalidParameter;
  Bitmap image;
  const int r = loadImage(Source{&path, {}}, &image, bitmap->bits(), bitmap->colorOrder(), LoadOptions{});
  if (r != kSuccess)
    return r;
  if (const int s = image.scale(bitmap->width(), bitmap->height()); s != kSuccess)
    return s;
  image.setRowOrder(bitmap->rowOrder());
  *bitmap = std::move(image);
  return kSuccess;
}

// Settles the depth first, then hands over to the encoder for the format. A `bits` of 0 keeps the
// bitmap's own depth.
int savePage(const std::string& path, const Bitmap& bitmap, uint32_t format, uint32_t bits, uint32_t qualityFactor,
             uint32_t flags, const SaveOptions& options) {
  if (!bitmap.valid())
    return kInvalidParameter;
  if (format != kFormatTif && format != kFormatTifJpeg && format != kFormatJfif)
    return kInvalidParameter;
  uint32_t target = bits == 0 ? bitmap.bits() : bits;
  if (target != 1 && target != 8 && target != 24)
    return kInvalidParameter;
  if (format != kFormatTif && target == 1)
    target = 24;  // JPEG holds grey or colour only
  const Bitmap* image = &bitmap;
  Bitmap converted;
  // Conversion works in place, so it is done on a copy; when the depth already fits, the caller's
  // bitmap is written directly without copying.
  if (target != bitmap.bits()) {
    if (const int r = bitmap.copyTo(&converted); r != kSuccess)
      return r;
    if (const int r = converted.convert(target); r != kSuccess)
      return r;
    image = &converted;
  }
  if (format == kFormatJfif) {
    std::vector<uint8_t> bytes;
    if (const int r = jpeg::encode(*image, quality(qualityFactor), &bytes); r != kSuccess)
      return r;
    return writeFile(path, bytes) ? kSuccess : kFileWrite;
  }
  return saveTiff(path, *image, format == kFormatTifJpeg, quality(qualityFactor), appends(flags, options), options);
}

// Loads, optionally scales and saves in one go. `bits` serves both ends, with 0 keeping the stored
// depth. Scaling needs both sides: width 100 with height 0 keeps the original size.
int convertPage(const std::string& source, const std::string& target, uint32_t format, uint32_t width, uint32_t height,
                uint32_t bits, uint32_t qualityFactor, const LoadOptions& load, const SaveOptions& save) {
  Bitmap image;
  if (const int r = loadPage(source, &image, bits, ColorOrder::Rgb, load); r != kSuccess)
    return r;
  if (width != 0 && height != 0) {
    if (const int r = image.scale(width, height); r != kSuccess)
      return r;
  }
  // Although kSaveNewFile is passed, appends() also looks at the save options, so a page position
  // above 1 there still adds to an existing target.
  return savePage(target, image, format, bits, qualityFactor, kSaveNewFile, save);
}

// --- the separate JPEG library ----------------------------------------------------------------

int compressRgbFileToJpeg(const std::string& rawPath, uint32_t width, uint32_t height, const std::string& jpegPath,
                          int) {
  // Result codes tell the failing step: 1 for the bitmap, 2 for reading the raw file, 3 for
  // encoding, 4 for writing. The unnamed last parameter is ignored.
  Bitmap image;
  if (image.create(width, height, 24) != kSuccess)
    return 1;
  const size_t rowBytes = size_t{width} * 3;
  std::vector<uint8_t> raw;
  // The raw file has no header, so its length is the one thing that can be checked: 10 x 10 pixels
  // need 300 bytes. A shorter file fails with 2; bytes beyond that are cut off by the read limit.
  if (!readFile(rawPath, &raw, rowBytes * height) || raw.size() < rowBytes * height)
    return 2;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(image.memoryRow(y), raw.data() + y * rowBytes, rowBytes);
  std::vector<uint8_t> bytes;
  if (jpeg::encode(image, 75, &bytes) != kSuccess)
    return 3;
  return writeFile(jpegPath, bytes) ? 0 : 4;
}

// The reverse direction, with its own codes: 1 for reading, 2 for decoding, 3 for conversion, 4
// for writing. Both int parameters are ignored.
int decompressJpegFile(const std::string& jpegPath, int, const std::string& outPath, int) {
  std::vector<uint8_t> bytes;
  if (!readFile(jpegPath, &bytes))
    return 1;
  Bitmap image;
  if (jpeg::decode(bytes, &image) != kSuccess)
    return 2;
  // Grey JPEGs are widened too, so the output has 24 bits per pixel whatever the source held.
  if (image.convert(24) != kSuccess)
    return 3;
  // Writes the bitmap's pixel memory and nothing else; width and height are not stored, so whoever
  // reads the file must know them.
  return writeFile(outPath, std::span<const uint8_t>(image.data(), image.dataSize())) ? 0 : 4;
}

}  // namespace plat::imaging
