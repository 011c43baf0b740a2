// What a reading stream object checks before it hands a message on, for the library and its
// tests.
#pragma once

#include <cstdint>
#include <string_view>

#include "plat/mailslot.h"

namespace svfaxmsg {

enum class MessageCheck {
  Accepted,
  UnknownWriter,  // the mailslot could not tell who wrote it
  OtherAccount,   // another account than the reader's, and not the service account
  OtherUser,      // another host user than the reader's, and not the superuser
  NoFile,         // a send without a page-job file
  RelativePath,   // a page-job file not named by a full path
  NotAFile,       // missing, a folder, a link or a device
  NotReadable,    // the writer may not read the file or its folder
};

const char* checkText(MessageCheck check);

// Whether a message of this writer may be acted on by this process.
MessageCheck checkSender(const plat::MailslotSender& sender);
// Whether the page-job file a packet names (a Windows path or a machine path) may be sent for
// the host user `userId`: a plain file (not a link) that the user may read, in a folder the
// user may read. The stream carries the packet whatever its file; this is the consumer's check
// before it acts on one.
MessageCheck checkPageJobFile(std::string_view windowsPath, uint32_t userId);

// Messages refused by the reading objects of this process so far.
uint64_t refusedMessages();
// Forgets the last message read, as at the start of the process.
void forgetLastMessage();

}  // namespace svfaxmsg
