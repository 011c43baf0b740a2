// The fax send library (svfaxout): one printed document to the device at once or into the
// outbox as one fax job per recipient. Results are Win32 error numbers.
#pragma once

#include <cstdint>

#include "plat/module.h"
#include "plat/sync.h"
#include "svclient.h"

// The 232-byte job start block of a fax send (SVSIF_SEND_PARAMS_SIZE): fax number at 0 (121),
// connection id at 121 (49), sub-address at 170 (21), password at 191 (21), the use-prefix flag
// at 212, resolution at 216, page height at 220, colour type at 224 and the pages to send at 228,
// the numbers 32-bit little-endian.
inline constexpr uint32_t kFaxJobStartBlockSize = 232;
// The device's result of a send: activity id (16-bit) at 0, start time text at 2 (11 bytes),
// usage time (32-bit) at 13, send result at 17.
inline constexpr uint32_t kFaxSendDeviceResultSize = 18;

namespace svfaxout {
class CFaxPropertySheet;
}

// One printed document for the send library, built by the fax redirector from a document packet
// and passed by pointer within its process: the texts are NUL-terminated (null or empty when
// absent) and stay the caller's; the library never writes into the record.
struct FaxSendRequest {
  void* link[2];          // the caller's queue link; not read here
  const char* imagePath;  // the page-job file; empty when the request only names a job
  const char* documentName;
  const char* documentOrigin;  // "\\name" or "LOCAL"
  const char* documentComment;
  uint32_t colour;                 // non-zero: colour pages
  uint32_t jobReference;           // the job to reload when the image path is empty
  const char* deviceKey;           // empty: the default fax device
  uint32_t resolution;             // 1, 2 or 3 as the printer driver set it; 0 others
  uint32_t pageWidth, pageHeight;  // pixels
  plat::HMODULE databaseModule;    // the caller's database client library, or null
  plat::HMODULE clientModule;      // the caller's device client library, or null
};

extern "C" {

// Shows the send dialog for the request and carries out the user's choice: sent at once
// without a document database, else stored as outbox jobs (e-mail recipients mailed). *sheetOut
// receives the send object (null after a cancel; freed with WrkSendFreeSendInfo); *jobInOut
// names a job to reload (0: none) and is 0 after a send; bit 0 of flags marks every job made.
// 87 for a null pointer, 14 without memory, 1223 after a cancel, else the send's result.
uint32_t WrkSendDoSend(svfaxout::CFaxPropertySheet** sheetOut, uint32_t* jobInOut, uint16_t flags,
                       const FaxSendRequest* request);
// Destroys a send object of WrkSendDoSend (its temporary files with it); 87 for null, else 0.
uint32_t WrkSendFreeSendInfo(svfaxout::CFaxPropertySheet* sheet);
// Always 1.
uint32_t DoSend();
// Shows the wait window with the text on a thread of its own; the window object.
void* WrkSendBeginWaitMessage(const char* text);
// Closes the wait window, no earlier than 500 ms after the last begin; 87 for null, else 0.
uint32_t WrkSendEndWaitMessage(void* handle);

// Sends a cover page-job file and a document page-job file as one fax to the device of the
// model: `documentPages` 0 sends all the document's pages; `deviceResult` (18 bytes) may be
// null; *pError receives the device's job error.
uint32_t FxSendFax(const char* modelName, const char* coverPath, const char* documentPath, uint32_t documentPages,
                   uint32_t colourFlag, void* pJob, void* deviceResult, uint32_t* pError);

// Sends pages 1 to `pageCount` (0: all) of `sendPath` to an open fax send; `referencePath` (or
// `sendPath` when empty) is the job whose page count decides which block ends the job, and
// `lastPart` non-zero lets its last page end it. `mutex` is the device-client mutex.
uint32_t FxSendFile(SVSIF_HANDLE handle, const char* referencePath, const char* sendPath, uint32_t pageCount,
                    uint32_t colourFlag, uint32_t lastPart, uint32_t* pError, const plat::Handle* mutex);

}  // extern "C"
