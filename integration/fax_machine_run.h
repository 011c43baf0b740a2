// A laid-out machine that svmachine runs with the fax redirector as its logon program: the
// database given the root folder the desktop manager makes, and the folders of a test's choice
// below it. The user links svdbapi.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fax_database.h"
#include "machine_run.h"
#include "plat/registry.h"
#include "plat/window.h"
#include "svdbapi.h"
#include "svtest/folder_record.h"

namespace svtest {

class FaxMachineRunFixture : public MachineRunFixture {
 protected:
  static constexpr char kRootName[] = "Sorvana Documents";

  void SetUp() override {
    MachineRunFixture::SetUp();
    layOut();
    plat::RegKey database;
    ASSERT_EQ(database.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common\\My Sorvana",
                            plat::access::kKeyAllAccess),
              0u);
    ASSERT_EQ(database.writeString("FolderName", kRootName), 0u);
    ASSERT_EQ(SVDBCreateObject(257, svfax::kDatabaseTop, &m_root, folderRecord(257, kRootName).data()), 0u);
  }
  void TearDown() override {
    // The database server a step left running told to end, before the machine goes.
    if (plat::FindWindow("SVDB_MGR_CLASS", "SVDB_MGR_WND")) {
      auto stop = ChildProcess::spawn({(machine().programDir() / "svdbserver").string(), "/x"});
      EXPECT_EQ(stop.wait(), 0);
    }
    MachineRunFixture::TearDown();
  }
  // A folder of `type` below the root; its id, 0 when it was not made.
  uint32_t makeFolder(uint16_t type, const std::string& name) {
    uint32_t id = 0;
    EXPECT_EQ(SVDBCreateObject(type, m_root, &id, folderRecord(type, name).data()), 0u) << name;
    return id;
  }

  uint32_t m_root = 0;
};

}  // namespace svtest
