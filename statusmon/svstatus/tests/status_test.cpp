// The status decoding against a device of attribute values: the conditions with their lines,
// the activities and job records, what a refresh repaints, and the tray's pictures and tips.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "monitor.h"
#include "plat/bytes.h"

namespace svstatus {
namespace {

// A device as attribute values; an attribute it lacks cannot be read. Every read is counted.
struct FakeDevice {
  std::map<uint16_t, std::vector<uint8_t>> values;
  // The ids in the order they were asked for, failed reads included, so a test can show that an
  // attribute was left alone.
  std::vector<uint16_t> reads;

  FakeDevice& dword(uint16_t id, uint32_t v) {
    std::vector<uint8_t> b(4);
    plat::storeLe32(b.data(), v);
    values[id] = b;
    return *this;
  }
  FakeDevice& job(uint16_t id, uint32_t kind, uint32_t phase, uint32_t page, const char* first = "",
                  const char* second = "") {
    // The record starts filled with 0xCC instead of zeros, so a field that was not written does
    // not look like a valid 0.
    std::vector<uint8_t> b(job_record::kSize, 0xCC);
    plat::writeField(b, job_record::kKind, kind);
    plat::writeField(b, job_record::kPhase, phase);
    plat::writeField(b, job_record::kPage, page);
    plat::writeFieldText(b, job_record::kFirstParty, first);
    plat::writeFieldText(b, job_record::kSecondParty, second);
    values[id] = b;
    return *this;
  }
  DeviceReader reader() {
    // The reader holds a pointer to this device, so the device must outlive it. Values changed
    // later are seen by the same reader.
    return [this](uint16_t id, uint8_t, std::span<uint8_t> out) {
      reads.push_back(id);
      auto it = values.find(id);
      // A value of another size fails like a missing one, so asking for a job record with a 4-byte
      // buffer reads nothing. The type argument is ignored.
      if (it == values.end() || it->second.size() != out.size())
        return false;
      std::copy(it->second.begin(), it->second.end(), out.begin());
      return true;
    };
  }
};

class Status : public ::testing::Test {
 protected:
  void SetUp() override { registerMonitorResources(); }
};

TEST_F(Status, ErrorFlagsGiveTheConditionTheFlagAndBothLines) {
  struct Case {
    const char* what;
    uint32_t errors, inkFlags, deviceType;
    int32_t condition;
    bool warning;
    const char* line1;
    const char* line2;
  };
  // 0x41 sets two error bits and proves the priority of the table. Types 25 and 27 take the two
  // ways of naming low tanks: 0x90 on type 25 gives the letters C and K in their columns, while
  // 0x70 on type 27 gives the colour text.
  const Case cases[] = {
      {"jam before paper out", 0x41, 0, 25, 18, true, "Warning:  Printer paper jam.", "Please check."},
      {"paper out", 0x40, 0, 25, 11, false, "Attention:  Printer is out of paper.", "Please add paper."},
      {"printer cover", 0x02, 0, 25, 9, false, "Attention:  Printer cover is open.", "Please close the cover."},
      {"scanner cover", 0x20, 0, 25, 0, false, "Attention:  Scanner cover is open.", "Please close the cover."},
      {"too long", 0x100, 0, 25, 3, true, "Warning:  Document is too long.", "Please check."},
      {"ink low, family 27", 0x200, 0x70, 27, 13, false, "Attention:  One or both of the Ink Tank(s) are low.",
       "Colour Ink Tank"},
      {"ink low, family 27 all", 0x200, 0xF0, 27, 13, false, "Attention:  One or both of the Ink Tank(s) are low.",
       "Black & Colour Ink Tanks."},
      {"ink low, cyan and black", 0x200, 0x90, 25, 13, false, "Attention:  One or more of the Ink Tank(s) are low.",
       "C  K Ink Tank(s)."},
      {"unknown volume, black", 0x400, 0x800, 25, 14, false, "Attention:  Unknown Ink Tank Volume(s).",
       "Black Ink Tank"},
      {"ink out", 0x04, 0x80, 25, 12, false, "Attention:  One or more of the Ink Tanks are empty.",
       "Please replace the empty tank(s)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevice dev;
    dev.dword(SVAID_DEVICE_TYPE, c.deviceType)
        .dword(SVAID_DEVICE_ERROR_FLAGS, c.errors)
        .dword(SVAID_INK_TANKS, c.inkFlags);
    DeviceStatus s;
    // The copy holds condition 31 and no flags, so every case counts as a change and must repaint.
    const DeviceStatus before = s;
    const RefreshOutcome out = s.refresh(dev.reader(), 0, before, text);
    EXPECT_EQ(s.condition, c.condition);
    EXPECT_EQ(s.f.warning, c.warning);
    EXPECT_EQ(s.f.attention, !c.warning);
    EXPECT_EQ(s.line1, c.line1);
    EXPECT_EQ(s.line2, c.line2);
    EXPECT_EQ(s.animationLength, 5u);
    EXPECT_TRUE(out.repaint);
    // `deviceSwitched` is false in a new object, so the first error asks to make the device
    // current.
    EXPECT_TRUE(out.madeCurrent);
  }
}

TEST_F(Status, ActivitiesAndJobRecordsGiveTheirLines) {
  struct Case {
    const char* what;
    uint32_t lParam;
    std::function<void(FakeDevice&)> device;
    const char* line1;
    const char* line2;
    bool single;
  };
  const Case cases[] = {
      {"idle", 0, [](FakeDevice& d) { d.dword(SVAID_DEVICE_ACTIVITY, 0); }, "Sorvana Status Monitor (Idle...)  ", "",
       true},
      {"activity unreadable", 0, [](FakeDevice&) {}, "Sorvana Status Monitor (Idle...)  ", "", true},
      {"scanning, counter unreadable", 0x20, [](FakeDevice&) {}, "Scanning...  ", "Page 1", false},
      {"printing from the event's value", 0x40, [](FakeDevice& d) { d.dword(SVAID_DEVICE_ACTIVITY, 0x20); },
       "Printing... ", "Page 0 of 0", true},
      {"client fax, pages in transfer", 0x04,
       [](FakeDevice& d) {
         d.job(SVAID_RSC_DEV_STATUS_0, job_kind::kClientFax, phase::kTransfer, 2, "0123")
             .dword(SVAID_RCV_FIXEDPAGES, 5);
       },
       "Sending... to 0123", "Page 2 of 5", false},
      {"device fax waiting", 0,
       [](FakeDevice& d) {
         d.dword(SVAID_DEVICE_ACTIVITY, 0)
             .job(SVAID_RSC_DEV_STATUS_0, job_kind::kFaxSending, phase::STATUS_TX_WAIT_CONNECT, 0, "Office");
       },
       "Wait for the connection to Office...", "", true},
      {"reception names the second party", 0,
       [](FakeDevice& d) {
         // The copy record is read first and sets its flag, then the reception clears it. With the
         // first party empty, the second one is named.
         d.dword(SVAID_DEVICE_ACTIVITY, 0)
             .job(SVAID_RSC_DEV_STATUS_1, job_kind::kCopying, 2, 0)
             .job(SVAID_RSC_DEV_STATUS_0, job_kind::kFaxReception, phase::kTransfer, 3, "", "REMOTE");
       },
       "Receiving...   from REMOTE", "Page 3", false},
      {"copying", 0,
       [](FakeDevice& d) { d.dword(SVAID_DEVICE_ACTIVITY, 0).job(SVAID_RSC_DEV_STATUS_1, job_kind::kCopying, 2, 0); },
       "Copying...", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeDevice dev;
    // The type must be neither 0 nor 1, or the refresh would end as gone; error flags of 0 let the
    // decoding reach the activities. The case then adds its own values.
    dev.dword(SVAID_DEVICE_TYPE, 25).dword(SVAID_DEVICE_ERROR_FLAGS, 0);
    c.device(dev);
    DeviceStatus s;
    (void)s.refresh(dev.reader(), c.lParam, DeviceStatus{}, text);
    EXPECT_EQ(s.line1, c.line1);
    EXPECT_EQ(s.line2, c.line2);
    EXPECT_EQ(s.singleLine(), c.single);
    if (c.lParam) {
      // A value that came with the event must be used as it is, without reading the activity
      // attribute.
      EXPECT_EQ(std::count(dev.reads.begin(), dev.reads.end(), SVAID_DEVICE_ACTIVITY), 0);
    }
  }
}

TEST_F(Status, AnErrorMakesTheDeviceCurrentOncePerSpellAndAGoneDeviceReadsNoFurther) {
  FakeDevice dev;
  dev.dword(SVAID_DEVICE_TYPE, 25).dword(SVAID_DEVICE_ERROR_FLAGS, 0x40);
  DeviceStatus s;
  EXPECT_TRUE(s.refresh(dev.reader(), 0, DeviceStatus{}, text).madeCurrent);
  // A copy is needed because refresh changes `s` while it compares against the state before.
  DeviceStatus before = s;
  const RefreshOutcome again = s.refresh(dev.reader(), 0, before, text);
  // `deviceSwitched` survived the reset inside refresh, so the same error does not ask a second
  // time.
  EXPECT_FALSE(again.madeCurrent);
  EXPECT_FALSE(again.repaint);  // nothing changed
  dev.dword(SVAID_DEVICE_ERROR_FLAGS, 0).dword(SVAID_DEVICE_ACTIVITY, 0);
  before = s;
  const RefreshOutcome cleared = s.refresh(dev.reader(), 0, before, text);
  EXPECT_TRUE(cleared.repaint);
  // With the error gone the device may ask again at the next one.
  EXPECT_FALSE(s.deviceSwitched);
  EXPECT_TRUE(s.f.idle);

  dev.dword(SVAID_DEVICE_TYPE, 1);
  dev.reads.clear();
  // Passing `s` as its own earlier state does no harm here, because a gone device returns before
  // anything is compared.
  EXPECT_TRUE(s.refresh(dev.reader(), 0, s, text).gone);
  EXPECT_EQ(dev.reads, std::vector<uint16_t>{SVAID_DEVICE_TYPE});
}

TEST_F(Status, TheTrayLoadsTheStillPictureOnceAndAnimatesTheOthers) {
  StatusFlags idle;
  idle.idle = true;
  bool refresh = true;
  TrayFrame t = trayFrame(idle, 0, refresh, text);
  EXPECT_EQ(t.picture, 110);
  EXPECT_EQ(t.tip, "Sorvana Status Monitor (Idle...) ");
  EXPECT_FALSE(refresh);
  // The first call cleared `refresh`, so the next step has nothing to load.
  EXPECT_EQ(trayFrame(idle, 1, refresh, text).picture, 0);  // kept from before

  StatusFlags paperOut;
  paperOut.attention = true;
  std::vector<int> pictures;
  uint32_t step = 0;
  // The step runs from 0 up to the length itself and then starts again: 0 to 5, then 0. Step 5
  // wraps to the first picture, so 245 appears twice in a row at the end.
  for (int tick = 0; tick < 7; ++tick) {
    t = trayFrame(paperOut, step, refresh, text);
    pictures.push_back(t.picture);
    step = step == t.length ? 0 : step + 1;
  }
  EXPECT_EQ(pictures, (std::vector<int>{245, 246, 247, 248, 249, 245, 245}));
  EXPECT_EQ(t.tip, "Attention:  ");

  StatusFlags scanning;
  scanning.scanning = true;
  // The scanning pictures come from a table in the tray, where step 1 is 144, but from a base in
  // the window, where 41 plus step 2 is 43.
  EXPECT_EQ(trayFrame(scanning, 1, refresh, text).picture, 144);
  EXPECT_EQ(windowPicture(scanning, 2), 43);
  StatusFlags warningWhileIdle;
  warningWhileIdle.warning = warningWhileIdle.idle = true;
  // The warning alone would give 11; the idle rule comes after it and replaces it with 31.
  EXPECT_EQ(windowPicture(warningWhileIdle, 0), 31);  // the later rule wins
}

TEST_F(Status, TheTrayTipIsTheLastOfItsOrderThatIsSet) {
  using F = bool StatusFlags::*;
  struct Case {
    std::vector<F> set;
    const char* tip;
  };
  const Case cases[] = {
      {{&StatusFlags::scanButton}, "Sorvana Status Monitor (Idle...) "},
      {{&StatusFlags::idle, &StatusFlags::settingsDownload}, "Downloading user settings..."},
      {{&StatusFlags::settingsDownload, &StatusFlags::settingsUpload}, "Uploading user settings..."},
      {{&StatusFlags::settingsUpload, &StatusFlags::deviceFaxSending}, "Sending..."},
      {{&StatusFlags::deviceFaxSending, &StatusFlags::copying}, "Copying..."},
      {{&StatusFlags::copying, &StatusFlags::jobPrinting}, "Printing... "},
      {{&StatusFlags::jobPrinting, &StatusFlags::photoPrinting}, "Photo Printing..."},
      {{&StatusFlags::photoPrinting, &StatusFlags::warning}, "Warning:  "},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tip);
    StatusFlags f;
    for (F flag : c.set)
      f.*flag = true;
    bool refresh = true;
    EXPECT_EQ(trayFrame(f, 0, refresh, text).tip, c.tip);
  }
}

}  // namespace
}  // namespace svstatus
