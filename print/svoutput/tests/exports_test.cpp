// The library as the language monitor finds it: loaded by its Windows name, each entry by its
// name and under its ordinal.
#include <gtest/gtest.h>

#include <string>

#include "plat/module.h"
#include "svtest/machine_fixture.h"

namespace {

class SvOutputExportsTest : public svtest::MachineFixture {};

TEST_F(SvOutputExportsTest, EveryEntryHasItsNameAndOrdinal) {
  installPrograms();
  plat::HMODULE lib = plat::LoadLibrary("SVOUTPUT.DLL");
  ASSERT_NE(lib, nullptr);
  const char* names[] = {"SvOutputInitialize", "SvOutputShutdown", "SvOutputOpenDevice", "SvOutputCloseDevice",
                         "SvOutputStartJob",   "SvOutputEndJob",   "SvOutputDataWrite",  "SvOutputDataRead",
                         "SvOutputJobAbort",   "SvOutputJobStatus"};
  uint16_t ordinal = 110;
  for (const char* name : names) {
    void* byName = plat::GetProcAddress(lib, name);
    EXPECT_NE(byName, nullptr) << name;
    EXPECT_EQ(plat::GetProcAddress(lib, plat::ordinalName(ordinal)), byName) << name << " " << ordinal;
    ordinal += 10;
  }
  EXPECT_EQ(plat::GetProcAddress(lib, plat::ordinalName(210)), nullptr);
  plat::FreeLibrary(lib);
}

}  // namespace
