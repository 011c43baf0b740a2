// What the parts of the reception service share: its registry settings, the device events, the
// folders of the database, the received-fax upload and the fax-log upload.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "plat/result.h"

namespace faxrecv {

// The message svclient posts to an event window, and its event types (wParam).
inline constexpr uint32_t SVSIF_EVENT_MSG = 0x500;
inline constexpr uint32_t SVSIF_EVENTTYPE_RECEIVEFAX = 1;
inline constexpr uint32_t SVSIF_EVENTTYPE_FAXLOG = 2;
inline constexpr uint32_t SVSIF_EVENTTYPE_SHUTDOWN = 10;

inline constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices";
inline constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
inline constexpr char kDatabaseKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana";
inline constexpr char kFaxKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Fax";

// Win32 errors of the reception.
inline constexpr uint32_t kErrorNoMemory = 14;
inline constexpr uint32_t kErrorBadArgument = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorPageUnreadable = 29;
inline constexpr uint32_t kErrorJobError = 30;
inline constexpr uint32_t kErrorNoTempFile = 1006;
inline constexpr uint32_t kErrorNoRoot = 1065;
inline constexpr uint32_t kErrorNoFileNumber = 4307;

// The text of a device record's character field: its bytes up to the first zero, at most width.
inline std::string fieldText(std::span<const uint8_t> record, size_t offset, size_t width) {
  const char* p = reinterpret_cast<const char*>(record.data() + offset);
  return std::string(p, strnlen(p, width));
}

// ---- Registry ----

// "MDL" of the device's key; empty when the key or value is missing.
std::string modelName(const std::string& deviceKey);
// "ServiceStatus" non-zero: the device server runs.
bool isStartupService();
// "NowUploading": 0 when missing; the write creates the key and answers 1 on success, else 0.
uint32_t nowUploading();
int setNowUploading(uint32_t value);

// ---- Database folders ----

struct Folders {
  uint32_t root = 0, received = 0, outbox = 0, faxLog = 0;
};
// Looked up again before each use: the root by "FolderName" under the top of the database, then
// its well-known folders. 1065 without a root; a failing look-up answers its error.
plat::Result<Folders> folders();

// ---- Received faxes ----

struct ReceiveResult {
  uint32_t documentId = 0;
  uint32_t resolution = 1;  // the first page's resolution type
  uint32_t colour = 0;
  uint32_t standard = 0;  // the first page came at standard resolution
};
// Uploads the fax waiting on the device into the received faxes; 0 or a Win32 error.
uint32_t FaxRecvNotify(const std::string& deviceKey, ReceiveResult* out);
// Whether the device has a reception that was stopped before its document was stored.
bool receptionPending(const std::string& deviceKey);
// The lines of T.4 coded data: the end-of-line codes that close a coded line.
uint32_t countT4Lines(std::span<const uint8_t> data);

// ---- Forwarding ----

// Forwards a stored received fax as "Auto Forward" asks; 0 when it is off, else 0 or an error.
uint32_t ForwardReceivedFax(uint32_t documentId, uint32_t resolution, uint32_t colour, uint32_t mail);
// Tells the fax redirector that the outbox changed: 1 when its window was found, else 0.
int UpdateFaxJob();

// ---- Fax log ----

// Copies the device's fax log into the fax-log folder; 0 or an error (unused by the caller).
uint32_t FaxLogNotify(const std::string& deviceKey);

}  // namespace faxrecv
