// A machine with a fake device on LPT1, opened through NexaOpen, for the svcommands tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "svcommands.h"
#include "svtest/fake_driver.h"
#include "svtest/machine_fixture.h"

namespace svctest {

// The device list that makes the fake device's model known, as SvDiscover.ini lists it.
void writeDeviceList();

// Bytes from a text of hex pairs ("E0 60 00").
std::vector<uint8_t> hex(const char* text);

class DeviceTest : public svtest::MachineFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The bytes the i-th command wrote (block, parameters and data pieces).
  std::vector<uint8_t> sent(size_t i = 0) const;

  std::unique_ptr<svtest::fake::FakeDriver> m_driver;
  NexaHandle* m_handle = nullptr;
  uint16_t m_deviceType = 0;
};

}  // namespace svctest
