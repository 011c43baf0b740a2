// A device of the machine's kernel as user mode reaches it: CreateFile's numbers, the one owner
// of an open device, and one port request block submitted to the parallel-port driver.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "plat/kernel.h"
#include "prbwire.h"

namespace deviceio {

// CreateFile's numbers as the callers pass them.
inline constexpr uint32_t kGenericRead = 0x80000000;
inline constexpr uint32_t kGenericWrite = 0x40000000;
inline constexpr uint32_t kShareRead = 1;
inline constexpr uint32_t kShareWrite = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kFlagOverlapped = 0x40000000;

// An open device, closed when the owner goes (or on close()).
class DeviceFile {
 public:
  // Opens the existing device `name` ("\\.\QRVPAR.SYS", a device path) with the access, sharing
  // and flags given; test with operator bool.
  DeviceFile(std::string_view name, uint32_t access, uint32_t share, uint32_t flags)
      : m_h(plat::kernel::createFile(name, access, share, kOpenExisting, flags)) {}
  ~DeviceFile() { close(); }
  DeviceFile(DeviceFile&& other) noexcept : m_h(std::exchange(other.m_h, plat::kernel::kInvalidHandle)) {}
  DeviceFile& operator=(DeviceFile&&) = delete;
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;

  explicit operator bool() const { return m_h != plat::kernel::kInvalidHandle; }
  plat::kernel::Handle get() const { return m_h; }
  void close() {
    if (m_h != plat::kernel::kInvalidHandle)
      plat::kernel::closeHandle(m_h);
    m_h = plat::kernel::kInvalidHandle;
  }

 private:
  plat::kernel::Handle m_h;
};

// Sends the block's request image with the request code, waits for its completion (which comes
// inside the call) and takes the results back into prb and its buffers. False when the request
// could not be issued or completed.
inline bool submitPrb(const DeviceFile& driver, uint32_t code, prbwire::Prb& prb) {
  auto request = prbwire::encode(prb);
  if (!request)
    return false;
  uint32_t returned = 0;
  if (!plat::kernel::deviceIoControlInPlace(driver.get(), code, request->image, request->prbLength, &returned))
    return false;
  return prbwire::complete(prb, request->image) == prbwire::CompleteResult::Ok;
}

}  // namespace deviceio
