// Replies of any bytes and any reported length, fed to every command that reads from the device:
// the host side must hand back a result and never read or write outside its buffers.
//
// Input: one byte choosing the command, then the device's answers to the transfers the command
// makes, each as a little-endian u16 byte count the driver reports, a u16 length and that many
// bytes.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "plat/bytes.h"
#include "plat/machine.h"
#include "prbwire.h"
#include "scripted_driver.h"
#include "sim/device.h"
#include "svcommands.h"
#include "svtest/fuzz_machine.h"
#include "svtest/fuzz_seeds.h"

namespace {

const char kDeviceId[] = "\x00\x20MFG:Tarvex;MDL:Fuzz Model;CMD:NEXA;";
svtest::ScriptedDriver g_driver(std::string_view(kDeviceId, sizeof kDeviceId - 1));

NexaHandle* g_handle = nullptr;

struct NamedCommand {
  const char* name;
  std::function<void(NexaHandle*)> run;
};

const std::vector<NamedCommand>& commands() {
  static std::array<uint8_t, 65536> big;
  static const std::vector<NamedCommand> list = {
      {"NexaGetActivityId",
       [](NexaHandle* h) {
         uint16_t v;
         NexaGetActivityId(h, &v);
       }},
      {"NexaGetReceiveInfo",
       [](NexaHandle* h) {
         uint16_t a, b, c;
         uint8_t d, e;
         NexaGetReceiveInfo(h, &a, &d, &b, &e, &c);
       }},
      {"NexaGetPrintInfo",
       [](NexaHandle* h) {
         uint16_t a, b, c;
         uint8_t d, e, f;
         NexaGetPrintInfo(h, &a, &d, &e, &f, &b, &c);
       }},
      {"NexaGetPrintInfo-short",
       [](NexaHandle* h) {
         uint16_t a;
         NexaGetPrintInfo(h, &a, nullptr, nullptr, nullptr, nullptr, nullptr);
       }},
      {"NexaGetFileInfo",
       [](NexaHandle* h) {
         uint8_t a, b, c;
         uint16_t d, e, f, g;
         NexaGetFileInfo(h, 1, &a, &d, &b, &e, &f, &g, &c);
       }},
      {"NexaGetPageInfo",
       [](NexaHandle* h) {
         uint16_t a, b, c, d, e;
         uint32_t f;
         NexaGetPageInfo(h, 1, 1, &a, &b, &c, &d, &e, &f);
       }},
      {"NexaGetScannerStatus",
       [](NexaHandle* h) {
         uint8_t a, b, c;
         uint16_t d, e;
         NexaGetScannerStatus(h, &a, &b, &d, &c, &e);
       }},
      {"NexaGetSendInfo",
       [](NexaHandle* h) {
         uint16_t a, b;
         NexaGetSendInfo(h, 1, &a, &b);
       }},
      {"NexaGetPollInfo",
       [](NexaHandle* h) {
         uint16_t a, b;
         uint8_t c, d;
         NexaGetPollInfo(h, 1, &a, &c, &b, &d);
       }},
      {"NexaGetPrinterStatus",
       [](NexaHandle* h) {
         uint8_t a, b, c, d, e, f, g;
         uint16_t sizes[12];
         NexaGetPrinterStatus(h, &a, &b, sizes, 12, &c, &d, &e, &f, &g);
       }},
      {"NexaGetCommandRequest",
       [](NexaHandle* h) {
         uint8_t r[8];
         NexaGetCommandRequest(h, r);
       }},
      {"NexaInquireMemoryCondition",
       [](NexaHandle* h) {
         uint32_t a, b;
         uint8_t c;
         NexaInquireMemoryCondition(h, 0x60, 1, &a, &b, &c, 0, 0);
       }},
      {"NexaGetFaxInfo",
       [](NexaHandle* h) {
         char v[9], p[17], r[5];
         NexaGetFaxInfo(h, v, p, r);
       }},
      {"NexaGetFaxInfoEx",
       [](NexaHandle* h) {
         uint8_t b[76];
         NexaGetFaxInfoEx(h, b);
       }},
      {"NexaGetErrorInfo",
       [](NexaHandle* h) {
         uint8_t a, b, c;
         NexaGetErrorInfo(h, 0x40, &a, &b, &c);
       }},
      {"NexaGetFileId",
       [](NexaHandle* h) {
         uint16_t ids[5];
         uint32_t n;
         uint8_t f;
         NexaGetFileId(h, 0, 0, ids, 5, &n, &f);
       }},
      {"NexaGetActivityIdList",
       [](NexaHandle* h) {
         uint16_t ids[3];
         uint32_t n;
         uint8_t f;
         NexaGetActivityIdList(h, ids, 3, &n, &f);
       }},
      {"NexaGetActivityInfo",
       [](NexaHandle* h) {
         std::vector<uint8_t> r(2 * 416);
         uint32_t n;
         uint8_t f;
         NexaGetActivityInfo(h, 1, r.data(), 2, &n, &f);
       }},
      {"NexaRequestImageData",
       [](NexaHandle* h) {
         uint8_t f;
         uint16_t l;
         NexaRequestImageData(h, 0x20, big.data(), 300, &f, &l, 0);
       }},
      {"NexaRequestSystemData",
       [](NexaHandle* h) {
         uint16_t l;
         uint32_t f;
         NexaRequestSystemData(h, big.data(), 17, &l, &f);
       }},
      {"NexaQueueGet",
       [](NexaHandle* h) {
         uint16_t l, v;
         uint8_t f;
         int32_t a;
         NexaQueueGet(h, 3, big.data(), 33, &l, &v, &f, &a);
       }},
      {"NexaHangup", [](NexaHandle* h) { NexaHangup(h); }},
      {"NexaTransferImageData", [](NexaHandle* h) { NexaTransferImageData(h, 0x40, 0, big.data(), 1024, 0); }},
      {"NexaSetScanningWindow",
       [](NexaHandle* h) {
         uint8_t w[56] = {};
         NexaSetScanningWindow(h, w);
       }},
  };
  return list;
}

// Each command once against the simulated device, holding a received fax of two pages: the
// seed is the command's number and the device's answers, as the input below reads them.
svtest::fuzz::Seeds seeds() {
  svtest::fuzz::Seeds out;
  const auto& list = commands();
  for (size_t i = 0; i < list.size(); ++i) {
    sim::Device device;
    sim::simulateReceivedFax(device, {.pages = 2, .pageBytes = 200});
    g_driver.attach([&](std::span<const uint8_t> b) { return device.write(b); },
                    [&](std::span<uint8_t> b) { return device.read(b); });
    list[i].run(g_handle);
    const svtest::fuzz::Seed answers = g_driver.answeredScript();
    g_driver.attach({}, {});
    svtest::fuzz::Seed in = {static_cast<uint8_t>(i)};
    in.insert(in.end(), answers.begin(), answers.end());
    out.push_back({list[i].name, in});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::useTemporaryMachine("sv_reply_fuzzer");
  std::ofstream(plat::Machine::current().systemDir() / "SvDiscover.ini")
      << "[Supported Ports]\nPort1=LPT\n[Supported Devices]\nDeviceNum=1\nDevice1=Fuzz Model\n"
         "[Fuzz Model]\nDeviceType=3\n";
  g_driver.serve();
  NexaInitialize();
  char model[128] = "Fuzz Model";
  uint16_t type = 0;
  int32_t created = 0;
  if (NexaOpen("LPT1", &type, model, &g_handle, &created) != 0)
    std::abort();
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const auto& list = commands();
  const NamedCommand& command = list[data[0] % list.size()];
  g_driver.script(std::span(data + 1, size - 1));
  command.run(g_handle);
  return 0;
}
