// A painted window of an A4 page at 200 dpi (a 1654 x 2339 client area) over a document of two
// such pages (24 bits): each iteration scrolls it by 100 lines (ScrollWindowEx with
// invalidation), lets the window repaint what was uncovered (UpdateWindow: kPaint, BeginPaint,
// StretchDIBits of the document's rows, EndPaint) and the Qt front end show it (its copy's ring
// of rows turned and the new lines pasted, the widget scrolled on the display, the display's
// events run). Beside it, in the same run, a QWidget whose QPainter draws the same document image
// directly at the scroll position on each iteration, on the same (offscreen) platform. Times are
// the wall clock's: Qt's raster engine may hand large images to worker threads. The scroll turns
// back at the document's ends, so every iteration moves 100 lines.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <cstdlib>
#include <memory>

#include "plat/gdi.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "svbench.h"
#include "svtest/machine.h"

namespace {

using namespace plat;
using namespace plat::ui;

constexpr int32_t kWidth = 1654, kHeight = 2339, kLines = 100, kDocumentHeight = 2 * kHeight;

svtest::TemporaryMachine& machine() {
  static svtest::TemporaryMachine m("uipaintbench");
  return m;
}

// The document: bands of text-like strokes on white, every row different.
const gdi::Bitmap& document() {
  static const gdi::Bitmap page = [] {
    gdi::Bitmap b = std::move(gdi::Bitmap::create(kWidth, kDocumentHeight, 24)).value();
    for (int32_t y = 0; y < kDocumentHeight; ++y)
      for (int32_t x = 0; x < kWidth; ++x) {
        const bool ink = (y % 30) < 20 && ((x * 7 + y * 3) % 23) < 6;
        b.setValue(x, y, ink ? 0x102030u + uint32_t(y % 200) : 0xFFFFFFu);
      }
    return b;
  }();
  return page;
}

// Scroll positions that turn back at the ends.
struct Scroller {
  int32_t y = 0, step = kLines;
  int32_t next() {
    if (y + step < 0 || y + step > kDocumentHeight - kHeight)
      step = -step;
    y += step;
    return step;
  }
};

Scroller windowScroll;

LRESULT pageProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m != wm::kPaint)
    return m == wm::kEraseBkgnd ? 1 : DefWindowProc(h, m, w, l);
  PaintStruct ps;
  if (beginPaint(h, &ps)) {
    const gdi::Rect& r = ps.paint;
    ps.hdc->stretchDiBits(r.left, r.top, r.width(), r.height(), r.left, r.top + windowScroll.y, r.width(), r.height(),
                          document(), gdi::rop::kSrcCopy);
    endPaint(h, &ps);
  }
  return 0;
}

void startQt() {
  static const bool started = [] {
    (void)machine();
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto runtime = machine().root() / "xdg";
    std::filesystem::create_directories(runtime);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setFrontEnd(qt::frontEnd());
    return true;
  }();
  (void)started;
}

void BM_ScrollRepaint_Window(benchmark::State& state) {
  startQt();
  static const bool registered = RegisterClass({0, pageProc, "PageBenchWindow"}) != 0;
  const HWND h = registered ? CreateWindowEx(0, "PageBenchWindow", "Page", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr) : 0;
  if (h == 0 || !setWindowPos(h, 0, 0, kWidth, kHeight, swp::kNoZOrder)) {
    state.SkipWithError("no window");
    return;
  }
  windowScroll = {};
  showWindow(h, sw::kShowNormal);
  updateWindow(h);
  qt::waitShown(h);
  for (auto _ : state) {
    const int32_t step = windowScroll.next();
    scrollWindowEx(h, 0, -step, nullptr, nullptr, nullptr, nullptr, sw_scroll::kInvalidate);
    updateWindow(h);
    QApplication::processEvents();
  }
  // What the display holds is the document at the scroll position.
  const auto shown = qt::shownSurface(h);
  if (!shown || shown->colorAt(5, kHeight - 1) != document().colorAt(5, kHeight - 1 + windowScroll.y) ||
      shown->colorAt(kWidth / 2, 0) != document().colorAt(kWidth / 2, windowScroll.y))
    state.SkipWithError("the display does not show the scrolled page");
  DestroyWindow(h);
  QApplication::processEvents();
}

// The reference: QPainter draws the document image at the scroll position on each paint.
class DirectView : public QWidget {
 public:
  DirectView()
      : m_image(document().row(0), kWidth, kDocumentHeight, qsizetype(document().stride()), QImage::Format_BGR888) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFixedSize(kWidth, kHeight);
  }
  Scroller scroll;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.setClipRegion(event->region());
    p.drawImage(QPoint(0, -scroll.y), m_image);
    painted += int64_t(event->region().boundingRect().width()) * event->region().boundingRect().height();
  }

 public:
  int64_t painted = 0;  // pixels the paints covered

 private:
  QImage m_image;
};

void BM_ScrollRepaint_QPainter(benchmark::State& state) {
  startQt();
  auto view = std::make_unique<DirectView>();
  view->show();
  QApplication::processEvents();
  for (auto _ : state) {
    view->scroll.next();
    view->update();
    QApplication::processEvents();
  }
  if (view->painted < int64_t(state.iterations()) * kWidth * kHeight)
    state.SkipWithError("the view was not painted whole on every iteration");
}

}  // namespace

BENCHMARK(BM_ScrollRepaint_Window)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScrollRepaint_QPainter)->Unit(benchmark::kMillisecond)->UseRealTime();
SVBENCH_COMPARE("BM_ScrollRepaint_Window", "BM_ScrollRepaint_QPainter");
