// The USB device-interface driver stand-in: requests of user processes on one USB function.
#include "plat/usbif.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/win32.h"

namespace plat::usbif {

namespace {

namespace nt = kernel::ntstatus;

class UsbInterfaceDevice : public kernel::Device, public std::enable_shared_from_this<UsbInterfaceDevice> {
 public:
  explicit UsbInterfaceDevice(std::shared_ptr<UsbFunction> f) : m_function(std::move(f)) {}

  void listen() {
    std::weak_ptr<UsbInterfaceDevice> self = weak_from_this();
    m_function->setChangeListener([self] {
      if (auto d = self.lock())
        d->wake();
    });
  }

  uint32_t create(const kernel::Caller& caller) override {
    std::lock_guard lock(m_mutex);
    ++m_handles[caller.pid];
    return nt::kSuccess;
  }

  void close(const kernel::Caller& caller) override {
    {
      std::lock_guard lock(m_mutex);
      auto it = m_handles.find(caller.pid);
      if (it != m_handles.end() && --it->second == 0)
        m_handles.erase(it);
      ++m_closes;
    }
    m_cv.notify_all();
  }

  uint32_t deviceControl(const kernel::Caller& caller, kernel::IoRequest& r) override {
    const auto input = r.image.first(r.inputLength);
    switch (r.code) {
      case kIoctlGetDeviceId: {
        if (input.size() < 16 || r.output.empty())
          return nt::kInvalidParameter;
        if (!m_function->connected())
          return nt::kDeviceNotConnected;
        const auto id = m_function->deviceId();
        const size_t n = std::min<size_t>({id.size(), r.output.size(), kDeviceIdSize});
        std::memset(r.output.data(), 0, std::min<size_t>(r.output.size(), kDeviceIdSize));
        std::memcpy(r.output.data(), id.data(), n);
        r.returned = static_cast<uint32_t>(n);
        return nt::kSuccess;
      }
      case kIoctlWrite: {
        if (r.output.size() < 4)
          return nt::kInvalidParameter;
        if (!m_function->connected())
          return nt::kDeviceNotConnected;
        const uint32_t n = static_cast<uint32_t>(m_function->write(input));
        storeLe32(r.output, 0, n);
        r.returned = 4;
        return nt::kSuccess;
      }
      case kIoctlRead:
        if (!m_function->connected())
          return nt::kDeviceNotConnected;
        r.returned = static_cast<uint32_t>(m_function->read(r.output));
        return nt::kSuccess;
      case kIoctlWaitOnDeviceEvent: {
        uint32_t slice = kInfinite;
        if (input.size() >= 4)
          slice = loadLe32(input, 0);
        return waitForEvent(caller, r, slice);
      }
      default:
        return nt::kInvalidDeviceRequest;
    }
  }

 private:
  void wake() {
    {
      std::lock_guard lock(m_mutex);
      ++m_changes;
    }
    m_cv.notify_all();
  }

  uint32_t waitForEvent(const kernel::Caller& caller, kernel::IoRequest& r, uint32_t slice) {
    std::unique_lock lock(m_mutex);
    const uint64_t closesAtStart = m_closes;
    for (;;) {
      if (!m_function->connected())
        return nt::kDeviceNotConnected;
      if (auto record = m_function->takeEvent()) {
        const size_t n = std::min<size_t>(record->size(), r.output.size());
        std::memcpy(r.output.data(), record->data(), n);
        r.returned = static_cast<uint32_t>(n);
        return nt::kSuccess;
      }
      if (m_closes != closesAtStart && m_handles.find(caller.pid) == m_handles.end())
        return nt::kFileClosed;
      const uint64_t seen = m_changes, closes = m_closes;
      const bool woke =
          Clock::instance().waitFor(m_cv, lock, slice, [&] { return m_changes != seen || m_closes != closes; });
      if (!woke) {
        r.returned = 0;  // nothing yet
        return nt::kSuccess;
      }
    }
  }

  std::shared_ptr<UsbFunction> m_function;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::map<pid_t, unsigned> m_handles;  // open handles per process
  uint64_t m_changes = 0;
  uint64_t m_closes = 0;
};

}  // namespace

std::shared_ptr<kernel::Device> makeUsbInterfaceDevice(std::shared_ptr<UsbFunction> function) {
  auto d = std::make_shared<UsbInterfaceDevice>(std::move(function));
  d->listen();
  return d;
}

std::array<uint8_t, 16> deviceIdRequestInput(uint32_t outputSize) {
  std::array<uint8_t, 16> in{};
  storeLe32(in, 4, outputSize);
  return in;
}

bool writeFile(kernel::Handle h, std::span<const uint8_t> bytes, uint32_t* written) {
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  std::array<uint8_t, 4> taken{};
  uint32_t n = 0;
  const bool ok = kernel::deviceIoControl(h, kIoctlWrite, copy.data(), static_cast<uint32_t>(copy.size()), taken.data(),
                                          taken.size(), &n);
  if (written)
    *written = ok && n == 4 ? loadLe32(taken, 0) : 0;
  return ok;
}

bool readFile(kernel::Handle h, std::span<uint8_t> out, uint32_t* read) {
  uint32_t n = 0;
  const bool ok = kernel::deviceIoControl(h, kIoctlRead, nullptr, 0, out.data(), static_cast<uint32_t>(out.size()), &n);
  if (read)
    *read = ok ? n : 0;
  return ok;
}

}  // namespace plat::usbif
