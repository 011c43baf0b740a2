// Identifiers, thread initialisation, class objects of in-process servers and the task allocator.
#include "plat/com.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define SV_ASAN_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define SV_ASAN_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define SV_ASAN_POISON(p, n) ((void)(p), (void)(n))
#define SV_ASAN_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "plat/ascii.h"
#include "plat/com_testing.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/process_state.h"
#include "plat/registry.h"

namespace fs = std::filesystem;

namespace plat::com {
namespace {

// --- Identifiers ---

constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// The bytes of a GUID in the order its text shows them.
void textBytes(const GUID& g, uint8_t out[16]) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<uint8_t>(g.data1 >> (24 - 8 * i));
  out[4] = static_cast<uint8_t>(g.data2 >> 8);
  out[5] = static_cast<uint8_t>(g.data2);
  out[6] = static_cast<uint8_t>(g.data3 >> 8);
  out[7] = static_cast<uint8_t>(g.data3);
  std::memcpy(out + 8, g.data4, 8);
}

// Where each dash of "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" lies.
constexpr size_t kGuidTextLength = 38;
bool isDashAt(size_t i) { return i == 9 || i == 14 || i == 19 || i == 24; }

// --- Threads and servers ---

struct ThreadInit {
  uint32_t count = 0;
  uint32_t model = 0;
};
thread_local ThreadInit t_init;

struct Server {
  HMODULE module = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
  DllGetClassObjectFn getClassObject = nullptr;
};

struct State {
  std::mutex lock;
  std::map<std::string, Server> servers;  // by host path
  std::atomic<long> failAfter{-1};
  std::atomic<size_t> blocksHeld{0};
};
State& state() { return processState<State>(); }

// --- The task allocator's blocks ---
//
// Every block carries a 16-byte prefix before the caller's bytes: its size class (0 for a block
// beyond the classes). Small blocks freed on a thread are kept on that thread, within a budget,
// for the next allocation of their class: the address book's tables and row sets allocate and
// free many blocks of a few sizes, one a row, and would otherwise go to malloc each time. Kept
// blocks are marked unusable for the address sanitizer while they wait.
namespace taskpool {

constexpr size_t kPrefix = 16;  // keeps the caller's bytes 16-byte aligned
constexpr size_t kClassBytes = 16;
constexpr size_t kClasses = 32;  // classes 1..32: blocks of up to 512 bytes
constexpr uint32_t kKeptPerClass = 256;
constexpr size_t kKeptBytes = 256 * 1024;  // a thread keeps at most this much

// Plain data, so that it stays readable to the end of the thread; the reaper empties it when the
// thread ends and marks it gone, after which blocks go straight back to malloc.
// `held` counts the blocks this thread took less those it gave back (it may go below zero: a
// block may be freed on another thread); only this thread writes it, the count of blocks held
// adds every thread's.
struct Pool {
  void* heads[kClasses + 1];
  uint32_t counts[kClasses + 1];
  size_t bytes;
  long held;    // read and written through std::atomic_ref
  bool reaped;  // a reaper is registered for this thread
  bool gone;
};
thread_local Pool t_pool;
struct Reaper {
  ~Reaper();
};
thread_local Reaper t_reaper;

struct Registry {
  std::mutex lock;
  std::vector<long*> counts;  // of the threads with a pool
};
Registry& registry() { return processState<Registry>(); }

// The first use of the pool on a thread.
[[gnu::noinline]] Pool* enrol(Pool& p) {
  p.reaped = true;
  Reaper* volatile registered = &t_reaper;  // constructs it, so that it runs when the thread ends
  (void)registered;
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.counts.push_back(&p.held);
  return &p;
}

// This thread's pool, null once the thread is ending.
inline Pool* pool() {
  Pool& p = t_pool;
  if (p.gone) [[unlikely]]
    return nullptr;
  if (!p.reaped) [[unlikely]]
    return enrol(p);
  return &p;
}

void count(Pool* p, long change) {
  if (p)
    std::atomic_ref<long>(p->held).store(p->held + change, std::memory_order_relaxed);  // only this thread writes
  else
    state().blocksHeld += static_cast<size_t>(change);
}

size_t held() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  size_t total = state().blocksHeld.load();
  for (long* c : r.counts)
    total += static_cast<size_t>(std::atomic_ref<long>(*c).load(std::memory_order_relaxed));
  return total;
}

size_t classOf(size_t size) { return size == 0 ? 1 : (size + kClassBytes - 1) / kClassBytes; }
uint8_t* baseOf(void* block) { return static_cast<uint8_t*>(block) - kPrefix; }
uint32_t storedClass(void* block) {
  uint32_t c = 0;
  std::memcpy(&c, baseOf(block), sizeof c);
  return c;
}
void* finish(void* base, size_t cls) {
  if (!base)
    return nullptr;
  const auto c = static_cast<uint32_t>(cls);
  std::memcpy(base, &c, sizeof c);
  return static_cast<uint8_t*>(base) + kPrefix;
}
void* next(void* kept) {
  void* n = nullptr;
  std::memcpy(&n, kept, sizeof n);
  return n;
}

// The caller's bytes usable, the rest of the class not (for the address sanitizer).
void* shaped(void* block, size_t size, size_t capacity) {
  if (block) {
    SV_ASAN_UNPOISON(block, size);
    SV_ASAN_POISON(static_cast<uint8_t*>(block) + size, capacity - size);
  }
  return block;
}

void* take(Pool* pooled, size_t size) {
  const size_t cls = classOf(size);
  if (cls > kClasses)
    return finish(std::malloc(kPrefix + size), 0);
  const size_t capacity = cls * kClassBytes;
  if (pooled) {
    Pool& p = *pooled;
    if (void* kept = p.heads[cls]) {
      SV_ASAN_UNPOISON(kept, sizeof(void*));
      p.heads[cls] = next(kept);
      --p.counts[cls];
      p.bytes -= capacity;
      return shaped(kept, size, capacity);
    }
  }
  return shaped(finish(std::malloc(kPrefix + capacity), cls), size, capacity);
}

void give(Pool* pooled, void* block) {
  const uint32_t cls = storedClass(block);
  if (pooled && cls && cls <= kClasses) {
    Pool& p = *pooled;
    const size_t bytes = cls * kClassBytes;
    if (p.counts[cls] < kKeptPerClass && p.bytes + bytes <= kKeptBytes) {
      SV_ASAN_UNPOISON(block, sizeof(void*));
      std::memcpy(block, &p.heads[cls], sizeof(void*));
      SV_ASAN_POISON(block, bytes);
      p.heads[cls] = block;
      ++p.counts[cls];
      p.bytes += bytes;
      return;
    }
  }
  if (cls)
    SV_ASAN_UNPOISON(block, cls * kClassBytes);
  std::free(baseOf(block));
}

void* resize(void* block, size_t size) {
  const uint32_t cls = storedClass(block);
  if (cls && size <= cls * kClassBytes)
    return shaped(block, size, cls * kClassBytes);  // it fits in its class
  if (cls)
    SV_ASAN_UNPOISON(block, cls * kClassBytes);
  const size_t wanted = classOf(size);
  const size_t newClass = wanted > kClasses ? 0 : wanted;
  void* base = std::realloc(baseOf(block), kPrefix + (newClass ? newClass * kClassBytes : size));
  if (!base) {
    if (cls)
      (void)shaped(block, cls * kClassBytes, cls * kClassBytes);
    return nullptr;
  }
  void* moved = finish(base, newClass);
  return newClass ? shaped(moved, size, newClass * kClassBytes) : moved;
}

Reaper::~Reaper() {
  Pool& p = t_pool;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    std::erase(r.counts, &p.held);
    state().blocksHeld += static_cast<size_t>(std::atomic_ref<long>(p.held).load(std::memory_order_relaxed));
  }
  p.gone = true;
  for (size_t c = 1; c <= kClasses; ++c)
    while (void* kept = p.heads[c]) {
      SV_ASAN_UNPOISON(kept, c * kClassBytes);
      p.heads[c] = next(kept);
      std::free(baseOf(kept));
    }
}

}  // namespace taskpool

bool failThisAllocation() {
  State& s = state();
  long left = s.failAfter.load();
  while (left >= 0) {
    if (s.failAfter.compare_exchange_weak(left, left - 1))
      return left == 0;
  }
  return false;
}

HRESULT loadServer(const std::string& hostPath, Server* out) {
  State& s = state();
  std::lock_guard guard(s.lock);
  if (auto it = s.servers.find(hostPath); it != s.servers.end()) {
    *out = it->second;
    return S_OK;
  }
  Server server;
  server.module = LoadLibrary(hostPath.c_str());
  if (!server.module)
    return CO_E_DLLNOTFOUND;
  server.getClassObject = procAddress<DllGetClassObjectFn>(server.module, "DllGetClassObject");
  server.canUnloadNow = procAddress<DllCanUnloadNowFn>(server.module, "DllCanUnloadNow");
  if (!server.getClassObject) {
    FreeLibrary(server.module);
    return CO_E_ERRORINDLL;
  }
  s.servers.emplace(hostPath, server);
  *out = server;
  return S_OK;
}

}  // namespace

std::string guidToString(const GUID& guid) {
  uint8_t bytes[16];
  textBytes(guid, bytes);
  std::string text = "{";
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text += '-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  text += '}';
  return text;
}

std::optional<GUID> guidFromString(std::string_view text) {
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}')
    return std::nullopt;
  uint8_t bytes[16];
  int n = 0;
  for (size_t i = 1; i + 1 < text.size();) {
    if (isDashAt(i)) {
      if (text[i] != '-')
        return std::nullopt;
      ++i;
      continue;
    }
    int hi = hexValue(text[i]);
    int lo = hexValue(text[i + 1]);
    if (hi < 0 || lo < 0 || isDashAt(i + 1))
      return std::nullopt;
    bytes[n++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  GUID g{};
  g.data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
  g.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  g.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(g.data4, bytes + 8, 8);
  return g;
}

int StringFromGUID2(const GUID& guid, char* text, int size) {
  if (!text || size < int(kGuidTextLength) + 1)
    return 0;
  std::string s = guidToString(guid);
  std::memcpy(text, s.c_str(), s.size() + 1);
  return int(s.size()) + 1;
}

HRESULT CLSIDFromString(const char* text, CLSID* out) {
  if (!text || !out)
    return E_INVALIDARG;
  auto g = guidFromString(text);
  if (!g)
    return CO_E_CLASSSTRING;
  *out = *g;
  return S_OK;
}

GUID createGuid() {
  static std::mutex mutex;
  static std::random_device device;
  static std::mt19937_64 engine{(uint64_t(device()) << 32) ^ device()};
  uint8_t bytes[16];
  {
    std::lock_guard lock(mutex);
    for (int i = 0; i < 16; i += 8) {
      uint64_t v = engine();
      for (int k = 0; k < 8; ++k)
        bytes[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
  }
  bytes[7] = static_cast<uint8_t>((bytes[7] & 0x0F) | 0x40);  // the high nibble of data3
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  GUID g{};
  g.data1 = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  g.data2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  g.data3 = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
  for (int i = 0; i < 8; ++i)
    g.data4[i] = bytes[8 + i];
  return g;
}

HRESULT CoCreateGuid(GUID* out) {
  if (!out)
    return E_POINTER;
  *out = createGuid();
  return S_OK;
}

HRESULT CoInitialize(void* reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(void*, uint32_t coInit) {
  if (coInit & ~COINIT_APARTMENTTHREADED)
    return E_INVALIDARG;
  if (t_init.count > 0 && t_init.model != coInit)
    return RPC_E_CHANGED_MODE;
  t_init.model = coInit;
  return t_init.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_init.count > 0)
    --t_init.count;
}

ServerLibrary serverLibraryOf(std::string_view fileName) {
  size_t cut = fileName.find_last_of("\\/");
  std::string_view name = cut == std::string_view::npos ? fileName : fileName.substr(cut + 1);
  const Machine& machine = Machine::current();
  if (cut != std::string_view::npos) {
    std::string folder(fileName.substr(0, cut));
    std::error_code ec;
    fs::path given = machine.pathFromWindows(folder.empty() ? std::string("/") : folder);
    if (!fs::equivalent(given, machine.programDir(), ec))
      return {E_ACCESSDENIED, {}};
  }
  std::string key = toLowerAscii(name);
  for (std::string_view ext : {".dll", ".exe"}) {
    if (key.size() > ext.size() && key.ends_with(ext)) {
      key.resize(key.size() - ext.size());
      break;
    }
  }
  if (key.empty() || key == "." || key == "..")
    return {CO_E_DLLNOTFOUND, {}};
  fs::path path = machine.programDir() / ("lib" + key + ".so");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return {CO_E_DLLNOTFOUND, {}};
  return {S_OK, path.string()};
}

namespace {

// The class object of clsid from the factory of a server library of the program folder.
HRESULT classObjectOf(std::string_view fileName, const CLSID& clsid, const IID& iid, void** out) {
  ServerLibrary library = serverLibraryOf(fileName);
  if (failed(library.status))
    return library.status;
  Server server;
  if (HRESULT h = loadServer(library.hostPath, &server); failed(h))
    return h;
  return server.getClassObject(clsid, iid, out);
}

HRESULT instanceFrom(IClassFactory* factory, IUnknown* outer, const IID& iid, void** out) {
  HRESULT h = factory->CreateInstance(outer, iid, out);
  factory->Release();
  return h;
}

}  // namespace

HRESULT createInstanceFromLibrary(std::string_view library, const CLSID& clsid, IUnknown* outer, const IID& iid,
                                  void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (t_init.count == 0)
    return CO_E_NOTINITIALIZED;
  if (outer && !(iid == IID_IUnknown))
    return CLASS_E_NOAGGREGATION;
  void* object = nullptr;
  if (HRESULT h = classObjectOf(library, clsid, IID_IClassFactory, &object); failed(h))
    return h;
  return instanceFrom(static_cast<IClassFactory*>(object), outer, iid, out);
}

HRESULT CoGetClassObject(const CLSID& clsid, uint32_t clsContext, void*, const IID& iid, void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (t_init.count == 0)
    return CO_E_NOTINITIALIZED;
  if (!(clsContext & CLSCTX_INPROC_SERVER))
    return REGDB_E_CLASSNOTREG;
  RegKey key;
  if (key.open(HKEY_CLASSES_ROOT, "CLSID\\" + guidToString(clsid) + "\\InprocServer32") != 0)
    return REGDB_E_CLASSNOTREG;
  std::optional<std::string> value = key.readString("");
  if (!value || value->empty())
    return REGDB_E_CLASSNOTREG;
  return classObjectOf(*value, clsid, iid, out);
}

HRESULT registerInprocServer(const CLSID& clsid, std::string_view name, std::string_view library) {
  RegKey cls;
  RegKey server;
  if (cls.create(HKEY_CLASSES_ROOT, "CLSID\\" + guidToString(clsid)) != 0 || cls.writeString("", name) != 0 ||
      server.create(cls.get(), "InprocServer32") != 0 || server.writeString("", library) != 0 ||
      server.writeString("ThreadingModel", "Both") != 0)
    return SELFREG_E_CLASS;
  return S_OK;
}

HRESULT unregisterInprocServer(const CLSID& clsid) {
  const std::string key = "CLSID\\" + guidToString(clsid);
  const uint32_t a = RegDeleteKey(HKEY_CLASSES_ROOT, (key + "\\InprocServer32").c_str());
  const uint32_t b = RegDeleteKey(HKEY_CLASSES_ROOT, key.c_str());
  return (a == 0 || a == err::kFileNotFound) && (b == 0 || b == err::kFileNotFound) ? S_OK : SELFREG_E_CLASS;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t clsContext, const IID& iid, void** out) {
  if (!out)
    return E_POINTER;
  *out = nullptr;
  if (outer && !(iid == IID_IUnknown))
    return CLASS_E_NOAGGREGATION;
  void* object = nullptr;
  if (HRESULT h = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, &object); failed(h))
    return h;
  return instanceFrom(static_cast<IClassFactory*>(object), outer, iid, out);
}

void CoFreeUnusedLibraries() {
  State& s = state();
  std::lock_guard guard(s.lock);
  for (auto it = s.servers.begin(); it != s.servers.end();) {
    if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
      FreeLibrary(it->second.module);
      it = s.servers.erase(it);
    } else {
      ++it;
    }
  }
}

void* CoTaskMemAlloc(size_t size) {
  if (failThisAllocation())
    return nullptr;
  taskpool::Pool* pooled = taskpool::pool();
  void* block = taskpool::take(pooled, size);
  if (block)
    taskpool::count(pooled, 1);
  return block;
}

void* CoTaskMemRealloc(void* block, size_t size) {
  if (!block)
    return CoTaskMemAlloc(size);
  if (size == 0) {
    CoTaskMemFree(block);
    return nullptr;
  }
  if (failThisAllocation())
    return nullptr;
  return taskpool::resize(block, size);
}

void CoTaskMemFree(void* block) {
  if (!block)
    return;
  taskpool::Pool* pooled = taskpool::pool();
  taskpool::count(pooled, -1);
  taskpool::give(pooled, block);
}

void failTaskAllocAfter(long successes) { state().failAfter = successes < 0 ? -1 : successes; }
size_t taskBlocksHeld() { return taskpool::held(); }
size_t serverLibrariesLoaded() {
  State& s = state();
  std::lock_guard guard(s.lock);
  return s.servers.size();
}

}  // namespace plat::com
