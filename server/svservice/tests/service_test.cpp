// SvService under the machine's service control manager: the start reported in twelve steps,
// the request server answering while it runs, stop and the system's shutdown, and the record of
// a fatal signal in the machine's log.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat/process.h"
#include "plat/registry.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/raw_client.h"
#include "svtest/wait.h"

namespace {

using namespace plat;
using svtest::RawClient;

// Registers the service in the machine's registry, then opens it through the service control
// manager. The tests start it by handle and poll its reported state, because starts and stops
// finish in another process.
class ServiceTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    setWindows("XP");
    installPrograms();
    RegKey key;
    // The service's key is written before the manager is asked for it, since OpenService finds a
    // service by its registration.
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
    // The handle is still 0 when SetUp failed before opening the service, and the test of it then
    // skips the query and the stop.
    if (m_service && QueryServiceStatus(m_service, &s) && s.currentState != svc::kStopped)
      ControlService(m_service, svc::kControlStop, &s);
    CloseServiceHandle(m_service);
    CloseServiceHandle(m_manager);
    svtest::MachineFixture::TearDown();
  }
  uint32_t state() {
    ServiceStatus s{};
    // A failed query gives 0, which is none of the service states, so a poll for a state simply
    // goes on.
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
  // The two zero bytes are server index 0, this host. With the 16-byte header they make 18 bytes,
  // the shortest request accepted for this type; the reply is 16 + 66 = 82 bytes.
  auto reply = client.call(RawClient::request(svs::SVREQ_GET_SERVER_INFO, std::vector<uint8_t>(2)));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), svs::kServerInfoReplyLength);
  EXPECT_EQ(RawClient::status(*reply), 0);
  client.drop();

  ASSERT_TRUE(ControlService(m_service, svc::kControlStop, &s));
  ASSERT_TRUE(svtest::eventually([&] { return state() == svc::kStopped; }));
  EXPECT_EQ(status().win32ExitCode, 0u);
}

// The process of `program` on this machine, or 0.
pid_t machinePid(const std::filesystem::path& root, const char* program) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    std::error_code e;
    // An entry that is no process, or whose link cannot be read, yields an empty path here and is
    // passed over without an exception.
    if (std::filesystem::read_symlink(entry.path() / "exe", e).filename() != program)
      continue;
    std::ifstream in(entry.path() / "environ");
    // Entries in environ end in a zero byte, not a newline. The machine's root tells this process
    // from one of the same program on another machine.
    for (std::string variable; std::getline(in, variable, '\0');)
      if (variable == "SORVANA_MACHINE=" + root.string())
        return pid_t(std::stol(entry.path().filename().string()));
  }
  return 0;
}

// A file that does not exist reads as an empty string, so a poll may begin before the log is
// created.
std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct FatalSignalCase {
  int number;
  const char* name;
};

class ServiceFatalSignal : public ServiceTest, public ::testing::WithParamInterface<FatalSignalCase> {};

TEST_P(ServiceFatalSignal, IsRecordedWithItsStackInTheMachinesLog) {
  ASSERT_TRUE(StartService(m_service, 0, nullptr));
  ASSERT_TRUE(svtest::eventually([&] { return state() == svc::kRunning; }));
  const pid_t pid = machinePid(root(), "svservice");
  // Pid 0 must not reach kill, which would signal the test's own process group.
  ASSERT_NE(pid, 0);
  ASSERT_EQ(kill(pid, GetParam().number), 0);
  const auto log = machine().runDir() / "svservice.log";
  // The record is written while the test reads, so the checks wait for the blank line that closes
  // it.
  ASSERT_TRUE(svtest::eventually([&] { return readText(log).find("\n\n") != std::string::npos; })) << readText(log);
  const std::string record = readText(log);
  const std::string head = std::string("svservice: fatal signal ") + GetParam().name + " (" +
                           std::to_string(GetParam().number) + ") at address 0x";
  // Searching backwards from position 0 can match only at the start: for SIGSEGV the log must
  // begin "svservice: fatal signal SIGSEGV (11) at address 0x".
  EXPECT_EQ(record.rfind(head, 0), 0u) << record;
  EXPECT_NE(record.find(" in process " + std::to_string(pid) + ", thread "), std::string::npos) << record;
  EXPECT_NE(record.find("/svservice("), std::string::npos) << record;  // the frames of the program
  // Signal 0 delivers nothing and only asks whether the pid still exists.
  EXPECT_TRUE(svtest::eventually([&] { return kill(pid, 0) != 0; }));  // and the process ended
}

INSTANTIATE_TEST_SUITE_P(Signals, ServiceFatalSignal,
                         ::testing::Values(FatalSignalCase{SIGSEGV, "SIGSEGV"}, FatalSignalCase{SIGABRT, "SIGABRT"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceTest, AManagerThatGoesAwayLeavesItEndingCleanly) {
  ASSERT_TRUE(StartService(m_service, 0, nullptr));
  ASSERT_TRUE(svtest::eventually([&] { return state() == svc::kRunning; }));
  const pid_t service = machinePid(root(), "svservice");
  const pid_t manager = machinePid(root(), "svscm");
  ASSERT_NE(service, 0);
  ASSERT_NE(manager, 0);
  // No stop comes: the service stops its server itself and ends, without a fatal signal.
  ASSERT_EQ(kill(manager, SIGKILL), 0);
  // The service may wait 15 seconds for its server thread once the dispatcher returns, so the
  // limit here is well above that.
  EXPECT_TRUE(svtest::eventually([&] { return kill(service, 0) != 0; }, 60000));
  EXPECT_EQ(readText(machine().runDir() / "svservice.log"), "");
}

TEST_F(ServiceTest, FromACommandLineItSaysWhyAndEnds) {
  // Its exit code is the dispatcher's error, 1063 (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT).
  ProcessInformation run;
  ASSERT_TRUE(CreateProcess(nullptr, "svservice.exe", kCreateNewConsole, nullptr, &run));
  ASSERT_EQ(waitForSingleObject(run.process, 30000), wait::kObject0);
  uint32_t code = 0;
  ASSERT_TRUE(GetExitCodeProcess(run.process, &code));
  // The whole error arrives because main passes it to ExitProcess; the other way out, for a server
  // thread left running, keeps only the low byte, 39 for 1063.
  EXPECT_EQ(code, 1063u);
}

}  // namespace
