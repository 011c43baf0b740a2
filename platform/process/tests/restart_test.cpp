// ExitWindowsEx on the emulated machine.
#include <gtest/gtest.h>

#include "plat/process.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace plat;

class RestartTest : public svtest::MachineFixture {};

TEST_F(RestartTest, RequestsAreRecordedAndBadFlagsRefused) {
  EXPECT_TRUE(restartRequests().empty());
  setWindows("98");  // no service manager to reach
  EXPECT_TRUE(ExitWindowsEx(kEwxReboot, 0));
  EXPECT_TRUE(ExitWindowsEx(kEwxLogoff, 0));
  EXPECT_FALSE(ExitWindowsEx(0x100, 0));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  EXPECT_EQ(restartRequests(), (std::vector<uint32_t>{kEwxReboot, kEwxLogoff}));
}

}  // namespace
