// svfaxmsg, the fax IPC library: the stream of messages over mailslots from the processes that
// print or queue faxes to the fax redirector, and the helpers of the fax document packet those
// messages carry (fax_packet.h).
//
// A stream object (IPC_OBJ) stands for one end. A client object is made only while the machine's
// process list holds the redirector program, "svfaxroute.EXE". The redirector holds one server object that owns
// the mailslot "svfaxroute.mso" and polls it; each sender opens a short-lived client object,
// writes one message and shuts it. A message is a u32 message id (the writer's tick count), then
// the payload.
//
// What a server object takes in: any message of at least its id, whatever its payload, unless its
// writer runs as another account than the server (the service account excepted) or under another
// host user: such a message is refused, logged and dropped. A message whose id equals that of the
// message read before it from the same writing process is a repeat and is dropped; equal ids of
// two writers are two messages. The memory of the last id starts at 0, so a first message of id 0
// is a repeat whoever wrote it. The readers below check each field as they read it (a number the
// payload does not hold reads as its "absent" value, a text not terminated within its width as
// none); the consumer checks what a packet asks for, such as its page-job file.
//
// The message read last belongs to the object: lpIncomingData and lpData stay valid until the
// next FxDsRead or FxDsShut, which free it. Blocks that a reader hands out as new
// (FxDocGetField 7, FxDataReadGetField 1 and 2, FxSetupDocToRasterize) are freed with
// FxFreeBlock.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <string>
#include <vector>

#include "plat/mailslot.h"
#include "plat/sync.h"
#include "plat/window.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Flags of FxDsEstablish.
#define FXDS_CLIENT 0x00000001u  // writes to the server mailslot
#define FXDS_SERVER 0x00000002u  // creates and reads the mailslot (when FXDS_CLIENT is clear)
#define FXDS_NOTIFY 0x20000000u  // client: message 1369 to the redirector window after each write
#define FXDS_ONEWAY 0x40000000u  // client: no reply mailslot

// Bits of dwStatus.
#define FXDS_STATUS_IDLE 0x1u  // an idle signal was given
#define FXDS_STATUS_DATA 0x2u  // FxIsDataToBeRead saw data

// The redirector's mailslot, its window title and the message FXDS_NOTIFY sends.
#define FXDS_ROUTE_MAILSLOT "svfaxroute.mso"
#define FXDS_REDIRECTOR_TITLE "Fax Re-director"
#define FXDS_NOTIFY_MESSAGE 1369u
// Seconds without a write after which FxIsDataToBeRead gives the idle signal.
#define FXDS_IDLE_SECONDS 180u

#ifdef __cplusplus
struct IPC_OBJ {
  uint16_t wObjTag = 0;  // 1 in a live object
  uint32_t dwFlags = 0;
  uint32_t dwCreateTick = 0;          // the reply id of the packet
  std::string tszIPCReplyObjName;     // two-way clients: "\\.\mailslot\<tick %lX>.SRV"
  std::string tszIPCServerObjName;    // "\\.\mailslot\" + the name given
  plat::Handle hFile_MeAsAServer;     // the mailslot this object reads, or none
  plat::Handle hFile_MeAsAClient;     // the writing end, open only during FxDsWrite
  uint8_t* lpIncomingData = nullptr;  // the last message read, or null
  uint8_t* lpData = nullptr;          // its payload (lpIncomingData + 4), or null
  uint32_t dwIncomingSize = 0;
  uint32_t dwDataSize = 0;
  plat::HWND hWndRedirector = 0;
  uint32_t dwLastActivity = 0;  // tick of creation, of the last write or idle signal
  uint32_t dwStatus = 0;
  // Ours: the storage of the last message and the writer it came from.
  std::vector<uint8_t> incoming;
  plat::MailslotSender sender;
};
#else
typedef struct IPC_OBJ IPC_OBJ;
#endif

// {size, packet}: what the builders fill and a sender hands to FxDsWrite.
typedef struct FaxPacketRef {
  uint32_t size;
  const void* data;
} FaxPacketRef;

IPC_OBJ* FxDsEstablish(uint32_t flags, const char* name);
// 1, or 0 when the message could not be written.
int FxDsWrite(IPC_OBJ* object, uint32_t size, const void* data);
// 1 when a message was taken or none waits (lpData null then), 0 on a read failure.
int FxDsRead(IPC_OBJ* object);
// The number of waiting messages, 0, or -1 as the idle signal.
int FxIsDataToBeRead(IPC_OBJ* object);
int FxDsShut(IPC_OBJ* object);
// The redirector program "svfaxroute.EXE" of the system folder: started unless the machine's
// process list has it (1 when it runs or was started, 0 when it cannot be started), and closed
// through its window, ended after 10 s (1 when it ended; 0 when it cannot be ended, or with
// ERROR_FILE_NOT_FOUND when no such process has a window).
int FxDsDoSetup(void);
int FxDsDoCleanup(void);

// Readers of the packet FxDsRead took last.
uint32_t FxGetActionVerb(IPC_OBJ* object);
int FxIsImgNameAvailable(IPC_OBJ* object);
uint32_t FxGetSubFunction(IPC_OBJ* object);
uint32_t FxGetIsColor(IPC_OBJ* object);
void FxGetImageInfo(IPC_OBJ* object, uint32_t* resolution, uint32_t* width, uint32_t* lines);
int FxNumImgDocs(IPC_OBJ* object);
// Fields: 1 image file, 2 name, 3 origin, 4 comment, 5 aux text, 6 device code (pointers into
// the message; null when the message does not hold the text terminated); 7 a new block with the reply id in "%lX"; any
// other number the aux text.
char* FxDocGetField(IPC_OBJ* object, int document, int field);
// Copies the text into field 1 to 6, cut to the field's width less one; 1, or 0.
int FxDocSetField(IPC_OBJ* object, int document, int field, const char* text);
// A new packet with verb 3 for the image path; 1, or 0 when it cannot be allocated.
int FxSetupDocToRasterize(IPC_OBJ* object, const char* imagePath, FaxPacketRef* packet);
void FxSetupErrorPacket(IPC_OBJ* object, FaxPacketRef* packet);
// 1 a new block "1"; 2 a new block with the payload size in "%ld"; 3 the payload; else null.
void* FxDataReadGetField(IPC_OBJ* object, int document, int number);
// Frees a block handed out as new by the functions above (null does nothing).
void FxFreeBlock(void* block);

#ifdef __cplusplus
}  // extern "C"
#endif
