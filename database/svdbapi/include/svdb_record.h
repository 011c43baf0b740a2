// The request record of the document database as it travels between the client library and
// the server: the command set (svdb_commands.h), the field widths, the object record sizes and
// the names of the channel; the fields of each record are in svdb_fields.h. Records are little-endian, read and written
// field by field with plat/bytes.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "svdb_commands.h"

namespace svdb {

// Field widths that the records give text and data.
inline constexpr size_t kNameFieldSize = 260;
inline constexpr size_t kTextFieldSize = 512;
inline constexpr size_t kKeyFieldSize = 16;
inline constexpr size_t kDataFieldSize = 384;
inline constexpr size_t kTimeFieldSize = 16;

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
