// The status monitor's view of a device: the status flags, the condition and the two status
// lines composed from the device's attributes, and the pictures and tip that follow them. The
// decoding reads the device only through a reader, so that the window and the tests share it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "plat/bytes.h"

namespace svstatus {

// Device attributes the monitor reads (type 3 and 4 bytes unless said).
inline constexpr uint16_t SVAID_DEVICE_ACTIVITY = 1033;
inline constexpr uint16_t SVAID_DEVICE_ERROR_FLAGS = 1036;
inline constexpr uint16_t SVAID_DEVICE_TYPE = 1045;
inline constexpr uint16_t SVAID_RCV_FIXEDPAGES = 1327;
inline constexpr uint16_t SVAID_SCAN_COUNTER = 1409;
inline constexpr uint16_t SVAID_INK_TANKS = 1500;
inline constexpr uint16_t SVAID_RSC_DEV_STATUS_0 = 11153;  // fax job status, type 5, 76 bytes
inline constexpr uint16_t SVAID_RSC_DEV_STATUS_1 = 11154;  // print and copy job status, type 5, 76 bytes
inline constexpr uint8_t kTypeDword = 3, kTypeRecord = 5;

// Activity flags (attribute 1033, and the lParam of the status events).
namespace activity {
inline constexpr uint32_t kClientFaxSend = 0x04, kFaxUpload = 0x08, kScanning = 0x20, kPrinting = 0x40,
                          kSettingsDownload = 0x80, kSettingsUpload = 0x1000;
}
// SVAID_DEVICE_ERROR_FLAGS.
namespace error_bit {
inline constexpr uint32_t PRINTER_PAPERJAM = 0x1, PRINTER_COVEROPEN = 0x2, PRINTER_INKOUT = 0x4,
                          PRINTER_NOCARTRIDGE = 0x8, SCANNER_PAPERJAM = 0x10, SCANNER_COVEROPEN = 0x20,
                          PRINTER_PAPEROUT = 0x40, SCANNER_TOOLONG = 0x100, INK_LOW = 0x200,
                          PRINTER_INKOUT_UNKNOWN = 0x400;
}
// Ink tank flags (attribute 1500): low ink, and unknown volume.
namespace ink {
inline constexpr uint32_t kCyan = 0x10, kMagenta = 0x20, kYellow = 0x40, kBlack = 0x80;
inline constexpr uint32_t kUnknownColours = 0x700, kUnknownBlack = 0x800;
}  // namespace ink

// Event types as the monitor object posts them (wParam of message 1280).
enum EventType : uint32_t {
  SVSIF_EVENTTYPE_RECEIVEFAX = 1,
  SVSIF_EVENTTYPE_FAXLOG = 2,
  SVSIF_EVENTTYPE_PUSHBUTTON = 3,
  SVSIF_EVENTTYPE_PRINTSTATUS = 4,
  SVSIF_EVENTTYPE_SCANNERSTATUS = 5,
  SVSIF_EVENTTYPE_MONITOR = 6,
  SVSIF_EVENTTYPE_OFFLINE = 7,
  SVSIF_EVENTTYPE_ONLINE = 8,
  SVSIF_EVENTTYPE_DISCONNECT = 9,
  SVSIF_EVENTTYPE_SHUTDOWN = 10,
  SVSIF_EVENTTYPE_MONITOR2 = 11,
};

// Job kinds and phases of a JobStatusRecord.
namespace job_kind {
inline constexpr uint32_t kClientFax = 4, kFaxReception = 8, kFaxSending = 0x4000000, kPrinting = 0x8000000,
                          kPhotoPrinting = 0x2000000, kCopying = 0x10000000;
}
namespace phase {
inline constexpr uint32_t STATUS_IDLE = 0, STATUS_STARTING = 1, kTransfer = 2, STATUS_SUCCESS = 3, STATUS_FAILURE = 4,
                          STATUS_TX_WAIT_CONNECT = 10, STATUS_TX_REDIAL = 11;
}

// `JobStatusRecord`, the 76-byte value of attributes 11153 and 11154, little-endian:
//   0  u32       kind
//   4  u32       phase
//   8  u32       page number of the job
//   12 32 bytes  first party text, zero-terminated: the remote party
//   44 32 bytes  second party text: names the remote party when the first is empty
namespace job_record {
inline constexpr size_t kSize = 76;
inline constexpr plat::Field kKind = plat::field::le32(0), kPhase = plat::field::le32(4), kPage = plat::field::le32(8),
                             kFirstParty = plat::field::text(12, 32), kSecondParty = plat::field::text(44, 32);
}  // namespace job_record
struct JobStatusRecord {
  uint32_t kind = 0, phase = 0, page = 0;
  std::string firstParty, secondParty;
  static JobStatusRecord fromBytes(std::span<const uint8_t> bytes);
  bool operator==(const JobStatusRecord&) const = default;
};

// Conditions: the error conditions of the condition table, 28 device unavailable, 30
// disconnected, 31 none.
inline constexpr int32_t kConditionUnavailable = 28, kConditionDisconnected = 30, kConditionNone = 31;

struct StatusFlags {
  bool warning = false, attention = false, idle = false, settingsDownload = false, settingsUpload = false,
       scanButton = false, jobPrinting = false, photoPrinting = false, copying = false, scanning = false,
       printing = false, clientFaxSending = false, deviceFaxSending = false, receiving = false, faxUpload = false;
  bool operator==(const StatusFlags&) const = default;
};

// Reads one value of the device into the buffer: true when it was read.
using DeviceReader = std::function<bool(uint16_t id, uint8_t type, std::span<uint8_t> value)>;
// The monitor's texts by string id (empty for a missing one).
using TextSource = std::function<std::string(int id)>;

// What a status refresh found, for the window to act on.
struct RefreshOutcome {
  bool repaint = false;
  bool armSettingsTimer = false;  // settings download or upload shows: timer 2 ends it
  bool gone = false;              // the device type reads 0 or 1: the device has gone away
  bool madeCurrent = false;       // an error asks that this device becomes current
};

// The status of one device window: flags, condition, values read and the composed lines.
class DeviceStatus {
 public:
  StatusFlags f;
  int32_t condition = kConditionNone;
  uint32_t activityFlags = 0, inkFlags = 0, deviceType = 0, page = 0, totalPages = 0;
  JobStatusRecord job;
  uint32_t animationLength = 1;
  bool iconRefresh = false;
  bool deviceSwitched = false;
  std::string line1, line2;

  // The status reset: every flag but the settings transfers and the scan button, condition
  // none, no job; the tray loads its still picture again.
  void reset();
  // The refresh of a device that answers (the caller has checked the condition and read the
  // device type): GetStatus and SetStatus, and what changed against `before`.
  RefreshOutcome refresh(const DeviceReader& read, uint32_t lParam, const DeviceStatus& before, const TextSource& text);
  // GetStatus with the event's value; true when an error asks to make the device current.
  bool GetStatus(const DeviceReader& read, uint32_t lParam);
  void GetDeviceGeneralStatus(const DeviceReader& read);
  // Composes line 1, line 2 and the animation length.
  void SetStatus(const TextSource& text);
  void SetCondition(const TextSource& text);
  // Whether the window paints line 1 alone.
  bool singleLine() const;

 private:
  std::string sendingLine1(const TextSource& text) const;
  std::string sendingLine2(const TextSource& text) const;
};

// The window picture for the animation step: bitmap id, 0 for none.
int windowPicture(const StatusFlags& f, uint32_t step);

// The tray step: the picture to load (0: none this step), the tip and the length of the rule
// that applied last.
struct TrayFrame {
  int picture = 0;
  std::string tip;
  uint32_t length = 0;
};
// `iconRefresh` is cleared when the still picture is loaded.
TrayFrame trayFrame(const StatusFlags& f, uint32_t step, bool& iconRefresh, const TextSource& text);

}  // namespace svstatus
