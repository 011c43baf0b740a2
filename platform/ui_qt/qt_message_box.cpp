// Message boxes of the model on the display: the caption, the text as plain text, the style's
// icon and buttons, the default button focused; run until the user pressed a button.
#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <array>

#include "plat/ui.h"
#include "plat/ui_qt.h"
#include "qt_common.h"

namespace plat::ui::qt {

namespace {

struct Button {
  int id;
  const char* text;
  QMessageBox::ButtonRole role;
};

// The buttons of each button set (the low four bits of the style), left to right.
const std::array<std::vector<Button>, 6>& buttonSets() {
  static const std::array<std::vector<Button>, 6> kSets = {{
      {{idc::kOk, "OK", QMessageBox::AcceptRole}},
      {{idc::kOk, "OK", QMessageBox::AcceptRole}, {idc::kCancel, "Cancel", QMessageBox::RejectRole}},
      {{idc::kAbort, "&Abort", QMessageBox::RejectRole},
       {idc::kRetry, "&Retry", QMessageBox::AcceptRole},
       {idc::kIgnore, "&Ignore", QMessageBox::AcceptRole}},
      {{idc::kYes, "&Yes", QMessageBox::YesRole},
       {idc::kNo, "&No", QMessageBox::NoRole},
       {idc::kCancel, "Cancel", QMessageBox::RejectRole}},
      {{idc::kYes, "&Yes", QMessageBox::YesRole}, {idc::kNo, "&No", QMessageBox::NoRole}},
      {{idc::kRetry, "&Retry", QMessageBox::AcceptRole}, {idc::kCancel, "Cancel", QMessageBox::RejectRole}},
  }};
  return kSets;
}

QMessageBox::Icon iconOf(uint32_t style) {
  switch (style & 0xF0) {
    case mb::kIconHand:
      return QMessageBox::Critical;
    case mb::kIconQuestion:
      return QMessageBox::Question;
    case mb::kIconExclamation:
      return QMessageBox::Warning;
    case mb::kIconAsterisk:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

QPointer<QMessageBox>& openBox() {
  static QPointer<QMessageBox> box;
  return box;
}

}  // namespace

QWidget* openMessageBox() { return openBox().data(); }

std::optional<int> showMessageBox(const std::string& text, const std::string& caption, uint32_t style) {
  const size_t set = style & 0xF;
  const bool scripted = whenShownQueued();
  if (set >= buttonSets().size() || (!displayHasUser() && !scripted))
    return std::nullopt;
  const std::vector<Button>& buttons = buttonSets()[set];
  QMessageBox box;
  box.setWindowTitle(toQt(caption));
  box.setTextFormat(Qt::PlainText);  // a program's text is text, never markup
  box.setText(toQt(text));
  box.setIcon(iconOf(style));
  std::vector<QPushButton*> shown;
  for (const Button& b : buttons) {
    QPushButton* button = box.addButton(QString::fromLatin1(b.text), b.role);
    button->setProperty("svButton", b.id);
    shown.push_back(button);
  }
  const size_t def = (style >> 8) & 0x3;
  box.setDefaultButton(shown[def < shown.size() ? def : 0]);
  // Escape and the close box answer as the platform's box does: Cancel where there is one, OK
  // in a box of OK alone; a box without either keeps them from closing it.
  const auto cancel =
      std::find_if(buttons.begin(), buttons.end(), [](const Button& b) { return b.id == idc::kCancel; });
  const int escapeAnswer = cancel != buttons.end() ? idc::kCancel : set == 0 ? idc::kOk : 0;
  if (escapeAnswer != 0)
    for (QPushButton* button : shown)
      if (button->property("svButton").toInt() == escapeAnswer)
        box.setEscapeButton(button);
  int answer = 0;
  QObject::connect(&box, &QMessageBox::buttonClicked, &box,
                   [&](QAbstractButton* button) { answer = button->property("svButton").toInt(); });
  box.setModal(true);
  box.show();
  openBox() = &box;
  if (scripted) {
    (void)waitExposed(&box);  // not on the screen in time: the function still answers it
    runWhenShown();
    QApplication::processEvents();
    if (answer == 0 && escapeAnswer != 0)
      answer = escapeAnswer;  // left open: the user walked away
    if (answer == 0)
      answer = shown[def < shown.size() ? def : 0]->property("svButton").toInt();
  }
  while (answer == 0 && box.isVisible())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 100);
  box.hide();
  openBox() = nullptr;
  QApplication::processEvents();
  if (answer == 0)
    answer = escapeAnswer;
  return answer == 0 ? std::nullopt : std::optional<int>(answer);
}

std::optional<ShownMessageBox> shownMessageBox() {
  QMessageBox* box = openBox();
  if (!box || !box->isVisible())
    return std::nullopt;
  ShownMessageBox out{fromQt(box->windowTitle()), fromQt(box->text()), {}, 0};
  for (QAbstractButton* button : box->buttons())
    out.buttons.emplace_back(button->property("svButton").toInt(), fromQt(button->text()));
  std::sort(out.buttons.begin(), out.buttons.end(), [&](const auto& a, const auto& b) {
    auto at = [&](int id) {
      for (QAbstractButton* button : box->buttons())
        if (button->property("svButton").toInt() == id)
          return button->x();
      return 0;
    };
    return at(a.first) < at(b.first);
  });
  if (box->defaultButton())
    out.defaultButton = box->defaultButton()->property("svButton").toInt();
  return out;
}

bool userPressMessageBoxButton(int id) {
  QMessageBox* box = openBox();
  if (!box || !box->isVisible())
    return false;
  for (QAbstractButton* button : box->buttons())
    if (button->property("svButton").toInt() == id && button->isEnabled()) {
      button->click();
      QApplication::processEvents();
      return true;
    }
  return false;
}

}  // namespace plat::ui::qt
