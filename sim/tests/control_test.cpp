// The control endpoint of the simulated devices: each request changes the device as its panel,
// its mechanics or the telephone line would, `show` writes what the device holds, and the socket
// serves its owner.
#include "sim/control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/panel.h"
#include "svtest/machine_fixture.h"

namespace {

std::vector<uint8_t> fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Control : public svtest::MachineFixture {
 protected:
  std::string request(const std::string& line) {
    const sim::ControlledDevice devices[] = {
        {"LPT1", &m_device, [this](sim::RaisedBit b) { m_signalled.push_back(b); }}, {"LPT2", nullptr, {}}};
    return sim::controlRequest(devices, simDir(), line);
  }
  std::filesystem::path simDir() const { return root() / "sim"; }
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto file = root() / name;
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return file;
  }
  sim::Device m_device;
  std::vector<sim::RaisedBit> m_signalled;
};

TEST_F(Control, EachRequestChangesTheDeviceAndSignalsIt) {
  using Check = std::function<bool(sim::Device&)>;
  struct Case {
    const char* line;
    Check check;
  };
  const Case cases[] = {
      {"paper\tLPT1\tout", [](sim::Device& d) { return d.printer().paper == 0; }},
      {"paper\tlpt1\tIN", [](sim::Device& d) { return d.printer().paper == 1; }},
      {"cover\tLPT1\topen", [](sim::Device& d) { return d.textChannel().states["OprCover"] == "Printer,Open"; }},
      {"cover\tLPT1\tclosed", [](sim::Device& d) { return d.textChannel().states["OprCover"] == "Printer,Close"; }},
      {"jam\tLPT1\ton", [](sim::Device& d) { return d.textChannel().states["OprPrinterJam"] == "Jam"; }},
      {"ink\tLPT1\tlow", [](sim::Device& d) { return d.printer().tonerLow == 1 && d.printer().cartridge == 0x0F; }},
      {"ink\tLPT1\tout", [](sim::Device& d) { return d.printer().cartridge == 0; }},
      {"ink\tLPT1\tfull", [](sim::Device& d) { return d.printer().cartridge == 0x0F && d.printer().tonerLow == 0; }},
      {"button\tLPT1",
       [](sim::Device& d) {
         return (d.events().peek()[sim::EventRecord::kStatusByte] & sim::EventRecord::kStatusChanged) != 0;
       }},
      {"feeder\tLPT1", [](sim::Device& d) { return d.scanner().feederSheets == 1 && !d.scanner().feederImages[0]; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    m_signalled.clear();
    m_device.events().set({});
    const std::string reply = request(c.line);
    EXPECT_EQ(reply.rfind("ok\n", 0), 0u) << reply;
    EXPECT_TRUE(c.check(m_device));
    EXPECT_EQ(m_signalled.size(), 1u);
  }
}

TEST_F(Control, BadRequestsAreRefusedAndChangeNothing) {
  const char* lines[] = {
      "",
      "paper",
      "paper\tLPT1",
      "paper\tLPT1\tsideways",
      "paper\tLPT2\tout",  // no device on the port
      "paper\tLPT9\tout",
      "dance\tLPT1",
      "ring\tLPT1\t0301234567",
      "ring\tLPT1\t0301234567\t2200",
      "ring\tLPT1\t0301234567\tmany\tpage.t4",
      "ring\tLPT1\t0301234567\t0\tpage.t4",
      "ring\tLPT1\t0301234567\t2200\tno-such-page.t4",
      "flatbed\tLPT1\tno-such-image.raw",
      "show\tLPT1\textra",
  };
  for (const char* line : lines) {
    const std::string reply = request(line);
    EXPECT_EQ(reply.rfind("error: ", 0), 0u) << line << ": " << reply;
  }
  EXPECT_TRUE(m_signalled.empty());
  EXPECT_TRUE(m_device.fax().activities.empty());
  EXPECT_EQ(m_device.printer().paper, 1);
}

TEST_F(Control, ARingStoresThePagesOfTheFilesAsAReceivedFax) {
  const auto one = write("one.t4", {0x00, 0x10, 0x01, 0xAA});
  const auto two = write("two.t4", {0x00, 0x10, 0x01});
  const std::string reply = request("ring\tLPT1\t0301234567\t2200\t" + one.string() + "\t1100\t" + two.string());
  ASSERT_EQ(reply.rfind("ok\n", 0), 0u) << reply;
  std::lock_guard g(m_device.mutex());
  const auto& info = m_device.fax().receiveInfo;
  EXPECT_EQ(info.status, 1);
  const sim::File* file = m_device.store().file(info.fileId);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->pages.size(), 2u);
  EXPECT_EQ(file->pages[0].data, (std::vector<uint8_t>{0x00, 0x10, 0x01, 0xAA}));
  EXPECT_EQ(file->pages[1].length, 1100);
  EXPECT_EQ(m_device.fax().activities.at(info.activityId).remoteNumber, "0301234567");
  ASSERT_EQ(m_signalled.size(), 1u);
  EXPECT_EQ(m_signalled[0].byte, sim::EventRecord::kFaxReceivedByte);
}

TEST_F(Control, ShowWritesWhatTheDevicePrintedSentAndScanned) {
  const auto image = write("glass.raw", {1, 2, 3});
  ASSERT_EQ(request("flatbed\tLPT1\t" + image.string()).rfind("ok\n", 0), 0u);
  {
    std::lock_guard g(m_device.mutex());
    m_device.printer().printed = {'%', '!', 'P', 'S'};
    m_device.fax().sentPages = {{9, 8, 7}, {6}};
    // Two scanned pages: the placed image and a generated one, as the image-data command keeps them.
    m_device.scanner().scannedPages.push_back({0, 5, m_device.scanner().flatbedImage});
    m_device.scanner().scannedPages.push_back({1, 4, nullptr});
  }
  std::filesystem::create_directories(simDir() / "LPT1");
  write("sim/LPT1/sent-3.t4", {0});  // an earlier look's file the device no longer holds
  const std::string reply = request("show\tLPT1");
  ASSERT_EQ(reply.rfind("ok\n", 0), 0u) << reply;
  const auto dir = simDir() / "LPT1";
  EXPECT_EQ(fileBytes(dir / "printed.prn"), (std::vector<uint8_t>{'%', '!', 'P', 'S'}));
  EXPECT_EQ(fileBytes(dir / "sent-1.t4"), (std::vector<uint8_t>{9, 8, 7}));
  EXPECT_EQ(fileBytes(dir / "sent-2.t4"), (std::vector<uint8_t>{6}));
  EXPECT_FALSE(std::filesystem::exists(dir / "sent-3.t4"));
  EXPECT_EQ(fileBytes(dir / "scan-1.raw"), (std::vector<uint8_t>{1, 2, 3, 1, 2}));
  std::vector<uint8_t> generated;
  for (size_t i = 0; i < 4; ++i)
    generated.push_back(sim::ScannerUnit::imageByte(1, i));
  EXPECT_EQ(fileBytes(dir / "scan-2.raw"), generated);
  EXPECT_NE(reply.find((dir / "printed.prn").string() + " (4 bytes)"), std::string::npos) << reply;
}

TEST_F(Control, TheEndpointServesItsOwnerOnly) {
  const auto run = root() / "run";
  EXPECT_EQ(sim::sendControlRequest(run, "paper\tLPT1\tout"), std::nullopt);  // no host serves the machine
  sim::ControlEndpoint endpoint;
  ASSERT_TRUE(endpoint.start(run, simDir(), {{"LPT1", &m_device, {}}}));
  struct stat st {};
  ASSERT_EQ(::stat((run / sim::kControlEndpointName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto reply = sim::sendControlRequest(run, "paper\tLPT1\tout");
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "ok\npaper out\n");
  EXPECT_EQ(m_device.printer().paper, 0);
  // A request longer than the bound is refused.
  const auto partial = sim::sendControlRequest(run, std::string(70 * 1024, 'x'));
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->rfind("error: ", 0), 0u);
  endpoint.stop();
  EXPECT_FALSE(std::filesystem::exists(run / sim::kControlEndpointName));
}

}  // namespace
