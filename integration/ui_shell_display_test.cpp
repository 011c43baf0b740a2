// A tray icon, its context menu and the message box behind one of its commands on a display
// (an X server of the test's own, the Qt front end) and headless: the same user's steps give
// the same model states either way. On the display the test clicks as a user through the front
// end, writes screenshots of the tray window, the menu and the box (build/<preset>/screenshots/)
// and compares what they show with the model, item by item.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/ui.h"
#include "plat/ui_bars.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "svtest/shot_pixels.h"
#include "svtest/xvfb_display.h"

namespace fs = std::filesystem;
using namespace plat;
using namespace plat::ui;

namespace {

constexpr UINT kTrayMsg = 7003, kIconId = 1000;
constexpr int kOnTop = 102, kReconnect = 40011, kInfo = 40010, kMinimise = 103, kClose = 104;
constexpr const char* kCaption = "Sorvana Status Monitor";
constexpr const char* kCloseText = "Closing the Status Monitor stops its messages.\nAre you sure?";
constexpr gdi::Point kCursor{600, 500};

// A picture no theme draws by chance: red with a blue diagonal.
std::shared_ptr<const gdi::Bitmap> testPicture() {
  auto b = gdi::Bitmap::create(16, 16, 24);
  {
    auto dc = gdi::Dc::onBitmap(*b);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x)
        (void)dc->setPixel(x, y, x == y ? gdi::rgb(0, 0, 255) : gdi::rgb(255, 0, 0));  // the old colour
  }
  return std::make_shared<const gdi::Bitmap>(std::move(*b));
}

Menu monitorMenu(const std::shared_ptr<const gdi::Bitmap>& picture) {
  Menu menu({{kOnTop, "Always On &Top", mf::kChecked, {}},
             {kReconnect, "&Reconnect", mf::kGrayed, {}},
             {kInfo, "Device &Information...", mf::kDefault, {}},
             {0, "", 0, {}},
             {kMinimise, "&Minimise", 0, {}},
             {kClose, "&Close\tAlt+F4", 0, {}}});
  auto items = menu.items();
  items[2].picture = picture;
  return Menu(std::move(items));
}

// What the model holds after the steps: the owner's callback messages and commands, each popup's
// place and choice, each box's texts, style and answer, the icons left.
struct Outcome {
  std::vector<LPARAM> trayMessages;
  std::vector<WPARAM> commands;
  std::vector<std::tuple<gdi::Point, uint32_t, int>> popups;
  std::vector<std::tuple<std::string, std::string, uint32_t, int>> boxes;
  size_t iconsLeft = 0;
  bool operator==(const Outcome&) const = default;
};

// The user's steps: a click on the balloon, a double click on the icon, a right click on it,
// Close in its menu and Yes in the box that asks.
struct User {
  virtual ~User() = default;
  virtual void clickBalloon(HWND owner) = 0;
  virtual void doubleClickIcon(HWND owner) = 0;
  virtual void closeThroughTheMenu(HWND owner) = 0;
};

class ShellOnADisplay : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    resetModel();
    resetMessageBoxes();
    m_shots = fs::path(SORVANA_BIN_DIR).parent_path() / "screenshots";
    ASSERT_TRUE(plat::files::createDirectories(m_shots));
  }
  void TearDown() override {
    setFrontEnd(nullptr);
    MachineFixture::TearDown();
  }

  // The status monitor's owner window: the tray menu on a right click, the close question on
  // Close; Yes takes the icon away.
  Outcome run(User& user) {
    Outcome out;
    m_picture = testPicture();
    const Menu menu = monitorMenu(m_picture);
    static int classes = 0;
    const std::string cls = "MonitorOwner" + std::to_string(++classes);
    EXPECT_NE(RegisterClass(WndClass{
                  0,
                  [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                    if (m == kTrayMsg) {
                      out.trayMessages.push_back(l);
                      if (l == mouse::kRButtonUp)
                        (void)trackPopupMenu(menu, tpm::kRightButton | tpm::kRightAlign | tpm::kBottomAlign,
                                             h);  // the command is posted
                      return 1;
                    }
                    if (m == wm::kCommand) {
                      out.commands.push_back(w);
                      if (w == kClose && MessageBox(h, kCloseText, kCaption,
                                                    mb::kYesNo | mb::kIconExclamation | mb::kDefButton2) == idc::kYes)
                        (void)shellNotifyIcon(nim::kDelete, TrayIcon{h, kIconId});
                      return 0;
                    }
                    return DefWindowProc(h, m, w, l);
                  },
                  cls}),
              0);
    const HWND owner = CreateWindowEx(0, cls, "Monitor", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    EXPECT_NE(owner, 0u);
    setCursorPos(kCursor.x, kCursor.y);
    TrayIcon icon{owner, kIconId, kTrayMsg, 110, "Sorvana Status Monitor (Idle...)"};
    icon.picture = m_picture;
    EXPECT_TRUE(shellNotifyIcon(nim::kAdd, icon));
    TrayIcon balloon{owner, kIconId, 0, 0, "", nif::kInfo, "Out of paper", "Printer", niif::kWarning};
    EXPECT_TRUE(shellNotifyIcon(nim::kModify, balloon));
    auto pump = [] {
      MSG msg;
      while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
        DispatchMessage(&msg);
    };
    pump();
    user.clickBalloon(owner);
    user.doubleClickIcon(owner);
    user.closeThroughTheMenu(owner);
    pump();
    for (const PopupRecord& p : popupMenuLog())
      out.popups.emplace_back(p.at, p.flags, p.choice);
    for (const MessageBoxRecord& b : messageBoxLog())
      out.boxes.emplace_back(b.caption, b.text, b.style, b.answer);
    out.iconsLeft = trayIcons().size();
    DestroyWindow(owner);
    return out;
  }

  fs::path m_shots;
  std::shared_ptr<const gdi::Bitmap> m_picture;
};

struct Headless : User {
  void clickBalloon(HWND owner) override { (void)clickTrayBalloon(owner, kIconId); }
  void doubleClickIcon(HWND owner) override { (void)clickTrayIcon(owner, kIconId, mouse::kLButtonDblClk); }
  void closeThroughTheMenu(HWND owner) override {
    scriptMenuChoices({kClose});
    scriptMessageBoxAnswers({idc::kYes});
    (void)clickTrayIcon(owner, kIconId, mouse::kRButtonDown);
    (void)clickTrayIcon(owner, kIconId, mouse::kRButtonUp);
  }
};

// The darkest grey level inside r (255: nothing drawn darker than white).
int darkest(const QImage& image, const gdi::Rect& r) {
  int level = 255;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      level = std::min(level, qGray(image.pixel(x, y)));
  return level;
}

QRect toQRect(const gdi::Rect& r) { return QRect(r.left, r.top, r.width(), r.height()); }

TEST_F(ShellOnADisplay, TheTrayMenuAndTheBoxGiveTheSameModelStatesAsHeadless) {
  if (!svtest::XvfbDisplay::installed())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the tray is not shown on a display";
  Headless headless;
  const Outcome expected = run(headless);
  EXPECT_EQ(expected.trayMessages, (std::vector<LPARAM>{kNinBalloonShow, kNinBalloonUserClick, mouse::kLButtonDblClk,
                                                        mouse::kRButtonDown, mouse::kRButtonUp}));
  EXPECT_EQ(expected.commands, std::vector<WPARAM>{kClose});
  EXPECT_EQ(expected.iconsLeft, 0u);

  resetModel();
  resetMessageBoxes();
  svtest::XvfbDisplay display(machine().runDir() / "xdg");
  ASSERT_TRUE(display.started()) << "Xvfb did not start";
  setFrontEnd(qt::frontEnd());
  ASSERT_FALSE(qt::systemTray());  // a bare X server has no tray: the front end's tray window

  struct OnTheDisplay : User {
    fs::path shots;
    std::vector<qt::ShownTrayIcon> tray;
    bool trayGrabbed = false, menuGrabbed = false, boxGrabbed = false;
    std::optional<qt::ShownMenu> menu;
    std::optional<qt::ShownMessageBox> box;
    bool chose = false, pressed = false;

    void clickBalloon(HWND owner) override {
      tray = qt::shownTray();
      trayGrabbed = qt::grabTray(shots / "tray_window.png");
      EXPECT_TRUE(qt::userClickTrayBalloon(owner, kIconId));
    }
    void doubleClickIcon(HWND owner) override { EXPECT_TRUE(qt::userDoubleClickTrayIcon(owner, kIconId)); }
    void closeThroughTheMenu(HWND owner) override {
      qt::whenShown([this] {
        menu = qt::shownPopupMenu();
        menuGrabbed = qt::grabShown(shots / "tray_menu.png");
        EXPECT_FALSE(qt::userChooseMenuItem(kReconnect));  // greyed
        chose = qt::userChooseMenuItem(kClose);
      });
      qt::whenShown([this] {
        box = qt::shownMessageBox();
        boxGrabbed = qt::grabShown(shots / "message_box.png");
        pressed = qt::userPressMessageBoxButton(idc::kYes);
      });
      EXPECT_TRUE(qt::userClickTrayIcon(owner, kIconId, qt::MouseButton::kRight));
    }
  } user;
  user.shots = m_shots;
  const Outcome shown = run(user);
  EXPECT_EQ(shown, expected);
  for (const PopupRecord& p : popupMenuLog())
    EXPECT_EQ(p.chooser, Chooser::kUser);

  // The tray window showed the icon with its picture, tip and balloon.
  ASSERT_EQ(user.tray.size(), 1u);
  EXPECT_EQ(user.tray[0].tip, "Sorvana Status Monitor (Idle...)");
  EXPECT_EQ(user.tray[0].balloon, "Printer\nOut of paper");
  EXPECT_TRUE(user.tray[0].picture);
  ASSERT_TRUE(user.trayGrabbed);
  QImage trayShot(QString::fromStdString((m_shots / "tray_window.png").string()));
  EXPECT_TRUE(svtest::findPicture(trayShot, *m_picture, toQRect(user.tray[0].rect)));

  // The menu: each item of the model, in order, with its state; opened with its bottom-right
  // corner at the cursor; the picture beside its item; the greyed item lighter than the others.
  ASSERT_TRUE(user.menu);
  ASSERT_TRUE(user.chose);
  const Menu model = monitorMenu(m_picture);
  ASSERT_EQ(user.menu->items.size(), model.items().size());
  for (size_t i = 0; i < model.items().size(); ++i) {
    const MenuItem& m = model.items()[i];
    const qt::ShownMenuItem& s = user.menu->items[i];
    SCOPED_TRACE(m.text);
    EXPECT_EQ(s.id, m.id);
    EXPECT_EQ(s.text, m.text);
    if (m.id != 0) {
      EXPECT_EQ(s.enabled, !(m.state & mf::kGrayed));
      EXPECT_EQ(s.checked, (m.state & mf::kChecked) != 0);
      EXPECT_EQ(s.isDefault, (m.state & mf::kDefault) != 0);
      EXPECT_EQ(s.picture, m.picture != nullptr);
    }
  }
  EXPECT_EQ(user.menu->rect.right, kCursor.x);
  EXPECT_EQ(user.menu->rect.bottom, kCursor.y);
  ASSERT_TRUE(user.menuGrabbed);
  QImage menuShot(QString::fromStdString((m_shots / "tray_menu.png").string()));
  EXPECT_EQ(menuShot.size(), QSize(user.menu->rect.width(), user.menu->rect.height()));
  EXPECT_TRUE(svtest::findPicture(menuShot, *m_picture, toQRect(user.menu->items[2].rect)));
  const int greyed = darkest(menuShot, user.menu->items[1].rect), plain = darkest(menuShot, user.menu->items[4].rect);
  EXPECT_LT(plain, 80);
  EXPECT_GT(greyed, plain + 40);

  // The box: the model's caption and text, Yes and No with No the default.
  ASSERT_TRUE(user.box);
  ASSERT_TRUE(user.pressed);
  EXPECT_EQ(user.box->caption, kCaption);
  EXPECT_EQ(user.box->text, kCloseText);
  EXPECT_EQ(user.box->buttons, (std::vector<std::pair<int, std::string>>{{idc::kYes, "&Yes"}, {idc::kNo, "&No"}}));
  EXPECT_EQ(user.box->defaultButton, idc::kNo);
  ASSERT_TRUE(user.boxGrabbed);
  QImage boxShot(QString::fromStdString((m_shots / "message_box.png").string()));
  EXPECT_FALSE(boxShot.isNull());
  EXPECT_LT(darkest(boxShot, gdi::Rect{0, 0, boxShot.width(), boxShot.height()}), 80);  // its text
}

// A window's menu bar: its titles on the display, a popup opened from a title and clicked, the
// same command as the script gives headless.
TEST_F(ShellOnADisplay, AMenuBarsPopupIsOpenedAndClickedAsHeadless) {
  if (!svtest::XvfbDisplay::installed())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the menu bar is not shown on a display";
  const Menu bar({{0, "&File", 0, {{20, "&Open...\tCtrl+O", mf::kDefault, {}}, {0, "", 0, {}}, {21, "E&xit", 0, {}}}},
                  {0, "&View", 0, {{30, "&Toolbar", mf::kChecked, {}}, {31, "&Status Bar", mf::kGrayed, {}}}}});
  // The owner checks Status Bar as the View popup opens (the bar changes while its title is clicked).
  ASSERT_NE(RegisterClass(WndClass{0,
                                   [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                     if (m == kWmInitMenuPopup && w == 1)
                                       editMenuBar(h, [](Menu& b) { b.check(31, true); });
                                     return DefWindowProc(h, m, w, l);
                                   },
                                   "BarOwner"}),
            0);
  auto runOnce = [&](const std::function<void(HWND)>& open) {
    const HWND owner = CreateWindowEx(0, "BarOwner", "Viewer", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    EXPECT_TRUE(setMenuBar(owner, bar));
    EXPECT_TRUE(editMenuBar(owner, [](Menu& m) { m.check(30, false); }));
    open(owner);
    std::vector<WPARAM> commands;
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
      if (msg.message == wm::kCommand)
        commands.push_back(msg.wParam);
    EXPECT_TRUE(setMenuBar(owner, Menu()));
    DestroyWindow(owner);
    return commands;
  };
  const auto expected = runOnce([](HWND owner) {
    scriptMenuChoices({30});
    EXPECT_EQ(openMenuBarPopup(owner, 1), 30);
  });
  EXPECT_EQ(expected, std::vector<WPARAM>{30});

  resetModel();
  svtest::XvfbDisplay display(machine().runDir() / "xdg");
  ASSERT_TRUE(display.started()) << "Xvfb did not start";
  setFrontEnd(qt::frontEnd());
  std::optional<std::vector<qt::ShownMenuItem>> titles;
  std::optional<qt::ShownMenu> popup;
  bool barGrabbed = false, popupGrabbed = false;
  const auto shown = runOnce([&](HWND owner) {
    titles = qt::shownMenuBar(owner);
    barGrabbed = qt::grabMenuBar(owner, m_shots / "menu_bar.png");
    qt::whenShown([&] {
      popup = qt::shownPopupMenu();
      popupGrabbed = qt::grabShown(m_shots / "menu_bar_popup.png");
      EXPECT_TRUE(qt::userChooseMenuItem(30));
    });
    EXPECT_TRUE(qt::userOpenMenuBarPopup(owner, 1));
  });
  EXPECT_EQ(shown, expected);
  ASSERT_TRUE(titles);
  ASSERT_EQ(titles->size(), 2u);
  EXPECT_EQ((*titles)[0].text, "&File");
  EXPECT_EQ((*titles)[1].text, "&View");
  EXPECT_TRUE(barGrabbed);
  // The popup showed the model's items with the changes made to the bar, below its title.
  ASSERT_TRUE(popup);
  ASSERT_TRUE(popupGrabbed);
  ASSERT_EQ(popup->items.size(), 2u);
  EXPECT_EQ(std::make_tuple(popup->items[0].id, popup->items[0].checked, popup->items[0].enabled),
            std::make_tuple(30, false, true));
  EXPECT_EQ(std::make_tuple(popup->items[1].id, popup->items[1].checked, popup->items[1].enabled),
            std::make_tuple(31, true, false));
  ASSERT_EQ(popupMenuLog().size(), 1u);
  EXPECT_EQ(popupMenuLog()[0].chooser, Chooser::kUser);
  EXPECT_EQ(popupMenuLog()[0].at, (gdi::Point{popup->rect.left, popup->rect.top}));
}

// The common dialogs, each answered once by its script and once by a user on the display: the
// same answers and the same record; on the display each is shown with what the model asked
// for (a screenshot of each), and a file dialog's extension shows the caller's controls where
// the model places them.
class CommonDialogsOnADisplay : public ShellOnADisplay {
 protected:
  static constexpr int kSplit = 1009, kPreview = 536, kFormat = 539;

  // Each dialog, run as a program runs it; the answers as text.
  std::vector<std::string> runAll() {
    std::vector<std::string> out;
    auto add = [&](const std::string& s) { out.push_back(s); };
    m_seen.clear();
    if (!m_picture)
      m_picture = testPicture();
    FileRequest save;
    save.title = "Save Image As";
    save.filter = "Bitmap (*.bmp)|*.bmp|TIFF (*.tif)|*.tif|";
    save.fileName = "C:\\Pics\\scan.bmp";
    save.extension = DialogTemplate{
        "", 200, 24, "MS Sans Serif", 8, {{ControlKind::kCheckBox, kSplit, "&Split pages", 5, 5, 80, 10, 0}}};
    save.extensionHandler = [](Dialog&, const Notification& n) { return n.code == Notify::kClicked; };
    save.hook = [&](FileDialog& f, FileEvent e) {
      if (e == FileEvent::kInitDone)
        m_fileDialog = &f;
      if (e == FileEvent::kTypeChange)
        f.setSpec(f.spec().substr(0, f.spec().rfind('.')) + (f.filterIndex() == 1 ? ".tif" : ".bmp"));
      if (e == FileEvent::kFileOk)
        m_seen.push_back("ok " + f.spec() + " split=" + std::to_string(f.extension()->checked(kSplit)));
      return true;
    };
    auto saved = runFileDialog(CommonDialog::kSave, save);
    add(saved ? saved->paths.front() + " filter " + std::to_string(saved->filterIndex) : "cancelled");
    // An open dialog with a preview pane: the hook shows the selected picture and its format.
    FileRequest open;
    open.multiple = true;
    open.initialDir = "C:\\Pics";
    open.extension = DialogTemplate{
        "",
        200,
        40,
        "MS Sans Serif",
        8,
        {{ControlKind::kStatic, kPreview, "", 5, 5, 30, 30, 0}, {ControlKind::kStatic, kFormat, "", 50, 5, 60, 10, 0}}};
    open.hook = [&](FileDialog& f, FileEvent e) {
      if (e == FileEvent::kInitDone)
        m_fileDialog = &f;
      if (e == FileEvent::kSelChange && f.spec() == "a.jpg") {
        f.extension()->edit(kPreview)->picture = m_picture;
        f.extension()->setText(kFormat, "JPEG");
      }
      if (e == FileEvent::kFileOk)
        m_seen.push_back("ok " + f.spec() + " format=" + f.extension()->text(kFormat));
      return true;
    };
    auto opened = runFileDialog(CommonDialog::kOpen, open);
    for (const auto& p : opened ? opened->paths : std::vector<std::string>{"cancelled"})
      add(p);
    auto printed = printDialog(PrintRequest{0, 1, 5, 1, 5}, false);
    add(printed ? printed->printer + " " + std::to_string(printed->fromPage) + "-" + std::to_string(printed->toPage) +
                      " x" + std::to_string(printed->copies)
                : "cancelled");
    auto setup = printDialog(PrintRequest{}, true);
    add(setup ? setup->printer : "cancelled");
    auto page = pageSetupDialog(0, PageSetup{});
    add(page ? std::to_string(page->margins.left) + "," + std::to_string(page->margins.top) + "," +
                   std::to_string(page->paper.cy)
             : "cancelled");
    auto colour = chooseColor(0, gdi::rgb(10, 20, 30));
    add(colour ? std::to_string(*colour) : "cancelled");
    gdi::LogFont initial;
    initial.height = -13;
    std::strcpy(initial.faceName, "Liberation Sans");
    auto font = chooseFont(0, &initial);
    add(font ? std::string(font->faceName) + " " + std::to_string(font->height) : "cancelled");
    auto folder = browseForFolder(0, "Pick a folder");
    add(folder ? *folder : "cancelled");
    return out;
  }

  // The user's answers, one per dialog in the order of runAll.
  std::vector<CommonAnswer> answers() const {
    std::vector<CommonAnswer> a(8);
    a[0] = {true, "C:\\Pics\\photo.bmp"};
    a[0].filterIndex = 1;
    a[1] = {true};
    a[1].paths = {"C:\\Pics\\a.jpg", "C:\\Pics\\b.jpg"};
    a[2] = {true, "", "Office", 2, 3, 2};
    a[3] = {true, "", "Office"};
    a[4] = {true};
    a[4].pageSetup.margins = {500, 750, 500, 750};
    a[4].pageSetup.paper = {8500, 14000};
    a[5] = {true};
    a[5].color = gdi::rgb(0, 128, 255);
    a[6] = {true};
    a[6].font.height = -16;
    std::strcpy(a[6].font.faceName, "DejaVu Sans");
    a[6].font.weight = 400;
    a[7] = {true, "C:\\Pics"};
    return a;
  }
  static constexpr CommonDialog kKinds[] = {CommonDialog::kSave,       CommonDialog::kOpen,        CommonDialog::kPrint,
                                            CommonDialog::kPrintSetup, CommonDialog::kPageSetup,   CommonDialog::kColor,
                                            CommonDialog::kFont,       CommonDialog::kBrowseFolder};

  std::vector<std::string> m_seen;
  FileDialog* m_fileDialog = nullptr;
};

TEST_F(CommonDialogsOnADisplay, EachIsShownAsTheModelAsksAndAnswersAsItsScript) {
  if (!svtest::XvfbDisplay::installed())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the common dialogs are not shown on a display";
  const fs::path pics = machine().pathFromWindows("C:\\Pics");
  ASSERT_TRUE(plat::files::createDirectories(pics));
  for (const char* name : {"a.jpg", "b.jpg"})
    std::ofstream(pics / name) << "x";
  ASSERT_TRUE(gdi::addPrinter(gdi::PrinterInfo{"Office"}).ok());

  const std::vector<CommonAnswer> answers = this->answers();
  for (size_t i = 0; i < answers.size(); ++i) {
    CommonAnswer scripted = answers[i];
    if (i == 0)
      scripted.steps = [](FileDialog& f) { EXPECT_TRUE(f.extension()->click(kSplit)); };
    if (i == 1)
      scripted.steps = [](FileDialog& f) { f.select("C:\\Pics\\a.jpg"); };
    scriptCommonDialog(kKinds[i], scripted);
  }
  const std::vector<std::string> expected = runAll();
  const std::vector<std::string> expectedSeen = m_seen;
  const auto expectedLog = commonDialogLog();
  EXPECT_EQ(expected, (std::vector<std::string>{"C:\\Pics\\photo.tif filter 1", "C:\\Pics\\a.jpg", "C:\\Pics\\b.jpg",
                                                "Office 2-3 x2", "Office", "500,750,14000", "16744448",
                                                "DejaVu Sans -16", "C:\\Pics"}));
  EXPECT_EQ(expectedSeen, (std::vector<std::string>{"ok photo.tif split=1", "ok \"a.jpg\" \"b.jpg\" format=JPEG"}));

  resetModel();
  svtest::XvfbDisplay display(machine().runDir() / "xdg");
  ASSERT_TRUE(display.started()) << "Xvfb did not start";
  setFrontEnd(qt::frontEnd());
  std::vector<qt::ShownCommonDialog> shown;
  std::vector<std::vector<qt::ShownControl>> extension;
  gdi::Rect modelPlace, previewPlace;
  std::optional<gdi::Rect> preview;
  std::vector<bool> grabbed;
  const char* shots[] = {"save_dialog",       "open_dialog",   "print_dialog", "print_setup_dialog",
                         "page_setup_dialog", "colour_dialog", "font_dialog",  "folder_dialog"};
  for (size_t i = 0; i < answers.size(); ++i)
    qt::whenShown([&, i] {
      auto s = qt::shownCommonDialog();
      ASSERT_TRUE(s);
      shown.push_back(*s);
      if (i == 1) {
        EXPECT_TRUE(qt::userSelectFile("C:\\Pics\\a.jpg"));  // the preview follows
        preview = qt::shownCommonDialog()->extension;
        previewPlace = Dialog::pixelRect(*m_fileDialog->extension()->control(kPreview));
      }
      grabbed.push_back(qt::grabShown(m_shots / (std::string(shots[i]) + ".png")));
      if (i == 0) {
        ASSERT_NE(m_fileDialog, nullptr);
        EXPECT_TRUE(qt::userClick(*m_fileDialog->extension(), kSplit));
        extension.push_back(qt::shownControls(*m_fileDialog->extension()));
        modelPlace = Dialog::pixelRect(*m_fileDialog->extension()->control(kSplit));
      }
      EXPECT_TRUE(qt::userAnswerCommonDialog(answers[i]));
    });
  EXPECT_EQ(runAll(), expected);
  EXPECT_EQ(m_seen, expectedSeen);
  EXPECT_EQ(commonDialogLog(), expectedLog);

  // What each dialog showed when it opened: what the model asked for.
  ASSERT_EQ(shown.size(), answers.size());
  EXPECT_EQ(grabbed, std::vector<bool>(answers.size(), true));
  for (size_t i = 0; i < shown.size(); ++i)
    EXPECT_EQ(shown[i].kind, kKinds[i]);
  EXPECT_EQ(shown[0].title, "Save Image As");
  EXPECT_EQ(shown[0].folder, "C:\\Pics");
  EXPECT_EQ(shown[0].name, "scan.bmp");
  EXPECT_EQ(shown[0].filters, (std::vector<std::string>{"Bitmap (*.bmp)", "TIFF (*.tif)"}));
  EXPECT_EQ(shown[0].filter, 0);
  EXPECT_EQ(shown[1].folder, "C:\\Pics");
  EXPECT_EQ(shown[2].printer, "Office");
  EXPECT_EQ(std::make_tuple(shown[2].fromPage, shown[2].toPage, shown[2].copies), std::make_tuple(1, 5, 1));
  EXPECT_EQ(shown[4].pageSetup, PageSetup{});
  EXPECT_EQ(shown[5].color, gdi::rgb(10, 20, 30));
  EXPECT_EQ(std::make_pair(shown[6].fontFace, shown[6].fontHeight), std::make_pair(std::string("Liberation Sans"), 13));

  // The extension lies inside the save dialog, its check box where the model places it.
  ASSERT_TRUE(shown[0].extension);
  QImage saveShot(QString::fromStdString((m_shots / "save_dialog.png").string()));
  EXPECT_TRUE(QRect(0, 0, saveShot.width(), saveShot.height()).contains(toQRect(*shown[0].extension)));
  ASSERT_EQ(extension.size(), 1u);
  ASSERT_EQ(extension[0].size(), 1u);
  EXPECT_EQ(extension[0][0].text, "Split pages");
  EXPECT_EQ(extension[0][0].rect, modelPlace);

  // The open dialog's preview pane shows the picture its hook put there, where the model has it.
  ASSERT_TRUE(preview);
  QImage openShot(QString::fromStdString((m_shots / "open_dialog.png").string()));
  const QRect pane = toQRect(previewPlace).translated(preview->left, preview->top);
  EXPECT_EQ(svtest::findPicture(openShot, *m_picture, pane), pane.topLeft());
}

// A frame as a viewer's main window on the display: its menu bar inside the frame's window above
// the client area, a rebar holding a toolbar, and a status bar. The screenshot of the client area
// shows each bar's surface where the model places it, and a click on a toolbar button through the
// front end reaches the frame as its command.
std::vector<WPARAM> frameCommands;

LRESULT barsFrameProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == wm::kCommand) {
    frameCommands.push_back(w);
    return 0;
  }
  if (m == wm::kPaint) {
    PaintStruct ps;
    if (beginPaint(h, &ps)) {
      ps.hdc->fillRect({0, 0, 400, 400}, {gdi::bs::kSolid, gdi::rgb(64, 64, 64), 0});
      endPaint(h, &ps);
    }
    return 0;
  }
  return DefWindowProc(h, m, w, l);
}

TEST_F(ShellOnADisplay, AFramesMenuBarRebarToolbarAndStatusBarShowAsTheModelHasThem) {
  if (!svtest::XvfbDisplay::installed())
    GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): the frame is not shown on a display";
  svtest::XvfbDisplay display(machine().runDir() / "xdg");
  ASSERT_TRUE(display.started()) << "Xvfb did not start";
  setFrontEnd(qt::frontEnd());
  ASSERT_TRUE(initToolbar() && initRebar() && initStatusBar());
  ASSERT_NE(RegisterClass(WndClass{0, barsFrameProc, "BarsFrame"}), 0);
  frameCommands.clear();

  const HWND frame = CreateWindowEx(0, "BarsFrame", "Viewer", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  ASSERT_NE(frame, 0u);
  ASSERT_TRUE(setWindowPos(frame, 40, 40, 360, 240, swp::kNoZOrder));
  ASSERT_TRUE(
      setMenuBar(frame, Menu({{0, "&File", 0, {{20, "E&xit", 0, {}}}}, {0, "&View", 0, {{30, "&Toolbar", 0, {}}}}})));
  const HWND rebar =
      CreateWindowEx(0, kRebarClass, "", kWsChild | kWsVisible, 0, 0, 0, 0, frame, 59396, nullptr, nullptr);
  const HWND toolbar =
      CreateWindowEx(0, kToolbarClass, "", kWsChild | kWsVisible | ccs::kNoParentAlign | ccs::kNoResize, 0, 0, 0, 0,
                     rebar, 59392, nullptr, nullptr);
  const HWND status =
      CreateWindowEx(0, kStatusBarClass, "", kWsChild | kWsVisible, 0, 0, 0, 0, frame, 59393, nullptr, nullptr);
  ASSERT_TRUE(rebar && toolbar && status);
  // Three pictures no theme draws by chance: red, green and blue squares with a yellow edge.
  auto images = gdi::Bitmap::create(48, 15, 24);
  for (int32_t y = 0; y < 15; ++y)
    for (int32_t x = 0; x < 48; ++x)
      images->setValue(x, y,
                       images->valueOf(x % 16 == 0 || y == 0 ? gdi::rgb(255, 255, 0)
                                                             : gdi::rgb(x < 16 ? 220 : 0, x >= 16 && x < 32 ? 180 : 0,
                                                                        x >= 32 ? 220 : 0)));
  ASSERT_EQ(SendMessage(toolbar, tb::kAddBitmap, 3, LPARAM(&*images)), 0);
  const TbButton buttons[] = {{0, 20257, tbstate::kEnabled, btns::kButton, 0, 0},
                              {0, 0, 0, btns::kSep, 0, 0},
                              {1, 20258, tbstate::kEnabled, btns::kCheck, 0, 0},
                              {2, 20259, 0, btns::kButton, 0, 0}};
  ASSERT_EQ(SendMessage(toolbar, tb::kAddButtons, 4, LPARAM(buttons)), 1);
  RebarBandInfo band;
  band.mask = rbbim::kStyle | rbbim::kChild | rbbim::kChildSize | rbbim::kId | rbbim::kIdealSize;
  band.style = rbbs::kUseChevron;
  band.child = toolbar;
  band.cyMinChild = 22;
  band.id = 100;
  band.cxIdeal = 77;
  ASSERT_EQ(SendMessage(rebar, rb::kInsertBand, WPARAM(-1), LPARAM(&band)), 1);
  ASSERT_EQ(SendMessage(status, status::kSetText, 0, LPARAM("Ready")), 1);
  showWindow(frame, sw::kShowNormal);
  const auto pump = [] {
    MSG msg;
    while (PeekMessage(&msg, 0, 0, 0, kPmRemove))
      DispatchMessage(&msg);
  };
  pump();
  ASSERT_TRUE(qt::waitShown(frame));
  ASSERT_TRUE(qt::waitShown(toolbar));

  // The menu bar shows in the frame's window, above the client area it leaves whole.
  const auto titles = qt::shownMenuBar(frame);
  ASSERT_TRUE(titles);
  ASSERT_EQ(titles->size(), 2u);
  EXPECT_EQ((*titles)[0].text, "&File");
  EXPECT_EQ((*titles)[1].text, "&View");
  EXPECT_TRUE(qt::grabMenuBar(frame, m_shots / "frame_menu_bar.png"));
  const auto shownFrame = qt::shownPaintedWindow(frame);
  ASSERT_TRUE(shownFrame);
  EXPECT_EQ(shownFrame->clientSize, (gdi::Size{360, 240}));
  for (HWND child : {rebar, status}) {
    const auto shown = qt::shownPaintedWindow(child);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->shownIn, frame);
  }
  EXPECT_EQ(qt::shownPaintedWindow(toolbar)->shownIn, rebar);

  // The client area's screenshot: each bar's surface where the model puts it.
  const fs::path shotPath = m_shots / "frame_with_bars.png";
  ASSERT_TRUE(qt::grabWindow(frame, shotPath));
  const QImage shot(QString::fromStdString(shotPath.string()));
  ASSERT_EQ(shot.size(), QSize(360, 240));
  const gdi::Rect frameRect = *windowRect(frame);
  struct Part {
    HWND hwnd;
    const char* name;
    gdi::Rect compared;  // in the bar's client area; the rebar's part the toolbar leaves
  };
  for (const Part& part : {Part{rebar, "rebar", {0, 0, 10, 26}}, Part{toolbar, "toolbar", {0, 0, 338, 22}},
                           Part{status, "status_bar", {0, 0, 360, 20}}}) {
    SCOPED_TRACE(part.name);
    const auto surface = windowSurface(part.hwnd);
    ASSERT_TRUE(surface);
    ASSERT_TRUE(qt::writePng(*surface, m_shots / (std::string("frame_") + part.name + "_model.png")));
    const gdi::Rect r = *windowRect(part.hwnd);
    ASSERT_LE(part.compared.right, surface->width());
    EXPECT_EQ(
        svtest::pixelsDiffering(shot, *surface, QPoint(r.left - frameRect.left, r.top - frameRect.top), part.compared),
        0);
  }
  EXPECT_EQ(windowRect(status)->top - frameRect.top, 220);
  EXPECT_EQ(shot.pixel(200, 100), qRgb(64, 64, 64));  // the frame's own painting between the bars

  // A click on the first button through the front end reaches the frame; the disabled one gives
  // nothing.
  const gdi::Rect first = *toolbarItemRect(toolbar, 0), last = *toolbarItemRect(toolbar, 3);
  for (const gdi::Rect& b : {first, last}) {
    const gdi::Point centre{(b.left + b.right) / 2, (b.top + b.bottom) / 2};
    ASSERT_TRUE(qt::userMouse(toolbar, mouse::kLButtonDown, centre));
    ASSERT_TRUE(qt::userMouse(toolbar, mouse::kLButtonUp, centre));
    pump();
  }
  EXPECT_EQ(frameCommands, std::vector<WPARAM>{20257});
  EXPECT_TRUE(setMenuBar(frame, Menu()));
  ASSERT_TRUE(DestroyWindow(frame));
}

}  // namespace
