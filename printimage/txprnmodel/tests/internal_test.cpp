// Printer model resolution with the platform's answers supplied by the test.
#include "pm_fixture.h"
#include "pm_internal.h"

namespace pmtest {
namespace {

struct FakeEnvironment : pm::Environment {
  Time now{2026, 3, 4, 5, 6, 7};
  std::optional<uint32_t> silent;
  std::optional<uint32_t> inkSaver;
  mutable int opened = 0, closed = 0;
  Time localTime() const override { return now; }
  std::optional<int32_t> countryCode() const override { return 49; }
  uint32_t openPrinter(const char16_t*) const override { return ++opened, 77; }
  void closePrinter(uint32_t h) const override { closed += h == 77; }
  std::optional<uint32_t> readPrinterValue(uint32_t handle, const std::u16string& name) const override {
    if (handle != 77)
      return std::nullopt;
    if (name == u"TxmUI_SilentModeTime")
      return silent;
    if (name == u"TxmUI_InkSaver")
      return inkSaver;
    return std::nullopt;
  }
};

int32_t ask(const FakeEnvironment& env, pm::Range range, uint32_t id, const Printer& p, std::vector<uint8_t>& out) {
  ModelPrinterRecord r = p.record();
  uint32_t size = 0;
  int32_t rc = pm::access(pm::builtinModel(), env, range, id, &r, 0, nullptr, &size);
  if (rc != 2)
    return rc;
  out.assign(size, 0);
  return pm::access(pm::builtinModel(), env, range, id, &r, size, out.data(), &size);
}

TEST(ModelResolution, SilentPeriodAcrossMidnight) {
  FakeEnvironment env;
  Printer p;
  p.name = u"Office";
  std::vector<uint8_t> out;
  struct Case {
    uint32_t start, end;
    int hour, minute;
    bool on;
  } cases[] = {{1320, 420, 23, 30, true}, {1320, 420, 6, 0, true},  {1320, 420, 12, 0, false},
               {600, 600, 10, 0, false},  {480, 1020, 12, 0, true}, {480, 1020, 17, 1, false}};
  for (const auto& c : cases) {
    env.silent = c.start | (c.end << 16);
    env.now.hour = c.hour, env.now.minute = c.minute;
    ASSERT_EQ(ask(env, pm::Range::Drv, 4156, p, out), 0);
    std::string text(out.begin() + 7, out.end());
    EXPECT_EQ(text.find(c.on ? "SetSilent=ON\n\n" : "SetSilent=OFF\n") != std::string::npos, true)
        << c.start << "-" << c.end << " at " << c.hour << ":" << c.minute;
  }
  EXPECT_EQ(env.opened, env.closed) << "a printer opened by name is closed again";
  env.silent.reset();
  ASSERT_EQ(ask(env, pm::Range::Drv, 4156, p, out), 0);
  EXPECT_NE(std::string(out.begin(), out.end()).find("SetSilent=OFF"), std::string::npos);
}

TEST(ModelResolution, SetTimeUsesTheLocalTime) {
  FakeEnvironment env;
  Printer p;
  std::vector<uint8_t> out;
  ASSERT_EQ(ask(env, pm::Range::Drv, 4154, p, out), 0);
  EXPECT_EQ(std::string(out.begin() + 43, out.begin() + 57), "20260304050607");
  env.now.year = 123456;
  EXPECT_EQ(ask(env, pm::Range::Drv, 4154, p, out), -1) << "a time that does not format to 14 digits";
}

TEST(ModelResolution, RegistrySelectorAndItsDefault) {
  FakeEnvironment env;
  Printer p;
  p.handle = 5;  // a handle the fake cannot read: the default case answers
  std::vector<uint8_t> out;
  ASSERT_EQ(ask(env, pm::Range::Root, 10, p, out), 0);
  EXPECT_EQ(loadLe32(out.data()), 0u);
  p.handle = 77;
  env.inkSaver = 1;
  ASSERT_EQ(ask(env, pm::Range::Root, 10, p, out), 0);
  EXPECT_EQ(loadLe32(out.data()), 1u);
  EXPECT_EQ(env.opened, 0) << "an open handle is used as it is";
  ASSERT_EQ(ask(env, pm::Range::Root, 6, p, out), 0);
  EXPECT_EQ(out[0], 'A') << "country 49";
}

TEST(ModelResolution, BrokenTreesGiveErrorsNotCrashes) {
  FakeEnvironment env;
  Printer p;
  uint32_t size = 0;
  std::vector<uint8_t> buf(64);
  ModelPrinterRecord r = p.record();
  struct Case {
    const char* what;
    std::vector<pm::Entry> entries;
    int32_t result;
  } cases[] = {
      {"child range beyond the tree", {{(8u << 24) | 5, (1u << 16) | 9}}, -1},
      {"self-referencing list", {{(8u << 24) | 0, (1u << 16) | 1}}, -1},
      {"leaf beyond the pool", {{(2u << 24) | 100, (1u << 16) | 2}}, -1},
      {"unknown type", {{(30u << 24), 1u << 16}}, -1},
      {"case of the wrong type", {{(11u << 24) | 1, 1}, {(2u << 24), 0}}, -1},
      {"range case beyond the pool", {{(11u << 24) | 1, 1}, {(21u << 24), 500}}, -1},
      {"type 16 resolved directly", {{(16u << 24), 1u << 16}}, -1},
      {"masked selector without its mask", {{(19u << 24) | 1, 1}, {(15u << 24), 0}}, -1},
  };
  for (const auto& c : cases) {
    pm::Model m;
    m.entries = c.entries;
    m.index = {{1, 0}};
    m.i32 = {1, 2};
    EXPECT_EQ(pm::access(m, env, pm::Range::Root, 1, &r, 64, buf.data(), &size), c.result) << c.what;
  }
}

}  // namespace
}  // namespace pmtest
