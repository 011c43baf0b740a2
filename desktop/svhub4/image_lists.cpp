// The extension's image lists: each icon drawn at both sizes on a background of the mask colour,
// which is left out when an icon is drawn.
#include "image_lists.h"

#include <mutex>

namespace svhub4::surface {
namespace {

namespace gdi = plat::gdi;
namespace ui = plat::ui;

constexpr gdi::COLORREF kMask = 0xFF00FF;  // magenta: not drawn

struct Lists {
  std::mutex lock;
  ui::HIMAGELIST small = 0, large = 0;
};

Lists& lists() {
  static Lists l;
  return l;
}

void fill(gdi::Bitmap& b, int left, int top, int right, int bottom, gdi::COLORREF colour) {
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x)
      b.setValue(x, y, b.valueOf(colour));
}

// One icon of the strip at `index`, in an n by n cell (coordinates in sixteenths of the cell).
void drawIcon(gdi::Bitmap& strip, int index, int n) {
  const int x0 = index * n;
  const auto at = [n](int sixteenths) { return sixteenths * n / 16; };
  const auto box = [&](int l, int t, int r, int b, gdi::COLORREF c) {
    fill(strip, x0 + at(l), at(t), x0 + at(r), at(b), c);
  };
  const gdi::COLORREF outline = gdi::rgb(64, 64, 64);
  switch (index) {
    case 0:  // root and system folders: blue
    case 1:
    case 2:  // user folders: yellow
    case 3: {
      const bool system = index < 2, open = index % 2 == 1;
      const gdi::COLORREF body = system ? gdi::rgb(64, 128, 224) : gdi::rgb(240, 200, 64);
      const gdi::COLORREF front = system ? gdi::rgb(128, 176, 255) : gdi::rgb(255, 232, 128);
      box(1, 3, 7, 5, outline);  // the tab
      box(1, 4, 15, 14, outline);
      box(2, 5, 14, 13, body);
      if (open)
        box(4, 8, 15, 13, front);  // the flap folded forward
      break;
    }
    case 4:  // a document or fax job: a page with lines
      box(3, 1, 13, 15, outline);
      box(4, 2, 12, 14, gdi::rgb(255, 255, 255));
      for (int line = 4; line < 13; line += 3)
        box(5, line, 11, line + 1, gdi::rgb(96, 96, 96));
      break;
    case 5:  // a picture: a page with a coloured field
      box(2, 2, 14, 14, outline);
      box(3, 3, 13, 13, gdi::rgb(255, 255, 255));
      box(4, 8, 12, 12, gdi::rgb(64, 160, 64));
      break;
    default:  // a fax: a page with a dark header
      box(3, 1, 13, 15, outline);
      box(4, 2, 12, 14, gdi::rgb(255, 255, 255));
      box(4, 2, 12, 5, gdi::rgb(32, 32, 96));
      break;
  }
}

ui::HIMAGELIST makeList(int n) {
  auto strip = gdi::Bitmap::create(n * kImageCount, n, 24);
  if (!strip)
    return 0;
  fill(*strip, 0, 0, n * kImageCount, n, kMask);
  for (int i = 0; i < kImageCount; ++i)
    drawIcon(*strip, i, n);
  const ui::HIMAGELIST list = ui::imageListCreate(n, n);
  if (list && ui::imageListAdd(list, *strip, kMask) != 0) {
    (void)ui::imageListDestroy(list);
    return 0;
  }
  return list;
}

}  // namespace

bool CreateImageLists() {
  Lists& l = lists();
  std::lock_guard g(l.lock);
  if (!l.small)
    l.small = makeList(16);
  if (!l.large)
    l.large = makeList(32);
  return l.small && l.large;
}

void DestroyImageLists() {
  Lists& l = lists();
  std::lock_guard g(l.lock);
  for (ui::HIMAGELIST* list : {&l.small, &l.large}) {
    if (*list)
      (void)ui::imageListDestroy(*list);
    *list = 0;
  }
}

ui::HIMAGELIST smallImageList() {
  Lists& l = lists();
  std::lock_guard g(l.lock);
  return l.small;
}

ui::HIMAGELIST largeImageList() {
  Lists& l = lists();
  std::lock_guard g(l.lock);
  return l.large;
}

}  // namespace svhub4::surface
