// The colour button: an owner-drawn button showing a colour swatch and a drop-down arrow, whose
// popup (dialog 5100) offers 20 colour cells and "Other..." for the colour dialog. The 20 colours
// and their ranks of recent use (1 the most recent, 20 the least) are one table for the whole
// process, kept in the registry under a name ("%s-ClrTable": 80 bytes, the colours in cell order,
// each 4 bytes little-endian; "%s-ClrTableMRU": 20 bytes, the ranks).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "plat/gdi.h"
#include "plat/ui_model.h"

namespace viewer {

struct ColourTable {
  std::array<plat::gdi::COLORREF, 20> colours;
  std::array<uint8_t, 20> ranks;
  bool operator==(const ColourTable&) const = default;
};
inline constexpr int kColourCellFirst = 5101, kColourOther = 5121;

// The process-wide table, and its first state.
ColourTable& ProcessColourTable();
ColourTable InitialColourTable();
// Cell k (0 to 19) chosen: the cells ranked before it move down one rank, it takes rank 1.
void ChooseColourCell(ColourTable& table, int cell);
// A colour from the colour dialog: the cell holding it, else the least recently used cell takes
// it; that cell is chosen. Returns the cell.
int TakeOtherColour(ColourTable& table, plat::gdi::COLORREF colour);
// Ranks that are not a permutation of 1 to 20 (stored by hand, or damaged) are set back to the
// first ranks, so that a least recently used cell always exists.
void RepairRanks(ColourTable& table);

bool SaveColorTable(const char* keyPath, const char* name);
bool LoadColorTable(const char* keyPath, const char* name);

// Where the popup's top-left corner goes for a button at the screen rectangle: below it, moved up
// above it past the screen's bottom and left to end at the screen's right edge.
plat::gdi::Point ColourPopupPosition(const plat::gdi::Rect& button, plat::gdi::Size popup, plat::gdi::Size screen);

class CColorBtn {
 public:
  // Takes over the dialog's control (drawn into the control's picture from now on).
  void Attach(plat::ui::Dialog& dialog, int id);
  plat::gdi::COLORREF color() const { return m_colour; }
  void SetColor(plat::gdi::COLORREF colour);
  // Runs the popup; on OK the button takes the chosen cell's colour. Returns the popup's result.
  int Clicked();
  // The button's picture at a size: face, frame, separator, arrow, swatch, focus dots.
  static plat::gdi::Bitmap Draw(int32_t width, int32_t height, plat::gdi::COLORREF colour, bool pressed, bool enabled,
                                bool focused);

 private:
  void repaint();
  plat::ui::Dialog* m_dialog = nullptr;
  int m_id = 0;
  plat::gdi::COLORREF m_colour = plat::gdi::rgb(255, 255, 255);
};

}  // namespace viewer
