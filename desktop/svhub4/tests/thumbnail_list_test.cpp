// The thumbnail control's mouse handling over a stand-in for the kit's image list control: items
// side by side, 90 pixels square, 100 pixels apart on one row.
#include "thumbnail_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

using svhub4::CImgListCtrl;
using svhub4::ImageListKit;

constexpr plat::UINT kSetFocus = 0x0007, kKillFocus = 0x0008, kMouseMove = 0x0200, kLDown = 0x0201, kLUp = 0x0202,
                     kLDbl = 0x0203, kRDown = 0x0204;
constexpr plat::WPARAM kCtrl = 0x0008;

plat::LPARAM at(int x, int y) { return static_cast<plat::LPARAM>((static_cast<uint32_t>(y) << 16) | (x & 0xFFFF)); }

class Kit final : public ImageListKit {
 public:
  bool hasWindow() const override { return true; }
  int hitTest(int32_t x, int32_t y) const override {
    return x >= 0 && x < 400 && x % 100 < 90 && y >= 0 && y < 90 ? x / 100 : -1;
  }
  std::vector<int> selectedItems() const override { return {selected.begin(), selected.end()}; }
  bool isSelected(int item) const override { return selected.contains(item); }
  int updateSelected(int item, bool on) override {
    if (on)
      selected.insert(item);
    else
      selected.erase(item);
    return 1;
  }
  int selectAll() override {
    selected = {0, 1, 2, 3};
    return 1;
  }
  bool readSelectOptions(SelectOptions* out) const override {
    *out = options;
    return true;
  }
  bool writeSelectOptions(const SelectOptions& o) override {
    options = o;
    return true;
  }
  void setBackColour(uint32_t rgb) override { back = rgb; }
  void invalidate() override {}
  void sendToSelf(plat::UINT message, plat::WPARAM, plat::LPARAM) override { selfSent.push_back(message); }

  std::set<int> selected;
  SelectOptions options;
  uint32_t back = 0;
  std::vector<plat::UINT> selfSent;
};

struct Owner final : CImgListCtrl::Owner {
  void notify(int code) override { codes.push_back(code); }
  bool hasFocus() const override { return focused; }
  void takeFocus() override { focused = true; }
  std::vector<int> codes;
  bool focused = false;
};

struct Control : testing::Test {
  Kit kit;
  Owner owner;
  CImgListCtrl control{kit, owner};
  void send(plat::UINT message, plat::WPARAM keys, int x, int y) {
    (void)control.MsgProcCallBack(message, keys, at(x, y));
  }
};

TEST_F(Control, ADragStartsBeyondTenPixelsOnceAPress) {
  struct Case {
    int dx, dy;
    bool drags;
  };
  for (const Case& c : {Case{10, 10, false}, Case{-10, 10, false}, Case{11, 0, true}, Case{0, -11, true}}) {
    Kit k;
    Owner o;
    CImgListCtrl ctrl(k, o);
    ASSERT_EQ(ctrl.MsgProcCallBack(kLDown, 0, at(40, 40)), 1);
    (void)ctrl.MsgProcCallBack(kMouseMove, 0, at(40 + c.dx, 40 + c.dy));
    const auto begun = [&] { return std::count(o.codes.begin(), o.codes.end(), svhub4::kLvnBeginDrag); };
    EXPECT_EQ(begun(), c.drags ? 1 : 0) << c.dx << "," << c.dy;
    // The kit finishes the click's selection before the drag is reported.
    const std::vector<plat::UINT> finished =
        c.drags ? std::vector<plat::UINT>{kLUp, kLDown} : std::vector<plat::UINT>{};
    EXPECT_EQ(k.selfSent, finished);
    (void)ctrl.MsgProcCallBack(kMouseMove, 0, at(80, 80));
    EXPECT_EQ(begun(), 1);  // once a press, however far the mouse goes
  }
  // A move without a press on an item starts nothing.
  send(kMouseMove, 0, 300, 300);
  EXPECT_TRUE(owner.codes.empty());
}

TEST_F(Control, ClicksKeepOrClearTheSelection) {
  kit.selected = {0, 1};
  // A press on one of several selected items clears them before the kit selects that one.
  send(kLDown, 0, 140, 40);
  EXPECT_TRUE(kit.selected.empty());
  EXPECT_EQ(owner.codes, (std::vector<int>{svhub4::kLvnItemChanged}));
  EXPECT_TRUE(owner.focused);
  send(kLUp, 0, 140, 40);

  // On empty space with Ctrl held the selection stays; without, it goes.
  kit.selected = {0, 1};
  owner.codes.clear();
  send(kLDown, kCtrl, 95, 40);
  send(kLUp, kCtrl, 95, 40);
  EXPECT_EQ(kit.selected, (std::set<int>{0, 1}));
  EXPECT_TRUE(owner.codes.empty());
  send(kLUp, 0, 95, 40);
  EXPECT_TRUE(kit.selected.empty());

  // A right press adds its item; a double click activates.
  owner.codes.clear();
  kit.selected = {2};
  send(kRDown, 0, 40, 40);
  EXPECT_EQ(kit.selected, (std::set<int>{0, 2}));
  send(kLDbl, 0, 40, 40);
  EXPECT_EQ(owner.codes, (std::vector<int>{svhub4::kLvnItemChanged, svhub4::kLvnItemActivate}));
}

TEST_F(Control, TheSelectionColourFollowsTheFocus) {
  send(kSetFocus, 0, 0, 0);
  EXPECT_EQ(kit.options.colour, 0x808080u);
  EXPECT_EQ(kit.options.style, 2u);
  EXPECT_EQ(kit.back, 0xFFFFFFu);
  send(kKillFocus, 0, 0, 0);
  EXPECT_EQ(kit.options.colour, 0xC0C0C0u);
}

}  // namespace
