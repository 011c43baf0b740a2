// CImgListCtrl: the thumbnail control of the views' thumbnail mode, on the imaging kit's image
// list control: mouse selection and dragging that behave as the shell's list view does, reported
// to the view window as list-view notifications.
#pragma once

#include <cstdint>
#include <vector>

#include "plat/window.h"

namespace svhub4 {

// What the control takes from the kit's image list control underneath it.
class ImageListKit {
 public:
  virtual ~ImageListKit() = default;
  virtual bool hasWindow() const = 0;
  // The item under a client point, or -1.
  virtual int hitTest(int32_t x, int32_t y) const = 0;
  virtual std::vector<int> selectedItems() const = 0;
  virtual bool isSelected(int item) const = 0;
  // Sets the item's selected state and redraws it; the kit's status (1 succeeded).
  virtual int updateSelected(int item, bool selected) = 0;
  virtual int selectAll() = 0;
  // The kit's selection look: a record of four fields, the fourth the colour.
  struct SelectOptions {
    uint32_t size = 16, style = 0, width = 0, colour = 0;
  };
  virtual bool readSelectOptions(SelectOptions* out) const = 0;
  virtual bool writeSelectOptions(const SelectOptions& options) = 0;
  virtual void setBackColour(uint32_t rgb) = 0;
  virtual void invalidate() = 0;
  // The control sends itself a button message (the kit's own handling runs on it).
  virtual void sendToSelf(plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) = 0;
};

// List-view notifications sent to the view (WM_NOTIFY, identifier 0).
inline constexpr int kLvnBeginDrag = -109, kLvnItemChanged = -101, kLvnItemActivate = -114;

class CImgListCtrl {
 public:
  // notify: how a notification reaches the view window; focus: the view window takes the focus
  // when it does not have it.
  struct Owner {
    virtual ~Owner() = default;
    virtual void notify(int code) = 0;
    virtual bool hasFocus() const = 0;
    virtual void takeFocus() = 0;
  };
  CImgListCtrl(ImageListKit& kit, Owner& owner) : m_kit(kit), m_owner(owner) {}

  // The kit's hook for every message of the control; 1 always, so that the kit handles it too.
  int MsgProcCallBack(plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
  // With the flag set, the kit selects all; clear, every selected item is cleared. 1, or the last
  // failing update's status.
  int SelectAll(bool select);
  void InitSelectOption(bool focus);

 private:
  void deselect();

  ImageListKit& m_kit;
  Owner& m_owner;
  bool m_buttonDown = false;
  bool m_dragBegun = false;
  int32_t m_pressX = 0, m_pressY = 0;
  bool m_innerClick = false;
};

}  // namespace svhub4
