// What the tests of svclient against the request server in their own process share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "svclient.h"
#include "svrequests.h"
#include "svtest/objects_fixture.h"
#include "svtest/wait.h"

namespace svtest {

// Waits until the device manager's first pass has connected the device: a monitor object opens
// on it. The library must be initialised.
inline bool clientReachesTheDevice(const char* deviceName, uint32_t ms) {
  return eventually(
      [&] {
        SVSIF_HANDLE probe = nullptr;
        if (SvsifOpenDevice(SVSIF_CLIENT_MON, deviceName, &probe) != 0)
          return false;
        SvsifCloseDevice(probe);
        return true;
      },
      ms);
}

// The request server in this process over the simulated device on LPT1 of a Windows XP machine,
// and the client library initialised once it reaches the device. A test that stops the server
// itself clears `m_serverRunning`.
class ServedClientFixture : public ObjectsFixture {
 protected:
  void SetUp() override {
    ObjectsFixture::SetUp();
    prepareClientMachine();
    ASSERT_EQ(RpsInitialize(), 0);
    m_serverRunning = true;
    ASSERT_EQ(SvsifInitialize(), 0u);
    ASSERT_TRUE(clientReachesTheDevice("LPT1", 30000));
  }
  void TearDown() override {
    EXPECT_EQ(SvsifShutdown(), 0u);
    stopServer();
  }
  // The server stopped unless the test did, and the machine gone.
  void stopServer() {
    if (m_serverRunning) {
      EXPECT_EQ(RpsShutdown(1), 0);
    }
    ObjectsFixture::TearDown();
  }

  bool m_serverRunning = false;
};

}  // namespace svtest
