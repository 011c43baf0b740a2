// The support object an address-book provider is opened with, as a test or a benchmark plays it:
// the provider's set-up calls (the last error, the memory routines, its UID) succeed and do
// nothing; the copies and the reserved slots answer MAPI_E_NO_SUPPORT. `Base` is the interface,
// or a class deriving from it that counts the references. The user has the core's include folder.
#pragma once

#include "svabcore.h"

namespace svtest::ab {

template <class Base = svab::IUABSupport>
class QuietSupport : public Base {
 public:
  using HRESULT = svab::HRESULT;
  HRESULT GetLastError(HRESULT, uint32_t, svab::MAPIERROR**) override { return svab::S_OK; }
  HRESULT GetMemAllocRoutines(svab::AllocateBufferFn*, svab::AllocateMoreFn*, svab::FreeBufferFn*) override {
    return svab::S_OK;
  }
  HRESULT SetProviderUID(const svab::MAPIUID*, uint32_t) override { return svab::S_OK; }
  HRESULT Reserved6(void*, void*, void*, void*, void*, void*) override { return svab::MAPI_E_NO_SUPPORT; }
  HRESULT DoCopyTo(const svab::IID*, void*, uint32_t, const svab::IID*, svab::SPropTagArray*, svab::UIParam,
                   svab::IMAPIProgress*, const svab::IID*, void*, uint32_t, svab::SPropProblemArray**) override {
    return svab::MAPI_E_NO_SUPPORT;
  }
  HRESULT DoCopyProps(const svab::IID*, void*, svab::SPropTagArray*, svab::UIParam, svab::IMAPIProgress*,
                      const svab::IID*, void*, uint32_t, svab::SPropProblemArray**) override {
    return svab::MAPI_E_NO_SUPPORT;
  }
  HRESULT Reserved9(void*, void*, void*) override { return svab::MAPI_E_NO_SUPPORT; }
};

}  // namespace svtest::ab
