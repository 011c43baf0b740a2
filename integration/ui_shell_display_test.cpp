// A tray icon, its context menu and the message box behind one of its commands on a display
// (an X server of the test's own, the Qt front end) and headless: the same user's steps give
// the same model states either way. On the display the test clicks as a user through the front
// end, writes screenshots of the tray window, the menu and the box (build/<preset>/screenshots/)
// and compares what they show with the model, item by item.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/ui_qt.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "xvfb_display.h"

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

// Where the picture lies in the image, searched inside r; nothing when it is not there.
std::optional<QPoint> findPicture(const QImage& image, const gdi::Bitmap& picture, QRect r) {
  r = r.intersected(image.rect());
  for (int y = r.top(); y + picture.height() <= r.bottom() + 1; ++y)
    for (int x = r.left(); x + picture.width() <= r.right() + 1; ++x) {
      bool same = true;
      for (int py = 0; py < picture.height() && same; ++py)
        for (int px = 0; px < picture.width() && same; ++px) {
          const auto c = picture.colorAt(px, py);
          same = image.pixel(x + px, y + py) == qRgb(gdi::redOf(c), gdi::greenOf(c), gdi::blueOf(c));
        }
      if (same)
        return QPoint(x, y);
    }
  return std::nullopt;
}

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
  EXPECT_TRUE(findPicture(trayShot, *m_picture, toQRect(user.tray[0].rect)));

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
  EXPECT_TRUE(findPicture(menuShot, *m_picture, toQRect(user.menu->items[2].rect)));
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

}  // namespace
