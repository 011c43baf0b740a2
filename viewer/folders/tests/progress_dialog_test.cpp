// The progress dialog on the user-interface model: shown at once or after its delay, the owner
// disabled meanwhile, progress through sub-ranges, Cancel.
#include <gtest/gtest.h>
#include <plat/clock.h>
#include <svtest/machine_fixture.h>

#include <vector>

#include "viewer/progress_dialog.h"

namespace {

using namespace viewer;
namespace ui = plat::ui;

// Drives the progress dialog on an in-memory window model and reads back windows, texts and bar
// positions. The fixture supplies the dialog's resources and an owner window, which must exist
// before Create is called. While the dialog is visible its owner is disabled; hiding or closing it
// enables the owner again. Delays run on a manually advanced clock and take effect when messages
// are pumped, and Cancel reaches the working code through the results of PumpMessages and
// ProgressCallback.
constexpr char kInstance[] = "progresstest";

class Progress : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    // Comes first, so that the resources and the owner window below are set up on a fresh model.
    ui::resetModel();
    ui::ResourceTable table;
    addProgressResources(&table);
    table.strings[30] = "Rotating";
    // Longer than a message may be: SetMessage is expected to keep 79 of these 100 characters.
    table.strings[31] = std::string(100, 'm');
    ui::registerResources(kInstance, table);
    // Static, so the window class is registered by the first test only; registering the same name
    // twice in a process fails.
    static const bool registered =
        plat::RegisterClass(plat::WndClass{
            0,
            [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) { return plat::DefWindowProc(h, m, w, l); },
            "ProgressOwner"}) != 0;
    ASSERT_TRUE(registered);
    m_owner = plat::CreateWindowEx(0, "ProgressOwner", "owner", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    ASSERT_NE(m_owner, 0u);
    // Puts the owner's centre at 100 + 600/2 = 400 and 100 + 400/2 = 300, the numbers used in the
    // centring check.
    ui::setWindowPos(m_owner, 100, 100, 600, 400, 0);
  }
  plat::HWND m_owner = 0;
};

TEST_F(Progress, ADelayedDialogShowsWhenItsTimerFires) {
  // Set before Create, so that the dialog's timer starts on the manual clock. 499 and then 1 more
  // reach the delay of 500 exactly.
  plat::Clock::instance().setManual();
  ProgressDialog p;
  ASSERT_TRUE(p.Create(kInstance, m_owner, 500));
  EXPECT_FALSE(ui::isWindowVisible(p.hwnd()));
  EXPECT_TRUE(ui::isWindowEnabled(m_owner));
  plat::Clock::instance().advance(499);
  EXPECT_TRUE(p.PumpMessages());
  EXPECT_FALSE(ui::isWindowVisible(p.hwnd()));
  plat::Clock::instance().advance(1);
  EXPECT_TRUE(p.PumpMessages());
  EXPECT_TRUE(ui::isWindowVisible(p.hwnd()));
  EXPECT_FALSE(ui::isWindowEnabled(m_owner));

  p.Hide();
  EXPECT_FALSE(ui::isWindowVisible(p.hwnd()));
  EXPECT_TRUE(ui::isWindowEnabled(m_owner));
  p.Show();
  EXPECT_FALSE(ui::isWindowEnabled(m_owner));
  // Kept because the window is checked after Close, when the dialog no longer stands for it.
  const plat::HWND window = p.hwnd();
  p.Close();
  EXPECT_TRUE(ui::isWindowEnabled(m_owner));
  EXPECT_FALSE(plat::IsWindow(window));

  // Hidden again before the delay ran out: the timer no longer shows it.
  ASSERT_TRUE(p.Create(kInstance, m_owner, 500));
  p.Hide();
  plat::Clock::instance().advance(1000);
  p.PumpMessages();
  EXPECT_FALSE(ui::isWindowVisible(p.hwnd()));
}

TEST_F(Progress, WithoutDelayItShowsCentredAndCancelStopsTheWork) {
  ProgressDialog p;
  EXPECT_FALSE(p.Create("nosuchprogram", m_owner, 0));
  ASSERT_TRUE(p.Create(kInstance, m_owner, 0));
  EXPECT_TRUE(ui::isWindowVisible(p.hwnd()));
  EXPECT_FALSE(ui::isWindowEnabled(m_owner));
  const auto r = ui::windowRect(p.hwnd());
  ASSERT_TRUE(r);
  const auto size = p.dialog()->pixelSize();
  EXPECT_EQ(r->width(), size.cx);
  // Half the size is rounded up: a width of 201 would give 400 - 101 = 299.
  EXPECT_EQ(r->left, 400 - (size.cx + 1) / 2);
  EXPECT_EQ(r->top, 300 - (size.cy + 1) / 2);

  p.SetCaption(30);
  p.SetMessage(31);
  EXPECT_EQ(p.dialog()->caption(), "Rotating");
  EXPECT_EQ(p.dialog()->text(IDC_PROGRESS_MESSAGE), std::string(79, 'm'));
  p.SetMessage("Turning a.jpg");
  EXPECT_EQ(p.dialog()->text(IDC_PROGRESS_MESSAGE), "Turning a.jpg");

  // The dialog itself is passed as the context. 1 tells the caller to go on; after Cancel the same
  // call gives 0.
  EXPECT_EQ(ProgressDialog::ProgressCallback(&p, 10, 40), 1);
  EXPECT_TRUE(p.dialog()->click(ui::kIdCancel));
  EXPECT_TRUE(p.cancelled());
  EXPECT_TRUE(p.dialog()->ended());
  EXPECT_FALSE(p.PumpMessages());
  EXPECT_EQ(ProgressDialog::ProgressCallback(&p, 20, 40), 0);

  p.EnableCancel(false);
  EXPECT_FALSE(p.dialog()->control(ui::kIdCancel)->visible);
  EXPECT_FALSE(p.dialog()->control(ui::kIdCancel)->enabled);
}

TEST_F(Progress, PositionsFollowTheSubRange) {
  ProgressDialog p;
  ASSERT_TRUE(p.Create(kInstance, m_owner, 0));
  const ui::Control* bar = p.dialog()->control(IDC_PROGRESS_BAR);
  struct {
    int32_t subStart, subEnd, subTotal;  // subTotal 0: none
    int32_t position, range;
    int32_t barPosition, barRange;
  } cases[] = {
      {0, 0, 0, 25, 100, 25, 100},   {0, 0, 0, 70000, 100000, 70000, 100000},
      {50, 100, 100, 1, 3, 67, 100},  // 50 + MulDiv(50, 1, 3) = 50 + 17
      {0, 50, 100, 1, 2, 25, 100},    // the first half of a two-pass job
      {0, 50, 100, 1, 0, -1, 100},    // MulDiv by 0 is -1
  };
  for (const auto& c : cases) {
    // One dialog serves all cases, so the sub-range is set anew before each position. A position
    // of 70000 also shows that values above 65,535 are not cut to 16 bits.
    p.SetSubRange(c.subStart, c.subEnd, c.subTotal);
    p.SetProgress(c.position, c.range);
    EXPECT_EQ(bar->position, c.barPosition) << c.position << "/" << c.range;
    EXPECT_EQ(bar->rangeMax, c.barRange) << c.position << "/" << c.range;
  }

  struct {
    int32_t a, b, c, result;
  } muldiv[] = {{50, 1, 3, 17},
                {10, 1, 4, 3},
                {-10, 1, 4, -3},
                {10, -1, -4, 3},
                {7, 2, 0, -1},
                {INT32_MAX, 2, 1, -1},
                {INT32_MIN, 1, 1, INT32_MIN},
                {1 << 20, 1 << 20, 1 << 10, 1 << 30}};
  for (const auto& m : muldiv)
    EXPECT_EQ(MulDiv(m.a, m.b, m.c), m.result) << m.a << " " << m.b << " " << m.c;
}

// A display front end that notes the bar's position each time it is told the dialog changed.
class BarWatcher final : public ui::FrontEnd {
 public:
  void dialogCreated(ui::Dialog&) override {}
  void dialogDestroyed(ui::Dialog&) override {}
  void refresh(ui::Dialog& d) override {
    // Notes a position only if it differs from the last one, so refreshes for other changes add
    // nothing. Dialogs without the bar are passed over.
    if (const ui::Control* bar = d.control(IDC_PROGRESS_BAR); bar && (seen.empty() || seen.back() != bar->position))
      seen.push_back(bar->position);
  }
  bool runModal(ui::Dialog&) override { return false; }
  std::vector<int> seen;
};

TEST_F(Progress, TheDisplayIsToldOfEveryStepOfTheBar) {
  BarWatcher display;
  // Installed before Create so that the starting 0 is seen, and taken out after the inner block,
  // once the dialog is destroyed and while display still exists.
  ui::setFrontEnd(&display);
  {
    ProgressDialog p;
    ASSERT_TRUE(p.Create(kInstance, m_owner, 0));
    for (int32_t position : {40, 80})
      p.SetProgress(position, 100);
  }
  ui::setFrontEnd(nullptr);
  EXPECT_EQ(display.seen, (std::vector<int>{0, 40, 80}));
}

}  // namespace
