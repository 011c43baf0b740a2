// The about box on a laid-out machine: the version line and the module list from svinfo.ini,
// and one box per machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/ini.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/ui_model.h"
#include "plat/version.h"
#include "svinfo.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

using DoSvInfoFn = int (*)();
constexpr const char* kCaption = "About Sorvana";

// The library is not freed here, so the returned pointer stays usable in the tests; null when the
// library or the function is not found.
DoSvInfoFn loadDoSvInfo() {
  plat::HMODULE lib = plat::LoadLibrary("svinfo.dll");
  return lib ? plat::procAddress<DoSvInfoFn>(lib, "DoSvInfo") : nullptr;
}

// ASSERT_TRUE needs a void function and leaves only this helper: the calling test is marked as
// failed but runs on.
void writeFile(const fs::path& p, const std::string& text) {
  ASSERT_TRUE(plat::files::createDirectories(p.parent_path()));
  auto f = plat::files::open(p, plat::files::Access::Write, plat::files::Share::None,
                             plat::files::Disposition::CreateAlways);
  ASSERT_TRUE(f && f->writeAll({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
}

void writeVersion(const fs::path& p, const std::string& fileVersion) {
  plat::VersionResource r;
  r.strings = {{"FileVersion", fileVersion}};
  ASSERT_TRUE(plat::writeVersionNote(p, r));
}

// What the box showed, read by its script before it presses OK.
struct Shown {
  std::string caption, versionLine, firstNotice;
  // Starts as true so that the check for a hidden button fails if the script never ran.
  bool copyInfoVisible = true;
  std::vector<plat::ui::ListColumn> columns;
  std::vector<std::vector<std::string>> rows;
};

// The script is set before the call because DoSvInfo returns only once the box is closed. It
// copies what the test needs while the dialog exists and then presses Enter, which closes it.
Shown runAboutBox(DoSvInfoFn doSvInfo) {
  Shown shown;
  plat::ui::scriptDialog(kCaption, [&](plat::ui::Dialog& d) {
    shown.caption = d.caption();
    shown.versionLine = d.text(svinfo::kVersionLine);
    shown.firstNotice = d.text(svinfo::kFirstNotice);
    shown.copyInfoVisible = d.control(svinfo::kCopyInfo)->visible;
    shown.columns = d.control(svinfo::kModuleList)->columns;
    shown.rows = d.control(svinfo::kModuleList)->rows;
    d.pressEnter();
  });
  EXPECT_EQ(doSvInfo(), 1);
  return shown;
}

std::vector<std::string> names(const Shown& s) {
  std::vector<std::string> out;
  for (const auto& row : s.rows)
    out.push_back(row.at(0));
  return out;
}

class SvInfoTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    plat::ui::resetModel();
    installPrograms();
    plat::RegKey common;
    ASSERT_EQ(common.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common"), 0u);
    // The "Application" modules are looked up in this folder; without the value none would be
    // listed.
    ASSERT_EQ(common.writeString("ProgramFolder", machine().programDir().string()), 0u);
    m_ini = (machine().programDir() / "svinfo.ini").string();
    m_doSvInfo = loadDoSvInfo();
    ASSERT_NE(m_doSvInfo, nullptr);
  }

  void ini(const char* section, const char* key, const char* value) {
    ASSERT_TRUE(plat::WritePrivateProfileString(section, key, value, m_ini.c_str()));
  }
  // A copy of a built library: a module with an image header.
  fs::path builtModule(const fs::path& folder, const char* name) {
    auto bytes = plat::files::readAll(fs::path(SORVANA_LIB_DIR) / "libsv_plat_version.so");
    EXPECT_TRUE(bytes);
    fs::path p = folder / name;
    writeFile(p, bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
    return p;
  }

  std::string m_ini;
  DoSvInfoFn m_doSvInfo = nullptr;
};

TEST_F(SvInfoTest, TheVersionLineAndTheModulesOfTheThreeFolders) {
  const fs::path program = machine().programDir();
  writeVersion(program / "libsvinfo.so", "4.0.2.17");
  writeVersion(builtModule(program, "svapp.dll"), "4.0.2.3");
  // 32 characters is the first length that is dropped. The module is still listed, for its image
  // version.
  writeVersion(builtModule(program, "longver.dll"), std::string(32, '9'));
  // This file is no image, so only its version gets it a row. plain.dll has neither and
  // missing.dll does not exist, so both are left out.
  writeFile(program / "noteonly.dll", "x");
  writeVersion(program / "noteonly.dll", "1.0");
  writeFile(program / "plain.dll", "no version");
  builtModule(machine().systemDir(), "svsys.dll");
  builtModule(plat::gdi::printerDriverDirectory(), "svdrv.dll");
  ini("Application", "svinfo.dll", "ALL");
  ini("Application", "svapp.dll", "ALL");
  ini("Application", "longver.dll", "ALL");
  ini("Application", "noteonly.dll", "ALL");
  ini("Application", "plain.dll", "ALL");
  ini("Application", "missing.dll", "ALL");
  // These two rely on the fixture's machine having the system code XP; the second also covers
  // lower case and a list of tokens.
  ini("System", "svsys.dll", "XP");
  ini("Driver", "svdrv.dll", "xp,2k");
  ini("Columns", "Version", "140");

  Shown s = runAboutBox(m_doSvInfo);
  EXPECT_EQ(s.caption, kCaption);
  // Without "Release" the release is the library's image version, the build's project version.
  EXPECT_EQ(s.versionLine, "Sorvana Version 4.0.2.17 (build 4.0.2.17), release 0.01, language U-00");
  EXPECT_FALSE(s.firstNotice.empty());
  EXPECT_FALSE(s.copyInfoVisible);
  ASSERT_EQ(s.columns.size(), 4u);
  EXPECT_EQ(s.columns[0].title, "Module");
  EXPECT_EQ(s.columns[1].width, 140);
  EXPECT_EQ(s.columns[3].title, "Link Date");
  EXPECT_EQ(s.columns[3].width, 100);
  // The rows follow the sections Application, System and Driver and, within each, the order of the
  // INI.
  EXPECT_EQ(names(s), (std::vector<std::string>{"svinfo.dll", "svapp.dll", "longver.dll", "noteonly.dll", "svsys.dll",
                                                "svdrv.dll"}));
  ASSERT_EQ(s.rows.size(), 6u);
  EXPECT_EQ(s.rows[1][1], "4.0.2.3");
  EXPECT_EQ(s.rows[1][2], "0.01");
  // The date depends on the build and on the time zone, so only its form is checked.
  EXPECT_TRUE(std::regex_match(s.rows[1][3], std::regex(R"(\d{1,2}/\d{1,2}/\d{4} \d{1,2}:\d\d [AP]M)")))
      << s.rows[1][3];
  EXPECT_EQ(s.rows[2][1], "No Info");  // a file version of 32 characters is not kept
  EXPECT_EQ(s.rows[3], (std::vector<std::string>{"noteonly.dll", "1.0", "No Info", "No Info"}));
  EXPECT_EQ(s.rows[4][1], "No Info");

  // The INI's release and language code; a library without any version gives the fixed line.
  ini("Version", "Release", "400b07");
  ini("Version", "LangCode", "E-01");
  EXPECT_EQ(runAboutBox(m_doSvInfo).versionLine,
            "Sorvana Version 4.0.2.17 (build 4.0.2.17), release 400b07, language E-01");
}

TEST_F(SvInfoTest, TheFiltersOfEachSystem) {
  const fs::path program = machine().programDir();
  // Every module gets a version, so the filter alone decides whether it is listed.
  for (const char* name : {"nt9x.dll", "all.dll", "empty.dll", "bare.dll", "xp.dll"})
    writeVersion(builtModule(program, name), "1.0");
  // Written as text because WritePrivateProfileString writes "key=value" and could not give the
  // line without '='. "empty.dll=" is expected on no system.
  writeFile(m_ini,
            "[Application]\n"
            "nt9x.dll=9X,NT\n"
            "all.dll=all\n"
            "empty.dll=\n"
            "bare.dll\n"
            "xp.dll= xp \n");
  struct Case {
    const char* windows;
    std::vector<std::string> listed;
  };
  // Windows 98 and NT 4 both match "9X,NT". Windows 2000 has the code 2K, which no filter here
  // names, so only "all" and the bare entry remain.
  for (const Case& c :
       {Case{"98", {"nt9x.dll", "all.dll", "bare.dll"}}, Case{"NT4", {"nt9x.dll", "all.dll", "bare.dll"}},
        Case{"2000", {"all.dll", "bare.dll"}}, Case{"XP", {"all.dll", "bare.dll", "xp.dll"}}}) {
    SCOPED_TRACE(c.windows);
    setWindows(c.windows);
    EXPECT_EQ(names(runAboutBox(m_doSvInfo)), c.listed);
  }
}

TEST_F(SvInfoTest, WithoutAnIniTheBoxHasTheDefaultsAndNoModules) {
  Shown s = runAboutBox(m_doSvInfo);
  // The built library has an image header but no version resource.
  EXPECT_EQ(s.versionLine, "Sorvana Version  (build ), release 0.01, language U-00");
  EXPECT_TRUE(s.rows.empty());
  ASSERT_EQ(s.columns.size(), 4u);
  EXPECT_EQ(s.columns[0].width, 100);
}

// Runs in a child process and holds the box open until the parent sets "done", or for 60 seconds
// at most, so that it ends even if the parent fails. The result is 0 when the box was shown, 2
// when the library did not load and 3 when DoSvInfo returned without showing it.
SV_CHILD(svinfo_holds_box) {
  DoSvInfoFn doSvInfo = loadDoSvInfo();
  if (!doSvInfo)
    return 2;
  // Manual-reset events stay set, so it does not matter whether the signal or the wait comes
  // first.
  plat::Handle open = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset, "svinfo-test-open");
  plat::Handle done = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset, "svinfo-test-done");
  bool shown = false;
  plat::ui::scriptDialog(kCaption, [&](plat::ui::Dialog& d) {
    shown = true;
    plat::setEvent(open);
    plat::waitForSingleObject(done, 60000);
    d.pressEnter();
  });
  doSvInfo();
  return shown ? 0 : 3;
}

TEST_F(SvInfoTest, ASecondBoxIsRefused) {
  // In the same thread, while the box is open (the machine-wide mutex would let its owner in).
  int nested = -1;
  plat::ui::scriptDialog(kCaption, [&](plat::ui::Dialog& d) {
    // Called from inside the open box. The start value -1 shows whether this call returned at all,
    // and the single log record below that it opened no second box.
    nested = m_doSvInfo();
    d.pressEnter();
  });
  EXPECT_EQ(m_doSvInfo(), 1);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(plat::ui::modalLog(), (std::vector<plat::ui::ModalRecord>{{kCaption, 1, true}}));

  // From another process.
  plat::ui::resetModel();
  plat::Handle open = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset, "svinfo-test-open");
  plat::Handle done = plat::createEvent(plat::EventReset::Manual, plat::EventState::Reset, "svinfo-test-done");
  auto child = svtest::ChildProcess::start("svinfo_holds_box");
  // Until the child's box is open, this process could take the mutex itself and show its own box.
  ASSERT_EQ(plat::waitForSingleObject(open, 60000), plat::wait::kObject0);
  EXPECT_NE(plat::FindWindow(nullptr, kCaption), plat::HWND{0});
  EXPECT_EQ(m_doSvInfo(), 1);
  // The log was emptied above, so a record here would mean that this process had shown a box.
  EXPECT_TRUE(plat::ui::modalLog().empty());
  plat::setEvent(done);
  // The child must have ended, and so given up the mutex, before the box can be shown here.
  EXPECT_EQ(child.wait(), 0);

  // Once the other box is closed, this process may show one.
  EXPECT_EQ(runAboutBox(m_doSvInfo).caption, kCaption);
  EXPECT_EQ(plat::ui::modalLog().size(), 1u);
}

}  // namespace
