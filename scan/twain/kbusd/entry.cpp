// The library's entry points: the class table and factory of the still-image service, and
// CreateUSD / DeleteUSD with the library's own device control for the TWAIN source.
#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "devintf_still.h"
#include "kbusd.h"
#include "plat/export_guard.h"
#include "usd_device.h"

namespace kbusd {

using namespace plat::com;
namespace sti = plat::sti;

namespace {

std::atomic<int32_t> g_objects{0};
std::mutex& libraryLock() {
  static std::mutex m;  // the library-wide lock; nothing takes it
  return m;
}

using Creator = UsdDevice* (*)(IUnknown* outer);
UsdDevice* createKB(IUnknown* outer) { return new (std::nothrow) UsdDeviceKB(outer); }

struct ClassRow {
  CLSID clsid;
  Creator create;
};
const ClassRow kClassTable[] = {{CLSID_KBUSD, createKB}};
struct NameRow {
  const char* name;
  Creator create;
};
const NameRow kNameTable[] = {{kProductName, createKB}};

const ClassRow* findClass(const CLSID& clsid) {
  for (const ClassRow& r : kClassTable)
    if (r.clsid == clsid)
      return &r;
  return nullptr;
}

// The device control the library hands its own driver objects in place of the service's.
class UsdDeviceControl final : public sti::IStiDeviceControl {
 public:
  explicit UsdDeviceControl(std::string name) : m_name(std::move(name)) {}
  HRESULT QueryInterface(const IID&, void** out) override {
    if (out)
      *out = this;
    return S_OK;
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    return plat::com::releaseReference(m_refs, [this] { delete this; });
  }
  HRESULT Initialize(uint32_t, uint32_t, const char16_t*, uint32_t) override { return S_OK; }
  HRESULT RawReadData(void*, uint32_t*, void*) override { return S_OK; }
  HRESULT RawWriteData(const void*, uint32_t, void*) override { return S_OK; }
  HRESULT RawReadCommand(void*, uint32_t*, void*) override { return S_OK; }
  HRESULT RawWriteCommand(const void*, uint32_t, void*) override { return S_OK; }
  HRESULT RawDeviceControl(uint32_t, void*, uint32_t, void*, uint32_t, uint32_t*) override { return S_OK; }
  HRESULT GetLastError(uint32_t*) override { return S_OK; }
  HRESULT GetMyDevicePortName(char16_t* buffer, uint32_t size) override {
    if (!buffer || m_name.size() >= size)
      return E_OUTOFMEMORY;
    for (size_t i = 0; i < m_name.size(); ++i)
      buffer[i] = char16_t(uint8_t(m_name[i]));
    buffer[m_name.size()] = 0;
    return S_OK;
  }
  HRESULT GetMyDeviceHandle(sti::HANDLE*) override { return S_OK; }
  HRESULT GetMyDeviceOpenMode(uint32_t*) override { return S_OK; }
  HRESULT WriteToErrorLog(uint32_t, const char16_t*, HRESULT) override { return S_OK; }

 private:
  std::atomic<uint32_t> m_refs{0};
  std::string m_name;
};

}  // namespace

}  // namespace kbusd

extern "C" plat::sti::IStiUSD* CreateUSD(const char* name) {
  using namespace kbusd;
  return plat::guardExport<plat::sti::IStiUSD*>(nullptr, [&]() -> plat::sti::IStiUSD* {
    if (!name)
      return nullptr;
    const NameRow* row = nullptr;
    for (const NameRow& r : kNameTable)
      if (std::strcmp(r.name, name) == 0)
        row = &r;
    if (!row)
      return nullptr;
    UsdDevice* d = row->create(nullptr);
    if (!d)
      return nullptr;
    auto* control = new (std::nothrow) UsdDeviceControl(name);
    if (control)
      control->AddRef();  // ours, dropped once the driver holds its own
    const HRESULT h = d->Initialize(control, 0, nullptr);
    if (control)
      control->Release();
    if (plat::com::failed(h)) {
      delete d;
      return nullptr;
    }
    return d;
  });
}

extern "C" void DeleteUSD(plat::sti::IStiUSD* driver) {
  if (driver)
    delete static_cast<kbusd::UsdDevice*>(driver);
}

extern "C" plat::com::HRESULT DllCanUnloadNow() { return devintf::canUnloadNow(kbusd::g_objects); }

extern "C" plat::com::HRESULT DllGetClassObject(const plat::com::CLSID& clsid, const plat::com::IID& iid, void** out) {
  return devintf::classObjectExport<kbusd::UsdDevice>(iid, kbusd::findClass(clsid), kbusd::g_objects, out);
}

extern "C" int DllMain(void*, uint32_t, void*) {
  (void)kbusd::libraryLock();
  return 1;
}
