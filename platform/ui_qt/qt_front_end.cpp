// The Qt 6 front end: one window per dialog of the model, one widget per control, kept equal to
// the model's state on each change; the widgets' signals go back to the model as input by id.
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QThread>
#include <QTreeWidget>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/ui_paint.h"
#include "plat/ui_qt.h"
#include "plat/window.h"
#include "qt_common.h"
#include "qt_dragdrop.h"
#include "qt_painted.h"

namespace plat::ui::qt {

namespace {

// A button's text: Qt reads "&" as a mnemonic, so the text is given as the model draws it.
QString buttonText(const std::string& shown) { return toQt(shown).replace('&', "&&"); }

// The model's measure of texts: the dialog's font as the drawing layer resolves it, on a
// bitmap of its own.
class ModelText {
 public:
  // Sets up a drawing context that is used for measuring and never drawn on, so one pixel of
  // bitmap is enough. When the bitmap or the context cannot be made, m_dc stays null; font() then
  // falls back to a fixed face, fontFor() to the plain font, and fits() answers false.
  explicit ModelText(const DialogTemplate& t) {
    if (auto b = gdi::Bitmap::create(1, 1, 24))
      m_bitmap = std::move(*b);
    m_dc = gdi::Dc::onBitmap(m_bitmap);
    gdi::LogFont font;
    // Points become pixels at 96 per inch: 9 points give -9 * 96 / 72 = -12. The minus sign asks,
    // as in Windows' LOGFONT, for the height of the characters and not of the whole cell. m_pixels
    // keeps the positive value, 12, for Qt's setPixelSize.
    font.height = -t.pointSize * 96 / 72;
    font.weight = gdi::kFwNormal;
    std::strncpy(font.faceName, t.fontFace.c_str(), sizeof font.faceName - 1);
    m_pixels = -font.height;
    if (m_dc)
      m_dc->selectFont(font);
  }
  // The face the model draws with, and its height in pixels.
  QFont font() const {
    // The face is asked of the context after selectFont, so it is the one the drawing layer
    // settled on, which can differ from the name in the template.
    QFont f(m_dc ? QString::fromStdString(m_dc->textFace()) : QStringLiteral("Liberation Sans"));
    f.setPixelSize(m_pixels);
    return f;
  }
  // The font for a line the model draws `text` on: where the display's rendering is wider than
  // the model's, its letters are drawn closer, so that the line ends where the model's does.
  QFont fontFor(const std::string& text) const {
    QFont f = font();
    gdi::Size model{0, 0};
    // Without a measure from the model there is nothing to fit to, so the font goes out unspaced.
    // The test for an empty text also keeps the division below from having a zero divisor.
    if (text.empty() || !m_dc || !m_dc->getTextExtent(text, &model))
      return f;
    const qreal shown = QFontMetricsF(f).horizontalAdvance(toQt(text));
    // The surplus is shared out over the characters. For six letters that the model draws 30
    // pixels wide and Qt 33, the spacing is (30 - 33) / 6 = -0.5 pixels a letter. A line that Qt
    // draws narrower is left alone.
    if (shown > model.cx)
      f.setLetterSpacing(QFont::AbsoluteSpacing, (model.cx - shown) / static_cast<qreal>(text.size()));
    return f;
  }
  // Whether the model draws the text on one line of the width.
  bool fits(const std::string& text, int width) const {
    gdi::Size size{0, 0};
    // A text with a line break never counts as one line, however short it is. A failed measure
    // also gives false, and the caller then lets Qt wrap the text.
    return text.find('\n') == std::string::npos && m_dc && m_dc->getTextExtent(text, &size) && size.cx <= width;
  }

 private:
  // The bitmap is declared before the context so that it is destroyed after it; the context draws
  // on this bitmap.
  gdi::Bitmap m_bitmap;
  std::unique_ptr<gdi::Dc> m_dc;
  int m_pixels = 13;
};

// What a widget last showed of its control's lists, so that a refresh rebuilds only what changed.
struct Shown {
  std::vector<std::string> items;
  std::vector<std::string> columns;
  std::vector<std::vector<std::string>> rows;
  std::vector<int> rowImages;
  // Compared by pointer and not by pixels: a new bitmap object counts as a change. Holding a share
  // of the old one here also keeps its address from being given to a new bitmap, which would then
  // look unchanged. The same holds for picture below.
  std::vector<std::shared_ptr<const gdi::Bitmap>> imageList;
  // Parent handle and text of each node, in the model's order. Whether a node is expanded is left
  // out on purpose, because a refresh sets that without rebuilding the tree.
  std::vector<std::pair<int, std::string>> tree;
  std::shared_ptr<const gdi::Bitmap> picture;
};

// Where a list view's row shows its check box, in the list's viewport.
QRect checkBoxRect(QTreeWidget* tree, int row) {
  // Rebuilds the style option that the list would draw the row with and asks the style where the
  // check indicator goes. A row that does not exist gives an empty rectangle, which contains no
  // point, so a hit test on it fails by itself.
  QTreeWidgetItem* item = tree->topLevelItem(row);
  if (!item)
    return {};
  QStyleOptionViewItem option;
  option.initFrom(tree->viewport());
  option.rect = tree->visualItemRect(item);
  // visualItemRect spans the columns of the row, but the box stands in the first one, so the width
  // is cut to that column before the style places the indicator.
  option.rect.setWidth(tree->columnWidth(0));
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  option.checkState = item->checkState(0);
  return tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree);
}

// State runs two ways here. refresh() copies the model into the widgets, and widget signals and
// events go back through input(), which drops them while m_refreshing is set; without that, a
// refresh would come back as user input. m_widgets and m_shown run parallel to the dialog's
// controls(), index by index. After detach() m_dialog is null, and the handlers have to test for
// it, since Qt may still deliver events until the window is deleted.
class DialogWindow : public QWidget {
 public:
  // A page of a property sheet lies inside the sheet's page area (parent); a dialog is a window.
  explicit DialogWindow(Dialog& dialog, QWidget* parent = nullptr)
      : QWidget(parent), m_dialog(&dialog), m_text(dialog.dialogTemplate()) {
    setFont(m_text.font());
    const gdi::Size size = dialog.pixelSize();
    // A dialog with a minimum size can be resized by the user; one without it gets a fixed size.
    // refresh() and resizeEvent() make the same distinction by asking minimumSize() again.
    if (const auto least = dialog.minimumSize()) {
      setMinimumSize(least->cx, least->cy);  // resizable by its border
      resize(size.cx, size.cy);
    } else {
      setFixedSize(size.cx, size.cy);
    }
    // The widgets are made in the order of controls(), and the later lookups pair them by index.
    // The window relies on the control list keeping its length and order from here on.
    for (const Control& c : dialog.controls())
      m_widgets.push_back(makeWidget(c));
    m_shown.resize(m_widgets.size());
    // The mouse moving over the window and its controls is the model's (tips follow it).
    setMouseTracking(true);
    // Qt does not pass mouse tracking or event filters down to children, and a mouse event goes to
    // the innermost widget, such as a list's viewport. So the inner widgets are set up one by one,
    // at any depth.
    for (QWidget* w : m_widgets) {
      w->setMouseTracking(true);
      w->installEventFilter(this);
      for (QWidget* inner : w->findChildren<QWidget*>()) {
        inner->setMouseTracking(true);
        inner->installEventFilter(this);
      }
    }
    // makeWidget leaves texts, lists and states unset, so this first refresh fills them in. It
    // must come after m_shown has its size, because each widget's refresh writes to its entry
    // there.
    refresh();
    setAcceptDrops(true);
  }

  // The dialog goes: the window stays until Qt deletes it, without reaching the model again.
  void detach() { m_dialog = nullptr; }
  Dialog* dialog() const { return m_dialog; }

  QWidget* widget(int id) const {
    // An id of -1 marks a control that cannot be looked up, so it finds no widget. Where several
    // controls share an id, the first one in the model's order is returned.
    if (!m_dialog || id == -1)
      return nullptr;
    const auto& controls = m_dialog->controls();
    for (size_t i = 0; i < controls.size(); ++i)
      if (controls[i].id == id)
        return m_widgets[i];
    return nullptr;
  }

  // A child dialog lies inside the window of the dialog `host` (its parent, or the dialog its
  // parent lies in), where its frame stands, at the frame's size.
  void placeInside(HWND host) {
    // The host has to be stored before followFrame runs, which does nothing while m_host is 0.
    // Later refreshes call followFrame again, so the window goes along when the model moves the
    // child.
    m_host = host;
    followFrame();
  }

  void refresh() {
    if (!m_dialog)
      return;
    followFrame();
    setWindowTitle(toQt(m_dialog->caption()));
    // Only a resizable dialog is resized after it was made. The flag keeps the resize event that
    // this causes from being sent to the model as a resize by the user.
    if (const gdi::Size size = m_dialog->pixelSize();
        m_dialog->minimumSize() && QSize(size.cx, size.cy) != this->size()) {
      m_refreshing = true;
      resize(size.cx, size.cy);
      m_refreshing = false;
    }
    const auto& controls = m_dialog->controls();
    for (size_t i = 0; i < controls.size(); ++i)
      refreshWidget(controls[i], m_widgets[i], m_shown[i]);
    // The focus is set after the widgets are refreshed, because a control the model has just
    // enabled could not have taken it before. An inactive window is left alone.
    if (QWidget* focus = widget(m_dialog->focus()); focus && isActiveWindow())
      focus->setFocus();
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // An ignored close event keeps the window open. It goes away when the model ends the dialog
    // and dialogDestroyed hides it, so a dialog that refuses Cancel stays on the screen.
    event->ignore();  // the model decides: closing is Cancel
    if (m_dialog)
      m_dialog->pressEscape();
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    // The comparison with the model's size is needed besides m_refreshing: Qt holds back the
    // resize event of a hidden widget until it is shown, when the flag is no longer set. A size
    // the model already has is not reported.
    if (m_dialog && m_dialog->minimumSize() &&
        event->size() != QSize(m_dialog->pixelSize().cx, m_dialog->pixelSize().cy))
      input([&] { m_dialog->resize(gdi::Size{event->size().width(), event->size().height()}); });
  }
  // A right click on the dialog's own area (or a control that takes no input).
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (m_dialog && !m_refreshing)
      m_dialog->contextMenu(0, gdi::Point{event->globalPos().x(), event->globalPos().y()});
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    moved(event->position().toPoint());
    event->accept();  // not the host's, for a child dialog inside another
  }
  // Keys pressed in a list view reach its owner as virtual keys.
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The position arrives relative to the inner widget and is mapped to this window, as the model
    // expects client coordinates. Moves over the window's bare area come through mouseMoveEvent
    // instead, since the window is not its own ancestor.
    if (m_dialog && event->type() == QEvent::MouseMove)
      if (auto* w = qobject_cast<QWidget*>(watched); w && isAncestorOf(w))
        moved(w->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint()));
    // A press on a row's check box flips it (the list's rows show boxes, not Qt's own toggles).
    if (m_dialog && event->type() == QEvent::MouseButtonPress) {
      // The press arrives at the list's viewport, not at the list, so the control is found through
      // the parent. The viewport's coordinates are also the ones that itemAt and checkBoxRect work
      // in.
      auto* tree = qobject_cast<QTreeWidget*>(watched->parent());
      const auto* press = static_cast<QMouseEvent*>(event);
      for (size_t i = 0; tree && i < m_widgets.size(); ++i)
        if (m_widgets[i] == tree && (m_dialog->controls()[i].extendedStyle & lvs_ex::kCheckBoxes)) {
          QTreeWidgetItem* item = tree->itemAt(press->position().toPoint());
          const int row = item ? tree->indexOfTopLevelItem(item) : -1;
          if (row >= 0 && press->button() == Qt::LeftButton &&
              checkBoxRect(tree, row).contains(press->position().toPoint())) {
            const int id = m_dialog->controls()[i].id;
            // Only the model is told; the box on the display follows when refreshWidget reads
            // rowChecked. Returning true then withholds the press from the list, so that a click
            // on the box does not also select the row.
            input([&] { m_dialog->toggleRowCheck(id, row); });
            return true;
          }
          break;
        }
    }
    if (m_dialog && event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      // Delete and Space are the two keys passed on as virtual keys. Others give 0, which skips
      // the loop and leaves the key to the widget.
      const uint32_t vk = key->key() == Qt::Key_Delete ? 46u : key->key() == Qt::Key_Space ? kVkSpace : 0u;
      // The filter sits on the widgets of all controls, so these keys are reported for edits and
      // buttons too, not just for lists. Comparing with the control's own widget keeps its inner
      // widgets from reporting the key as well.
      for (size_t i = 0; vk && i < m_widgets.size(); ++i)
        if (m_widgets[i] == watched) {
          const int id = m_dialog->controls()[i].id;
          input([&] { m_dialog->keyDown(id, vk); });
          if (vk == kVkSpace && (m_dialog->controls()[i].extendedStyle & lvs_ex::kCheckBoxes))
            return true;  // the list's own Space changes nothing more
          break;
        }
    }
    return QWidget::eventFilter(watched, event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Enter and Escape arrive here when the widget with the focus did not use them. The model
    // decides what they do, so Qt's own handling is not called for them.
    if (m_dialog && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
      m_dialog->pressEnter();
      return;
    }
    if (m_dialog && event->key() == Qt::Key_Escape) {
      m_dialog->pressEscape();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  // Files a person drags here from another program go to the window's drop target (qt_dragdrop).
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (m_dialog && acceptsDrag(event->mimeData()))
      event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (m_dialog && acceptsDrag(event->mimeData()))
      event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    if (!m_dialog)
      return;
    if (auto action =
            dropOnDialog(m_dialog->hwnd(), event->mimeData(), event->position().toPoint(), event->modifiers())) {
      // The target's choice replaces the proposed action before the event is accepted, so that the
      // program the drag came from learns what was really done, for example a copy where it
      // proposed a move.
      event->setDropAction(*action);
      event->accept();
    }
  }

 private:
  // Makes the widget and wires its signals; what it shows is filled in by refreshWidget. The
  // handlers capture the control's id and not a reference to the control, and they ask the model
  // at the time of the input, when the control may hold other values than now.
  QWidget* makeWidget(const Control& c) {
    const int id = c.id;
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::kButton: {
        auto* b = new QPushButton(this);
        // Keeps Qt from making a button the default one by itself. The default mark comes from the
        // model's kDefault flag at each refresh.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, [this, id] { input([&] { m_dialog->click(id); }); });
        w = b;
        break;
      }
      case ControlKind::kCheckBox:
      case ControlKind::kRadioButton: {
        QAbstractButton* b = c.kind == ControlKind::kCheckBox ? static_cast<QAbstractButton*>(new QCheckBox(this))
                                                              : new QRadioButton(this);
        b->setAutoExclusive(false);  // the model keeps the groups
        // The signal is clicked and not toggled: toggled would also fire when a refresh sets the
        // mark. Qt has flipped the mark by the time this runs, and the next refresh sets it from
        // the model's check value.
        connect(b, &QAbstractButton::clicked, this, [this, id] { input([&] { m_dialog->click(id); }); });
        w = b;
        break;
      }
      case ControlKind::kEdit: {
        if (c.flags & cf::kMultiLine) {  // lines from the top; read-only (the boxes that list things)
          auto* lines = new QPlainTextEdit(this);
          lines->setReadOnly(true);
          w = lines;
          break;
        }
        auto* e = new QLineEdit(this);
        e->setReadOnly((c.flags & cf::kReadOnly) != 0);
        // textEdited is sent for the user's typing but not for setText, so a text that comes from
        // the model does not return as input.
        connect(e, &QLineEdit::textEdited, this,
                [this, id](const QString& text) { input([&] { m_dialog->type(id, fromQt(text)); }); });
        w = e;
        break;
      }
      case ControlKind::kComboBox: {
        auto* box = new QComboBox(this);
        // The list drops down over the rest of the template's rectangle, items of 13 pixels.
        box->setMaxVisibleItems(std::max(1, Dialog::droppedRect(c).height() / 13));
        box->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));  // below the box, not over it
        // activated is sent when the user picks an item, also when it is the one already chosen,
        // and not when setCurrentIndex is called. That is why userSelect has to emit it by hand.
        connect(box, &QComboBox::activated, this,
                [this, id](int index) { input([&] { m_dialog->select(id, index); }); });
        w = box;
        break;
      }
      case ControlKind::kListBox: {
        auto* list = new QListWidget(this);
        // This signal also fires when code changes the row or clears the list, so it depends on
        // the guards in refreshWidget to keep a rebuild from selecting rows in the model.
        connect(list, &QListWidget::currentRowChanged, this,
                [this, id](int row) { input([&] { m_dialog->select(id, row); }); });
        connect(list, &QListWidget::itemDoubleClicked, this, [this, id, list](QListWidgetItem* item) {
          input([&] { m_dialog->doubleClick(id, list->row(item)); });
        });
        w = list;
        break;
      }
      case ControlKind::kListView:
      case ControlKind::kTreeView: {
        auto* tree = new QTreeWidget(this);
        tree->setRootIsDecorated(c.kind == ControlKind::kTreeView);
        if (c.kind == ControlKind::kTreeView)
          tree->setHeaderHidden(true);
        const bool list = c.kind == ControlKind::kListView;
        if (list && (c.flags & cf::kMultiSelect)) {
          tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
          tree->installEventFilter(this);
          tree->viewport()->installEventFilter(this);
          // The display's selection, row by row, as clicks on the model's list.
          connect(tree, &QTreeWidget::itemSelectionChanged, this, [this, id, tree] {
            input([&] {
              // Turns the display's selection into the model's own kinds of click. No row picked
              // is a click beside the rows; one picked row that is also the current one is a plain
              // click; otherwise the rows are compared and those that differ are toggled.
              const Control* model = m_dialog->control(id);
              if (!model)
                return;
              std::vector<int> picked;
              for (int row = 0; row < tree->topLevelItemCount(); ++row)
                if (tree->topLevelItem(row)->isSelected())
                  picked.push_back(row);
              if (picked.empty()) {
                m_dialog->clickNowhere(id);
              } else if (picked.size() == 1 && tree->currentItem() == tree->topLevelItem(picked[0])) {
                m_dialog->select(id, picked[0]);
              } else {
                for (int row = 0; row < tree->topLevelItemCount(); ++row) {
                  const bool on = tree->topLevelItem(row)->isSelected();
                  // The control is looked up again for each row, because toggleSelect may run the
                  // program's handlers, and what was read before a toggle may no longer hold after
                  // it.
                  const Control* now = m_dialog->control(id);
                  if (now && on != ((now->rowState(row) & lvis::kSelected) != 0))
                    m_dialog->toggleSelect(id, row);
                }
              }
            });
          });
          w = tree;
          break;
        }
        if (list) {
          tree->installEventFilter(this);
          tree->viewport()->installEventFilter(this);
        }
        // Qt passes a null item when the tree becomes empty, which is no choice of the user's and
        // is dropped.
        connect(tree, &QTreeWidget::currentItemChanged, this, [this, id, tree, list](QTreeWidgetItem* item) {
          if (!item)
            return;
          // The two kinds count differently. A list view is told the row's position, from 0; a
          // tree view is told the node's handle, which refreshWidget stored with the item under
          // Qt::UserRole, as positions say nothing about nested nodes.
          int index = list ? tree->indexOfTopLevelItem(item) : item->data(0, Qt::UserRole).toInt();
          input([&] { m_dialog->select(id, index); });
        });
        w = tree;
        break;
      }
      case ControlKind::kTab: {
        auto* tabs = new QTabBar(this);
        connect(tabs, &QTabBar::currentChanged, this,
                [this, id](int index) { input([&] { m_dialog->select(id, index); }); });
        w = tabs;
        break;
      }
      case ControlKind::kProgress:
        w = new QProgressBar(this);
        break;
      case ControlKind::kSpin: {
        auto* spin = new QSpinBox(this);
        // The signal also fires when setRange moves the value into the new range, which happens at
        // the first refresh since Qt starts a spin box at 0 to 99. The guards in refreshWidget
        // keep that from the model.
        connect(spin, &QSpinBox::valueChanged, this,
                [this, id](int value) { input([&] { m_dialog->select(id, value); }); });
        w = spin;
        break;
      }
      case ControlKind::kGroupBox:
        w = new QGroupBox(this);
        break;
      case ControlKind::kDateTime: {
        const bool time = (c.flags & cf::kTimeFormat) != 0;
        auto* picker = new QDateTimeEdit(this);
        picker->setDisplayFormat(time ? QStringLiteral("HH:mm:ss") : QStringLiteral("yyyy-MM-dd"));
        picker->setCalendarPopup(!time);  // a date drops down a month's calendar
        picker->setTimeSpec(Qt::UTC);     // the model's value as it stands: no zone, no daylight gaps
        connect(picker, &QDateTimeEdit::dateTimeChanged, this, [this, id, picker](const QDateTime& value) {
          input([&] {
            const Control* now = m_dialog->control(id);
            if (!now)
              return;
            // A date picker changes the date of the value, a time picker its time.
            DateTime picked = now->dateTime;
            if (picker->displayedSections() & QDateTimeEdit::DateSections_Mask)
              picked.year = value.date().year(), picked.month = value.date().month(), picked.day = value.date().day();
            if (picker->displayedSections() & QDateTimeEdit::TimeSections_Mask)
              picked.hour = value.time().hour(), picked.minute = value.time().minute(),
              picked.second = value.time().second();
            m_dialog->pickDateTime(id, picked);
          });
        });
        w = picker;
        break;
      }
      case ControlKind::kStatic:
      case ControlKind::kStatusBar:
      case ControlKind::kToolbar:
      case ControlKind::kIcon:
      case ControlKind::kBitmap: {
        auto* label = new QLabel(this);
        label->setTextFormat(Qt::PlainText);  // outside text is text, never markup
        label->setAlignment(((c.flags & cf::kCenter) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        if (c.kind != ControlKind::kStatic)
          label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        if (c.flags & cf::kLink) {
          QPalette link = label->palette();
          link.setColor(QPalette::WindowText, QColor(0, 0, 255));
          label->setPalette(link);
          label->setCursor(Qt::PointingHandCursor);
        }
        w = label;
        break;
      }
    }
    // A right click is the model's: the program shows its own menu, or none.
    w->setContextMenuPolicy(Qt::CustomContextMenu);
    // Qt sends this signal for enabled widgets. A right click on a disabled one goes to the window
    // and arrives in contextMenuEvent, which reports it for id 0.
    connect(w, &QWidget::customContextMenuRequested, this, [this, id, w](QPoint at) { rightClick(id, w, at); });
    const gdi::Rect place = Dialog::pixelRect(c);
    w->setGeometry(place.left, place.top, place.width(), place.height());
    return w;
  }

 public:
  // A right click at a point of the control's widget (its viewport for lists and trees): the
  // model's context-menu request at that screen point, with the list row under it.
  void rightClick(int id, QWidget* w, QPoint at) {
    // The row stays -1 beside the rows, for controls other than trees and lists of rows, and for
    // nested tree nodes, because indexOfTopLevelItem does not find those. For scrolling widgets
    // the point is relative to the viewport, so it is mapped from there and not from the frame
    // around it.
    int row = -1;
    QPoint global = w->mapToGlobal(at);
    if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
      global = tree->viewport()->mapToGlobal(at);
      if (QTreeWidgetItem* item = tree->itemAt(at))
        row = tree->indexOfTopLevelItem(item);
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
      global = list->viewport()->mapToGlobal(at);
    }
    input([&] { m_dialog->contextMenu(id, gdi::Point{global.x(), global.y()}, row); });
  }

 private:
  // A move of the mouse over the window: the model's mouse message at that client point.
  void moved(QPoint at) {
    // One move can arrive several times: a widget that does not use it lets it rise to its parent,
    // and the filter sits on both. They map to the same window point, so comparing with the last
    // one gives the model a single message.
    if (m_dialog && at != m_lastMove) {
      m_lastMove = at;
      (void)mouseInput(m_dialog->hwnd(), wm::kMouseMove, gdi::Point{at.x(), at.y()});
    }
  }

  // Input from the display, unless it is the echo of a refresh.
  template <class F>
  void input(F&& give) {
    if (m_dialog && !m_refreshing)
      give();
  }

  void refreshWidget(const Control& c, QWidget* w, Shown& shown) {
    // Two guards are needed. The blocker silences the signals of the widget itself; the flag also
    // stops what reaches the model by other ways, such as events or the signals of inner objects.
    m_refreshing = true;
    QSignalBlocker block(w);
    // This is the text as the model draws it. Widgets that read "&" as a mnemonic get it through
    // buttonText, which doubles the sign: "R&D" is handed over as "R&&D" and shows as "R&D".
    // Labels take the text as it stands.
    const std::string text = displayText(c.text, c.flags);
    const gdi::Rect place = Dialog::pixelRect(c);  // an icon takes its picture's size
    if (const QRect g(place.left, place.top, place.width(), place.height()); w->geometry() != g)
      w->setGeometry(g);
    w->setVisible(c.visible);
    w->setEnabled(c.enabled);
    switch (c.kind) {
      case ControlKind::kButton: {
        auto* b = static_cast<QPushButton*>(w);
        b->setText(buttonText(text));
        b->setDefault((c.flags & cf::kDefault) != 0);
        if (shown.picture != c.picture) {
          b->setIcon(c.picture ? QIcon(QPixmap::fromImage(toImage(*c.picture))) : QIcon());
          if (c.picture)
            b->setIconSize(QSize(c.picture->width(), c.picture->height()));
          shown.picture = c.picture;
        }
        break;
      }
      case ControlKind::kCheckBox:
      case ControlKind::kRadioButton: {
        auto* b = static_cast<QAbstractButton*>(w);
        b->setText(buttonText(text));
        // The model's 2 is the third, undetermined state, which a check box alone can show. For a
        // radio button a value other than 0 means on.
        if (auto* box = dynamic_cast<QCheckBox*>(b))
          box->setCheckState(c.check == 2 ? Qt::PartiallyChecked : c.check ? Qt::Checked : Qt::Unchecked);
        else
          b->setChecked(c.check != 0);
        break;
      }
      case ControlKind::kEdit: {
        if (auto* lines = qobject_cast<QPlainTextEdit*>(w)) {
          // The model separates lines with CR LF, while toPlainText returns bare line feeds.
          // Without the replacement the two would differ at every refresh, and setting the text
          // again would lose the user's scroll position and selection.
          const QString shownLines = toQt(c.text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
          if (lines->toPlainText() != shownLines)
            lines->setPlainText(shownLines);
          break;
        }
        auto* e = static_cast<QLineEdit*>(w);
        // setText moves the cursor to the end. While the user types in the middle of the line, the
        // refresh that follows finds the same text and must leave the cursor where it is.
        if (e->text() != toQt(c.text))
          e->setText(toQt(c.text));
        break;
      }
      case ControlKind::kComboBox: {
        auto* box = static_cast<QComboBox*>(w);
        // The list is refilled when its items differ from those last shown. The selection below is
        // set on each refresh, since it can change alone and since clear() has just lost it; -1
        // stands for no item.
        if (shown.items != c.items) {
          box->clear();
          for (const auto& item : c.items)
            box->addItem(toQt(item));
          shown.items = c.items;
        }
        box->setCurrentIndex(c.selection);
        break;
      }
      case ControlKind::kListBox: {
        auto* list = static_cast<QListWidget*>(w);
        if (shown.items != c.items) {
          list->clear();
          for (const auto& item : c.items)
            list->addItem(toQt(item));
          shown.items = c.items;
        }
        list->setCurrentRow(c.selection);
        break;
      }
      case ControlKind::kListView: {
        auto* tree = static_cast<QTreeWidget*>(w);
        std::vector<std::string> titles;
        for (const auto& column : c.columns)
          titles.push_back(column.title);
        // The titles alone are compared, and the widths are applied together with them. A column
        // the user has dragged wider therefore keeps its width through refreshes that change just
        // the rows.
        if (shown.columns != titles) {
          QStringList labels;
          for (const auto& t : titles)
            labels << toQt(t);
          tree->setColumnCount(static_cast<int>(titles.size()));
          tree->setHeaderLabels(labels);
          for (size_t i = 0; i < c.columns.size(); ++i)
            tree->setColumnWidth(static_cast<int>(i), c.columns[i].width);
          shown.columns = titles;
        }
        std::vector<int> images;
        for (int row = 0; row < static_cast<int>(c.rows.size()); ++row)
          images.push_back(c.rowImage(row));
        // A change in the rows, in their image numbers or in the pictures rebuilds the whole list.
        // That drops the check boxes and the selection, which is why both are set again below on
        // every refresh.
        if (shown.rows != c.rows || shown.rowImages != images || shown.imageList != c.imageList) {
          tree->clear();
          // The images at their own size (an image list's pictures share one).
          if (!c.imageList.empty() && c.imageList.front())
            tree->setIconSize(QSize(c.imageList.front()->width(), c.imageList.front()->height()));
          for (size_t r = 0; r < c.rows.size(); ++r) {
            auto* item = new QTreeWidgetItem(tree);
            for (size_t i = 0; i < c.rows[r].size(); ++i)
              item->setText(static_cast<int>(i), toQt(c.rows[r][i]));
            const int image = images[r];
            // An image number of -1, one past the end of the image list, or an empty place in it
            // leaves the row without an icon.
            if (image >= 0 && static_cast<size_t>(image) < c.imageList.size() && c.imageList[size_t(image)])
              item->setIcon(0, QIcon(QPixmap::fromImage(toImage(*c.imageList[size_t(image)]))));
          }
          shown.rows = c.rows;
          shown.rowImages = images;
          shown.imageList = c.imageList;
        }
        // An item shows a box when it has data under CheckStateRole, whatever its value, so taking
        // the style away means clearing that data and not unchecking. shownControls and
        // userClickRowCheckBox tell by the same data whether a row has a box.
        for (int row = 0; row < tree->topLevelItemCount(); ++row) {
          QTreeWidgetItem* item = tree->topLevelItem(row);
          if (c.extendedStyle & lvs_ex::kCheckBoxes)
            item->setCheckState(0, c.rowChecked(row) ? Qt::Checked : Qt::Unchecked);
          else if (item->data(0, Qt::CheckStateRole).isValid())
            item->setData(0, Qt::CheckStateRole, QVariant());
        }
        if (c.flags & cf::kMultiSelect) {
          // Sets each row's selection from the model. The focused row is made current with
          // NoUpdate, because a plain setCurrentItem would also select it and drop the other rows.
          for (int row = 0; row < tree->topLevelItemCount(); ++row) {
            const uint32_t state = c.rowState(row);
            tree->topLevelItem(row)->setSelected((state & lvis::kSelected) != 0);
            if (state & lvis::kFocused)
              tree->setCurrentItem(tree->topLevelItem(row), 0, QItemSelectionModel::NoUpdate);
          }
        } else if (c.selection >= 0 && c.selection < tree->topLevelItemCount()) {
          tree->setCurrentItem(tree->topLevelItem(c.selection));
        }
        break;
      }
      case ControlKind::kTreeView: {
        auto* tree = static_cast<QTreeWidget*>(w);
        std::vector<std::pair<int, std::string>> nodes;
        for (const auto& node : c.tree)
          nodes.emplace_back(node.parent, node.text);
        if (shown.tree != nodes) {
          tree->clear();
          // Finds the items made so far by handle. A parent must stand before its children in the
          // model's list: a node whose parent is not found here becomes a top-level item. So
          // handle 1 with parent 0 stands at the top, and handle 2 with parent 1 goes under it.
          std::map<int, QTreeWidgetItem*> items;
          for (const auto& node : c.tree) {
            auto parent = items.find(node.parent);
            auto* item = parent == items.end() ? new QTreeWidgetItem(tree) : new QTreeWidgetItem(parent->second);
            item->setText(0, toQt(node.text));
            item->setData(0, Qt::UserRole, node.handle);
            items[node.handle] = item;
          }
          shown.tree = nodes;
        }
        QTreeWidgetItemIterator it(tree);
        for (; *it; ++it) {
          (*it)->setExpanded(false);
          // Handles count from 1 in the order of the model's list, so handle 3 is c.tree[2]. A
          // handle outside the list leaves the node collapsed.
          int handle = (*it)->data(0, Qt::UserRole).toInt();
          if (handle >= 1 && handle <= static_cast<int>(c.tree.size()))
            (*it)->setExpanded(c.tree[static_cast<size_t>(handle - 1)].expanded);
          if (handle == c.selectedTreeItem)
            tree->setCurrentItem(*it);
        }
        break;
      }
      case ControlKind::kTab: {
        auto* tabs = static_cast<QTabBar*>(w);
        if (shown.items != c.items) {
          while (tabs->count() > 0)
            tabs->removeTab(0);
          for (const auto& item : c.items)
            tabs->addTab(buttonText(displayText(item, c.flags)));
          shown.items = c.items;
        }
        tabs->setCurrentIndex(c.selection);
        break;
      }
      case ControlKind::kProgress: {
        auto* bar = static_cast<QProgressBar*>(w);
        // The range goes first, because Qt ignores a value that lies outside the range in force.
        bar->setRange(c.rangeMin, c.rangeMax);
        bar->setValue(c.position);
        break;
      }
      case ControlKind::kSpin: {
        auto* spin = static_cast<QSpinBox*>(w);
        // The model's range may run downwards, as in 100 to 0; Qt needs the smaller end first, so
        // this becomes 0 to 100. It is set before the value, which Qt would otherwise cut to the
        // old range.
        spin->setRange(std::min(c.rangeMin, c.rangeMax), std::max(c.rangeMin, c.rangeMax));
        spin->setValue(c.position);
        break;
      }
      case ControlKind::kGroupBox:
        static_cast<QGroupBox*>(w)->setTitle(buttonText(text));
        break;
      case ControlKind::kDateTime: {
        auto* picker = static_cast<QDateTimeEdit*>(w);
        auto qt = [](const DateTime& v) {
          return QDateTime(QDate(v.year, v.month, v.day), QTime(v.hour, v.minute, v.second), Qt::UTC);
        };
        // The whole range holds every value of the other half: a time picker keeps its date.
        const bool time = (c.flags & cf::kTimeFormat) != 0;
        // For a time picker the range is the one day of the model's value, 00:00:00 to 23:59:59,
        // so stepping the hours cannot carry over into another date. A date picker runs from the
        // start of the first allowed day to the end of the last. The range must be in place before
        // the value is set.
        picker->setDateTimeRange(time ? qt(DateTime{c.dateTime.year, c.dateTime.month, c.dateTime.day, 0, 0, 0})
                                      : qt(DateTime{c.dateMin.year, c.dateMin.month, c.dateMin.day, 0, 0, 0}),
                                 time ? qt(DateTime{c.dateTime.year, c.dateTime.month, c.dateTime.day, 23, 59, 59})
                                      : qt(DateTime{c.dateMax.year, c.dateMax.month, c.dateMax.day, 23, 59, 59}));
        if (picker->dateTime() != qt(c.dateTime))
          picker->setDateTime(qt(c.dateTime));
        break;
      }
      case ControlKind::kStatic:
      case ControlKind::kStatusBar:
      case ControlKind::kToolbar:
      case ControlKind::kIcon:
      case ControlKind::kBitmap: {
        // Icons and bitmaps show their picture (their resource id is no text); a painted control
        // its surface.
        auto* label = static_cast<QLabel*>(w);
        const bool picture = c.kind == ControlKind::kIcon || c.kind == ControlKind::kBitmap;
        if (c.picture) {
          // Converting a bitmap goes pixel by pixel, so it is done again only when the model hands
          // over another bitmap object.
          if (shown.picture != c.picture) {
            label->setPixmap(QPixmap::fromImage(toImage(*c.picture)));
            shown.picture = c.picture;
          }
        } else {
          // Forgets the picture, since setText below removes it from the label. Otherwise the same
          // bitmap, set again later, would be taken for shown already and the label would stay
          // without it.
          shown.picture = nullptr;
          // A static breaks its lines where the model does: a text the model fits on one
          // line stays on one.
          if (c.kind == ControlKind::kStatic) {
            // The model's measure decides and not Qt's. A text that just fits in the model may
            // come out wider in Qt, which would wrap it; so wrapping is turned off and fontFor
            // draws the letters closer.
            const bool oneLine = m_text.fits(text, Dialog::pixelRect(c).width());
            label->setWordWrap(!oneLine);
            QFont f = oneLine ? m_text.fontFor(text) : m_text.font();
            f.setUnderline((c.flags & cf::kLink) != 0);
            label->setFont(f);
          }
          label->setText(picture ? QString() : toQt(text));
        }
        // Only a picture the component does not carry keeps the frame that stands for it.
        if (picture)
          label->setFrameStyle(c.picture ? QFrame::NoFrame : QFrame::Panel | QFrame::Sunken);
        break;
      }
    }
    m_refreshing = false;
  }

  void followFrame() {
    if (!m_dialog || m_host == 0)
      return;
    // Both rectangles are in screen coordinates, so their difference is the place inside the host:
    // a host at (100, 80) and a child at (130, 120) give (30, 40). If either window is gone, the
    // last place is kept.
    const std::optional<gdi::Rect> own = plat::ui::windowRect(m_dialog->hwnd());
    const std::optional<gdi::Rect> host = plat::ui::windowRect(m_host);
    if (!own || !host)
      return;
    const QRect place(own->left - host->left, own->top - host->top, own->width(), own->height());
    // An empty frame is skipped, and so is an unchanged one, which spares a resize and a move at
    // each refresh.
    if (place.size().isEmpty() || geometry() == place)
      return;
    setFixedSize(place.size());
    move(place.topLeft());
  }

  Dialog* m_dialog;
  HWND m_host = 0;  // a child dialog's host dialog (0: a window of its own)
  QPoint m_lastMove{-1, -1};
  std::vector<QWidget*> m_widgets;  // by control index; children of the window
  std::vector<Shown> m_shown;
  ModelText m_text;
  bool m_refreshing = false;
};

// A property sheet: the tabs of its pages, the page area that holds the current page, and OK,
// Cancel and (unless the sheet has none) Apply.
class SheetWindow : public QWidget {
 public:
  static constexpr int kMargin = 7, kTabHeight = 24, kButtonWidth = 75, kButtonHeight = 23;

  // The sheet's window starts without pages. As the model makes a page, dialogCreated puts the
  // page's window into m_area and calls pageAdded, and refresh() then shows the active one and
  // hides the others.
  explicit SheetWindow(PropertySheet& sheet) : m_sheet(&sheet) {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    setFont(font);
    m_tabs = new QTabBar(this);
    for (int i = 0; i < sheet.pageCount(); ++i)
      m_tabs->addTab(buttonText(displayText(sheet.pageCaption(i), 0)));
    m_area = new QWidget(this);
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_apply = new QPushButton(QStringLiteral("Apply"), this);
    m_apply->setVisible(!(sheet.flags() & psh::kNoApplyNow));
    // Connected after the tabs were added: Qt makes the first tab current as it is added, and that
    // signal must not reach the model as a choice of page.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { input([&] { m_sheet->selectPage(index); }); });
    connect(m_ok, &QPushButton::clicked, this, [this] { input([&] { m_sheet->pressOk(); }); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { input([&] { m_sheet->pressCancel(); }); });
    connect(m_apply, &QPushButton::clicked, this, [this] { input([&] { m_sheet->pressApply(); }); });
    setWindowTitle(toQt(sheet.caption()));
    // A small first size, used until a page arrives. refreshOwnButtons keeps it as the least size
    // of the page area.
    layoutFor(QSize(100, 50));
  }

  void detach() { m_sheet = nullptr; }
  PropertySheet* sheet() const { return m_sheet; }
  QWidget* pageArea() const { return m_area; }
  QTabBar* tabs() const { return m_tabs; }
  // The owner's button with the id while the standard ones are hidden, else the standard one (0:
  // Apply).
  QPushButton* button(int id) const {
    // While the owner's buttons are in force, an id that is not among them falls through to a
    // standard button. That one is hidden then, so callers have to test isVisibleTo before they
    // press what they get. Ids other than OK and Cancel give Apply.
    if (m_sheet && !m_sheet->standardButtonsShown())
      if (auto it = m_own.find(id); it != m_own.end())
        return it->second;
    return id == kIdOk ? m_ok : id == kIdCancel ? m_cancel : m_apply;
  }

  // A page was made: the area grows to hold the largest page.
  void pageAdded(QWidget* page) {
    // Width and height grow separately: a page of 200 by 150 followed by one of 180 by 170 makes
    // an area of 200 by 170. The area never shrinks, so the buttons do not move when the user
    // changes pages.
    m_pageSize = m_pageSize.expandedTo(page->size());
    layoutFor(m_pageSize);
  }

  void refresh() {
    if (!m_sheet)
      return;
    m_refreshing = true;
    {
      QSignalBlocker block(m_tabs);
      // The tab follows the model's active page, so when the model refuses a change, the tab the
      // user clicked goes back here.
      m_tabs->setCurrentIndex(m_sheet->activePage());
    }
    // Page windows are recognised by the property svPage, which dialogCreated sets to the address
    // of the model's page. A page the model has not made yet is null and is passed over.
    for (int i = 0; i < m_sheet->pageCount(); ++i)
      if (Dialog* page = m_sheet->page(i))
        for (QObject* child : m_area->children())
          if (auto* w = qobject_cast<QWidget*>(child); w && w->property("svPage").toULongLong() == uintptr_t(page))
            w->setVisible(i == m_sheet->activePage());
    m_apply->setEnabled(m_sheet->applyEnabled());
    refreshOwnButtons();
    m_refreshing = false;
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    // As with a dialog, the window stays until the model ends the sheet; closing it by its frame
    // counts as Cancel.
    event->ignore();
    if (m_sheet)
      m_sheet->pressCancel();
  }

 private:
  // The owner's buttons, made on first sight; with the standard buttons hidden they stand where
  // those stood, right-aligned in the order added.
  void refreshOwnButtons() {
    const bool standard = m_sheet->standardButtonsShown();
    m_ok->setVisible(standard);
    m_cancel->setVisible(standard);
    m_apply->setVisible(standard && !(m_sheet->flags() & psh::kNoApplyNow));
    for (const PropertySheet::Button& b : m_sheet->buttons()) {
      // For an id not seen before, the map makes a null entry, and through the reference the new
      // button is stored in it. Buttons are made once and then updated, so their connections stay
      // single.
      QPushButton*& w = m_own[b.id];
      if (!w) {
        w = new QPushButton(this);
        const int id = b.id;
        connect(w, &QPushButton::clicked, this, [this, id] { input([&] { m_sheet->pressButton(id); }); });
        w->setContextMenuPolicy(Qt::CustomContextMenu);
        // w is a reference into the map, but the capture copies the pointer, so the handler does
        // not depend on the map entry.
        connect(w, &QWidget::customContextMenuRequested, this, [this, id, w](QPoint at) {
          const QPoint global = w->mapToGlobal(at);
          input([&] { m_sheet->contextMenuButton(id, gdi::Point{global.x(), global.y()}); });
        });
        m_order.push_back(id);
      }
      w->setText(buttonText(displayText(b.text, 0)));
      w->setEnabled(b.enabled);
      w->setVisible(b.visible);
    }
    // Laid out again on each refresh, as a new button in m_order shifts the others to the left.
    layoutFor(m_pageSize.expandedTo(QSize(100, 50)));
  }

  void layoutFor(QSize page) {
    m_tabs->setGeometry(kMargin, kMargin, page.width(), kTabHeight);
    m_area->setGeometry(kMargin, kMargin + kTabHeight, page.width(), page.height());
    const int buttonsTop = kMargin + kTabHeight + page.height() + kMargin;
    const int right = kMargin + page.width();
    // The standard buttons stand from the right with gaps of 6. For a page 300 wide, right is 307,
    // which puts Apply at 232, Cancel at 151 and OK at 70. Without Apply its place stays empty.
    m_apply->setGeometry(right - kButtonWidth, buttonsTop, kButtonWidth, kButtonHeight);
    m_cancel->setGeometry(right - 2 * kButtonWidth - 6, buttonsTop, kButtonWidth, kButtonHeight);
    m_ok->setGeometry(right - 3 * kButtonWidth - 12, buttonsTop, kButtonWidth, kButtonHeight);
    // The last of the owner's buttons ends at the right edge. Two buttons with right at 207 start
    // at 207 - 2 * 81 + 6 = 51; the second stands at 132 and ends at 207. A hidden button keeps
    // its place in the row.
    int x = right - static_cast<int>(m_order.size()) * (kButtonWidth + 6) + 6;
    for (int id : m_order) {
      m_own[id]->setGeometry(x, buttonsTop, kButtonWidth, kButtonHeight);
      x += kButtonWidth + 6;
    }
    // The window is fitted round the page area: a page of 300 by 200 puts the buttons at 7 + 24 +
    // 200 + 7 = 238 and gives a window of 314 by 268.
    setFixedSize(page.width() + 2 * kMargin, buttonsTop + kButtonHeight + kMargin);
  }
  template <class F>
  void input(F&& give) {
    if (m_sheet && !m_refreshing)
      give();
  }

  PropertySheet* m_sheet;
  QTabBar* m_tabs;
  QWidget* m_area;
  QPushButton *m_ok, *m_cancel, *m_apply;
  std::map<int, QPushButton*> m_own;  // the owner's buttons by id
  // The ids in the order the buttons were first seen. The map sorts by id, so it cannot give the
  // order along the bottom of the window.
  std::vector<int> m_order;
  QSize m_pageSize{0, 0};
  bool m_refreshing = false;
};

// The model's messages of this thread that are waiting, run as a modal loop runs them (a quit
// request is left for the thread's own loop).
void pumpModelMessages() {
  plat::MSG m;
  // The first peek leaves the message in the queue, so a quit is seen without being taken.
  // Messages behind it wait until the thread's own loop has removed it.
  while (plat::PeekMessage(&m, 0, 0, 0, plat::kPmNoRemove) && m.message != wm::kQuit &&
         plat::PeekMessage(&m, 0, 0, 0, plat::kPmRemove))
    (void)plat::DispatchMessage(&m);
}

class QtFrontEnd final : public FrontEnd {
 public:
  QtFrontEnd() {
    // If the program already has an application object, that one is used and m_app stays null, so
    // it is not destroyed from here.
    if (!QApplication::instance()) {
      // A display that cannot be reached must not end the program: without a platform of its
      // own choice, Qt falls back to the offscreen one, which shows nothing and has no user.
      static int argc = 1;
      // QApplication keeps referring to argc and argv for as long as it lives and may change them,
      // so they are static and writable.
      static char name[] = "sorvana", option[] = "-platform", platforms[] = "xcb;wayland;offscreen";
      static char* argv[] = {name, option, platforms, nullptr};
      // The list of platforms takes effect through argc: 3 makes the option and its value visible
      // to Qt. With QT_QPA_PLATFORM set, argc stays 1 and the environment decides.
      if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        argc = 3;
      m_app = std::make_unique<QApplication>(argc, argv);
      // Dialogs come and go during a program's run, and closing the last one must not make Qt ask
      // the application to quit.
      QApplication::setQuitOnLastWindowClosed(false);
    }
  }

  // Widgets live in the thread of the application object: dialogs of other threads stay
  // headless.
  static bool inGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

  void dialogCreated(Dialog& dialog) override {
    if (!inGuiThread())
      return;
    // A dialog owned by a sheet's window is one of its pages. This is decided first, so that a
    // page goes into the page area and no host is looked for.
    SheetWindow* sheet = sheetOf(dialog.owner());
    // A child dialog lies inside the dialog its parent is, or lies in; so does a dialog owned by
    // a child window of a shown dialog (a pane a program puts into another's window), where the
    // child window stands.
    QPoint at;
    HWND hostHwnd = 0;
    DialogWindow* host = sheet              ? nullptr
                         : dialog.isChild() ? hostOf(dialog.hwnd(), &at, &hostHwnd)
                                            : hostOf(dialog.owner(), &at, &hostHwnd);
    auto* window = new DialogWindow(dialog, sheet ? sheet->pageArea() : host);
    // Entered before the window is shown, because showing it and running events can lead to calls
    // that look the window up.
    m_windows[&dialog] = window;
    // A child dialog follows its frame from now on, since placeInside remembers the host. A dialog
    // that is merely owned by a child window is placed once, at the point hostOf found.
    if (host && dialog.isChild()) {
      window->placeInside(hostHwnd);
      window->show();
    } else if (host) {
      window->move(at);
      window->show();
    } else if (sheet) {
      // The property has to be set before the sheet is refreshed, which finds the page by it.
      // pageAdded then reads the window's size, which the constructor has already set.
      window->setProperty("svPage", QVariant::fromValue<qulonglong>(uintptr_t(&dialog)));
      window->move(0, 0);
      sheet->pageAdded(window);
      sheet->refresh();
    } else {
      window->show();
    }
    adoptChildren(dialog);
    // Lets the window appear at once, although the caller may not run an event loop soon. Handlers
    // can run in here, so the model may be entered again before this returns.
    QApplication::processEvents();
  }

  // Child dialogs made before the dialog they lie in (a dialog's own kInit makes them) move
  // inside its window now.
  void adoptChildren(Dialog& dialog) {
    DialogWindow* window = windowOf(dialog);
    for (auto& [child, inner] : m_windows) {
      // Only child dialogs whose window still stands on its own are candidates; the dialog itself
      // is left out.
      if (!child->isChild() || inner->parentWidget() != nullptr || inner == window)
        continue;
      QPoint at;
      HWND hostHwnd = 0;
      if (hostOf(child->hwnd(), &at, &hostHwnd) != window)
        continue;
      // Changing the parent hides a widget in Qt, so it has to be shown again after it is placed.
      inner->setParent(window);
      inner->placeInside(hostHwnd);
      inner->show();
    }
  }

  void sheetCreated(PropertySheet& sheet) override {
    if (!inGuiThread())
      return;
    auto* window = new SheetWindow(sheet);
    m_sheets[&sheet] = window;
    window->show();
    QApplication::processEvents();
  }

  void sheetDestroyed(PropertySheet& sheet) override {
    if (!inGuiThread())
      return;
    auto it = m_sheets.find(&sheet);
    if (it == m_sheets.end())
      return;
    SheetWindow* window = it->second;
    // The entry goes first, so that nothing run by the hiding or by the events below finds the
    // window again. Deleting waits until Qt is back in its loop, as the sheet may be ending from
    // the click handler of one of its own buttons.
    m_sheets.erase(it);
    window->detach();
    window->hide();
    window->deleteLater();
    QApplication::processEvents();
  }

  void refresh(PropertySheet& sheet) override {
    if (!inGuiThread())
      return;
    if (SheetWindow* window = sheetWindowOf(sheet))
      window->refresh();
  }

  bool runModal(PropertySheet& sheet) override {
    if (!inGuiThread())
      return false;
    // False tells the model that nobody here will end the sheet: the offscreen platform has no
    // user, and a sheet without a window cannot be answered.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || !sheetWindowOf(sheet))
      return false;
    // The window is looked up on every turn, because an event or a message handled in the loop may
    // destroy the sheet's window.
    while (!sheet.ended() && sheetWindowOf(sheet)) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 100);
      pumpModelMessages();
    }
    return true;
  }

  SheetWindow* sheetWindowOf(const PropertySheet& sheet) const {
    auto it = m_sheets.find(&sheet);
    return it == m_sheets.end() ? nullptr : it->second;
  }

  void dialogDestroyed(Dialog& dialog) override {
    if (!inGuiThread())
      return;
    auto it = m_windows.find(&dialog);
    if (it == m_windows.end())
      return;
    DialogWindow* window = it->second;
    m_windows.erase(it);
    // Windows of child dialogs inside it go with it: they reach the model no more.
    for (auto inner = m_windows.begin(); inner != m_windows.end();) {
      // isAncestorOf reaches through all levels, so dialogs nested deeper are detached too. Their
      // own dialogDestroyed, if it comes later, finds no entry and returns.
      if (window->isAncestorOf(inner->second)) {
        inner->second->detach();
        inner = m_windows.erase(inner);
      } else {
        ++inner;
      }
    }
    window->detach();
    window->hide();
    window->deleteLater();  // it may be in one of its own signal handlers
    QApplication::processEvents();
  }

  void refresh(Dialog& dialog) override {
    if (!inGuiThread())
      return;
    if (DialogWindow* window = windowOf(dialog))
      window->refresh();
  }

  bool runModal(Dialog& dialog) override {
    if (!inGuiThread())
      return false;
    // The offscreen platform has no user to wait for.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") || !windowOf(dialog))
      return false;
    // Qt's events and the model's messages take turns, so the program's own messages are still
    // handled while the dialog is modal. A window that vanishes ends the loop as ended() does.
    while (!dialog.ended() && windowOf(dialog)) {
      QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 100);
      pumpModelMessages();
    }
    return true;
  }

  // Painted windows: qt_painted.cpp.
  void paintedWindowShown(HWND hwnd, const gdi::Bitmap& surface, bool visible) override {
    qt::paintedWindowShown(hwnd, surface, visible);
  }
  void surfacePainted(HWND hwnd, const gdi::Bitmap& surface, const gdi::Rect& rect) override {
    qt::surfacePainted(hwnd, surface, rect);
  }
  void surfaceScrolled(HWND hwnd, const gdi::Rect& dest, int dx, int dy) override {
    qt::surfaceScrolled(hwnd, dest, dx, dy);
  }
  void paintedWindowChanged(HWND hwnd) override { qt::paintedWindowChanged(hwnd); }
  // Popup menus, the tray, message boxes and the common dialogs: qt_menus.cpp, qt_tray.cpp,
  // qt_message_box.cpp, qt_dialogs.cpp.
  std::optional<int> trackPopupMenu(const Menu& menu, uint32_t flags, gdi::Point at, HWND) override {
    // From another thread the answer is nothing, the same as on a display without a user, and no
    // widget is touched. The tray, menu bar, message box and common dialog calls below keep to
    // this too.
    return inGuiThread() ? showPopupMenu(menu, flags, at) : std::nullopt;
  }
  void menuBarChanged(HWND hwnd) override {
    if (inGuiThread())
      showMenuBar(hwnd);
  }
  void trayChanged() override {
    if (inGuiThread())
      showTray();
  }
  std::optional<int> messageBox(HWND, const std::string& text, const std::string& caption, uint32_t style) override {
    return inGuiThread() ? showMessageBox(text, caption, style) : std::nullopt;
  }
  std::optional<CommonAnswer> commonDialog(const CommonRequest& request) override {
    return inGuiThread() ? showCommonDialog(request) : std::nullopt;
  }

  DialogWindow* windowOf(const Dialog& dialog) const {
    auto it = m_windows.find(&dialog);
    return it == m_windows.end() ? nullptr : it->second;
  }

 private:
  // The window of the shown dialog that a child window lies in, and where it lies there.
  DialogWindow* hostOf(HWND owner, QPoint* at, HWND* hostHwnd) const {
    // A window without a parent lies in no dialog, so it has no host. The outputs are written only
    // when a host is found; on a null result the caller's values stand.
    if (owner == 0 || plat::ui::parentOf(owner) == 0)
      return nullptr;
    const std::optional<gdi::Rect> place = plat::ui::windowRect(owner);
    // Goes up from the parent and stops at the nearest dialog. If that dialog has no window here,
    // the search ends without trying dialogs further out.
    for (HWND h = plat::ui::parentOf(owner); h != 0; h = plat::ui::parentOf(h)) {
      if (const Dialog* d = Dialog::fromHandle(h)) {
        DialogWindow* window = windowOf(*d);
        if (!window)
          return nullptr;
        const std::optional<gdi::Rect> hostPlace = plat::ui::windowRect(h);
        // Screen coordinates less the host's corner: a pane at (250, 140) in a dialog at (200,
        // 100) lies at (50, 40).
        if (place)
          *at = QPoint(place->left - (hostPlace ? hostPlace->left : 0), place->top - (hostPlace ? hostPlace->top : 0));
        *hostHwnd = h;
        return window;
      }
    }
    return nullptr;
  }

  SheetWindow* sheetOf(HWND hwnd) const {
    // 0 is excluded, so that a dialog without an owner is never matched with a sheet that has no
    // window handle.
    for (const auto& [sheet, window] : m_sheets)
      if (hwnd != 0 && sheet->hwnd() == hwnd)
        return window;
    return nullptr;
  }

  std::unique_ptr<QApplication> m_app;
  // Keyed by the address of the model's dialog. An entry must go when its dialog does, because a
  // later dialog at the same address would be given the old window.
  std::map<const Dialog*, DialogWindow*> m_windows;
  std::map<const PropertySheet*, SheetWindow*> m_sheets;
};

QtFrontEnd* instance() {
  // Made once, in the first calling thread, and kept to the end of the process: windows of
  // dialogs that outlive their callers still need it.
  static QtFrontEnd* frontEnd = new QtFrontEnd;
  return frontEnd;
}

DialogWindow* windowOf(const Dialog& dialog) { return instance()->windowOf(dialog); }

}  // namespace

QWidget* dialogWindow(const Dialog& dialog) { return windowOf(dialog); }

namespace {
SheetWindow* sheetWindowOf(const PropertySheet& sheet) { return instance()->sheetWindowOf(sheet); }

// Undoes what refreshWidget did to the text: doubled "&" become single and line feeds become CR
// LF, so the result can be compared with the model's text. Widgets without a text of their own,
// such as lists and tab bars, give an empty string.
std::string widgetText(QWidget* w) {
  QString text;
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    text = b->text().replace(QLatin1String("&&"), QLatin1String("&"));
  else if (auto* label = qobject_cast<QLabel*>(w))
    text = label->text();
  else if (auto* edit = qobject_cast<QLineEdit*>(w))
    text = edit->text();
  else if (auto* lines = qobject_cast<QPlainTextEdit*>(w))
    text = lines->toPlainText().replace(QLatin1String("\n"), QLatin1String("\r\n"));
  else if (auto* group = qobject_cast<QGroupBox*>(w))
    text = group->title().replace(QLatin1String("&&"), QLatin1String("&"));
  else if (auto* box = qobject_cast<QComboBox*>(w))
    text = box->currentText();
  else if (auto* picker = qobject_cast<QDateTimeEdit*>(w))
    text = picker->text();
  return fromQt(text);
}

}  // namespace

FrontEnd* frontEnd() { return instance(); }

std::vector<ShownControl> shownControls(const Dialog& dialog) {
  std::vector<ShownControl> out;
  DialogWindow* window = windowOf(dialog);
  if (!window)
    return out;
  for (const Control& c : dialog.controls()) {
    QWidget* w = window->widget(c.id);
    if (!w)
      continue;
    // The right and bottom edges are worked out from the size, because QRect::right() is one less
    // than the edge: a widget at 10 that is 50 wide has right() 59, where the model's rectangle
    // has 60.
    const QRect g = w->geometry();
    out.push_back({c.id,
                   gdi::Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()},
                   widgetText(w),
                   w->isVisibleTo(window),
                   w->isEnabled(),
                   {},
                   {},
                   {}});
    if (auto* tree = qobject_cast<QTreeWidget*>(w); tree && c.kind == ControlKind::kListView)
      for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        if (tree->topLevelItem(row)->isSelected())
          out.back().selectedRows.push_back(row);
        if (!tree->topLevelItem(row)->icon(0).isNull())
          out.back().rowsWithImage.push_back(row);
        // Rows without a box add nothing to rowBoxes, so an empty vector means that the list shows
        // no boxes.
        if (tree->topLevelItem(row)->data(0, Qt::CheckStateRole).isValid())
          out.back().rowBoxes.push_back(tree->topLevelItem(row)->checkState(0) == Qt::Checked);
      }
  }
  return out;
}

bool userClick(const Dialog& dialog, int id) {
  DialogWindow* window = windowOf(dialog);
  auto* b = window ? qobject_cast<QAbstractButton*>(window->widget(id)) : nullptr;
  // isVisibleTo asks whether the button would show if the window did, so this also works while the
  // window itself is not on the screen.
  if (!b || !b->isEnabled() || !b->isVisibleTo(window))
    return false;
  b->click();
  return true;
}

bool userType(const Dialog& dialog, int id, const std::string& text) {
  DialogWindow* window = windowOf(dialog);
  auto* e = window ? qobject_cast<QLineEdit*>(window->widget(id)) : nullptr;
  if (!e || !e->isEnabled() || e->isReadOnly())
    return false;
  // insert replaces the selected text, so selecting all of it first makes this a replacement; an
  // empty text clears the field.
  e->selectAll();
  e->insert(toQt(text));  // as typed: textEdited follows
  return true;
}

bool userSelect(const Dialog& dialog, int id, int index) {
  DialogWindow* window = windowOf(dialog);
  QWidget* w = window ? window->widget(id) : nullptr;
  if (!w || !w->isEnabled())
    return false;
  if (auto* box = qobject_cast<QComboBox*>(w)) {
    if (index < 0 || index >= box->count())
      return false;
    box->setCurrentIndex(index);
    // setCurrentIndex alone would change the display without telling the model. The list, tree and
    // tab branches need no such step, as the signals they are connected to fire on the change
    // itself, though not for an item that is already current.
    emit box->activated(index);
    return true;
  }
  if (auto* list = qobject_cast<QListWidget*>(w)) {
    if (index < 0 || index >= list->count())
      return false;
    list->setCurrentRow(index);
    return true;
  }
  if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
    // The index counts top-level items, so nested nodes of a tree cannot be picked this way.
    if (index < 0 || index >= tree->topLevelItemCount())
      return false;
    tree->setCurrentItem(tree->topLevelItem(index));
    return true;
  }
  if (auto* tabs = qobject_cast<QTabBar*>(w)) {
    if (index < 0 || index >= tabs->count())
      return false;
    tabs->setCurrentIndex(index);
    return true;
  }
  return false;
}

bool userRightClick(const Dialog& dialog, int id, int row) {
  DialogWindow* window = windowOf(dialog);
  if (!window)
    return false;
  if (id == 0) {
    const QPoint at(window->width() / 2, window->height() / 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, window->mapToGlobal(at));
    QApplication::sendEvent(window, &event);
    return true;
  }
  QWidget* w = window->widget(id);
  if (!w || !w->isVisibleTo(window))
    return false;
  QPoint at(w->width() / 2, w->height() / 2);
  if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
    // Only a row past the end is refused; a negative one means the empty space near the lower left
    // corner. The point is in the viewport's coordinates, which rightClick expects for a tree. For
    // other widgets the row has no effect.
    if (row >= tree->topLevelItemCount())
      return false;
    at = row >= 0 ? tree->visualItemRect(tree->topLevelItem(row)).center()
                  : QPoint(2, tree->viewport()->height() - 2);  // below the rows
  }
  if (!w->isEnabled()) {  // the display gives the click to the dialog
    const QPoint inWindow = w->mapTo(window, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, inWindow, window->mapToGlobal(inWindow));
    QApplication::sendEvent(window, &event);
    return true;
  }
  window->rightClick(id, w, at);
  return true;
}

bool userClickRowCheckBox(const Dialog& dialog, int id, int row) {
  DialogWindow* window = windowOf(dialog);
  auto* tree = window ? qobject_cast<QTreeWidget*>(window->widget(id)) : nullptr;
  if (!tree || !tree->isEnabled() || !tree->isVisibleTo(window) || row < 0 || row >= tree->topLevelItemCount() ||
      !tree->topLevelItem(row)->data(0, Qt::CheckStateRole).isValid())
    return false;
  const QPointF at = checkBoxRect(tree, row).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, tree->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // Sent to the viewport, where a real click would arrive, so it runs through eventFilter and its
  // test of the box. The release follows, so that the pair is complete as with a real mouse.
  QApplication::sendEvent(tree->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, tree->viewport()->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(tree->viewport(), &release);
  return true;
}

bool userPressSpace(const Dialog& dialog, int id) {
  DialogWindow* window = windowOf(dialog);
  QWidget* w = window ? window->widget(id) : nullptr;
  if (!w || !w->isEnabled() || !w->isVisibleTo(window))
    return false;
  // The press passes through eventFilter and so gives the model a keyDown. The release belongs to
  // it because a Qt button acts on Space when the key comes up.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(w, &release);
  return true;
}

std::optional<gdi::Rect> shownInside(const Dialog& dialog, const Dialog& host) {
  DialogWindow* window = windowOf(dialog);
  DialogWindow* outer = windowOf(host);
  // Nothing is returned for a dialog in a window of its own, since isAncestorOf does not reach
  // across windows.
  if (!window || !outer || !outer->isAncestorOf(window))
    return std::nullopt;
  const QPoint at = window->mapTo(outer, QPoint(0, 0));
  return gdi::Rect{at.x(), at.y(), at.x() + window->width(), at.y() + window->height()};
}

bool userHover(const Dialog& dialog, int id) {
  DialogWindow* window = windowOf(dialog);
  QWidget* w = window ? window->widget(id) : nullptr;
  if (!w || !w->isVisibleTo(window))
    return false;
  const QPointF at(w->width() / 2, w->height() / 2);
  // Sent to the widget itself, so that it takes the way of a real move through eventFilter and
  // moved(). A second hover over the same point gives the model no further message, although the
  // result is true again.
  QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(w, &move);
  return true;
}

bool userRightClickSheetButton(const PropertySheet& sheet, int id) {
  SheetWindow* window = sheetWindowOf(sheet);
  QPushButton* b = window ? window->button(id) : nullptr;
  if (!b || !b->isVisibleTo(window))
    return false;
  emit b->customContextMenuRequested(QPoint(b->width() / 2, b->height() / 2));
  return true;
}

bool userPickDateTime(const Dialog& dialog, int id, const DateTime& value) {
  DialogWindow* window = windowOf(dialog);
  auto* picker = window ? qobject_cast<QDateTimeEdit*>(window->widget(id)) : nullptr;
  if (!picker || !picker->isEnabled())
    return false;
  const QDateTime wanted(QDate(value.year, value.month, value.day), QTime(value.hour, value.minute, value.second),
                         Qt::UTC);
  // Checked beforehand, because the picker would not take such a value as it stands. A time
  // picker's range is a single day, so the value must carry the date the model has now.
  if (wanted < picker->minimumDateTime() || wanted > picker->maximumDateTime())
    return false;
  picker->setDateTime(wanted);  // as the user steps it: dateTimeChanged follows
  return true;
}

std::optional<gdi::Rect> userDropDown(const Dialog& dialog, int id) {
  DialogWindow* window = windowOf(dialog);
  auto* box = window ? qobject_cast<QComboBox*>(window->widget(id)) : nullptr;
  if (!box || !box->isEnabled() || !box->isVisibleTo(window))
    return std::nullopt;
  box->showPopup();
  // The list drops down in a window of its own, which is reached through the view inside it.
  QWidget* popup = box->view() ? box->view()->window() : nullptr;
  QElapsedTimer timer;
  timer.start();
  // Runs events until the list is exposed, for at most 10 seconds. The turn after the loop handles
  // what is still pending before the place is read.
  while (popup && !(popup->windowHandle() && popup->windowHandle()->isExposed()) && timer.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  QApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!popup || !popup->isVisible())
    return std::nullopt;
  // Taken through screen coordinates, as the list is not inside the dialog's window; the result
  // may reach beyond the client area. The list is left open.
  const QPoint at = window->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0)));
  return gdi::Rect{at.x(), at.y(), at.x() + popup->width(), at.y() + popup->height()};
}

std::optional<ShownSheet> shownSheet(const PropertySheet& sheet) {
  SheetWindow* window = sheetWindowOf(sheet);
  if (!window)
    return std::nullopt;
  ShownSheet out;
  out.caption = fromQt(window->windowTitle());
  for (int i = 0; i < window->tabs()->count(); ++i)
    out.tabs.push_back(fromQt(window->tabs()->tabText(i).replace(QLatin1String("&&"), QLatin1String("&"))));
  out.currentTab = window->tabs()->currentIndex();
  out.visiblePage = -1;
  // The page is found from the windows and not from activePage(), so the result tells what is
  // really shown.
  for (int i = 0; i < sheet.pageCount(); ++i)
    if (Dialog* page = const_cast<PropertySheet&>(sheet).page(i))
      if (DialogWindow* w = windowOf(*page); w && w->parentWidget() == window->pageArea() && w->isVisibleTo(window))
        out.visiblePage = i;
  out.applyEnabled = window->button(0)->isEnabled();
  return out;
}

std::vector<std::string> shownSheetButtons(const PropertySheet& sheet) {
  SheetWindow* window = sheetWindowOf(sheet);
  std::vector<std::string> out;
  if (!window)
    return out;
  std::vector<QPushButton*> shown;
  // Only direct children count. Buttons on the pages lie deeper, inside the page area, and are not
  // listed.
  for (QObject* child : window->children())
    if (auto* b = qobject_cast<QPushButton*>(child); b && b->isVisibleTo(window))
      shown.push_back(b);
  // Children come in the order they were made, which is not their order on the screen, so they are
  // sorted by position.
  std::sort(shown.begin(), shown.end(), [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
  for (QPushButton* b : shown)
    out.push_back(fromQt(b->text().replace(QLatin1String("&&"), QLatin1String("&"))));
  return out;
}

bool userSelectPage(const PropertySheet& sheet, int index) {
  SheetWindow* window = sheetWindowOf(sheet);
  if (!window || index < 0 || index >= window->tabs()->count())
    return false;
  // The change of tab sends currentChanged, which asks the model to select the page.
  window->tabs()->setCurrentIndex(index);
  window->refresh();  // a refused change puts the tab back
  return true;
}

bool userPressSheetButton(const PropertySheet& sheet, int id) {
  SheetWindow* window = sheetWindowOf(sheet);
  QPushButton* b = window ? window->button(id) : nullptr;
  if (!b || !b->isEnabled() || !b->isVisibleTo(window))
    return false;
  b->click();
  return true;
}

namespace {

// waitExposed: qt_menus.cpp's, shared through qt_common.h.
bool grab(QWidget* window, const std::filesystem::path& png) {
  // A widget has a window handle only when it has a native window. A child dialog drawn inside its
  // host's window normally has none and gives false; the host can be grabbed instead.
  if (!window || !window->windowHandle())
    return false;
  QScreen* screen = window->windowHandle()->screen();
  if (!screen)
    return false;
  // The screen's pixels where the window lies, as the display shows them.
  const QPixmap shot = screen->grabWindow(window->winId());
  if (shot.isNull())
    return false;
  return shot.save(QString::fromStdString(png.string()), "PNG");
}

}  // namespace

// A child dialog shows once the window it lies in does.
bool waitShown(const Dialog& dialog) {
  DialogWindow* window = windowOf(dialog);
  // window() gives the outermost widget, since exposure is known for top-level windows and a child
  // dialog has no window of its own to wait for.
  return waitExposed(window ? window->window() : nullptr);
}
bool waitShown(const PropertySheet& sheet) { return waitExposed(sheetWindowOf(sheet)); }
bool grabWindow(const Dialog& dialog, const std::filesystem::path& png) { return grab(windowOf(dialog), png); }
bool grabWindow(const PropertySheet& sheet, const std::filesystem::path& png) {
  return grab(sheetWindowOf(sheet), png);
}

bool writePng(const gdi::Bitmap& bitmap, const std::filesystem::path& png) {
  if (!bitmap.valid())
    return false;
  return toImage(bitmap).save(QString::fromStdString(png.string()), "PNG");
}

}  // namespace plat::ui::qt

extern "C" plat::ui::FrontEnd* sv_ui_front_end() {
  // An exception must not leave a function with C linkage that was looked up by name, so a failed
  // start is reported as null.
  try {
    return plat::ui::qt::frontEnd();
  } catch (...) {
    return nullptr;
  }
}
