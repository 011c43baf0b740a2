// The viewer's two standard plug-ins registered from the machine's program folder, and pictures
// written through their encoders, for the image pipeline's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plat/registry.h"
#include "svtest/dib_picture.h"
#include "svtest/machine_fixture.h"
#include "svtest/picdesk_plugins.h"
#include "viewer/dib.h"
#include "viewer/image.h"
#include "viewer/page_writer.h"
#include "viewer/plugin_manager.h"

namespace viewer_test {

using viewer::IepModule;

inline constexpr PlugInFormatTag kJpg = 0x0047504A, kPng = 0x00474E50, kPgj = 0x004A4750;

// A 24-bit picture whose pixel (x, y) (from the top) is colour(x, y) as blue, green, red.
template <class F>
std::unique_ptr<viewer::Dib> picture(int32_t w, int32_t h, F colour) {
  return svtest::dibPicture(w, h, colour);
}

// Four quarters: red, green, blue, white (as 0xRRGGBB).
inline uint32_t quarters(int32_t x, int32_t y, int32_t w, int32_t h) {
  static const uint32_t q[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  return q[(y >= h / 2) * 2 + (x >= w / 2)];
}
inline std::unique_ptr<viewer::Dib> quartersPicture(int32_t w, int32_t h) {
  return picture(w, h, [&](int32_t x, int32_t y) { return quarters(x, y, w, h); });
}

class PlugInFixture : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    m_host = svtest::picdeskPlugInHost(machine().programDir());
    ASSERT_NE(m_host, nullptr);
    ASSERT_TRUE(m_host->RegisterPlugIn(pageJobFamilies(), "IDE_PGJ.apl"));
    ASSERT_TRUE(m_host->RegisterPlugIn(viewer::kAllFamilies, "IDE_Sorvana.apl"));
  }
  // The row of the black band (at x = 40, to ten rows) of each page of a file; -1 for a page that
  // cannot be read.
  std::vector<int> pageBands(const std::string& path) {
    viewer::Image image(*m_host, path.c_str());
    std::vector<int> out;
    if (image.CountPages() != 0)
      return out;
    for (int32_t p = 0; p < image.GetPageCount(); ++p) {
      int band = -1;
      if (image.SetCurrentPage(p) == 0 && image.Decode({}))
        for (int32_t y = 0; y < image.GetHeight(p) && band < 0; ++y)
          if (image.GetBitmap(p)->colorAt(40, y) == 0)
            band = (y + 5) / 10 * 10;  // the conversion to one bit may move the band's edge by a row
      out.push_back(band);
      image.Reset(false);
    }
    return out;
  }
  // The families IDE_PGJ is registered for (a test's own page-job encoder takes its place).
  virtual uint32_t pageJobFamilies() const { return viewer::kAllFamilies; }
  PlugInFormatTag tagOf(const char* extension) {
    IepModule* e = m_host->FindEncoderByExtension(extension, nullptr);
    return e && !e->formats().empty() ? [&] {
      int32_t index = 0;
      m_host->FindEncoderByExtension(extension, &index);
      return e->formats()[size_t(index)].tag;
    }() : 0u;
  }
  std::string file(const std::string& name) { return (machine().dataDir() / name).string(); }
  // A picture written through the encoder of the tag.
  std::string write(const std::string& name, const viewer::Dib& dib, PlugInFormatTag tag) {
    const std::string path = file(name);
    EXPECT_EQ(viewer::SaveDib(*m_host, dib, tag, nullptr, path.c_str(), nullptr, nullptr), 0) << name;
    return path;
  }
  // An n-page page-job file of 1-bit pages whose page i has a black band at row 10 + 10 i.
  std::string writePages(const std::string& name, int pages, int32_t w = 96, int32_t h = 128) {
    const std::string path = file(name);
    viewer::PageWriter writer(*m_host);
    EXPECT_EQ(writer.Begin(kPgj, path.c_str(), nullptr), 0);
    for (int i = 0; i < pages; ++i) {
      auto dib = pagePicture(i, w, h);
      EXPECT_EQ(writer.WritePage(i, 1, dib.get(), nullptr, nullptr, nullptr), 0) << i;
    }
    EXPECT_EQ(writer.Finish(nullptr, nullptr), 0);
    return path;
  }
  static std::unique_ptr<viewer::Dib> pagePicture(int i, int32_t w, int32_t h) {
    return picture(w, h, [&](int32_t, int32_t y) { return y >= 10 + 10 * i && y < 16 + 10 * i ? 0u : 0xFFFFFFu; });
  }

  std::unique_ptr<viewer::PlugInManager> m_host;
};

}  // namespace viewer_test
