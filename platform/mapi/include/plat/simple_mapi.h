// Simple messaging (MAPI32.DLL): the records of one message and MAPISendMail, in the published
// field order. The stand-in (libmapi32.so, loaded by the name "mapi32.dll") writes each message
// as a MIME message into the machine's mail outbox (<machine>/mail/outbox/<n>.eml).
#pragma once

#include <cstdint>

namespace plat::mapi {

inline constexpr uint32_t kMapiOrig = 0;
inline constexpr uint32_t kMapiTo = 1;
inline constexpr uint32_t kMapiCc = 2;
inline constexpr uint32_t kMapiBcc = 3;

inline constexpr uint32_t kMapiLogonUi = 0x1;
inline constexpr uint32_t kMapiNewSession = 0x2;
inline constexpr uint32_t kMapiDialog = 0x8;

inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kUserAbort = 1;
inline constexpr uint32_t kFailure = 2;
inline constexpr uint32_t kDiskFull = 4;
inline constexpr uint32_t kAttachmentNotFound = 11;
inline constexpr uint32_t kAttachmentOpenFailure = 12;
inline constexpr uint32_t kBadRecipType = 15;
inline constexpr uint32_t kInvalidMessage = 17;
inline constexpr uint32_t kInvalidRecips = 25;

struct MapiRecipDesc {
  uint32_t reserved = 0;
  uint32_t recipClass = 0;
  const char* name = nullptr;
  const char* address = nullptr;  // "SMTP:<address>"
  uint32_t entryIdSize = 0;
  void* entryId = nullptr;
};

struct MapiFileDesc {
  uint32_t reserved = 0;
  uint32_t flags = 0;
  uint32_t position = 0xFFFFFFFF;
  const char* pathName = nullptr;
  const char* fileName = nullptr;  // the attachment's name; the path's own name when null
  void* fileType = nullptr;
};

struct MapiMessage {
  uint32_t reserved = 0;
  const char* subject = nullptr;
  const char* noteText = nullptr;
  const char* messageType = nullptr;
  const char* dateReceived = nullptr;
  const char* conversationId = nullptr;
  uint32_t flags = 0;
  MapiRecipDesc* originator = nullptr;
  uint32_t recipCount = 0;
  MapiRecipDesc* recips = nullptr;
  uint32_t fileCount = 0;
  MapiFileDesc* files = nullptr;
};

using MapiSendMailFn = uint32_t (*)(uintptr_t session, uintptr_t uiParam, MapiMessage* message, uint32_t flags,
                                    uint32_t reserved);

}  // namespace plat::mapi

extern "C" uint32_t MAPISendMail(uintptr_t session, uintptr_t uiParam, plat::mapi::MapiMessage* message, uint32_t flags,
                                 uint32_t reserved);
