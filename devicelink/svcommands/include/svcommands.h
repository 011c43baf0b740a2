// The device command library: the Nexa command exports over one opened device, and the two
// exported QBRI calls. Every Nexa export returns a NexaResult (codes in nexaproto.h,
// nexa::result); the handle comes from NexaOpen.
#pragma once

#include <cstdint>

#include "nexaproto.h"
#include "svlink.h"

// The handle of one opened device (port, device number, last response, sense slots per unit):
// a number NexaOpen hands out once, never an address. Every export answers 2 (invalid handle)
// for a handle that is not open (null, closed, never handed out); NexaGetLastResponse answers
// 0 and NexaGetLastError leaves its outputs alone.
struct NexaHandle;

// The interface record of NexaInterfaceInfo (16 bytes).
struct NexaInterfaceRecord {
  uint32_t bus;  // 1 IEEE 1284, 2 USB
  uint32_t busValue;
  uint32_t hardwareCapability;   // hardware port capability
  uint32_t effectiveCapability;  // effective port capability
};

// ---------------------------------------------------------------------------------------------
// QBRI request blocks (ARBs). In memory only; the 32/36/58/192-byte sizes of the protocol
// description are those of a 32-bit process, these structs are what this process lays out.
namespace qbri {
inline constexpr uint8_t kFunctionReset = 2;
inline constexpr uint8_t kFunctionExecute = 3;
inline constexpr uint8_t kFunctionAbort = 4;
inline constexpr uint8_t kFunctionQueryPhysical = 5;
inline constexpr uint8_t kFunctionSetPhysical = 6;
inline constexpr uint8_t kFunctionTerminate = 7;

inline constexpr uint8_t kNotCompleted = 0;
inline constexpr uint8_t kCompletedOk = 1;
inline constexpr uint8_t kCompletedError = 2;

// Execute options.
inline constexpr uint16_t kRead = 0x01;         // reply data is read into the data buffer
inline constexpr uint16_t kDataOut = 0x02;      // the data buffer is sent after the command
inline constexpr uint16_t kCommandList = 0x08;  // the command buffer is a QbriBuffer list
inline constexpr uint16_t kDataList = 0x10;     // the data buffer is a QbriBuffer list

// QbriError codes.
inline constexpr uint8_t kOk = 0;
inline constexpr uint8_t kBadDeviceNumber = 1;
inline constexpr uint8_t kTransferFailed = 5;
inline constexpr uint8_t kReadOverflow = 6;
inline constexpr uint8_t kUnknownProperty = 10;
inline constexpr uint8_t kAnswerTooLong = 11;
inline constexpr uint8_t kSetRefused = 12;
inline constexpr uint8_t kCannotOpen = 13;
inline constexpr uint8_t kNoArb = 14;
inline constexpr uint8_t kNoDataBuffer = 16;
inline constexpr uint8_t kUnknownFunction = 18;
inline constexpr uint8_t kAbortRefused = 19;
inline constexpr uint8_t kNoMemory = 22;
inline constexpr uint8_t kTooManyTransfers = 24;
inline constexpr uint8_t kReadTimeout = 25;
inline constexpr uint8_t kWriteTimeout = 26;

inline constexpr uint32_t kPropertyNameSize = 32;
inline constexpr uint32_t kPropertyValueSize = 128;
}  // namespace qbri

struct QbriARB;
using QbriCallback = void (*)(QbriARB* arb);

// The header of every ARB (reset and terminate use it alone).
struct QbriARB {
  QbriARB* link;
  uint32_t reserved;
  uint8_t function;
  uint8_t completion;
  uint8_t error;
  uint8_t deviceNumber;
  uint16_t options;
  uint16_t size;
  QbriCallback callback;
};

struct QbriBuffer {
  void* address;
  uint32_t length;
  uint32_t done;
};

struct QbriExecuteARB {
  QbriARB header;
  void* command;           // command bytes, or a QbriBuffer list with kCommandList
  uint32_t commandLength;  // or the list count
  uint32_t commandDone;    // bytes done, or the list count
  uint16_t response;       // response word, first byte low
  void* data;              // data buffer, or a QbriBuffer list with kDataList
  uint32_t dataLength;     // or the list count
  uint32_t dataDone;       // bytes done, or the number of list entries filled
};

struct QbriAbortARB {
  QbriARB header;
  QbriARB* target;
};

struct QbriPhysicalARB {
  QbriARB header;
  char name[qbri::kPropertyNameSize];
  char value[qbri::kPropertyValueSize];
};

extern "C" {

// Zeroes size bytes of arb and sets function, device number and size. A null arb, or a size
// below the header, is left alone.
void QbriInitializeARB(void* arb, uint16_t size, uint8_t function, uint8_t deviceNumber);
// Submits a terminate ARB for the port and returns its QBRI error (18: not served).
uint8_t QbriTerminateDevice(SvLinkPort* port, uint8_t deviceNumber);

// ---------------------------------------------------------------------------------------------
// Handle-level exports.

// The transport's SvLinkInitialize / SvLinkShutdown.
uint16_t NexaInitialize();
uint16_t NexaShutdown();
// Opens the device of the model in modelName (at least 128 characters, in/out) on portName;
// deviceType receives its type and created 1 when a new port object was made. 3 for a null
// handle pointer, 4 out of memory, 8 when the transport cannot open the port.
uint16_t NexaOpen(const char* portName, uint16_t* deviceType, char* modelName, NexaHandle** handleOut,
                  int32_t* created);
// Closes the port (its result is ignored) and frees the handle; 2 for a handle not open.
uint16_t NexaClose(NexaHandle* handle);
// Passed to the transport; the parallel port answers 15.
uint16_t NexaRegisterEvent(NexaHandle* handle, void* event, uint32_t size, void* buffer, uint32_t reserved);
uint16_t NexaUnregisterEvent(NexaHandle* handle);
// Resets the device through the QBRI layer; 8 when that fails.
uint16_t NexaResetDevice(NexaHandle* handle);
// The response word of the handle's last execution (0 when none arrived, or for null).
uint16_t NexaGetLastResponse(NexaHandle* handle);
// The sense key, ASC and ASCQ last diagnosed for the unit of unitByte (bits 7-5); null outs
// are skipped.
void NexaGetLastError(NexaHandle* handle, uint8_t unitByte, uint8_t* key, uint8_t* asc, uint8_t* ascq);
// Zeroes info and asks the QBRI layer for the bus; ends with 8 on every port (the layer knows
// only "Vendor" and "Product"), 6 for an unknown bus.
uint16_t NexaInterfaceInfo(NexaHandle* handle, NexaInterfaceRecord* info);

// ---------------------------------------------------------------------------------------------
// Commands. Out arguments may be null and are then skipped. Argument checks give 3 before
// anything is sent.

// Parameter commands.
uint16_t NexaUploadPage(NexaHandle* handle, uint8_t unitByte, uint16_t fileId, uint16_t page, uint8_t x14, uint32_t x15,
                        uint8_t x6, uint8_t x2);
uint16_t NexaDesignatePageAttr(NexaHandle* handle, uint8_t unitByte, uint16_t format, uint16_t resolutionH,
                               uint16_t resolutionV, uint16_t width, uint16_t length, uint16_t fileId);
uint16_t NexaSpecifyUploadAttr(NexaHandle* handle, uint8_t unitByte, uint16_t format, uint16_t resolutionH,
                               uint16_t resolutionV, uint16_t width, uint16_t length, uint16_t fileId);
// dialRecord: the 226-byte dial record (3 when null).
uint16_t NexaSendFromHost(NexaHandle* handle, uint8_t form, const uint8_t* dialRecord, uint16_t xa, uint8_t xb,
                          uint8_t xc);
uint16_t NexaPoll(NexaHandle* handle, uint8_t form, const uint8_t* dialRecord, uint8_t xa, uint32_t xb, uint8_t xc);
// dial: 131 bytes: byte 0, a host-order 16-bit value, the 128-byte dial string (3 when null).
uint16_t NexaDesignateDial(NexaHandle* handle, const uint8_t* dial);
uint16_t NexaHangup(NexaHandle* handle);
uint16_t NexaPrintFromHost(NexaHandle* handle, uint8_t x10, uint16_t x11, uint8_t x13, uint8_t x14);
uint16_t NexaSetMemoryPartition(NexaHandle* handle, uint8_t partition, uint32_t size);
uint16_t NexaDetailedScan(NexaHandle* handle, uint8_t mode);
uint16_t NexaSetScannerUnit(NexaHandle* handle, uint8_t x10, uint8_t x11, uint8_t x12, uint16_t x13);
// window: the caller's 56-byte block; bytes 0-9 and the checksum are written here (3 when null).
uint16_t NexaSetScanningWindow(NexaHandle* handle, uint8_t* window);
uint16_t NexaDeleteFile(NexaHandle* handle, uint16_t fileId);
uint16_t NexaDeletePage(NexaHandle* handle, uint16_t fileId, uint16_t page);
uint16_t NexaDesignateDocType(NexaHandle* handle, uint16_t x3, uint8_t x5, uint8_t x6);
uint16_t NexaChangeReceiveMode(NexaHandle* handle, uint8_t mode);
uint16_t NexaWriteData(NexaHandle* handle, uint16_t x19);
// name: its first `length` characters (1 to 100) are sent.
uint16_t NexaReadData(NexaHandle* handle, const char* name, uint32_t length);
// Only set 1 is accepted.
uint16_t NexaSwitchCmdSet(NexaHandle* handle, uint16_t set);
uint16_t NexaStop(NexaHandle* handle, uint8_t unitByte, uint8_t x5, uint16_t x3);
uint16_t NexaQueueOpen(NexaHandle* handle, uint8_t queue);
uint16_t NexaQueueClose(NexaHandle* handle, uint8_t queue);
uint16_t NexaQueueDelete(NexaHandle* handle, uint8_t queue);
uint16_t NexaQueueStart(NexaHandle* handle, uint8_t queue);
uint16_t NexaQueueEnd(NexaHandle* handle, uint8_t queue);

// Reply commands.
uint16_t NexaGetActivityId(NexaHandle* handle, uint16_t* id);
// r0 receive status, r2 an unnamed byte, r3 file id, r5 fixed-file flag, r6 activity id.
uint16_t NexaGetReceiveInfo(NexaHandle* handle, uint16_t* r0, uint8_t* r2, uint16_t* r3, uint8_t* r5, uint16_t* r6);
// The long form is asked for when any of r3..r8 is wanted.
uint16_t NexaGetPrintInfo(NexaHandle* handle, uint16_t* r0, uint8_t* r3, uint8_t* r4, uint8_t* r5, uint16_t* r6,
                          uint16_t* r8);
// The long form is asked for when r8 or fixedFileFlag is wanted.
uint16_t NexaGetFileInfo(NexaHandle* handle, uint16_t fileId, uint8_t* r0, uint16_t* r1, uint8_t* r3,
                         uint16_t* fixedPages, uint16_t* currentPage, uint16_t* r8, uint8_t* fixedFileFlag);
uint16_t NexaGetPageInfo(NexaHandle* handle, uint16_t fileId, uint16_t page, uint16_t* format, uint16_t* resolutionH,
                         uint16_t* resolutionV, uint16_t* width, uint16_t* length, uint32_t* size);
uint16_t NexaGetScannerStatus(NexaHandle* handle, uint8_t* r0, uint8_t* adfStatus, uint16_t* r2, uint8_t* r4,
                              uint16_t* r5);
uint16_t NexaGetSendInfo(NexaHandle* handle, uint16_t activityId, uint16_t* r0, uint16_t* r2);
uint16_t NexaGetPollInfo(NexaHandle* handle, uint16_t activityId, uint16_t* r0, uint8_t* r2, uint16_t* r3, uint8_t* r5);
// sizes receives min(count, 8) tray sizes.
uint16_t NexaGetPrinterStatus(NexaHandle* handle, uint8_t* cassette, uint8_t* paper, uint16_t* sizes, uint32_t count,
                              uint8_t* cartridge, uint8_t* cartridgeType, uint8_t* cartridgeLevel, uint8_t* tonerLow,
                              uint8_t* tonerUnknown);
// request: 8 bytes, the device's request record unchanged.
uint16_t NexaGetCommandRequest(NexaHandle* handle, uint8_t* request);
// Neither the reply length nor its checksum is tested.
uint16_t NexaInquireMemoryCondition(NexaHandle* handle, uint8_t unitByte, uint8_t partition, uint32_t* total,
                                    uint32_t* freeSize, uint8_t* status, uint16_t x4, uint8_t x2);
// vendor (9), product (17) and revision (5 characters) receive the texts with a terminator.
uint16_t NexaGetFaxInfo(NexaHandle* handle, char* vendor, char* product, char* revision);
// buffer: 76 bytes, the reply unchanged (3 when null).
uint16_t NexaGetFaxInfoEx(NexaHandle* handle, uint8_t* buffer);
// Sense data of the unit of unitByte.
uint16_t NexaGetErrorInfo(NexaHandle* handle, uint8_t unitByte, uint8_t* key, uint8_t* asc, uint8_t* ascq);

// Variable-length list replies: at most max entries are handed back; count receives how many.
// ids: max 16-bit ids as received (big-endian bytes kept).
uint16_t NexaGetFileId(NexaHandle* handle, uint8_t b3, uint8_t b4, uint16_t* ids, uint32_t max, uint32_t* count,
                       uint8_t* flag);
// ids: max 16-bit ids in host order.
uint16_t NexaGetActivityIdList(NexaHandle* handle, uint16_t* ids, uint32_t max, uint32_t* count, uint8_t* flag);
// records: max 416-byte activity records.
uint16_t NexaGetActivityInfo(NexaHandle* handle, uint16_t activityId, uint8_t* records, uint32_t max, uint32_t* count,
                             uint8_t* flag);

// List commands.
uint16_t NexaTransferImageData(NexaHandle* handle, uint8_t unitByte, uint8_t x6, const uint8_t* data, uint32_t size,
                               uint16_t x3);
uint16_t NexaRequestImageData(NexaHandle* handle, uint8_t unitByte, uint8_t* buffer, uint32_t size, uint8_t* flag,
                              uint16_t* length, uint16_t x3);
uint16_t NexaTransferSystemData(NexaHandle* handle, const uint8_t* data, uint32_t size, int32_t flagged);
uint16_t NexaRequestSystemData(NexaHandle* handle, uint8_t* buffer, uint32_t size, uint16_t* length, uint32_t* flag);
uint16_t NexaQueueSet(NexaHandle* handle, uint8_t queue, const uint8_t* data, uint32_t size);
uint16_t NexaQueueGet(NexaHandle* handle, uint8_t queue, uint8_t* buffer, uint32_t size, uint16_t* length,
                      uint16_t* value, uint8_t* flag, int32_t* attention);

}  // extern "C"
