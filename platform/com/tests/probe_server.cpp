// The tests' in-process server: one class that may be aggregated, its class factory, and its
// registration under HKCR.
#include <atomic>
#include <new>
#include <string>

#include "plat/export_guard.h"
#include "plat/module.h"
#include "probe_server.h"

namespace {

using namespace probe;

std::atomic<uint32_t> g_objects{0};

// The object's own IUnknown counts it; IProbe delegates to the controlling unknown, which is the
// outer object's when aggregated and the object's own otherwise.
class Probe final : public IProbe {
 public:
  // The outer object is stored without a reference: it owns this one, and counting it back would
  // keep both alive for ever.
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
    // The non-delegating query, which must answer IUnknown with itself and not with the outer
    // object, since the creator needs a pointer that controls this object alone.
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
      // Counts through the pointer just handed out. For IUnknown that raises refs here; for IProbe
      // the call goes on to the controlling unknown, so in an aggregate the outer object is
      // counted.
      static_cast<IUnknown*>(*out)->AddRef();
      return S_OK;
    }
    uint32_t AddRef() override { return ++refs; }
    uint32_t Release() override {
      // The result is kept in a local because this Inner is a member of the owner: after the
      // delete, refs no longer exists.
      uint32_t left = --refs;
      if (left == 0)
        delete owner;
      return left;
    }
    Probe* owner;
    // Starts at 0; CreateInstance takes the first reference before it asks for an interface.
    std::atomic<uint32_t> refs{0};
  };

  Inner m_inner;
  IUnknown* m_controlling;
};

class Factory final : public plat::com::ServerFactory {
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
};

Factory g_factory;

HRESULT registerServer() {
  char file[512];
  uint32_t n = plat::GetModuleFileName(plat::GetModuleHandle("svcomprobe.dll"), file, sizeof file);
  if (n == 0 || n >= sizeof file)
    return SELFREG_E_CLASS;
  return registerInprocServer(CLSID_Probe, "Probe", std::string_view(file, n));
}

}  // namespace

extern "C" HRESULT DllCanUnloadNow() { return g_objects == 0 && g_factory.locks() == 0 ? S_OK : S_FALSE; }

extern "C" uint32_t ProbeHeld() { return g_objects + g_factory.locks(); }

extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  return plat::guardExport(E_FAIL, E_OUTOFMEMORY,
                           [&] { return serveClassObject(CLSID_Probe, g_factory, clsid, iid, out); });
}

extern "C" HRESULT DllRegisterServer() {
  return plat::guardExport(SELFREG_E_CLASS, E_OUTOFMEMORY, [] { return registerServer(); });
}

extern "C" HRESULT DllUnregisterServer() {
  return plat::guardExport(SELFREG_E_CLASS, E_OUTOFMEMORY, [] { return unregisterInprocServer(CLSID_Probe); });
}
