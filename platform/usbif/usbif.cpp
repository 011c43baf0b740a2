// The USB device-interface driver stand-in: its dispatch routines send bulk transfers to the USB
// stack's port of the device, and its event waits pend on one transfer on the interrupt pipe;
// and the USB side of a device's function (descriptors, endpoints, stalls).
#include "plat/usbif.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "plat/bytes.h"

namespace plat::usbif {

namespace {

namespace nt = kernel::ntstatus;
namespace usb = kernel::usb;
using kernel::Irp;
using kernel::Major;

// Turns read, write and control requests on a device into USB block requests to the stack's port
// beneath it, and answers those requests from the function side at the end. A request first makes
// sure the pipes are selected. Reads and writes then pend on one lower transfer each, the device
// id and print data wait for their transfers inside the dispatch routine, and event waits share a
// single interrupt transfer. The cancel routine of a pending request decides who completes it:
// whoever clears or runs it does so, so it is completed once.
constexpr char kDriverName[] = "\\Driver\\SvUsbIf";

// The interface's descriptors: the device (18 bytes), and the configuration with its interface
// and endpoints.
std::vector<uint8_t> deviceDescriptor(uint16_t vendor, uint16_t product) {
  // The bytes add up to the 18 that the first one states: 2 + 2 + 4 + 6 + 4. The last byte says
  // one configuration, which matches descriptor() answering index 0 alone.
  std::vector<uint8_t> d;
  ByteWriter w(d);
  w.u8(18).u8(usb::descriptorType::kDevice).le16(0x0110);
  w.u8(0).u8(0).u8(0).u8(kMaxPacket);
  w.le16(vendor).le16(product).le16(0x0100);
  w.u8(0).u8(0).u8(0).u8(1);
  return d;
}

std::vector<uint8_t> configurationDescriptor() {
  std::vector<uint8_t> d;
  ByteWriter w(d);
  // The total covers the configuration, the interface and three endpoints, 9 + 9 + 21 = 39 bytes.
  // Another endpoint changes this sum and also the endpoint count 3 in the interface descriptor.
  const size_t total = 9 + 9 + 3 * 7;
  // The 1 after the interface count is the configuration's value, at offset 5. configure() reads
  // it from there and setConfiguration() accepts it.
  w.u8(9).u8(usb::descriptorType::kConfiguration).le16(total).u8(1).u8(1).u8(0).u8(0xC0).u8(1);
  w.u8(9).u8(usb::descriptorType::kInterface).u8(0).u8(0).u8(3).u8(0xFF).u8(0).u8(0).u8(0);
  w.u8(7).u8(usb::descriptorType::kEndpoint).u8(kBulkOutEndpoint).u8(usb::pipeType::kBulk).le16(kMaxPacket).u8(0);
  w.u8(7).u8(usb::descriptorType::kEndpoint).u8(kBulkInEndpoint).u8(usb::pipeType::kBulk).le16(kMaxPacket).u8(0);
  w.u8(7)
      .u8(usb::descriptorType::kEndpoint)
      .u8(kInterruptEndpoint)
      .u8(usb::pipeType::kInterrupt)
      .le16(kEventPacket)
      .u8(10);
  return d;
}

// The largest transfer the driver asks of its pipes: a request of a process is never cut.
constexpr uint32_t kDriverMaxTransfer = 64u * 1024 * 1024;

class UsbInterfaceDevice : public kernel::DeviceObject {
 public:
  explicit UsbInterfaceDevice(std::shared_ptr<kernel::DeviceObject> p) : port(std::move(p)) {}
  std::shared_ptr<kernel::DeviceObject> port;
  // Set right after creation, before the link is made. Completion and cancel routines hold the
  // device through it weakly, so a transfer still under way does not keep the device alive.
  std::weak_ptr<UsbInterfaceDevice> self;

  // The pipes of the selected configuration, selected at the first request that needs them.
  std::mutex configMutex;
  // Guarded by configMutex. It turns true only once all three pipe handles are stored, and
  // checkPipes() turns it false again.
  bool configured = false;
  uint32_t bulkIn = 0, bulkOut = 0, interrupt = 0;

  // The event waits: the requests of processes, the one transfer on the interrupt pipe that
  // serves all of them, and a record that came when no wait was left for it.
  kernel::SpinLock lock;
  std::vector<std::shared_ptr<Irp>> waits;
  // Set from the moment a transfer is chosen until eventDone() runs for it, so it is still set
  // while that transfer is being cancelled. Like waits and kept, it is touched only under lock.
  std::shared_ptr<Irp> interruptTransfer;
  std::optional<std::array<uint8_t, 8>> kept;
};

UsbInterfaceDevice& usbDevice(kernel::DeviceObject& d) { return static_cast<UsbInterfaceDevice&>(d); }

// Selects the configuration and finds the pipes; kSuccess, or why not.
uint32_t configure(UsbInterfaceDevice& dev) {
  // Held across the port calls, so that of several first requests one selects the configuration
  // and the others find it done. A failure leaves configured false, and the next request tries
  // again.
  std::lock_guard g(dev.configMutex);
  if (dev.configured)
    return nt::kSuccess;
  std::vector<uint8_t> out;
  // The 9-byte head of the configuration descriptor is enough here, because only its value at
  // offset 5 is needed to select it.
  auto block = usb::getDescriptorBlock(usb::descriptorType::kConfiguration, 0, 0, 9);
  uint32_t s = usb::callPort(*dev.port, usb::kIoctlSubmitUrb, block, &out, 9);
  if (s != nt::kSuccess)
    return s;
  if (out.size() < 9)
    return nt::kUnsuccessful;
  const uint8_t value = out[5];
  block = usb::selectConfigurationBlock(value, 0, kDriverMaxTransfer);
  // The output has room for 32 pipes, well above the three that are looked for.
  s = usb::callPort(*dev.port, usb::kIoctlSubmitUrb, block, &out, usb::kInterfaceInfoSize + 32 * usb::kPipeInfoSize);
  if (s != nt::kSuccess)
    return s;
  const auto info = usb::parseInterfaceInfo(out);
  if (!info)
    return nt::kUnsuccessful;
  // Zero stands for a pipe not found. The handles are gathered in locals, so an interface that
  // lacks one of them leaves the device's fields as they were.
  uint32_t in = 0, outPipe = 0, events = 0;
  for (const usb::Pipe& p : info->pipes) {
    if (p.type == usb::pipeType::kBulk)
      (p.in() ? in : outPipe) = p.handle;
    else if (p.type == usb::pipeType::kInterrupt && p.in())
      events = p.handle;
  }
  if (in == 0 || outPipe == 0 || events == 0)
    return nt::kUnsuccessful;
  dev.bulkIn = in;
  dev.bulkOut = outPipe;
  dev.interrupt = events;
  dev.configured = true;
  return nt::kSuccess;
}

// A transfer that found the configuration gone (the port was cycled) selects it again at the
// next request.
void checkPipes(UsbInterfaceDevice& dev, const Irp& lower) {
  // The lower request's input is the block itself, with the transfer's USB status in it. Other
  // failures leave the selection alone.
  if (usb::blockStatus(lower.input) == usb::usbd::kInvalidPipeHandle) {
    std::lock_guard g(dev.configMutex);
    dev.configured = false;
  }
}

// Sends a request of a process on to the stack as a transfer; the process's request completes
// with the transfer (`take` copies its outcome over) or is cancelled with it.
uint32_t forward(UsbInterfaceDevice& dev, Irp& upper, std::vector<uint8_t> block, uint32_t outputLength,
                 std::function<void(Irp& upper, Irp& lower)> take) {
  auto lower = kernel::Kernel::buildDeviceControl(Major::InternalDeviceControl, usb::kIoctlSubmitUrb, std::move(block),
                                                  outputLength);
  // Weak, because the lower request's completion routine holds the upper one strongly. Strong
  // references both ways would keep the two alive in a cycle.
  std::weak_ptr<Irp> weakLower = lower;
  // False means the request was cancelled already, so nothing is sent to the device.
  if (!upper.setCancelRoutine([weakLower](Irp& u) {
        if (auto l = weakLower.lock())
          l->cancel();
        u.complete(nt::kCancelled);
      }))
    return nt::kCancelled;
  auto up = upper.shared_from_this();
  std::weak_ptr<UsbInterfaceDevice> weakDev = dev.self;
  lower->addCompletionRoutine([up, take = std::move(take), weakDev](Irp& l) {
    if (auto d = weakDev.lock())
      checkPipes(*d, l);
    // False here means the cancel routine has taken the request and completes it. Touching its
    // buffer or completing it again would collide with that.
    if (up->clearCancelRoutine()) {
      if (l.status() == nt::kSuccess)
        take(*up, l);
      up->complete(l.status());
    }
    return l.status();
  });
  dev.kernel().callDriver(*dev.port, lower);
  return nt::kPending;
}

uint32_t dispatchRead(kernel::DeviceObject& d, Irp& irp) {
  UsbInterfaceDevice& dev = usbDevice(d);
  if (const uint32_t s = configure(dev); s != nt::kSuccess)
    return s;
  // A read above the 64 MiB limit is shortened, since a read may give fewer bytes than asked.
  // dispatchWrite() refuses such a length instead.
  const auto length = static_cast<uint32_t>(std::min<size_t>(irp.output.size(), kDriverMaxTransfer));
  // The short-transfer flag lets the device answer with less than the buffer holds, down to 0
  // bytes when it has nothing to send.
  return forward(dev, irp, usb::transferBlock(dev.bulkIn, usb::kTransferIn | usb::kShortTransferOk, length), length,
                 [](Irp& up, Irp& low) {
                   // The smaller of the two counts is used, so the copy stays within what both the
                   // block and the request report.
                   const uint32_t n = std::min<uint32_t>(usb::blockTransferLength(low.input), low.information);
                   std::copy_n(low.output.begin(), n, up.output.begin());
                   up.information = n;
                 });
}

uint32_t dispatchWrite(kernel::DeviceObject& d, Irp& irp) {
  UsbInterfaceDevice& dev = usbDevice(d);
  if (const uint32_t s = configure(dev); s != nt::kSuccess)
    return s;
  if (irp.inputLength > kDriverMaxTransfer)
    return nt::kInvalidParameter;
  // inputLength, not the size of the input buffer, says how many bytes the process sent.
  const auto bytes = std::span(irp.input).first(irp.inputLength);
  return forward(dev, irp, usb::transferBlock(dev.bulkOut, 0, irp.inputLength, bytes), 0,
                 [](Irp& up, Irp& low) { up.information = usb::blockTransferLength(low.input); });
}

void fill(Irp& irp, const std::array<uint8_t, 8>& record) {
  // A smaller buffer gets the front of the record: with 4 bytes of room, the first 4 are copied
  // and information is 4.
  const size_t n = std::min(record.size(), irp.output.size());
  std::memcpy(irp.output.data(), record.data(), n);
  irp.information = static_cast<uint32_t>(n);
}

void startInterruptTransfer(UsbInterfaceDevice& dev, const std::shared_ptr<Irp>& transfer);

// The interrupt transfer ended: its record goes to every waiting request (or is kept for the
// next one); an unplug or another failure fails them; a cancel (no wait was left) leaves them,
// and starts the transfer again for a wait that came meanwhile.
void eventDone(const std::weak_ptr<UsbInterfaceDevice>& weak, Irp& transfer) {
  auto dev = weak.lock();
  if (!dev)
    return;
  checkPipes(*dev, transfer);
  const uint32_t status = transfer.status();
  std::vector<std::shared_ptr<Irp>> waiters;
  std::shared_ptr<Irp> restart;
  std::optional<std::array<uint8_t, 8>> record;
  {
    std::lock_guard g(dev->lock);
    // Compared by address, so that a late completion does not wipe out a newer transfer already
    // stored here.
    if (dev->interruptTransfer.get() == &transfer)
      dev->interruptTransfer = nullptr;
    if (status == nt::kCancelled) {
      // A wait that arrived between the cancel and this point saw interruptTransfer still set and
      // started nothing itself. Without the restart it would pend with no transfer to serve it.
      if (!dev->waits.empty() && !dev->interruptTransfer) {
        restart = kernel::Kernel::buildDeviceControl(
            Major::InternalDeviceControl, usb::kIoctlSubmitUrb,
            usb::transferBlock(dev->interrupt, usb::kTransferIn | usb::kShortTransferOk, kEventPacket), kEventPacket);
        dev->interruptTransfer = restart;
      }
    } else {
      // The list is taken in one step under the lock and completed after it is released. Waits
      // that come later belong to the next transfer.
      waiters.swap(dev->waits);
      if (status == nt::kSuccess) {
        record.emplace();
        // A short packet is padded with zeros: if 5 bytes arrive, the last 3 of the record are 0.
        record->fill(0);
        std::copy_n(transfer.output.begin(), std::min<size_t>(transfer.information, 8), record->begin());
      }
    }
  }
  // Sent after the lock is released, because a transfer that completes at once runs this function
  // again and needs the lock.
  if (restart) {
    startInterruptTransfer(*dev, restart);
    return;
  }
  size_t delivered = 0;
  for (auto& w : waiters) {
    if (!w->clearCancelRoutine())
      continue;  // being cancelled: its cancel routine completes it
    if (record)
      fill(*w, *record);
    w->complete(record ? nt::kSuccess : status);
    ++delivered;
  }
  // If each waiter was being cancelled, nobody received the record. It is stored so that the next
  // wait returns with it at once instead of losing the event.
  if (record && delivered == 0) {
    std::lock_guard g(dev->lock);
    dev->kept = record;
  }
}

// The caller stores the transfer in interruptTransfer first and calls this without the lock, since
// eventDone() may run before callDriver() returns.
void startInterruptTransfer(UsbInterfaceDevice& dev, const std::shared_ptr<Irp>& transfer) {
  std::weak_ptr<UsbInterfaceDevice> weak = dev.self;
  transfer->addCompletionRoutine([weak](Irp& t) {
    eventDone(weak, t);
    return t.status();
  });
  dev.kernel().callDriver(*dev.port, transfer);
}

// Answers at once from a kept record, else queues the request and makes sure one interrupt
// transfer is under way. eventDone() or the cancel routine completes a queued request.
uint32_t waitForEvent(UsbInterfaceDevice& dev, Irp& irp) {
  if (const uint32_t s = configure(dev); s != nt::kSuccess)
    return s;
  std::shared_ptr<Irp> start;
  {
    std::lock_guard g(dev.lock);
    if (dev.kept) {
      fill(irp, *dev.kept);
      dev.kept.reset();
      return nt::kSuccess;
    }
    std::weak_ptr<UsbInterfaceDevice> weak = dev.self;
    // Armed while the lock is held and before the request is queued. A cancel in between has to
    // wait for the lock and then finds the request in the list to remove; otherwise a completed
    // request could stay queued.
    const bool armed = irp.setCancelRoutine([weak](Irp& i) {
      std::shared_ptr<Irp> stop;
      if (auto d = weak.lock()) {
        std::lock_guard l(d->lock);
        std::erase_if(d->waits, [&](const auto& p) { return p.get() == &i; });
        if (d->waits.empty())
          stop = d->interruptTransfer;  // no one is left for the next event: leave it to the device
      }
      // The lock is released by now. Cancelling the transfer can run eventDone(), which takes the
      // same lock.
      i.complete(nt::kCancelled);
      if (stop)
        stop->cancel();
    });
    if (!armed)
      return nt::kCancelled;
    dev.waits.push_back(irp.shared_from_this());
    // Later waits join the transfer already under way, so one event record reaches all of them.
    if (!dev.interruptTransfer) {
      start = kernel::Kernel::buildDeviceControl(
          Major::InternalDeviceControl, usb::kIoctlSubmitUrb,
          usb::transferBlock(dev.interrupt, usb::kTransferIn | usb::kShortTransferOk, kEventPacket), kEventPacket);
      dev.interruptTransfer = start;
    }
  }
  if (start)
    startInterruptTransfer(dev, start);
  return nt::kPending;
}

// Print data goes to the device as class requests of at most kPrintDataPiece bytes each, until
// all is taken or a piece is not taken whole (the device is busy or its printer is gone).
uint32_t writePrintData(UsbInterfaceDevice& dev, Irp& irp) {
  // Checked before any data is sent, so that the device does not take print data whose count has
  // no place to go.
  if (irp.output.size() < 4)
    return nt::kInvalidParameter;
  if (const uint32_t s = configure(dev); s != nt::kSuccess)
    return s;
  const auto bytes = std::span(irp.input).first(irp.inputLength);
  uint32_t taken = 0;
  while (taken < bytes.size()) {
    // For 10000 bytes the pieces are 4096, 4096 and 1808. If the device takes only 1000 of the
    // second, the loop stops and the request succeeds with 5096.
    const auto piece = bytes.subspan(taken, std::min<size_t>(bytes.size() - taken, kPrintDataPiece));
    auto block = usb::controlBlock(usb::function::kClassInterface, 0, kClassPrintData, 0, 0, 0,
                                   static_cast<uint32_t>(piece.size()), piece);
    const uint32_t s = usb::callPort(*dev.port, usb::kIoctlSubmitUrb, block);
    // A failed transfer ends the request with its status; the count taken by earlier pieces is
    // then not stored.
    if (s != nt::kSuccess)
      return s;
    const uint32_t done = std::min<uint32_t>(usb::blockTransferLength(block), static_cast<uint32_t>(piece.size()));
    taken += done;
    if (done < piece.size())
      break;
  }
  storeLe32(irp.output, 0, taken);
  irp.information = 4;
  return nt::kSuccess;
}

// The device id and print data finish before this returns, while an event wait may return
// kPending. Unknown codes are refused without touching the device.
uint32_t dispatchControl(kernel::DeviceObject& d, Irp& irp) {
  UsbInterfaceDevice& dev = usbDevice(d);
  switch (irp.code) {
    case kIoctlGetDeviceId: {
      // The 16 input bytes must be present, but their content is not read; the size of the answer
      // comes from the output buffer.
      if (irp.inputLength < 16 || irp.output.empty())
        return nt::kInvalidParameter;
      if (const uint32_t s = configure(dev); s != nt::kSuccess)
        return s;
      const auto room = static_cast<uint32_t>(std::min<size_t>(irp.output.size(), kDeviceIdSize));
      auto block =
          usb::controlBlock(usb::function::kClassInterface, usb::kTransferIn, kClassGetDeviceId, 0, 0, 0, room);
      std::vector<uint8_t> id;
      const uint32_t s = usb::callPort(*dev.port, usb::kIoctlSubmitUrb, block, &id, room);
      if (s != nt::kSuccess)
        return s;
      // Clears the part of the buffer the answer may use, up to 128 bytes, so that what follows a
      // shorter id is zero. information still counts the id alone.
      std::fill_n(irp.output.begin(), room, 0);
      std::copy(id.begin(), id.end(), irp.output.begin());
      irp.information = static_cast<uint32_t>(id.size());
      return nt::kSuccess;
    }
    case kIoctlWaitOnDeviceEvent:
      return waitForEvent(dev, irp);
    case kIoctlWritePrintData:
      return writePrintData(dev, irp);
    default:
      return nt::kInvalidDeviceRequest;
  }
}

}  // namespace

void addUsbInterfaceDevice(kernel::Kernel& kernel, std::string_view linkName, std::shared_ptr<UsbFunction> function) {
  auto driver = kernel.driverNamed(kDriverName);
  // The driver is loaded once, with the first device; later devices find it by name and share its
  // dispatch routines.
  if (!driver) {
    (void)kernel.loadDriver(kDriverName, [](kernel::Kernel&, kernel::DriverObject& d) {
      d[Major::Read] = dispatchRead;
      d[Major::Write] = dispatchWrite;
      d[Major::DeviceControl] = dispatchControl;
      return nt::kSuccess;
    });
    driver = kernel.driverNamed(kDriverName);
  }
  auto port = kernel::usb::addUsbPort(kernel, std::move(function));
  if (!port)
    return;
  // Devices are numbered as the system numbers unnamed ones.
  for (unsigned n = 0;; ++n) {
    const std::string name = "\\Device\\SvUsbIf" + std::to_string(n);
    // Takes the lowest free number: with 0 and 1 in use, the new device becomes number 2.
    if (kernel.deviceNamed(name))
      continue;
    if (auto dev = kernel.createDevice<UsbInterfaceDevice>(*driver, name, port)) {
      dev->self = dev;
      (void)kernel.createSymbolicLink(linkName, name);  // a link taken already keeps its device
    }
    return;
  }
}

// ---------------------------------------------------------------------------------------------
// The USB side of a function.

void UsbFunction::stallEndpoint(uint8_t endpoint) {
  std::lock_guard g(m_haltMutex);
  // Keeps one entry per endpoint, so stalling twice still needs only one clearHalt().
  if (std::find(m_halted.begin(), m_halted.end(), endpoint) == m_halted.end())
    m_halted.push_back(endpoint);
}

bool UsbFunction::stalled(uint8_t endpoint) {
  std::lock_guard g(m_haltMutex);
  return std::find(m_halted.begin(), m_halted.end(), endpoint) != m_halted.end();
}

void UsbFunction::clearHalt(uint8_t endpoint) {
  std::lock_guard g(m_haltMutex);
  std::erase(m_halted, endpoint);
}

std::optional<std::vector<uint8_t>> UsbFunction::descriptor(uint8_t type, uint8_t index, uint16_t) {
  if (type == usb::descriptorType::kDevice && index == 0)
    return deviceDescriptor(vendorId(), productId());
  if (type == usb::descriptorType::kConfiguration && index == 0)
    return configurationDescriptor();
  return std::nullopt;
}

// 1 is the value in the configuration descriptor, and 0 is the USB value for leaving the device
// unconfigured.
bool UsbFunction::setConfiguration(uint8_t value) { return value <= 1; }

uint32_t UsbFunction::control(const usb::Setup& setup, std::span<uint8_t> data, uint32_t* done) {
  *done = 0;
  // 0x21 and 0xA1 are both class requests to an interface and differ in the direction bit, 0x80:
  // to the device for print data, from it for the id. Index 0 is the only interface.
  if (setup.requestType == 0x21 && setup.request == kClassPrintData && setup.index == 0) {
    if (!connected())
      return usb::usbd::kDeviceGone;
    *done = static_cast<uint32_t>(print(data));
    return usb::usbd::kSuccess;
  }
  if (setup.requestType != 0xA1 || setup.request != kClassGetDeviceId || setup.index != 0)
    return usb::usbd::kStallPid;
  const auto id = deviceId();
  if (id.empty())
    return usb::usbd::kDeviceGone;
  // The id is cut to the room the host offers, so its leading length can be larger than the number
  // of bytes returned.
  const size_t n = std::min(id.size(), data.size());
  std::copy_n(id.begin(), n, data.begin());
  *done = static_cast<uint32_t>(n);
  return usb::usbd::kSuccess;
}

uint32_t UsbFunction::transferOut(uint8_t endpoint, std::span<const uint8_t> bytes, uint32_t* done) {
  *done = 0;
  // A wrong endpoint and a halted one answer alike with a stall. A halt lasts until clearHalt(),
  // whereas a wrong endpoint stalls each time.
  if (endpoint != kBulkOutEndpoint || stalled(endpoint))
    return usb::usbd::kStallPid;
  *done = static_cast<uint32_t>(write(bytes));
  return usb::usbd::kSuccess;
}

uint32_t UsbFunction::transferIn(uint8_t endpoint, std::span<uint8_t> out, uint32_t* done) {
  *done = 0;
  if ((endpoint != kBulkInEndpoint && endpoint != kInterruptEndpoint) || stalled(endpoint))
    return usb::usbd::kStallPid;
  if (endpoint == kBulkInEndpoint) {
    *done = static_cast<uint32_t>(read(out));
    return usb::usbd::kSuccess;
  }
  // Taking the event consumes it, so a buffer under 8 bytes loses the rest of the record. With no
  // event the transfer stays pending rather than ending with 0 bytes.
  const auto record = takeEvent();
  if (!record)
    return usb::usbd::kPending;
  const size_t n = std::min(record->size(), out.size());
  std::copy_n(record->begin(), n, out.begin());
  *done = static_cast<uint32_t>(n);
  return usb::usbd::kSuccess;
}

std::array<uint8_t, 16> deviceIdRequestInput(uint32_t outputSize) {
  std::array<uint8_t, 16> in{};
  // Bytes 4 to 7 hold the size in little-endian order, 80 00 00 00 for 128. The rest stays zero,
  // including the address, so the answer uses the request's own buffer.
  storeLe32(in, 4, outputSize);
  return in;
}

bool writeFile(kernel::Handle h, std::span<const uint8_t> bytes, uint32_t* written) {
  return kernel::writeFile(h, bytes, written);
}

bool readFile(kernel::Handle h, std::span<uint8_t> out, uint32_t* read) { return kernel::readFile(h, out, read); }

bool writePrintData(kernel::Handle h, std::span<const uint8_t> bytes, uint32_t* written) {
  *written = 0;
  // Receives the driver's LE32 count. A reply of any other length than 4 is reported as 0 bytes
  // taken.
  std::array<uint8_t, 4> taken{};
  uint32_t returned = 0;
  if (!kernel::deviceIoControl(h, kIoctlWritePrintData, const_cast<uint8_t*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()), taken.data(), taken.size(), &returned))
    return false;
  *written = returned == taken.size() ? loadLe32(taken, 0) : 0;
  return true;
}

}  // namespace plat::usbif
