// SvService under the machine's service control manager: the start reported in twelve steps,
// the request server answering while it runs, stop and the system's shutdown.
#include <gtest/gtest.h>

#include "plat/process.h"
#include "plat/registry.h"
#include "svs_raw_client.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;
using svstest::RawClient;

class ServiceTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    setWindows("XP");
    installPrograms();
    RegKey key;
    ASSERT_EQ(key.create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SvService"), 0);
    key.writeDword("Type", svc::kTypeOwnProcess);
    key.writeDword("Start", svc::kStartDemand);
    key.writeDword("ErrorControl", svc::kErrorNormal);
    key.writeString("ImagePath", "svservice.exe", reg::kExpandSz);
    m_manager = OpenSCManager(nullptr, nullptr, 0xF003F);
    ASSERT_NE(m_manager, 0u);
    m_service = OpenService(m_manager, "SvService", 0xF01FF);
    ASSERT_NE(m_service, 0u);
  }
  void TearDown() override {
    ServiceStatus s{};
    if (m_service && QueryServiceStatus(m_service, &s) && s.currentState != svc::kStopped)
      ControlService(m_service, svc::kControlStop, &s);
    CloseServiceHandle(m_service);
    CloseServiceHandle(m_manager);
    svtest::MachineFixture::TearDown();
  }
  uint32_t state() {
    ServiceStatus s{};
    return QueryServiceStatus(m_service, &s) ? s.currentState : 0;
  }
  ServiceStatus status() {
    ServiceStatus s{};
    QueryServiceStatus(m_service, &s);
    return s;
  }

  ScHandle m_manager = 0;
  ScHandle m_service = 0;
};

TEST_F(ServiceTest, RunsTheRequestServerUntilStopped) {
  ASSERT_TRUE(StartService(m_service, 0, nullptr));
  ASSERT_TRUE(svtest::eventually([&] { return state() == svc::kRunning; }));
  EXPECT_EQ(status().controlsAccepted, svc::kAcceptStop | svc::kAcceptShutdown);
  ServiceStatus s{};
  EXPECT_TRUE(ControlService(m_service, svc::kControlInterrogate, &s));  // ignored
  EXPECT_EQ(state(), svc::kRunning);

  RawClient client;
  ASSERT_TRUE(client.connect());
  auto reply = client.call(RawClient::request(svs::SVREQ_GET_SERVER_INFO, std::vector<uint8_t>(2)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), svs::kServerInfoReplyLength);
  EXPECT_EQ(RawClient::status(*reply), 0);
  client.drop();

  ASSERT_TRUE(ControlService(m_service, svc::kControlStop, &s));
  ASSERT_TRUE(svtest::eventually([&] { return state() == svc::kStopped; }));
  EXPECT_EQ(status().win32ExitCode, 0u);
}

TEST_F(ServiceTest, FromACommandLineItSaysWhyAndEnds) {
  // Its exit code is the dispatcher's error, 1063 (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).
  ProcessInformation run;
  ASSERT_TRUE(CreateProcess(nullptr, "svservice.exe", kCreateNewConsole, nullptr, &run));
  ASSERT_EQ(waitForSingleObject(run.process, 30000), wait::kObject0);
  uint32_t code = 0;
  ASSERT_TRUE(GetExitCodeProcess(run.process, &code));
  EXPECT_EQ(code, 1063u);
}

}  // namespace
