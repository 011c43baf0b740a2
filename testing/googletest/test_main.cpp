// The main of every test program: serves child processes, otherwise runs the tests.
#include <gtest/gtest.h>

#include "svtest/child_process.h"

int main(int argc, char** argv) {
  if (auto code = svtest::runChildFromCommandLine(argc, argv))
    return *code;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
