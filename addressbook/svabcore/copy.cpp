// The copy helper.
#include "copy.h"

#include "com.h"
#include "props.h"

namespace svab {
namespace {

enum class Kind { Unknown = 0, Prop = 1, ProfSect = 2, MailUser = 3, Container = 4, DistList = 5, ABContainer = 6 };

Kind classify(const IID& iid) {
  if (iid == IID_IMAPIProp)
    return Kind::Prop;
  if (iid == IID_IProfSect)
    return Kind::ProfSect;
  if (iid == IID_IMailUser)
    return Kind::MailUser;
  if (iid == IID_IMAPIContainer)
    return Kind::Container;
  if (iid == IID_IDistList)
    return Kind::DistList;
  if (iid == IID_IABContainer)
    return Kind::ABContainer;
  return Kind::Unknown;
}

HRESULT entryIdOf(IMAPIProp* object, Buffer<SPropValue>& out) {
  SPropTagArray tag{1, {PR_ENTRYID}};
  uint32_t count = 0;
  SPropValue* values = nullptr;
  HRESULT h = object->GetProps(&tag, 0, &count, &values);
  out.reset(values);
  if (failed(h))
    return h;
  if (count != 1 || values[0].ulPropTag != PR_ENTRYID)
    return MAPI_E_NOT_FOUND;
  return S_OK;
}

}  // namespace

HRESULT propertyCopy(SPropTagArray* tags, IMAPIProp* source, IMAPIProp* destination, uint32_t flags,
                     SPropProblemArray** problems) {
  uint32_t count = 0;
  SPropValue* values = nullptr;
  HRESULT h = source->GetProps(tags, 0, &count, &values);
  Buffer<SPropValue> owned(values);
  if (failed(h))
    return h;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = propType(values[i].ulPropTag);
    if (type == PT_ERROR || type == PT_OBJECT || type == PT_BINARY || type == PT_MV_BINARY)
      values[i].ulPropTag = PR_NULL;
  }
  if (flags & MAPI_NOREPLACE) {
    uint32_t have = 0;
    SPropValue* existing = nullptr;
    h = destination->GetProps(tags, 0, &have, &existing);
    Buffer<SPropValue> ownedExisting(existing);
    if (failed(h))
      return h;
    if (have != count)
      return E_FAIL;
    for (uint32_t i = 0; i < count; ++i)
      if (propType(existing[i].ulPropTag) != PT_ERROR)
        values[i].ulPropTag = PR_NULL;
  }
  return destination->SetProps(count, values, problems);
}

HRESULT doCopyProps(const IID* sourceIid, void* source, SPropTagArray* tags, const IID* destinationIid,
                    void* destination, uint32_t flags, SPropProblemArray** problems) {
  if (!sourceIid || !source || !destinationIid || !destination || !tags)
    return E_INVALIDARG;
  const Kind from = classify(*sourceIid);
  const Kind to = classify(*destinationIid);
  if (from == Kind::Unknown || to == Kind::Unknown)
    return E_NOINTERFACE;
  Ref<IMAPIProp> src, dst;
  if (HRESULT h = static_cast<IUnknown*>(source)->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(src.put()));
      failed(h))
    return h;
  if (HRESULT h =
          static_cast<IUnknown*>(destination)->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(dst.put()));
      failed(h))
    return h;
  Buffer<SPropValue> srcId, dstId;
  if (HRESULT h = entryIdOf(src.get(), srcId); failed(h))
    return h;
  if (HRESULT h = entryIdOf(dst.get(), dstId); failed(h))
    return h;
  if (binaryEqual(srcId->Value.bin, dstId->Value.bin))
    return E_ACCESSDENIED;
  switch (to) {
    case Kind::Prop:
    case Kind::ProfSect:
    case Kind::MailUser:
      return propertyCopy(tags, src.get(), dst.get(), flags, problems);
    case Kind::ABContainer:
    case Kind::DistList: {
      const bool contents = tagArrayContains(tags, PR_CONTAINER_CONTENTS) ||
                            (to == Kind::ABContainer && tagArrayContains(tags, PR_CONTAINER_HIERARCHY));
      if (!contents)
        return propertyCopy(tags, src.get(), dst.get(), flags, problems);
      // Copying the contents of one container into another is not offered by this build.
      return MAPI_E_NO_SUPPORT;
    }
    case Kind::Container:
    case Kind::Unknown:
      return MAPI_E_NO_SUPPORT;
  }
  return MAPI_E_NO_SUPPORT;
}

HRESULT doCopyTo(const IID* sourceIid, void* source, SPropTagArray* excluded, const IID* destinationIid,
                 void* destination, uint32_t flags, SPropProblemArray** problems) {
  if (!sourceIid || !source || !destinationIid || !destination)
    return E_INVALIDARG;
  Ref<IMAPIProp> src;
  if (HRESULT h = static_cast<IUnknown*>(source)->QueryInterface(IID_IMAPIProp, reinterpret_cast<void**>(src.put()));
      failed(h))
    return h;
  SPropTagArray* all = nullptr;
  if (HRESULT h = src->GetPropList(flags & MAPI_UNICODE, &all); failed(h))
    return h;
  Buffer<SPropTagArray> owned(all);
  excludeTags(all, excluded);
  return doCopyProps(sourceIid, source, all, destinationIid, destination, flags, problems);
}

}  // namespace svab
