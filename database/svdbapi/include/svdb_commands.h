// The command set of the document database as data: for every command its code, its name, the
// size of its request record, how far the reply fills the record, what it needs of the store and
// the server handler that performs it. The client library sizes its records from this table, the
// server dispatches by it and the tests walk it, so that the three cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

namespace svdb {

// Every record: +0 u32 command code, +4 u32 the calling process's id.
inline constexpr size_t kHeaderSize = 8;

enum Command : uint32_t {
  kWaitStore = 1025,
  kWaitStoreHandle = 1026,
  kNothing = 1027,
  kFirstSetup = 1028,
  kCreateObject = 1029,
  kOpenObject = 1030,
  kCloseObject = 1031,
  kDeleteObject = 1032,
  kDeleteObjectDB = 1033,
  kMoveObject = 1034,
  kCopyObject = 1035,
  kRenameObject = 1036,
  kReadAttribute = 1037,
  kWriteAttribute = 1038,
  kReadAttrByte = 1039,
  kWriteAttrByte = 1040,
  kReadAttrWord = 1041,
  kWriteAttrWord = 1042,
  kReadAttrDword = 1043,
  kWriteAttrDword = 1044,
  kReadAttrString = 1045,
  kWriteAttrString = 1046,
  kReadAttrStruct = 1047,
  kWriteAttrStruct = 1048,
  kEstablishEnum = 1049,
  kReleaseEnum = 1050,
  kGetEnumMember = 1051,
  kEstablishAttributeEnum = 1052,
  kReleaseAttributeEnum = 1053,
  kGetEnumAttribute = 1054,
  kGetObjectType = 1055,
  kGetDeviceKey = 1056,
  kGetObjectName = 1057,
  kGetParent = 1058,
  kGetPathName = 1059,
  kCheckNameExistance = 1060,
  kGetWellKnownId = 1061,
  kGetFolderDepth = 1062,
  kScanDatabase = 1063,
  kEnableNotify = 1064,
  kReadAttrData = 1065,
  kGetUnreadFaxCount = 1066,
  // Not a call of its own: the client library fetches the members of a child list in batches
  // behind SVDBGetEnumMember with it.
  kGetEnumMembers = 1067,
};

// kGetEnumMembers: +8 u32 list, +12 u16 first index, +14 u16 members wanted, +16 u16 members
// given (out), +18 the given members' object ids, u32 each (out).
inline constexpr size_t kEnumBatchMembers = 240;
inline constexpr size_t kEnumBatchIds = 18;

// What a command needs of the store.
enum class Access : uint8_t {
  Control,  // runs whether or not the store is open: the waits for it and the no-op
  Read,     // reads the open store (12 while it is closed) and needs no commit of its own
  Write,    // changes the open store (12 while it is closed) as one commit of the record store
};

// The server's side of the commands: what the handler column below names. A handler gets its
// row's code and the whole record, which the dispatcher has checked is at least the row's
// request size; it reads its arguments from the record, writes its out-fields into it and
// returns the status. The handlers are virtual so that the table can name them while the client
// library, which reads the same rows for their sizes, links none of them.
class CommandHandlers {
 public:
  virtual uint32_t onWaitStore(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onNothing(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onFirstSetup(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onCreateObject(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onOpenObject(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onCloseObject(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onDeleteObject(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onMoveObject(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onCopyObject(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onRenameObject(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onReadAttribute(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onWriteAttribute(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onReadAttr(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onWriteAttr(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onEstablishList(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onReleaseList(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onGetEnumMember(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onGetEnumAttribute(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onGetObjectType(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onGetObjectText(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onGetParent(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onGetPathName(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onCheckName(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onGetWellKnownId(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onGetFolderDepth(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onScanDatabase(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onEnableNotify(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onGetUnreadFaxCount(Command code, std::span<uint8_t> record) = 0;
  virtual uint32_t onGetEnumMembers(Command code, std::span<uint8_t> record) = 0;

 protected:
  ~CommandHandlers() = default;
};

using Handler = uint32_t (CommandHandlers::*)(Command code, std::span<uint8_t> record);

struct CommandSpec {
  Command code;
  std::string_view name;  // the client export that sends it (SVDB...), or the name of a server command
  uint16_t request;       // record size; a shorter record is refused with 87 and never read
  uint16_t reply;         // end of the last out-field (8: the status alone); no byte past it changes
  Access access;
  Handler handler;
};

// The rows in code order, from 1025 without a gap.
inline constexpr CommandSpec kCommands[] = {
    {.code = kWaitStore,
     .name = "WaitStore",
     .request = 8,
     .reply = 8,
     .access = Access::Control,
     .handler = &CommandHandlers::onWaitStore},
    {.code = kWaitStoreHandle,
     .name = "WaitStoreHandle",
     .request = 12,
     .reply = 12,
     .access = Access::Control,
     .handler = &CommandHandlers::onWaitStore},
    {.code = kNothing,
     .name = "Nothing",
     .request = 8,
     .reply = 8,
     .access = Access::Control,
     .handler = &CommandHandlers::onNothing},
    {.code = kFirstSetup,
     .name = "FirstSetup",
     .request = 8,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onFirstSetup},
    {.code = kCreateObject,
     .name = "SVDBCreateObject",
     .request = 1246,
     .reply = 18,
     .access = Access::Write,
     .handler = &CommandHandlers::onCreateObject},
    {.code = kOpenObject,
     .name = "SVDBOpenObject",
     .request = 18,
     .reply = 16,
     .access = Access::Write,
     .handler = &CommandHandlers::onOpenObject},
    {.code = kCloseObject,
     .name = "SVDBCloseObject",
     .request = 12,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onCloseObject},
    {.code = kDeleteObject,
     .name = "SVDBDeleteObject",
     .request = 12,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onDeleteObject},
    {.code = kDeleteObjectDB,
     .name = "SVDBDeleteObjectDB",
     .request = 12,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onDeleteObject},
    {.code = kMoveObject,
     .name = "SVDBMoveObject",
     .request = 16,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onMoveObject},
    {.code = kCopyObject,
     .name = "SVDBCopyObject",
     .request = 24,
     .reply = 20,
     .access = Access::Write,
     .handler = &CommandHandlers::onCopyObject},
    {.code = kRenameObject,
     .name = "SVDBRenameObject",
     .request = 272,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onRenameObject},
    {.code = kReadAttribute,
     .name = "SVDBReadAttribute",
     .request = 1240,
     .reply = 1240,
     .access = Access::Read,
     .handler = &CommandHandlers::onReadAttribute},
    {.code = kWriteAttribute,
     .name = "SVDBWriteAttribute",
     .request = 1244,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onWriteAttribute},
    {.code = kReadAttrByte,
     .name = "SVDBReadAttrByte",
     .request = 21,
     .reply = 21,
     .access = Access::Read,
     .handler = &CommandHandlers::onReadAttr},
    {.code = kWriteAttrByte,
     .name = "SVDBWriteAttrByte",
     .request = 21,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onWriteAttr},
    {.code = kReadAttrWord,
     .name = "SVDBReadAttrWord",
     .request = 22,
     .reply = 22,
     .access = Access::Read,
     .handler = &CommandHandlers::onReadAttr},
    {.code = kWriteAttrWord,
     .name = "SVDBWriteAttrWord",
     .request = 22,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onWriteAttr},
    {.code = kReadAttrDword,
     .name = "SVDBReadAttrDword",
     .request = 24,
     .reply = 24,
     .access = Access::Read,
     .handler = &CommandHandlers::onReadAttr},
    {.code = kWriteAttrDword,
     .name = "SVDBWriteAttrDword",
     .request = 24,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onWriteAttr},
    {.code = kReadAttrString,
     .name = "SVDBReadAttrString",
     .request = 534,
     .reply = 534,
     .access = Access::Read,
     .handler = &CommandHandlers::onReadAttr},
    {.code = kWriteAttrString,
     .name = "SVDBWriteAttrString",
     .request = 532,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onWriteAttr},
    {.code = kReadAttrStruct,
     .name = "SVDBReadAttrStruct",
     .request = 534,
     .reply = 534,
     .access = Access::Read,
     .handler = &CommandHandlers::onReadAttr},
    {.code = kWriteAttrStruct,
     .name = "SVDBWriteAttrStruct",
     .request = 534,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onWriteAttr},
    {.code = kEstablishEnum,
     .name = "SVDBEstablishEnum",
     .request = 21,
     .reply = 21,
     .access = Access::Read,
     .handler = &CommandHandlers::onEstablishList},
    {.code = kReleaseEnum,
     .name = "SVDBReleaseEnum",
     .request = 12,
     .reply = 8,
     .access = Access::Read,
     .handler = &CommandHandlers::onReleaseList},
    {.code = kGetEnumMember,
     .name = "SVDBGetEnumMember",
     .request = 18,
     .reply = 18,
     .access = Access::Read,
     .handler = &CommandHandlers::onGetEnumMember},
    {.code = kEstablishAttributeEnum,
     .name = "SVDBEstablishAttributeEnum",
     .request = 28,
     .reply = 28,
     .access = Access::Read,
     .handler = &CommandHandlers::onEstablishList},
    {.code = kReleaseAttributeEnum,
     .name = "SVDBReleaseAttributeEnum",
     .request = 12,
     .reply = 8,
     .access = Access::Read,
     .handler = &CommandHandlers::onReleaseList},
    {.code = kGetEnumAttribute,
     .name = "SVDBGetEnumAttribute",
     .request = 26,
     .reply = 26,
     .access = Access::Read,
     .handler = &CommandHandlers::onGetEnumAttribute},
    {.code = kGetObjectType,
     .name = "SVDBGetObjectType",
     .request = 14,
     .reply = 14,
     .access = Access::Read,
     .handler = &CommandHandlers::onGetObjectType},
    {.code = kGetDeviceKey,
     .name = "SVDBGetDeviceKey",
     .request = 30,
     .reply = 30,
     .access = Access::Read,
     .handler = &CommandHandlers::onGetObjectText},
    {.code = kGetObjectName,
     .name = "SVDBGetObjectName",
     .request = 274,
     .reply = 274,
     .access = Access::Read,
     .handler = &CommandHandlers::onGetObjectText},
    {.code = kGetParent,
     .name = "SVDBGetParent",
     .request = 16,
     .reply = 16,
     .access = Access::Read,
     .handler = &CommandHandlers::onGetParent},
    {.code = kGetPathName,
     .name = "SVDBGetPathName",
     .request = 274,
     .reply = 274,
     .access = Access::Read,
     .handler = &CommandHandlers::onGetPathName},
    {.code = kCheckNameExistance,
     .name = "SVDBCheckNameExistance",
     .request = 276,
     .reply = 276,
     .access = Access::Read,
     .handler = &CommandHandlers::onCheckName},
    {.code = kGetWellKnownId,
     .name = "SVDBGetWellKnownId",
     .request = 20,
     .reply = 20,
     .access = Access::Read,
     .handler = &CommandHandlers::onGetWellKnownId},
    {.code = kGetFolderDepth,
     .name = "SVDBGetFolderDepth",
     .request = 16,
     .reply = 16,
     .access = Access::Read,
     .handler = &CommandHandlers::onGetFolderDepth},
    {.code = kScanDatabase,
     .name = "SVDBScanDatabase",
     .request = 16,
     .reply = 16,
     .access = Access::Write,
     .handler = &CommandHandlers::onScanDatabase},
    {.code = kEnableNotify,
     .name = "SVDBEnableNotify",
     .request = 12,
     .reply = 8,
     .access = Access::Write,
     .handler = &CommandHandlers::onEnableNotify},
    {.code = kReadAttrData,
     .name = "SVDBReadAttrData",
     .request = 409,
     .reply = 409,
     .access = Access::Read,
     .handler = &CommandHandlers::onReadAttr},
    {.code = kGetUnreadFaxCount,
     .name = "SVDBGetUnreadFaxCount",
     .request = 32,
     .reply = 32,
     .access = Access::Read,
     .handler = &CommandHandlers::onGetUnreadFaxCount},
    {.code = kGetEnumMembers,
     .name = "GetEnumMembers",
     .request = kEnumBatchIds + 4 * kEnumBatchMembers,
     .reply = kEnumBatchIds + 4 * kEnumBatchMembers,
     .access = Access::Read,
     .handler = &CommandHandlers::onGetEnumMembers},
};

// The row of a code; nullptr for a code that is no command.
constexpr const CommandSpec* findCommand(uint32_t code) {
  const uint32_t index = code - kWaitStore;
  return index < std::size(kCommands) ? &kCommands[index] : nullptr;
}

// The request record size of a command; 0 for a code that is no command.
constexpr uint16_t recordSize(uint32_t code) {
  const CommandSpec* c = findCommand(code);
  return c ? c->request : 0;
}

namespace detail {
constexpr bool wellFormed() {
  uint32_t expected = kWaitStore;
  for (const CommandSpec& c : kCommands) {
    if (c.code != expected++ || c.reply < kHeaderSize || c.reply > c.request || !c.handler)
      return false;
  }
  return expected == kGetEnumMembers + 1;
}
}  // namespace detail
static_assert(detail::wellFormed(), "rows in code order without a gap, each reply inside its request record");

}  // namespace svdb
