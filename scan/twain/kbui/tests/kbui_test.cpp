// The family KB settings panels over a scanner that records what is set: the device check, the
// feeder probe, paper sizes per source, halftone and threshold choices, and the settings kept in
// the device's key from one showing of the panels to the next.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "kbui.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "recording_scanner.h"
#include "svtest/machine_fixture.h"

namespace {

using plat::ui::Dialog;

// Answers for a family KB device: the id handed to the base is padded with blanks to 16
// characters, the form in which a device name is compared. A capability this struct refuses
// returns 1 and is not passed to the recorder, so a refused value is not recorded.
struct FakeScanner final : kbuitest::RecordingScanner {
  FakeScanner() : RecordingScanner("QX-KB           ") {}
  bool feeder = true;
  const char* GetKeyName() override { return "program"; }
  const char* GetDriverName() override { return "Sorvana QX-KB"; }
  int32_t DeviceControl(uint32_t, const void*, uint32_t, void*, uint32_t) override { return -1; }
  int32_t SetCapability(uint32_t id, uint32_t value) override {
    // Only switching the feeder on is refused. Setting 0 still goes through, so a panel can select
    // the glass on a device without a feeder.
    if (id == 0x1002 && value == 1 && !feeder)
      return 1;
    if (id == 0x111E && value == 1)
      return 1;  // no film unit
    return RecordingScanner::SetCapability(id, value);
  }
  int32_t GetLastErrorInfo(uint8_t*, uint32_t) override { return -1; }
};

class Kbui : public svtest::MachineFixture {
 protected:
  // The library keeps its panels between calls and takes no handle here, so they go before the
  // fixture is taken down. Otherwise one test's panels could reach the next.
  void TearDown() override {
    DestroyUserInterface();
    MachineFixture::TearDown();
  }
  Dialog* panel(int index) { return Dialog::fromHandle(CreateUserInterface(0, index, &m_scanner, 1)); }
  // Gives 0xFFFF for a missing value, which keeps it distinct from a stored 0. The subkey is what
  // GetKeyName returns.
  uint32_t stored(const char* name) {
    plat::RegKey k;
    EXPECT_EQ(k.open(plat::HKEY_CURRENT_USER, std::string(kbui::kPanelKey) + "\\program"), 0u);
    return k.readDword(name).value_or(0xFFFF);
  }
  FakeScanner m_scanner;
};

// Indexes 2 and -1 lie on either side of the valid panels 0 and 1. The last call uses a valid
// index, so there it is the name that is refused.
TEST_F(Kbui, OnlyTheFamilysTwoPanels) {
  EXPECT_EQ(CreateUserInterface(0, 2, &m_scanner, 1), 0u);
  EXPECT_EQ(CreateUserInterface(0, -1, &m_scanner, 1), 0u);
  m_scanner.name = "QX-KA           ";
  EXPECT_EQ(CreateUserInterface(0, 1, &m_scanner, 1), 0u);
}

TEST_F(Kbui, TheFeederStartsWithItsPaperAndLegalIsItsLastSize) {
  Dialog* main = panel(kbui::kMainPanel);
  ASSERT_TRUE(main);
  // Family KB starts from the feeder (U.S. units: Letter), which the probe found.
  EXPECT_EQ(main->control(kbui::id::kImageSource)->selection, 1);
  EXPECT_EQ(m_scanner.caps[0x1002], 1u);
  EXPECT_EQ(m_scanner.caps[0x1007], 1u);
  // Letter is 8.5 by 11 inches, so 5100 by 6600 means 600 units to the inch. Legal's 14 inches
  // then give the 8400 below.
  EXPECT_EQ(m_scanner.caps[0x806B], 5100u);
  EXPECT_EQ(m_scanner.caps[0x806C], 6600u);
  ASSERT_EQ(main->control(kbui::id::kPaperSize)->items.size(), 8u);
  ASSERT_TRUE(main->select(kbui::id::kPaperSize, 7));
  // The list position 7 is stored as 8: the stored number is not the position. Reading it back
  // must map it to 7 again, as the last check of this test does.
  EXPECT_EQ(stored("PaperSize ADF"), 8u);
  EXPECT_EQ(m_scanner.caps[0x806C], 8400u);
  // The flatbed: the feeder left, its own list and size.
  ASSERT_TRUE(main->select(kbui::id::kImageSource, 0));
  EXPECT_EQ(m_scanner.caps[0x1002], 0u);
  EXPECT_EQ(stored("Image Source"), 0u);
  EXPECT_EQ(main->control(kbui::id::kPaperSize)->items.back(), "Full Platen");
  // Shown again: the choices are those stored.
  DestroyUserInterface();
  main = panel(kbui::kMainPanel);
  EXPECT_EQ(main->control(kbui::id::kImageSource)->selection, 0);
  ASSERT_TRUE(main->select(kbui::id::kImageSource, 1));
  EXPECT_EQ(main->control(kbui::id::kPaperSize)->selection, 7);
}

TEST_F(Kbui, AStoredFeederWithoutOneStartsFromTheGlass) {
  m_scanner.feeder = false;
  Dialog* main = panel(kbui::kMainPanel);
  ASSERT_TRUE(main);
  EXPECT_EQ(main->control(kbui::id::kImageSource)->items.size(), 1u);
  // The family's default source is 1, the feeder. With one item in the list that position does not
  // exist, so the selection must fall back to 0.
  EXPECT_EQ(main->control(kbui::id::kImageSource)->selection, 0);
}

TEST_F(Kbui, HalftoneChoiceAndThresholdAreCheckedSetAndKept) {
  plat::resetMessageBoxes();
  Dialog* h = panel(kbui::kHalftonePanel);
  ASSERT_TRUE(h);
  EXPECT_EQ(m_scanner.caps[0x8067], 0u);
  ASSERT_TRUE(h->select(kbui::id::kHalftoneList, 2));
  EXPECT_EQ(m_scanner.caps[0x8067], 1u);
  EXPECT_EQ(m_scanner.caps[0x8068], 2u);
  EXPECT_EQ(stored("Halftone"), 2u);
  // The rows run in order on one panel and build on each other. After 100 is accepted, "300" and
  // "abc" each bring a message box and put 100 back; "0" is valid and adds none. The box counts
  // are running totals.
  struct Case {
    const char* typed;
    uint32_t threshold;
    size_t boxes;
  } cases[] = {{"100", 100, 0}, {"300", 100, 1}, {"abc", 100, 2}, {"0", 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ASSERT_TRUE(h->setFocus(kbui::id::kThresholdEdit));
    ASSERT_TRUE(h->type(kbui::id::kThresholdEdit, c.typed));
    // Moving the focus away is what makes the panel check the typed text, so the edit must have
    // the focus first.
    ASSERT_TRUE(h->setFocus(kbui::id::kHalftoneList));
    EXPECT_EQ(h->text(kbui::id::kThresholdEdit), std::to_string(c.threshold));
    EXPECT_EQ(m_scanner.caps[0x1123], c.threshold);
    EXPECT_EQ(plat::messageBoxLog().size(), c.boxes);
  }
  EXPECT_EQ(plat::messageBoxLog().front().text, "An invalid number was specified. Specify a valid number.");
  // The last accepted entry was 0, a real value here; a missing one would read 0xFFFF.
  EXPECT_EQ(stored("Threshold"), 0u);
}

}  // namespace
