// Libraries loaded by Windows name with dlopen, their entries by name or ordinal, and test doubles.
#include "plat/module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>

#include "plat/ascii.h"
#include "plat/machine.h"
#include "plat/process_state.h"
#include "plat/win32.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

constexpr uintptr_t kProgramHandle = 0x00400000;
constexpr uintptr_t kFirstHandle = 0x10000000;
constexpr uintptr_t kHandleStep = 0x10000;

// A library of the process as LoadLibrary knows it.
struct Loaded {
  std::string key;                    // the lower-case base name without extension, or the host path
  std::string fileName;               // what GetModuleFileName reports
  void* dl = nullptr;                 // null for a test double
  std::vector<OrdinalEntry> entries;  // a test double's entries
  int uses = 0;                       // LoadLibrary calls not yet freed; a library found by GetModuleHandle has 0
};

std::string_view baseName(std::string_view name) {
  size_t sep = name.find_last_of("\\/");
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

// "C:\x\SvBase.dll" -> "svbase"; a host path stays as it is.
std::string moduleKey(std::string_view name) {
  if (!name.empty() && name.front() == '/')
    return std::string(name);
  std::string key = toLowerAscii(baseName(name));
  for (const char* ext : {".dll", ".exe"}) {
    size_t n = std::strlen(ext);
    if (key.size() > n && key.compare(key.size() - n, n, ext) == 0) {
      key.resize(key.size() - n);
      break;
    }
  }
  return key;
}

// The Windows name a module reports: the base name it was asked by, ".dll" added when it has no
// extension.
std::string reportedName(std::string_view name) {
  std::string base(baseName(name));
  if (base.find('.') == std::string::npos)
    base += ".dll";
  return base;
}

// The link map of the object that holds `address`, or null.
const link_map* objectOf(const void* address) {
  Dl_info info;
  void* extra = nullptr;
  if (!dladdr1(address, &info, &extra, RTLD_DL_LINKMAP))
    return nullptr;
  return static_cast<const link_map*>(extra);
}

const link_map* objectOfHandle(void* dl) {
  link_map* map = nullptr;
  return dlinfo(dl, RTLD_DI_LINKMAP, &map) == 0 ? map : nullptr;
}

// A symbol of the library itself, not of one of the libraries it depends on.
void* ownSymbol(void* dl, const char* name) {
  void* sym = dlsym(dl, name);
  if (!sym)
    return nullptr;
  const link_map* own = objectOfHandle(dl);
  return own && objectOf(sym) == own ? sym : nullptr;
}

std::string programPath() {
  // The program as it was started (through the program folder's link), not the link's target.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string argv0 = cmd.substr(0, cmd.find('\0'));
  std::error_code ec;
  fs::path p = argv0.find('/') != std::string::npos ? fs::absolute(argv0, ec) : fs::read_symlink("/proc/self/exe", ec);
  std::string out = p.lexically_normal().string();
  if (fs::path(out).extension().empty())
    out += ".exe";
  return out;
}

class Modules {
 public:
  // Never destroyed: libraries may be freed at exit.
  static Modules& instance() { return processState<Modules>(); }

  std::recursive_mutex lock;
  std::map<uintptr_t, Loaded> loaded;
  std::map<std::string, std::pair<std::string, std::vector<OrdinalEntry>>> doubles;  // key -> name, entries
  std::set<std::string> hidden;
  std::map<std::string, std::set<std::string>> hiddenEntries;

  Loaded* find(uintptr_t handle) {
    auto it = loaded.find(handle);
    return it == loaded.end() ? nullptr : &it->second;
  }

  uintptr_t byKey(const std::string& key) const {
    for (const auto& [h, l] : loaded)
      if (l.key == key)
        return h;
    return 0;
  }

  uintptr_t byDl(void* dl) const {
    for (const auto& [h, l] : loaded)
      if (l.dl == dl)
        return h;
    return 0;
  }

  uintptr_t add(Loaded l) {
    uintptr_t h = m_next;
    m_next += kHandleStep;
    loaded.emplace(h, std::move(l));
    return h;
  }

  bool entryHidden(const Loaded& l, const char* name) const {
    auto it = hiddenEntries.find(l.key);
    return it != hiddenEntries.end() && name && it->second.count(name);
  }

 private:
  uintptr_t m_next = kFirstHandle;
};

// Where lib<key>.so may lie: the program folder, then the system folder.
std::vector<fs::path> candidates(const std::string& key) {
  if (!key.empty() && key.front() == '/')
    return {fs::path(key)};
  const Machine& m = Machine::current();
  std::string file = "lib" + key + ".so";
  return {m.programDir() / file, m.systemDir() / file};
}

HMODULE toHandle(uintptr_t h) { return reinterpret_cast<HMODULE>(h); }

}  // namespace

HMODULE LoadLibrary(const char* fileName) {
  if (!fileName || !*fileName) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  Modules& mods = Modules::instance();
  std::lock_guard guard(mods.lock);
  std::string key = moduleKey(fileName);
  if (mods.hidden.count(key)) {
    setLastError(err::kModNotFound);
    return nullptr;
  }
  if (uintptr_t h = mods.byKey(key)) {
    ++mods.find(h)->uses;
    return toHandle(h);
  }
  if (auto d = mods.doubles.find(key); d != mods.doubles.end()) {
    Loaded l;
    l.key = key;
    l.fileName = (Machine::current().programDir() / d->second.first).string();
    l.entries = d->second.second;
    l.uses = 1;
    return toHandle(mods.add(std::move(l)));
  }
  std::error_code ec;
  for (const fs::path& path : candidates(key)) {
    if (!fs::exists(path, ec))
      continue;
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl)
      continue;
    if (uintptr_t h = mods.byDl(dl)) {
      // The same file under another name: one module, one more use.
      dlclose(dl);
      ++mods.find(h)->uses;
      return toHandle(h);
    }
    Loaded l;
    l.key = key;
    l.fileName = key.front() == '/' ? key : (path.parent_path() / reportedName(fileName)).string();
    l.dl = dl;
    l.uses = 1;
    return toHandle(mods.add(std::move(l)));
  }
  setLastError(err::kModNotFound);
  return nullptr;
}

std::string LibraryFilePath(const char* fileName) {
  if (!fileName || !*fileName)
    return {};
  Modules& mods = Modules::instance();
  std::lock_guard guard(mods.lock);
  std::string key = moduleKey(fileName);
  if (mods.hidden.count(key) || mods.doubles.count(key))
    return {};
  std::error_code ec;
  for (const fs::path& path : candidates(key))
    if (fs::exists(path, ec))
      return path.string();
  return {};
}

bool LibraryFound(const char* fileName) {
  if (!fileName || !*fileName)
    return false;
  {
    Modules& mods = Modules::instance();
    std::lock_guard guard(mods.lock);
    const std::string key = moduleKey(fileName);
    if (mods.hidden.count(key))
      return false;
    if (mods.doubles.count(key))
      return true;
  }
  return !LibraryFilePath(fileName).empty();
}

HMODULE LoadLibraryEx(const char* fileName, void* file, uint32_t flags) {
  (void)flags;
  if (file) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  return LoadLibrary(fileName);
}

bool FreeLibrary(HMODULE module) {
  uintptr_t h = reinterpret_cast<uintptr_t>(module);
  if (h == kProgramHandle)
    return true;
  Modules& mods = Modules::instance();
  std::lock_guard guard(mods.lock);
  Loaded* l = mods.find(h);
  if (!l) {
    setLastError(err::kInvalidHandle);
    return false;
  }
  if (l->uses > 0 && --l->uses == 0) {
    if (l->dl)
      dlclose(l->dl);
    mods.loaded.erase(h);
  }
  return true;
}

HMODULE GetModuleHandle(const char* moduleName) {
  if (!moduleName)
    return toHandle(kProgramHandle);
  Modules& mods = Modules::instance();
  std::lock_guard guard(mods.lock);
  std::string key = moduleKey(moduleName);
  if (!mods.hidden.count(key)) {
    if (uintptr_t h = mods.byKey(key))
      return toHandle(h);
    // A library the program was linked with is in the process without a LoadLibrary call.
    std::error_code ec;
    for (const fs::path& path : candidates(key)) {
      if (!fs::exists(path, ec))
        continue;
      if (void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        if (uintptr_t h = mods.byDl(dl)) {
          dlclose(dl);
          return toHandle(h);
        }
        Loaded l;
        l.key = key;
        l.fileName = key.front() == '/' ? key : (path.parent_path() / reportedName(moduleName)).string();
        l.dl = dl;
        return toHandle(mods.add(std::move(l)));
      }
    }
  }
  setLastError(err::kModNotFound);
  return nullptr;
}

void* GetProcAddress(HMODULE module, const char* name) {
  uintptr_t h = reinterpret_cast<uintptr_t>(module);
  uintptr_t nameValue = reinterpret_cast<uintptr_t>(name);
  if (!name) {
    setLastError(err::kProcNotFound);
    return nullptr;
  }
  bool byOrdinal = nameValue < 0x10000;
  Modules& mods = Modules::instance();
  std::lock_guard guard(mods.lock);
  Loaded* l = mods.find(h);
  if (!l && h != kProgramHandle) {
    setLastError(err::kInvalidHandle);
    return nullptr;
  }
  if (!l) {
    // The program itself: its exported symbols by name.
    void* sym = byOrdinal ? nullptr : dlsym(RTLD_DEFAULT, name);
    if (!sym)
      setLastError(err::kProcNotFound);
    return sym;
  }
  // The table of ordinals: the test double's entries or the library's exported table.
  const OrdinalEntry* table = l->entries.data();
  if (l->dl) {
    using TableFn = const OrdinalEntry* (*)();
    auto tableFn = reinterpret_cast<TableFn>(ownSymbol(l->dl, SV_ORDINAL_TABLE_SYMBOL));
    table = tableFn ? tableFn() : nullptr;
  }
  size_t count = l->dl ? SIZE_MAX : l->entries.size();
  for (size_t i = 0; table && i < count && (table[i].ordinal || table[i].name || table[i].function); ++i) {
    const OrdinalEntry& e = table[i];
    bool match = byOrdinal ? e.ordinal == nameValue : (e.name && std::strcmp(e.name, name) == 0);
    if (!match)
      continue;
    if (mods.entryHidden(*l, e.name) || !e.function)
      break;
    return e.function;
  }
  if (!byOrdinal && l->dl && !mods.entryHidden(*l, name))
    if (void* sym = ownSymbol(l->dl, name))
      return sym;
  setLastError(err::kProcNotFound);
  return nullptr;
}

uint32_t GetModuleFileName(HMODULE module, char* out, uint32_t size) {
  std::string name;
  uintptr_t h = reinterpret_cast<uintptr_t>(module);
  if (!module || h == kProgramHandle) {
    name = programPath();
  } else {
    Modules& mods = Modules::instance();
    std::lock_guard guard(mods.lock);
    Loaded* l = mods.find(h);
    if (!l) {
      setLastError(err::kInvalidHandle);
      return 0;
    }
    name = l->fileName;
  }
  if (!out || size == 0) {
    setLastError(err::kInsufficientBuffer);
    return 0;
  }
  if (name.size() + 1 > size) {
    std::memcpy(out, name.data(), size - 1);
    out[size - 1] = '\0';
    setLastError(err::kInsufficientBuffer);
    return size;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  return static_cast<uint32_t>(name.size());
}

void registerTestModule(std::string_view windowsName, std::vector<OrdinalEntry> entries) {
  Modules& mods = Modules::instance();
  std::lock_guard guard(mods.lock);
  std::string key = moduleKey(windowsName);
  mods.doubles[key] = {reportedName(windowsName), std::move(entries)};
}

void unregisterTestModule(std::string_view windowsName) {
  Modules& mods = Modules::instance();
  std::lock_guard guard(mods.lock);
  mods.doubles.erase(moduleKey(windowsName));
}

void hideModule(std::string_view windowsName) {
  Modules& mods = Modules::instance();
  std::lock_guard guard(mods.lock);
  mods.hidden.insert(moduleKey(windowsName));
}

void hideProcedure(std::string_view windowsName, std::string_view entryName) {
  Modules& mods = Modules::instance();
  std::lock_guard guard(mods.lock);
  mods.hiddenEntries[moduleKey(windowsName)].insert(std::string(entryName));
}

void resetModuleSeams() {
  Modules& mods = Modules::instance();
  std::lock_guard guard(mods.lock);
  mods.doubles.clear();
  mods.hidden.clear();
  mods.hiddenEntries.clear();
}

}  // namespace plat
