// The request path: one request block at a time per FDO, run over the Bulk-Only or CBI
// transport in completion routines on one request packet, with the recovery steps that wait on
// the USB stack moved to work items.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "plat/bytes.h"
#include "plat/kernel_address.h"

namespace svusbdisk {

namespace nt = kernel::ntstatus;
namespace usbd = usb::usbd;

namespace {

// A stage's outcome: the packet's status, the stack's status in the block, the bytes moved.
struct Outcome {
  uint32_t status = nt::kSuccess;
  uint32_t usbdStatus = usbd::kSuccess;
  uint32_t moved = 0;
  bool ok() const { return status == nt::kSuccess; }
  bool usbError() const { return !ok() && usbd::isUsbError(usbdStatus); }
};
using Continuation = void (*)(UsbDiskDevice&, const Outcome&);

// Sends `block` on the request packet; `in` receives the data from the device. The continuation
// runs at completion; the packet is kept for the next stage.
void submit(UsbDiskDevice& x, std::vector<uint8_t> block, std::span<uint8_t> in, Continuation next) {
  auto irp = x.packet;  // held by this frame: a continuation may free the FDO's reference
  irp->major = kernel::Major::InternalDeviceControl;
  irp->code = usb::kIoctlSubmitUrb;
  irp->inputLength = static_cast<uint32_t>(block.size());
  irp->input = std::move(block);
  irp->output.resize(in.size());
  irp->information = 0;
  auto self = x.shared();
  irp->addCompletionRoutine([self, in, next](kernel::Irp& i) {
    Outcome o;
    o.status = i.status();
    o.usbdStatus = usb::blockStatus(i.input);
    o.moved = usb::blockTransferLength(i.input);
    if (o.ok() && !in.empty()) {
      o.moved = std::min<uint32_t>({o.moved, i.information, static_cast<uint32_t>(in.size())});
      std::memcpy(in.data(), i.output.data(), o.moved);
    }
    next(*self, o);
    return nt::kMoreProcessingRequired;
  });
  x.kernel().callDriver(*x.lower, irp);
}

const usb::Pipe* pipeAt(UsbDiskDevice& x, int index) {
  if (!x.interfaceInfo || index < 0 || static_cast<size_t>(index) >= x.interfaceInfo->pipes.size())
    return nullptr;
  return &x.interfaceInfo->pipes[static_cast<size_t>(index)];
}

// A bulk transfer in or out (short transfers from the device allowed).
void UMSS_BulkTransfer(UsbDiskDevice& x, bool in, std::span<uint8_t> buffer, Continuation next) {
  const usb::Pipe* pipe = pipeAt(x, in ? x.bulkInPipe : x.bulkOutPipe);
  if (!pipe) {
    UMSS_CompleteRequest(x, completion::kFailure);
    return;
  }
  const uint32_t length = static_cast<uint32_t>(buffer.size());
  if (in)
    submit(x, usb::transferBlock(pipe->handle, usb::kTransferIn | usb::kShortTransferOk, length), buffer, next);
  else
    submit(x, usb::transferBlock(pipe->handle, 0, length, buffer), {}, next);
}

// A class request to the interface (value 0, index 0).
void UMSS_ClassSpecificRequest(UsbDiskDevice& x, uint8_t request, bool in, std::span<uint8_t> buffer,
                               Continuation next) {
  const uint32_t length = static_cast<uint32_t>(buffer.size());
  if (in)
    submit(x, usb::controlBlock(usb::function::kClassInterface, usb::kTransferIn, request, 0, 0, 0, length), buffer,
           next);
  else
    submit(x, usb::controlBlock(usb::function::kClassInterface, 0, request, 0, 0, 0, length, buffer), {}, next);
}

// Runs `routine` on the kernel's worker thread with the FDO.
void UMSS_ScheduleWorkItem(UsbDiskDevice& x, void (*routine)(UsbDiskDevice&)) {
  auto self = x.shared();
  x.kernel().queueWorkItem([self, routine] { routine(*self); });
}

// Synchronous helpers for work items.
uint32_t UMSS_ResetPipe(UsbDiskDevice& x, int index) {
  const usb::Pipe* pipe = pipeAt(x, index);
  if (!pipe)
    return nt::kInvalidParameter;
  auto block = usb::pipeBlock(usb::function::kResetPipe, pipe->handle);
  return callUsb(x, block);
}

std::optional<uint32_t> UMSS_GetPortStatus(UsbDiskDevice& x) {
  std::vector<uint8_t> none, out;
  if (usb::callPort(*x.lower, usb::kIoctlGetPortStatus, none, &out, 4) != nt::kSuccess || out.size() < 4)
    return std::nullopt;
  return plat::loadLe32(out, 0);
}

enum class Piece : uint8_t { None, Taken, Bad };

// The next data piece into x.piece.
Piece UMSS_GetBuffer(UsbDiskDevice& x) {
  if (x.bytesRemaining == 0 || x.dataEnded)
    return Piece::None;
  uint32_t address = x.bufferAddress;
  uint32_t length = x.bytesRemaining;
  if (x.flags & block::kElementList) {
    // Empty elements carry nothing and are passed over.
    length = 0;
    while (length == 0) {
      const uint64_t at = uint64_t{x.bufferAddress} + uint64_t{x.elementIndex} * block::kElementEntrySize;
      const uint8_t* entry =
          at > 0xFFFFFFFFu ? nullptr : kernel::addressedMemory(static_cast<uint32_t>(at), block::kElementEntrySize);
      if (!entry)
        return Piece::Bad;
      const uint64_t bytes = uint64_t{plat::loadLe32(entry)} * x.elementSize;
      address = plat::loadLe32(entry + 4);
      // An element never carries more than the request has left.
      length = static_cast<uint32_t>(std::min<uint64_t>(bytes, x.bytesRemaining));
      ++x.elementIndex;
    }
  }
  uint8_t* memory = kernel::addressedMemory(address, length);
  if (!memory)
    return Piece::Bad;
  x.piece = std::span<uint8_t>(memory, length);
  x.bytesRemaining -= length;
  return Piece::Taken;
}

// ---------------------------------------------------------------------------------------------
// Bulk-Only.

void UMSS_BulkOnlyTransferData(UsbDiskDevice& x);
void UMSS_BulkOnlyGetStatus(UsbDiskDevice& x);
void resetBulkInAndGetStatus(UsbDiskDevice& d);

// The reset recovery, in a work item: a device found gone is marked removed.
void UMSS_BulkOnlyResetRecovery(UsbDiskDevice& x) {
  const auto port = UMSS_GetPortStatus(x);
  if (port && !(*port & usb::kPortConnected)) {
    x.removed = true;
  } else {
    auto reset = usb::controlBlock(usb::function::kClassInterface, 0, massproto::kRequestBulkReset, 0, 0, 0, 0);

    if (callUsb(x, reset) == nt::kSuccess) {
      (void)UMSS_ResetPipe(x, x.bulkInPipe);
      (void)UMSS_ResetPipe(x, x.bulkOutPipe);
    }
  }
  UMSS_CompleteRequest(x, completion::kFailure);
}

void statusRead(UsbDiskDevice& x, const Outcome& o) {
  if (o.ok()) {
    const bool data = (x.flags & (block::kFromDevice | block::kToDevice)) != 0;
    CommandInfo c;
    c.tag = x.tag;
    c.length = data ? x.totalLength : 0;
    c.toHost = data && x.toHost();
    c.moved = x.moved;
    if (checkStatusWrapper(x.csw, o.moved, c) == StatusVerdict::Passed)
      UMSS_CompleteRequest(x, completion::kSuccess);
    else
      UMSS_ScheduleWorkItem(x, UMSS_BulkOnlyResetRecovery);
    return;
  }
  if (o.usbError() && x.statusRetry) {
    x.statusRetry = false;
    UMSS_ScheduleWorkItem(x, resetBulkInAndGetStatus);
    return;
  }
  UMSS_ScheduleWorkItem(x, UMSS_BulkOnlyResetRecovery);
}

void UMSS_BulkOnlyGetStatus(UsbDiskDevice& x) {
  x.csw.fill(0);
  UMSS_BulkTransfer(x, true, x.csw, statusRead);
}

void resetBulkInAndGetStatus(UsbDiskDevice& d) {
  (void)UMSS_ResetPipe(d, d.bulkInPipe);
  UMSS_BulkOnlyGetStatus(d);
}

void resetBulkOutAndGetStatus(UsbDiskDevice& d) {
  (void)UMSS_ResetPipe(d, d.bulkOutPipe);
  UMSS_BulkOnlyGetStatus(d);
}

void dataMoved(UsbDiskDevice& x, const Outcome& o) {
  if (o.ok()) {
    x.moved += o.moved;
    // A short packet from the device ends the data phase: what follows is the status.
    if (x.toHost() && o.moved < x.piece.size())
      x.dataEnded = true;
    UMSS_BulkOnlyTransferData(x);
    return;
  }
  if (o.usbError()) {
    UMSS_ScheduleWorkItem(x, x.toHost() ? resetBulkInAndGetStatus : resetBulkOutAndGetStatus);
    return;
  }
  // The device took the wrapper and waits in the data phase: left so, it would take the next
  // command's wrapper for this command's data. The reset brings it back to the command state.
  UMSS_ScheduleWorkItem(x, UMSS_BulkOnlyResetRecovery);
}

void UMSS_BulkOnlyTransferData(UsbDiskDevice& x) {
  switch (UMSS_GetBuffer(x)) {
    case Piece::None:
      UMSS_BulkOnlyGetStatus(x);
      return;
    case Piece::Bad:
      // The device waits for data that cannot be reached: bring it back to the command state.
      UMSS_ScheduleWorkItem(x, UMSS_BulkOnlyResetRecovery);
      return;
    case Piece::Taken:
      UMSS_BulkTransfer(x, x.toHost(), x.piece, dataMoved);
      return;
  }
}

void wrapperSent(UsbDiskDevice& x, const Outcome& o) {
  if (o.ok())
    UMSS_BulkOnlyTransferData(x);
  else if (o.usbError())
    UMSS_ScheduleWorkItem(x, UMSS_BulkOnlyResetRecovery);
  else
    UMSS_CompleteRequest(x, completion::kFailure);
}

void UMSS_BulkOnlyStartIo(UsbDiskDevice& x) {
  ++x.tag;
  if (!buildCommandWrapper(x.cbw, x.tag, x.bytesRemaining, x.toHost(), x.lun, x.commandBlock)) {
    UMSS_CompleteRequest(x, completion::kFailure);
    return;
  }
  x.statusRetry = true;
  UMSS_BulkTransfer(x, false, x.cbw, wrapperSent);
}

// ---------------------------------------------------------------------------------------------
// CBI.

void UMSS_CbiTransferData(UsbDiskDevice& x);
void UMSS_CbiGetStatus(UsbDiskDevice& x);

void resetDataPipeAndFail(UsbDiskDevice& d) {
  (void)UMSS_ResetPipe(d, d.toHost() ? d.bulkInPipe : d.bulkOutPipe);
  UMSS_CompleteRequest(d, completion::kFailure);
}

void cbiStatusRead(UsbDiskDevice& x, const Outcome& o) {
  if (o.ok())
    UMSS_CompleteRequest(
        x, x.cbiStatus[0] == 0 && (x.cbiStatus[1] & 3) == 0 ? completion::kSuccess : completion::kFailure);
  else if (o.usbError())
    UMSS_ScheduleWorkItem(x, [](UsbDiskDevice& d) {
      // The pipe that failed is the interrupt pipe: left halted, every later status would fail.
      (void)UMSS_ResetPipe(d, d.interruptPipe);
      UMSS_CompleteRequest(d, completion::kFailure);
    });
  else
    UMSS_CompleteRequest(x, completion::kFailure);
}

// Two bytes from the interrupt pipe, no short transfer.
void UMSS_CbiGetStatus(UsbDiskDevice& x) {
  const usb::Pipe* pipe = pipeAt(x, x.interruptPipe);
  if (!pipe) {
    UMSS_CompleteRequest(x, completion::kFailure);
    return;
  }
  x.cbiStatus.fill(0xFF);
  submit(x, usb::transferBlock(pipe->handle, usb::kTransferIn, 2), x.cbiStatus, cbiStatusRead);
}

void cbiDataEnd(UsbDiskDevice& x) {
  if (x.protocol == kProtocolCbi)
    UMSS_CbiGetStatus(x);
  else
    UMSS_CompleteRequest(x, completion::kSuccess);
}

void cbiDataMoved(UsbDiskDevice& x, const Outcome& o) {
  if (o.ok()) {
    x.moved += o.moved;
    if (x.toHost() && o.moved < x.piece.size())
      x.dataEnded = true;
    UMSS_CbiTransferData(x);
  } else if (o.usbError()) {
    UMSS_ScheduleWorkItem(x, resetDataPipeAndFail);
  } else {
    UMSS_CompleteRequest(x, completion::kFailure);
  }
}

void UMSS_CbiTransferData(UsbDiskDevice& x) {
  switch (UMSS_GetBuffer(x)) {
    case Piece::None:
      cbiDataEnd(x);
      return;
    case Piece::Bad:
      UMSS_CompleteRequest(x, completion::kFailure);
      return;
    case Piece::Taken:
      UMSS_BulkTransfer(x, x.toHost(), x.piece, cbiDataMoved);
      return;
  }
}

void cbiCommandSent(UsbDiskDevice& x, const Outcome& o) {
  if (!o.ok()) {
    UMSS_CompleteRequest(x, completion::kFailure);
    return;
  }
  if (x.bytesRemaining > 0) {
    // The deferred procedure: the data phase runs apart from the completion.
    UMSS_ScheduleWorkItem(x, UMSS_CbiTransferData);
    return;
  }
  cbiDataEnd(x);
}

// The command block as Accept Device-Specific Command.
void UMSS_CbiStartIo(UsbDiskDevice& x) {
  if (x.commandBlock.empty()) {
    UMSS_CompleteRequest(x, completion::kFailure);
    return;
  }
  UMSS_ClassSpecificRequest(x, 0x00, false, x.commandBlock, cbiCommandSent);
}

}  // namespace

void UMSS_CompleteRequest(UsbDiskDevice& x, uint32_t status) {
  uint8_t* requestBlock;
  SVUSBDISK_COMPLETION_HANDLER handler;
  {
    std::lock_guard g(x.requestMutex);
    requestBlock = x.current;
    handler = x.handler;
    x.current = nullptr;
    x.packet.reset();
    x.elementIndex = 0;
    x.bytesRemaining = 0;
    x.piece = {};
  }
  if (requestBlock) {
    plat::storeLe32(requestBlock + block::kStatus, status);
    if (handler)
      handler(requestBlock);
  }
  ioDecrement(x);
}

void startRequest(UsbDiskDevice& x, uint8_t* requestBlock) {
  ioIncrement(x);
  SVUSBDISK_COMPLETION_HANDLER busyHandler = nullptr;
  bool busy = false;
  {
    std::lock_guard g(x.requestMutex);
    busy = x.current != nullptr;
    if (busy)
      busyHandler = x.handler;
    else
      x.current = requestBlock;
  }
  if (busy) {
    // A second request while one runs: refused, and the running one is left alone.
    plat::storeLe32(requestBlock + block::kStatus, completion::kFailure);
    if (busyHandler)
      busyHandler(requestBlock);
    ioDecrement(x);
    return;
  }
  if (x.removed) {
    UMSS_CompleteRequest(x, completion::kFailure);
    return;
  }
  try {
    x.packet = std::make_shared<kernel::Irp>();
  } catch (const std::bad_alloc&) {
    UMSS_CompleteRequest(x, completion::kNoResources);
    return;
  }
  const uint8_t* b = requestBlock;
  x.flags = b[block::kFlags];
  x.lun = b[block::kLun];
  x.totalLength = plat::loadLe32(b + block::kLength);
  x.elementSize = plat::loadLe32(b + block::kElementSize);
  x.bufferAddress = plat::loadLe32(b + block::kBuffer);
  x.elementIndex = 0;
  x.moved = 0;
  x.dataEnded = false;
  x.bytesRemaining = (x.flags & (block::kFromDevice | block::kToDevice)) ? x.totalLength : 0;
  const uint8_t cbLength = b[block::kCommandLength];
  const uint8_t* cb = kernel::addressedMemory(plat::loadLe32(b + block::kCommandBlock), cbLength);
  if (!cb && cbLength != 0) {
    UMSS_CompleteRequest(x, completion::kFailure);
    return;
  }
  x.commandBlock.assign(cb, cb + cbLength);
  // A plain buffer must hold the whole length before the device hears of the command.
  if (!(x.flags & block::kElementList) && x.bytesRemaining > 0 &&
      !kernel::addressedMemory(x.bufferAddress, x.bytesRemaining)) {
    UMSS_CompleteRequest(x, completion::kFailure);
    return;
  }
  if (x.protocol == kProtocolBulkOnly)
    UMSS_BulkOnlyStartIo(x);
  else if (x.protocol == kProtocolCbi || x.protocol == kProtocolCbiNoInterrupt)
    UMSS_CbiStartIo(x);
  else
    UMSS_CompleteRequest(x, completion::kFailure);
}

}  // namespace svusbdisk
