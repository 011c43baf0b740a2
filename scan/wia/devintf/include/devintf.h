// The scanner transports of the scanner drivers: the command record a device object hands a
// transport, the transport interface, the records that cross it (scan window, ability page, scan
// job parameters), the factory that picks a transport by its type string, the device-client
// transport over svclient's scan jobs, the device-less emulation, and the sense-data table of the
// pass-through transports. Namespace `devintf`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "plat/registry.h"
#include "plat/sync.h"

namespace devintf {

// The drivers' own status codes (ScannerErrorCode) that the transports raise.
namespace err {
inline constexpr uint32_t kBadArgument = 0xC300F201;
inline constexpr uint32_t kUnknownProduct = 0xC300F206;
inline constexpr uint32_t kNoTransport = 0xC300F209;
inline constexpr uint32_t kUnknownSense = 0xC400F000;
inline constexpr uint32_t kUnknownCommand = 0xC100F00E;
inline constexpr uint32_t kBadStatusReply = 0xC200F102;
inline constexpr uint32_t kPaperJam = 0xC100F002;  // also a document too long
inline constexpr uint32_t kCoverOpen = 0x8100F003;
inline constexpr uint32_t kTimeOut = 0xC100F01E;
inline constexpr uint32_t kFeederDoorOpen = 0xC100F00C;
inline constexpr uint32_t kNoDocumentJob = 0xC100F00B;
inline constexpr uint32_t kEndOfData = 0xFFFFFFFF;  // also the transferred count of "no more data"
inline constexpr uint32_t kWindowVertical = 0xC400F308;
inline constexpr uint32_t kWindowHorizontal = 0xC400F309;
}  // namespace err

// A failure's code: the thread's last error, never 0 (a failure must not read as success).
uint32_t lastErrorOr(uint32_t fallback);

// Direction of a command's data.
enum class Direction : uint16_t { None = 0, FromDevice = 1, ToDevice = 2 };

// One command (the 40-byte ScsiCommandBlock of the device objects): the CDB (operation code in
// byte 0, allocation length in byte 4 of six-byte commands, READ's 24-bit big-endian length in
// bytes 6-8), its length, the data and the two flags that give the pass-through transports
// their longer time-outs. It stays inside the process, so it is a plain record.
struct ScsiCommandBlock {
  std::array<uint8_t, 16> cdb{};
  uint16_t cdbLength = 0;
  uint32_t transferLength = 0;
  uint8_t* data = nullptr;
  Direction direction = Direction::None;
  uint32_t reserved = 0;
  uint32_t longCommand = 0;      // SCAN: 120 s
  uint32_t veryLongCommand = 0;  // SEND DIAGNOSTIC: 240 s
};
inline constexpr uint32_t kCommandBlockSize = 40;

// The operation codes the device objects send.
namespace op {
inline constexpr uint8_t kTestUnitReady = 0x00;
inline constexpr uint8_t kInquiry = 0x12;
inline constexpr uint8_t kReserveUnit = 0x16;
inline constexpr uint8_t kReleaseUnit = 0x17;
inline constexpr uint8_t kScan = 0x1B;
inline constexpr uint8_t kSendDiagnostic = 0x1D;
inline constexpr uint8_t kSetWindow = 0x24;
inline constexpr uint8_t kRead = 0x28;
inline constexpr uint8_t kSend = 0x2A;
inline constexpr uint8_t kEndScan = 0x31;
inline constexpr uint8_t kBufferStatus = 0x34;
inline constexpr uint8_t kSendTone2 = 0x41;
inline constexpr uint8_t kReadParameters = 0x42;
inline constexpr uint8_t kWriteParameters = 0x43;
inline constexpr uint8_t kLamp = 0xC0;
inline constexpr uint8_t kReset = 0xC1;
inline constexpr uint8_t kTwoByteStatus = 0xC3;
inline constexpr uint8_t kButtonRead = 0xC4;
inline constexpr uint8_t kGetFeederMode = 0xD3;
inline constexpr uint8_t kSetFeederMode = 0xD4;
inline constexpr uint8_t kOptionStatus = 0xD5;
inline constexpr uint8_t kLightPath = 0xD6;
inline constexpr uint8_t kEndScanFamily = 0xE4;
inline constexpr uint8_t kReadCalibration = 0xE5;
inline constexpr uint8_t kWriteCalibration = 0xE6;
inline constexpr uint8_t kReadExtended = 0xE7;
inline constexpr uint8_t kWriteExtended = 0xE8;
inline constexpr uint8_t kButtonWait = 0xFE;
}  // namespace op

// The 72-byte SET WINDOW data (ScanWindowDescriptor), big-endian: an 8-byte header (bytes 6-7
// the descriptor length), then the window.
namespace window {
inline constexpr size_t kSize = 72;
inline constexpr size_t kDescriptorLength = 6;  // u16
inline constexpr size_t kWindowId = 8;
inline constexpr size_t kResolutionX = 10;  // u16, dpi
inline constexpr size_t kResolutionY = 12;  // u16, dpi
inline constexpr size_t kLeft = 14;         // u32, 1/600 inch
inline constexpr size_t kTop = 18;          // u32
inline constexpr size_t kWidth = 22;        // u32
inline constexpr size_t kLength = 26;       // u32
inline constexpr size_t kBrightness = 30;
inline constexpr size_t kThreshold = 31;
inline constexpr size_t kContrast = 32;
inline constexpr size_t kComposition = 33;  // 0 line art, 1 halftone, 2 grey, 5 colour
inline constexpr size_t kBitsPerPixel = 34;
inline constexpr uint8_t kLineArt = 0, kHalftone = 1, kGrey = 2, kColour = 5;

// The area and tone fields of a window, as the device objects build them from a scan request.
struct Area {
  uint16_t resolutionX = 0, resolutionY = 0;
  uint32_t left = 0, top = 0, width = 0, length = 0;  // 1/600 inch
  uint8_t brightness = 0, threshold = 0, contrast = 0, composition = 0, bits = 0;
};
// Writes `area` into the window `w`, with the descriptor length of the ability page `page`.
void writeArea(uint8_t* w, const uint8_t* page, const Area& area);
// Fits a window (1/600 inch) into the scanner's area of `maxWidth` by `maxLength`: a feeder or
// film area (`bounded`) fails a window outside it; the flatbed clamps a width or a length too
// large alone. 0, or err::kWindowHorizontal or err::kWindowVertical.
uint32_t fitArea(uint32_t x, uint32_t y, uint32_t& width, uint32_t& length, uint32_t maxWidth, uint32_t maxLength,
                 bool bounded);
// Moves a line-art window that reaches `excess` past the flatbed's right edge back inside it:
// half the excess off its left edge and half off its width where both can give it, else all of it
// off one of them.
void centreOverflow(uint32_t& x, uint32_t& width, uint32_t excess);
}  // namespace window

// The 74-byte answer to INQUIRY page F0h (ScannerAbilityPage), big-endian.
namespace ability {
inline constexpr size_t kSize = 74;
inline constexpr uint8_t kPageCode = 0xF0;
inline constexpr size_t kBaseX = 5, kBaseY = 7;  // u16, dpi
inline constexpr size_t kResolution = 10, kMaxResolution = 12, kMinX = 14, kMinY = 16, kMarker = 18;
inline constexpr size_t kMaxWidth = 20, kMaxLength = 24;        // u32, base units
inline constexpr size_t kFeederWidth = 30, kFeederLength = 34;  // u32
inline constexpr size_t kWindowDescriptorLength = 38;           // u16 (low byte first)
inline constexpr size_t kBufferSize = 68;                       // u32
}  // namespace ability

inline constexpr size_t kInquirySize = 36;
// The device objects' identity block: a byte not written, then the vendor, product and revision
// of the INQUIRY answer `inquiry` and the base x resolution in digits, each with a zero after it.
inline constexpr size_t kIdentitySize = 43;
// `padDigits`: the digits' field is 5 bytes, zeros after the digits.
void writeIdentity(uint8_t* out, const uint8_t* inquiry, uint32_t baseX, bool padDigits);
inline constexpr size_t kBufferStatusSize = 28;
inline constexpr size_t kButtonRecordSize = 28;
inline constexpr size_t kButtonRecordEvent = 16;  // u32: a raw event handle
inline constexpr size_t kButtonRecordFlag = 20;   // 1: the button was pressed

// The twelve words of the scan job handed to SvsifJobStart (ScanJobParameterBlock); svclient sends
// words 0-10 as the job attributes, word 11 stays here.
struct ScanJobParameters {
  uint32_t resolutionX = 0, resolutionY = 0;
  uint32_t pixelsPerLine = 0, lines = 0;
  uint32_t offsetX = 0, offsetY = 0;
  uint32_t dataFormat = 0;  // 1 black and white, 2 grey, 3 colour
  uint32_t autoAdjust = 0, brightness = 0, contrast = 0;
  uint32_t scanUnit = 0;  // 1 flatbed, 2 feeder
  uint32_t word11 = 0;
};
inline constexpr size_t kJobParametersSize = 48;
// The block in the machine's byte order, word by word.
std::array<uint8_t, kJobParametersSize> encode(const ScanJobParameters& p);

// What GET BUFFER STATUS reports of the scan: bytes per line, lines, bytes still to come.
struct BufferStatus {
  uint32_t bytesPerLine = 0, lines = 0, remaining = 0, fourth = 0;
};

// Colour lines of three planes (all red, all green, all blue) into interleaved pixels: `lines`
// lines of `lineBytes` bytes each (a multiple of 3) from `planar` into `out`.
void interleavePlanes(uint8_t* out, const uint8_t* planar, uint32_t lineBytes, uint32_t lines);

// The data formats of a job.
inline constexpr uint32_t kFormatBlackWhite = 1, kFormatGrey = 2, kFormatColour = 3;
inline constexpr uint32_t kUnitFlatbed = 1, kUnitFeeder = 2;

// How a transport reads a window: the device-client transport or the device-less emulation.
enum class WindowRules { DeviceClient, Emulation };
// The job parameters and the buffer status of a window (its 72 bytes, widths clamped in place as
// the transport stores them), for the scan unit the feeder commands chose.
ScanJobParameters jobParametersOf(std::span<uint8_t, window::kSize> window, uint32_t scanUnit, WindowRules rules,
                                  BufferStatus* status);
// The end of a job's parameters from a window: the scan unit, the fixed eleventh word, and (where
// asked for) the buffer status of its lines of `pixels` pixels of the window's composition (grey,
// colour, or else 1 bit).
void finishJob(ScanJobParameters& job, uint32_t scanUnit, uint32_t pixels, uint8_t composition, BufferStatus* status);

// The conversion of job data of one scan: black and white inverted; grey and colour through the
// gamma of the window's brightness and the factor of its contrast (grey also through a fixed
// 0.8 power). A table of 256 entries, made once per scan, gives the same bytes as the per-byte
// arithmetic.
class JobDataConversion {
 public:
  JobDataConversion(uint32_t dataFormat, uint8_t brightness, uint8_t contrast);
  void apply(std::span<uint8_t> bytes) const;
  uint8_t operator()(uint8_t v) const { return m_table[v]; }

 private:
  std::array<uint8_t, 256> m_table{};
};

// The sense value of SCSI sense data: (key & 0Fh) << 16 | ASC << 8 | ASCQ, and its code (the
// table both pass-through transports share); 0xC400F000 when unlisted.
uint32_t senseValue(std::span<const uint8_t> sense);
uint32_t senseCode(uint32_t value);
// The code of a pass-through request that carried no sense data, by its request status.
uint32_t requestStatusCode(uint8_t requestStatus);

// The transport interface (DeviceInterface). Status 0 is success; other values are Win32
// numbers or the codes above.
class DeviceInterface {
 public:
  virtual ~DeviceInterface() = default;
  virtual uint32_t Open(const char* deviceName) = 0;
  virtual uint32_t Close() = 0;
  // size is kCommandBlockSize and not examined; only READ writes *transferred.
  virtual uint32_t IoControl(ScsiCommandBlock* command, uint32_t size, uint32_t* transferred) = 0;
};

// The transport for a type string (without regard to case): "SORVA" the device-client transport,
// "SORVAD" the device-less emulation, "SIM" the simulator of the maker's SCSI scanners (0 even
// without an object), "SCSI" and "USB" the pass-through transports over the still-image SCSI
// and USB scanner drivers; "PAR" is known but has no object (0xC300F209). An unknown type or a null type
// 0xC300F201. `deviceKey` is the device's registry key (the simulator's and the emulation's
// settings); it may be null.
uint32_t CreateDeviceInterface(void* unused, plat::HKEY deviceKey, const char* type,
                               std::unique_ptr<DeviceInterface>* out);

// The emulation's line-art settings are the device's options of HKEY_CURRENT_USER (the key
// "Software\Tarvex\Sorvana4\WIA\1.0\Devices\<key>"). Its Open receives only the device name, so the device
// object tells it the key.
void setEmulationDeviceKey(DeviceInterface& emulation, std::string_view deviceKey);

// What the device objects of both scanner drivers share.

// Waits up to waitMs for the device's named mutex; `abandonedTakes`: a mutex its last owner left
// without releasing counts as taken. False without a mutex.
bool takeDeviceMutex(const plat::Handle& mutex, uint32_t waitMs, bool abandonedTakes);

// The lock of a whole device conversation between processes: the device's named mutex, taken
// by the first of nested locks and released by the last. The caller serialises the calls.
class NestedDeviceLock {
 public:
  bool lock(const plat::Handle& mutex, uint32_t waitMs, bool abandonedTakes);
  // False, and nothing changed, when no lock is held.
  bool unlock(const plat::Handle& mutex);

 private:
  uint32_t m_count = 0;
};

// The still-image online state a device's answer to TEST UNIT READY gives, by the last error
// code it left: 0 operational, ERROR_BAD_UNIT (20) and ERROR_TIMEOUT (1460) offline, ERROR_BUSY
// (170) busy, any other an error.
uint32_t onlineStateOf(uint32_t lastError);

}  // namespace devintf
