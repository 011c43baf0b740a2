/*
 * Two stateless lookups that chain, from server reply number to client status to Win32 number; an
 * unlisted value comes out of either as an internal error, never as success.
 */
#include "status.h"

namespace svclient {

// The two scales overlap without agreeing: reply 2 becomes status 4, while status 2 is a bad
// request. Reply 4 gives status 1, which win32FromStatus turns into 6.
SvsifStatus statusFromReply(uint16_t replyStatus) {
  switch (replyStatus) {
    case 0:
      return kSvsifOk;
    case 2:
    case 3:
      return kSvsifNoDevice;
    case 4:
      return kSvsifInvalidHandle;
    case 5:
      return kSvsifBadRequest;
    case 6:
      return kSvsifNoMemory;
    case 7:
      return kSvsifNoResources;
    case 9:
      return kSvsifDeviceError;
    case 10:
      return kSvsifAborted;
    case 18:
      return kSvsifNotSupported;
    case 19:
    case 20:
      return kSvsifBusy;
    default:
      return kSvsifInternal;
  }
}

// The labels are the values of the kSvsif constants, so renumbering one means changing its case
// here.
uint32_t win32FromStatus(SvsifStatus status) {
  switch (status) {
    case 0:
      return 0;
    case 1:
      return 6;  // ERROR_INVALID_HANDLE
    case 2:
      return 87;  // ERROR_INVALID_PARAMETER
    case 3:
    case 17:
      return 1114;  // ERROR_DLL_INIT_FAILED
    case 4:
      return 535;  // ERROR_PIPE_CONNECTED
    case 5:
    // Replies 6 and 7 are still distinct as statuses 5 and 20, but merge here.
    case 20:
      return 14;  // ERROR_OUTOFMEMORY
    case 6:
      return 65;  // ERROR_NETWORK_ACCESS_DENIED
    case 8:
      return 2250;  // ERROR_NOT_CONNECTED
    case 9:
      return 1121;  // ERROR_COUNTER_TIMEOUT
    case 10:
      return 111;  // ERROR_BUFFER_OVERFLOW
    case 11:
    case 12:
      return 13;  // ERROR_INVALID_DATA
    case 13:
      return 1792;  // ERROR_NETLOGON_NOT_STARTED
    case 15:
      return 58;  // ERROR_BAD_NET_RESP
    case 16:
      return 995;  // ERROR_OPERATION_ABORTED
    case 18:
      return 120;  // ERROR_CALL_NOT_IMPLEMENTED
    case 21:
      return 110;  // ERROR_OPEN_FAILED
    case 24:
    case 25:
      return 53;  // ERROR_BAD_NETPATH
    case 38:
      return 148;  // ERROR_PATH_BUSY
    // kSvsifInternal (7) and kSvsifDeviceError (14) have no case, so reply 9 ends as 1359.
    default:
      return 1359;  // ERROR_INTERNAL_ERROR
  }
}

}  // namespace svclient
