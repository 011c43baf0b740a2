// Command execution: the execution forms, ExecCmd and the diagnosis of failed commands.
#include "exec.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "nexaproto.h"
#include "plat/bytes.h"
#include "qbri.h"
#include "svbase_trace.h"

using namespace nexa;

void InitCmd(uint8_t* block, size_t size, uint8_t opcode, uint8_t unitByte) {
  std::memset(block, 0, size);
  block[0] = opcode;
  block[1] = unitByte;
}

svc::Step ExecParamCmd(NexaHandle* handle, uint8_t* block) {
  const uint16_t n = plat::loadBe16(std::span<const uint8_t>(block, kBlockSize), kBlockLengthOffset);
  if (n > 0)
    closeWithChecksum(std::span<uint8_t>(block + kBlockSize, n));
  return ExecCmd(handle, 0, block, kBlockSize + n, nullptr, nullptr, 0, nullptr, nullptr);
}

svc::Step ExecReplyCmd(NexaHandle* handle, uint8_t* block, uint8_t* reply, unsigned checks, uint32_t* received) {
  const uint16_t n = plat::loadBe16(std::span<const uint8_t>(block, kBlockSize), kBlockLengthOffset);
  uint32_t got = 0;
  svc::Step rc = ExecCmd(handle, qbri::kRead, block, kBlockSize, nullptr, reply, n, &got, nullptr);
  if (received)
    *received = got;
  SV_TRY(rc);
  if (!(checks & kCheckNoLength) && got < n)
    return svc::fail(result::kUnderrun);
  if (!(checks & kCheckNoChecksum) && !checksumOk(std::span<const uint8_t>(reply, n)))
    return svc::fail(result::kChecksumError);
  return {};
}

svc::Step ExecReadListCmd(NexaHandle* handle, uint8_t* block, QbriBuffer* list, uint32_t count, int32_t* attention) {
  return ExecCmd(handle, qbri::kRead | qbri::kDataList, block, kBlockSize, nullptr, list, count, nullptr, attention);
}

svc::Step ExecWriteListCmd(NexaHandle* handle, QbriBuffer* list, uint32_t count) {
  return ExecCmd(handle, qbri::kCommandList, list, count, nullptr, nullptr, 0, nullptr, nullptr);
}

namespace {

// The failure diagnosis of a failed execution; the block is the command's first buffer.
uint16_t diagnoseFailure(NexaDevice& device, const uint8_t* block) {
  // A failing response to the error-information command that the diagnosis itself issued
  // counts as success; its reply is still tested by the caller.
  if (device.diagnosing)
    return result::kSuccess;
  device.diagnosing = true;
  if (SV_TRACING(SVBASE_TRACE_SVCOMMANDS, 1)) {
    char response[16];
    std::snprintf(response, sizeof response, "%02lx", static_cast<unsigned long>(device.lastResponse));
    std::string line = std::string("Nexa failed: Resp ") + response + " CDB: ";
    svbase::appendHex(line, block, kBlockSize, ' ');
    line += ".\n";
    SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "%s", line.c_str());
  }

  const unsigned u = unitIndex(block[1]);
  const uint16_t rc = Diagnose(device, block);
  SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "  Key %lx ASC+ASCQ %02lx%02lx.\n",
           static_cast<unsigned long>(device.senseKey[u]), static_cast<unsigned long>(device.asc[u]),
           static_cast<unsigned long>(device.ascq[u]));
  device.diagnosing = false;
  return rc;
}

}  // namespace

uint16_t Diagnose(NexaDevice& device, const uint8_t* block) {
  const unsigned u = unitIndex(block[1]);
  device.senseKey[u] = device.asc[u] = device.ascq[u] = 0;
  if (block[0] == code(Op::GetErrorInfo)) {
    SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "Diagnose (NCMD_GET_ERROR_INFO) not supported.\n");
    return result::kUnknownError;
  }
  const uint16_t rc = NexaGetErrorInfo(device.handle, block[1], &device.senseKey[u], &device.asc[u], &device.ascq[u]);
  if (rc != result::kSuccess) {
    SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "NexaGetErrorInfo (LunByte 0x%lx) failed with %ld.\n",
             static_cast<unsigned long>(block[1]), long(rc));
    return result::kUnknownError;
  }
  const uint8_t key = device.senseKey[u];
  const uint16_t sense = senseCode(device.asc[u], device.ascq[u]);
  uint8_t unitByte = block[1];
  // A failed command-set switch is mapped with the printer's rows under sense key 3.
  if (block[0] == code(Op::SwitchCmdSet) && key == 3)
    unitByte = unit::kPrinter;
  const uint16_t mapped = mapSense(key, sense, unitByte);
  if (mapped == result::kUnknownError)
    SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1,
             "Diagnose() doesn't currently support LunByte 0x%lx  Sense 0x%lx  ASQ 0x%lx.\n",
             static_cast<unsigned long>(unitByte), static_cast<unsigned long>(key), static_cast<unsigned long>(sense));
  return mapped;
}

svc::Step ExecCmd(NexaHandle* handle, uint16_t flags, void* command, uint32_t commandLength, uint32_t* sent, void* data,
                  uint32_t dataLength, uint32_t* received, int32_t* attention) {
  const svc::DeviceRef device = svc::findDevice(handle);
  if (!device)
    return svc::fail(result::kInvalidHandle);
  const uint8_t* block = nullptr;
  if (flags & qbri::kCommandList) {
    auto* list = static_cast<const QbriBuffer*>(command);
    if (list && commandLength > 0 && list[0].length >= kBlockSize)
      block = static_cast<const uint8_t*>(list[0].address);
  } else if (commandLength >= kBlockSize) {
    block = static_cast<const uint8_t*>(command);
  }
  if (!block)
    return svc::fail(result::kInvalidParameter);

  QbriExecuteARB arb;
  QbriInitializeARB(&arb, sizeof arb, qbri::kFunctionExecute, static_cast<uint8_t>(device->deviceNumber));
  arb.header.options = flags;
  arb.command = command;
  arb.commandLength = commandLength;
  arb.data = data;
  arb.dataLength = dataLength;
  QbriSubmitARB(device->port, &arb.header);
  device->lastResponse = arb.response;
  if (sent)
    *sent = arb.commandDone;
  if (received)
    *received = arb.dataDone;
  if (arb.header.error != qbri::kOk) {
    SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "ExecCmd() failed with QBRI_ERR %ld.\n", long(arb.header.error));
    return svc::fail(result::kQbriError);
  }
  const bool attn = responseAttention(device->lastResponse);
  if (attn)
    SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "ATTENTION during cmd 0x%02x.\n", block[0]);
  if (attention)
    *attention = attn ? 1 : 0;
  const uint16_t status = device->lastResponse & kResponseStatusMask;
  if (status == kResponseSuccess)
    return {};
  if (status == kResponseBusy)
    return svc::fail(result::kDeviceBusy);
  return svc::fromResult(diagnoseFailure(*device, block));
}
