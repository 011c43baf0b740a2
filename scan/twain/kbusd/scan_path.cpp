// The scan side of the driver object: the scan parameter record into a SET WINDOW (with the
// family's vendor mode page), the image information, and the first-pass prefetch that fetches
// the whole image once into memory or a temporary file while readers poll it.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/mapped_memory.h"
#include "plat/sync.h"
#include "usd_device.h"

namespace kbusd {

using namespace plat::com;
namespace op = devintf::op;
namespace win = devintf::window;
namespace ab = devintf::ability;
using devintf::Direction;

namespace {

// Upper bound for one read of the prefetch thread; smaller images use an eighth of their size
// instead.
constexpr uint32_t kMaxChunk = 32768;
// How long ReadImageData sleeps before it answers that the wanted bytes have not arrived yet,
// which paces a polling caller.
constexpr uint32_t kPollMs = 100;
constexpr uint32_t kStopWaitMs = 30000;
constexpr char kPrefetchFile[] = "Pass1.dat";

// Shared by every device object of the process. While they are empty, the real figures of the
// machine are asked for at each use.
std::optional<uint64_t> g_memoryRoom, g_diskRoom;

uint64_t freeMemory() { return g_memoryRoom ? *g_memoryRoom : plat::availablePhysicalMemory(); }

// A missing temporary folder or an unreadable free space counts as 0, and ReadImageData then
// refuses the image, since 0 is not more than any total.
uint64_t freeDisk() {
  if (g_diskRoom)
    return *g_diskRoom;
  auto folder = plat::files::tempFolder();
  if (!folder)
    return 0;
  auto space = plat::files::freeSpace(*folder);
  return space ? space->availableToCaller : 0;
}

// Division rounded up: 60600 / 400 = 151.5 gives 152. A divisor of 0 gives 0 instead of a fault.
uint32_t ceilDiv(uint64_t a, uint64_t b) { return b == 0 ? 0 : uint32_t((a + b - 1) / b); }

}  // namespace

// The buffer of the first pass: a memory block, or the temporary file when the image is larger
// than the free memory. The thread only raises `fetched`, readers only raise `delivered`.
struct UsdDevice::Prefetch {
  // Set before the thread starts and left unchanged afterwards, so both threads read it without an
  // atomic.
  uint32_t total = 0;
  // `fetched` is stored after the bytes are in place, so a reader that sees the new count may read
  // everything below it.
  std::atomic<uint32_t> delivered{0}, fetched{0};
  // One of `memory` and `file` holds the image. write and read test the memory block first and
  // fall back to the file.
  plat::MappedMemory memory;
  plat::files::File file;
  // Kept because the file has to be removed by name after its handle is closed.
  std::filesystem::path filePath;
  plat::Handle thread;
  plat::Handle stop;

  bool write(uint32_t at, const uint8_t* data, uint32_t n) {
    if (memory) {
      std::memcpy(memory.data() + at, data, n);
      return true;
    }
    return bool(file.writeAt(at, std::span<const uint8_t>(data, n)));
  }
  // A short read from the file counts as a failure, so the caller gets either all n bytes or
  // false.
  bool read(uint32_t at, uint8_t* out, uint32_t n) {
    if (memory) {
      std::memcpy(out, memory.data() + at, n);
      return true;
    }
    auto r = file.readAt(at, std::span<uint8_t>(out, n));
    return r && *r == n;
  }
};

UsdDevice::UsdDevice(IUnknown* outer) : StillDevice(outer) {}

UsdDevice::~UsdDevice() { stopPrefetch(); }

// Two zeros bring back the machine's real figures. If just one is zero it is taken literally: no
// free memory, for example, forces the temporary file.
void UsdDevice::setRoomForTesting(uint64_t memory, uint64_t disk) {
  if (memory == 0 && disk == 0) {
    g_memoryRoom.reset();
    g_diskRoom.reset();
    return;
  }
  g_memoryRoom = memory;
  g_diskRoom = disk;
}

int UsdDevice::BuildWindow(const uint8_t* rec, uint8_t* w) {
  if (!rec || !w) {
    m_lastError = code::kBadArgument;
    return 0;
  }
  uint8_t page[ab::kSize] = {};
  if (!GetAbilityPage(page))
    return 0;
  const uint32_t bx = plat::loadBe16(page + ab::kBaseX), by = plat::loadBe16(page + ab::kBaseY);
  const uint32_t maxW = plat::loadBe32(page + ab::kMaxWidth), maxL = plat::loadBe32(page + ab::kMaxLength);
  const uint32_t adfW = plat::loadBe32(page + ab::kFeederWidth), adfL = plat::loadBe32(page + ab::kFeederLength);
  const uint32_t rx = plat::loadLe16(rec + scanrec::kResX), ry = plat::loadLe16(rec + scanrec::kResY);
  if (rx == 0 || ry == 0) {
    m_lastError = code::kBadArgument;
    return 0;
  }
  const uint8_t type = rec[scanrec::kImageType], bits = rec[scanrec::kBits];
  uint32_t x0 = uint32_t(uint64_t(plat::loadLe16(rec + scanrec::kX)) * bx / rx);
  uint32_t y0 = uint32_t(uint64_t(plat::loadLe16(rec + scanrec::kY)) * by / ry);
  uint32_t h = ceilDiv(uint64_t(plat::loadLe16(rec + scanrec::kHeight)) * by, ry);
  uint32_t width = plat::loadLe16(rec + scanrec::kWidth);
  if (bits == 1)
    width = (width + 7) / 8 * 8;
  uint32_t wd = ceilDiv(uint64_t(width) * bx, rx);

  uint8_t composition = 0, threshold = 128, brightness = 128, contrast = 128, windowBits = bits;
  const bool halftone = rec[scanrec::kHalftone] != 0;
  switch (type) {
    case 1: {
      if (halftone) {
        composition = win::kHalftone;
      } else {
        composition = win::kLineArt;
        threshold = rec[scanrec::kThreshold];
        if (threshold == 0 && !rec[scanrec::kOption1])
          threshold = 1;
      }
      if (x0 + wd >= maxW)
        win::centreOverflow(x0, wd, x0 + wd - maxW);
      brightness = uint8_t(rec[scanrec::kBrightness] * 255u / 100u);
      contrast = uint8_t(rec[scanrec::kContrast] * 255u / 100u);
      break;
    }
    case 2:
      composition = win::kGrey;
      windowBits = bits == 16 ? 12 : bits;
      break;
    case 3:
      composition = win::kColour;
      windowBits = bits == 48 ? 12 : uint8_t(bits / 3);
      break;
    default:
      m_lastError = code::kBadArgument;
      return 0;
  }

  const bool adf = plat::loadLe32(rec + scanrec::kAdf) != 0, film = plat::loadLe32(rec + scanrec::kFilm) != 0;
  uint32_t limW = maxW, limL = maxL;
  if (adf) {
    limW = adfW;
    limL = adfL;
  } else if (film) {
    uint32_t v = 0;
    limW = GetCapabilityDefault(0x8077, &v) ? v : 0;
    limL = GetCapabilityDefault(0x8078, &v) ? v : 0;
  }
  const uint32_t fail = win::fitArea(x0, y0, wd, h, limW, limL, adf || film);
  if (fail != 0) {
    m_lastError = fail;
    return 0;
  }

  std::memset(w, 0, win::kSize);
  win::writeArea(w, page,
                 {uint16_t(rx), uint16_t(ry), x0, y0, wd, h, brightness, threshold, contrast, composition, windowBits});
  w[35] = rec[scanrec::kHalftone];  // halftone pattern
  if (rec[scanrec::kFlavour] != 1)
    w[37] |= 0x80;  // reversed image
  w[8 + 42] =
      uint8_t((rec[scanrec::kOption1] ? 1 : 0) | (rec[scanrec::kOption2] ? 4 : 0) | (rec[scanrec::kOption3] ? 8 : 0));
  w[8 + 46] = 2;
  m_readDelay = plat::loadLe32(rec + scanrec::kReadDelay);
  return 1;
}

// Building a window for this family also talks to the device: the mode page is sent after the
// common checks, so a refused record sends nothing.
int UsdDeviceKB::BuildWindow(const uint8_t* rec, uint8_t* w) {
  if (!UsdDevice::BuildWindow(rec, w))
    return 0;
  uint8_t mode[20] = {};
  mode[0] = 20;
  mode[4] = 32;
  mode[5] = 14;
  if (plat::loadLe32(rec + scanrec::kVendorMode) != 0)
    mode[19] = 8;
  if (!command({{0, op::kLightPath}, {1, 0x10}, {4, 20}}, 6, mode, 20, Direction::ToDevice))
    return 0;
  // These changes must follow the common part, which clears and fills the whole window. The
  // reversed-image bit in byte 37 is kept.
  w[35] = 0;
  w[37] |= 0x03;
  w[8 + 46] = 0;
  // Remembered only after the device has accepted the mode page.
  m_composition = w[win::kComposition];
  return 1;
}

int UsdDevice::SetWindowFromRecord(const uint8_t* rec, uint32_t size) {
  if (!rec || size < kScanParameterSize) {
    m_lastError = code::kBadArgument;
    return 0;
  }
  uint8_t w[win::kSize] = {};
  if (!BuildWindow(rec, w))
    return 0;
  uint8_t page[ab::kSize] = {};
  if (!GetAbilityPage(page))
    return 0;
  // The transfer is the descriptor plus the 8-byte header in front of it, so a page value of 64
  // sends 72 bytes.
  const uint32_t length = uint32_t(page[ab::kWindowDescriptorLength] | page[ab::kWindowDescriptorLength + 1] << 8) + 8;
  return command({{0, op::kSetWindow}, {8, uint8_t(length)}}, 10, w, length, Direction::ToDevice);
}

// Derives the image from the capability values. `out` is written at the very end, so a failure
// leaves it as it was.
int UsdDevice::GetImageInfo(uint8_t* out, uint32_t size) {
  if (!out || size < kImageInfoSize) {
    m_lastError = code::kBadArgument;
    return 0;
  }
  uint32_t f[4] = {}, xres = 0, yres = 0, dx = 0, dy = 0, pixelType = 0, pw = 0, ph = 0;
  if (!GetCapabilityFrame(0x1114, f) || !GetCapabilityCurrent(0x1118, &xres) || !GetCapabilityCurrent(0x1119, &yres) ||
      !GetCapabilityCurrent(0x0101, &pixelType) || xres == 0 || yres == 0) {
    m_lastError = code::kBadTable;
    return 0;
  }
  uint32_t left = f[0], top = f[1], right = f[2], bottom = f[3];
  // The frame counts pixels at the set resolution and is rescaled to the device's when both of its
  // values are known. From 400 to 600, a right edge of 101 becomes 152, rounded up, and a bottom
  // of 101 becomes 151.
  if (GetCapabilityCurrent(0x807F, &dx) && GetCapabilityCurrent(0x8080, &dy)) {
    left = uint32_t(uint64_t(left) * dx / xres);
    right = ceilDiv(uint64_t(right) * dx, xres);
    top = uint32_t(uint64_t(top) * dy / yres);
    bottom = uint32_t(uint64_t(bottom) * dy / yres);
  } else {
    // Both are assigned again because the first query may have filled dx before the second failed.
    dx = xres, dy = yres;
  }
  uint32_t bits = 0;
  if (!GetCapabilityCurrent(0x112B, &bits)) {
    if (pixelType > 2) {
      m_lastError = code::kBadArgument;
      return 0;
    }
    bits = pixelType == 0 ? 1 : pixelType == 1 ? 8 : 24;
  }
  (void)GetCapabilityCurrent(0x1111, &pw);
  (void)GetCapabilityCurrent(0x1112, &ph);
  // Rows are padded to 4 bytes: 637 pixels of 24 bits take 1911 bytes and give 1912.
  const uint32_t bytesPerLine = (bits * right + 31) / 8 / 4 * 4;
  std::memset(out, 0, kImageInfoSize);
  plat::storeLe32(out + imageinfo::kLeft, left);
  plat::storeLe32(out + imageinfo::kTop, top);
  plat::storeLe32(out + imageinfo::kRight, right);
  plat::storeLe32(out + imageinfo::kBottom, bottom);
  plat::storeLe32(out + imageinfo::kResX, dx);
  plat::storeLe32(out + imageinfo::kResY, dy);
  out[imageinfo::kPixelType] = uint8_t(pixelType);
  out[imageinfo::kBits] = uint8_t(bits);
  plat::storeLe32(out + imageinfo::kPhysicalWidth, pw);
  plat::storeLe32(out + imageinfo::kPhysicalHeight, ph);
  plat::storeLe32(out + imageinfo::kBytesPerLine, bytesPerLine);
  plat::storeLe32(out + imageinfo::kBytesPerLine2, bytesPerLine);
  return 1;
}

// Chooses the storage, then reads chunk by chunk until stopped. ReadImageData takes a finished
// thread as the end of the scan, so returning early is how a failure is reported.
uint32_t UsdDevice::PrefetchThreadBody() {
  Prefetch& p = *m_prefetch;
  const uint32_t total = p.total;
  // An image exactly as large as the free memory already goes to the file.
  if (uint64_t(total) >= freeMemory()) {
    auto folder = plat::files::tempFolder();
    if (folder) {
      auto file = plat::files::open(*folder / kPrefetchFile, plat::files::Access::ReadWrite, plat::files::Share::None,
                                    plat::files::Disposition::CreateAlways);
      if (file) {
        p.file = std::move(*file);
        p.filePath = *folder / kPrefetchFile;
      }
    }
    if (!p.file.valid()) {
      m_lastError = code::kNoRoom;
      return code::kNoRoom;
    }
  } else {
    p.memory = plat::MappedMemory(total);
    if (!p.memory) {
      m_lastError = code::kNoRoom;
      return code::kNoRoom;
    }
  }
  // 100000 bytes are read in chunks of 12500, 1000000 in chunks of 32768. Below 8 bytes the eighth
  // is 0 and the whole image is one chunk.
  uint32_t chunk = std::min(total / 8, kMaxChunk);
  if (chunk == 0)
    chunk = total;
  std::vector<uint8_t> bytes(chunk, 0xFF);
  // If the device runs out of data early, the part of the block that was never read is delivered
  // as 0xFF.
  if (p.memory)
    std::memset(p.memory.data(), 0xFF, total);
  for (;;) {
    const uint32_t fetched = p.fetched.load();
    // With everything fetched the thread stays alive until it is told to stop; if it returned
    // here, readers would lose the bytes they have not collected.
    if (fetched >= total) {
      (void)plat::waitForSingleObject(p.stop, plat::kInfinite);
      break;
    }
    // Polled without waiting, so a stop takes effect after at most one delay and one read.
    if (plat::waitForSingleObject(p.stop, 0) == plat::wait::kObject0)
      break;
    if (m_readDelay)
      plat::Clock::instance().sleep(m_readDelay);
    const uint32_t n = std::min(chunk, total - fetched);
    uint32_t got = 0;
    std::fill(bytes.begin(), bytes.begin() + n, 0xFF);
    if (!ReadData(bytes.data(), n, &got))
      break;
    // The end of data arrives in the count, so it has to be recognised before the count is limited
    // to n. Raising `fetched` to the total lets readers collect the rest.
    if (got == devintf::err::kEndOfData) {
      p.fetched = total;
      continue;
    }
    got = std::min(got, n);
    if (got != 0 && !p.write(fetched, bytes.data(), got)) {
      m_lastError = code::kNoRoom;
      break;
    }
    p.fetched = fetched + got;
  }
  return 0;
}

// Delivers all `wanted` bytes or none. A result of 1 with *delivered at 0 means not yet, so the
// caller asks again. The first call starts the thread.
int UsdDevice::ReadImageData(uint8_t* buffer, uint32_t wanted, uint32_t* delivered) {
  *delivered = 0;
  if (!m_prefetch || !m_prefetch->thread) {
    uint8_t status[devintf::kBufferStatusSize] = {};
    if (!GetBufferStatus(status, sizeof status))
      return 0;
    const uint32_t total = plat::loadBe32(status + 20);
    // Disk room is demanded even if the image will fit in memory, because the thread chooses the
    // storage later.
    if (freeDisk() <= total) {
      m_lastError = code::kNoRoom;
      return 0;
    }
    m_prefetch = std::make_unique<Prefetch>();
    m_prefetch->total = total;
    m_prefetch->stop = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
    if (m_prefetch->stop)
      m_prefetch->thread = plat::createThread([this] { return PrefetchThreadBody(); });
    // A failed event also ends up here, as no thread is created without one.
    if (!m_prefetch->thread) {
      m_prefetch.reset();
      m_lastError = code::kNoThread;
      return 0;
    }
  }
  Prefetch& p = *m_prefetch;
  if (plat::waitForSingleObject(p.thread, 0) == plat::wait::kObject0) {
    // EndScan sends commands that may change the last error, so the thread's own is saved first.
    // With none set, the caller is told the data has ended.
    const uint32_t keep = m_lastError;
    (void)EndScan();
    m_lastError = keep != 0 ? keep : devintf::err::kEndOfData;
    return 0;
  }
  const uint32_t delivered0 = p.delivered.load(), fetched = p.fetched.load();
  if (!buffer || (wanted > 0 && fetched - delivered0 < wanted)) {
    // While the caller waits, the first byte of its buffer carries the progress in percent: 12500
    // of 100000 gives 12.
    if (buffer && wanted > 0)
      buffer[0] = uint8_t(p.total == 0 ? 100 : uint64_t(fetched) * 100 / p.total);
    plat::Clock::instance().sleep(kPollMs);
    return 1;
  }
  if (!p.read(delivered0, buffer, wanted)) {
    m_lastError = code::kNoRoom;
    return 0;
  }
  p.delivered = delivered0 + wanted;
  *delivered = wanted;
  // EndScan frees the Prefetch, so `p` must not be used after this.
  if (p.delivered.load() >= p.total)
    (void)EndScan();
  return 1;
}

// Does nothing without a prefetch. The thread must have ended before the file and the buffer go,
// because it works on both.
void UsdDevice::stopPrefetch() {
  if (!m_prefetch)
    return;
  if (m_prefetch->thread) {
    (void)plat::setEvent(m_prefetch->stop);
    if (plat::waitForSingleObject(m_prefetch->thread, kStopWaitMs) != plat::wait::kObject0)
      (void)plat::waitForSingleObject(m_prefetch->thread, plat::kInfinite);  // a thread is never killed
  }
  if (m_prefetch->file.valid()) {
    // Closed first: the file was opened without sharing, and Windows does not remove it while that
    // handle is open.
    m_prefetch->file.close();
    (void)plat::files::remove(m_prefetch->filePath);  // the file lives only with the thread
  }
  m_prefetch.reset();
}

int UsdDevice::EndScan() {
  stopPrefetch();
  return endScanUnlessDrained(Direction::None);
}

}  // namespace kbusd
