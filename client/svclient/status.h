// The client's status codes (`SvsifStatus`): from the server's reply status, and to the Win32
// error numbers that the exported functions return.
#pragma once

#include <cstdint>

namespace svclient {

using SvsifStatus = uint16_t;

inline constexpr SvsifStatus kSvsifOk = 0;
inline constexpr SvsifStatus kSvsifInvalidHandle = 1;
inline constexpr SvsifStatus kSvsifBadRequest = 2;
inline constexpr SvsifStatus kSvsifNoDevice = 4;
inline constexpr SvsifStatus kSvsifNoMemory = 5;
inline constexpr SvsifStatus kSvsifNetworkFailure = 6;
inline constexpr SvsifStatus kSvsifInternal = 7;
inline constexpr SvsifStatus kSvsifTimeout = 9;
inline constexpr SvsifStatus kSvsifNoServer = 13;
inline constexpr SvsifStatus kSvsifDeviceError = 14;
inline constexpr SvsifStatus kSvsifBadReply = 15;
inline constexpr SvsifStatus kSvsifAborted = 16;
inline constexpr SvsifStatus kSvsifNotSupported = 18;
inline constexpr SvsifStatus kSvsifNoResources = 20;
inline constexpr SvsifStatus kSvsifBusy = 38;

// The status of a reply (u16 at +14) as the client's status.
SvsifStatus statusFromReply(uint16_t replyStatus);
// The Win32 error number of a client status.
uint32_t win32FromStatus(SvsifStatus status);

}  // namespace svclient
