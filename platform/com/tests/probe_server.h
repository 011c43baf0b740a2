// The class and interface of the tests' in-process server (libsvcomprobe.so).
#pragma once

#include "plat/com.h"

namespace probe {

using namespace plat::com;

constexpr CLSID CLSID_Probe = {0x6B1E3A52, 0x0C4D, 0x4E8F, {0x9A, 0x31, 0x5D, 0x20, 0x7C, 0xE4, 0x11, 0x08}};
constexpr IID IID_IProbe = {0x6B1E3A53, 0x0C4D, 0x4E8F, {0x9A, 0x31, 0x5D, 0x20, 0x7C, 0xE4, 0x11, 0x08}};

struct IProbe : IUnknown {
  virtual HRESULT Add(int32_t a, int32_t b, int32_t* sum) = 0;
};

// Exported as "ProbeHeld": the objects alive and the locks held by the server.
using ProbeHeldFn = uint32_t (*)();

}  // namespace probe
