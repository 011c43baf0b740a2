// The imaging kit stand-in: bitmaps and their conversions, multi-page TIFF files (libtiff) and
// JPEG files (libjpeg-turbo), and the separate JPEG library that colour fax pages go through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace plat::imaging {

// Results of every file and bitmap call: kSuccess, or one of the negative codes below. Callers
// that pass a kit result on (the file conversion of the page-job library) hand these out as is.
inline constexpr int kSuccess = 1;
inline constexpr int kFailure = -1;           // anything not covered below
inline constexpr int kNoMemory = -2;          // a buffer or bitmap cannot be had
inline constexpr int kInvalidParameter = -3;  // bad size, depth, format code or page number
inline constexpr int kFileNotFound = -4;      // the file cannot be opened
inline constexpr int kFileRead = -5;          // the file is truncated or its data is damaged
inline constexpr int kFileWrite = -6;         // the file cannot be written
inline constexpr int kInvalidFormat = -7;     // not a file this kit reads
inline constexpr int kPageNotFound = -8;      // the file has no such page
inline constexpr int kNotSupported = -9;      // a depth or layout this kit does not handle

// File format codes.
inline constexpr uint32_t kFormatTif = 3;        // TIFF, uncompressed pages
inline constexpr uint32_t kFormatJfif = 10;      // a plain JPEG file (JFIF)
inline constexpr uint32_t kFormatTifJpeg = 11;   // TIFF, JPEG-compressed pages
inline constexpr uint32_t kFormatTifOther = 20;  // TIFF whose first page uses another compression (read only)

// The largest image the kit loads or creates; larger sizes fail with kNotSupported.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 27;
inline constexpr uint32_t kMaxSide = 65535;

enum class ColorOrder { Rgb, Bgr };
// TopDown keeps the top row of the image first in memory; BottomUp keeps it last.
enum class RowOrder { TopDown, BottomUp };

// The kit's modules, as its class library loads them (LBase::LoadLibraries): the set of the
// asked modules that are loaded afterwards. This kit's modules are part of this library, so
// every module it knows reports itself loaded; an unknown flag never does.
inline constexpr uint32_t kKitKernel = 0x1;
inline constexpr uint32_t kKitDisplay = 0x2;
inline constexpr uint32_t kKitFile = 0x4;
inline constexpr uint32_t kKitImageList = 0x4000;
uint32_t loadLibraries(uint32_t flags);

// An image in memory: 1 bit (1 = white, first pixel in the most significant bit), 8 bits (grey)
// or 24 bits (three bytes per pixel in the colour order) per pixel, rows padded to 4 bytes.
class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(Bitmap&&) noexcept = default;
  Bitmap& operator=(Bitmap&&) noexcept = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;

  // Makes a black image (all bytes 0) of that size; kNotSupported for a depth other than 1, 8
  // or 24 or a size beyond the limits, kInvalidParameter for a zero side, kNoMemory.
  int create(uint32_t width, uint32_t height, uint32_t bits, ColorOrder order = ColorOrder::Rgb,
             RowOrder rows = RowOrder::TopDown);
  // An independent copy into *out.
  int copyTo(Bitmap* out) const;
  void reset() { *this = Bitmap(); }

  bool valid() const { return m_width != 0; }
  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }
  uint32_t bits() const { return m_bits; }
  uint32_t bytesPerRow() const { return m_stride; }
  ColorOrder colorOrder() const { return m_order; }
  RowOrder rowOrder() const { return m_rows; }
  uint32_t xResolution() const { return m_xres; }
  uint32_t yResolution() const { return m_yres; }
  void setResolution(uint32_t x, uint32_t y) {
    m_xres = x;
    m_yres = y;
  }

  uint8_t* data() { return m_data.data(); }
  const uint8_t* data() const { return m_data.data(); }
  size_t dataSize() const { return m_data.size(); }
  // Row i as laid out in memory (0 = first in memory).
  uint8_t* memoryRow(uint32_t i) { return m_data.data() + size_t{i} * m_stride; }
  const uint8_t* memoryRow(uint32_t i) const { return m_data.data() + size_t{i} * m_stride; }
  // Row y of the image counted from its top, whatever the row order.
  uint8_t* imageRow(uint32_t y) { return memoryRow(m_rows == RowOrder::TopDown ? y : m_height - 1 - y); }
  const uint8_t* imageRow(uint32_t y) const { return memoryRow(m_rows == RowOrder::TopDown ? y : m_height - 1 - y); }

  // Every pixel white (every byte 0xFF, which is white at each depth).
  void fillWhite();
  // Resamples the image to the new size (nearest pixel).
  int scale(uint32_t width, uint32_t height);
  // Converts to 1, 8 or 24 bits per pixel; to 1 bit a pixel is white when its grey is 128 or more.
  int convert(uint32_t bits);
  // Swaps the two colour orders of a 24-bit image (a no-op at other depths).
  void setColorOrder(ColorOrder order);
  // Reorders the rows in memory so that the image itself stays as it is.
  void setRowOrder(RowOrder rows);
  // Turns the image upside down (rows reversed in memory, order kept).
  void flip();

 private:
  uint32_t m_width = 0, m_height = 0, m_bits = 0, m_stride = 0;
  uint32_t m_xres = 0, m_yres = 0;
  ColorOrder m_order = ColorOrder::Rgb;
  RowOrder m_rows = RowOrder::TopDown;
  std::vector<uint8_t> m_data;
};

// What the kit tells of a file, or of one page of it when load options are given.
struct FileInfo {
  uint32_t format = 0;  // kFormat*
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;       // 1, 8 or 24 as the kit loads the page "as stored"
  uint32_t pageCount = 0;  // pages, not counting preview subfiles
  uint32_t xResolution = 0, yResolution = 0;
  char name[16] = {};  // a short text naming the format, zero-terminated
};

struct LoadOptions {
  uint32_t pageNumber = 1;  // 1-based
};

// Save option flags.
inline constexpr uint32_t kSavePreview = 0x80;        // write a preview subfile after the page
inline constexpr uint32_t kSaveReserved400 = 0x400;   // kept for callers that clear it; no effect
inline constexpr uint32_t kSavePagePosition = 0x800;  // place the page by pageNumber (below)

// Save flags of savePage.
inline constexpr uint32_t kSaveNewFile = 0;
inline constexpr uint32_t kSaveAppend = 4;

struct SaveOptions {
  uint32_t flags = kSavePagePosition;
  uint32_t pageNumber = 1;
  uint32_t previewWidth = 0, previewHeight = 0, previewBits = 0;
  // Private tag 65281 (BYTE) of the page written; empty writes none.
  std::vector<uint8_t> privateTag;
};

inline constexpr uint16_t kPrivateTag = 65281;

// Information on the file (page counting included) and, with options, on the page they name.
int fileInfo(const std::string& path, FileInfo* info, const LoadOptions* page = nullptr);
int fileInfoMemory(std::span<const uint8_t> file, FileInfo* info, const LoadOptions* page = nullptr);

// Loads the page named by the options at the depth asked (0 = as stored) into *out, top row first.
int loadPage(const std::string& path, Bitmap* out, uint32_t bits, ColorOrder order, const LoadOptions& options);
int loadPageMemory(std::span<const uint8_t> file, Bitmap* out, uint32_t bits, ColorOrder order,
                   const LoadOptions& options);
// Loads the first page of the file into an existing bitmap, converted to that bitmap's depth and
// colour order and scaled to its size.
int loadFileInto(const std::string& path, Bitmap* bitmap);

// Saves the image converted to `bits` (0 = as it is) in the format given.
//  - kSaveAppend: the page goes behind the last page of an existing TIFF file; a missing,
//    empty or unreadable file fails (kFileRead or kFileNotFound).
//  - kSaveNewFile with kSavePagePosition and pageNumber above 1: the same as kSaveAppend.
//  - otherwise the file is replaced by this page alone.
// kFormatTif stores rows uncompressed, kFormatTifJpeg JPEG-compressed (1-bit images go in at 24
// bits), kFormatJfif writes a plain JPEG file (always a single image). The quality factor q
// gives JPEG quality 85 for 0, else 100 - q (at least 5).
int savePage(const std::string& path, const Bitmap& bitmap, uint32_t format, uint32_t bits, uint32_t quality,
             uint32_t flags, const SaveOptions& options);

// Copies one page of `source` (load options) into `target` at that size and depth, placed as
// savePage places it (save options).
int convertPage(const std::string& source, const std::string& target, uint32_t format, uint32_t width, uint32_t height,
                uint32_t bits, uint32_t quality, const LoadOptions& load, const SaveOptions& save);

// The separate JPEG library of colour fax pages.
// Reads `height` rows of width * 3 bytes (red-green-blue, top row first, unpadded) from rawPath
// and writes a baseline JPEG file; `quality` 6 is the fax setting (JPEG quality 75). Returns 0 or
// a nonzero failure.
int compressRgbFileToJpeg(const std::string& rawPath, uint32_t width, uint32_t height, const std::string& jpegPath,
                          int quality);
// Decodes a baseline JPEG file into outPath as 24-bit red-green-blue rows padded to 4 bytes, top
// row first (`colorSpace` 2 = red-green-blue); 0 on success.
int decompressJpegFile(const std::string& jpegPath, int scale, const std::string& outPath, int colorSpace);

}  // namespace plat::imaging
