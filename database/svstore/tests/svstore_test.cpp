// Tests of the storage manager: settings, opening the store, handles, links and notifications.
#include "svstore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/recordstore.h"
#include "plat/registry.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"
#include "svtest/svhub4_double.h"
#include "svtest/wait.h"

namespace {

namespace fs = std::filesystem;
namespace err = plat::err;

constexpr char kCommon[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kDatabase[] = "Software\\Tarvex\\Sorvana4\\Shared\\Database";

class Store : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    plat::RegKey common;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, kCommon), 0u);
    ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
    plat::RegKey data;
    ASSERT_EQ(data.create(plat::HKEY_LOCAL_MACHINE, std::string(kCommon) + "\\My Sorvana"), 0u);
    ASSERT_EQ(data.writeString("Path", (machine().dataDir() / "docs").string()), 0u);
  }
  void TearDown() override {
    StMgrShutdown();
    MachineFixture::TearDown();
  }
  StMgrHandle open(uint8_t mode, uint8_t cls, uint32_t id, uint8_t access, uint8_t deny, uint32_t* rc = nullptr) {
    StMgrHandle h = nullptr;
    uint32_t r = StMgrOpenObject(store, &h, mode, cls, id, access, deny);
    if (rc)
      *rc = r;
    return h;
  }
  uint32_t writeName(StMgrHandle h, const char* name) {
    return StMgrWriteAttribute(store, h, 1, 4, STMGR_ATTR_NAME, 0, uint16_t(std::strlen(name) + 1), name);
  }
  std::vector<std::string> notifierCalls() { return svtest::svhub4::loggedCalls(machine().root()); }
  uint32_t store = 0;
};

TEST_F(Store, SettingsComeFromTheSettingsFileAndAreWrittenBack) {
  fs::create_directories(machine().programDir());
  std::ofstream(machine().programDir() / "svdb.ini") << "[Settings]\nMaxFolderDepth=2\nOpenRetryCount=9\n";
  ASSERT_EQ(StMgrInitialize(&store), 0u);
  plat::RegKey k;
  ASSERT_EQ(k.open(plat::HKEY_LOCAL_MACHINE, kDatabase), 0u);
  EXPECT_EQ(k.readDword("MaxFolderDepth"), 2u);
  EXPECT_EQ(k.readDword("OpenRetryCount"), 9u);
  EXPECT_EQ(k.readDword("RetryIntervalTime"), 5u);
  EXPECT_TRUE(fs::is_regular_file(machine().programDir() / plat::odb::kStoreFileName));
  EXPECT_TRUE(fs::is_directory(machine().dataDir() / "docs"));

  // The depth of 2 holds: a third folder has no directory.
  StMgrHandle parent = nullptr;
  uint32_t id = STMGR_ROOT_ID;
  for (int level = 1; level <= 3; ++level) {
    StMgrHandle h = open(STMGR_OPEN_CREATE, STMGR_CLASS_FOLDER, 0, 255, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(writeName(h, ("L" + std::to_string(level)).c_str()), 0u);
    ASSERT_EQ(StMgrSetParent(store, h, id), 0u);
    ASSERT_EQ(StMgrGetId(store, h, &id), 0u);
    EXPECT_EQ(StMgrCreateDirectory(store, h), level <= 2 ? 0u : 4313u) << level;
    if (parent)
      StMgrCloseObject(store, parent);
    parent = h;
  }
  StMgrCloseObject(store, parent);
}

TEST_F(Store, MissingFoldersInTheRegistryFailWith1016) {
  plat::RegKey data;
  ASSERT_EQ(data.open(plat::HKEY_LOCAL_MACHINE, std::string(kCommon) + "\\My Sorvana", plat::access::kKeyAllAccess),
            0u);
  ASSERT_EQ(data.deleteValue("Path"), 0u);
  EXPECT_EQ(StMgrInitialize(&store), err::kRegistryIoFailed);
}

TEST_F(Store, HandlesAreCheckedAndDieWithTheStore) {
  ASSERT_EQ(StMgrInitialize(&store), 0u);
  uint32_t rc = 0;
  StMgrHandle first = open(STMGR_OPEN_CREATE, STMGR_CLASS_DOCUMENT, 0, 8, 0, &rc);
  ASSERT_EQ(rc, 0u);
  uint32_t id = 0, parent = 0;
  ASSERT_EQ(StMgrGetId(store, first, &id), 0u);
  EXPECT_EQ(id, 0x08000100u);
  EXPECT_EQ(StMgrGetParent(store, first, &parent), 0u);
  EXPECT_EQ(parent, STMGR_ROOT_ID);
  EXPECT_EQ(open(STMGR_OPEN_EXISTING, STMGR_CLASS_DOCUMENT, id, 1, 12, &rc), nullptr);
  EXPECT_EQ(rc, err::kAccessDenied);
  EXPECT_EQ(StMgrWriteAttribute(store, first, 1, 3, 9000, 0, 4, "abcd"), err::kInvalidAccess);
  uint8_t b = 0;
  EXPECT_EQ(StMgrReadAttribute(store, first, 9000, 0, 1, nullptr, nullptr, &b), err::kInvalidAccess);
  EXPECT_EQ(StMgrWriteAttribute(store, first, 2, 3, 9000, 0, 4, "abcd"), err::kInvalidAccess);
  EXPECT_EQ(StMgrCloseObject(store + 1, first), err::kInvalidHandle);
  EXPECT_EQ(StMgrCloseObject(store, reinterpret_cast<StMgrHandle>(uintptr_t(0x12345))), err::kInvalidHandle);
  StMgrHandle writer = open(STMGR_OPEN_EXISTING, 0, id, 2, 0, &rc);
  ASSERT_EQ(rc, 0u);
  EXPECT_EQ(StMgrWriteAttribute(store, writer, 2, 3, 9000, 0, 4, "abcd"), err::kCallNotImplemented);
  EXPECT_EQ(StMgrWriteAttribute(store, writer, 7, 3, 9000, 0, 4, "abcd"), err::kInvalidParameter);
  EXPECT_EQ(StMgrWriteAttribute(store, writer, 99, 3, 9000, 0, 4, nullptr), 0u);
  // After a shutdown every handle is gone without being read through; a new store starts
  // clean, with the counter going on.
  StMgrShutdown();
  EXPECT_EQ(StMgrCloseObject(store, first), err::kInvalidHandle);
  ASSERT_EQ(StMgrInitialize(&store), 0u);
  EXPECT_EQ(StMgrCloseObject(store, writer), err::kInvalidHandle);
  StMgrHandle next = open(STMGR_OPEN_CREATE, STMGR_CLASS_FOLDER, 0, 1, 0, &rc);
  ASSERT_EQ(StMgrGetId(store, next, &id), 0u);
  EXPECT_EQ(id, 0x01000101u);
  StMgrCloseObject(store, next);
}

TEST_F(Store, NotificationsNameTheChangedFolderAndWaitWhileOff) {
  installPrograms();
  svtest::svhub4::install(machine().programDir());
  ASSERT_EQ(StMgrInitialize(&store), 0u);
  ASSERT_EQ(StMgrEnableNotify(1), 0u);
  StMgrHandle loose = open(STMGR_OPEN_CREATE, STMGR_CLASS_FAXJOB, 0, 3, 0);
  ASSERT_EQ(writeName(loose, "job"), 0u);
  // Directly under the root: no notifier.
  ASSERT_EQ(StMgrCloseObject(store, loose), 0u);
  StMgrHandle folder = open(STMGR_OPEN_CREATE, STMGR_CLASS_FOLDER, 0, 255, 0);
  uint32_t folderId = 0;
  ASSERT_EQ(StMgrGetId(store, folder, &folderId), 0u);
  StMgrHandle doc = open(STMGR_OPEN_CREATE, STMGR_CLASS_DOCUMENT, 0, 255, 0);
  ASSERT_EQ(StMgrEnableNotify(0), 0u);
  ASSERT_EQ(writeName(folder, "F"), 0u);
  ASSERT_EQ(StMgrSetParent(store, doc, folderId), 0u);
  ASSERT_EQ(writeName(doc, "d"), 0u);
  ASSERT_EQ(StMgrCloseObject(store, doc), 0u);
  ASSERT_EQ(StMgrCloseObject(store, folder), 0u);
  ASSERT_EQ(StMgrEnableNotify(1), 0u);
  char expected[64];
  std::snprintf(expected, sizeof expected, "UpdateSvhub4ViewWindow 0x%08x", folderId);
  (void)svtest::eventually([&] { return !notifierCalls().empty(); });
  EXPECT_EQ(notifierCalls(), std::vector<std::string>{expected});
}

TEST_F(Store, EnumerationsReturnWholeEntriesAndReportTheEnd) {
  ASSERT_EQ(StMgrInitialize(&store), 0u);
  StMgrHandle root = open(STMGR_OPEN_EXISTING, STMGR_CLASS_ROOT, 0, 255, 0);
  std::vector<uint32_t> ids;
  for (int i = 0; i < 3; ++i) {
    StMgrHandle h = open(STMGR_OPEN_CREATE, STMGR_CLASS_FOLDER, 0, 2, 0);
    uint32_t id = 0;
    StMgrGetId(store, h, &id);
    ids.push_back(id);
    StMgrCloseObject(store, h);
  }
  StMgrEnum e = nullptr;
  EXPECT_EQ(StMgrBeginEnum(store, root, 3, 0, 0, 0, 0, &e), err::kInvalidParameter);
  EXPECT_EQ(StMgrBeginEnum(store, root, STMGR_ENUM_CHILDREN, 0x05, 0, 0, 0, &e), err::kInvalidParameter);
  ASSERT_EQ(StMgrBeginEnum(store, root, STMGR_ENUM_CHILDREN, STMGR_CLASS_FOLDER, 0, 0, 0, &e), 0u);
  uint8_t buf[10];
  uint16_t flags = 0, reserved = 9, count = 0, size = 0;
  ASSERT_EQ(StMgrReadEnum(store, root, e, 0, &flags, &reserved, &count, &size, nullptr), 0u);
  EXPECT_EQ(size, 4u);
  ASSERT_EQ(StMgrReadEnum(store, root, e, sizeof buf, &flags, &reserved, &count, &size, buf), 0u);
  EXPECT_EQ(count, 2u) << "only whole entries";
  EXPECT_EQ(flags & STMGR_ENUM_END, 0);
  EXPECT_EQ(plat::loadLe32(buf), ids[0]);
  ASSERT_EQ(StMgrReadEnum(store, root, e, sizeof buf, &flags, &reserved, &count, &size, buf), 0u);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(StMgrReadEnum(store, root, e, sizeof buf, &flags, &reserved, &count, &size, buf), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(flags & STMGR_ENUM_END, STMGR_ENUM_END);
  // Closing the handle ends its enumerations.
  ASSERT_EQ(StMgrCloseObject(store, root), 0u);
  root = open(STMGR_OPEN_EXISTING, STMGR_CLASS_ROOT, 0, 1, 0);
  EXPECT_EQ(StMgrReadEnum(store, root, e, sizeof buf, &flags, &reserved, &count, &size, buf), err::kInvalidHandle);
  StMgrCloseObject(store, root);
}

}  // namespace
