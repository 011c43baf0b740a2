// The layout of the sheets: the content rectangle, the item sizes and places of the four size
// modes with and without kept proportions, the caption lines, the thumbnail grid and where its
// pages break.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../app/tests/viewer_fixture.h"
#include "viewer/print.h"
#include "viewer/progress_dialog.h"

namespace {

using namespace viewer;
namespace gdi = plat::gdi;

class PrintLayoutTest : public viewer_test::ViewerFixture {
 protected:
  // A job over pictures of the sizes, on a printable area of horz x vert at dpi, no captions.
  std::unique_ptr<PrintJob> job(const std::vector<std::pair<int32_t, int32_t>>& sizes, int32_t horz, int32_t vert,
                                int32_t dpi) {
    auto j = std::make_unique<PrintJob>();
    j->plugins = m_plugins.get();
    int n = 0;
    for (auto [w, h] : sizes) {
      const std::string path = (machine().dataDir() / ("p" + std::to_string(n++) + ".png")).string();
      writePicture(path, w, h, 0x808080);
      auto image = std::make_unique<Image>(*m_plugins, path.c_str());
      EXPECT_TRUE(image->LoadInfo());
      j->images.push_back(std::move(image));
    }
    j->takeMetrics();
    j->horzRes = horz, j->vertRes = vert, j->dpiX = j->dpiY = dpi;
    j->printerFont.height = j->lineHeight = MulDiv(8, dpi, 72);
    PrintSettings& s = j->applied;
    s.captionName = s.captionDescription = s.captionInfo = s.captionPath = 0;
    return j;
  }
};

TEST_F(PrintLayoutTest, ContentRectangleLeavesTheMargins) {
  PrintJob j;
  j.horzRes = 4800, j.vertRes = 6000, j.dpiX = j.dpiY = 600;
  PrintSettings s;
  s.leftMargin = s.rightMargin = 1.0f;
  s.topMargin = 0.5f, s.bottomMargin = 0.25f;
  const gdi::Rect r = ContentRect(j, s);
  EXPECT_EQ(r.left, 600);
  EXPECT_EQ(r.width(), 3600);
  EXPECT_EQ(r.top, 300);
  EXPECT_EQ(r.height(), 6000 - 450);
}

TEST_F(PrintLayoutTest, ItemSizesAndPlacesOfTheSingleImageModes) {
  struct Case {
    const char* what;
    uint8_t mode, position, aspect;
    int32_t w, h;
    double scale;
    float margin;
    gdi::Rect expected;
  };
  const Case cases[] = {
      // 2000 x 1000 fitted into 2400 x 3000 keeping its proportions: 2400 x 1200.
      {"fit, top centre", 1, 1, 1, 2000, 1000, 1.0, 0, {0, 0, 2400, 1200}},
      {"fit, centre", 1, 4, 1, 2000, 1000, 1.0, 0, {0, 900, 2400, 2100}},
      {"fit, stretched", 1, 4, 0, 2000, 1000, 1.0, 0, {0, 0, 2400, 3000}},
      // Screen size at 96 dpi on a 300 dpi sheet, half the zoom: 1500 x 750.
      {"default, bottom right", 0, 8, 1, 960, 480, 0.5, 0, {900, 2250, 2400, 3000}},
      {"default, middle left", 0, 3, 1, 960, 480, 0.5, 0, {0, 1125, 1500, 1875}},
      // 2 x 1 inches asked for a square picture: 300 x 300 with the proportions kept.
      {"specified, top left, margins", 2, 0, 1, 100, 100, 1.0, 0.5f, {150, 150, 450, 450}},
      {"specified, bottom centre", 2, 7, 0, 100, 100, 1.0, 0, {900, 2700, 1500, 3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto j = job({{c.w, c.h}}, 2400, 3000, 300);
    j->scale = c.scale;
    PrintSettings& s = j->applied;
    s.sizeMode = c.mode, s.position = c.position, s.keepAspect = c.aspect;
    s.width = 2.0f, s.height = 1.0f;
    s.leftMargin = s.rightMargin = s.topMargin = s.bottomMargin = c.margin;
    LayoutPages(*j);
    ASSERT_EQ(j->pages.size(), 1u);
    ASSERT_EQ(j->pages[0]->items.size(), 1u);
    EXPECT_EQ(j->pages[0]->items[0].rect, c.expected);
  }
}

TEST_F(PrintLayoutTest, CaptionLinesPushTheImageDown) {
  auto j = job({{200, 100}}, 2400, 3000, 300);
  PrintSettings& s = j->applied;
  s.sizeMode = size_mode::kSpecified, s.position = 0, s.keepAspect = 0, s.width = 1, s.height = 1;
  s.captionName = 1;
  s.captionDescription = 1;
  j->describe = [](const std::string&) { return std::string("A red barn"); };
  LayoutPages(*j);
  ASSERT_EQ(j->pages.size(), 1u);
  const PrintItem& item = j->pages[0]->items[0];
  EXPECT_EQ(item.caption1, "p0.png");
  EXPECT_EQ(item.caption2, "A red barn");
  const int32_t line = 33;  // MulDiv(8, 300, 72)
  EXPECT_EQ(item.caption1Rect, (gdi::Rect{0, 0, 2400, line}));
  EXPECT_EQ(item.caption2Rect, (gdi::Rect{0, line, 2400, 2 * line}));
  EXPECT_TRUE(item.caption1Format & gdi::dt::kCenter);
  // Two lines and half a line above the picture.
  EXPECT_EQ(item.rect, (gdi::Rect{0, 2 * line + line / 2, 300, 2 * line + line / 2 + 300}));
}

TEST_F(PrintLayoutTest, ThumbnailGridCellsCaptionsAndPageBreaks) {
  // 1 x 1 inch thumbnails at 300 dpi with names and information: cells 330 x 412, gaps 30; 2400
  // pixels across hold 7 columns, 3000 down hold 7 rows.
  {
    auto j =
        job({{200, 100}, {100, 200}, {50, 50}, {300, 300}, {10, 10}, {10, 10}, {10, 10}, {10, 10}}, 2400, 3000, 300);
    PrintSettings& s = j->applied;
    s.sizeMode = size_mode::kThumbnails, s.position = 1, s.keepAspect = 1;
    s.captionName = s.captionInfo = 1;
    LayoutPages(*j);
    ASSERT_EQ(j->pages.size(), 1u);
    const auto& items = j->pages[0]->items;
    ASSERT_EQ(items.size(), 8u);
    // The grid is centred across: spare = 30 + 2400 - 7 x 330 = 120, moved by 60.
    EXPECT_EQ(items[0].rect, (gdi::Rect{60, 150, 360, 300}));  // 300 x 150 at the bottom of its box
    EXPECT_EQ(items[1].rect, (gdi::Rect{465, 0, 615, 300}));   // 150 x 300 centred across
    EXPECT_EQ(items[2].rect, (gdi::Rect{720, 0, 1020, 300}));  // enlarged to the box
    EXPECT_EQ(items[0].caption1Rect, (gdi::Rect{60, 316, 390, 349}));
    EXPECT_EQ(items[0].caption2Rect, (gdi::Rect{60, 349, 390, 382}));
    EXPECT_EQ(items[0].caption1, "p0.png");
    EXPECT_FALSE(items[0].caption2.empty());
    // The eighth cell starts the second row.
    EXPECT_EQ(items[7].rect.left, 60);
    EXPECT_EQ(items[7].rect.top, 412);
  }
  {
    // Two cells across and one row down: five pictures make three sheets of 2, 2 and 1.
    auto j = job({{10, 10}, {10, 10}, {10, 10}, {10, 10}, {10, 10}}, 700, 412, 300);
    PrintSettings& s = j->applied;
    s.sizeMode = size_mode::kThumbnails, s.position = 0;
    s.captionName = s.captionInfo = 1;
    LayoutPages(*j);
    ASSERT_EQ(j->pages.size(), 3u);
    EXPECT_EQ(j->pages[0]->items.size(), 2u);
    EXPECT_EQ(j->pages[1]->items.size(), 2u);
    EXPECT_EQ(j->pages[2]->items.size(), 1u);
    EXPECT_EQ(j->pages[1]->items[1].rect.left, 330);
  }
}

TEST_F(PrintLayoutTest, PageRangeAndStopFlag) {
  const std::string path = writePageJob(machine().dataDir() / "three.pgj", 3);
  PrintJob j;
  j.plugins = m_plugins.get();
  j.images.push_back(std::make_unique<Image>(*m_plugins, path.c_str()));
  ASSERT_TRUE(j.images[0]->LoadInfo());
  j.takeMetrics();
  j.applied.captionName = j.applied.captionInfo = j.applied.captionDescription = 0;
  j.firstPage = j.lastPage = 2;
  LayoutPages(j);
  ASSERT_EQ(j.pages.size(), 1u);
  EXPECT_EQ(j.pages[0]->items[0].page, 1);
  j.pages.clear();
  j.firstPage = j.lastPage = 0;
  LayoutPages(j);
  EXPECT_EQ(j.pages.size(), 3u);
  j.pages.clear();
  j.stopPagination = true;
  LayoutPages(j);
  EXPECT_TRUE(j.pages.empty());
}

TEST(PrintProfileDevice, SplitsNameDriverAndPort) {
  struct Case {
    std::string value, device, driver, port;
  };
  const Case cases[] = {{"Office,svprint,FILE:", "Office", "svprint", "FILE:"},
                        {"Office,svprint, FILE:", "Office", "svprint", "FILE:"},
                        {",,,", "", "", ","},
                        {"Alone", "Alone", "", ""}};
  for (const Case& c : cases) {
    const ProfileDevice d = SplitProfileDevice(c.value);
    EXPECT_EQ(d.device, c.device) << c.value;
    EXPECT_EQ(d.driver, c.driver) << c.value;
    EXPECT_EQ(d.port, c.port) << c.value;
  }
}

}  // namespace
