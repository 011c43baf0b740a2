// The main of every test program: serves child processes, otherwise runs the tests.
// A child keeps the environment it was started with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "plat/security.h"
#include "svtest/child_process.h"

int main(int argc, char** argv) {
  if (auto code = svtest::runChildFromCommandLine(argc, argv))
    return *code;
  // Tests work their machines as its administrator, who lays a machine out; a test of another
  // account says so. Other processes read a process's account from the environment it was
  // started with, so a program started without one starts again with it.
  if (!std::getenv(plat::kAccountVariable)) {
    setenv(plat::kAccountVariable, plat::kAccountAdministrator, 1);
    execv("/proc/self/exe", argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
