// Dynamic data exchange between processes of the machine, as the DDE management library offers
// it: instances with a callback, string handles, services a server registers, conversations
// on a service and topic, and synchronous execute and request transactions. Conversations run
// over windows of platform/window; the callbacks of an instance run on the thread that
// initialised it, inside its message loop (or inside a send that thread is waiting on).
#pragma once

#include <cstdint>

namespace plat::dde {

using HCONV = uintptr_t;
using HSZ = uintptr_t;
using HDDEDATA = uintptr_t;

// The callback of an instance: type, clipboard format, conversation, two string handles, data,
// two more words (for XTYP_CONNECT: dwData2 is 1 when the client is an instance of this
// process). Its answer depends on the type (below).
using PFNCALLBACK = HDDEDATA (*)(uint32_t type, uint32_t fmt, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                                 uintptr_t dwData1, uintptr_t dwData2);

// Errors, by their published numbers (DdeGetLastError, DdeInitialize).
inline constexpr uint32_t DMLERR_NO_ERROR = 0;
inline constexpr uint32_t DMLERR_BUSY = 0x4001;
inline constexpr uint32_t DMLERR_DATAACKTIMEOUT = 0x4002;
inline constexpr uint32_t DMLERR_DLL_NOT_INITIALIZED = 0x4003;
inline constexpr uint32_t DMLERR_DLL_USAGE = 0x4004;
inline constexpr uint32_t DMLERR_EXECACKTIMEOUT = 0x4005;
inline constexpr uint32_t DMLERR_INVALIDPARAMETER = 0x4006;
inline constexpr uint32_t DMLERR_MEMORY_ERROR = 0x4008;
inline constexpr uint32_t DMLERR_NOTPROCESSED = 0x4009;
inline constexpr uint32_t DMLERR_NO_CONV_ESTABLISHED = 0x400A;
inline constexpr uint32_t DMLERR_SERVER_DIED = 0x400E;
inline constexpr uint32_t DMLERR_SYS_ERROR = 0x400F;

// Transaction types.
inline constexpr uint32_t XTYP_CONNECT = 0x1062;
inline constexpr uint32_t XTYP_CONNECT_CONFIRM = 0x8072;
inline constexpr uint32_t XTYP_DISCONNECT = 0x80C2;
inline constexpr uint32_t XTYP_EXECUTE = 0x4050;
inline constexpr uint32_t XTYP_REQUEST = 0x20B0;

// Answers of an execute (the callback's result, and what a client finds in *result).
inline constexpr uint32_t DDE_FACK = 0x8000;
inline constexpr uint32_t DDE_FBUSY = 0x4000;
inline constexpr uint32_t DDE_FNOTPROCESSED = 0x0000;

// DdeInitialize flags: a client-only instance registers no service and gets no connect.
inline constexpr uint32_t APPCLASS_STANDARD = 0x00000000;
inline constexpr uint32_t APPCMD_CLIENTONLY = 0x00000010;
// DdeNameService commands.
inline constexpr uint32_t DNS_REGISTER = 0x0001;
inline constexpr uint32_t DNS_UNREGISTER = 0x0002;
// Code pages of string handles: single-byte text only.
inline constexpr int CP_WINANSI = 1004;
// A timeout that asks for an asynchronous transaction (not offered: DMLERR_INVALIDPARAMETER).
inline constexpr uint32_t TIMEOUT_ASYNC = 0xFFFFFFFF;
// cbData of DdeClientTransaction when pData is a data handle rather than bytes.
inline constexpr uint32_t kDataIsHandle = 0xFFFFFFFF;
inline constexpr uint32_t CF_TEXT = 1;

// The longest name a string handle holds, and the most bytes a transaction carries either way.
inline constexpr uint32_t kMaxNameLength = 255;
inline constexpr uint32_t kMaxTransactionBytes = 4u << 20;

// Starts an instance on the calling thread: *idInst must be 0 (a non-zero value, re-initialising
// an instance, is DMLERR_INVALIDPARAMETER as are a null idInst or callback). Returns
// DMLERR_NO_ERROR with *idInst set, or DMLERR_SYS_ERROR when the thread's windows cannot be made.
uint32_t DdeInitialize(uint32_t* idInst, PFNCALLBACK callback, uint32_t afCmd, uint32_t reserved);
// Ends an instance: its conversations are ended (the partners see a disconnect), its services
// unregistered, its string and data handles freed. False for an unknown instance.
int32_t DdeUninitialize(uint32_t idInst);
// The last error of an instance, cleared by the call; DMLERR_INVALIDPARAMETER for an unknown one.
uint32_t DdeGetLastError(uint32_t idInst);

// A handle for a name of 1 to kMaxNameLength characters; the same name in any case gives the
// same handle, counted once more. 0 with DMLERR_INVALIDPARAMETER for a null, empty or longer
// name or another code page.
HSZ DdeCreateStringHandle(uint32_t idInst, const char* text, int codePage);
// Drops one count of the handle; false for a handle that is not open.
int32_t DdeFreeStringHandle(uint32_t idInst, HSZ hsz);
// The name into out (at most max - 1 characters and a zero) and the characters copied; with a
// null out, the length of the name. 0 for an unknown handle.
uint32_t DdeQueryString(uint32_t idInst, HSZ hsz, char* out, uint32_t max, int codePage);
// 0 when both handles name the same string, else -1 or 1 by handle order.
int DdeCmpStringHandles(HSZ a, HSZ b);

// Registers (DNS_REGISTER) or unregisters (DNS_UNREGISTER; service 0: every one of the
// instance) a service of a server instance. Non-zero on success; 0 with DMLERR_DLL_USAGE for a
// client-only instance, DMLERR_INVALIDPARAMETER for an unknown handle or another command.
HDDEDATA DdeNameService(uint32_t idInst, HSZ service, HSZ reserved, uint32_t command);

// Opens a conversation with the first server of the machine (newest registration first) whose
// service is `service` (0: any) and whose callback accepts the topic. 0 with
// DMLERR_NO_CONV_ESTABLISHED when none does.
HCONV DdeConnect(uint32_t idInst, HSZ service, HSZ topic, const void* context);
// Ends a conversation of either side; false for one that is not open.
int32_t DdeDisconnect(HCONV conv);

// A synchronous transaction of a client conversation, waiting at most timeoutMs machine
// milliseconds:
// - XTYP_EXECUTE with cbData bytes at data (or a data handle with cbData kDataIsHandle, freed
//   by the call): the server's callback gets them as a data handle; its answer is put in
//   *result. Non-zero when the server answered DDE_FACK, else 0 with DMLERR_NOTPROCESSED
//   (DMLERR_BUSY for DDE_FBUSY) or DMLERR_EXECACKTIMEOUT (the server goes on with the work).
// - XTYP_REQUEST of item in format fmt: a data handle of the client holding the server's
//   answer (freed with DdeFreeDataHandle), or 0 with DMLERR_NOTPROCESSED when the server gave
//   none, DMLERR_DATAACKTIMEOUT on the timeout.
// For either: DMLERR_NO_CONV_ESTABLISHED for a conversation that is not open or a server
// conversation, DMLERR_SERVER_DIED when the server's window went, DMLERR_INVALIDPARAMETER for
// other types, TIMEOUT_ASYNC or more than kMaxTransactionBytes.
HDDEDATA DdeClientTransaction(const uint8_t* data, uint32_t cbData, HCONV conv, HSZ item, uint32_t fmt, uint32_t type,
                              uint32_t timeoutMs, uint32_t* result);

// A data handle of the instance with cb bytes of src from offset off (null src: zeros). 0 with
// DMLERR_INVALIDPARAMETER for more than kMaxTransactionBytes.
HDDEDATA DdeCreateDataHandle(uint32_t idInst, const uint8_t* src, uint32_t cb, uint32_t off, HSZ item, uint32_t fmt,
                             uint32_t afCmd);
// Copies up to max bytes from offset off into dst and returns how many; null dst: the size.
uint32_t DdeGetData(HDDEDATA data, uint8_t* dst, uint32_t max, uint32_t off);
// The handle's bytes in place (size in *size) until DdeUnaccessData; null for an unknown handle.
uint8_t* DdeAccessData(HDDEDATA data, uint32_t* size);
int32_t DdeUnaccessData(HDDEDATA data);
// False for a handle that is not open.
int32_t DdeFreeDataHandle(HDDEDATA data);

}  // namespace plat::dde
