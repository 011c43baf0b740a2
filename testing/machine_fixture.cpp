// A fresh machine folder per test.
#include "testing/machine_fixture.h"

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace testing {

// mkdtemp fills in the X's inside tmpl itself, so concurrent runs get different folders; if it
// fails, a fixed folder name is used instead. The machine is made current before ensureLayout,
// which works on whichever machine is current.
fs::path makeTemporaryMachine(const char* tag) {
  fs::path base = fs::temp_directory_path();
  std::string tmpl = (base / (std::string("sorvana-") + tag + "-XXXXXX")).string();
  char* made = mkdtemp(tmpl.data());
  fs::path root = made ? fs::path(made) : base / "sorvana-machine";
  plat::Machine::setCurrent(root);
  plat::Machine::current().ensureLayout();
  return root;
}

// The first link of a name wins, so a program in the bin folder hides a library folder entry of
// the same name. symlink_status looks at the link itself, so even a dangling link counts as
// present.
void linkBuiltPrograms(const fs::path& programDir) {
  std::error_code ec;
  fs::create_directories(programDir, ec);
  for (const char* dir : {SORVANA_BIN_DIR, SORVANA_LIB_DIR}) {
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      fs::path link = programDir / entry.path().filename();
      if (!fs::exists(fs::symlink_status(link)))
        fs::create_symlink(entry.path(), link, ec);
    }
  }
}

void MachineFixture::SetUp() {
  plat::Clock::instance().setReal(1.0);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string tag = info ? std::string(info->test_suite_name()) : std::string("test");
  // A parameterized suite is named like "Inst/Suite"; its slash would make mkdtemp look for a
  // parent folder that does not exist.
  for (char& c : tag)
    if (c == '/')
      c = '_';
  m_root = makeTemporaryMachine(tag.c_str());
}

void MachineFixture::TearDown() {
  plat::Clock::instance().setReal(1.0);
  std::error_code ec;
  // Setting the variable to any value, even an empty one, keeps the folder for inspection.
  if (!m_root.empty() && std::getenv("SORVANA_KEEP_MACHINE") == nullptr)
    fs::remove_all(m_root, ec);
}

void MachineFixture::installPrograms() { linkBuiltPrograms(machine().programDir()); }

void MachineFixture::setWindows(const char* release) {
  plat::WindowsVersion v;
  ASSERT_TRUE(plat::WindowsVersion::fromName(release, &v)) << release;
  ASSERT_TRUE(machine().setWindowsVersion(v));
}

}  // namespace testing
