// The component object model of the machine, in-process servers only: status codes by their
// published numbers, class and interface ids, IUnknown and IClassFactory in their slot orders,
// the per-thread initialisation, class objects found through HKCR\CLSID\{...}\InprocServer32 in
// libraries of the program folder, and the task allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat::com {

using HRESULT = int32_t;

constexpr HRESULT hr(uint32_t v) { return static_cast<HRESULT>(v); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hr(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hr(0x80004002);
inline constexpr HRESULT E_POINTER = hr(0x80004003);
inline constexpr HRESULT E_ABORT = hr(0x80004004);
inline constexpr HRESULT E_FAIL = hr(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hr(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = hr(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = hr(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hr(0x80070057);
inline constexpr HRESULT RPC_E_CHANGED_MODE = hr(0x80010106);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hr(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hr(0x80040154);
inline constexpr HRESULT SELFREG_E_CLASS = hr(0x80040201);
inline constexpr HRESULT CO_E_NOTINITIALIZED = hr(0x800401F0);
inline constexpr HRESULT CO_E_CLASSSTRING = hr(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = hr(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = hr(0x800401F9);

constexpr bool failed(HRESULT h) { return h < 0; }
constexpr bool succeeded(HRESULT h) { return h >= 0; }
// A Win32 error as a failure code (0x8007xxxx); S_OK for 0.
constexpr HRESULT hresultFromWin32(uint32_t error) { return error == 0 ? S_OK : hr(0x80070000u | (error & 0xFFFFu)); }

// A 16-byte identifier (GUID, interface id, class id).
struct GUID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
using IID = GUID;
using CLSID = GUID;
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal, as the registry keys name it.
std::string guidToString(const GUID& guid);
// The braced form in either case; nullopt for anything else (no braces, a wrong length, a
// misplaced dash, a character that is not hexadecimal).
std::optional<GUID> guidFromString(std::string_view text);
// The braced form into text (38 characters and the terminator); the characters written with the
// terminator, or 0 when size is below 39.
int StringFromGUID2(const GUID& guid, char* text, int size);
// CO_E_CLASSSTRING for text that is not a braced GUID; E_INVALIDARG for a null argument.
HRESULT CLSIDFromString(const char* text, CLSID* out);
// A new random GUID (version 4); E_POINTER for a null out.
HRESULT CoCreateGuid(GUID* out);
GUID createGuid();

// Identifiers are constants of each translation unit, not inline variables: an inline variable
// that a library takes the address of becomes a unique symbol, and a library holding one can
// never be unloaded.
constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Interfaces in their published slot orders. There is no destructor slot: an object deletes
// itself at its last Release. An aggregated object's interfaces delegate their three IUnknown
// calls to the outer object; only its own (non-delegating) IUnknown, which its creator holds,
// counts the inner object.
struct IUnknown {
  virtual HRESULT QueryInterface(const IID& iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
};

struct IClassFactory : IUnknown {
  // outer non-null: the object is made as a part of outer, and iid must be IID_IUnknown.
  virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** out) = 0;
  // A lock keeps the server's library loaded while it holds no object.
  virtual HRESULT LockServer(bool lock) = 0;
};

// Release's count: one reference fewer, the object deleted (by `deleteObject`, which the object
// itself passes, so that a protected destructor serves) with the last one; the references left.
template <class Count, class Delete>
uint32_t releaseReference(std::atomic<Count>& refs, Delete&& deleteObject) {
  const Count left = --refs;
  if (left == 0)
    deleteObject();
  return static_cast<uint32_t>(left);
}

// QueryInterface of an object that serves IUnknown and one interface `I` (identified by `Iid`)
// through the pointer `self`: *out cleared first, a reference added on success.
template <IID Iid, class I>
HRESULT queryInterfaceOf(I* self, const IID& iid, void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (!(iid == IID_IUnknown) && !(iid == Iid))
    return E_NOINTERFACE;
  self->AddRef();
  *out = self;
  return S_OK;
}

// IUnknown of an object serving one interface `I` beside IUnknown: one reference at birth, the
// object (a `Self`) deleted at its last Release.
template <class Self, class I, IID Iid>
class RefCounted : public I {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return queryInterfaceOf<Iid>(static_cast<I*>(this), iid, out);
  }
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override {
    return releaseReference(m_refs, [this] { delete static_cast<Self*>(this); });
  }

 private:
  std::atomic<uint32_t> m_refs{1};
};

// IUnknown of an object its owner keeps alive (a static, or one on the caller's stack): the
// same answers to QueryInterface, references not counted.
template <class I, IID Iid>
class Unowned : public I {
 public:
  HRESULT QueryInterface(const IID& iid, void** out) override {
    return queryInterfaceOf<Iid>(static_cast<I*>(this), iid, out);
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
};

// An enumerator interface `I` (Next, Skip, Reset and Clone, in their published order) over a
// list of `Item`s: Next hands each out as an `Out` through `make`, which answers false when
// memory runs out (E_OUTOFMEMORY).
template <class I, IID Iid, class Item, class Out, bool (*make)(const Item&, Out&)>
class ListEnum final : public RefCounted<ListEnum<I, Iid, Item, Out, make>, I, Iid> {
 public:
  explicit ListEnum(std::vector<Item> items, size_t at = 0) : m_items(std::move(items)), m_at(at) {}
  HRESULT Next(uint32_t count, Out* out, uint32_t* fetched) override {
    if (!out || (!fetched && count != 1))
      return E_POINTER;
    uint32_t n = 0;
    for (; n < count && m_at < m_items.size(); ++n)
      if (!make(m_items[m_at++], out[n]))
        return E_OUTOFMEMORY;
    if (fetched)
      *fetched = n;
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(uint32_t count) override {
    const size_t left = m_items.size() - m_at;
    m_at += count < left ? count : left;
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    m_at = 0;
    return S_OK;
  }
  HRESULT Clone(I** out) override {
    if (!out)
      return E_POINTER;
    *out = new ListEnum(m_items, m_at);
    return S_OK;
  }

 private:
  std::vector<Item> m_items;
  size_t m_at;
};

// The class factory of a server library, one static object: references not counted, the locks
// of LockServer counted for the server's DllCanUnloadNow.
class ServerFactory : public Unowned<IClassFactory, IID_IClassFactory> {
 public:
  HRESULT LockServer(bool lock) override {
    if (lock)
      ++m_locks;
    else if (m_locks > 0)
      --m_locks;
    return S_OK;
  }
  uint32_t locks() const { return m_locks; }

 private:
  std::atomic<uint32_t> m_locks{0};
};

// --- Initialisation of a thread ---

inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;

// Counts one initialisation of the calling thread: S_OK for the first, S_FALSE for each further
// one in the same model, RPC_E_CHANGED_MODE (not counted) for another model; E_INVALIDARG for
// other flag bits. CoInitialize is the apartment model. Each success is ended by one
// CoUninitialize; one more does nothing.
HRESULT CoInitialize(void* reserved);
HRESULT CoInitializeEx(void* reserved, uint32_t coInit);
void CoUninitialize();

// --- Class objects ---

inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr uint32_t CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// The entries of an in-process server library, by these names.
using DllGetClassObjectFn = HRESULT (*)(const CLSID& clsid, const IID& iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// The class object of clsid through the default value of HKCR\CLSID\{clsid}\InprocServer32: a
// library name ("x.dll") or a file name whose folder is the machine's program folder (what
// GetModuleFileName gives a library loaded from there). The library is loaded from the program
// folder only, whatever the value says, and stays loaded until CoFreeUnusedLibraries finds its
// DllCanUnloadNow answering S_OK. *out is cleared first.
// E_POINTER: null out. CO_E_NOTINITIALIZED: the thread is not initialised. REGDB_E_CLASSNOTREG:
// no such key or value, or clsContext without CLSCTX_INPROC_SERVER (no other kind of server
// exists). E_ACCESSDENIED: the value names a folder other than the program folder.
// CO_E_DLLNOTFOUND: no such library in the program folder, or it does not load.
// CO_E_ERRORINDLL: the library has no DllGetClassObject. Otherwise what DllGetClassObject
// answers.
HRESULT CoGetClassObject(const CLSID& clsid, uint32_t clsContext, void* serverInfo, const IID& iid, void** out);
// A new object of clsid through its class factory. outer non-null with an iid other than
// IID_IUnknown: CLASS_E_NOAGGREGATION, nothing made. Errors as CoGetClassObject, then what
// CreateInstance answers.
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t clsContext, const IID& iid, void** out);
// A new object of clsid from the factory of the named server library of the program folder
// rather than the one the class's registration names: where two libraries serve one class id,
// the caller picks. Errors as CoCreateInstance.
HRESULT createInstanceFromLibrary(std::string_view library, const CLSID& clsid, IUnknown* outer, const IID& iid,
                                  void** out);
// Unloads each server library loaded for a class id whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// Where the library of an InprocServer32 value (or of a name given to the registration
// program) lies: in the program folder only, as lib<name>.so. E_ACCESSDENIED for another
// folder, CO_E_DLLNOTFOUND for an empty name or no such file.
struct ServerLibrary {
  HRESULT status = S_OK;
  std::string hostPath;  // valid when status is S_OK
};
ServerLibrary serverLibraryOf(std::string_view fileName);

// --- In-process servers ---

// DllGetClassObject of a server of one class: `factory` answers for `served`, any other class id
// is CLASS_E_CLASSNOTAVAILABLE; *out is cleared first.
inline HRESULT serveClassObject(const CLSID& served, IClassFactory& factory, const CLSID& clsid, const IID& iid,
                                void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (!(clsid == served))
    return CLASS_E_CLASSNOTAVAILABLE;
  return factory.QueryInterface(iid, out);
}
// A server's registration of its class: HKCR\CLSID\{clsid} named `name`, its InprocServer32
// default value `library` and ThreadingModel "Both". SELFREG_E_CLASS when a key or a value
// cannot be written.
HRESULT registerInprocServer(const CLSID& clsid, std::string_view name, std::string_view library);
// Removes those two keys; one already missing is no failure, any other is SELFREG_E_CLASS.
HRESULT unregisterInprocServer(const CLSID& clsid);

// --- The task allocator ---

// The process's task allocator (one for the whole process, every library and every thread): a
// block of `size` bytes, or null when memory runs out; needs no initialisation.
void* CoTaskMemAlloc(size_t size);
// Resizes a block, keeping its bytes: null block allocates, size 0 frees and answers null; on
// failure the block is left as it was and null is answered.
void* CoTaskMemRealloc(void* block, size_t size);
// Null is allowed.
void CoTaskMemFree(void* block);

}  // namespace plat::com
