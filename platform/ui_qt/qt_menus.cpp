// Popup menus of the model on the display: a QMenu made from the model's menu, placed as the
// alignment flags ask, run until the user chose or dismissed it. Also the queue of whenShown,
// shared by every modal window of the display.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWindow>
#include <deque>
#include <functional>
#include <mutex>

#include "plat/ui_qt.h"
#include "qt_common.h"

namespace plat::ui::qt {

namespace {

struct ShownState {
  std::mutex lock;
  std::deque<std::function<void()>> whenShown;
  QPointer<QMenu> openMenu;
};

ShownState& state() {
  static ShownState s;
  return s;
}

constexpr const char* kCommandProperty = "svCommand";

// The model's items into the menu: commands, separators and popups, with their states.
void fill(QMenu* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (!item.items.empty()) {
      QMenu* popup = menu->addMenu(toQt(item.text));
      popup->menuAction()->setEnabled(!(item.state & (mf::kDisabled | mf::kGrayed)));
      fill(popup, item.items);
      continue;
    }
    if (item.id == 0) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(toQt(item.text));
    action->setProperty(kCommandProperty, item.id);
    action->setEnabled(!(item.state & (mf::kDisabled | mf::kGrayed)));
    action->setCheckable((item.state & mf::kChecked) != 0);
    action->setChecked((item.state & mf::kChecked) != 0);
    if (item.state & mf::kDefault) {
      QFont bold = action->font();
      bold.setBold(true);
      action->setFont(bold);
    }
    if (item.picture)
      action->setIcon(QIcon(QPixmap::fromImage(toImage(*item.picture))));
  }
}

// Every command action of the menu and its visible popups.
void commandsOf(QMenu* menu, std::vector<std::pair<QMenu*, QAction*>>& out) {
  for (QAction* action : menu->actions()) {
    if (action->menu()) {
      if (action->menu()->isVisible())
        commandsOf(action->menu(), out);
      continue;
    }
    if (action->property(kCommandProperty).isValid())
      out.emplace_back(menu, action);
  }
}

void sendMouse(QWidget* target, QEvent::Type type, QPoint at) {
  QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

}  // namespace

bool displayHasUser() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

bool waitExposed(QWidget* widget) {
  QElapsedTimer timer;
  timer.start();
  while (widget && timer.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (widget->windowHandle() && widget->windowHandle()->isExposed()) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);  // one more round: painted
      return true;
    }
  }
  return false;
}

void whenShown(std::function<void()> fn) {
  ShownState& s = state();
  std::lock_guard g(s.lock);
  s.whenShown.push_back(std::move(fn));
}

bool whenShownQueued() {
  ShownState& s = state();
  std::lock_guard g(s.lock);
  return !s.whenShown.empty();
}

bool runWhenShown() {
  std::function<void()> fn;
  {
    ShownState& s = state();
    std::lock_guard g(s.lock);
    if (s.whenShown.empty())
      return false;
    fn = std::move(s.whenShown.front());
    s.whenShown.pop_front();
  }
  fn();
  return true;
}

std::optional<int> showPopupMenu(const Menu& menu, uint32_t flags, gdi::Point at) {
  const bool scripted = whenShownQueued();
  if (!displayHasUser() && !scripted)
    return std::nullopt;
  QMenu popup;
  fill(&popup, menu.items());
  int choice = 0;
  QObject::connect(&popup, &QMenu::triggered, &popup, [&](QAction* action) {
    if (QVariant id = action->property(kCommandProperty); id.isValid())
      choice = id.toInt();
  });
  // The point is the menu's top-left corner unless the flags put it at another edge or the centre.
  const QSize size = popup.sizeHint();
  QPoint place(at.x, at.y);
  if (flags & tpm::kRightAlign)
    place.rx() -= size.width();
  else if (flags & tpm::kCenterAlign)
    place.rx() -= size.width() / 2;
  if (flags & tpm::kBottomAlign)
    place.ry() -= size.height();
  else if (flags & tpm::kVCenterAlign)
    place.ry() -= size.height() / 2;
  popup.popup(place);
  state().openMenu = &popup;
  if (scripted && waitExposed(&popup)) {
    runWhenShown();
    QApplication::processEvents();
    popup.close();  // left open: dismissed
  }
  while (popup.isVisible())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 100);
  QApplication::processEvents();
  state().openMenu = nullptr;
  return choice;
}

std::optional<ShownMenu> shownPopupMenu() {
  QMenu* menu = state().openMenu;
  if (!menu || !menu->isVisible())
    return std::nullopt;
  ShownMenu out;
  const QRect g = menu->geometry();
  out.rect = gdi::Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  for (QAction* action : menu->actions()) {
    ShownMenuItem item;
    const QRect r = menu->actionGeometry(action);
    item.rect = gdi::Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    if (!action->isSeparator()) {
      item.id = action->property(kCommandProperty).toInt();
      item.text = fromQt(action->text());
      item.enabled = action->isEnabled();
      item.checked = action->isChecked();
      item.isDefault = action->font().bold();
      item.popup = action->menu() != nullptr;
      item.picture = !action->icon().isNull();
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

bool userChooseMenuItem(int id) {
  QMenu* menu = state().openMenu;
  if (!menu || !menu->isVisible())
    return false;
  std::vector<std::pair<QMenu*, QAction*>> commands;
  commandsOf(menu, commands);
  for (auto [owner, action] : commands) {
    if (action->property(kCommandProperty).toInt() != id || !action->isEnabled())
      continue;
    const QPoint centre = owner->actionGeometry(action).center();
    sendMouse(owner, QEvent::MouseButtonPress, centre);
    sendMouse(owner, QEvent::MouseButtonRelease, centre);
    QApplication::processEvents();
    return true;
  }
  return false;
}

bool grabShown(const std::filesystem::path& png) {
  QWidget* shown = state().openMenu;
  if (!shown || !shown->isVisible())
    shown = openMessageBox();
  if (!shown)
    shown = openCommonDialog();
  if (!shown || !shown->windowHandle() || !shown->windowHandle()->screen())
    return false;
  const QPixmap shot = shown->windowHandle()->screen()->grabWindow(shown->winId());
  return !shot.isNull() && shot.save(QString::fromStdString(png.string()), "PNG");
}

}  // namespace plat::ui::qt
