// The thumbnail control's mouse handling: selection and the start of a drag.
#include "thumbnail_list.h"

#include <cstdlib>

namespace svhub4 {
namespace {

constexpr plat::UINT kSetFocus = 0x0007, kKillFocus = 0x0008, kMouseMove = 0x0200, kLButtonDown = 0x0201,
                     kLButtonUp = 0x0202, kLButtonDblClk = 0x0203, kRButtonDown = 0x0204, kRButtonUp = 0x0205;
constexpr plat::WPARAM kMkShift = 0x0004, kMkControl = 0x0008;
constexpr int32_t kDragDistance = 10;
constexpr uint32_t kWhite = 0xFFFFFF, kFocusColour = 0x808080, kNoFocusColour = 0xC0C0C0;

// The low word is read as a signed 16-bit value, so a point left of the control stays negative:
// 0xFFFB gives -5, not 65531.
int32_t xOf(plat::LPARAM l) { return static_cast<int16_t>(static_cast<uint64_t>(l) & 0xFFFF); }
int32_t yOf(plat::LPARAM l) { return static_cast<int16_t>((static_cast<uint64_t>(l) >> 16) & 0xFFFF); }

}  // namespace

int CImgListCtrl::SelectAll(bool select) {
  if (select)
    return m_kit.selectAll();
  int result = 1;
  // The vector is a copy, so updateSelected can change the selection during the walk. A failing
  // item does not stop the loop.
  for (int item : m_kit.selectedItems())
    if (const int rc = m_kit.updateSelected(item, false); rc != 1)
      result = rc;
  return result;
}

void CImgListCtrl::deselect() {
  (void)SelectAll(false);
  m_owner.notify(kLvnItemChanged);
}

void CImgListCtrl::InitSelectOption(bool focus) {
  m_kit.setBackColour(kWhite);
  ImageListKit::SelectOptions options;
  // Without a window, or when the kit refuses, the look stays as it was (the platform beeps).
  if (m_kit.hasWindow() && m_kit.readSelectOptions(&options)) {
    // The record is read first and only these fields are changed, so its size goes back as the kit
    // gave it.
    options.style = 2;
    options.width = 0;
    options.colour = focus ? kFocusColour : kNoFocusColour;
    (void)m_kit.writeSelectOptions(options);
  }
  if (!m_kit.selectedItems().empty())
    m_kit.invalidate();
}

int CImgListCtrl::MsgProcCallBack(plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) {
  const int32_t x = xOf(lParam), y = yOf(lParam);
  const bool modifier = (wParam & (kMkShift | kMkControl)) != 0;
  switch (message) {
    case kSetFocus:
      InitSelectOption(true);
      break;
    case kKillFocus:
      InitSelectOption(false);
      break;
    case kLButtonDown: {
      if (!m_owner.hasFocus())
        m_owner.takeFocus();
      const int item = m_kit.hitTest(x, y);
      // The press that kMouseMove replays arrives with m_buttonDown still set, so it changes
      // neither the selection nor the press point.
      if (item >= 0 && !m_buttonDown) {
        const std::vector<int> selected = m_kit.selectedItems();
        // With items 2 and 5 selected, a plain press on 5 clears both; with 5 alone selected it
        // clears nothing. Shift or Ctrl keeps the selection for the kit to extend.
        if (!modifier && !selected.empty() && (!m_kit.isSelected(item) || selected.size() > 1))
          deselect();
        m_buttonDown = true;
        m_pressX = x;
        m_pressY = y;
      }
      break;
    }
    case kMouseMove:
      if (!m_buttonDown || m_dragBegun)
        break;
      // Both axes must stay within the distance for a click: 10 pixels is still a click, 11 on
      // either axis starts the drag.
      if (std::abs(x - m_pressX) <= kDragDistance && std::abs(y - m_pressY) <= kDragDistance)
        break;
      // The kit completes the click's selection before the drag is reported.
      m_innerClick = true;
      // m_innerClick makes the kLButtonUp case leave early, so the replayed release neither ends
      // the press nor deselects.
      m_kit.sendToSelf(kLButtonUp, wParam, lParam);
      m_kit.sendToSelf(kLButtonDown, wParam, lParam);
      m_innerClick = false;
      // Set before the notification, so a move that arrives while the owner handles it cannot
      // report a second drag.
      m_dragBegun = true;
      m_buttonDown = true;
      m_owner.notify(kLvnBeginDrag);
      break;
    case kLButtonUp:
      if (m_innerClick)
        break;
      m_buttonDown = false;
      m_dragBegun = false;
      if (m_kit.hitTest(x, y) < 0 && !modifier)
        deselect();
      break;
    case kLButtonDblClk:
      m_owner.notify(kLvnItemActivate);
      break;
    case kRButtonDown: {
      if (!m_owner.hasFocus())
        m_owner.takeFocus();
      if (modifier)
        break;
      const int item = m_kit.hitTest(x, y);
      // The item is added to the selection; other selected items stay selected.
      if (item >= 0) {
        (void)m_kit.updateSelected(item, true);
        m_owner.notify(kLvnItemChanged);
      } else if (!m_kit.selectedItems().empty()) {
        deselect();
      }
      break;
    }
    case kRButtonUp: {
      // Only Ctrl is tested here, so a right click with Shift selects its item on release, not on
      // the press.
      if (wParam & kMkControl)
        break;
      const int item = m_kit.hitTest(x, y);
      if (item >= 0) {
        (void)m_kit.updateSelected(item, true);
        m_owner.notify(kLvnItemChanged);
      }
      break;
    }
    default:
      break;  // every other message is the kit's alone
  }
  return 1;
}

}  // namespace svhub4
