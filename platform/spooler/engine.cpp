// The engine calls of the graphics driver interface: bitmap surfaces on the drawing layer's
// bitmaps, and the printer calls a driver makes on the print processor's handle.
#include <cstring>
#include <memory>

#include "engine_internal.h"
#include "plat/export_guard.h"
#include "plat/text.h"
#include "plat/win32.h"
#include "spooler_internal.h"

namespace plat::spool {

// Serves the engine calls of a graphics driver. Surfaces and palettes live in two process-wide
// handle tables that hold shared pointers; a driver gets handles, and the calls turn them back
// into objects through surfaceOf and paletteOf. A surface owns its bitmap and the SurfObj that
// describes it, so a SurfObj passed to a drawing call is traced back to its surface by the handle
// inside it. EngWritePrinter and EngGetPrinterData take a printer handle instead and pass data on
// to the running document or to GetPrinterData.
HandleTable<std::shared_ptr<EngineSurface>, ddi::HSURF>& surfaces() {
  static auto* table = new HandleTable<std::shared_ptr<EngineSurface>, ddi::HSURF>(0x5300);
  return *table;
}

// Returns a copy of the shared pointer, so a surface in use by one call outlives an
// EngDeleteSurface from another thread until that call ends.
std::shared_ptr<EngineSurface> surfaceOf(ddi::HSURF surface) {
  return surfaces().with(surface, [](std::shared_ptr<EngineSurface>& s) { return s; }).value_or(nullptr);
}

// The table is allocated once and never destroyed, so it can still be used while static objects
// are torn down at exit.
HandleTable<std::shared_ptr<EnginePalette>, ddi::HPALETTE>& palettes() {
  static auto* table = new HandleTable<std::shared_ptr<EnginePalette>, ddi::HPALETTE>(0x5400);
  return *table;
}

std::shared_ptr<EnginePalette> paletteOf(ddi::HPALETTE palette) {
  return palettes().with(palette, [](std::shared_ptr<EnginePalette>& p) { return p; }).value_or(nullptr);
}

// Formats without a case give nullopt, which EngCreateBitmap reports as an invalid parameter.
std::optional<uint32_t> bitsOfFormat(uint32_t format) {
  switch (format) {
    case ddi::kBmf1Bpp:
      return 1;
    case ddi::kBmf4Bpp:
      return 4;
    case ddi::kBmf8Bpp:
      return 8;
    case ddi::kBmf24Bpp:
      return 24;
    case ddi::kBmf32Bpp:
      return 32;
    default:
      return std::nullopt;
  }
}

}  // namespace plat::spool

using namespace plat;
using namespace plat::spool;

extern "C" {

// The engine always owns the pixels: a caller that brings its own memory in bits is refused. The
// driver finds the real address and stride in the SurfObj from EngLockSurface.
ddi::HSURF EngCreateBitmap(ddi::SizeL size, int32_t stride, uint32_t format, uint32_t flags, void* bits) {
  (void)stride;  // the engine's rows are padded to 4 bytes, as every driver's stride rule asks
  return guardWin32Export(static_cast<ddi::HSURF>(nullptr), [&]() -> ddi::HSURF {
    const std::optional<uint32_t> depth = bitsOfFormat(format);
    // The area is computed in 64 bits, since 65536 by 65536 would overflow 32. The limit is 2^28
    // pixels: 16384 by 16384 just passes, one more row does not.
    if (!depth || bits != nullptr || size.cx < 1 || size.cy < 1 || int64_t(size.cx) * size.cy > (int64_t(1) << 28)) {
      setLastError(err::kInvalidParameter);
      return nullptr;
    }
    Result<gdi::Bitmap> bitmap = gdi::Bitmap::create(size.cx, size.cy, *depth);
    if (!bitmap) {
      setLastError(bitmap.error());
      return nullptr;
    }
    auto surface = std::make_shared<EngineSurface>();
    surface->bitmap = std::move(*bitmap);
    // With the flag set, the pixels stay as Bitmap::create left them.
    if ((flags & ddi::kBmfNoZeroInit) == 0)
      std::memset(surface->bitmap.pixels().data(), 0, surface->bitmap.pixels().size());
    surface->format = format;
    const ddi::HSURF handle = surfaces().add(surface);
    // Filled last for two reasons: hsurf needs the handle that add returns, and bits must point
    // into the bitmap after it was moved into the surface. The table shares this same object, so
    // the values are visible through the handle.
    surface->object = {.dhpdev = nullptr,
                       .hsurf = handle,
                       .size = size,
                       .bitmapFormat = format,
                       .bits = surface->bitmap.pixels().data(),
                       .stride = int32_t(surface->bitmap.stride()),
                       .bytes = uint32_t(surface->bitmap.pixels().size())};
    setLastError(0);
    return handle;
  });
}

// Only records the device and hooks, and a second call overwrites them. The drawing calls here do
// not consult them.
int32_t EngAssociateSurface(ddi::HSURF surface, ddi::HDEV device, uint32_t hooks) {
  return guardWin32Export(0, [&] {
    std::shared_ptr<EngineSurface> s = surfaceOf(surface);
    if (!s) {
      setLastError(err::kInvalidHandle);
      return 0;
    }
    s->device = device;
    s->hooks = hooks;
    setLastError(0);
    return 1;
  });
}

int32_t EngMarkBandingSurface(ddi::HSURF surface) {
  return guardWin32Export(0, [&] {
    std::shared_ptr<EngineSurface> s = surfaceOf(surface);
    if (!s) {
      setLastError(err::kInvalidHandle);
      return 0;
    }
    s->banding = true;
    setLastError(0);
    return 1;
  });
}

ddi::HPALETTE EngCreatePalette(uint32_t mode, uint32_t count, const uint32_t* colors, uint32_t red, uint32_t green,
                               uint32_t blue) {
  (void)red, (void)green, (void)blue;  // direct colours keep the surface's own byte order
  return guardWin32Export(static_cast<ddi::HPALETTE>(nullptr), [&]() -> ddi::HPALETTE {
    auto palette = std::make_shared<EnginePalette>();
    palette->mode = mode;
    // An indexed palette has 1 to 256 entries. The other modes ignore count and colors and store
    // the mode alone.
    if (mode == ddi::kPalIndexed) {
      if (count == 0 || count > 256) {
        setLastError(err::kInvalidParameter);
        return nullptr;
      }
      palette->colors.resize(count);
      // Red is the lowest byte of each colour: 0x00FF8000 gives blue 255, green 128, red 0. With
      // null colors the entries keep their default value.
      for (uint32_t i = 0; colors != nullptr && i < count; ++i)
        palette->colors[i] = {.blue = uint8_t(colors[i] >> 16),
                              .green = uint8_t(colors[i] >> 8),
                              .red = uint8_t(colors[i]),
                              .reserved = 0};
    } else if (mode != ddi::kPalRgb && mode != ddi::kPalBgr && mode != ddi::kPalBitfields) {
      setLastError(err::kInvalidParameter);
      return nullptr;
    }
    setLastError(0);
    return palettes().add(palette);
  });
}

// Drops the table's reference; a pointer already obtained from paletteOf keeps the palette alive
// until it is released.
int32_t EngDeletePalette(ddi::HPALETTE palette) {
  return guardWin32Export(0, [&] {
    if (!palettes().take(palette)) {
      setLastError(err::kInvalidHandle);
      return 0;
    }
    setLastError(0);
    return 1;
  });
}

// Copies the source rectangle over the target rectangle, scaling where the sizes differ. The mask,
// clip, translation, colour adjustment and mode have no effect.
int32_t EngStretchBlt(ddi::SurfObj* target, ddi::SurfObj* source, ddi::SurfObj* mask, void* clip, void* translate,
                      void* colorAdjustment, ddi::PointL* brushOrigin, ddi::RectL* targetRect, ddi::RectL* sourceRect,
                      ddi::PointL* maskOrigin, uint32_t mode) {
  (void)mask, (void)clip, (void)translate, (void)colorAdjustment, (void)brushOrigin, (void)maskOrigin, (void)mode;
  return guardWin32Export(0, [&] {
    std::shared_ptr<EngineSurface> t = target != nullptr ? surfaceOf(target->hsurf) : nullptr;
    std::shared_ptr<EngineSurface> s = source != nullptr ? surfaceOf(source->hsurf) : nullptr;
    // Right and bottom are exclusive, so (10, 20, 110, 70) is 100 wide and 50 high. Empty
    // rectangles and swapped edges, which could ask for mirroring, are refused.
    if (!t || !s || targetRect == nullptr || sourceRect == nullptr || targetRect->right <= targetRect->left ||
        targetRect->bottom <= targetRect->top || sourceRect->right <= sourceRect->left ||
        sourceRect->bottom <= sourceRect->top) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    std::unique_ptr<gdi::Dc> to = gdi::Dc::onBitmap(t->bitmap);
    std::unique_ptr<gdi::Dc> from = gdi::Dc::onBitmap(s->bitmap);
    const bool done =
        to->stretchBlt(targetRect->left, targetRect->top, targetRect->right - targetRect->left,
                       targetRect->bottom - targetRect->top, from.get(), sourceRect->left, sourceRect->top,
                       sourceRect->right - sourceRect->left, sourceRect->bottom - sourceRect->top, gdi::rop::kSrcCopy);
    setLastError(done ? 0 : err::kInvalidParameter);
    return done ? 1 : 0;
  });
}

int32_t EngDeleteSurface(ddi::HSURF surface) {
  return guardWin32Export(0, [&] {
    if (!surfaces().take(surface)) {
      setLastError(err::kInvalidHandle);
      return 0;
    }
    setLastError(0);
    return 1;
  });
}

// Takes no lock and counts nothing. The pointer leads into the surface that the table keeps alive,
// so it must not be used after EngDeleteSurface.
ddi::SurfObj* EngLockSurface(ddi::HSURF surface) {
  return guardWin32Export(static_cast<ddi::SurfObj*>(nullptr), [&]() -> ddi::SurfObj* {
    std::shared_ptr<EngineSurface> s = surfaceOf(surface);
    if (!s) {
      setLastError(err::kInvalidHandle);
      return nullptr;
    }
    return &s->object;
  });
}

void EngUnlockSurface(ddi::SurfObj*) {}

int32_t EngEraseSurface(ddi::SurfObj* surface, const ddi::RectL* rect, uint32_t value) {
  return guardWin32Export(0, [&] {
    std::shared_ptr<EngineSurface> s = surface != nullptr ? surfaceOf(surface->hsurf) : nullptr;
    if (!s) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    gdi::Bitmap& b = s->bitmap;
    // The rectangle is cut to the bitmap, and a null one means all of it. On a bitmap 100 wide,
    // left -5 and right 50 become 0 and 50.
    const int32_t left = rect ? std::max(rect->left, 0) : 0, top = rect ? std::max(rect->top, 0) : 0;
    const int32_t right = rect ? std::min(rect->right, b.width()) : b.width();
    const int32_t bottom = rect ? std::min(rect->bottom, b.height()) : b.height();
    // Nothing left after the cut is a success. Returning here also keeps the code below from
    // touching a row outside the bitmap.
    if (top >= bottom || left >= right) {
      setLastError(0);
      return 1;
    }
    // The first row pixel by pixel; whole rows then as bytes (a page is erased at every page).
    for (int32_t x = left; x < right; ++x)
      b.setValue(x, top, value);
    // A row copy moves the full stride, so it fits only when the full width is erased; otherwise
    // it would overwrite pixels beside the rectangle.
    if (left == 0 && right == b.width()) {
      for (int32_t y = top + 1; y < bottom; ++y)
        std::memcpy(b.row(y), b.row(top), b.stride());
    } else {
      for (int32_t y = top + 1; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x)
          b.setValue(x, y, value);
    }
    setLastError(0);
    return 1;
  });
}

int32_t EngWritePrinter(HPRINTER printer, const void* data, uint32_t size, uint32_t* written) {
  return guardWin32Export(0, [&] {
    if (written == nullptr || (data == nullptr && size != 0)) {
      setLastError(err::kInvalidParameter);
      return 0;
    }
    *written = 0;
    std::shared_ptr<DriverOutput> output =
        handles().with(printer, [](OpenPrinterState& s) { return s.driverOutput; }).value_or(nullptr);
    if (!output) {
      setLastError(err::kInvalidHandle);
      return 0;
    }
    // Held during the write, so data from two threads is not mixed and the error check stays
    // valid.
    std::lock_guard lock(output->lock);
    // The first write error is kept, and later calls fail with it without writing, so the document
    // does not go on after a gap.
    if (output->document == nullptr || output->error != 0) {
      setLastError(output->error != 0 ? output->error : err::kInvalidHandle);
      return 0;
    }
    Result<void> sent = output->document->write(std::span(static_cast<const uint8_t*>(data), size_t(size)));
    if (!sent) {
      output->error = sent.error();
      setLastError(sent.error());
      return 0;
    }
    *written = size;
    setLastError(0);
    return 1;
  });
}

// Returns the error code itself instead of setting the last error, as GetPrinterData does the work
// after the name is converted to the ANSI code page.
uint32_t EngGetPrinterData(HPRINTER printer, const char16_t* valueName, uint32_t* type, uint8_t* data, uint32_t size,
                           uint32_t* needed) {
  return guardExport(err::kGenFailure, err::kNotEnoughMemory, [&]() -> uint32_t {
    if (valueName == nullptr)
      return err::kInvalidParameter;
    // The first call only measures. A length of -1 makes the count include the terminating null,
    // so u"Tray" needs 5 bytes; the limit of 1024 includes it too.
    const int bytes = WideCharToMultiByte(kCpAcp, 0, valueName, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0 || bytes > 1024)
      return err::kInvalidParameter;
    std::string name(size_t(bytes), '\0');
    WideCharToMultiByte(kCpAcp, 0, valueName, -1, name.data(), bytes, nullptr, nullptr);
    return GetPrinterData(printer, name.c_str(), type, data, size, needed);
  });
}

}  // extern "C"
