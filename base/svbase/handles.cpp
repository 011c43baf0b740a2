// The process's handle table: small numbers bound to values, refused once stale.
#include <memory>
#include <mutex>
#include <new>

#include "build.h"
#include "handles_testing.h"
#include "plat/export_guard.h"

namespace {

struct Slot {
  uint32_t number = 0;  // 0: free
  uintptr_t value = 0;
};

struct HandleTable {
  std::unique_ptr<Slot[]> slots;  // null while the table is absent
  uint16_t usedCount = 0;         // a table of 4096 slots counts up to 4096, which fits 16 bits
  uint32_t nextNumber = 0;
  uint16_t useCount = 0;
};

// The table's mutex outlives every table, so that calls racing an initialisation or shutdown
// always find a lock to take.
std::mutex g_lock;
HandleTable g_table;

Slot* slotOf(uint32_t number) {
  if (number == 0 || !g_table.slots)
    return nullptr;
  Slot& slot = g_table.slots[(number - 1) % SVBASE_HANDLE_SLOTS];
  return slot.number == number ? &slot : nullptr;
}

}  // namespace

extern "C" {

uint16_t SV_API(InitializeHandleFuncs)(uint16_t /*flag*/) {
  return plat::guardExport(uint16_t{0}, [&]() -> uint16_t {
    std::lock_guard<std::mutex> guard(g_lock);
    // Every call counts, also one that fails, because every call is paired with a shutdown.
    if (g_table.useCount++ != 0)
      return g_table.slots ? 1 : 0;
    g_table.slots.reset(new (std::nothrow) Slot[SVBASE_HANDLE_SLOTS]);
    g_table.usedCount = 0;
    g_table.nextNumber = 0;
    return g_table.slots ? 1 : 0;
  });
}

void SV_API(ShutdownHandleFuncs)(void) {
  plat::guardExportVoid([&] {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_table.useCount == 0)
      return;
    if (--g_table.useCount == 0)
      g_table.slots.reset();
  });
}

uint32_t SV_API(NewHandle)(uintptr_t value) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_table.slots || g_table.usedCount == SVBASE_HANDLE_SLOTS)
      return 0;
    ++g_table.usedCount;
    for (;;) {
      // Number 0 is never given: after the last 32-bit number the count starts again at 1. The
      // slot follows from the number given, so that a wrapped number lives where it is looked up.
      uint32_t number = g_table.nextNumber + 1;
      if (number == 0)
        number = 1;
      g_table.nextNumber = number;
      Slot& slot = g_table.slots[(number - 1) % SVBASE_HANDLE_SLOTS];
      if (slot.number == 0) {
        slot.number = number;
        slot.value = value;
        return number;
      }
    }
  });
}

uintptr_t SV_API(CheckHandle)(uint32_t handle) {
  return plat::guardExport(uintptr_t{0}, [&]() -> uintptr_t {
    std::lock_guard<std::mutex> guard(g_lock);
    Slot* slot = slotOf(handle);
    return slot ? slot->value : 0;
  });
}

uintptr_t SV_API(DeleteHandle)(uint32_t handle) {
  return plat::guardExport(uintptr_t{0}, [&]() -> uintptr_t {
    std::lock_guard<std::mutex> guard(g_lock);
    Slot* slot = slotOf(handle);
    if (!slot)
      return 0;
    uintptr_t value = slot->value;
    *slot = Slot{};
    --g_table.usedCount;
    return value;
  });
}

uint32_t SV_API(GetHandleByParam)(uintptr_t value) {
  return plat::guardExport(uint32_t{0}, [&]() -> uint32_t {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_table.slots)
      return 0;
    for (uint32_t i = 0; i < SVBASE_HANDLE_SLOTS; ++i)
      if (g_table.slots[i].number != 0 && g_table.slots[i].value == value)
        return g_table.slots[i].number;
    return 0;
  });
}

}  // extern "C"

void svbase::setNextHandleNumber(uint32_t number) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_table.nextNumber = number;
}
