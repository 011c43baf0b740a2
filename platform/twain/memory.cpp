// The manager's memory handles and the capability containers and bitmaps kept inside them.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/machine.h"
#include "plat/twain.h"

namespace {

// A handle is the address of its block's record, looked up before use: one the table does not
// hold reaches nothing.
struct Block {
  std::unique_ptr<uint8_t[]> bytes;
  TW_UINT32 size = 0;
};

// The table owns its blocks and lock guards it. Each block sits behind its own pointer, so its
// address stays good as a key when the table grows.
struct Handles {
  std::mutex lock;
  std::unordered_map<void*, std::unique_ptr<Block>> blocks;
};

Handles& handles() {
  static Handles h;
  return h;
}

// Takes no lock itself: callers already hold handles().lock, and a std::mutex cannot be taken
// twice by one thread.
Block* find(TW_HANDLE handle) {
  auto it = handles().blocks.find(handle);
  return it == handles().blocks.end() ? nullptr : it->second.get();
}

}  // namespace

extern "C" {

TW_HANDLE DSM_MemAllocate(TW_UINT32 size) {
  return plat::guardExport<TW_HANDLE>(nullptr, [&]() -> TW_HANDLE {
    if (size == 0)
      return nullptr;
    auto block = std::make_unique<Block>();
    block->bytes.reset(new (std::nothrow) uint8_t[size]());
    if (!block->bytes)
      return nullptr;
    block->size = size;
    std::lock_guard g(handles().lock);
    // The key is read before the move, which leaves block null.
    void* key = block.get();
    handles().blocks.emplace(key, std::move(block));
    return key;
  });
}

// Erasing the record frees its bytes, so pointers got from DSM_MemLock die here. A handle the
// table does not hold, null included, erases nothing.
void DSM_MemFree(TW_HANDLE handle) {
  plat::guardExportVoid([&] {
    std::lock_guard g(handles().lock);
    handles().blocks.erase(handle);
  });
}

// The mutex covers the look-up alone and no lock count is kept: the pointer stays good until
// DSM_MemFree, whether or not DSM_MemUnlock is called.
TW_MEMREF DSM_MemLock(TW_HANDLE handle) {
  std::lock_guard g(handles().lock);
  Block* b = find(handle);
  return b ? b->bytes.get() : nullptr;
}

void DSM_MemUnlock(TW_HANDLE) {}

TW_UINT32 DSM_MemSize(TW_HANDLE handle) {
  std::lock_guard g(handles().lock);
  Block* b = find(handle);
  return b ? b->size : 0;
}

}  // extern "C"

namespace plat::twain {

std::string sourceFolder() { return (Machine::current().windowsDir() / "twain_32").string(); }

// Bytes one item takes inside a container. Zero marks a type not handled here, which
// parseContainer must refuse before it divides by the size.
size_t itemSize(TW_UINT16 itemType) {
  switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
      return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
      return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
      return 4;
    case TWTY_FRAME:
      return 16;
    case TWTY_STR32:
      return 34;
    case TWTY_STR64:
      return 66;
    case TWTY_STR128:
      return 130;
    case TWTY_STR255:
      return 256;
    default:
      return 0;
  }
}

namespace {

// Each size begins with the 2-byte item type. One value adds 4 bytes, a range five 4-byte numbers
// (2 + 20 = 22), an array a 4-byte count, an enumeration a count and two indexes (2 + 12 = 14).
constexpr size_t kOneValueSize = 6, kRangeSize = 22, kEnumHeader = 14, kArrayHeader = 6;

TW_UINT32 loadItem(std::span<const uint8_t> b, size_t off, size_t size) {
  switch (size) {
    case 1:
      return load8(b, off);
    case 2:
      return loadLe16(b, off);
    case 4:
      return loadLe32(b, off);
    default:
      return 0;  // frames and texts are not kept as numbers
  }
}

// Low byte first: 0x1234 at size 2 goes out as 34 12. Past the fourth byte zeros are written, so
// wider items keep their width though their content is not held.
void storeItem(std::vector<uint8_t>& out, TW_UINT32 v, size_t size) {
  for (size_t i = 0; i < size; ++i)
    out.push_back(i < 4 ? uint8_t(v >> (8 * i)) : 0);
}

void put16(std::vector<uint8_t>& out, uint16_t v) { storeItem(out, v, 2); }
void put32(std::vector<uint8_t>& out, uint32_t v) { storeItem(out, v, 4); }

std::optional<Container> fail(ContainerError* error, ContainerError why) {
  if (error)
    *error = why;
  return std::nullopt;
}

}  // namespace

std::optional<Container> parseContainer(TW_UINT16 conType, std::span<const uint8_t> b, ContainerError* error) {
  if (error)
    *error = ContainerError::None;
  Container c;
  c.conType = conType;
  if (b.size() < 2)
    return fail(error, ContainerError::Truncated);
  c.itemType = loadLe16(b, 0);
  const size_t item = itemSize(c.itemType);
  if (item == 0)
    return fail(error, ContainerError::BadType);
  switch (conType) {
    case TWON_ONEVALUE:
      if (item > 4)
        return fail(error, ContainerError::BadType);
      if (b.size() < kOneValueSize)
        return fail(error, ContainerError::Truncated);
      c.items = {loadItem(b, 2, item)};
      return c;
    case TWON_RANGE:
      if (item > 4)
        return fail(error, ContainerError::BadType);
      if (b.size() < kRangeSize)
        return fail(error, ContainerError::Truncated);
      // All five numbers are 4 bytes wide whatever the item type, in the order minimum, maximum,
      // step, default, current.
      for (size_t i = 0; i < 5; ++i)
        c.items.push_back(loadLe32(b, 2 + 4 * i));
      return c;
    case TWON_ENUMERATION:
    case TWON_ARRAY: {
      const size_t header = conType == TWON_ENUMERATION ? kEnumHeader : kArrayHeader;
      if (b.size() < header)
        return fail(error, ContainerError::Truncated);
      // Dividing the room left avoids a product that could overflow. Twenty bytes holding an
      // enumeration of 2-byte items leave (20 - 14) / 2 = 3, so a count of 4 is refused. The
      // header test above keeps the subtraction from wrapping.
      const uint64_t count = loadLe32(b, 2);
      // The items claimed must lie inside the bytes given, before any of them is read.
      if (count > (b.size() - header) / item)
        return fail(error, ContainerError::Truncated);
      if (conType == TWON_ENUMERATION) {
        c.currentIndex = loadLe32(b, 6);
        c.defaultIndex = loadLe32(b, 10);
        // An enumeration needs a current and a default item, so an empty one fails, while an empty
        // array passes.
        if (count == 0 || c.currentIndex >= count || c.defaultIndex >= count)
          return fail(error, ContainerError::BadIndex);
      }
      c.items.reserve(size_t(count));
      for (size_t i = 0; i < count; ++i)
        c.items.push_back(loadItem(b, header + i * item, item));
      return c;
    }
    default:
      return fail(error, ContainerError::BadType);
  }
}

// The result holds its own copy of the items, so the caller may free cap.hContainer straight
// after; it is not freed here. An unknown handle has no bytes and reports Truncated.
std::optional<Container> readContainer(const TW_CAPABILITY& cap, ContainerError* error) {
  const TW_UINT32 size = DSM_MemSize(cap.hContainer);
  const auto* bytes = static_cast<const uint8_t*>(DSM_MemLock(cap.hContainer));
  if (!bytes || size == 0)
    return fail(error, ContainerError::Truncated);
  auto c = parseContainer(cap.ConType, std::span<const uint8_t>(bytes, size), error);
  DSM_MemUnlock(cap.hContainer);
  return c;
}

std::vector<uint8_t> encodeContainer(const Container& c) {
  std::vector<uint8_t> out;
  const size_t item = itemSize(c.itemType);
  put16(out, c.itemType);
  auto at = [&](size_t i) { return i < c.items.size() ? c.items[i] : 0; };
  switch (c.conType) {
    case TWON_ONEVALUE:
      // A 2-byte item is masked with (1 << 16) - 1 = 0xFFFF. Four-byte items take the full mask,
      // as shifting a 32-bit number by 32 is undefined.
      put32(out, at(0) & (item >= 4 ? 0xFFFFFFFFu : (1u << (8 * item)) - 1));
      break;
    case TWON_RANGE:
      for (size_t i = 0; i < 5; ++i)
        put32(out, at(i));
      break;
    case TWON_ENUMERATION:
    case TWON_ARRAY:
      put32(out, uint32_t(c.items.size()));
      if (c.conType == TWON_ENUMERATION) {
        put32(out, c.currentIndex);
        put32(out, c.defaultIndex);
      }
      for (TW_UINT32 v : c.items)
        storeItem(out, v, item);
      break;
    default:
      break;
  }
  return out;
}

// The caller owns the handle and frees it with DSM_MemFree. If the allocation fails, DSM_MemLock
// finds no block, the copy is skipped and null is returned.
TW_HANDLE allocContainer(const Container& c) {
  const std::vector<uint8_t> bytes = encodeContainer(c);
  TW_HANDLE h = DSM_MemAllocate(TW_UINT32(bytes.size()));
  if (auto* p = static_cast<uint8_t*>(DSM_MemLock(h))) {
    std::memcpy(p, bytes.data(), bytes.size());
    DSM_MemUnlock(h);
  }
  return h;
}

Container oneValue(TW_UINT16 itemType, TW_UINT32 value) { return Container{TWON_ONEVALUE, itemType, {value}, 0, 0}; }

Container enumeration(TW_UINT16 itemType, std::vector<TW_UINT32> items, TW_UINT32 current, TW_UINT32 dflt) {
  return Container{TWON_ENUMERATION, itemType, std::move(items), current, dflt};
}

Container range(TW_UINT16 itemType, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step, TW_UINT32 dflt, TW_UINT32 current) {
  return Container{TWON_RANGE, itemType, {min, max, step, dflt, current}, 0, 0};
}

Container array(TW_UINT16 itemType, std::vector<TW_UINT32> items) {
  return Container{TWON_ARRAY, itemType, std::move(items), 0, 0};
}

// Rounds to the nearest 1/65536. 1.5 becomes 98304, stored as 1 and 32768; -0.25 becomes -16384,
// stored as -1 and 49152, since the fraction counts upward from the whole part. The scaled value
// must fit in 32 bits.
TW_FIX32 fix32FromDouble(double v) {
  const auto raw = static_cast<int32_t>(v * 65536.0 + (v >= 0 ? 0.5 : -0.5));
  return TW_FIX32{TW_INT16(raw >> 16), TW_UINT16(raw & 0xFFFF)};
}

}  // namespace plat::twain
