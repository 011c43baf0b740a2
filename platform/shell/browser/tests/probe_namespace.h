// The tests' namespace extension: its class ids and what it tells the tests.
#pragma once

#include <cstdint>

#include "plat/com.h"

namespace probe_ns {

// A folder of two items, "Alpha" and "Beta", with a view that lists them and merges a menu.
constexpr plat::com::CLSID CLSID_ProbeFolder = {
    0x5B1E0C3A, 0x2F4D, 0x4C6E, {0x9A, 0x10, 0x3D, 0x7E, 0x21, 0x55, 0x0B, 0x01}};
// A folder whose CreateViewObject throws, as an extension that crashes.
constexpr plat::com::CLSID CLSID_CrashFolder = {
    0x5B1E0C3A, 0x2F4D, 0x4C6E, {0x9A, 0x10, 0x3D, 0x7E, 0x21, 0x55, 0x0B, 0x02}};
// The id of the view's own menu command, in its popup "&Probe".
constexpr int kProbeCommand = 0x0101;

// Exported by the server: the objects alive now and the AddRef and Release calls made on them.
using ProbeCountsFn = void (*)(uint32_t* objects, uint32_t* addRefs, uint32_t* releases);

}  // namespace probe_ns
