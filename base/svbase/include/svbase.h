// SvBase, the base services of the device side: memory, threads, semaphores, mutexes, queues,
// the handle table, intrusive lists, the byte ring buffer, the settings profile, the trace
// facility and the text and dial-string helpers. Every export is also reachable through the
// library's ordinal table (the number beside each declaration), which is how importers bind.
// Values that hold pointers (queue entry values, values bound in the handle table, list links)
// are pointer-sized on our 64-bit build; see svbase_types.h.
#pragma once

#include <cstdarg>

#include "svbase_types.h"

// Only the exports leave the library; everything else is hidden (see CMakeLists.txt), so that
// a process that loads both builds keeps their state apart.
extern "C" {

// --- Memory, threads, semaphores, mutexes (state private to the process) ---

// 110: zero-filled memory of `bytes` (flags ignored), or null (a trace line under every module).
void* SvBaseMemAlloc(uint16_t flags, size_t bytes);
// 120: frees memory of SvBaseMemAlloc: 1 freed; 0 for null or a pointer this library did not
// hand out (nothing is freed, a trace line is written).
uint16_t SvBaseMemFree(void* memory);
// 150: starts routine(parameter) at once; the thread handle, or null.
SvBaseThread* SvBaseThreadCreate(SvBaseThreadRoutine routine, void* parameter);
// 160: as SvBaseThreadCreate; the third argument is ignored.
SvBaseThread* SvBaseThreadCreateEx(SvBaseThreadRoutine routine, void* parameter, uint32_t ignored);
// 170: closes the handle only, the thread runs on: 0, or 7 for a null handle.
SvBaseStatus SvBaseThreadDestroy(SvBaseThread* thread);
// 180: sleeps the calling thread on the machine clock; 0.
SvBaseStatus SvBaseThreadRelinquish(uint32_t milliseconds);
// 230: an unnamed semaphore with count 0 and the given maximum (at least 1), or null.
SvBaseSemaphore* SvBaseSemCreate(uint32_t maximumCount);
// 240: 0, or 7 for a null semaphore.
SvBaseStatus SvBaseSemDestroy(SvBaseSemaphore* semaphore);
// 250: raises the count by one: 0, or 6 (null, or the count is at its maximum).
SvBaseStatus SvBaseSemSignal(SvBaseSemaphore* semaphore);
// 260: 0 taken, 10 timed out, 6 the wait failed (null semaphore).
SvBaseStatus SvBaseSemTake(SvBaseSemaphore* semaphore, uint32_t timeout);
// 270: an unnamed mutex owned by no one, or null.
SvBaseMutex* SvBaseMutexCreate(void);
// 280: 0, or 7 for a null mutex.
SvBaseStatus SvBaseMutexDestroy(SvBaseMutex* mutex);
// 290: as SvBaseSemTake; recursive for its owner; a mutex abandoned by a thread that ended
// without releasing it counts as taken (0).
SvBaseStatus SvBaseMutexTake(SvBaseMutex* mutex, uint32_t timeout);
// 300: 0, or 6 (null, or the caller does not own it).
SvBaseStatus SvBaseMutexRelease(SvBaseMutex* mutex);
// 430: milliseconds since system start, wrapping after about 49.7 days.
uint32_t SvBaseGetTime(void);
// 550: 1 on the NT family, 0 on Windows 9x; asked once per process and remembered.
uint16_t SvBaseIsNT(void);

// --- Bounded queue of entries (any number of producers and consumers) ---

// 190: a queue of `capacity` entries, or null for capacity 0 or no memory.
SvBaseQueue* SvBaseQueueCreate(uint16_t capacity);
// 200: 1 for null, else 0. Wakes no blocked consumer: stop them first.
SvBaseStatus SvBaseQueueDestroy(SvBaseQueue* queue);
// 210: stores an entry without blocking: 0, 1 null queue, 8 full.
SvBaseStatus SvBaseQueuePut(SvBaseQueue* queue, uint16_t first, uint16_t second, uintptr_t value);
// 220: takes the oldest entry: 0, 1 null queue, 2 null destination, 9 signalled but empty,
// 10 timed out (nothing taken).
SvBaseStatus SvBaseQueueGet(SvBaseQueue* queue, SvBaseQueueEntry* entry, uint32_t timeout);

// --- Byte ring buffer between one producer and one consumer thread ---

// 310: *buffer becomes the new buffer (null first): 0; 2 capacity 0 or null out-argument;
// 3 no memory; 4 no mutex or semaphore. Caller memory (capacity bytes) stays the caller's.
SvBaseStatus SvBaseZCCreate(SvBaseZCBuffer** buffer, uint32_t capacity, void* memory);
// 320: 0; 1 null.
SvBaseStatus SvBaseZCDestroy(SvBaseZCBuffer* buffer);
// 330: clears the end and abort marks and empties the buffer: 0; 1 null.
SvBaseStatus SvBaseZCReset(SvBaseZCBuffer* buffer);
// 340: copies up to `bytes` out, waiting without limit; fewer only at the end of the stream.
// 0 or the failing extent call's code; 1; 2 null destination. copied and endOfData optional.
SvBaseStatus SvBaseZCGet(SvBaseZCBuffer* buffer, void* destination, uint32_t bytes, uint32_t* copied,
                         uint16_t* endOfData);
// 350: the contiguous held bytes at the read offset, waiting up to `timeout` for `wanted` of
// them (clipped at the end of the memory); a time-out returns a shorter, possibly empty extent.
// *endOfData (optional) is 1 when this extent holds the last bytes of the stream.
// 0; 1; 2 null pointer or length; 6 aborted.
SvBaseStatus SvBaseZCGetExtent(SvBaseZCBuffer* buffer, uint8_t** data, uint32_t* length, uint32_t wanted,
                               uint32_t timeout, uint16_t* endOfData);
// 360: consumes bytes of the last extent: 0; 1; 2 more than held.
SvBaseStatus SvBaseZCGetCommit(SvBaseZCBuffer* buffer, uint32_t bytes);
// 370: copies `bytes` in, waiting without limit; flags bit 0 ends the stream with the last byte
// (a put of 0 bytes with it ends the stream at once). 0 or the failing extent call's code (5
// for an ended stream); 1; 2 null source.
SvBaseStatus SvBaseZCPut(SvBaseZCBuffer* buffer, const void* source, uint32_t bytes, uint16_t flags);
// 380: the contiguous free space at the write offset, waiting up to `timeout` for `wanted`
// bytes of it (clipped at the end of the memory). 0; 1; 2; 5 ended; 6 aborted.
SvBaseStatus SvBaseZCPutExtent(SvBaseZCBuffer* buffer, uint8_t** data, uint32_t* length, uint32_t wanted,
                               uint32_t timeout);
// 390: publishes bytes written into the last extent; flags bit 0 marks the end of the stream.
// 0; 1; 2 more than free; 5 ended.
SvBaseStatus SvBaseZCPutCommit(SvBaseZCBuffer* buffer, uint32_t bytes, uint16_t flags);
// 400: wakes both sides; every later extent call gives 6 until a reset. 0; 1.
SvBaseStatus SvBaseZCAbort(SvBaseZCBuffer* buffer);
// 410: capacity, 0 for null.
uint32_t SvBaseZCSize(SvBaseZCBuffer* buffer);
// 420: bytes held, 0 for null.
uint32_t SvBaseZCCount(SvBaseZCBuffer* buffer);

// --- Settings profile (registry sections and "sorva4.ini"; no state between calls) ---

// 440: the key's text cut to size - 1 characters, or the default; the length placed.
uint16_t SvBaseReadProfileStr(const char* section, const char* key, char* buffer, uint16_t size,
                              const char* defaultText);
// 450: 0 written (or deleted, for a null text); 6 failed (also for a null section or key).
SvBaseStatus SvBaseWrtProfileString(const char* section, const char* key, const char* text);
// 460: the value of the leading decimal digits of the text, or the default.
uint16_t SvBaseReadProfileInt(const char* section, const char* key, uint16_t defaultValue);
// 470: writes the decimal text of the value; as SvBaseWrtProfileString.
SvBaseStatus SvBaseWrtProfileInt(const char* section, const char* key, uint16_t value);
// 480: as SvBaseWrtProfileString with a null text.
SvBaseStatus SvBaseDeleteProfileKey(const char* section, const char* key);
// 490: 1 when the key (or, for a null key, the section) exists, else 0.
uint16_t SvBaseProfileKeyExist(const char* section, const char* key);
// 500: Base_Path of "sorva4.ini" into a buffer of SVBASE_BASE_PATH_SIZE bytes; its length.
uint16_t SvBaseGetRegBasePath(char* buffer);
// 510: a text of "<Root Directory>\svlocal.ini", as SvBaseReadProfileStr.
uint16_t SvBaseReadLocalProfileString(const char* section, const char* key, char* buffer, uint16_t size,
                                      const char* defaultText);
// 520: an integer of "<Root Directory>\svlocal.ini", or the default.
uint16_t SvBaseReadLocalProfileInt(const char* section, const char* key, uint16_t defaultValue);
// 560: gives every key of the suite's HKLM tree its access list: 0 done (or not the NT
// family); 0xFFFF when the tree's root cannot be opened with full access.
uint16_t SvBaseSvFixAllRegKeys(void);

// --- Trace facility ---

// 130: keeps the trace name (null: nothing changes), reads the Debug switches and starts the
// trace viewer when tracing is on for one of the caller's module bits.
void SvBaseDebugInitialize(uint16_t modules, const char* traceName);
// 140: writes one line "[hh:mm:ss.mmm]: text" to the viewer's mailslot when tracing is on,
// a module bit is switched on and the level is at least the minimum; never fails its caller.
void SvBaseDebugTrace(uint16_t modules, uint16_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Not in the ordinal table (our own): 1 when SvBaseDebugTrace would write a line for the
// modules at the level, else 0, so that a caller formats nothing with tracing off. SV_TRACE in
// svbase_trace.h asks it before every line.
uint16_t SvBaseDebugWanted(uint16_t modules, uint16_t level);

// --- Intrusive lists (no lock: the caller serialises each list) ---

// 570: links the entry at the end (flag non-zero) or at the front (flag 0): 0; 1 for a null
// argument or an entry that is the head itself.
uint16_t SvBaseLinkToList(SvBaseListEntry* head, SvBaseListEntry* entry, uint16_t atEnd);
// 580: unlinks the entry and clears its links; an unlinked entry is left alone. 0.
uint16_t SvBaseUnlinkFromList(SvBaseListEntry* entry);
// 590: 1 when the entry is reachable from the head (the head itself counts), and with flag 1
// also unlinks it (never the head); else 0.
uint16_t SvBaseIsEntryInList(SvBaseListEntry* head, SvBaseListEntry* entry, uint16_t unlink);

// --- Handle table (one per process; all calls thread-safe) ---

// 600: counts one more use (also on failure) and makes the table on the first: 1 ready, 0 failed.
uint16_t SvBaseInitializeHandleFuncs(uint16_t flag);
// 610: counts one use less and frees the table at the last; bound values are not touched.
void SvBaseShutdownHandleFuncs(void);
// 620: a new handle number bound to the value, or 0 when the table is full or absent.
uint32_t SvBaseNewHandle(uintptr_t value);
// 630: the value bound to the number, or 0 when the number is not in use.
uintptr_t SvBaseCheckHandle(uint32_t handle);
// 640: the value bound to the number, freeing its slot, or 0 when the number is not in use.
uintptr_t SvBaseDeleteHandle(uint32_t handle);
// 650: the number of the first slot that binds the value, or 0.
uint32_t SvBaseGetHandleByParam(uintptr_t value);

// --- Text and dial-string helpers (results of 660 to 700: the length of the text made) ---

// 660: decimal digits without leading zeros into out (11 bytes).
uint16_t SvBaseInt2Str(uint32_t value, char* out);
// 670: decimal, zero-filled to at least `width` digits, into out (11 bytes).
uint16_t SvBaseInt2StrPad(uint32_t value, char* out, uint16_t width);
// 680: upper-case hexadecimal, zero-filled to at least `width` digits, into out (9 bytes).
uint16_t SvBaseInt2Hex(uint32_t value, char* out, uint16_t width);
// 690: removes leading and trailing white space in place.
uint16_t SvBaseStripStr(char* text);
// 700: removes every white-space character in place.
uint16_t SvBaseRmBlanks(char* text);
// 710: replaces the number by the dial string made of the prefix (null: none) and the number
// for the device type: 1 done, 0 refused (the number is unchanged). The number buffer must hold
// SVBASE_PHONE_MAX + 1 bytes.
uint16_t SvBaseNormPhone(const char* prefix, char* number, uint32_t deviceType);

// --- Device server start and stop ---

// 720: 1 the server runs or was asked to start; 0 it could not be reached or started.
uint16_t SvBaseStartService(void);
// 730: asks the Windows 9x server program to stop; nothing for the NT service.
void SvBaseStopService(void);

}  // extern "C"
