// A machine with the viewer's two standard plug-ins registered from its program folder, and
// picture files written through their encoders, for the viewer program's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plat/files.h"
#include "plat/registry.h"
#include "svtest/machine_fixture.h"
#include "svtest/picdesk_plugins.h"
#include "viewer/dib.h"
#include "viewer/page_writer.h"
#include "viewer/plugin_manager.h"

namespace viewer_test {

// Each tag spells its name from the low byte up: 0x50, 0x4E, 0x47 read P, N, G.
inline constexpr ::PlugInFormatTag kPng = 0x00474E50, kPgj = 0x004A4750;

class ViewerFixture : public svtest::MachineFixture {
 protected:
  // The order matters: the machine must exist before its program folder is asked for, and the
  // programs must be installed before the plug-ins are registered from it.
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    m_plugins = svtest::picdeskPlugInHost(machine().programDir());
    ASSERT_NE(m_plugins, nullptr);
    ASSERT_TRUE(m_plugins->RegisterPlugIn(viewer::kAllFamilies, "IDE_PGJ.apl"));
    ASSERT_TRUE(m_plugins->RegisterPlugIn(viewer::kAllFamilies, "IDE_Sorvana.apl"));
  }
  // The plug-in host goes first, because it was made from the program folder of the machine that
  // the base class then takes down.
  void TearDown() override {
    m_plugins.reset();
    MachineFixture::TearDown();
  }
  // A w x h picture of one colour (0xRRGGBB) written in the format of the tag.
  std::string writePicture(const std::filesystem::path& path, int32_t w, int32_t h, uint32_t colour,
                           ::PlugInFormatTag tag = kPng) {
    auto dib = viewer::Dib::Create(w, h, 24, 0);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // At 24 bits a pixel takes three bytes, so x = 2 starts at byte 6 of its row.
        uint8_t* p = dib->row(y) + x * 3;
        // Blue comes first in memory: the colour 0x204060 is stored as 0x60, 0x40, 0x20.
        p[0] = uint8_t(colour), p[1] = uint8_t(colour >> 8), p[2] = uint8_t(colour >> 16);
      }
    (void)plat::files::createDirectories(path.parent_path());
    // A failed save is recorded but does not stop the helper, so the path comes back even then.
    EXPECT_EQ(viewer::SaveDib(*m_plugins, *dib, tag, nullptr, path.string().c_str(), nullptr, nullptr), 0) << path;
    return path.string();
  }
  static void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    // An existing file is replaced. The parent folder must be there already, as only the picture
    // and page-job helpers create it.
    auto f = plat::files::open(path, plat::files::Access::Write, plat::files::Share::None,
                               plat::files::Disposition::CreateAlways);
    ASSERT_TRUE(f && f->writeAll({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}));
  }
  // An n-page page-job file of 1-bit pages.
  std::string writePageJob(const std::filesystem::path& path, int pages, int32_t w = 96, int32_t h = 128) {
    (void)plat::files::createDirectories(path.parent_path());
    viewer::PageWriter writer(*m_plugins);
    EXPECT_EQ(writer.Begin(kPgj, path.string().c_str(), nullptr), 0);
    for (int i = 0; i < pages; ++i) {
      auto dib = viewer::Dib::Create(w, h, 24, 0);
      // Each page is white with one black band six rows high, placed by its index: rows 10 to 15
      // on page 0, rows 30 to 35 on page 2. That makes the pages tell apart.
      for (int32_t y = 0; y < h; ++y)
        std::memset(dib->row(y), y >= 10 + 10 * i && y < 16 + 10 * i ? 0 : 0xFF, size_t(w) * 3);
      EXPECT_EQ(writer.WritePage(i, 1, dib.get(), nullptr, nullptr, nullptr), 0) << i;
    }
    // The job must be finished after its last page and before the path is handed to a test.
    EXPECT_EQ(writer.Finish(nullptr, nullptr), 0);
    return path.string();
  }
  // The PDF files waiting in the machine's spool folder.
  std::vector<std::filesystem::path> spooled() {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    // With the error code given, a spool folder that does not exist yields an empty list and not
    // an exception.
    for (const auto& e : std::filesystem::directory_iterator(machine().windowsDir() / "spool" / "PRINTERS", ec))
      if (e.path().extension() == ".pdf")
        out.push_back(e.path());
    return out;
  }

  std::unique_ptr<viewer::PlugInManager> m_plugins;
};

}  // namespace viewer_test
