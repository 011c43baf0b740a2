#include "help_setup.h"

#include <fstream>
#include <string>
#include <system_error>

namespace svmachine {

namespace {

namespace fs = std::filesystem;

constexpr const char* kProgramFolderFiles[] = {"SvFax.chm",  "Svfolder.chm", "svstatus.chm", "picdesk.chm",
                                               "svscan.chm", "KB2.CHM",      "SVTBar.CHM"};

bool writeHelp(LayoutContext& c, const fs::path& file) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(file, ec)))
    return true;
  fs::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary);
  out << "Sorvana help: " << file.stem().string() << "\n";
  if (!out) {
    c.note("help: cannot write " + file.string());
    return false;
  }
  c.note("help: " + file.string());
  return true;
}

bool helpFiles(LayoutContext& c) {
  for (const char* name : kProgramFolderFiles)
    if (!writeHelp(c, c.machine.programDir() / name))
      return false;
  return writeHelp(c, c.machine.systemDir() / "SvFax.chm");
}

}  // namespace

std::vector<LayoutStep> helpSteps() { return {{260, "help files", helpFiles}}; }

}  // namespace svmachine
