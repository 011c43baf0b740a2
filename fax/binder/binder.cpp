// The run-time binder: the process's (or library's) bindings of the fax partner libraries.
#include "fax_binder.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "plat/files.h"
#include "plat/win32.h"

namespace {

using faxbind::CoverEntry;
using faxbind::DbEntry;
using faxbind::ImgEntry;
using faxbind::SifEntry;

// Turns the header's name lists into string tables. The same lists generate the entry enums, so
// position i in a table is the enum value i; the lookup in bindNames and the wrappers' indexing
// both rest on that shared order.
#define SV_BINDER_TEXT(name) #name,
constexpr const char* kCoverNames[] = {SV_BINDER_COVER_NAMES(SV_BINDER_TEXT)};
constexpr const char* kImgNames[] = {SV_BINDER_IMG_NAMES(SV_BINDER_TEXT)};
constexpr const char* kDbNames[] = {SV_BINDER_DB_NAMES(SV_BINDER_TEXT)};
constexpr const char* kSifNames[] = {SV_BINDER_SIF_NAMES(SV_BINDER_TEXT)};
#undef SV_BINDER_TEXT
// The database and device lists hold bare names, and these prefixes complete them: "SVDB" with
// "OpenObject" gives the export "SVDBOpenObject". Cover-sheet and page-job names are exported as
// listed and take an empty prefix.
constexpr char kDbPrefix[] = "SVDB";
constexpr char kSifPrefix[] = "Svsif";

// The libraries the binder finds in the system folder; the module layer looks for them by name
// in the machine's folders.
constexpr char kSystemFolder[] = "C:\\WINDOWS\\system32\\";

// A loaded library with its entry addresses, indexed by the matching enum. Nothing is freed on
// destruction, so whoever drops a binding decides first whether the module has to be released.
template <size_t N>
struct Binding {
  plat::HMODULE module = nullptr;
  std::array<void*, N> entries{};
};

// Looks up every name (with the prefix before it); true when all were found.
template <size_t N>
bool bindNames(plat::HMODULE module, const char* prefix, const char* const (&names)[N], std::array<void*, N>& out) {
  bool all = true;
  // The loop goes on after a missing name, so the table is filled completely: null where a name is
  // missing, an address elsewhere. SvDb_Load needs this to see which name was absent.
  for (size_t i = 0; i < N; ++i) {
    const std::string name = std::string(prefix) + names[i];
    out[i] = plat::GetProcAddress(module, name.c_str());
    all = all && out[i] != nullptr;
  }
  return all;
}

// Count stands last in each enum, so its value is the number of names before it, for example 14
// for the page-job library.
constexpr size_t kImgCount = static_cast<size_t>(ImgEntry::Count);
constexpr size_t kDbCount = static_cast<size_t>(DbEntry::Count);
constexpr size_t kSifCount = static_cast<size_t>(SifEntry::Count);

// The bindings of the page-job, database and device libraries. The cover-sheet binding is not
// here, because the caller owns that record.
struct State {
  std::unique_ptr<Binding<kImgCount>> img;
  Binding<kDbCount> db;
  // The device-client binding and its count change together under the lock.
  std::mutex sifLock;
  std::unique_ptr<Binding<kSifCount>> sif;
  uint32_t sifUses = 0;
  // True when the module came from Svsif_LoadFromSystem and has to be freed here; false for one
  // the host handed in, which stays the host's to free.
  bool sifOwnsModule = false;
};

// The function-local static is built on first use, so a wrapper may run before any load and finds
// empty bindings.
State& state() {
  static State s;
  return s;
}

}  // namespace

// ---- Cover-sheet library ----

int SvCover_Load(SvCoverBinding* b) {
  if (!b)
    return 0;
  b->module = plat::LoadLibrary("svcover.DLL");
  if (!b->module)
    return 0;
  b->session = 0;
  // One missing name undoes the whole load: the module is freed and the record reset, so a module
  // in the record means that every entry is present.
  if (!bindNames(b->module, "", kCoverNames, b->entries)) {
    plat::FreeLibrary(b->module);
    *b = SvCoverBinding{};
    return 0;
  }
  return 1;
}

// The reset drops the session number without calling CloseSession, so SvCover_CloseSession belongs
// before this call.
void SvCover_Unload(SvCoverBinding* b) {
  if (!b)
    return;
  if (b->module)
    plat::FreeLibrary(b->module);
  *b = SvCoverBinding{};
}

int32_t SvCover_OpenSession(SvCoverBinding* b, SVCOVER_HWND parent) {
  if (!b || !b->module)
    return faxbind::kEFail;
  // OpenCSE runs only while there is no session, so the parent of a later call is not used. A zero
  // from OpenCSE leaves the session at 0 and the answer is E_FAIL.
  if (!b->session)
    if (void* f = faxbind::detail::coverEntry(b, CoverEntry::OpenCSE))
      b->session = reinterpret_cast<decltype(&OpenCSE)>(f)(parent);
  return b->session ? 0 : faxbind::kEFail;
}

int32_t SvCover_CloseSession(SvCoverBinding* b) {
  // The binding is tested before coverEntry, which dereferences it unchecked. With no session
  // left, a second close answers E_FAIL.
  void* f = b && b->module && b->session ? faxbind::detail::coverEntry(b, CoverEntry::CloseSession) : nullptr;
  if (!f)
    return faxbind::kEFail;
  (void)reinterpret_cast<decltype(&CloseSession)>(f)(b->session);  // the session is gone either way
  b->session = 0;
  return 0;
}

int32_t SvCover_Preview(SvCoverBinding* b, char** buffer) {
  void* f = b && b->module && b->session ? faxbind::detail::coverEntry(b, CoverEntry::Preview) : nullptr;
  if (!f)
    return faxbind::kEFail;
  reinterpret_cast<decltype(&Preview)>(f)(b->session, buffer);
  return 0;
}

int32_t SvCover_TempFileName(char out[260]) {
  if (!out)
    return faxbind::kEFail;
  out[0] = 0;
  const auto folder = plat::files::tempFolder();
  if (!folder)
    return faxbind::kEFail;
  const auto file = plat::files::createTempFile(*folder, "SV");
  // The limit counts the terminator: a path of 259 characters still fits the 260-byte buffer, one
  // of 260 is refused instead of being cut short.
  if (!file || file->string().size() >= 260)
    return faxbind::kEFail;
  std::snprintf(out, 260, "%s", file->c_str());
  return 0;
}

// ---- Page-job library ----

int SvImg_Load() {
  State& s = state();
  // Releases the binding of an earlier load first, so that each loaded module is matched by one
  // FreeLibrary.
  SvImg_Unload();
  s.img = std::make_unique<Binding<kImgCount>>();
  s.img->module = plat::LoadLibrary((std::string(kSystemFolder) + "svpages.dll").c_str());
  if (!s.img->module)
    return 0;  // the binding stays, without a module: every wrapper answers as unbound
  if (!bindNames(s.img->module, "", kImgNames, s.img->entries)) {
    plat::FreeLibrary(s.img->module);
    s.img.reset();
    return 0;
  }
  return 1;
}

void SvImg_Unload() {
  State& s = state();
  if (s.img && s.img->module)
    plat::FreeLibrary(s.img->module);
  s.img.reset();
}

HIMJOB SvImg_OpenIMJob(const char* path, const void* memory, uint32_t length, uint32_t* error) {
  void* f = faxbind::detail::imgEntry(ImgEntry::OpenIMJob);
  // The error out-value is optional; the null job alone already tells the caller that nothing was
  // opened.
  if (!f) {
    if (error)
      *error = faxbind::kNotBound;
    return nullptr;
  }
  return reinterpret_cast<decltype(&OpenIMJob)>(f)(path, memory, length, error);
}

void SvImg_CloseIMJob(HIMJOB job) {
  if (void* f = faxbind::detail::imgEntry(ImgEntry::CloseIMJob))
    reinterpret_cast<decltype(&CloseIMJob)>(f)(job);
}

void SvImg_CloseIMPage(HIMJOB job, int32_t page) {
  if (void* f = faxbind::detail::imgEntry(ImgEntry::CloseIMPage))
    reinterpret_cast<decltype(&CloseIMPage)>(f)(job, page);
}

// ---- Database client ----

int SvDb_Load(plat::HMODULE module) {
  if (!module)
    return 0;
  // The module stays the caller's and is not freed here. A new call overwrites the module and the
  // whole table.
  Binding<kDbCount>& db = state().db;
  db.module = module;
  bindNames(module, kDbPrefix, kDbNames, db.entries);
  // Only EnableNotify may be absent; its wrapper then answers 1114. Another missing name gives 0,
  // yet the module and the entries that were found stay recorded.
  for (size_t i = 0; i < kDbCount; ++i)
    if (!db.entries[i] && i != static_cast<size_t>(DbEntry::EnableNotify))
      return 0;
  return 1;
}

// ---- Device client ----

int Svsif_Load(plat::HMODULE module) {
  if (!module)
    return 0;
  State& s = state();
  std::lock_guard g(s.sifLock);
  if (!s.sif)
    s.sif = std::make_unique<Binding<kSifCount>>();
  // While a module is recorded, a further load only raises the count, and the handle passed in is
  // not looked at.
  if (!s.sif->module) {
    s.sif->module = module;
    if (!bindNames(module, kSifPrefix, kSifNames, s.sif->entries))
      return 0;
  }
  ++s.sifUses;
  return 1;
}

void Svsif_Unload() {
  State& s = state();
  std::lock_guard g(s.sifLock);
  // With two loads, the first unload lowers the count from 2 to 1 and returns; the second reaches
  // 0 and drops the binding. Testing for 0 first keeps the unsigned count from wrapping on a
  // surplus unload.
  if (s.sifUses == 0 || --s.sifUses != 0)
    return;
  if (s.sifOwnsModule && s.sif && s.sif->module)
    plat::FreeLibrary(s.sif->module);
  s.sif.reset();
  s.sifOwnsModule = false;
}

int Svsif_LoadFromSystem() {
  State& s = state();
  std::lock_guard g(s.sifLock);
  // The new binding is built apart from the current one, so a missing library or name returns 0
  // and leaves the present binding in use.
  auto b = std::make_unique<Binding<kSifCount>>();
  b->module = plat::LoadLibrary((std::string(kSystemFolder) + "svclient.dll").c_str());
  if (!b->module)
    return 0;
  if (!bindNames(b->module, kSifPrefix, kSifNames, b->entries)) {
    plat::FreeLibrary(b->module);
    return 0;
  }
  // The replaced module is freed only if it was loaded here; one handed in by the host is merely
  // forgotten.
  if (s.sif && s.sif->module && s.sifOwnsModule)
    plat::FreeLibrary(s.sif->module);
  s.sif = std::move(b);
  s.sifOwnsModule = true;
  return 1;
}

// Drops the binding whatever the use count says and sets the count to 0, so a later Svsif_Unload
// does nothing.
void Svsif_UnloadFromSystem() {
  State& s = state();
  std::lock_guard g(s.sifLock);
  if (s.sif && s.sif->module && s.sifOwnsModule)
    plat::FreeLibrary(s.sif->module);
  s.sif.reset();
  s.sifOwnsModule = false;
  s.sifUses = 0;
}

uint32_t SvFaxProcess_Open(plat::Handle* out) {
  if (!out)
    return plat::err::kInvalidParameter;
  *out = plat::openMutex(faxbind::kFaxProcessMutex);
  // The mutex is created unowned, so opening never takes it; only SvFaxProcess_Wait does.
  if (!*out)
    *out = plat::createMutex(plat::InitialOwner::No, faxbind::kFaxProcessMutex);
  return *out ? 0 : plat::lastError();
}

uint32_t SvFaxProcess_Close(plat::Handle& mutex) {
  mutex.close();
  return 0;
}

uint32_t SvFaxProcess_Wait(const plat::Handle& mutex) {
  const uint32_t w = plat::waitForSingleObject(mutex, plat::kInfinite);
  // An abandoned mutex belongs to the waiter just like a normally acquired one, so both count as
  // success and both need a release.
  if (w == plat::wait::kObject0 || w == plat::wait::kAbandoned0)
    return 0;
  return w == plat::wait::kFailed ? plat::lastError() : w;
}

uint32_t SvFaxProcess_Release(const plat::Handle& mutex) {
  if (mutex)
    (void)plat::releaseMutex(mutex);  // only a wrapper that took it releases it
  return 0;
}

namespace faxbind::detail {

void* coverEntry(const SvCoverBinding* b, CoverEntry e) { return b->entries[static_cast<size_t>(e)]; }

// Null covers no binding as well as a binding kept without its module, so callers need a single
// test.
void* imgEntry(ImgEntry e) {
  const State& s = state();
  return s.img && s.img->module ? s.img->entries[static_cast<size_t>(e)] : nullptr;
}

bool dbBound() { return state().db.module != nullptr; }

// Before the first SvDb_Load the table is all null, so this is null then too.
void* dbEntry(DbEntry e) { return state().db.entries[static_cast<size_t>(e)]; }

// Takes sifLock, which is not recursive, so it must not be called by code that already holds the
// lock.
void* sifEntry(SifEntry e) {
  State& s = state();
  std::lock_guard g(s.sifLock);
  return s.sif && s.sif->module ? s.sif->entries[static_cast<size_t>(e)] : nullptr;
}

}  // namespace faxbind::detail
