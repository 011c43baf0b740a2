// Command execution over the QBRI layer: the four execution forms, ExecCmd with its response
// checks and the diagnosis of failed commands through the device's sense data.
#pragma once

#include <cstdint>
#include <span>

#include "handle.h"
#include "support.h"
#include "svcommands.h"

// Checks that ExecReplyCmd leaves to its caller.
inline constexpr unsigned kCheckNoChecksum = 1;  // the caller tests the checksum
inline constexpr unsigned kCheckNoLength = 2;    // the caller tests a variable-length reply

// Zeroes size bytes of block and sets the operation code and the unit byte.
void InitCmd(uint8_t* block, size_t size, uint8_t opcode, uint8_t unitByte);
// Appends the checksum over the n parameter bytes (n from block bytes 7-8) and sends the block
// of 10 + n bytes.
svc::Step ExecParamCmd(NexaHandle* handle, uint8_t* block);
// Sends the 10-byte block and reads n reply bytes into reply; tests length and checksum unless
// `checks` says the caller does. *received (when given) is the number of reply bytes read.
svc::Step ExecReplyCmd(NexaHandle* handle, uint8_t* block, uint8_t* reply, unsigned checks,
                       uint32_t* received = nullptr);
// Sends the 10-byte block and scatters the reply over the list.
svc::Step ExecReadListCmd(NexaHandle* handle, uint8_t* block, QbriBuffer* list, uint32_t count, int32_t* attention);
// Sends the list (block first, then the data pieces); no reply data.
svc::Step ExecWriteListCmd(NexaHandle* handle, QbriBuffer* list, uint32_t count);
// One execution with its response checks and diagnosis; 2 for a handle that is not open.
svc::Step ExecCmd(NexaHandle* handle, uint16_t flags, void* command, uint32_t commandLength, uint32_t* sent, void* data,
                  uint32_t dataLength, uint32_t* received, int32_t* attention);
// Reads the sense data for the failed block and maps it to a result.
uint16_t Diagnose(NexaDevice& device, const uint8_t* block);
