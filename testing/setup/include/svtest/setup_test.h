// A fresh machine on which the set-up runs as the administrator, with the message boxes recorded
// from a clean log, and files written the way the set-up finds them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "plat/files.h"
#include "plat/security.h"
#include "plat/ui.h"
#include "svtest/machine_fixture.h"

namespace svtest {

class SetupTest : public MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    plat::setCurrentAccount(plat::kAccountAdministrator);
    plat::resetMessageBoxes();
  }
  void TearDown() override {
    plat::resetMessageBoxes();
    plat::setCurrentAccount(plat::kAccountAdministrator);
    MachineFixture::TearDown();
  }
  // Writes a file of the machine (making its folders) and returns its host path.
  std::filesystem::path writeFile(const std::filesystem::path& path, const std::string& text) {
    (void)plat::files::createDirectories(path.parent_path());
    auto f = plat::files::open(path, plat::files::Access::Write, plat::files::Share::None,
                               plat::files::Disposition::CreateAlways);
    EXPECT_TRUE(f);
    if (f) {
      EXPECT_TRUE(f->writeAll({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    }
    return path;
  }
  std::string readText(const std::filesystem::path& path) {
    auto bytes = plat::files::readAll(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }
};

}  // namespace svtest
