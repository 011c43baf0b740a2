// Memory, threads, semaphores, mutexes, the clock and the platform test.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include "build.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/sync.h"
#include "plat/win32.h"

struct SvBaseThread {
  plat::Handle handle;
};
struct SvBaseSemaphore {
  plat::Handle handle;
};
struct SvBaseMutex {
  plat::Handle handle;
};

namespace {

// Blocks handed out by the memory functions. Knowing them lets a free refuse a pointer this
// library never handed out (or one freed already) instead of corrupting the heap.
struct Blocks {
  std::mutex lock;
  std::unordered_set<void*> live;
};

Blocks& blocks() {
  static Blocks* b = new Blocks;  // never destroyed: frees may come during process exit
  return *b;
}

SvBaseStatus waitResult(uint32_t result) {
  switch (result) {
    case plat::wait::kObject0:
    case plat::wait::kAbandoned0:
      return SVBASE_OK;
    case plat::wait::kTimeout:
      return SVBASE_ERR_TIMEOUT;
    default:
      return SVBASE_ERR_FAILED;
  }
}

template <class Object>
Object* wrap(plat::Handle handle) {
  if (!handle)
    return nullptr;
  auto* object = new (std::nothrow) Object{std::move(handle)};
  return object;
}

}  // namespace

extern "C" {

void* SV_API(MemAlloc)(uint16_t /*flags*/, size_t bytes) {
  return plat::guardExport(static_cast<void*>(nullptr), [&]() -> void* {
    // A zero-byte request still yields a distinct block, as the platform's allocator does.
    void* memory = std::calloc(1, bytes ? bytes : 1);
    if (memory) {
      Blocks& b = blocks();
      std::lock_guard<std::mutex> guard(b.lock);
      try {
        b.live.insert(memory);
        return memory;
      } catch (...) {
        std::free(memory);
        memory = nullptr;
      }
    }
    svbase::traceLine(SVBASE_TRACE_ALL, 1, "********** MEMORY ERROR! GlobalAlloc(). GetLastErr(%d) *********\n",
                      static_cast<int>(plat::err::kNotEnoughMemory));
    plat::setLastError(plat::err::kNotEnoughMemory);
    return nullptr;
  });
}

uint16_t SV_API(MemFree)(void* memory) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t {
    bool known = false;
    if (memory) {
      Blocks& b = blocks();
      std::lock_guard<std::mutex> guard(b.lock);
      known = b.live.erase(memory) == 1;
    }
    if (!known) {
      svbase::traceLine(SVBASE_TRACE_ALL, 1, "********** MEMORY ERROR! GlobalFree(%x). GetLastErr(%d) *********\n",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(memory)),
                        static_cast<int>(plat::err::kInvalidHandle));
      plat::setLastError(plat::err::kInvalidHandle);
      return 0;
    }
    std::free(memory);
    return 1;
  });
}

SvBaseThread* SV_API(ThreadCreate)(SvBaseThreadRoutine routine, void* parameter) {
  return plat::guardExport(static_cast<SvBaseThread*>(nullptr), [&]() -> SvBaseThread* {
    if (!routine)
      return nullptr;
    return wrap<SvBaseThread>(plat::createThread(routine, parameter));
  });
}

SvBaseThread* SV_API(ThreadCreateEx)(SvBaseThreadRoutine routine, void* parameter, uint32_t /*ignored*/) {
  return plat::guardExport(static_cast<SvBaseThread*>(nullptr),
                           [&]() -> SvBaseThread* { return SV_API(ThreadCreate)(routine, parameter); });
}

SvBaseStatus SV_API(ThreadDestroy)(SvBaseThread* thread) {
  // Closes our handle; the thread object lives while its thread runs.
  return svbase::destroyObject(thread, SVBASE_ERR_CLOSE);
}

SvBaseStatus SV_API(ThreadRelinquish)(uint32_t milliseconds) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    plat::Clock::instance().sleep(milliseconds);
    return SVBASE_OK;
  });
}

SvBaseSemaphore* SV_API(SemCreate)(uint32_t maximumCount) {
  return plat::guardExport(static_cast<SvBaseSemaphore*>(nullptr), [&]() -> SvBaseSemaphore* {
    if (maximumCount == 0 || maximumCount > 0x7FFFFFFFu)
      return nullptr;
    return wrap<SvBaseSemaphore>(plat::createSemaphore(0, static_cast<int32_t>(maximumCount)));
  });
}

SvBaseStatus SV_API(SemDestroy)(SvBaseSemaphore* semaphore) {
  return svbase::destroyObject(semaphore, SVBASE_ERR_CLOSE);
}

SvBaseStatus SV_API(SemSignal)(SvBaseSemaphore* semaphore) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!semaphore)
      return SVBASE_ERR_FAILED;
    return plat::releaseSemaphore(semaphore->handle, 1) ? SVBASE_OK : SVBASE_ERR_FAILED;
  });
}

SvBaseStatus SV_API(SemTake)(SvBaseSemaphore* semaphore, uint32_t timeout) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!semaphore)
      return SVBASE_ERR_FAILED;
    return waitResult(plat::waitForSingleObject(semaphore->handle, timeout));
  });
}

SvBaseMutex* SV_API(MutexCreate)(void) {
  return plat::guardExport(static_cast<SvBaseMutex*>(nullptr), [&]() -> SvBaseMutex* {
    return wrap<SvBaseMutex>(plat::createMutex(plat::InitialOwner::No));
  });
}

SvBaseStatus SV_API(MutexDestroy)(SvBaseMutex* mutex) { return svbase::destroyObject(mutex, SVBASE_ERR_CLOSE); }

SvBaseStatus SV_API(MutexTake)(SvBaseMutex* mutex, uint32_t timeout) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!mutex)
      return SVBASE_ERR_FAILED;
    return waitResult(plat::waitForSingleObject(mutex->handle, timeout));
  });
}

SvBaseStatus SV_API(MutexRelease)(SvBaseMutex* mutex) {
  return plat::guardExport(SVBASE_ERR_FAILED, [&]() -> SvBaseStatus {
    if (!mutex)
      return SVBASE_ERR_FAILED;
    return plat::releaseMutex(mutex->handle) ? SVBASE_OK : SVBASE_ERR_FAILED;
  });
}

uint32_t SV_API(GetTime)(void) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t { return plat::Clock::instance().tickCount(); });
}

uint16_t SV_API(IsNT)(void) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t {
    static const uint16_t isNT = plat::Machine::current().windowsVersion().isNT() ? 1 : 0;
    return isNT;
  });
}

}  // extern "C"
