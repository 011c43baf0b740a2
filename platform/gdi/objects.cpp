// The process's drawing objects by handle: bitmaps loaded from files as DIB sections, their
// records and rows, and their deletion.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/machine.h"
#include "plat/win32.h"

namespace plat::gdi {

namespace {

// Handle values step by 4 from a base no pointer of ours takes, as the platform's do.
constexpr uintptr_t kFirstHandle = 0x2C000;
constexpr uintptr_t kHandleStep = 4;

// One table serves the whole process. The lock guards both the map and the next handle value, so
// every function below takes it before touching either.
struct Objects {
  std::mutex lock;
  std::map<uintptr_t, std::unique_ptr<Bitmap>> bitmaps;
  uintptr_t next = kFirstHandle;

  static Objects& instance() {
    static Objects objects;
    return objects;
  }
  // Takes no lock itself: the caller must hold it, and keep holding it while using the pointer,
  // because DeleteObject on another thread could otherwise destroy the bitmap. An unknown handle
  // gives null.
  Bitmap* find(HGDIOBJ object) {
    auto it = bitmaps.find(reinterpret_cast<uintptr_t>(object));
    return it == bitmaps.end() ? nullptr : it->second.get();
  }
};

template <class T>
T failWith(uint32_t error, T value) {
  setLastError(error);
  return value;
}

}  // namespace

// Arguments are checked before the file is touched, and the bitmap is registered last, so a
// refused call uses up no handle and leaves the table as it was.
HBITMAP LoadImage(void*, const char* name, uint32_t type, int32_t cx, int32_t cy, uint32_t flags) {
  if (!name || !*name)
    return failWith<HBITMAP>(err::kInvalidParameter, nullptr);
  if (type != kImageBitmap)
    return failWith<HBITMAP>(err::kInvalidParameter, nullptr);
  // Resources of a module and bitmaps of the display's format are not built.
  if (!(flags & lr::kLoadFromFile) || !(flags & lr::kCreateDibSection))
    return failWith<HBITMAP>(err::kNotSupported, nullptr);
  const std::filesystem::path path = Machine::current().pathFromWindows(name, files::currentDirectory());
  Result<std::vector<uint8_t>> bytes = files::readAll(path);
  if (!bytes)
    return failWith<HBITMAP>(bytes.error(), nullptr);
  Result<Bitmap> bitmap = Bitmap::fromBmpFile(*bytes);
  if (!bitmap)
    return failWith<HBITMAP>(bitmap.error(), nullptr);
  // No stretching: a size asked for must be the file's own.
  if ((cx != 0 && cx != bitmap->width()) || (cy != 0 && cy != bitmap->height()))
    return failWith<HBITMAP>(err::kNotSupported, nullptr);
  // The lock is taken only once the file is read and decoded, so a slow load does not hold up
  // calls on other bitmaps.
  Objects& o = Objects::instance();
  std::lock_guard g(o.lock);
  // The first load gets 0x2C000, the second 0x2C004. The counter never steps back on deletion, so
  // a deleted handle does not come to name a later bitmap.
  const uintptr_t value = o.next;
  o.next += kHandleStep;
  o.bitmaps.emplace(value, std::make_unique<Bitmap>(std::move(*bitmap)));
  return reinterpret_cast<HBITMAP>(value);
}

int GetObject(HGDIOBJ object, int size, void* out) {
  Objects& o = Objects::instance();
  std::lock_guard g(o.lock);
  Bitmap* b = o.find(object);
  if (!b)
    return failWith(err::kInvalidHandle, 0);
  // A null buffer asks for the size needed and ignores the size argument, but the handle must
  // still be valid.
  constexpr int kSize = int(sizeof(BitmapObject));
  if (!out)
    return kSize;
  if (size < kSize)
    return failWith(err::kInvalidParameter, 0);
  BitmapObject record;
  record.width = b->width();
  record.height = b->height();
  record.widthBytes = int32_t(b->stride());
  record.planes = 1;
  record.bitsPixel = uint16_t(b->bits());
  // Points at the bitmap's own pixels, not a copy, so the caller must not use it after
  // DeleteObject.
  record.bits = b->pixels().data();
  std::memcpy(out, &record, sizeof record);
  return kSize;
}

int32_t GetBitmapBits(HBITMAP bitmap, int32_t count, void* bits) {
  Objects& o = Objects::instance();
  std::lock_guard g(o.lock);
  const Bitmap* b = o.find(bitmap);
  if (!b)
    return failWith(err::kInvalidHandle, 0);
  if (!bits || count < 0)
    return failWith(err::kInvalidParameter, 0);
  const std::span<const uint8_t> pixels = b->pixels();
  // A negative count was refused above; converted to size_t it would become huge and copy every
  // row. With 12 bytes of pixels, a count of 17 copies 12 and a count of 3 copies 3.
  const size_t n = std::min(pixels.size(), size_t(count));
  std::memcpy(bits, pixels.data(), n);
  return int32_t(n);
}

// Erasing the entry destroys the bitmap with it. A second call with the same handle erases nothing
// and fails.
bool DeleteObject(HGDIOBJ object) {
  Objects& o = Objects::instance();
  std::lock_guard g(o.lock);
  if (o.bitmaps.erase(reinterpret_cast<uintptr_t>(object)) == 0)
    return failWith(err::kInvalidHandle, false);
  return true;
}

}  // namespace plat::gdi
