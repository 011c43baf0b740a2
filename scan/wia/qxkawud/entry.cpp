// The driver's entry: the class table, the class factory with its aggregation rules, and the
// exports.
#include <atomic>
#include <new>

#include "device.h"
#include "plat/export_guard.h"
#include "qxkawud.h"

namespace qxkawud {

using namespace plat::com;

namespace {

// Each factory reference and each server lock counts one; device objects do not.
std::atomic<int32_t> g_moduleLocks{0};

using Creator = WiaScannerDevice* (*)(IUnknown* outer);

struct ClassRow {
  CLSID clsid;
  Creator create;  // null: the class is not carried by this build
};

// A Creator takes only the outer object, so the family is fixed as a template argument, giving
// each family its own plain function for the table.
template <Family F>
WiaScannerDevice* createFamily(IUnknown* outer) {
  return createFamilyDevice(F, outer);
}

const ClassRow kDeviceClassTable[] = {
    {CLSID_Q310, [](IUnknown* outer) -> WiaScannerDevice* { return new (std::nothrow) Q310Device(outer); }},
    {CLSID_Q320, [](IUnknown* outer) -> WiaScannerDevice* { return new (std::nothrow) Q320Device(outer); }},
    {CLSID_QXKB, createFamily<Family::QXKB>},
    {CLSID_QXKC, createFamily<Family::QXKC>},
    {CLSID_QXKD, createFamily<Family::QXKD>},
    {CLSID_QXKB2, createFamily<Family::QXKB2>},
    {CLSID_QXKC2, createFamily<Family::QXKC2>},
    {CLSID_QXKA, createFamily<Family::QXKA>},
};
static_assert(std::size(kDeviceClassTable) == 8);

// The result points into the static table and is not to be freed; an unknown class gives null.
const ClassRow* findClass(const CLSID& clsid) {
  for (const ClassRow& r : kDeviceClassTable)
    if (r.clsid == clsid)
      return &r;
  return nullptr;
}

// A new factory starts with one reference and one count on the module. AddRef and Release move
// both counts together, so DllCanUnloadNow answers S_FALSE as long as a factory is held.
class DeviceClassFactory final : public IClassFactory {
 public:
  explicit DeviceClassFactory(const CLSID& clsid) : m_clsid(clsid) { ++g_moduleLocks; }

  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (!out)
      return E_INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory))
      return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  uint32_t AddRef() override {
    ++g_moduleLocks;
    return ++m_refs;
  }
  uint32_t Release() override {
    --g_moduleLocks;
    // The count is kept in a local because the member is gone after the delete.
    const uint32_t left = --m_refs;
    if (left == 0)
      delete this;
    return left;
  }
  // Only the two listed interfaces can be asked for at creation, and an aggregating caller must
  // ask for IUnknown, as COM requires, since it needs the inner object's own unknown.
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (!(iid == plat::sti::IID_IStiUSD) && !(iid == IID_IUnknown))
      return E_NOINTERFACE;
    if (outer && !(iid == IID_IUnknown))
      return CLASS_E_NOAGGREGATION;
    if (!out)
      return E_INVALIDARG;
    const ClassRow* row = findClass(m_clsid);
    if (!row || !row->create)
      return E_FAIL;
    WiaScannerDevice* device = row->create(outer);
    if (!device)
      return E_OUTOFMEMORY;
    // With an outer object, the ordinary IUnknown calls would go to that outer object, so the
    // device's own unknown is used here. On success the reference from QueryInterface stays with
    // the caller; on failure, dropping the construction reference leaves none behind.
    IUnknown* inner = device->nonDelegatingUnknown();
    const HRESULT h = inner->QueryInterface(iid, out);
    inner->Release();  // the construction reference
    return h;
  }
  HRESULT LockServer(bool lock) override {
    if (lock)
      ++g_moduleLocks;
    else
      --g_moduleLocks;
    return S_OK;
  }

 private:
  CLSID m_clsid;
  uint32_t m_refs = 1;  // the reference handed out; it counts one on the module
};

}  // namespace

}  // namespace qxkawud

extern "C" plat::com::HRESULT DllCanUnloadNow() {
  return qxkawud::g_moduleLocks.load() == 0 ? plat::com::S_OK : plat::com::S_FALSE;
}

extern "C" plat::com::HRESULT DllGetClassObject(const plat::com::CLSID& clsid, const plat::com::IID& iid, void** out) {
  using namespace plat::com;
  return plat::guardExport(E_FAIL, E_FAIL, [&]() -> HRESULT {
    if (!out)
      return E_FAIL;
    if (!(iid == IID_IUnknown) && !(iid == IID_IClassFactory))
      return E_NOINTERFACE;
    // An unknown class is refused here, before a factory is allocated, although CreateInstance
    // looks the row up again for its creator.
    if (!qxkawud::findClass(clsid))
      return E_FAIL;
    // The factory is born with the caller's reference, so it is handed out without another AddRef.
    auto* factory = new (std::nothrow) qxkawud::DeviceClassFactory(clsid);
    if (!factory)
      return E_FAIL;
    *out = static_cast<IClassFactory*>(factory);
    return S_OK;
  });
}
