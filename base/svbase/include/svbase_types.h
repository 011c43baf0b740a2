// Types, status codes and constants shared by the base services library and its second build.
//
// Both builds run only inside one process: every value that holds a pointer (a queue entry's
// value, a value bound in the handle table, the list links) is pointer-sized on our 64-bit
// build, where the original kept 32 bits.
#pragma once

#include <cstddef>
#include <cstdint>

// Status codes of every function that reports one (16-bit, 0 for success).
typedef uint16_t SvBaseStatus;
inline constexpr SvBaseStatus SVBASE_OK = 0;
inline constexpr SvBaseStatus SVBASE_ERR_NULL_OBJECT = 1;     // the object or handle argument is null
inline constexpr SvBaseStatus SVBASE_ERR_ARGUMENT = 2;        // another argument is null, or a length is too big
inline constexpr SvBaseStatus SVBASE_ERR_NO_MEMORY = 3;       // memory could not be allocated
inline constexpr SvBaseStatus SVBASE_ERR_NO_SYNC_OBJECT = 4;  // a mutex or semaphore could not be created
inline constexpr SvBaseStatus SVBASE_ERR_ENDED = 5;           // a put after the end-of-data mark
inline constexpr SvBaseStatus SVBASE_ERR_FAILED = 6;          // a wait or release failed, or the stream was aborted
inline constexpr SvBaseStatus SVBASE_ERR_CLOSE = 7;           // a handle could not be closed
inline constexpr SvBaseStatus SVBASE_ERR_QUEUE_FULL = 8;      // the queue is full
inline constexpr SvBaseStatus SVBASE_ERR_QUEUE_EMPTY = 9;     // the queue was signalled but held no entry
inline constexpr SvBaseStatus SVBASE_ERR_TIMEOUT = 10;        // the wait timed out

// The all-ones time-out waits without limit.
inline constexpr uint32_t SVBASE_INFINITE = 0xFFFFFFFFu;

// Module bits of the trace facility (`SvBaseTraceModule`); the Debug switch of the same name
// turns a bit on.
inline constexpr uint16_t SVBASE_TRACE_SVLINK = 0x0001;      // "SvLink"
inline constexpr uint16_t SVBASE_TRACE_SVCOMMANDS = 0x0002;  // "SvCommands"
inline constexpr uint16_t SVBASE_TRACE_SVDEVAPI = 0x0004;    // "SvDevApi"
inline constexpr uint16_t SVBASE_TRACE_SVOBJECTS = 0x0008;   // "SvObjects"
inline constexpr uint16_t SVBASE_TRACE_SVREQUESTS = 0x0010;  // "SvRequests"
inline constexpr uint16_t SVBASE_TRACE_SVCLIENT = 0x0020;    // "Svclient"
inline constexpr uint16_t SVBASE_TRACE_MONITOR = 0x0040;     // "Monitor"
inline constexpr uint16_t SVBASE_TRACE_SVDISCOVER = 0x0080;  // "SvDiscover"
inline constexpr uint16_t SVBASE_TRACE_PORTMON = 0x0100;     // "PortMon"
inline constexpr uint16_t SVBASE_TRACE_SVOUTPUT = 0x0200;    // "SvOutput"
inline constexpr uint16_t SVBASE_TRACE_SVPORTMON = 0x0400;   // "SvPortMon"
inline constexpr uint16_t SVBASE_TRACE_SVSOCKEMU = 0x0800;   // "SvSockEmu"
inline constexpr uint16_t SVBASE_TRACE_SVNETDIR = 0x1000;    // "Svnetdir"
inline constexpr uint16_t SVBASE_TRACE_SVSESSION = 0x2000;   // "Svsession"
inline constexpr uint16_t SVBASE_TRACE_ALL = 0xFFFF;         // every module (memory failures)

// A thread routine: one pointer parameter, a 32-bit exit code.
typedef uint32_t (*SvBaseThreadRoutine)(void* parameter);

// Opaque objects; each lives from its create to its destroy call.
typedef struct SvBaseThread SvBaseThread;
typedef struct SvBaseSemaphore SvBaseSemaphore;
typedef struct SvBaseMutex SvBaseMutex;
typedef struct SvBaseQueue SvBaseQueue;
typedef struct SvBaseZCBuffer SvBaseZCBuffer;

// One queue entry: two words and a value, in that order; the queue gives them no meaning. The
// value is pointer-sized because the request server puts a pointer into it.
struct SvBaseQueueEntry {
  uint16_t first;
  uint16_t second;
  uintptr_t value;
};

// The two links an intrusive list record begins with. A list head has the same shape: its next
// is the first element; the first element's previous is the head; the last element's next is null.
struct SvBaseListEntry {
  SvBaseListEntry* next;
  SvBaseListEntry* previous;
};

// The handle table has this many slots; handle number N lives in slot (N - 1) mod 4096.
inline constexpr uint32_t SVBASE_HANDLE_SLOTS = 4096;
// SvBaseGetRegBasePath's buffer size.
inline constexpr uint32_t SVBASE_BASE_PATH_SIZE = 256;
// The longest dial string SvBaseNormPhone writes, without the terminator: the number buffer must
// hold this many characters and the terminator, whatever the length of the number it holds.
inline constexpr uint32_t SVBASE_PHONE_MAX = 120;
