// Any bytes as the device's answer to a settings read command: the parser takes what it can into
// the settings data without crashing or reading past the answer, and every item and command
// built from what it took stays within its field.
//
// Input: the read command (first byte, one of five), the code table (second byte), the country
// (third byte), then the answer's bytes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include <unistd.h>

#include "plat/machine.h"
#include "settings.h"
#include "sim/device.h"
#include "sim/queues.h"
#include "sim/settings.h"
#include "svtest/fuzz_machine.h"
#include "svtest/fuzz_seeds.h"

namespace {

constexpr const char* kCodes[] = {"SD", "KD", "UD", "DD", "GD"};

// The simulated device's answers to each read command, with settings of every kind in it.
svtest::fuzz::Seeds seeds() {
  sim::Device device;
  {
    sim::SettingsStore& st = device.settings();
    st.values["ST"] = "03";
    st.values["KT"] = "0301234567";
    st.values["KN"] = "STATION \xE1";
    st.values["US"].replace(0, 12, "101101*1x1A1");
    st.values["UM"].replace(44, 6, "0203FF");
    st.values["UN"].replace(132, 12, "2C0103000A00");
    st.values["UP"] = std::string(17, ' ') + "9\xA5P";
    st.individuals = {{"04", "0409876", "HOME"}, {"*017", "0123", "SHOP"}};
    st.groups = {{"07", "04,*017,*07", "ALL"}};
  }
  svtest::fuzz::Seeds out;
  for (uint8_t i = 0; i < 5; ++i) {
    std::lock_guard g(device.mutex());
    device.settings().consume(std::string(kCodes[i]) + "\r\n\x0C\x04");
    sim::Queue* rx = device.queues().find(sim::queue_id::kRmdRx);
    svtest::fuzz::Seed seed = {i, 0, 4};
    seed.insert(seed.end(), rx->data.begin(), rx->data.end());
    rx->data.clear();
    out.push_back({kCodes[i], seed});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::useTemporaryMachine("svdevapi_settings_fuzzer");
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3)
    return 0;
  mfd::SettingsData s;
  const auto table = static_cast<mfd::CodeTable>(data[1] % 3);
  uint8_t country[4] = {data[2], 0, 0, 0};
  (void)s.download(SVAID_RSC_COUNTRY_ID, country, 4);
  (void)s.parseAnswer(kCodes[data[0] % 5], std::span(data + 3, size - 3), table);
  // Everything the parse left is read back and built into commands.
  uint8_t buffer[kSpeedDialEntrySize];
  for (uint16_t id : mfd::SettingsData::itemIds())
    for (uint8_t slot = 0; slot < (id == SVAID_RSC_SPEED_DIAL ? 101 : 1); ++slot) {
      buffer[0] = slot < 13 ? 0 : 1;
      buffer[1] = slot;
      (void)s.upload(id, buffer, sizeof buffer, nullptr);
    }
  std::string all = s.faxNumberCommand() + s.stationIdCommand(table) + s.flagCommand() + s.byteCommand() +
                    s.wordCommand() + s.pbxCommand("123");
  for (const std::string& b : s.speedDialBatches(table))
    all += b;
  if (all.size() > kSpeedDialEntrySize * 200)
    std::abort();  // more than every field could hold
  return 0;
}
