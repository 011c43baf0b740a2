// The flatbed Q320 of a machine that `svmachine run` runs: hardware.ini's [SCANNER1] puts the
// simulated Q320 behind the kernel host's still-image USB scanner driver, the lay-out installs it
// as a still-image device of QXKAWUD, and the still-image service opens it through QXKAWUD's Q320
// class, which identifies the scanner over its USB port.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "plat/com.h"
#include "plat/machine.h"
#include "plat/sti.h"
#include "plat/sti_devices.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

SV_CHILD(flatbed_machine) { return svtest::execWithOutputInto(std::string(SORVANA_BIN_DIR) + "/svmachine", args); }

class WiaUsbFlatbedUnderRun : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    m_output = (root() / "run.out").string();
    std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-5100\n[SCANNER1]\nModel=Sorvana Q320\n";
    auto layout = svtest::ChildProcess::start("flatbed_machine", {m_output, "layout"});
    ASSERT_EQ(layout.wait(120000), 0) << output();
    setWindows("XP");
  }
  void TearDown() override {
    if (HasFailure())
      std::printf("%s\n", output().c_str());
    if (m_run.pid() > 0 && m_run.running()) {
      kill(m_run.pid(), SIGINT);
      (void)m_run.wait(120000);
    }
    MachineFixture::TearDown();
  }
  std::string output() {
    std::ifstream in(m_output);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool printed(const std::string& line) {
    return svtest::eventually([&] { return output().find(line) != std::string::npos; }, 120000);
  }

  std::string m_output;
  svtest::ChildProcess m_run;
};

TEST_F(WiaUsbFlatbedUnderRun, TheStillImageServiceOpensTheQ320ThroughQxkawud) {
  const auto q320 = plat::sti::findDevice("Sorvana Q320");
  ASSERT_TRUE(q320);
  EXPECT_EQ(q320->portName, "\\\\.\\Usbscan0");
  EXPECT_EQ(q320->usdLibrary, "qxkawud.dll");

  m_run = svtest::ChildProcess::start("flatbed_machine", {m_output, "run", "--for", "300"});
  ASSERT_TRUE(printed("svmachine: the still-image service runs as the service StiSvc")) << output();
  ASSERT_EQ(plat::com::CoInitialize(nullptr), plat::com::S_OK);
  plat::sti::IStillImage* sti = nullptr;
  ASSERT_EQ(StiCreateInstance(nullptr, 2, &sti, nullptr), plat::com::S_OK);
  const std::u16string name(q320->deviceName.begin(), q320->deviceName.end());
  plat::sti::IStiDevice* device = nullptr;
  // The driver's initialisation asks the scanner who it is over the kernel host's USB port.
  ASSERT_TRUE(svtest::eventually([&] { return sti->CreateDevice(name.c_str(), 0, &device, nullptr) == 0; }, 60000));
  plat::sti::STI_DEVICE_STATUS status{};
  status.dwSize = sizeof status;
  status.StatusMask = plat::sti::STI_DEVSTATUS_ONLINE_STATE;
  EXPECT_EQ(device->GetStatus(&status), plat::com::S_OK);
  EXPECT_TRUE(status.dwOnlineState & plat::sti::STI_ONLINESTATE_OPERATIONAL) << status.dwOnlineState;
  device->Release();
  sti->Release();
  plat::com::CoUninitialize();

  kill(m_run.pid(), SIGINT);
  ASSERT_EQ(m_run.wait(120000), 0) << output();
}

}  // namespace
