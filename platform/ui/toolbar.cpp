// The toolbar control and image lists: buttons with pictures from an image list, their states,
// clicks sent to the parent as commands, tips asked of the parent, the customise dialog; painted
// into the toolbar's own surface.
#include <algorithm>
#include <string>
#include <vector>

#include "control_state.h"

namespace plat::ui {

namespace {

// ---- image lists ----

struct ImageList {
  // One size for the whole list, fixed when it is created. Pictures are cut to it on the way in,
  // so drawing code can take a picture's extent as the list's extent.
  gdi::Size size;
  std::vector<gdi::Bitmap> images;
  // Runs parallel to images: entry i is the colour left undrawn in picture i, or nothing where the
  // whole picture is opaque. Both vectors must grow together, because one range check on images
  // serves for both.
  std::vector<std::optional<gdi::COLORREF>> masks;
};

// One table for the process, guarded by its lock. Handles count up from 1, so 0 stays free to mean
// "no list", and the next create does not reuse the handle of a destroyed list.
struct ImageLists {
  std::mutex lock;
  std::map<HIMAGELIST, ImageList> lists;
  HIMAGELIST next = 1;
};

// Built at the first call; C++ constructs a local static once even when threads race for it, so no
// order of static initialisation matters here.
ImageLists& imageLists() {
  static ImageLists l;
  return l;
}

}  // namespace

HIMAGELIST imageListCreate(int32_t cx, int32_t cy) {
  // Checked before a handle is used up. The positive width also keeps the cutting loop in
  // imageListAdd moving: with a width of 0 its step would be 0 and it would not end.
  if (cx <= 0 || cy <= 0 || cx > 4096 || cy > 4096)
    return 0;
  ImageLists& l = imageLists();
  std::lock_guard g(l.lock);
  const HIMAGELIST handle = l.next++;
  l.lists[handle].size = {cx, cy};
  return handle;
}

bool imageListDestroy(HIMAGELIST list) {
  ImageLists& l = imageLists();
  std::lock_guard g(l.lock);
  return l.lists.erase(list) != 0;
}

// Cuts the bitmap from left to right and returns the index of the first new picture, so the nth
// picture of a strip is that index + n. A bitmap 70 wide in a list of 16-wide pictures gives four,
// at 0, 16, 32 and 48; the last 6 columns are dropped.
int imageListAdd(HIMAGELIST list, const gdi::Bitmap& bitmap, std::optional<gdi::COLORREF> mask) {
  ImageLists& l = imageLists();
  std::lock_guard g(l.lock);
  const auto it = l.lists.find(list);
  // The height must match exactly, while the width need only hold one picture. The loop below
  // therefore runs at least once.
  if (it == l.lists.end() || !bitmap.valid() || bitmap.height() != it->second.size.cy ||
      bitmap.width() < it->second.size.cx)
    return -1;
  ImageList& images = it->second;
  const int first = int(images.images.size());
  for (int32_t left = 0; left + images.size.cx <= bitmap.width(); left += images.size.cx) {
    // Each picture gets a 32-bit bitmap of its own whatever the depth of the source, so pixels are
    // carried over as colours through valueOf rather than as raw values.
    auto image = gdi::Bitmap::create(images.size.cx, images.size.cy, 32);
    if (!image)
      return -1;
    for (int32_t y = 0; y < images.size.cy; ++y)
      for (int32_t x = 0; x < images.size.cx; ++x)
        image->setValue(x, y, image->valueOf(bitmap.colorAt(left + x, y)));
    images.images.push_back(std::move(*image));
    images.masks.push_back(mask);
  }
  return first;
}

// An unknown handle counts as empty, so an answer of 0 does not tell a missing list from one
// without pictures.
int imageListImageCount(HIMAGELIST list) {
  ImageLists& l = imageLists();
  std::lock_guard g(l.lock);
  const auto it = l.lists.find(list);
  return it == l.lists.end() ? 0 : int(it->second.images.size());
}

std::optional<gdi::Size> imageListIconSize(HIMAGELIST list) {
  ImageLists& l = imageLists();
  std::lock_guard g(l.lock);
  const auto it = l.lists.find(list);
  if (it == l.lists.end())
    return std::nullopt;
  return it->second.size;
}

bool imageListDraw(HIMAGELIST list, int index, gdi::Dc& dc, int32_t x, int32_t y, bool disabled) {
  gdi::Bitmap image;
  std::optional<gdi::COLORREF> mask;
  {
    // Picture and mask are fetched into locals under the lock, and the pixel loop runs after it is
    // released, so slow drawing does not hold up other users of the lists.
    ImageLists& l = imageLists();
    std::lock_guard g(l.lock);
    const auto it = l.lists.find(list);
    if (it == l.lists.end() || index < 0 || size_t(index) >= it->second.images.size())
      return false;
    image = it->second.images[size_t(index)];
    mask = it->second.masks[size_t(index)];
  }
  // A disabled picture becomes a silhouette: its unmasked pixels all take this one colour,
  // whatever their own.
  const gdi::COLORREF shadow = getSysColor(sys_color::kBtnShadow);
  for (int32_t row = 0; row < image.height(); ++row)
    for (int32_t col = 0; col < image.width(); ++col) {
      const gdi::COLORREF c = image.colorAt(col, row);
      // Only an exact match is transparent; a pixel one shade off the mask is drawn.
      if (mask && c == *mask)
        continue;
      (void)dc.setPixel(x + col, y + row, disabled ? shadow : c);  // clipped pixels are not drawn
    }
  return true;
}

namespace {

struct Icons {
  std::mutex lock;
  std::map<HICON, IconImage> icons;
  HICON next = 1;
};

Icons& icons() {
  static Icons i;
  return i;
}

}  // namespace

// Turns one picture into an icon with its own entry in another table. Destroying the image list
// does not remove that entry; it stays until destroyIcon is called with the handle returned here.
HICON imageListGetIcon(HIMAGELIST list, int index) {
  IconImage icon;
  {
    ImageLists& l = imageLists();
    std::lock_guard g(l.lock);
    const auto it = l.lists.find(list);
    if (it == l.lists.end() || index < 0 || size_t(index) >= it->second.images.size())
      return 0;
    icon.picture = it->second.images[size_t(index)];
    const std::optional<gdi::COLORREF> mask = it->second.masks[size_t(index)];
    // The flags are pushed row by row, so pixel (col, row) is found at row * width + col: in a
    // picture 16 wide, (3, 2) is flag 35. Without a mask every flag is false.
    for (int32_t row = 0; row < icon.picture.height(); ++row)
      for (int32_t col = 0; col < icon.picture.width(); ++col)
        icon.transparent.push_back(mask && icon.picture.colorAt(col, row) == *mask);
  }
  // The block above has released the lists' lock by now. The two locks are not held together, so
  // no lock order between them has to be kept.
  Icons& i = icons();
  std::lock_guard g(i.lock);
  const HICON handle = i.next++;
  i.icons[handle] = std::move(icon);
  return handle;
}

// Answers with a value instead of a reference into the table, since a reference could dangle once
// the lock is released and the icon destroyed.
std::optional<IconImage> iconImage(HICON icon) {
  Icons& i = icons();
  std::lock_guard g(i.lock);
  const auto it = i.icons.find(icon);
  if (it == i.icons.end())
    return std::nullopt;
  return it->second;
}

bool destroyIcon(HICON icon) {
  Icons& i = icons();
  std::lock_guard g(i.lock);
  return i.icons.erase(icon) != 0;
}

namespace {

// ---- toolbars ----

struct Button {
  // The record as the sender passed it, handed back whole by kGetButton. The width and text beside
  // it start empty for a new button and are changed only through kSetButtonInfo.
  TbButton b;
  uint16_t cx = 0;  // 0: the button size
  std::string text;
};

struct Toolbar {
  std::vector<Button> buttons;
  // These defaults hold until kSetButtonSize and kSetBitmapSize replace them. Both messages refuse
  // sizes that are not positive, so layout and drawing can rely on positive extents.
  gdi::Size buttonSize{23, 22};
  gdi::Size bitmapSize{16, 15};
  // The list that painting draws from. It is either one handed in with kSetImageList or the same
  // handle as own; only own is destroyed together with the toolbar.
  HIMAGELIST images = 0;
  HIMAGELIST own = 0;  // made for kAddBitmap
  uint32_t extendedStyle = 0;
  int pressed = -1;  // the button the left button went down on
  // The command that tip was last asked for, or 0 while the mouse is over no button. Comparing
  // against it keeps moves inside one button from asking the parent again.
  int tipCommand = 0;
  std::string tip;
};

ControlStates<Toolbar>& toolbars() {
  static ControlStates<Toolbar> t;
  return t;
}

// The background of a toolbar bitmap, which is not drawn (the button face shows there).
constexpr gdi::COLORREF kBitmapBackground = gdi::rgb(192, 192, 192);

bool isSeparator(const Button& b) { return b.b.style & btns::kSep; }

// Hidden wins over separator, and a button's own width wins over the shared one. A width of 0 is
// also how layOutButtons recognises a hidden button.
int32_t widthOf(const Toolbar& bar, const Button& b) {
  if (b.b.state & tbstate::kHidden)
    return 0;
  if (isSeparator(b))
    return kSeparatorWidth;
  return b.cx ? b.cx : bar.buttonSize.cx;
}

// Every button's rectangle in the client area (an empty one for a hidden button).
std::vector<gdi::Rect> layOutButtons(const Toolbar& bar) {
  std::vector<gdi::Rect> rects;
  // All buttons stand in a single row starting at 0; nothing wraps at the edge of the client area.
  int32_t x = 0;
  for (const Button& b : bar.buttons) {
    const int32_t w = widthOf(bar, b);
    // A hidden button keeps its slot, so rects[i] belongs to buttons[i] for every i. Three buttons
    // 23 wide and 22 high with the middle one hidden give {0, 0, 23, 22}, {23, 0, 23, 0} and {23,
    // 0, 46, 22}.
    rects.push_back(w ? gdi::Rect{x, 0, x + w, bar.buttonSize.cy} : gdi::Rect{x, 0, x, 0});
    x += w;
  }
  return rects;
}

// The first match wins where buttons share a command. Separators are passed over, so one whose
// command field happens to equal the number is not found.
int indexOf(const Toolbar& bar, WPARAM command) {
  for (size_t i = 0; i < bar.buttons.size(); ++i)
    if (!isSeparator(bar.buttons[i]) && bar.buttons[i].b.command == int32_t(command))
      return int(i);
  return -1;
}

// Fills in the header and sends nothing. The tip request calls it directly because it must replace
// idFrom before sending; other notifications go through sendNotify.
void notifyParent(HWND hwnd, NmHdr& hdr, int32_t code) {
  hdr.hwndFrom = hwnd;
  hdr.idFrom = uintptr_t(GetDlgCtrlID(hwnd));
  hdr.code = code;
}

// SendMessage returns after the parent has answered, so the record around the header can live on
// the caller's stack, and what the parent wrote into it can be read straight afterwards.
LRESULT sendNotify(HWND hwnd, NmHdr& hdr, int32_t code) {
  notifyParent(hwnd, hdr, code);
  return SendMessage(GetParent(hwnd), kWmNotify, WPARAM(hdr.idFrom), LPARAM(&hdr));
}

// Tells the frame layer of the button rectangles and, for a toolbar that aligns itself, places it
// along the top of its parent.
void layOut(HWND hwnd) {
  std::vector<ToolbarButton> frameButtons;
  int32_t height = 0;
  {
    // The rectangles are gathered under the lock and handed on after it, as the window calls below
    // can bring messages back into toolbarProc, which takes the same lock.
    std::lock_guard g(toolbars().lock);
    const Toolbar& bar = toolbars().windows[hwnd];
    const auto rects = layOutButtons(bar);
    // A separator goes out with command 0, the value mouseMessage treats as no command. Hidden
    // buttons are included with their empty rectangles.
    for (size_t i = 0; i < rects.size(); ++i)
      frameButtons.push_back({isSeparator(bar.buttons[i]) ? 0 : bar.buttons[i].b.command, rects[i]});
    height = bar.buttonSize.cy;
  }
  (void)setToolbarButtons(hwnd, std::move(frameButtons));  // a live toolbar
  const HWND parent = GetParent(hwnd);
  if ((windowStyle(hwnd) & (ccs::kNoParentAlign | ccs::kNoResize)) || GetClassName(parent) == kRebarClass)
    return;  // placed by its band
  // Without a parent there is nothing to align to and the window stays where it is. Otherwise the
  // toolbar takes the parent's full width, and its height is that of one button.
  const auto area = parent ? windowRect(parent) : std::nullopt;
  if (area)
    (void)setWindowPos(hwnd, area->left, area->top, area->width(), height, swp::kNoZOrder | swp::kNoActivate);
}

void paint(HWND hwnd, gdi::Dc& dc) {
  // Drawing works on its own copy of the state, so the code below needs no toolbar lock; a change
  // made meanwhile shows at the next paint.
  const Toolbar bar = toolbars().copy(hwnd);
  const gdi::Rect client = windowRect(hwnd).value_or(gdi::Rect{});
  const gdi::LogBrush face = sysBrush(sys_color::kBtnFace), shadow = sysBrush(sys_color::kBtnShadow),
                      light = sysBrush(sys_color::kBtnHighlight);
  dc.fillRect({0, 0, client.width(), client.height()}, face);
  dc.selectFont(controlFont());
  dc.setBkMode(gdi::kTransparent);
  const bool list = windowStyle(hwnd) & tbs::kList;
  const auto rects = layOutButtons(bar);
  for (size_t i = 0; i < bar.buttons.size(); ++i) {
    const Button& b = bar.buttons[i];
    const gdi::Rect r = rects[i];
    if (r.empty())
      continue;
    if (isSeparator(b)) {
      // Two lines, each one pixel wide, make an engraved groove at the middle. For a separator 8
      // wide starting at 46, mid is 46 + 4 - 1 = 49, so shadow falls on column 49 and highlight on
      // 50.
      const int32_t mid = r.left + r.width() / 2 - 1;
      dc.fillRect({mid, r.top + 2, mid + 1, r.bottom - 2}, shadow);
      dc.fillRect({mid + 1, r.top + 2, mid + 2, r.bottom - 2}, light);
      continue;
    }
    const bool enabled = b.b.state & tbstate::kEnabled;
    // A checked button and one being held down look the same: sunken edges, with picture and text
    // moved one pixel right and down.
    const bool down = b.b.state & (tbstate::kChecked | tbstate::kPressed);
    if (down) {  // sunken
      dc.fillRect({r.left, r.top, r.right, r.top + 1}, shadow);
      dc.fillRect({r.left, r.top, r.left + 1, r.bottom}, shadow);
      // Filled after the shadow edges, so the highlight takes the two corners they share, top
      // right and bottom left.
      dc.fillRect({r.left, r.bottom - 1, r.right, r.bottom}, light);
      dc.fillRect({r.right - 1, r.top, r.right, r.bottom}, light);
    }
    const int32_t shift = down ? 1 : 0;
    const bool arrow = (b.b.style & btns::kDropDown) && (bar.extendedStyle & tbs::kExDrawDdArrows);
    // An arrow reserves 12 pixels at the right, and the rest is shared by picture and text. In a
    // button 40 wide that leaves 28, so a centred picture 16 wide starts 6 pixels in.
    const int32_t inner = r.width() - (arrow ? 12 : 0);
    // In list style the picture stands 3 pixels from the left edge with the text beside it;
    // otherwise it is centred in the space left of the arrow. At the default sizes that is (23 -
    // 16) / 2 = 3.
    const int32_t imageX = list || b.text.empty() ? r.left + (list ? 3 : (inner - bar.bitmapSize.cx) / 2)
                                                  : r.left + (inner - bar.bitmapSize.cx) / 2;
    // Centred in height unless a text has to fit below it; then it stays 3 pixels from the top
    // whatever the button's height, leaving the rest to the text.
    const int32_t imageY = list || b.text.empty() ? r.top + (r.height() - bar.bitmapSize.cy) / 2 : r.top + 3;
    (void)imageListDraw(bar.images, b.b.bitmap, dc, imageX + shift, imageY + shift, !enabled);
    if (!b.text.empty()) {
      // Beside the picture the text begins 3 pixels after it and is centred in height; below the
      // picture it begins 1 pixel under it and is centred across the width.
      gdi::Rect text = list ? gdi::Rect{imageX + bar.bitmapSize.cx + 3, r.top, r.left + inner, r.bottom}
                            : gdi::Rect{r.left, imageY + bar.bitmapSize.cy + 1, r.left + inner, r.bottom};
      text.left += shift;
      text.top += shift;
      dc.setTextColor(getSysColor(enabled ? sys_color::kWindowText : sys_color::kBtnShadow));
      dc.drawText(b.text, &text,
                  gdi::dt::kSingleLine | gdi::dt::kNoPrefix | (list ? gdi::dt::kVCenter : gdi::dt::kCenter));
    }
    if (arrow) {  // a small triangle pointing down
      // The rows are 5, 3 and 1 pixels wide, each starting one further in: for k = 2 the fill runs
      // from ax + 2 to ax + 3. Starting 9 pixels from the right edge keeps the triangle inside the
      // 12 reserved for it.
      const int32_t ax = r.right - 9, ay = r.top + r.height() / 2 - 1;
      const gdi::LogBrush ink{gdi::bs::kSolid, getSysColor(enabled ? sys_color::kWindowText : sys_color::kBtnShadow),
                              0};
      for (int32_t k = 0; k < 3; ++k)
        dc.fillRect({ax + k, ay + k, ax + 5 - k, ay + k + 1}, ink);
    }
  }
}

// The button under a client point: its index, the separator's index + 1 negated, or -1.
int hitTest(const Toolbar& bar, gdi::Point p) {
  // Uses the same layout as paint, so the area that reacts is the area drawn. A hidden button has
  // an empty rectangle, which contains no point.
  const auto rects = layOutButtons(bar);
  for (size_t i = 0; i < rects.size(); ++i)
    if (gdi::ptInRect(rects[i], p))
      return isSeparator(bar.buttons[i]) ? -int(i) - 1 : int(i);
  return -1;
}

// A null record leaves the target untouched and answers false. Otherwise the button starts with no
// width of its own and no text.
bool fromButton(Button& to, const TbButton* from) {
  if (!from)
    return false;
  to = Button{*from, 0, {}};
  return true;
}

// ---- the mouse ----

void mouseMessage(HWND hwnd, UINT message, LPARAM lParam) {
  const gdi::Point p{mousePointX(lParam), mousePointY(lParam)};
  const HWND parent = GetParent(hwnd);
  // Reported for the toolbar as a whole, without a hit test: the header carries no button.
  if (message == mouse::kRButtonUp) {
    NmHdr hdr;
    (void)sendNotify(hwnd, hdr, nm::kRClick);
    return;
  }
  // The switch below only changes state and notes in these locals what has to follow. Capture,
  // repaint and messages wait until the lock is released, because the parent may answer by sending
  // this toolbar messages that take it again.
  int command = 0;
  bool repaint = false;
  bool dropDown = false;
  bool tipNeeded = false;
  gdi::Rect dropRect;
  {
    std::lock_guard g(toolbars().lock);
    Toolbar& bar = toolbars().windows[hwnd];
    const int hit = hitTest(bar, p);
    // Separators give a negative hit as well, so they behave like empty space here: no press, no
    // tip, no command.
    Button* b = hit >= 0 ? &bar.buttons[size_t(hit)] : nullptr;
    const bool enabled = b && (b->b.state & tbstate::kEnabled);
    switch (message) {
      case wm::kMouseMove:
        // Asks when the mouse comes to a button with another command than the last one. The
        // enabled bit is not tested, so disabled buttons have tips too.
        if (b && b->b.command != bar.tipCommand && (windowStyle(hwnd) & tbs::kToolTips)) {
          bar.tipCommand = b->b.command;
          tipNeeded = true;
        } else if (!b) {
          bar.tipCommand = 0;
          bar.tip.clear();
        }
        break;
      case mouse::kLButtonDown:
      case mouse::kLButtonDblClk:
        if (!enabled)
          break;
        // A drop-down button acts on the press, not on the release. It is not recorded in pressed,
        // so the release that follows sends no command for it.
        if (b->b.style & btns::kDropDown) {
          dropDown = true;
          command = b->b.command;
          dropRect = layOutButtons(bar)[size_t(hit)];
          break;
        }
        bar.pressed = hit;
        b->b.state |= tbstate::kPressed;
        repaint = true;
        break;
      case mouse::kLButtonUp: {
        // The held button is forgotten whatever happens next, so a second release does nothing.
        // Its index is checked again because messages may have changed the buttons between press
        // and release.
        const int pressed = std::exchange(bar.pressed, -1);
        if (pressed < 0 || size_t(pressed) >= bar.buttons.size())
          break;
        Button& down = bar.buttons[size_t(pressed)];
        down.b.state &= uint8_t(~tbstate::kPressed);
        repaint = true;
        // The pressed bit is already cleared, so leaving here still redraws the button as raised.
        // A button disabled while it was held sends no command either.
        if (pressed != hit || !enabled)
          break;  // released elsewhere: no click
        // All bits of the mask must be set. A button with only part of them goes on to the kCheck
        // test, where a click toggles it instead of choosing one of a group.
        if ((down.b.style & btns::kCheckGroup) == btns::kCheckGroup) {
          // The group is the run of check-group buttons around it.
          size_t first = size_t(pressed), last = size_t(pressed);
          const auto inGroup = [&](size_t i) {
            return (bar.buttons[i].b.style & btns::kCheckGroup) == btns::kCheckGroup;
          };
          // Grows the run in both directions until a button of another style or the end. With
          // group buttons at 1 to 3 and a click on 2, first becomes 1 and last 3; all three lose
          // the mark, then 2 gets it. Clicking the marked button leaves it marked.
          while (first > 0 && inGroup(first - 1))
            --first;
          while (last + 1 < bar.buttons.size() && inGroup(last + 1))
            ++last;
          for (size_t i = first; i <= last; ++i)
            bar.buttons[i].b.state &= uint8_t(~tbstate::kChecked);
          down.b.state |= tbstate::kChecked;
        } else if (down.b.style & btns::kCheck) {
          down.b.state ^= tbstate::kChecked;
        }
        command = down.b.command;
        break;
      }
      default:
        break;
    }
  }
  // With the capture, the release arrives here even if the mouse has left the window; without it
  // the button could stay drawn as pressed.
  if (message == mouse::kLButtonDown && !dropDown && repaint)
    (void)setCapture(hwnd);
  if (message == mouse::kLButtonUp && getCapture() == hwnd)
    (void)releaseCapture();
  if (repaint)
    (void)invalidateRect(hwnd, nullptr, false);  // the toolbar is ours and alive
  if (tipNeeded) {
    NmTtDispInfo info;
    notifyParent(hwnd, info.hdr, ttn::kNeedText);
    {
      std::lock_guard g(toolbars().lock);
      // In a tip request idFrom names the button by its command, while the control's own id
      // travels in wParam. notifyParent has set it to the control id, so it is replaced here.
      info.hdr.idFrom = uintptr_t(toolbars().windows[hwnd].tipCommand);
    }
    (void)SendMessage(parent, kWmNotify, WPARAM(GetDlgCtrlID(hwnd)), LPARAM(&info));
    // The parent may answer with a pointer in text or by filling the buffer; the pointer wins if
    // it is set. Closing the buffer first keeps the copy inside it even when it was filled to the
    // last byte.
    info.buffer[sizeof info.buffer - 1] = 0;
    std::lock_guard g(toolbars().lock);
    toolbars().windows[hwnd].tip = info.text ? info.text : info.buffer;
  }
  if (dropDown) {
    NmToolbar nt;
    nt.item = command;
    nt.rect = dropRect;
    (void)sendNotify(hwnd, nt.hdr, tbn::kDropDown);
    return;
  }
  // Sent last, with the lock released and the capture given back; nothing below touches the
  // toolbar again. A button with command 0 still changes its check mark but sends nothing.
  if (command != 0 && message == mouse::kLButtonUp)
    (void)SendMessage(parent, wm::kCommand, WPARAM(command), LPARAM(hwnd));
}

// ---- the customise dialog ----

struct Offered {
  TbButton button;
  std::string name;
};

constexpr const char* kSeparatorName = "Separator";

// Edits the live toolbar through its own messages, so each step takes effect at once and closing
// the dialog undoes nothing. The parent supplies the buttons on offer and is asked before one is
// inserted or removed.
void customizeDialog(HWND hwnd) {
  NmHdr begin;
  (void)sendNotify(hwnd, begin, tbn::kBeginAdjust);
  NmHdr init;
  const bool hideHelp = sendNotify(hwnd, init, tbn::kInitCustomize) & tbn::kHideHelp;
  std::vector<Offered> offered;
  for (int32_t i = 0; i < 1024; ++i) {  // a parent that offers without end stops here
    NmToolbar nt;
    // Zeroed before the call and closed after it, so the name ends properly whether the parent
    // wrote nothing or filled all 128 bytes.
    char name[128] = {};
    nt.item = i;
    nt.text = name;
    nt.textMax = int32_t(sizeof name);
    if (!sendNotify(hwnd, nt.hdr, tbn::kGetButtonInfo))
      break;
    name[sizeof name - 1] = 0;
    offered.push_back({nt.button, name});
  }
  const auto nameOf = [&offered](const TbButton& b) -> std::string {
    if (b.style & btns::kSep)
      return kSeparatorName;
    for (const Offered& o : offered)
      if (o.button.command == b.command)
        return o.name;
    // A button on the bar that the parent did not offer has no name, so its command number is
    // listed, for example 105.
    return std::to_string(b.command);
  };
  // What each list's rows stand for: available rows index `offered` (-1 the separator), current
  // rows are the bar's buttons by index.
  std::vector<int> available;
  // Reads the buttons afresh on each use, since the parent may change the bar while it handles a
  // notification. toolbarProc takes the lock for each message, so none may be held here.
  const auto bar = [hwnd] {
    std::vector<TbButton> out;
    const int count = int(SendMessage(hwnd, tb::kButtonCount, 0, 0));
    for (int i = 0; i < count; ++i) {
      TbButton b;
      (void)SendMessage(hwnd, tb::kGetButton, WPARAM(i), LPARAM(&b));
      out.push_back(b);
    }
    return out;
  };
  // Rebuilds both lists from the bar as it is now. It has to follow each change, because the
  // handler translates list rows through available and would otherwise act on the wrong entry.
  const auto fill = [&](Dialog& d) {
    const std::vector<TbButton> current = bar();
    // With four buttons offered and number 1 already on the bar, this becomes {-1, 0, 2, 3}: row 0
    // is the separator, which can be added any number of times, and row 1 stands for offered[0].
    available = {-1};
    for (size_t i = 0; i < offered.size(); ++i) {
      const bool on = std::any_of(current.begin(), current.end(), [&](const TbButton& b) {
        return !(b.style & btns::kSep) && b.command == offered[i].button.command;
      });
      if (!on && !(offered[i].button.style & btns::kSep))
        available.push_back(int(i));
    }
    if (auto list = d.edit(customize::kAvailable)) {
      const int keep = list->selection;
      list->clearItems();
      for (int row : available)
        list->addItem(row < 0 ? kSeparatorName : offered[size_t(row)].name);
      list->selection = std::min(keep, int(available.size()) - 1);
    }
    if (auto list = d.edit(customize::kCurrent)) {
      const int keep = list->selection;
      list->clearItems();
      for (const TbButton& b : current)
        list->addItem(nameOf(b));
      // The row number is kept, not the button, and pulled back when the list has become shorter.
      // For an empty bar the result is -1, no selection.
      list->selection = std::min(keep, int(current.size()) - 1);
    }
  };
  const auto changed = [hwnd] {
    NmHdr hdr;
    (void)sendNotify(hwnd, hdr, tbn::kToolbarChange);
  };
  // A non-zero answer permits the change, so a parent that leaves the question unanswered with 0
  // forbids it.
  const auto query = [hwnd](int32_t code, int index, const TbButton& b) {
    NmToolbar nt;
    nt.item = index;
    nt.button = b;
    return sendNotify(hwnd, nt.hdr, code) != 0;
  };

  DialogTemplate tmpl;
  tmpl.caption = kCustomizeCaption;
  tmpl.cx = 280;
  tmpl.cy = 140;
  const auto ctl = [&tmpl](ControlKind kind, int id, const char* text, int x, int y, int cx, int cy) {
    tmpl.controls.push_back({kind, id, text, x, y, cx, cy, 0, nullptr});
  };
  ctl(ControlKind::kStatic, -1, "A&vailable toolbar buttons:", 4, 5, 90, 8);
  ctl(ControlKind::kListBox, customize::kAvailable, "", 4, 15, 94, 120);
  ctl(ControlKind::kButton, customize::kAdd, "&Add ->", 104, 40, 52, 14);
  ctl(ControlKind::kButton, customize::kRemove, "<- &Remove", 104, 58, 52, 14);
  ctl(ControlKind::kStatic, -1, "&Toolbar buttons:", 162, 5, 90, 8);
  ctl(ControlKind::kListBox, customize::kCurrent, "", 162, 15, 60, 120);
  ctl(ControlKind::kButton, customize::kClose, "&Close", 226, 15, 50, 14);
  ctl(ControlKind::kButton, customize::kReset, "R&eset", 226, 33, 50, 14);
  ctl(ControlKind::kButton, customize::kHelp, "&Help", 226, 51, 50, 14);
  ctl(ControlKind::kButton, customize::kMoveUp, "Move &Up", 226, 89, 50, 14);
  ctl(ControlKind::kButton, customize::kMoveDown, "Move &Down", 226, 107, 50, 14);

  const auto handler = [&](Dialog& d, const Notification& n) {
    if (n.code == Notify::kInit) {
      fill(d);
      (void)d.show(customize::kHelp, !hideHelp);
      return true;
    }
    if (n.code != Notify::kClicked)
      return false;
    const int from = d.control(customize::kAvailable)->selection;
    const int at = d.control(customize::kCurrent)->selection;
    const std::vector<TbButton> current = bar();
    switch (n.id) {
      case customize::kAdd: {
        if (from < 0 || size_t(from) >= available.size())
          return true;
        TbButton b;
        // Row 0 keeps this bare separator; for other rows the offered record replaces it as a
        // whole.
        b.style = btns::kSep;
        b.state = 0;
        if (available[size_t(from)] >= 0)
          b = offered[size_t(available[size_t(from)])].button;
        // Goes in before the selected button, or at the end when none is selected.
        const int where = at < 0 ? int(current.size()) : at;
        if (!query(tbn::kQueryInsert, where, b))
          return true;
        (void)SendMessage(hwnd, tb::kInsertButton, WPARAM(where), LPARAM(&b));
        break;
      }
      case customize::kRemove:
        if (at < 0 || size_t(at) >= current.size() || !query(tbn::kQueryDelete, at, current[size_t(at)]))
          return true;
        (void)SendMessage(hwnd, tb::kDeleteButton, WPARAM(at), 0);
        break;
      case customize::kMoveUp:
      case customize::kMoveDown: {
        // A move is a delete followed by an insert, and in this order the target index is right
        // both ways. Moving A down in A B C deletes index 0, which leaves B C, then inserts at 1
        // and gives B A C.
        const int to = n.id == customize::kMoveUp ? at - 1 : at + 1;
        if (at < 0 || to < 0 || size_t(to) >= current.size() || size_t(at) >= current.size())
          return true;
        TbButton b = current[size_t(at)];
        (void)SendMessage(hwnd, tb::kDeleteButton, WPARAM(at), 0);
        (void)SendMessage(hwnd, tb::kInsertButton, WPARAM(to), LPARAM(&b));
        // The selection goes with the moved button, so pressing the same key again carries it
        // further. It is set before fill, which keeps the row number.
        if (auto list = d.edit(customize::kCurrent))
          list->selection = to;
        break;
      }
      // The toolbar changes nothing itself on a reset; that is up to the parent, and fill then
      // shows whatever the bar holds.
      case customize::kReset: {
        NmHdr hdr;
        (void)sendNotify(hwnd, hdr, tbn::kReset);
        break;
      }
      default:
        return false;  // Close ends the dialog
    }
    // Reached only by steps that were carried out or handed to the parent. Refused or impossible
    // ones return earlier, so no kToolbarChange is sent for them.
    changed();
    fill(d);
    return true;
  };
  // runModal returns only when the dialog has ended, so the references the handler holds to
  // offered, available and the lambdas stay valid throughout.
  if (auto dialog = Dialog::create(tmpl, GetParent(hwnd), handler))
    (void)dialog->runModal();
  // Sent even if the dialog could not be created, so a parent sees an end for each beginning.
  NmHdr end;
  (void)sendNotify(hwnd, end, tbn::kEndAdjust);
}

// A new toolbar starts empty, even where a window of an earlier machine of this process, never
// destroyed, had the same handle.
void forgetEarlierBar(HWND hwnd) {
  std::lock_guard g(toolbars().lock);
  toolbars().windows.erase(hwnd);
}

LRESULT toolbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (const auto common = controlMessage(hwnd, message, paint))
    return *common;
  // These messages are dealt with before the lock below is taken, because their handlers take it
  // themselves or send messages that do.
  switch (message) {
    case wm::kCreate:
      forgetEarlierBar(hwnd);
      // The frame keeps the style the toolbar's look and placement read.
      if (const auto* cs = reinterpret_cast<const CreateStruct*>(lParam))
        (void)setWindowStyle(hwnd, windowStyle(hwnd) | cs->style);  // the window being made
      // Must come after the style has been merged in, as layOut reads it to decide whether the
      // toolbar places itself.
      layOut(hwnd);
      return 0;
    case wm::kSize:
      layOut(hwnd);
      return 0;
    case wm::kMouseMove:
    case mouse::kLButtonDown:
    case mouse::kLButtonDblClk:
    case mouse::kLButtonUp:
    case mouse::kRButtonUp:
      mouseMessage(hwnd, message, lParam);
      return 0;
    case tb::kCustomize:
      customizeDialog(hwnd);
      return 1;
    case tb::kAutoSize:
      layOut(hwnd);
      (void)invalidateRect(hwnd, nullptr, false);  // the toolbar is ours and alive
      return 0;
    case wm::kNcDestroy:
      (void)imageListDestroy(toolbars().take(hwnd).own);  // none where it made no list of its own
      return 0;
    default:
      break;
  }
  LRESULT answer = 0;
  bool relayout = false;
  bool repaint = false;
  bool unknown = false;
  {
    std::lock_guard g(toolbars().lock);
    Toolbar& bar = toolbars().windows[hwnd];
    // Looked up for every message, although some use wParam as an index or a count. The result
    // means something only in the cases that address a button by command.
    const int byCommand = indexOf(bar, wParam);
    Button* cmd = byCommand >= 0 ? &bar.buttons[size_t(byCommand)] : nullptr;
    // Only the low word of lParam decides between on and off. A known command is answered with 1
    // even if the bit was set that way already; repainting follows only a real change, and a new
    // layout only a change of visibility.
    const auto setBit = [&](uint8_t bit) {
      if (!cmd)
        return LRESULT(0);
      const uint8_t before = cmd->b.state;
      cmd->b.state = lParam & 0xFFFF ? uint8_t(before | bit) : uint8_t(before & ~bit);
      repaint = before != cmd->b.state;
      relayout = repaint && bit == tbstate::kHidden;
      return LRESULT(1);
    };
    const auto hasBit = [&](uint8_t bit) { return LRESULT(cmd && (cmd->b.state & bit)); };
    switch (message) {
      case tb::kButtonStructSize:
        break;
      case tb::kEnableButton:
        answer = setBit(tbstate::kEnabled);
        break;
      case tb::kCheckButton:
        answer = setBit(tbstate::kChecked);
        break;
      case tb::kPressButton:
        answer = setBit(tbstate::kPressed);
        break;
      case tb::kHideButton:
        answer = setBit(tbstate::kHidden);
        break;
      case tb::kIsButtonEnabled:
        answer = hasBit(tbstate::kEnabled);
        break;
      case tb::kIsButtonChecked:
        answer = hasBit(tbstate::kChecked);
        break;
      case tb::kIsButtonPressed:
        answer = hasBit(tbstate::kPressed);
        break;
      case tb::kIsButtonHidden:
        answer = hasBit(tbstate::kHidden);
        break;
      case tb::kSetState:
        if (!cmd)
          return 0;
        // Compared before the new state is stored: the exclusive or keeps the bits that differ,
        // and only a difference in kHidden moves the other buttons.
        relayout = ((cmd->b.state ^ uint8_t(lParam)) & tbstate::kHidden) != 0;
        cmd->b.state = uint8_t(lParam);
        answer = repaint = true;
        break;
      case tb::kGetState:
        answer = cmd ? LRESULT(cmd->b.state) : -1;
        break;
      case tb::kAddButtons: {
        const auto* add = reinterpret_cast<const TbButton*>(lParam);
        // wParam is how many records are read from the sender's array, which must hold that many.
        // A null array or a count above 4096 adds nothing.
        if (!add || wParam > 4096)
          return 0;
        for (size_t i = 0; i < wParam; ++i)
          bar.buttons.push_back({add[i], 0, {}});
        answer = relayout = repaint = true;
        break;
      }
      case tb::kInsertButton: {
        Button b;
        if (!fromButton(b, reinterpret_cast<const TbButton*>(lParam)))
          return 0;
        // An index beyond the last button means the end, so a sender can append by passing any
        // large number.
        bar.buttons.insert(bar.buttons.begin() + ptrdiff_t(std::min<size_t>(wParam, bar.buttons.size())), b);
        answer = relayout = repaint = true;
        break;
      }
      case tb::kDeleteButton:
        if (wParam >= bar.buttons.size())
          return 0;
        bar.buttons.erase(bar.buttons.begin() + ptrdiff_t(wParam));
        // The buttons behind the gap have moved down by one, so a remembered index could now name
        // another button. The press is dropped instead.
        bar.pressed = -1;
        answer = relayout = repaint = true;
        break;
      case tb::kGetButton: {
        auto* out = reinterpret_cast<TbButton*>(lParam);
        if (!out || wParam >= bar.buttons.size())
          return 0;
        *out = bar.buttons[wParam].b;
        answer = 1;
        break;
      }
      case tb::kButtonCount:
        answer = LRESULT(bar.buttons.size());
        break;
      case tb::kCommandToIndex:
        answer = byCommand;
        break;
      case tb::kGetItemRect:
      case tb::kGetRect: {
        auto* out = reinterpret_cast<gdi::Rect*>(lParam);
        // kGetRect names the button by command, kGetItemRect by index. A hidden button is still
        // answered with 1, but its rectangle is empty.
        const int index = message == tb::kGetRect ? byCommand : wParam < bar.buttons.size() ? int(wParam) : -1;
        if (!out || index < 0)
          return 0;
        *out = layOutButtons(bar)[size_t(index)];
        answer = 1;
        break;
      }
      case tb::kSetButtonSize:
      case tb::kSetBitmapSize: {
        // Width in the low word, height in the high word: 0x00160017 is 23 by 22. kGetButtonSize
        // packs its answer the same way.
        const gdi::Size size{loWord(uint64_t(lParam)), hiWord(uint64_t(lParam))};
        if (size.cx <= 0 || size.cy <= 0)
          return 0;
        (message == tb::kSetButtonSize ? bar.buttonSize : bar.bitmapSize) = size;
        answer = relayout = repaint = true;
        break;
      }
      case tb::kGetButtonSize:
        answer = LRESULT(uint32_t(bar.buttonSize.cx) | uint32_t(bar.buttonSize.cy) << 16);
        break;
      case tb::kSetImageList:
        // The previous list is returned, not destroyed; it remains the sender's to keep or
        // destroy.
        answer = LRESULT(std::exchange(bar.images, HIMAGELIST(lParam)));
        repaint = true;
        break;
      case tb::kGetImageList:
        answer = LRESULT(bar.images);
        break;
      case tb::kAddBitmap: {
        const auto* bitmap = reinterpret_cast<const gdi::Bitmap*>(lParam);
        if (!bitmap)
          return -1;
        // The toolbar's own list is made at the first bitmap with the picture size of that moment,
        // so kSetBitmapSize has to come before it. It becomes the list drawn from only if none has
        // been set.
        if (!bar.own) {
          bar.own = imageListCreate(bar.bitmapSize.cx, bar.bitmapSize.cy);
          if (!bar.images)
            bar.images = bar.own;
        }
        answer = imageListAdd(bar.own, *bitmap, kBitmapBackground);
        repaint = true;
        break;
      }
      case tb::kHitTest: {
        const auto* p = reinterpret_cast<const gdi::Point*>(lParam);
        answer = p ? hitTest(bar, *p) : -1;
        break;
      }
      case tb::kSetExtendedStyle:
        answer = LRESULT(std::exchange(bar.extendedStyle, uint32_t(lParam)));
        repaint = true;
        break;
      case tb::kGetExtendedStyle:
        answer = LRESULT(bar.extendedStyle);
        break;
      case tb::kGetButtonInfo:
      case tb::kSetButtonInfo: {
        auto* info = reinterpret_cast<TbButtonInfo*>(lParam);
        if (!info)
          return -1;
        // With kByIndex wParam is a position, which also reaches separators; otherwise it is a
        // command.
        const int index = (info->mask & tbif::kByIndex) ? (wParam < bar.buttons.size() ? int(wParam) : -1) : byCommand;
        if (index < 0)
          return -1;
        Button& b = bar.buttons[size_t(index)];
        if (message == tb::kGetButtonInfo) {
          if (info->mask & tbif::kImage)
            info->image = b.b.bitmap;
          if (info->mask & tbif::kCommand)
            info->command = b.b.command;
          if (info->mask & tbif::kState)
            info->state = b.b.state;
          if (info->mask & tbif::kStyle)
            info->style = b.b.style;
          // Reports the width in use rather than the stored one: the shared width where the button
          // has none of its own, and 0 while it is hidden.
          if (info->mask & tbif::kSize)
            info->cx = uint16_t(widthOf(bar, b));
          if (info->mask & tbif::kLParam)
            info->data = b.b.data;
          if ((info->mask & tbif::kText) && info->text && info->textMax > 0) {
            // Leaves room for the closing zero, so a textMax of 4 turns "Paste" into "Pas". The
            // test for a positive textMax above keeps the subtraction from wrapping round.
            const size_t n = std::min(b.text.size(), size_t(info->textMax) - 1);
            std::memcpy(info->text, b.text.data(), n);
            info->text[n] = 0;
          }
        } else {
          if (info->mask & tbif::kImage)
            b.b.bitmap = info->image;
          if (info->mask & tbif::kCommand)
            b.b.command = info->command;
          if (info->mask & tbif::kState) {
            relayout = ((b.b.state ^ info->state) & tbstate::kHidden) != 0;
            b.b.state = info->state;
          }
          if (info->mask & tbif::kStyle)
            b.b.style = info->style;
          if (info->mask & tbif::kSize) {
            b.cx = info->cx;
            relayout = true;
          }
          if (info->mask & tbif::kLParam)
            b.b.data = info->data;
          if (info->mask & tbif::kText)
            b.text = info->text ? info->text : "";
          repaint = true;
        }
        answer = index;
        break;
      }
      default:
        unknown = true;  // answered outside the lock, as it may send messages back
        break;
    }
  }
  if (unknown)
    return DefWindowProc(hwnd, message, wParam, lParam);
  // layOut takes the lock itself, so it has to wait until the block above has released it.
  if (relayout)
    layOut(hwnd);
  if (repaint)
    (void)invalidateRect(hwnd, nullptr, false);  // the toolbar is ours and alive
  return answer;
}

}  // namespace

// Looks the window up with find, because indexing the map would create an entry for a window that
// has no toolbar.
std::string toolTipText(HWND toolbar) {
  std::lock_guard g(toolbars().lock);
  const auto it = toolbars().windows.find(toolbar);
  return it == toolbars().windows.end() ? std::string() : it->second.tip;
}

bool initToolbar() { return registerControlOnce<toolbarProc>(kCsHRedraw | kCsVRedraw, kToolbarClass); }

}  // namespace plat::ui
