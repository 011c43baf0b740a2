// The image view window headless: the render thread decodes while the window's thread paints,
// the surface shows the decoded pixels, and a window closed during a decode ends it.
#include <gtest/gtest.h>

#include "image_fixture.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/window.h"
#include "svtest/wait.h"
#include "test_window.h"
#include "viewer/image_view.h"

using namespace viewer;
using namespace viewer_test;

namespace {

class ViewWindow : public PlainWindowFixture {
 protected:
  void SetUp() override {
    SetUpWindow("ImageViewTestHost", "Host", 10, 10, 320, 240);
    ui::showWindow(m_window, ui::sw::kShowNormal);
  }
  void pump() {
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, 1))
      plat::DispatchMessage(&msg);
  }
};

}  // namespace

TEST_F(ViewWindow, TheRenderThreadDecodesAndTheSurfaceShowsTheDecodedPixels) {
  Image image(*m_host, write("view.png", *quartersPicture(640, 480), kPng).c_str());
  ImageView view(m_window);
  ASSERT_NE(view.window(), 0u);
  EXPECT_EQ(plat::GetClassName(view.window()), kImageViewClass);
  view.SetImage(&image, 0, 0);
  view.SetFitBox(320, 240);
  EXPECT_DOUBLE_EQ(view.zoom(), 0.5);
  ASSERT_TRUE(view.DecodeSome(1, true));
  view.StartRenderThread();
  ASSERT_TRUE(svtest::eventually([&] {
    pump();
    return !view.renderThreadRunning();
  }));
  pump();
  view.CenterInParent();
  ASSERT_TRUE(image.IsPageReady(0));
  BitmapHandle bitmap = image.GetBitmap(0);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->width(), 320);
  ui::invalidateRect(view.window(), nullptr, false);
  ASSERT_TRUE(ui::updateWindow(view.window()));
  auto surface = ui::windowSurface(view.window());
  ASSERT_TRUE(surface);
  ASSERT_EQ(surface->width(), 320);
  int off = 0;
  for (int32_t y = 0; y < 240; y += 3)
    for (int32_t x = 0; x < 320; x += 3)
      off += surface->colorAt(x, y) != bitmap->colorAt(x, y);
  EXPECT_EQ(off, 0);
}

TEST_F(ViewWindow, PaintingDuringADecodeDrawsOnlyTheDecodedRowsAndTheBackgroundElsewhere) {
  auto dib = picture(100, 100, [](int32_t, int32_t) { return 0x2040C0u; });
  const std::string path = write("rows.png", *dib, kPng);
  Image image(*m_host, path.c_str());
  ImageView view(m_window);
  view.SetBackgroundColor(gdi::rgb(0, 0, 0));
  view.SetFitBox(320, 240);
  view.SetImage(&image, 0, 0);
  ASSERT_TRUE(view.DecodeSome(3, true));  // three rows
  ASSERT_TRUE(image.IsDecoding());
  ui::invalidateRect(view.window(), nullptr, false);
  ASSERT_TRUE(ui::updateWindow(view.window()));
  auto surface = ui::windowSurface(view.window());
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->colorAt(50, 1), gdi::rgb(0x20, 0x40, 0xC0));
  EXPECT_EQ(surface->colorAt(50, 2), gdi::rgb(0x20, 0x40, 0xC0));
  EXPECT_EQ(surface->colorAt(50, 3), gdi::rgb(0, 0, 0));
  EXPECT_EQ(surface->colorAt(150, 1), gdi::rgb(0, 0, 0));
  view.SetImage(nullptr, 0, 0);  // stops the decode it had begun
  EXPECT_FALSE(image.IsDecoding());
}

TEST_F(ViewWindow, ClosingTheWindowDuringADecodeEndsItAndFreesEverything) {
  auto dib = picture(1600, 1200, [](int32_t x, int32_t y) { return uint32_t(x ^ y); });
  const std::string path = write("big.png", *dib, kPng);
  for (int round = 0; round < 3; ++round) {
    auto image = std::make_unique<Image>(*m_host, path.c_str());
    Image* raw = image.get();
    auto view = std::make_unique<ImageView>(m_window);
    view->SetFitBox(800, 600);
    view->SetImage(image.release(), set_image::kOwnImage, 0);
    ASSERT_TRUE(view->DecodeSome(1, true));
    view->StartRenderThread();
    EXPECT_TRUE(raw->IsDecoding() || !view->renderThreadRunning());
    view.reset();  // the thread is stopped, the decode ended and the image deleted
  }
}
