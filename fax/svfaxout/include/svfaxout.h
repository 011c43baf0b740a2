// The fax send library (svfaxout): one printed document to the device at once or into the
// outbox as one fax job per recipient. Results are Win32 error numbers.
#pragma once

#include <cstdint>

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

extern "C" {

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
