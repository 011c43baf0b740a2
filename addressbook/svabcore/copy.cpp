// The copy helper.
#include "copy.h"

#include <utility>
#include <vector>

#include "com.h"
#include "props.h"
#include "table.h"

namespace svab {
namespace {

// Copies properties, and on request the members of a container, from one object to another.
// doCopyTo turns the source's property list, less the excluded tags, into a call of doCopyProps,
// which picks the way by the destination's interface: plain properties go through propertyCopy,
// contents through copyContents. copyContents and copyMembers call each other for nested lists and
// share one IdMap, so that an entry met twice is linked instead of copied and a list inside itself
// is noticed.
enum class Kind { Unknown = 0, Prop = 1, ProfSect = 2, MailUser = 3, Container = 4, DistList = 5, ABContainer = 6 };

// Compares the identifier itself and does not ask an object what it supports; one that is not in
// the table gives Unknown, which doCopyProps refuses.
Kind classify(const IID& iid) {
  const std::pair<const IID*, Kind> kinds[] = {
      {&IID_IMAPIProp, Kind::Prop},           {&IID_IProfSect, Kind::ProfSect}, {&IID_IMailUser, Kind::MailUser},
      {&IID_IMAPIContainer, Kind::Container}, {&IID_IDistList, Kind::DistList}, {&IID_IABContainer, Kind::ABContainer}};
  for (const auto& [known, kind] : kinds)
    if (iid == *known)
      return kind;
  return Kind::Unknown;
}

// An object's values of `tags` into `out`; the failure of GetProps.
HRESULT ownedProps(IMAPIProp* object, SPropTagArray* tags, uint32_t& count, Buffer<SPropValue>& out) {
  SPropValue* values = nullptr;
  const HRESULT h = object->GetProps(tags, 0, &count, &values);
  // Ownership is taken before the caller looks at the result, so an array returned along with a
  // failure is freed too.
  out.reset(values);
  return h;
}

// GetProps can succeed and still put an error tag in place of the value, so the tag is checked and
// a missing identifier becomes MAPI_E_NOT_FOUND.
HRESULT entryIdOf(IMAPIProp* object, Buffer<SPropValue>& out) {
  SPropTagArray tag{1, {PR_ENTRYID}};
  uint32_t count = 0;
  if (HRESULT h = ownedProps(object, &tag, count, out); failed(h))
    return h;
  if (count != 1 || out.get()[0].ulPropTag != PR_ENTRYID)
    return MAPI_E_NOT_FOUND;
  return S_OK;
}

using Id = std::vector<uint8_t>;

// The identifiers met while copying contents: a source entry and the entry made for it (empty
// while a list is still being copied, so that a list met again inside itself is a cycle).
struct IdMap {
  std::vector<std::pair<Id, Id>> pairs;
  // The pointer is good until pairs grows, since the vector may then move its elements.
  std::pair<Id, Id>* find(const Id& id) {
    for (auto& p : pairs)
      if (p.first == id)
        return &p;
    return nullptr;
  }
};

Id idOf(const SBinary& b) { return Id(b.lpb, b.lpb + b.cb); }

// Identifiers of the templates new entries are made from; while one is empty, copyMembers skips
// members of that kind.
struct Templates {
  Id mailUser;
  Id list;
};

// Asks the destination for both default templates at once. If the mail user template is there the
// answer is final, with list left empty when that one is missing; otherwise the table of templates
// is searched.
HRESULT findTemplates(IABContainer* destination, Templates& out) {
  SPropTagArray* tags = nullptr;
  const uint32_t wanted[] = {PR_DEF_CREATE_MAILUSER, PR_DEF_CREATE_DL};
  if (HRESULT h = makeTagArray(wanted, &tags); failed(h))
    return h;
  Buffer<SPropTagArray> ownedTags(tags);
  uint32_t count = 0;
  Buffer<SPropValue> owned;
  if (HRESULT h = ownedProps(destination, tags, count, owned); failed(h))
    return h;
  const SPropValue* values = owned.get();
  if (count == 2 && values[0].ulPropTag == PR_DEF_CREATE_MAILUSER) {
    out.mailUser = idOf(values[0].Value.bin);
    if (values[1].ulPropTag == PR_DEF_CREATE_DL)
      out.list = idOf(values[1].Value.bin);
    return S_OK;
  }
  IUnknown* object = nullptr;
  if (HRESULT t = destination->OpenProperty(PR_CREATE_TEMPLATES, &IID_IMAPITable, 0, 0, &object); failed(t))
    return t;
  Ref<IMAPITable> table(static_cast<IMAPITable*>(object));
  const uint32_t cols[] = {PR_ADDRTYPE, PR_DISPLAY_TYPE, PR_ENTRYID};
  return eachRowOf(table.get(), cols, [&](Buffer<SPropValue> row, uint32_t n) -> HRESULT {
    const SPropValue* v = row.get();
    if (n < 3 || v[1].ulPropTag != PR_DISPLAY_TYPE || v[2].ulPropTag != PR_ENTRYID)
      return S_OK;
    // The last row of type 0 wins for mail users, but the first of type 1 or 5 wins for lists:
    // rows of types 5, 1, 0 give list from the first and mailUser from the third.
    if (v[1].Value.l == 0)
      out.mailUser = idOf(v[2].Value.bin);
    else if ((v[1].Value.l == 1 || v[1].Value.l == 5) && out.list.empty())
      out.list = idOf(v[2].Value.bin);
    return S_OK;
  });
}

// Makes a new entry in the destination from a template, copies the member's properties into it
// and saves it; the new entry's identifier comes back.
HRESULT copyEntry(IABContainer* source, const Id& member, IABContainer* destination, const Id& templateId,
                  uint32_t flags, Id& made, Ref<IABContainer>* fromOut, Ref<IMAPIProp>* toOut) {
  uint32_t type = 0;
  IUnknown* object = nullptr;
  Id id = member;
  if (HRESULT h = source->OpenEntry(static_cast<uint32_t>(id.size()), reinterpret_cast<ENTRYID*>(id.data()), nullptr, 0,
                                    &type, &object);
      failed(h))
    return h;
  Ref<IABContainer> from(static_cast<IABContainer*>(object));
  Id tpl = templateId;
  IMAPIProp* created = nullptr;
  if (HRESULT h = destination->CreateEntry(static_cast<uint32_t>(tpl.size()), reinterpret_cast<ENTRYID*>(tpl.data()), 0,
                                           &created);
      failed(h))
    return h;
  Ref<IMAPIProp> to(created);
  if (HRESULT h = propertyCopy(nullptr, from.get(), to.get(), flags, nullptr); failed(h))
    return h;
  // The save comes before the identifier is read, since a MAPI object may have none until then.
  // KEEP_OPEN_READWRITE leaves the entry open, so a list can still receive its members.
  if (HRESULT h = to->SaveChanges(KEEP_OPEN_READWRITE); failed(h))
    return h;
  Buffer<SPropValue> newId;
  if (HRESULT h = entryIdOf(to.get(), newId); failed(h))
    return h;
  made = idOf(newId->Value.bin);
  if (fromOut)
    *fromOut = std::move(from);
  if (toOut)
    *toOut = std::move(to);
  return S_OK;
}

// Puts an entry that was already copied into this destination by its id instead of making a second
// one.
HRESULT linkEntry(IABContainer* destination, const Id& id, uint32_t) {
  Id bytes = id;
  SBinary bin{static_cast<uint32_t>(bytes.size()), bytes.data()};
  ENTRYLIST list{1, &bin};
  return destination->CopyEntries(&list, 0, nullptr, 1);
}

HRESULT copyContents(SPropTagArray* tags, IABContainer* source, IABContainer* destination, uint32_t flags, IdMap& map);

// Copies each member not yet in map and then notes its source and new ids there. Rows of other
// object types, and members whose template is empty, are passed over without an error. If person P
// stands in a nested list and also beside it, the first meeting copies P and the second links that
// copy.
HRESULT copyMembers(IABContainer* source, IABContainer* destination, uint32_t flags, const Templates& templates,
                    IdMap& map) {
  IMAPITable* contents = nullptr;
  if (HRESULT h = source->GetContentsTable(0, &contents); failed(h))
    return h;
  Ref<IMAPITable> table(contents);
  const uint32_t cols[] = {PR_OBJECT_TYPE, PR_ENTRYID};
  return eachRowOf(table.get(), cols, [&](Buffer<SPropValue> row, uint32_t n) -> HRESULT {
    const SPropValue* v = row.get();
    if (n < 2 || v[0].ulPropTag != PR_OBJECT_TYPE || v[1].ulPropTag != PR_ENTRYID)
      return S_OK;
    const Id member = idOf(v[1].Value.bin);
    const bool list = v[0].Value.l == static_cast<int32_t>(MAPI_DISTLIST);
    const Id& templateId = list ? templates.list : templates.mailUser;
    if ((!list && v[0].Value.l != static_cast<int32_t>(MAPI_MAILUSER)) || templateId.empty())
      return S_OK;
    if (auto* known = map.find(member)) {
      if (!known->second.empty())
        return linkEntry(destination, known->second, flags);
      return list ? MAPI_E_FOLDER_CYCLE : S_OK;
    }
    if (!list) {
      Id made;
      if (HRESULT h = copyEntry(source, member, destination, templateId, flags, made, nullptr, nullptr); failed(h))
        return h;
      map.pairs.emplace_back(member, std::move(made));
      return S_OK;
    }
    // The pair must exist before the members are copied. With list A holding B and B holding A,
    // the inner A finds this empty partner and ends with MAPI_E_FOLDER_CYCLE; without it the
    // copying would go round endlessly.
    map.pairs.emplace_back(member, Id{});
    Ref<IABContainer> fromList;
    Ref<IMAPIProp> toList;
    Id made;
    if (HRESULT h = copyEntry(source, member, destination, templateId, flags, made, &fromList, &toList); failed(h))
      return h;
    // The new list's own members follow, with the same map, so that a list inside itself is a cycle.
    SPropTagArray only{1, {PR_CONTAINER_CONTENTS}};
    if (HRESULT h = copyContents(&only, fromList.get(), static_cast<IABContainer*>(toList.get()), flags, map);
        failed(h))
      return h;
    // Looked up again because the nested copy may have added pairs and moved the vector. From here
    // on, another meeting with this list links to the finished copy.
    map.find(member)->second = std::move(made);
    return S_OK;
  });
}

// Copies the plain properties first, then the members if PR_CONTAINER_CONTENTS was asked for. A
// failure of copyableTags just skips the property step, while a failed propertyCopy ends the work.
HRESULT copyContents(SPropTagArray* tags, IABContainer* source, IABContainer* destination, uint32_t flags, IdMap& map) {
  SPropTagArray* copyable = nullptr;
  HRESULT h = copyableTags(tags, &copyable);
  Buffer<SPropTagArray> owned(copyable);
  if (!failed(h))
    if (h = propertyCopy(copyable, source, destination, flags, nullptr); failed(h))
      return h;
  if (!tagArrayContains(tags, PR_CONTAINER_CONTENTS))
    return S_OK;
  Templates templates;
  if (h = findTemplates(destination, templates); failed(h))
    return h;
  return copyMembers(source, destination, flags, templates, map);
}

}  // namespace

// Reads the values in one call and writes them in one SetProps. Those not to be carried over are
// renamed to PR_NULL, which SetProps passes over by MAPI convention, instead of being removed, so
// that positions stay the same for the comparison below.
HRESULT propertyCopy(SPropTagArray* tags, IMAPIProp* source, IMAPIProp* destination, uint32_t flags,
                     SPropProblemArray** problems) {
  uint32_t count = 0;
  Buffer<SPropValue> owned;
  if (HRESULT h = ownedProps(source, tags, count, owned); failed(h))
    return h;
  SPropValue* values = owned.get();
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t type = propType(values[i].ulPropTag);
    if (type == PT_ERROR || type == PT_OBJECT || type == PT_BINARY || type == PT_MV_BINARY)
      values[i].ulPropTag = PR_NULL;
  }
  // Old and new values are matched by position, so both calls must return the same number. If the
  // tags are a name and a comment and the destination already has a name, just the comment is
  // written.
  if (flags & MAPI_NOREPLACE) {
    uint32_t have = 0;
    Buffer<SPropValue> ownedExisting;
    if (HRESULT h = ownedProps(destination, tags, have, ownedExisting); failed(h))
      return h;
    const SPropValue* existing = ownedExisting.get();
    if (have != count)
      return E_FAIL;
    for (uint32_t i = 0; i < count; ++i)
      if (propType(existing[i].ulPropTag) != PT_ERROR)
        values[i].ulPropTag = PR_NULL;
  }
  return destination->SetProps(count, values, problems);
}

// Both objects must have an entry identifier, and equal ones are refused, so that an entry is not
// copied onto itself.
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
  // The destination's interface picks the way; the source's matters once contents are asked for.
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
      if (from != Kind::DistList && from != Kind::ABContainer)
        return MAPI_E_NO_SUPPORT;
      IdMap map;
      // Both ends go in without a partner, so a member list that is the source or the destination
      // itself counts as a cycle from the start.
      map.pairs.emplace_back(idOf(srcId->Value.bin), Id{});
      map.pairs.emplace_back(idOf(dstId->Value.bin), Id{});
      return copyContents(tags, static_cast<IABContainer*>(static_cast<IUnknown*>(source)),
                          static_cast<IABContainer*>(static_cast<IUnknown*>(destination)), flags, map);
    }
    case Kind::Container:
    case Kind::Unknown:
      return MAPI_E_NO_SUPPORT;
  }
  return MAPI_E_NO_SUPPORT;
}

// The property list is trimmed in place and stays owned here until doCopyProps has returned. The
// interface and identity checks are left to doCopyProps.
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
