// The Pages bar over page-job files: one labelled item per page, thumbnails decoded only when
// their item is drawn, the file's icon for a page that does not decode, the click that asks the
// frame for a page.
#include <gtest/gtest.h>

#include "image_fixture.h"
#include "plat/files.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/window.h"
#include "test_window.h"
#include "viewer/multi_page_view.h"

using namespace viewer;
using namespace viewer_test;

namespace {

class PagesBar : public PlainWindowFixture {
 protected:
  void SetUp() override { SetUpWindow("PagesBarTestFrame", "Frame", 0, 0, 640, 480); }
  void paint(MultiPageView& bar) {
    ui::invalidateRect(bar.window(), nullptr, true);
    ASSERT_TRUE(ui::updateWindow(bar.window()));
  }
};

}  // namespace

TEST_F(PagesBar, ListsOneLabelledItemPerPageAndAClickAsksForThatPage) {
  const std::string path = writePages("three.pgj", 3);
  MultiPageView bar;
  ASSERT_TRUE(bar.Create(m_window, {0, 0, kPagesBarWidth, 480}));
  EXPECT_EQ(plat::GetWindowText(bar.window()), "Pages");
  EXPECT_EQ(plat::GetDlgCtrlID(bar.window()), kPagesBarId);
  bar.Fill(std::make_unique<Image>(*m_host, path.c_str()));
  ASSERT_EQ(bar.count(), 3);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bar.page(i)->label, "Page " + std::to_string(i + 1));
    EXPECT_EQ(bar.page(i)->width, 96);
    EXPECT_EQ(bar.page(i)->fileName, path);
  }
  std::vector<int32_t> chosen;
  bar.onPageChosen = [&](int32_t p) { chosen.push_back(p); };
  const gdi::Rect second = bar.ItemRect(1);
  plat::SendMessage(bar.window(), ui::mouse::kLButtonUp, 0,
                    plat::makeMousePoint((second.left + second.right) / 2, (second.top + second.bottom) / 2));
  EXPECT_EQ(chosen, (std::vector<int32_t>{1}));
  EXPECT_EQ(bar.selected(), 1);
  plat::SendMessage(bar.window(), ui::mouse::kLButtonUp, 0, plat::makeMousePoint(2, 470));  // below the items
  EXPECT_EQ(chosen.size(), 1u);
  bar.Clear();
  EXPECT_EQ(bar.count(), 0);
}

TEST_F(PagesBar, ThumbnailsAreDecodedWhenTheirItemIsFirstDrawnAndSizedIntoTheFrame) {
  const std::string path = writePages("six.pgj", 6, 120, 60);
  MultiPageView bar;
  // A list of 300 - 65 pixels: the first three items show.
  ASSERT_TRUE(bar.Create(m_window, {0, 0, kPagesBarWidth, 300}));
  bar.Fill(std::make_unique<Image>(*m_host, path.c_str()));
  ASSERT_EQ(bar.count(), 6);
  paint(bar);
  for (int32_t i = 0; i < 6; ++i)
    EXPECT_EQ(bar.page(i)->thumbnail != nullptr, i < 3) << i;
  // A 120 x 60 page is drawn at 60 x 30, centred in its 72-pixel frame.
  const gdi::Rect frame = bar.ThumbnailFrame(0), r = bar.ThumbnailRect(0);
  EXPECT_EQ(r.width(), 60);
  EXPECT_EQ(r.height(), 30);
  EXPECT_EQ(r.left - frame.left, 6);
  EXPECT_EQ(r.top - frame.top, 21);
  // The thumbnail's pixels are on the surface: the band of page 0 (rows 10 to 15 of 60) is black.
  auto surface = ui::windowSurface(bar.window());
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->colorAt(r.left + 30, r.top + 6), gdi::rgb(0, 0, 0));
  EXPECT_EQ(surface->colorAt(r.left + 30, r.top + 20), gdi::rgb(255, 255, 255));
  bar.SetTopIndex(3);
  paint(bar);
  for (int32_t i = 3; i < 6; ++i)
    EXPECT_NE(bar.page(i)->thumbnail, nullptr) << i;
  bar.FreeThumbnail(5);  // page numbers count from 1
  bar.FreeThumbnail(7);  // ignored
  EXPECT_NE(bar.page(3)->thumbnail, nullptr);
  EXPECT_EQ(bar.page(4)->thumbnail, nullptr);
  bar.FreeAllThumbnails();  // and drawn again: the visible ones decoded anew
  EXPECT_NE(bar.page(4)->thumbnail, nullptr);
  EXPECT_NE(bar.page(3)->thumbnail, nullptr);
}

TEST_F(PagesBar, ASmallPageIsDrawnAtItsOwnSizeAndAPageThatDoesNotDecodeShowsTheFileIcon) {
  const std::string path = writePages("small.pgj", 2, 30, 30);
  MultiPageView bar;
  ASSERT_TRUE(bar.Create(m_window, {0, 0, kPagesBarWidth, 480}));
  bar.Fill(std::make_unique<Image>(*m_host, path.c_str()));
  paint(bar);
  const gdi::Rect frame = bar.ThumbnailFrame(0), r = bar.ThumbnailRect(0);
  EXPECT_EQ(r, (gdi::Rect{frame.left + 21, frame.top + 21, frame.left + 51, frame.top + 51}));
  // The file goes away: the pages no longer decode and show the icon instead.
  ASSERT_TRUE(plat::files::remove(path).ok());
  bar.FreeAllThumbnails();
  EXPECT_TRUE(bar.page(0)->failed);
  EXPECT_EQ(bar.page(0)->thumbnail, nullptr);
  auto surface = ui::windowSurface(bar.window());
  ASSERT_TRUE(surface);
  const gdi::Point icon{frame.left + (frame.width() - 32) / 2, frame.top + (frame.height() - 32) / 2};
  EXPECT_EQ(surface->colorAt(icon.x + 6, icon.y + 10), gdi::rgb(0, 0, 0));       // the page's outline
  EXPECT_EQ(surface->colorAt(icon.x + 8, icon.y + 8), gdi::rgb(255, 255, 255));  // its paper
  EXPECT_EQ(surface->colorAt(frame.left + 2, frame.top + 2), ui::getSysColor(ui::sys_color::kBtnFace));
}
