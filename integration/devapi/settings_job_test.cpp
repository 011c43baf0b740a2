// The device settings against the simulated device on LPT1: the device connect retrieves them,
// every item is read, changed, committed with the speed dials and read back from the device;
// the receive modes; malformed answers and bad items.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devapi_fixture.h"
#include "plat/clock.h"
#include "settings.h"
#include "settings_job.h"
#include "sim/device.h"
#include "sim/fax.h"
#include "sim/settings.h"
#include "svtest/wait.h"

namespace {

namespace sd = speed_dial;
using mfd::SpeedDialEntry;
using svtest::makeEntry;
using svtest::SettingsJob;

// Fixture with a simulated device whose settings are known before the port connects, so a test can
// tell a value retrieved from the device from a default of the host. Each test opens the job
// itself, because some change the device or the registry first.
class Settings : public svtest::ConnectedDeviceFixture {
 protected:
  // Edits the store's preset strings in place. The index and replace calls need strings already
  // long enough: replace throws when its start lies past the end, and a missing key would give an
  // empty string.
  void beforeConnect() override {
    std::lock_guard g(device().mutex());
    sim::SettingsStore& st = device().settings();
    st.values["ST"] = "05";  // Switzerland: country 6
    st.values["KT"] = "0301234567";
    st.values["KN"] = "DEVICE STATION";
    st.values["US"][1] = '1';
    st.values["US"][49] = '1';
    // "UM" is addressed as fields of two characters, so field 35 covers characters 70 and 71; "04"
    // there comes back as display language 4. "UN" below has fields of four, so field 38 starts at
    // character 152.
    st.values["UM"].replace(35 * 2, 2, "04");
    st.values["UN"].replace(38 * 4, 4, "0300");
    // The prefix stands right-aligned before a closing P, 20 characters in all: 18 blanks, "0" and
    // "P". The host reads it back as "0".
    st.values["UP"] = std::string(18, ' ') + "0P";
    // The number's form selects the table: two digits are a one-touch key, a star and three digits
    // a coded dial. "04" is one-touch 4 and "*017" is coded 17; the group's member list uses the
    // same forms.
    st.individuals = {{"04", "0409876", "HOME"}, {"*017", "0123", "SHOP"}};
    st.groups = {{"07", "04,*017", "ALL"}};
  }
  void SetUp() override {
    ConnectedDeviceFixture::SetUp();
    // The connect thread's clock exchange is over before a test looks at the queues.
    ASSERT_TRUE(svtest::eventually([&] {
      // The lock is taken anew for each look and released between looks, so the exchange being
      // waited for can go on. Both conditions count: the clock value has arrived and the command
      // queue is closed again.
      std::lock_guard g(device().mutex());
      return device().settings().values.count("UC") && !device().queues().find(sim::queue_id::kRmdTx)->open;
    }));
  }
  // Also runs after a test that has closed the job itself, so a second close has to be harmless.
  void TearDown() override {
    (void)job.close(0);  // before the tables go; it cannot fail
    ConnectedDeviceFixture::TearDown();
  }
  SettingsJob job;
};

// Nothing is retrieved here by the test: the values can only come from what the connect has
// already read into the port's settings, which the job, the send job and the receive job share.
TEST_F(Settings, DeviceConnectRetrievesThemAndSetsTheClock) {
  ASSERT_EQ(mfd::exportStatus(job.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  EXPECT_EQ(job.u32(SVAID_RSC_COUNTRY_ID), 6u);
  EXPECT_EQ(job.text(SVAID_RSC_FAX_NO, 129), "0301234567");
  EXPECT_EQ(job.text(SVAID_RSC_STATION_ID, 31), "DEVICE STATION");
  EXPECT_EQ(job.flag(SVAID_RSC_HEADING_POS), 1);
  EXPECT_EQ(job.u32(SVAID_RSC_DISPLAY_LANG), 4u);
  EXPECT_EQ(job.u32(SVAID_RSC_NUM_RETRIES), 0u);  // no redial
  EXPECT_EQ(job.text(SVAID_RSC_PBX_PREFIX, 21), "0");
  const SpeedDialEntry home = job.entry(sd::kOneTouch, 4);
  EXPECT_EQ(home, makeEntry(sd::kOneTouch, 4, sd::kIndividual, "HOME", "0409876"));
  const SpeedDialEntry all = job.entry(sd::kOneTouch, 7);
  EXPECT_EQ(all[sd::kType], sd::kGroup);
  // A group holds a 16-bit little-endian member count and then one byte for each member. A
  // one-touch key is its plain number, a coded dial its number plus 0x80: "04,*017" becomes 4 and
  // 0x91.
  EXPECT_EQ(plat::loadLe16(all.data() + sd::kMemberCount), 2);
  EXPECT_EQ(all[sd::kMembers], 4);
  EXPECT_EQ(all[sd::kMembers + 1], 0x80 + 17);
  EXPECT_EQ(job.entry(sd::kCoded, 17)[sd::kType], sd::kIndividual);
  // The send job reads its items through the port's settings.
  MfdDevice* tx = openJob(MFD_JOB_FAX_TX);
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(paramU32(tx, SVAID_RSC_COUNTRY_ID), 6u);
  EXPECT_EQ(paramU32(tx, SVAID_RSC_NUM_RETRIES), 0u);
  EXPECT_EQ(MfdCloseDev(tx, 0), 0);
  MfdDevice* rx = openJob(MFD_JOB_FAX_RX);
  ASSERT_NE(rx, nullptr);
  // The receive job is asked for the country in two bytes, while the send job above is read as a
  // 32-bit number.
  uint8_t two[2] = {};
  ASSERT_EQ(MfdGetParam(rx, SVAID_RSC_COUNTRY_ID, two, 2), 0);
  EXPECT_EQ(plat::loadLe16(two), 6u);
  EXPECT_EQ(MfdCloseDev(rx, 0), 0);
  // The connect thread has set the device's clock.
  const plat::LocalTime now = plat::Clock::instance().localTime();
  ASSERT_TRUE(svtest::eventually([&] {
    std::lock_guard g(device().mutex());
    return device().settings().values.count("UC") != 0;
  }));
  std::lock_guard g(device().mutex());
  const std::string clock = device().settings().values["UC"];
  ASSERT_EQ(clock.size(), 14u);
  char today[10];
  // The remainders keep each part to two digits, so the text is at most eight characters and its
  // terminator and fits the array.
  std::snprintf(today, sizeof today, "%02u/%02u/%02u", now.year % 100u, now.month % 100u, now.day % 100u);
  // The local time is read after the device's clock was set. If midnight fell between the two, the
  // dates differ, so in the first hour of a day the date is not compared.
  EXPECT_TRUE(clock.compare(0, 8, today) == 0 || now.hour == 0) << clock;
}

// Runs in three stages: change each item in the host's object and note what it then holds, send it
// all to the device, then spoil some host values and retrieve again. Equality at the end shows
// that the values made the way to the device and back.
TEST_F(Settings, EveryItemReadChangedWrittenBackAndReadAgain) {
  ASSERT_EQ(mfd::exportStatus(job.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  ASSERT_EQ(mfd::exportStatus(job.retrieveSettings()), 0);
  // Values of the "UM" items that the device takes and the host keeps.
  const std::map<uint16_t, uint32_t> bytes = {
      {SVAID_RSC_DATE_FORMAT, 2},   {SVAID_RSC_DISPLAY_LANG, 3}, {SVAID_RSC_SEND_SPEED, 5},  {SVAID_RSC_RECV_SPEED, 9},
      {SVAID_RSC_MANUAL_ANSWER, 2}, {SVAID_RSC_SEND_REPORT, 2},  {SVAID_RSC_RECV_REPORT, 2}, {SVAID_RSC_ANSWER_MODE, 4},
      {SVAID_RSC_CONTRAST, 2},      {SVAID_RSC_RX_SAVETONER, 1}, {SVAID_RSC_PBX_SETTING, 2}, {SVAID_RSC_PAPER_SIZE, 4},
      {SVAID_RSC_DRPD_SELECT, 3},   {SVAID_RSC_MEDIA_TYPE, 2}};
  const std::map<uint16_t, std::string> texts = {{SVAID_RSC_FAX_NO, "+41 44 5550199"},
                                                 {SVAID_RSC_STATION_ID, "NEW STATION"},
                                                 {SVAID_RSC_MEKEY_ACCS_CODE, "12"},
                                                 {SVAID_RSC_MEKEY_ID_CODE, "3456"},
                                                 {SVAID_RSC_PBX_PREFIX, "8."}};
  const std::vector<uint16_t> volumes = {SVAID_RSC_ALARM_VOL, SVAID_RSC_KEYPAD_VOL, SVAID_RSC_CALL_VOL,
                                         SVAID_RSC_LINE_VOL};
  const SpeedDialEntry oneTouch = makeEntry(sd::kOneTouch, 3, sd::kIndividual, "NEW ONE", "0441234");
  SpeedDialEntry group = makeEntry(sd::kCoded, 42, sd::kGroup, "NEW GROUP", "");
  plat::storeLe16(group.data() + sd::kMemberCount, 3);
  group[sd::kMembers] = 3;
  group[sd::kMembers + 1] = 0x80 + 17;
  group[sd::kMembers + 2] = 0x80 + 100;
  const SpeedDialEntry emptied = makeEntry(sd::kOneTouch, 4, sd::kEmpty, "", "");

  // Every item: read, then changed.
  std::map<uint16_t, std::vector<uint8_t>> expected;
  // Going through the list of item ids itself means that a newly added item lands in the last
  // branch and is tested without an entry in the tables above.
  for (uint16_t id : mfd::SettingsData::itemIds()) {
    SCOPED_TRACE(id);
    if (id == SVAID_RSC_SPEED_DIAL) {
      // An entry carries its own table and number, so one item id serves for all three writes. The
      // item is left out of the expected values, and its entries are compared one by one at the
      // end.
      for (const SpeedDialEntry* e : std::initializer_list<const SpeedDialEntry*>{&oneTouch, &group, &emptied})
        ASSERT_EQ(mfd::exportStatus(job.writeSettingItem(id, e->data(), kSpeedDialEntrySize)), 0);
      continue;
    } else if (texts.count(id)) {
      // The new value must differ from the old one, or reading it back later would prove nothing.
      ASSERT_NE(job.text(id, 129), texts.at(id));
      ASSERT_EQ(job.setText(id, texts.at(id)), 0);
    } else if (bytes.count(id)) {
      ASSERT_NE(job.u32(id), bytes.at(id));
      ASSERT_EQ(job.setU32(id, bytes.at(id)), 0);
    } else if (id == SVAID_RSC_COUNTRY_ID) {
      ASSERT_EQ(job.u32(id), 6u);  // the device's own, not written
      continue;
    } else if (id == SVAID_RSC_COMP_ON_MODE || id == SVAID_RSC_COMP_OFF_MODE) {
      ASSERT_EQ(job.u32(id), 1u);
      ASSERT_EQ(job.setU32(id, 0), 0);
    } else if (std::find(volumes.begin(), volumes.end(), id) != volumes.end()) {
      // Stays within 1 to 3 and always differs from the old value: 1 gives 2, 2 gives 3, and 3
      // gives 1.
      ASSERT_EQ(job.setU32(id, job.u32(id) % 3 + 1), 0);
    } else if (id == SVAID_RSC_LOCK_PHONE_PSWD) {
      ASSERT_EQ(job.setU32(id, 0x2A5C), 0);
    } else {
      uint8_t b[4] = {};
      uint16_t n = 0;
      ASSERT_EQ(mfd::exportStatus(job.readSettingItem(id, b, 4, &n)), 0);
      // The length returned tells the kind of item. A flag is flipped so that it stays 0 or 1; a
      // wider number is raised by 7. The array starts as zeros, so a two-byte item also loads
      // correctly as 32 bits.
      if (n == 1)
        b[0] ^= 1;  // a flag
      else
        plat::storeLe32(b, plat::loadLe32(b) + 7);
      ASSERT_EQ(mfd::exportStatus(job.writeSettingItem(id, b, n)), 0);
    }
    // The value is read back from the host instead of reusing the one written, so the later
    // comparison is with the form and length in which the host keeps it.
    std::vector<uint8_t> now(kSpeedDialEntrySize);
    uint16_t n = 0;
    ASSERT_EQ(mfd::exportStatus(job.readSettingItem(id, now.data(), 129, &n)), 0);
    now.resize(n);
    expected[id] = now;
  }
  {
    std::lock_guard g(device().mutex());
    EXPECT_EQ(device().fax().receiveMode, 1);  // the PC-on mode 0 applied at once
  }

  // The settings go out first, then the speed dials in the order begin, send, end. After the end
  // another send is refused, which the last check shows.
  ASSERT_EQ(mfd::exportStatus(job.commitSettings()), 0);
  ASSERT_EQ(mfd::exportStatus(job.speedDialBegin()), 0);
  ASSERT_EQ(mfd::exportStatus(job.speedDialSend()), 0);
  ASSERT_EQ(mfd::exportStatus(job.speedDialEnd()), 0);
  EXPECT_EQ(mfd::exportStatus(job.speedDialSend()), MFDERR_SPEED_DIAL_FAULT);
  {
    std::lock_guard g(device().mutex());
    const sim::SettingsStore& st = device().settings();
    // The same 20 characters as at the start, now with a two-character prefix: 17 blanks, "8", the
    // byte 0xA5 that stands for the dot, and "P".
    EXPECT_EQ(st.values.at("UP"), std::string(17, ' ') + "8\xA5P");
    // The codes have no read command: the device's store shows they arrived (Switzerland sends
    // no "UK").
    EXPECT_EQ(st.values.count("UK"), 0u);
    const auto added = std::find_if(st.groups.begin(), st.groups.end(), [](auto& e) { return e.number == "*042"; });
    ASSERT_NE(added, st.groups.end());
    // The member bytes 3, 0x80 + 17 and 0x80 + 100 turn back into the device's notation.
    EXPECT_EQ(added->target, "03,*017,*100");
    EXPECT_EQ(added->name, "NEW GROUP");
  }

  // Every item that lives in the device is put back to something else in the object, so that
  // reading again shows what the device holds.
  for (uint16_t id : {SVAID_RSC_FAX_NO, SVAID_RSC_PBX_PREFIX})
    ASSERT_EQ(job.setText(id, "999"), 0);
  ASSERT_EQ(job.setU32(SVAID_RSC_DISPLAY_LANG, 0), 0);
  ASSERT_EQ(job.setU32(SVAID_RSC_PAUSE_DUR, 1), 0);
  // Three bytes are enough for an empty entry. One-touch 4 was already emptied in the loop above,
  // so this write checks only that the short length is accepted.
  ASSERT_EQ(mfd::exportStatus(job.writeSettingItem(SVAID_RSC_SPEED_DIAL, emptied.data(), 3)), 0);
  ASSERT_EQ(mfd::exportStatus(job.retrieveSettings()), 0);
  for (uint16_t id : mfd::SettingsData::itemIds()) {
    // The dial speed is written for Japan alone: the device keeps its own.
    if (id == SVAID_RSC_SPEED_DIAL || id == SVAID_RSC_COUNTRY_ID || id == SVAID_RSC_DIALSPEED)
      continue;
    std::vector<uint8_t> now(expected[id].size());
    ASSERT_EQ(mfd::exportStatus(job.readSettingItem(id, now.data(), static_cast<uint16_t>(now.size()), nullptr)), 0);
    EXPECT_EQ(now, expected[id]) << id;
  }
  EXPECT_EQ(job.entry(sd::kOneTouch, 3), oneTouch);
  EXPECT_EQ(job.entry(sd::kCoded, 42), group);
  EXPECT_EQ(job.entry(sd::kOneTouch, 4)[sd::kType], sd::kEmpty);
  EXPECT_EQ(job.entry(sd::kCoded, 17)[sd::kType], sd::kIndividual);  // kept
  EXPECT_EQ(job.entry(sd::kOneTouch, 7)[sd::kType], sd::kGroup);
  EXPECT_EQ(job.u32(SVAID_RSC_COUNTRY_ID), 6u);
}

TEST_F(Settings, AccessAndIdCodesGoOutForTheUk) {
  {
    std::lock_guard g(device().mutex());
    device().settings().values["ST"] = "03";
  }
  ASSERT_EQ(mfd::exportStatus(job.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  // The connect has already read the old country, so a new retrieve is needed before the host sees
  // "03" as country 4.
  ASSERT_EQ(mfd::exportStatus(job.retrieveSettings()), 0);
  ASSERT_EQ(job.u32(SVAID_RSC_COUNTRY_ID), 4u);
  ASSERT_EQ(job.setText(SVAID_RSC_MEKEY_ACCS_CODE, "9"), 0);
  ASSERT_EQ(job.setText(SVAID_RSC_MEKEY_ID_CODE, "4455"), 0);
  ASSERT_EQ(mfd::exportStatus(job.commitSettings()), 0);
  std::lock_guard g(device().mutex());
  // Each code is right-aligned in 20 characters, with a comma between them: 19 blanks and "9",
  // then 16 blanks and "4455".
  EXPECT_EQ(device().settings().values.at("UK"), std::string(19, ' ') + "9," + std::string(16, ' ') + "4455");
}

TEST_F(Settings, ReceiveModesFromTheRegistryOnAttachAndDetach) {
  {
    plat::RegKey v, d;
    ASSERT_EQ(v.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0"),
              0u);
    // Only T1 gets a device key with the connected model here, so finding the modes means going
    // past T9, the first name in the list.
    ASSERT_EQ(v.writeString("TargetDevices", "T9,T1"), 0u);
    ASSERT_EQ(d.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1"), 0u);
    ASSERT_EQ(d.writeString("MDL", svtest::kModel), 0u);
    ASSERT_EQ(d.writeDword("WhenPCisON", 0), 0u);
    ASSERT_EQ(d.writeDword("WhenPCisOFF", 2), 0u);
  }
  // The connect's settings object is the port's: a second connect creates a new one.
  ASSERT_EQ(MfdCloseDev(m_connect, 0), 0);
  {
    std::lock_guard g(device().mutex());
    // A value that neither mode produces, so the 1 found after the connect must have been set by
    // it.
    device().fax().receiveMode = 7;
  }
  ASSERT_EQ(connect(&m_connect), 0);
  {
    std::lock_guard g(device().mutex());
    EXPECT_EQ(device().fax().receiveMode, 1);  // PC on: mode 0
  }
  ASSERT_EQ(mfd::exportStatus(job.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  EXPECT_EQ(job.u32(SVAID_RSC_COMP_ON_MODE), 0u);
  EXPECT_EQ(job.u32(SVAID_RSC_COMP_OFF_MODE), 2u);
  ASSERT_EQ(mfd::exportStatus(job.close(0)), 0);
  ASSERT_EQ(MfdCloseDev(m_connect, 0), 0);
  // The device is closed already, so the stale pointer must not be left for the teardown.
  m_connect = nullptr;
  std::lock_guard g(device().mutex());
  EXPECT_EQ(device().fax().receiveMode, 0);  // PC off: mode 2
  EXPECT_FALSE(device().queues().find(sim::queue_id::kRmdTx)->open);
}

TEST_F(Settings, MalformedAnswersAndBadItemsGetAClearStatus) {
  ASSERT_EQ(mfd::exportStatus(job.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  // Changed in the host only and not committed. As long as "KEPT" is read, no retrieve has
  // replaced the station name with the device's.
  ASSERT_EQ(job.setText(SVAID_RSC_STATION_ID, "KEPT"), 0);
  // The order matters: with a bad "UD" answer the "KD" answer is good, and the device's station
  // name replaces "KEPT" for good. That case therefore has to come last.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"SD", ""},
      {"KD", "KT0123\r\n\x0C\x04"},
      {"KD", std::string(9000, 'K')},
      {"UD", "US0101\r\nUM00\r\n\x0C\x04"},
  };
  for (const auto& [code, reply] : cases) {
    SCOPED_TRACE(code);
    {
      std::lock_guard g(device().mutex());
      // Assigning the whole table drops the previous case's answer, so only one answer is
      // malformed at a time.
      device().settings().replies = {{code, reply}};
    }
    EXPECT_EQ(mfd::exportStatus(job.retrieveSettings()), MFDERR_INVALID_PARAMETER);
    EXPECT_EQ(job.text(SVAID_RSC_STATION_ID, 31), code == "SD" || code == "KD" ? "KEPT" : "DEVICE STATION");
    std::lock_guard g(device().mutex());
    EXPECT_FALSE(device().queues().find(sim::queue_id::kRmdTx)->open);  // the exchange ended
  }
  {
    std::lock_guard g(device().mutex());
    // Bad speed dial answers, unlike the ones above, do not fail the retrieve: unusable records
    // are passed over and the one-touch key that held "HOME" ends up empty.
    device().settings().replies = {{"DD", std::string(9000, '\x0C')}, {"GD", "GI\r\nGT,,,*\r\nGN\r\n"}};
  }
  EXPECT_EQ(mfd::exportStatus(job.retrieveSettings()), 0);
  EXPECT_EQ(job.entry(sd::kOneTouch, 4)[sd::kType], sd::kEmpty);
  uint8_t b[4] = {};
  // Starts at a value other than 0, so the check below shows that the failed read itself cleared
  // the length.
  uint16_t n = 9;
  EXPECT_EQ(mfd::exportStatus(job.readSettingItem(11002, b, 4, &n)), MFDERR_PARAM_NOT_RECOGNIZED);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(mfd::exportStatus(job.writeSettingItem(11182, b, 4)), MFDERR_PARAM_NOT_RECOGNIZED);
  EXPECT_EQ(mfd::exportStatus(job.readSettingItem(SVAID_RSC_FAX_NO, nullptr, 129, &n)), MFDERR_INVALID_PARAMETER);
  EXPECT_EQ(mfd::exportStatus(job.speedDialEnd()), MFDERR_SPEED_DIAL_FAULT);
  // A job without a settings object answers 0 and leaves the buffer alone.
  svtest::TestJob plain("LPT1");
  ASSERT_EQ(mfd::exportStatus(plain.open(nullptr, nullptr, nullptr, 0, 0)), 0);
  uint8_t untouched[4] = {1, 2, 3, 4};
  EXPECT_EQ(mfd::exportStatus(plain.readSettingItem(SVAID_RSC_COUNTRY_ID, untouched, 4, nullptr)), 0);
  EXPECT_EQ(untouched[0], 1);
  EXPECT_EQ(mfd::exportStatus(plain.commitSettings()), 0);
}

}  // namespace
