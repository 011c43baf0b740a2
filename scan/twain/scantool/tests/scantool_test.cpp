// scantool: the error boxes of its command lines, the access-rule copy, and the test console
// running a command file against the machine's test source: capability requests and the setcap
// forms, a refused request with its codes, and a native transfer through the message loop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/twain.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "scantool.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"
#include "systest.h"

namespace {

namespace fs = std::filesystem;

class Scantool : public svtest::MachineFixture {
 protected:
  std::string readLog(const std::string& windowsPath) {
    std::ifstream f(machine().pathFromWindows(windowsPath));
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

TEST_F(Scantool, CommandLinesWithoutTheConsoleShowTheirErrorBoxes) {
  plat::resetMessageBoxes();
  EXPECT_EQ(scantool::run(""), 0);
  EXPECT_EQ(scantool::run("hello world"), 0);
  const auto boxes = plat::messageBoxLog();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, scantool::kSyntaxText);
  EXPECT_EQ(boxes[1].text, "hello world");
  for (const auto& b : boxes) {
    EXPECT_EQ(b.caption, "Ravelin");
    EXPECT_EQ(b.style, plat::mb::kOk | plat::mb::kIconHand);
  }
}

TEST_F(Scantool, WordsAndCapabilityNames) {
  using scantool::splitWords;
  EXPECT_EQ(splitWords("getcap  x"), (std::vector<std::string>{"getcap", "", "x"}));
  EXPECT_EQ(splitWords("run \"a b.txt\" c"), (std::vector<std::string>{"run", "a b.txt", "c"}));
  EXPECT_EQ(splitWords("run \"open"), (std::vector<std::string>{"run", "open"}));
  for (const char* w : {"ICAP_XRESOLUTION", "icap_xresolution", "0x1118", "0X1118", "4376"})
    EXPECT_EQ(scantool::capabilityId(w), 0x1118) << w;
  EXPECT_EQ(scantool::capabilityId("CAP_CUSTOMBASE"), 0x8000);
  EXPECT_EQ(scantool::capabilityId("0xZZ"), -1);
  EXPECT_EQ(scantool::capabilityId("twelve"), -1);
  scantool::Systest console;
  EXPECT_EQ(console.runLine("//comment"), 0);
  EXPECT_EQ(console.runLine("// a comment"), 0);
  EXPECT_EQ(console.runLine("setcap ICAP_XRESOLUTION enum uint 300"), -1);  // no new prompt after its usage
  ASSERT_EQ(console.lines().size(), 2u);
  EXPECT_EQ(console.lines()[0], "Invalid command, try HELP");
  EXPECT_EQ(console.lines()[1], "       setcap CAPABILITY enum type cur def v0 v1...vn");
  EXPECT_EQ(console.runLine("help"), 0);
  EXPECT_EQ(console.lines().size(), 2u + 2 + 32);
  EXPECT_EQ(console.lines()[4], "  rem             start a comment, NOTE: put a space after the // ");
}

TEST_F(Scantool, SetAclCopiesTheSoftwareKeysRulesOntoTheRavelinTree) {
  ASSERT_TRUE(plat::setCurrentAccount(plat::kAccountAdministrator));
  plat::RegKey k;
  ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Ravelin\\5.5\\Devices"), 0u);
  ASSERT_EQ(k.create(plat::HKEY_LOCAL_MACHINE, "Software"), 0u);
  plat::AccessList rules;
  rules.allow("Everyone", 0x20019);
  rules.allow("Administrator", 0xF003F);
  ASSERT_EQ(plat::RegSetKeyAccessList(k.get(), rules), 0u);
  EXPECT_EQ(scantool::run("/SETACL"), 0);
  for (const char* path :
       {"Software\\Tarvex", "Software\\Tarvex\\Ravelin", "Software\\Tarvex\\Ravelin\\5.5\\Devices"}) {
    SCOPED_TRACE(path);
    plat::RegKey key;
    ASSERT_EQ(key.open(plat::HKEY_LOCAL_MACHINE, path), 0u);
    plat::AccessList got;
    ASSERT_EQ(plat::RegGetKeyAccessList(key.get(), &got), 0u);
    EXPECT_EQ(got, rules);
  }
}

TEST_F(Scantool, ACommandFileRunsTheCapabilityFormsAndANativeTransfer) {
  installPrograms();
  fs::create_directories(plat::twain::sourceFolder());
  fs::create_symlink(fs::path(SORVANA_LIB_DIR) / "svtestsource.ds",
                     fs::path(plat::twain::sourceFolder()) / "svtestsource.ds");
  fs::create_directories(machine().pathFromWindows("C:\\inner.txt").parent_path());
  std::ofstream(machine().pathFromWindows("C:\\inner.txt")) << "getcur ICAP_XRESOLUTION\n";
  std::ofstream(machine().pathFromWindows("C:\\systest.txt")) << "rem the capability forms against the test source\n"
                                                                 "logfile c:/systest.log\n"
                                                                 "loadtwain\n"
                                                                 "opentwain\n"
                                                                 "opensource\n"
                                                                 "getcap ICAP_XRESOLUTION\n"
                                                                 "setcap ICAP_XRESOLUTION float 200\n"
                                                                 "run c:\\inner.txt\n"
                                                                 "setcap ICAP_PIXELTYPE ushort 1\n"
                                                                 "getcap ICAP_XFERMECH\n"
                                                                 "getcap 0x9999\n"
                                                                 "getlayout\n"
                                                                 "setnativexfer\n"
                                                                 "noui\n"
                                                                 "enable\n";
  plat::WndClass wc;
  wc.className = "SystestProbe";
  wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) { return plat::DefWindowProc(h, m, w, l); };
  (void)plat::RegisterClass(wc);
  const plat::HWND window = plat::CreateWindowEx(0, "SystestProbe", "Systest", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_TRUE(window);
  scantool::Systest console(window);
  console.startLog();
  EXPECT_EQ(console.runLine("run c:\\systest.txt"), 0);
  ASSERT_TRUE(console.enabled()) << [&] {
    std::string all;
    for (const auto& l : console.lines())
      all += l + "\n";
    return all + readLog("c:/systest.log");
  }();
  // The source's page comes through the console's message loop.
  ASSERT_TRUE(svtest::eventually([&] {
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove))
      if (!console.processEvent(msg))
        (void)plat::DispatchMessage(&msg);
    return !console.transferred().empty();
  }));
  EXPECT_EQ(console.transferred()[0].bits, 8);
  EXPECT_EQ(console.transferred()[0].width, 1654);  // A4 at 200 dpi
  EXPECT_EQ(console.runLine("disable"), 0);
  EXPECT_EQ(console.runLine("stop"), 0);
  (void)plat::DestroyWindow(window);

  const std::string log = readLog("c:/systest.log");
  for (const char* expected : {
           "ICAP_XRESOLUTION                \t\tRange = (50.000000 to 600.000000) s=1.000000 d=300.000000 "
           "c=300.000000\n",
           "ICAP_XRESOLUTION                \t\tRange = (50.000000 to 600.000000) s=1.000000 d=300.000000 "
           "c=200.000000\n",
           "getcur ICAP_XRESOLUTION\nICAP_XRESOLUTION                TWON_ONEVALUE    TWTY_FIX32 0007 200.0000\n",
           "ICAP_PIXELTYPE                  TWON_ENUMERATION TWTY_UINT16 1 2 [ 0 1 2]\n",
           "ICAP_XFERMECH                   TWON_ENUMERATION TWTY_UINT16 0 0 [ 0 1 2]\n",
           "0x9999                          TWRC_FAILURE/TWCC_BADCAP\n",
           "Layout: Frame: Left = 0.000000, Top = 0.000000, Right = 8.267715",
       })
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\nin\n" << log;
  const auto& lines = console.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Performing native xfer"), lines.end());
}

}  // namespace
