// The QBRI layer: ARB dispatch, execute, reset, the physical-interface query and the pending list.
#include "qbri.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "svbase_trace.h"

namespace {

// ">> " / "<< " followed by at most kQbriTraceBytes bytes as two hex digits and a blank each,
// "..." when `more` is set, and a line end. Nothing is formatted while the line is not wanted.
void traceBytes(const char* prefix, const uint8_t* bytes, uint32_t shown, bool more) {
  if (!SV_TRACING(SVBASE_TRACE_SVCOMMANDS, 1))
    return;
  std::string line = prefix;
  svbase::appendHex(line, bytes, shown, ' ');
  if (more)
    line += "...";
  line += "\n";
  SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "%s", line.c_str());
}

// Kept out of line: inlined into the exports that submit a bare header (terminate, reset), the
// compiler takes this function's reads of the larger record for reads past that header.
[[gnu::noinline]] uint8_t queryPhysical(QbriPhysicalARB* arb) {
  struct Property {
    const char* name;
    const char* value;
  };
  static const Property kProperties[] = {{"Vendor", "Tarvex Systems, Inc."}, {"Product", "QBRI"}};
  arb->name[qbri::kPropertyNameSize - 1] = 0;
  for (const auto& p : kProperties) {
    if (plat::equalNoCase(arb->name, p.name)) {
      std::snprintf(arb->value, sizeof arb->value, "%s", p.value);
      SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "CmdQueryPhysical (\"%s\") = \"%s\".\n", arb->name, arb->value);
      return qbri::kOk;
    }
  }
  SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "CmdQueryPhysical (%s) not supported.\n", arb->name);
  return qbri::kUnknownProperty;
}

// Adds a transfer entry; false when the PRB has no room left.
bool addEntry(PRB& prb, uint16_t kind, void* buffer, uint32_t length) {
  if (prb.transfers.size() >= prbwire::kQbriEntries)
    return false;
  prb.transfers.push_back({.kind = kind, .buffer = static_cast<uint8_t*>(buffer), .length = length});
  return true;
}

uint8_t executeOnce(SvLinkPort* port, QbriExecuteARB* arb) {
  const uint16_t options = arb->header.options;
  if ((options & (qbri::kRead | qbri::kDataOut)) && !arb->data)
    return qbri::kNoDataBuffer;

  std::unique_ptr<PRB> prb(new (std::nothrow) PRB{});
  if (!prb)
    return qbri::kNoMemory;
  try {
    prb->transfers.reserve(prbwire::kQbriEntries);
  } catch (const std::bad_alloc&) {
    return qbri::kNoMemory;
  }
  prb->service = prbwire::service::kTransfer;
  prb->flags = prbwire::flag::kPortIndexApplies | prbwire::flag::kPortMustBeOpen;
  prb->options = 1;

  // Command part.
  uint64_t commandTotal = 0;
  bool multiPart = false;
  if (options & qbri::kCommandList) {
    auto* list = static_cast<QbriBuffer*>(arb->command);
    if (!list && arb->commandLength)
      return qbri::kNoDataBuffer;
    for (uint32_t i = 0; i < arb->commandLength; ++i) {
      if (!addEntry(*prb, prbwire::kind::kWrite, list[i].address, list[i].length))
        return qbri::kTooManyTransfers;
      commandTotal += list[i].length;
    }
    multiPart = arb->commandLength > 1;
  } else {
    addEntry(*prb, prbwire::kind::kWrite, arb->command, arb->commandLength);
    commandTotal = arb->commandLength;
  }
  const uint16_t commandEntries = static_cast<uint16_t>(prb->transfers.size());

  if (commandEntries > 0) {
    const PrbTransfer& first = prb->transfers[0];
    const uint32_t shown = std::min(first.length, kQbriTraceBytes);
    traceBytes(">> ", static_cast<const uint8_t*>(first.buffer), first.buffer ? shown : 0,
               !multiPart && commandTotal > shown);
    if (multiPart) {
      const PrbTransfer& second = prb->transfers[1];
      const uint32_t shown2 = std::min(second.length, kQbriTraceBytes);
      traceBytes(">> ", static_cast<const uint8_t*>(second.buffer), second.buffer ? shown2 : 0,
                 commandTotal - first.length > shown2);
    }
  }

  // Data-out part.
  if (options & qbri::kDataOut) {
    if (options & qbri::kDataList) {
      auto* list = static_cast<QbriBuffer*>(arb->data);
      for (uint32_t i = 0; i < arb->dataLength; ++i)
        if (!addEntry(*prb, prbwire::kind::kWrite, list[i].address, list[i].length))
          return qbri::kTooManyTransfers;
    } else if (!addEntry(*prb, prbwire::kind::kWrite, arb->data, arb->dataLength)) {
      return qbri::kTooManyTransfers;
    }
  }
  const uint16_t dataOutEnd = static_cast<uint16_t>(prb->transfers.size());

  // Read entry: the response word and, when reading, the reply data.
  uint64_t readLength = nexa::kResponseSize;
  if (options & qbri::kRead) {
    if (options & qbri::kDataList) {
      auto* list = static_cast<const QbriBuffer*>(arb->data);
      for (uint32_t i = 0; i < arb->dataLength; ++i)
        readLength += list[i].length;
    } else {
      readLength += arb->dataLength;
    }
  }
  if (readLength > UINT32_MAX)
    return qbri::kNoMemory;
  std::unique_ptr<uint8_t[]> readBuffer(new (std::nothrow) uint8_t[readLength]());
  if (!readBuffer)
    return qbri::kNoMemory;
  if (!addEntry(*prb, prbwire::kind::kRead, readBuffer.get(), static_cast<uint32_t>(readLength)))
    return qbri::kTooManyTransfers;
  const uint16_t readIndex = static_cast<uint16_t>(prb->transfers.size() - 1);

  const uint16_t rc = SvLinkPRBRequest(port, prb.get(), 0);
  if (rc != 0 || prb->status != prbwire::status::kDone) {
    const size_t index = prb->current;
    if (rc == svlink::kTimeout && index < prb->transfers.size()) {
      const PrbTransfer& t = prb->transfers[index];
      const bool write = t.kind == prbwire::kind::kWrite;
      SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1,
               "Trans [%ld] of %ld %s %ld of %ld bytes before Timing-out. TransTimeout = %ld\n", long(index),
               long(prb->transfers.size()), write ? "wrote" : "read", long(t.bytesDone), long(t.length),
               long(t.timeout));
      return write ? qbri::kWriteTimeout : qbri::kReadTimeout;
    }
    SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "Failed with PRBERR 0x%lx.\n", static_cast<unsigned long>(prb->error));
    return qbri::kTransferFailed;
  }

  // Bytes done of the command and data-out parts; a driver never reports more than asked.
  auto doneOf = [&](uint16_t i) { return std::min(prb->transfers[i].bytesDone, prb->transfers[i].length); };
  if (options & qbri::kCommandList) {
    auto* list = static_cast<QbriBuffer*>(arb->command);
    for (uint16_t i = 0; i < commandEntries; ++i)
      list[i].done = doneOf(i);
    arb->commandDone = arb->commandLength;
  } else {
    arb->commandDone = doneOf(0);
  }
  if (options & qbri::kDataOut) {
    if (options & qbri::kDataList) {
      auto* list = static_cast<QbriBuffer*>(arb->data);
      for (uint16_t i = commandEntries; i < dataOutEnd; ++i)
        list[i - commandEntries].done = doneOf(i);
      arb->dataDone = arb->dataLength;
    } else {
      arb->dataDone = doneOf(commandEntries);
    }
  }

  // The count the driver reports decides underflow and overflow; only the bytes that the read
  // buffer holds are ever looked at.
  const uint32_t read = prb->transfers[readIndex].bytesDone;
  const uint32_t held = std::min(read, prb->transfers[readIndex].length);
  if (read < nexa::kResponseSize) {
    SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "Response underflow.  Read %ld of %ld bytes.\n", long(read),
             long(nexa::kResponseSize));
    return qbri::kTransferFailed;
  }
  const uint8_t* bytes = readBuffer.get();
  arb->response = nexa::responseWord(bytes[0], bytes[1]);
  const uint32_t shown = std::min(held, kQbriTraceBytes);
  traceBytes("<< ", bytes, shown, read > shown);

  if (!(options & qbri::kRead))
    return qbri::kOk;
  const uint8_t* reply = bytes + nexa::kResponseSize;
  const uint32_t m = read - nexa::kResponseSize;
  uint32_t available = held - nexa::kResponseSize;
  if (!(options & qbri::kDataList)) {
    const uint32_t copied = std::min({m, available, arb->dataLength});
    if (copied)
      std::memcpy(arb->data, reply, copied);
    arb->dataDone = copied;
    if (m > arb->dataLength) {
      SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "Read overflow.  Read %ld of %ld bytes.\n", long(m), long(arb->dataLength));
      return qbri::kReadOverflow;
    }
    return qbri::kOk;
  }
  auto* list = static_cast<QbriBuffer*>(arb->data);
  uint32_t filled = 0;
  uint32_t left = m;
  for (uint32_t i = 0; i < arb->dataLength; ++i) {
    const uint32_t take = std::min(left, list[i].length);
    const uint32_t copy = std::min(take, available);
    if (copy)
      std::memcpy(list[i].address, reply, copy);
    list[i].done = take;
    reply += copy;
    available -= copy;
    left -= take;
    if (take)
      ++filled;
  }
  arb->dataDone = filled;
  if (left > 0) {
    SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "%ld extra bytes read.\n", long(left));
    return qbri::kReadOverflow;
  }
  return qbri::kOk;
}

}  // namespace

void QbriCompleteARB(QbriARB* arb, uint8_t error) {
  arb->error = error;
  arb->completion = error ? qbri::kCompletedError : qbri::kCompletedOk;
  if (arb->callback)
    arb->callback(arb);
}

uint8_t QbriResetDevice(SvLinkPort* port, QbriARB* arb) {
  SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "QbriResetDevice\n");
  QbriCompleteARB(arb, SvLinkDeviceReset(port) != 0 ? qbri::kTransferFailed : qbri::kOk);
  return arb->error;
}

uint8_t QbriExecute(SvLinkPort* port, QbriExecuteARB* arb) {
  const uint8_t error = executeOnce(port, arb);
  QbriCompleteARB(&arb->header, error);
  // After a transfer failure the port is reset so that the next command starts clean; the
  // execution keeps its own error.
  if (error == qbri::kTransferFailed || error == qbri::kReadOverflow || error == qbri::kReadTimeout ||
      error == qbri::kWriteTimeout) {
    QbriARB reset;
    QbriInitializeARB(&reset, sizeof reset, qbri::kFunctionReset, arb->header.deviceNumber);
    if (QbriResetDevice(port, &reset) == qbri::kOk)
      SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "Reset!\n");
    else
      SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "ParResetFlags() returned 0x%lx.\n",
               static_cast<unsigned long>(reset.error));
  }
  return arb->header.error;
}

uint8_t QbriSubmitARB(SvLinkPort* port, QbriARB* arb) {
  if (!arb)
    return qbri::kNoArb;
  if (arb->deviceNumber != 0) {
    QbriCompleteARB(arb, qbri::kBadDeviceNumber);
    return 0;
  }
  switch (arb->function) {
    case qbri::kFunctionReset:
      QbriResetDevice(port, arb);
      break;
    case qbri::kFunctionExecute:
      QbriExecute(port, reinterpret_cast<QbriExecuteARB*>(arb));
      break;
    case qbri::kFunctionAbort:
      SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "QbriAbort\n");
      QbriCompleteARB(arb, qbri::kAbortRefused);
      break;
    case qbri::kFunctionQueryPhysical:
      QbriCompleteARB(arb, queryPhysical(reinterpret_cast<QbriPhysicalARB*>(arb)));
      break;
    case qbri::kFunctionSetPhysical:
      SV_TRACE(SVBASE_TRACE_SVCOMMANDS, 1, "QbriSetPhysical\n");
      QbriCompleteARB(arb, qbri::kSetRefused);
      break;
    default:  // terminate (7) and every unknown code
      QbriCompleteARB(arb, qbri::kUnknownFunction);
      break;
  }
  return 0;
}

uint8_t QbriQueryPhysicalInterface(SvLinkPort* port, uint8_t deviceNumber, const char* name, char* answer,
                                   uint32_t answerSize) {
  if (!name || std::strlen(name) >= qbri::kPropertyNameSize)
    return qbri::kUnknownProperty;
  QbriPhysicalARB arb;
  QbriInitializeARB(&arb, sizeof arb, qbri::kFunctionQueryPhysical, deviceNumber);
  std::snprintf(arb.name, sizeof arb.name, "%s", name);
  QbriSubmitARB(port, &arb.header);
  if (arb.header.error != qbri::kOk)
    return arb.header.error;
  const size_t need = std::strlen(arb.value) + 1;
  if (!answer || need > answerSize)
    return qbri::kAnswerTooLong;
  std::memcpy(answer, arb.value, need);
  return qbri::kOk;
}

QbriPendingList& QbriPendingList::instance() {
  static QbriPendingList list;
  return list;
}

void QbriPendingList::append(QbriARB* arb) {
  arb->link = nullptr;
  QbriARB** at = &m_head;
  while (*at)
    at = &(*at)->link;
  *at = arb;
}

bool QbriPendingList::remove(QbriARB* arb) {
  for (QbriARB** at = &m_head; *at; at = &(*at)->link) {
    if (*at == arb) {
      *at = arb->link;
      arb->link = nullptr;
      return true;
    }
  }
  return false;
}

void QbriPendingList::removeAndComplete(QbriARB* arb, uint8_t error) {
  remove(arb);
  QbriCompleteARB(arb, error);
}

bool QbriPendingList::contains(const QbriARB* arb) const {
  for (const QbriARB* a = m_head; a; a = a->link)
    if (a == arb)
      return true;
  return false;
}

extern "C" void QbriInitializeARB(void* arb, uint16_t size, uint8_t function, uint8_t deviceNumber) {
  plat::guardExportVoid([&] {
    if (!arb || size < sizeof(QbriARB))
      return;
    std::memset(arb, 0, size);
    auto* header = static_cast<QbriARB*>(arb);
    header->function = function;
    header->deviceNumber = deviceNumber;
    header->size = size;
  });
}

extern "C" uint8_t QbriTerminateDevice(SvLinkPort* port, uint8_t deviceNumber) {
  return plat::guardExport(qbri::kTransferFailed, qbri::kNoMemory, [&]() -> uint8_t {
    QbriARB arb;
    QbriInitializeARB(&arb, sizeof arb, qbri::kFunctionTerminate, deviceNumber);
    QbriSubmitARB(port, &arb);
    return arb.error;
  });
}
