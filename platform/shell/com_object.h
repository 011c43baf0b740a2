// The IUnknown of the shell's own objects that have one interface: a reference count and a
// QueryInterface that answers that interface and IUnknown.
#pragma once

#include <atomic>
#include <cstdint>

#include "plat/com.h"

namespace plat::shell {

// Self derives from OneInterface<Self, Interface, kIid>; the last Release deletes it.
template <class Self, class Interface, const com::IID& kIid>
class OneInterface : public Interface {
 public:
  com::HRESULT QueryInterface(const com::IID& iid, void** out) override {
    if (!out)
      return com::E_POINTER;
    *out = nullptr;
    if (!(iid == com::IID_IUnknown) && !(iid == kIid))
      return com::E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return com::S_OK;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    const uint32_t left = --m_refs;
    if (left == 0)
      delete static_cast<Self*>(this);
    return left;
  }

 private:
  std::atomic<uint32_t> m_refs{1};
};

}  // namespace plat::shell
