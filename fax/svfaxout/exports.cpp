// The library's exported functions.
#include "plat/export_guard.h"
#include "send_dialog.h"
#include "send_object.h"
#include "svfaxout.h"

namespace {
// Gives the library its C entry points, which turn C arguments into those of the svfaxout
// functions and hold no logic of their own. Apart from DoSend, each runs its work as a lambda
// through plat::guardExport, together with a value of its own return type: 14, or null for the
// wait window.
constexpr uint32_t kBadArgument = 87;
constexpr uint32_t kNoMemory = 14;
// The mode is decided once, when the library is loaded.
const bool g_modeDecided = (svfaxout::decideFaxDriverOnlyMode(), true);
}  // namespace

extern "C" {

uint32_t FxSendFax(const char* modelName, const char* coverPath, const char* documentPath, uint32_t documentPages,
                   uint32_t colourFlag, void* pJob, void* deviceResult, uint32_t* pError) {
  return plat::guardExport(kNoMemory, [&] {
    // pJob must be writable, as sendFax stores the page count at its offset 228; deviceResult,
    // when given, needs room for 18 bytes.
    return svfaxout::sendFax(modelName, coverPath, documentPath, documentPages, colourFlag != 0,
                             static_cast<uint8_t*>(pJob), static_cast<uint8_t*>(deviceResult), pError);
  });
}

uint32_t FxSendFile(SVSIF_HANDLE handle, const char* referencePath, const char* sendPath, uint32_t pageCount,
                    uint32_t colourFlag, uint32_t lastPart, uint32_t* pError, const plat::Handle* mutex) {
  return plat::guardExport(kNoMemory, [&]() -> uint32_t {
    // sendFile takes the mutex by reference, so a null pointer has to be answered before it is
    // dereferenced.
    if (!mutex)
      return kBadArgument;
    return svfaxout::sendFile(handle, referencePath, sendPath, pageCount, colourFlag != 0, lastPart != 0, pError,
                              *mutex);
  });
}

uint32_t WrkSendDoSend(svfaxout::CFaxPropertySheet** sheetOut, uint32_t* jobInOut, uint16_t flags,
                       const FaxSendRequest* request) {
  return plat::guardExport(kNoMemory, [&] { return svfaxout::doSend(sheetOut, jobInOut, flags, request); });
}

uint32_t WrkSendFreeSendInfo(svfaxout::CFaxPropertySheet* sheet) {
  return plat::guardExport(kNoMemory, [&] { return svfaxout::freeSendInfo(sheet); });
}

uint32_t DoSend() { return 1; }

void* WrkSendBeginWaitMessage(const char* text) {
  // The cast makes the first argument a void*; a bare nullptr would have the type std::nullptr_t.
  return plat::guardExport(static_cast<void*>(nullptr), [&] { return svfaxout::beginWait(text); });
}

uint32_t WrkSendEndWaitMessage(void* handle) {
  return plat::guardExport(kNoMemory, [&] { return svfaxout::endWait(handle); });
}

}  // extern "C"
