// What the pieces of the Qt front end share: the conversions between the model's texts and
// pictures and Qt's, and the windows of the display that the model's popup menus, tray icons
// and message boxes are shown in (qt_menus.cpp, qt_tray.cpp, qt_message_box.cpp).
#pragma once

#include <QImage>
#include <QString>
#include <optional>
#include <string>

#include "plat/gdi.h"
#include "plat/ui_model.h"

namespace plat::ui::qt {

// Our texts are of the machine's ANSI code page, one character per byte.
inline QString toQt(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string fromQt(const QString& text) { return text.toLatin1().toStdString(); }

inline QImage toImage(const gdi::Bitmap& bitmap) {
  QImage image(bitmap.width(), bitmap.height(), QImage::Format_RGB32);
  for (int32_t y = 0; y < bitmap.height(); ++y)
    for (int32_t x = 0; x < bitmap.width(); ++x) {
      const auto c = bitmap.colorAt(x, y);
      image.setPixel(x, y, qRgb(gdi::redOf(c), gdi::greenOf(c), gdi::blueOf(c)));
    }
  return image;
}

// Whether the display has a user to wait for (the offscreen platform has none).
bool displayHasUser();

// A popup menu of the model shown at the screen point and run until the user chose or dismissed
// it: the command (0: dismissed); nothing without a user.
std::optional<int> showPopupMenu(const Menu& menu, uint32_t flags, gdi::Point at);
// The window's menu bar shown as the model has it now (in a window of the front end's own while
// no other widget hosts it); gone when the window has none.
void showMenuBar(HWND hwnd);
// The model's tray icons shown again: in the system's tray where the display has one, else in
// a tray window of the front end's own.
void showTray();
// A message box of the model run until the user pressed a button: its id; nothing without a user.
std::optional<int> showMessageBox(const std::string& text, const std::string& caption, uint32_t style);

// A common dialog of the model run with the user: its answer (open and save: the outcome is
// the model's file dialog's); nothing without a user.
std::optional<CommonAnswer> showCommonDialog(const CommonRequest& request);

// Runs the oldest function of whenShown once a modal window of the display is on the screen;
// false when none is queued (the window then waits for the user).
bool runWhenShown();
bool whenShownQueued();

}  // namespace plat::ui::qt

class QWidget;
namespace plat::ui::qt {
// The open message box's and common dialog's windows (null when none), for grabShown.
QWidget* openMessageBox();
QWidget* openCommonDialog();
// The window that shows a dialog of the model (null when none): a file dialog's extension is
// shown inside the file dialog.
QWidget* dialogWindow(const Dialog& dialog);
// Waits (bounded) until the widget's window is exposed on the screen; false when it is not.
bool waitExposed(QWidget* widget);
}  // namespace plat::ui::qt

class QMenuBar;
namespace plat::ui::qt {
// A window's menu bar as a widget of the parent (qt_menus.cpp), for a painted top-level window
// that shows it above its client area; refreshMenuBarWidget makes it equal to the model again.
QMenuBar* makeMenuBarWidget(HWND hwnd, QWidget* parent);
void refreshMenuBarWidget(QMenuBar* bar);
// Takes away the front end's own window of the bar (a painted window shows the bar now).
void dropMenuBarWindow(HWND hwnd);
// The bar of a painted top-level window (qt_painted.cpp) made, refreshed or taken away as the
// model has it; false when no painted widget of the window is there to show it.
bool paintedMenuBarChanged(HWND hwnd);
// The bar a painted top-level window shows; null when none.
QMenuBar* paintedMenuBar(HWND hwnd);
}  // namespace plat::ui::qt
