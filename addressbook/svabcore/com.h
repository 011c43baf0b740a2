// Reference counting in the COM manner for the core's objects: a new object starts with one
// reference held by its creator and deletes itself at its last Release.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "plat/mapi.h"

namespace svab {
using namespace plat::mapi;

template <class Interface>
class ComObject : public Interface {
 public:
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    uint32_t left = --m_refs;
    if (left == 0)
      delete this;
    return left;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  std::atomic<uint32_t> m_refs{1};
};

// A core object of a property interface: every property method answers MAPI_E_NO_SUPPORT until
// the object overrides it.
template <class Interface>
class NoPropsObject : public ComObject<Interface> {
 public:
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SaveChanges(uint32_t) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetProps(SPropTagArray*, uint32_t, uint32_t*, SPropValue**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetPropList(uint32_t, SPropTagArray**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT OpenProperty(uint32_t, const IID*, uint32_t, uint32_t, IUnknown**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SetProps(uint32_t, SPropValue*, SPropProblemArray**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT DeleteProps(SPropTagArray*, SPropProblemArray**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT CopyTo(uint32_t, const IID*, SPropTagArray*, UIParam, IMAPIProgress*, const IID*, void*, uint32_t,
                 SPropProblemArray**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT CopyProps(SPropTagArray*, UIParam, IMAPIProgress*, const IID*, void*, uint32_t,
                    SPropProblemArray**) override {
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT GetNamesFromIDs(SPropTagArray**, GUID*, uint32_t, uint32_t*, void***) override { return MAPI_E_NO_SUPPORT; }
  HRESULT GetIDsFromNames(uint32_t, void**, uint32_t, SPropTagArray**) override { return MAPI_E_NO_SUPPORT; }
};

// An owned interface reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : m_p(p) {}  // takes over one reference
  Ref(const Ref& o) : m_p(o.m_p) {
    if (m_p)
      m_p->AddRef();
  }
  Ref(Ref&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (m_p)
      std::exchange(m_p, nullptr)->Release();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  T* release() { return std::exchange(m_p, nullptr); }
  T** put() {
    reset();
    return &m_p;
  }
  // A new reference for a caller.
  T* share() const {
    if (m_p)
      m_p->AddRef();
    return m_p;
  }

 private:
  T* m_p = nullptr;
};

}  // namespace svab
