// svenhance: enhancement objects for scanned bands (resampling, descreening, unsharp masking),
// created and destroyed through plain-named factory exports and used through their virtual
// operations only.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// The caller's image record handed to CS_ImageEnhance::Scale. Scale reads width, lines, bits per
// pixel and data and, on success, replaces the data through SetData (owned) and rewrites width,
// bytesPerLine and lines.
class CS_ImageData {
 public:
  CS_ImageData() = default;
  CS_ImageData(const CS_ImageData&) = delete;
  CS_ImageData& operator=(const CS_ImageData&) = delete;
  virtual ~CS_ImageData() {
    if (owns)
      std::free(data);
  }
  // Replaces the data by a copy of `length` bytes of `source` (the old data is freed when owned).
  // Returns false, leaving the image as it was, when the copy cannot be allocated.
  virtual bool SetData(const void* source, uint32_t length, uint32_t ownsCopy) {
    auto* copy = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    if (!copy)
      return false;
    if (length)
      std::memcpy(copy, source, length);
    if (owns)
      std::free(data);
    data = copy;
    owns = ownsCopy;
    return true;
  }

  uint32_t width = 0;  // pixels per line
  uint32_t lines = 0;
  uint32_t bytesPerLine = 0;  // a multiple of 4
  uint32_t channels = 0;      // 3 for 24 and 48 bits per pixel, else 1
  uint32_t bitsPerPixel = 0;  // 1, 8, 16, 24 or 48
  uint32_t owns = 0;          // 1: data is freed on destruction and before SetData replaces it
  uint8_t* data = nullptr;    // lines x bytesPerLine bytes
};

// One band for CS_ImageEnhance::DeScreen. The scan resolutions and the requested y resolution are
// for information only.
struct _DescreenInfo {
  uint32_t bitsPerPixel;  // 8 or 16 (grey), 24 or 48 (colour); 16-bit samples little-endian
  uint32_t onlyBand;      // 1: this band is the whole image
  uint32_t lastBand;      // 1: the last band of an image
  uint32_t bandIndex;     // 0 for the first band of an image
  uint32_t scanXResolution;
  uint32_t scanYResolution;
  uint32_t requestedXResolution;  // 25 to 600 dpi; selects the filter
  uint32_t requestedYResolution;
  uint32_t pixelsPerLine;
  uint32_t lines;
  uint32_t bytesPerLine;
  const uint8_t* data;
  double scale;  // out: 1.0, 2.0 or 3.0 input pixels per output pixel in each direction
  uint32_t outPixelsPerLine;
  uint32_t outLines;
  uint32_t outBytesPerLine;
  // Allocated by the caller with (bytesPerLine + 48) x (lines + 6) + 10,240 bytes.
  uint8_t* outData;
};

// General enhancement: the interface the caller sees.
class CSImageEnhance {
 public:
  CSImageEnhance() = default;
  CSImageEnhance(const CSImageEnhance&) {}
  CSImageEnhance& operator=(const CSImageEnhance&) { return *this; }
  // Inline, so that a caller that loads the library by name has the class's type of its own.
  virtual ~CSImageEnhance() = default;
  // Resizes the band to newWidth x newLines (area average when shrinking, linear interpolation
  // when enlarging); 0 on success, 1 on failure with the image unchanged.
  virtual int Scale(CS_ImageData* image, uint32_t newWidth, uint32_t newLines) = 0;
  // Descreens one band of an image into info->outData and fills the out fields; always 0. A band
  // the filter cannot take (bad depth, resolution or sizes, out of sequence) leaves them unwritten.
  virtual int DeScreen(_DescreenInfo* info) = 0;
  // Sharpens the lines in place (preset 0 of the unsharp-mask engine); always 0. Bands of 3 lines
  // or fewer are left unchanged.
  virtual int UnsharpMask(uint8_t* data, uint32_t width, uint32_t lines, uint32_t bytesPerLine,
                          uint32_t bitsPerPixel) = 0;
};

class CS_ImageEnhance : public CSImageEnhance {
 public:
  CS_ImageEnhance() = default;
  CS_ImageEnhance(const CS_ImageEnhance& other) : CSImageEnhance(other) {}
  CS_ImageEnhance& operator=(const CS_ImageEnhance&) { return *this; }
  ~CS_ImageEnhance() override;
  int Scale(CS_ImageData* image, uint32_t newWidth, uint32_t newLines) override;
  int DeScreen(_DescreenInfo* info) override;
  int UnsharpMask(uint8_t* data, uint32_t width, uint32_t lines, uint32_t bytesPerLine, uint32_t bitsPerPixel) override;
};

// Colour matching: the interface the caller sees. Every result is 0 for success.
class CSTintora {
 public:
  CSTintora() = default;
  CSTintora(const CSTintora&) {}
  CSTintora& operator=(const CSTintora&) { return *this; }
  virtual ~CSTintora() = default;
  // Loads the device's registry values and starts the colour engine; 0 or 1.
  virtual uint32_t Open(const char* deviceKey, const char* deviceName, uint32_t flag) = 0;
  // Chooses the output profile (kind 0, 1 or 3) and the input profile (kind 0, 1 or 2) and makes
  // the transform; 0, 2 (no transform), 3 (a kind outside these) or 4 (no profile found).
  virtual uint32_t CreateTransform(int32_t outputKind, int32_t inputKind, uint32_t flag) = 0;
  // Matches one line in place: 24 bits per pixel, or 48 by the high bytes of its samples; 0 or 5.
  virtual uint32_t MatchLine(uint8_t* line, uint32_t pixels, uint32_t bytesPerLine, uint32_t bitsPerPixel) = 0;
  // Releases the transform; 0.
  virtual uint32_t DisposeTransform() = 0;
  // Ends the engine; 0.
  virtual uint32_t Close() = 0;
};

// The parameter record of a text-enhancement job: words 1 to 6 unsigned, 7 to 9 single-precision,
// 10 to 13 unsigned.
struct S_CClarivueParam32 {
  uint32_t word1, word2, word3, word4, word5, word6;
  float word7, word8, word9;
  uint32_t word10, word11, word12, word13;
};

// Text enhancement: the interface the caller sees. Every result is 0 for success.
class CSClarivue {
 public:
  CSClarivue() = default;
  CSClarivue(const CSClarivue&) {}
  CSClarivue& operator=(const CSClarivue&) { return *this; }
  virtual ~CSClarivue() = default;
  // Loads the binariser, chooses the device's parameters and starts a job; 0 or 1.
  virtual uint32_t StartClarivue(const char* deviceId, const char* deviceKey) = 0;
  // Ends the job and unloads the binariser; 0.
  virtual uint32_t EndClarivue() = 0;
  // Binarises `lines` grey lines of `width` bytes (a multiple of 4) into 1-bit lines of
  // ((width + 31) / 8, rounded down to a multiple of 4) bytes; 0 or 1.
  virtual uint32_t Process(const uint8_t* input, uint8_t* output, uint32_t width, uint32_t lines) = 0;
  // 1 when the device's "TextEnhance" option is 1, else 0.
  virtual uint32_t IsClarivueEnabled() = 0;
};

extern "C" {
// Stores a new CS_ImageEnhance in *out, or null when memory is exhausted; always 1.
int CreateImgEnhObj(CSImageEnhance** out);
// Destroys a non-null object through its virtual destructor; always 1.
int DeleteImgEnhObj(CSImageEnhance* object);
// Stores a new colour-matching object in *out, or null when memory is exhausted; always 1.
int CreateTntrObj(CSTintora** out);
int DeleteTntrObj(CSTintora* object);
// Stores a new text-enhancement object in *out, or null when memory is exhausted; always 1.
int CreateClarvoObj(CSClarivue** out);
int DeleteClarvoObj(CSClarivue* object);
}
