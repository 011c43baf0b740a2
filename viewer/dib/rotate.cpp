// Quarter turns of records and prepared destinations.
#include "viewer/rotate.h"

#include <cstdlib>
#include <cstring>

namespace viewer {

namespace {

// Brings an angle to 0, 90, 180 or 270, or -1 if it is no quarter turn. -90 becomes 270 and 450
// becomes 90, but angles below -360 stay negative and give -1.
int normalAngle(int angle) {
  const int a = (angle + 360) % 360;
  return (a == 0 || a == 90 || a == 180 || a == 270) ? a : -1;
}

// Widened first, because the absolute value of INT32_MIN does not fit 32 bits.
int32_t absOf(int32_t v) { return int32_t(std::abs(int64_t(v))); }

}  // namespace

// Turns pixels between two buffers the caller has prepared, which must not overlap. Returns 0 if
// the records do not match or the callback stops the work, in which case the destination is left
// partly written.
int RotateBits(const DibHeader& sh, std::span<const uint8_t> sourceBits, const DibHeader& dh,
               std::span<uint8_t> destinationBits, int angle, DibProgressCallback progress, void* context) {
  const int a = normalAngle(angle);
  const int bits = sh.info.biBitCount;
  if (a < 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24) || dh.info.biBitCount != bits)
    return 0;
  const int32_t W = absOf(sh.info.biWidth), H = absOf(sh.info.biHeight);
  const int32_t dw = absOf(dh.info.biWidth), dhh = absOf(dh.info.biHeight);
  const bool quarter = a == 90 || a == 270;
  // A quarter turn swaps the sides, so the destination must already have them swapped.
  if (W == 0 || H == 0 || dw != (quarter ? H : W) || dhh != (quarter ? W : H))
    return 0;
  const auto srcSize = DibImageSize(W, H, bits), dstSize = DibImageSize(dw, dhh, bits);
  if (!srcSize || !dstSize || sourceBits.size() < *srcSize || destinationBits.size() < *dstSize)
    return 0;
  const size_t ss = DibStride(W, bits), ds = DibStride(dw, bits);
  const uint8_t* src = sourceBits.data();
  uint8_t* dst = destinationBits.data();
  // Small pixels are ORed into shared bytes below, so the bytes must start at 0.
  if (bits < 8)
    std::memset(dst, 0, *dstSize);
  if (a == 0) {
    std::memcpy(dst, src, *srcSize);
    return 1;
  }
  const size_t bpp = size_t(bits / 8);
  int lastPercent = -1;
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* row = src + size_t(y) * ss;
    for (int32_t x = 0; x < W; ++x) {
      int32_t cx, cy;
      switch (a) {
        case 90:
          // Coordinates follow the stored row order, so with the bottom row first this turns
          // clockwise: in a 3 x 2 picture the top-left pixel (0, 1) goes to (1, 2), the top right
          // of the 2 x 3 result.
          cx = y, cy = W - 1 - x;
          break;
        case 180:
          cx = W - 1 - x, cy = H - 1 - y;
          break;
        default:
          cx = H - 1 - y, cy = x;
          break;
      }
      uint8_t* out = dst + size_t(cy) * ds;
      if (bits >= 8) {
        std::memcpy(out + size_t(cx) * bpp, row + size_t(x) * bpp, bpp);
      } else if (bits == 4) {
        const uint8_t v = (x & 1) ? (row[x / 2] & 0x0F) : (row[x / 2] >> 4);
        out[cx / 2] |= (cx & 1) ? v : uint8_t(v << 4);
      } else if (row[x / 8] & (0x80 >> (x % 8))) {
        out[cx / 8] |= uint8_t(0x80 >> (cx % 8));
      }
    }
    const int percent = int(int64_t(y + 1) * 100 / H);
    // Reports only when the whole percentage changes, ending at 100.
    if (progress && percent != lastPercent) {
      lastPercent = percent;
      if (!progress(context, percent, 100))
        return 0;
    }
  }
  return 1;
}

// Creates the destination and lets RotateBits fill it. The palette is carried over because the
// pixel indexes do not change; an angle of 0 gives a plain copy.
std::unique_ptr<Dib> RotateDib(const Dib& dib, int angle, DibProgressCallback progress, void* context) {
  const int a = normalAngle(angle);
  const DibHeader* h = dib.header();
  if (a < 0 || !h || !dib.bits())
    return nullptr;
  const bool quarter = a == 90 || a == 270;
  const int32_t W = dib.width(), H = dib.height();
  const uint32_t n = PaletteLength(h->info);
  const auto pal = PaletteEntries(*h, n);
  auto out = Dib::Create(quarter ? H : W, quarter ? W : H, dib.bitCount(), int(n), pal.data());
  if (!out)
    return nullptr;
  if (!RotateBits(*h, dib.bitsSpan(), *out->header(), out->bitsSpan(), a, progress, context))
    return nullptr;
  return out;
}

}  // namespace viewer
