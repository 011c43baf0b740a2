// KBUSD, the still-image driver of device family KB (libkbusd.so, "KBUSD.DLL"): an in-process
// COM server of one class, and the two plain exports through which the TWAIN source makes and
// destroys the same driver object without COM.
#pragma once

#include <cstdint>

#include "plat/com.h"
#include "plat/sti.h"

namespace kbusd {

// The one class of the library.
inline constexpr plat::com::CLSID CLSID_KBUSD = {
    0x2D7E94A1, 0xC85B, 0x4F03, {0x9A, 0x6D, 0xE4, 0x13, 0xB7, 0x0F, 0x2C, 0x58}};
// The product field CreateUSD accepts: "QX-KB" and eleven blanks.
inline constexpr char kProductName[] = "QX-KB           ";

}  // namespace kbusd

extern "C" {
// A driver object for the product name (exactly kProductName), initialised with the library's
// own device control; null for any other name or when the device is not a family KB device.
plat::sti::IStiUSD* CreateUSD(const char* name);
// Destroys a driver object of CreateUSD at once, whatever its reference count; null is ignored.
void DeleteUSD(plat::sti::IStiUSD* driver);
// S_OK when no class factory and no server lock is left, else S_FALSE.
plat::com::HRESULT DllCanUnloadNow();
// The class factory of CLSID_KBUSD (IUnknown or IClassFactory); E_FAIL for another class or a
// null out, E_NOINTERFACE for another interface.
plat::com::HRESULT DllGetClassObject(const plat::com::CLSID& clsid, const plat::com::IID& iid, void** out);
// The library entry: keeps the module, always 1.
int DllMain(void* module, uint32_t reason, void* reserved);
}
