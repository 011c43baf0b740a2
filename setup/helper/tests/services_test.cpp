// Services, drivers and the event-log source through the service control manager, and the
// scripted installation and removal of the suite's server and drivers.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "helper_fixture.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "svsetuphelp.h"

namespace svsetup::test {
namespace {

using namespace plat;

constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr char kEventSource[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Sorvana Server";

class ServicesTest : public HelperTest {
 protected:
  ServiceStatus status(const char* name) {
    ServiceStatus st{};
    ScHandle m = OpenSCManager(nullptr, nullptr, access::kScManagerConnect);
    ScHandle s = OpenService(m, name, access::kServiceQueryStatus);
    EXPECT_TRUE(s && QueryServiceStatus(s, &st)) << name;
    CloseServiceHandle(s);
    CloseServiceHandle(m);
    return st;
  }
  RegKey serviceKey(const char* name) {
    RegKey k;
    k.open(HKEY_LOCAL_MACHINE, std::string(kServicesKey) + name);
    return k;
  }
  // Every key name below HKLM\SYSTEM\CurrentControlSet\Services, to compare the machine before
  // and after.
  std::set<std::string> serviceKeys() {
    RegKey k;
    k.open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services");
    auto names = k.subKeyNames();
    std::set<std::string> out(names.begin(), names.end());
    RegKey app;
    if (app.open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application") == 0)
      for (const auto& n : app.subKeyNames())
        out.insert("EventLog\\" + n);
    return out;
  }
};

TEST_F(ServicesTest, ScriptedInstallationAndRemovalLeaveTheMachineAsBefore) {
  RegKey eventLog;  // as every Windows machine has it
  ASSERT_EQ(eventLog.create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application"), 0);
  eventLog.close();
  auto before = serviceKeys();
  uint32_t error = 99;
  // Installation: the device server as an auto-start service, the two drivers as auto-start
  // drivers (started at once), the event-log source, the profile.
  ASSERT_EQ(ihRegisterService("SvServer", "svtestservice.exe", nullptr, &error), 1);
  EXPECT_EQ(error, 0u);
  ASSERT_EQ(ihRegisterDriver("qrvpar", "System32\\drivers\\qrvpar.sys", nullptr, &error), 1) << error;
  ASSERT_EQ(ihRegisterDriver("svusbdisk", "System32\\drivers\\svusbdisk.sys", nullptr, &error), 1) << error;
  EXPECT_EQ(ihRegisterEventLogging("%SystemRoot%\\System32\\svmsg.dll", 0), 1);
  EXPECT_EQ(ihWriteProfileStr("General", "Installed", "1"), 0);
  EXPECT_EQ(ihStartService("SvServer", nullptr, &error), 1u);
  EXPECT_EQ(error, 0u);

  for (const char* name : {"SvServer", "qrvpar", "svusbdisk"}) {
    EXPECT_EQ(serviceKey(name).readDword("Start"), svc::kStartAuto) << name;
    EXPECT_EQ(status(name).currentState, svc::kRunning) << name;
    EXPECT_EQ(ihExistService(name, &error), 1) << name;
  }
  EXPECT_EQ(serviceKey("SvServer").readDword("Type"), svc::kTypeOwnProcess | svc::kTypeInteractive);
  EXPECT_EQ(serviceKey("qrvpar").readDword("Type"), svc::kTypeKernelDriver);
  RegKey source;
  ASSERT_EQ(source.open(HKEY_LOCAL_MACHINE, kEventSource), 0);
  EXPECT_EQ(source.readString("EventMessageFile"), "%SystemRoot%\\System32\\svmsg.dll");
  EXPECT_EQ(source.readDword("TypesSupported"), 7u);
  EXPECT_FALSE(source.readDword("CategoryCount"));
  source.close();

  // The liveness check: a reader stands in for the device server's mailslot.
  EXPECT_EQ(ihChkService(), 0u);
  {
    Handle server = createMailslot("\\\\.\\mailslot\\Sorvana\\Service", 0, 0, MailslotAccess::Everyone);
    ASSERT_TRUE(server);
    EXPECT_EQ(ihChkService(), 1u);
    MailslotInfo info;
    ASSERT_TRUE(getMailslotInfo(server, &info));
    EXPECT_EQ(info.nextSize, 4u);
  }

  // Removal: every service stopped and deleted, the event-log source and the profile key gone.
  for (const char* name : {"SvServer", "qrvpar", "svusbdisk"}) {
    EXPECT_EQ(ihUnRegisterService(name, &error), 1u) << name;
    EXPECT_EQ(error, 0u) << name;
    EXPECT_EQ(ihExistService(name, &error), 0) << name;
  }
  EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, kEventSource), 0);
  EXPECT_EQ(ihDeleteProfileStr("General", "Installed"), 0);
  EXPECT_EQ(serviceKeys(), before);
  EXPECT_EQ(ihProfileKeyExist("General", "Installed"), 0);
}

TEST_F(ServicesTest, RegistrationStartAndStopResults) {
  uint32_t error = 99;
  ASSERT_EQ(ihRegisterServiceEx("SvTest", "Test", "svtestservice.exe", nullptr, 0, 0, 0, &error), 1);
  // An existing service counts as created and keeps its configuration.
  EXPECT_EQ(ihRegisterServiceEx("SvTest", "Other", "other.exe", nullptr, 0, 1, 0, &error), 1);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(serviceKey("SvTest").readString("ImagePath"), "svtestservice.exe");
  EXPECT_EQ(status("SvTest").currentState, svc::kRunning);
  // Already running: success.
  EXPECT_EQ(ihControlService("SvTest", 1, &error), 1u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(ihControlService("SvTest", 0, &error), 1u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(status("SvTest").currentState, svc::kStopped);
  // Stopping a stopped service succeeds; a null error pointer is allowed.
  EXPECT_EQ(_ihStopService_8("SvTest", nullptr), 1u);
  // A service that cannot start ends stopped: 1062, whatever the start request said.
  ASSERT_EQ(ihRegisterService("SvGone", "nosuchprogram.exe", nullptr, &error), 1);
  EXPECT_EQ(ihStartService("SvGone", nullptr, &error), 0u);
  EXPECT_EQ(error, err::kServiceNotActive);
  // The register exports require their error pointer.
  EXPECT_EQ(ihRegisterService("SvNull", "svtestservice.exe", nullptr, nullptr), 0);
  EXPECT_EQ(ihExistService("SvNull", nullptr), 0);
}

TEST_F(ServicesTest, MissingServicesAndAccounts) {
  uint32_t error = 99;
  EXPECT_EQ(ihRemoveService("Nothing", &error), 1u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(ihUnRegisterServiceEx("Nothing", 1, &error), 1u);
  EXPECT_EQ(error, err::kServiceDoesNotExist);
  EXPECT_EQ(ihExistService("Nothing", &error), 0);
  EXPECT_EQ(ihStartService("Nothing", nullptr, &error), 0u);
  EXPECT_EQ(error, err::kServiceDoesNotExist);
  // The Windows 9x systems have no service manager: the existence check says so.
  setWindows("98");
  EXPECT_EQ(ihExistService("Nothing", &error), 0xFFFF);
  EXPECT_EQ(error, err::kCallNotImplemented);
}

TEST_F(ServicesTest, EventLogSourceWithCategories) {
  EXPECT_EQ(ihRegisterEventLogging("C:\\Sv\\msg.dll", 3), 1);
  RegKey source;
  ASSERT_EQ(source.open(HKEY_LOCAL_MACHINE, kEventSource), 0);
  EXPECT_EQ(source.readDword("CategoryCount"), 3u);
  EXPECT_EQ(source.readString("CategoryMessageFile"), "C:\\Sv\\msg.dll");
}

}  // namespace
}  // namespace svsetup::test
