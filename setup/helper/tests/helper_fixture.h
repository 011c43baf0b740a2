// A fresh machine with the built programs installed, the caller running as the administrator
// that a setup runs as, and the message boxes recorded from a clean log.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/security.h"
#include "plat/ui.h"
#include "svtest/machine_fixture.h"

namespace svsetup::test {

class HelperTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::setCurrentAccount(plat::kAccountAdministrator);
    plat::resetMessageBoxes();
  }
  void TearDown() override {
    plat::resetMessageBoxes();
    MachineFixture::TearDown();
  }
  // Writes a text file of the machine and returns its host path.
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
  std::vector<std::string> boxTexts() {
    std::vector<std::string> out;
    for (const auto& b : plat::messageBoxLog())
      out.push_back(b.caption + ": " + b.text);
    return out;
  }
};

}  // namespace svsetup::test
