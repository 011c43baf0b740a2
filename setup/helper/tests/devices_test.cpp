// Device ids through a scripted transport library, device presence through a scripted discovery
// library, and plug and play removal and state changes over the machine's device tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "helper_fixture.h"
#include "plat/ascii.h"
#include "plat/module_testing.h"
#include "plat/registry.h"
#include "plat/setupapi.h"
#include "svsetuphelp.h"

namespace svsetup::test {
namespace {

using namespace plat;

// ---- the transport library, scripted ----

struct LinkScript {
  // Statuses that the fake calls return. They do not keep the fakes from filling their outputs, so
  // a test can pair a failing status with valid data.
  uint16_t open = 0, getId = 0, close = 0;
  std::string id;          // the device id text the port reports
  std::string reportName;  // the device name the port leaves in the buffer
  std::string portSeen;    // the port name the open was given
  std::string nameGiven;   // the device name the open was given
};
// Shared between the tests and the fakes, which are plain functions without a context argument.
// SetUp resets it, and a test fills it before calling the export.
LinkScript g_link;
// Only its address matters: it serves as a port handle that is not null.
int g_fakePort;

// Registered for both the initialize and the shutdown entry.
uint16_t fakeInitialize() { return 0; }
uint16_t fakeOpen(const char* port, uint32_t, uint16_t* type, char* name, void** handle, int32_t* created) {
  g_link.portSeen = port;
  g_link.nameGiven = name;
  *type = 22;
  *created = 1;
  *handle = &g_fakePort;
  // An empty reportName leaves the caller's text in the buffer, as a port that reports no name
  // would.
  if (!g_link.reportName.empty())
    std::strcpy(name, g_link.reportName.c_str());
  return g_link.open;
}
uint16_t fakeClose(void*) { return g_link.close; }
// Delivers the id the way IEEE 1284 does: two length bytes, high byte first, that count
// themselves, then the text without a terminating zero. The 23 characters used below give a length
// of 25, so the bytes are 0x00 0x19.
uint16_t fakeGetId(void*, void* buffer, uint32_t size, uint32_t* length) {
  auto* out = static_cast<uint8_t*>(buffer);
  // Cuts the text to the room left after the length bytes; `size` must be at least 2, or the
  // subtraction wraps around.
  const size_t n = std::min<size_t>(g_link.id.size(), size - 2);
  out[0] = static_cast<uint8_t>((n + 2) >> 8);
  out[1] = static_cast<uint8_t>(n + 2);
  std::memcpy(out + 2, g_link.id.data(), n);
  *length = static_cast<uint32_t>(n + 2);
  return g_link.getId;
}

// ---- the discovery library, scripted: one parallel device ----

uint16_t fakeEnum(void* records, uint32_t* count, uint32_t flags) {
  // The high half of `flags` selects the interface, and `*count` holds the caller's room on entry
  // and the number of records on return. Another interface gives an empty list with status 0, not
  // an error.
  if ((flags & 0xFFFF0000u) == 0x10000u && *count >= 1) {
    auto* r = static_cast<uint8_t*>(records);
    r[0] = 2;
    // The port name starts at offset 2 and the model at 34. Neither copy includes a terminating
    // zero, so the strings end correctly only in a record the caller has zeroed.
    std::memcpy(r + 2, "LPT1:", 5);
    std::memcpy(r + 34, "SV-5100", 7);
    *count = 1;
  } else {
    *count = 0;
  }
  return 0;
}

// Lets functions of different signatures share one export table; the code under test must cast
// each one back to its true signature.
template <class F>
OrdinalEntry entry(uint16_t ordinal, const char* name, F* function) {
  return OrdinalEntry{ordinal, name, reinterpret_cast<void*>(function)};
}

class DevicesTest : public HelperTest {
 protected:
  // The base set-up comes first, then the script is cleared so that nothing carries over from an
  // earlier test. The fakes must be registered before an export loads the libraries.
  void SetUp() override {
    HelperTest::SetUp();
    g_link = {};
    registerTestModule("svlink",
                       {entry(110, "SvLinkInitialize", &fakeInitialize), entry(120, "SvLinkShutdown", &fakeInitialize),
                        entry(130, "SvLinkOpenPort", &fakeOpen), entry(140, "SvLinkClosePort", &fakeClose),
                        entry(150, "SvLinkGetDeviceId", &fakeGetId)});
    registerTestModule("svdiscover", {entry(1, "SvLinkEnumDevice", &fakeEnum)});
  }
  void TearDown() override {
    resetModuleSeams();
    HelperTest::TearDown();
  }
};

TEST_F(DevicesTest, TheDeviceIdFollowsTheTransportsStatuses) {
  const uint32_t link = ihSvLinkInitialize();
  ASSERT_NE(link, 0u);
  ASSERT_NE(link, 0xFFFFFFFFu);
  // The results name the step that failed: -1 for the open, -2 for reading the id, -3 for the
  // close, which still delivers the id. Open statuses 3 and 4 are no failures and give an empty
  // id.
  struct Case {
    const char* port;
    uint16_t open, getId, close;
    int32_t result;
    const char* id;
  } cases[] = {
      {"lpt1", 0, 0, 0, 0, "MFG:Tarvex;MDL:SV-5100;"},
      {"lpt1", 4, 21, 0, 0, ""},   // a port without an id
      {"lpt1", 3, 0, 0, 0, ""},    // no device
      {"lpt1", 1, 0, 0, -1, ""},   // 1 on a parallel port is a failure
      {"usb001", 1, 0, 0, 0, ""},  // on a USB port: go on without an id
      {"lpt1", 0, 9, 0, -2, ""},
      {"lpt1", 0, 0, 9, -3, "MFG:Tarvex;MDL:SV-5100;"},
      {"lpt1", 2, 0, 0, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.port) + " open " + std::to_string(c.open));
    // Replaces the whole script; the id is present in every row, so an empty result comes from the
    // statuses and not from missing data.
    g_link = {c.open, c.getId, c.close, "MFG:Tarvex;MDL:SV-5100;", "", "", ""};
    char port[16];
    std::strcpy(port, c.port);
    char out[256];
    // With the buffer full of 'x', an expected empty string proves that the export wrote the
    // terminator.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(_ihElicitDeviceID_12(link, port, out), c.result);
    // The port name is converted to upper case in the caller's buffer, also when the open fails,
    // which is why each case works on a copy.
    EXPECT_EQ(std::string(port), plat::toUpperAscii(c.port));
    // After -1 the content of the buffer is left unchecked.
    if (c.result != -1) {
      EXPECT_STREQ(out, c.id);
    }
  }
  EXPECT_EQ(_ihElicitDeviceID_12(0, nullptr, nullptr), -4);
  EXPECT_EQ(ihSvLinkShutdown(link), 1u);
}

TEST_F(DevicesTest, TheDeviceNameIsWhatThePortReports) {
  const uint32_t link = ihSvLinkInitialize();
  char port[] = "lpt1";
  // The buffer carries data both ways: the name the port is opened with, then the name it reports.
  char name[128] = "SV-5100";
  g_link.reportName = "SV-5100 Series";
  EXPECT_EQ(ihElicitMDL(link, port, name), 0);
  EXPECT_EQ(g_link.nameGiven, "SV-5100");
  EXPECT_STREQ(name, "SV-5100 Series");
  // Status 5 still counts as success, but the name is cleared although the fake has written one.
  g_link.open = 5;  // opened, no name
  EXPECT_EQ(ihElicitMDL(link, port, name), 0);
  EXPECT_STREQ(name, "");
  ihSvLinkShutdown(link);
}

TEST_F(DevicesTest, TheConnectionCheckKeepsOnlyAConnectedName) {
  char name[64] = "sv-5100";
  // Interface 1 finds the scripted parallel device. The names match without regard to case, and
  // the caller's spelling is kept rather than replaced by "SV-5100".
  EXPECT_EQ(ihCheckConnectDevice(nullptr, 1, name), 0);
  EXPECT_STREQ(name, "sv-5100");
  EXPECT_EQ(ihCheckConnectDevice(nullptr, 2, name), 0);  // not on USB
  EXPECT_STREQ(name, "");
  std::strcpy(name, "SV-5100");
  EXPECT_EQ(ihCheckConnectDevice(nullptr, 3, name), 0);  // no such interface: nothing changes
  EXPECT_STREQ(name, "SV-5100");

  // The library still loads but lacks the function. Hiding the whole module afterwards takes the
  // other failure path; both return -1, so only the message boxes tell them apart.
  hideProcedure("svdiscover", "SvLinkEnumDevice");
  EXPECT_EQ(ihCheckConnectDevice("C:\\Drivers", 1, name), -1);
  hideModule("svdiscover");
  EXPECT_EQ(ihCheckConnectDevice("C:\\Drivers", 1, name), -1);
  const auto boxes = boxTexts();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "ihIsConnectDevice Error: cannot find the specific function.");
  EXPECT_EQ(boxes[1], "ihIsConnectDevice Error: Setup FAIL to load dll :C:\\Drivers\\SVDISCOVER.DLL");
}

// ---- plug and play over the machine's device tree ----

class PnpTest : public HelperTest {
 protected:
  // Describes the devices in the hardware file first, because the registry layout is built from
  // it; the legacy device is then added by hand.
  void SetUp() override {
    HelperTest::SetUp();
    // A composite device (7C4D, interface MI_00), a single one (7C40) and a legacy driver device.
    writeFile(machine().hardwareIni(),
              "[USB1]\nModel=SV-5100\nDeviceType=25\nSerial=TVX0001\n[USB2]\nModel=SV-3000\nSerial=TVX0002\n");
    ASSERT_TRUE(layOutUsbDeviceRegistry());
    device("ROOT\\LEGACY_SVUSBDISK\\0000", {{"Service", "svusbdisk"}});
  }
  void device(const std::string& id, const std::vector<std::pair<std::string, std::string>>& values) {
    RegKey k;
    ASSERT_EQ(k.create(HKEY_LOCAL_MACHINE, enumRoot() + "\\" + id), 0);
    for (const auto& [name, value] : values)
      ASSERT_EQ(k.writeString(name, value), 0);
  }
  // The NT family and the 95/98 family keep the device tree under different registry keys, so
  // device() and exists() both go through this.
  std::string enumRoot() const {
    return machine().windowsVersion().isNT() ? "SYSTEM\\CurrentControlSet\\Enum" : "Enum";
  }
  plat::Machine& machine() const { return plat::Machine::current(); }
  bool exists(const std::string& id) {
    RegKey k;
    return k.open(HKEY_LOCAL_MACHINE, enumRoot() + "\\" + id) == 0;
  }
};

TEST_F(PnpTest, RemovalAndStateChangesActOnlyOnTheDevicesTheirPropertyNames) {
  // kNoMoreItems is the normal end of a walk through the device list and comes back whether or not
  // something matched. The log and the registry show what was really done.
  EXPECT_EQ(ihRemoveVendorDevice("USB\\VID_5A1C&PID_0000"), err::kNoMoreItems);
  EXPECT_TRUE(pnpLog().empty());

  // The id is given in lower case and without the serial number, yet it finds the one device with
  // that hardware id.
  EXPECT_EQ(ihChangeDeviceState("usb\\vid_5a1c&pid_7c40", dics::kPropChange), err::kNoMoreItems);
  EXPECT_EQ(pnpLog(), std::vector<std::string>{"restart USB\\VID_5A1C&PID_7C40\\TVX0002"});
  EXPECT_EQ(ihChangeDeviceState("USB\\VID_5A1C&PID_7C40", dics::kDisable), err::kNoMoreItems);
  RegKey flags;
  ASSERT_EQ(flags.open(HKEY_LOCAL_MACHINE, enumRoot() + "\\USB\\VID_5A1C&PID_7C40\\TVX0002"), 0);
  // Bit 0 of ConfigFlags marks a device as disabled.
  EXPECT_EQ(flags.readDword("ConfigFlags"), 1u);
  flags.close();

  // Matches the Service value of the legacy device, again without regard to case; the USB devices
  // stay.
  EXPECT_EQ(ihRemoveServiceRelatedDevice("SVUSBDISK"), err::kNoMoreItems);
  EXPECT_FALSE(exists("ROOT\\LEGACY_SVUSBDISK\\0000"));
  EXPECT_TRUE(exists("USB\\VID_5A1C&PID_7C40\\TVX0002"));

  EXPECT_EQ(ihRemoveVendorDevice("USB\\VID_5A1C&PID_7C40"), err::kNoMoreItems);
  EXPECT_FALSE(exists("USB\\VID_5A1C&PID_7C40\\TVX0002"));
  EXPECT_TRUE(exists("USB\\VID_5A1C&PID_7C4D&MI_00\\TVX0001"));
  // Its interface went with it: the image class lists the other device's alone.
  HDEVINFO list = SetupDiGetClassDevsA(&kImageClassGuid, nullptr, nullptr, digcf::kDeviceInterface);
  SpDeviceInterfaceData data;
  // Index 0 must exist and index 1 must not, which proves that exactly one interface is left.
  EXPECT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &kImageClassGuid, 0, &data));
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &kImageClassGuid, 1, &data));
  SetupDiDestroyDeviceInfoList(list);
}

// A composite device goes with its functions; a function goes alone, its sibling stays; on both
// families.
TEST_F(PnpTest, RemovingACompositeDeviceKeepsTheSiblingsOfWhatIsRemoved) {
  for (const char* release : {"XP", "98"}) {
    SCOPED_TRACE(release);
    setWindows(release);
    ASSERT_TRUE(layOutUsbDeviceRegistry());
    const std::string parent = "USB\\VID_5A1C&PID_7C4D\\TVX0001";
    // The instance part of a function's id ends in "&0" on 98 but not on XP.
    const std::string first = machine().windowsVersion().isNT() ? "USB\\VID_5A1C&PID_7C4D&MI_00\\TVX0001"
                                                                : "USB\\VID_5A1C&PID_7C4D&MI_00\\TVX0001&0";
    const std::string second = "USB\\VID_5A1C&PID_7C4D&MI_01\\TVX0001";
    // The second function is tied to the composite device by its ParentId value.
    device(second, {{"ParentId", parent}, {"Class", "Printer"}});
    ASSERT_TRUE(exists(first));

    EXPECT_EQ(ihRemoveCompositeDevice(first.c_str()), 1u);
    EXPECT_FALSE(exists(first));
    EXPECT_TRUE(exists(second)) << "a sibling of the removed function";
    EXPECT_TRUE(exists(parent));

    // The first part removed this function, so it is put back to let the parent's removal deal
    // with two functions.
    device(first, {{"ParentId", parent}});
    EXPECT_EQ(ihRemoveCompositeDevice(parent.c_str()), 1u);
    for (const std::string& gone : {parent, first, second})
      EXPECT_FALSE(exists(gone)) << gone;
    EXPECT_TRUE(exists("USB\\VID_5A1C&PID_7C40\\TVX0002")) << "a sibling of the composite device";

    // An unknown device is reported as success on the NT family and as failure on 98.
    EXPECT_EQ(ihRemoveCompositeDevice("USB\\NO\\SUCH"), machine().windowsVersion().isNT() ? 1u : 0u);
  }
}

TEST_F(PnpTest, PendingInstallationsAreReportedWithoutWaiting) {
  EXPECT_EQ(ihIsDeviceInstallInProgress(), 0u);
  setDeviceInstallPending(true);
  EXPECT_EQ(ihIsDeviceInstallInProgress(), 1u);
  setDeviceInstallPending(false);
  // Without the system library the answer is 0, the same as when nothing is pending.
  hideModule("setupapi");
  EXPECT_EQ(ihIsDeviceInstallInProgress(), 0u);
}

}  // namespace
}  // namespace svsetup::test
