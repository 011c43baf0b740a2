// The command set: one export per command, each building its block and parameters, running
// one of the execution forms and handing back the reply fields.
#include <algorithm>
#include <cstring>

#include "exec.h"
#include "handle.h"
#include "nexaproto.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "support.h"
#include "svbase_trace.h"

using namespace nexa;

namespace {

// The block of a command with its parameter bytes; n is written into bytes 7-8.
template <size_t N>
struct Block {
  std::array<uint8_t, kBlockSize + N> bytes{};

  Block(Op op, uint8_t unitByte) {
    InitCmd(bytes.data(), bytes.size(), code(op), unitByte);
    plat::storeBe16(bytes, kBlockLengthOffset, static_cast<uint16_t>(N));
  }
  uint8_t& operator[](size_t i) { return bytes[i]; }
  void copy(size_t off, const uint8_t* from, size_t count) { std::memcpy(bytes.data() + off, from, count); }
  uint8_t* data() { return bytes.data(); }
};

// Runs a reply command of R bytes (the block asks for as many, or for its short form) and, when it
// succeeded, hands the reply to `fields`.
template <size_t R, class Fields>
svc::Step replyCommand(NexaHandle* handle, CommandBlock& block, unsigned checks, Fields fields) {
  std::array<uint8_t, R> r{};
  SV_TRY(ExecReplyCmd(handle, block.bytes.data(), r.data(), checks));
  fields(std::span<const uint8_t>(r));
  return {};
}

template <class T>
void put(T* out, T value) {
  if (out)
    *out = value;
}

svc::Step queueCommand(NexaHandle* handle, uint8_t queue, uint8_t op) {
  Block<0> b(Op::Queue, unit::kStore);
  b[3] = queue;
  b[6] = op;
  return ExecParamCmd(handle, b.data());
}

// The largest 16-bit length field a list command can carry.
constexpr uint32_t kMaxLength16 = 0xFFFF;

// A variable-length list reply: byte 0 flag, 2-3 BE16 L, entries of e bytes, two closing bytes,
// all L + 4 bytes summing to 0. `store` receives each entry (at most max of them).
template <class Store>
svc::Step listReply(NexaHandle* handle, CommandBlock& block, uint32_t e, uint32_t max, uint32_t* count, uint8_t* flag,
                    Store store) {
  // A maximum whose reply would not fit the 16-bit length field asks for as many whole entries
  // as fit; the device never sends more than asked.
  const uint32_t asked = std::min<uint32_t>(max, (kMaxLength16 - list_reply::kOverhead) / e);
  const uint32_t size = e * asked + list_reply::kOverhead;
  svc::MemBlock reply = svc::allocBlock(size);
  if (!reply)
    return svc::fail(result::kOutOfMemory);
  block.setLength(static_cast<uint16_t>(size));
  uint32_t received = 0;
  SV_TRY(ExecReplyCmd(handle, block.bytes.data(), reply.get(), kCheckNoChecksum | kCheckNoLength, &received));
  std::span<const uint8_t> r(reply.get(), std::min(received, size));
  if (r.size() < list_reply::kEntries)
    return svc::fail(result::kUnderrun);
  const uint32_t l = plat::loadBe16(r, list_reply::kLength);
  if (l + 4 > r.size())
    return svc::fail(result::kUnderrun);
  if (!checksumOk(r.first(l + 4)))
    return svc::fail(result::kChecksumError);
  const uint32_t entries = std::min(l >= 2 ? (l - 2) / e : 0, max);
  for (uint32_t i = 0; i < entries; ++i)
    store(i, r.subspan(list_reply::kEntries + i * e, e));
  put(count, entries);
  put(flag, r[list_reply::kFlag]);
  return {};
}

// Runs a read-list command whose reply is a header of N bytes followed by up to `size` data
// bytes, and hands back the data length the header gives at lengthAt: kUnderrun when the header
// came short, kChecksumError when a checksummed header does not sum to 0, kOverrun when the
// length is more than the buffer holds.
template <size_t N>
svc::Step readHeaderAndData(NexaHandle* handle, uint8_t* block, std::array<uint8_t, N>& header, uint8_t* buffer,
                            uint32_t size, size_t lengthAt, bool checksummed, uint16_t* length,
                            int32_t* attention = nullptr) {
  QbriBuffer list[2] = {{header.data(), N, 0}, {buffer, size, 0}};
  SV_TRY(ExecReadListCmd(handle, block, list, 2, attention));
  // A header cut short carries no length to trust.
  if (list[0].done < N)
    return svc::fail(result::kUnderrun);
  if (checksummed && !checksumOk(header))
    return svc::fail(result::kChecksumError);
  *length = plat::loadBe16(header, lengthAt);
  if (*length > size)
    return svc::fail(result::kOverrun);
  return {};
}

template <size_t N>
void pageAttributes(Block<N>& b, uint16_t format, uint16_t resolutionH, uint16_t resolutionV, uint16_t width,
                    uint16_t fileId) {
  if (fileId != 0) {
    b[2] = 1;
    plat::storeBe16(b.bytes, 3, fileId);
  }
  plat::storeBe16(b.bytes, 10, format);
  plat::storeBe16(b.bytes, 12, resolutionH);
  plat::storeBe16(b.bytes, 14, resolutionV);
  plat::storeBe16(b.bytes, 16, width);
}
}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Parameter commands.

uint16_t NexaUploadPage(NexaHandle* handle, uint8_t unitByte, uint16_t fileId, uint16_t page, uint8_t x14, uint32_t x15,
                        uint8_t x6, uint8_t x2) {
  return svc::guarded([&]() -> svc::Step {
    Block<14> b(Op::UploadPage, unitByte);
    b[2] = x2;
    b[6] = x6;
    plat::storeBe16(b.bytes, 10, fileId);
    plat::storeBe16(b.bytes, 12, page);
    b[14] = x14;
    plat::storeBe32(b.bytes, 15, x15);
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaDesignatePageAttr(NexaHandle* handle, uint8_t unitByte, uint16_t format, uint16_t resolutionH,
                               uint16_t resolutionV, uint16_t width, uint16_t length, uint16_t fileId) {
  return svc::guarded([&]() -> svc::Step {
    Block<14> b(Op::DesignatePageAttr, unitByte);
    pageAttributes(b, format, resolutionH, resolutionV, width, fileId);
    plat::storeBe16(b.bytes, 18, length);
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaSpecifyUploadAttr(NexaHandle* handle, uint8_t unitByte, uint16_t format, uint16_t resolutionH,
                               uint16_t resolutionV, uint16_t width, uint16_t /*length: not sent*/, uint16_t fileId) {
  return svc::guarded([&]() -> svc::Step {
    Block<12> b(Op::SpecifyUploadAttr, unitByte);
    pageAttributes(b, format, resolutionH, resolutionV, width, fileId);
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaSendFromHost(NexaHandle* handle, uint8_t form, const uint8_t* dialRecord, uint16_t xa, uint8_t xb,
                          uint8_t xc) {
  return svc::guarded([&]() -> svc::Step {
    if (!dialRecord)
      return svc::fail(result::kInvalidParameter);
    Block<236> b(Op::SendFromHost, unit::kFax);
    const size_t dial = form == 1 ? dial_record::kSize : dial_record::kShortSize;
    if (form == 1)
      b[2] = 1;
    b.copy(10, dialRecord, dial);
    plat::storeBe16(b.bytes, 10 + dial, xa);
    b[12 + dial] = xb;
    b[13 + dial] = xc;
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaPoll(NexaHandle* handle, uint8_t form, const uint8_t* dialRecord, uint8_t xa, uint32_t xb, uint8_t xc) {
  return svc::guarded([&]() -> svc::Step {
    if (!dialRecord)
      return svc::fail(result::kInvalidParameter);
    Block<238> b(Op::Poll, unit::kFax);
    const size_t dial = form == 1 ? dial_record::kSize : dial_record::kShortSize;
    if (form == 1)
      b[2] = 1;
    b.copy(10, dialRecord, dial);
    b[10 + dial] = xa;
    plat::storeBe32(b.bytes, 11 + dial, xb);
    b[15 + dial] = xc;
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaDesignateDial(NexaHandle* handle, const uint8_t* dial) {
  return svc::guarded([&]() -> svc::Step {
    if (!dial)
      return svc::fail(result::kInvalidParameter);
    Block<134> b(Op::DesignateDial, unit::kFax);
    b[10] = dial[0];
    uint16_t value;  // kept in the host's order by the caller
    std::memcpy(&value, dial + 1, sizeof value);
    plat::storeBe16(b.bytes, 11, value);
    b.copy(13, dial + 3, dial_record::kDialStringSize);
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaHangup(NexaHandle* handle) {
  return svc::guarded([&]() -> svc::Step {
    Block<0> b(Op::Hangup, unit::kFax);
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaPrintFromHost(NexaHandle* handle, uint8_t x10, uint16_t x11, uint8_t x13, uint8_t x14) {
  return svc::guarded([&]() -> svc::Step {
    Block<10> b(Op::PrintFromHost, unit::kPrinter);
    b[10] = x10;
    plat::storeBe16(b.bytes, 11, x11);
    b[13] = x13;
    if (x14 != 0) {
      b[2] = 2;
      b[14] = x14;
    }
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaSetMemoryPartition(NexaHandle* handle, uint8_t partition, uint32_t size) {
  return svc::guarded([&]() -> svc::Step {
    Block<10> b(Op::SetMemoryPartition, unit::kStore);
    b[10] = partition;
    plat::storeBe32(b.bytes, 12, size);
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaDetailedScan(NexaHandle* handle, uint8_t mode) {
  return svc::guarded([&]() -> svc::Step {
    Block<0> b(Op::DetailedScan, unit::kScanner);
    b[2] = mode;
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaSetScannerUnit(NexaHandle* handle, uint8_t x10, uint8_t x11, uint8_t x12, uint16_t x13) {
  return svc::guarded([&]() -> svc::Step {
    Block<10> b(Op::SetScannerUnit, unit::kScanner);
    b[10] = x10;
    b[11] = x11;
    b[12] = x12;
    plat::storeBe16(b.bytes, 13, x13);
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaSetScanningWindow(NexaHandle* handle, uint8_t* window) {
  return svc::guarded([&]() -> svc::Step {
    if (!window)
      return svc::fail(result::kInvalidParameter);
    InitCmd(window, kBlockSize, code(Op::SetScanningWindow), unit::kScanner);
    plat::storeBe16(std::span<uint8_t>(window, kBlockSize), kBlockLengthOffset, scan_window::kSize - kBlockSize);
    return ExecParamCmd(handle, window);
  });
}

uint16_t NexaDeleteFile(NexaHandle* handle, uint16_t fileId) {
  return svc::guarded([&]() -> svc::Step {
    Block<0> b(Op::DeleteFile, unit::kStore);
    plat::storeBe16(b.bytes, 3, fileId);
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaDeletePage(NexaHandle* handle, uint16_t fileId, uint16_t page) {
  return svc::guarded([&]() -> svc::Step {
    Block<0> b(Op::DeletePage, unit::kStore);
    plat::storeBe16(b.bytes, 3, fileId);
    plat::storeBe16(b.bytes, 5, page);
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaDesignateDocType(NexaHandle* handle, uint16_t x3, uint8_t x5, uint8_t x6) {
  return svc::guarded([&]() -> svc::Step {
    Block<0> b(Op::DesignateDocType, unit::kFax);
    plat::storeBe16(b.bytes, 3, x3);
    b[5] = x5;
    b[6] = x6;
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaChangeReceiveMode(NexaHandle* handle, uint8_t mode) {
  return svc::guarded([&]() -> svc::Step {
    Block<0> b(Op::ChangeReceiveMode, unit::kFax);
    b[3] = mode;
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaWriteData(NexaHandle* handle, uint16_t x19) {
  return svc::guarded([&]() -> svc::Step {
    Block<16> b(Op::WriteData, unit::kSystem);
    b[10] = 1;
    plat::storeBe16(b.bytes, 19, x19);
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaReadData(NexaHandle* handle, const char* name, uint32_t length) {
  return svc::guarded([&]() -> svc::Step {
    if (!name || length == 0 || length > 100)
      return svc::fail(result::kInvalidParameter);
    Block<112> b(Op::ReadData, unit::kSystem);
    b[10] = 1;
    // A name shorter than `length` is sent with zeros after its end rather than read past it.
    b.copy(11, reinterpret_cast<const uint8_t*>(name), strnlen(name, length));
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaSwitchCmdSet(NexaHandle* handle, uint16_t set) {
  return svc::guarded([&]() -> svc::Step {
    if (set != 1)
      return svc::fail(result::kInvalidParameter);
    Block<20> b(Op::SwitchCmdSet, unit::kDevice);
    plat::storeBe16(b.bytes, 10, set);
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaStop(NexaHandle* handle, uint8_t unitByte, uint8_t x5, uint16_t x3) {
  return svc::guarded([&]() -> svc::Step {
    Block<0> b(Op::Stop, unitByte);
    plat::storeBe16(b.bytes, 3, x3);
    b[5] = x5;
    return ExecParamCmd(handle, b.data());
  });
}

uint16_t NexaQueueOpen(NexaHandle* handle, uint8_t queue) {
  return svc::guarded([&] { return queueCommand(handle, queue, queue_op::kOpen); });
}
uint16_t NexaQueueClose(NexaHandle* handle, uint8_t queue) {
  return svc::guarded([&] { return queueCommand(handle, queue, queue_op::kClose); });
}
uint16_t NexaQueueDelete(NexaHandle* handle, uint8_t queue) {
  return svc::guarded([&] { return queueCommand(handle, queue, queue_op::kDelete); });
}
uint16_t NexaQueueStart(NexaHandle* handle, uint8_t queue) {
  return svc::guarded([&] { return queueCommand(handle, queue, queue_op::kStart); });
}
uint16_t NexaQueueEnd(NexaHandle* handle, uint8_t queue) {
  return svc::guarded([&] { return queueCommand(handle, queue, queue_op::kEnd); });
}

// ---------------------------------------------------------------------------------------------
// Reply commands.

uint16_t NexaGetActivityId(NexaHandle* handle, uint16_t* id) {
  return svc::guarded([&]() -> svc::Step {
    auto b = CommandBlock::make(Op::GetActivityId, unit::kFax, 6);
    return replyCommand<6>(
        handle, b, 0, [&](std::span<const uint8_t> r) { put(id, plat::loadBe16(r, activity_id_reply::kActivityId)); });
  });
}

uint16_t NexaGetReceiveInfo(NexaHandle* handle, uint16_t* r0, uint8_t* r2, uint16_t* r3, uint8_t* r5, uint16_t* r6) {
  return svc::guarded([&]() -> svc::Step {
    namespace f = receive_info_reply;
    auto b = CommandBlock::make(Op::GetReceiveInfo, unit::kFax, 12);
    return replyCommand<12>(handle, b, 0, [&](std::span<const uint8_t> r) {
      put(r0, plat::loadBe16(r, f::kStatus));
      put(r2, r[f::kR2]);
      put(r3, plat::loadBe16(r, f::kFileId));
      put(r5, r[f::kFixedFile]);
      put(r6, plat::loadBe16(r, f::kActivityId));
    });
  });
}

uint16_t NexaGetPrintInfo(NexaHandle* handle, uint16_t* r0, uint8_t* r3, uint8_t* r4, uint8_t* r5, uint16_t* r6,
                          uint16_t* r8) {
  return svc::guarded([&]() -> svc::Step {
    namespace f = print_info_reply;
    const bool longForm = r3 || r4 || r5 || r6 || r8;
    auto b = CommandBlock::make(Op::GetPrintInfo, unit::kPrinter, longForm ? 14 : 6);
    if (longForm)
      b.bytes[2] = 1;
    return replyCommand<14>(handle, b, 0, [&](std::span<const uint8_t> r) {
      put(r0, plat::loadBe16(r, f::kR0));
      if (longForm) {
        put(r3, r[f::kR3]);
        put(r4, r[f::kR4]);
        put(r5, r[f::kR5]);
        put(r6, plat::loadBe16(r, f::kR6));
        put(r8, plat::loadBe16(r, f::kR8));
      }
    });
  });
}

uint16_t NexaGetFileInfo(NexaHandle* handle, uint16_t fileId, uint8_t* r0, uint16_t* r1, uint8_t* r3,
                         uint16_t* fixedPages, uint16_t* currentPage, uint16_t* r8, uint8_t* fixedFileFlag) {
  return svc::guarded([&]() -> svc::Step {
    namespace f = file_info_reply;
    const bool longForm = r8 || fixedFileFlag;
    auto b = CommandBlock::make(Op::GetFileInfo, unit::kStore, longForm ? 16 : 10);
    b.setBe16(3, fileId);
    if (longForm)
      b.bytes[2] = 1;
    return replyCommand<16>(handle, b, 0, [&](std::span<const uint8_t> r) {
      put(r0, r[f::kR0]);
      put(r1, plat::loadBe16(r, f::kR1));
      put(r3, r[f::kR3]);
      put(fixedPages, plat::loadBe16(r, f::kFixedPages));
      put(currentPage, plat::loadBe16(r, f::kCurrentPage));
      if (longForm) {
        put(r8, plat::loadBe16(r, f::kR8));
        put(fixedFileFlag, r[f::kFixedFileFlag]);
      }
    });
  });
}

uint16_t NexaGetPageInfo(NexaHandle* handle, uint16_t fileId, uint16_t page, uint16_t* format, uint16_t* resolutionH,
                         uint16_t* resolutionV, uint16_t* width, uint16_t* length, uint32_t* size) {
  return svc::guarded([&]() -> svc::Step {
    namespace f = page_info_reply;
    auto b = CommandBlock::make(Op::GetPageInfo, unit::kStore, 18);
    b.setBe16(3, fileId);
    b.setBe16(5, page);
    return replyCommand<18>(handle, b, 0, [&](std::span<const uint8_t> r) {
      put(format, plat::loadBe16(r, f::kFormat));
      put(resolutionH, plat::loadBe16(r, f::kResolutionH));
      put(resolutionV, plat::loadBe16(r, f::kResolutionV));
      put(width, plat::loadBe16(r, f::kWidth));
      put(length, plat::loadBe16(r, f::kLength));
      put(size, plat::loadBe32(r, f::kSize));
    });
  });
}

uint16_t NexaGetScannerStatus(NexaHandle* handle, uint8_t* r0, uint8_t* adfStatus, uint16_t* r2, uint8_t* r4,
                              uint16_t* r5) {
  return svc::guarded([&]() -> svc::Step {
    namespace f = scanner_status_reply;
    auto b = CommandBlock::make(Op::GetScannerStatus, unit::kScanner, 12);
    return replyCommand<12>(handle, b, 0, [&](std::span<const uint8_t> r) {
      put(r0, r[f::kR0]);
      put(adfStatus, r[f::kAdfStatus]);
      put(r2, plat::loadBe16(r, f::kR2));
      put(r4, r[f::kR4]);
      put(r5, plat::loadBe16(r, f::kR5));
    });
  });
}

uint16_t NexaGetSendInfo(NexaHandle* handle, uint16_t activityId, uint16_t* r0, uint16_t* r2) {
  return svc::guarded([&]() -> svc::Step {
    auto b = CommandBlock::make(Op::GetSendInfo, unit::kFax, 6);
    b.setBe16(3, activityId);
    return replyCommand<6>(handle, b, 0, [&](std::span<const uint8_t> r) {
      put(r0, plat::loadBe16(r, send_info_reply::kR0));
      put(r2, plat::loadBe16(r, send_info_reply::kR2));
    });
  });
}

uint16_t NexaGetPollInfo(NexaHandle* handle, uint16_t activityId, uint16_t* r0, uint8_t* r2, uint16_t* r3,
                         uint8_t* r5) {
  return svc::guarded([&]() -> svc::Step {
    namespace f = poll_info_reply;
    auto b = CommandBlock::make(Op::GetPollInfo, unit::kFax, 10);
    b.setBe16(3, activityId);
    return replyCommand<10>(handle, b, 0, [&](std::span<const uint8_t> r) {
      put(r0, plat::loadBe16(r, f::kR0));
      put(r2, r[f::kR2]);
      put(r3, plat::loadBe16(r, f::kR3));
      put(r5, r[f::kR5]);
    });
  });
}

uint16_t NexaGetPrinterStatus(NexaHandle* handle, uint8_t* cassette, uint8_t* paper, uint16_t* sizes, uint32_t count,
                              uint8_t* cartridge, uint8_t* cartridgeType, uint8_t* cartridgeLevel, uint8_t* tonerLow,
                              uint8_t* tonerUnknown) {
  return svc::guarded([&]() -> svc::Step {
    namespace f = printer_status_reply;
    auto b = CommandBlock::make(Op::GetPrinterStatus, unit::kPrinter, 26);
    return replyCommand<26>(handle, b, 0, [&](std::span<const uint8_t> r) {
      put(cassette, r[f::kCassette]);
      put(paper, r[f::kPaper]);
      if (sizes)
        for (uint32_t i = 0; i < std::min<uint32_t>(count, f::kSizeCount); ++i)
          sizes[i] = plat::loadBe16(r, f::kSizes + 2 * i);
      put(cartridge, r[f::kCartridge]);
      put(cartridgeType, r[f::kCartridgeType]);
      put(cartridgeLevel, r[f::kCartridgeLevel]);
      put(tonerLow, r[f::kTonerLow]);
      put(tonerUnknown, r[f::kTonerUnknown]);
    });
  });
}

uint16_t NexaGetCommandRequest(NexaHandle* handle, uint8_t* request) {
  return svc::guarded([&]() -> svc::Step {
    auto b = CommandBlock::make(Op::GetCommandRequest, unit::kDevice, 10);
    return replyCommand<10>(handle, b, 0, [&](std::span<const uint8_t> r) {
      if (request)
        std::memcpy(request, r.data() + command_request_reply::kRecord, command_request_reply::kRecordSize);
    });
  });
}

uint16_t NexaInquireMemoryCondition(NexaHandle* handle, uint8_t unitByte, uint8_t partition, uint32_t* total,
                                    uint32_t* freeSize, uint8_t* status, uint16_t x4, uint8_t x2) {
  return svc::guarded([&]() -> svc::Step {
    namespace f = memory_condition_reply;
    auto b = CommandBlock::make(Op::InquireMemoryCondition, unitByte, 20);
    b.bytes[2] = x2;
    b.bytes[3] = partition;
    b.setBe16(4, x4);
    return replyCommand<20>(handle, b, kCheckNoChecksum | kCheckNoLength, [&](std::span<const uint8_t> r) {
      put(total, plat::loadBe32(r, f::kTotal));
      put(freeSize, plat::loadBe32(r, f::kFree));
      put(status, r[f::kStatus]);
    });
  });
}

uint16_t NexaGetFaxInfo(NexaHandle* handle, char* vendor, char* product, char* revision) {
  return svc::guarded([&]() -> svc::Step {
    namespace f = fax_info_reply;
    auto b = CommandBlock::make(Op::GetFaxInfo, unit::kDevice, 38);
    return replyCommand<38>(handle, b, 0, [&](std::span<const uint8_t> r) {
      auto text = [&](char* out, size_t off, size_t size) {
        if (!out)
          return;
        std::memcpy(out, r.data() + off, size);
        out[size] = 0;
      };
      text(vendor, f::kVendor, f::kVendorSize);
      text(product, f::kProduct, f::kProductSize);
      text(revision, f::kRevision, f::kRevisionSize);
    });
  });
}

uint16_t NexaGetFaxInfoEx(NexaHandle* handle, uint8_t* buffer) {
  return svc::guarded([&]() -> svc::Step {
    if (!buffer)
      return svc::fail(result::kInvalidParameter);
    auto b = CommandBlock::make(Op::GetFaxInfo, unit::kScanner | 1, 76);
    return replyCommand<76>(handle, b, 0, [&](std::span<const uint8_t> r) { std::memcpy(buffer, r.data(), r.size()); });
  });
}

uint16_t NexaGetErrorInfo(NexaHandle* handle, uint8_t unitByte, uint8_t* key, uint8_t* asc, uint8_t* ascq) {
  return svc::guarded([&]() -> svc::Step {
    auto b = CommandBlock::make(Op::GetErrorInfo, unitByte, sense_data::kSize);
    return replyCommand<sense_data::kSize>(handle, b, 0, [&](std::span<const uint8_t> r) {
      put(key, r[sense_data::kKey]);
      put(asc, r[sense_data::kAsc]);
      put(ascq, r[sense_data::kAscq]);
      // Bytes 3, 4, 6 and 7, most significant first.
      const uint32_t parameter = uint32_t{plat::loadBe16(r, 3)} << 16 | plat::loadBe16(r, 6);
      SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "Error parameter: %d\n", static_cast<int>(parameter));
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Variable-length list replies.

uint16_t NexaGetFileId(NexaHandle* handle, uint8_t b3, uint8_t b4, uint16_t* ids, uint32_t max, uint32_t* count,
                       uint8_t* flag) {
  return svc::guarded([&]() -> svc::Step {
    auto b = CommandBlock::make(Op::GetFileId, unit::kStore, 0);
    b.bytes[3] = b3;
    b.bytes[4] = b4;
    return listReply(handle, b, 4, max, count, flag, [&](uint32_t i, std::span<const uint8_t> entry) {
      // The id is handed back as received: its two bytes in the device's order.
      if (ids)
        std::memcpy(&ids[i], entry.data(), 2);
    });
  });
}

uint16_t NexaGetActivityIdList(NexaHandle* handle, uint16_t* ids, uint32_t max, uint32_t* count, uint8_t* flag) {
  return svc::guarded([&]() -> svc::Step {
    auto b = CommandBlock::make(Op::GetActivityIdList, unit::kSystem, 0);
    return listReply(handle, b, 4, max, count, flag, [&](uint32_t i, std::span<const uint8_t> entry) {
      if (ids)
        ids[i] = plat::loadBe16(entry, 0);
    });
  });
}

uint16_t NexaGetActivityInfo(NexaHandle* handle, uint16_t activityId, uint8_t* records, uint32_t max, uint32_t* count,
                             uint8_t* flag) {
  return svc::guarded([&]() -> svc::Step {
    auto b = CommandBlock::make(Op::GetActivityInfo, unit::kSystem, 0);
    b.setBe16(3, activityId);
    return listReply(handle, b, activity_record::kSize, max, count, flag,
                     [&](uint32_t i, std::span<const uint8_t> entry) {
                       if (records)
                         std::memcpy(records + i * activity_record::kSize, entry.data(), entry.size());
                     });
  });
}

// ---------------------------------------------------------------------------------------------
// List commands.

uint16_t NexaTransferImageData(NexaHandle* handle, uint8_t unitByte, uint8_t x6, const uint8_t* data, uint32_t size,
                               uint16_t x3) {
  return svc::guarded([&]() -> svc::Step {
    if (!data || size == 0 || size % 2 != 0 || size > kMaxLength16)
      return svc::fail(result::kInvalidParameter);
    std::array<uint8_t, kBlockSize> block;
    InitCmd(block.data(), block.size(), code(Op::TransferImageData), unitByte);
    block[6] = x6;
    plat::storeBe16(block, kBlockLengthOffset, static_cast<uint16_t>(size));
    if (x3 != 0) {
      block[2] = 1;
      plat::storeBe16(block, 3, x3);
    }
    QbriBuffer list[2] = {{block.data(), kBlockSize, 0}, {const_cast<uint8_t*>(data), size, 0}};
    return ExecWriteListCmd(handle, list, 2);
  });
}

uint16_t NexaRequestImageData(NexaHandle* handle, uint8_t unitByte, uint8_t* buffer, uint32_t size, uint8_t* flag,
                              uint16_t* length, uint16_t x3) {
  return svc::guarded([&]() -> svc::Step {
    namespace h = image_data_header;
    if (!buffer || size == 0 || size > kMaxLength16 - h::kSize)
      return svc::fail(result::kInvalidParameter);
    std::array<uint8_t, kBlockSize> block;
    InitCmd(block.data(), block.size(), code(Op::RequestImageData), unitByte);
    plat::storeBe16(block, kBlockLengthOffset, static_cast<uint16_t>(h::kSize + size));
    if (x3 != 0) {
      block[2] = 1;
      plat::storeBe16(block, 3, x3);
    }
    std::array<uint8_t, h::kSize> header{};
    uint16_t len = 0;
    SV_TRY(readHeaderAndData(handle, block.data(), header, buffer, size, h::kLength, false, &len));
    put(flag, header[h::kFlag]);
    put(length, len);
    return {};
  });
}

uint16_t NexaTransferSystemData(NexaHandle* handle, const uint8_t* data, uint32_t size, int32_t flagged) {
  return svc::guarded([&]() -> svc::Step {
    if (!data || size == 0)
      return svc::fail(result::kInvalidParameter);
    const uint32_t t = size % 2 ? 1 : 2;
    if (size + t > kMaxLength16)
      return svc::fail(result::kInvalidParameter);
    std::array<uint8_t, kBlockSize> block;
    InitCmd(block.data(), block.size(), code(Op::TransferSystemData), unit::kSystem);
    plat::storeBe16(block, 3, static_cast<uint16_t>(size));
    block[6] = flagged ? 0x10 : 0;
    plat::storeBe16(block, kBlockLengthOffset, static_cast<uint16_t>(size + t));
    svc::MemBlock copy = svc::allocBlock(size + t);
    if (!copy)
      return svc::fail(result::kOutOfMemory);
    std::memcpy(copy.get(), data, size);
    copy.get()[size + t - 1] = checksumOf(std::span<const uint8_t>(data, size));
    QbriBuffer list[2] = {{block.data(), kBlockSize, 0}, {copy.get(), size + t, 0}};
    return ExecWriteListCmd(handle, list, 2);
  });
}

uint16_t NexaRequestSystemData(NexaHandle* handle, uint8_t* buffer, uint32_t size, uint16_t* length, uint32_t* flag) {
  return svc::guarded([&]() -> svc::Step {
    namespace h = system_data_header;
    if (!buffer || size == 0 || size > kMaxLength16 - h::kSize)
      return svc::fail(result::kInvalidParameter);
    std::array<uint8_t, kBlockSize> block;
    InitCmd(block.data(), block.size(), code(Op::RequestSystemData), unit::kSystem);
    plat::storeBe16(block, kBlockLengthOffset, static_cast<uint16_t>(h::kSize + size));
    std::array<uint8_t, h::kSize> header{};
    uint16_t len = 0;
    SV_TRY(readHeaderAndData(handle, block.data(), header, buffer, size, h::kLength, false, &len));
    put(flag, uint32_t{header[h::kFlag]});
    put(length, len);
    return {};
  });
}

uint16_t NexaQueueSet(NexaHandle* handle, uint8_t queue, const uint8_t* data, uint32_t size) {
  return svc::guarded([&]() -> svc::Step {
    if (!data || size == 0)
      return svc::fail(result::kInvalidParameter);
    const uint32_t t = (size + 2) % 2 ? 3 : 2;
    if (size + t > kMaxLength16)
      return svc::fail(result::kInvalidParameter);
    std::array<uint8_t, kBlockSize> block;
    InitCmd(block.data(), block.size(), code(Op::Queue), unit::kStore);
    block[3] = queue;
    plat::storeBe16(block, 4, static_cast<uint16_t>(size));
    block[6] = queue_op::kSet;
    plat::storeBe16(block, kBlockLengthOffset, static_cast<uint16_t>(size + t));
    std::array<uint8_t, 3> padding{};
    QbriBuffer list[3] = {{block.data(), kBlockSize, 0}, {const_cast<uint8_t*>(data), size, 0}, {padding.data(), t, 0}};
    return ExecWriteListCmd(handle, list, 3);
  });
}

uint16_t NexaQueueGet(NexaHandle* handle, uint8_t queue, uint8_t* buffer, uint32_t size, uint16_t* length,
                      uint16_t* value, uint8_t* flag, int32_t* attention) {
  return svc::guarded([&]() -> svc::Step {
    namespace h = queue_header;
    if (!buffer || size == 0 || size > kMaxLength16 - h::kSize)
      return svc::fail(result::kInvalidParameter);
    std::array<uint8_t, kBlockSize> block;
    InitCmd(block.data(), block.size(), code(Op::Queue), unit::kStore);
    block[3] = queue;
    block[6] = queue_op::kGet;
    plat::storeBe16(block, kBlockLengthOffset, static_cast<uint16_t>(h::kSize + size));
    std::array<uint8_t, h::kSize> header{};
    int32_t attn = 0;
    uint16_t len = 0;
    svc::Step rc = readHeaderAndData(handle, block.data(), header, buffer, size, h::kLength, true, &len, &attn);
    put(attention, attn);
    SV_TRY(rc);
    put(length, len);
    put(value, plat::loadBe16(header, h::kValue));
    put(flag, header[h::kFlag]);
    return {};
  });
}

}  // extern "C"
