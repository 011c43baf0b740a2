// The pass-through transports: SCSI commands through the machine's still-image SCSI scanner
// driver ("SCSI"), and the device's vendor protocol through its still-image USB scanner driver
// ("USB"), both on the scanner's device name.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "devintf.h"
#include "devintf_internal.h"
#include "plat/bytes.h"
#include "plat/kernel.h"
#include "plat/sti_scanner_io.h"
#include "plat/sync.h"
#include "plat/win32.h"

namespace devintf {

namespace {

namespace k = plat::kernel;
namespace io = plat::sti::scanio;

constexpr uint32_t kGenericReadWrite = 0xC0000000;
constexpr uint32_t kOpenExisting = 3;
constexpr uint32_t kAttributeSystem = 0x04;
constexpr uint32_t kOverlapped = 0x40000000;
// A command's data is at most what one transfer of the drivers carries.
constexpr uint32_t kMaxTransfer = 16u << 20;
constexpr uint32_t kLongTimeout = 120, kVeryLongTimeout = 240, kLeastTimeout = 60;
constexpr uint32_t kIncorrectLength = 0x4100F022, kEndOfMedium = 0x4100F023;

k::Handle openDevice(const char* name, uint32_t flags) {
  return k::createFile(name, kGenericReadWrite, 0, kOpenExisting, kAttributeSystem | flags);
}

class ScsiDeviceInterface final : public DeviceInterface {
 public:
  ~ScsiDeviceInterface() override { (void)Close(); }

  uint32_t Open(const char* name) override {
    if (!name || !*name)
      return err::kBadArgument;
    (void)Close();
    m_file = openDevice(name, 0);
    return m_file == k::kInvalidHandle ? lastErrorOr(plat::err::kFileNotFound) : 0;
  }
  uint32_t Close() override {
    if (m_file != k::kInvalidHandle)
      (void)k::closeHandle(m_file);
    m_file = k::kInvalidHandle;
    return 0;
  }

  uint32_t IoControl(ScsiCommandBlock* c, uint32_t, uint32_t* transferred) override {
    if (!c || c->transferLength > kMaxTransfer || (c->transferLength && !c->data) || c->cdbLength > 16)
      return err::kBadArgument;
    if (m_file == k::kInvalidHandle)
      return plat::err::kInvalidHandle;
    // The record, the status byte, the sense buffer and the data, one image.
    constexpr size_t kStatusAt = io::cmd::kSize, kSenseAt = kStatusAt + 1, kDataAt = kSenseAt + io::cmd::kSenseSize;
    std::vector<uint8_t> image(kDataAt + c->transferLength, 0);
    uint32_t flags = 0;
    if (c->transferLength && c->direction == Direction::FromDevice)
      flags = io::cmd::kDataIn;
    else if (c->transferLength && c->direction == Direction::ToDevice)
      flags = io::cmd::kDataOut;
    plat::storeLe32(&image[io::cmd::kRecordSize], io::cmd::kSize);
    plat::storeLe32(&image[io::cmd::kFlags], flags);
    image[io::cmd::kCdbLength] = uint8_t(c->cdbLength);
    image[io::cmd::kSenseLength] = io::cmd::kSenseSize;
    plat::storeLe32(&image[io::cmd::kTransferLength], c->transferLength);
    std::copy(c->cdb.begin(), c->cdb.end(), image.begin() + io::cmd::kCdb);
    plat::storeLe32(&image[io::cmd::kStatusAddress], kStatusAt);
    plat::storeLe32(&image[io::cmd::kSenseAddress], kSenseAt);
    plat::storeLe32(&image[io::cmd::kDataAddress], kDataAt);
    if (flags == io::cmd::kDataOut)
      std::memcpy(&image[kDataAt], c->data, c->transferLength);

    // Long commands get the driver's longer time-out for their length.
    uint32_t previous = 0;
    const uint32_t timeout = c->veryLongCommand ? kVeryLongTimeout : c->longCommand ? kLongTimeout : 0;
    const bool changed = timeout && setTimeout(timeout, &previous);
    uint32_t returned = 0;
    const bool sent = k::deviceIoControlInPlace(m_file, io::IOCTL_SCSISCAN_CMD, image, io::cmd::kSize, &returned);
    const uint32_t error = sent ? 0 : lastErrorOr(plat::err::kGenFailure);
    if (changed) {
      uint32_t ignored = 0;
      (void)setTimeout(std::max(previous, kLeastTimeout), &ignored);
    }
    if (!sent)
      return error;
    if (flags == io::cmd::kDataIn) {
      std::memcpy(c->data, &image[kDataAt], c->transferLength);
      if (transferred)
        *transferred = c->transferLength;
    }
    const uint8_t status = image[kStatusAt];
    if (!(status & io::cmd::kAutoSense))
      return requestStatusCode(status & 0x3F);
    const std::span<const uint8_t> sense(&image[kSenseAt], io::cmd::kSenseSize);
    const uint32_t value = senseValue(sense);
    if (value == 0 && (sense[2] & 0x20))
      return kIncorrectLength;
    if (value == 0 && (sense[2] & 0x40))
      return kEndOfMedium;
    return senseCode(value);
  }

 private:
  bool setTimeout(uint32_t seconds, uint32_t* previous) {
    uint8_t in[4], out[4] = {};
    plat::storeLe32(in, seconds);
    uint32_t returned = 0;
    if (!k::deviceIoControl(m_file, io::IOCTL_SCSISCAN_SET_TIMEOUT, in, 4, out, 4, &returned) || returned < 4)
      return false;
    *previous = plat::loadLe32(out);
    return true;
  }

  k::Handle m_file = k::kInvalidHandle;
};

// How the vendor protocol carries an operation.
enum class UsbShape { ZeroByte, Buffer, ReadBulk, SendMaybeBulk, WriteBulk, EventWait, EventDone, Unknown };

UsbShape shapeOf(uint8_t op) {
  switch (op) {
    case 0x00:
    case 0x1D:
    case 0x31:
    case 0xC1:
    case 0xE4:
      return UsbShape::ZeroByte;
    case 0x03:
    case 0x12:
    case 0x15:
    case 0x1A:
    case 0x1B:
    case 0x24:
    case 0x25:
    case 0x34:
    case 0x42:
    case 0x43:
    case 0xC0:
    case 0xC2:
    case 0xC3:
    case 0xD3:
    case 0xD4:
    case 0xD5:
    case 0xD6:
    case 0xE7:
    case 0xE8:
      return UsbShape::Buffer;
    case 0x28:
    case 0xE5:
      return UsbShape::ReadBulk;
    case 0x2A:
    case 0x41:
      return UsbShape::SendMaybeBulk;
    case 0xE6:
      return UsbShape::WriteBulk;
    case 0xFE:
      return UsbShape::EventWait;
    case 0xC4:
      return UsbShape::EventDone;
    default:
      return UsbShape::Unknown;
  }
}

constexpr uint16_t kStatusValue = 0xC500, kSenseValue = 0x0300;
constexpr uint32_t kCancelPauseMs = 50;
constexpr uint32_t kStatusSize = 4;

class UsbDeviceInterface final : public DeviceInterface {
 public:
  ~UsbDeviceInterface() override { (void)Close(); }

  uint32_t Open(const char* name) override {
    if (!name || !*name)
      return err::kBadArgument;
    (void)Close();
    m_bulk = openDevice(name, 0);
    m_events = openDevice(name, kOverlapped);
    m_control = openDevice(name, kOverlapped);
    if (m_bulk != k::kInvalidHandle && m_events != k::kInvalidHandle)
      return 0;
    const uint32_t e = lastErrorOr(plat::err::kFileNotFound);
    (void)Close();
    return e;
  }

  uint32_t Close() override {
    if (m_waiter) {
      // A wait that its thread has not sent yet is cancelled once it is there.
      do
        (void)k::cancelIo(m_events);
      while (plat::waitForSingleObject(m_waiter, kCancelPauseMs) == plat::wait::kTimeout);
      m_waiter.close();
    }
    uint32_t rc = 0;
    if (m_bulk != k::kInvalidHandle && !k::closeHandle(m_bulk))
      rc = lastErrorOr(plat::err::kInvalidHandle);
    for (k::Handle h : {m_events, m_control})
      if (h != k::kInvalidHandle)
        (void)k::closeHandle(h);
    m_bulk = m_events = m_control = k::kInvalidHandle;
    return rc;
  }

  uint32_t IoControl(ScsiCommandBlock* c, uint32_t, uint32_t* transferred) override {
    if (!c || c->transferLength > kMaxTransfer || (c->transferLength && !c->data))
      return err::kBadArgument;
    if (m_bulk == k::kInvalidHandle)
      return plat::err::kInvalidHandle;
    const uint8_t op = c->cdb[0];
    const auto value = [&](uint8_t low) { return uint16_t(op << 8 | low); };
    const bool read = c->direction == Direction::FromDevice;
    const std::span<uint8_t> data(c->data, c->transferLength);
    const uint8_t length3[3] = {c->cdb[6], c->cdb[7], c->cdb[8]};
    uint32_t moved = 0;
    uint32_t rc = 0;
    switch (shapeOf(op)) {
      case UsbShape::ZeroByte: {
        uint8_t zero = 0;
        rc = registers(read, value(c->cdb[2]), std::span<uint8_t>(&zero, 1));
        break;
      }
      case UsbShape::Buffer:
        rc = registers(read, value(op == 0x25 ? c->cdb[5] : c->cdb[2]), data);
        break;
      case UsbShape::ReadBulk: {
        uint8_t l[3] = {length3[0], length3[1], length3[2]};
        rc = registers(false, value(c->cdb[2]), l);
        if (rc == 0)
          rc = bulkRead(data, &moved);
        break;
      }
      case UsbShape::SendMaybeBulk: {
        const uint16_t v = value(uint8_t(((c->cdb[4] << 4) & 0xFF) | c->cdb[5]));
        if (c->cdb[1] == 1) {
          uint8_t l[3] = {length3[0], length3[1], length3[2]};
          rc = registers(false, v, l);
          if (rc == 0)
            rc = bulkWrite(data, &moved);
        } else {
          rc = registers(read, v, data);
        }
        break;
      }
      case UsbShape::WriteBulk: {
        uint8_t l[3] = {length3[0], length3[1], length3[2]};
        rc = registers(false, value(c->cdb[2]), l);
        if (rc == 0)
          rc = bulkWrite(data, &moved);
        break;
      }
      case UsbShape::EventWait:
        return startEventWait(data);
      case UsbShape::EventDone:
        return finishEventWait();
      case UsbShape::Unknown:
        return err::kUnknownCommand;
    }
    if (rc != 0)
      return rc;
    if (transferred && (shapeOf(op) == UsbShape::ReadBulk))
      *transferred = moved;
    return statusPhase(op);
  }

 private:
  // One control request of the protocol: the value, and the data read into or written from
  // `data`.
  uint32_t registers(bool read, uint16_t value, std::span<uint8_t> data) {
    if (data.size() > 0xFFFF)
      return err::kBadArgument;
    std::vector<uint8_t> image(io::regs::kSize + data.size(), 0);
    plat::storeLe16(&image[io::regs::kValue], value);
    plat::storeLe16(&image[io::regs::kLength], uint16_t(data.size()));
    plat::storeLe32(&image[io::regs::kDataAddress], uint32_t(io::regs::kSize));
    if (!read && !data.empty())
      std::memcpy(&image[io::regs::kSize], data.data(), data.size());
    uint32_t returned = 0;
    const k::Handle h = m_control != k::kInvalidHandle ? m_control : m_bulk;
    if (!k::deviceIoControlInPlace(h, read ? io::IOCTL_READ_REGISTERS : io::IOCTL_WRITE_REGISTERS, image,
                                   uint32_t(io::regs::kSize), &returned))
      return lastErrorOr(plat::err::kGenFailure);
    if (read && !data.empty())
      std::memcpy(data.data(), &image[io::regs::kSize], data.size());
    return 0;
  }

  uint32_t bulkRead(std::span<uint8_t> data, uint32_t* moved) {
    size_t at = 0;
    while (at < data.size()) {
      uint32_t n = 0;
      if (!k::readFile(m_bulk, data.subspan(at), &n))
        return lastErrorOr(plat::err::kGenFailure);
      if (n == 0 || n > data.size() - at)
        break;  // the device has no more, or claims more than there was room for
      at += n;
    }
    *moved = uint32_t(at);
    return 0;
  }

  uint32_t bulkWrite(std::span<const uint8_t> data, uint32_t* moved) {
    uint32_t n = 0;
    if (!data.empty() && !k::writeFile(m_bulk, data, &n))
      return lastErrorOr(plat::err::kGenFailure);
    *moved = n;
    return 0;
  }

  // The status of the operation; its sense data when the device has some.
  uint32_t statusPhase(uint8_t op) {
    uint8_t status[kStatusSize] = {};
    if (const uint32_t rc = registers(true, kStatusValue, status); rc != 0)
      return rc;
    if (status[0] != op)
      return err::kBadStatusReply;
    if (status[1] == 0 || op == 0x03)
      return 0;
    uint8_t sense[14] = {};
    if (const uint32_t rc = registers(true, kSenseValue, sense); rc != 0)
      return rc;
    if (const uint32_t rc = registers(true, kStatusValue, status); rc != 0)
      return rc;
    return senseCode(senseValue(sense));
  }

  // The button: the record holds the wait's event handle (offset 16) and takes the device's
  // 8-byte event record (offset 20) when the wait completes.
  uint32_t startEventWait(std::span<uint8_t> record) {
    if (record.size() < kButtonRecordSize)
      return err::kBadArgument;
    if (m_events == k::kInvalidHandle)
      return plat::err::kInvalidHandle;
    if (m_waiter)
      return 0;  // one wait at a time: the pending one serves
    m_waitStatus = 0;
    uint8_t* block = record.data();
    m_waiter = plat::createThread([this, block] {
      uint8_t event[io::regs::kEventSize] = {};
      uint32_t returned = 0;
      if (k::deviceIoControl(m_events, io::IOCTL_WAIT_ON_DEVICE_EVENT, nullptr, 0, event, sizeof event, &returned)) {
        std::memcpy(block + kButtonRecordFlag, event, std::min<size_t>(returned, sizeof event));
      } else {
        m_waitStatus = lastErrorOr(plat::err::kGenFailure);
      }
      const auto raw = reinterpret_cast<plat::RawHandle>(uintptr_t(plat::loadLe32(block + kButtonRecordEvent)));
      if (const plat::Handle done = plat::fromRaw(raw))
        (void)plat::setEvent(done);
      return m_waitStatus.load();
    });
    return m_waiter ? 0 : lastErrorOr(plat::err::kNotEnoughMemory);
  }

  uint32_t finishEventWait() {
    if (!m_waiter)
      return 0;
    (void)plat::waitForSingleObject(m_waiter, plat::kInfinite);
    m_waiter.close();
    return m_waitStatus;
  }

  k::Handle m_bulk = k::kInvalidHandle, m_events = k::kInvalidHandle, m_control = k::kInvalidHandle;
  plat::Handle m_waiter;
  std::atomic<uint32_t> m_waitStatus{0};
};

}  // namespace

std::unique_ptr<DeviceInterface> makeScsiTransport() {
  return std::unique_ptr<DeviceInterface>(new (std::nothrow) ScsiDeviceInterface);
}

std::unique_ptr<DeviceInterface> makeUsbTransport() {
  return std::unique_ptr<DeviceInterface>(new (std::nothrow) UsbDeviceInterface);
}

}  // namespace devintf
