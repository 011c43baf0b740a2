// Painted windows on the display: a widget per shown window that shows a copy of the window's
// surface, follows its paints and scrolls (moving its own pixels as the model moved the
// surface's), shows its scroll bars, and gives the user's mouse, wheel, key and scroll bar input
// back as the model's window messages. The model paints on the window's thread; here only
// copies of what it painted are shown.
#include "qt_painted.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "qt_common.h"

namespace plat::ui::qt {

namespace {

// Runs fn on the application's thread: at once when called there, else queued to it.
void onGui(std::function<void()> fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app)
    return;
  if (QThread::currentThread() == app->thread())
    fn();
  else
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// The rectangle of a 32-bit surface as an image of the display (0xFFRRGGBB).
QImage copyOf(const gdi::Bitmap& surface, const gdi::Rect& r) {
  const gdi::Rect in = gdi::intersect(r, {0, 0, surface.width(), surface.height()});
  if (in.empty() || surface.bits() != 32)
    return {};
  QImage image(in.width(), in.height(), QImage::Format_RGB32);
  for (int32_t y = 0; y < in.height(); ++y) {
    const uint8_t* from = surface.row(in.top + y) + size_t(in.left) * 4;
    auto* to = reinterpret_cast<uint32_t*>(image.scanLine(y));
    std::memcpy(to, from, size_t(in.width()) * 4);
    for (int32_t x = 0; x < in.width(); ++x)
      to[x] |= 0xFF000000u;
  }
  return image;
}

QRect toQRect(const gdi::Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

Qt::CursorShape cursorShape(HCURSOR cursor) {
  switch (cursor) {
    case kIdcWait:
      return Qt::WaitCursor;
    case kIdcHand:
      return Qt::PointingHandCursor;
    case kIdcSizeNwse:
      return Qt::SizeFDiagCursor;
    case kIdcSizeNesw:
      return Qt::SizeBDiagCursor;
    case kIdcSizeWe:
      return Qt::SizeHorCursor;
    case kIdcSizeNs:
      return Qt::SizeVerCursor;
    case kIdcSizeAll:
      return Qt::SizeAllCursor;
    case 0:
      return Qt::BlankCursor;
    default:
      return Qt::ArrowCursor;
  }
}

// The virtual key of a key of the display; 0 for one the model does not know.
uint32_t virtualKey(int key) {
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    return uint32_t(key);  // the virtual keys of letters and digits are their capitals
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
    return vk::kF1 + uint32_t(key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace:
      return vk::kBack;
    case Qt::Key_Tab:
      return vk::kTab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return vk::kReturn;
    case Qt::Key_Shift:
      return vk::kShift;
    case Qt::Key_Control:
      return vk::kControl;
    case Qt::Key_Alt:
      return vk::kMenu;
    case Qt::Key_Escape:
      return vk::kEscape;
    case Qt::Key_Space:
      return vk::kSpace;
    case Qt::Key_PageUp:
      return vk::kPrior;
    case Qt::Key_PageDown:
      return vk::kNext;
    case Qt::Key_End:
      return vk::kEnd;
    case Qt::Key_Home:
      return vk::kHome;
    case Qt::Key_Left:
      return vk::kLeft;
    case Qt::Key_Up:
      return vk::kUp;
    case Qt::Key_Right:
      return vk::kRight;
    case Qt::Key_Down:
      return vk::kDown;
    case Qt::Key_Delete:
      return vk::kDelete;
    default:
      return 0;
  }
}

// The client area: the copy of the surface, painted where the display asks, and the input.
class SurfaceView : public QWidget {
 public:
  SurfaceView(HWND hwnd, QWidget* parent) : QWidget(parent), m_hwnd(hwnd) {
    // Every pixel is painted from the copy, so that scrolling moves the display's own pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
  }
  HWND hwnd() const { return m_hwnd; }
  QSize imageSize() const { return m_image.size(); }

  // A new surface: the copy starts from all of it.
  void setImage(const QImage& image) {
    m_image = image;
    m_origin = 0;
  }
  // The copy in the order of the client area's rows.
  QImage snapshot() const {
    QImage out(m_image.size(), QImage::Format_RGB32);
    for (int y = 0; y < m_image.height(); ++y)
      std::memcpy(out.scanLine(y), m_image.constScanLine(rowOf(y)), size_t(m_image.width()) * 4);
    return out;
  }

  void scrolled(const QRect& dest, int dx, int dy) {
    // The copy moves as the surface did; the display moves its pixels of the same rectangle.
    const QRect from = dest.translated(-dx, -dy), all(QPoint(0, 0), m_image.size());
    if (!all.contains(dest) || !all.contains(from))
      return;
    const int width = m_image.width(), height = m_image.height();
    const size_t rowBytes = size_t(width) * 4;
    if (dx == 0 && dy != 0 && dest.left() == 0 && dest.width() == width && dest.height() + std::abs(dy) == height) {
      // Whole rows move: the ring of rows turns, and the rows the move uncovers keep their old
      // pixels, as the surface's do.
      const int first = dy < 0 ? height + dy : 0, count = std::abs(dy);
      std::vector<uint8_t> kept(rowBytes * size_t(count));
      for (int i = 0; i < count; ++i)
        std::memcpy(kept.data() + rowBytes * size_t(i), line(first + i), rowBytes);
      m_origin = ((m_origin - dy) % height + height) % height;
      for (int i = 0; i < count; ++i)
        std::memcpy(line(first + i), kept.data() + rowBytes * size_t(i), rowBytes);
    } else {
      const size_t bytes = size_t(dest.width()) * 4;
      auto moveRow = [&](int y) {
        std::memmove(line(y) + size_t(dest.left()) * 4, line(y - dy) + size_t(from.left()) * 4, bytes);
      };
      if (dy > 0)
        for (int y = dest.bottom(); y >= dest.top(); --y)
          moveRow(y);
      else
        for (int y = dest.top(); y <= dest.bottom(); ++y)
          moveRow(y);
    }
    scroll(dx, dy, dest.united(from));
  }

  void painted(const QPoint& at, const QImage& piece) {
    const QRect r = QRect(at, piece.size()).intersected(QRect(QPoint(0, 0), m_image.size()));
    if (piece.isNull() || r.isEmpty())
      return;
    for (int y = r.top(); y <= r.bottom(); ++y)
      std::memcpy(line(y) + size_t(r.left()) * 4, piece.constScanLine(y - at.y()) + size_t(r.left() - at.x()) * 4,
                  size_t(r.width()) * 4);
    update(r);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : event->region())
      for (int y = r.top(); y <= r.bottom();) {
        // The rows of the ring as far as they run on before it wraps.
        const int row = rowOf(y), run = std::min(r.bottom() + 1 - y, m_image.height() - row);
        p.drawImage(QPoint(r.left(), y), m_image, QRect(r.left(), row, r.width(), run));
        y += run;
      }
  }
  void mouseMoveEvent(QMouseEvent* e) override { mouse(wm::kMouseMove, e->position().toPoint()); }
  void mousePressEvent(QMouseEvent* e) override {
    setFocus();
    mouse(buttonMessage(e->button(), true, false), e->position().toPoint());
  }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    mouse(buttonMessage(e->button(), true, true), e->position().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    mouse(buttonMessage(e->button(), false, false), e->position().toPoint());
  }
  void wheelEvent(QWheelEvent* e) override {
    (void)mouseInput(m_hwnd, wm::kMouseWheel, {e->position().toPoint().x(), e->position().toPoint().y()},
                     e->angleDelta().y());  // a window that has gone takes nothing
  }
  void keyPressEvent(QKeyEvent* e) override { key(e, true); }
  void keyReleaseEvent(QKeyEvent* e) override { key(e, false); }

 private:
  static UINT buttonMessage(Qt::MouseButton button, bool down, bool twice) {
    switch (button) {
      case Qt::LeftButton:
        return twice ? mouse::kLButtonDblClk : down ? mouse::kLButtonDown : mouse::kLButtonUp;
      case Qt::RightButton:
        return down ? mouse::kRButtonDown : mouse::kRButtonUp;
      case Qt::MiddleButton:
        return down ? wm::kMButtonDown : wm::kMButtonUp;
      default:
        return 0;
    }
  }
  void mouse(UINT message, QPoint at) {
    if (message == 0)
      return;
    (void)mouseInput(m_hwnd, message, {at.x(), at.y()});  // a window that has gone takes nothing
    setCursor(cursorShape(currentCursor()));
  }
  void key(QKeyEvent* e, bool down) {
    const uint32_t code = virtualKey(e->key());
    const bool alt = (e->modifiers() & Qt::AltModifier) != 0;
    if (down && alt && e->key() == Qt::Key_Space) {
      // Alt+Space: the system menu of the top-level window, at its top-left corner.
      HWND top = m_hwnd;
      while (HWND parent = parentOf(top))
        top = parent;
      const QPoint corner = window()->mapToGlobal(QPoint(0, 0));
      (void)openSystemMenu(top, gdi::Point{corner.x(), corner.y()});  // the command is posted
      return;
    }
    if (code != 0)
      (void)keyInput(down ? (alt ? wm::kSysKeyDown : wm::kKeyDown) : (alt ? wm::kSysKeyUp : wm::kKeyUp),
                     code);  // without a focus window the key goes nowhere, as on the platform
    if (down && !alt)
      for (const QChar c : e->text())
        if (c.unicode() >= 0x20 && c.unicode() < 0x100 && c.unicode() != 0x7F)
          (void)keyInput(wm::kChar, c.unicode());
  }

  // The copy's rows are a ring: client row y is the image's row (origin + y) mod height, so
  // that a scroll of whole rows moves no pixels of the copy.
  int rowOf(int y) const { return (m_origin + y) % std::max(m_image.height(), 1); }
  uint8_t* line(int y) { return m_image.scanLine(rowOf(y)); }

  HWND m_hwnd;
  QImage m_image;
  int m_origin = 0;
};

// A painted window: its surface view and, outside it, the scroll bars that show.
class PaintedWindow : public QWidget {
 public:
  PaintedWindow(HWND hwnd, QWidget* parent) : QWidget(parent), m_view(new SurfaceView(hwnd, this)) {
    for (int which : {bar::kHorz, bar::kVert}) {
      auto* b = new QScrollBar(which == bar::kHorz ? Qt::Horizontal : Qt::Vertical, this);
      b->hide();
      connect(b, &QScrollBar::sliderMoved, this, [hwnd, which](int pos) { (void)userScroll(hwnd, which, pos, false); });
      connect(b, &QScrollBar::sliderReleased, this,
              [hwnd, which, b] { (void)userScroll(hwnd, which, b->value(), true); });
      connect(b, &QScrollBar::actionTriggered, this, [hwnd, which](int action) {
        UINT code = 0;
        switch (action) {
          case QAbstractSlider::SliderSingleStepAdd:
            code = sb::kLineDown;
            break;
          case QAbstractSlider::SliderSingleStepSub:
            code = sb::kLineUp;
            break;
          case QAbstractSlider::SliderPageStepAdd:
            code = sb::kPageDown;
            break;
          case QAbstractSlider::SliderPageStepSub:
            code = sb::kPageUp;
            break;
          default:
            return;  // the thumb's moves come as sliderMoved
        }
        const UINT message = which == bar::kHorz ? wm::kHScroll : wm::kVScroll;
        (void)PostMessage(hwnd, message, code, 0);
        (void)PostMessage(hwnd, message, sb::kEndScroll, 0);
      });
      m_bars[size_t(which)] = b;
    }
  }
  SurfaceView* view() const { return m_view; }
  QScrollBar* scrollBar(int which) const { return m_bars[size_t(which)]; }
  QMenuBar* menu() const { return m_menu; }

  // A top-level window's menu bar, above the client area, as the model has it.
  void followMenuBar(HWND hwnd) {
    const bool has = menuBar(hwnd).has_value();
    if (has && !m_menu) {
      m_menu = makeMenuBarWidget(hwnd, this);
      m_menu->show();
    } else if (has) {
      refreshMenuBarWidget(m_menu);
    } else if (m_menu) {
      m_menu->hide();
      m_menu->deleteLater();  // a title's own handler may be running
      m_menu = nullptr;
    }
    layOut();
  }

  // A new surface: the copy starts from all of it.
  void showSurface(const QImage& image) {
    m_view->setImage(image);
    m_view->resize(image.size());
    layOut();
    m_view->update();
  }

  struct Bars {
    ScrollInfo info[2];
    bool shown[2] = {false, false};
  };
  void setBars(const Bars& bars) {
    for (int which : {bar::kHorz, bar::kVert}) {
      QScrollBar* b = m_bars[size_t(which)];
      const ScrollInfo& i = bars.info[which];
      const QSignalBlocker quiet(b);
      b->setRange(i.min, std::max(i.min, i.max - std::max(int32_t(i.page) - 1, 0)));
      b->setPageStep(std::max<int>(int(i.page), 1));
      if (!b->isSliderDown())
        b->setValue(i.pos);
      b->setVisible(bars.shown[which]);
    }
    layOut();
  }

 private:
  void layOut() {
    const QSize size = m_view->size();
    const int across = m_bars[bar::kVert]->isVisibleTo(this) ? getSystemMetrics(sm::kCxVScroll) : 0;
    const int down = m_bars[bar::kHorz]->isVisibleTo(this) ? getSystemMetrics(sm::kCyHScroll) : 0;
    const int top = m_menu ? m_menu->sizeHint().height() : 0;
    if (m_menu)
      m_menu->setGeometry(0, 0, size.width() + across, top);
    m_view->move(0, top);
    m_bars[bar::kVert]->setGeometry(size.width(), top, across, size.height());
    m_bars[bar::kHorz]->setGeometry(0, top + size.height(), size.width(), down);
    setFixedSize(size.width() + across, top + size.height() + down);
  }

  SurfaceView* m_view;
  QMenuBar* m_menu = nullptr;
  QScrollBar* m_bars[2] = {nullptr, nullptr};
};

// The widgets of the shown windows, on the application's thread only.
class Registry {
 public:
  PaintedWindow* find(HWND hwnd) const {
    auto it = m_windows.find(hwnd);
    return it == m_windows.end() ? nullptr : it->second;
  }
  PaintedWindow* make(HWND hwnd) {
    if (PaintedWindow* w = find(hwnd))
      return w;
    // A child window lies in its parent's client area, where its parent's widget shows one.
    PaintedWindow* parent = find(parentOf(hwnd));
    auto* w = new PaintedWindow(hwnd, parent ? parent->view() : nullptr);
    m_windows[hwnd] = w;
    if (!m_sweep) {
      // Windows end without telling the model's painting: their widgets go with them.
      m_sweep = new QTimer(QCoreApplication::instance());
      QObject::connect(m_sweep, &QTimer::timeout, [this] { sweep(); });
      m_sweep->start(500);
    }
    return w;
  }
  void sweep() {
    for (auto it = m_windows.begin(); it != m_windows.end();)
      if (!IsWindow(it->first)) {
        it->second->hide();
        it->second->deleteLater();
        it = m_windows.erase(it);
      } else {
        ++it;
      }
  }

 private:
  std::map<HWND, PaintedWindow*> m_windows;
  QTimer* m_sweep = nullptr;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Where the window stands: on the screen, or in its parent's client area.
QRect placeOf(HWND hwnd) {
  const gdi::Rect r = windowRect(hwnd).value_or(gdi::Rect{});
  QRect out(r.left, r.top, r.width(), r.height());
  if (HWND parent = parentOf(hwnd))
    if (auto p = windowRect(parent))
      out.translate(-p->left, -p->top);
  return out;
}

PaintedWindow::Bars barsOf(HWND hwnd) {
  PaintedWindow::Bars bars;
  for (int which : {bar::kHorz, bar::kVert}) {
    bars.info[which].mask = sif::kAll;
    (void)getScrollInfo(hwnd, which, &bars.info[which]);  // a window that has gone shows no bars
    bars.shown[which] = scrollBarShown(hwnd, which);
  }
  return bars;
}

// The surface size each window's widget was last given, kept on the windows' threads: the
// widget's copy follows every paint and scroll after it, so only a new surface is copied whole.
struct SentSizes {
  std::mutex lock;
  std::map<HWND, gdi::Size> sizes;
};
SentSizes& sentSizes() {
  static SentSizes s;
  return s;
}

}  // namespace

namespace {

// The stay-on-top hint, given to the window of the display in place (the widget's own flag
// would make the window anew).
void keepOnTop(QWidget* w, bool on) {
  w->winId();  // the window of the display, made now when it is not there yet
  if (QWindow* window = w->windowHandle(); window && window->flags().testFlag(Qt::WindowStaysOnTopHint) != on)
    window->setFlag(Qt::WindowStaysOnTopHint, on);
}

}  // namespace

void paintedWindowShown(HWND hwnd, const gdi::Bitmap& surface, bool visible) {
  bool whole = false;
  if (visible) {
    SentSizes& sent = sentSizes();
    std::lock_guard g(sent.lock);
    std::erase_if(sent.sizes, [](const auto& entry) { return !IsWindow(entry.first); });
    const gdi::Size size{surface.width(), surface.height()};
    auto [it, made] = sent.sizes.try_emplace(hwnd, size);
    whole = made || it->second != size;
    it->second = size;
  }
  const QImage image = whole ? copyOf(surface, {0, 0, surface.width(), surface.height()}) : QImage();
  const QRect place = placeOf(hwnd);
  const QString title = toQt(GetWindowText(hwnd));
  const PaintedWindow::Bars bars = barsOf(hwnd);
  const bool topmost = isTopmost(hwnd);
  onGui([=] {
    PaintedWindow* w = visible ? registry().make(hwnd) : registry().find(hwnd);
    if (!w)
      return;
    if (!visible) {
      w->hide();
      return;
    }
    w->setWindowTitle(title);
    if (!parentOf(hwnd))
      keepOnTop(w, topmost);
    if (!image.isNull())
      w->showSurface(image);
    w->setBars(bars);
    if (!parentOf(hwnd)) {
      w->followMenuBar(hwnd);
      dropMenuBarWindow(hwnd);
    }
    w->move(place.topLeft());
    w->show();
  });
}

bool paintedMenuBarChanged(HWND hwnd) {
  PaintedWindow* w = registry().find(hwnd);
  if (!w || parentOf(hwnd))
    return false;
  w->followMenuBar(hwnd);
  return true;
}

QMenuBar* paintedMenuBar(HWND hwnd) {
  PaintedWindow* w = registry().find(hwnd);
  return w && !parentOf(hwnd) ? w->menu() : nullptr;
}

void surfacePainted(HWND hwnd, const gdi::Bitmap& surface, const gdi::Rect& rect) {
  QImage piece = copyOf(surface, rect);
  if (piece.isNull())
    return;
  const QPoint at(std::max(rect.left, 0), std::max(rect.top, 0));
  onGui([=] {
    if (PaintedWindow* w = registry().find(hwnd))
      w->view()->painted(at, piece);
  });
}

void surfaceScrolled(HWND hwnd, const gdi::Rect& dest, int dx, int dy) {
  onGui([=] {
    if (PaintedWindow* w = registry().find(hwnd))
      w->view()->scrolled(toQRect(dest), dx, dy);
  });
}

void paintedWindowChanged(HWND hwnd) {
  const QString title = toQt(GetWindowText(hwnd));
  const PaintedWindow::Bars bars = barsOf(hwnd);
  const bool topmost = isTopmost(hwnd);
  onGui([=] {
    if (PaintedWindow* w = registry().find(hwnd)) {
      w->setWindowTitle(title);
      w->setBars(bars);
      // Above the display's other windows while the model has it topmost.
      if (!parentOf(hwnd))
        keepOnTop(w, topmost);
    }
  });
}

// ---- for tests ----

std::optional<ShownPainted> shownPaintedWindow(HWND hwnd) {
  PaintedWindow* w = registry().find(hwnd);
  if (!w)
    return std::nullopt;
  ShownPainted out;
  const QSize size = w->view()->size();
  out.clientSize = {size.width(), size.height()};
  if (auto* in = w->parentWidget() ? dynamic_cast<SurfaceView*>(w->parentWidget()) : nullptr)
    out.shownIn = in->hwnd();
  out.at = {w->x(), w->y()};
  out.visible = w->isVisible();
  out.title = w->windowTitle().toLatin1().toStdString();
  out.topmost = w->windowHandle() && w->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
  for (int which : {bar::kHorz, bar::kVert}) {
    QScrollBar* b = w->scrollBar(which);
    out.bars[which] = {b->isVisibleTo(w), b->minimum(), b->maximum(), b->pageStep(), b->value()};
  }
  return out;
}

std::optional<gdi::Bitmap> shownSurface(HWND hwnd) {
  PaintedWindow* w = registry().find(hwnd);
  if (!w)
    return std::nullopt;
  const QImage image = w->view()->snapshot();
  auto made = gdi::Bitmap::create(std::max(image.width(), 1), std::max(image.height(), 1), 24);
  if (!made || image.isNull())
    return std::nullopt;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x)
      made->setValue(x, y, line[x] & 0xFFFFFF);
  }
  return std::move(*made);
}

bool userOpenSystemMenu(HWND hwnd) {
  PaintedWindow* w = registry().find(hwnd);
  if (!w)
    return false;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::AltModifier, QStringLiteral(" "));
  QApplication::sendEvent(w->view(), &press);
  return true;
}

bool userMouse(HWND hwnd, UINT message, gdi::Point at) {
  PaintedWindow* w = registry().find(hwnd);
  if (!w)
    return false;
  QEvent::Type type = QEvent::MouseMove;
  Qt::MouseButton button = Qt::NoButton;
  switch (message) {
    case wm::kMouseMove:
      break;
    case mouse::kLButtonDown:
      type = QEvent::MouseButtonPress;
      button = Qt::LeftButton;
      break;
    case mouse::kLButtonUp:
      type = QEvent::MouseButtonRelease;
      button = Qt::LeftButton;
      break;
    case mouse::kRButtonDown:
      type = QEvent::MouseButtonPress;
      button = Qt::RightButton;
      break;
    case mouse::kRButtonUp:
      type = QEvent::MouseButtonRelease;
      button = Qt::RightButton;
      break;
    default:
      return false;
  }
  const QPointF local(at.x, at.y);
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
  QMouseEvent event(type, local, w->view()->mapToGlobal(local), button, held, Qt::NoModifier);
  QCoreApplication::sendEvent(w->view(), &event);
  return true;
}

bool userDragScrollBar(HWND hwnd, int whichBar, int pos) {
  PaintedWindow* w = registry().find(hwnd);
  if (!w || (whichBar != bar::kHorz && whichBar != bar::kVert))
    return false;
  QScrollBar* b = w->scrollBar(whichBar);
  if (!b->isVisibleTo(w))
    return false;
  b->setSliderDown(true);
  b->setSliderPosition(pos);  // sliderMoved, as a drag gives it
  b->setSliderDown(false);    // sliderReleased
  return true;
}

bool waitShown(HWND hwnd) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    PaintedWindow* w = registry().find(hwnd);
    QWidget* top = w ? w->window() : nullptr;
    if (top && top->windowHandle() && top->windowHandle()->isExposed()) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
      return true;
    }
  }
  return false;
}

bool grabWindow(HWND hwnd, const std::filesystem::path& png) {
  PaintedWindow* w = registry().find(hwnd);
  QWidget* top = w ? w->window() : nullptr;
  QScreen* screen = top && top->windowHandle() ? top->windowHandle()->screen() : nullptr;
  if (!screen)
    return false;
  // The screen's pixels of the client area, as the display shows them.
  const QPoint at = w->view()->mapTo(top, QPoint(0, 0));
  const QPixmap shot = screen->grabWindow(top->winId(), at.x(), at.y(), w->view()->width(), w->view()->height());
  return !shot.isNull() && shot.save(QString::fromStdString(png.string()), "PNG");
}

}  // namespace plat::ui::qt
