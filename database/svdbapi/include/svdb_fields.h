// The fields of the database's request records, command by command, and the head of the object
// records they carry. The client library writes its arguments into these fields and reads its
// out-fields from them; the server's handlers read and write the same fields, and the tests build
// their records with them. Each command's table is checked against its row of the command set:
// every field lies inside the request record and every out-field inside the reply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>

#include "plat/bytes.h"
#include "svdb_commands.h"
#include "svdb_record.h"

namespace svdb {

namespace header {
inline constexpr plat::Field kCode = plat::field::le32(0);
inline constexpr plat::Field kProcess = plat::field::le32(4);  // the calling process's id
}  // namespace header

// WaitStoreHandle: the store's value (out).
namespace wait_store {
inline constexpr plat::Field kStore = plat::field::le32(8);
}

// SVDBCreateObject: the new object's type and parent, its id (out), then its object record.
namespace create_object {
inline constexpr plat::Field kType = plat::field::le16(8);
inline constexpr plat::Field kParent = plat::field::le32(10);
inline constexpr plat::Field kNewId = plat::field::le32(14);
inline constexpr plat::Field kRecord = plat::field::bytes(18, kMaxObjectRecordSize);
}  // namespace create_object

// SVDBOpenObject: the object, the handle (out), the access and deny masks.
namespace open_object {
inline constexpr plat::Field kId = plat::field::le32(8);
inline constexpr plat::Field kHandle = plat::field::le32(12);
inline constexpr plat::Field kAccess = plat::field::u8(16);
inline constexpr plat::Field kDeny = plat::field::u8(17);
}  // namespace open_object

// The commands with one argument and no out-field: SVDBCloseObject (a handle), SVDBDeleteObject
// and SVDBDeleteObjectDB (an object), SVDBReleaseEnum and SVDBReleaseAttributeEnum (a list),
// SVDBEnableNotify (on or off).
namespace one_argument {
inline constexpr plat::Field kValue = plat::field::le32(8);
}

// SVDBMoveObject: the object and its new parent.
namespace move_object {
inline constexpr plat::Field kId = plat::field::le32(8);
inline constexpr plat::Field kParent = plat::field::le32(12);
}  // namespace move_object

// SVDBCopyObject: the object, the target folder, the copy's id (out), whether children follow.
namespace copy_object {
inline constexpr plat::Field kId = plat::field::le32(8);
inline constexpr plat::Field kTarget = plat::field::le32(12);
inline constexpr plat::Field kNewId = plat::field::le32(16);
inline constexpr plat::Field kWithChildren = plat::field::le32(20);
}  // namespace copy_object

// SVDBRenameObject: the object and its new name.
namespace rename_object {
inline constexpr plat::Field kId = plat::field::le32(8);
inline constexpr plat::Field kName = plat::field::text(12, kNameFieldSize);
}  // namespace rename_object

// SVDBReadAttribute: the object, then its object record (out).
namespace read_attribute {
inline constexpr plat::Field kId = plat::field::le32(8);
inline constexpr plat::Field kRecord = plat::field::bytes(12, kMaxObjectRecordSize);
}  // namespace read_attribute

// SVDBWriteAttribute: the object, whether the time stamp is renewed, the object record.
namespace write_attribute {
inline constexpr plat::Field kId = plat::field::le32(8);
inline constexpr plat::Field kTouch = plat::field::le32(12);
inline constexpr plat::Field kRecord = plat::field::bytes(16, kMaxObjectRecordSize);
}  // namespace write_attribute

// The typed attribute reads and writes: the open object's handle, the attribute and its index,
// then the value. A byte, word or dword stands at 20; a string or structure read gives the size
// wanted at 20 and the value from 22; a string write has its text at 20; a structure write its
// size at 20 and its bytes from 22; the raw read gives the size wanted at 20 and answers the
// value's type, its length and its bytes.
namespace typed_attribute {
inline constexpr plat::Field kHandle = plat::field::le32(8);
inline constexpr plat::Field kAttribute = plat::field::le32(12);
inline constexpr plat::Field kIndex = plat::field::le32(16);
inline constexpr plat::Field kByte = plat::field::u8(20);
inline constexpr plat::Field kWord = plat::field::le16(20);
inline constexpr plat::Field kDword = plat::field::le32(20);
inline constexpr plat::Field kSize = plat::field::le16(20);
inline constexpr plat::Field kValue = plat::field::bytes(22, kTextFieldSize);
inline constexpr plat::Field kWrittenText = plat::field::text(20, kTextFieldSize);
inline constexpr plat::Field kDataType = plat::field::u8(22);
inline constexpr plat::Field kDataLength = plat::field::le16(23);
inline constexpr plat::Field kData = plat::field::bytes(25, kDataFieldSize);
}  // namespace typed_attribute

// SVDBEstablishEnum: the object class, the parent, a reserved word, then the list and its member
// count (out).
namespace establish_enum {
inline constexpr plat::Field kClass = plat::field::u8(8);
inline constexpr plat::Field kParent = plat::field::le32(9);
inline constexpr plat::Field kReserved = plat::field::le16(13);
inline constexpr plat::Field kList = plat::field::le32(15);
inline constexpr plat::Field kCount = plat::field::le16(19);
}  // namespace establish_enum

// SVDBEstablishAttributeEnum: the object, the search mode, the attribute and the key, then the
// list and its entry count (out).
namespace establish_attribute_enum {
inline constexpr plat::Field kId = plat::field::le32(8);
inline constexpr plat::Field kSearchMode = plat::field::le16(12);
inline constexpr plat::Field kAttribute = plat::field::le32(14);
inline constexpr plat::Field kKey = plat::field::le32(18);
inline constexpr plat::Field kList = plat::field::le32(22);
inline constexpr plat::Field kCount = plat::field::le16(26);
}  // namespace establish_attribute_enum

// SVDBGetEnumMember and SVDBGetEnumAttribute: the list and the index, then the member (out): an
// object id, or the three dwords of an attribute entry.
namespace list_member {
inline constexpr plat::Field kList = plat::field::le32(8);
inline constexpr plat::Field kIndex = plat::field::le16(12);
inline constexpr plat::Field kFirstWord = plat::field::le32(14);
inline constexpr size_t kAttributeEntryWords = 3;
}  // namespace list_member

// GetEnumMembers: the list, the first index and the members wanted, then the members given and
// their object ids (out).
namespace enum_members {
inline constexpr size_t kMaxMembers = kEnumBatchMembers;
inline constexpr plat::Field kList = plat::field::le32(8);
inline constexpr plat::Field kFirst = plat::field::le16(12);
inline constexpr plat::Field kWanted = plat::field::le16(14);
inline constexpr plat::Field kGiven = plat::field::le16(16);
inline constexpr plat::Field kFirstId = plat::field::le32(kEnumBatchIds);
}  // namespace enum_members

// SVDBGetObjectType: the object, its type (out).
namespace object_type {
inline constexpr plat::Field kId = plat::field::le32(8);
inline constexpr plat::Field kType = plat::field::le16(12);
}  // namespace object_type

// SVDBGetDeviceKey, SVDBGetObjectName and SVDBGetPathName: the object, the size wanted, the text
// (out) in a field of the key's or the name's width.
namespace object_text {
inline constexpr plat::Field kId = plat::field::le32(8);
inline constexpr plat::Field kSize = plat::field::le16(12);
inline constexpr plat::Field kKey = plat::field::bytes(14, kKeyFieldSize);
inline constexpr plat::Field kName = plat::field::bytes(14, kNameFieldSize);
}  // namespace object_text

// SVDBCheckNameExistance: the parent, the name, the id of the child that has it (out).
namespace check_name {
inline constexpr plat::Field kParent = plat::field::le32(8);
inline constexpr plat::Field kName = plat::field::text(12, kNameFieldSize);
inline constexpr plat::Field kId = plat::field::le32(272);
}  // namespace check_name

// SVDBGetWellKnownId: the object, the kind of child wanted, the child (out).
namespace well_known_id {
inline constexpr plat::Field kId = plat::field::le32(8);
inline constexpr plat::Field kKind = plat::field::le32(12);
inline constexpr plat::Field kFound = plat::field::le32(16);
}  // namespace well_known_id

// SVDBGetParent, SVDBGetFolderDepth and SVDBScanDatabase: an argument (the object; the object;
// whether to repair), one dword (out).
namespace argument_and_answer {
inline constexpr plat::Field kArgument = plat::field::le32(8);
inline constexpr plat::Field kAnswer = plat::field::le32(12);
}  // namespace argument_and_answer

// SVDBGetUnreadFaxCount: the folder, the count of unread faxes and the newest one's time (out).
namespace unread_fax_count {
inline constexpr plat::Field kFolder = plat::field::le32(8);
inline constexpr plat::Field kCount = plat::field::le32(12);
inline constexpr plat::Field kNewest = plat::field::bytes(16, kTimeFieldSize);
}  // namespace unread_fax_count

// The head of every object record: the device key, the time stamp, the type and the name. A
// document's record goes on with the path of its file.
namespace object_record {
inline constexpr plat::Field kDeviceKey = plat::field::text(0, 8);
inline constexpr plat::Field kTime = plat::field::bytes(8, kTimeFieldSize);
inline constexpr plat::Field kType = plat::field::le16(24);
inline constexpr plat::Field kName = plat::field::text(26, 128);
inline constexpr plat::Field kDocumentPath = plat::field::text(154, 260);
}  // namespace object_record

namespace detail {
// Whether the in-fields of a command lie inside its request record and its out-fields inside
// its reply.
constexpr bool fits(Command code, std::initializer_list<plat::Field> in, std::initializer_list<plat::Field> out) {
  const size_t index = code - kWaitStore;
  if (index >= std::size(kCommands))
    return false;
  const CommandSpec& c = kCommands[index];
  for (const plat::Field& f : in)
    if (!f.inside(c.request) || f.offset < kHeaderSize)
      return false;
  for (const plat::Field& f : out)
    if (!f.inside(c.reply) || f.offset < kHeaderSize)
      return false;
  return true;
}
}  // namespace detail

static_assert(detail::fits(kWaitStoreHandle, {}, {wait_store::kStore}));
static_assert(detail::fits(kCreateObject, {create_object::kType, create_object::kParent, create_object::kRecord},
                           {create_object::kNewId}));
static_assert(detail::fits(kOpenObject, {open_object::kId, open_object::kAccess, open_object::kDeny},
                           {open_object::kHandle}));
static_assert(detail::fits(kCloseObject, {one_argument::kValue}, {}) &&
              detail::fits(kDeleteObject, {one_argument::kValue}, {}) &&
              detail::fits(kDeleteObjectDB, {one_argument::kValue}, {}) &&
              detail::fits(kReleaseEnum, {one_argument::kValue}, {}) &&
              detail::fits(kReleaseAttributeEnum, {one_argument::kValue}, {}) &&
              detail::fits(kEnableNotify, {one_argument::kValue}, {}));
static_assert(detail::fits(kMoveObject, {move_object::kId, move_object::kParent}, {}));
static_assert(detail::fits(kCopyObject, {copy_object::kId, copy_object::kTarget, copy_object::kWithChildren},
                           {copy_object::kNewId}));
static_assert(detail::fits(kRenameObject, {rename_object::kId, rename_object::kName}, {}));
static_assert(detail::fits(kReadAttribute, {read_attribute::kId}, {read_attribute::kRecord}));
static_assert(detail::fits(kWriteAttribute, {write_attribute::kId, write_attribute::kTouch, write_attribute::kRecord},
                           {}));
static_assert(detail::fits(kReadAttrByte, {typed_attribute::kHandle, typed_attribute::kIndex},
                           {typed_attribute::kByte}));
static_assert(detail::fits(kWriteAttrByte, {typed_attribute::kIndex, typed_attribute::kByte}, {}));
static_assert(detail::fits(kReadAttrWord, {typed_attribute::kIndex}, {typed_attribute::kWord}));
static_assert(detail::fits(kWriteAttrWord, {typed_attribute::kWord}, {}));
static_assert(detail::fits(kReadAttrDword, {typed_attribute::kIndex}, {typed_attribute::kDword}));
static_assert(detail::fits(kWriteAttrDword, {typed_attribute::kDword}, {}));
static_assert(detail::fits(kReadAttrString, {typed_attribute::kSize}, {typed_attribute::kValue}));
static_assert(detail::fits(kWriteAttrString, {typed_attribute::kWrittenText}, {}));
static_assert(detail::fits(kReadAttrStruct, {typed_attribute::kSize}, {typed_attribute::kValue}));
static_assert(detail::fits(kWriteAttrStruct, {typed_attribute::kSize, typed_attribute::kValue}, {}));
static_assert(detail::fits(kReadAttrData, {typed_attribute::kSize},
                           {typed_attribute::kDataType, typed_attribute::kDataLength, typed_attribute::kData}));
static_assert(detail::fits(kEstablishEnum, {establish_enum::kClass, establish_enum::kParent, establish_enum::kReserved},
                           {establish_enum::kList, establish_enum::kCount}));
static_assert(detail::fits(kEstablishAttributeEnum,
                           {establish_attribute_enum::kId, establish_attribute_enum::kSearchMode,
                            establish_attribute_enum::kAttribute, establish_attribute_enum::kKey},
                           {establish_attribute_enum::kList, establish_attribute_enum::kCount}));
static_assert(detail::fits(kGetEnumMember, {list_member::kList, list_member::kIndex}, {list_member::kFirstWord}));
static_assert(detail::fits(kGetEnumAttribute, {list_member::kList, list_member::kIndex},
                           {plat::field::next(list_member::kFirstWord, list_member::kAttributeEntryWords - 1)}));
static_assert(detail::fits(kGetEnumMembers, {enum_members::kList, enum_members::kFirst, enum_members::kWanted},
                           {enum_members::kGiven,
                            plat::field::next(enum_members::kFirstId, enum_members::kMaxMembers - 1)}));
static_assert(detail::fits(kGetObjectType, {object_type::kId}, {object_type::kType}));
static_assert(detail::fits(kGetDeviceKey, {object_text::kId, object_text::kSize}, {object_text::kKey}));
static_assert(detail::fits(kGetObjectName, {object_text::kSize}, {object_text::kName}));
static_assert(detail::fits(kGetPathName, {object_text::kSize}, {object_text::kName}));
static_assert(detail::fits(kCheckNameExistance, {check_name::kParent, check_name::kName}, {check_name::kId}));
static_assert(detail::fits(kGetWellKnownId, {well_known_id::kId, well_known_id::kKind}, {well_known_id::kFound}));
static_assert(detail::fits(kGetParent, {argument_and_answer::kArgument}, {argument_and_answer::kAnswer}) &&
              detail::fits(kGetFolderDepth, {argument_and_answer::kArgument}, {argument_and_answer::kAnswer}) &&
              detail::fits(kScanDatabase, {argument_and_answer::kArgument}, {argument_and_answer::kAnswer}));
static_assert(detail::fits(kGetUnreadFaxCount, {unread_fax_count::kFolder},
                           {unread_fax_count::kCount, unread_fax_count::kNewest}));
static_assert(object_record::kDocumentPath.inside(kMaxObjectRecordSize));

}  // namespace svdb
