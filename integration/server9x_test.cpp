// The device server program of Windows 9x ("SVS.EXE", server/svs9x) on a Windows 98 machine:
// `svmachine run` starts it and the client library finds it by its window of class
// "SvsDeviceComp", a job of the console user reaches the simulated device through it, and the run
// stops it; its window's messages: 1026 stops the request server, 1025 starts it again, the
// destroy message ends the program, and a second start leaves the first program serving.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "machine_run.h"
#include "plat/bytes.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/window.h"
#include "svbase.h"
#include "svclient.h"
#include "svdevapi.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The processes of the test's machine named `image` (compared without regard to case).
size_t processesNamed(const std::string& image) {
  size_t n = 0;
  for (const plat::ProcessEntry& p : plat::machineProcesses())
    if (p.machineNamed && strcasecmp(p.imageName.c_str(), image.c_str()) == 0)
      ++n;
  return n;
}

class Server9x : public svtest::MachineRunFixture {
 protected:
  void SetUp() override {
    MachineRunFixture::SetUp();
    setWindows("98");
  }
};

TEST_F(Server9x, TheRunStartsTheProgramAndAConsoleUsersJobReachesTheDevice) {
  auto run = svmachine({"run", "--for", "600"});
  ASSERT_TRUE(printed("svmachine: LPT1 SV-5100: online")) << output();
  EXPECT_NE(output().find("the device server runs as the program SVS.EXE"), std::string::npos) << output();
  EXPECT_NE(output().find("\"Sorvana SV-5100\" on LPT1: from"), std::string::npos) << output();
  const plat::HWND window = plat::FindWindow("SvsDeviceComp", nullptr);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(plat::GetWindowText(window), "SVS");
  EXPECT_EQ(processesNamed("SVS.EXE"), 1u);

  // A file printed through the client library of the console user reaches the device.
  const std::string job = (root() / "page.prn").string();
  std::ofstream(job, std::ios::binary) << "\x1b%-12345X@PJL\r\nA page for Windows 98.\f\x1b%-12345X";
  EXPECT_EQ(device({"print", "LPT1", job}), 0);
  EXPECT_EQ(device({"show", "LPT1"}), 0);
  EXPECT_EQ(fileBytes(root() / "sim" / "LPT1" / "printed.prn"), fileBytes(job));

  kill(run.pid(), SIGINT);
  ASSERT_EQ(run.wait(120000), 0) << output();
  EXPECT_NE(output().find("svmachine: stopping the device server"), std::string::npos) << output();
  EXPECT_EQ(plat::FindWindow("SvsDeviceComp", nullptr), 0u);
  EXPECT_EQ(processesNamed("SVS.EXE"), 0u);
}

TEST_F(Server9x, ItsWindowStopsStartsAndEndsTheServer) {
  auto layout = svmachine({"layout"});
  ASSERT_EQ(layout.wait(120000), 0) << output();
  fs::create_symlink(machine().programDir() / "svs", machine().systemDir() / "SVS.EXE");
  {
    // The device on LPT1 registered for the device server, as the installation leaves it.
    ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
    plat::RegKey version;
    ASSERT_EQ(
        version.create(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Shared\\Common\\InstallVersions\\4.0"),
        0u);
    ASSERT_EQ(version.writeString("TargetDevices", "T1"), 0u);
    ASSERT_TRUE(plat::setCurrentAccount(machine().consoleUser()));
  }
  ASSERT_EQ(SvsifInitialize(), 0u);  // starts the program, which shows its window
  const plat::HWND window = plat::FindWindow("SvsDeviceComp", nullptr);
  ASSERT_NE(window, 0u);
  auto deviceAnswers = [] {
    SVSIF_HANDLE h = nullptr;
    if (SvsifOpenDevice(SVSIF_CLIENT_MON, "LPT1", &h) != 0)
      return false;
    uint8_t type[4] = {};
    const bool read = SvsifGetDeviceData(h, SVAID_DEVICE_TYPE, 1, sizeof type, type) == 0 && plat::loadLe32(type) != 0;
    (void)SvsifCloseDevice(h);
    return read;
  };
  ASSERT_TRUE(svtest::eventually(deviceAnswers, 30000));

  // A second program finds the first one's window and ends; the first serves on.
  plat::ProcessInformation second;
  ASSERT_TRUE(
      plat::CreateProcess((machine().systemDir() / "SVS.EXE").c_str(), "", plat::kCreateNewConsole, nullptr, &second));
  EXPECT_EQ(plat::waitForSingleObject(second.process, 30000), plat::wait::kObject0);
  EXPECT_EQ(plat::FindWindow("SvsDeviceComp", nullptr), window);

  // Stop: the window stays and the server answers no one; start: it answers again.
  EXPECT_EQ(plat::SendMessage(window, 1026, 0, 0), 1);
  EXPECT_FALSE(deviceAnswers());
  EXPECT_EQ(plat::SendMessage(window, 1025, 0, 0), 1);
  EXPECT_TRUE(svtest::eventually(deviceAnswers, 30000));

  // The library's stop: 1026 and the destroy message end the program and its window.
  SvBaseStopService();
  EXPECT_TRUE(svtest::eventually([] { return processesNamed("SVS.EXE") == 0; }, 30000));
  EXPECT_EQ(plat::FindWindow("SvsDeviceComp", nullptr), 0u);
  EXPECT_EQ(SvsifShutdown(), 0u);
}

}  // namespace
