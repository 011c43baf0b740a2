// Mailslots: one reader, many writers, messages kept whole, machine-wide by name.
//
// Names have the form "\\.\mailslot\<path>" (the only form a reader may create), and for writers
// also "\\*\mailslot\<path>" (a broadcast, delivered on this machine) and
// "\\<computer>\mailslot\<path>" with this computer's name. Names are case-insensitive. A live
// mailslot is a Unix datagram socket in the machine's run/mailslot/ folder, named after the
// mailslot, with a lock file beside it that its reader holds; a name whose reader died is free.
//
// Mailslot handles are plat::Handle objects of type KernelObject::Type::Mailslot (a reader
// handle or a writer handle); they are closed like every other handle. Errors are reported as
// on the platform: false or an empty handle, with plat::lastError() set.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "plat/security.h"
#include "plat/sync.h"

namespace plat {

// What getMailslotInfo reports as the next size when no message waits (MAILSLOT_NO_MESSAGE).
inline constexpr uint32_t kMailslotNoMessage = 0xFFFFFFFFu;
// The read time-out that waits until a message arrives (MAILSLOT_WAIT_FOREVER).
inline constexpr uint32_t kMailslotWaitForever = kInfinite;

// Who may write to a mailslot: only the creator's account, or every account of the machine.
enum class MailslotAccess { Owner, Everyone };

// The right an access list must grant an account for it to write (the platform's
// FILE_WRITE_DATA); generic rights map as for files.
inline constexpr uint32_t kMailslotWriteData = 0x0002;

// Creates the reading end. maxMessageSize 0 accepts messages of any size; readTimeoutMs is the
// time-out of each read (0 returns at once, kMailslotWaitForever waits). A live mailslot of the
// same name makes it fail with kAlreadyExists; a malformed name with kInvalidName.
Handle createMailslot(std::string_view name, uint32_t maxMessageSize, uint32_t readTimeoutMs,
                      MailslotAccess access = MailslotAccess::Owner);
// The same with an access list: the accounts it grants kMailslotWriteData (or a generic right
// that includes it) may write; messages of other accounts are refused.
Handle createMailslot(std::string_view name, uint32_t maxMessageSize, uint32_t readTimeoutMs,
                      const AccessList& writers);

// Opens a writing end (CreateFile with shared read access, open existing). Fails with
// kFileNotFound when no reader has the mailslot, kAccessDenied when the reader's access does
// not include the caller's account, kBadNetPath for a name of another computer (this
// computer's name is the host name), kInvalidName for a malformed name.
Handle openMailslot(std::string_view name);

// True when the name has the shape of a mailslot name (for layers that route CreateFile).
bool isMailslotName(std::string_view name);

// Writes one message. A message larger than the reader's maximum fails with kInvalidParameter
// and nothing is sent; when the reader has gone the write fails with kFileNotFound.
// *written (optional) receives the bytes written.
bool writeMailslot(const Handle& writer, std::span<const uint8_t> message, uint32_t* written = nullptr);

// The writer of a message as the system saw it when the message was sent.
struct MailslotSender {
  uint32_t processId = 0;
  uint32_t userId = 0;  // the Unix user of the writing process
  std::string account;  // the writer's account when it wrote (plat::currentAccount), empty if unknown
};

// Reads the next message with the mailslot's current read time-out. No message in time fails
// with kSemTimeout; a buffer too small for the next message fails with kInsufficientBuffer and
// leaves the message (*read then holds its size). *sender (optional) receives its writer.
bool readMailslot(const Handle& reader, std::span<uint8_t> buffer, uint32_t* read, MailslotSender* sender = nullptr);

struct MailslotInfo {
  uint32_t maxMessageSize = 0;
  uint32_t nextSize = kMailslotNoMessage;  // size of the next message, or kMailslotNoMessage
  uint32_t messageCount = 0;               // messages waiting
  uint32_t readTimeout = 0;
};

// GetMailslotInfo of a reader handle; a writer handle fails with kInvalidHandle.
bool getMailslotInfo(const Handle& reader, MailslotInfo* info);
// Changes the read time-out, also for a read that is blocked now (a change to 0 ends it with
// kSemTimeout unless a message waits).
bool setMailslotInfo(const Handle& reader, uint32_t readTimeoutMs);

}  // namespace plat
