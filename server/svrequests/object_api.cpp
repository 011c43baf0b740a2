// The object manager's exports as the request processor calls them. They are bound weakly so that
// the request server also builds and starts beside an object manager that lacks them: each then
// answers as for an object that cannot be opened.
#include "processor.h"

#pragma weak SvsInitialize
#pragma weak SvsShutdown
#pragma weak SvsOpenObject
#pragma weak SvsCloseObject
#pragma weak SvsWriteAttribute
#pragma weak SvsReadAttribute
#pragma weak SvsQueryStatus
#pragma weak SvsWriteData
#pragma weak SvsReadData
#pragma weak SvsAbortData
#pragma weak SvsEventFunc

namespace svrequests {

namespace {

constexpr uint16_t kInvalidHandle = 4;  // MFDERR_INVALID_HANDLE
constexpr uint16_t kInternalFault = 8;  // MFDERR_INTERNAL_FAULT

uint16_t noInitialize() { return 0; }
uint16_t noShutdown(uint16_t) { return 0; }
uint16_t noOpen(uint16_t, const char*, SvsObject**, uint16_t*) { return kInternalFault; }
uint16_t noClose(SvsObject*) { return kInvalidHandle; }
uint16_t noList(SvsObject*, uint16_t, uint8_t*) { return kInvalidHandle; }
uint16_t noQuery(SvsObject*, uint16_t*, uint16_t*) { return kInvalidHandle; }
uint16_t noWrite(SvsObject*, uint16_t, const uint8_t*, uint16_t*, uint32_t) { return kInvalidHandle; }
uint16_t noRead(SvsObject*, uint16_t, uint8_t*, uint16_t*, uint16_t*) { return kInvalidHandle; }
uint16_t noAbort(SvsObject*) { return kInvalidHandle; }
uint16_t noEvent(SvsObject*, uint16_t, uint32_t, uint32_t) { return kInvalidHandle; }

template <class F>
F* bound(F* weak, F* fallback) {
  return weak ? weak : fallback;
}

}  // namespace

const ObjectApi& realObjectApi() {
  static const ObjectApi api{bound(&SvsOpenObject, &noOpen),
                             bound(&SvsCloseObject, &noClose),
                             bound(&SvsWriteAttribute, &noList),
                             bound(&SvsReadAttribute, &noList),
                             bound(&SvsQueryStatus, &noQuery),
                             bound(&SvsWriteData, &noWrite),
                             bound(&SvsReadData, &noRead),
                             bound(&SvsAbortData, &noAbort),
                             bound(&SvsEventFunc, &noEvent),
                             bound(&SvsInitialize, &noInitialize),
                             bound(&SvsShutdown, &noShutdown),
                             NosInitialize,
                             NosShutdown,
                             NosGetLocalHostName,
                             NosGetServers};
  return api;
}

}  // namespace svrequests
