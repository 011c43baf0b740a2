// The trace facility: the Debug switches, the line prefix, the viewer start and the second
// build's silence.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "svbase.h"
#include "svcore.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

constexpr char kDebugKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\Debug";
constexpr char kCommonKey[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common";

struct Value {
  const char* name;
  uint32_t value;
  uint32_t type = plat::reg::kDword;
};

class Trace : public ::svtest::MachineFixture {
 protected:
  void TearDown() override {
    SvBaseDebugInitialize(0, "off");  // leaves tracing off for whatever runs next
    MachineFixture::TearDown();
  }

  static constexpr char kMailslotRoot[] = "\\\\.\\mailslot\\Svdbwin\\";
  std::map<plat::KernelObject*, std::string> m_names;

  // Replaces the Debug key's values.
  void setDebug(std::initializer_list<Value> values) {
    plat::RegKey debug;
    ASSERT_EQ(debug.create(plat::HKEY_LOCAL_MACHINE, kDebugKey), 0);
    for (const std::string& name : debug.valueNames())
      debug.deleteValue(name);
    for (const Value& v : values) {
      uint8_t bytes[4];
      plat::storeLe32(bytes, v.value);
      ASSERT_EQ(plat::RegSetValueEx(debug.get(), v.name, 0, v.type, bytes, 4), 0);
    }
  }

  plat::Handle viewer(const std::string& name) {
    plat::Handle slot = plat::createMailslot(kMailslotRoot + name, 0, 10000);
    EXPECT_TRUE(slot) << plat::lastError();
    m_names[slot.get()] = name;
    return slot;
  }

  // Every line written so far: a marker written after them comes out last, since one writer's
  // messages arrive in order.
  std::vector<std::string> lines(const plat::Handle& slot) {
    plat::Handle writer = plat::openMailslot(kMailslotRoot + m_names[slot.get()]);
    EXPECT_TRUE(writer);
    const std::string marker = "<marker>";
    plat::writeMailslot(writer,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(marker.data()), marker.size()));
    std::vector<std::string> out;
    uint8_t buffer[2048];
    uint32_t read = 0;
    while (plat::readMailslot(slot, buffer, &read)) {
      std::string line(reinterpret_cast<char*>(buffer), read);
      if (line == marker)
        break;
      out.push_back(line);
    }
    return out;
  }

  // The text after the "[hh:mm:ss.mmm]: " prefix of each line.
  std::vector<std::string> texts(const plat::Handle& slot) {
    std::vector<std::string> out;
    for (const std::string& line : lines(slot))
      out.push_back(line.size() >= 16 ? line.substr(16) : "short:" + line);
    return out;
  }
};

TEST_F(Trace, SwitchesModulesAndLevelDecideWhatIsWritten) {
  struct Line {
    uint16_t modules;
    uint16_t level;
  };
  struct Case {
    const char* what;
    std::initializer_list<Value> values;
    std::vector<Line> lines;
    std::vector<std::string> expected;
  } cases[] = {
      {"objects on, level absent",
       {{"Svdbwin", 1}, {"SvObjects", 1}},
       {{0x0008, 1}, {0x0004, 1}, {0x0008, 0}},
       {"8/1\n", "8/0\n"}},
      {"level 2",
       {{"Svdbwin", 1}, {"SvObjects", 1}, {"level", 2}},
       {{0x0008, 1}, {0x0008, 2}, {0x0008, 3}},
       {"8/2\n", "8/3\n"}},
      {"level counts its low 16 bits",
       {{"Svdbwin", 1}, {"SvObjects", 1}, {"level", 0x10002}},
       {{0x0008, 1}, {0x0008, 2}},
       {"8/2\n"}},
      {"tracing off",
       {{"Svdbwin", 0}, {"SvObjects", 1}, {"SvRequests", 1}, {"SvLink", 1}},
       {{0x0008, 5}, {0x0010, 5}, {0xFFFF, 5}},
       {}},
      {"requests alone", {{"Svdbwin", 1}, {"SvRequests", 1}}, {{0x0010, 1}, {0x0008, 1}}, {"16/1\n"}},
      {"every module bit reaches any switch",
       {{"Svdbwin", 1}, {"Svsession", 1}},
       {{0xFFFF, 1}, {0x1000, 1}},
       {"65535/1\n"}},
      {"switch values other than a dword 1 leave it off",
       {{"Svdbwin", 1}, {"SvLink", 2}, {"SvCommands", 1, plat::reg::kBinary}, {"SvDevApi", 1, plat::reg::kSz}},
       {{0x0001, 1}, {0x0002, 1}, {0x0004, 1}},
       {}},
      {"Svdbwin other than 1", {{"Svdbwin", 2}, {"SvLink", 1}}, {{0x0001, 1}}, {}},
  };
  plat::Handle slot = viewer("Switches");
  for (const Case& c : cases) {
    setDebug(c.values);
    SvBaseDebugInitialize(0, "Switches");
    for (const Line& l : c.lines)
      SvBaseDebugTrace(l.modules, l.level, "%u/%u\n", unsigned(l.modules), unsigned(l.level));
    EXPECT_EQ(texts(slot), c.expected) << c.what;
  }
}

TEST_F(Trace, PrefixCarriesTheLocalTimeOfDay) {
  setDebug({{"Svdbwin", 1}, {"SvLink", 1}});
  plat::Handle slot = viewer("Clock");
  plat::Clock& clock = plat::Clock::instance();
  clock.setManual();
  plat::LocalTime now = clock.localTime();
  uint64_t dayMs = 86400000;
  uint64_t at = ((uint64_t(now.hour) * 60 + now.minute) * 60 + now.second) * 1000 + now.milliseconds;
  uint64_t target = ((9 * 60 + 5) * 60 + 7) * 1000 + 42;
  clock.advance((target + dayMs - at) % dayMs);
  SvBaseDebugInitialize(0x0001, "Clock");
  SvBaseDebugTrace(0x0001, 1, "hello %s %d\n", "world", 42);
  EXPECT_EQ(lines(slot), std::vector<std::string>{"[ 9:05:07.042]: hello world 42\n"});
}

TEST_F(Trace, LongMessagesAreCutAndNullFormatsWriteThePrefix) {
  setDebug({{"Svdbwin", 1}, {"SvLink", 1}});
  plat::Handle slot = viewer("Long");
  SvBaseDebugInitialize(0, "Long");
  std::string text(3000, 'x');
  SvBaseDebugTrace(0x0001, 1, "%s", text.c_str());
  SvBaseDebugTrace(0x0001, 1, nullptr);
  std::vector<std::string> got = texts(slot);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string(1024, 'x'));
  EXPECT_EQ(got[1], "");
}

TEST_F(Trace, LinesWithoutAViewerAreDroppedAndALaterViewerGetsTheNext) {
  setDebug({{"Svdbwin", 1}, {"SvLink", 1}});
  SvBaseDebugInitialize(0, "Later");
  SvBaseDebugTrace(0x0001, 1, "lost\n");
  plat::Handle slot = viewer("Later");
  SvBaseDebugTrace(0x0001, 1, "seen\n");
  EXPECT_EQ(texts(slot), std::vector<std::string>{"seen\n"});
  // A null trace name changes nothing.
  SvBaseDebugInitialize(0, nullptr);
  SvBaseDebugTrace(0x0001, 1, "still\n");
  EXPECT_EQ(texts(slot), std::vector<std::string>{"still\n"});
}

TEST_F(Trace, MemoryFailuresTraceUnderEveryModuleInSvBaseOnly) {
  setDebug({{"Svdbwin", 1}, {"Monitor", 1}});
  plat::Handle slot = viewer("Memory");
  SvBaseDebugInitialize(0, "Memory");
  int notOurs = 0;
  EXPECT_EQ(SvBaseMemFree(&notOurs), 0);
  std::vector<std::string> got = texts(slot);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("********** MEMORY ERROR! GlobalFree(", 0), 0u) << got[0];
  EXPECT_TRUE(got[0].ends_with(") *********\n")) << got[0];
  // The second build never traces.
  EXPECT_EQ(SvCoreMemFree(&notOurs), 0);
  SvCoreDebugSetModuleName(0xFFFF, "Memory", 0);
  SvCoreDebugTrace(0xFFFF, 9, "nothing\n");
  EXPECT_TRUE(lines(slot).empty());
}

// A stand-in viewer: notes the command line it was started with.
SV_CHILD(viewer_double) {
  std::ofstream(args.at(0), std::ios::app) << plat::GetCommandLine() << "\n";
  return 0;
}

TEST_F(Trace, ViewerStartsOnlyWhenTracingIsOnForTheCallersModules) {
  std::filesystem::path started = root() / "started";
  char self[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  ASSERT_TRUE(plat::registerProgramDouble("Svdbwin.exe", {self, "--sv-child=viewer_double", started.string()}));
  plat::RegKey common;
  ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, kCommonKey), 0);
  ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0);

  setDebug({{"Svdbwin", 0}, {"SvObjects", 1}});
  SvBaseDebugInitialize(0x0008, "ignored-off");
  setDebug({{"Svdbwin", 1}, {"SvObjects", 1}});
  SvBaseDebugInitialize(0x0004, "ignored-other-module");
  SvBaseDebugInitialize(0x0018, "SvService");

  std::string text;
  (void)svtest::eventually([&] {
    std::ifstream in(started);
    std::getline(in, text, '\0');
    return !text.empty();
  });
  EXPECT_EQ(text, "SvService\n");

  // Without a program folder no viewer is started (and nothing fails).
  ASSERT_EQ(common.deleteValue("ProgramFolder"), 0);
  SvBaseDebugInitialize(0x0008, "no-folder");
  plat::registerProgramDouble("Svdbwin.exe", {});
}

}  // namespace
