// The Quick Fax and Resend requests as the redirector's end of the fax IPC stream reads them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fax_requests.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/module_testing.h"
#include "plat/network.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svfaxmsg.h"
#include "svhub4_model.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/program_folder.h"
#include "svtest/redirector_stand_in.h"

namespace {

using namespace svhub4;

// The redirector program of these tests: a window until it is closed.
SV_CHILD(redirector) {
  (void)args;
  return svtest::runRedirectorStandIn();
}

class FaxRequests : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();  // svfaxmsg is found by name in the program folder
    ASSERT_TRUE(svtest::registerProgramFolder(machine().programDir()));
    plat::RegKey k;
    ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Devices"), 0);
    ASSERT_EQ(k.writeString("DefaultFaxDevice", "T1"), 0);
    // Senders find the redirector by its program: "svfaxroute.EXE" is this test's child.
    ASSERT_TRUE(plat::registerProgramDouble(
        "svfaxroute.EXE", {std::filesystem::read_symlink("/proc/self/exe").string(), "--sv-child=redirector"}));
  }
  void TearDown() override {
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  // The payload of the next message on the redirector's end, waited for with a bound.
  static std::vector<uint8_t> readOne(IPC_OBJ* server) {
    // The request was written before SendFaxJobRequest returned.
    if (FxIsDataToBeRead(server) > 0 && FxDsRead(server) == 1 && server->lpData)
      return {server->lpData, server->lpData + server->dwDataSize};
    return {};
  }
};

TEST_F(FaxRequests, QuickFaxAndResendReachTheRedirector) {
  ASSERT_EQ(FxDsDoSetup(), 1);
  IPC_OBJ* server = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);
  ASSERT_NE(server, nullptr);
  struct Case {
    uint32_t code, value;
  };
  for (const Case c : {Case{SVHUB4_QUICK_FAX, 0}, Case{SVHUB4_RESEND_JOB, 0x08000123}}) {
    ASSERT_TRUE(SendFaxJobRequest(c.code, c.value));
    const std::vector<uint8_t> p = readOne(server);
    EXPECT_EQ(p.size(), 752u);
    if (p.size() != 752u)
      break;
    EXPECT_EQ(plat::loadLe32(p.data() + 0), 752u);
    EXPECT_EQ(plat::loadLe32(p.data() + 4), 0u);
    EXPECT_EQ(plat::loadLe32(p.data() + 8), c.code);
    EXPECT_EQ(plat::loadLe32(p.data() + 12), 0u);
    EXPECT_EQ(plat::loadLe32(p.data() + 16), c.value);
    EXPECT_EQ(plat::loadLe32(p.data() + 20), 1u);
    EXPECT_EQ(p[32], 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.data() + 552), "Quick Fax");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data() + 680)),
              "\\\\" + plat::net::computerName().substr(0, 15));
    EXPECT_STREQ(reinterpret_cast<const char*>(p.data() + 744), "T1");
  }
  FxDsShut(server);
  EXPECT_EQ(FxDsDoCleanup(), 1);
}

TEST_F(FaxRequests, WithoutRedirectorOrLibrary) {
  // No reader: nothing to hand the request to, which is not the sender's failure.
  EXPECT_TRUE(SendFaxJobRequest(SVHUB4_QUICK_FAX, 0));
  EXPECT_FALSE(FaxJobUpdateNotice());
  // A device key longer than the field's seven characters is left out.
  plat::RegKey k;
  ASSERT_EQ(k.open(plat::HKEY_LOCAL_MACHINE, std::string(kRegBase) + "\\Devices", plat::access::kKeyAllAccess), 0);
  ASSERT_EQ(k.writeString("DefaultFaxDevice", "DEVICE12"), 0);
  EXPECT_EQ(CreateDataForSvFaxMsg(SVHUB4_QUICK_FAX, 0)[744], 0);
  plat::hideProcedure("svfaxmsg.dll", "FxDsShut");
  EXPECT_FALSE(SendFaxJobRequest(SVHUB4_QUICK_FAX, 0));
  plat::hideModule("svfaxmsg.dll");
  EXPECT_FALSE(SendFaxJobRequest(SVHUB4_QUICK_FAX, 0));
}

}  // namespace
