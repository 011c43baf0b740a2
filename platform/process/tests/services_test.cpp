// The service control manager with a real service program: install, start, status, controls,
// shutdown, a crashing service, deletion, rights of accounts and the console refusal.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/sync.h"
#include "plat/win32.h"
#include "svtest/answers.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;

class ServiceTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    manager = OpenSCManager(nullptr, nullptr, access::kScManagerAllAccess);
    ASSERT_NE(manager, 0u) << lastError();
  }
  void TearDown() override {
    CloseServiceHandle(manager);
    MachineFixture::TearDown();
  }
  ScHandle install(const char* name, const char* commandLine, uint32_t start = svc::kStartDemand) {
    return CreateService(manager, name, name, access::kServiceAllAccess, svc::kTypeOwnProcess, start, svc::kErrorNormal,
                         commandLine, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  ServiceStatus status(ScHandle s) {
    ServiceStatus st{};
    EXPECT_TRUE(QueryServiceStatus(s, &st));
    return st;
  }
  // Waits (bounded) for the service to reach a state; the last status seen.
  ServiceStatus waitFor(ScHandle s, uint32_t state) {
    ServiceStatus st{};
    (void)svtest::eventually(
        [&] {
          st = status(s);
          return st.currentState == state;
        },
        10000, 5);
    return st;
  }
  std::vector<std::string> serviceLog() {
    std::ifstream in(machine().runDir() / "svtestservice.log");
    std::vector<std::string> lines;
    std::string l;
    while (std::getline(in, l))
      lines.push_back(l);
    return lines;
  }
  ScHandle manager = 0;
};

SV_CHILD(open_as_user) {
  ScHandle m = OpenSCManager(nullptr, nullptr, access::kScManagerAllAccess);
  if (m != 0 || lastError() != err::kAccessDenied)
    return 1;
  m = OpenSCManager(nullptr, nullptr, access::kScManagerConnect);
  if (!m)
    return 2;
  if (OpenService(m, "SvTest", access::kServiceAllAccess) != 0 || lastError() != err::kAccessDenied)
    return 3;
  ScHandle s = OpenService(m, "SvTest", access::kServiceQueryStatus | access::kServiceStart);
  if (s != 0)
    return 4;
  s = OpenService(m, "SvTest", access::kGenericRead);
  ServiceStatus st{};
  if (!s || !QueryServiceStatus(s, &st) || st.currentState != svc::kStopped)
    return 5;
  if (StartService(s, 0, nullptr) || lastError() != err::kAccessDenied)
    return 6;
  return 0;
}

TEST_F(ServiceTest, InstalledServiceStartsRunsAndStops) {
  ScHandle s = install("SvTest", "svtestservice.exe");
  ASSERT_NE(s, 0u) << lastError();
  RegKey key;
  ASSERT_EQ(key.open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SvTest"), 0);
  EXPECT_EQ(key.readString("ImagePath"), "svtestservice.exe");
  EXPECT_EQ(key.readDword("Type"), svc::kTypeOwnProcess);
  EXPECT_EQ(key.readDword("Start"), svc::kStartDemand);

  EXPECT_EQ(status(s).currentState, svc::kStopped);
  ServiceStatus st{};
  EXPECT_FALSE(ControlService(s, svc::kControlStop, &st));
  EXPECT_EQ(lastError(), err::kServiceNotActive);

  const char* args[] = {"one", "two"};
  ASSERT_TRUE(StartService(s, 2, args)) << lastError();
  EXPECT_FALSE(StartService(s, 0, nullptr));
  EXPECT_EQ(lastError(), err::kServiceAlreadyRunning);
  st = waitFor(s, svc::kRunning);
  EXPECT_EQ(st.currentState, svc::kRunning);
  EXPECT_EQ(st.controlsAccepted, svc::kAcceptStop | svc::kAcceptShutdown);
  EXPECT_EQ(st.serviceType, svc::kTypeOwnProcess);

  // Controls the service ignores change nothing; shutdown is for the system only.
  EXPECT_TRUE(ControlService(s, svc::kControlInterrogate, &st));
  EXPECT_EQ(st.currentState, svc::kRunning);
  EXPECT_FALSE(ControlService(s, svc::kControlPause, &st));
  EXPECT_EQ(lastError(), err::kServiceCannotAcceptCtrl);
  EXPECT_FALSE(ControlService(s, svc::kControlShutdown, &st));
  EXPECT_EQ(lastError(), err::kInvalidServiceControl);

  ASSERT_TRUE(ControlService(s, svc::kControlStop, &st)) << lastError();
  EXPECT_EQ(st.currentState, svc::kStopped);
  EXPECT_EQ(st.win32ExitCode, 0u);
  st = waitFor(s, svc::kStopped);
  EXPECT_EQ(st.win32ExitCode, 0u);
  // The main routine got the arguments; the handler saw what the manager passed on. (Whether
  // the main routine returns before the dispatcher ends the process is not settled.)
  auto log = serviceLog();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"main SvTest one two", "control 4", "control 1"}));
}

TEST_F(ServiceTest, AStopWhileStartPendingIsNotAccepted) {
  ScHandle s = install("SvHold", "svtestservice.exe hold");
  ASSERT_NE(s, 0u);
  ASSERT_TRUE(StartService(s, 0, nullptr)) << lastError();
  ServiceStatus st = waitFor(s, svc::kStartPending);
  for (int i = 0; i < 2000 && st.checkPoint != 1; ++i)
    st = status(s);
  EXPECT_EQ(st.checkPoint, 1u);
  EXPECT_EQ(st.waitHint, 5000u);
  EXPECT_FALSE(ControlService(s, svc::kControlStop, &st));
  EXPECT_EQ(lastError(), err::kServiceCannotAcceptCtrl);
  EXPECT_EQ(st.currentState, svc::kStartPending);
  Handle go = createEvent(EventReset::Manual, EventState::Reset, "svtest-go");
  setEvent(go);
  EXPECT_EQ(waitFor(s, svc::kRunning).currentState, svc::kRunning);
  EXPECT_TRUE(ControlService(s, svc::kControlStop, &st));
}

TEST_F(ServiceTest, AServiceHasNoVisibleDesktop) {
  EXPECT_TRUE(hasVisibleDesktop());  // the console user's test process
  ScHandle s = install("SvDesk", "svtestservice.exe desktop");
  ASSERT_TRUE(StartService(s, 0, nullptr)) << lastError();
  ASSERT_EQ(waitFor(s, svc::kRunning).currentState, svc::kRunning);
  auto log = serviceLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], "desktop 0");
  ServiceStatus st{};
  EXPECT_TRUE(ControlService(s, svc::kControlStop, &st));
}

TEST_F(ServiceTest, SystemShutdownReachesTheHandlerWithoutAReport) {
  ScHandle s = install("SvTest", "svtestservice.exe");
  ASSERT_TRUE(StartService(s, 0, nullptr));
  ASSERT_EQ(waitFor(s, svc::kRunning).currentState, svc::kRunning);
  ASSERT_TRUE(scmSystemShutdown());
  auto log = serviceLog();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[1], "control 5");
  // The handler reported nothing, so the manager still shows the last report.
  EXPECT_EQ(status(s).currentState, svc::kRunning);
}

TEST_F(ServiceTest, AServiceProcessThatDiesIsStoppedWithTheAbortCode) {
  ScHandle s = install("SvCrash", "svtestservice.exe crash");
  ASSERT_TRUE(StartService(s, 0, nullptr));
  ServiceStatus st = waitFor(s, svc::kStopped);
  EXPECT_EQ(st.currentState, svc::kStopped);
  EXPECT_EQ(st.win32ExitCode, err::kProcessAborted);
  // It can be started again.
  EXPECT_TRUE(StartService(s, 0, nullptr)) << lastError();
  EXPECT_EQ(waitFor(s, svc::kStopped).win32ExitCode, err::kProcessAborted);
}

TEST_F(ServiceTest, StartFailuresAndDeletion) {
  EXPECT_EQ(OpenService(manager, "NotThere", access::kServiceAllAccess), 0u);
  EXPECT_EQ(lastError(), err::kServiceDoesNotExist);
  EXPECT_EQ(OpenService(manager, "Bad\\Name", access::kServiceAllAccess), 0u);
  EXPECT_EQ(lastError(), err::kInvalidName);

  ScHandle disabled = install("SvOff", "svtestservice.exe", svc::kStartDisabled);
  ASSERT_NE(disabled, 0u);
  EXPECT_FALSE(StartService(disabled, 0, nullptr));
  EXPECT_EQ(lastError(), err::kServiceDisabled);
  EXPECT_EQ(install("SvOff", "svtestservice.exe"), 0u);
  EXPECT_EQ(lastError(), err::kServiceExists);

  ScHandle missing = install("SvMissing", "nosuchprogram.exe");
  EXPECT_FALSE(StartService(missing, 0, nullptr));
  EXPECT_EQ(lastError(), err::kFileNotFound);
  // A program that is not a service program never connects: the start times out (here it ends
  // at once, which the manager notices).
  ScHandle notService = install("SvNot", "svscm.exe");
  EXPECT_FALSE(StartService(notService, 0, nullptr));
  EXPECT_EQ(lastError(), err::kServiceRequestTimeout);

  ASSERT_TRUE(DeleteService(disabled));
  EXPECT_FALSE(DeleteService(disabled));
  EXPECT_EQ(lastError(), err::kServiceDoesNotExist);
  EXPECT_EQ(OpenService(manager, "SvOff", access::kServiceAllAccess), 0u);

  // A running service marked for deletion goes when it stops.
  ScHandle s = install("SvTest", "svtestservice.exe");
  ASSERT_TRUE(StartService(s, 0, nullptr));
  ASSERT_EQ(waitFor(s, svc::kRunning).currentState, svc::kRunning);
  ASSERT_TRUE(DeleteService(s));
  EXPECT_FALSE(DeleteService(s));
  EXPECT_EQ(lastError(), err::kServiceMarkedForDelete);
  EXPECT_NE(OpenService(manager, "SvTest", access::kServiceAllAccess), 0u);
  ServiceStatus st{};
  EXPECT_TRUE(ControlService(s, svc::kControlStop, &st));
  (void)svtest::eventually([&] { return OpenService(manager, "SvTest", access::kServiceQueryStatus) == 0; }, 10000, 5);
  EXPECT_EQ(OpenService(manager, "SvTest", access::kServiceQueryStatus), 0u);
  EXPECT_FALSE(CloseServiceHandle(0x12345));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
}

TEST_F(ServiceTest, AccountsWithoutAdministrationMayOnlyLook) {
  ASSERT_NE(install("SvTest", "svtestservice.exe"), 0u);
  ASSERT_TRUE(setCurrentAccount("Guest"));
  auto child = svtest::ChildProcess::start("open_as_user");
  setCurrentAccount(kAccountAdministrator);
  EXPECT_EQ(child.wait(), 0);
}

// As an ordinary user: the rights that SvTest's own access list gives, or ("damaged") that a list
// that does not read gives none.
SV_CHILD(start_as_user) {
  ScHandle m = OpenSCManager(nullptr, nullptr, access::kScManagerConnect);
  if (!m)
    return 1;
  const ScHandle s = OpenService(m, "SvTest", access::kServiceStart | access::kServiceQueryStatus);
  if (!args.empty() && args[0] == "damaged")
    return s == 0 && lastError() == err::kAccessDenied ? 0 : 2;
  if (!s || !StartService(s, 0, nullptr))
    return 3;
  if (OpenService(m, "SvTest", access::kServiceStop) != 0 || lastError() != err::kAccessDenied)
    return 4;
  return 0;
}

TEST_F(ServiceTest, AServicesOwnAccessListDecidesItsRights) {
  const ScHandle s = install("SvTest", "svtestservice.exe");
  ASSERT_NE(s, 0u);
  RegKey security;
  ASSERT_EQ(security.create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\SvTest\\Security"), 0u);
  ASSERT_EQ(security.writeString("Security", "not an access list"), 0u);
  ASSERT_TRUE(setCurrentAccount("Guest"));
  auto damaged = svtest::ChildProcess::start("start_as_user", {"damaged"});
  setCurrentAccount(kAccountAdministrator);
  EXPECT_EQ(damaged.wait(), 0);

  const AccessList list{{kTrusteeAdministrators, access::kServiceAllAccess},
                        {kTrusteeInteractive, access::kServiceStart | access::kServiceQueryStatus}};
  ASSERT_EQ(security.writeString("Security", list.toText()), 0u);
  ASSERT_TRUE(setCurrentAccount("Guest"));
  auto user = svtest::ChildProcess::start("start_as_user");
  setCurrentAccount(kAccountAdministrator);
  EXPECT_EQ(user.wait(), 0);
  EXPECT_EQ(waitFor(s, svc::kRunning).currentState, svc::kRunning);
  ServiceStatus st{};
  EXPECT_TRUE(ControlService(s, svc::kControlStop, &st));
  EXPECT_EQ(waitFor(s, svc::kStopped).currentState, svc::kStopped);
}

TEST_F(ServiceTest, ADispatcherNotStartedByTheManagerIsRefused) {
  ServiceTableEntry table[] = {{"SvTest", [](uint32_t, char**) {}}, {nullptr, nullptr}};
  setLastError(0);
  EXPECT_FALSE(StartServiceCtrlDispatcher(table));
  EXPECT_EQ(lastError(), err::kFailedServiceControllerConnect);
  EXPECT_EQ(RegisterServiceCtrlHandler("SvTest", [](uint32_t) {}), 0u);
  ServiceStatus st{svc::kTypeOwnProcess, svc::kRunning, 0, 0, 0, 0, 0};
  EXPECT_FALSE(SetServiceStatus(1, &st));
  EXPECT_EQ(lastError(), err::kInvalidHandle);
}

TEST_F(ServiceTest, AKernelDriverRunsFromItsStartUntilItsStop) {
  ScHandle d =
      CreateService(manager, "SvDrv", "SvDrv", access::kServiceAllAccess, svc::kTypeKernelDriver, svc::kStartAuto,
                    svc::kErrorNormal, "System32\\drivers\\svdrv.sys", nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(d, 0u) << lastError();
  ASSERT_TRUE(StartService(d, 0, nullptr)) << lastError();
  EXPECT_EQ(status(d).currentState, svc::kRunning);
  EXPECT_FALSE(StartService(d, 0, nullptr));
  EXPECT_EQ(lastError(), err::kServiceAlreadyRunning);
  ServiceStatus st{};
  EXPECT_FALSE(ControlService(d, svc::kControlPause, &st));
  EXPECT_EQ(lastError(), err::kInvalidServiceControl);
  ASSERT_TRUE(ControlService(d, svc::kControlStop, &st));
  EXPECT_EQ(st.currentState, svc::kStopped);
  EXPECT_FALSE(ControlService(d, svc::kControlStop, &st));
  EXPECT_EQ(lastError(), err::kServiceNotActive);
  EXPECT_TRUE(DeleteService(d));
  CloseServiceHandle(d);
  EXPECT_EQ(OpenService(manager, "SvDrv", access::kServiceQueryStatus), 0u);
}

TEST_F(ServiceTest, TheWindows9xFamilyHasNoServiceManager) {
  setWindows("98");
  EXPECT_EQ(OpenSCManager(nullptr, nullptr, access::kScManagerConnect), 0u);
  EXPECT_EQ(lastError(), err::kCallNotImplemented);
}

}  // namespace

namespace {

// Raw connections to the manager, as any process of the machine can make.
int rawManagerConnection() {
  const std::string path = (plat::Machine::current().runDir() / "svscm.sock").string();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ServiceTest, ConnectionsPastTheCapAreRefusedAndTheManagerServesOnAfterwards) {
  std::vector<int> idle;
  for (int i = 0; i < 140; ++i) {
    const int fd = rawManagerConnection();
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
  }
  // The refusal is an answer of its own: one field, the error number 1450.
  const int refused = svtest::countAnswers(idle, 140 - 128, [](int fd) {
    char answer[64];
    return ::recv(fd, answer, sizeof answer, MSG_DONTWAIT) == 8 && std::string(answer + 4, 4) == "1450";
  });
  EXPECT_EQ(refused, 140 - 128);
  for (int fd : idle)
    ::close(fd);
  EXPECT_TRUE(svtest::eventually([] {
    ScHandle m = OpenSCManager(nullptr, nullptr, access::kScManagerConnect);
    if (m)
      CloseServiceHandle(m);
    return m != 0;
  }));
}

}  // namespace
