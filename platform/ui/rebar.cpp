// The rebar control: bands in one row along the top of the parent, each holding a child window
// at the band's height, a gripper and, where the child does not fit, a chevron; painted into its
// own surface.
#include <algorithm>
#include <vector>

#include "control_state.h"

namespace plat::ui {

namespace {

// One band as its owner last described it. The fields of info are filled by copyFields; the stored
// mask carries no meaning, since every reader takes the mask from the caller's structure.
struct Band {
  RebarBandInfo info;
};

// A band's place in the vector is the index that the rb messages use and also its order from the
// left. Hidden bands keep their index, so loops skip them instead of counting only the shown ones.
struct Rebar {
  std::vector<Band> bands;
};

// Made at the first call and shared by the rebars of the process. Code that works on a rebar in
// place holds the lock; paint takes a copy instead.
ControlStates<Rebar>& rebars() {
  static ControlStates<Rebar> r;
  return r;
}

bool shown(const Band& b) { return !(b.info.style & rbbs::kHidden); }

// The tallest shown band decides, with a border above and below: a child 22 high and borders of 2
// give 26. With no shown band only the two borders remain.
int32_t heightOf(const Rebar& bar) {
  int32_t h = 0;
  for (const Band& b : bar.bands)
    if (shown(b))
      h = std::max(h, b.info.cyMinChild);
  return h + 2 * kRebarBorder;
}

// Zero means no gripper, and paint relies on that to decide whether to draw one.
int32_t headerOf(const Band& b) { return (b.info.style & rbbs::kNoGripper) ? 0 : kRebarGripper; }

// Rectangles are relative to the rebar's own top-left corner. A hidden band's entry stays as it
// was constructed, so callers check shown() before they use it.
struct BandPlace {
  gdi::Rect band;
  gdi::Rect child;
  gdi::Rect chevron;  // empty: none
};

// Each band's place in a rebar of the width: in order from the left, each as wide as its size
// asks (at least its gripper and minimum child width), the last one to the end.
std::vector<BandPlace> layOutBands(const Rebar& bar, int32_t width) {
  // One entry for each band, hidden ones included, so that places[i] belongs to bands[i] for every
  // caller.
  std::vector<BandPlace> places(bar.bands.size());
  const int32_t height = heightOf(bar);
  int32_t x = 0;
  // Starts one past the end, an index that no band has, so nothing is stretched when all bands are
  // hidden.
  size_t last = bar.bands.size();
  for (size_t i = 0; i < bar.bands.size(); ++i)
    if (shown(bar.bands[i]))
      last = i;
  for (size_t i = 0; i < bar.bands.size(); ++i) {
    const Band& b = bar.bands[i];
    if (!shown(b))
      continue;
    const int32_t header = headerOf(b);
    int32_t w = std::max(b.info.cx, header + b.info.cxMinChild);
    // The last shown band takes what is left of the width. Where the bands before it have used
    // that up, it still gets its gripper and minimum child width and runs past the right edge.
    if (i == last)
      w = std::max(width - x, header + b.info.cxMinChild);
    BandPlace& p = places[i];
    p.band = {x, 0, x + w, height};
    int32_t childRight = x + w;
    // An ideal width of zero counts as not given, and the minimum child width stands in. In a bar
    // 100 wide with a gripper of 10, an ideal width of 123 exceeds the 90 available and brings a
    // chevron; 50 does not.
    const int32_t ideal = b.info.cxIdeal > 0 ? b.info.cxIdeal : b.info.cxMinChild;
    if ((b.info.style & rbbs::kUseChevron) && ideal > w - header) {
      p.chevron = {x + w - kRebarChevron, kRebarBorder, x + w, height - kRebarBorder};
      childRight -= kRebarChevron;
    }
    // The maximum keeps the child's rectangle from turning inside out when the band is narrower
    // than its gripper and chevron together; the child then has width zero.
    p.child = {x + header, kRebarBorder, std::max(x + header, childRight), kRebarBorder + b.info.cyMinChild};
    x += w;
  }
  return places;
}

// Places the rebar along the top of its parent and its children in their bands.
void layOut(HWND hwnd) {
  // Gathered under the lock and moved after it is released, so that messages caused by the moves
  // can reach rebarProc without finding the lock held.
  std::vector<std::pair<HWND, gdi::Rect>> children;
  int32_t height = 0;
  const HWND parent = GetParent(hwnd);
  // A rebar with no parent, or whose parent has no rectangle, is left where it is.
  const auto area = parent ? windowRect(parent) : std::nullopt;
  if (!area)
    return;
  {
    std::lock_guard g(rebars().lock);
    const Rebar& bar = rebars().windows[hwnd];
    height = heightOf(bar);
    const auto places = layOutBands(bar, area->width());
    for (size_t i = 0; i < places.size(); ++i)
      if (bar.bands[i].info.child && shown(bar.bands[i]))
        children.emplace_back(bar.bands[i].info.child, places[i].child);
  }
  (void)setWindowPos(hwnd, area->left, area->top, area->width(), height, swp::kNoZOrder | swp::kNoActivate);
  // Band places start at the rebar's corner, while setWindowPos is given positions in the parent's
  // coordinates as windowRect reports them, so the corner is added: 10 plus a gripper of 10 puts
  // the child at 20.
  for (const auto& [child, r] : children)
    (void)setWindowPos(child, area->left + r.left, area->top + r.top, r.width(), r.height(),
                       swp::kNoZOrder | swp::kNoActivate);  // a child that went is skipped
}

// Draws from a copy of the state, so the lock is not held while the drawing calls run. Later steps
// paint over earlier ones: face, then background, gripper, chevron and edges.
void paint(HWND hwnd, gdi::Dc& dc) {
  const Rebar bar = rebars().copy(hwnd);
  const gdi::Rect client = windowRect(hwnd).value_or(gdi::Rect{});
  const gdi::LogBrush face = sysBrush(sys_color::kBtnFace), shadow = sysBrush(sys_color::kBtnShadow),
                      light = sysBrush(sys_color::kBtnHighlight), ink = sysBrush(sys_color::kWindowText);
  dc.fillRect({0, 0, client.width(), client.height()}, face);
  // The same layout as for the children and the chevron's hit test, so what is drawn agrees with
  // what can be clicked.
  const auto places = layOutBands(bar, client.width());
  for (size_t i = 0; i < places.size(); ++i) {
    const Band& b = bar.bands[i];
    const BandPlace& p = places[i];
    if (!shown(b))
      continue;
    if (b.info.background && b.info.background->valid()) {
      // The tiles start at the band's corner and step by the bitmap's size, so the last ones may
      // reach past the band. The clip cuts them there, and restoring the context lifts it before
      // the gripper and the next band are drawn.
      const int saved = dc.saveDc();
      dc.intersectClipRect(p.band.left, p.band.top, p.band.right, p.band.bottom);
      for (int32_t y = p.band.top; y < p.band.bottom; y += b.info.background->height())
        for (int32_t x = p.band.left; x < p.band.right; x += b.info.background->width())
          (void)dc.stretchDiBits(x, y, b.info.background->width(), b.info.background->height(), 0, 0,
                                 b.info.background->width(), b.info.background->height(), *b.info.background,
                                 gdi::rop::kSrcCopy);
      dc.restoreDc(saved);
    }
    if (headerOf(b)) {  // the gripper: a raised bar
      // Three pixels wide, light at the top and left and dark at the bottom and right.
      const gdi::Rect g{p.band.left + 3, p.band.top + 2, p.band.left + 6, p.band.bottom - 2};
      dc.fillRect({g.left, g.top, g.right, g.top + 1}, light);
      dc.fillRect({g.left, g.top, g.left + 1, g.bottom}, light);
      dc.fillRect({g.left, g.bottom - 1, g.right, g.bottom}, shadow);
      dc.fillRect({g.right - 1, g.top, g.right, g.bottom}, shadow);
    }
    if (!p.chevron.empty()) {  // two small arrows pointing right
      // Each arrow is five rows high. For k from 0 to 2 one run comes down from the top row and
      // one up from the bottom row, each a pixel further right, until they meet in the middle row;
      // the second arrow repeats this 4 pixels along.
      const int32_t cx = p.chevron.left + 4, cy = p.chevron.top + 4;
      for (int32_t k = 0; k < 3; ++k) {
        dc.fillRect({cx + k, cy + k, cx + k + 2, cy + k + 1}, ink);
        dc.fillRect({cx + k, cy + 4 - k, cx + k + 2, cy + 5 - k}, ink);
        dc.fillRect({cx + 4 + k, cy + k, cx + 6 + k, cy + k + 1}, ink);
        dc.fillRect({cx + 4 + k, cy + 4 - k, cx + 6 + k, cy + 5 - k}, ink);
      }
    }
    if (i > 0)  // an etched edge between bands
      dc.fillRect({p.band.left, p.band.top, p.band.left + 1, p.band.bottom}, shadow);
  }
  dc.fillRect({0, client.height() - 1, client.width(), client.height()}, shadow);
}

// Tells the parent which band's chevron holds the point. The notification is filled under the lock
// but sent after it, because the parent may well answer by sending the rebar messages that take
// the lock again.
void chevronClick(HWND hwnd, gdi::Point p) {
  NmRebarChevron n;
  bool hit = false;
  {
    std::lock_guard g(rebars().lock);
    const Rebar& bar = rebars().windows[hwnd];
    const auto places = layOutBands(bar, windowRect(hwnd).value_or(gdi::Rect{}).width());
    for (size_t i = 0; i < places.size() && !hit; ++i)
      if (shown(bar.bands[i]) && gdi::ptInRect(places[i].chevron, p)) {
        hit = true;
        n.band = uint32_t(i);
        n.id = bar.bands[i].info.id;
        n.data = bar.bands[i].info.data;
        n.chevron = places[i].chevron;
      }
  }
  if (!hit)
    return;
  // The structure lives on this stack frame, so the parent has to copy what it wants to keep
  // before it returns.
  n.hdr = {hwnd, uintptr_t(GetDlgCtrlID(hwnd)), rbn::kChevronPushed};
  (void)SendMessage(GetParent(hwnd), kWmNotify, WPARAM(n.hdr.idFrom), LPARAM(&n));
}

// Copies just the fields that from.mask names, and leaves the mask of the target alone. It serves
// both directions: caller to band for insert and set, band to caller for get. Negative sizes
// become 0, so the layout never meets them.
void copyFields(RebarBandInfo& to, const RebarBandInfo& from) {
  const uint32_t m = from.mask;
  if (m & rbbim::kStyle)
    to.style = from.style;
  if (m & rbbim::kText)
    to.text = from.text;
  if (m & rbbim::kChild)
    to.child = from.child;
  // One bit covers both minimums, so a caller that changes one has to supply the other as well.
  if (m & rbbim::kChildSize) {
    to.cxMinChild = std::max(from.cxMinChild, 0);
    to.cyMinChild = std::max(from.cyMinChild, 0);
  }
  if (m & rbbim::kSize)
    to.cx = std::max(from.cx, 0);
  if (m & rbbim::kBackground)
    to.background = from.background;
  if (m & rbbim::kId)
    to.id = from.id;
  if (m & rbbim::kIdealSize)
    to.cxIdeal = std::max(from.cxIdeal, 0);
  if (m & rbbim::kLParam)
    to.data = from.data;
}

// Works in stages: shared control messages, messages that need no band state, those answered from
// the state under the lock, and last whatever calls out to other windows, after the lock is
// released.
LRESULT rebarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (const auto common = controlMessage(hwnd, message, paint, layOut))
    return *common;
  switch (message) {
    // The release alone counts; no earlier press is asked for.
    case mouse::kLButtonUp:
      chevronClick(hwnd, {mousePointX(lParam), mousePointY(lParam)});
      return 0;
    // Adopted children report to the rebar as their parent. Both parameters go on unchanged, so
    // the frame still sees the toolbar's handle as the sender.
    case wm::kCommand:
    case kWmNotify:
      return SendMessage(GetParent(hwnd), message, wParam, lParam);  // to the frame that holds the bar
    case wm::kNcDestroy:
      rebars().erase(hwnd);
      return 0;
    default:
      break;
  }
  // These carry the outcome out of the locked block to the steps that must run without the lock.
  LRESULT answer = 0;
  bool relayout = false;
  bool unknown = false;
  HWND adopt = 0;
  {
    std::lock_guard g(rebars().lock);
    Rebar& bar = rebars().windows[hwnd];
    switch (message) {
      case rb::kInsertBand: {
        const auto* info = reinterpret_cast<const RebarBandInfo*>(lParam);
        if (!info || bar.bands.size() >= 256)
          return 0;
        Band b;
        copyFields(b.info, *info);
        b.info.mask = 0;
        // A negative index appends, and one past the end is brought back to it: with two bands, 1
        // inserts between them while -1 and 9 both add at the end.
        const size_t at = int32_t(wParam) < 0 ? bar.bands.size() : std::min<size_t>(wParam, bar.bands.size());
        bar.bands.insert(bar.bands.begin() + ptrdiff_t(at), b);
        // Read from the stored band, not from the caller's structure, so a child counts only if
        // the mask named it.
        adopt = b.info.child;
        answer = relayout = true;
        break;
      }
      case rb::kDeleteBand:
        // Only the record goes: the child window stays a child of the rebar, and the bands after
        // it move down one index.
        if (wParam >= bar.bands.size())
          return 0;
        bar.bands.erase(bar.bands.begin() + ptrdiff_t(wParam));
        answer = relayout = true;
        break;
      case rb::kSetBandInfo: {
        const auto* info = reinterpret_cast<const RebarBandInfo*>(lParam);
        if (!info || wParam >= bar.bands.size())
          return 0;
        copyFields(bar.bands[wParam].info, *info);
        if (info->mask & rbbim::kChild)
          adopt = info->child;
        answer = relayout = true;
        break;
      }
      case rb::kGetBandInfo: {
        auto* info = reinterpret_cast<RebarBandInfo*>(lParam);
        if (!info || wParam >= bar.bands.size())
          return 0;
        // The caller's mask is put on a copy of the band, so that copyFields hands back just the
        // fields asked for and leaves the caller's others as they were.
        RebarBandInfo from = bar.bands[wParam].info;
        from.mask = info->mask;
        copyFields(*info, from);
        answer = 1;
        break;
      }
      case rb::kGetBandCount:
        answer = LRESULT(bar.bands.size());
        break;
      case rb::kIdToIndex:
        // The first band with the id wins; -1 says there is none, as 0 is a valid index.
        answer = -1;
        for (size_t i = 0; i < bar.bands.size(); ++i)
          if (bar.bands[i].info.id == uint32_t(wParam)) {
            answer = LRESULT(i);
            break;
          }
        break;
      case rb::kGetBarHeight:
        answer = heightOf(bar);
        break;
      case rb::kGetRect: {
        auto* out = reinterpret_cast<gdi::Rect*>(lParam);
        if (!out || wParam >= bar.bands.size())
          return 0;
        *out = layOutBands(bar, windowRect(hwnd).value_or(gdi::Rect{}).width())[wParam].band;
        answer = 1;
        break;
      }
      default:
        unknown = true;  // answered outside the lock, as it may send messages back
        break;
    }
  }
  if (unknown)
    return DefWindowProc(hwnd, message, wParam, lParam);
  // A band's child becomes the rebar's child, so that it shows inside the bar.
  if (adopt && GetParent(adopt) != hwnd)
    (void)setParent(adopt, hwnd);  // refused for a window of another thread: it stays where it is
  // Runs after the adoption, so that the child is placed as a child of the rebar. layOut takes the
  // lock itself.
  if (relayout) {
    layOut(hwnd);
    (void)invalidateRect(hwnd, nullptr, false);  // the rebar is ours and alive
  }
  return answer;
}

}  // namespace

// Both redraw styles are needed because a new width moves the last band's end and its chevron, and
// a new height moves the bottom edge.
bool initRebar() { return registerControlOnce<rebarProc>(kCsHRedraw | kCsVRedraw, kRebarClass); }

}  // namespace plat::ui
