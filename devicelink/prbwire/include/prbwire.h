// The port request block of the parallel-port driver (fields, codes, size rule), its in-process
// form with real buffer pointers, and the byte form in which it crosses from a user process to
// the kernel together with its transfer buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "plat/bytes.h"

namespace prbwire {

// The driver's device name as user mode opens it, and its one device-control request.
inline constexpr char kDeviceName[] = "\\\\.\\QRVPAR.SYS";
inline constexpr uint32_t kIoctlPrbRequest = 0x80000007;

// ---------------------------------------------------------------------------------------------
// Byte layout, little-endian, packed; the fields are read and written through plat/bytes.h.
//
// Header (36 bytes):
//   0  u8   service code (namespace service)
//   1  u8   request flags: 80h port index applies, 40h set with service 24, 01h port must be open
//   2  u16  status: 0 pending, 1 completed, 2 failed
//   4  u16  PRBERR of the failed service or transfer (namespace prberr)
//   6  u16  options (namespace option)
//   8  u16  port index, 0 for LPT1
//   10 u32  completion-routine word (driver; never called)
//   14 u32  request handle (driver)
//   18 u32  queue link (driver), cleared when a transfer service starts
//   22 u16  time-slice percentage, read only with option 0400h
//   24 u16  statistics: number of work passes
//   26 u16  statistics: average pass time
//   28 u16  number of transfer entries that follow
//   30 u16  index of the transfer in progress (driver)
//   32 u32  driver use
//   36      transfer entries, 36 bytes each
//
// Transfer entry (36 bytes):
//   0  u16  kind: 1 write, 2 read, 3 read the IEEE 1284 device id; services 8, 23 and 24 put
//           their selector here
//   2  u16  mode word: in, the IEEE 1284 modes excluded; out, the mode used
//   4  u16  status: 0 pending, 1 done, 2 failed
//   6  u16  PRBERR of this transfer
//   8  u16  error detail (driver)
//   10 u32  buffer address (see "Crossing to the kernel" below)
//   14 u32  length in bytes
//   18 u32  bytes done
//   22 u32  driver use (locked buffer address)
//   26 u32  driver use (start time in ms)
//   30 u16  time-out in units of 10 ms, 0 for the driver's default
//   32 u32  driver use (lock handle)
//
// Size rule: a block with n entries occupies 108 bytes when n is 0, 1 or 2, else 36 * (n + 1);
// the same size is the input length of the device-control request.
//
// Crossing to the kernel: a 32-bit address means nothing in another process, so the request
// carries the caller's transfer buffers with it. The request image is the block (prbSize(n)
// bytes, the request's input length) followed by the buffer area, in which every entry with a
// buffer has its own copy of that buffer, in entry order. The address field of such an entry
// holds the offset of its copy from the start of the image (always at least prbSize(n)); 0 means
// the entry has no buffer. The kernel works on the image in place and sends it back whole; the
// caller then takes the block's fields and copies each non-write buffer back into its own memory
// (write buffers, kind 1, are never written back, so they may be read-only). The address fields
// the kernel returns are not trusted: the caller finds each copy from its own layout.
// ---------------------------------------------------------------------------------------------

inline constexpr size_t kHeaderSize = 36;
inline constexpr size_t kEntrySize = 36;
// The room the QBRI layer allocates for every execute (6 entries, 252 bytes).
inline constexpr size_t kQbriEntries = 6;
// The largest request image either side builds or accepts.
inline constexpr size_t kMaxImageSize = 64u * 1024 * 1024;

constexpr size_t prbSize(size_t entries) { return entries <= 2 ? 108 : kEntrySize * (entries + 1); }

namespace header {
inline constexpr size_t kService = 0;
inline constexpr size_t kFlags = 1;
inline constexpr size_t kStatus = 2;
inline constexpr size_t kError = 4;
inline constexpr size_t kOptions = 6;
inline constexpr size_t kPort = 8;
inline constexpr size_t kCompletionWord = 10;
inline constexpr size_t kRequestHandle = 14;
inline constexpr size_t kQueueLink = 18;
inline constexpr size_t kSlicePercent = 22;
inline constexpr size_t kPasses = 24;
inline constexpr size_t kPassTime = 26;
inline constexpr size_t kCount = 28;
inline constexpr size_t kCurrent = 30;
inline constexpr size_t kDriverUse = 32;
}  // namespace header

namespace entry {
inline constexpr size_t kKind = 0;
inline constexpr size_t kMode = 2;
inline constexpr size_t kStatus = 4;
inline constexpr size_t kError = 6;
inline constexpr size_t kDetail = 8;
inline constexpr size_t kAddress = 10;
inline constexpr size_t kLength = 14;
inline constexpr size_t kBytesDone = 18;
inline constexpr size_t kDriverBuffer = 22;
inline constexpr size_t kDriverStart = 26;
inline constexpr size_t kTimeout = 30;
inline constexpr size_t kDriverLock = 32;
}  // namespace entry

// Service codes (header byte 0).
namespace service {
inline constexpr uint8_t kOpenPassThrough = 0;
inline constexpr uint8_t kClose = 1;
inline constexpr uint8_t kReset = 2;
inline constexpr uint8_t kTransfer = 3;
inline constexpr uint8_t kLock = 4;
inline constexpr uint8_t kUnlock = 5;
inline constexpr uint8_t kDiagSetBusy = 6;
inline constexpr uint8_t kDiagClearBusy = 7;
inline constexpr uint8_t kDiagInfo = 8;
inline constexpr uint8_t kVersion = 9;
inline constexpr uint8_t kDialogPoll = 10;
inline constexpr uint8_t kDialogResponse = 11;
inline constexpr uint8_t kReadTrapData = 12;
inline constexpr uint8_t kWriteTrapData = 13;
inline constexpr uint8_t kStartJob = 14;
inline constexpr uint8_t kEndJob = 15;
inline constexpr uint8_t kFlushJob = 16;
inline constexpr uint8_t kAbortJob = 17;
inline constexpr uint8_t kConfigTrap = 18;
inline constexpr uint8_t kOpen = 19;
inline constexpr uint8_t kSetPortModeMask = 23;
inline constexpr uint8_t kGetPortModeMask = 24;
}  // namespace service

// Request flags (header byte 1).
namespace flag {
inline constexpr uint8_t kPortIndexApplies = 0x80;
inline constexpr uint8_t kModeMaskQuery = 0x40;
inline constexpr uint8_t kPortMustBeOpen = 0x01;
}  // namespace flag

// Options word (header offset 6).
namespace option {
inline constexpr uint16_t kForeground = 0x0001;       // also: the QBRI layer's transfers
inline constexpr uint16_t kPassThroughOpen = 0x0002;  // set by the driver for service 0
inline constexpr uint16_t kPrivileged = 0x0004;       // the transport's reset request
inline constexpr uint16_t kSubmitted = 0x0008;        // set by the transport on every submission
inline constexpr uint16_t kQueueOnly = 0x0200;
inline constexpr uint16_t kSlicePercent = 0x0400;
inline constexpr uint16_t kAcquirePort = 0x1000;
inline constexpr uint16_t kStarted = 0x8000;  // set by the driver
}  // namespace option

// Status words of the header and of each entry.
namespace status {
inline constexpr uint16_t kPending = 0;
inline constexpr uint16_t kDone = 1;
inline constexpr uint16_t kFailed = 2;
}  // namespace status

// Transfer kinds and the selectors some services put into the kind word.
namespace kind {
inline constexpr uint16_t kWrite = 1;
inline constexpr uint16_t kRead = 2;
inline constexpr uint16_t kDeviceId = 3;
inline constexpr uint16_t kDiagPortBase = 0x0100;    // service 8: 0100h + port index
inline constexpr uint16_t kExcludedModesA = 0x8101;  // services 23, 24
inline constexpr uint16_t kExcludedModesB = 0x8102;
inline constexpr uint16_t kPortOptions = 0x8103;
inline constexpr uint16_t kPortCapabilities = 0xC100;  // service 24
inline constexpr uint16_t kUnavailableModes = 0xC103;  // service 24
}  // namespace kind

// PRBERR codes.
namespace prberr {
inline constexpr uint16_t kNone = 0;
inline constexpr uint16_t kNoMemory = 2;
inline constexpr uint16_t kNoSuchPort = 3;
inline constexpr uint16_t kPortNotOpen = 5;
inline constexpr uint16_t kBadArgument = 6;
inline constexpr uint16_t kHandshake = 7;
inline constexpr uint16_t kFlushedByReset = 10;
inline constexpr uint16_t kFlushedByModeChange = 12;
inline constexpr uint16_t kNotSupported = 13;
inline constexpr uint16_t kBadBuffer = 14;
inline constexpr uint16_t kUnexpectedState = 17;
inline constexpr uint16_t kKindNotSpecified = 18;
inline constexpr uint16_t kModeNotAvailable = 19;
inline constexpr uint16_t kNoBufferOrLength = 20;
inline constexpr uint16_t kTimeout = 21;
inline constexpr uint16_t kPortBusy = 22;
inline constexpr uint16_t kReverseOverflow = 23;
inline constexpr uint16_t kBadDiagArgument = 27;
inline constexpr uint16_t kTrapBusy = 28;
}  // namespace prberr

// ---------------------------------------------------------------------------------------------
// In-process form: the same fields in the same order, with a real pointer for the buffer.

struct Transfer {
  uint16_t kind = 0;
  uint16_t mode = 0;
  uint16_t status = 0;
  uint16_t error = 0;
  uint16_t detail = 0;
  uint8_t* buffer = nullptr;  // the caller's buffer; a write buffer is only read
  uint32_t length = 0;
  uint32_t bytesDone = 0;
  uint32_t driverBuffer = 0;
  uint32_t driverStart = 0;
  uint16_t timeout = 0;
  uint32_t driverLock = 0;
};

struct Prb {
  uint8_t service = 0;
  uint8_t flags = 0;
  uint16_t status = 0;
  uint16_t error = 0;
  uint16_t options = 0;
  uint16_t port = 0;
  uint32_t completionWord = 0;
  uint32_t requestHandle = 0;
  uint32_t queueLink = 0;
  uint16_t slicePercent = 0;
  uint16_t passes = 0;
  uint16_t passTime = 0;
  uint16_t current = 0;
  uint32_t driverUse = 0;
  std::vector<Transfer> transfers;  // header offset 28 is transfers.size()
};

// ---------------------------------------------------------------------------------------------
// Host side. A submission is: encode(prb), the device-control request with the image in place
// and prbLength as the input length (plat::kernel::deviceIoControlInPlace), complete(prb, image).

struct Request {
  std::vector<uint8_t> image;  // the block followed by the buffer area
  uint32_t prbLength = 0;      // prbSize(entries): the request's input length
};

// Builds the request image of a block. nullopt when it would exceed kMaxImageSize or has more
// than 65535 entries.
std::optional<Request> encode(const Prb& prb);

enum class CompleteResult { Ok, WrongSize };
// Takes a completed image back into the caller's block: every header and entry field except
// the buffer address, the entry count and the length, and the contents of every buffer whose
// kind is not 1 (write). The image must have the size of the request that `prb` encodes to;
// otherwise nothing is changed and WrongSize is returned.
CompleteResult complete(Prb& prb, std::span<const uint8_t> image);

// ---------------------------------------------------------------------------------------------
// Kernel side: a checked view over a request image that the kernel fills in place.

enum class BufferState {
  None,     // address 0: the entry has no buffer
  Usable,   // the buffer lies inside the buffer area
  Outside,  // address or length reach outside the buffer area (the driver's "cannot lock")
};

class RequestView {
 public:
  // nullopt when prbLength is below the header size or beyond the image.
  static std::optional<RequestView> open(std::span<uint8_t> image, uint32_t prbLength);

  std::span<uint8_t> header() const { return m_image.first(kHeaderSize); }
  uint32_t prbLength() const { return m_prbLength; }
  // The count the block claims (header offset 28).
  uint16_t declaredCount() const { return plat::loadLe16(m_image, header::kCount); }
  // How many whole entries lie inside the input length; entries beyond it must not be read.
  size_t entriesInLength() const { return (m_prbLength - kHeaderSize) / kEntrySize; }
  // The 36 bytes of entry i; i must be below entriesInLength().
  std::span<uint8_t> entryBytes(size_t i) const { return m_image.subspan(kHeaderSize + i * kEntrySize, kEntrySize); }
  // The buffer of entry i (i below entriesInLength()) from its address and length fields.
  BufferState buffer(size_t i, std::span<uint8_t>* out) const;

 private:
  RequestView(std::span<uint8_t> image, uint32_t prbLength) : m_image(image), m_prbLength(prbLength) {}
  std::span<uint8_t> m_image;
  uint32_t m_prbLength;
};

// Reads a whole image back into the in-process form, with each buffer pointer aimed into the
// image (for tests and tools). nullopt when the view cannot be opened or an entry's buffer lies
// outside the image; entries beyond the input length are not read.
std::optional<Prb> decode(std::span<uint8_t> image, uint32_t prbLength);

}  // namespace prbwire
