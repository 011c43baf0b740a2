// The property object's operations.
#include "propobject.h"

#include <vector>

#include "props.h"

namespace svab {

// Decides by the identifier alone, after refusing PT_OBJECT: 0x0FFF0102 has the identifier 0x0FFF
// and is refused, whatever its type. Being virtual, it lets a derived object change the rule that
// setProps applies.
HRESULT PropObject::checkWritable(uint32_t tag) {
  if (propType(tag) == PT_OBJECT)
    return E_ACCESSDENIED;
  switch (propId(tag)) {
    case 0x0FF4:
    case 0x0FF6:
    case 0x0FF7:
    case 0x0FFE:
    case 0x0FFF:
    case 0x300B:
    case 0x3600:
    case 0x3615:
    case 0x3900:
      return MAPI_E_COMPUTED;
    default:
      return S_OK;
  }
}

// Returns one entry per requested tag in the same order. A missing property becomes a PT_ERROR
// entry and the result MAPI_W_ERRORS_RETURNED, which still delivers the array. A null tag list
// asks for everything, while an empty one is refused.
HRESULT PropObject::getProps(SPropTagArray* tags, uint32_t flags, uint32_t* count, SPropValue** values) {
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  if (!count || !values)
    return E_INVALIDARG;
  *count = 0;
  *values = nullptr;
  // The pointers gathered below lead into the store, so the lock has to be held until copyPacked
  // has copied them.
  std::lock_guard lock(m_lock);
  if (!tags)
    return m_store.copyAll(count, values);
  if (tags->cValues == 0)
    return E_INVALIDARG;
  std::vector<const SPropValue*> present(tags->cValues);
  for (uint32_t i = 0; i < tags->cValues; ++i)
    present[i] = tags->aulPropTag[i] == PR_NULL ? nullptr : m_store.value(tags->aulPropTag[i]);
  SPropValue* out = nullptr;
  if (HRESULT h = copyPacked(present, &out); failed(h))
    return h;
  HRESULT result = S_OK;
  for (uint32_t i = 0; i < tags->cValues; ++i)
    if (!present[i]) {
      // copyPacked does not fill entries with a null source, so they are completed here. PR_NULL
      // only holds a place and does not turn the result into a warning.
      if (tags->aulPropTag[i] == PR_NULL)
        out[i].ulPropTag = PR_NULL;
      else
        result = setNotFound(out[i], tags->aulPropTag[i]);
    }
  *count = tags->cValues;
  *values = out;
  return result;
}

HRESULT PropObject::getPropList(uint32_t flags, SPropTagArray** out) {
  if (flags & MAPI_UNICODE)
    return MAPI_E_BAD_CHARWIDTH;
  if (!out)
    return E_INVALIDARG;
  std::lock_guard lock(m_lock);
  // Size and contents are read under one lock, so the array fits exactly.
  SPropTagArray* tags = nullptr;
  if (HRESULT h = allocate(sizeOfTagArray(static_cast<uint32_t>(m_store.size())), &tags); failed(h))
    return h;
  tags->cValues = static_cast<uint32_t>(m_store.size());
  for (size_t i = 0; i < m_store.size(); ++i)
    tags->aulPropTag[i] = m_store.at(i).value->ulPropTag;
  *out = tags;
  return S_OK;
}

// Takes each value on its own: a refused one is listed in the problems and the rest are still set.
// S_OK therefore does not mean that all were stored; callers must look at the problem array.
HRESULT PropObject::setProps(uint32_t count, SPropValue* values, SPropProblemArray** problems) {
  if (count && !values)
    return E_INVALIDARG;
  Buffer<SPropProblemArray> found;
  if (problems) {
    *problems = nullptr;
    SPropProblemArray* p = nullptr;
    // Room for a problem with every value is allocated before the first change, so reporting
    // cannot run out of memory half-way.
    if (HRESULT h = allocate(sizeOfProblemArray(count), &p); failed(h))
      return E_OUTOFMEMORY;
    found.reset(p);
  }
  std::lock_guard lock(m_lock);
  for (uint32_t i = 0; i < count; ++i) {
    const SPropValue& v = values[i];
    // Skipped without a problem, so an array from getProps can be passed back with its not-found
    // entries.
    if (v.ulPropTag == PR_NULL || propType(v.ulPropTag) == PT_ERROR)
      continue;
    HRESULT h = checkWritable(v.ulPropTag);
    if (!failed(h))
      h = validateValue(v);
    if (!failed(h))
      h = m_store.set(v);
    if (failed(h))
      appendProblem(found.get(), i, v.ulPropTag, h);
  }
  m_modified = true;
  // An empty list is not handed out: the caller's pointer stays null and the buffer is freed with
  // its owner.
  if (found && found->cProblem)
    *problems = found.release();
  return S_OK;
}

HRESULT PropObject::deleteProps(SPropTagArray* tags, SPropProblemArray** problems) {
  if (!tags)
    return E_INVALIDARG;
  Buffer<SPropProblemArray> found;
  if (problems) {
    *problems = nullptr;
    SPropProblemArray* p = nullptr;
    if (HRESULT h = allocate(sizeOfProblemArray(tags->cValues), &p); failed(h))
      return E_OUTOFMEMORY;
    found.reset(p);
  }
  std::lock_guard lock(m_lock);
  // Whatever status the store gives, the caller sees MAPI_E_NOT_FOUND with the tag's position in
  // the request.
  for (uint32_t i = 0; i < tags->cValues; ++i)
    if (failed(m_store.remove(tags->aulPropTag[i])))
      appendProblem(found.get(), i, tags->aulPropTag[i], MAPI_E_NOT_FOUND);
  m_modified = true;
  if (found && found->cProblem)
    *problems = found.release();
  return S_OK;
}

}  // namespace svab
