// GDI32.DLL of the machine: the drawing-object exports that the suite binds by name, each a
// guarded call into the drawing layer's table of objects.
#include "plat/export_guard.h"
#include "plat/gdi.h"
#include "plat/win32.h"

extern "C" int GetObjectA(plat::gdi::HGDIOBJ object, int size, void* out) {
  return plat::guardWin32Export(0, [&] { return plat::gdi::GetObject(object, size, out); });
}

extern "C" int32_t GetBitmapBits(plat::gdi::HBITMAP bitmap, int32_t count, void* bits) {
  return plat::guardWin32Export(int32_t{0}, [&] { return plat::gdi::GetBitmapBits(bitmap, count, bits); });
}

extern "C" int32_t DeleteObject(plat::gdi::HGDIOBJ object) {
  return plat::guardWin32Export(int32_t{0}, [&] { return int32_t{plat::gdi::DeleteObject(object) ? 1 : 0}; });
}
