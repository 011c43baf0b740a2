// The driver's entry: the class table, the class factory with its aggregation rules, and the
// exports.
#include <atomic>
#include <new>

#include "device.h"
#include "devintf_still.h"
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

}  // namespace

}  // namespace qxkawud

extern "C" plat::com::HRESULT DllCanUnloadNow() { return devintf::canUnloadNow(qxkawud::g_moduleLocks); }

extern "C" plat::com::HRESULT DllGetClassObject(const plat::com::CLSID& clsid, const plat::com::IID& iid, void** out) {
  return devintf::classObjectExport<qxkawud::WiaScannerDevice>(iid, qxkawud::findClass(clsid), qxkawud::g_moduleLocks,
                                                               out);
}
