// Popup menus of the model on the display: a QMenu made from the model's menu, placed as the
// alignment flags ask, run until the user chose or dismissed it. Also the queue of whenShown,
// shared by every modal window of the display.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <deque>
#include <functional>
#include <map>
#include <memory>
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
  if (scripted) {
    (void)waitExposed(&popup);  // not on the screen in time: the function still answers it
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

// ---- menu bars ----

namespace {

// A window's menu bar: the titles of the model's bar; a click on a title opens its popup through
// the model (openMenuBarPopup), below the title.
class ModelMenuBar : public QMenuBar {
 public:
  ModelMenuBar(HWND hwnd, QWidget* parent) : QMenuBar(parent), m_hwnd(hwnd) { refresh(); }

  // The titles are changed in place (the change may come while a title's click is handled),
  // those past the model's end taken away later.
  void refresh() {
    const std::optional<Menu> bar = menuBar(m_hwnd);
    const size_t count = bar ? bar->items().size() : 0;
    QList<QAction*> titles = actions();
    for (qsizetype i = static_cast<qsizetype>(count); i < titles.size(); ++i) {
      removeAction(titles[i]);
      titles[i]->deleteLater();
    }
    for (size_t i = 0; i < count; ++i) {
      const MenuItem& item = bar->items()[i];
      QAction* title = i < static_cast<size_t>(titles.size()) ? titles[static_cast<qsizetype>(i)] : nullptr;
      if (!title) {
        title = addAction(QString());
        connect(title, &QAction::triggered, this, [this, i, title] { open(i, title); });
      }
      title->setText(toQt(item.text));
      title->setEnabled(!(item.state & (mf::kDisabled | mf::kGrayed)));
    }
  }
  HWND hwnd() const { return m_hwnd; }
  QAction* title(size_t position) const {
    const auto all = actions();
    return position < static_cast<size_t>(all.size()) ? all[static_cast<qsizetype>(position)] : nullptr;
  }

 private:
  void open(size_t position, QAction* title) {
    const QRect r = actionGeometry(title);
    const QPoint below = mapToGlobal(r.bottomLeft() + QPoint(0, 1));
    (void)openMenuBarPopup(m_hwnd, position, gdi::Point{below.x(), below.y()});  // the command is posted
  }

  HWND m_hwnd;
};

// A window whose bar no widget of the front end hosts gets a window of the front end's own,
// titled as the window, holding the bar.
class MenuBarWindow : public QWidget {
 public:
  explicit MenuBarWindow(HWND hwnd) {
    setWindowTitle(toQt(GetWindowText(hwnd)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    bar = new ModelMenuBar(hwnd, this);
    bar->setNativeMenuBar(false);
    column->addWidget(bar);
    column->addStretch(1);
    resize(std::max(240, bar->sizeHint().width()), bar->sizeHint().height() + 40);
  }
  ModelMenuBar* bar;
};

std::map<HWND, std::unique_ptr<MenuBarWindow>>& barWindows() {
  static auto* windows = new std::map<HWND, std::unique_ptr<MenuBarWindow>>;  // kept, as the front end is
  return *windows;
}

// The bar shown for the window: a painted window's, else the bar window's; null when none shows.
ModelMenuBar* shownBarOf(HWND hwnd) {
  if (auto* hosted = dynamic_cast<ModelMenuBar*>(paintedMenuBar(hwnd)))
    return hosted->isVisible() ? hosted : nullptr;
  auto it = barWindows().find(hwnd);
  return it == barWindows().end() || !it->second->isVisible() ? nullptr : it->second->bar;
}

}  // namespace

QMenuBar* makeMenuBarWidget(HWND hwnd, QWidget* parent) {
  auto* bar = new ModelMenuBar(hwnd, parent);
  bar->setNativeMenuBar(false);
  return bar;
}

void refreshMenuBarWidget(QMenuBar* bar) {
  if (auto* ours = dynamic_cast<ModelMenuBar*>(bar))
    ours->refresh();
}

void dropMenuBarWindow(HWND hwnd) {
  auto& windows = barWindows();
  auto it = windows.find(hwnd);
  if (it == windows.end())
    return;
  it->second->hide();
  it->second.release()->deleteLater();  // a title's own handler may be running
  windows.erase(it);
}

void showMenuBar(HWND hwnd) {
  if (paintedMenuBarChanged(hwnd)) {
    dropMenuBarWindow(hwnd);
    QApplication::processEvents();
    return;
  }
  auto& windows = barWindows();
  auto it = windows.find(hwnd);
  if (!menuBar(hwnd)) {
    if (it != windows.end()) {
      it->second->hide();
      it->second.release()->deleteLater();  // a title's own handler may be running
      windows.erase(it);
    }
    return;
  }
  if (it == windows.end()) {
    it = windows.emplace(hwnd, std::make_unique<MenuBarWindow>(hwnd)).first;
    it->second->show();
  } else {
    it->second->bar->refresh();
  }
  QApplication::processEvents();
}

std::optional<std::vector<ShownMenuItem>> shownMenuBar(HWND hwnd) {
  ModelMenuBar* bar = shownBarOf(hwnd);
  if (!bar)
    return std::nullopt;
  std::vector<ShownMenuItem> out;
  for (QAction* title : bar->actions()) {
    ShownMenuItem item;
    const QRect r = bar->actionGeometry(title);
    item.rect = gdi::Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    item.text = fromQt(title->text());
    item.enabled = title->isEnabled();
    item.popup = true;
    out.push_back(std::move(item));
  }
  return out;
}

bool userOpenMenuBarPopup(HWND hwnd, size_t position) {
  ModelMenuBar* bar = shownBarOf(hwnd);
  QAction* title = bar ? bar->title(position) : nullptr;
  if (!title || !title->isEnabled())
    return false;
  const QPoint centre = bar->actionGeometry(title).center();
  QPointer<ModelMenuBar> alive = bar;  // the choice may take the bar away
  sendMouse(bar, QEvent::MouseButtonPress, centre);
  if (alive)
    sendMouse(bar, QEvent::MouseButtonRelease, centre);  // a title without a menu of Qt's: opened now
  QApplication::processEvents();
  return true;
}

bool grabMenuBar(HWND hwnd, const std::filesystem::path& png) {
  if (auto* hosted = dynamic_cast<ModelMenuBar*>(paintedMenuBar(hwnd))) {
    // The bar's pixels inside the painted window.
    QWidget* top = hosted->window();
    if (!waitExposed(top) || !top->windowHandle()->screen())
      return false;
    const QPoint at = hosted->mapTo(top, QPoint(0, 0));
    const QPixmap shot =
        top->windowHandle()->screen()->grabWindow(top->winId(), at.x(), at.y(), hosted->width(), hosted->height());
    return !shot.isNull() && shot.save(QString::fromStdString(png.string()), "PNG");
  }
  auto it = barWindows().find(hwnd);
  if (it == barWindows().end() || !waitExposed(it->second.get()) || !it->second->windowHandle()->screen())
    return false;
  const QPixmap shot = it->second->windowHandle()->screen()->grabWindow(it->second->winId());
  return !shot.isNull() && shot.save(QString::fromStdString(png.string()), "PNG");
}

}  // namespace plat::ui::qt
