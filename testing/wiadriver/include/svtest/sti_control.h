// The still-image service's device control as a driver's test hands it to the driver: it names
// the device's port and takes the error log; every other call answers E_NOTIMPL. AddRef and
// Release count, and the object is the test's own (never deleted by a release).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "plat/sti.h"

namespace svtest {

class StiControl final : public plat::sti::IStiDeviceControl {
 public:
  using HRESULT = plat::com::HRESULT;

  explicit StiControl(std::u16string port) : m_port(std::move(port)) {}

  HRESULT QueryInterface(const plat::com::IID&, void**) override { return plat::com::E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT Initialize(uint32_t, uint32_t, const char16_t*, uint32_t) override { return plat::com::S_OK; }
  HRESULT RawReadData(void*, uint32_t*, void*) override { return plat::com::E_NOTIMPL; }
  HRESULT RawWriteData(const void*, uint32_t, void*) override { return plat::com::E_NOTIMPL; }
  HRESULT RawReadCommand(void*, uint32_t*, void*) override { return plat::com::E_NOTIMPL; }
  HRESULT RawWriteCommand(const void*, uint32_t, void*) override { return plat::com::E_NOTIMPL; }
  HRESULT RawDeviceControl(uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override {
    return plat::com::E_NOTIMPL;
  }
  HRESULT GetLastError(uint32_t*) override { return plat::com::E_NOTIMPL; }
  // The port with its terminator; E_INVALIDARG when `size` leaves no room for both.
  HRESULT GetMyDevicePortName(char16_t* name, uint32_t size) override {
    if (size <= m_port.size())
      return plat::com::E_INVALIDARG;
    std::copy(m_port.begin(), m_port.end(), name);
    name[m_port.size()] = 0;
    return plat::com::S_OK;
  }
  HRESULT GetMyDeviceHandle(plat::sti::HANDLE*) override { return plat::com::E_NOTIMPL; }
  HRESULT GetMyDeviceOpenMode(uint32_t*) override { return plat::com::E_NOTIMPL; }
  HRESULT WriteToErrorLog(uint32_t, const char16_t*, HRESULT) override { return plat::com::S_OK; }

  uint32_t refs = 1;

 private:
  std::u16string m_port;
};

}  // namespace svtest
