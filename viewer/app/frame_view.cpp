// The viewer frame's view sequence, zoom and window state (opening, moving, removing, reading
// ahead, fitting, full screen, auto-sizing) and its command states, title and status texts.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bar_font.h"
#include "plat/clock.h"
#include "plat/ui.h"
#include "plat/ui_bars.h"
#include "plat/ui_paint.h"
#include "viewer/data_object.h"
#include "viewer/folder.h"
#include "viewer/shell_util.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_frame.h"
#include "viewer/viewer_process.h"
#include "viewer/window_util.h"

namespace viewer {

namespace ui = plat::ui;
namespace gdi = plat::gdi;

namespace {

// Moves the viewer through its sequence of images and keeps the window, zoom, bars and menus in
// step with the current one. Opening, stepping and removing lead to ShowImageAt, which shows, fits
// and starts decoding a picture, and to moveTo, which updates the neighbours, picks the read-ahead
// and releases other images. The read-ahead waits until the current picture is decoded and then
// advances in IdleStep. The m_options switches, m_lock and m_fullScreen steer the fitting and
// sizing. Changes end with UpdateStatusTexts and RefreshCommandStates, since both read the current
// image, page and zoom.
constexpr int32_t kFrame = 4, kCaption = 18, kMenuHeight = 19;
constexpr uint32_t kWsCaption = 0x00C00000, kWsSysMenu = 0x00080000, kWsThickFrame = 0x00040000;

// Tests the high bit, which means "down"; the low bit holds the toggle state and is ignored.
bool keyHeld(uint32_t key) { return (ui::getKeyState(key) & 0x8000) != 0; }

// Cuts at the last dot: "a.b.jpg" gives "a.b". A name without a dot, or with its last dot in front
// as in ".profile", stays whole.
std::string fileTitle(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

// ---- the sequence ----

bool Viewer::hasImage() const {
  // An image with no width counts as none, the same test RefreshCommandStates uses.
  Image* image = m_seq.PeekImage(m_seq.current());
  return image && image->GetImageWidth(-1) > 0;
}

Image* Viewer::CurrentImage() { return m_seq.ImageAt(m_seq.current()); }

int32_t Viewer::pageCount() const {
  Image* image = m_seq.PeekImage(m_seq.current());
  return image ? image->GetPageCount() : 0;
}

// Without a view the zoom reads as 1.0, so callers that work out a percentage get 100.
double Viewer::zoom() const { return view() ? view()->zoom() : 1.0; }

// Detaches the picture from the view. Callers do this before they remove or renew the image in the
// sequence, so that the view does not go on using it.
void Viewer::dropView() {
  if (VImageView* v = view())
    (void)v->SetImage(nullptr, set_image::kKeepPages, 0);
}

// Ends the read-ahead's decoding before its pointer is dropped. The entries themselves stay;
// callers that want an empty sequence call Clear afterwards, when neither the view nor m_readAhead
// refers to its images.
void Viewer::resetSequence() {
  dropView();
  if (m_readAhead && m_readAhead->IsDecoding())
    (void)m_readAhead->DecodeEnd(true);
  m_readAhead = nullptr;
  m_readAheadWaiting = false;
  m_seq.setCurrent(0);
  m_hasPrevious = m_hasNext = false;
  m_direction = 0;
  m_previous = -1;
}

// Returns whether the chosen picture could be shown. If Collect finds nothing to open, the view is
// already detached, and with Replace the old sequence is gone too.
bool Viewer::ViewerOpenFiles(std::span<const std::string> names, size_t start, Placement placement, uint32_t flags) {
  dropView();
  // A locked zoom carries over to the newly opened pictures.
  if (!m_lock)
    setZoom(1.0);
  if (placement == Placement::Replace) {
    resetSequence();
    m_seq.Clear();
  }
  UpdateStatusTexts();
  RefreshCommandStates();
  UpdateTitle();
  std::vector<SequenceEntry> entries;
  int32_t startPosition = -1;
  if (!m_seq.Collect(names, start, &entries, &startPosition))
    return false;
  std::vector<Image*> removed;
  // Stopped before Place, which may take images out of the sequence.
  if (m_readAhead && m_readAhead->IsDecoding())
    (void)m_readAhead->DecodeEnd(true);
  m_readAhead = nullptr;  // chosen again after the move
  int32_t index = m_seq.Place(std::move(entries), startPosition, placement, flags, &removed);
  if (index < 0)
    index = 0;
  // A new set of files starts out forwards, with no earlier image to keep.
  m_direction = 0;
  m_previous = -1;
  const bool shown = ShowImageAt(index);
  // ShowImageAt has already made this index current, so moveTo does not show it again and just
  // updates neighbours, read-ahead and page count.
  moveTo(index);
  if (shown)
    (void)ui::setFocus(m_hwnd);
  return shown;
}

// Makes the entry current before looking at its image, so an entry that cannot be shown is still
// the current one when this returns false.
bool Viewer::ShowImageAt(int32_t index) {
  m_autoSized = m_beingSized = false;
  m_seq.setCurrent(index);
  Image* image = m_seq.ImageAt(index);
  VImageView* v = view();
  if (!image || !v) {
    dropView();
    return false;
  }
  UpdateTitle();
  UpdateStatusTexts();
  // The exchange clears the request, so one picture takes it and later ones are not marked.
  if (viewerProcess().deleteAfterView.exchange(false))
    m_deleteOnClose = m_seq.entry(index)->path().string();
  int show = ui::sw::kShow;
  // The stored placement is applied once, for the first picture in a normal window; m_placed
  // blocks it afterwards. With auto-sizing the window is asked to stay hidden until AutoSizeWindow
  // has given it its size and shows it.
  if (!m_placed && !m_options.FullScreenMode) {
    const int requested = ui::isZoomed(m_hwnd)       ? ui::sw::kShowMaximized
                          : m_options.AutoSizeWindow ? ui::sw::kHide
                                                     : ui::sw::kShowDefault;
    show = RestoreWindowPlacement(kViewerRegistryRoot, "ViewerWndPos", m_hwnd, requested);
    m_placed = true;
    layout();  // the bars and the view follow the stored size before the picture is fitted
  }
  (void)v->SetImage(image, set_image::kKeepPages, -1);
  v->SetBottomUp(!m_options.TopDownBitmaps);
  // The fit box is set before DecodeSome below, so that the first decoding step already knows the
  // target size.
  if (m_options.ShrinkToFit && !m_lock) {
    const gdi::Size box = AvailableArea(m_options.AutoSizeWindow && !ui::isZoomed(m_hwnd));
    v->SetFitBox(box.cx, box.cy);
  }
  if (ui::isIconic(m_hwnd))
    (void)ui::showWindow(m_hwnd, ui::sw::kRestore);
  // The option may differ from the real state: RemoveCurrent leaves FullScreenMode at 1 after
  // going back to a normal window, and this is where the next picture returns to full screen.
  if (m_fullScreenPending || (m_options.FullScreenMode != 0) != m_fullScreen)
    SetFullScreen(m_options.FullScreenMode != 0);
  m_fullScreenPending = false;
  // With the lock on, the zoom of the previous picture is kept.
  if (!m_lock) {
    if (m_options.ShrinkToFit || m_options.EnlargeToFit)
      ApplyFit();
    else
      setZoom(1.0);
  }
  // A page that is ready or already being decoded is not started again. The render thread is
  // started when DecodeSome returns true.
  if (!image->IsPageReady(-1) && !image->IsDecoding()) {
    if (v->DecodeSome(1, true))
      v->StartRenderThread();
  }
  // A maximised or full-screen window is not auto-sized; the second test on show also covers a
  // placement that was restored as maximised just now.
  if (m_options.AutoSizeWindow && !m_fullScreen && !ui::isZoomed(m_hwnd) && show != ui::sw::kShowMaximized)
    AutoSizeWindow();
  else if (show != ui::sw::kHide)
    (void)ui::showWindow(m_hwnd, show == ui::sw::kShowDefault ? ui::sw::kShowNormal : show);
  v->CenterInParent();
  (void)ui::invalidateRect(m_host->window(), nullptr, true);
  // Runs after the fit because the texts and states contain the zoom.
  UpdateStatusTexts();
  RefreshCommandStates();
  return true;
}

// Brings everything that depends on the position up to date. It may be called with the index that
// is already current, as the opening and removing code does after ShowImageAt.
void Viewer::moveTo(int32_t index) {
  const int32_t old = m_seq.current();
  if (m_seq.entry(index) && index != old)
    (void)ShowImageAt(index);
  // The old image is remembered for the release below just when SSCacheBehind is set. Read old
  // before ShowImageAt, which changes current().
  if (index != old)
    m_previous = m_options.SSCacheBehind ? old : -1;
  // For an empty sequence this is -1, so neither neighbour exists. With 3 entries at index 2 there
  // is a previous image but no next one.
  const int32_t last = int32_t(m_seq.count()) - 1;
  m_hasNext = m_seq.current() < last;
  m_hasPrevious = m_seq.current() > 0;
  chooseReadAhead();
  // Must follow chooseReadAhead: the new read-ahead image is on the list of images to keep, and
  // chosen later it could be released here.
  m_seq.ReleaseAllBut({m_seq.PeekImage(m_seq.current()), m_seq.PeekImage(m_previous), m_readAhead});
  (void)plat::SendMessage(m_hwnd, kFramePageCount, plat::WPARAM(std::max(0, pageCount())), 0);
  RefreshCommandStates();
}

// Any earlier read-ahead is ended first, even if the option is now off or no index is found.
void Viewer::chooseReadAhead() {
  if (m_readAhead && m_readAhead->IsDecoding())
    (void)m_readAhead->DecodeEnd(true);
  m_readAhead = nullptr;
  m_readAheadWaiting = false;
  if (!m_options.SSReadAhead)
    return;
  const int32_t index = ReadAheadIndex(int32_t(m_seq.count()), m_seq.current(), m_direction);
  if (index < 0)
    return;
  m_readAhead = m_seq.ImageAt(index);
  // The flag stays set while the current picture is still decoding; startReadAhead then returns at
  // once and onDecodeEnded tries again.
  m_readAheadWaiting = true;
  startReadAhead();
}

// Starts the waiting decode once the current page is ready. Calling it too early or again does no
// harm, as the flag and the tests below filter such calls.
void Viewer::startReadAhead() {
  Image* current = m_seq.PeekImage(m_seq.current());
  if (!m_readAhead || !m_readAheadWaiting || !current || !current->IsPageReady(-1) || current->IsDecoding())
    return;
  // Nothing is left to do, but the pointer stays so that moveTo keeps the decoded image.
  if (m_readAhead->IsPageReady(-1) || m_readAhead->IsDecoding()) {
    m_readAheadWaiting = false;
    return;
  }
  DecodeRequest r;
  // The picture is decoded for the size it will probably be shown at. Locked, that is the present
  // zoom: 4000 pixels wide at 0.25 gives a limit of 1000. Otherwise ShrinkToFit uses the same area
  // as ShowImageAt, and without either the request keeps its default limits.
  if (m_lock) {
    r.maxWidth = int32_t(std::lround(m_readAhead->GetImageWidth(-1) * zoom()));
    r.maxHeight = int32_t(std::lround(m_readAhead->GetImageHeight(-1) * zoom()));
  } else if (m_options.ShrinkToFit) {
    const gdi::Size box = AvailableArea(m_options.AutoSizeWindow && !ui::isZoomed(m_hwnd));
    r.maxWidth = box.cx;
    r.maxHeight = box.cy;
  }
  const int display = DisplayBitsPerPixel();
  r.bitsPerPixel = display;
  // Dithering depends on the display: 8 and 16 bits have their own option, other depths use 0.
  r.ditherMode = display == 8 ? int32_t(m_options.Dither8) : display == 16 ? int32_t(m_options.Dither16) : 0;
  r.topDown = m_options.TopDownBitmaps != 0;
  // 1.0 leaves the brightness curve unchanged when correction is off.
  r.gamma = m_options.GammaCorrect ? m_options.GammaValue : 1.0;
  r.allPages = m_readAhead->IsAnimated() && !m_options.DisableAnim;
  // Cleared before DecodeBegin, so a read-ahead that fails to start is not tried again.
  m_readAheadWaiting = false;
  if (!m_readAhead->DecodeBegin(r)) {
    m_readAhead = nullptr;  // dropped quietly
    return;
  }
  const int32_t width = m_readAhead->GetImageWidth(-1);
  // A first estimate, which IdleStep then adapts to the measured time.
  m_rowsPerStep = RowsPerIdleStep(width, m_readAhead->GetWidth(-1));
}

// The current picture has finished, which is the condition a waiting read-ahead was held back by.
void Viewer::onDecodeEnded() {
  startReadAhead();
  UpdateStatusTexts();
}

// Returns true while a scroll direction is active or the read-ahead still decodes, and false for a
// hidden window, where no step is taken.
bool Viewer::IdleStep() {
  if (!ui::isWindowVisible(m_hwnd))
    return false;
  // Opposite directions cancel out: left and right together give 0.
  const int dx = int(m_scrollRight) - int(m_scrollLeft), dy = int(m_scrollDown) - int(m_scrollUp);
  if ((dx || dy) && view() && CurrentImage()) {
    const gdi::Size c = view()->clientSize();
    (void)plat::SendMessage(view()->window(), plat::wm::kMouseMove, 0, 0);
    (void)c;
  }
  Image* current = m_seq.PeekImage(m_seq.current());
  // The current picture goes first; the read-ahead gets no step while that one is decoding.
  if (m_readAhead && m_readAhead->IsDecoding() && !(current && current->IsDecoding())) {
    const uint32_t start = plat::Clock::instance().tickCount();
    int32_t count = 0;
    DecodeRect rects[100];
    const bool ok = m_readAhead->DecodeStep(m_rowsPerStep, &count, rects);
    // Unsigned subtraction stays right when the tick counter wraps to 0 between the two readings.
    const uint32_t elapsed = plat::Clock::instance().tickCount() - start;
    // Steers a step towards 90 ms, one row at a time: 16 rows that took 120 ms become 15, 16 rows
    // in 40 ms become 17. At least 1 row remains, so decoding keeps advancing.
    m_rowsPerStep = elapsed > 90 ? std::max(1, m_rowsPerStep - 1) : elapsed < 90 ? m_rowsPerStep + 1 : m_rowsPerStep;
    // A failed step drops the image from read-ahead. A completed one just ends its decoding and
    // keeps the pointer, so moveTo does not release it.
    if (!ok) {
      (void)m_readAhead->DecodeEnd(true);
      m_readAhead = nullptr;
    } else if (m_readAhead->IsDecodeComplete()) {
      (void)m_readAhead->DecodeEnd(true);
    }
    RefreshProgressPane();
  }
  return dx || dy || (m_readAhead && m_readAhead->IsDecoding());
}

// Does nothing on the last entry, nor on an empty sequence, where last is -1.
void Viewer::NextImage() {
  const int32_t last = int32_t(m_seq.count()) - 1;
  if (m_seq.current() >= last)
    return;
  // Direction 1 means backwards. Of 5 images, stepping from index 3 to 4 sets 1, as nothing lies
  // beyond; stepping from 1 to 2 sets 0. It must be set before moveTo, which passes it on to the
  // choice of the read-ahead.
  m_direction = m_seq.current() + 1 == last ? 1 : 0;
  m_exitAfterDelete = false;
  moveTo(m_seq.current() + 1);
}

void Viewer::PreviousImage() {
  if (m_seq.current() <= 0)
    return;
  // The mirror image of NextImage: arriving at index 0 turns the direction forwards again.
  m_direction = m_seq.current() - 1 == 0 ? 0 : 1;
  m_exitAfterDelete = false;
  moveTo(m_seq.current() - 1);
}

void Viewer::FirstImage() {
  if (m_seq.current() <= 0)
    return;
  // From the first entry the way can lead just forwards.
  m_direction = 0;
  m_exitAfterDelete = false;
  moveTo(0);
}

void Viewer::LastImage() {
  const int32_t last = int32_t(m_seq.count()) - 1;
  if (m_seq.current() >= last)
    return;
  // From the last entry the way leads backwards, as in NextImage.
  m_direction = 1;
  m_exitAfterDelete = false;
  moveTo(last);
}

// Showing the same index again fits the new page, starts its decoding and refreshes the texts. The
// old page is released while the view still knows its number.
void Viewer::changePage(int32_t page) {
  Image* image = CurrentImage();
  VImageView* v = view();
  if (!image || !v)
    return;
  image->ReleasePage(v->page());
  v->SetPage(page);
  (void)ShowImageAt(m_seq.current());
  m_pages.SelectItem(page);
}

// Pages count from 0 here. The focus returns to the frame even if the page is out of range or
// already shown.
void Viewer::GoToPage(int32_t page) {
  (void)ui::setFocus(m_hwnd);
  if (view() && page != view()->page() && page >= 0 && page < pageCount())
    changePage(page);
}

// Takes the current entry out and shows a neighbour. When the last one goes, resetWhenEmpty
// decides whether zoom, sequence state and window are reset too.
void Viewer::RemoveCurrent(bool resetWhenEmpty) {
  if (m_seq.empty())
    return;
  dropView();
  Image* leaving = m_seq.PeekImage(m_seq.current());
  if (leaving == m_readAhead) {
    if (m_readAhead && m_readAhead->IsDecoding())
      (void)m_readAhead->DecodeEnd(true);
    m_readAhead = nullptr;
  }
  // Ended whichever entry it belongs to, because the removal changes the neighbours; moveTo
  // chooses a new one below.
  if (m_readAhead && m_readAhead->IsDecoding())
    (void)m_readAhead->DecodeEnd(true);
  m_readAhead = nullptr;
  m_seq.RemoveAt(m_seq.current());
  m_previous = -1;
  int32_t index = m_seq.current();
  // Going backwards, the entry before the gap is next. If current() is 4 after the removal and 4
  // entries remain, the step gives 3; without it the clamp below gives 3 as well.
  if (m_options.RemoveDirectional && m_direction == 1)
    --index;
  // The inner max keeps the upper bound at 0 for an empty sequence; std::clamp must not get a
  // bound below its lower one.
  index = std::clamp(index, 0, std::max(0, int32_t(m_seq.count()) - 1));
  m_seq.setCurrent(index);
  UpdateStatusTexts();
  UpdateTitle();
  if (!m_seq.empty()) {
    (void)ShowImageAt(index);
    moveTo(index);
    return;
  }
  if (resetWhenEmpty) {
    if (!m_lock)
      setZoom(1.0);
    resetSequence();
    // SetFullScreen(false) also sets FullScreenMode to 0, so the option has to be set again after
    // the call.
    if (m_fullScreen) {
      SetFullScreen(false);
      m_options.FullScreenMode = 1;  // the next image returns to full screen
    } else if (!ui::isZoomed(m_hwnd) && m_options.AutoSizeWindow) {
      AutoSizeWindow();
    }
  }
  // Reached just when no image is left; otherwise moveTo reports the page count.
  onPageCount(0);
  RefreshCommandStates();
}

// The view and the read-ahead let go of their images before Clear empties the sequence, and the
// texts and states are worked out after it.
void Viewer::RemoveAll() {
  dropView();
  if (!m_lock)
    setZoom(1.0);
  resetSequence();
  m_seq.Clear();
  UpdateStatusTexts();
  RefreshCommandStates();
  UpdateTitle();
  onPageCount(0);
  if (!ui::isZoomed(m_hwnd) && m_options.AutoSizeWindow)
    AutoSizeWindow();
  else if (m_fullScreen)
    SetFullScreen(false);
}

// Reads the current file anew and keeps its zoom, and its page unless the picture is animated.
// With refit the fit and the automatic window size are applied as well.
void Viewer::Reload(bool refit) {
  VImageView* v = view();
  if (!v || m_seq.empty())
    return;
  // No real progress has this value, so RefreshProgressPane sees a change and repaints the part.
  m_progress = -1;
  const double z = zoom();
  const int32_t page = v->page();
  dropView();
  // Renew replaces the image at this position, so a read-ahead pointer to the old one is given up
  // first.
  if (m_readAhead == m_seq.PeekImage(m_seq.current()))
    m_readAhead = nullptr;
  Image* image = m_seq.Renew(m_seq.current());
  (void)v->SetImage(image, set_image::kKeepPages, image->IsAnimated() ? 0 : page);
  // Restores the zoom taken before the picture was detached.
  setZoom(z);
  if (v->DecodeSome(1, true))
    v->StartRenderThread();
  if (refit) {
    ApplyFit();
    if (m_options.AutoSizeWindow && !ui::isZoomed(m_hwnd))
      AutoSizeWindow();
  }
  // Stops any scrolling that was under way.
  m_scrollUp = m_scrollDown = m_scrollLeft = m_scrollRight = false;
  UpdateStatusTexts();
  RefreshCommandStates();
}

// Shows the frame without a picture. AutoSizeWindow then uses its starting size of 600 by 400,
// limited to the screen.
void Viewer::ShowEmpty() {
  UpdateTitle();
  if (m_options.AutoSizeWindow)
    AutoSizeWindow();
  else
    (void)RestoreWindowPlacement(kViewerRegistryRoot, "ViewerWndPos", m_hwnd, ui::sw::kShowDefault);
  layout();
  if (!ui::isWindowVisible(m_hwnd))
    (void)ui::showWindow(m_hwnd, ui::sw::kShowNormal);
  // Keeps the first picture from applying the stored placement once more in ShowImageAt.
  m_placed = true;
  (void)ui::setFocus(m_hwnd);
}

// ---- zoom ----

void Viewer::setZoom(double z) {
  if (VImageView* v = view()) {
    v->SetZoom(z);
    v->CenterInParent();
  }
}

// The common end of a zoom command. Where the window is not resized, m_autoSized is cleared, which
// lets SetFullScreen save the window's placement.
void Viewer::afterZoom() {
  if (VImageView* v = view())
    (void)ui::invalidateRect(v->window(), nullptr, true);
  UpdateStatusTexts();
  RefreshCommandStates();
  if (m_options.AutoSizeWindow && !m_fullScreen && !ui::isZoomed(m_hwnd))
    AutoSizeWindow();
  else
    m_autoSized = false;
}

// The command state carries the upper zoom limit, so the keyboard or wheel cannot pass it either.
void Viewer::ZoomIn() {
  if (!StateOf(cmd::kZoomIn).enabled || !CurrentImage())
    return;
  setZoom(ZoomInFrom(zoom()));
  afterZoom();
}

void Viewer::ZoomOut() {
  if (!StateOf(cmd::kZoomOut).enabled || !CurrentImage())
    return;
  setZoom(ZoomOutFrom(zoom()));
  afterZoom();
}

// Full size and whole-image fit also let the window adapt through afterZoom; fitting to width or
// height changes the zoom and leaves the window size alone.
void Viewer::SetFitMode(FitMode mode) {
  m_fit = mode;
  if (mode == FitMode::FullSize) {
    setZoom(1.0);
    afterZoom();
    return;
  }
  ApplyFit();
  if (mode == FitMode::FitImage)
    afterZoom();
}

// Does not look at m_lock; callers that must respect the lock test it first.
void Viewer::ApplyFit() {
  Image* image = CurrentImage();
  if (!image || !view())
    return;
  const int32_t w = image->GetImageWidth(-1), h = image->GetImageHeight(-1);
  // The sizes go into the fit calculation, so an image without extent is left out.
  if (w <= 0 || h <= 0)
    return;
  // While m_beingSized is set, the picture is fitted to the host window as it is, not to the
  // largest size auto-sizing could give it.
  const gdi::Size area = AvailableArea(m_options.AutoSizeWindow && !ui::isZoomed(m_hwnd) && !m_beingSized);
  setZoom(FitZoom(m_fit, area.cx, area.cy, w, h, zoom(), m_options.ShrinkToFit != 0, m_options.EnlargeToFit != 0,
                  viewerProcess().windowsNt));
  UpdateStatusTexts();
  RefreshCommandStates();
}

void Viewer::ToggleLock() {
  m_lock = !m_lock;
  // The size limits of a read-ahead depend on the lock, so a result decoded under the other
  // setting is reset.
  if (m_readAhead && !m_readAhead->IsDecoding())
    m_readAhead->Reset(false);
  UpdateStatusTexts();
  RefreshCommandStates();
}

// ---- window state ----

gdi::Size Viewer::AvailableArea(bool forAutoSize) const {
  const ui::Screen screen = ui::screen();
  if (m_fullScreen)
    return {screen.width, screen.height};
  if (forAutoSize) {
    // The largest picture area an auto-sized window could offer. On a 1920 by 1080 screen the
    // height is 1080 - 20 - 18 = 1042, or 1023 with the menu, before toolbar and status bar are
    // taken off; the width is 1900.
    int32_t h = screen.height - 5 * kFrame - kCaption;
    if (m_options.ViewerMenu)
      h -= kMenuHeight;
    if (m_toolbarShown)
      h -= int32_t(plat::SendMessage(m_rebar, ui::rb::kGetBarHeight, 0, 0)) + 1;
    if (m_statusShown)
      h -= ui::kStatusBarHeight + 1;
    return {screen.width - 5 * kFrame, h};
  }
  // Otherwise the host window's present size counts, or 0 by 0 while there is none.
  const auto r = m_host ? ui::windowRect(m_host->window()) : std::nullopt;
  return r ? gdi::Size{r->width(), r->height()} : gdi::Size{0, 0};
}

// Sizes the window to the zoomed picture, keeps it on the screen and shows it without activating
// it. Full screen and the maximised state are left first.
void Viewer::AutoSizeWindow() {
  m_autoSized = true;
  if (m_fullScreen)
    SetFullScreen(false);
  if (ui::isZoomed(m_hwnd))
    (void)ui::showWindow(m_hwnd, ui::sw::kRestore);
  const ui::Screen screen = ui::screen();
  const gdi::Rect work{0, 0, screen.width, screen.height};
  const gdi::Rect now = ui::windowRect(m_hwnd).value_or(gdi::Rect{});
  // The window's present corner and the middle of the screen are fallbacks; a readable stored
  // placement replaces both.
  gdi::Point anchor{now.left, now.top};
  gdi::Point centre{work.width() / 2, work.height() / 2};
  plat::RegKey key;
  if (key.open(plat::HKEY_CURRENT_USER, kViewerRegistryRoot) == 0)
    if (auto bytes = key.readBinary("ViewerWndPos"))
      if (auto placement = ui::WindowPlacement::fromBytes(*bytes)) {
        anchor = {placement->normal.left, placement->normal.top};
        centre = {(placement->normal.left + placement->normal.right) / 2,
                  (placement->normal.top + placement->normal.bottom) / 2};
      }
  // Without toolbar, status bar and menu the window may shrink to the picture; with any of them it
  // stays at least 600 by 400.
  const bool bare = !m_toolbarShown && !m_statusShown && !m_options.ViewerMenu;
  const int32_t minW = bare ? 0 : 600, minH = bare ? 0 : 400;
  int32_t w = 600, h = 400;
  const int32_t bars = (m_toolbarShown ? int32_t(plat::SendMessage(m_rebar, ui::rb::kGetBarHeight, 0, 0)) : 0) +
                       (m_statusShown ? ui::kStatusBarHeight : 0);
  if (Image* image = m_seq.PeekImage(m_seq.current()); image && image->GetImageWidth(-1) > 0) {
    const double z = zoom();
    // A 1000 by 500 picture at zoom 1, without bars or menu, gives w = 1000 + 4 + 8 = 1012 and h =
    // 500 + 4 + 8 + 18 = 530. The minimum size may then raise both.
    w = std::min<int32_t>(32000, int32_t(std::lround(image->GetImageWidth(-1) * z)) + kFrame);
    const int64_t height = std::lround(image->GetImageHeight(-1) * z) + kFrame + bars;
    h = height > 32000 ? 32000 : int32_t(height);
    // The frame's own edges, caption and menu (AdjustWindowRect).
    w += 2 * kFrame;
    h += 2 * kFrame + kCaption + (m_options.ViewerMenu ? kMenuHeight : 0);
  }
  // The screen limit is applied last, so it wins over the minimum size on a small screen.
  w = std::min(work.width(), std::max(w, minW));
  h = std::min(work.height(), std::max(h, minH));
  gdi::Point at = m_options.AutoCenterWindow ? gdi::Point{centre.x - w / 2, centre.y - h / 2} : anchor;
  // The window is no wider than the screen here, so the right limit cannot fall below the left
  // one: on 1920 pixels a width of 1012 allows x from 0 to 908.
  at.x = std::max(work.left, std::min(at.x, work.right - w));
  at.y = std::max(work.top, std::min(at.y, work.bottom - h));
  (void)ui::setWindowPos(m_hwnd, at.x, at.y, w, h, ui::swp::kNoZOrder | ui::swp::kNoActivate);
  (void)ui::showWindow(m_hwnd, ui::sw::kShowNa);
  layout();
}

void Viewer::SetFullScreen(bool on) {
  m_options.FullScreenMode = on ? 1 : 0;
  const ui::Screen screen = ui::screen();
  // Saved on entry, while the window still has its normal frame. An auto-sized window is not
  // saved, because its size is worked out again on return.
  if (!m_fullScreen && m_placed && (ui::isZoomed(m_hwnd) || !m_options.AutoSizeWindow || !m_autoSized))
    m_savedPlacement = ui::getWindowPlacement(m_hwnd);
  // The same three style bits are taken off on entry and put back on return; the other bits stay
  // untouched.
  const uint32_t style = ui::windowStyle(m_hwnd), frameBits = kWsCaption | kWsSysMenu | kWsThickFrame;
  (void)ui::setWindowStyle(m_hwnd, on ? style & ~frameBits : style | frameBits);
  // Set before the bars are shown and before AutoSizeWindow below, which would otherwise see full
  // screen and call back into this method.
  m_fullScreen = on;
  // The window reaches 2 pixels past the screen on every side: 1920 by 1080 becomes 1924 by 1084
  // at -2, -2.
  if (on) {
    (void)ui::setMenuBar(m_hwnd, ui::Menu());
    showBars();
    (void)ui::showWindow(m_hwnd, ui::sw::kShowMaximized);
    (void)ui::setWindowPos(m_hwnd, -2, -2, screen.width + 4, screen.height + 4, ui::swp::kNoZOrder);
  } else {
    // The saved placement comes first, then auto-sizing, then the placement in the registry. It is
    // used once and reset, so a later return cannot pick up an outdated one.
    if (m_savedPlacement) {
      (void)ui::setWindowPlacement(m_hwnd, *m_savedPlacement);
      m_savedPlacement.reset();
    } else if (m_options.AutoSizeWindow) {
      AutoSizeWindow();
    } else {
      (void)RestoreWindowPlacement(kViewerRegistryRoot, "ViewerWndPos", m_hwnd, ui::sw::kShowDefault);
    }
    m_placed = true;
    if (m_options.ViewerMenu)
      (void)ui::setMenuBar(m_hwnd, m_menu);
    showBars();
  }
  layout();
}

void Viewer::ToggleFullScreen() {
  // Makes ApplyFit measure the host window in its new state; without it an auto-sizing window
  // would be fitted to the largest possible area.
  m_beingSized = true;
  SetFullScreen(!m_fullScreen);
  if (!m_lock && (m_options.ShrinkToFit || m_options.EnlargeToFit))
    ApplyFit();
  m_beingSized = false;
}

bool Viewer::HasFocus() const { return ui::getFocus() == m_hwnd; }

// ---- states, title, status ----

CommandState Viewer::StateOf(int command) const {
  // A command without a recorded state gets a default CommandState and is not added to the table.
  auto it = m_states.find(command);
  return it == m_states.end() ? CommandState{} : it->second;
}

// Works out the command states from the image, page, zoom and options, then passes them to the
// toolbar and menus. It has to run after any change to these, since ZoomIn and ZoomOut rely on the
// stored states.
void Viewer::RefreshCommandStates() {
  Image* image = m_seq.PeekImage(m_seq.current());
  const bool img = image && image->GetImageWidth(-1) > 0;
  const bool animated = img && image->IsAnimated();
  const int32_t pages = img ? image->GetPageCount() : 0, page = view() ? view()->page() : 0;
  const int32_t count = int32_t(m_seq.count()), current = m_seq.current();
  // Rounded before the limits are tested: a zoom of 0.054 counts as 5 percent, so zooming out is
  // disabled.
  const int32_t percent = int32_t(std::lround(zoom() * 100));
  const bool nt = viewerProcess().windowsNt;
  // Leaves the hidden flag alone; that is set separately for the two page commands below.
  auto set = [&](int id, bool enabled, bool checked = false) {
    CommandState& s = m_states[id];
    s.enabled = enabled;
    s.checked = checked;
  };
  set(cmd::kPrint, img && !m_options.DisablePrint);
  set(cmd::kPrintThumbnails, img && !m_options.DisablePrint);
  set(cmd::kDelete, count > 0);
  set(cmd::kNextFile, current < count - 1);
  set(cmd::kPrevFile, current > 0);
  set(cmd::kFirstFile, count >= 2);
  set(cmd::kLastFile, count >= 2);
  set(cmd::kNextPage, img && !animated && page + 1 < pages);
  set(cmd::kPrevPage, img && !animated && page > 0);
  set(cmd::kFirstPage, img && !animated && pages > 1);
  set(cmd::kLastPage, img && !animated && pages > 1);
  set(cmd::kZoomIn, img && percent < (nt ? 5000 : 1000));
  set(cmd::kZoomOut, img && percent > 5);
  set(cmd::kFullSize, img, m_fit == FitMode::FullSize);
  set(cmd::kFitImage, img, m_fit == FitMode::FitImage);
  set(cmd::kFitWidth, img, m_fit == FitMode::FitWidth);
  set(cmd::kFitHeight, img, m_fit == FitMode::FitHeight);
  set(cmd::kLock, img, m_lock);
  for (int id : {cmd::kReload, cmd::kCopy, cmd::kSaveAs})
    set(id, img);
  for (int id : {cmd::kWallpaper, cmd::kWallpaperCentred, cmd::kWallpaperTiled})
    set(id, img && !m_options.DisableWallpaper);
  for (int id : {cmd::kClose, cmd::kCloseAll, cmd::kProperties})
    set(id, count > 0);
  set(cmd::kOptions, !m_options.DisableOptions);
  set(cmd::kEdit, img && !m_options.NoEdit);
  {
    // Rotation needs a page that has a bitmap and is not marked as vector.
    const ImagePage* p = img ? image->GetPage(page) : nullptr;
    set(cmd::kRotate, p && p->bitmap && !(p->flags & page_flag::kVector));
  }
  set(cmd::kStatusBar, true, m_options.ViewerStatBar != 0);
  set(cmd::kToolbar, true, m_options.ViewerToolBar != 0);
  set(cmd::kShrinkToFit, true, m_options.ShrinkToFit != 0);
  set(cmd::kEnlargeToFit, true, m_options.EnlargeToFit != 0);
  for (int id : {cmd::kContents, cmd::kAbout, cmd::kOpen, cmd::kExit})
    set(id, true);
  // An animation's frames are not pages to step through, so its page buttons are hidden like those
  // of a single-page image.
  m_states[cmd::kNextPage].hidden = m_states[cmd::kPrevPage].hidden = !(pages > 1 && !animated);

  const plat::HWND tb = m_toolbar.hwnd();
  for (const auto& [id, s] : m_states) {
    (void)plat::SendMessage(tb, ui::tb::kEnableButton, plat::WPARAM(id), s.enabled);
    (void)plat::SendMessage(tb, ui::tb::kCheckButton, plat::WPARAM(id), s.checked);
    (void)plat::SendMessage(tb, ui::tb::kHideButton, plat::WPARAM(id), s.hidden);
  }
  // Used for two menus: m_menu, which SetFullScreen attaches again on return, and the one now in
  // the menu bar.
  auto apply = [&](ui::Menu& menu) {
    for (const auto& [id, s] : m_states) {
      (void)menu.enable(id, s.enabled);
      (void)menu.check(id, s.checked);
    }
  };
  apply(m_menu);
  (void)ui::editMenuBar(m_hwnd, apply);  // false while the menu bar is hidden
}

void Viewer::UpdateTitle() {
  const SequenceEntry* e = m_seq.entry(m_seq.current());
  const std::string& caption = viewerProcess().caption;
  if (!e) {
    (void)plat::SetWindowText(m_hwnd, caption);
    return;
  }
  // "beach.jpg" gives "beach - " and the caption, or its full path in front when that option is
  // on.
  const std::string name = m_options.ViewerShowFullPath ? e->path().string() : fileTitle(e->name);
  (void)plat::SetWindowText(m_hwnd, name + " - " + caption);
}

std::vector<std::string> Viewer::StatusTexts() const { return m_statusTexts; }

// Builds the texts in their fixed order, from position to description, and sends them to the
// status bar. The size part is optional, so the progress part is found by counting from the end.
void Viewer::UpdateStatusTexts() {
  std::vector<std::string> parts;
  const SequenceEntry* e = m_seq.entry(m_seq.current());
  Image* image = m_seq.PeekImage(m_seq.current());
  char buffer[300];
  std::string position;
  if (e) {
    // The index counts from 0, the display from 1: index 2 of 12 shows "3/12".
    std::snprintf(buffer, sizeof buffer, "%d/%d", m_seq.current() + 1, int(m_seq.count()));
    position = buffer;
    const int32_t pages = image && image->GetImageWidth(-1) > 0 ? image->GetPageCount() : 0;
    if (image && image->IsAnimated()) {
      std::snprintf(buffer, sizeof buffer, text(ids::kFrames).c_str(), pages);
      position += buffer;
    } else if (pages > 1) {
      std::snprintf(buffer, sizeof buffer, text(ids::kPageOf).c_str(), (view() ? view()->page() : 0) + 1, pages);
      position += buffer;
    }
  }
  parts.push_back(position);
  // Holding P shows the full path for as long as the texts are built with the key down.
  parts.push_back(!e ? "" : m_options.ViewerShowFullPath || keyHeld('P') ? e->path().string() : fileTitle(e->name));
  if (m_options.ViewerShowSize) {
    std::string size;
    if (e) {
      int64_t modified = 0;
      uint64_t bytes = 0;
      if (FileTimeAndSize(e->path().string(), &modified, &bytes))
        size = FormatSize(bytes);
    }
    parts.push_back(size);
  }
  std::string info;
  if (image) {
    // A failed read shows its error in place of the image's description.
    if (image->status() != 0)
      info = image->GetErrorText(kPicdeskResources);
    else if (image->GetImageWidth(-1) > 0)
      info = FormatImageDescription(m_plugins, nullptr, image->GetFormatTag(), image->GetImageWidth(-1),
                                    image->GetImageHeight(-1), image->GetImageBitsPerPixel(-1), 0, false, false);
  }
  parts.push_back(info);
  std::string z;
  if (e) {
    // A star marks a locked zoom: 0.5 gives "*50%" locked and "50%" otherwise.
    std::snprintf(buffer, sizeof buffer, "%s%d%%", m_lock ? "*" : "", int(std::lround(zoom() * 100)));
    z = buffer;
  }
  parts.push_back(z);
  parts.push_back("");  // the progress part, drawn by the frame
  parts.push_back("");  // the file's description
  m_statusTexts = parts;

  std::vector<int32_t> edges;
  int32_t right = 0;
  // The edges are running sums: texts 30 and 50 wide end at 40 and 100. The progress part is
  // painted by the frame and has no text here, so a sample text gives its width. The last part
  // gets -1 and reaches to the right border.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const bool progress = i + 2 == parts.size();
    right += (progress ? barTextWidth("Loaded in 99.9 s") : barTextWidth(parts[i])) + 10;
    edges.push_back(right);
  }
  edges.push_back(-1);
  (void)plat::SendMessage(m_status, ui::status::kSetParts, edges.size(), plat::LPARAM(edges.data()));
  for (size_t i = 0; i < parts.size(); ++i) {
    // An owner-drawn part carries the progress number instead of a string; onDrawItem receives it
    // as itemData.
    if (i + 2 == parts.size())
      (void)plat::SendMessage(m_status, ui::status::kSetText, i | ui::status::kOwnerDraw,
                              plat::LPARAM(uintptr_t(m_progress)));
    else
      (void)plat::SendMessage(m_status, ui::status::kSetText, i, plat::LPARAM(parts[i].c_str()));
  }
}

// Repaints the progress part alone, without rebuilding the other texts. A picture that is not
// decoding counts as 0; holding Shift forces the repaint.
void Viewer::RefreshProgressPane() {
  Image* image = m_seq.PeekImage(m_seq.current());
  const int32_t progress = image && image->IsDecoding() ? image->GetDecodeProgress() : 0;
  if (progress == m_progress && !keyHeld(ui::vk::kShift))
    return;  // the part shows this already: a read-ahead step does not repaint it
  m_progress = progress;
  // The progress part is the last but one, as UpdateStatusTexts lays it out.
  const size_t part = m_statusTexts.size() >= 2 ? m_statusTexts.size() - 2 : 0;
  (void)plat::SendMessage(m_status, ui::status::kSetText, part | ui::status::kOwnerDraw,
                          plat::LPARAM(uintptr_t(m_progress)));
}

void Viewer::onDrawItem(const ui::DrawItem& item) {
  if (!item.hdc)
    return;
  gdi::Dc& dc = *item.hdc;
  (void)dc.fillRect(item.rcItem, {gdi::bs::kSolid, ui::getSysColor(ui::sys_color::kBtnFace), 0});
  Image* image = m_seq.PeekImage(m_seq.current());
  const int32_t value = int32_t(item.itemData);
  gdi::Rect r = item.rcItem;
  std::string label;
  if (image && image->IsDecoding()) {
    // Progress runs to 10000 and the bar's length is rounded up: in a part 102 wide, 5000 gives 50
    // pixels and even 1 gives 1 pixel.
    const int32_t length = ((r.width() - 2) * value + 9999) / 10000;
    (void)dc.fillRect({r.left + 1, r.top + 1, r.left + 1 + length, r.bottom - 1},
                      {gdi::bs::kSolid, ui::getSysColor(ui::sys_color::kHighlight), 0});
    label = text(ids::kLoading);
  } else if (image && value == 0 && image->GetImageWidth(-1) > 0) {
    // Adding 50 rounds to the nearest tenth of a second: 1260 ms becomes 1310 and yields 1 and 3.
    const uint32_t ms = image->GetDecodeTime() + 50;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, text(ids::kLoadedIn).c_str(), int(ms / 1000), int(ms / 100 % 10));
    label = buffer;
  }
  (void)dc.setBkMode(gdi::kTransparent);
  (void)dc.drawText(label, &r, gdi::dt::kSingleLine | gdi::dt::kNoPrefix);
}

void Viewer::ShowContextMenu(gdi::Point screen) {
  // With Shift (not F10) or Ctrl held, the shell's own menu of the current file.
  constexpr uint32_t kVkF10 = 0x79;
  if ((keyHeld(ui::vk::kShift) && !keyHeld(kVkF10)) || keyHeld(ui::vk::kControl)) {
    // Without a current file the viewer's own menu opens despite the key.
    if (const SequenceEntry* entry = m_seq.entry(m_seq.current())) {
      const std::string file = JoinPath(WindowsPathOf(entry->folder), entry->name);
      if (!ShowShellContextMenu(m_hwnd, {file}, screen.x, screen.y))
        (void)plat::MessageBeep(0xFFFFFFFF);
      return;
    }
  }
  ui::Menu menu = ui::Menu::load(kPicdeskResources, res::kImageMenu);
  const bool img = hasImage();
  // Commands that do not apply are taken out of the menu; those at the edge of their range stay
  // and are greyed further down.
  std::vector<int> remove;
  if (!img)
    remove = {cmd::kSaveAs,   cmd::kClose,    cmd::kReload,    cmd::kPrint,    cmd::kZoomIn,     cmd::kZoomOut,
              cmd::kFullSize, cmd::kFitWidth, cmd::kFitHeight, cmd::kFitImage, cmd::kProperties, cmd::kLock};
  if (m_options.DisableFileOps)
    remove.insert(remove.end(), {cmd::kSaveAs, cmd::kClose});
  if (m_options.DisableOptions)
    remove.push_back(cmd::kOptions);
  if (m_options.DisablePrint)
    remove.push_back(cmd::kPrint);
  if (m_options.DisableOpen)
    remove.push_back(cmd::kOpen);
  if (m_seq.count() < 2)
    remove.insert(remove.end(), {cmd::kNextFile, cmd::kPrevFile});
  if (pageCount() < 2)
    remove.insert(remove.end(), {cmd::kNextPage, cmd::kPrevPage});
  std::vector<ui::MenuItem> items = menu.items();
  // A std::function, because the lambda calls itself for submenus.
  std::function<void(std::vector<ui::MenuItem>&)> strip = [&](std::vector<ui::MenuItem>& list) {
    std::erase_if(list, [&](const ui::MenuItem& i) {
      return i.id && std::find(remove.begin(), remove.end(), i.id) != remove.end();
    });
    for (ui::MenuItem& i : list)
      strip(i.items);
    // Runs after the submenus were stripped, so one that lost its last item goes as well.
    // Separators stay, as they have no text.
    std::erase_if(list, [](const ui::MenuItem& i) { return i.id == 0 && !i.text.empty() && i.items.empty(); });
  };
  strip(items);
  // The wallpaper submenu has no id of its own and is recognised by its first item, so that item
  // has to stay in first place in the resource.
  if (!img || m_options.DisableWallpaper)
    std::erase_if(
        items, [](const ui::MenuItem& i) { return !i.items.empty() && i.items.front().id == cmd::kWallpaperCentred; });
  ui::Menu pruned(items);
  (void)pruned.enable(cmd::kPrevFile, m_seq.current() > 0);
  (void)pruned.enable(cmd::kNextFile, m_seq.current() + 1 < int32_t(m_seq.count()));
  (void)pruned.enable(cmd::kZoomIn, StateOf(cmd::kZoomIn).enabled);
  (void)pruned.enable(cmd::kZoomOut, StateOf(cmd::kZoomOut).enabled);
  (void)pruned.enable(cmd::kPrevPage, StateOf(cmd::kPrevPage).enabled);
  (void)pruned.enable(cmd::kNextPage, StateOf(cmd::kNextPage).enabled);
  (void)pruned.check(cmd::kFullScreen, m_fullScreen);
  (void)pruned.check(cmd::kLock, m_lock);
  // A fit mode other than the three tested counts as whole-image fit.
  const int fitCommand = m_fit == FitMode::FullSize    ? cmd::kFullSize
                         : m_fit == FitMode::FitWidth  ? cmd::kFitWidth
                         : m_fit == FitMode::FitHeight ? cmd::kFitHeight
                                                       : cmd::kFitImage;
  (void)pruned.check(fitCommand, true);
  // Comes after the removals, which can leave separators side by side or at the ends.
  RemoveExtraSeparators(pruned);
  (void)ui::trackPopupMenu(pruned, ui::tpm::kRightButton, screen.x, screen.y, m_hwnd);
}

}  // namespace viewer
