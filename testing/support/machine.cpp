// Temporary machine folders and the built programs laid out into them.
#include "svtest/machine.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "plat/machine.h"
#include "plat/security.h"

namespace fs = std::filesystem;

namespace svtest {

fs::path makeTemporaryMachine(const char* tag) {
  fs::path base = fs::temp_directory_path();
  std::string tmpl = (base / (std::string("sorvana-") + tag + "-XXXXXX")).string();
  char* made = mkdtemp(tmpl.data());
  fs::path root = made ? fs::path(made) : base / "sorvana-machine";
  plat::Machine::setCurrent(root);
  plat::Machine::current().ensureLayout();
  // A process without an account is the machine's ordinary console user; a test machine is
  // worked as its administrator, who lays it out, and a test of another account says so.
  plat::setCurrentAccount(plat::kAccountAdministrator);
  return root;
}

void runAsMachineAdministrator() {
  if (std::getenv(plat::kAccountVariable))
    return;
  setenv(plat::kAccountVariable, plat::kAccountAdministrator, 1);
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');)
    args.push_back(arg);
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  execv("/proc/self/exe", argv.data());
}

void removeTemporaryMachine(const fs::path& root) {
  std::error_code ec;
  if (!root.empty() && std::getenv("SORVANA_KEEP_MACHINE") == nullptr)
    fs::remove_all(root, ec);
}

void linkBuiltPrograms(const fs::path& programDir) {
  std::error_code ec;
  fs::create_directories(programDir, ec);
  for (const char* dir : {SORVANA_BIN_DIR, SORVANA_LIB_DIR}) {
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      fs::path link = programDir / entry.path().filename();
      if (fs::exists(fs::symlink_status(link)))
        continue;
      // A version note is copied: a test that writes the note of a program-folder file must not
      // write through a link into the build.
      if (entry.path().extension() == ".vsinfo")
        fs::copy_file(entry.path(), link, ec);
      else
        fs::create_symlink(entry.path(), link, ec);
    }
  }
}

void TemporaryMachine::installPrograms() const { linkBuiltPrograms(plat::Machine(m_root).programDir()); }

}  // namespace svtest
