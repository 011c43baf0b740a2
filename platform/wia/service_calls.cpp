// The driver items and the wias* calls of drivers: properties, attributes, validation, the scan
// rectangle and the image information of a transfer.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "plat/dib_layout.h"
#include "plat/export_guard.h"
#include "service_state.h"

namespace plat::wia {

using com::E_INVALIDARG;
using com::E_NOINTERFACE;
using com::E_OUTOFMEMORY;
using com::E_POINTER;
using com::S_FALSE;
using com::S_OK;

// --- Driver items ---

HRESULT DrvItem::QueryInterface(const IID& iid, void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  // One base class means one pointer serves both identities; for another iid the caller gets
  // E_NOINTERFACE and the null already stored.
  if (!(iid == com::IID_IUnknown) && !(iid == IID_IWiaDrvItem))
    return E_NOINTERFACE;
  AddRef();
  *out = static_cast<IWiaDrvItem*>(this);
  return S_OK;
}

// The count is copied into a local because m_refs is gone once the item deletes itself. The last
// release also gives back the reference this folder holds on each child, so a subtree nobody else
// references goes with it.
uint32_t DrvItem::Release() {
  const uint32_t left = --m_refs;
  if (left == 0) {
    for (DrvItem* c : m_children) {
      // m_parent is an uncounted pointer. A child that outlives this folder through somebody
      // else's reference would otherwise keep pointing at freed memory.
      c->m_parent = nullptr;
      c->Release();
    }
    delete this;
  }
  return left;
}

HRESULT DrvItem::GetItemFlags(int32_t* flags) {
  if (!flags)
    return E_INVALIDARG;
  *flags = m_flags;
  return S_OK;
}

// The pointer leads into the item's own m_context, so it is valid for as long as the item lives
// and is not the caller's to free. A context of size 0 gives null with S_OK.
HRESULT DrvItem::GetDeviceSpecContext(uint8_t** context) {
  if (!context)
    return E_INVALIDARG;
  *context = m_context.empty() ? nullptr : m_context.data();
  return S_OK;
}

HRESULT DrvItem::GetFullItemName(std::string* name) {
  if (!name)
    return E_INVALIDARG;
  *name = m_fullName;
  return S_OK;
}

HRESULT DrvItem::GetItemName(std::string* name) {
  if (!name)
    return E_INVALIDARG;
  *name = m_name;
  return S_OK;
}

// The folder must be a DrvItem, since the cast is unchecked. An item has at most one parent: one
// that is already linked is refused until RemoveItemFromFolder or UnlinkItemTree has detached it.
HRESULT DrvItem::AddItemToFolder(IWiaDrvItem* folder) {
  auto* f = static_cast<DrvItem*>(folder);
  if (!f || m_parent || !(f->m_flags & WiaItemTypeFolder))
    return E_INVALIDARG;
  // This is the folder's own reference, separate from the caller's. RemoveItemFromFolder,
  // UnlinkItemTree or the folder's last Release gives it back.
  AddRef();
  m_parent = f;
  f->m_children.push_back(this);
  return S_OK;
}

// Takes apart everything below this item, deepest level first; the item itself stays linked to its
// own parent. Each child is released after its recursive call, because that release may delete it.
HRESULT DrvItem::UnlinkItemTree(int32_t) {
  for (DrvItem* c : m_children) {
    c->m_parent = nullptr;
    (void)c->UnlinkItemTree(0);
    c->Release();
  }
  m_children.clear();
  return S_OK;
}

HRESULT DrvItem::RemoveItemFromFolder(int32_t) {
  // A root, or an item removed earlier, has nothing to undo; S_FALSE tells this apart from a real
  // removal.
  if (!m_parent)
    return S_FALSE;
  auto& siblings = m_parent->m_children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  m_parent = nullptr;
  // Comes last because it may delete this item; no member is touched afterwards.
  Release();
  return S_OK;
}

// Searches depth first by full name, starting with this item itself. The flags are passed down but
// do not affect the match. A branch without a match leaves *item null, so the next one starts
// clean.
HRESULT DrvItem::FindItemByName(int32_t flags, const std::string& fullName, IWiaDrvItem** item) {
  if (!item)
    return E_INVALIDARG;
  *item = nullptr;
  if (m_fullName == fullName) {
    AddRef();
    *item = this;
    return S_OK;
  }
  for (DrvItem* c : m_children)
    if (c->FindItemByName(flags, fullName, item) == S_OK)
      return S_OK;
  return S_FALSE;
}

namespace {
// `found` in *out with a reference of its own; S_FALSE and null when there is none.
HRESULT handOut(DrvItem* found, IWiaDrvItem** out) {
  if (!out)
    return E_INVALIDARG;
  *out = found;
  // Callers have to compare with S_OK: S_FALSE counts as success in COM terms, yet the pointer is
  // null.
  if (!found)
    return S_FALSE;
  found->AddRef();
  return S_OK;
}
}  // namespace

// Looks at direct children by short name, unlike FindItemByName, which compares full names through
// the whole subtree. With duplicate names the one added first wins.
HRESULT DrvItem::FindChildItemByName(const std::string& name, IWiaDrvItem** item) {
  auto it = std::find_if(m_children.begin(), m_children.end(), [&](const DrvItem* c) { return c->m_name == name; });
  return handOut(it == m_children.end() ? nullptr : *it, item);
}

HRESULT DrvItem::GetParentItem(IWiaDrvItem** parent) { return handOut(m_parent, parent); }

HRESULT DrvItem::GetFirstChildItem(IWiaDrvItem** child) {
  return handOut(m_children.empty() ? nullptr : m_children.front(), child);
}

// Together with GetFirstChildItem this walks a folder in the order its items were added. The
// position is searched anew on each call, so no iterator has to survive changes to the folder.
HRESULT DrvItem::GetNextSiblingItem(IWiaDrvItem** sibling) {
  if (!m_parent)
    return handOut(nullptr, sibling);
  auto& s = m_parent->m_children;
  auto it = std::find(s.begin(), s.end(), this);
  // The increment sits in the condition, so *it is already the next item. With children A, B, C, a
  // call on B yields C; a call on C reaches the end and yields null with S_FALSE.
  return handOut(it == s.end() || ++it == s.end() ? nullptr : *it, sibling);
}

HRESULT DrvItem::DumpItemData(std::string* text) {
  if (!text)
    return E_INVALIDARG;
  *text = m_fullName;
  return S_OK;
}

// The new item starts with one reference, which belongs to the caller. AddItemToFolder takes
// another, so a caller that only wants the item in a tree must still release its own.
HRESULT wiasCreateDrvItem(int32_t itemFlags, const std::string& name, const std::string& fullName, IWiaMiniDrv*,
                          int32_t contextSize, uint8_t** context, IWiaDrvItem** item) {
  return guardExport<HRESULT>(com::E_FAIL, E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!item || contextSize < 0 || name.empty() || fullName.empty())
      return E_INVALIDARG;
    // The negative size was refused above; converted to size_t, -1 would ask for an enormous
    // buffer. The context bytes start as zeros.
    auto* d = new DrvItem(itemFlags, name, fullName, size_t(contextSize));
    if (context)
      (void)d->GetDeviceSpecContext(context);
    *item = d;
    return S_OK;
  });
}

// Lends the pointer without AddRef, unlike the item's own Get and Find methods, so the caller must
// not release it.
HRESULT wiasGetDrvItem(WiasContext* context, IWiaDrvItem** item) {
  if (!context || !item)
    return E_INVALIDARG;
  *item = context->drvItem;
  return S_OK;
}

HRESULT wiasGetRootItem(WiasContext* context, WiasContext** root) {
  if (!context || !root)
    return E_INVALIDARG;
  *root = context->root;
  return S_OK;
}

HRESULT wiasGetItemType(WiasContext* context, int32_t* type) {
  if (!context || !type || !context->drvItem)
    return E_INVALIDARG;
  *type = context->drvItem->flags();
  return S_OK;
}

// --- Properties ---

namespace {

// Three outcomes: S_OK, S_FALSE when the property does not exist, E_INVALIDARG when it holds
// another type. In the last two *value is untouched, so a caller's initial value stands.
template <class T>
HRESULT readAs(WiasContext* context, uint32_t id, T* value, T* old) {
  if (!context || !value)
    return E_INVALIDARG;
  auto it = context->properties.find(id);
  if (it == context->properties.end())
    return S_FALSE;
  const T* v = std::get_if<T>(&it->second.value);
  if (!v)
    return E_INVALIDARG;
  *value = *v;
  // No earlier value is stored, so `old` receives the current one as well.
  if (old)
    *old = *v;
  return S_OK;
}

// Overwrites an existing property and keeps its type: a GUID written to an integer property is
// refused, as is an unknown id. The attributes are not consulted here; wiasValidateItemProperties
// does that later.
HRESULT writeAs(WiasContext* context, uint32_t id, PropValue value) {
  if (!context)
    return E_INVALIDARG;
  auto it = context->properties.find(id);
  if (it == context->properties.end() || it->second.value.index() != value.index())
    return E_INVALIDARG;
  it->second.value = std::move(value);
  return S_OK;
}

// The pointer stays good while other properties are added, because std::map does not move its
// nodes. A null context and an unknown id both give null.
Property* find(WiasContext* context, uint32_t id) {
  if (!context)
    return nullptr;
  auto it = context->properties.find(id);
  return it == context->properties.end() ? nullptr : &it->second;
}

}  // namespace

HRESULT wiasReadPropLong(WiasContext* c, uint32_t id, int32_t* value, int32_t* old, uint32_t) {
  return readAs(c, id, value, old);
}
HRESULT wiasWritePropLong(WiasContext* c, uint32_t id, int32_t value) { return writeAs(c, id, value); }
HRESULT wiasReadPropStr(WiasContext* c, uint32_t id, std::string* value, std::string* old, uint32_t) {
  return readAs(c, id, value, old);
}
HRESULT wiasWritePropStr(WiasContext* c, uint32_t id, const std::string& value) { return writeAs(c, id, value); }
HRESULT wiasReadPropGuid(WiasContext* c, uint32_t id, GUID* value, GUID* old, uint32_t) {
  return readAs(c, id, value, old);
}
HRESULT wiasWritePropGuid(WiasContext* c, uint32_t id, const GUID& value) { return writeAs(c, id, value); }

HRESULT wiasSetItemPropNames(WiasContext* c, std::span<const PropEntry> entries) {
  return guardExport<HRESULT>(com::E_FAIL, E_OUTOFMEMORY, [&]() -> HRESULT {
    if (!c)
      return E_INVALIDARG;
    for (const PropEntry& e : entries) {
      // Creates the property if it is new, holding the integer 0 by default.
      Property& p = c->properties[e.id];
      p.name = e.name;
      // The value is taken over only where the type differs. A new integer entry of 300 therefore
      // stays 0 until wiasWriteMultiple, while a new string entry gets its text here. A known
      // property of the same type keeps its value.
      if (p.value.index() != e.value.index())
        p.value = e.value;
    }
    return S_OK;
  });
}

// Not a transaction: the first refused entry ends the loop, and the entries before it stay
// written.
HRESULT wiasWriteMultiple(WiasContext* c, std::span<const PropEntry> entries) {
  for (const PropEntry& e : entries)
    if (HRESULT h = writeAs(c, e.id, e.value); h != S_OK)
      return h;
  return S_OK;
}

HRESULT wiasSetItemPropAttribs(WiasContext* c, std::span<const PropEntry> entries) {
  for (const PropEntry& e : entries) {
    Property* p = find(c, e.id);
    if (!p)
      return E_INVALIDARG;
    // Replaces the whole attribute set, including any range or list. Calls to wiasSetValid... must
    // therefore come after this one.
    p->attributes = e.attributes;
  }
  return S_OK;
}

HRESULT wiasSetValidRangeLong(WiasContext* c, uint32_t id, int32_t min, int32_t nominal, int32_t max, int32_t step) {
  Property* p = find(c, id);
  // A step of 0 or less is refused because allowedValue divides by it to test the grid.
  if (!p || min > max || step <= 0)
    return E_INVALIDARG;
  p->attributes.kind = WIA_PROP_RANGE;
  p->attributes.min = min;
  p->attributes.nominal = nominal;
  p->attributes.max = max;
  p->attributes.step = step;
  return S_OK;
}

namespace {
// An empty list is refused, as no value could match it. The current value is left alone even if it
// is not in the new list.
template <class T>
HRESULT setValidList(WiasContext* c, uint32_t id, std::span<const T> values, const T& nominal) {
  Property* p = find(c, id);
  if (!p || values.empty())
    return E_INVALIDARG;
  p->attributes.kind = WIA_PROP_LIST;
  p->attributes.values.assign(values.begin(), values.end());
  p->attributes.nominalValue = nominal;
  return S_OK;
}
}  // namespace

HRESULT wiasSetValidListLong(WiasContext* c, uint32_t id, std::span<const int32_t> values, int32_t nominal) {
  return setValidList(c, id, values, nominal);
}

HRESULT wiasSetValidListGuid(WiasContext* c, uint32_t id, std::span<const GUID> values, const GUID& nominal) {
  return setValidList(c, id, values, nominal);
}

HRESULT wiasSetValidFlag(WiasContext* c, uint32_t id, int32_t nominal, int32_t validBits) {
  Property* p = find(c, id);
  if (!p)
    return E_INVALIDARG;
  p->attributes.kind = WIA_PROP_FLAG;
  // The mask of permitted bits travels as the single list entry, where allowedValue looks for it.
  p->attributes.values = {validBits};
  p->attributes.nominalValue = nominal;
  return S_OK;
}

// ids and changed are parallel vectors and must grow together. An id in both spans stays marked as
// changed: changed {A} with alsoWatched {A, B} gives ids {A, B} and flags {true, false}.
HRESULT wiasCreatePropContext(std::span<const uint32_t> changed, std::span<const uint32_t> alsoWatched,
                              WIA_PROPERTY_CONTEXT* out) {
  if (!out)
    return E_INVALIDARG;
  out->ids.assign(changed.begin(), changed.end());
  out->changed.assign(changed.size(), true);
  for (uint32_t id : alsoWatched)
    if (std::find(out->ids.begin(), out->ids.end(), id) == out->ids.end()) {
      out->ids.push_back(id);
      out->changed.push_back(false);
    }
  return S_OK;
}

HRESULT wiasFreePropContext(WIA_PROPERTY_CONTEXT* context) {
  if (!context)
    return E_INVALIDARG;
  context->ids.clear();
  context->changed.clear();
  return S_OK;
}

// An id the context does not hold gives E_INVALIDARG, but *changed is already false, so a caller
// that ignores the result reads "not changed".
HRESULT wiasIsPropChanged(uint32_t id, const WIA_PROPERTY_CONTEXT* context, bool* changed) {
  if (!context || !changed)
    return E_INVALIDARG;
  *changed = false;
  for (size_t i = 0; i < context->ids.size(); ++i)
    if (context->ids[i] == id) {
      *changed = context->changed[i];
      return S_OK;
    }
  return E_INVALIDARG;
}

HRESULT wiasSetPropChanged(uint32_t id, WIA_PROPERTY_CONTEXT* context, bool changed) {
  if (!context)
    return E_INVALIDARG;
  for (size_t i = 0; i < context->ids.size(); ++i)
    if (context->ids[i] == id) {
      context->changed[i] = changed;
      return S_OK;
    }
  // An unknown id is added rather than refused.
  context->ids.push_back(id);
  context->changed.push_back(changed);
  return S_OK;
}

// Whether a value is one its attribute allows.
bool allowedValue(const Property& p, const PropValue& v) {
  const PropAttributes& a = p.attributes;
  if (v.index() != p.value.index())
    return false;
  switch (a.kind) {
    case WIA_PROP_RANGE: {
      const int32_t* n = std::get_if<int32_t>(&v);
      // The subtraction is done in 64 bits because *n - min can exceed 32. With min 0 and step 25,
      // 75 passes and 60 fails, as 60 % 25 is 10.
      return n && *n >= a.min && *n <= a.max && (a.step <= 1 || (int64_t(*n) - a.min) % a.step == 0);
    }
    case WIA_PROP_LIST:
      return std::find(a.values.begin(), a.values.end(), v) != a.values.end();
    case WIA_PROP_FLAG: {
      const int32_t* n = std::get_if<int32_t>(&v);
      const int32_t* bits = a.values.empty() ? nullptr : std::get_if<int32_t>(&a.values[0]);
      // No bit outside the mask may be set: with mask 5, value 4 passes, while 6 leaves bit 2 over
      // and fails.
      return n && bits && (*n & ~*bits) == 0;
    }
    default:
      return true;
  }
}

// Checks the values as they are stored now, so a write has to happen before the check. An unknown
// id fails too.
HRESULT wiasValidateItemProperties(WiasContext* c, std::span<const uint32_t> ids) {
  for (uint32_t id : ids) {
    Property* p = find(c, id);
    if (!p || !allowedValue(*p, p->value))
      return E_INVALIDARG;
  }
  return S_OK;
}

// Width and height are in thousandths of an inch: 8270 at 300 dpi gives 8270 * 300 / 1000 = 2481
// pixels.
HRESULT wiasUpdateScanRect(WiasContext* c, WIA_PROPERTY_CONTEXT*, int32_t width, int32_t height) {
  int32_t xres = 0, yres = 0;
  if (wiasReadPropLong(c, prop::WIA_IPS_XRES, &xres, nullptr, 0) != S_OK ||
      wiasReadPropLong(c, prop::WIA_IPS_YRES, &yres, nullptr, 0) != S_OK)
    return E_INVALIDARG;
  // The bed in pixels at the resolution; position, then extent, kept inside it.
  const auto maxX = int32_t(int64_t(width) * xres / 1000), maxY = int32_t(int64_t(height) * yres / 1000);
  for (auto [pos, ext, max] : {std::tuple{prop::WIA_IPS_XPOS, prop::WIA_IPS_XEXTENT, maxX},
                               std::tuple{prop::WIA_IPS_YPOS, prop::WIA_IPS_YEXTENT, maxY}}) {
    int32_t p = 0, e = 0;
    if (wiasReadPropLong(c, pos, &p, nullptr, 0) != S_OK || wiasReadPropLong(c, ext, &e, nullptr, 0) != S_OK)
      return E_INVALIDARG;
    // Position first, since the room left for the extent depends on it. With 2481 pixels and a
    // position of 100, an extent of 2480 shrinks to 2381. The inner std::max keeps the bounds in
    // order, as std::clamp requires, when the bed comes out as 0 pixels.
    p = std::clamp(p, 0, std::max(0, max - 1));
    e = std::clamp(e, 1, std::max(1, max - p));
    (void)wiasWritePropLong(c, pos, p);
    (void)wiasWritePropLong(c, ext, e);
    (void)wiasSetValidRangeLong(c, pos, 0, 0, std::max(0, max - 1), 1);
    (void)wiasSetValidRangeLong(c, ext, 1, max, std::max(1, max), 1);
  }
  return S_OK;
}

// The medium dictates the format: the previous list and value are replaced by the single format
// that goes with it, so run this after the medium has been settled.
HRESULT wiasUpdateValidFormat(WiasContext* c, WIA_PROPERTY_CONTEXT*, IWiaMiniDrv*) {
  int32_t tymed = 0;
  if (wiasReadPropLong(c, prop::WIA_IPA_TYMED, &tymed, nullptr, 0) != S_OK)
    return E_INVALIDARG;
  const GUID format = tymed == TYMED_CALLBACK ? WiaImgFmt_MEMORYBMP : WiaImgFmt_BMP;
  const GUID list[] = {format};
  (void)wiasSetValidListGuid(c, prop::WIA_IPA_FORMAT, list, format);
  return wiasWritePropGuid(c, prop::WIA_IPA_FORMAT, format);
}

HRESULT wiasGetImageInformation(WiasContext* c, int32_t, MINIDRV_TRANSFER_CONTEXT* t) {
  if (!c || !t)
    return E_INVALIDARG;
  int32_t width = 0, lines = 0, depth = 0, xres = 0, yres = 0, tymed = 0;
  GUID format{};
  // Compared with S_OK, not failed(), because a missing property reads as S_FALSE and must also
  // stop the calculation.
  if (wiasReadPropLong(c, prop::WIA_IPS_XEXTENT, &width, nullptr, 0) != S_OK ||
      wiasReadPropLong(c, prop::WIA_IPS_YEXTENT, &lines, nullptr, 0) != S_OK ||
      wiasReadPropLong(c, prop::WIA_IPA_DEPTH, &depth, nullptr, 0) != S_OK ||
      wiasReadPropLong(c, prop::WIA_IPS_XRES, &xres, nullptr, 0) != S_OK ||
      wiasReadPropLong(c, prop::WIA_IPS_YRES, &yres, nullptr, 0) != S_OK ||
      wiasReadPropLong(c, prop::WIA_IPA_TYMED, &tymed, nullptr, 0) != S_OK ||
      wiasReadPropGuid(c, prop::WIA_IPA_FORMAT, &format, nullptr, 0) != S_OK || width <= 0 || lines <= 0)
    return E_INVALIDARG;
  auto layout = dib::dibLayout(uint32_t(width), uint32_t(lines), uint16_t(depth));
  if (!layout || (tymed != TYMED_FILE && tymed != TYMED_HGLOBAL && tymed != TYMED_CALLBACK))
    return E_INVALIDARG;
  // File and global-memory transfers carry the bitmap file header in front, callback transfers do
  // not. With a bitsOffset of 40 and a 14-byte file header that makes 54 against 40.
  const size_t header = layout->bitsOffset + (tymed == TYMED_CALLBACK ? 0 : dib::kFileHeaderSize);
  // The item's size is a 32-bit count: an image that does not fit it is refused.
  if (header + (layout->totalSize - layout->bitsOffset) > size_t(INT32_MAX))
    return E_INVALIDARG;
  // Written after the last check, so a refused call leaves *t as it was. The buffer, its size,
  // lSize and the callback are not set here.
  t->lWidth = width;
  t->lLines = lines;
  t->lDepth = depth;
  t->lXRes = xres;
  t->lYRes = yres;
  t->lCompression = 0;
  t->guidFormatID = format;
  t->tymed = tymed;
  t->cbWidthInBytes = int32_t(layout->stride);
  t->lHeaderSize = int32_t(header);
  t->lImageSize = int32_t(layout->totalSize - layout->bitsOffset);
  t->lItemSize = int32_t(header + size_t(t->lImageSize));
  return S_OK;
}

}  // namespace plat::wia
