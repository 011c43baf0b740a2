// The picdesk program on a machine: started as the fax programs start it (/noedit /delete and a
// page-job file), a second start with another file hands its command line over by DDE and ends,
// the running viewer opens that file once in a window of its own; the page job is deleted when
// its window closes, and the process ends with its last window.
#include <gtest/gtest.h>

#include "picdesk_fixture.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "plat/dde.h"
#include "plat/files.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"
#include "viewer/dib.h"
#include "viewer/page_writer.h"
#include "viewer/plugin_manager.h"
#include "viewer/viewer_frame.h"

namespace fs = std::filesystem;

namespace {

class PicdeskTest : public svtest::PicdeskFixture {
 protected:
  void SetUp() override {
    PicdeskFixture::SetUp();
    startPlugInHost({"IDE_PGJ.apl", "IDE_Sorvana.apl"});
  }
  std::unique_ptr<viewer::Dib> page(uint32_t grey) {
    auto dib = viewer::Dib::Create(120, 90, 24, 0);
    for (int32_t y = 0; y < 90; ++y)
      std::memset(dib->row(y), int(grey), 360);
    return dib;
  }
  // The viewer frames of the machine with the title.
  static std::vector<plat::HWND> frames(const std::string& title) {
    std::vector<plat::HWND> out;
    (void)plat::EnumWindows([&](plat::HWND h) {
      if (plat::GetClassName(h) == viewer::kViewerFrameClass && plat::GetWindowText(h) == title)
        out.push_back(h);
      return true;
    });
    return out;
  }
};

TEST_F(PicdeskTest, ASecondStartHandsItsFileOverAndTheFirstOpensItOnce) {
  const fs::path job = machine().tempDir() / "SVT0001.pgj";
  {
    viewer::PageWriter writer(*m_plugins);
    ASSERT_EQ(writer.Begin(kPgj, job.string().c_str(), nullptr), 0);
    for (int i = 0; i < 2; ++i)
      ASSERT_EQ(writer.WritePage(i, 1, page(0xFF).get(), nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(writer.Finish(nullptr, nullptr), 0);
  }
  const fs::path photos = machine().dataDir() / "photos";
  ASSERT_TRUE(plat::files::createDirectories(photos));
  for (const char* name : {"beach.png", "city.png"})
    ASSERT_EQ(
        viewer::SaveDib(*m_plugins, *page(0x80), kPng, nullptr, (photos / name).string().c_str(), nullptr, nullptr), 0);

  const plat::Handle first = startProgram("picdesk.exe /noedit /delete \"" + job.string() + "\"");
  ASSERT_TRUE(svtest::eventually([&] { return frames("SVT0001 - Sorvana Viewer").size() == 1; }, 60000));
  EXPECT_EQ(plat::waitForSingleObject(first, 0), plat::wait::kTimeout);

  // The second copy hands its line over and ends; the first opens the file in a new window.
  const plat::Handle second = startProgram("picdesk.exe \"" + (photos / "city.png").string() + "\"");
  ASSERT_EQ(plat::waitForSingleObject(second, 60000), plat::wait::kObject0);
  uint32_t code = 1;
  ASSERT_TRUE(plat::GetExitCodeProcess(second, &code));
  EXPECT_EQ(code, 0u);
  ASSERT_TRUE(svtest::eventually([&] { return frames("city - Sorvana Viewer").size() == 1; }, 60000));
  EXPECT_EQ(frames("SVT0001 - Sorvana Viewer").size(), 1u);
  // Its sequence is the folder: the previous image is the other one.
  const plat::HWND city = frames("city - Sorvana Viewer").front();
  ASSERT_TRUE(plat::PostMessage(city, plat::wm::kCommand, 20147, 0));
  ASSERT_TRUE(svtest::eventually([&] { return frames("beach - Sorvana Viewer").size() == 1; }));
  EXPECT_TRUE(frames("city - Sorvana Viewer").empty());

  // Closing the page job's window deletes the file; the process goes on with the other window.
  ASSERT_TRUE(plat::PostMessage(frames("SVT0001 - Sorvana Viewer").front(), plat::wm::kClose, 0, 0));
  ASSERT_TRUE(svtest::eventually([&] { return !fs::exists(job); }, 30000));
  EXPECT_EQ(plat::waitForSingleObject(first, 0), plat::wait::kTimeout);
  // The last window closed, the process ends.
  ASSERT_TRUE(plat::PostMessage(frames("beach - Sorvana Viewer").front(), plat::wm::kClose, 0, 0));
  ASSERT_EQ(plat::waitForSingleObject(first, 60000), plat::wait::kObject0);
  ASSERT_TRUE(plat::GetExitCodeProcess(first, &code));
  EXPECT_EQ(code, 0u);
  // The file of the second start was not deleted: the request belonged to the first line.
  EXPECT_TRUE(fs::exists(photos / "city.png"));
}

TEST_F(PicdeskTest, DdeStringsFromOutsideAreCheckedAndKillEndsTheViewer) {
  const plat::Handle viewer = startProgram("picdesk.exe /dde");
  // The viewer's service answers once it runs; what it refuses is answered 0.
  uint32_t instance = 0;
  namespace dde = plat::dde;
  ASSERT_EQ(dde::DdeInitialize(
                &instance,
                [](uint32_t, uint32_t, dde::HCONV, dde::HSZ, dde::HSZ, dde::HDDEDATA, uintptr_t,
                   uintptr_t) -> dde::HDDEDATA { return 0; },
                dde::APPCMD_CLIENTONLY, 0),
            dde::DMLERR_NO_ERROR);
  const dde::HSZ service = dde::DdeCreateStringHandle(instance, "picdesk", dde::CP_WINANSI);
  const dde::HSZ system = dde::DdeCreateStringHandle(instance, "System", dde::CP_WINANSI);
  const dde::HSZ other = dde::DdeCreateStringHandle(instance, "Other", dde::CP_WINANSI);
  dde::HCONV conv = 0;
  ASSERT_TRUE(
      svtest::eventually([&] { return (conv = dde::DdeConnect(instance, service, system, nullptr)) != 0; }, 60000));
  EXPECT_EQ(dde::DdeConnect(instance, service, other, nullptr), 0u);
  auto execute = [&](const std::string& command) {
    uint32_t result = 0xDEADBEEF;
    (void)dde::DdeClientTransaction(reinterpret_cast<const uint8_t*>(command.data()), uint32_t(command.size() + 1),
                                    conv, 0, 0, dde::XTYP_EXECUTE, 10000, &result);
    return result;
  };
  struct Case {
    std::string command;
    uint32_t answer;
  } cases[] = {
      {"[edit(\"a.png\")]", 0},
      {"[Open(\"a.png\")]", 0},
      {"[open()]", 0},
      {"[open(\"\")]", 0},
      {"no brackets", 0},
      {"[" + std::string(40, 'x') + "(y)]", 0},
      {"[cmd-line(" + std::string(40000, 'a') + ")]", 0},
      {"[CMD-LINE(/dde)]", dde::DDE_FACK},
  };
  for (const Case& c : cases)
    EXPECT_EQ(execute(c.command), c.answer) << c.command.substr(0, 30);
  EXPECT_EQ(plat::waitForSingleObject(viewer, 0), plat::wait::kTimeout);
  EXPECT_EQ(execute("[cmd-line(/kill)]"), dde::DDE_FACK);
  ASSERT_EQ(plat::waitForSingleObject(viewer, 60000), plat::wait::kObject0);
  (void)dde::DdeUninitialize(instance);
}

}  // namespace
