// The driver's settings from its registry key: every value with its default, the time rule, the
// clamped percentages and sizes, the values taken as stored, and the time slices made from the
// percentages.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "plat/registry.h"
#include "qrvpar_internal.h"
#include "svtest/known_divergence.h"
#include "svtest/machine_fixture.h"

namespace {

using qrvpar::Settings;

// Stores chosen registry values, runs readConfigurationSettings on a fresh Settings and compares
// the members that result. Two tables pair each value name with its member and default, so the
// same loops can also check that storing one value leaves the others alone. Most cases go through
// readWith, which empties the key before it writes. The key text has to equal the one in
// settings.cpp, or each read would find nothing and return defaults.
constexpr char kKey[] = "Software\\Tarvex Systems\\Sorvana4\\Server\\QRVPAR";

// The member pointer lets one loop reach any setting as s.*r.field. A missing value leaves its
// member untouched, so defaultValue has to match what a newly constructed Settings holds.
struct Row {
  const char* name;
  uint32_t Settings::*field;
  uint32_t defaultValue;
};

// The settings that pass through readTime, with defaults in milliseconds. A setting moved to
// another read rule in settings.cpp has to move to the other table too.
const Row kTimes[] = {
    {"ResetDelay", &Settings::resetDelay, 15000},
    {"CloseTimeout", &Settings::closeTimeout, 10000},
    {"FlushTimeout", &Settings::flushTimeout, 10000},
    {"TransactionTimeout", &Settings::transactionTimeout, 5000},
    {"DLIdleTimeout", &Settings::dlIdleTimeout, 20000},
    {"DLDiscardTimeout", &Settings::dlDiscardTimeout, 5000},
    {"RequestIdleTimeout", &Settings::requestIdleTimeout, 5000},
    {"ModeCheckTimeout", &Settings::modeCheckTimeout, 5000},
    {"DLRecheckTimeout", &Settings::dlRecheckTimeout, 500},
    {"DLModeChangeDelay", &Settings::dlModeChangeDelay, 1000},
    {"RequestCmdTimeout", &Settings::requestCmdTimeout, 60000},
    {"RequestPollInterval", &Settings::requestPollInterval, 1000},
    {"RequestPollTimeout", &Settings::requestPollTimeout, 120000},
};

// Settings read by clamping or as stored. ECPRecvIdleTimeout belongs here despite its name: no
// time rule applies, so a stored 1 stays 1 instead of becoming 1000.
const Row kOthers[] = {
    {"ECPRecvIdleTimeout", &Settings::ecpRecvIdleTimeout, 56},
    {"ForegroundTime", &Settings::foregroundTime, 60},
    {"BackgroundTime", &Settings::backgroundTime, 20},
    {"TrapBufferSize", &Settings::trapBufferSize, 9216},
    {"TrapBufferReserve", &Settings::trapBufferReserve, 1024},
    {"ForceNexa", &Settings::forceNexa, 0},
    {"TransferDelay", &Settings::transferDelay, 1},
    {"ECPTermCount", &Settings::ecpTermCount, 3},
};

class QrvparSettings : public svtest::MachineFixture {
 protected:
  // The settings read with only the given values stored, each a REG_DWORD.
  static Settings readWith(const std::vector<std::pair<std::string, uint32_t>>& values) {
    plat::RegKey key;
    EXPECT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, kKey), 0);
    // Loops call this repeatedly within one test, so values from the previous call are removed
    // first. Otherwise ResetDelay would still be stored while CloseTimeout is being checked.
    for (const std::string& name : key.valueNames())
      EXPECT_EQ(key.deleteValue(name), 0);
    for (const auto& [name, value] : values)
      EXPECT_EQ(key.writeDword(name, value), 0);
    // A new object each time, because the reader skips missing values and a reused one would carry
    // over earlier results.
    Settings s;
    qrvpar::readConfigurationSettings(s);
    return s;
  }
};

TEST_F(QrvparSettings, WithoutStoredValuesEverySettingHasItsDefault) {
  // The pass without a key has to come first: readWith creates the key and nothing here deletes it
  // again.
  for (bool keyExists : {false, true}) {
    SCOPED_TRACE(keyExists ? "empty key" : "no key");
    Settings s;
    if (keyExists)
      s = readWith({});
    else
      qrvpar::readConfigurationSettings(s);
    for (const Row& r : kTimes)
      EXPECT_EQ(s.*r.field, r.defaultValue) << r.name;
    for (const Row& r : kOthers)
      EXPECT_EQ(s.*r.field, r.defaultValue) << r.name;
    // 60 % and 20 % of a 54 ms tick.
    EXPECT_EQ(s.foregroundMaxMs, (std::array<uint16_t, 4>{32, 32, 32, 32}));
    // The division rounds down: 20 * 54 / 100 is 10.8 and gives 10. The slices are computed even
    // when the key cannot be opened, so both passes expect them.
    EXPECT_EQ(s.backgroundMaxMs, (std::array<uint16_t, 4>{10, 10, 10, 10}));
  }
}

// Below 500 a time is seconds, from 500 on milliseconds, and no time is longer than 300,000 ms,
// after the conversion too. A stored 0 keeps the default.
TEST_F(QrvparSettings, EveryTimeSettingFollowsTheTimeRule) {
  // The pairs sit on the edges of the rule: 300 becomes exactly 300000 ms, 301 would be 301000 and
  // is capped, 499 is still seconds and 500 already milliseconds.
  const std::pair<uint32_t, uint32_t> stored[] = {
      {1, 1000},  {30, 30000}, {299, 299000},    {300, 300000},    {301, 300000},    {499, 300000},
      {500, 500}, {700, 700},  {300000, 300000}, {300001, 300000}, {400000, 300000}, {0xFFFFFFFF, 300000},
  };
  for (const Row& r : kTimes) {
    for (const auto& [value, ms] : stored) {
      const Settings s = readWith({{r.name, value}});
      EXPECT_EQ(s.*r.field, ms) << r.name << " = " << value;
    }
    // Zero is checked apart from the table because its expected result is each row's own default,
    // not one common number.
    SV_KNOWN_DIVERGENCE(readWith({{r.name, 0}}).*r.field == r.defaultValue,
                        "a stored time setting of 0 keeps the value in effect instead of a time of nothing");
  }
  // Each value goes to its own setting only.
  std::vector<std::pair<std::string, uint32_t>> all;
  // Counting from 1 avoids the stored 0 that would leave a default in place. The distinct values,
  // 1000 ms for the first row and 2000 ms for the second, expose two names that were swapped.
  for (size_t i = 0; i < std::size(kTimes); ++i)
    all.emplace_back(kTimes[i].name, static_cast<uint32_t>(i + 1));
  const Settings s = readWith(all);
  for (size_t i = 0; i < std::size(kTimes); ++i)
    EXPECT_EQ(s.*kTimes[i].field, (i + 1) * 1000) << kTimes[i].name;
}

TEST_F(QrvparSettings, PercentagesAndSizesAreClampedAndTheRestTakenAsStored) {
  // Here read is the value expected in the member after stored has passed through the reader.
  struct Case {
    const char* name;
    uint32_t stored, read;
  } cases[] = {
      {"ForegroundTime", 100, 90},
      {"ForegroundTime", 91, 90},
      {"ForegroundTime", 90, 90},
      {"ForegroundTime", 4, 5},
      {"ForegroundTime", 0, 5},
      {"ForegroundTime", 37, 37},
      {"BackgroundTime", 1, 5},
      {"BackgroundTime", 5, 5},
      {"BackgroundTime", 900, 90},
      {"TrapBufferSize", 500, 1024},
      {"TrapBufferSize", 16385, 16384},
      {"TrapBufferSize", 4000, 4000},
      {"TrapBufferReserve", 1023, 1024},
      {"TrapBufferReserve", 20000, 16384},
      {"ECPRecvIdleTimeout", 1, 1},
      {"ECPRecvIdleTimeout", 700, 700},
      {"ForceNexa", 7, 7},
      {"TransferDelay", 0, 0},
      {"ECPTermCount", 12, 12},
  };
  for (const Case& c : cases) {
    const Settings s = readWith({{c.name, c.stored}});
    // Each row is checked, not just the stored one, so a value that lands in a second member
    // fails. The std::string makes the comparison one of text rather than of pointers.
    for (const Row& r : kOthers)
      EXPECT_EQ(s.*r.field, r.name == std::string(c.name) ? c.read : r.defaultValue) << c.name << " = " << c.stored;
  }
  // The slices: 90 % is 48 ms, 5 % is 2 ms, in all four entries.
  const Settings s = readWith({{"ForegroundTime", 100}, {"BackgroundTime", 1}});
  // The slices come from the clamped percentages: the stored 100 and 1 would give 54 and 0 if used
  // directly.
  EXPECT_EQ(s.foregroundMaxMs, (std::array<uint16_t, 4>{48, 48, 48, 48}));
  EXPECT_EQ(s.backgroundMaxMs, (std::array<uint16_t, 4>{2, 2, 2, 2}));
}

// A value of another type counts as missing.
TEST_F(QrvparSettings, AValueThatIsNoDwordIsMissing) {
  plat::RegKey key;
  ASSERT_EQ(key.create(plat::HKEY_LOCAL_MACHINE, kKey), 0);
  ASSERT_EQ(key.writeString("ResetDelay", "30"), 0);
  // Read as a little-endian number these bytes are 100, which would be clamped to 90. The expected
  // 60 shows that the type decides, not the size or content.
  ASSERT_EQ(key.writeBinary("ForegroundTime", {100, 0, 0, 0}), 0);
  Settings s;
  qrvpar::readConfigurationSettings(s);
  EXPECT_EQ(s.resetDelay, 15000u);
  EXPECT_EQ(s.foregroundTime, 60u);
}

}  // namespace
