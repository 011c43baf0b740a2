// A machine with the request server started over the double of the object manager; at the end
// the server stops and must hold no connection and no handle.
#pragma once

#include <gtest/gtest.h>

#include "server.h"
#include "svtest/fake_objects.h"
#include "svtest/machine_fixture.h"

namespace svtest {

class ServerFixture : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    setWindows("XP");
    installPrograms();
    Fake::get().reset();
    ASSERT_EQ(svrequests::initialize(fakeApi()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(svrequests::shutdown(1), 0);
    const auto left = svrequests::counts();
    EXPECT_EQ(left.connections, 0u);
    EXPECT_EQ(left.handles, 0u);
    svtest::MachineFixture::TearDown();
  }
};

}  // namespace svtest
