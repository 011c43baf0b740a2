// The five builds of the settings panels over a recording scanner: what each build accepts,
// stores and shows, the host's messages, the diagnostics dialog and its notices to the host, and
// the film features of the film-capable model with the film dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "panels.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_bars.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/window.h"
#include "recording_scanner.h"
#include "svtest/machine_fixture.h"

namespace {

using plat::ui::Dialog;
using plat::ui::Notify;
namespace id = kbui::id;
namespace msg = kbui::msg;

struct Scanner final : kbuitest::RecordingScanner {
  Scanner() : RecordingScanner("QX-KA           ", {{0x807E, 1}}) {}
  bool film = true;
  // Result of control code 4. The diagnostics dialog takes 0 as passed and the tested -5 as
  // failed, and ends with this same number.
  int32_t selfTest = 0;
  std::string errorText = "Lamp failure\nCall service";
  const char* GetKeyName() override { return "device"; }
  const char* GetDriverName() override { return "Ravelin Test"; }
  std::string revision;  // the identity record's, when the device gives one
  // The revision field starts at byte 27 and holds up to 16 characters, so the buffer must have at
  // least 27 + 16 = 43 bytes. No terminator is copied and the other bytes stay as the caller left
  // them. With an empty revision, code 5 fails with -1 like an unknown code.
  int32_t DeviceControl(uint32_t code, const void*, uint32_t, void* out, uint32_t outSize) override {
    if (code == 5 && !revision.empty() && out && outSize >= 43) {
      std::memcpy(static_cast<char*>(out) + 27, revision.c_str(), std::min<size_t>(revision.size(), 16));
      return 0;
    }
    return code == 4 ? selfTest : -1;
  }
  int32_t SetCapability(uint32_t cap, uint32_t value) override {
    if (cap == 0x111E && value == 1 && !film)
      return 1;
    return RecordingScanner::SetCapability(cap, value);
  }
  int32_t GetLastErrorInfo(uint8_t* record, uint32_t size) override {
    // The cleared record supplies the zero that ends the error text, since the copy below leaves
    // the terminator out.
    std::memset(record, 0, size);
    std::memcpy(record + kbui::kErrorTextAt, errorText.c_str(), errorText.size());
    return 0;
  }
};

class KbuiBuilds : public svtest::MachineFixture {
 protected:
  // The panels were created with the address of m_scanner, so they are destroyed while the fixture
  // and its scanner still exist.
  void TearDown() override {
    kbui::destroyUserInterface();
    MachineFixture::TearDown();
  }
  // The start value has an effect only in builds whose takesStart is set. The panel indexes are
  // the same in all five builds.
  Dialog* panel(const kbui::Build& b, int index, uint32_t start = 1, plat::HWND parent = 0) {
    return Dialog::fromHandle(kbui::createUserInterface(b, parent, index, &m_scanner, start));
  }
  // Opens the device's key, or a subkey when sub begins with a backslash. The key must already
  // exist, so a panel has to be shown first; a failed open is reported but does not stop the test.
  plat::RegKey key(const std::string& sub = "") {
    plat::RegKey k;
    EXPECT_EQ(k.open(plat::HKEY_CURRENT_USER, std::string(kbui::kPanelKey) + "\\device" + sub), 0u);
    return k;
  }
  // The result is dropped because on the first round there may be no key to delete.
  void forget() {
    (void)plat::RegDeleteKey(plat::HKEY_CURRENT_USER, (std::string(kbui::kPanelKey) + "\\device").c_str());
  }
  Scanner m_scanner;
};

TEST_F(KbuiBuilds, EachBuildAcceptsItsFamilyAndTheTwoModelsWithItsOwnDefaults) {
  struct Case {
    kbui::BuildIndex build;
    const char* other;  // another family's id, refused
    uint32_t source;
    bool unsharp, takesStart;
  } cases[] = {{kbui::kKaui, "QX-KB           ", 0, true, true},
               {kbui::kKb2ui, "QX-KA           ", 1, true, true},
               {kbui::kKc2ui, "QX-KB2          ", 0, true, true},
               {kbui::kKdui, "QX-KC2          ", 1, false, false},
               {kbui::kKbui, "QX-KD           ", 1, false, false}};
  for (const Case& c : cases) {
    const kbui::Build& b = kbui::kBuilds[c.build];
    SCOPED_TRACE(b.library);
    // The builds share one key, so each round starts without it. Otherwise KB2UI, whose default
    // source is 1, would find the 0 that KAUI stored the round before.
    forget();
    m_scanner.name = c.other;
    EXPECT_EQ(kbui::createUserInterface(b, 0, kbui::kMainPanel, &m_scanner, 1), 0u);
    // This model name is accepted by each of the builds, so the refusal here comes from the index,
    // one past the last panel. The next call uses the same name with a valid index and succeeds.
    m_scanner.name = "QJ-52175B       ";
    EXPECT_EQ(kbui::createUserInterface(b, 0, kbui::kPanelCount, &m_scanner, 1), 0u);
    EXPECT_NE(panel(b, kbui::kHalftonePanel), nullptr);
    kbui::destroyUserInterface();
    m_scanner.name = b.familyId;
    // Start value 0 disables the Unsharpmask box where there is one and the build takes it.
    Dialog* main = panel(b, kbui::kMainPanel, 0);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->control(id::kUnsharp) != nullptr, c.unsharp);
    // Builds without the box have no control to look at, so the null pointer must not be followed
    // for them.
    if (c.unsharp) {
      EXPECT_EQ(main->control(id::kUnsharp)->enabled, !c.takesStart);
    }
    // The name is now a family id, not the film-capable model, so the film controls are left out
    // altogether rather than disabled.
    EXPECT_EQ(main->control(id::kFilmType), nullptr);
    // Nothing was selected: showing the panel is enough to write the build's default source to the
    // key.
    EXPECT_EQ(key().readDword("Image Source"), c.source);
    EXPECT_EQ(key().readDword("Unsharpmask").has_value(), c.unsharp);
    kbui::destroyUserInterface();
  }
}

// The three builds stand for the three ways of handling the message. KAUI ends unchecked with 0
// stored, KC2UI stays checked with 1 stored, and KDUI refuses the message and has no stored value,
// shown as 0xFFFF.
TEST_F(KbuiBuilds, UnsharpMaskMessageAndMoireWarningFollowTheBuild) {
  struct Case {
    kbui::BuildIndex build;
    bool taken;
    int checkedAfter;
    uint32_t storedAfter;
  } cases[] = {{kbui::kKaui, true, 0, 0}, {kbui::kKc2ui, true, 1, 1}, {kbui::kKdui, false, 0, 0xFFFF}};
  for (const Case& c : cases) {
    const kbui::Build& b = kbui::kBuilds[c.build];
    SCOPED_TRACE(b.library);
    forget();
    // Emptied in each round, so that the single box counted below belongs to the build under test.
    plat::resetMessageBoxes();
    m_scanner.name = b.familyId;
    Dialog* main = panel(b, kbui::kMainPanel);
    ASSERT_NE(main, nullptr);
    // Descreen and Unsharpmask both on, with descreening offered: the moire warning.
    ASSERT_TRUE(main->click(id::kDescreen));
    // Descreen alone gives no warning. It takes both boxes checked, so the warning comes with the
    // second click.
    EXPECT_TRUE(plat::messageBoxLog().empty());
    if (c.build != kbui::kKdui) {
      ASSERT_TRUE(main->click(id::kUnsharp));
      ASSERT_EQ(plat::messageBoxLog().size(), 1u);
      EXPECT_EQ(plat::messageBoxLog()[0].text, "If you keep UnSharpMask ON, the image may have moire.");
      EXPECT_EQ(key().readDword("Unsharpmask"), 1u);
    }
    EXPECT_EQ(main->message(msg::kUnsharpAvailable, 0, 0), c.taken);
    if (c.build != kbui::kKdui) {
      // The last argument is the state: 0 disables the box and 1 enables it. Disabling does not
      // imply unchecking; only KAUI does that as well.
      EXPECT_FALSE(main->control(id::kUnsharp)->enabled);
      EXPECT_EQ(main->checked(id::kUnsharp), c.checkedAfter);
      EXPECT_TRUE(main->message(msg::kUnsharpAvailable, 0, 1));
      EXPECT_TRUE(main->control(id::kUnsharp)->enabled);
    }
    // Read after the box was enabled again, so KAUI's 0 also shows that enabling does not bring
    // back the setting it had turned off.
    EXPECT_EQ(key().readDword("Unsharpmask").value_or(0xFFFF), c.storedAfter);
    kbui::destroyUserInterface();
  }
}

TEST_F(KbuiBuilds, HostMessagesFillTheCallersBuffersAndMoveTheFocus) {
  Dialog* halftone = panel(kbui::kBuilds[kbui::kKaui], kbui::kHalftonePanel);
  Dialog* main = panel(kbui::kBuilds[kbui::kKaui], kbui::kMainPanel);
  ASSERT_TRUE(halftone && main);
  // Sizes come as width and length pairs in one flat array, so 10 papers fill the 20 slots. Entry
  // n starts at 2 * n: entry 8 is at 16 and 17, here 5100 by 8400, or 8.5 by 14 inches at 600 to
  // the inch.
  uint32_t sizes[20] = {}, count = 0;
  EXPECT_EQ(plat::SendMessage(main->hwnd(), msg::kPaperSizes, plat::WPARAM(sizes), plat::LPARAM(&count)), 0);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(sizes[16], 5100u);
  EXPECT_EQ(sizes[17], 8400u);
  char text[10][32] = {};
  // The text messages take an array of pointers to buffers the caller owns. Ten are needed for the
  // paper names; the sources fill the first three and the rest keep their earlier text, so the
  // count tells how many are current.
  char* buffers[10];
  for (int i = 0; i < 10; ++i)
    buffers[i] = text[i];
  // The source numbers are not unique: the glass and the film adapter both give "8", and only the
  // feeder gives "7". A host cannot tell the source from this number alone.
  struct Case {
    unsigned message;
    uint32_t count;
    std::vector<std::string> texts;
  } cases[] = {{msg::kPaperNames, 10, {"Business Card", "Photo Horizontal"}},
               {msg::kSourceNames, 3, {"Platen Glass", "Document Feeder", "Film Adapter"}},
               {msg::kSourceNumbers, 3, {"8", "7", "8"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    (void)plat::SendMessage(main->hwnd(), c.message, plat::WPARAM(buffers), plat::LPARAM(&count));
    EXPECT_EQ(count, c.count);
    for (size_t i = 0; i < c.texts.size(); ++i)
      EXPECT_EQ(std::string(text[i]), c.texts[i]);
  }
  // The halftone panel's controls off and on.
  (void)plat::SendMessage(halftone->hwnd(), msg::kHalftoneOff, 0, 0);
  // One control is checked in each direction: the slider for off and the list for on.
  EXPECT_FALSE(halftone->control(id::kThresholdSlider)->enabled);
  (void)plat::SendMessage(halftone->hwnd(), msg::kHalftoneOn, 0, 0);
  EXPECT_TRUE(halftone->control(id::kHalftoneList)->enabled);
  // An error from the host, then the focus on the control it names; Tab from the halftone
  // panel's last stop goes on to the main panel's first.
  plat::resetMessageBoxes();
  (void)plat::SendMessage(main->hwnd(), msg::kShowError, plat::WPARAM("Paper jam"), id::kPaperSize);
  ASSERT_EQ(plat::messageBoxLog().size(), 1u);
  EXPECT_EQ(plat::messageBoxLog()[0].text, "Paper jam");
  EXPECT_EQ(plat::messageBoxLog()[0].caption, "Ravelin");
  // The message's last argument is a control id, and the focus lands there once the box is closed.
  EXPECT_EQ(main->focus(), id::kPaperSize);
  // The slider is the halftone panel's last stop, so it must hold the focus for the next step to
  // leave this panel. From an earlier stop the focus would not be expected to cross over.
  ASSERT_TRUE(halftone->setFocus(id::kThresholdSlider));
  (void)plat::SendMessage(halftone->hwnd(), msg::kNextTabStop, 0, 0);
  EXPECT_EQ(main->focus(), id::kImageSource);
}

TEST_F(KbuiBuilds, DiagnosticsShowTheOutcomeAndTellTheHost) {
  std::vector<std::pair<int, plat::WPARAM>> told;  // kMessage/kCommand ids the host saw
  plat::ui::DialogTemplate t;
  t.caption = "Ravelin";
  t.cx = 200;
  t.cy = 100;
  // Notes messages and commands in the order they arrive. Other notifications are left out, so the
  // exact count of three below is not disturbed by them.
  auto host = Dialog::create(t, 0, [&](Dialog&, const plat::ui::Notification& n) {
    if (n.code == Notify::kMessage || n.code == Notify::kCommand)
      told.push_back({n.id, n.wParam});
    return n.code != Notify::kClicked;
  });
  ASSERT_TRUE(host);
  Dialog* main = panel(kbui::kBuilds[kbui::kKaui], kbui::kMainPanel, 1, host->hwnd());
  ASSERT_NE(main, nullptr);
  (void)plat::SendMessage(main->hwnd(), msg::kHostWindow, plat::WPARAM(host->hwnd()), 0);
  // A pass leaves Start enabled with the focus on it. A failure shows the device's error text with
  // its line feeds turned into carriage return and line feed, disables Start, puts the focus on
  // Cancel and closes the host. The failing row must stay last because both rounds share one host.
  struct Case {
    int32_t selfTest;
    const char* status;
    bool startEnabled, hostClosed;
  } cases[] = {{0, "Diagnostics Passed.", true, false}, {-5, "FAILED\r\nLamp failure\r\nCall service", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Drops what earlier steps or rounds told the host, so that just this run's notices are
    // compared.
    told.clear();
    m_scanner.selfTest = c.selfTest;
    int result = -1;
    // The script has to be in place before the command is sent: the dialog runs inside that
    // SendMessage, which returns only when the dialog has closed. The script must therefore end
    // the dialog itself, here with Cancel.
    plat::ui::scriptDialog(kbui::kDiagnosticsCaption, [&](Dialog& d) {
      EXPECT_EQ(d.text(id::kTestLabel), "Ravelin Test Diagnostics :");
      EXPECT_EQ(d.text(id::kTestStatus), c.status);
      EXPECT_EQ(d.control(id::kTestStart)->enabled, c.startEnabled);
      EXPECT_EQ(d.focus(), c.startEnabled ? id::kTestStart : plat::ui::kIdCancel);
      EXPECT_TRUE(d.click(plat::ui::kIdCancel));
      // Cancel does not replace the outcome: the dialog's result is still the self-test's number,
      // 0 or -5.
      result = d.result();
    });
    // The host's Diagnostics button.
    (void)plat::SendMessage(main->hwnd(), plat::wm::kCommand, id::kDiagnostics, 0);
    EXPECT_EQ(result, c.selfTest);
    // The order matters as well as the count: the host hears of the opening first, then the
    // closing, then the end, whether the test passed or failed.
    const int expected[] = {int(msg::kDiagnosticsOpened), int(msg::kDiagnosticsClosed), int(msg::kDiagnosticsEnded)};
    ASSERT_EQ(told.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(told[i].first, expected[i]);
    EXPECT_EQ(host->waitForClose(50), c.hostClosed);
  }
}

TEST_F(KbuiBuilds, TheFilmModelKeepsItsFilmsAndTheFilmDialogEditsThem) {
  m_scanner.name = "QJ-57245C       ";
  EXPECT_EQ(kbui::modelIndex(m_scanner.name.c_str()), kbui::kFilmModel);
  Dialog* main = panel(kbui::kBuilds[kbui::kKaui], kbui::kMainPanel);
  ASSERT_NE(main, nullptr);
  // The built-in films are written to their subkey, flagged; the list ends with "Custom...".
  const std::vector<std::string> names = key("\\NegativeTypes").valueNames();
  // One value for each built-in film. The list on the panel has one item more, 38, for its closing
  // "Custom..." entry.
  ASSERT_EQ(names.size(), 37u);
  // Tested as a mask because the value holds the film's type beside the flag. A film added by the
  // user is stored without the flag, as the plain 3 further down shows.
  EXPECT_EQ(key("\\NegativeTypes").readDword(names[0]).value_or(0) & kbui::kBuiltInFilm, kbui::kBuiltInFilm);
  const plat::ui::Control* negatives = main->control(id::kNegativeType);
  ASSERT_EQ(negatives->items.size(), 38u);
  EXPECT_EQ(negatives->items.back(), "Custom...");
  // Negative types only for negative films with the film unit.
  EXPECT_FALSE(negatives->enabled);
  ASSERT_TRUE(main->select(id::kImageSource, 2));
  // The choice of film type decides whether the negative list can be used: type 3 enables it and
  // type 2 disables it again. Type 1 is then left selected and is what the next showing must bring
  // back.
  ASSERT_TRUE(main->select(id::kFilmType, 3));
  EXPECT_EQ(m_scanner.caps[0x8065], 3u);
  EXPECT_TRUE(main->control(id::kNegativeType)->enabled);
  ASSERT_TRUE(main->select(id::kFilmType, 2));
  EXPECT_FALSE(main->control(id::kNegativeType)->enabled);
  ASSERT_TRUE(main->select(id::kFilmType, 1));
  // "Custom...": a built-in entry can't be removed; a new name is added with its type.
  plat::ui::scriptDialog(kbui::kFilmDialogCaption, [&](Dialog& d) {
    EXPECT_EQ(d.control(id::kFilmList)->items.size(), 37u);
    EXPECT_EQ(d.checked(id::kFilmType1), 1);
    ASSERT_TRUE(d.select(id::kFilmList, 0));
    // The flag on a built-in film locks it: it can be neither removed nor replaced.
    EXPECT_FALSE(d.control(id::kFilmRemove)->enabled);
    EXPECT_FALSE(d.control(id::kFilmReplace)->enabled);
    ASSERT_TRUE(d.type(id::kFilmName, d.control(id::kFilmList)->items[1]));
    // Names must be unique, as each one is a value name in the key. A name already in the list
    // therefore leaves Add disabled.
    EXPECT_FALSE(d.control(id::kFilmAdd)->enabled);  // already listed
    // The leading blanks are stripped: the film is stored below as "House Negative".
    ASSERT_TRUE(d.type(id::kFilmName, "  House Negative"));
    EXPECT_TRUE(d.control(id::kFilmAdd)->enabled);
    // The ids of the type buttons follow one another, so adding 2 picks the third type. It is
    // stored counting from 1, as 3.
    ASSERT_TRUE(d.click(id::kFilmType1 + 2));
    ASSERT_TRUE(d.click(id::kFilmAdd));
    EXPECT_TRUE(d.control(id::kFilmRemove)->enabled);
    EXPECT_TRUE(d.click(plat::ui::kIdOk));
  });
  // The films take positions 0 to 36, so 37 is "Custom...". Selecting it opens the film dialog,
  // which the script above then drives; OK saves the list and makes the new film the selection.
  ASSERT_TRUE(main->select(id::kNegativeType, 37));
  EXPECT_EQ(key("\\NegativeTypes").readDword("House Negative"), 3u);
  // The selection is kept by name and not by position, because positions move when films are added
  // or removed.
  EXPECT_EQ(key().readString("Negative Selection"), "House Negative");
  EXPECT_EQ(m_scanner.caps[0x8066], 2u);
  // 37 built-in films, the added one and "Custom...", which has moved from position 37 to 38. The
  // second visit to the dialog must therefore select 38.
  ASSERT_EQ(main->control(id::kNegativeType)->items.size(), 39u);
  // Cancel forgets a removal.
  plat::ui::scriptDialog(kbui::kFilmDialogCaption, [&](Dialog& d) {
    ASSERT_TRUE(d.selectText(id::kFilmList, "House Negative"));
    ASSERT_TRUE(d.click(id::kFilmRemove));
    // The removal shows at once in the dialog's own list, but the key is not touched before OK.
    // That is why Cancel can drop it and the stored 3 survives.
    EXPECT_EQ(d.control(id::kFilmList)->items.size(), 37u);
    EXPECT_TRUE(d.click(plat::ui::kIdCancel));
  });
  ASSERT_TRUE(main->select(id::kNegativeType, 38));
  EXPECT_EQ(key("\\NegativeTypes").readDword("House Negative"), 3u);
  // The next showing reads the film choices back.
  kbui::destroyUserInterface();
  main = panel(kbui::kBuilds[kbui::kKaui], kbui::kMainPanel);
  EXPECT_EQ(main->control(id::kFilmType)->selection, 1);
  const plat::ui::Control* again = main->control(id::kNegativeType);
  // The stored name has been looked up in the rebuilt list, so the test compares the text at the
  // selection and does not rely on its position.
  EXPECT_EQ(again->items[size_t(again->selection)], "House Negative");
}

}  // namespace

namespace {

// The host needs no behaviour of its own, as it serves only as the parent whose area the panels
// fill.
plat::LRESULT hostProc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
  return plat::DefWindowProc(h, m, w, l);
}

// Both panels inside a host window: children filling its client area, a tip over every control
// but the static texts (the mouse's moves taken by the thread's messages), the halftone choice's
// preview and the version line with the device's firmware.
TEST_F(KbuiBuilds, PanelsAreChildrenOfTheHostWithTipsPreviewsAndTheVersionLine) {
  // Static, so the class is registered once per process. Registering the same class name again
  // would fail if the test were repeated in one run.
  static const bool registered = plat::RegisterClass(plat::WndClass{0, hostProc, "KbuiTestHost"}) != 0;
  ASSERT_TRUE(registered);
  const plat::HWND host = plat::CreateWindowEx(0, "KbuiTestHost", "host", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  // Position and size, set before the panels are created because they take their size from the
  // host. 50 + 320 and 60 + 420 give the right and bottom edges, 370 and 480, expected below.
  ASSERT_TRUE(plat::ui::setWindowPos(host, 50, 60, 320, 420, plat::ui::swp::kNoZOrder));
  m_scanner.name = "QJ-57245C       ";  // the film model: every control there is
  m_scanner.revision = "1.07";
  m_scanner.caps[0x8083] = 2;  // the SCSI adapter as one value; no id
  Dialog* halftone = panel(kbui::kBuilds[kbui::kKaui], kbui::kHalftonePanel, 1, host);
  Dialog* main = panel(kbui::kBuilds[kbui::kKaui], kbui::kMainPanel, 1, host);
  ASSERT_TRUE(halftone && main);
  for (Dialog* d : {halftone, main}) {
    EXPECT_TRUE(d->isChild());
    EXPECT_EQ(plat::GetParent(d->hwnd()), host);
    EXPECT_EQ(plat::ui::windowRect(d->hwnd()), (plat::gdi::Rect{50, 60, 370, 480}));
    EXPECT_TRUE(plat::ui::isWindowVisible(d->hwnd()));
  }
  // One tip window serves both panels, so the same handle is used for the controls of either.
  const plat::HWND tips = plat::FindWindow(plat::ui::kToolTipsClass, nullptr);
  ASSERT_NE(tips, 0u);
  // Lists the controls that must have a tip. The loop checks the reverse too: a control whose id
  // is not here must show none.
  const std::map<int, std::string> expected{{id::kImageSource, "Select Image Source"},
                                            {id::kPaperSize, "Select Paper Size"},
                                            {id::kHalftoneList, "Select Halftone Pattern"},
                                            {id::kAutoThreshold, "Automatically adjusts Threshold"},
                                            {id::kThresholdEdit, "Enter Threshold Value"},
                                            {id::kThresholdSlider, "Selects Threshold Gradient"},
                                            {id::kFilmType, "Selects Type of Film"},
                                            {id::kNegativeType, "Selects Type of Colour Negative"},
                                            {id::kDescreen, "Reduces moire to improve the image quality"},
                                            {id::kUnsharp, "Emphasise outline of image"}};
  size_t tipped = 0;
  for (Dialog* d : {halftone, main})
    for (const auto& c : d->controls()) {
      // The middle of the control in pixels, relative to the panel, is where the mouse is said to
      // be.
      const plat::gdi::Rect r = Dialog::pixelRect(c);
      SCOPED_TRACE(c.id);
      (void)plat::SendMessage(tips, plat::ui::tt::kPop, 0, 0);
      // Posted and not sent: the tip window sees the move as it passes through the thread's
      // message loop, which a sent message would bypass. The pop just before hides the previous
      // control's tip, so a leftover cannot be taken for this one's.
      ASSERT_TRUE(plat::PostMessage(d->hwnd(), plat::wm::kMouseMove, 0,
                                    plat::makeMousePoint((r.left + r.right) / 2, (r.top + r.bottom) / 2)));
      plat::MSG m;
      // Empties the queue, so that the move is handled before the tip is read and nothing is left
      // for the next control.
      while (plat::PeekMessage(&m, 0, 0, 0, plat::kPmRemove))
        (void)plat::DispatchMessage(&m);
      const auto shown = plat::ui::shownTip(tips);
      // Static texts share the id -1, so it names no single control and is kept out of the lookup.
      const auto it = c.id == -1 ? expected.end() : expected.find(c.id);
      ASSERT_EQ(shown.has_value(), it != expected.end());
      if (shown) {
        EXPECT_EQ(shown->text, it->second);
        ++tipped;
      }
    }
  // The loop visits only controls that exist, so a missing one would go unnoticed without this
  // count of the ten tips.
  EXPECT_EQ(tipped, expected.size());

  // The preview follows the choice: the threshold's ramp is white, then black.
  const auto* preview = halftone->control(id::kPreview);
  ASSERT_TRUE(preview && preview->picture);
  const auto before = preview->picture;
  EXPECT_EQ(before->width(), Dialog::pixelRect(*preview).width());
  EXPECT_EQ(before->colorAt(0, 0), plat::gdi::rgb(255, 255, 255));
  // The last pixel of the row is at width - 1. Checking both ends proves the ramp spans the whole
  // picture and runs from white to black.
  EXPECT_EQ(before->colorAt(before->width() - 1, 0), plat::gdi::rgb(0, 0, 0));
  ASSERT_TRUE(halftone->select(id::kHalftoneList, 3));
  EXPECT_NE(halftone->control(id::kPreview)->picture, before);

  // The revision "1.07" from control code 5 appears twice: here with a "v" before it, and in the
  // version line after "Firmware : ".
  EXPECT_EQ(main->text(id::kVersion), "v1.07");
  EXPECT_EQ(main->text(id::kVersionLine), "Ravelin55, Build99 \tJun 24 2002\nRavelin Test \t\tFirmware : 1.07");
  EXPECT_EQ(main->text(id::kScsiAdapter), "2");
  // No id was set on the scanner, so the text stays empty instead of showing a made-up number.
  EXPECT_EQ(main->text(id::kScsiId), "");
  // Called here to show that the tip window goes with the panels. TearDown calls it again, so it
  // must also accept being called when no panels are left.
  kbui::destroyUserInterface();
  EXPECT_EQ(plat::FindWindow(plat::ui::kToolTipsClass, nullptr), 0u);
}

}  // namespace
