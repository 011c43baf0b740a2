// The request record of the document database as it travels between the client library and
// the server: command codes, record sizes and the object record layouts, little-endian (read
// and written field by field with plat/bytes.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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
};

// Record sizes of the commands the client library sends, indexed by code - 1029.
inline constexpr std::array<uint16_t, 38> kRecordSizes = {
    1246, 18, 12, 12, 12, 16, 24, 272, 1240, 1244,  // 1029..1038
    21,   21, 22, 22, 24, 24, 534, 532, 534, 534,   // 1039..1048
    21,   12, 18, 28, 12, 26, 14,  30,  274, 16,    // 1049..1058
    274,  276, 20, 16, 16, 12, 409, 32};            // 1059..1066

// The record size of a command, 0 for a code outside 1029 to 1066.
inline constexpr uint16_t recordSize(uint32_t code) {
  return code >= kCreateObject && code <= kGetUnreadFaxCount ? kRecordSizes[code - kCreateObject] : 0;
}

// Field widths that the records give text and data.
inline constexpr size_t kNameFieldSize = 260;
inline constexpr size_t kTextFieldSize = 512;
inline constexpr size_t kKeyFieldSize = 16;
inline constexpr size_t kDataFieldSize = 384;

// Object types and the object record sizes by type.
inline constexpr uint16_t kTypeRoot = 256;
inline constexpr uint16_t kTypeFolderBit = 0x100;
inline constexpr uint16_t kTypeDocument = 513;
inline constexpr uint16_t kTypeFaxJob = 514;
inline constexpr uint16_t kTypeFaxLog = 515;
inline constexpr size_t kFolderRecordSize = 154;
inline constexpr size_t kDocumentRecordSize = 1228;
inline constexpr size_t kFaxJobRecordSize = 794;
inline constexpr size_t kFaxLogRecordSize = 324;
inline constexpr size_t kMaxObjectRecordSize = kDocumentRecordSize;
// Offset of the type field in every object record.
inline constexpr size_t kRecordTypeOffset = 24;

// The object record's size for a type: the folder bit first, then 513, 514, 515; 0 otherwise.
inline constexpr size_t objectRecordSize(uint16_t type) {
  if (type & kTypeFolderBit)
    return kFolderRecordSize;
  switch (type) {
    case kTypeDocument:
      return kDocumentRecordSize;
    case kTypeFaxJob:
      return kFaxJobRecordSize;
    case kTypeFaxLog:
      return kFaxLogRecordSize;
    default:
      return 0;
  }
}

// The names of the channel.
inline constexpr char kServerMailslot[] = "\\\\.\\mailslot\\svdbserver.mso";
inline constexpr char kReplyMailslotFormat[] = "\\\\.\\mailslot\\svdb\\%08x.mso";
inline constexpr char kWindowClass[] = "SVDB_MGR_CLASS";
inline constexpr char kWindowTitle[] = "SVDB_MGR_WND";
inline constexpr char kInstanceMutex[] = "SVDB_MGR_MUTEX_PROC";
inline constexpr char kRequestMutex[] = "SVDB_MGR_MUTEX_API";
inline constexpr char kClientMutex[] = "SVDBAPI_MUTEX_01";
inline constexpr char kServerProgram[] = "SVDBServer.exe";
inline constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";

}  // namespace svdb
