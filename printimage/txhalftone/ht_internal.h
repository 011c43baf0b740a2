// Internals of the halftoning library: typed tables, the method contract and shared helpers.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "plat/bytes.h"
#include "tabledb.h"
#include "txhalftone.h"
#include "txhalftone_table_format.h"

namespace ht {

using plat::loadLe16;
using plat::loadLe32;
using plat::storeLe16;
using plat::storeLe32;
using tabledb::Block;

inline constexpr int16_t kOk = 0;
inline constexpr int16_t kNoMemory = -108;
inline constexpr int16_t kBad = -128;
inline constexpr int16_t kFileError = -138;
inline constexpr int16_t kComponent = -200;
inline constexpr int16_t kNoState = -412;
inline constexpr int16_t kConversion = -1;

using table::kDescInline;
using table::kDescName;
using table::kDescNested;
using table::kFlagScrambled;
using table::kTableMagic;

inline constexpr uint32_t kFlagExport = 0x100;   // modeClass 256
inline constexpr uint32_t kFlagMatrix = 0x200;   // matrixMode 1
inline constexpr uint32_t kFlagVariant = 0x400;  // modeVariant non-zero

// A read-only view of one typed table whose bounds have been checked against its buffer.
class TypedView {
 public:
  // The table at the start of bytes, or nothing when its header does not fit.
  static std::optional<TypedView> at(std::span<const uint8_t> bytes);
  // The table `name` of `entries` entries at the start of bytes whose entries 1 to 3 are tables:
  // those three, or nothing.
  static std::optional<std::array<TypedView, 3>> withThreeTables(std::span<const uint8_t> bytes, const char* name,
                                                                 uint32_t entries);

  struct Array {
    const uint8_t* data;
    uint32_t descriptor;
    uint32_t count;
    uint32_t width;
    bool isSigned;
    int32_t element(uint32_t i) const;  // width 1 or 2 only
  };

  uint32_t count() const { return m_count; }
  uint32_t totalSize() const { return uint32_t(m_bytes.size()); }
  uint32_t flags() const { return loadLe32(m_bytes.data() + 12); }
  uint32_t descriptor(uint32_t i) const { return loadLe32(m_bytes.data() + 16 + 8 * i); }
  uint32_t value(uint32_t i) const { return loadLe32(m_bytes.data() + 20 + 8 * i); }
  std::span<const uint8_t> bytes() const { return m_bytes; }
  // Entry i is a name entry naming `name`.
  bool nameIs(uint32_t i, const char* name) const;
  std::optional<uint32_t> inlineValue(uint32_t i) const;
  std::optional<TypedView> nested(uint32_t i) const;
  std::optional<Array> array(uint32_t i) const;
  // Magic, entry count and name entry 0.
  bool is(const char* name, uint32_t entries) const { return m_count == entries && nameIs(0, name); }

 private:
  explicit TypedView(std::span<const uint8_t> b, uint32_t n) : m_bytes(b), m_count(n) {}
  std::span<const uint8_t> m_bytes;
  uint32_t m_count;
};

// Restores a scrambled table body in place; the inverse is the table writer's business.
void restoreBody(uint8_t* body, size_t length);
// Checks a typed table in a mutable block (restoring scrambled tables on the way); kBad on
// any broken entry.
int16_t checkTypedTable(std::span<uint8_t> table);
// Reads "DLHT" item `number` of the settings' table file into block; typed tables are checked,
// older layouts accepted unchecked. On failure the block is empty.
int16_t readHalftoneItem(const PrintModeSettings& settings, uint16_t number, Block& block);
bool isTyped(std::span<const uint8_t> bytes);
// Loads the mode's tone-curve set (older layouts are converted).
int16_t loadToneCurves(const PrintModeSettings& settings, uint32_t number, Block& out);
// Loads a plane's method table (number 0: no table; older layouts are converted).
int16_t loadPlaneTable(const PrintModeSettings& settings, uint32_t number, Block& out);

struct MethodInitParams {
  uint32_t plane = 0;
  uint32_t planeCount = 0;
  uint32_t slot = 0;
  int32_t inputResolutionX = 0, inputResolutionY = 0, outputResolutionX = 0, outputResolutionY = 0;
  uint32_t outputBits = 0;
  uint32_t levelCount = 0;
  uint32_t flags = 0;
  int32_t maxLineWidth = 0;
  uint32_t lineWrap = 0;
  const uint8_t* methodExtension = nullptr;
  std::span<const uint8_t> toneCurves;  // empty: none
  std::span<const uint8_t> planeTable;  // empty: none
  const void* stateSlots = nullptr;
  uint32_t reserved[10] = {};
};

struct ComponentLineParams {
  const uint8_t* firstInput = nullptr;
  uint8_t* output = nullptr;
  int32_t* pixelCount = nullptr;
  int32_t* start = nullptr;
  uint32_t lineNumber = 0;
  uint32_t bytesPerPixel = 0;
  uint32_t reserved[10] = {};
};

// A method's state lives in the plane's Block; the method object itself is owned through it.
class MethodState {
 public:
  virtual ~MethodState() = default;
  virtual int16_t binarize(const uint8_t* source, uint8_t* output, int32_t count, int32_t position, uint16_t line,
                           uint16_t stride) {
    (void)source, (void)output, (void)count, (void)position, (void)line, (void)stride;
    return kBad;
  }
  virtual int16_t componentBinarize(ComponentLineParams pair[2]) {
    (void)pair;
    return kBad;
  }
  // Copies the exported matrix table into block (dither method only).
  virtual int16_t getMatrix(uint8_t* block) {
    (void)block;
    return kBad;
  }
};

// The state slot of a plane: the method's state object, or empty.
using StateSlot = std::unique_ptr<MethodState>;

struct MethodOps {
  uint32_t kind;  // 0 per plane, 1 component
  // init: 0 with *state set, kNoState, a negative status or a positive matrix size.
  int32_t (*init)(const MethodInitParams& params, StateSlot& state);
  bool binarize;
  bool close;
  bool matrixGetter;
  int32_t (*componentInit)(const MethodInitParams pair[2], StateSlot& state);
  bool componentBinarize;
};

int32_t ditherInit(const MethodInitParams& params, StateSlot& state);
int32_t tableDiffusionInit(const MethodInitParams& params, StateSlot& state);
int32_t historyDiffusionInit(const MethodInitParams& params, StateSlot& state);
int32_t fixedDiffusionInit(const MethodInitParams& params, StateSlot& state);
int32_t componentInit(const MethodInitParams pair[2], StateSlot& state);

// Method code to slot, or -1 when refused.
int methodSlot(uint32_t code);
const MethodOps& methodOps(int slot);

// Shared helpers.
int16_t levelCheck(uint32_t outputBits, uint32_t levelCount);
int resolutionRelation(const MethodInitParams& p);
int32_t lineWrapValue(const MethodInitParams& p);
int16_t scaleCurve(int32_t curve[256], int s);
// Copies the 256 values of the plane's curve out of the mode's "HTTCS000" table.
int16_t findToneCurve(std::span<const uint8_t> curves, uint32_t plane, int16_t out[256]);
// The inverted error line restart rule shared by every error diffusion.
inline bool keepsErrorLine(uint32_t line, uint32_t last, int32_t wrap) {
  if (line == last + 1)
    return true;
  if (wrap == -1)
    return true;
  return wrap != 0 && last + 1 == uint32_t(wrap) && line == 0;
}

// Calls kernel with the output depth (1, 2 or 4 bits) and the scan direction as constants, so
// that each pairing runs its own instance of the kernel.
template <class Kernel>
void withDepthAndDirection(int bits, bool forward, Kernel&& kernel) {
  auto inDirection = [&](auto depth) {
    if (forward)
      kernel(depth, std::true_type{});
    else
      kernel(depth, std::false_type{});
  };
  switch (bits) {
    case 1:
      inDirection(std::integral_constant<int, 1>{});
      break;
    case 2:
      inDirection(std::integral_constant<int, 2>{});
      break;
    default:
      inDirection(std::integral_constant<int, 4>{});
      break;
  }
}

// The part every single-plane serpentine error diffusion shares: its error line (two guard
// entries at each end), the rule that restarts that line, and the choice of the loop for the
// output bits and the line's direction. Derived gives bool forward(line) and
// run<Bits, Forward>(source, output, count, position, line, stride).
template <class Derived>
class LineDiffusionState : public MethodState {
 public:
  int bits = 1;  // output bits per input pixel of the chosen loop
  uint32_t lineLength = 0;
  int32_t wrap = 0;
  uint32_t lastLine = 0;
  std::vector<int16_t> errors;

  int16_t binarize(const uint8_t* src, uint8_t* out, int32_t count, int32_t pos, uint16_t line,
                   uint16_t stride) override {
    if (!keepsErrorLine(line, lastLine, wrap))
      std::fill(errors.begin(), errors.end(), 0);
    if (count > 0) {
      Derived& d = static_cast<Derived&>(*this);
      const bool forward = d.forward(line);
      withDepthAndDirection(bits, forward, [&](auto depth, auto direction) {
        d.template run<decltype(depth)::value, decltype(direction)::value>(src, out, count, pos, line, stride);
      });
    }
    lastLine = line;
    return kOk;
  }

  // Makes the state of a plane with its error line sized for the plane's widest line and its
  // level count checked: kOk with st set, kNoMemory or kBad.
  static int16_t create(const MethodInitParams& p, std::unique_ptr<Derived>& st) {
    if (p.maxLineWidth < 0)
      return kBad;
    st.reset(new (std::nothrow) Derived);
    if (!st)
      return kNoMemory;
    try {
      st->errors.assign(size_t(p.maxLineWidth) + 4, 0);
    } catch (const std::bad_alloc&) {
      return kNoMemory;
    }
    st->lineLength = uint32_t(p.maxLineWidth) + 4;
    if (levelCheck(p.outputBits, p.levelCount) != kOk || p.levelCount < 2)
      return kBad;
    return kOk;
  }
};

// create() for a state that also takes the plane's tone curve into its `curve`: kBad without one.
template <class State>
int16_t createWithToneCurve(const MethodInitParams& p, std::unique_ptr<State>& st) {
  if (int16_t rc = State::create(p, st); rc != kOk)
    return rc;
  return findToneCurve(p.toneCurves, p.plane, st->curve) == kOk ? kOk : kBad;
}

// Quantiser table of the table-driven and history error diffusions, working indices -384..639.
struct QuantEntry {
  uint8_t pattern;
  int16_t value;
};
inline constexpr int kQuantLow = -384;
inline constexpr int kQuantSize = 1024;
void buildQuantiser(QuantEntry q[kQuantSize], uint32_t levels, uint32_t bits);
void buildTwoDotQuantiser(QuantEntry q[kQuantSize], bool firstDot);
// Builds the quantiser a plane's parameters call for and sets bits to the output bits of the
// loop that uses it: the level quantiser at equal resolutions (kBad unless 1, 2 or 4 output
// bits), the two-dot one otherwise.
int16_t chooseQuantiser(const MethodInitParams& p, QuantEntry q[kQuantSize], int& bits);

// A quantiser of two entries: working indices below `boundary` (counted from kQuantLow) give
// `low`, the others `high`. For a working value i and threshold offset t, the index
// clamp(i - t - kQuantLow, 0, kQuantSize - 1) reaches the high entry exactly when
// i >= t + boundary, so the diffusions decide it with one comparison rather than a table load
// on the chain from one pixel's error to the next pixel's decision.
struct TwoLevelQuantiser {
  int32_t boundary;
  QuantEntry low, high;
  // The bound on i for a zero input, whose index is fixed at -kQuantLow: below every i or above.
  int32_t zeroBound() const { return boundary <= 0 ? INT32_MIN : INT32_MAX; }
};
// The two-entry form of a quantiser, or nothing when it has more entries.
std::optional<TwoLevelQuantiser> twoLevelForm(const QuantEntry q[kQuantSize]);

// For the tests: while set, the diffusions initialised keep to their table kernels, against
// which the faster kernels for two-level quantisers and separable pair tables are compared.
void keepTableKernels(bool on);
bool tableKernelsKept();

// Readers of the nested tables used by the table-driven and component error diffusions.
struct LevelRecord {
  int8_t thresholdOffset;
  uint8_t w[4];
};
struct Noise8 {
  uint32_t w = 0, h = 0;
  Block bytes;
  // The signed noise of a line: the rows repeat every h lines.
  const int8_t* row(uint32_t line) const { return reinterpret_cast<const int8_t*>(bytes.data()) + (line % h) * w; }
};
int16_t readNoise8(const TypedView& t, Noise8& out);
int16_t readCoefficients(const TypedView& t, int16_t& s, int16_t& mask, LevelRecord rec[256]);
int16_t readThresholdOffsets(const TypedView& t, LevelRecord rec[256]);
int16_t readLevelValues(const TypedView& t, uint32_t& value, int16_t elements[65], uint32_t& count);

// Direction rows of the history and fixed-weight diffusions (1 left to right).
extern const uint8_t kDirectionRows[4][4];

// Writes pixels of `bits` bits into an MSB-first line, keeping the bits of untouched pixels.
template <int Bits>
struct PixelWriter {
  uint8_t* out;
  int32_t index = -1;
  uint8_t acc = 0, mask = 0;
  explicit PixelWriter(uint8_t* o) : out(o) {}
  void put(int32_t pixel, uint32_t value) {
    int32_t byte = int32_t((int64_t(pixel) * Bits) >> 3);
    if (byte != index) {
      flush();
      index = byte;
    }
    int shift = 8 - Bits - int((pixel * Bits) & 7);
    uint8_t m = uint8_t(((1u << Bits) - 1) << shift);
    acc = uint8_t((acc & ~m) | ((value << shift) & m));
    mask |= m;
  }
  void flush() {
    if (index >= 0)
      out[index] = mask == 0xff ? acc : uint8_t((out[index] & ~mask) | acc);
    acc = mask = 0;
    index = -1;
  }
};

// Writes consecutive pixels from a start pixel, stepping right (Forward) or left, into an
// MSB-first line; the partial bytes at both ends keep the bits of other pixels.
template <int Bits, bool Forward>
struct LineWriter {
  uint8_t* out;
  int32_t index;
  int shift;
  uint32_t acc = 0, mask = 0;
  LineWriter(uint8_t* o, int32_t pixel)
      : out(o), index(int32_t((int64_t(pixel) * Bits) >> 3)), shift(8 - Bits - int((pixel * Bits) & 7)) {}
  void put(uint32_t value) {
    acc |= value << shift;
    mask |= ((1u << Bits) - 1) << shift;
    if (Forward) {
      shift -= Bits;
      if (shift < 0) {
        store();
        ++index;
        shift = 8 - Bits;
      }
    } else {
      shift += Bits;
      if (shift > 8 - Bits) {
        store();
        --index;
        shift = 0;
      }
    }
  }
  void store() {
    out[index] = mask == 0xff ? uint8_t(acc) : uint8_t((out[index] & ~mask) | acc);
    acc = mask = 0;
  }
  void flush() {
    if (mask)
      store();
  }
};

// Branch-free selects for the error diffusions, whose decisions follow the dots and cannot be
// predicted: the compiler turns some selects of a kernel into branches, which then miss on
// every other pixel. For 32- and 64-bit values and pointers:
// pickIf(c, x, y)            c != 0 ? x : y
// pickIfNotNegative(c, x, y) c >= 0 ? x : y
// pickIfAbove(a, b, x, y)    a > b ? x : y, for pointers into one array
// pickIfBelow(a, b, x, y)    a < b ? x : y, for pointers into one array
#if defined(__x86_64__)
#define SV_PICK(test, cmov, left, right, picked, kept)  \
  asm(test " %[r], %[l]\n\t" cmov " %[p], %[k]"         \
      : [k] "+r"(kept)                                  \
      : [l] "r"(left), [r] "rm"(right), [p] "r"(picked) \
      : "cc")
template <class T>
inline T pickIf(int32_t c, T x, T y) {
  SV_PICK("testl", "cmovne", c, c, x, y);
  return y;
}
template <class T>
inline T pickIfNotNegative(int32_t c, T x, T y) {
  SV_PICK("testl", "cmovns", c, c, x, y);
  return y;
}
template <class T>
inline const T* pickIfAbove(const T* a, const T* b, const T* x, const T* y) {
  SV_PICK("cmpq", "cmova", a, b, x, y);
  return y;
}
// Two selects on one sign, c >= 0 ? x : y into y and u >= 0 ? v : w into w, with one test; the
// values picked may come straight from memory.
template <class T, class U>
inline void pickBothIfNotNegative(int32_t c, T x, T& y, U v, U& w) {
  asm("testl %[c], %[c]\n\tcmovns %[x], %[y]\n\tcmovns %[v], %[w]"
      : [y] "+r"(y), [w] "+r"(w)
      : [c] "r"(c), [x] "rm"(x), [v] "rm"(v)
      : "cc");
}
template <class T>
inline const T* pickIfBelow(const T* a, const T* b, const T* x, const T* y) {
  SV_PICK("cmpq", "cmovb", a, b, x, y);
  return y;
}
#undef SV_PICK
#else
template <class T>
inline T pickIf(int32_t c, T x, T y) {
  return c != 0 ? x : y;
}
template <class T>
inline T pickIfNotNegative(int32_t c, T x, T y) {
  return c >= 0 ? x : y;
}
template <class T>
inline const T* pickIfAbove(const T* a, const T* b, const T* x, const T* y) {
  return a > b ? x : y;
}
template <class T, class U>
inline void pickBothIfNotNegative(int32_t c, T x, T& y, U v, U& w) {
  y = c >= 0 ? x : y;
  w = c >= 0 ? v : w;
}
template <class T>
inline const T* pickIfBelow(const T* a, const T* b, const T* x, const T* y) {
  return a < b ? x : y;
}
#endif

#define SV_INLINE __attribute__((always_inline))

// Walks the bytes of a span of `count` pixels from pixel `start`, stepping right (Forward) or
// left, PerByte pixels a byte: partial(from, n) for the n pixels before the first whole byte in
// scan order and for those after the last, wholeByte(index) for each whole byte between.
template <int32_t PerByte, bool Forward, class Partial, class Whole>
SV_INLINE inline void walkSpanBytes(int32_t start, int32_t count, Partial&& partial, Whole&& wholeByte) {
  constexpr int dir = Forward ? 1 : -1;
  const int32_t head = std::min(Forward ? (PerByte - start % PerByte) % PerByte : (start + 1) % PerByte, count);
  partial(start, head);
  const int32_t whole = (count - head) / PerByte;
  int32_t byte = (start + dir * head) / PerByte;
  for (int32_t k = 0; k < whole; ++k, byte += dir)
    wholeByte(byte);
  const int32_t done = head + whole * PerByte;
  partial(start + dir * done, count - done);
}

// Runs `count` pixels of one line from pixel `start`, stepping right (Forward) or left; pixel()
// works out the next pixel in that order and returns its output bits. Whole output bytes are
// gathered in a register and stored once; only the partial bytes at the ends go through the line
// writer, which keeps the bits of other pixels.
template <int Bits, bool Forward, class Pixel>
SV_INLINE inline void gatherLine(uint8_t* out, int32_t start, int32_t count, Pixel&& pixel) {
  constexpr int32_t kPerByte = 8 / Bits;
  auto partial = [&](int32_t from, int32_t n) SV_INLINE {
    LineWriter<Bits, Forward> w(out, from);
    for (int32_t i = 0; i < n; ++i)
      w.put(pixel());
    w.flush();
  };
  walkSpanBytes<kPerByte, Forward>(start, count, partial, [&](int32_t byte) SV_INLINE {
    uint32_t acc = 0;
#pragma GCC unroll 8
    for (int32_t i = 0; i < kPerByte; ++i)
      acc |= pixel() << (Forward ? 8 - Bits * (i + 1) : Bits * i);
    out[byte] = uint8_t(acc);
  });
}

// gatherLine for one output bit from decisions: pixel() returns a value whose sign bit is clear
// for a dot. The decisions of a byte go into a register in scan order, one shift and add each,
// and a byte scanned right to left is turned around once it is whole.
inline constexpr std::array<uint8_t, 256> kReversedBits = [] {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v)
    for (int b = 0; b < 8; ++b)
      if (v & (1 << b))
        t[size_t(v)] = uint8_t(t[size_t(v)] | (0x80 >> b));
  return t;
}();
// With signsOfByte(), the kernel's own register of the last eight signs (1: no dot) gives each
// whole byte instead.
template <bool Forward, class Pixel, class Signs>
SV_INLINE inline void gatherDecisions(uint8_t* out, int32_t start, int32_t count, Pixel&& pixel, Signs&& signsOfByte) {
  auto partial = [&](int32_t from, int32_t n) SV_INLINE {
    LineWriter<1, Forward> w(out, from);
    for (int32_t i = 0; i < n; ++i)
      w.put(~uint32_t(pixel()) >> 31);
    w.flush();
  };
  walkSpanBytes<8, Forward>(start, count, partial, [&](int32_t byte) SV_INLINE {
#pragma GCC unroll 8
    for (int32_t i = 0; i < 8; ++i)
      pixel();
    const uint32_t acc = signsOfByte();
    out[byte] = Forward ? uint8_t(~acc) : kReversedBits[~acc & 0xff];
  });
}
// Without a register of its own, the kernel's signs are gathered here, shifted in one by one.
template <bool Forward, class Pixel>
SV_INLINE inline void gatherDecisions(uint8_t* out, int32_t start, int32_t count, Pixel&& pixel) {
  uint32_t signs = 0;  // 1 for no dot; bits older than the byte fall out of its eight
  gatherDecisions<Forward>(
      out, start, count,
      [&]() SV_INLINE {
        const auto decision = pixel();
        signs = 2 * signs + (uint32_t(decision) >> 31);
        return decision;
      },
      [&]() SV_INLINE { return signs; });
}

// gatherLine for two lines at once: pixel(first, second) works out the next pixel of both.
template <int Bits, bool Forward, class Pixel>
SV_INLINE inline void gatherPair(uint8_t* out0, uint8_t* out1, int32_t start, int32_t count, Pixel&& pixel) {
  constexpr int32_t kPerByte = 8 / Bits;
  auto partial = [&](int32_t from, int32_t n) SV_INLINE {
    LineWriter<Bits, Forward> w0(out0, from), w1(out1, from);
    for (int32_t i = 0; i < n; ++i) {
      uint32_t a, b;
      pixel(a, b);
      w0.put(a);
      w1.put(b);
    }
    w0.flush();
    w1.flush();
  };
  walkSpanBytes<kPerByte, Forward>(start, count, partial, [&](int32_t byte) SV_INLINE {
    uint32_t acc0 = 0, acc1 = 0;
#pragma GCC unroll 8
    for (int32_t i = 0; i < kPerByte; ++i) {
      uint32_t a, b;
      pixel(a, b);
      const int shift = Forward ? 8 - Bits * (i + 1) : Bits * i;
      acc0 |= a << shift;
      acc1 |= b << shift;
    }
    out0[byte] = uint8_t(acc0);
    out1[byte] = uint8_t(acc1);
  });
}

// The dots of decisions (sign bit clear: a dot) as output pixels: one bit each, or highBits for a
// dot and 0 for none.
template <int Bits, bool Forward, class Pixel>
SV_INLINE inline void gatherDots(uint8_t* out, int32_t start, int32_t count, uint32_t highBits, Pixel&& pixel) {
  if constexpr (Bits == 1)
    gatherDecisions<Forward>(out, start, count, pixel);
  else
    gatherLine<Bits, Forward>(out, start, count, [&]() SV_INLINE { return highBits & ~uint32_t(pixel() >> 31); });
}

// What a plane's line leaves on the error line around its last pixel's entry: the two shares
// still pending behind it with the last error's w3 and w2 + w3 parts, and the carry ahead.
inline void finishErrorLine(int16_t* last, int dir, int32_t pending0, int32_t pending1, int32_t w2, int32_t w3,
                            int32_t E, int32_t r) {
  last[-dir] = int16_t(pending0 + w3 * E);
  last[0] = int16_t(pending1 + (w2 + w3) * E);
  last[dir] = int16_t(r);
}

// The shares of each pixel's error that a diffusion leaves on the error line behind it: the
// entry two pixels back takes w3 x E of this pixel, w2 x E of the one before and w1 x E of the
// one before that, all in 16-bit arithmetic. The weights of a record are laid out as
// {w3, w2, w1, 0}. With SSE2 the pending sums stay in a vector register and the products are
// formed there, off the integer units that carry the chain from one pixel's error to the next
// pixel's decision; 16-bit lanes wrap exactly as the 16-bit entries do.
struct ShareWeights {
  alignas(8) int16_t w[4];
};
inline ShareWeights shareWeights(int32_t w1, int32_t w2, int32_t w3) {
  return {{int16_t(w3), int16_t(w2), int16_t(w1), 0}};
}
#if defined(__SSE2__)
class ErrorShares {
 public:
  // Adds a pixel's shares and returns the entry finished by it (two pixels back).
  SV_INLINE int16_t add(const ShareWeights& w, int32_t error) {
    const __m128i e = _mm_shufflelo_epi16(_mm_cvtsi32_si128(error), 0);
    m_pending = _mm_add_epi16(m_pending, _mm_mullo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(w.w)), e));
    const int16_t done = int16_t(_mm_cvtsi128_si32(m_pending));
    m_pending = _mm_srli_si128(m_pending, 2);
    return done;
  }
  // The sums pending for the entries one (0) and zero (1) pixels back.
  int16_t pending(int i) const {
    return int16_t(i == 0 ? _mm_cvtsi128_si32(m_pending) : _mm_extract_epi16(m_pending, 1));
  }

 private:
  __m128i m_pending = _mm_setzero_si128();
};
#else
class ErrorShares {
 public:
  SV_INLINE int16_t add(const ShareWeights& w, int32_t error) {
    const int16_t done = int16_t(m_p1 + w.w[0] * error);
    m_p1 = int16_t(m_p2 + w.w[1] * error);
    m_p2 = int16_t(w.w[2] * error);
    return done;
  }
  int16_t pending(int i) const { return i == 0 ? m_p1 : m_p2; }

 private:
  int16_t m_p1 = 0, m_p2 = 0;
};
#endif

// Clears `count` pixels of `bits` bits from pixel `start`.
void clearPixels(uint8_t* out, uint32_t bits, int32_t start, int32_t count);

inline int16_t sat16(int32_t v) { return int16_t(v > 32767 ? 32767 : v < -32768 ? -32768 : v); }

}  // namespace ht
