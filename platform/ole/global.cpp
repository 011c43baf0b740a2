// Global memory blocks of the process, behind handles.
#include <cstring>
#include <vector>

#include "plat/export_guard.h"
#include "plat/handle_table.h"
#include "plat/ole.h"
#include "plat/process_state.h"
#include "plat/win32.h"

namespace plat::ole {
namespace {

// Keeps each block as a byte vector in a process-wide handle table, so callers hold a handle and
// reach the bytes through GlobalLock or as a copy. Access goes through the table's with and take,
// and a handle that isn't open becomes the function's own failure value: null, 0, an empty vector,
// or the handle itself from GlobalFree.
struct Block {
  std::vector<uint8_t> bytes;
  uint32_t locks = 0;
};

struct Blocks {
  HandleTable<Block, HGLOBAL> table{0x9000};
};

HandleTable<Block, HGLOBAL>& blocks() { return processState<Blocks>().table; }

}  // namespace

HGLOBAL GlobalAlloc(uint32_t, size_t bytes) {
  return guardWin32Export(HGLOBAL{0}, [&]() -> HGLOBAL {
    if (bytes > kMaxGlobalBytes) {
      setLastError(err::kNotEnoughMemory);
      return 0;
    }
    Block block;
    block.bytes.resize(bytes);
    // An empty vector may have a null data(), so size 0 still reserves one byte and GlobalLock has
    // a pointer to return.
    block.bytes.reserve(bytes == 0 ? 1 : bytes);
    return blocks().add(std::move(block));
  });
}

void* GlobalLock(HGLOBAL h) {
  auto p = blocks().with(h, [](Block& b) -> void* {
    ++b.locks;
    return b.bytes.data();
  });
  if (!p)
    setLastError(err::kInvalidHandle);
  return p.value_or(nullptr);
}

BOOL GlobalUnlock(HGLOBAL h) {
  auto still = blocks().with(h, [](Block& b) {
    // A surplus unlock leaves the count at 0 instead of wrapping.
    if (b.locks > 0)
      --b.locks;
    return b.locks > 0;
  });
  return still.value_or(false) ? 1 : 0;
}

size_t GlobalSize(HGLOBAL h) {
  return blocks().with(h, [](Block& b) { return b.bytes.size(); }).value_or(0);
}

HGLOBAL GlobalFree(HGLOBAL h) {
  if (!blocks().take(h)) {
    setLastError(err::kInvalidHandle);
    return h;
  }
  return 0;
}

HGLOBAL globalFromBytes(const void* bytes, size_t size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, size);
  if (h && size > 0)
    (void)blocks().with(h, [&](Block& b) { return std::memcpy(b.bytes.data(), bytes, size); });
  return h;
}

std::vector<uint8_t> globalBytes(HGLOBAL h) {
  return blocks().with(h, [](Block& b) { return b.bytes; }).value_or(std::vector<uint8_t>{});
}

}  // namespace plat::ole
