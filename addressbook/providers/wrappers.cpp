// The container, distribution-list, mail-user and table wrappers.
#include <cstring>

#include "svabprov.h"
#include "wrappers.h"

namespace svabprov {

// The comparison is byte for byte, so it relies on IID being a plain structure without padding.
bool sameIid(const IID& a, const IID& b) { return std::memcmp(&a, &b, sizeof(IID)) == 0; }

HRESULT openEntryId(const Policy& policy, std::span<const uint8_t> id, bool ownIsRoot, std::vector<uint8_t>& out) {
  out.clear();
  // Both root cases succeed with `out` left empty. The container's OpenEntry turns an empty vector
  // into a zero size and a null pointer, so an empty result with S_OK means the back end's root,
  // not a missing id.
  if ((ownIsRoot && policy.isOwnId(id)) || policy.isRootId(id))
    return S_OK;
  HRESULT h = policy.convertId(Toward::Backend, id, out);
  return h == MAPI_E_UNKNOWN_ENTRYID ? MAPI_E_INVALID_ENTRYID : h;
}

HRESULT forwardedProblems(const ProviderAddressBook& book, HRESULT h, SPropProblemArray** problems) {
  // The array is looked for whatever `h` says, so one that comes with a failed call is converted
  // and freed too.
  if (!problems || !*problems)
    return h;
  SPropProblemArray* theirs = *problems;
  SPropProblemArray* ours = nullptr;
  HRESULT c = book.toCore().problems(theirs, &ours);
  book.backendAlloc().free(theirs);
  *problems = ours;
  // A failed copy outranks the call's own result: if SetProps succeeded but its problem array
  // could not be copied, the caller sees the copy's error although the back end has already
  // answered. Otherwise `h` goes through unchanged, warnings included.
  return failed(c) ? c : h;
}

namespace {

// What every wrapper holds: its references, and once initialised the back-end object of
// interface I it forwards to and the book, each referenced until the wrapper goes.
template <class I>
class Forwarder : public RefCounted<I> {
 public:
  Forwarder() : RefCounted<I>(0) {}  // initialise takes the first reference

  HRESULT initialise(I* inner, ProviderAddressBook* book) {
    if (!inner || !book)
      return E_INVALIDARG;
    inner->AddRef();
    book->AddRef();
    m_inner = inner;
    m_book = book;
    this->AddRef();
    m_uninitialised = false;
    return S_OK;
  }

 protected:
  virtual ~Forwarder() {
    if (m_inner)
      m_inner->Release();
    if (m_book)
      m_book->Release();
  }

  bool m_uninitialised = true;
  I* m_inner = nullptr;
  ProviderAddressBook* m_book = nullptr;
};

// The property interface shared by the three object wrappers, over a back-end object of
// interface I.
template <class I>
class PropWrapper : public Forwarder<I> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (m_book && m_inner && m_book->policy().extraInterface(iid)) {
      m_inner->AddRef();
      *out = static_cast<IUnknown*>(m_inner);
      return S_OK;
    }
    if (!accepts(iid))
      return E_NOINTERFACE;
    this->AddRef();
    *out = static_cast<I*>(this);
    return S_OK;
  }

  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override { return MAPI_E_NO_SUPPORT; }
  HRESULT SaveChanges(uint32_t flags) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    return m_inner->SaveChanges(flags);
  }
  HRESULT GetProps(SPropTagArray* tags, uint32_t flags, uint32_t* count, SPropValue** values) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    HRESULT h = forwardGetProps(m_inner, *m_book, tags, flags, count, values);
    // The test is for failure, not for S_OK, so a warning result is adjusted as well. That matters
    // because GetProps reports a missing property as an error-typed value under a warning, and
    // those are the values adjustProps may replace.
    if (!failed(h) && values && *values)
      adjustProps(*values, *count);
    return h;
  }
  HRESULT GetPropList(uint32_t flags, SPropTagArray** tags) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    return forwardGetPropList(m_inner, *m_book, flags, tags);
  }
  HRESULT OpenProperty(uint32_t tag, const IID* iid, uint32_t options, uint32_t flags, IUnknown** out) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    return forwardOpenProperty(m_inner, *m_book, tag, iid, options, flags, out);
  }
  HRESULT SetProps(uint32_t count, SPropValue* values, SPropProblemArray** problems) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    return forwardedProblems(*m_book, m_inner->SetProps(count, values, problems), problems);
  }
  HRESULT DeleteProps(SPropTagArray* tags, SPropProblemArray** problems) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    return forwardedProblems(*m_book, m_inner->DeleteProps(tags, problems), problems);
  }
  HRESULT CopyTo(uint32_t ci, const IID* excluded, SPropTagArray* excludedTags, UIParam window, IMAPIProgress* progress,
                 const IID* iid, void* destination, uint32_t flags, SPropProblemArray** problems) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    // When the policy finds a back-end object behind the destination, the back end copies directly
    // between its own objects. `target` arrives with a reference that must be dropped here,
    // whatever the copy returned.
    if (IUnknown* target = m_book->policy().backendOf(iid, destination)) {
      HRESULT h = m_inner->CopyTo(ci, excluded, excludedTags, window, progress, iid, target, flags, problems);
      target->Release();
      return forwardedProblems(*m_book, h, problems);
    }
    // Without a back-end destination the support object does the copy, with this wrapper as the
    // source under the interface named by ownIid. Its problem array goes out as it stands, since
    // forwardedProblems frees with the back end's allocator.
    return m_book->support()->DoCopyTo(&ownIid(), static_cast<I*>(this), ci, excluded, excludedTags, window, progress,
                                       iid, destination, flags, problems);
  }
  HRESULT CopyProps(SPropTagArray* tags, UIParam window, IMAPIProgress* progress, const IID* iid, void* destination,
                    uint32_t flags, SPropProblemArray** problems) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    // The same choice as in CopyTo: a direct back-end copy if the destination has a back-end
    // object, else the support object with the wrapper as source.
    if (IUnknown* target = m_book->policy().backendOf(iid, destination)) {
      HRESULT h = m_inner->CopyProps(tags, window, progress, iid, target, flags, problems);
      target->Release();
      return forwardedProblems(*m_book, h, problems);
    }
    return m_book->support()->DoCopyProps(&ownIid(), static_cast<I*>(this), tags, window, progress, iid, destination,
                                          flags, problems);
  }
  HRESULT GetNamesFromIDs(SPropTagArray** tags, GUID* set, uint32_t flags, uint32_t* count, void*** names) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    return forwardGetNamesFromIDs(m_inner, *m_book, tags, set, flags, count, names);
  }
  HRESULT GetIDsFromNames(uint32_t count, void** names, uint32_t flags, SPropTagArray** tags) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    return forwardGetIDsFromNames(m_inner, *m_book, count, names, flags, tags);
  }

 protected:
  virtual bool accepts(const IID& iid) const = 0;
  virtual const IID& ownIid() const = 0;
  // After the common conversion of GetProps (core memory, `values` the root block).
  virtual void adjustProps(SPropValue*, uint32_t) {}

  using Forwarder<I>::m_uninitialised;
  using Forwarder<I>::m_inner;
  using Forwarder<I>::m_book;
};

// Adds just the identity of a mail user; the property calls are the base class's, and adjustProps
// stays empty.
class MailUserWrapper final : public PropWrapper<IMailUser> {
  bool accepts(const IID& iid) const override {
    return sameIid(iid, IID_IUnknown) || sameIid(iid, IID_IMAPIProp) || sameIid(iid, IID_IMailUser);
  }
  const IID& ownIid() const override { return IID_IMailUser; }
};

// Containers and distribution lists (the same slot layout).
class ContainerWrapper final : public PropWrapper<IABContainer> {
 public:
  explicit ContainerWrapper(bool list) : m_list(list) {}

  HRESULT GetContentsTable(uint32_t flags, IMAPITable** out) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    // The inner call is an argument, so it has finished and filled `*out` before table() looks at
    // it.
    return table(m_inner->GetContentsTable(flags | tableFlags(), out), out);
  }
  HRESULT GetHierarchyTable(uint32_t flags, IMAPITable** out) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    return table(m_inner->GetHierarchyTable(flags | tableFlags(), out), out);
  }
  HRESULT OpenEntry(uint32_t cb, ENTRYID* id, const IID* iid, uint32_t flags, uint32_t* type, IUnknown** out) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    if (!type || !out)
      return E_INVALIDARG;
    *out = nullptr;
    std::vector<uint8_t> inner;  // a list passes the provider's own id unchanged
    // For a container the provider's own id means the back end's root; for a list `!m_list` is
    // false, so that id is treated like others and goes on to the root test and the conversion.
    if (HRESULT h = openEntryId(m_book->policy(), {reinterpret_cast<uint8_t*>(id), id ? cb : 0}, !m_list, inner);
        failed(h))
      return h;
    IUnknown* object = nullptr;
    HRESULT h = m_inner->OpenEntry(static_cast<uint32_t>(inner.size()),
                                   inner.empty() ? nullptr : reinterpret_cast<ENTRYID*>(inner.data()), iid, flags, type,
                                   &object);
    if (failed(h))
      return h;
    // wrapObject takes over the reference in `object`, so there is no Release here. It picks the
    // wrapper from the `*type` that the back end has just written.
    return wrapObject(*m_book, *type, object, out);
  }
  HRESULT SetSearchCriteria(void*, ENTRYLIST*, uint32_t) override {
    return m_uninitialised ? MAPI_E_NOT_INITIALIZED : MAPI_E_NO_SUPPORT;
  }
  HRESULT GetSearchCriteria(uint32_t, void**, ENTRYLIST**, uint32_t*) override {
    return m_uninitialised ? MAPI_E_NOT_INITIALIZED : MAPI_E_NO_SUPPORT;
  }
  HRESULT CreateEntry(uint32_t cb, ENTRYID* id, uint32_t flags, IMAPIProp** out) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    if (!cb || !id || !out)
      return E_INVALIDARG;
    *out = nullptr;
    // A list with overrides does not let the back end create the entry in the list directly; the
    // entry is made in the parent container and then joined.
    if (overridden())
      return createInContainer(cb, id, flags, out);
    std::vector<uint8_t> inner;
    if (HRESULT h = m_book->policy().convertId(Toward::Backend, {reinterpret_cast<uint8_t*>(id), cb}, inner); failed(h))
      return h;
    IMAPIProp* object = nullptr;
    if (HRESULT h = m_inner->CreateEntry(static_cast<uint32_t>(inner.size()), reinterpret_cast<ENTRYID*>(inner.data()),
                                         flags, &object);
        failed(h))
      return h;
    // CreateEntry does not tell the kind of object it made, but wrapObject needs it, so the new
    // object is asked for its type.
    SPropTagArray tags{1, {PR_OBJECT_TYPE}};
    uint32_t count = 0;
    SPropValue* values = nullptr;
    HRESULT h = object->GetProps(&tags, 0, &count, &values);
    // The tag is compared because GetProps can succeed and still return an error-typed value in
    // this slot, whose union holds no object type. A success without a usable type becomes
    // MAPI_E_INVALID_OBJECT. `object` is the unwrapped back-end object, so its values go back to
    // the back end's allocator.
    if (failed(h) || !values || count < 1 || values[0].ulPropTag != PR_OBJECT_TYPE) {
      if (values)
        m_book->backendAlloc().free(values);
      object->Release();
      return failed(h) ? h : MAPI_E_INVALID_OBJECT;
    }
    // Copied out before the block that holds it is freed.
    const uint32_t type = values[0].Value.ul;
    m_book->backendAlloc().free(values);
    // Stays null if wrapping fails, so `*out` is then null as well. In either case wrapObject has
    // disposed of the reference in `object`.
    IUnknown* wrapped = nullptr;
    h = wrapObject(*m_book, type, object, &wrapped);
    *out = static_cast<IMAPIProp*>(wrapped);
    return h;
  }
  HRESULT CopyEntries(ENTRYLIST* entries, UIParam window, IMAPIProgress* progress, uint32_t flags) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    // With overrides the entries are joined one by one, and `window` and `progress` are not used.
    if (overridden())
      return addMembers(entries, flags);
    return withEntries(entries, [&](ENTRYLIST* copy) { return m_inner->CopyEntries(copy, window, progress, flags); });
  }
  HRESULT DeleteEntries(ENTRYLIST* entries, uint32_t flags) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    return withEntries(entries, [&](ENTRYLIST* copy) { return m_inner->DeleteEntries(copy, flags); });
  }
  HRESULT ResolveNames(SPropTagArray* tags, uint32_t flags, ADRLIST* list, void* flagList) override {
    if (m_uninitialised)
      return MAPI_E_NOT_INITIALIZED;
    if (!list)
      return E_INVALIDARG;
    // The back end resolves names in a copy, and the results are moved back entry by entry. If
    // copying the third of three entries fails, the first two already hold their new values, the
    // third keeps its old ones, and the error is returned.
    return forwardAddressList(*m_book, list,
                              [&](ADRLIST* copy) { return m_inner->ResolveNames(tags, flags, copy, flagList); });
  }

 private:
  bool accepts(const IID& iid) const override {
    return sameIid(iid, IID_IUnknown) || sameIid(iid, IID_IMAPIProp) || sameIid(iid, IID_IMAPIContainer) ||
           sameIid(iid, m_list ? IID_IDistList : IID_IABContainer);
  }
  const IID& ownIid() const override { return m_list ? IID_IDistList : IID_IABContainer; }
  uint32_t tableFlags() const { return m_list ? 0 : m_book->policy().tableFlags(); }

 public:
  // A list with overrides looks up the container that holds it (its own PR_WAB_DL_PARENTS
  // value, else the provider's GetPAB) and that container's templates; a failing step leaves
  // the ids concerned absent.
  void lookUpTemplates() {
    // Needs m_book and a working GetProps, so it must run after initialise; wrapObject calls it
    // before handing the list out. GetProps passes through adjustProps here, which changes nothing
    // while the templates are still empty.
    if (!overridden())
      return;
    SPropTagArray parents{1, {kListParents}};
    uint32_t count = 0;
    SPropValue* values = nullptr;
    if (!failed(GetProps(&parents, 0, &count, &values)) && values && count >= 1 &&
        values[0].ulPropTag == kListParents && values[0].Value.MVbin.cValues && values[0].Value.MVbin.lp) {
      // Of several parents just the first is used. The id is converted toward the core because
      // openParent passes it to the address book's own OpenEntry, not to the back end.
      const SBinary& first = values[0].Value.MVbin.lp[0];
      (void)m_book->policy().convertId(Toward::Core, {first.lpb, first.lpb ? first.cb : 0}, m_parent);
    }
    if (values)
      m_book->coreAlloc().free(values);
    // Reached when the list names no parent, or when its id gave no result.
    if (m_parent.empty()) {
      uint32_t cb = 0;
      ENTRYID* pab = nullptr;
      if (!failed(m_book->GetPAB(&cb, &pab)) && pab)
        m_parent.assign(reinterpret_cast<uint8_t*>(pab), reinterpret_cast<uint8_t*>(pab) + cb);
      if (pab)
        m_book->coreAlloc().free(pab);
    }
    IABContainer* parent = openParent();
    if (!parent)
      return;
    // Laid out like an SPropTagArray with room for two tags: the count, then the tags. Value i
    // therefore answers tagData[i + 1].
    uint32_t tagData[3] = {2, PR_DEF_CREATE_MAILUSER, PR_DEF_CREATE_DL};
    if (!failed(parent->GetProps(reinterpret_cast<SPropTagArray*>(tagData), 0, &count, &values)) && values) {
      // Index 0 is the mail-user template and index 1 the list template. The tag must match
      // exactly, so an error-typed value is skipped and that template stays empty.
      for (uint32_t i = 0; i < count && i < 2; ++i)
        if (values[i].ulPropTag == tagData[i + 1] && values[i].Value.bin.lpb)
          (i == 0 ? m_userTemplate : m_listTemplate)
              .assign(values[i].Value.bin.lpb, values[i].Value.bin.lpb + values[i].Value.bin.cb);
    }
    if (values)
      m_book->coreAlloc().free(values);
    parent->Release();
  }

 private:
  // The low half, 0x1102, is the multi-valued binary type, which is why the value is read through
  // MVbin.
  static constexpr uint32_t kListParents = 0x800B1102;

  // A null listEntryName means no overrides. createInContainer builds a string from that name
  // without a test, so it may be called only when this is true.
  bool overridden() const { return m_list && m_book->policy().listEntryName(); }

  // Returns a reference the caller must release, or null if there is no parent id, the open fails
  // or the entry is not a container.
  IABContainer* openParent() {
    if (m_parent.empty())
      return nullptr;
    uint32_t type = 0;
    IUnknown* object = nullptr;
    if (failed(m_book->OpenEntry(static_cast<uint32_t>(m_parent.size()), reinterpret_cast<ENTRYID*>(m_parent.data()),
                                 nullptr, 0, &type, &object)) ||
        !object)
      return nullptr;
    // The type must be checked before the cast below, which does no check of its own.
    if (type != MAPI_ABCONT) {
      object->Release();
      return nullptr;
    }
    return static_cast<IABContainer*>(object);
  }

  // The templates in place of values of their ids that are not binary.
  void adjustProps(SPropValue* values, uint32_t count) override {
    if (!overridden())
      return;
    for (uint32_t i = 0; i < count; ++i) {
      SPropValue& v = values[i];
      // The upper half of a tag is the property id and the lower half its type. A missing
      // mail-user template arrives as 0x3612000A: id 0x3612 selects m_userTemplate, type 0x000A is
      // not binary, and the value leaves as 0x36120102 with the stored bytes.
      const uint32_t id = v.ulPropTag >> 16;
      const std::vector<uint8_t>* stored = id == 0x3612 ? &m_userTemplate : id == 0x3611 ? &m_listTemplate : nullptr;
      // A binary value from the back end wins over the stored template.
      if (!stored || stored->empty() || propType(v.ulPropTag) == PT_BINARY)
        continue;
      void* p = nullptr;
      // The bytes are allocated as part of the `values` block, so the caller's single free of that
      // block releases them too. If there is no memory, the value stays as the back end gave it.
      if (failed(m_book->coreAlloc().more(static_cast<uint32_t>(stored->size()), values, &p)) || !p)
        continue;
      std::memcpy(p, stored->data(), stored->size());
      v.ulPropTag = changeType(v.ulPropTag, PT_BINARY);
      v.Value.bin = {static_cast<uint32_t>(stored->size()), static_cast<uint8_t*>(p)};
    }
  }

  // The back-end list takes the entry of the back-end id `inner` as a member.
  HRESULT join(const std::vector<uint8_t>& inner, uint32_t flags) {
    // Joining means creating an entry in the back-end list from the id of an existing one and
    // saving it. The new member object is released whether or not the save worked; a success
    // without an object counts as E_FAIL.
    IMAPIProp* member = nullptr;
    HRESULT h = m_inner->CreateEntry(static_cast<uint32_t>(inner.size()),
                                     reinterpret_cast<ENTRYID*>(const_cast<uint8_t*>(inner.data())), flags, &member);
    if (failed(h) || !member)
      return failed(h) ? h : E_FAIL;
    h = member->SaveChanges(0);
    member->Release();
    return h;
  }

  // A new entry made in the list's container, named, saved and joined, handed out to be filled in.
  HRESULT createInContainer(uint32_t cb, ENTRYID* templateId, uint32_t flags, IMAPIProp** out) {
    // The conversion is only a check: its output is dropped, and the parent gets the original id
    // because it is opened through the address book. A refused id stops here, before anything is
    // created.
    std::vector<uint8_t> ignored;
    if (HRESULT h = m_book->policy().convertId(Toward::Backend, {reinterpret_cast<uint8_t*>(templateId), cb}, ignored);
        failed(h))
      return h;
    IABContainer* parent = openParent();
    if (!parent)
      return MAPI_E_NO_SUPPORT;
    IMAPIProp* made = nullptr;
    HRESULT h = parent->CreateEntry(cb, templateId, flags, &made);
    parent->Release();
    if (failed(h) || !made)
      return failed(h) ? h : E_FAIL;
    // A local copy, because lpszA needs a writable pointer that stays valid during SetProps.
    std::string name = m_book->policy().listEntryName();
    SPropValue named{};
    named.ulPropTag = PR_DISPLAY_NAME;
    named.Value.lpszA = name.data();
    SPropTagArray idTag{1, {PR_ENTRYID}};
    uint32_t count = 0;
    SPropValue* values = nullptr;
    // The order matters: the name is set, the entry is saved, and only then is its id read, since
    // an unsaved entry may not have one. KEEP_OPEN_READWRITE keeps the object usable for the
    // caller, who goes on filling it in. The first failure skips the later calls.
    if (!failed(h = made->SetProps(1, &named, nullptr)) && !failed(h = made->SaveChanges(KEEP_OPEN_READWRITE)))
      h = made->GetProps(&idTag, 0, &count, &values);
    std::vector<uint8_t> inner;
    if (!failed(h)) {
      if (!values || count < 1 || values[0].ulPropTag != PR_ENTRYID || !values[0].Value.bin.lpb)
        h = E_FAIL;
      else
        h = m_book->policy().convertId(Toward::Backend, {values[0].Value.bin.lpb, values[0].Value.bin.cb}, inner);
    }
    if (values)
      m_book->coreAlloc().free(values);
    // The join takes the back-end form of the new id and comes before the entry is handed out, so
    // a caller that receives the entry knows it is a member.
    if (!failed(h))
      h = join(inner, flags);
    if (failed(h)) {
      made->Release();  // the entry made in the container stays there
      return h;
    }
    *out = made;
    return S_OK;
  }

  // Each entry joins the list; MAPI_W_PARTIAL_COMPLETION when one of them could not.
  HRESULT addMembers(ENTRYLIST* entries, uint32_t flags) {
    // A null array is accepted with a count of 0; the loops then do nothing and the answer is
    // S_OK.
    if (!entries || (entries->cValues && !entries->lpbin))
      return E_INVALIDARG;
    // The ids are converted before the first join, so one bad id fails the call while the list is
    // still unchanged.
    std::vector<std::vector<uint8_t>> inner(entries->cValues);
    for (uint32_t i = 0; i < entries->cValues; ++i) {
      const SBinary& b = entries->lpbin[i];
      if (HRESULT h = m_book->policy().convertId(Toward::Backend, {b.lpb, b.lpb ? b.cb : 0}, inner[i]); failed(h))
        return h;
    }
    // `&=` does not short-circuit, so a failed join does not stop the ones after it. With three
    // entries of which the second fails, the first and third become members and the answer is
    // MAPI_W_PARTIAL_COMPLETION.
    bool all = true;
    for (const auto& id : inner)
      all &= !failed(join(id, flags));
    return all ? S_OK : MAPI_W_PARTIAL_COMPLETION;
  }

  // Ids filled by lookUpTemplates; empty means not found. m_parent is in the form that the address
  // book's OpenEntry takes.
  std::vector<uint8_t> m_parent, m_userTemplate, m_listTemplate;

  // Puts a wrapper in place of the back end's table. A failure, or a success without a table,
  // passes through unchanged.
  HRESULT table(HRESULT h, IMAPITable** out) {
    if (failed(h) || !out || !*out)
      return h;
    IMAPITable* inner = *out;
    *out = nullptr;
    return wrapTable(*m_book, inner, out);
  }

  // Runs `call` on a back-end copy of the entry list and frees the copy whatever the call
  // returned. An empty list succeeds without reaching the back end, while a null one is an error.
  template <class Call>
  HRESULT withEntries(ENTRYLIST* entries, Call call) {
    if (!entries)
      return E_INVALIDARG;
    if (!entries->cValues)
      return S_OK;
    ENTRYLIST* copy = nullptr;
    if (HRESULT h = m_book->toBackend().entryList(entries, &copy); failed(h))
      return h;
    HRESULT h = call(copy);
    m_book->backendAlloc().free(copy);
    return h;
  }

  // Fixed at construction. It decides which interface the object answers to, whether the own id
  // means the root, whether the policy's table flags are added, and whether overrides can apply.
  bool m_list;
};

// The table wrapper: everything forwarded, the buffers that come back copied toward the core.
class TableWrapper final : public Forwarder<IMAPITable> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (!sameIid(iid, IID_IUnknown) && !sameIid(iid, IID_IMAPITable))
      return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IMAPITable*>(this);
    return S_OK;
  }

#define SVABPROV_CHECK \
  if (m_uninitialised) \
  return MAPI_E_NOT_INITIALIZED
  HRESULT GetLastError(HRESULT, uint32_t, MAPIERROR**) override {
    SVABPROV_CHECK;
    return MAPI_E_NO_SUPPORT;
  }
  HRESULT Advise(uint32_t mask, IMAPIAdviseSink* sink, uint32_t* connection) override {
    SVABPROV_CHECK;
    return m_inner->Advise(mask, sink, connection);
  }
  HRESULT Unadvise(uint32_t connection) override {
    SVABPROV_CHECK;
    return m_inner->Unadvise(connection);
  }
  HRESULT GetStatus(uint32_t* status, uint32_t* type) override {
    SVABPROV_CHECK;
    return m_inner->GetStatus(status, type);
  }
  HRESULT SetColumns(SPropTagArray* columns, uint32_t flags) override {
    SVABPROV_CHECK;
    return m_inner->SetColumns(columns, flags);
  }
  HRESULT QueryColumns(uint32_t flags, SPropTagArray** columns) override {
    SVABPROV_CHECK;
    HRESULT h = m_inner->QueryColumns(flags, columns);
    if (failed(h) || !columns || !*columns)
      return h;
    SPropTagArray* theirs = *columns;
    HRESULT c = m_book->toCore().tagArray(theirs, columns);
    m_book->backendAlloc().free(theirs);
    return failed(c) ? c : h;
  }
  HRESULT GetRowCount(uint32_t flags, uint32_t* count) override {
    SVABPROV_CHECK;
    return m_inner->GetRowCount(flags, count);
  }
  HRESULT SeekRow(Bookmark origin, int32_t rows, int32_t* moved) override {
    SVABPROV_CHECK;
    return m_inner->SeekRow(origin, rows, moved);
  }
  HRESULT SeekRowApprox(uint32_t numerator, uint32_t denominator) override {
    SVABPROV_CHECK;
    return m_inner->SeekRowApprox(numerator, denominator);
  }
  HRESULT QueryPosition(uint32_t* row, uint32_t* numerator, uint32_t* denominator) override {
    SVABPROV_CHECK;
    return m_inner->QueryPosition(row, numerator, denominator);
  }
  HRESULT FindRow(void* restriction, Bookmark origin, uint32_t flags) override {
    SVABPROV_CHECK;
    return m_inner->FindRow(restriction, origin, flags);
  }
  HRESULT Restrict(void* restriction, uint32_t flags) override {
    SVABPROV_CHECK;
    return m_inner->Restrict(restriction, flags);
  }
  HRESULT CreateBookmark(Bookmark* out) override {
    SVABPROV_CHECK;
    return m_inner->CreateBookmark(out);
  }
  HRESULT FreeBookmark(Bookmark bookmark) override {
    SVABPROV_CHECK;
    return m_inner->FreeBookmark(bookmark);
  }
  HRESULT SortTable(void* sortOrder, uint32_t flags) override {
    SVABPROV_CHECK;
    return m_inner->SortTable(sortOrder, flags);
  }
  HRESULT QuerySortOrder(void** sortOrder) override {
    SVABPROV_CHECK;
    if (!sortOrder)
      return E_INVALIDARG;
    HRESULT h = m_inner->QuerySortOrder(sortOrder);
    if (failed(h) || !*sortOrder)
      return h;
    void* theirs = *sortOrder;
    HRESULT c = m_book->toCore().sortOrder(theirs, sortOrder);
    m_book->backendAlloc().free(theirs);
    return failed(c) ? c : h;
  }
  HRESULT QueryRows(int32_t rows, uint32_t flags, SRowSet** out) override {
    SVABPROV_CHECK;
    return rowsTowardCore(m_inner->QueryRows(rows, flags, out), out);
  }
  HRESULT Abort() override {
    SVABPROV_CHECK;
    return m_inner->Abort();
  }
  HRESULT ExpandRow(uint32_t cbKey, uint8_t* key, uint32_t rowCount, uint32_t flags, SRowSet** rows,
                    uint32_t* more) override {
    SVABPROV_CHECK;
    HRESULT h = m_inner->ExpandRow(cbKey, key, rowCount, flags, rows, more);
    return rowCount ? rowsTowardCore(h, rows) : h;
  }
  HRESULT CollapseRow(uint32_t cbKey, uint8_t* key, uint32_t flags, uint32_t* rowCount) override {
    SVABPROV_CHECK;
    return m_inner->CollapseRow(cbKey, key, flags, rowCount);
  }
  HRESULT WaitForCompletion(uint32_t flags, uint32_t timeout, uint32_t* status) override {
    SVABPROV_CHECK;
    return m_inner->WaitForCompletion(flags, timeout, status);
  }
  HRESULT GetCollapseState(uint32_t flags, uint32_t cbKey, uint8_t* key, uint32_t* cbState, uint8_t** state) override {
    SVABPROV_CHECK;
    return m_inner->GetCollapseState(flags, cbKey, key, cbState, state);
  }
  HRESULT SetCollapseState(uint32_t flags, uint32_t cbState, uint8_t* state, Bookmark* location) override {
    SVABPROV_CHECK;
    return m_inner->SetCollapseState(flags, cbState, state, location);
  }
#undef SVABPROV_CHECK

 private:
  // Replaces a back-end row set with a copy toward the core. The original is freed whether or not
  // the copy worked, and after a failed copy `*out` is cleared so that it cannot point at the
  // freed set.
  HRESULT rowsTowardCore(HRESULT h, SRowSet** out) {
    if (failed(h) || !out || !*out)
      return h;
    SRowSet* theirs = *out;
    HRESULT c = m_book->toCore().rowSet(theirs, out);
    // A row set needs freeRowSet and not a plain free, because the property array of each row is a
    // separate allocation.
    freeRowSet(m_book->backendAlloc(), theirs);
    if (failed(c)) {
      *out = nullptr;
      return c;
    }
    return S_OK;
  }
};

// Takes over the caller's reference on the back-end object, which `released` points to. The count
// goes from 1 to 2 in initialise and back to 1 here, now held by the wrapper. On failure it just
// loses the caller's one. Releasing before initialise could destroy the object too early.
template <class W, class I>
HRESULT finish(W* wrapper, I* inner, ProviderAddressBook& book, IUnknown* released, void** out) {
  HRESULT h = wrapper ? wrapper->initialise(inner, &book) : E_OUTOFMEMORY;
  released->Release();
  if (failed(h)) {
    delete wrapper;  // never referenced
    return h;
  }
  *out = wrapper;
  return S_OK;
}

}  // namespace

// A non-null `inner` is consumed on each path: the wrapper keeps it, or it is released on failure
// or for an unknown type. Callers must not release it afterwards.
HRESULT wrapObject(ProviderAddressBook& book, uint32_t type, IUnknown* inner, IUnknown** out) {
  *out = nullptr;
  if (!inner)
    return E_INVALIDARG;
  void* made = nullptr;
  HRESULT h;
  switch (type) {
    case MAPI_ABCONT:
    case MAPI_DISTLIST: {
      auto* object = static_cast<IABContainer*>(inner);
      h = finish(new (std::nothrow) ContainerWrapper(type == MAPI_DISTLIST), object, book, inner, &made);
      if (!failed(h)) {
        auto* wrapper = static_cast<ContainerWrapper*>(made);
        // Runs once the wrapper holds its references and before the caller sees it. It returns
        // nothing, so a list whose templates cannot be found is still wrapped.
        wrapper->lookUpTemplates();
        *out = static_cast<IABContainer*>(wrapper);
      }
      return h;
    }
    case MAPI_MAILUSER: {
      auto* object = static_cast<IMailUser*>(inner);
      h = finish(new (std::nothrow) MailUserWrapper, object, book, inner, &made);
      // `made` went through void*, so it must first be cast back to the exact wrapper type that
      // finish stored, and only then to the interface.
      if (!failed(h))
        *out = static_cast<IMailUser*>(static_cast<MailUserWrapper*>(made));
      return h;
    }
    default:
      inner->Release();
      return MAPI_E_INVALID_OBJECT;
  }
}

HRESULT wrapTable(ProviderAddressBook& book, IMAPITable* inner, IMAPITable** out) {
  *out = nullptr;
  if (!inner)
    return E_INVALIDARG;
  void* made = nullptr;
  // The table is passed twice, as the object to wrap and as the reference to give up, so wrapTable
  // consumes `inner` as wrapObject does.
  HRESULT h = finish(new (std::nothrow) TableWrapper, inner, book, inner, &made);
  if (!failed(h))
    *out = static_cast<TableWrapper*>(made);
  return h;
}

}  // namespace svabprov
