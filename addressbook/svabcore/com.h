// Reference counting in the COM manner for the core's objects: a new object starts with one
// reference held by its creator and deletes itself at its last Release.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "plat/mapi.h"
#include "svabprov.h"

namespace svab {
using namespace plat::mapi;

template <class Interface>
using ComObject = svabprov::RefCounted<Interface>;

// The QueryInterface of a core object: it answers IUnknown and the interfaces listed, each with
// `self` and one more reference.
template <class Interface>
HRESULT answerInterface(Interface* self, const IID& iid, std::initializer_list<const IID*> answered, void** out) {
  if (!out)
    return E_INVALIDARG;
  *out = nullptr;
  if (!(iid == IID_IUnknown) && std::none_of(answered.begin(), answered.end(), [&](const IID* a) { return iid == *a; }))
    return E_NOINTERFACE;
  self->AddRef();
  *out = self;
  return S_OK;
}

// A core object of a property interface: every property method answers MAPI_E_NO_SUPPORT until
// the object overrides it.
template <class Interface>
class NoPropsObject : public UnsupportedProps<ComObject<Interface>> {};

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
