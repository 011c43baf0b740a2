// Identifiers, thread initialisation, class objects of in-process servers and the task allocator.
#include "plat/com.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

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
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block)
    ++state().blocksHeld;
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
  return std::realloc(block, size);
}

void CoTaskMemFree(void* block) {
  if (!block)
    return;
  --state().blocksHeld;
  std::free(block);
}

void failTaskAllocAfter(long successes) { state().failAfter = successes < 0 ? -1 : successes; }
size_t taskBlocksHeld() { return state().blocksHeld.load(); }
size_t serverLibrariesLoaded() {
  State& s = state();
  std::lock_guard guard(s.lock);
  return s.servers.size();
}

}  // namespace plat::com
