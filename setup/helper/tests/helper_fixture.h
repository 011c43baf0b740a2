// The set-up's machine with the built programs installed (the service manager among them).
#pragma once

#include <string>
#include <vector>

#include "plat/ui.h"
#include "svtest/setup_test.h"

namespace svsetup::test {

class HelperTest : public svtest::SetupTest {
 protected:
  void SetUp() override {
    svtest::SetupTest::SetUp();
    installPrograms();
  }
  std::vector<std::string> boxTexts() {
    std::vector<std::string> out;
    for (const auto& b : plat::messageBoxLog())
      out.push_back(b.caption + ": " + b.text);
    return out;
  }
};

}  // namespace svsetup::test
