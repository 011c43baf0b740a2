// The device command protocol as data: result codes, units, operation codes, the command set
// with its sizes, the 10-byte command block, checksums, response words, sense data and the sense
// mapping, and the byte layouts of the records that commands carry. The host commands and the
// simulated device both read these tables, so that the two sides cannot drift apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "plat/bytes.h"

namespace nexa {

// ---------------------------------------------------------------------------------------------
// Result codes of every Nexa export (NexaResult).
namespace result {
inline constexpr uint16_t kSuccess = 0;
inline constexpr uint16_t kNoDevice = 1;
inline constexpr uint16_t kInvalidHandle = 2;
inline constexpr uint16_t kInvalidParameter = 3;
inline constexpr uint16_t kOutOfMemory = 4;
inline constexpr uint16_t kInternalFault = 5;
inline constexpr uint16_t kNotImplemented = 6;
inline constexpr uint16_t kNexaError = 7;
inline constexpr uint16_t kQbriError = 8;
inline constexpr uint16_t kChecksumError = 9;
inline constexpr uint16_t kUnderrun = 10;
inline constexpr uint16_t kOverrun = 11;
inline constexpr uint16_t kScannerDoorOpen = 22;
inline constexpr uint16_t kScannerNotReady = 23;
inline constexpr uint16_t kPrinterWarmingUp = 24;
inline constexpr uint16_t kNoCartridge = 25;
inline constexpr uint16_t kPrinterError = 26;
inline constexpr uint16_t kCannotDeleteFile = 27;
inline constexpr uint16_t kNoDocumentInAdf = 28;
inline constexpr uint16_t kPaperJam = 29;
inline constexpr uint16_t kAdfError = 30;
inline constexpr uint16_t kNoPaperInTray = 31;
inline constexpr uint16_t kTonerLow = 32;
inline constexpr uint16_t kWrongPaperSize = 33;
inline constexpr uint16_t kOutputTrayFull = 34;
inline constexpr uint16_t kMediumError = 35;
inline constexpr uint16_t kHardwareError = 36;
inline constexpr uint16_t kSoftwareError = 37;
inline constexpr uint16_t kFileNotAccessible = 38;
inline constexpr uint16_t kStopKeyPressed = 39;
inline constexpr uint16_t kFileNotFound = 40;
inline constexpr uint16_t kPageFileNotFound = 41;
inline constexpr uint16_t kDataNotFound = 42;
inline constexpr uint16_t kUnknownError = 43;
inline constexpr uint16_t kUnknownId = 44;
inline constexpr uint16_t kFileOutOfRange = 45;
inline constexpr uint16_t kForcedInterruption = 46;
inline constexpr uint16_t kDeviceBusy = 47;
inline constexpr uint16_t kAdfPaperJam = 48;
inline constexpr uint16_t kLineAlreadyReleased = 49;
inline constexpr uint16_t kLineInUse = 50;
}  // namespace result

// ---------------------------------------------------------------------------------------------
// Unit selectors: byte 1 of the block, bits 7-5. The unit index 0-7 is byte 1 >> 5.
namespace unit {
inline constexpr uint8_t kDevice = 0x00;   // fax information, command-set switch, command request
inline constexpr uint8_t kScanner = 0x20;  // scanner status, window, unit, detailed scan
inline constexpr uint8_t kPrinter = 0x40;  // printer status, print information, print from host
inline constexpr uint8_t kStore = 0x60;    // files, pages, memory partitions, queues
inline constexpr uint8_t kSystem = 0x80;   // activity lists and records, system data
inline constexpr uint8_t kFax = 0xA0;      // send, poll, dial, hang-up, receive and send info
// Marks a command of the table whose unit byte comes from its caller.
inline constexpr uint8_t kFromCaller = 0xFF;
}  // namespace unit

constexpr unsigned unitIndex(uint8_t unitByte) { return (unitByte >> 5) & 7u; }

// ---------------------------------------------------------------------------------------------
// Operation codes (byte 0 of the block).
enum class Op : uint8_t {
  UploadPage = 0xC2,
  DesignatePageAttr = 0xC3,
  SpecifyUploadAttr = 0xC4,
  TransferImageData = 0xC5,
  SendFromHost = 0xC7,
  Poll = 0xCA,
  DesignateDial = 0xCB,
  Hangup = 0xCC,
  PrintFromHost = 0xCD,
  SetMemoryPartition = 0xCF,
  RequestImageData = 0xD4,
  GetActivityId = 0xD6,
  GetReceiveInfo = 0xD7,
  GetPrintInfo = 0xD9,
  DetailedScan = 0xDB,
  SetScannerUnit = 0xDD,
  SetScanningWindow = 0xDE,
  DeleteFile = 0xE0,
  DeletePage = 0xE1,
  DesignateDocType = 0xE2,
  ChangeReceiveMode = 0xE3,
  WriteData = 0xE4,
  ReadData = 0xE5,
  TransferSystemData = 0xE6,
  RequestSystemData = 0xE7,
  SwitchCmdSet = 0xEE,
  Stop = 0xEF,
  GetFileId = 0xF0,
  GetFileInfo = 0xF1,
  GetPageInfo = 0xF2,
  GetScannerStatus = 0xF3,
  GetSendInfo = 0xF4,
  GetPollInfo = 0xF5,
  GetPrinterStatus = 0xF6,
  GetCommandRequest = 0xF7,
  GetActivityIdList = 0xF8,
  GetActivityInfo = 0xF9,
  Queue = 0xFC,
  InquireMemoryCondition = 0xFD,
  GetFaxInfo = 0xFE,
  GetErrorInfo = 0xFF,
};

constexpr uint8_t code(Op op) { return static_cast<uint8_t>(op); }

// Sub-operations of the queue command FCh, in block byte 6.
namespace queue_op {
inline constexpr uint8_t kOpen = 1;
inline constexpr uint8_t kClose = 2;
inline constexpr uint8_t kDelete = 3;
inline constexpr uint8_t kGet = 4;
inline constexpr uint8_t kSet = 5;
inline constexpr uint8_t kStart = 6;
inline constexpr uint8_t kEnd = 7;
}  // namespace queue_op

// The store unit's numbered byte queues (block byte 3 of the queue command): the text-command
// channel, the print data and the settings text, each as a transmit and a receive queue.
namespace queue {
inline constexpr uint8_t kMflTx = 64;
inline constexpr uint8_t kMflRx = 65;
inline constexpr uint8_t kPrintTx = 68;
inline constexpr uint8_t kPrintRx = 69;
inline constexpr uint8_t kRmdTx = 70;
inline constexpr uint8_t kRmdRx = 71;
}  // namespace queue

// The scanner units that the scanner-unit command selects.
namespace scanner_unit {
inline constexpr uint8_t kFlatbed = 1;
inline constexpr uint8_t kFeeder = 2;
}  // namespace scanner_unit

// The image-data status bits that the image-data request (D4h) answers for the scan.
namespace image_status {
inline constexpr uint8_t kNextDocument = 0x08;  // another sheet waits in the feeder
inline constexpr uint8_t kPageLeft = 0x10;      // the page is out of the scanner
inline constexpr uint8_t kEndOfPage = 0x20;     // the page's last data
}  // namespace image_status

// ---------------------------------------------------------------------------------------------
// Checksums: the checksum byte is the two's complement of the 8-bit sum of the bytes it closes,
// so that all bytes including the checksum sum to 0 modulo 256.
constexpr uint8_t byteSum(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes)
    sum = static_cast<uint8_t>(sum + b);
  return sum;
}
constexpr uint8_t checksumOf(std::span<const uint8_t> bytes) { return static_cast<uint8_t>(0x100 - byteSum(bytes)); }
// True when the bytes (checksum included) sum to 0.
constexpr bool checksumOk(std::span<const uint8_t> bytes) { return byteSum(bytes) == 0; }
// Stores the checksum of all but the last byte into the last byte (nothing for an empty span).
constexpr void closeWithChecksum(std::span<uint8_t> bytes) {
  if (bytes.empty())
    return;
  bytes.back() = checksumOf(bytes.first(bytes.size() - 1));
}

// ---------------------------------------------------------------------------------------------
// The command block, sent first in every command:
//
//   byte 0     operation code C2h-FFh
//   byte 1     unit selector in bits 7-5; bits 4-0 are 0 except for a command's flag bit
//   bytes 2-6  command fields (big-endian, read and written through plat/bytes.h); byte 2 is a
//              form flag for several commands
//   bytes 7-8  BE16 n: parameter bytes that follow (checksum included), or reply bytes expected
//   byte 9     0
//   10..       parameter data of parameter commands, the last byte the checksum
inline constexpr size_t kBlockSize = 10;
inline constexpr size_t kBlockLengthOffset = 7;

struct CommandBlock {
  std::array<uint8_t, kBlockSize> bytes{};

  static constexpr CommandBlock make(Op op, uint8_t unitByte, uint16_t length = 0) {
    CommandBlock b;
    b.bytes[0] = code(op);
    b.bytes[1] = unitByte;
    b.setLength(length);
    return b;
  }
  // Reads the first 10 bytes; nullopt when fewer are given.
  static constexpr std::optional<CommandBlock> decode(std::span<const uint8_t> wire) {
    if (wire.size() < kBlockSize)
      return std::nullopt;
    CommandBlock b;
    for (size_t i = 0; i < kBlockSize; ++i)
      b.bytes[i] = wire[i];
    return b;
  }
  constexpr std::span<const uint8_t, kBlockSize> encode() const { return bytes; }

  constexpr uint8_t opcode() const { return bytes[0]; }
  constexpr uint8_t unitByte() const { return bytes[1]; }
  constexpr unsigned unitIndex() const { return nexa::unitIndex(bytes[1]); }
  constexpr uint8_t form() const { return bytes[2]; }
  constexpr uint16_t length() const { return plat::loadBe16(bytes, kBlockLengthOffset); }
  constexpr void setLength(uint16_t n) { plat::storeBe16(bytes, kBlockLengthOffset, n); }
  // A 16-bit command field of bytes 2-6.
  constexpr uint16_t be16(size_t off) const { return plat::loadBe16(bytes, off); }
  constexpr void setBe16(size_t off, uint16_t v) { plat::storeBe16(bytes, off, v); }
};

// ---------------------------------------------------------------------------------------------
// Response word: the first two bytes of every reply as one value, first byte low. Both bytes
// carry the same status; bit 7 of either byte is the attention bit.
inline constexpr uint16_t kResponseSuccess = 0x0606;
inline constexpr uint16_t kResponseBusy = 0x1414;
inline constexpr uint16_t kResponseStatusMask = 0x7F7F;
inline constexpr uint16_t kResponseAttention = 0x8080;
inline constexpr size_t kResponseSize = 2;

constexpr uint16_t responseWord(uint8_t first, uint8_t second) {
  const uint8_t bytes[2] = {first, second};
  return plat::loadLe16(bytes);
}
// The two bytes a device sends for a status byte (06h success, 14h busy, anything else a
// failure), with the attention bit on both when asked.
constexpr std::array<uint8_t, 2> responseBytes(uint8_t status, bool attention) {
  uint8_t b = static_cast<uint8_t>((status & 0x7F) | (attention ? 0x80 : 0));
  return {b, b};
}
constexpr bool responseAttention(uint16_t word) { return (word & kResponseAttention) != 0; }

// ---------------------------------------------------------------------------------------------
// The command set. Each row is one export; the device tells the rows apart by operation code,
// by block byte 6 for FCh and by bit 0 of the unit byte for FEh.
enum class Form : uint8_t {
  Param,      // block with parameters closed by a checksum, no reply data
  Reply,      // block alone, reply of fixed length closed by a checksum
  ListReply,  // block alone, variable-length list reply (flag, L, entries, 2 closing bytes)
  WriteList,  // block, then data pieces in separate buffers
  ReadList,   // block alone, reply header and data scattered over separate buffers
};

enum class ReplyCheck : uint8_t {
  LengthAndChecksum,  // short gives underrun, a non-zero sum gives checksum error
  None,               // neither tested (FDh)
  ByExport,           // the export tests the reply itself (list replies, list commands)
};

struct CommandSpec {
  Op op;
  std::string_view exportName;
  Form form;
  uint8_t unit;          // unit byte, or unit::kFromCaller
  uint8_t variant;       // FCh: block byte 6 (queue_op); FEh: 0 or 1 (unit bit 0 set)
  uint16_t length;       // Param: n; Reply: r (long form); ListReply/lists: 0 (variable)
  uint16_t shortLength;  // Reply with a short form (block byte 2 = 0): r of that form; else 0
  uint16_t entrySize;    // ListReply: entry size e; else 0
  uint16_t headerSize;   // ReadList: bytes of the reply header before the caller's buffer
  ReplyCheck check;
};

inline constexpr CommandSpec kCommandSet[] = {
    // Parameter commands: length = n, parameter bytes after the block including the checksum.
    {Op::UploadPage, "NexaUploadPage", Form::Param, unit::kFromCaller, 0, 14, 0, 0, 0, ReplyCheck::None},
    {Op::DesignatePageAttr, "NexaDesignatePageAttr", Form::Param, unit::kFromCaller, 0, 14, 0, 0, 0, ReplyCheck::None},
    {Op::SpecifyUploadAttr, "NexaSpecifyUploadAttr", Form::Param, unit::kFromCaller, 0, 12, 0, 0, 0, ReplyCheck::None},
    {Op::SendFromHost, "NexaSendFromHost", Form::Param, unit::kFax, 0, 236, 0, 0, 0, ReplyCheck::None},
    {Op::Poll, "NexaPoll", Form::Param, unit::kFax, 0, 238, 0, 0, 0, ReplyCheck::None},
    {Op::DesignateDial, "NexaDesignateDial", Form::Param, unit::kFax, 0, 134, 0, 0, 0, ReplyCheck::None},
    {Op::Hangup, "NexaHangup", Form::Param, unit::kFax, 0, 0, 0, 0, 0, ReplyCheck::None},
    {Op::PrintFromHost, "NexaPrintFromHost", Form::Param, unit::kPrinter, 0, 10, 0, 0, 0, ReplyCheck::None},
    {Op::SetMemoryPartition, "NexaSetMemoryPartition", Form::Param, unit::kStore, 0, 10, 0, 0, 0, ReplyCheck::None},
    {Op::DetailedScan, "NexaDetailedScan", Form::Param, unit::kScanner, 0, 0, 0, 0, 0, ReplyCheck::None},
    {Op::SetScannerUnit, "NexaSetScannerUnit", Form::Param, unit::kScanner, 0, 10, 0, 0, 0, ReplyCheck::None},
    {Op::SetScanningWindow, "NexaSetScanningWindow", Form::Param, unit::kScanner, 0, 46, 0, 0, 0, ReplyCheck::None},
    {Op::DeleteFile, "NexaDeleteFile", Form::Param, unit::kStore, 0, 0, 0, 0, 0, ReplyCheck::None},
    {Op::DeletePage, "NexaDeletePage", Form::Param, unit::kStore, 0, 0, 0, 0, 0, ReplyCheck::None},
    {Op::DesignateDocType, "NexaDesignateDocType", Form::Param, unit::kFax, 0, 0, 0, 0, 0, ReplyCheck::None},
    {Op::ChangeReceiveMode, "NexaChangeReceiveMode", Form::Param, unit::kFax, 0, 0, 0, 0, 0, ReplyCheck::None},
    {Op::WriteData, "NexaWriteData", Form::Param, unit::kSystem, 0, 16, 0, 0, 0, ReplyCheck::None},
    {Op::ReadData, "NexaReadData", Form::Param, unit::kSystem, 0, 112, 0, 0, 0, ReplyCheck::None},
    {Op::SwitchCmdSet, "NexaSwitchCmdSet", Form::Param, unit::kDevice, 0, 20, 0, 0, 0, ReplyCheck::None},
    {Op::Stop, "NexaStop", Form::Param, unit::kFromCaller, 0, 0, 0, 0, 0, ReplyCheck::None},
    {Op::Queue, "NexaQueueOpen", Form::Param, unit::kStore, queue_op::kOpen, 0, 0, 0, 0, ReplyCheck::None},
    {Op::Queue, "NexaQueueClose", Form::Param, unit::kStore, queue_op::kClose, 0, 0, 0, 0, ReplyCheck::None},
    {Op::Queue, "NexaQueueDelete", Form::Param, unit::kStore, queue_op::kDelete, 0, 0, 0, 0, ReplyCheck::None},
    {Op::Queue, "NexaQueueStart", Form::Param, unit::kStore, queue_op::kStart, 0, 0, 0, 0, ReplyCheck::None},
    {Op::Queue, "NexaQueueEnd", Form::Param, unit::kStore, queue_op::kEnd, 0, 0, 0, 0, ReplyCheck::None},
    // Reply commands: length = r, reply data bytes after the response word.
    {Op::GetActivityId, "NexaGetActivityId", Form::Reply, unit::kFax, 0, 6, 0, 0, 0, ReplyCheck::LengthAndChecksum},
    {Op::GetReceiveInfo, "NexaGetReceiveInfo", Form::Reply, unit::kFax, 0, 12, 0, 0, 0, ReplyCheck::LengthAndChecksum},
    {Op::GetPrintInfo, "NexaGetPrintInfo", Form::Reply, unit::kPrinter, 0, 14, 6, 0, 0, ReplyCheck::LengthAndChecksum},
    {Op::GetFileInfo, "NexaGetFileInfo", Form::Reply, unit::kStore, 0, 16, 10, 0, 0, ReplyCheck::LengthAndChecksum},
    {Op::GetPageInfo, "NexaGetPageInfo", Form::Reply, unit::kStore, 0, 18, 0, 0, 0, ReplyCheck::LengthAndChecksum},
    {Op::GetScannerStatus, "NexaGetScannerStatus", Form::Reply, unit::kScanner, 0, 12, 0, 0, 0,
     ReplyCheck::LengthAndChecksum},
    {Op::GetSendInfo, "NexaGetSendInfo", Form::Reply, unit::kFax, 0, 6, 0, 0, 0, ReplyCheck::LengthAndChecksum},
    {Op::GetPollInfo, "NexaGetPollInfo", Form::Reply, unit::kFax, 0, 10, 0, 0, 0, ReplyCheck::LengthAndChecksum},
    {Op::GetPrinterStatus, "NexaGetPrinterStatus", Form::Reply, unit::kPrinter, 0, 26, 0, 0, 0,
     ReplyCheck::LengthAndChecksum},
    {Op::GetCommandRequest, "NexaGetCommandRequest", Form::Reply, unit::kDevice, 0, 10, 0, 0, 0,
     ReplyCheck::LengthAndChecksum},
    {Op::InquireMemoryCondition, "NexaInquireMemoryCondition", Form::Reply, unit::kFromCaller, 0, 20, 0, 0, 0,
     ReplyCheck::None},
    {Op::GetFaxInfo, "NexaGetFaxInfo", Form::Reply, unit::kDevice, 0, 38, 0, 0, 0, ReplyCheck::LengthAndChecksum},
    {Op::GetFaxInfo, "NexaGetFaxInfoEx", Form::Reply, unit::kScanner | 1, 1, 76, 0, 0, 0,
     ReplyCheck::LengthAndChecksum},
    {Op::GetErrorInfo, "NexaGetErrorInfo", Form::Reply, unit::kFromCaller, 0, 16, 0, 0, 0,
     ReplyCheck::LengthAndChecksum},
    // Variable-length list replies: entrySize = e; the host asks for e * max + 6 bytes.
    {Op::GetFileId, "NexaGetFileId", Form::ListReply, unit::kStore, 0, 0, 0, 4, 0, ReplyCheck::ByExport},
    {Op::GetActivityIdList, "NexaGetActivityIdList", Form::ListReply, unit::kSystem, 0, 0, 0, 4, 0,
     ReplyCheck::ByExport},
    {Op::GetActivityInfo, "NexaGetActivityInfo", Form::ListReply, unit::kSystem, 0, 0, 0, 416, 0, ReplyCheck::ByExport},
    // List commands.
    {Op::TransferImageData, "NexaTransferImageData", Form::WriteList, unit::kFromCaller, 0, 0, 0, 0, 0,
     ReplyCheck::None},
    {Op::RequestImageData, "NexaRequestImageData", Form::ReadList, unit::kFromCaller, 0, 0, 0, 0, 4,
     ReplyCheck::ByExport},
    {Op::TransferSystemData, "NexaTransferSystemData", Form::WriteList, unit::kSystem, 0, 0, 0, 0, 0, ReplyCheck::None},
    {Op::RequestSystemData, "NexaRequestSystemData", Form::ReadList, unit::kSystem, 0, 0, 0, 0, 6,
     ReplyCheck::ByExport},
    {Op::Queue, "NexaQueueSet", Form::WriteList, unit::kStore, queue_op::kSet, 0, 0, 0, 0, ReplyCheck::None},
    {Op::Queue, "NexaQueueGet", Form::ReadList, unit::kStore, queue_op::kGet, 0, 0, 0, 10, ReplyCheck::ByExport},
};

// The row of an export by name; nullptr when no export has that name.
constexpr const CommandSpec* findByExport(std::string_view name) {
  for (const auto& c : kCommandSet)
    if (c.exportName == name)
      return &c;
  return nullptr;
}

// The row a device takes a block for: by operation code, then for FCh by byte 6 and for FEh by
// bit 0 of the unit byte. nullptr for an operation code outside the set.
constexpr const CommandSpec* findByBlock(const CommandBlock& block) {
  const uint8_t op = block.opcode();
  uint8_t variant = 0;
  if (op == code(Op::Queue))
    variant = block.bytes[6];
  else if (op == code(Op::GetFaxInfo))
    variant = block.unitByte() & 1;
  for (const auto& c : kCommandSet)
    if (code(c.op) == op && c.variant == variant)
      return &c;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Layouts of reply data (offsets after the response word) and of the records commands carry.

// Variable-length list reply (F0h, F8h, F9h): byte 0 flag, byte 1 reserved, 2-3 BE16 L, the
// entries from byte 4, then two closing bytes of which the last is the checksum. The sum of all
// L + 4 bytes is 0; the number of entries is (L - 2) / e.
namespace list_reply {
inline constexpr size_t kFlag = 0;
inline constexpr size_t kLength = 2;
inline constexpr size_t kEntries = 4;
inline constexpr size_t kOverhead = 6;  // bytes beyond the entries: 4 in front, 2 closing
}  // namespace list_reply

// D6h: 0-1 BE16 activity id.
namespace activity_id_reply {
inline constexpr size_t kActivityId = 0;
}

// D7h: 0-1 BE16 receive status, 2 an unnamed byte passed on, 3-4 BE16 file id, 5 fixed-file
// flag, 6-7 BE16 activity id.
namespace receive_info_reply {
inline constexpr size_t kStatus = 0;
inline constexpr size_t kR2 = 2;
inline constexpr size_t kFileId = 3;
inline constexpr size_t kFixedFile = 5;
inline constexpr size_t kActivityId = 6;
}  // namespace receive_info_reply

// D9h: long form r0 BE16 at 0, bytes 3, 4, 5, BE16 at 6 and 8; the short form has r0 only.
namespace print_info_reply {
inline constexpr size_t kR0 = 0;
inline constexpr size_t kR3 = 3;
inline constexpr size_t kR4 = 4;
inline constexpr size_t kR5 = 5;
inline constexpr size_t kR6 = 6;
inline constexpr size_t kR8 = 8;
}  // namespace print_info_reply

// F1h: r0 byte 0, r1 BE16 1, r3 byte 3, complete pages BE16 4, current page BE16 6; long form
// also r8 BE16 8 and the fixed-file flag at 10.
namespace file_info_reply {
inline constexpr size_t kR0 = 0;
inline constexpr size_t kR1 = 1;
inline constexpr size_t kR3 = 3;
inline constexpr size_t kFixedPages = 4;
inline constexpr size_t kCurrentPage = 6;
inline constexpr size_t kR8 = 8;
inline constexpr size_t kFixedFileFlag = 10;
}  // namespace file_info_reply

// F2h: BE16 format, resolutionH, resolutionV, width, length, then BE32 size.
namespace page_info_reply {
inline constexpr size_t kFormat = 0;
inline constexpr size_t kResolutionH = 2;
inline constexpr size_t kResolutionV = 4;
inline constexpr size_t kWidth = 6;
inline constexpr size_t kLength = 8;
inline constexpr size_t kSize = 10;
}  // namespace page_info_reply

// F3h: r0 byte 0, ADF status bits byte 1, r2 BE16 2, r4 byte 4, r5 BE16 5.
namespace scanner_status_reply {
inline constexpr size_t kR0 = 0;
inline constexpr size_t kAdfStatus = 1;
inline constexpr size_t kR2 = 2;
inline constexpr size_t kR4 = 4;
inline constexpr size_t kR5 = 5;
}  // namespace scanner_status_reply

// F4h: r0 BE16 0, r2 BE16 2.
namespace send_info_reply {
inline constexpr size_t kR0 = 0;
inline constexpr size_t kR2 = 2;
}  // namespace send_info_reply

// F5h: r0 BE16 0, r2 byte 2, r3 BE16 3, r5 byte 5.
namespace poll_info_reply {
inline constexpr size_t kR0 = 0;
inline constexpr size_t kR2 = 2;
inline constexpr size_t kR3 = 3;
inline constexpr size_t kR5 = 5;
}  // namespace poll_info_reply

// F6h printer status, 26 bytes.
namespace printer_status_reply {
inline constexpr size_t kCassette = 0;
inline constexpr size_t kPaper = 1;
inline constexpr size_t kSizes = 2;  // 8 x BE16, one per tray
inline constexpr size_t kSizeCount = 8;
inline constexpr size_t kCartridge = 18;
inline constexpr size_t kCartridgeType = 20;
inline constexpr size_t kCartridgeLevel = 21;
inline constexpr size_t kTonerLow = 22;
inline constexpr size_t kTonerUnknown = 23;
inline constexpr size_t kChecksum = 25;
}  // namespace printer_status_reply

// F7h: the device's 8-byte request record at 0, copied unchanged.
namespace command_request_reply {
inline constexpr size_t kRecord = 0;
inline constexpr size_t kRecordSize = 8;
}  // namespace command_request_reply

// FDh: BE32 total size, BE32 free size, status byte.
namespace memory_condition_reply {
inline constexpr size_t kTotal = 0;
inline constexpr size_t kFree = 4;
inline constexpr size_t kStatus = 8;
}  // namespace memory_condition_reply

// FEh (unit 00h): vendor, product and revision texts where an inquiry reply gives them.
namespace fax_info_reply {
inline constexpr size_t kVendor = 8;
inline constexpr size_t kVendorSize = 8;
inline constexpr size_t kProduct = 16;
inline constexpr size_t kProductSize = 16;
inline constexpr size_t kRevision = 32;
inline constexpr size_t kRevisionSize = 4;
}  // namespace fax_info_reply

// FFh sense data, 16 bytes: key at 2, ASC at 12, ASCQ at 13, a traced error parameter in bytes
// 3, 4, 6 and 7, the checksum at 15.
namespace sense_data {
inline constexpr size_t kSize = 16;
inline constexpr size_t kKey = 2;
inline constexpr size_t kAsc = 12;
inline constexpr size_t kAscq = 13;
inline constexpr size_t kChecksum = 15;
}  // namespace sense_data

// D4h reply header (4 bytes): flag at 0, BE16 length at 2.
namespace image_data_header {
inline constexpr size_t kSize = 4;
inline constexpr size_t kFlag = 0;
inline constexpr size_t kLength = 2;
}  // namespace image_data_header

// E7h reply header (6 bytes): flag at 0, BE16 length at 4.
namespace system_data_header {
inline constexpr size_t kSize = 6;
inline constexpr size_t kFlag = 0;
inline constexpr size_t kLength = 4;
}  // namespace system_data_header

// FCh get reply header (10 bytes): 2-3 BE16 data length, 6-7 BE16 value, 8 flag, 9 checksum
// of the header; the data that follows carries no checksum.
namespace queue_header {
inline constexpr size_t kSize = 10;
inline constexpr size_t kLength = 2;
inline constexpr size_t kValue = 6;
inline constexpr size_t kFlag = 8;
inline constexpr size_t kChecksum = 9;
}  // namespace queue_header

// Dial record (argument of C7h and CAh), 226 bytes.
namespace dial_record {
inline constexpr size_t kSize = 226;
inline constexpr size_t kShortSize = 225;  // what the forms other than 1 send
inline constexpr size_t kDialString = 3;   // 128 bytes, zero-terminated
inline constexpr size_t kDialStringSize = 128;
inline constexpr size_t kConnectionId = 131;  // 30
inline constexpr size_t kT30Id = 164;         // 20
inline constexpr size_t kSubAddress = 184;    // 20
inline constexpr size_t kPassword = 206;      // 20
}  // namespace dial_record

// CBh dial argument: byte 0, a host-order 16-bit value at 1-2, the 128-byte dial string at 3.
namespace designate_dial {
inline constexpr size_t kSize = 131;
}

// The 56-byte scanning window block of DEh (offsets within the whole block).
namespace scan_window {
inline constexpr size_t kSize = 56;
inline constexpr size_t kResolutionH = 14;  // BE16 with bit 1000h set
inline constexpr size_t kResolutionV = 16;
inline constexpr size_t kLeft = 18;  // BE32
inline constexpr size_t kTop = 22;
inline constexpr size_t kWidth = 26;
inline constexpr size_t kLength = 30;
inline constexpr size_t kComposition = 34;
inline constexpr size_t kBitsPerPixel = 35;
inline constexpr size_t kBrightness = 40;
inline constexpr size_t kContrast = 41;
inline constexpr size_t kKind = 42;
inline constexpr size_t kDataFormat = 45;  // BE16
inline constexpr size_t kChecksum = 55;
}  // namespace scan_window

// Activity record of F9h, 416 bytes.
namespace activity_record {
inline constexpr size_t kSize = 416;
inline constexpr size_t kRemoteNumber = 0;      // 128, blank-padded
inline constexpr size_t kRemoteId = 128;        // 30
inline constexpr size_t kSecondRemoteId = 158;  // 30
inline constexpr size_t kSubAddress = 208;      // 20
inline constexpr size_t kUsageSeconds = 234;    // BE16
inline constexpr size_t kDateTime = 236;        // 10: yy mm dd hh mm as two digits each
inline constexpr size_t kPages = 248;           // BE16
inline constexpr size_t kResult = 250;
inline constexpr size_t kFailedPages = 271;
}  // namespace activity_record

// ---------------------------------------------------------------------------------------------
// Sense mapping: (sense key, ASC * 256 + ASCQ, unit byte) to a result. The unit byte is the whole
// byte 1 of the failed block (the host takes it as 40h for EEh under key 3). Rows are tried in
// order; the first that matches gives the result, none gives kUnknownError.
struct SenseRow {
  uint8_t key;
  bool anyCode;       // the row matches every ASC/ASCQ
  uint16_t code;      // ASC * 256 + ASCQ when not anyCode
  uint8_t unitCount;  // 0: any unit byte
  std::array<uint8_t, 2> units;
  uint16_t result;
};

inline constexpr SenseRow kSenseRows[] = {
    {0, true, 0, 0, {}, result::kSuccess},
    {2, false, 0x0000, 1, {0x20}, result::kScannerNotReady},
    {2, false, 0x0403, 1, {0x20}, result::kScannerDoorOpen},
    {2, false, 0x0000, 1, {0x40}, result::kPrinterError},
    {2, false, 0x0401, 1, {0x40}, result::kPrinterWarmingUp},
    {2, false, 0x0403, 1, {0x40}, result::kNoCartridge},
    {2, false, 0x5302, 1, {0x60}, result::kCannotDeleteFile},
    {3, false, 0x0000, 1, {0x20}, result::kAdfError},
    {3, false, 0x3A00, 2, {0x20, 0xA0}, result::kNoDocumentInAdf},
    {3, false, 0x3B05, 2, {0x20, 0xA0}, result::kAdfPaperJam},
    {3, false, 0x0000, 2, {0x40, 0xA0}, result::kMediumError},
    {3, false, 0x3600, 1, {0x40}, result::kTonerLow},
    {3, false, 0x3A00, 1, {0x40}, result::kNoPaperInTray},
    {3, false, 0x3A80, 1, {0x40}, result::kWrongPaperSize},
    {3, false, 0x3B05, 1, {0x40}, result::kPaperJam},
    {3, false, 0x3B80, 1, {0x40}, result::kOutputTrayFull},
    {4, true, 0, 0, {}, result::kHardwareError},
    {5, false, 0x1A00, 0, {}, result::kNexaError},
    {5, false, 0x2400, 0, {}, result::kNexaError},
    {5, false, 0x2500, 0, {}, result::kNexaError},
    {5, false, 0x2680, 0, {}, result::kNexaError},
    {5, false, 0x2C00, 0, {}, result::kNexaError},
    {5, false, 0x2600, 0, {}, result::kInvalidParameter},
    {5, false, 0x2690, 0, {}, result::kChecksumError},
    {5, false, 0x2C80, 0, {}, result::kLineInUse},
    {5, false, 0x2C81, 0, {}, result::kLineAlreadyReleased},
    {5, true, 0, 0, {}, result::kSoftwareError},
    {7, false, 0x8000, 2, {0x40, 0x60}, result::kFileNotAccessible},
    {11, false, 0x0000, 0, {}, result::kForcedInterruption},
    {11, false, 0x1400, 2, {0x40, 0xA0}, result::kFileNotFound},
    {11, false, 0x1400, 1, {0x60}, result::kPageFileNotFound},
    {11, false, 0x1400, 1, {0x80}, result::kDataNotFound},
    {11, false, 0x1480, 0, {}, result::kUnknownId},
    {11, false, 0x2100, 0, {}, result::kOutOfMemory},
    {11, false, 0x2180, 0, {}, result::kFileOutOfRange},
};

// The code the mapping takes: ASC in the high byte and ASCQ in the low, the order in which they
// stand in the sense data.
constexpr uint16_t senseCode(uint8_t asc, uint8_t ascq) {
  const uint8_t bytes[2] = {asc, ascq};
  return plat::loadBe16(bytes);
}

constexpr bool senseRowMatches(const SenseRow& row, uint8_t key, uint16_t code, uint8_t unitByte) {
  if (row.key != key)
    return false;
  if (!row.anyCode && row.code != code)
    return false;
  if (row.unitCount == 0)
    return true;
  for (uint8_t i = 0; i < row.unitCount; ++i)
    if (row.units[i] == unitByte)
      return true;
  return false;
}

constexpr uint16_t mapSense(uint8_t key, uint16_t code, uint8_t unitByte) {
  if (key > 11)
    return result::kUnknownError;
  for (const auto& row : kSenseRows)
    if (senseRowMatches(row, key, code, unitByte))
      return row.result;
  return result::kUnknownError;
}

// A sense (key, ASC, ASCQ) that a device reports for a wanted result on a unit, as the simulated
// device injects it; nullopt when no row gives that result on that unit.
struct Sense {
  uint8_t key;
  uint8_t asc;
  uint8_t ascq;
};
constexpr std::optional<Sense> senseFor(uint16_t wanted, uint8_t unitByte) {
  for (const auto& row : kSenseRows) {
    if (row.result != wanted || row.key > 11)
      continue;
    const uint16_t c = row.anyCode ? 0 : row.code;
    const uint8_t key = row.key;
    if (mapSense(key, c, unitByte) == wanted)
      return Sense{key, static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)};
  }
  return std::nullopt;
}

}  // namespace nexa
