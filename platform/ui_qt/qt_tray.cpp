// The model's tray icons on the display: QSystemTrayIcon where the display has a tray, else a
// tray window of the front end's own ("Notification area"), one button per icon with its
// picture and tip, and the balloon of an icon below them. Mouse input goes back to the model as
// the icon's callback messages (clickTrayIcon, clickTrayBalloon).
#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <map>
#include <memory>

#include "plat/ui_qt.h"
#include "qt_common.h"

namespace plat::ui::qt {

namespace {

// Keeps the icons on the display in step with the model. showTray() takes the whole list from
// trayIcons() and matches it by owner and id against what is up already: what stays is updated in
// place, what is new is made, what went is deleted. The display is picked by systemTray(), asked
// anew at each call, and both displays live in the one TrayState. shownTray() reads back from the
// Qt objects, not from the model. The user input functions and grabTray() work on the front end's
// own window and return false when it is not up.
constexpr int kIconSize = 16, kButtonSize = 24;

QPixmap pictureOf(const TrayIcon& icon) {
  if (icon.picture)
    return QPixmap::fromImage(toImage(*icon.picture));
  QPixmap plain(kIconSize, kIconSize);  // an icon without a picture: a plain square
  plain.fill(Qt::darkGray);
  return plain;
}

// One icon of the tray window: the model's mouse messages for the presses of its buttons.
class TrayButton : public QLabel {
 public:
  // Owner and id are fixed for the button's life, since refresh() finds the button of an icon by
  // them; an icon with another pair gets a button of its own.
  TrayButton(HWND owner, UINT id, QWidget* parent) : QLabel(parent), m_owner(owner), m_id(id) {
    setFixedSize(kButtonSize, kButtonSize);
    setAlignment(Qt::AlignCenter);
  }
  HWND owner() const { return m_owner; }
  UINT id() const { return m_id; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    // A button other than the right one counts as the left, here and at the release, so a middle
    // press gives kLButtonDown and its release kLButtonUp.
    give(event->button() == Qt::RightButton ? mouse::kRButtonDown : mouse::kLButtonDown);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    give(event->button() == Qt::RightButton ? mouse::kRButtonUp : mouse::kLButtonUp);
  }
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    // Qt delivers the second press of a double click as this event in place of a press, so on a
    // left double click the owner gets down, up, double click, up.
    if (event->button() == Qt::LeftButton)
      give(mouse::kLButtonDblClk);
  }

 private:
  void give(UINT message) const { (void)clickTrayIcon(m_owner, m_id, message); }  // the owner's answer is its own

  HWND m_owner;
  UINT m_id;
};

class Balloon : public QLabel {
 public:
  using QLabel::QLabel;
  // The icon whose balloon the label holds, set by refresh() before the label is shown. Both
  // values stay after it is hidden, so they count only while the balloon is visible.
  HWND owner = 0;
  UINT id = 0;

 protected:
  void mouseReleaseEvent(QMouseEvent*) override { (void)clickTrayBalloon(owner, id); }
};

// The buttons and the balloon are children of the window, which deletes them with itself;
// m_buttons holds plain pointers for the lookup and must list just the buttons still in the row.
// One balloon label serves all icons.
class TrayWindow : public QWidget {
 public:
  TrayWindow() {
    setWindowTitle(QStringLiteral("Notification area"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    m_row = new QHBoxLayout;
    m_row->setSpacing(2);
    // The stretch stays the last item of the row and takes the spare width, which keeps the
    // buttons together at the left.
    m_row->addStretch(1);
    column->addLayout(m_row);
    m_balloon = new Balloon(this);
    // The balloon's text comes from the program: without this the label would guess at rich text
    // and could show tags as markup.
    m_balloon->setTextFormat(Qt::PlainText);
    m_balloon->setWordWrap(true);
    m_balloon->setFrameStyle(QFrame::Box);
    m_balloon->setMaximumWidth(240);
    m_balloon->hide();
    column->addWidget(m_balloon);
  }

  // Buttons are changed in place and only those of icons that went are deleted (later: the
  // change may come from a button's own mouse handler).
  void refresh(const std::vector<TrayIcon>& icons) {
    std::vector<TrayButton*> kept;
    for (TrayButton* b : m_buttons) {
      const bool stays = std::any_of(icons.begin(), icons.end(),
                                     [&](const TrayIcon& i) { return i.owner == b->owner() && i.id == b->id(); });
      if (stays) {
        kept.push_back(b);
      } else {
        // The deletion waits for the event loop, so the button is hidden and taken out of the row
        // now; else it would still be seen, and keep its place, until then.
        b->hide();
        m_row->removeWidget(b);
        b->deleteLater();
      }
    }
    m_buttons = std::move(kept);
    // Hidden first and shown again only for an icon that still has balloon text, so the balloon of
    // an icon that went, or whose text was cleared, goes too.
    m_balloon->hide();
    for (const TrayIcon& icon : icons) {
      TrayButton* b = button(icon.owner, icon.id);
      if (!b) {
        b = new TrayButton(icon.owner, icon.id, this);
        // Inserts ahead of the stretch: with two buttons and the stretch the count is 3, and the
        // new button goes in at index 2.
        m_row->insertWidget(m_row->count() - 1, b);
        m_buttons.push_back(b);
      }
      b->setPixmap(pictureOf(icon));
      b->setToolTip(toQt(icon.tip));
      // The pixmap can't tell whether the model gave a picture, as the plain square fills it too;
      // shownTray() reads this property instead.
      b->setProperty("svPicture", icon.picture != nullptr);
      if (!icon.balloon.empty()) {
        // The title takes a line of its own: "Fax" and "Done" give "Fax\nDone", an empty title
        // gives no blank line. If several icons have balloon text, the last in the list is the one
        // shown.
        const std::string title = icon.balloonTitle.empty() ? "" : icon.balloonTitle + "\n";
        m_balloon->setText(toQt(title + icon.balloon));
        m_balloon->owner = icon.owner;
        m_balloon->id = icon.id;
        m_balloon->show();
      }
    }
    adjustSize();
  }

  TrayButton* button(HWND owner, UINT id) const {
    for (TrayButton* b : m_buttons)
      if (b->owner() == owner && b->id() == id)
        return b;
    return nullptr;
  }
  const std::vector<TrayButton*>& buttons() const { return m_buttons; }
  Balloon* balloon() const { return m_balloon; }

 private:
  QHBoxLayout* m_row;
  Balloon* m_balloon;
  std::vector<TrayButton*> m_buttons;
};

// The window is made at the first showTray() that finds no system tray, then kept and hidden while
// there are no icons. The map owns its QSystemTrayIcon objects, so dropping an entry takes the
// icon off the display.
struct TrayState {
  std::unique_ptr<TrayWindow> window;
  std::map<std::pair<HWND, UINT>, std::unique_ptr<QSystemTrayIcon>> system;
};

// Kept to the end of the process, as the front end is: its widgets must not outlive Qt's
// application object in the exit handlers.
TrayState& state() {
  static TrayState* s = new TrayState;
  return *s;
}

void showInSystemTray(const std::vector<TrayIcon>& icons) {
  auto& shown = state().system;
  std::map<std::pair<HWND, UINT>, std::unique_ptr<QSystemTrayIcon>> kept;
  for (const TrayIcon& icon : icons) {
    const auto key = std::make_pair(icon.owner, icon.id);
    auto it = shown.find(key);
    std::unique_ptr<QSystemTrayIcon> entry;
    if (it != shown.end()) {
      // An icon already shown keeps its object and with it its connections; connecting again would
      // give the owner each click twice.
      entry = std::move(it->second);
    } else {
      entry = std::make_unique<QSystemTrayIcon>();
      // Copies for the handlers, which run long after the list that icon refers to is gone.
      const HWND owner = icon.owner;
      const UINT id = icon.id;
      QObject::connect(entry.get(), &QSystemTrayIcon::activated, entry.get(),
                       [owner, id](QSystemTrayIcon::ActivationReason reason) {
                         switch (reason) {
                           // An activation comes as one signal, not as a press and a release, so
                           // both messages are made here; the default case does the same for the
                           // left button.
                           case QSystemTrayIcon::Context:
                             (void)clickTrayIcon(owner, id, mouse::kRButtonDown);
                             (void)clickTrayIcon(owner, id, mouse::kRButtonUp);
                             break;
                           case QSystemTrayIcon::DoubleClick:
                             (void)clickTrayIcon(owner, id, mouse::kLButtonDblClk);
                             break;
                           default:
                             (void)clickTrayIcon(owner, id, mouse::kLButtonDown);
                             (void)clickTrayIcon(owner, id, mouse::kLButtonUp);
                             break;
                         }
                       });
      QObject::connect(entry.get(), &QSystemTrayIcon::messageClicked, entry.get(),
                       [owner, id] { (void)clickTrayBalloon(owner, id); });
    }
    entry->setIcon(QIcon(pictureOf(icon)));
    entry->setToolTip(toQt(icon.tip));
    entry->show();
    if (!icon.balloon.empty())
      entry->showMessage(toQt(icon.balloonTitle), toQt(icon.balloon),
                         icon.balloonIcon == niif::kError     ? QSystemTrayIcon::Critical
                         : icon.balloonIcon == niif::kWarning ? QSystemTrayIcon::Warning
                         : icon.balloonIcon == niif::kInfo    ? QSystemTrayIcon::Information
                                                              : QSystemTrayIcon::NoIcon);
    kept[key] = std::move(entry);
  }
  shown = std::move(kept);  // the icons that went are deleted
}

}  // namespace

bool systemTray() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void showTray() {
  const std::vector<TrayIcon> icons = trayIcons();
  if (systemTray()) {
    showInSystemTray(icons);
    return;
  }
  auto& window = state().window;
  if (!window)
    window = std::make_unique<TrayWindow>();
  window->refresh(icons);
  // The window is up only while there is an icon to show.
  window->setVisible(!icons.empty());
  QApplication::processEvents();
}

std::vector<ShownTrayIcon> shownTray() {
  std::vector<ShownTrayIcon> out;
  if (systemTray()) {
    // The entries come in the map's order, by owner and then id, while the window below gives them
    // in button order. Balloon and rectangle are left empty here.
    for (const auto& [key, entry] : state().system)
      out.push_back({key.first, key.second, fromQt(entry->toolTip()), "", !entry->icon().isNull(), {}});
    return out;
  }
  TrayWindow* window = state().window.get();
  if (!window || !window->isVisible())
    return out;
  for (TrayButton* b : window->buttons()) {
    const QRect g = b->geometry();
    const bool balloon =
        window->balloon()->isVisible() && window->balloon()->owner == b->owner() && window->balloon()->id == b->id();
    // The rectangle is in the tray window's coordinates, with right and bottom just outside the
    // button: at left 4 with width 24 the right is 28, where QRect::right() would give 27.
    out.push_back({b->owner(), b->id(), fromQt(b->toolTip()), balloon ? fromQt(window->balloon()->text()) : "",
                   b->property("svPicture").toBool(),
                   gdi::Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()}});
  }
  return out;
}

namespace {

void sendMouse(QWidget* target, QEvent::Type type, Qt::MouseButton button) {
  const QPoint at = target->rect().center();
  // In a release the button is the one that changed but is no longer held, so the set of held
  // buttons is empty. sendEvent() runs the widget's handler before it returns.
  QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

TrayButton* shownButton(HWND owner, UINT id) {
  TrayWindow* window = state().window.get();
  return window && window->isVisible() ? window->button(owner, id) : nullptr;
}

}  // namespace

bool userClickTrayIcon(HWND owner, UINT id, MouseButton button) {
  TrayButton* b = shownButton(owner, id);
  if (!b)
    return false;
  const Qt::MouseButton qtButton = button == MouseButton::kRight ? Qt::RightButton : Qt::LeftButton;
  QPointer<TrayButton> alive = b;  // the owner's answer may change the tray
  sendMouse(b, QEvent::MouseButtonPress, qtButton);
  // If the press had the button deleted, the release is dropped; the result is still true, as the
  // click reached the icon.
  if (alive)
    sendMouse(b, QEvent::MouseButtonRelease, qtButton);
  QApplication::processEvents();
  return true;
}

bool userDoubleClickTrayIcon(HWND owner, UINT id) {
  TrayButton* b = shownButton(owner, id);
  if (!b)
    return false;
  sendMouse(b, QEvent::MouseButtonDblClick, Qt::LeftButton);
  QApplication::processEvents();
  return true;
}

bool userClickTrayBalloon(HWND owner, UINT id) {
  TrayWindow* window = state().window.get();
  if (!window || !window->balloon()->isVisible() || window->balloon()->owner != owner || window->balloon()->id != id)
    return false;
  // A release is enough, since it is what Balloon acts on.
  sendMouse(window->balloon(), QEvent::MouseButtonRelease, Qt::LeftButton);
  QApplication::processEvents();
  return true;
}

bool grabTray(const std::filesystem::path& png) {
  TrayWindow* window = state().window.get();
  // The picture is taken from the screen, so the window must have been exposed first, or there
  // would be nothing of it to grab.
  if (!window || !window->isVisible() || !waitExposed(window) || !window->windowHandle()->screen())
    return false;
  const QPixmap shot = window->windowHandle()->screen()->grabWindow(window->winId());
  return !shot.isNull() && shot.save(QString::fromStdString(png.string()), "PNG");
}

}  // namespace plat::ui::qt
