// The library's exported functions.
#include "plat/export_guard.h"
#include "send_object.h"
#include "svfaxout.h"

namespace {
constexpr uint32_t kBadArgument = 87;
constexpr uint32_t kNoMemory = 14;
}  // namespace

extern "C" {

uint32_t FxSendFax(const char* modelName, const char* coverPath, const char* documentPath, uint32_t documentPages,
                   uint32_t colourFlag, void* pJob, void* deviceResult, uint32_t* pError) {
  return plat::guardExport(kNoMemory, [&] {
    return svfaxout::sendFax(modelName, coverPath, documentPath, documentPages, colourFlag != 0,
                             static_cast<uint8_t*>(pJob), static_cast<uint8_t*>(deviceResult), pError);
  });
}

uint32_t FxSendFile(SVSIF_HANDLE handle, const char* referencePath, const char* sendPath, uint32_t pageCount,
                    uint32_t colourFlag, uint32_t lastPart, uint32_t* pError, const plat::Handle* mutex) {
  return plat::guardExport(kNoMemory, [&]() -> uint32_t {
    if (!mutex)
      return kBadArgument;
    return svfaxout::sendFile(handle, referencePath, sendPath, pageCount, colourFlag != 0, lastPart != 0, pError,
                              *mutex);
  });
}

}  // extern "C"
