// The USB stack stand-in: port devices that check the request blocks of function drivers and
// answer them over the attached function, with the pipes of the selected configuration, their
// halts, and the transfers from the device that pend until the function has data.
#include "plat/usb.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "plat/bytes.h"
#include "plat/pnp.h"

namespace plat::kernel::usb {

namespace {

namespace nt = ntstatus;

// Carries USB requests from a function driver to an attached function. The block builders lay out
// little-endian requests, callPort wraps one in a packet and waits for it, and dispatchInternal
// passes it to submit, which checks it and routes it by function code. Results come back twice: a
// usbd status and a length inside the block, an NT status with the packet. A configuration has to
// be selected before pipes work, since installInterface makes the handles that attempt looks up. A
// transfer that finds no data joins the port's waiting queue, which the function's change listener
// drains through retryWaiting; aborting, cancelling, cycling and removal take requests out too.
constexpr char kDriverName[] = "\\Driver\\SvUsbHub";
// Bounds the pipes taken from a descriptor and the count accepted by parseInterfaceInfo. It has to
// stay below 256, because a pipe's one-based position is stored in the low byte of its handle.
constexpr size_t kMaxPipes = 32;

// Writes the eight bytes that start each block: size at 0, function code at 2, status at 4. The
// size is the fixed part only, so data appended to a transfer or control block is not counted in
// it. The status starts as pending until finish overwrites it.
void header(ByteWriter& w, size_t size, uint16_t functionCode) {
  w.le16(static_cast<uint16_t>(size));
  w.le16(functionCode);
  w.le32(usbd::kPending);
}

// The offset of the transfer length in a block of `functionCode`, or 0 when it has none.
size_t lengthOffset(uint16_t functionCode) {
  // The offsets follow from the builders' layouts. A bulk block, for example, has its eight-byte
  // header, the pipe handle at 8 and the flags at 12, which puts the length at 16. A change to a
  // builder has to be made here and in the handler that reads the block.
  switch (functionCode) {
    case function::kGetDescriptorFromDevice:
      return 12;
    case function::kBulkOrInterruptTransfer:
      return 16;
    case function::kControlTransfer:
    case function::kVendorDevice:
    case function::kClassInterface:
      return 20;
    default:
      return 0;
  }
}

// Gives the exact size that submit demands in the header for each function code. An empty result
// marks a code that is not handled, so a new request needs an entry here as well as a case in
// submit.
std::optional<size_t> blockSize(uint16_t functionCode) {
  switch (functionCode) {
    case function::kSelectConfiguration:
      return kSelectConfigurationSize;
    case function::kSelectInterface:
      return kSelectInterfaceSize;
    case function::kGetDescriptorFromDevice:
      return kGetDescriptorSize;
    case function::kBulkOrInterruptTransfer:
      return kTransferSize;
    case function::kControlTransfer:
    case function::kVendorDevice:
    case function::kClassInterface:
      return kControlSize;
    case function::kAbortPipe:
    case function::kResetPipe:
      return kPipeRequestSize;
    default:
      return std::nullopt;
  }
}

// A pipe of the selected interface with its halt state. The flag is set when a transfer stalls and
// makes attempt refuse later ones without asking the function, until the pipe or the port is reset
// or the pipes are replaced.
struct PortPipe {
  Pipe pipe;
  bool halted = false;
};

// One hub port and the function attached to it. It shares ownership of the function, while the
// function's change listener refers back to the port weakly.
class Port : public DeviceObject {
 public:
  explicit Port(std::shared_ptr<Function> f) : function(std::move(f)) {}
  std::shared_ptr<Function> function;
  // Guards generation, iface, pipes, waiting, changes, retrying and powerState. Transfers and
  // control requests call into the function with it released, because the function may report a
  // change from inside the call and retryWaiting takes this lock.
  SpinLock lock;
  uint32_t generation = 0;  // bumped at each configuration change: older handles are refused
  InterfaceInfo iface;
  std::vector<PortPipe> pipes;
  // Transfers from the device waiting for data, in order.
  std::deque<std::shared_ptr<Irp>> waiting;
  // Set by addUsbPort right after creation. Cancel routines copy it to reach the port without
  // keeping it alive, and the target relation query turns it into a shared pointer.
  std::weak_ptr<Port> self;
  uint64_t changes = 0;  // changes of the function seen so far
  // True while one thread is inside the loop of retryWaiting. Other threads then only count their
  // change and leave the work to that one.
  bool retrying = false;
  unsigned number = 0;  // the port's number on the hub: the instance id of its device
  uint32_t powerState = pnp::devicePower::kD0;

  // The pipe of a handle of the current configuration, or null.
  PortPipe* pipeOf(uint32_t handle) {
    // Call this with the lock held and drop the pointer before releasing it, since
    // installInterface and a port cycle empty the vector it points into.
    if (iface.configuration == 0 || (handle >> 8) != generation)
      return nullptr;
    // A handle is the generation shifted left by eight plus a one-based position: 0x302 is the
    // second pipe of generation 3. Position 0 is refused because that value, 0x300, has the form
    // of a configuration handle.
    const uint32_t i = handle & 0xFF;
    return i >= 1 && i <= pipes.size() ? &pipes[i - 1] : nullptr;
  }
};

// Ends a request: the usbd status into the block, the NT status to the packet.
uint32_t finish(Irp& irp, uint32_t usbdStatus, uint32_t ntStatus) {
  // Needs at least eight bytes of input, which submit checks before the first call that can reach
  // this.
  storeLe32(irp.input, 4, usbdStatus);
  return ntStatus;
}

// Several usbd failures share one NT status. A stall, a halted endpoint and a data underrun all
// fall to the default and become kUnsuccessful, so a caller that must tell them apart has to read
// the status in the block.
uint32_t ntOf(uint32_t usbdStatus) {
  switch (usbdStatus) {
    case usbd::kSuccess:
      return nt::kSuccess;
    case usbd::kDeviceGone:
      return nt::kDeviceNotConnected;
    case usbd::kCanceled:
      return nt::kCancelled;
    case usbd::kInvalidParameter:
    case usbd::kInvalidPipeHandle:
    case usbd::kInvalidUrbFunction:
      return nt::kInvalidParameter;
    case usbd::kBufferTooSmall:
      return nt::kBufferTooSmall;
    default:
      return nt::kUnsuccessful;
  }
}

// Parses the configuration descriptor's interface `number` (alternate 0 or as asked) into pipes.
std::optional<InterfaceInfo> interfaceOf(std::span<const uint8_t> config, uint8_t number, uint8_t alternate) {
  // Walks the descriptors by their own length bytes, so kinds it does not know are stepped over.
  // The result stays empty when no interface descriptor matches both the number and the alternate
  // setting.
  std::optional<InterfaceInfo> found;
  bool inside = false;
  size_t at = 0;
  while (at + 2 <= config.size()) {
    const uint8_t len = config[at];
    const uint8_t type = config[at + 1];
    // A length below 2 could not cover the length and type bytes, and 0 would keep the loop on the
    // same spot for good. A descriptor that runs past the end stops the walk too, and what was
    // found so far is still returned.
    if (len < 2 || at + len > config.size())
      break;
    if (type == descriptorType::kInterface && len >= 9) {
      if (found)
        break;  // the next interface ends ours
      // Endpoints belong to the interface descriptor before them, so this flag keeps those of
      // other interfaces or alternate settings out. It also guarantees that found holds a value
      // when the endpoint branch uses it.
      inside = config[at + 2] == number && config[at + 3] == alternate;
      if (inside) {
        found.emplace();
        found->number = config[at + 2];
        found->alternate = config[at + 3];
        found->interfaceClass = config[at + 5];
        found->subclass = config[at + 6];
        found->protocol = config[at + 7];
      }
    } else if (type == descriptorType::kEndpoint && len >= 7 && inside && found->pipes.size() < kMaxPipes) {
      Pipe p;
      p.endpoint = config[at + 2];
      p.type = config[at + 3] & 0x3;
      // The low eleven bits are the packet size; the bits above them describe extra transactions
      // in a microframe. A raw 0x1400 thus gives 0x400, or 1024 bytes.
      p.maxPacket = static_cast<uint16_t>(loadLe16(config, at + 4) & 0x7FF);
      p.interval = config[at + 6];
      found->pipes.push_back(p);
    }
    at += len;
  }
  return found;
}

uint32_t installInterface(Port& port, Irp& irp, InterfaceInfo info, uint32_t maxTransfer, bool configured,
                          std::optional<uint32_t> keepConfiguration);

uint32_t selectConfiguration(Port& port, Irp& irp) {
  // The fixed offsets read below exist because submit has already refused a block shorter than
  // kSelectConfigurationSize.
  const std::span<const uint8_t> block(irp.input);
  const uint8_t value = block[8];
  const uint8_t number = block[9];
  const uint8_t alternate = block[10];
  uint32_t maxTransfer = loadLe32(block, 12);
  if (maxTransfer == 0)
    maxTransfer = kDefaultMaxTransfer;
  InterfaceInfo info;
  // Value 0 deselects the configuration: info stays empty, no descriptor is read, and the port
  // ends with configuration handle 0 and no pipes.
  if (value != 0) {
    // Just the configuration at index 0 is looked at. Byte 5 of its descriptor is the
    // configuration value, and a different requested value is answered as a stall.
    const auto config = port.function->descriptor(descriptorType::kConfiguration, 0, 0);
    if (!config || config->size() < 9 || (*config)[5] != value)
      return finish(irp, usbd::kStallPid, nt::kUnsuccessful);
    auto parsed = interfaceOf(*config, number, alternate);
    if (!parsed)
      return finish(irp, usbd::kInvalidParameter, nt::kInvalidParameter);
    info = std::move(*parsed);
  }
  // Room for the answer is checked before the function is switched. Otherwise a caller with a
  // small buffer would get an error and no handles while the device had already changed
  // configuration.
  if (irp.output.size() < kInterfaceInfoSize + kPipeInfoSize * info.pipes.size())
    return finish(irp, usbd::kBufferTooSmall, nt::kBufferTooSmall);
  if (!port.function->setConfiguration(value))
    return finish(irp, usbd::kStallPid, nt::kUnsuccessful);
  return installInterface(port, irp, std::move(info), maxTransfer, value != 0, std::nullopt);
}

// Makes `info` the port's interface with fresh pipe handles (the older ones go stale) and
// answers its interface information. A new configuration gets a new handle; a new interface
// setting keeps the configuration's.
uint32_t installInterface(Port& port, Irp& irp, InterfaceInfo info, uint32_t maxTransfer, bool configured,
                          std::optional<uint32_t> keepConfiguration) {
  {
    std::lock_guard g(port.lock);
    // Moving the generation on is what makes the older pipe handles stale. It is held to 24 bits
    // so that the shift by eight fits in 32, and it skips 0 so that a configuration handle,
    // generation << 8, cannot be 0, the mark of an unconfigured port.
    port.generation = (port.generation + 1) & 0xFFFFFF;
    if (port.generation == 0)
      port.generation = 1;
    port.pipes.clear();
    for (size_t i = 0; i < info.pipes.size(); ++i) {
      // Handles are written into the local info as well as the port's list, so the answer below
      // can be built after the lock is released.
      Pipe& p = info.pipes[i];
      p.handle = (port.generation << 8) | static_cast<uint32_t>(i + 1);
      p.maxTransfer = maxTransfer;
      port.pipes.push_back({p, false});
    }
    // With generation 1 a new configuration gets 0x100 and its pipes 0x101, 0x102 and so on. If an
    // alternate setting then moves the generation to 2, the pipes become 0x201 onwards but the
    // configuration handle stays 0x100.
    info.configuration = keepConfiguration ? *keepConfiguration : configured ? (port.generation << 8) : 0;
    port.iface = info;
  }
  // The layout must match parseInterfaceInfo field by field: 12 bytes, then 16 for each pipe, so
  // two pipes take 44.
  std::vector<uint8_t> b;
  ByteWriter w(b);
  w.le32(info.configuration);
  w.u8(info.number);
  w.u8(info.alternate);
  w.u8(info.interfaceClass);
  w.u8(info.subclass);
  w.u8(info.protocol);
  w.u8(0);
  w.le16(static_cast<uint16_t>(info.pipes.size()));
  for (const Pipe& p : info.pipes) {
    w.le32(p.handle);
    w.u8(p.endpoint);
    w.u8(p.type);
    w.le16(p.maxPacket);
    w.le32(p.maxTransfer);
    w.u8(p.interval);
    w.zeros(3);
  }
  // Nothing here checks the output size; both callers compare it with the number of pipes before
  // they call.
  std::copy(b.begin(), b.end(), irp.output.begin());
  irp.information = static_cast<uint32_t>(b.size());
  return finish(irp, usbd::kSuccess, nt::kSuccess);
}

uint32_t selectInterface(Port& port, Irp& irp) {
  const std::span<const uint8_t> block(irp.input);
  const uint32_t handle = loadLe32(block, 8);
  uint32_t maxTransfer = loadLe32(block, 16);
  if (maxTransfer == 0)
    maxTransfer = kDefaultMaxTransfer;
  {
    std::lock_guard g(port.lock);
    // Both tests are needed: an unconfigured port has handle 0, and a request carrying 0 would
    // otherwise match it.
    if (port.iface.configuration == 0 || handle != port.iface.configuration)
      return finish(irp, usbd::kInvalidParameter, nt::kInvalidParameter);
  }
  const auto config = port.function->descriptor(descriptorType::kConfiguration, 0, 0);
  if (!config)
    return finish(irp, usbd::kStallPid, nt::kUnsuccessful);
  auto parsed = interfaceOf(*config, block[12], block[13]);
  if (!parsed)
    return finish(irp, usbd::kInvalidParameter, nt::kInvalidParameter);
  if (irp.output.size() < kInterfaceInfoSize + kPipeInfoSize * parsed->pipes.size())
    return finish(irp, usbd::kBufferTooSmall, nt::kBufferTooSmall);
  return installInterface(port, irp, std::move(*parsed), maxTransfer, true, handle);
}

uint32_t getDescriptor(Port& port, Irp& irp) {
  const uint32_t length = loadLe32(irp.input, 12);
  if (irp.output.size() < length)
    return finish(irp, usbd::kBufferTooSmall, nt::kBufferTooSmall);
  const auto d = port.function->descriptor(irp.input[8], irp.input[9], loadLe16(irp.input, 10));
  if (!d)
    return finish(irp, usbd::kStallPid, nt::kUnsuccessful);
  // A descriptor longer than the request is cut, not refused. Asking for 9 bytes of a 32-byte
  // configuration returns 9, while asking for 255 returns 32; the block's length field is
  // rewritten to the count delivered.
  const size_t n = std::min<size_t>(d->size(), length);
  std::copy_n(d->begin(), n, irp.output.begin());
  storeLe32(irp.input, 12, static_cast<uint32_t>(n));
  irp.information = static_cast<uint32_t>(n);
  return finish(irp, usbd::kSuccess, nt::kSuccess);
}

uint32_t controlRequest(Port& port, Irp& irp, uint16_t functionCode) {
  const uint32_t flags = loadLe32(irp.input, 8);
  const uint32_t length = loadLe32(irp.input, 20);
  const bool in = (flags & kTransferIn) != 0;
  Setup s;
  s.request = irp.input[12];
  s.value = loadLe16(irp.input, 14);
  s.index = loadLe16(irp.input, 16);
  // The request type joins direction (0x80), kind and recipient. A class request to an interface
  // is 0x20 + 0x01 = 0x21, or 0xA1 when reading. For a plain control transfer the caller's byte is
  // used, but its direction bit is replaced by the one from the flags, so the two cannot disagree.
  if (functionCode == function::kVendorDevice)
    s.requestType = in ? 0xC0 : 0x40;
  else if (functionCode == function::kClassInterface)
    s.requestType = in ? 0xA1 : 0x21;
  else
    s.requestType = static_cast<uint8_t>((irp.input[13] & 0x7F) | (in ? 0x80 : 0));
  // The length field of a USB setup packet has 16 bits. Refusing larger values here also limits
  // the buffer allocated below.
  if (length > 0xFFFF)
    return finish(irp, usbd::kInvalidParameter, nt::kInvalidParameter);
  std::vector<uint8_t> data;
  if (in) {
    if (irp.output.size() < length)
      return finish(irp, usbd::kBufferTooSmall, nt::kBufferTooSmall);
    data.resize(length);
  } else {
    // The data to send follows the fixed part of the block. The subtraction cannot wrap, since
    // submit made sure the input holds at least kControlSize bytes.
    if (irp.input.size() - kControlSize < length)
      return finish(irp, usbd::kInvalidParameter, nt::kInvalidParameter);
    data.assign(irp.input.begin() + kControlSize, irp.input.begin() + kControlSize + length);
  }
  uint32_t done = 0;
  const uint32_t s2 = port.function->control(s, data, &done);
  // Keeps a count larger than the request from running the copy past the end of either buffer.
  done = std::min<uint32_t>(done, length);
  if (s2 == usbd::kSuccess && in) {
    std::copy_n(data.begin(), done, irp.output.begin());
    irp.information = done;
  }
  storeLe32(irp.input, 20, done);
  return finish(irp, s2, ntOf(s2));
}

// One attempt at a transfer; kPending (in the block too) when a transfer from the device found
// nothing. The function is called without the port lock (it may signal a change at once).
uint32_t attempt(Port& port, Irp& irp) {
  const uint32_t handle = loadLe32(irp.input, 8);
  const uint32_t length = loadLe32(irp.input, 16);
  const uint32_t flags = loadLe32(irp.input, 12);
  // The pipe is copied out so that the lock can be released before the function is called. After
  // that the vector entry may be gone.
  Pipe pipe;
  {
    std::lock_guard g(port.lock);
    PortPipe* pp = port.pipeOf(handle);
    if (!pp)
      return finish(irp, usbd::kInvalidPipeHandle, nt::kInvalidParameter);
    if (pp->halted)
      return finish(irp, usbd::kEndpointHalted, nt::kUnsuccessful);
    pipe = pp->pipe;
  }
  if (pipe.type != pipeType::kBulk && pipe.type != pipeType::kInterrupt)
    return finish(irp, usbd::kInvalidParameter, nt::kInvalidParameter);
  const bool in = pipe.in();
  // The direction flag has to agree with the endpoint's own direction, and the length must stay
  // within the limit given when the interface was selected.
  if (in != ((flags & kTransferIn) != 0) || length > pipe.maxTransfer)
    return finish(irp, usbd::kInvalidParameter, nt::kInvalidParameter);
  uint32_t done = 0;
  uint32_t s;
  if (in) {
    if (irp.output.size() < length)
      return finish(irp, usbd::kBufferTooSmall, nt::kBufferTooSmall);
    s = port.function->transferIn(pipe.endpoint, std::span(irp.output).first(length), &done);
    // Returns before the block's length is overwritten with the count done, so a later retry still
    // reads the length that was asked for.
    if (s == usbd::kPending)
      return finish(irp, usbd::kPending, nt::kPending);
    // If 64 bytes were asked for and 10 arrived, the request fails unless short transfers were
    // allowed. The count and the packet's information still say 10, so the data that came can be
    // read.
    if (s == usbd::kSuccess && done < length && !(flags & kShortTransferOk))
      s = usbd::kDataUnderrun;  // a short packet where none was allowed
  } else {
    if (irp.input.size() - kTransferSize < length)
      return finish(irp, usbd::kInvalidParameter, nt::kInvalidParameter);
    s = port.function->transferOut(pipe.endpoint, std::span(irp.input).subspan(kTransferSize, length), &done);
  }
  if (s == usbd::kStallPid) {
    std::lock_guard g(port.lock);
    // The handle is looked up again because the configuration may have changed while the function
    // ran. A stale handle finds nothing, and no new pipe is marked by mistake.
    if (PortPipe* pp = port.pipeOf(handle))
      pp->halted = true;
  }
  done = std::min(done, length);
  storeLe32(irp.input, 16, done);
  irp.information = in ? done : 0;
  return finish(irp, s, ntOf(s));
}

// Completes a waiting transfer taken out of the queue (outside the lock).
void endWaiting(const std::shared_ptr<Irp>& irp, uint32_t usbdStatus, uint32_t ntStatus) {
  // Clearing the routine decides who completes the request, this function or the cancel routine,
  // so that it is completed once.
  if (!irp->clearCancelRoutine())
    return;  // being cancelled: its routine completes it
  storeLe32(irp->input, 4, usbdStatus);
  irp->complete(ntStatus);
}

uint32_t transfer(Port& port, Irp& irp) {
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard g(port.lock);
      // Remembers the change count before asking the function. If data arrives after an empty
      // answer but before the request is queued, the count has moved and the loop asks again
      // instead of missing the wake-up.
      seen = port.changes;
    }
    const uint32_t s = attempt(port, irp);
    if (s != nt::kPending)
      return s;
    // A function unplugged before the attempt has nothing more to give, and its change may have
    // been told before this transfer waits: it ends here rather than waiting for good.
    const bool gone = !port.function->connected();
    // Held from the comparison until the request is queued. retryWaiting counts a change under
    // this same lock, so a change comes either before the comparison, which sees it, or after the
    // push, when the retry finds the request.
    std::lock_guard g(port.lock);
    if (port.changes != seen)
      continue;  // the function changed during the attempt: ask it again
    if (gone)
      return finish(irp, usbd::kDeviceGone, nt::kDeviceNotConnected);
    std::weak_ptr<Port> weak = port.self;
    // The routine holds the port weakly, because the port's queue holds the request and a strong
    // pointer would close a ring. Finding nothing to erase is normal: retryWaiting may have the
    // request out of the queue at that moment.
    const bool armed = irp.setCancelRoutine([weak](Irp& i) {
      if (auto p = weak.lock()) {
        std::lock_guard l(p->lock);
        std::erase_if(p->waiting, [&](const auto& w) { return w.get() == &i; });
      }
      storeLe32(i.input, 4, usbd::kCanceled);
      i.complete(nt::kCancelled);
    });
    // The request was not queued, so its cancellation is reported by the return value and no
    // routine has to end it.
    if (!armed)
      return finish(irp, usbd::kCanceled, nt::kCancelled);
    port.waiting.push_back(irp.shared_from_this());
    return nt::kPending;
  }
}

// The function changed: an unplug ends every waiting transfer, else each is tried again (in
// order, by one thread at a time; a change during the round starts another).
void retryWaiting(Port& port) {
  {
    std::lock_guard g(port.lock);
    // Counted even when another thread is retrying, for that thread compares the count at the end
    // of its round and goes again if it moved.
    ++port.changes;
    if (port.retrying)
      return;
    port.retrying = true;
  }
  for (;;) {
    std::deque<std::shared_ptr<Irp>> batch;
    uint64_t seen;
    {
      std::lock_guard g(port.lock);
      // Takes the whole queue at once so the function can be asked without the lock. The count is
      // read in the same locked step, so any change after this point shows up as a difference.
      batch.swap(port.waiting);
      seen = port.changes;
    }
    const bool gone = !port.function->connected();
    std::vector<std::pair<std::shared_ptr<Irp>, uint32_t>> done;
    // Requests that still found nothing go back to the front in reverse. With A and B left over
    // and C queued meanwhile, B is pushed and then A, which gives A, B, C.
    std::deque<std::shared_ptr<Irp>> still;
    for (auto& irp : batch) {
      if (gone) {
        storeLe32(irp->input, 4, usbd::kDeviceGone);
        done.emplace_back(irp, nt::kDeviceNotConnected);
        continue;
      }
      // The handle is checked afresh on each try, so a request whose pipe was replaced by a new
      // configuration ends here with an invalid handle.
      const uint32_t s = attempt(port, *irp);
      if (s == nt::kPending)
        still.push_back(irp);
      else
        done.emplace_back(irp, s);
    }
    bool again;
    {
      std::lock_guard g(port.lock);
      // A request cancelled during the round is complete already (its routine found it out of
      // the queue).
      for (auto it = still.rbegin(); it != still.rend(); ++it)
        if (!(*it)->cancelled())
          port.waiting.push_front(*it);
      // The test and the clearing of retrying share one locked section. A change just before it
      // causes another round, and one just after it finds retrying false and starts its own.
      again = port.changes != seen;
      if (!again)
        port.retrying = false;
    }
    // The usbd status is read back from the block, where the attempt or the unplug branch stored
    // it; s carries the NT status.
    for (auto& [irp, s] : done)
      endWaiting(irp, loadLe32(irp->input, 4), s);
    if (!again)
      return;
  }
}

// Ends the waiting transfers of one pipe (0: of every pipe) with `usbdStatus`.
void endPipe(Port& port, uint32_t handle, uint32_t usbdStatus, uint32_t ntStatus) {
  std::vector<std::shared_ptr<Irp>> done;
  {
    std::lock_guard g(port.lock);
    for (auto it = port.waiting.begin(); it != port.waiting.end();) {
      // Zero can stand for every pipe because real pipe handles have a position of at least 1 in
      // their low byte.
      if (handle == 0 || loadLe32((*it)->input, 8) == handle) {
        done.push_back(*it);
        it = port.waiting.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Completed after the lock is released, because a cancel routine takes the same lock.
  for (auto& irp : done)
    endWaiting(irp, usbdStatus, ntStatus);
}

uint32_t pipeRequest(Port& port, Irp& irp, uint16_t functionCode) {
  const uint32_t handle = loadLe32(irp.input, 8);
  uint8_t endpoint = 0;
  {
    std::lock_guard g(port.lock);
    PortPipe* pp = port.pipeOf(handle);
    if (!pp)
      return finish(irp, usbd::kInvalidPipeHandle, nt::kInvalidParameter);
    endpoint = pp->pipe.endpoint;
    // A reset lifts the halt and leaves waiting transfers queued; an abort ends the waiting
    // transfers and leaves the halt as it was.
    if (functionCode == function::kResetPipe)
      pp->halted = false;
  }
  if (functionCode == function::kAbortPipe)
    endPipe(port, handle, usbd::kCanceled, nt::kCancelled);
  else
    port.function->clearHalt(endpoint);
  return finish(irp, usbd::kSuccess, nt::kSuccess);
}

uint32_t submit(Port& port, Irp& irp) {
  // The block is checked whole before anything of it is used.
  if (irp.input.size() < kHeaderSize || irp.inputLength != irp.input.size())
    return nt::kInvalidParameter;
  // The declared size is compared with the fixed size exactly, while the input may be longer. A
  // 100-byte write declares kTransferSize and carries kTransferSize + 100 bytes; the handlers
  // check that tail against the length field.
  const uint16_t declared = loadLe16(irp.input, 0);
  const uint16_t functionCode = loadLe16(irp.input, 2);
  const auto size = blockSize(functionCode);
  if (!size)
    return finish(irp, usbd::kInvalidUrbFunction, nt::kInvalidParameter);
  if (declared != *size || irp.input.size() < *size)
    return finish(irp, usbd::kInvalidParameter, nt::kInvalidParameter);
  if (!port.function->connected())
    return finish(irp, usbd::kDeviceGone, nt::kDeviceNotConnected);
  switch (functionCode) {
    case function::kSelectConfiguration:
      return selectConfiguration(port, irp);
    case function::kSelectInterface:
      return selectInterface(port, irp);
    case function::kGetDescriptorFromDevice:
      return getDescriptor(port, irp);
    case function::kBulkOrInterruptTransfer:
      return transfer(port, irp);
    case function::kControlTransfer:
    case function::kVendorDevice:
    case function::kClassInterface:
      return controlRequest(port, irp, functionCode);
    default:
      // Only the abort and reset codes reach this, since blockSize has already turned away any
      // code it does not list.
      return pipeRequest(port, irp, functionCode);
  }
}

uint32_t dispatchInternal(DeviceObject& d, Irp& irp) {
  // The cast relies on addUsbPort, which creates this driver's devices as Port.
  Port& port = static_cast<Port&>(d);
  switch (irp.code) {
    case kIoctlSubmitUrb:
      return submit(port, irp);
    case kIoctlGetPortStatus: {
      if (irp.output.size() < 4)
        return nt::kBufferTooSmall;
      const uint32_t bits = port.function->connected() ? (kPortEnabled | kPortConnected) : 0;
      storeLe32(irp.output, 0, bits);
      irp.information = 4;
      return nt::kSuccess;
    }
    case kIoctlResetPort: {
      if (!port.function->connected())
        return nt::kDeviceNotConnected;
      port.function->resetPort();
      // A port reset lifts the halts but leaves the configuration and its handles valid, unlike a
      // port cycle.
      std::lock_guard g(port.lock);
      for (PortPipe& p : port.pipes)
        p.halted = false;
      return nt::kSuccess;
    }
    case kIoctlCyclePort: {
      // The device goes and comes back: its transfers end, its configuration is gone.
      endPipe(port, 0, usbd::kDeviceGone, nt::kDeviceNotConnected);
      {
        std::lock_guard g(port.lock);
        // Handles given out before the cycle stop matching, so the driver has to select a
        // configuration again to get usable pipes.
        port.generation = (port.generation + 1) & 0xFFFFFF;
        port.iface = {};
        port.pipes.clear();
      }
      if (port.function->connected())
        port.function->resetPort();
      return nt::kSuccess;
    }
    default:
      return nt::kInvalidDeviceRequest;
  }
}

// The ids of the attached device, from its device descriptor ("USB\VID_5A1C&PID_7C40").
std::vector<std::string> hardwareIds(Port& port) {
  const auto d = port.function->descriptor(descriptorType::kDevice, 0, 0);
  // Vendor, product and revision are 16-bit fields at offsets 8, 10 and 12, so 14 bytes are
  // enough. An empty list tells dispatchPnp to leave the request's status unchanged.
  if (!d || d->size() < 14)
    return {};
  char id[32], revision[16];
  std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", loadLe16(*d, 8), loadLe16(*d, 10));
  std::snprintf(revision, sizeof revision, "&REV_%04X", loadLe16(*d, 12));
  // The order matters: the more specific id with the revision comes first, and dispatchPnp takes
  // the second entry as the device id.
  return {std::string(id) + revision, id};
}

// The port answers plug and play as the bus driver's PDO of the attached device.
uint32_t dispatchPnp(DeviceObject& d, Irp& irp) {
  Port& port = static_cast<Port&>(d);
  if (!irp.pnp)
    return nt::kInvalidParameter;
  // Requests this port does not answer return the status already in the stack, so an unknown minor
  // code does not turn into a success or a failure here.
  pnp::Stack& st = *irp.pnp;
  switch (irp.minor) {
    case pnp::minor::kRemoveDevice:
    case pnp::minor::kSurpriseRemoval:
      // The function driver goes: what it left waiting ends.
      endPipe(port, 0, usbd::kDeviceGone, nt::kDeviceNotConnected);
      return nt::kSuccess;
    case pnp::minor::kStartDevice:
    case pnp::minor::kStopDevice:
    case pnp::minor::kQueryStopDevice:
    case pnp::minor::kCancelStopDevice:
    case pnp::minor::kQueryRemoveDevice:
    case pnp::minor::kCancelRemoveDevice:
      return nt::kSuccess;
    case pnp::minor::kQueryCapabilities: {
      auto& c = st.capabilities;
      c.deviceState[pnp::systemPower::kWorking] = pnp::devicePower::kD0;
      for (uint32_t s = pnp::systemPower::kSleeping1; s <= pnp::systemPower::kSleeping3; ++s)
        c.deviceState[s] = pnp::devicePower::kD2;
      c.deviceState[pnp::systemPower::kHibernate] = pnp::devicePower::kD3;
      c.deviceState[pnp::systemPower::kShutdown] = pnp::devicePower::kD3;
      c.deviceWake = pnp::devicePower::kD2;
      c.systemWake = pnp::systemPower::kSleeping3;
      c.removable = true;
      c.surpriseRemovalOk = true;
      return nt::kSuccess;
    }
    case pnp::minor::kQueryId: {
      auto ids = hardwareIds(port);
      if (ids.empty())
        return st.status;
      if (st.idType == pnp::IdType::DeviceId)
        st.ids = std::vector<std::string>{ids[1]};
      else if (st.idType == pnp::IdType::HardwareIds)
        st.ids = ids;
      else if (st.idType == pnp::IdType::InstanceId)
        st.ids = std::vector<std::string>{std::to_string(port.number)};
      else
        return st.status;
      return nt::kSuccess;
    }
    case pnp::minor::kQueryDeviceRelations:
      if (st.relations != pnp::Relations::Target)
        return st.status;
      if (auto self = port.self.lock())
        st.relationList = std::vector<std::shared_ptr<DeviceObject>>{self};
      return nt::kSuccess;
    default:
      return st.status;
  }
}

uint32_t dispatchPower(DeviceObject& d, Irp& irp) {
  Port& port = static_cast<Port&>(d);
  if (!irp.pnp)
    return nt::kInvalidParameter;
  // Called ahead of the switch so that each outcome below, refusals included, lets the next power
  // request proceed.
  pnp::startNextPowerIrp(irp);
  switch (irp.minor) {
    case pnp::powerMinor::kSetPower:
      // System power requests succeed as well, but only a device power request changes the
      // recorded state.
      if (irp.pnp->powerType == pnp::PowerType::Device) {
        std::lock_guard g(port.lock);
        port.powerState = irp.pnp->powerState;
      }
      return nt::kSuccess;
    case pnp::powerMinor::kQueryPower:
      return nt::kSuccess;
    case pnp::powerMinor::kWaitWake:
      return nt::kNotSupported;  // the stand-in's devices do not wake the system
    default:
      return irp.pnp->status;
  }
}

}  // namespace

std::vector<uint8_t> selectConfigurationBlock(uint8_t configurationValue, uint8_t interfaceNumber,
                                              uint32_t maxTransfer) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  header(w, kSelectConfigurationSize, function::kSelectConfiguration);
  w.u8(configurationValue);
  w.u8(interfaceNumber);
  // This byte is the alternate setting that selectConfiguration reads at offset 10, so blocks
  // built here ask for setting 0. The zero after it pads the transfer limit to offset 12.
  w.u8(0);
  w.u8(0);
  w.le32(maxTransfer);
  return b;
}

std::vector<uint8_t> selectInterfaceBlock(uint32_t configurationHandle, uint8_t interfaceNumber, uint8_t alternate,
                                          uint32_t maxTransfer) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  header(w, kSelectInterfaceSize, function::kSelectInterface);
  w.le32(configurationHandle);
  w.u8(interfaceNumber);
  w.u8(alternate);
  // Fills offsets 14 and 15 so that the limit lands at 16, where selectInterface reads it.
  w.le16(0);
  w.le32(maxTransfer);
  return b;
}

std::vector<uint8_t> getDescriptorBlock(uint8_t type, uint8_t index, uint16_t language, uint32_t length) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  header(w, kGetDescriptorSize, function::kGetDescriptorFromDevice);
  w.u8(type);
  w.u8(index);
  w.le16(language);
  w.le32(length);
  return b;
}

// For a write, length must not exceed the size of out or attempt refuses the block. For a read,
// out is normally empty and length is the number of bytes wanted.
std::vector<uint8_t> transferBlock(uint32_t pipe, uint32_t flags, uint32_t length, std::span<const uint8_t> out) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  header(w, kTransferSize, function::kBulkOrInterruptTransfer);
  w.le32(pipe);
  w.le32(flags);
  w.le32(length);
  w.bytes(out);
  return b;
}

std::vector<uint8_t> controlBlock(uint16_t functionCode, uint32_t flags, uint8_t request, uint8_t requestType,
                                  uint16_t value, uint16_t index, uint32_t length, std::span<const uint8_t> out) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  header(w, kControlSize, functionCode);
  w.le32(flags);
  w.u8(request);
  w.u8(requestType);
  w.le16(value);
  w.le16(index);
  // Pads offsets 18 and 19, which puts the length at 20 and the data right behind it.
  w.le16(0);
  w.le32(length);
  w.bytes(out);
  return b;
}

std::vector<uint8_t> pipeBlock(uint16_t functionCode, uint32_t pipe) {
  std::vector<uint8_t> b;
  ByteWriter w(b);
  header(w, kPipeRequestSize, functionCode);
  w.le32(pipe);
  return b;
}

uint32_t blockStatus(std::span<const uint8_t> block) {
  return block.size() >= kHeaderSize ? loadLe32(block, 4) : usbd::kInvalidParameter;
}

uint32_t blockTransferLength(std::span<const uint8_t> block) {
  if (block.size() < kHeaderSize)
    return 0;
  // Offset 0 can mean "no length" because the block's own size is stored there. Once a request has
  // ended, the value found is the count transferred, not the count asked for.
  const size_t at = lengthOffset(loadLe16(block, 2));
  return at != 0 && block.size() >= at + 4 ? loadLe32(block, at) : 0;
}

std::optional<InterfaceInfo> parseInterfaceInfo(std::span<const uint8_t> bytes) {
  ByteReader r(bytes);
  InterfaceInfo info;
  info.configuration = r.le32();
  info.number = r.u8();
  info.alternate = r.u8();
  info.interfaceClass = r.u8();
  info.subclass = r.u8();
  info.protocol = r.u8();
  r.skip(1);
  const uint16_t count = r.le16();
  // The count is checked before the loop so that a bad value cannot drive it. The reads inside the
  // loop are not checked one by one; the test after it rejects input that ended early.
  if (!r.ok() || count > kMaxPipes)
    return std::nullopt;
  for (uint16_t i = 0; i < count; ++i) {
    Pipe p;
    p.handle = r.le32();
    p.endpoint = r.u8();
    p.type = r.u8();
    p.maxPacket = r.le16();
    p.maxTransfer = r.le32();
    p.interval = r.u8();
    r.skip(3);
    info.pipes.push_back(p);
  }
  if (!r.ok())
    return std::nullopt;
  return info;
}

std::shared_ptr<DeviceObject> addUsbPort(Kernel& kernel, std::shared_ptr<Function> function) {
  // The driver is loaded with the first port, and later ports find it by name and share it.
  auto driver = kernel.driverNamed(kDriverName);
  if (!driver) {
    (void)kernel.loadDriver(kDriverName, [](Kernel&, DriverObject& d) {
      d[Major::InternalDeviceControl] = dispatchInternal;
      d[Major::Pnp] = dispatchPnp;
      d[Major::Power] = dispatchPower;
      return nt::kSuccess;
    });
    driver = kernel.driverNamed(kDriverName);
  }
  // Takes the lowest free number, so with ports 0 and 2 present the next one is 1. The number also
  // becomes the instance id.
  for (unsigned n = 0;; ++n) {
    const std::string name = "\\Device\\SvUsbPort" + std::to_string(n);
    if (kernel.deviceNamed(name))
      continue;
    auto port = kernel.createDevice<Port>(*driver, name, function);
    if (!port)
      return nullptr;
    port->self = port;
    port->number = n;
    // The port owns the function and the function keeps this listener, so a strong pointer here
    // would keep both alive for good. A change that comes after the port is gone does nothing.
    std::weak_ptr<Port> weak = port;
    function->setChangeListener([weak] {
      if (auto p = weak.lock())
        retryWaiting(*p);
    });
    return port;
  }
}

uint32_t callPort(DeviceObject& port, uint32_t code, std::vector<uint8_t>& block, std::vector<uint8_t>* out,
                  uint32_t outputLength) {
  // The block is moved into the packet and moved back after completion, so the caller's vector
  // then holds the updated status and length for blockStatus and blockTransferLength.
  auto irp = Kernel::buildDeviceControl(Major::InternalDeviceControl, code, std::move(block), outputLength);
  port.kernel().callDriver(port, irp);
  // Blocks the calling thread until the request completes. A read with no data therefore returns
  // only after data, an abort, a cancellation or removal ends it.
  const uint32_t s = irp->wait();
  irp->input.resize(irp->inputLength);
  block = std::move(irp->input);
  if (out) {
    // Trims the buffer to the bytes reported: a 64-byte read that got 10 gives a vector of 10.
    irp->output.resize(irp->information);
    *out = std::move(irp->output);
  }
  return s;
}

}  // namespace plat::kernel::usb
