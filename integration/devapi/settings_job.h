// A job on LPT1 that holds the port's settings object, with typed access to the setting items,
// and a speed-dial entry built field by field.
#pragma once

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "devapi_fixture.h"
#include "settings.h"

namespace svtest {

// A job on LPT1 holding the port's settings object.
class SettingsJob : public TestJob {
 public:
  SettingsJob() : TestJob("LPT1") {}
  // Covers a job that was never closed; after close() this is a second release in a row.
  ~SettingsJob() override { releaseRmd(); }
  // The arguments are ignored. The port is attached first, and a failure there returns before the
  // settings object is asked for. Both steps run under the global state lock.
  mfd::Status open(const char*, uint16_t*, char*, uintptr_t, uint32_t) override {
    std::lock_guard g(mfd::state().lock);
    SV_TRY(attachToPort("LPT1", nullptr, nullptr, 0));
    return attachRmd();
  }
  mfd::Status close(uint32_t) override {
    std::lock_guard g(mfd::state().lock);
    // The settings object is let go before the port's own objects, the reverse of open().
    releaseRmd();
    releaseWrpAndAttr();
    return {};
  }
  // A failed read is recorded against the item's id, and the test carries on with the value left
  // in the buffer.
  uint32_t u32(uint16_t id) {
    uint8_t b[4] = {};
    EXPECT_EQ(mfd::exportStatus(readSettingItem(id, b, 4, nullptr)), 0) << id;
    return plat::loadLe32(b);
  }
  uint16_t setU32(uint16_t id, uint32_t v) {
    uint8_t b[4];
    plat::storeLe32(b, v);
    return mfd::exportStatus(writeSettingItem(id, b, 4));
  }
  uint8_t flag(uint16_t id) {
    // Neither 0 nor 1, so a read that leaves the byte alone is not taken for a flag.
    uint8_t b = 0xEE;
    EXPECT_EQ(mfd::exportStatus(readSettingItem(id, &b, 1, nullptr)), 0) << id;
    return b;
  }
  std::string text(uint16_t id, uint16_t size) {
    // The extra zero byte ends the text even when the item fills the whole size.
    std::vector<char> b(size + 1, 0);
    EXPECT_EQ(mfd::exportStatus(readSettingItem(id, b.data(), size, nullptr)), 0) << id;
    return b.data();
  }
  uint16_t setText(uint16_t id, const std::string& t) {
    // The length includes the terminating zero.
    return mfd::exportStatus(writeSettingItem(id, t.c_str(), static_cast<uint16_t>(t.size() + 1)));
  }
  mfd::SpeedDialEntry entry(uint8_t kind, uint8_t slot) {
    mfd::SpeedDialEntry e{};
    // Kind and slot are input to the read: they select the entry that comes back in the same
    // buffer.
    e[speed_dial::kKind] = kind;
    e[speed_dial::kSlot] = slot;
    EXPECT_EQ(mfd::exportStatus(readSettingItem(SVAID_RSC_SPEED_DIAL, e.data(), kSpeedDialEntrySize, nullptr)), 0);
    return e;
  }
};

// Bytes not set stay zero, so whole entries can be compared with ==. The number is written only
// for an individual entry; for a group or an empty slot it is ignored.
inline mfd::SpeedDialEntry makeEntry(uint8_t kind, uint8_t slot, uint8_t type, const char* name, const char* number) {
  mfd::SpeedDialEntry e{};
  e[speed_dial::kKind] = kind;
  e[speed_dial::kSlot] = slot;
  e[speed_dial::kType] = type;
  std::strcpy(reinterpret_cast<char*>(e.data() + speed_dial::kName), name);
  if (type == speed_dial::kIndividual)
    std::strcpy(reinterpret_cast<char*>(e.data() + speed_dial::kNumber), number);
  return e;
}

}  // namespace svtest
