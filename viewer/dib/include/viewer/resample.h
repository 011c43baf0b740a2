// Changing the size of pictures: nearest-neighbour sampling, box-area averaging with integer
// weights and an optional 3 x 3 sharpening pass, and filtered resampling with seven kernels and
// 16.16 weights. The row-level pieces are also driven band by band by the page decoder.
#pragma once

#include "viewer/dib.h"

#include <array>
#include <memory>
#include <vector>

namespace viewer {

// Kernel numbers of ResampleDib.
enum ResampleFilter : int {
  kFilterBox = 0,
  kFilterTriangle = 1,
  kFilterHermite = 2,
  kFilterBell = 3,
  kFilterBSpline = 4,
  kFilterLanczos3 = 5,
  kFilterMitchell = 6,
};

// The weights one output column or row takes: source index and 16.16 weight (not normalised).
struct Contribution {
  int32_t index;
  int32_t weight;
};
// The contributions of every output position when oldSize positions become newSize; empty for a
// filter number out of range.
std::vector<std::vector<Contribution>> ResampleContributions(int32_t oldSize, int32_t newSize, int filter);

// Modes: 0 area average, 1 area average and sharpen, 2 filtered, 3 nearest. A side that grows
// takes the filtered path whatever the mode.
std::unique_ptr<Dib> ResizeDib(const Dib& dib, int32_t width, int32_t height, int mode,
                               DibProgressCallback progress = nullptr, void* context = nullptr);
std::unique_ptr<Dib> ResampleDib(const Dib& dib, int32_t width, int32_t height, int filter,
                                 DibProgressCallback progress = nullptr, void* context = nullptr);

// Nearest-neighbour sampling of one row (1 bit shrinks only): 1, or 0 for another bit count.
int SampleRow(const uint8_t* source, int32_t sourceWidth, uint8_t* destination, int32_t destinationWidth, int bitCount);
// The same walk from 5-5-5 pixels to blue, green, red bytes.
int SampleRow16To24(const uint8_t* source, int32_t sourceWidth, uint8_t* destination, int32_t destinationWidth);

class SharpenRows {
 public:
  void Init(int32_t width, int32_t height, int bitCount);
  // 1 when a row was written to out.
  int Push(const uint8_t* row, uint8_t* out);

 private:
  void sharpen(const uint8_t* above, const uint8_t* centre, const uint8_t* below, uint8_t* out) const;
  int32_t m_width = 0, m_height = 0;
  int m_bitCount = 8;
  size_t m_stride = 0;
  std::vector<uint8_t> m_rows;  // three rows
  uint8_t* m_previous = nullptr;
  uint8_t* m_current = nullptr;
  uint8_t* m_scratch = nullptr;
  int32_t m_received = 0;
};

class AreaReducer {
 public:
  // Shrinks sourceWidth x sourceHeight to destinationWidth x destinationHeight (both no larger);
  // the output is 8-bit for grey input, else 24-bit. False for a size that grows or is zero, an
  // unknown depth or no memory.
  bool Init(int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth, int32_t destinationHeight,
            int sourceBitCount, bool grey, const RgbQuad* palette, bool sharpen);
  // Takes the next source row; 1 when a destination row was written to out.
  int PushRow(const uint8_t* row, uint8_t* out);
  // Reduces one row horizontally only.
  void ReduceRow(const uint8_t* row, uint8_t* out);
  int outputBitCount() const { return m_outBits; }

 private:
  void expand(const uint8_t* row, bool forReduceRow);
  void reduceHorizontally(const int32_t* values, uint8_t* out) const;
  int32_t m_srcW = 0, m_srcH = 0, m_dstW = 0, m_dstH = 0;
  int m_srcBits = 0, m_outBits = 24;
  bool m_grey = false;
  std::array<RgbQuad, 256> m_palette{};
  std::vector<int32_t> m_acc;       // per source column and channel
  std::vector<int32_t> m_values;    // the expanded source row
  std::vector<int32_t> m_finished;  // the vertically finished row
  std::vector<uint8_t> m_reduced;
  int32_t m_hstep = 0, m_vstep = 0, m_needed = 0, m_available = 0, m_written = 0;
  bool m_sharpen = false;
  SharpenRows m_sharpener;
};

}  // namespace viewer
