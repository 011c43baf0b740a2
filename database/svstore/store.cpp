// The storage manager's process state and the store's life: opening it (settings, folders, the
// record store, the store lock), closing it, and grouping writes into one commit.
#include <memory>
#include <string>

#include "plat/files.h"
#include "plat/recordstore.h"
#include "store_state.h"

namespace stmgr {
namespace {

// Drops one trailing separator; a lone separator is a root and stays.
void trimSeparator(std::string& folder) {
  if (folder.size() >= 2 && (folder.back() == '\\' || folder.back() == '/'))
    folder.pop_back();
}

uint32_t createFolders(const std::string& folder) {
  std::string f = folder;
  trimSeparator(f);
  return plat::files::createDirectories(f).error();
}

void shutdownState(Process& p) {
  if (!p.store)
    return;
  StoreState& s = *p.store;
  s.handles.clear();
  s.enumerations.clear();
  // Shutting down goes on whatever the record store reports: nothing of the store is used after.
  if (s.opened)
    (void)plat::OdbClose(s.db);
  if (s.odbInitialised)
    (void)plat::OdbShutdown(s.db);
  if (s.lock)
    (void)SvCoreMutexDestroy(s.lock);
  p.store.reset();
  p.count = 0;
}

}  // namespace

Process& proc() {
  static Process* p = new Process;  // never destroyed: late calls from static destructors are harmless
  return *p;
}

uintptr_t newValue() {
  Process& p = proc();
  // Values stay below 2^32 and never repeat within a run, so a value from an earlier open is
  // never mistaken for a live one.
  uintptr_t v = p.nextValue++;
  if (p.nextValue > 0xFFFFFFF0u)
    p.nextValue = 0x100;
  return v;
}

StoreState* liveStore(uint32_t store) {
  Process& p = proc();
  if (!p.store || !p.store->opened || p.store->db != store)
    return nullptr;
  return p.store.get();
}

}  // namespace stmgr

using namespace stmgr;

extern "C" {

uint32_t StMgrInitialize(uint32_t* store) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    Process& p = proc();
    std::lock_guard g(p.api);
    if (!store)
      return err::kInvalidParameter;
    if (p.store && p.count > 0) {
      *store = p.store->db;
      return 0;
    }
    auto s = std::make_unique<StoreState>();
    auto data = readMachineString(kDataKey, "Path");
    auto program = readMachineString(kCommonKey, "ProgramFolder");
    if (!data || !program)
      return err::kRegistryIoFailed;
    s->dataFolder = *data;
    s->programFolder = *program;
    trimSeparator(s->programFolder);
    trimSeparator(s->dataFolder);
    s->settings = readSettings(s->programFolder);
    if (uint32_t rc = createFolders(s->programFolder); rc != 0)
      return rc;
    if (uint32_t rc = createFolders(s->dataFolder); rc != 0)
      return rc;
    p.store = std::move(s);
    StoreState& st = *p.store;
    if (uint32_t rc = plat::OdbInitialize(&st.db); rc != 0) {
      p.store.reset();
      return rc;
    }
    st.odbInitialised = true;
    p.count = 1;
    uint32_t rc = plat::OdbOpen(st.db, st.programFolder.c_str(), plat::odb::kOpenExisting);
    if (rc == err::kOpenFailed) {
      if (uint32_t made = createFolders(st.programFolder); made != 0) {
        shutdownState(p);
        return made;
      }
      rc = plat::OdbOpen(st.db, st.programFolder.c_str(), plat::odb::kOpenCreate);
    }
    if (rc != 0) {
      shutdownState(p);
      return err::kOpenFailed;
    }
    st.opened = true;
    st.lock = SvCoreMutexCreate();
    if (!st.lock) {
      shutdownState(p);
      return 100;  // ERROR_TOO_MANY_SEMAPHORES
    }
    // Moves of an operation that a crash kept from its commit go back; what cannot is left for
    // the scan to report.
    (void)recoverMoves(st);
    *store = st.db;
    return 0;
  });
}

uint32_t StMgrShutdown(void) {
  return plat::guardExport(err::kGenFailure, err::kOutOfMemory, [&]() -> uint32_t {
    Process& p = proc();
    std::lock_guard g(p.api);
    if (p.count == 0)
      return 0;
    if (--p.count == 0)
      shutdownState(p);
    return 0;
  });
}

uint32_t StMgrBeginOperation(uint32_t store) {
  return onStore(store, [&](StoreState& s) -> uint32_t {
    const uint32_t rc = plat::OdbBeginTransaction(s.db);
    if (rc == 0)
      ++s.operationDepth;
    return rc;
  });
}

uint32_t StMgrEndOperation(uint32_t store) {
  return onStore(store, [&](StoreState& s) -> uint32_t {
    const uint32_t rc = plat::OdbEndTransaction(s.db);
    if (s.operationDepth > 0 && --s.operationDepth == 0)
      operationEnded(s, rc == 0);
    return rc;
  });
}

}  // extern "C"
