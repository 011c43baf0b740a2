// SvCore, the second build of the base services for the database, fax, device-setup and
// installer components: the exports of svbase.h under the SvCore prefix and the same ordinals,
// with its own dial-string rules, a code-page character check at 720 in place of the server
// start, memory functions that write no trace lines, and trace functions that do nothing.
// Each export's contract is that of its SvBase twin in svbase.h unless said otherwise here.
#pragma once

#include <cstdarg>

#include "svbase_types.h"

// Only the exports leave the library; everything else is hidden (see CMakeLists.txt), so that
// a process that loads both builds keeps their state apart.
extern "C" {

void* SvCoreMemAlloc(uint16_t flags, size_t bytes);  // 110
uint16_t SvCoreMemFree(void* memory);                // 120
// 130: does nothing.
void SvCoreDebugSetModuleName(uint16_t modules, const char* traceName, uint32_t reserved);
// 140: does nothing.
void SvCoreDebugTrace(uint16_t modules, uint16_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Not in the ordinal table (our own): always 0, this build never traces.
uint16_t SvCoreDebugWanted(uint16_t modules, uint16_t level);
SvBaseThread* SvCoreThreadCreate(SvBaseThreadRoutine routine, void* parameter);                      // 150
SvBaseThread* SvCoreThreadCreateEx(SvBaseThreadRoutine routine, void* parameter, uint32_t ignored);  // 160
SvBaseStatus SvCoreThreadDestroy(SvBaseThread* thread);                                              // 170
SvBaseStatus SvCoreThreadRelinquish(uint32_t milliseconds);                                          // 180
SvBaseQueue* SvCoreQueueCreate(uint16_t capacity);                                                   // 190
SvBaseStatus SvCoreQueueDestroy(SvBaseQueue* queue);                                                 // 200
SvBaseStatus SvCoreQueuePut(SvBaseQueue* queue, uint16_t first, uint16_t second, uintptr_t value);   // 210
SvBaseStatus SvCoreQueueGet(SvBaseQueue* queue, SvBaseQueueEntry* entry, uint32_t timeout);          // 220
SvBaseSemaphore* SvCoreSemCreate(uint32_t maximumCount);                                             // 230
SvBaseStatus SvCoreSemDestroy(SvBaseSemaphore* semaphore);                                           // 240
SvBaseStatus SvCoreSemSignal(SvBaseSemaphore* semaphore);                                            // 250
SvBaseStatus SvCoreSemTake(SvBaseSemaphore* semaphore, uint32_t timeout);                            // 260
SvBaseMutex* SvCoreMutexCreate(void);                                                                // 270
SvBaseStatus SvCoreMutexDestroy(SvBaseMutex* mutex);                                                 // 280
SvBaseStatus SvCoreMutexTake(SvBaseMutex* mutex, uint32_t timeout);                                  // 290
SvBaseStatus SvCoreMutexRelease(SvBaseMutex* mutex);                                                 // 300
SvBaseStatus SvCoreZCCreate(SvBaseZCBuffer** buffer, uint32_t capacity, void* memory);               // 310
SvBaseStatus SvCoreZCDestroy(SvBaseZCBuffer* buffer);                                                // 320
SvBaseStatus SvCoreZCReset(SvBaseZCBuffer* buffer);                                                  // 330
SvBaseStatus SvCoreZCGet(SvBaseZCBuffer* buffer, void* destination, uint32_t bytes, uint32_t* copied,
                         uint16_t* endOfData);  // 340
SvBaseStatus SvCoreZCGetExtent(SvBaseZCBuffer* buffer, uint8_t** data, uint32_t* length, uint32_t wanted,
                               uint32_t timeout, uint16_t* endOfData);                                 // 350
SvBaseStatus SvCoreZCGetCommit(SvBaseZCBuffer* buffer, uint32_t bytes);                                // 360
SvBaseStatus SvCoreZCPut(SvBaseZCBuffer* buffer, const void* source, uint32_t bytes, uint16_t flags);  // 370
SvBaseStatus SvCoreZCPutExtent(SvBaseZCBuffer* buffer, uint8_t** data, uint32_t* length, uint32_t wanted,
                               uint32_t timeout);                                        // 380
SvBaseStatus SvCoreZCPutCommit(SvBaseZCBuffer* buffer, uint32_t bytes, uint16_t flags);  // 390
SvBaseStatus SvCoreZCAbort(SvBaseZCBuffer* buffer);                                      // 400
uint32_t SvCoreZCSize(SvBaseZCBuffer* buffer);                                           // 410
uint32_t SvCoreZCCount(SvBaseZCBuffer* buffer);                                          // 420
uint32_t SvCoreGetTime(void);                                                            // 430
uint16_t SvCoreReadProfileStr(const char* section, const char* key, char* buffer, uint16_t size,
                              const char* defaultText);                                       // 440
SvBaseStatus SvCoreWrtProfileString(const char* section, const char* key, const char* text);  // 450
uint16_t SvCoreReadProfileInt(const char* section, const char* key, uint16_t defaultValue);   // 460
SvBaseStatus SvCoreWrtProfileInt(const char* section, const char* key, uint16_t value);       // 470
SvBaseStatus SvCoreDeleteProfileKey(const char* section, const char* key);                    // 480
uint16_t SvCoreProfileKeyExist(const char* section, const char* key);                         // 490
uint16_t SvCoreGetRegBasePath(char* buffer);                                                  // 500
uint16_t SvCoreReadLocalProfileString(const char* section, const char* key, char* buffer, uint16_t size,
                                      const char* defaultText);                                   // 510
uint16_t SvCoreReadLocalProfileInt(const char* section, const char* key, uint16_t defaultValue);  // 520
uint16_t SvCoreIsNT(void);                                                                        // 550
uint16_t SvCoreSvFixAllRegKeys(void);                                                             // 560
uint16_t SvCoreLinkToList(SvBaseListEntry* head, SvBaseListEntry* entry, uint16_t atEnd);         // 570
uint16_t SvCoreUnlinkFromList(SvBaseListEntry* entry);                                            // 580
uint16_t SvCoreIsEntryInList(SvBaseListEntry* head, SvBaseListEntry* entry, uint16_t unlink);     // 590
uint16_t SvCoreInitializeHandleFuncs(uint16_t flag);                                              // 600
void SvCoreShutdownHandleFuncs(void);                                                             // 610
uint32_t SvCoreNewHandle(uintptr_t value);                                                        // 620
uintptr_t SvCoreCheckHandle(uint32_t handle);                                                     // 630
uintptr_t SvCoreDeleteHandle(uint32_t handle);                                                    // 640
uint32_t SvCoreGetHandleByParam(uintptr_t value);                                                 // 650
uint16_t SvCoreInt2Str(uint32_t value, char* out);                                                // 660
uint16_t SvCoreInt2StrPad(uint32_t value, char* out, uint16_t width);                             // 670
uint16_t SvCoreInt2Hex(uint32_t value, char* out, uint16_t width);                                // 680
uint16_t SvCoreStripStr(char* text);                                                              // 690
uint16_t SvCoreRmBlanks(char* text);                                                              // 700
// 710: SvBaseNormPhone with this build's rules: double-byte characters are dropped for device
// types 0 to 2, "." is kept for types 3 and above and dropped below, the first "T" is kept for
// every type.
uint16_t SvCoreNormPhone(const char* prefix, char* number, uint32_t deviceType);
// 720: 1 when the byte may be entered into a device's name or number field for the code page
// and device type, else 0.
uint16_t SvCoreValidChar(uint8_t byte, uint32_t codePage, uint32_t deviceType);

}  // extern "C"
