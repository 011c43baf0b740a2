// The library's ordinal table: the request server binds the Svs exports by these numbers.
#include <gtest/gtest.h>

#include "plat/module.h"
#include "svtest/machine_fixture.h"

namespace {

class Ordinals : public svtest::MachineFixture {};

TEST_F(Ordinals, EveryExportIsBoundUnderItsOrdinal) {
  // The programs must be installed first, since the library is then loaded by its bare file name.
  installPrograms();
  plat::HMODULE module = plat::LoadLibrary("svobjects.dll");
  ASSERT_NE(module, nullptr);
  struct Ordinal {
    uint16_t ordinal;
    const char* name;
  };
  for (const Ordinal& o :
       {Ordinal{100, "SvsInitialize"}, Ordinal{110, "SvsShutdown"}, Ordinal{120, "SvsOpenObject"},
        Ordinal{130, "SvsCloseObject"}, Ordinal{140, "SvsWriteAttribute"}, Ordinal{150, "SvsReadAttribute"},
        Ordinal{160, "SvsQueryStatus"}, Ordinal{170, "SvsWriteData"}, Ordinal{180, "SvsReadData"},
        Ordinal{190, "SvsAbortData"}, Ordinal{200, "SvsEventFunc"}}) {
    void* byName = plat::GetProcAddress(module, o.name);
    // Checked before the comparison, because two failed lookups would both give null and pass as
    // equal.
    ASSERT_NE(byName, nullptr) << o.name;
    EXPECT_EQ(plat::GetProcAddress(module, plat::ordinalName(o.ordinal)), byName) << o.ordinal;
  }
  // The ordinals run from 100 to 200 in steps of ten, so 210 is the next free step and must
  // resolve to nothing.
  EXPECT_EQ(plat::GetProcAddress(module, plat::ordinalName(210)), nullptr);
  EXPECT_TRUE(plat::FreeLibrary(module));
}

}  // namespace
