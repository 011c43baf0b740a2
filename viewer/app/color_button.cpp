// The colour button, its popup and the process's table of colours and their ranks.
#include "viewer/color_button.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "plat/bytes.h"
#include "plat/registry.h"
#include "plat/ui_paint.h"
#include "viewer/viewer_commands.h"

namespace viewer {

namespace gdi = plat::gdi;
namespace ui = plat::ui;

namespace {

std::mutex& tableLock() {
  static std::mutex m;
  return m;
}

std::string valueName(const char* name, const char* suffix) {
  char buffer[300];
  std::snprintf(buffer, sizeof buffer, "%s-%s", name, suffix);
  return buffer;
}

}  // namespace

ColourTable InitialColourTable() {
  using gdi::rgb;
  return {{rgb(0, 0, 0),       rgb(128, 0, 0),     rgb(0, 128, 0),     rgb(128, 128, 0),   rgb(0, 0, 128),
           rgb(128, 0, 128),   rgb(0, 128, 128),   rgb(192, 192, 192), rgb(192, 220, 192), rgb(166, 202, 240),
           rgb(255, 251, 240), rgb(160, 160, 164), rgb(128, 128, 128), rgb(255, 0, 0),     rgb(0, 255, 0),
           rgb(255, 255, 0),   rgb(0, 0, 255),     rgb(255, 0, 255),   rgb(0, 255, 255),   rgb(255, 255, 255)},
          {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2}};
}

ColourTable& ProcessColourTable() {
  static ColourTable t = InitialColourTable();
  return t;
}

void ChooseColourCell(ColourTable& table, int cell) {
  if (cell < 0 || cell >= 20)
    return;
  const uint8_t rank = table.ranks[size_t(cell)];
  for (uint8_t& r : table.ranks)
    if (r < rank)
      ++r;
  table.ranks[size_t(cell)] = 1;
}

int TakeOtherColour(ColourTable& table, gdi::COLORREF colour) {
  auto same = std::find(table.colours.begin(), table.colours.end(), colour);
  int cell = 0;
  if (same != table.colours.end()) {
    cell = int(same - table.colours.begin());
  } else {
    cell = int(std::max_element(table.ranks.begin(), table.ranks.end()) - table.ranks.begin());
    table.colours[size_t(cell)] = colour;
  }
  ChooseColourCell(table, cell);
  return cell;
}

void RepairRanks(ColourTable& table) {
  std::array<uint8_t, 20> sorted = table.ranks;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i)
    if (sorted[i] != i + 1) {
      table.ranks = InitialColourTable().ranks;
      return;
    }
}

bool SaveColorTable(const char* keyPath, const char* name) {
  ColourTable t;
  {
    std::lock_guard g(tableLock());
    t = ProcessColourTable();
  }
  plat::RegKey key;
  if (key.create(plat::HKEY_CURRENT_USER, keyPath) != 0)
    return false;
  std::vector<uint8_t> colours(80);
  for (size_t i = 0; i < 20; ++i)
    plat::storeLe32(colours, i * 4, t.colours[i]);
  (void)key.writeBinary(valueName(name, "ClrTable"), colours);  // the rank value's write decides
  return key.writeBinary(valueName(name, "ClrTableMRU"), std::vector<uint8_t>(t.ranks.begin(), t.ranks.end())) == 0;
}

bool LoadColorTable(const char* keyPath, const char* name) {
  plat::RegKey key;
  if (key.open(plat::HKEY_CURRENT_USER, keyPath) != 0)
    return false;
  std::lock_guard g(tableLock());
  ColourTable& t = ProcessColourTable();
  if (auto colours = key.readBinary(valueName(name, "ClrTable")); colours && colours->size() <= 80)
    for (size_t i = 0; i < colours->size() / 4; ++i)
      t.colours[i] = plat::loadLe32(std::span<const uint8_t>(*colours), i * 4);
  const auto ranks = key.readBinary(valueName(name, "ClrTableMRU"));
  if (ranks && ranks->size() <= 20)
    std::copy(ranks->begin(), ranks->end(), t.ranks.begin());
  RepairRanks(t);
  return ranks.has_value();
}

gdi::Point ColourPopupPosition(const gdi::Rect& button, gdi::Size popup, gdi::Size screen) {
  gdi::Point at{button.left, button.bottom};
  if (at.y + popup.cy > screen.cy)
    at.y = button.top - popup.cy;
  if (at.x + popup.cx > screen.cx)
    at.x = screen.cx - popup.cx;
  return at;
}

gdi::Bitmap CColorBtn::Draw(int32_t width, int32_t height, gdi::COLORREF colour, bool pressed, bool enabled,
                            bool focused) {
  gdi::Bitmap b = std::move(*gdi::Bitmap::create(std::max(width, 16), std::max(height, 10), 24));
  const int32_t right = b.width(), bottom = b.height();
  const gdi::COLORREF black = 0, grey = gdi::rgb(128, 128, 128), white = gdi::rgb(255, 255, 255);
  b.fill(ui::getSysColor(ui::sys_color::kBtnFace));
  auto dot = [&](int32_t x, int32_t y, gdi::COLORREF c) {
    if (x >= 0 && y >= 0 && x < right && y < bottom)
      b.setValue(x, y, b.valueOf(c));
  };
  auto hline = [&](int32_t x0, int32_t x1, int32_t y, gdi::COLORREF c) {
    for (int32_t x = x0; x <= x1; ++x)
      dot(x, y, c);
  };
  auto vline = [&](int32_t x, int32_t y0, int32_t y1, gdi::COLORREF c) {
    for (int32_t y = y0; y <= y1; ++y)
      dot(x, y, c);
  };
  int32_t o = 0;
  if (!pressed) {
    hline(0, right - 1, bottom - 1, black);
    vline(right - 1, 0, bottom - 1, black);
    hline(1, right - 2, bottom - 2, grey);
    vline(right - 2, 1, bottom - 2, grey);
    hline(0, right - 2, 0, white);
    vline(0, 0, bottom - 2, white);
  } else {
    hline(0, right - 1, 0, grey);
    vline(0, 0, bottom - 1, grey);
    hline(0, right - 1, bottom - 1, white);
    vline(right - 1, 0, bottom - 1, white);
    hline(1, right - 2, 1, black);
    vline(1, 1, bottom - 2, black);
    o = 1;
  }
  vline(right - 11 + o, 4 + o, bottom - 4 + o, grey);
  vline(right - 10 + o, 4 + o, bottom - 4 + o, white);
  const int32_t mid = bottom / 2 - 1 + o;
  const gdi::COLORREF arrow = enabled ? black : grey;
  hline(right - 8 + o, right - 4 + o, mid, arrow);
  hline(right - 7 + o, right - 5 + o, mid + 1, arrow);
  dot(right - 6 + o, mid + 2, arrow);
  if (!enabled) {
    dot(right - 3 + o, mid, white);
    dot(right - 4 + o, mid + 1, white);
    dot(right - 5 + o, mid + 2, white);
  } else {
    const int32_t l = 5 + o, t = 4 + o, r = right - 15 + o, bt = bottom - 4 + o;
    for (int32_t y = t; y < bt; ++y)
      for (int32_t x = l; x < r; ++x)
        dot(x, y, (y == t || y == bt - 1 || x == l || x == r - 1) ? black : colour);
  }
  if (focused) {
    for (int32_t x = 3 + o; x < right - 3 + o; x += 2) {
      dot(x, 3 + o, black);
      dot(x, bottom - 4 + o, black);
    }
    for (int32_t y = 3 + o; y < bottom - 3 + o; y += 2) {
      dot(3 + o, y, black);
      dot(right - 4 + o, y, black);
    }
  }
  return b;
}

void CColorBtn::Attach(ui::Dialog& dialog, int id) {
  m_dialog = &dialog;
  m_id = id;
  repaint();
}

void CColorBtn::SetColor(gdi::COLORREF colour) {
  m_colour = colour;
  repaint();
}

void CColorBtn::repaint() {
  if (!m_dialog)
    return;
  const ui::Control* c = m_dialog->control(m_id);
  if (!c)
    return;
  const gdi::Rect r = m_dialog->pixelRect(m_id);
  auto edit = m_dialog->edit(m_id);
  edit->picture = std::make_shared<const gdi::Bitmap>(
      Draw(r.width(), r.height(), m_colour, false, c->enabled, m_dialog->focus() == m_id));
}

int CColorBtn::Clicked() {
  const ui::ResourceTable* res = ui::resourcesOf(kPicdeskResources);
  if (!res || !res->dialogs.count(res::kColourPopup))
    return 0;
  int chosen = -1;
  auto popup = ui::Dialog::create(res->dialogs.at(res::kColourPopup), m_dialog ? m_dialog->hwnd() : 0,
                                  [&](ui::Dialog& d, const ui::Notification& n) {
                                    if (n.code == ui::Notify::kInit) {
                                      std::lock_guard g(tableLock());
                                      for (int k = 0; k < 20; ++k) {
                                        const gdi::Rect r = d.pixelRect(kColourCellFirst + k);
                                        auto cell = gdi::Bitmap::create(r.width(), r.height(), 24);
                                        if (!cell)
                                          continue;
                                        cell->fill(ProcessColourTable().colours[size_t(k)]);
                                        d.edit(kColourCellFirst + k)->picture =
                                            std::make_shared<const gdi::Bitmap>(std::move(*cell));
                                      }
                                      return true;
                                    }
                                    if (n.code != ui::Notify::kClicked)
                                      return false;
                                    if (n.id >= kColourCellFirst && n.id < kColourCellFirst + 20) {
                                      std::lock_guard g(tableLock());
                                      chosen = n.id - kColourCellFirst;
                                      ChooseColourCell(ProcessColourTable(), chosen);
                                      d.end(ui::kIdOk);
                                      return true;
                                    }
                                    if (n.id == kColourOther) {
                                      if (auto colour = ui::chooseColor(d.hwnd(), 0)) {
                                        std::lock_guard g(tableLock());
                                        chosen = TakeOtherColour(ProcessColourTable(), *colour);
                                        d.end(ui::kIdOk);
                                      }
                                      return true;  // on Cancel the popup stays open
                                    }
                                    return false;
                                  });
  if (!popup)
    return 0;
  if (m_dialog)
    if (auto owner = ui::windowRect(m_dialog->hwnd())) {
      const gdi::Rect b = m_dialog->pixelRect(m_id);
      const gdi::Rect onScreen{owner->left + b.left, owner->top + b.top, owner->left + b.right, owner->top + b.bottom};
      const ui::Screen screen = ui::screen();
      const gdi::Point at = ColourPopupPosition(onScreen, popup->pixelSize(), {screen.width, screen.height});
      (void)ui::setWindowPos(popup->hwnd(), at.x, at.y, 0, 0, ui::swp::kNoSize | ui::swp::kNoZOrder);
    }
  const int result = popup->runModal();
  if (result == ui::kIdOk && chosen >= 0) {
    {
      std::lock_guard g(tableLock());
      m_colour = ProcessColourTable().colours[size_t(chosen)];
    }
    repaint();
  }
  return result;
}

}  // namespace viewer
