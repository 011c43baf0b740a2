// `svmachine run` on a fresh machine: it lays the machine out, starts the device server as the
// service SvService (the kernel host with the simulated devices on demand), prints the devices'
// states and conditions as `svmachine device` changes them, lets a client of the machine's
// console user in, and ends every process it started after --for or on Ctrl-C.
#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "machine_run.h"
#include "plat/process.h"
#include "svclient.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

// A program of the machine's console user (no account of its own) that uses the client library.
SV_CHILD(client_of_the_console_user) {
  if (std::getenv("SORVANA_USER"))
    return 3;
  if (SvsifInitialize() != 0)
    return 1;
  return SvsifShutdown() == 0 ? 0 : 2;
}

// The processes started for the test's machine (their environment names it), this test aside.
std::vector<std::string> machineProcesses() {
  std::vector<std::string> found;
  for (const plat::ProcessEntry& p : plat::machineProcesses())
    if (p.machineNamed && p.processId != static_cast<uint32_t>(getpid()))
      found.push_back(std::to_string(p.processId) + " " + p.imageName);
  return found;
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A one-page black-and-white TIFF file of the fax width with a black bar.
void writeTiff(const std::string& file) {
  TIFF* t = TIFFOpen(file.c_str(), "w");
  ASSERT_NE(t, nullptr);
  constexpr uint32_t kWidth = 1728, kRows = 64;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kRows);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kRows);
  std::vector<uint8_t> row(kWidth / 8);
  for (uint32_t y = 0; y < kRows; ++y) {
    std::fill(row.begin(), row.end(), y >= 20 && y < 40 ? 0xFF : 0x00);
    ASSERT_EQ(TIFFWriteScanline(t, row.data(), y, 0), 1);
  }
  TIFFClose(t);
}

class ServerRun : public svtest::MachineRunFixture {};

TEST_F(ServerRun, StartsTheServiceShowsTheDevicesAndStopsAfterItsTime) {
  auto run = svmachine({"run", "--for", "2"});
  ASSERT_EQ(run.wait(120000), 0) << output();
  const std::string out = output();
  EXPECT_NE(out.find("the device server runs as the service SvService"), std::string::npos) << out;
  EXPECT_NE(out.find("the print spooler runs as the service Spooler"), std::string::npos) << out;
  EXPECT_NE(out.find("svmachine: LPT1 SV-5100: online"), std::string::npos) << out;
  EXPECT_NE(out.find("svmachine: USB1 SV-5100: online"), std::string::npos) << out;
  EXPECT_NE(out.find("svmachine: stopping the device server"), std::string::npos) << out;
  EXPECT_NE(out.find("svmachine: the desktop manager is registered"), std::string::npos) << out;
  EXPECT_NE(out.find("svmachine: done"), std::string::npos) << out;
  // The kernel host, the service manager, the device server, the database server it started and
  // the spooler have ended with it.
  EXPECT_EQ(machineProcesses(), std::vector<std::string>{}) << out;
}

TEST_F(ServerRun, APersonDrivesTheDevicesAndAConsoleUsersClientGetsIn) {
  // A model of its own on USB1: the device server reports one device per model.
  std::ofstream(machine().hardwareIni()) << "[LPT1]\nModel=SV-5100\n[USB1]\nModel=SV-5200\nDeviceType=25\n";
  std::ofstream(machine().systemDir() / "SvDiscover.ini")
      << "[Supported Ports]\nPort1=LPT\nPort2=USB\n[Supported Devices]\nDeviceNum=2\nDevice1=SV-5100\n"
         "Device2=SV-5200\n[SV-5100]\nDeviceType=25\nModelKey=T1\n[SV-5200]\nDeviceType=25\nModelKey=T2\n";
  auto run = svmachine({"run", "--for", "600"});
  ASSERT_TRUE(printed("svmachine: LPT1 SV-5100: online")) << output();
  ASSERT_TRUE(printed("svmachine: USB1 SV-5200: online")) << output();

  // A program of the console user initialises the client library: SvService lets it in.
  auto client = svtest::ChildProcess::spawn({"/usr/bin/env", "-u", "SORVANA_USER",
                                             std::filesystem::read_symlink("/proc/self/exe").string(),
                                             "--sv-child=client_of_the_console_user"});
  EXPECT_EQ(client.wait(60000), 0);

  // The device's conditions, as the run prints them when they happen.
  EXPECT_EQ(device({"paper", "LPT1", "out"}), 0);
  EXPECT_TRUE(printed("svmachine: LPT1 SV-5100: paper out")) << output();
  EXPECT_EQ(device({"cover", "LPT1", "open"}), 0);
  EXPECT_TRUE(printed("svmachine: LPT1 SV-5100: cover open")) << output();
  EXPECT_EQ(device({"ink", "USB1", "low"}), 0);  // the USB port signals the change itself
  EXPECT_TRUE(printed("svmachine: USB1 SV-5200: ink low")) << output();
  EXPECT_EQ(device({"paper", "LPT1", "in"}), 0);
  EXPECT_EQ(device({"cover", "LPT1", "closed"}), 0);
  EXPECT_TRUE(printed("svmachine: LPT1 SV-5100: paper in")) << output();
  EXPECT_TRUE(printed("svmachine: LPT1 SV-5100: cover closed")) << output();

  // A fax with the pages of a TIFF file arrives.
  const std::string tiff = (root() / "fax.tif").string();
  writeTiff(tiff);
  EXPECT_EQ(device({"ring", "LPT1", "0301234567", tiff}), 0);
  EXPECT_TRUE(printed("svmachine: LPT1 SV-5100: a fax arrived")) << output();

  // A file printed through the client library reaches the print sink, which `show` writes out.
  const std::string job = (root() / "page.prn").string();
  std::ofstream(job, std::ios::binary) << "\x1b%-12345X@PJL\r\nA page of text.\f\x1b%-12345X";
  EXPECT_EQ(device({"print", "LPT1", job}), 0);
  EXPECT_EQ(device({"show", "LPT1"}), 0);
  EXPECT_EQ(fileBytes(root() / "sim" / "LPT1" / "printed.prn"), fileBytes(job));

  EXPECT_EQ(device({"paper", "LPT9", "out"}), 1);  // no device there
  kill(run.pid(), SIGINT);
  ASSERT_EQ(run.wait(120000), 0) << output();
  EXPECT_EQ(machineProcesses(), std::vector<std::string>{}) << output();
}

TEST_F(ServerRun, CtrlCStopsItCleanly) {
  auto run = svmachine({"run"});
  ASSERT_TRUE(
      svtest::eventually([&] { return output().find("SV-5100: ") != std::string::npos || !run.running(); }, 60000));
  ASSERT_TRUE(run.running()) << output();
  kill(run.pid(), SIGINT);
  ASSERT_EQ(run.wait(60000), 0) << output();
  EXPECT_NE(output().find("svmachine: stopping the device server"), std::string::npos) << output();
}

}  // namespace
