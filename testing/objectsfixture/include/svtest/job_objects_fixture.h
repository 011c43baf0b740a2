// The job objects driven directly, as the request workers drive them, against the simulated
// device on LPT1 kept online by a device connect: attribute lists built field by field, the
// object opened through its factory and closed at the end of the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "object.h"
#include "objects.h"
#include "plat/bytes.h"
#include "svtest/device_events.h"
#include "svtest/objects_fixture.h"
#include "svtest/wait.h"

namespace svtest {

// One attribute record: u8 value type, u16 length, u16 id, the value.
inline std::vector<uint8_t> attrBytes(uint16_t id, const void* value, uint16_t length) {
  std::vector<uint8_t> r(5 + length);
  r[0] = 1;
  plat::storeLe16(r.data() + 1, length);
  plat::storeLe16(r.data() + 3, id);
  if (length)
    std::memcpy(r.data() + 5, value, length);
  return r;
}
inline std::vector<uint8_t> attrU32(uint16_t id, uint32_t value) {
  uint8_t b[4];
  plat::storeLe32(b, 0, value);
  return attrBytes(id, b, 4);
}
inline std::vector<uint8_t> attrText(uint16_t id, const std::string& text) {
  return attrBytes(id, text.c_str(), static_cast<uint16_t>(text.size() + 1));
}

// Reads a page from an object's ReadData, `maximum` bytes at a time, until the flags say it has
// ended (or a minute has passed); the bytes, the last flags in *flags.
template <class Object>
std::vector<uint8_t> readWholePage(Object& object, uint16_t maximum, uint16_t* flags) {
  std::vector<uint8_t> got, buffer(maximum);
  // Reads on while the object has bytes; looks again a little later when it has none yet.
  (void)eventually(
      [&] {
        for (;;) {
          uint16_t n = 0, f = 0;
          const uint16_t rc = svs::exportStatus(object.ReadData(maximum, buffer.data(), &n, &f));
          got.insert(got.end(), buffer.begin(), buffer.begin() + n);
          *flags = f;
          if (rc != 0 || f == 3 || f == 4)
            return true;
          if (n == 0)
            return false;
        }
      },
      60000, 5);
  return got;
}

class JobObjectsFixture : public ObjectsFixture {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    beforeConnect();
    ASSERT_EQ(MfdInitialize(), 0);
    slots = std::make_unique<EventSlots>(kObjectsModel);
    char model[128] = {};
    std::strcpy(model, kObjectsModel);
    uint16_t type = 0;
    ASSERT_EQ(MfdOpenDev("LPT1", MFD_JOB_DEVICE_CONNECT, &m_connect, &type, model, 0), 0);
    ASSERT_TRUE(slots->monitor.until(SVSIF_EVENTTYPE_ONLINE));
  }
  void TearDown() override {
    if (object)
      (void)object->CloseObject(0);  // a test object's close; its status is not the test's
    object.reset();
    if (m_connect)
      MfdCloseDev(m_connect, 0);
    slots.reset();
    MfdShutdown();
    ObjectsFixture::TearDown();
  }
  virtual void beforeConnect() {}

  // Opens `object` on LPT1; the open's status.
  uint16_t open(std::unique_ptr<svs::SvsObject> made, uint16_t type) {
    object = std::move(made);
    uint16_t deviceType = 0;
    const uint16_t rc = svs::exportStatus(object->OpenObject(type, "LPT1", &deviceType));
    if (rc == 0)
      EXPECT_EQ(deviceType, kObjectsDeviceType);
    else
      object.reset();
    return rc;
  }
  uint16_t close() {
    const uint16_t rc = svs::exportStatus(object->CloseObject(0));
    object.reset();
    return rc;
  }

  uint16_t writeAttrs(std::initializer_list<std::vector<uint8_t>> records) {
    std::vector<uint8_t> list;
    for (const auto& r : records)
      list.insert(list.end(), r.begin(), r.end());
    return svs::exportStatus(object->WriteAttribute(static_cast<uint16_t>(records.size()), list.data()));
  }
  // Reads one 32-bit attribute: the value, the status in *rc.
  uint32_t readU32(uint16_t id, uint16_t* rc) {
    std::vector<uint8_t> r = attrU32(id, 0);
    *rc = svs::exportStatus(object->ReadAttribute(1, r.data()));
    return plat::loadLe32(r.data() + 5);
  }
  std::pair<uint16_t, uint16_t> status() {
    uint16_t s = 0, e = 0;
    EXPECT_EQ(svs::exportStatus(object->QueryStatus(&s, &e)), 0);
    return {s, e};
  }
  bool statusBecomes(uint16_t jobStatus, uint16_t jobError = 0, uint32_t ms = 20000) {
    return eventually([&] { return status() == std::make_pair(jobStatus, jobError); }, ms);
  }

  std::vector<uint8_t> readPage(uint16_t maximum, uint16_t* flags) { return readWholePage(*object, maximum, flags); }

  std::unique_ptr<EventSlots> slots;
  std::unique_ptr<svs::SvsObject> object;
  MfdDevice* m_connect = nullptr;
};

}  // namespace svtest
