// A fresh machine folder per test.
#include "svtest/machine_fixture.h"

#include <string>

namespace svtest {

void MachineFixture::SetUp() {
  plat::Clock::instance().setReal(1.0);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string tag = info ? std::string(info->test_suite_name()) : std::string("test");
  for (char& c : tag)
    if (c == '/')
      c = '_';
  m_root = makeTemporaryMachine(tag.c_str());
}

void MachineFixture::TearDown() {
  plat::Clock::instance().setReal(1.0);
  removeTemporaryMachine(m_root);
}

void MachineFixture::installPrograms() { linkBuiltPrograms(machine().programDir()); }

void MachineFixture::setWindows(const char* release) {
  plat::WindowsVersion v;
  ASSERT_TRUE(plat::WindowsVersion::fromName(release, &v)) << release;
  ASSERT_TRUE(machine().setWindowsVersion(v));
}

}  // namespace svtest
