// The network directory on single-user systems (the local host alone) and on Windows XP (the
// local host and the servers of the drives connected to "TARVEX_WRK" shares).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "plat/bytes.h"
#include "plat/ini.h"
#include "plat/module_testing.h"
#include "plat/network.h"
#include "plat/security.h"
#include "svnetdir.h"
#include "svtest/machine_fixture.h"

namespace {

// Runs the directory's C interface against a simulated machine whose settings file supplies the
// host name, addresses and network drives. A test first writes the settings it needs, or picks
// another Windows version, and only then calls NosInitialize, because the server list is kept
// between queries by the same user. The handle is shared through m_handle, and TearDown expects
// its shutdown to succeed, so a test whose start fails must leave it null. Hidden libraries and
// entry points are restored after each test, so they cannot affect the next one.
class NetdirTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    setMachine("Network", "ComputerName", "PC1");
  }
  void TearDown() override {
    if (m_handle) {
      EXPECT_EQ(NosShutdown(m_handle), 0);
    }
    plat::resetModuleSeams();
    MachineFixture::TearDown();
  }
  // A null value removes the key. A failed assertion leaves only this helper, and the calling test
  // runs on.
  void setMachine(const char* section, const char* key, const char* value) {
    ASSERT_TRUE(plat::WritePrivateProfileString(section, key, value, machine().settingsFile().c_str()));
  }
  static std::string name(const NosServerRecord& r) { return reinterpret_cast<const char*>(r.bytes); }
  // The servers of the list as the user asks now, read into room for four.
  uint16_t serverCount() const {
    NosServerRecord records[4];
    uint16_t count = 0;
    // ASSERT_EQ cannot be used in a function that returns a value, so a failed call is recorded
    // and the count is still returned.
    EXPECT_EQ(NosGetServers(m_handle, records, 4, &count), 0);
    return count;
  }

  NosHandle* m_handle = nullptr;
};

TEST_F(NetdirTest, SingleUserSystemsListTheLocalHostAlone) {
  setWindows("2000");
  ASSERT_EQ(NosInitialize(&m_handle), 0);
  NosServerRecord records[5];
  // The fill shows that the zeros checked below were really written, and that nothing went past
  // the first record.
  std::memset(records, 0xAB, sizeof records);
  uint16_t count = 0xBEEF;
  ASSERT_EQ(NosGetServers(m_handle, records, 5, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(name(records[0]), "PC1");
  const uint8_t* r = records[0].bytes;
  EXPECT_EQ(plat::loadLe16(r + 48), 16);
  EXPECT_EQ(plat::loadLe16(r + 50), 2);
  // 9119 is 239Fh, stored as the bytes 9F 23; read in network order they give 9F23h, port 40739.
  EXPECT_EQ(plat::loadLe16(r + 52), 9119);
  EXPECT_EQ(plat::loadLe32(r + 54), 0u);  // the emulation's address
  EXPECT_EQ(plat::loadLe32(r + 58) | plat::loadLe32(r + 62), 0u);
  EXPECT_EQ(records[1].bytes[0], 0xAB);  // the second record is not touched
  // With no room for records the result is 1 here, but 18 on Windows XP.
  EXPECT_EQ(NosGetServers(m_handle, records, 0, &count), 1);

  NosConnectionRecord c;
  ASSERT_EQ(NosGetFirstConnection(m_handle, &c), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(c.bytes), "PC1");
  EXPECT_STREQ(reinterpret_cast<const char*>(c.bytes + 64), "Sorvana");
  EXPECT_EQ(plat::loadLe16(c.bytes + 128), 1);
  EXPECT_EQ(NosGetNextConnection(m_handle, &c), 12);
  char server[48];
  ASSERT_EQ(NosGetFirstServer(m_handle, server), 0);
  EXPECT_STREQ(server, "PC1");
  EXPECT_EQ(NosGetNextServer(m_handle, server), 18);
  // Starting from 7 proves that the call clears the flag even though it reports 16.
  uint32_t admin = 7;
  EXPECT_EQ(NosIsUserLocalAdmin(m_handle, nullptr, nullptr, &admin), 16);
  EXPECT_EQ(admin, 0u);
  EXPECT_EQ(NosGetDomainInfo(m_handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 7);
  uint16_t version = 0;
  EXPECT_EQ(NosGetServerVersion(m_handle, "PC1", &version), 0);
  EXPECT_EQ(version, 1);
}

TEST_F(NetdirTest, WindowsXpAddsTheServersOfTarvexWrkDrives) {
  setMachine("Network", "Address", "127.0.0.7");
  setMachine("Hosts", "SRV1", "127.0.0.9");
  setMachine("NetworkDrives", "X", "\\\\SRV1\\TARVEX_WRK");
  // Y names X's server again in another case and with a subfolder, so it adds nothing. Z's share
  // has another name, while W matches regardless of case: PC1, SRV3 and SRV1 make three.
  setMachine("NetworkDrives", "Y", "\\\\srv1\\tarvex_wrk\\sub");
  setMachine("NetworkDrives", "Z", "\\\\SRV2\\OTHER");
  setMachine("NetworkDrives", "W", "\\\\SRV3\\Tarvex_Wrk");
  ASSERT_EQ(NosInitialize(&m_handle), 0);
  NosServerRecord records[8];
  uint16_t count = 0;
  ASSERT_EQ(NosGetServers(m_handle, records, 8, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(name(records[0]), "PC1");
  // The address is stored in network order, first octet at the lowest offset, so the bytes are
  // compared directly.
  EXPECT_EQ(std::memcmp(records[0].bytes + 54, "\x7F\x00\x00\x07", 4), 0);
  EXPECT_EQ(name(records[1]), "SRV3");                   // drive W comes before X
  EXPECT_EQ(plat::loadLe32(records[1].bytes + 54), 0u);  // a name that does not resolve
  EXPECT_EQ(name(records[2]), "SRV1");
  EXPECT_EQ(std::memcmp(records[2].bytes + 54, "\x7F\x00\x00\x09", 4), 0);
  EXPECT_EQ(plat::loadLe16(records[2].bytes + 52), 9119);
  EXPECT_EQ(NosGetServers(m_handle, records, 0, &count), 18);

  NosConnectionRecord c;
  ASSERT_EQ(NosGetFirstConnection(m_handle, &c), 0);
  // Here the user name is the current account, not the fixed "Sorvana" of single-user systems.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.bytes + 64)), plat::currentAccount());
  ASSERT_EQ(NosGetNextConnection(m_handle, &c), 0);
  ASSERT_EQ(NosGetNextConnection(m_handle, &c), 0);
  EXPECT_EQ(NosGetNextConnection(m_handle, &c), 12);
  uint32_t admin = 0;
  char user[64];
  EXPECT_EQ(NosIsUserLocalAdmin(m_handle, nullptr, user, &admin), 0);
  EXPECT_EQ(admin, plat::isAdministrator(plat::currentAccount()) ? 1u : 0u);
  EXPECT_EQ(NosLogin(m_handle, "SRV1", "u", "p"), 0);
}

TEST_F(NetdirTest, AnotherUserGetsAListOfTheirOwn) {
  setMachine("NetworkDrives", "X", "\\\\SRV1\\TARVEX_WRK");
  ASSERT_EQ(NosInitialize(&m_handle), 0);
  EXPECT_EQ(serverCount(), 2);
  setMachine("NetworkDrives", "X", nullptr);
  EXPECT_EQ(serverCount(), 2);  // the same user: the list stays
  const std::string before = plat::currentAccount();
  ASSERT_TRUE(plat::setCurrentAccount("alice"));
  // The new user's list is built from the settings as they are now, without drive X, so only PC1
  // remains. The check is non-fatal, so the account is put back even if the count is wrong.
  EXPECT_EQ(serverCount(), 1);
  ASSERT_TRUE(plat::setCurrentAccount(before));
}

TEST_F(NetdirTest, HandlesAreChecked) {
  NosServerRecord record;
  uint16_t count = 0;
  int notAHandle = 0;
  // This must come before NosInitialize: the same bad handle gives 3 until then and 1 afterwards.
  EXPECT_EQ(NosGetServers(reinterpret_cast<NosHandle*>(&notAHandle), &record, 1, &count), 3);
  EXPECT_EQ(NosInitialize(nullptr), 1);
  ASSERT_EQ(NosInitialize(&m_handle), 0);
  EXPECT_EQ(NosGetServers(reinterpret_cast<NosHandle*>(&notAHandle), &record, 1, &count), 1);
  EXPECT_EQ(NosShutdown(reinterpret_cast<NosHandle*>(&notAHandle)), 1);
  char text[4];
  EXPECT_EQ(NosGetLocalHostName(m_handle, text, 0), 1);
  // Four bytes are exactly enough for "PC1" and its terminator.
  EXPECT_EQ(NosGetLocalHostName(m_handle, text, sizeof text), 0);
  EXPECT_STREQ(text, "PC1");
  EXPECT_EQ(NosRefreshServerList(), 0);
}

TEST_F(NetdirTest, AMissingLibraryFailsTheStart) {
  plat::hideModule("NETAPI32.DLL");
  EXPECT_EQ(NosInitialize(&m_handle), 2);
  m_handle = nullptr;
  // Makes NETAPI32.DLL visible again, so that the second failure can come only from the hidden
  // entry point.
  plat::resetModuleSeams();
  plat::hideProcedure("WSOCK32.DLL", "WSAAsyncSelect");
  EXPECT_EQ(NosInitialize(&m_handle), 2);
  m_handle = nullptr;
}

}  // namespace
