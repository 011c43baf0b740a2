// The viewer window's toolbar: built from a toolbar resource with a table of one 100-byte record
// per button (its TBBUTTON, label and name), rearranged by the user in the customise dialog, with
// labels at the right of or below its buttons or none, its arrangement kept in the registry
// ("ViewerButtons": one word per button on the bar, 0x10000 + command, then the bare commands of
// those off it), its rebar band sized to it, and the chevron menu of the buttons that do not fit.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "plat/gdi.h"
#include "plat/ui_bars.h"
#include "plat/window.h"

namespace viewer {

// One row of the table. Record (100 bytes): 0 image index, 4 command (0 a separator), 8 state,
// 9 style, 10 reserved, 12 hidden flag (the TBBUTTON's data), 16 string index, 20 label (40
// characters with its zero), 60 name shown in the customise dialog (40).
struct ButtonSpec {
  static constexpr size_t kSize = 100, kTextSize = 40;
  int32_t image = 0;
  int32_t command = 0;
  uint8_t state = plat::ui::tbstate::kEnabled;
  uint8_t style = plat::ui::btns::kButton;
  uint32_t hidden = 0;
  uint32_t stringIndex = 0;
  std::string label;
  std::string name;
  std::array<uint8_t, kSize> toBytes() const;
  plat::ui::TbButton button() const;
};

// Label modes (ViewerTBStyle).
inline constexpr int kNoLabels = 0, kLabelsRight = 1, kLabelsBelow = 2;

class CustomToolBar {
 public:
  // The toolbar control as a child of parent (the rebar), CCS_ADJUSTABLE added to its style.
  bool Create(plat::HWND parent, int resourceId, uint32_t controlStyle, uint32_t windowStyle, int id);
  // The buttons and the table from the resource; buttons marked hidden leave the bar.
  bool LoadFromResource();
  void SetLabelMode(int mode);
  int labelMode() const { return m_labelMode; }
  // The arrangement under HKEY_CURRENT_USER\subkey.
  bool SaveState(const char* subkey, const char* valueName) const;
  void RestoreState(const char* subkey, const char* valueName);
  std::vector<uint32_t> ArrangementWords() const;
  void ApplyArrangement(std::span<const uint32_t> words);
  void UpdateSizes();
  int32_t ButtonWidth(size_t row) const;
  plat::gdi::Size CalcFixedLayout() const;
  void UpdateBand();
  // The chevron's menu of the buttons past the band's edge, owned by the frame; the command chosen
  // (0 none), which the menu also posts to the frame.
  int ShowChevronMenu(const plat::ui::NmRebarChevron& chevron, plat::HWND frame);
  // The toolbar's notifications (the frame passes them on); handled tells whether it took it.
  plat::LRESULT OnNotify(const plat::ui::NmHdr& header, plat::LPARAM lParam, bool* handled);

  plat::HWND hwnd() const { return m_hwnd; }
  const std::vector<ButtonSpec>& table() const { return m_table; }
  // Commands on the bar, left to right (0 for a separator).
  std::vector<int> BarCommands() const;

 private:
  const ButtonSpec* row(int command) const;
  void insertRow(int at, const ButtonSpec& spec);
  int32_t fontHeight() const;
  int32_t textWidth(const std::string& text) const;

  plat::HWND m_hwnd = 0;
  plat::HWND m_parent = 0;
  std::vector<ButtonSpec> m_table;
  uint32_t m_resourceId = 0;
  int m_labelMode = kLabelsBelow;
  bool m_bitmapAdded = false;
};

}  // namespace viewer
