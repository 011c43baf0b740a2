// The object manager started on the fixture's machine: the device connected, the window found.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "manager.h"
#include "plat/mailslot.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svobjects.h"
#include "svtest/objects_fixture.h"
#include "svtest/wait.h"

namespace svtest {

inline constexpr char kCommon[] = "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common";

// 0xDEADBEEF stands for both a missing key and a missing value, so a test can tell a value that
// was never written from a stored 0.
inline uint32_t readDword(const std::string& path, const char* name) {
  plat::RegKey key;
  if (key.open(plat::HKEY_LOCAL_MACHINE, path) != 0)
    return 0xDEADBEEF;
  return key.readDword(name).value_or(0xDEADBEEF);
}

inline uint32_t serviceStatus() { return readDword(kCommon, "ServiceStatus"); }
inline uint32_t poolStatus() { return readDword("SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1", "PoolStatus"); }

// Whether a client finds the server up: a 4-byte write to the service mailslot.
inline bool serverAnswers() {
  // A slot that does not open counts as no server; the check before the write keeps the probe from
  // going to an invalid handle.
  plat::Handle slot = plat::openMailslot(svs::kServiceMailslot);
  const uint8_t probe[4] = {0, 0, 0, 0};
  return slot && plat::writeMailslot(slot, probe);
}

inline std::vector<std::string> connected(std::initializer_list<const char*> names) {
  return {names.begin(), names.end()};
}

class ManagerFixture : public ObjectsFixture {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    ASSERT_EQ(SvsInitialize(), 0);
    // Both states are polled, not read once, so each test starts with exactly one device connected
    // and the status at 1.
    ASSERT_TRUE(eventually([] { return svs::connectedDevices().size() == 1; }));
    ASSERT_TRUE(eventually([] { return serviceStatus() == 1; }));
    m_window = plat::FindWindow(kMfdSpecialWndClass, nullptr);
    ASSERT_NE(m_window, 0u);
  }
  void TearDown() override {
    EXPECT_EQ(SvsShutdown(0), 0);
    ObjectsFixture::TearDown();
  }

  // A failed open is recorded but does not stop the test: the caller then gets whatever the call
  // left in object, null at first. Closing the object is left to the test.
  SvsObject* open(uint16_t type, const char* name = "LPT1") {
    SvsObject* object = nullptr;
    uint16_t deviceType = 0;
    EXPECT_EQ(SvsOpenObject(type, name, &object, &deviceType), 0) << type;
    EXPECT_EQ(deviceType, kObjectsDeviceType);
    return object;
  }
  plat::LRESULT deliver(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam = 0) {
    return plat::DeliverSystemMessage(m_window, msg, wParam, lParam);
  }

  // Set only in SetUp: after a test stops and restarts the module, this still holds the earlier
  // window's handle.
  plat::HWND m_window = 0;
};

}  // namespace svtest
