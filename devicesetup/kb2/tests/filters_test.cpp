// The filtered edits: which typed characters each kind takes, pastes refused, and the PBX
// prefix's normalisation.
#include <gtest/gtest.h>

#include "filters.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "svtest/machine_fixture.h"

namespace {

using namespace devsetup;
namespace ui = plat::ui;

TEST(EditFilters, EachKindTakesItsCharacters) {
  struct Case {
    EditKind kind;
    const char* accepted;
    const char* refused;
    uint32_t codePage = 1252;
    int32_t country = 25;
  } cases[] = {
      {EditKind::kFaxNumber, "0123456789 +\b\x03\x18\x1A\x7F", "a#*P.-("},
      {EditKind::kDigits, "0123456789\b", " +#a"},
      {EditKind::kPrefix, "0123456789#*Pp\b", " +aT"},
      {EditKind::kName, "Ab 1\xFC\xE4", ""},           // umlauts on a German device
      {EditKind::kName, "Ab 1", "\xFC\xE4", 1252, 1},  // not on a US one
      {EditKind::kName, "Ab", "\x82", 932, 0},         // a lead byte of a double-byte character
  };
  for (const Case& c : cases) {
    for (const char* p = c.accepted; *p; ++p)
      EXPECT_TRUE(acceptsChar(c.kind, static_cast<uint8_t>(*p), c.codePage, c.country))
          << static_cast<int>(c.kind) << " '" << *p << "'";
    for (const char* p = c.refused; *p; ++p)
      EXPECT_FALSE(acceptsChar(c.kind, static_cast<uint8_t>(*p), c.codePage, c.country))
          << static_cast<int>(c.kind) << " '" << *p << "'";
  }
}

TEST(EditFilters, ThePrefixIsNormalisedWithoutItsLeadingPauses) {
  EXPECT_EQ(normalisedPrefix("P9", 25), "9");
  EXPECT_EQ(normalisedPrefix("pP09", 25), "09");
  EXPECT_EQ(normalisedPrefix("", 25), "");
}

class FilteredEdits : public svtest::MachineFixture {};

TEST_F(FilteredEdits, ARefusedKeyOrAPasteBeepsAndLeavesTheText) {
  ui::DialogTemplate t{"Filter", 100, 40, "MS Sans Serif", 8, {{ui::ControlKind::kEdit, 10, "", 4, 4, 60, 12, 0}}};
  FilteredEdit edit(EditKind::kFaxNumber, 25, 6);
  auto d = ui::Dialog::create(t, 0, [&](ui::Dialog&, const ui::Notification& n) {
    if (n.code == ui::Notify::kChanged)
      (void)edit.changed();
    return true;
  });
  edit.attach(d.get(), 10);
  struct Step {
    const char* typed;  // the edit's text after the user's input
    const char* shown;
    bool beeps;
  } steps[] = {
      {"0", "0", false},           {"03", "03", false},         {"03a", "03", true},  // a letter
      {"031234", "03", true},                                                         // a paste of four digits
      {"+03", "+03", false},       {"+0", "+0", false},                               // a deletion
      {"+0 123", "+0", true},                                                         // another paste
      {"+0 ", "+0 ", false},       {"+0 1", "+0 1", false},     {"+0 12", "+0 12", false},
      {"+0 123", "+0 123", false}, {"+0 1234", "+0 123", true},  // one more than the field holds
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.typed);
    const uint32_t beeps = plat::beepCount();
    ASSERT_TRUE(d->type(10, s.typed));
    EXPECT_EQ(d->text(10), s.shown);
    EXPECT_EQ(plat::beepCount() - beeps, s.beeps ? 1u : 0u);
  }
}

}  // namespace
