// The viewer's image view on a display: a frame of the test's own with the view as its child,
// the Qt front end on an X server of the test's own. A 20-page fax page job and a large JPEG are
// paged through; at each step the render thread decodes the page, and the screenshot of the view
// is the view's surface and the decoded page's pixels, pixel for pixel. The screenshots go to
// build/<preset>/screenshots/.
#include <gtest/gtest.h>

// Before Qt's headers, whose keyword macros clash with the viewer's containers.
#include "viewer/image.h"
#include "viewer/image_view.h"
#include "viewer/page_writer.h"
#include "viewer/plugin_manager.h"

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
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"
#include "xvfb_display.h"

namespace fs = std::filesystem;
namespace gdi = plat::gdi;
namespace ui = plat::ui;
namespace qt = plat::ui::qt;
using namespace viewer;

namespace {

constexpr PlugInFormatTag kPgj = 0x004A4750;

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

// A 24-bit picture from colour(x, y) as 0xRRGGBB, (0, 0) at the top.
template <class F>
std::unique_ptr<Dib> picture(int32_t w, int32_t h, F colour) {
  auto dib = Dib::Create(w, h, 24, 0);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = dib->row(h - 1 - y);
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t c = colour(x, y);
      row[x * 3] = uint8_t(c);
      row[x * 3 + 1] = uint8_t(c >> 8);
      row[x * 3 + 2] = uint8_t(c >> 16);
    }
  }
  return dib;
}

class ImageViewOnADisplay : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_CURRENT_USER, kPlugInKey), 0u);
    ASSERT_EQ(key.writeString("PIFolder", machine().programDir().string()), 0u);
    m_host = std::make_unique<PlugInManager>();
    m_host->InitHost({"picdesk", "Keldan", "Sorvana Viewer", 1, 1});
    ASSERT_TRUE(m_host->RegisterPlugIn(kAllFamilies, "IDE_PGJ.apl"));
    ASSERT_TRUE(m_host->RegisterPlugIn(kAllFamilies, "IDE_Sorvana.apl"));
    m_shots = fs::path(SORVANA_BIN_DIR).parent_path() / "screenshots";
    ASSERT_TRUE(plat::files::createDirectories(m_shots));
  }
  void TearDown() override {
    ui::setFrontEnd(nullptr);
    m_host.reset();
    MachineFixture::TearDown();
  }
  static void pump() {
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, 1))
      plat::DispatchMessage(&msg);
  }

  // Shows the view's current page: decoded by the render thread into the frame's size, the view
  // centred, painted and on the display; the screenshot compared with the view's surface and the
  // decoded page.
  void showAndCompare(ImageView& view, plat::HWND frame, const std::string& name) {
    SCOPED_TRACE(name);
    view.SetFitBox(640, 480);
    ASSERT_TRUE(view.DecodeSome(1, true));
    view.StartRenderThread();
    ASSERT_TRUE(svtest::eventually([&] {
      pump();
      return !view.renderThreadRunning();
    }));
    pump();
    view.CenterInParent();
    ui::invalidateRect(view.window(), nullptr, false);
    ASSERT_TRUE(ui::updateWindow(view.window()));
    pump();
    Image& image = *view.image();
    ASSERT_TRUE(image.IsPageReady(view.page()));
    BitmapHandle page = image.GetBitmap(view.page());
    ASSERT_TRUE(page);
    const gdi::Rect viewRect = *ui::windowRect(view.window()), frameRect = *ui::windowRect(frame);
    ASSERT_EQ(viewRect.width(), page->width());
    ASSERT_EQ(viewRect.height(), page->height());
    ASSERT_TRUE(qt::waitShown(frame));
    ASSERT_TRUE(qt::waitShown(view.window()));
    const fs::path shotPath = m_shots / (name + ".png");
    ASSERT_TRUE(qt::grabWindow(frame, shotPath));
    const auto surface = ui::windowSurface(view.window());
    ASSERT_TRUE(surface);
    ASSERT_TRUE(qt::writePng(*surface, m_shots / (name + "_model.png")));
    const QImage shot(QString::fromStdString(shotPath.string()));
    ASSERT_EQ(shot.size(), QSize(frameRect.width(), frameRect.height()));
    const QPoint at(viewRect.left - frameRect.left, viewRect.top - frameRect.top);
    int offSurface = 0, offPage = 0;
    for (int32_t y = 0; y < page->height(); ++y)
      for (int32_t x = 0; x < page->width(); ++x) {
        const gdi::COLORREF c = page->colorAt(x, y);
        const QRgb shown = shot.pixel(at.x() + x, at.y() + y);
        offPage += shown != qRgb(gdi::redOf(c), gdi::greenOf(c), gdi::blueOf(c));
        offSurface += surface->colorAt(x, y) != c;
      }
    EXPECT_EQ(offSurface, 0);
    EXPECT_EQ(offPage, 0);
  }

  std::unique_ptr<PlugInManager> m_host;
  fs::path m_shots;
};

}  // namespace

TEST_F(ImageViewOnADisplay, AFaxPageJobAndALargeJpegArePagedThroughAsDecoded) {
  if (!svtest::XvfbDisplay::installed())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the image view is not shown on a display";
  // A 20-page fax: page i has a black bar i * 20 rows down and its number of short marks.
  const std::string fax = (machine().dataDir() / "fax.pgj").string();
  {
    PageWriter writer(*m_host);
    ASSERT_EQ(writer.Begin(kPgj, fax.c_str(), nullptr), 0);
    for (int i = 0; i < 20; ++i) {
      auto page = picture(864, 1100, [i](int32_t x, int32_t y) {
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
    auto big = picture(3000, 2000, [](int32_t x, int32_t y) {
      return uint32_t(x * 255 / 3000) << 16 | uint32_t(y * 255 / 2000) << 8 | uint32_t(((x / 100 + y / 100) % 2) * 200);
    });
    IepModule* e = m_host->FindEncoderByExtension("jpg", nullptr);
    ASSERT_NE(e, nullptr);
    int32_t index = 0;
    ASSERT_NE(m_host->FindEncoderByExtension("jpg", &index), nullptr);
    ASSERT_EQ(SaveDib(*m_host, *big, e->formats()[size_t(index)].tag, nullptr, jpeg.c_str(), nullptr, nullptr), 0);
  }

  svtest::XvfbDisplay display(machine().runDir() / "xdg");
  ASSERT_TRUE(display.started()) << "Xvfb did not start";
  ui::setFrontEnd(qt::frontEnd());
  static const bool registered = plat::RegisterClass({0, frameProc, "ImageViewFrame"}) != 0;
  ASSERT_TRUE(registered);
  const plat::HWND frame = plat::CreateWindowEx(0, "ImageViewFrame", "Viewer", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(frame, 0u);
  ASSERT_TRUE(ui::setWindowPos(frame, 20, 20, 640, 480, ui::swp::kNoZOrder));
  ui::showWindow(frame, ui::sw::kShowNormal);
  {
    ImageView view(frame);
    ASSERT_NE(view.window(), 0u);
    Image faxImage(*m_host, fax.c_str());
    ASSERT_EQ(faxImage.CountPages(), 0);
    ASSERT_EQ(faxImage.GetPageCount(), 20);
    view.SetImage(&faxImage, 0, 0);
    for (int32_t p = 0; p < 20; ++p) {
      view.SetPage(p);
      ASSERT_EQ(view.page(), p);
      showAndCompare(view, frame, "image_view_fax_page_" + std::to_string(p + 1));
    }
    Image jpegImage(*m_host, jpeg.c_str());
    view.SetImage(&jpegImage, 0, 0);
    showAndCompare(view, frame, "image_view_large_jpeg");
    EXPECT_EQ(jpegImage.GetBitmap(0)->width(), 640);
    view.SetImage(nullptr, 0, 0);
  }
  pump();
  plat::DestroyWindow(frame);
}
