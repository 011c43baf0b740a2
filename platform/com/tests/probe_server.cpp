// The tests' in-process server: one class that may be aggregated, its class factory, and its
// registration under HKCR.
#include <atomic>
#include <new>
#include <string>

#include "plat/export_guard.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "probe_server.h"

namespace {

using namespace probe;

std::atomic<uint32_t> g_objects{0};
std::atomic<uint32_t> g_locks{0};

// The object's own IUnknown counts it; IProbe delegates to the controlling unknown, which is the
// outer object's when aggregated and the object's own otherwise.
class Probe final : public IProbe {
 public:
  explicit Probe(IUnknown* outer) : m_inner(this), m_controlling(outer ? outer : &m_inner) { ++g_objects; }
  ~Probe() { --g_objects; }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  IUnknown* inner() { return &m_inner; }

  HRESULT QueryInterface(const IID& iid, void** out) override { return m_controlling->QueryInterface(iid, out); }
  uint32_t AddRef() override { return m_controlling->AddRef(); }
  uint32_t Release() override { return m_controlling->Release(); }
  HRESULT Add(int32_t a, int32_t b, int32_t* sum) override {
    if (!sum)
      return E_POINTER;
    *sum = a + b;
    return S_OK;
  }

 private:
  struct Inner final : IUnknown {
    explicit Inner(Probe* owner) : owner(owner) {}
    HRESULT QueryInterface(const IID& iid, void** out) override {
      if (!out)
        return E_POINTER;
      if (iid == IID_IUnknown)
        *out = static_cast<IUnknown*>(this);
      else if (iid == IID_IProbe)
        *out = static_cast<IProbe*>(owner);
      else {
        *out = nullptr;
        return E_NOINTERFACE;
      }
      static_cast<IUnknown*>(*out)->AddRef();
      return S_OK;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override {
      uint32_t left = --refs;
      if (left == 0)
        delete owner;
      return left;
    }
    Probe* owner;
    std::atomic<uint32_t> refs{0};
  };

  Inner m_inner;
  IUnknown* m_controlling;
};

class Factory final : public plat::com::Unowned<IClassFactory, IID_IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (outer && !(iid == IID_IUnknown))
      return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) Probe(outer);
    if (!object)
      return E_OUTOFMEMORY;
    IUnknown* inner = object->inner();
    inner->AddRef();
    HRESULT h = inner->QueryInterface(iid, out);
    inner->Release();
    return h;
  }
  HRESULT LockServer(bool lock) override {
    if (lock)
      ++g_locks;
    else if (g_locks > 0)
      --g_locks;
    return S_OK;
  }
};

Factory g_factory;

const std::string kClassKey = "CLSID\\" + guidToString(CLSID_Probe);

HRESULT registerServer() {
  char file[512];
  uint32_t n = plat::GetModuleFileName(plat::GetModuleHandle("svcomprobe.dll"), file, sizeof file);
  if (n == 0 || n >= sizeof file)
    return SELFREG_E_CLASS;
  plat::RegKey cls;
  plat::RegKey server;
  if (cls.create(plat::HKEY_CLASSES_ROOT, kClassKey) != 0 || cls.writeString("", "Probe") != 0 ||
      server.create(cls.get(), "InprocServer32") != 0 || server.writeString("", std::string(file, n)) != 0 ||
      server.writeString("ThreadingModel", "Both") != 0)
    return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT unregisterServer() {
  uint32_t a = plat::RegDeleteKey(plat::HKEY_CLASSES_ROOT, (kClassKey + "\\InprocServer32").c_str());
  uint32_t b = plat::RegDeleteKey(plat::HKEY_CLASSES_ROOT, kClassKey.c_str());
  return (a == 0 || a == plat::err::kFileNotFound) && (b == 0 || b == plat::err::kFileNotFound) ? S_OK
                                                                                                : SELFREG_E_CLASS;
}

}  // namespace

extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  return plat::guardExport(E_FAIL, E_OUTOFMEMORY, [&] {
    if (!out)
      return E_POINTER;
    *out = nullptr;
    if (!(clsid == CLSID_Probe))
      return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(iid, out);
  });
}

extern "C" HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  return plat::guardExport(SELFREG_E_CLASS, E_OUTOFMEMORY, [] { return registerServer(); });
}

extern "C" HRESULT DllUnregisterServer() {
  return plat::guardExport(SELFREG_E_CLASS, E_OUTOFMEMORY, [] { return unregisterServer(); });
}

extern "C" uint32_t ProbeHeld() { return g_objects + g_locks; }
