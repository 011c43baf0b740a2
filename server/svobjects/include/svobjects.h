// The device server's object manager: the server objects that clients open through the request
// server, each bound to a device API job, and the device-manager thread that keeps every
// registered device connected. Every export returns a 16-bit MFD code (MFD_OK or MFDERR_).
#pragma once

#include <cstdint>

#include "svdevapi.h"

namespace svs {
class SvsObject;
}
using SvsObject = svs::SvsObject;

// Object types of an open (the wire's SvsObjectType; 9 exists only inside the server).
inline constexpr uint16_t SVS_OBJ_PRINT_1 = 1;
inline constexpr uint16_t SVS_OBJ_PRINT = 2;
inline constexpr uint16_t SVS_OBJ_SCAN = 3;
inline constexpr uint16_t SVS_OBJ_FAX_TX = 4;
inline constexpr uint16_t SVS_OBJ_FAX_RX = 5;
inline constexpr uint16_t SVS_OBJ_MNGMT = 6;
inline constexpr uint16_t SVS_OBJ_MONITOR = 7;
inline constexpr uint16_t SVS_OBJ_FAX_LOG = 8;
inline constexpr uint16_t SVS_OBJ_SPECIAL = 9;

extern "C" {
uint16_t SvsInitialize();                                                                           // 100
uint16_t SvsShutdown(uint16_t full);                                                                // 110
uint16_t SvsOpenObject(uint16_t type, const char* name, SvsObject** object, uint16_t* deviceType);  // 120
uint16_t SvsCloseObject(SvsObject* object);                                                         // 130
// `list` holds `count` SvsAttrRecord records (u8 value type, u16 value length, u16 id, the
// value), one after the other; the request server has checked that they lie within the request.
// A read fills the values in place.
uint16_t SvsWriteAttribute(SvsObject* object, uint16_t count, uint8_t* list);         // 140
uint16_t SvsReadAttribute(SvsObject* object, uint16_t count, uint8_t* list);          // 150
uint16_t SvsQueryStatus(SvsObject* object, uint16_t* jobStatus, uint16_t* jobError);  // 160
uint16_t SvsWriteData(SvsObject* object, uint16_t length, const uint8_t* data, uint16_t* result,
                      uint32_t flag);  // 170
uint16_t SvsReadData(SvsObject* object, uint16_t maximum, uint8_t* buffer, uint16_t* length,
                     uint16_t* flags);                                                         // 180
uint16_t SvsAbortData(SvsObject* object);                                                      // 190
uint16_t SvsEventFunc(SvsObject* object, uint16_t function, uint32_t first, uint32_t second);  // 200
}
