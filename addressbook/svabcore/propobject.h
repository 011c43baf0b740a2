// The property object: a property store behind the IMAPIProp operations, with a "modified" flag
// and a lock. Objects that expose an IMAPIProp-derived interface hold one and map their slots
// onto it.
#pragma once

#include <mutex>

#include "store.h"

namespace svab {

class PropObject {
 public:
  virtual ~PropObject() = default;

  HRESULT getProps(SPropTagArray* tags, uint32_t flags, uint32_t* count, SPropValue** values);
  HRESULT getPropList(uint32_t flags, SPropTagArray** out);
  HRESULT setProps(uint32_t count, SPropValue* values, SPropProblemArray** problems);
  HRESULT deleteProps(SPropTagArray* tags, SPropProblemArray** problems);
  HRESULT saveChangesBase() {
    std::lock_guard lock(m_lock);
    m_modified = false;
    return S_OK;
  }

  // PT_OBJECT is refused, computed identifiers give MAPI_E_COMPUTED.
  virtual HRESULT checkWritable(uint32_t tag);
  virtual HRESULT validateValue(const SPropValue&) { return S_OK; }

  PropertyStore& store() { return m_store; }
  std::recursive_mutex& lock() { return m_lock; }
  bool modified() const { return m_modified; }

 protected:
  PropertyStore m_store;
  bool m_modified = false;
  std::recursive_mutex m_lock;
};

}  // namespace svab
