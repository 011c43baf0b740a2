// The tests' namespace extension: a folder of two items with a view that lists them in a window
// of the user interface model and merges a menu into the browser's, a folder whose view cannot be
// made because it throws, and their registration as namespace extensions of the desktop. Every
// AddRef and Release of its objects is counted.
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/shell_namespace.h"
#include "plat/ui_model.h"
#include "probe_namespace.h"

namespace {

using namespace plat::com;
using namespace plat::shell::ns;
using namespace probe_ns;
namespace ui = plat::ui;

// Constructors, destructors, AddRef and Release of Counted keep these three totals. The reference
// an object is born with is not an AddRef, so once every object is gone g_releases exceeds
// g_addRefs by the number of objects made. Making a folder through the factory and releasing it
// gives one AddRef and two Releases.
std::atomic<uint32_t> g_objects{0}, g_addRefs{0}, g_releases{0};

// Enum and View both read this list, so the enumeration and the window show the same names in the
// same order.
const std::vector<std::string> kItems = {"Alpha", "Beta"};

// An item: its size (le16, counting itself), the kind 'P', the name.
std::vector<uint8_t> itemOf(const std::string& name) {
  std::vector<uint8_t> out;
  // The 3 covers the two size bytes and the kind byte: "Alpha" gives size 8, then 'P' and five
  // letters. No terminator is written, as listFromBytes accepts items without one.
  plat::ByteWriter(out).le16(static_cast<uint16_t>(3 + name.size())).u8('P').text(name);
  return out;
}

// The reference count of every object of the server.
template <class Base>
class Counted : public Base {
 public:
  Counted() { ++g_objects; }
  // Virtual because Release deletes through the Counted base; the members of the derived object,
  // such as the view's window, must be destroyed too.
  virtual ~Counted() { --g_objects; }
  uint32_t AddRef() override {
    ++g_addRefs;
    return ++m_refs;
  }
  uint32_t Release() override {
    ++g_releases;
    // The result is kept in a local because m_refs is gone after the delete, and because only the
    // one call that brings the count to 0 may delete.
    const uint32_t left = --m_refs;
    if (left == 0)
      delete this;
    return left;
  }

 protected:
  // The caller passes self already cast to its interface, since a void pointer can't be adjusted
  // later. A match adds a reference for the receiver; otherwise out is null.
  bool answer(const IID& iid, std::initializer_list<IID> ids, void* self, void** out) {
    if (!out)
      return false;
    *out = nullptr;
    for (const IID& id : ids)
      if (id == iid) {
        *out = self;
        AddRef();
        return true;
      }
    return false;
  }

 private:
  // Starts at 1: whoever calls new owns that reference and must hand it on or release it.
  std::atomic<uint32_t> m_refs{1};
};

class Enum final : public Counted<IEnumIDList> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return answer(iid, {IID_IUnknown, IID_IEnumIDList}, static_cast<IEnumIDList*>(this), out) ? S_OK : E_NOINTERFACE;
  }
  HRESULT Next(uint32_t count, ITEMIDLIST** out, uint32_t* fetched) override {
    uint32_t n = 0;
    // Stops at the count asked or at the end of the items. Asking a fresh enumerator for 3 writes
    // two lists, reports 2 and returns S_FALSE; asking for 2 returns S_OK.
    for (; n < count && m_at < kItems.size(); ++n)
      out[n] = listFromBytes(itemOf(kItems[m_at++]));
    if (fetched)
      *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t count) override {
    m_at += count;
    return S_OK;
  }
  HRESULT Reset() override {
    m_at = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumIDList**) override { return E_NOTIMPL; }

 private:
  size_t m_at = 0;
};

// The host calls CreateViewWindow first, then UIActivate as focus changes, and DestroyViewWindow
// at the end. m_browser is set only between the first and the last, and UIActivate fails outside
// that span.
class View final : public Counted<IShellView> {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return answer(iid, {IID_IUnknown, IID_IOleWindow, IID_IShellView}, static_cast<IShellView*>(this), out)
               ? S_OK
               : E_NOINTERFACE;
  }
  HRESULT GetWindow(HWND* out) override {
    *out = m_window ? m_window->hwnd() : 0;
    return m_window ? S_OK : E_FAIL;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
  HRESULT EnableModeless(BOOL) override { return S_OK; }
  HRESULT UIActivate(uint32_t state) override {
    if (!m_browser)
      return E_FAIL;
    // The browser goes back to its own menus before m_menu is emptied, because it was handed the
    // address of m_menu.
    if (state == SVUIA_DEACTIVATE) {
      (void)m_browser->SetMenuSB(nullptr, nullptr, 0);
      (void)m_browser->RemoveMenusSB(&m_menu);
      m_menu = ui::Menu();
      return S_OK;
    }
    // The browser's menus, and the view's own popup before Help.
    ui::Menu shared;
    OLEMENUGROUPWIDTHS widths;
    (void)m_browser->InsertMenusSB(&shared, &widths);
    // The list is rebuilt to put the popup in the middle: File, Edit, Help becomes File, Edit,
    // Probe, Help. Without a Help popup in the shared menu, nothing is added.
    std::vector<ui::MenuItem> items;
    for (const ui::MenuItem& item : shared.items()) {
      if (item.id == FCIDM_MENU_HELP)
        items.push_back({.id = 0, .text = "&Probe", .state = 0, .items = {{kProbeCommand, "&Hello", 0, {}}}});
      items.push_back(item);
    }
    // The merged menu is kept in a member because SetMenuSB gets a pointer to it, which must stay
    // valid after this call returns.
    m_menu = ui::Menu(std::move(items));
    return m_browser->SetMenuSB(&m_menu, nullptr, m_window->hwnd());
  }
  HRESULT Refresh() override { return S_OK; }
  HRESULT CreateViewWindow(IShellView*, const FOLDERSETTINGS*, IShellBrowser* browser, const RECT* rect,
                           HWND* out) override {
    if (!browser || !rect || !out)
      return E_INVALIDARG;
    HWND parent = 0;
    if (failed(browser->GetWindow(&parent)))
      return E_FAIL;
    ui::DialogTemplate t;
    t.caption = "Probe View";
    t.cx = 200;
    t.cy = 100;
    // The id 1 is how the list is found again below, through edit(1); change both together.
    t.controls = {{.kind = ui::ControlKind::kListView, .id = 1, .text = "", .x = 0, .y = 0, .cx = 200, .cy = 100}};
    m_window = ui::Dialog::create(t, parent, [](ui::Dialog&, const ui::Notification&) { return false; });
    if (!m_window)
      return E_FAIL;
    {
      auto list = m_window->edit(1);
      list->columns = {{"Name", 120}};
      for (const std::string& name : kItems)
        list->addRow({name});
    }
    (void)ui::setParent(m_window->hwnd(), parent);
    (void)ui::setWindowPos(m_window->hwnd(), rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                           0);
    // The view holds its own reference on the browser from here until DestroyViewWindow gives it
    // back. Failures above return before this, so they leave no reference behind.
    m_browser = browser;
    m_browser->AddRef();
    *out = m_window->hwnd();
    return S_OK;
  }
  HRESULT DestroyViewWindow() override {
    // The window goes before the browser whose window is its parent. A second call finds both
    // pointers null and does nothing.
    m_window.reset();
    if (m_browser)
      m_browser->Release();
    m_browser = nullptr;
    return S_OK;
  }
  HRESULT GetCurrentInfo(FOLDERSETTINGS* out) override {
    *out = FOLDERSETTINGS{};
    return S_OK;
  }
  HRESULT AddPropertySheetPages(uint32_t, void*, intptr_t) override { return E_NOTIMPL; }
  HRESULT SaveViewState() override { return S_OK; }
  HRESULT SelectItem(const ITEMIDLIST*, uint32_t) override { return S_OK; }
  HRESULT GetItemObject(UINT, const IID&, void** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  std::unique_ptr<ui::Dialog> m_window;
  IShellBrowser* m_browser = nullptr;
  ui::Menu m_menu;
};

class Folder final : public Counted<IShellFolder> {
 public:
  // Persist only stores the pointer here, so passing this before the folder is fully built does no
  // harm.
  explicit Folder(bool crashes) : m_crashes(crashes), m_persist(this) {}
  HRESULT QueryInterface(const IID& iid, void** out) override {
    // Folder itself derives only from IShellFolder, so the persist interfaces are answered with
    // the address of a member. The reference is still counted on the folder.
    if (iid == IID_IPersistFolder || iid == IID_IPersist) {
      *out = &m_persist;
      AddRef();
      return S_OK;
    }
    return answer(iid, {IID_IUnknown, IID_IShellFolder}, static_cast<IShellFolder*>(this), out) ? S_OK : E_NOINTERFACE;
  }
  HRESULT ParseDisplayName(HWND, void*, const char16_t*, uint32_t*, ITEMIDLIST**, uint32_t*) override {
    return E_NOTIMPL;
  }
  HRESULT EnumObjects(HWND, uint32_t, IEnumIDList** out) override {
    *out = new Enum();
    return S_OK;
  }
  HRESULT BindToObject(const ITEMIDLIST*, void*, const IID&, void** out) override {
    *out = nullptr;
    return E_INVALIDARG;
  }
  HRESULT BindToStorage(const ITEMIDLIST*, void*, const IID&, void** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT CompareIDs(intptr_t, const ITEMIDLIST*, const ITEMIDLIST*) override { return E_NOTIMPL; }
  HRESULT CreateViewObject(HWND, const IID& iid, void** out) override {
    // Thrown before out is touched. guardedCall turns this exception into E_UNEXPECTED, as it is
    // no bad_alloc.
    if (m_crashes)
      throw std::runtime_error("the extension fails");
    *out = nullptr;
    if (!(iid == IID_IShellView))
      return E_NOINTERFACE;
    *out = static_cast<IShellView*>(new View());
    return S_OK;
  }
  // The mask clears each bit asked for except copy: 0x20000001 becomes 1, and 0x20000000 becomes
  // 0.
  HRESULT GetAttributesOf(uint32_t, const ITEMIDLIST**, uint32_t* inOut) override {
    *inOut &= SFGAO_CANCOPY;
    return S_OK;
  }
  HRESULT GetUIObjectOf(HWND, uint32_t, const ITEMIDLIST**, const IID&, uint32_t*, void** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetDisplayNameOf(const ITEMIDLIST* pidl, uint32_t, STRRET* out) override {
    // The low byte is the whole size for this folder's items, 8 for "Alpha" and 7 for "Beta".
    const size_t size = pidl[0];
    out->uType = STRRET_OFFSET;
    // No text is copied: the receiver reads the name from the item itself, past the size and the
    // kind.
    out->uOffset = 3;
    // A size of 3 or less has no name; this also refuses the empty list, whose first byte is 0.
    return size > 3 ? S_OK : E_INVALIDARG;
  }
  HRESULT SetNameOf(HWND, const ITEMIDLIST*, const char16_t*, uint32_t, ITEMIDLIST**) override { return E_NOTIMPL; }

 private:
  // A second interface of the same object: all IUnknown calls go to the folder, so both share one
  // count and one identity. As a member it lives exactly as long as its owner.
  struct Persist final : IPersistFolder {
    explicit Persist(Folder* owner) : owner(owner) {}
    HRESULT QueryInterface(const IID& iid, void** out) override { return owner->QueryInterface(iid, out); }
    uint32_t AddRef() override { return owner->AddRef(); }
    uint32_t Release() override { return owner->Release(); }
    HRESULT GetClassID(CLSID* out) override {
      *out = owner->m_crashes ? CLSID_CrashFolder : CLSID_ProbeFolder;
      return S_OK;
    }
    // The list is only checked, not kept; ILGetSize gives 0 for null or a malformed list.
    HRESULT Initialize(const ITEMIDLIST* pidl) override { return ILGetSize(pidl) ? S_OK : E_INVALIDARG; }
    Folder* owner;
  };
  bool m_crashes;
  Persist m_persist;
};

// Not derived from Counted: the two static factories would otherwise keep g_objects above 0 and
// DllCanUnloadNow could not answer S_OK.
class Factory final : public plat::com::Unowned<IClassFactory, IID_IClassFactory> {
 public:
  explicit Factory(bool crashes) : m_crashes(crashes) {}
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) override {
    *out = nullptr;
    if (outer)
      return CLASS_E_NOAGGREGATION;
    auto* folder = new Folder(m_crashes);
    // The query takes the count from 1 to 2 and the Release returns it to 1, held by the caller.
    // If the interface is refused, the same Release drops it to 0 and deletes the folder.
    const HRESULT hr = folder->QueryInterface(iid, out);
    folder->Release();
    return hr;
  }
  HRESULT LockServer(bool) override { return S_OK; }

 private:
  bool m_crashes;
};

Factory g_probeFactory(false), g_crashFactory(true);

constexpr char kNamespaceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Desktop\\NameSpace\\";

HRESULT registerClass(const CLSID& clsid, const char* name) {
  char file[512];
  const uint32_t n = plat::GetModuleFileName(plat::GetModuleHandle("svshellprobe.dll"), file, sizeof file);
  // A length that fills the buffer is taken as a path that did not fit, and nothing is registered.
  if (n == 0 || n >= sizeof file)
    return SELFREG_E_CLASS;
  plat::RegKey cls, server, ns;
  const std::string key = "CLSID\\" + guidToString(clsid);
  // The chain stops at the first failure. The desktop's key is made last, so the extension is not
  // listed there before its class and server path are written.
  if (cls.create(plat::HKEY_CLASSES_ROOT, key) != 0 || cls.writeString("", name) != 0 ||
      server.create(cls.get(), "InprocServer32") != 0 || server.writeString("", std::string(file, n)) != 0 ||
      ns.create(plat::HKEY_LOCAL_MACHINE, kNamespaceKey + guidToString(clsid)) != 0)
    return SELFREG_E_CLASS;
  return S_OK;
}

}  // namespace

extern "C" HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** out) {
  return plat::guardExport(E_FAIL, E_OUTOFMEMORY, [&] {
    if (clsid == CLSID_ProbeFolder)
      return g_probeFactory.QueryInterface(iid, out);
    if (clsid == CLSID_CrashFolder)
      return g_crashFactory.QueryInterface(iid, out);
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  });
}

// Any live folder, enumerator or view keeps the module loaded, since its code is still needed for
// their calls.
extern "C" HRESULT DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  return plat::guardExport(SELFREG_E_CLASS, E_OUTOFMEMORY, [] {
    const HRESULT a = registerClass(CLSID_ProbeFolder, "Probe Folder");
    // The second class is registered only when the first succeeded, and the first failure is what
    // the caller sees.
    return failed(a) ? a : registerClass(CLSID_CrashFolder, "Crash Folder");
  });
}

extern "C" HRESULT DllUnregisterServer() { return S_OK; }

extern "C" void ProbeCounts(uint32_t* objects, uint32_t* addRefs, uint32_t* releases) {
  *objects = g_objects;
  *addRefs = g_addRefs;
  *releases = g_releases;
}
