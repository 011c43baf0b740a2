// The viewer's image view on a display: a frame of the test's own with the Pages bar at its left
// and the image view's host window beside it, the Qt front end on an X server of the test's own.
// A 20-page fax page job and a large JPEG are paged through; at each step the render thread
// decodes the page, and the screenshot shows the decoded page's pixels where the view is, the
// host's background around it and the bar's thumbnails, each pixel for pixel as the windows'
// surfaces have them. The screenshots go to build/<preset>/screenshots/.
#include <gtest/gtest.h>

// Before Qt's headers, whose keyword macros clash with the viewer's containers.
#include "viewer/image.h"
#include "viewer/image_host.h"
#include "viewer/image_view.h"
#include "viewer/multi_page_view.h"
#include "viewer/page_writer.h"
#include "viewer/plugin_manager.h"

#include "picdesk_fixture.h"

#include <QImage>
#include <filesystem>
#include <string>

#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/registry.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "plat/window.h"
#include "svtest/dib_picture.h"
#include "svtest/machine_fixture.h"
#include "svtest/shot_pixels.h"
#include "svtest/wait.h"
#include "svtest/xvfb_display.h"

namespace gdi = plat::gdi;
namespace ui = plat::ui;
namespace qt = plat::ui::qt;
using namespace viewer;

namespace {

plat::LRESULT frameProc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
  if (m != plat::wm::kPaint)
    return plat::DefWindowProc(h, m, w, l);
  ui::PaintStruct ps;
  if (ui::beginPaint(h, &ps)) {
    ps.hdc->fillRect(ps.paint, {gdi::bs::kSolid, gdi::rgb(64, 64, 64), 0});
    ui::endPaint(h, &ps);
  }
  return 0;
}

// The viewer's frame as far as the host asks it.
struct DisplayFrame : ImageViewFrame {
  plat::HWND hwnd = 0;
  plat::HWND frameWindow() const override { return hwnd; }
  void ToggleFullScreen() override {}
  void ShowContextMenu(gdi::Point) override {}
  void StartDragOut() override {}
  void RefreshProgressPane() override {}
  bool ZoomToRectArmed() const override { return false; }
  void ZoomToSelection() override {}
  bool HasCaption() const override { return true; }
  bool HasFocus() const override { return false; }
  bool BlankCursor() const override { return false; }
  Image* BackgroundPicture() override { return nullptr; }
  gdi::COLORREF BackgroundColor() const override { return gdi::rgb(64, 64, 64); }
  bool TopDownBitmaps() const override { return false; }
  bool DisableAnimation() const override { return false; }
};

class ImageViewOnADisplay : public svtest::PicdeskDisplayFixture {
 protected:
  void SetUp() override {
    PicdeskDisplayFixture::SetUp();
    startPlugInHost({"IDE_PGJ.apl", "IDE_Sorvana.apl"});
  }

  // Shows the view's current page: decoded by the render thread into the host's size, the view
  // centred, painted and on the display; the screenshot compared with the decoded page, the
  // host's background and the Pages bar (when it shows).
  void showAndCompare(CWndImageView& host, MultiPageView* bar, plat::HWND frame, const std::string& name) {
    SCOPED_TRACE(name);
    ImageView& view = *host.view();
    view.SetFitBox(640, 480);
    ASSERT_TRUE(view.DecodeSome(1, true));
    view.StartRenderThread();
    ASSERT_TRUE(svtest::eventually([&] {
      pump();
      return !view.renderThreadRunning();
    }));
    pump();
    view.CenterInParent();
    for (plat::HWND w : {frame, host.window(), view.window()}) {
      ui::invalidateRect(w, nullptr, true);
      ASSERT_TRUE(ui::updateWindow(w));
    }
    if (bar) {
      bar->SelectItem(view.page());
      ui::invalidateRect(bar->window(), nullptr, true);
      ASSERT_TRUE(ui::updateWindow(bar->window()));
    }
    pump();
    Image& image = *view.image();
    ASSERT_TRUE(image.IsPageReady(view.page()));
    BitmapHandle page = image.GetBitmap(view.page());
    ASSERT_TRUE(page);
    const gdi::Rect viewRect = *ui::windowRect(view.window()), frameRect = *ui::windowRect(frame);
    ASSERT_EQ(viewRect.width(), page->width());
    ASSERT_EQ(viewRect.height(), page->height());
    for (plat::HWND w : {frame, host.window(), view.window()})
      ASSERT_TRUE(qt::waitShown(w));
    if (bar) {
      ASSERT_TRUE(qt::waitShown(bar->window()));
    }
    const std::filesystem::path shotPath = m_shots / (name + ".png");
    ASSERT_TRUE(qt::grabWindow(frame, shotPath));
    const QImage shot(QString::fromStdString(shotPath.string()));
    ASSERT_EQ(shot.size(), QSize(frameRect.width(), frameRect.height()));
    auto at = [&](plat::HWND w) {
      const gdi::Rect r = *ui::windowRect(w);
      return QPoint(r.left - frameRect.left, r.top - frameRect.top);
    };
    const auto surface = ui::windowSurface(view.window());
    ASSERT_TRUE(surface);
    ASSERT_TRUE(qt::writePng(*surface, m_shots / (name + "_model.png")));
    EXPECT_EQ(svtest::pixelsDiffering(shot, *page, at(view.window())), 0);
    EXPECT_EQ(svtest::pixelsDiffering(shot, *surface, at(view.window())), 0);
    // The host's background beside the picture: its colour where the view leaves it.
    const QPoint hostAt = at(host.window());
    EXPECT_EQ(shot.pixel(hostAt.x() + 1, hostAt.y() + 1), qRgb(64, 64, 64));
    if (bar) {
      const auto barSurface = ui::windowSurface(bar->window());
      ASSERT_TRUE(barSurface);
      EXPECT_EQ(svtest::pixelsDiffering(shot, *barSurface, at(bar->window())), 0);
      // The selected item's thumbnail is the page, reduced: not the file's icon.
      EXPECT_NE(bar->page(view.page())->thumbnail, nullptr);
    }
  }
};

}  // namespace

TEST_F(ImageViewOnADisplay, AFaxPageJobAndALargeJpegArePagedThroughAsDecoded) {
  if (!svtest::XvfbDisplay::installed())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the image view is not shown on a display";
  // A 20-page fax: page i has a black bar i * 20 rows down and its number of short marks.
  const std::string fax = (machine().dataDir() / "fax.pgj").string();
  {
    PageWriter writer(*m_plugins);
    ASSERT_EQ(writer.Begin(kPgj, fax.c_str(), nullptr), 0);
    for (int i = 0; i < 20; ++i) {
      auto page = svtest::dibPicture(864, 1100, [i](int32_t x, int32_t y) {
        const bool bar = y >= 40 + i * 20 && y < 52 + i * 20 && x > 60 && x < 800;
        const bool mark = y >= 900 && y < 960 && x >= 80 && x < 80 + i * 30 && x % 30 < 14;
        return bar || mark ? 0u : 0xFFFFFFu;
      });
      ASSERT_EQ(writer.WritePage(i, 1, page.get(), nullptr, nullptr, nullptr), 0) << i;
    }
    ASSERT_EQ(writer.Finish(nullptr, nullptr), 0);
  }
  const std::string jpeg = (machine().dataDir() / "large.jpg").string();
  {
    auto big = svtest::dibPicture(3000, 2000, [](int32_t x, int32_t y) {
      return uint32_t(x * 255 / 3000) << 16 | uint32_t(y * 255 / 2000) << 8 | uint32_t(((x / 100 + y / 100) % 2) * 200);
    });
    IepModule* e = m_plugins->FindEncoderByExtension("jpg", nullptr);
    ASSERT_NE(e, nullptr);
    int32_t index = 0;
    ASSERT_NE(m_plugins->FindEncoderByExtension("jpg", &index), nullptr);
    ASSERT_EQ(SaveDib(*m_plugins, *big, e->formats()[size_t(index)].tag, nullptr, jpeg.c_str(), nullptr, nullptr), 0);
  }

  svtest::XvfbDisplay display(machine().runDir() / "xdg");
  ASSERT_TRUE(display.started()) << "Xvfb did not start";
  ui::setFrontEnd(qt::frontEnd());
  static const bool registered = plat::RegisterClass({0, frameProc, "ImageViewFrame"}) != 0;
  ASSERT_TRUE(registered);
  const plat::HWND frame = plat::CreateWindowEx(0, "ImageViewFrame", "Viewer", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(frame, 0u);
  ASSERT_TRUE(ui::setWindowPos(frame, 20, 20, kPagesBarWidth + 640, 480, ui::swp::kNoZOrder));
  ui::showWindow(frame, ui::sw::kShowNormal);
  {
    DisplayFrame frameHooks;
    frameHooks.hwnd = frame;
    MultiPageView bar;
    ASSERT_TRUE(bar.Create(frame, {20, 20, 20 + kPagesBarWidth, 500}));
    CWndImageView host(frameHooks);
    ASSERT_TRUE(host.Create({20 + kPagesBarWidth, 20, 20 + kPagesBarWidth + 640, 500}));
    ImageView& view = *host.view();
    ASSERT_NE(view.window(), 0u);
    Image faxImage(*m_plugins, fax.c_str());
    ASSERT_EQ(faxImage.CountPages(), 0);
    ASSERT_EQ(faxImage.GetPageCount(), 20);
    bar.Fill(std::make_unique<Image>(*m_plugins, fax.c_str()));
    ASSERT_EQ(bar.count(), 20);
    int32_t chosen = -1;
    bar.onPageChosen = [&](int32_t p) { chosen = p; };
    view.SetImage(&faxImage, 0, 0);
    for (int32_t p = 0; p < 20; ++p) {
      // The page as the frame shows it when its item is clicked; the bar keeps the item in view.
      const gdi::Rect item = bar.ItemRect(p);
      bar.SetTopIndex(std::max(0, p - 2));
      const gdi::Rect shown = bar.ItemRect(p);
      ASSERT_TRUE(qt::userMouse(bar.window(), ui::mouse::kLButtonDown, {shown.left + 10, shown.top + 10}));
      ASSERT_TRUE(qt::userMouse(bar.window(), ui::mouse::kLButtonUp, {shown.left + 10, shown.top + 10}));
      ASSERT_TRUE(svtest::eventually([&] {
        pump();
        return chosen == p;
      })) << "page "
          << p << " item " << item.top;
      view.SetPage(chosen);
      ASSERT_EQ(view.page(), p);
      showAndCompare(host, &bar, frame, "image_view_fax_page_" + std::to_string(p + 1));
    }
    Image jpegImage(*m_plugins, jpeg.c_str());
    bar.Clear();
    view.SetImage(&jpegImage, 0, 0);
    showAndCompare(host, nullptr, frame, "image_view_large_jpeg");
    EXPECT_EQ(jpegImage.GetBitmap(0)->width(), 640);
    view.SetImage(nullptr, 0, 0);
  }
  pump();
  plat::DestroyWindow(frame);
}
