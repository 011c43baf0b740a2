// The view sequence: what names, patterns and folders bring in, the placements, repeats, the
// read-ahead choice, the zoom steps and the fit rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "viewer/view_sequence.h"
#include "viewer_fixture.h"

namespace {

using namespace viewer;
using Names = std::vector<std::string>;

// Checks how a view sequence is built from names and patterns, and the pure rules for read-ahead,
// zoom steps and fitting. The sequence tests work on a folder of twenty pictures and go through
// the open helper, which collects entries and then places them, as two separate steps. Expected
// positions rely on entries coming in name order. The rule tests are tables of inputs and results
// and need no machine.
class ViewSequenceTest : public viewer_test::ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    m_folder = machine().dataDir() / "pictures";
    // Numbers are padded to two digits so that name order equals number order: p07.png is at index
    // 7, and p1?.png matches exactly the ten files p10 to p19.
    for (int i = 0; i < 20; ++i)
      writePicture(m_folder / ("p" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png"), 8, 8, 0x102030);
    // The subfolder and the text file are there to be left out when the folder is read.
    ASSERT_TRUE(plat::files::createDirectories(m_folder / "sub"));
    writeBytes(m_folder / "notes.txt", "x");
  }
  Names namesOf(const ViewSequence& s) {
    Names out;
    for (int32_t i = 0; i < int32_t(s.count()); ++i)
      out.push_back(s.entry(i)->name);
    return out;
  }
  int32_t open(ViewSequence& s, Names names, Placement placement, uint32_t flags = 0) {
    std::vector<SequenceEntry> entries;
    int32_t start = -1;
    // When nothing can be collected, the sequence is left alone and -1 is returned. Otherwise the
    // result is the index Place gives for the starting entry.
    if (!s.Collect(names, 0, &entries, &start))
      return -1;
    return s.Place(std::move(entries), start, placement, flags, nullptr);
  }
  std::filesystem::path m_folder;
};

TEST_F(ViewSequenceTest, ANameBringsItsFolderAndAPatternItsMatches) {
  ViewSequence s(*m_plugins);
  EXPECT_EQ(open(s, {(m_folder / "p07.png").string()}, Placement::Replace), 7);
  EXPECT_EQ(s.count(), 20u);  // the text file and the folder stay out
  EXPECT_EQ(s.folders().reads(), 1u);
  ViewSequence p(*m_plugins);
  // The capitals show that patterns match without regard to case.
  EXPECT_EQ(open(p, {(m_folder / "P1?.PNG").string()}, Placement::Replace), 0);
  EXPECT_EQ(p.count(), 10u);
  // A named file that no decoder takes is kept; nothing matching, or a missing folder, fails.
  ViewSequence t(*m_plugins);
  // Naming the text file adds it to the twenty pictures, making 21, and it sorts before the p
  // names, so it starts at index 0.
  EXPECT_EQ(open(t, {(m_folder / "notes.txt").string()}, Placement::Replace), 0);
  EXPECT_EQ(t.count(), 21u);
  ViewSequence none(*m_plugins);
  EXPECT_EQ(open(none, {(m_folder / "*.gif").string()}, Placement::Replace), -1);
  EXPECT_EQ(open(none, {(m_folder / "gone" / "a.png").string()}, Placement::Replace), -1);
  // One character over the longest allowed path name is refused.
  EXPECT_EQ(open(none, {std::string(kMaxPathName + 1, 'a')}, Placement::Replace), -1);
}

TEST_F(ViewSequenceTest, PlacementsAndRepeats) {
  const std::string tens = (m_folder / "p1?.png").string(), ones = (m_folder / "p0?.png").string();
  struct Case {
    Placement placement;
    int32_t start;
    size_t count;
  } cases[] = {{Placement::Replace, 0, 10},
               {Placement::Append, 10, 20},
               {Placement::InsertBefore, 2, 20},
               {Placement::InsertAfter, 3, 20}};
  // Ten entries are present with index 2 current when ten more arrive. Inserting before puts the
  // first new one at 2, inserting after at 3, and appending at 10; only Replace leaves a count of
  // 10.
  for (const Case& c : cases) {
    ViewSequence v(*m_plugins);
    ASSERT_EQ(open(v, {tens}, Placement::Replace), 0);
    v.setCurrent(2);
    EXPECT_EQ(open(v, {ones}, c.placement), c.start) << int(c.placement);
    EXPECT_EQ(v.count(), c.count);
    EXPECT_EQ(v.entry(c.start)->name, "p00.png");
  }
  // The entries a new list repeats leave first, and the current index moves down past them.
  ViewSequence s(*m_plugins);
  ASSERT_EQ(open(s, {tens}, Placement::Replace), 0);
  s.setCurrent(5);
  ASSERT_EQ(open(s, {ones}, Placement::Append), 10);
  // Index 5 is p15.png, itself one of the repeats. When p10 to p19 leave, the five removed entries
  // ahead of it bring the index down to 0, which is now p00.png, and the ten return at index 10.
  s.setCurrent(5);
  EXPECT_EQ(open(s, {tens}, Placement::Append, kOpenRemoveRepeats), 10);
  EXPECT_EQ(s.count(), 20u);
  EXPECT_EQ(s.current(), 0);
  EXPECT_EQ(s.entry(0)->name, "p00.png");
  EXPECT_EQ(s.entry(10)->name, "p10.png");
}

TEST(ViewRules, ReadAheadZoomStepsAndFit) {
  struct Ahead {
    int32_t count, current, direction, index;
  } ahead[] = {{1, 0, 0, -1}, {5, 0, 0, 1}, {5, 4, 0, 3}, {5, 2, 1, 1}, {5, 0, 1, 1}, {2, 1, 1, 0}};
  // Direction 0 looks forward and 1 looks back, turning round at an end: the last of five looks
  // back to 3, and the first, going back, looks to 1. A single image has no neighbour and gives
  // -1.
  for (const Ahead& a : ahead)
    EXPECT_EQ(ReadAheadIndex(a.count, a.current, a.direction), a.index) << a.count << " " << a.current;
  struct Step {
    double from, in, out;
  } steps[] = {{1.0, 1.5, 0.7}, {50.0, 50.0, 30.0}, {0.05, 0.07, 0.05}, {1.03, 1.5, 1.0}, {0.04, 0.05, 0.05}};
  // A zoom between steps goes to the nearest step in the direction asked: 1.03 goes in to 1.5 and
  // out to 1.0. At the ends the value stays put, and 0.04, below the lowest step, comes to 0.05
  // both ways.
  for (const Step& s : steps) {
    EXPECT_DOUBLE_EQ(ZoomInFrom(s.from), s.in) << s.from;
    EXPECT_DOUBLE_EQ(ZoomOutFrom(s.from), s.out) << s.from;
  }
  // Walking up from 5 % passes the 18 steps once each.
  double z = 0.05;
  // Starts at 1 to count the 5 % step itself. The loop ends because the top step returns its own
  // value exactly.
  int walked = 1;
  while (ZoomInFrom(z) != z) {
    z = ZoomInFrom(z);
    ++walked;
  }
  EXPECT_EQ(walked, 18);
  struct Fit {
    FitMode mode;
    int32_t w, h;
    bool shrink, enlarge;
    double z;
  } fits[] = {
      {FitMode::FitImage, 100, 100, true, false, 1.0},    // a small image stays at 100 %
      {FitMode::FitImage, 2000, 1000, true, false, 0.4},  // a large one is reduced
      {FitMode::FitImage, 2000, 1000, false, false, 1.0}, {FitMode::FitImage, 100, 100, true, true, 4.0},
      {FitMode::FitWidth, 400, 4000, true, true, 2.0},    {FitMode::FitHeight, 400, 40000, true, true, 0.01},
      {FitMode::FullSize, 2000, 1000, true, true, 1.0},
  };
  // The area is 800 by 400 and a whole-image fit takes the smaller ratio: 100 by 100 allows 8 and
  // 4, so 4.0. A height of 40000 gives 0.01, so fitting may go below the lowest zoom step.
  for (const Fit& f : fits)
    EXPECT_DOUBLE_EQ(FitZoom(f.mode, 800, 400, f.w, f.h, 1.0, f.shrink, f.enlarge, true), f.z) << f.w;
  // The plain ratio would be 800, but the result is held at 20.
  EXPECT_DOUBLE_EQ(FitZoom(FitMode::FitImage, 8000, 8000, 10, 10, 1.0, true, true, false), 20.0);
  EXPECT_EQ(RowsPerIdleStep(1000, 1000), 15);
  EXPECT_EQ(RowsPerIdleStep(6000, 600), 1);
}

}  // namespace
