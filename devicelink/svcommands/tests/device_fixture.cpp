// The fake-device fixture of the svcommands tests.
#include "device_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace svctest {

void writeDeviceList() {
  std::ofstream ini(plat::Machine::current().systemDir() / "SvDiscover.ini");
  ini << "[Supported Ports]\nPort1=LPT\nPort2=USB\n"
         "[Supported Devices]\nDeviceNum=1\nDevice1=Sorvana SV-1000\n"
         "[Sorvana SV-1000]\nDeviceType=7\nModelKey=SV1\n";
}

std::vector<uint8_t> hex(const char* text) {
  std::vector<uint8_t> out;
  while (*text) {
    if (*text == ' ') {
      ++text;
      continue;
    }
    char pair[3] = {text[0], text[1], 0};
    out.push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
    text += 2;
  }
  return out;
}

void DeviceTest::SetUp() {
  MachineFixture::SetUp();
  writeDeviceList();
  m_driver = std::make_unique<svtest::fake::FakeDriver>();
  ASSERT_EQ(NexaInitialize(), 0);
  char model[128] = "Sorvana SV-1000";
  int32_t created = -1;
  ASSERT_EQ(NexaOpen("LPT1", &m_deviceType, model, &m_handle, &created), 0);
  ASSERT_EQ(created, 1);
  m_driver->clearLog();
}

void DeviceTest::TearDown() {
  if (m_handle)
    NexaClose(m_handle);
  NexaShutdown();
  m_driver.reset();
  MachineFixture::TearDown();
}

std::vector<uint8_t> DeviceTest::sent(size_t i) const {
  const auto commands = m_driver->commands();
  return i < commands.size() ? commands[i].written() : std::vector<uint8_t>{};
}

}  // namespace svctest
