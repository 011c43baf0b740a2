// A machine with the test scanner driver of the program folder (svscantestdriver.dll) registered
// as the registration program does it and installed, by an administrator, as the still-image
// device "0000" on \\.\Usbscan0; COM initialised on the test's thread until the test ends.
#pragma once

#include <gtest/gtest.h>

#include "plat/com.h"
#include "plat/module.h"
#include "plat/security.h"
#include "plat/sti_devices.h"
#include "svtest/machine_fixture.h"

namespace svtest {

// What DllRegisterServer of a server library of the program folder answers; CO_E_DLLNOTFOUND
// when the library does not load, CO_E_ERRORINDLL when it has no such entry.
inline plat::com::HRESULT registerServerLibrary(const char* library) {
  plat::HMODULE module = plat::LoadLibrary(library);
  if (!module)
    return plat::com::CO_E_DLLNOTFOUND;
  auto reg = plat::procAddress<plat::com::DllRegisterServerFn>(module, "DllRegisterServer");
  const plat::com::HRESULT h = reg ? reg() : plat::com::CO_E_ERRORINDLL;
  (void)plat::FreeLibrary(module);
  return h;
}

class TestScannerFixture : public MachineFixture {
 protected:
  static constexpr plat::com::CLSID kTestScanner = {
      0x5C0A7E31, 0x9B42, 0x4D6E, {0xA1, 0xF3, 0x27, 0xC8, 0xE0, 0x4B, 0x6D, 0x19}};

  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
    ASSERT_EQ(registerServerLibrary("svscantestdriver.dll"), plat::com::S_OK);
    ASSERT_TRUE(plat::sti::installDevice("0000", kTestScanner, "Sorvana Test Scanner", "\\\\.\\Usbscan0", true));
    ASSERT_EQ(plat::com::CoInitialize(nullptr), plat::com::S_OK);
  }
  void TearDown() override {
    plat::com::CoFreeUnusedLibraries();
    plat::com::CoUninitialize();
    MachineFixture::TearDown();
  }
};

}  // namespace svtest
