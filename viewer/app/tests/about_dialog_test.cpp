// The About box: its version text, run modally by a script.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "plat/files.h"
#include "plat/module.h"
#include "plat/scope_exit.h"
#include "plat/ui_model.h"
#include "plat/version.h"
#include "svtest/machine_fixture.h"
#include "viewer/about_dialog.h"

namespace fs = std::filesystem;

namespace {

using namespace viewer;

class AboutTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    svtest::MachineFixture::SetUp();
    plat::ui::resetModel();
    plat::ui::ResourceTable t;
    addAboutResources(&t);
    plat::ui::registerResources("picdesk", t);
    plat::mfc::AfxSetResourceComponent("picdesk");
  }
};

TEST_F(AboutTest, TheVersionText) {
  struct Case {
    int major, minor, release;
    const char* special;
    const char* text;
  };
  for (Case c : {Case{2, 1, 3, "", "Version 2.1 (SR-3)"}, Case{1, 0, 0, "Beta 2", "Version 1.0\nBeta 2"},
                 Case{4, 12, 1, "Test", "Version 4.12 (SR-1)\nTest"}, Case{0, 0, 0, nullptr, "Version 0.0"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(aboutVersionText(c.major, c.minor, c.release, c.special), c.text);
  }
}

TEST_F(AboutTest, RunModallyItShowsTheProgramsVersion) {
  // The program's own version resource is the note beside the program's name (the test
  // program is started by its host name, which the module layer reports with ".exe").
  char self[260];
  ASSERT_GT(plat::GetModuleFileName(nullptr, self, sizeof self), 0u);
  fs::path program = machine().pathFromWindows(self);
  bool madeProgram = !plat::files::attributes(program);
  auto removeNote = plat::onScopeExit([&] {
    (void)plat::files::remove(plat::versionNotePath(program));
    if (madeProgram)
      (void)plat::files::remove(program);
  });
  if (madeProgram) {
    auto f = plat::files::open(program, plat::files::Access::Write, plat::files::Share::None,
                               plat::files::Disposition::CreateNew);
    ASSERT_TRUE(f && f->writeAll({reinterpret_cast<const uint8_t*>("MZ"), 2}));
  }

  // Without a version resource the numbers stay zero and there is no build line.
  (void)plat::files::remove(plat::versionNotePath(program));
  std::string shown;
  plat::ui::scriptDialog("About Sorvana", [&](plat::ui::Dialog& d) {
    shown = d.text(IDC_ABOUT_VERSION);
    d.click(plat::mfc::IDCANCEL);
  });
  CAboutDlg none;
  EXPECT_EQ(none.DoModal(), plat::mfc::IDCANCEL);
  EXPECT_EQ(shown, "Version 0.0");

  plat::VersionResource r;
  r.fixed.productVersionMS = (2u << 16) | 1;
  r.fixed.productVersionLS = 3u << 16;
  r.codePage = 0x04B0;
  r.strings = {{"SpecialBuild", std::string(100, 'b')}};
  ASSERT_TRUE(plat::writeVersionNote(program, r));
  plat::ui::scriptDialog("About Sorvana", [&](plat::ui::Dialog& d) {
    shown = d.text(IDC_ABOUT_VERSION);
    EXPECT_EQ(d.text(IDC_ABOUT_LINK), "Image viewer by Keldan");
    d.pressEnter();
  });
  CAboutDlg about;
  EXPECT_EQ(about.DoModal(), plat::mfc::IDCANCEL);
  // The special-build text is read into 80 characters.
  EXPECT_EQ(shown, "Version 2.1 (SR-3)\n" + std::string(80, 'b'));
  ASSERT_FALSE(plat::ui::modalLog().empty());
  EXPECT_TRUE(plat::ui::modalLog().back().scripted);
}

TEST_F(AboutTest, TheBoxShowsTheProgramsIconAndItsLink) {
  std::shared_ptr<const plat::gdi::Bitmap> icon;
  std::optional<plat::gdi::Bitmap> drawing;
  plat::gdi::Rect place, link;
  plat::ui::scriptDialog("About Sorvana", [&](plat::ui::Dialog& d) {
    icon = d.control(IDC_ABOUT_ICON)->picture;
    place = d.pixelRect(IDC_ABOUT_ICON);
    link = d.pixelRect(IDC_ABOUT_LINK);
    if (auto b = plat::ui::drawDialog(d))
      drawing = std::move(*b);
    d.pressEnter();
  });
  CAboutDlg about;
  EXPECT_EQ(about.DoModal(), plat::mfc::IDCANCEL);
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width(), 32);
  EXPECT_EQ(icon->height(), 32);
  // The model's drawing holds the icon's pixels where the control is.
  ASSERT_TRUE(drawing.has_value());
  const int side = (drawing->width() - 235 * 6 / 4) / 2, top = drawing->height() - 85 * 13 / 8 - side;
  int differ = 0;
  for (int32_t y = 0; y < icon->height(); ++y)
    for (int32_t x = 0; x < icon->width(); ++x)
      differ += drawing->colorAt(place.left + side + x, place.top + top + y) != icon->colorAt(x, y);
  EXPECT_EQ(differ, 0);

  // The hyperlink is drawn as a link: pure blue, and black nowhere.
  int blue = 0, black = 0;
  for (int32_t y = link.top; y < link.bottom; ++y)
    for (int32_t x = link.left; x < link.right; ++x) {
      const auto c = drawing->colorAt(x + side, y + top);
      blue += c == plat::gdi::rgb(0, 0, 255);
      black += c == plat::gdi::rgb(0, 0, 0);
    }
  EXPECT_GT(blue, 50);
  EXPECT_EQ(black, 0);
}

}  // namespace
