// The ordinal tables of both builds: importers bind by these numbers.
#include <gtest/gtest.h>

#include <string>

#include "plat/module.h"
#include "svbase.h"
#include "svcore.h"
#include "svtest/machine_fixture.h"

namespace {

// The name after the prefix of each ordinal's export, as both builds share them.
struct Ordinal {
  uint16_t ordinal;
  const char* name;
};
constexpr Ordinal kShared[] = {
    {110, "MemAlloc"},
    {120, "MemFree"},
    {140, "DebugTrace"},
    {150, "ThreadCreate"},
    {160, "ThreadCreateEx"},
    {170, "ThreadDestroy"},
    {180, "ThreadRelinquish"},
    {190, "QueueCreate"},
    {200, "QueueDestroy"},
    {210, "QueuePut"},
    {220, "QueueGet"},
    {230, "SemCreate"},
    {240, "SemDestroy"},
    {250, "SemSignal"},
    {260, "SemTake"},
    {270, "MutexCreate"},
    {280, "MutexDestroy"},
    {290, "MutexTake"},
    {300, "MutexRelease"},
    {310, "ZCCreate"},
    {320, "ZCDestroy"},
    {330, "ZCReset"},
    {340, "ZCGet"},
    {350, "ZCGetExtent"},
    {360, "ZCGetCommit"},
    {370, "ZCPut"},
    {380, "ZCPutExtent"},
    {390, "ZCPutCommit"},
    {400, "ZCAbort"},
    {410, "ZCSize"},
    {420, "ZCCount"},
    {430, "GetTime"},
    {440, "ReadProfileStr"},
    {450, "WrtProfileString"},
    {460, "ReadProfileInt"},
    {470, "WrtProfileInt"},
    {480, "DeleteProfileKey"},
    {490, "ProfileKeyExist"},
    {500, "GetRegBasePath"},
    {510, "ReadLocalProfileString"},
    {520, "ReadLocalProfileInt"},
    {550, "IsNT"},
    {560, "SvFixAllRegKeys"},
    {570, "LinkToList"},
    {580, "UnlinkFromList"},
    {590, "IsEntryInList"},
    {600, "InitializeHandleFuncs"},
    {610, "ShutdownHandleFuncs"},
    {620, "NewHandle"},
    {630, "CheckHandle"},
    {640, "DeleteHandle"},
    {650, "GetHandleByParam"},
    {660, "Int2Str"},
    {670, "Int2StrPad"},
    {680, "Int2Hex"},
    {690, "StripStr"},
    {700, "RmBlanks"},
    {710, "NormPhone"},
};

class Ordinals : public ::svtest::MachineFixture {};

TEST_F(Ordinals, EachBuildBindsItsOwnExportUnderEveryOrdinal) {
  installPrograms();
  struct Build {
    const char* library;
    std::string prefix;
    std::vector<Ordinal> own;
    std::vector<uint16_t> absent;
  } builds[] = {
      {"SvBase.dll", "SvBase", {{130, "DebugInitialize"}, {720, "StartService"}, {730, "StopService"}}, {530, 540}},
      {"SvCore.dll", "SvCore", {{130, "DebugSetModuleName"}, {720, "ValidChar"}}, {530, 540, 730}},
  };
  for (const Build& b : builds) {
    plat::HMODULE module = plat::LoadLibrary(b.library);
    ASSERT_NE(module, nullptr) << b.library;
    std::vector<Ordinal> all(std::begin(kShared), std::end(kShared));
    all.insert(all.end(), b.own.begin(), b.own.end());
    for (const Ordinal& o : all) {
      std::string name = b.prefix + o.name;
      void* byName = plat::GetProcAddress(module, name.c_str());
      ASSERT_NE(byName, nullptr) << name;
      EXPECT_EQ(plat::GetProcAddress(module, plat::ordinalName(o.ordinal)), byName) << o.ordinal << " " << name;
    }
    for (uint16_t o : b.absent)
      EXPECT_EQ(plat::GetProcAddress(module, plat::ordinalName(o)), nullptr) << b.library << " " << o;
    EXPECT_TRUE(plat::FreeLibrary(module));
  }
  // The two builds keep apart: the same name under the other prefix is not found.
  plat::HMODULE core = plat::LoadLibrary("SvCore.dll");
  EXPECT_EQ(plat::GetProcAddress(core, "SvBaseMemAlloc"), nullptr);
  EXPECT_EQ(plat::GetProcAddress(core, plat::ordinalName(110)), reinterpret_cast<void*>(&SvCoreMemAlloc));
  plat::FreeLibrary(core);
}

}  // namespace
