// The command set of the device objects: INQUIRY and the ability page, the identity block,
// SCAN, end of scan, SET WINDOW with the window built from the scan settings, the READ loop,
// the buffer status and the tone tables.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

#include "device.h"
#include "plat/bytes.h"
#include "wia_properties.h"

namespace qxkawud {

using devintf::Direction;
namespace op = devintf::op;
namespace ab = devintf::ability;
namespace win = devintf::window;

namespace {

// The film adapter's horizontal and vertical size as the model's root item publishes them (their
// nominal values); nothing for a model without a film unit.
std::optional<std::pair<uint32_t, uint32_t>> filmAdapterSize(WiaModel model) {
  // -1 marks a size that was not found. Both must be present: a table with one of them counts as
  // having no film unit.
  int32_t horizontal = -1, vertical = -1;
  for (const plat::wia::PropEntry& e : rootPropertyTable(model)) {
    const int32_t* v = std::get_if<int32_t>(&e.value);
    if (v && e.id == wiaprop::kHorizontalFilmAdapterSize)
      horizontal = *v;
    else if (v && e.id == wiaprop::kVerticalFilmAdapterSize)
      vertical = *v;
  }
  if (horizontal < 0 || vertical < 0)
    return std::nullopt;
  return std::make_pair(uint32_t(horizontal), uint32_t(vertical));
}

// A READ that the transport keeps answering with no byte is given up after this many tries
// rather than repeated for ever.
constexpr int kEmptyReadLimit = 1000;

// Rounds up, so 5 by 2 gives 3. The 64-bit operands let callers multiply a size by the base
// resolution without overflow; a zero divisor gives 0.
uint32_t ceilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : uint32_t((a + b - 1) / b); }

}  // namespace

int WiaScannerDevice::GetAbilityPage(uint8_t* page) {
  if (!page)
    return setError(code::kBadArgument);
  std::memset(page, 0, ab::kSize);
  if (!command({{0, op::kInquiry}, {1, 0x01}, {2, ab::kPageCode}, {4, ab::kSize}}, 6, page, ab::kSize,
               Direction::FromDevice))
    return 0;
  // The page's big-endian fields are kept in host order.
  for (size_t at : {5, 7, 10, 12, 14, 16, 18})
    plat::storeLe16(page + at, plat::loadBe16(page + at));
  for (size_t at : {20, 24, 30, 34, 68})
    plat::storeLe32(page + at, plat::loadBe32(page + at));
  return 1;
}

int WiaScannerDevice::GetIdentity(uint8_t* buffer, uint32_t size) {
  if (!buffer || size < kIdentitySize)
    return setError(code::kBufferTooSmall);
  uint8_t inquiry[devintf::kInquirySize];
  uint8_t page[ab::kSize];
  if (!Inquiry(inquiry) || !GetAbilityPage(page))
    return 0;
  devintf::writeIdentity(buffer, inquiry, plat::loadLe16(page + ab::kBaseX), false);
  return 1;
}

int WiaScannerDevice::EndScan() { return endScanUnlessDrained(Direction::FromDevice); }

int WiaScannerDevice::SetWindow(const ScanSettings* settings, uint32_t size) {
  if (!settings || size < sizeof(ScanSettings))
    return setError(code::kBadArgument);
  // Has to be cleared first: BuildWindow sets flag bits with OR and leaves the bytes it does not
  // use untouched.
  m_descriptor.fill(0);
  if (!BuildWindow(settings, m_descriptor.data()))
    return 0;
  uint8_t page[ab::kSize];
  if (!GetAbilityPage(page))
    return 0;
  // The transfer is the descriptor preceded by 8 header bytes: a descriptor length of 64 gives 72.
  const uint8_t n = uint8_t(page[ab::kWindowDescriptorLength] + 8);
  return command({{0, op::kSetWindow}, {8, n}}, 10, m_descriptor.data(), n, Direction::ToDevice);
}

// Repeats READ until the buffer is full or the transport ends it. With length 1000 and answers of
// 600 and 400, done becomes 600, the second read is placed at buffer + 600, and count ends as
// 1000. On failure count still tells how much was received.
int WiaScannerDevice::ReadData(uint8_t* buffer, uint32_t length, uint32_t* count) {
  if (!buffer || !count)
    return setError(code::kBadArgument);
  *count = 0;
  std::memset(buffer, 0xFF, length);
  uint32_t done = 0;
  int empty = 0;
  for (;;) {
    const uint32_t rest = length - done;
    uint32_t t = 0;
    const int ok =
        command({{0, op::kRead}, {6, uint8_t(length >> 16)}, {7, uint8_t(length >> 8)}, {8, uint8_t(length)}}, 10,
                buffer + done, rest, Direction::FromDevice, &t);
    // A failed read ends the loop: the count says what came, never more.
    if (!ok) {
      *count = done + (t <= rest ? t : 0);
      return 0;
    }
    // This marker comes in the count of a successful command. It is tested before the range check,
    // which could otherwise take it for an oversized transfer.
    if (t == devintf::err::kEndOfData) {
      *count = length;  // the transport has no more data: the rest stays FFh
      return 1;
    }
    if (t > rest) {
      // A transport that claims more than it was given room for: the scan ends as failed.
      *count = done;
      return setError(plat::err::kInvalidData);
    }
    // A zero-length request does not count as empty; it falls through and succeeds with count 0.
    if (t == 0 && rest > 0) {
      // The counter is not reset by a read that brings data, so the limit applies to the whole
      // call.
      if (++empty == kEmptyReadLimit) {
        *count = done;
        return setError(devintf::err::kTimeOut);
      }
      continue;
    }
    if (t < rest) {
      done += t;
      continue;
    }
    *count = done + t;
    return 1;
  }
}

int WiaScannerDevice::SendToneTable(uint8_t channel, const uint8_t* table, uint32_t size) {
  return sendToneCommand(op::kSend, channel, table, size);
}

int WiaScannerDevice::SendToneTable2(uint8_t channel, const uint8_t* table, uint32_t size) {
  return sendToneCommand(op::kSendTone2, channel, table, size);
}

int WiaScannerDevice::BuildWindow(const ScanSettings* s, uint8_t* d) {
  if (!s || !d)
    return setError(code::kBadArgument);
  m_lastError = 0;
  uint8_t page[ab::kSize];
  if (!GetAbilityPage(page))
    return 0;
  const uint32_t bx = plat::loadLe16(page + ab::kBaseX), by = plat::loadLe16(page + ab::kBaseY);
  if (s->resolutionX == 0 || s->resolutionY == 0 || bx == 0 || by == 0)
    return setError(code::kBadArgument);
  uint32_t x = uint32_t(s->offsetX) * bx / s->resolutionX;
  uint32_t y = uint32_t(s->offsetY) * by / s->resolutionY;
  uint32_t h = ceilDiv(uint64_t(s->height) * by, s->resolutionY);
  const uint32_t w0 = s->depth == 1 ? (uint32_t(s->width) + 7) / 8 * 8 : s->width;
  uint32_t w = ceilDiv(uint64_t(w0) * bx, s->resolutionX);
  uint8_t brightness = 0, threshold = 0, contrast = 0, composition = 0, bits = 0;
  switch (s->dataType) {
    case kColour:
      composition = win::kColour;
      brightness = s->brightness;
      threshold = 0x80;
      contrast = s->contrast;
      bits = s->depth == 48 ? 12 : uint8_t(s->depth / 3);
      break;
    case kGrey:
      composition = win::kGrey;
      brightness = s->brightness;
      threshold = 0x80;
      contrast = s->contrast;
      bits = s->depth == 16 ? 12 : s->depth;
      break;
    case kBinary: {
      if (s->halftone == 0) {
        composition = win::kLineArt;
        threshold = uint8_t(255 - s->brightness);
        if (threshold == 0 && s->firstFlag == 0)
          threshold = 1;
      } else {
        composition = win::kHalftone;
        threshold = 0x80;
      }
      const uint32_t m = plat::loadLe32(page + ab::kMaxWidth);
      if (x + w > m)
        win::centreOverflow(x, w, x + w - m);
      if (s->depth == 1)
        w = uint32_t(std::floor((w / 8) * double(s->resolutionX) / bx)) * bx * 8 / s->resolutionX;
      else
        w = ((s->resolutionX * w / bx) * bx) / s->resolutionX;
      brightness = s->brightness;
      contrast = s->contrast;
      bits = s->depth;
      break;
    }
    default:
      break;
  }
  uint32_t sizeByte = bx;
  if (s->feederInUse || s->lightPath) {
    uint32_t mw = plat::loadLe32(page + ab::kFeederWidth), ml = plat::loadLe32(page + ab::kFeederLength);
    if (!s->feederInUse) {
      const auto film = filmAdapterSize(m_model);
      if (!film)
        return setError(code::kWindowHorizontal);  // a model without a film unit has nothing to scan within
      mw = film->first;
      ml = film->second;
      sizeByte = film->first;
    }
    if (const uint32_t fail = win::fitArea(x, y, w, h, mw, ml, true); fail != 0)
      return setError(fail);
  } else {
    const uint32_t mw = plat::loadLe32(page + ab::kMaxWidth), ml = plat::loadLe32(page + ab::kMaxLength);
    if (const uint32_t fail = win::fitArea(x, y, w, h, mw, ml, false); fail != 0)
      return setError(fail);
  }
  win::writeArea(d, page,
                 {s->resolutionX, s->resolutionY, x, y, w, h, brightness, threshold, contrast, composition, bits});
  d[35] = uint8_t(sizeByte >> 8);
  d[36] = s->halftone;
  d[37] = s->photometric == 1 ? 0x00 : 0x80;
  if (s->mirror)
    d[50] |= 0x04;
  if (s->secondFlag)
    d[50] |= 0x08;
  if (s->firstFlag)
    d[50] |= 0x01;
  d[54] = 2;
  m_readDelay = s->readDelay;
  return 1;
}

}  // namespace qxkawud
