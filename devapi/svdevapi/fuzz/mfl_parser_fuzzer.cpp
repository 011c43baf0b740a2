// Any bytes as one read of the device's text messages: the channel cuts and parses them into the
// attribute record without crashing or reading past its buffer. The port has no connection, so
// the commands the channel sends in answer fail at once.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <system_error>

#include <unistd.h>

#include "devapi.h"
#include "mfl.h"
#include "plat/machine.h"
#include "svtest/fuzz_machine.h"
#include "svtest/fuzz_seeds.h"

namespace {

class FuzzJob : public mfd::MfdDevice {
 public:
  FuzzJob() {
    setPortName("LPT9");
    m_modelName = "Fuzz Model";
  }
  mfd::Status open(const char*, uint16_t*, char*, uintptr_t, uint32_t) override { return attachAttrAndWrp(); }
  mfd::Status close(uint32_t) override {
    releaseWrpAndAttr();
    return {};
  }
};

FuzzJob* g_job = nullptr;
mfd::MflChannel* g_channel = nullptr;

// NUL-separated messages.
constexpr char kLocal[] =
    "LocRequest=Scan,0;\0DispLanguage=German;\0MemBlockSize=512;\0MemBlockCount=9;\0Destination=Norway;";

svtest::fuzz::Seeds seeds() {
  using svtest::fuzz::seedOf;
  return {
      {"operator", seedOf("OprCassette=1,A4,NoPaper;OprAdf=B4;OprCover=Printer,Open;OprCartridge=Color,BC-20;"
                          "OprInkStatus=BC-20,NoInk,?;OprPrinterOnline=Offline;OprPrinterJam=Jam;"
                          "OprPrtCassette=2,Error;")},
      {"local", seedOf(std::string_view(kLocal, sizeof kLocal - 1))},
      {"fax", seedOf("InfFaxPhase=1,dialing,0,0123456,REMOTE          ;InfFaxPhase=1,transmit,0,0123456,"
                     "REMOTE          ,2;InfFaxPhase=1,termination,0,0123456,REMOTE          ,2;"
                     "InfFaxPhase=1,idle;")},
      {"receive", seedOf("InfFaxPhase=1,receive,0,,SENDER          ;InfFaxPhase=1,negotiation,0,,SENDER          ,2;"
                         "InfPrintPhase=Rx;InfFaxPhase=1,termination;")},
      {"print", seedOf("InfPrintPhase=cartridge;InfPrintPhase=card,0;InfPrintPhase=printer,1;InfPrintPhase=copy;"
                       "InfPrintPhase=Report;InfPrintPhase=idle;InfCopyPage=3,0,0;InfCopyPage=0,0,0;")},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::useTemporaryMachine("svdevapi_mfl_fuzzer");
  svtest::fuzz::writeSeedsIfAsked(seeds);
  MfdInitialize();
  g_job = new FuzzJob;
  if (!g_job->open(nullptr, nullptr, nullptr, 0, 0).ok())
    std::abort();
  g_channel = new mfd::MflChannel(*g_job);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  g_channel->consume(std::span(data, size));
  return 0;
}
