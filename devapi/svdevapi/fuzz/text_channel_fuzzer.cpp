// The text-command channel's reads from the device with any answers: each read of the transport
// gets the bytes (and the byte count) the input gives, so the queue replies, their attention
// flags and the message text are all arbitrary. The channel must end its reads and parse what it
// got without crashing or reading past a buffer.
//
// Input: the device's answers to the read transfers, in order, each as a little-endian u16 byte
// count the driver reports, a u16 length and that many bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "devapi.h"
#include "mfl.h"
#include "plat/machine.h"
#include "scripted_driver.h"
#include "sim/device.h"
#include "svtest/fuzz_machine.h"
#include "svtest/fuzz_seeds.h"

namespace {

const char kDeviceId[] = "\x00\x20MFG:Tarvex;MDL:Fuzz Model;CMD:NEXA;";
svtest::ScriptedDriver g_driver(std::string_view(kDeviceId, sizeof kDeviceId - 1));

// A job on the served port whose command wrapper holds an open device.
class FuzzJob : public mfd::MfdDevice {
 public:
  FuzzJob() {
    setPortName("LPT1");
    m_modelName = "Fuzz Model";
  }
  mfd::Status open(const char*, uint16_t*, char*, uintptr_t, uint32_t) override {
    if (!attachAttrAndWrp().ok())
      return mfd::fromCode(6);
    char model[128] = "Fuzz Model";
    uint16_t type = 0;
    int32_t created = 0;
    if (wrp()->NexaOpen("LPT1", &type, model, &created) != 0)
      return mfd::fromCode(2);
    wrp()->setFlags(0);
    m_deviceType = type;
    return {};
  }
  mfd::Status close(uint32_t) override {
    releaseWrpAndAttr();
    return {};
  }
};

FuzzJob* g_job = nullptr;
mfd::MflChannel* g_channel = nullptr;

// The channel's reads against the simulated device holding a few messages (with the attention
// bit once, so that the channel reads twice).
svtest::fuzz::Seeds seeds() {
  const char* const batches[][3] = {
      {"OprPrinterOnline=Offline;OprPrinterJam=Jam;", nullptr, nullptr},
      {"InfFaxPhase=1,dialing,0,0123456,REMOTE          ;", "InfFaxPhase=1,idle;", nullptr},
      {"OprCartridge=Color,BC-20;", "LocRequest=Scan,0;", "Destination=Norway;"},
  };
  svtest::fuzz::Seeds out;
  int n = 0;
  for (const auto& batch : batches) {
    sim::Device device;
    for (uint8_t q : {mfd::queue::kMflTx, mfd::queue::kMflRx})
      device.queues().find(q)->open = true;  // as the channel's open leaves them
    for (const char* m : batch)
      if (m)
        device.textChannel().postMessage(m);
    if (n == 1)
      device.faults().setAttention(true);
    g_driver.attach([&](std::span<const uint8_t> b) { return device.write(b); },
                    [&](std::span<uint8_t> b) { return device.read(b); });
    (void)g_channel->receive();
    device.faults().setAttention(false);
    const svtest::fuzz::Seed in = g_driver.answeredScript();
    g_driver.attach({}, {});
    out.push_back({"receive" + std::to_string(n++), in});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::useTemporaryMachine("svdevapi_text_channel_fuzzer");
  std::ofstream(plat::Machine::current().systemDir() / "SvDiscover.ini")
      << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=Fuzz Model\n"
         "[Fuzz Model]\nDeviceType=25\n";
  g_driver.serve();
  MfdInitialize();
  g_job = new FuzzJob;
  if (!g_job->open(nullptr, nullptr, nullptr, 0, 0).ok())
    std::abort();
  g_channel = new mfd::MflChannel(*g_job);
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_driver.script(std::span(data, size));
  (void)g_channel->receive();
  return 0;
}
