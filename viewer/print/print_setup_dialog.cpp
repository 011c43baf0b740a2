// Dialog 504 with its decimal fields, validation, the pagination and preview decode threads and
// the preview window.
#include "viewer/print_setup_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "plat/text.h"
#include "plat/ui.h"
#include "plat/ui_paint.h"
#include "viewer/progress_dialog.h"
#include "viewer/window_util.h"

namespace viewer {

namespace gdi = plat::gdi;
namespace ui = plat::ui;
using namespace print_ctl;

// Gives two decimals by splitting the value, scaled to hundredths, into whole part and remainder,
// with the given separator between them.
std::string FormatDecimal(double value, const std::string& separator) {
  // The cast cuts off and does not round: 1.239 becomes 123 and prints as 1.23. A value a hair
  // below its decimal loses a hundredth, which the spin handling in onNotify() allows for.
  const int64_t n = static_cast<int64_t>(value * 100);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%0lld%s%02lld", static_cast<long long>(n / 100), separator.c_str(),
                static_cast<long long>(std::llabs(n % 100)));
  return buf;
}

// Reads what FormatDecimal() writes. Text without a leading number gives 0, and characters after
// the number are ignored, so callers have to check the range themselves.
double ParseDecimal(const std::string& text, const std::string& separator) {
  // Works on a copy in which the first separator becomes a point, so "2,5" with a comma separator
  // reads as 2.5. Just the first character of the separator is looked for.
  std::string t = text;
  if (!separator.empty())
    if (const size_t at = t.find(separator[0]); at != std::string::npos)
      t[at] = '.';
  return std::strtod(t.c_str(), nullptr);
}

// Falls back to a point when the locale query returns nothing, so that the fields can still be
// written and read.
std::string LocaleDecimalSeparator() {
  char buf[8] = {};
  return plat::GetLocaleInfo(plat::kLocaleUserDefault, plat::kLocaleSDecimal, buf, sizeof buf) > 0 ? std::string(buf)
                                                                                                   : std::string(".");
}

namespace {

// A decimal field with its up-down control, the settings field it edits and its range.
enum class Axis { kAcross, kDown, kGamma };
// One row ties an edit to its spin, so a change of either can update the other; the axis selects
// the limits in rangeMin() and rangeMax().
struct DecimalPair {
  int edit, spin;
  Axis axis;
};
// The order matters: init() and sizeModeChanged() address the rows by index, 0 and 1 for width and
// height, 2 to 5 for the left, right, top and bottom margins, 6 for gamma.
constexpr DecimalPair kPairs[] = {{kWidthEdit, kWidthSpin, Axis::kAcross}, {kHeightEdit, kHeightSpin, Axis::kDown},
                                  {kLeftEdit, kLeftSpin, Axis::kAcross},   {kRightEdit, kRightSpin, Axis::kAcross},
                                  {kTopEdit, kTopSpin, Axis::kDown},       {kBottomEdit, kBottomSpin, Axis::kDown},
                                  {kGammaEdit, kGammaSpin, Axis::kGamma}};

// Handed to winHelp() on a help request. The numbers go in pairs and the zero pair ends the list,
// so a new pair belongs before it.
constexpr uint32_t kHelpIds[] = {
    540, 700, 535, 700, 541, 701, 537, 701, 542, 702, 538, 702, 543, 703, 536, 703, 544, 704, 547, 705, 593, 706, 545,
    706, 539, 706, 557, 706, 594, 707, 546, 707, 548, 707, 558, 707, 549, 708, 550, 708, 532, 709, 533, 710, 534, 710,
    505, 711, 571, 711, 572, 711, 573, 711, 574, 711, 575, 711, 576, 711, 577, 711, 578, 711, 579, 711, 513, 712, 515,
    713, 518, 714, 517, 715, 554, 716, 556, 716, 581, 716, 551, 717, 553, 717, 555, 717, 582, 718, 0,   0};

class SetupDialog;
// The dialogs of this thread by their preview windows (a window's messages come on its thread).
std::map<plat::HWND, SetupDialog*>& previews() {
  thread_local std::map<plat::HWND, SetupDialog*> m;
  return m;
}
// The dialog whose preview window is being created on this thread. CreateWindowEx sends messages
// before it returns the handle, when previews() has no entry yet, and the window procedure finds
// the owner here.
SetupDialog*& creating() {
  thread_local SetupDialog* d = nullptr;
  return d;
}

// Runs the modal dialog over a PrintJob the caller owns. Changed fields go through validate() into
// m_job.applied; a pagination thread then fills m_job.pages and a decoding thread loads the images
// of the page on view. Both threads report by messages posted to the preview window, so
// previewProc() updates the controls on the dialog's own thread. Each thread must be joined before
// the data it reads is changed, and pagesLock guards the page list.
class SetupDialog {
 public:
  explicit SetupDialog(PrintJob& job) : m_job(job), m_sep(LocaleDecimalSeparator()) {}
  // Joins the threads first, since they use m_job and post to the preview window that is destroyed
  // next.
  ~SetupDialog() {
    stopPagination();
    stopDecoding();
    if (m_job.preview) {
      // The entry goes before the window does, so messages sent during destruction reach
      // DefWindowProc and not this dying object.
      previews().erase(m_job.preview);
      (void)plat::DestroyWindow(m_job.preview);
      m_job.preview = 0;
    }
    m_job.dialog = 0;
  }

  // True means the user left with OK. A missing template or a failed creation counts the same as
  // Cancel.
  bool run() {
    const ui::ResourceTable* res = ui::resourcesOf(m_job.instance);
    if (!res || !res->dialogs.count(IDD_PRINT_SETUP))
      return false;
    auto dialog = ui::Dialog::create(res->dialogs.at(IDD_PRINT_SETUP), m_job.owner,
                                     [this](ui::Dialog& d, const ui::Notification& n) { return onNotify(d, n); });
    if (!dialog)
      return false;
    const int result = dialog->runModal();
    // The dialog object dies with this function, while the destructor still calls
    // stopPagination(), which tests this pointer before it touches a control.
    m_dialog = nullptr;
    return result == ui::kIdOk;
  }

  // The preview window's messages.
  plat::LRESULT previewProc(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam) {
    switch (msg) {
      // Posted at the end of init(). Until it arrives ready is false and restartPagination() does
      // nothing, so filling in the fields starts no layout.
      case kPrintReady:
        m_job.ready = true;
        restartPagination();
        return 0;
      case kPrintPaginated:
        onPaginated();
        return 0;
      // The page on view may have gained items with this sheet, so its decoding starts over;
      // images that are already decoded are skipped there.
      case kPrintSheetLaidOut:
        repaint();
        restartDecoding();
        return 0;
      // The parameter holds the item's index, but the whole preview is painted again, so it is not
      // needed.
      case kPrintItemDecoded: {
        (void)wParam;
        (void)lParam;
        repaint();
        return 0;
      }
      default:
        return plat::DefWindowProc(m_job.preview, msg, wParam, lParam);
    }
  }

 private:
  gdi::Size clientSize() const {
    const gdi::Rect r = m_dialog ? m_dialog->pixelRect(kPreview) : gdi::Rect{};
    return {r.width(), r.height()};
  }
  // Paints the current sheet into the preview control.
  void repaint() {
    // There is nothing to paint into before init(), after run() has ended, or without a printer.
    if (!m_job.preview || !m_dialog)
      return;
    const gdi::Rect r = m_dialog->pixelRect(kPreview);
    PrintSettings check;
    // Validates into a scratch copy, because just the verdict is wanted here and m_job.applied may
    // be in use by the pagination thread.
    gdi::Bitmap picture = PaintPrintPreview(m_job, {r.width(), r.height()}, validate(false, &check));
    if (auto c = m_dialog->edit(kPreview))
      c->picture = std::make_shared<const gdi::Bitmap>(std::move(picture));
  }

  // ---- fields ----
  double rangeMax(Axis axis) const {
    if (axis == Axis::kGamma)
      return 3.0;
    // The printable size in inches: 4800 dots at 600 dpi give 8.0. The lower limit of 1 on the
    // resolution avoids a division by zero. This bounds the spin; validate() applies its own wider
    // limits to typed values.
    return axis == Axis::kAcross ? double(m_job.horzRes) / std::max(m_job.dpiX, 1)
                                 : double(m_job.vertRes) / std::max(m_job.dpiY, 1);
  }
  double rangeMin(Axis axis) const { return axis == Axis::kGamma ? 0.1 : 0.0; }
  // Writes the text and brings the spin into line with it. Spins hold integers, so ranges and
  // positions are in tenths: 6.0 becomes 600 / 10 = 60, and 1.25 becomes 125 / 10 = 12.
  void setDecimal(const DecimalPair& p, double v) {
    m_dialog->setText(p.edit, FormatDecimal(v, m_sep));
    if (auto spin = m_dialog->edit(p.spin)) {
      spin->rangeMin = static_cast<int>(rangeMin(p.axis) * 10);
      spin->rangeMax = static_cast<int>(rangeMax(p.axis) * 10);
      spin->position = static_cast<int>(v * 100) / 10;
    }
  }
  // Null means that the id is not a decimal field, as with the resolution and page controls;
  // callers use that to tell them apart.
  const DecimalPair* pairOf(int id, bool spin) const {
    for (const auto& p : kPairs)
      if ((spin ? p.spin : p.edit) == id)
        return &p;
    return nullptr;
  }
  double value(int edit) const { return ParseDecimal(m_dialog->text(edit), m_sep); }
  int sizeMode() const {
    // The job's print mode overrides the combo box, which init() disables in this case. Elsewhere
    // a combo box without a selection counts as mode 0.
    if (m_job.printMode == print_mode::kThumbnails)
      return size_mode::kThumbnails;
    const ui::Control* c = m_dialog->control(kSizeMode);
    return c && c->selection >= 0 ? c->selection : 0;
  }

  // ---- validation ----
  bool rangeCheck(int edit, double v, double lo, double hi, bool messages) {
    // The tolerance lets a value through that misses a bound by a conversion error: with a lower
    // bound of 0.1, 0.0995 passes and 0.09 does not.
    if (v >= lo - 0.001 && v <= hi + 0.001)
      return true;
    // Background checks while typing pass false here and stay silent; OK passes true, and the
    // focus then lands on the offending field.
    if (messages) {
      std::string text;
      FormatString(text, m_job.instance.c_str(), print_ids::kOutOfRange, lo, hi);
      (void)plat::MessageBox(m_dialog->hwnd(), text.c_str(), m_job.caption.c_str(),
                             plat::mb::kOk | plat::mb::kIconExclamation);
      (void)m_dialog->setFocus(edit);
    }
    return false;
  }

  // Reads the dialog into *out (the applied copy unless given).
  bool validate(bool messages, PrintSettings* out = nullptr) {
    if (!m_dialog)
      return false;
    // Starts from the stored settings, so members without a control keep their values. The result
    // is copied out at the very end, which means a failed check leaves the target untouched.
    PrintSettings a = m_job.edit;
    for (int i = 0; i < 9; ++i)
      if (m_dialog->checked(kPosition0 + i))
        a.position = uint8_t(i);
    a.captionName = uint8_t(m_dialog->checked(kFileName) ? 1 : 0);
    a.captionDescription = uint8_t(m_dialog->checked(kDescription) ? 1 : 0);
    a.captionInfo = uint8_t(m_dialog->checked(kImageInfo) ? 1 : 0);
    a.captionPath = uint8_t(m_dialog->checked(kFilePath) ? 1 : 0);
    a.gammaCorrect = uint8_t(m_dialog->checked(kGammaCorrect) ? 1 : 0);
    a.keepAspect = uint8_t(m_dialog->checked(kAspect) ? 1 : 0);
    a.sizeMode = uint8_t(sizeMode());

    const std::string res = m_dialog->text(kResolutionEdit);
    char* end = nullptr;
    const long dpi = std::strtol(res.c_str(), &end, 10);
    // The whole text has to be a number: "300" passes, while "300x" or an empty field fails.
    if (res.empty() || end == res.c_str() || *end != '\0')
      return false;
    // The upper bound also keeps the value within the uint16_t it is cast to below.
    if (dpi < 1 || dpi > 32000) {
      if (messages) {
        (void)MessageFromString(m_job.instance.c_str(), m_dialog->hwnd(), print_ids::kBadResolution,
                                m_job.caption.c_str(), plat::mb::kOk | plat::mb::kIconExclamation);
        (void)m_dialog->setFocus(kResolutionEdit);
      }
      return false;
    }
    a.dotsPerInch = uint16_t(dpi);

    const double w = value(kWidthEdit), h = value(kHeightEdit);
    if (!rangeCheck(kWidthEdit, w, 0.1, 1000, messages) || !rangeCheck(kHeightEdit, h, 0.1, 1000, messages))
      return false;
    // Both sizes share the same two edits. The pair that is not on view keeps what m_job.edit
    // holds.
    if (a.sizeMode == size_mode::kThumbnails) {
      a.thumbWidth = float(w), a.thumbHeight = float(h);
    } else {
      a.width = float(w), a.height = float(h);
    }
    const std::pair<int, float PrintSettings::*> margins[] = {{kLeftEdit, &PrintSettings::leftMargin},
                                                              {kRightEdit, &PrintSettings::rightMargin},
                                                              {kTopEdit, &PrintSettings::topMargin},
                                                              {kBottomEdit, &PrintSettings::bottomMargin}};
    for (const auto& [edit, field] : margins) {
      const double v = value(edit);
      if (!rangeCheck(edit, v, 0, 1000, messages))
        return false;
      a.*field = float(v);
    }
    const double g = value(kGammaEdit);
    if (!rangeCheck(kGammaEdit, g, 0.1, 3, messages))
      return false;
    a.gamma = float(g);
    // Opposite margins may meet but not cross. With 4800 dots at 600 dpi, 4 and 4 inches leave
    // 2400 < 2400, which is false and passes; a right margin of 4.5 leaves 2100 < 2400 and fails.
    if (m_job.horzRes - m_job.dpiX * double(a.rightMargin) < m_job.dpiX * double(a.leftMargin) ||
        m_job.vertRes - m_job.dpiY * double(a.bottomMargin) < m_job.dpiY * double(a.topMargin))
      return false;
    *(out ? out : &m_job.applied) = a;
    return true;
  }

  // ---- threads ----
  void stopPagination() {
    // Raises the flag and then waits for the thread to return. The flag stays set afterwards, so
    // whoever starts a new layout has to clear it.
    m_job.stopPagination = true;
    if (m_job.pagination.joinable())
      m_job.pagination.join();
    m_job.paginating = false;
    if (m_dialog)
      m_dialog->show(kPaginating, false);
  }
  // The thread looks at the flag between items, so the join can last as long as the decode in
  // progress.
  void stopDecoding() {
    m_job.stopDecode = true;
    if (m_job.decoding.joinable())
      m_job.decoding.join();
  }

  // Throws away the present layout and starts a new one from the current fields. If they are
  // invalid, m_job.applied keeps its last good values and the layout runs with those, while the
  // preview shows the message for invalid parameters.
  void restartPagination() {
    if (!m_job.ready || !m_job.preview)
      return;
    // Both threads have to be gone before the lines below overwrite m_job.applied and destroy the
    // pages.
    stopPagination();
    stopDecoding();
    repaint();
    (void)validate(false);
    {
      std::lock_guard lock(m_job.pagesLock);
      m_job.pages.clear();
    }
    // Drops reports of items decoded for the old pages, each of which would cost a needless
    // repaint. The filter names one message twice, so other messages stay in the queue.
    plat::MSG msg;
    while (plat::PeekMessage(&msg, m_job.preview, kPrintItemDecoded, kPrintItemDecoded, plat::kPmRemove)) {
    }
    // Cleared after the join; cleared earlier, it could let the old thread run on.
    m_job.stopPagination = false;
    m_job.paginating = true;
    m_dialog->show(kPaginating, true);
    const plat::HWND target = m_job.preview;
    // The thread gets the window handle by value and reports with PostMessage, which does not
    // wait. A sending call would hang as soon as the dialog thread sat in join() for this thread.
    m_job.pagination = std::thread([this, target] {
      LayoutPages(m_job, [target] { (void)plat::PostMessage(target, kPrintSheetLaidOut, 0, 0); });
      // A layout that was stopped is not announced as complete, since the page list may be
      // partial.
      if (!m_job.stopPagination)
        (void)plat::PostMessage(target, kPrintPaginated, 0, 0);
    });
  }

  // Reached through kPrintPaginated, when the page count is final: sets the page range and pulls
  // the page on view into it.
  void onPaginated() {
    // A finished thread still has to be joined, because assigning a new std::thread over a
    // joinable one ends the program.
    if (m_job.pagination.joinable())
      m_job.pagination.join();
    m_job.paginating = false;
    const int count = static_cast<int>(m_job.pageCount());
    m_dialog->setText(kPageCount, "of " + std::to_string(count));
    if (auto spin = m_dialog->edit(kPageSpin)) {
      spin->rangeMin = 1;
      spin->rangeMax = std::max(count, 1);
    }
    // With 4 pages a request for page 7 becomes 4. An empty layout counts as one page, which keeps
    // the clamp's bounds in order.
    m_job.previewPage = std::clamp(m_job.previewPage.load(), 1, std::max(count, 1));
    repaint();
    m_dialog->show(kPaginating, false);
    restartDecoding();
  }

  // Ends the decoding in progress and starts one for the items on the page now on view. Called
  // whenever that page, its items or the gamma change.
  void restartDecoding() {
    if (!m_job.preview)
      return;
    stopDecoding();
    m_job.stopDecode = false;
    // The gamma as the fields stand (the pagination thread may be reading the applied copy).
    PrintSettings fields = m_job.applied;
    (void)validate(false, &fields);
    const double gamma = fields.gammaCorrect ? fields.gamma : 1.0;
    // Read here because the dialog's controls belong to this thread; the worker gets plain copies.
    const gdi::Size client = clientSize();
    const plat::HWND target = m_job.preview;
    m_job.decoding = std::thread([this, client, target, gamma] {
      std::vector<std::pair<Image*, int32_t>> items;
      {
        // Copies the items and lets go of the lock before the slow decoding, so that painting and
        // pagination can go on. The image pointers are borrowed and must outlive the thread.
        std::lock_guard lock(m_job.pagesLock);
        // Pages count from 1 and the list from 0. A page that is not laid out yet gives no items,
        // and the thread ends at once.
        const size_t index = size_t(m_job.previewPage - 1);
        if (index < m_job.pages.size())
          for (const auto& item : m_job.pages[index]->items)
            items.emplace_back(item.image, item.page);
      }
      for (size_t i = 0; i < items.size() && !m_job.stopDecode; ++i) {
        auto [image, page] = items[i];
        image->SetCurrentPage(page);
        // Already decoded pages are kept, so restarting for each new sheet repeats no finished
        // work.
        if (image->IsPageReady(page))
          continue;
        DecodeRequest r;
        r.maxWidth = client.cx, r.maxHeight = client.cy;
        // With a selection only a part of the image fills the preview, so the whole is asked for
        // at a larger size. For a client width of 200, an image of 1000 and a selection of 250,
        // the limit is 200 * 1000 / 250 = 800, of which the selection takes 200.
        if (!m_job.selection.empty()) {
          r.maxWidth = MulDiv(r.maxWidth, image->GetImageWidth(page), std::max(m_job.selection.width(), 1));
          r.maxHeight = MulDiv(r.maxHeight, image->GetImageHeight(page), std::max(m_job.selection.height(), 1));
        }
        r.bitsPerPixel = 24;
        r.ditherMode = 1;
        r.gamma = gamma;
        r.sharedPalette = true;
        r.metafileToBitmap = true;
        if (image->Decode(r))
          (void)plat::PostMessage(target, kPrintItemDecoded, i, 0);
      }
    });
  }

  // Gamma is part of the decode request, not of the layout, so a change needs fresh decodes but no
  // pagination. The thread is stopped first because it works on the same images.
  void releaseDecoded() {
    stopDecoding();
    for (auto& image : m_job.images)
      image->Reset(false);
    restartDecoding();
    repaint();
  }

  // ---- initialisation and events ----
  void init(ui::Dialog& d) {
    m_dialog = &d;
    m_job.dialog = d.hwnd();
    // Held false while the controls are filled, so that no change made here starts a layout.
    m_job.ready = false;
    PrintSettings& s = m_job.edit;
    if (m_job.printer) {
      // The largest rectangle of the printable area's proportions inside the preview area,
      // centred in it (in dialog units, as the control keeps its place).
      if (const ui::Control* area = d.control(kPreviewArea)) {
        // An x-unit is 1.5 pixels, a y-unit 1.625.
        int w = area->cx, h = MulDiv(w * 12, m_job.vertRes, m_job.horzRes * 13);
        // The first try uses the full width, with 12/13 as the ratio of 1.5 to 1.625. For an area
        // of 137 by 144 and a page of 4800 by 6300 dots it gives a height of 166, which is too
        // tall; the height becomes 144, the width 119, and the preview moves right by (137 - 119)
        // / 2 = 9.
        if (h > area->cy) {
          h = area->cy;
          w = MulDiv(h * 13, m_job.horzRes, m_job.vertRes * 12);
        }
        if (auto preview = d.edit(kPreview)) {
          preview->x = area->x + (area->cx - w) / 2, preview->y = area->y + (area->cy - h) / 2;
          preview->cx = w, preview->cy = h;
          preview->visible = true;
        }
      }
      d.show(kPreviewArea, false);
      // The static makes the registration happen once per process. The procedure therefore serves
      // every later dialog too and cannot capture one; it looks its owner up by window.
      static const bool registered =
          plat::RegisterClass({0,
                               [](plat::HWND hwnd, plat::UINT msg, plat::WPARAM wp, plat::LPARAM lp) -> plat::LRESULT {
                                 auto it = previews().find(hwnd);
                                 SetupDialog* owner = it != previews().end() ? it->second : creating();
                                 if (!owner)
                                   return plat::DefWindowProc(hwnd, msg, wp, lp);
                                 // previewProc() passes m_job.preview on to DefWindowProc, so the
                                 // handle must be in place from the very first message, before
                                 // CreateWindowEx returns it.
                                 if (!owner->m_job.preview)
                                   owner->m_job.preview = hwnd;
                                 return owner->previewProc(msg, wp, lp);
                               },
                               kPrintPreviewClass}) != 0;
      (void)registered;
      // The preview's window takes the threads' messages; the control shows what it paints.
      creating() = this;
      const plat::HWND preview =
          plat::CreateWindowEx(0x200 /* WS_EX_CLIENTEDGE */, kPrintPreviewClass, "Print preview", plat::kWsChild, 0, 0,
                               0, 0, d.hwnd(), uintptr_t(kPreview), nullptr, nullptr);
      // Cleared at once, or messages of a window without an entry would be taken for this
      // dialog's.
      creating() = nullptr;
      if (preview) {
        m_job.preview = preview;
        previews()[preview] = this;
      }
    } else {
      // Without a printer there is no preview: the window is narrowed to end near the left edge of
      // the preview group, with the borders added back to the width.
      const gdi::Rect group = d.pixelRect(kPreviewGroup);
      if (auto r = ui::windowRect(d.hwnd())) {
        const int32_t border = std::max<int32_t>(r->width() - d.pixelSize().cx, 0) / 2;
        (void)ui::setWindowPos(d.hwnd(), 0, 0, group.left + 2 * std::max(border, 1), r->height(),
                               ui::swp::kNoMove | ui::swp::kNoZOrder);
      }
      // In this case OK itself writes the fields to m_job.edit, so a separate way to save them is
      // not needed.
      d.show(kSaveSettings, false);
    }
    for (int i = 0; i < 9; ++i)
      d.setCheck(kPosition0 + i, i == s.position ? 1 : 0);
    d.setCheck(kFilePath, s.captionPath);
    d.setCheck(kFileName, s.captionName);
    d.setCheck(kDescription, s.captionDescription);
    d.setCheck(kImageInfo, s.captionInfo);
    d.setCheck(kAspect, s.keepAspect);
    // sizeMode() returns the selected index as the size mode, so the items have to be added in the
    // order of the mode values.
    if (auto combo = d.edit(kSizeMode)) {
      combo->clearItems();
      for (int id : {print_ids::kSizeDefault, print_ids::kSizeFit, print_ids::kSizeSpecified})
        combo->addItem(ui::loadString(m_job.instance, id).value_or(""));
      if (m_job.printMode != print_mode::kSingle)
        combo->addItem(ui::loadString(m_job.instance, print_ids::kSizeThumbnails).value_or(""));
      int sel = s.sizeMode;
      // The thumbnails entry is missing for a single image, so a stored thumbnails mode falls back
      // to 0, in the settings as well as in the list.
      if (m_job.printMode == print_mode::kSingle && sel == size_mode::kThumbnails)
        sel = s.sizeMode = 0;
      if (m_job.printMode == print_mode::kThumbnails)
        sel = size_mode::kThumbnails;
      combo->selection = std::clamp(sel, 0, static_cast<int>(combo->items.size()) - 1);
      combo->text = combo->items[size_t(combo->selection)];
    }
    if (m_job.printMode == print_mode::kThumbnails)
      d.enable(kSizeMode, false);
    d.setCheck(kGammaCorrect, s.gammaCorrect);
    d.enable(kGammaEdit, s.gammaCorrect != 0);
    d.enable(kGammaSpin, s.gammaCorrect != 0);
    // Zero stands for a value not set yet. The defaults are needed because validate() refuses
    // gamma and sizes below 0.1.
    if (s.gamma == 0)
      s.gamma = 1.2f;
    if (s.width == 0)
      s.width = 6.0f;
    if (s.height == 0)
      s.height = 6.0f;
    if (s.thumbWidth == 0)
      s.thumbWidth = 1.0f;
    if (s.thumbHeight == 0)
      s.thumbHeight = 1.0f;
    // The two size pairs take turns in the same edits. These copies remember what was entered for
    // each, so switching the mode back and forth loses neither.
    m_job.shownWidth = s.width, m_job.shownHeight = s.height;
    m_job.shownThumbWidth = s.thumbWidth, m_job.shownThumbHeight = s.thumbHeight;
    setDecimal(kPairs[2], s.leftMargin);
    setDecimal(kPairs[3], s.rightMargin);
    setDecimal(kPairs[4], s.topMargin);
    setDecimal(kPairs[5], s.bottomMargin);
    setDecimal(kPairs[6], s.gamma);
    // The spin covers 10 to 1200, while typed text may go from 1 to 32000; the edit below
    // therefore gets the unclamped value.
    if (auto spin = d.edit(kResolutionSpin)) {
      spin->rangeMin = 10, spin->rangeMax = 1200, spin->position = std::clamp<int>(s.dotsPerInch, 10, 1200);
    }
    d.setText(kResolutionEdit, std::to_string(s.dotsPerInch));
    // The page count is unknown until the first pagination ends; onPaginated() then widens the
    // range.
    if (auto spin = d.edit(kPageSpin)) {
      spin->rangeMin = 1, spin->rangeMax = 1, spin->position = 1;
    }
    d.show(kPaginating, false);
    // Fills the width and height fields, which the calls above leave out. Its restartPagination()
    // has no effect yet, as ready is still false.
    sizeModeChanged();
    d.setText(kPageEdit, "1");
    // Posted rather than called, so the first layout begins after this function has finished.
    // Without a preview there is no layout to start, and ready is set directly.
    if (m_job.preview)
      (void)plat::PostMessage(m_job.preview, kPrintReady, 0, 0);
    else
      m_job.ready = true;
  }

  // Shows the controls that fit the chosen mode, reloads the size fields from the remembered
  // values and starts a new layout.
  void sizeModeChanged() {
    // While ready is false, an editChanged() caused by the writes below cannot start a layout. The
    // old value is put back, not true, because init() calls this too early for one.
    const bool wasReady = m_job.ready;
    m_job.ready = false;
    const int mode = sizeMode();
    const bool sized = mode == size_mode::kSpecified || mode == size_mode::kThumbnails;
    for (int id : {kWidthEdit, kWidthSpin, kHeightEdit, kHeightSpin, kWidthLabel, kHeightLabel, kInches1, kInches2})
      m_dialog->show(id, sized);
    m_dialog->show(kAspect, mode != size_mode::kDefault);
    m_dialog->enable(kFilePath, mode != size_mode::kThumbnails);
    m_dialog->enable(kDescription, mode != size_mode::kThumbnails);
    if (sized) {
      const bool thumbs = mode == size_mode::kThumbnails;
      setDecimal(kPairs[0], thumbs ? m_job.shownThumbWidth : m_job.shownWidth);
      setDecimal(kPairs[1], thumbs ? m_job.shownThumbHeight : m_job.shownHeight);
    } else {
      // The fields keep the specified size, which validation reads in modes 0 and 1.
      setDecimal(kPairs[0], m_job.shownWidth);
      setDecimal(kPairs[1], m_job.shownHeight);
    }
    m_job.ready = wasReady;
    restartPagination();
  }

  // True reports the notification as handled; false leaves it to the dialog, which is how OK and
  // Cancel get to close it.
  bool onNotify(ui::Dialog& d, const ui::Notification& n) {
    switch (n.code) {
      case ui::Notify::kInit:
        init(d);
        return true;
      case ui::Notify::kSelChange:
        if (n.id == kSizeMode) {
          sizeModeChanged();
          return true;
        }
        if (const DecimalPair* p = pairOf(n.id, true)) {
          // The small addition makes up for the cut in FormatDecimal(): position 23 gives 2.3, and
          // 2.3 * 100 falls just below 230 in binary, which would print as 2.29. With 2.3001 it
          // prints as 2.30.
          const std::string text = FormatDecimal(d.control(p->spin)->position / 10.0 + 0.0001, m_sep);
          // Equal text is left alone, so a spin notification that changes nothing starts no new
          // layout.
          if (d.text(p->edit) != text) {
            d.setText(p->edit, text);
            editChanged(p->edit);
          }
          return true;
        }
        // The resolution has no row in kPairs, so a change of it starts no pagination; the next
        // validate() reads it from the edit.
        if (n.id == kResolutionSpin) {
          d.setText(kResolutionEdit, std::to_string(d.control(kResolutionSpin)->position));
          return true;
        }
        if (n.id == kPageSpin) {
          // The thread is stopped before the page number changes, so it does not go on decoding
          // images of the page being left.
          stopDecoding();
          m_job.previewPage = d.control(kPageSpin)->position;
          d.setText(kPageEdit, std::to_string(m_job.previewPage.load()));
          restartDecoding();
          repaint();
          return true;
        }
        return false;
      case ui::Notify::kChanged:
        editChanged(n.id);
        return true;
      case ui::Notify::kClicked:
        return clicked(d, n.id);
      case ui::Notify::kHelp:
        return ui::winHelp(d.hwnd(), "picdesk.hlp", ui::help::kWmHelp, n.id, kHelpIds);
      default:
        return false;
    }
  }

  // The common path for typed and spun values: remembers a size, moves the matching spin, then
  // redoes as much of the preview as the field affects.
  void editChanged(int id) {
    if (id == kPageEdit) {
      if (!m_job.preview)
        return;
      stopDecoding();
      const int page = std::atoi(m_dialog->text(kPageEdit).c_str());
      // Empty or non-numeric text reads as 0 and becomes page 1; a lower number would make the
      // index previewPage - 1 wrap around.
      m_job.previewPage = std::max(page, 1);
      if (auto spin = m_dialog->edit(kPageSpin))
        spin->position = std::clamp(m_job.previewPage.load(), spin->rangeMin, spin->rangeMax);
      restartDecoding();
      repaint();
      return;
    }
    const DecimalPair* p = pairOf(id, false);
    if (!p)
      return;
    const double v = value(id);
    const int mode = sizeMode();
    if (id == kWidthEdit || id == kHeightEdit) {
      float& shown = mode == size_mode::kThumbnails
                         ? (id == kWidthEdit ? m_job.shownThumbWidth : m_job.shownThumbHeight)
                         : (id == kWidthEdit ? m_job.shownWidth : m_job.shownHeight);
      // In the other modes the size fields are hidden and merely mirror the specified size, so
      // there is nothing new to remember.
      if (mode == size_mode::kSpecified || mode == size_mode::kThumbnails)
        shown = float(v);
    }
    // Typed hundredths are cut off for the spin: 2.75 becomes position 27. The edit keeps the
    // exact text.
    if (auto spin = m_dialog->edit(p->spin))
      spin->position = std::clamp(static_cast<int>(v * 10), spin->rangeMin, spin->rangeMax);
    if (!m_job.preview)
      return;
    if (id == kGammaEdit)
      releaseDecoded();
    else
      restartPagination();
  }

  bool clicked(ui::Dialog& d, int id) {
    if (id == kGammaCorrect) {
      const bool on = d.checked(kGammaCorrect) != 0;
      d.enable(kGammaEdit, on);
      d.enable(kGammaSpin, on);
      if (m_job.preview)
        releaseDecoded();
      return true;
    }
    if ((id >= kPosition0 && id < kPosition0 + 9) || id == kAspect || id == kFileName || id == kDescription ||
        id == kImageInfo || id == kFilePath) {
      // Clears the other eight buttons explicitly, because validate() takes the last checked one
      // it meets as the position.
      if (id >= kPosition0 && id < kPosition0 + 9)
        for (int i = 0; i < 9; ++i)
          d.setCheck(kPosition0 + i, kPosition0 + i == id ? 1 : 0);
      restartPagination();
      return true;
    }
    // Stores valid fields in m_job.edit and keeps the dialog open. A later Cancel does not take
    // them back. Invalid fields are ignored without a message.
    if (id == kSaveSettings) {
      PrintSettings fields;
      if (validate(false, &fields))
        m_job.edit = fields;
      return true;
    }
    if (id == ui::kIdOk) {
      // Checked into a local copy, since the pagination thread may still be reading m_job.applied;
      // it is assigned after the join below.
      PrintSettings fields;
      if (!validate(true, &fields))
        return true;  // stays open
      stopDecoding();
      // Joined without raising the stop flag, unlike on Cancel, so a layout in progress is
      // completed and the caller gets its pages.
      if (m_job.pagination.joinable())
        m_job.pagination.join();
      m_job.applied = fields;
      if (!m_job.preview)
        m_job.edit = m_job.applied;
      if (m_job.preview && m_job.pageCount() == 0 && !m_job.paginating) {
        // Nothing laid out yet (the dialog was closed before its first pagination).
        m_job.stopPagination = false;
        // Runs on this thread and without a callback, so the pages are there when the dialog
        // closes. The stop flag is cleared first, as an earlier stopPagination() leaves it set.
        LayoutPages(m_job);
      }
      m_job.paginating = false;
      return false;
    }
    // Ends both threads but leaves m_job.applied and m_job.edit as they are.
    if (id == ui::kIdCancel) {
      stopPagination();
      stopDecoding();
      return false;
    }
    return false;
  }

  // Owned by the caller and shared with both threads, so it has to outlive this object.
  PrintJob& m_job;
  // Read once, so text written by FormatDecimal() is parsed back with the same separator even if
  // the locale changes meanwhile.
  std::string m_sep;
  // Valid from init() until runModal() returns, and null otherwise.
  ui::Dialog* m_dialog = nullptr;
};

}  // namespace

// The destructor joins the threads before this returns, so the caller gets the job back with
// neither of them running.
bool RunPrintSetupDialog(PrintJob& job) {
  SetupDialog dialog(job);
  return dialog.run();
}

// Draws the page on view into a new bitmap of the client's size: the items with their captions,
// then a dotted frame along the margins. The caller decides whether the settings are valid. An
// empty bitmap is returned if none can be created.
gdi::Bitmap PaintPrintPreview(PrintJob& job, gdi::Size client, bool valid) {
  auto made = gdi::Bitmap::create(std::max(client.cx, 1), std::max(client.cy, 1), 24);
  if (!made)
    return {};
  gdi::Bitmap bitmap = std::move(*made);
  bitmap.fill(gdi::rgb(255, 255, 255));
  auto dc = gdi::Dc::onBitmap(bitmap);
  // Invalid settings show just the message, since a layout made from older values would mislead.
  if (!valid) {
    gdi::Rect r{0, 0, client.cx, client.cy};
    std::string text = ui::loadString(job.instance, print_ids::kInvalidParameters).value_or("");
    (void)dc->setBkMode(gdi::kTransparent);
    (void)dc->drawText(text, &r, gdi::dt::kCenter | gdi::dt::kWordBreak | gdi::dt::kNoPrefix);
    return bitmap;
  }
  (void)dc->setMapMode(gdi::mm::kAnisotropic);
  (void)dc->setWindowExt(job.horzRes, job.vertRes);
  (void)dc->setViewportExt(client.cx, client.cy);
  // The mapping set above lets the layout's printer dots be used directly: 4800 dots on 200 pixels
  // make 24 dots per pixel. The margins come from m_job.applied, the settings the pages are laid
  // out with.
  const gdi::Rect content = ContentRect(job, job.applied);
  {
    // Held while drawing, because the items are used in place and the pagination thread may be
    // working on the list.
    std::lock_guard lock(job.pagesLock);
    const size_t index = size_t(job.previewPage - 1);
    if (index < job.pages.size()) {
      for (const auto& item : job.pages[index]->items) {
        // An item that reaches over the margins is first filled in red without clipping. The
        // picture is then clipped to the content area, so the red stays visible on the part that
        // will not fit.
        const bool inside = item.rect.left >= content.left && item.rect.top >= content.top &&
                            item.rect.right <= content.right && item.rect.bottom <= content.bottom;
        if (!inside)
          (void)dc->fillRect(item.rect, {gdi::bs::kSolid, gdi::rgb(255, 0, 0), 0});
        (void)dc->saveDc();
        (void)dc->intersectClipRect(content.left, content.top, content.right, content.bottom);
        // A page that is not decoded yet is drawn as a grey box; kPrintItemDecoded triggers the
        // repaint that replaces it.
        BitmapHandle decoded = item.image->IsPageReady(item.page) ? item.image->GetBitmap(item.page) : nullptr;
        if (decoded && decoded->valid()) {
          (void)dc->setStretchBltMode(gdi::kColorOnColor);
          int32_t sx = 0, sy = 0, sw = decoded->width(), sh = decoded->height();
          // The selection is in pixels of the full image, while the decoded bitmap may be smaller.
          // For an image 1000 wide decoded to 800 the factor is 0.8, so a selection at 500 with
          // width 250 becomes 400 with width 200. At least one pixel is taken.
          if (!job.selection.empty()) {
            const double fx = double(decoded->width()) / std::max(item.image->GetImageWidth(item.page), 1);
            const double fy = double(decoded->height()) / std::max(item.image->GetImageHeight(item.page), 1);
            sx = int32_t(job.selection.left * fx), sy = int32_t(job.selection.top * fy);
            sw = std::max(int32_t(job.selection.width() * fx), 1),
            sh = std::max(int32_t(job.selection.height() * fy), 1);
          }
          (void)dc->stretchDiBits(item.rect.left, item.rect.top, item.rect.width(), item.rect.height(), sx, sy, sw, sh,
                                  *decoded, gdi::rop::kSrcCopy);
        } else {
          (void)dc->fillRect(item.rect, {gdi::bs::kSolid, gdi::rgb(128, 128, 128), 0});
        }
        const gdi::LogFont old = dc->selectFont(job.screenFont);
        (void)dc->setBkMode(gdi::kTransparent);
        // drawText() gets a pointer to the rectangle, so a copy is passed and the laid-out one
        // stays as it is for the next repaint.
        if (item.hasCaption1) {
          gdi::Rect r = item.caption1Rect;
          (void)dc->drawText(item.caption1, &r, item.caption1Format);
        }
        if (item.hasCaption2) {
          gdi::Rect r = item.caption2Rect;
          (void)dc->drawText(item.caption2, &r, item.caption2Format);
        }
        (void)dc->selectFont(old);
        (void)dc->restoreDc(-1);
      }
    }
  }
  (void)dc->selectPen({gdi::ps::kDot, 0, gdi::rgb(127, 127, 127)});
  (void)dc->selectBrush({gdi::bs::kHollow, 0, 0});
  (void)dc->rectangle(content.left, content.top, content.right, content.bottom);
  return bitmap;
}

}  // namespace viewer
