// The library's ordinal table: the callers bind the Svsif functions and the login variables by
// these numbers.
#include <gtest/gtest.h>

#include <cstring>

#include "plat/module.h"
#include "svtest/machine_fixture.h"

namespace {

class SvclientOrdinals : public svtest::MachineFixture {};

TEST_F(SvclientOrdinals, FunctionsAndDataAreBoundUnderTheirOrdinals) {
  installPrograms();
  plat::HMODULE module = plat::LoadLibrary("svclient.dll");
  ASSERT_NE(module, nullptr);
  const char* functions[] = {
      "SvsifInitialize",      "SvsifShutdown",     "SvsifOpenDevice",     "SvsifCloseDevice",  "SvsifGetDeviceData",
      "SvsifSetDeviceData",   "SvsifUpLoadDevice", "SvsifDownLoadDevice", "SvsifJobStart",     "SvsifJobEnd",
      "SvsifJobWrite",        "SvsifJobRead",      "SvsifJobAbort",       "SvsifGetJobStatus", "SvsifRegisterEventMsg",
      "SvsifUnregisterEvent", "SvsifGetFaxLogInfo"};
  uint16_t ordinal = 110;
  for (const char* name : functions) {
    void* byName = plat::GetProcAddress(module, name);
    ASSERT_NE(byName, nullptr) << name;
    EXPECT_EQ(plat::GetProcAddress(module, plat::ordinalName(ordinal)), byName) << ordinal;
    ordinal += 10;
  }
  // The login variables lie in the order of their section, all zero: initialised (113), login
  // in progress (116), logged in (115), server name (117), user name (118), the semaphore count
  // (112) padded to four bytes, the lock (114).
  auto data = [&](uint16_t o) {
    return static_cast<const uint8_t*>(plat::GetProcAddress(module, plat::ordinalName(o)));
  };
  const uint8_t* section = data(113);
  ASSERT_NE(section, nullptr);
  const std::pair<uint16_t, size_t> layout[] = {{116, 4}, {115, 8}, {117, 12}, {118, 76}, {112, 140}, {114, 144}};
  for (const auto& [o, offset] : layout)
    EXPECT_EQ(data(o), section + offset) << o;
  EXPECT_EQ(std::memcmp(section, std::vector<uint8_t>(148).data(), 148), 0);
  EXPECT_NE(data(111), nullptr);  // the process's critical-section record
  EXPECT_EQ(plat::GetProcAddress(module, plat::ordinalName(280)), nullptr);
  EXPECT_TRUE(plat::FreeLibrary(module));
}

}  // namespace
