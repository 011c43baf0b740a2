// The terminal-services calls (WTSAPI32.DLL) that the suite loads by name, as our stand-in
// exports them: the local terminal server's sessions and message boxes sent into a session.
// Records are in-process structures with real pointers; texts are ANSI.
#pragma once

#include <cstdint>

#include "plat/window.h"

namespace plat::wtsapi {

// The library's Windows name and its export names.
inline constexpr const char* kLibrary = "Wtsapi32.dll";
inline constexpr const char* kOpenServer = "WTSOpenServerA";
inline constexpr const char* kCloseServer = "WTSCloseServer";
inline constexpr const char* kEnumerateSessions = "WTSEnumerateSessionsA";
inline constexpr const char* kFreeMemory = "WTSFreeMemory";
inline constexpr const char* kSendMessage = "WTSSendMessageA";

// The server of the calling process (WTS_CURRENT_SERVER_HANDLE).
inline void* const kCurrentServer = nullptr;

// One session of WTSEnumerateSessionsA; the state is a plat::WtsState value.
struct SessionInfoA {
  uint32_t sessionId;
  char* winStationName;
  uint32_t state;
};

// Opens the local server, named by a null or empty name: a handle, never null. The machine
// reaches no other server: null with ERROR_BAD_NETPATH.
using OpenServerFn = void* (*)(const char* serverName);
using CloseServerFn = void (*)(void* server);
// Every session of the server, in one block freed with WTSFreeMemory. reserved must be 0 and
// version 1 (ERROR_INVALID_PARAMETER otherwise).
using EnumerateSessionsFn = BOOL (*)(void* server, uint32_t reserved, uint32_t version, SessionInfoA** sessions,
                                     uint32_t* count);
using FreeMemoryFn = void (*)(void* memory);
// plat::WTSSendMessage (plat/ui.h) on the server; the lengths are the texts' in bytes.
using SendMessageFn = BOOL (*)(void* server, uint32_t sessionId, const char* title, uint32_t titleLength,
                               const char* message, uint32_t messageLength, uint32_t style, uint32_t timeoutSeconds,
                               uint32_t* response, BOOL wait);

}  // namespace plat::wtsapi
