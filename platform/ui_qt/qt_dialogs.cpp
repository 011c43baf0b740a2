// The common dialogs of the model on the display: open and save as Qt's file dialog with the
// caller's extension (the template's dialog) below its own controls and every step of the user
// given to the model's file dialog, whose hook may refuse OK; browse for folder; print and print
// setup over the machine's printers; page setup; Qt's colour and font dialogs.
#include <QApplication>
#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>
#include <filesystem>

#include "plat/gdi.h"
#include "plat/machine.h"
#include "plat/ui_qt.h"
#include "qt_common.h"

namespace fs = std::filesystem;

namespace plat::ui::qt {

namespace {

// A Windows path of the model where the display finds it, and back: a file of a machine drive
// ("C:\a\b") lies in the machine's drives folder; a host path stays as it is.
QString hostPath(const std::string& windowsPath) {
  if (windowsPath.empty())
    return QString();
  // The model's machine maps the path, so the drive letter never reaches Qt. An empty path was
  // turned into a null QString above, which leaves the caller free to skip it.
  return QString::fromStdString(Machine::current().pathFromWindows(windowsPath).string());
}

std::string windowsPath(const QString& host) {
  const fs::path path = fs::path(host.toStdString()).lexically_normal();
  // Both sides are normalised first, because lexically_relative compares the paths part by part as
  // text and never looks at the disk.
  const fs::path drives = Machine::current().drivesDir().lexically_normal();
  const fs::path relative = path.lexically_relative(drives);
  // A path outside the drives folder has no relative form or begins with "..", and a first folder
  // longer than one character is no drive letter. These keep their host form.
  if (relative.empty() || *relative.begin() == ".." || relative.begin()->string().size() != 1)
    return path.string();
  // With drives in /m/drives, the file /m/drives/c/a/b gives the relative path c/a/b: its first
  // part becomes "C:", and each later part adds a backslash and its name, ending as C:\a\b.
  std::string out = std::string(1, static_cast<char>(std::toupper(relative.begin()->string()[0]))) + ":";
  for (auto part = std::next(relative.begin()); part != relative.end(); ++part) {
    out += '\\';
    out += part->string();
  }
  // A drive alone is two characters, "C:", which Windows reads as the current folder of that
  // drive, so the root gets its backslash: "C:\".
  return out.size() == 2 ? out + "\\" : out;
}

// "Images|*.bmp;*.tif|All|*.*|" (or NUL-separated) as Qt's filters: "Images (*.bmp *.tif)".
QStringList filtersOf(const std::string& filter) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : filter) {
    // Both separators end a part, so an empty part between two of them still counts and keeps
    // descriptions and patterns in step.
    if (c == '|' || c == '\0') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  // Text after the last separator is a part too, so a filter without the closing "|" keeps its
  // last pattern.
  if (!part.empty())
    parts.push_back(part);
  QStringList out;
  // Parts go in pairs, description then patterns. The sample above gives four parts and two
  // filters. A last part without a partner, such as the empty one from a double NUL ending, is
  // dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = toQt(parts[i + 1]);
    // Qt separates the patterns inside the brackets by spaces, the model by semicolons.
    patterns.replace(';', ' ');
    // A description that shows its patterns already ("Bitmap (*.bmp)") is taken as it is.
    const QString description = toQt(parts[i]);
    out << (description.endsWith("(" + patterns + ")") ? description : description + " (" + patterns + ")");
  }
  return out;
}

gdi::COLORREF fromQColor(const QColor& c) {
  return gdi::rgb(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()), static_cast<uint8_t>(c.blue()));
}

// Qt's file dialog giving each step of its user to the model's file dialog.
class ModelFileDialog : public QFileDialog {
 public:
  // The model must outlive this dialog, which keeps a reference to it. The constructor first
  // copies the model's state into the widgets and connects the signals last, so that filling in
  // the folder, name and filter is not reported back as steps of the user.
  explicit ModelFileDialog(FileDialog& model) : m_model(model) {
    // The native dialog has no Qt widgets: the layout, the name field and the lists that this code
    // looks up by name exist only in Qt's own dialog.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontConfirmOverwrite);  // the caller's hook decides
    const bool save = model.kind() == CommonDialog::kSave;
    setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must take a name that does not exist yet; opening takes existing files, several when
    // the request allows it.
    setFileMode(save                       ? QFileDialog::AnyFile
                : model.request().multiple ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
    setWindowTitle(toQt(!model.request().title.empty() ? model.request().title : save ? "Save As" : "Open"));
    // Kept as a member because the position in this list is the filter index given to the model
    // when the user picks another type.
    m_filters = filtersOf(model.request().filter);
    if (!m_filters.isEmpty()) {
      setNameFilters(m_filters);
      if (model.filterIndex() >= 0 && model.filterIndex() < m_filters.size())
        selectNameFilter(m_filters[model.filterIndex()]);
    }
    // The machine's drives beside the folders, not the host's.
    setSidebarUrls({QUrl::fromLocalFile(QString::fromStdString(Machine::current().drivesDir().string()))});
    // The folder is set before the name, since Qt resolves a bare file name against the dialog's
    // current directory.
    if (!model.folder().empty())
      setDirectory(hostPath(model.folder()));
    if (!model.spec().empty())
      selectFile(toQt(model.spec()));
    // The caller's template under the dialog's own controls, as its window shows it.
    if (Dialog* extension = model.extension())
      if ((m_extension = dialogWindow(*extension))) {
        // Adding the widget to the layout gives it a new parent and makes it a plain child, so its
        // old parent and window flags are saved here for giveBackExtension.
        m_extensionParent = m_extension->parentWidget();
        m_extensionFlags = m_extension->windowFlags();
        // rowCount() is the first row below the existing ones, and the widget spans all columns.
        // No existing control moves.
        if (auto* grid = qobject_cast<QGridLayout*>(layout()))
          grid->addWidget(m_extension, grid->rowCount(), 0, 1, grid->columnCount());
        // A widget is hidden when its parent changes and needs an explicit show.
        m_extension->show();
      }
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& path) {
      if (!path.isEmpty())
        m_model.select(windowsPath(path));
    });
    // The name field is the dialog's spec as it is typed (CDM_GETSPEC reads it).
    if (QLineEdit* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      connect(name, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setSpec(fromQt(text)); });
    // The position of the chosen text in m_filters is the model's filter index. Writing the name
    // back with setText does not emit textEdited, so it does not loop back into setSpec.
    connect(this, &QFileDialog::filterSelected, this, [this](const QString& filter) {
      (void)m_model.selectFilter(static_cast<int>(m_filters.indexOf(filter)));
      // The hook may have changed the name (CDM_SETCONTROLTEXT): the name field follows.
      if (QLineEdit* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        name->setText(toQt(m_model.spec()));
    });
  }
  // This runs before QWidget's destructor, which deletes the children; the extension must no
  // longer be one of them by then.
  ~ModelFileDialog() override { giveBackExtension(); }

  FileDialog& model() const { return m_model; }
  QWidget* extension() const { return m_extension; }

  // Replaces Qt's own acceptance: the selection goes to the model first, and the window closes
  // only when pressOk agrees. Both the OK button and userAnswerCommonDialog come through here.
  void accept() override {
    const QStringList files = selectedFiles();
    if (files.isEmpty())
      return;
    // Several files are given as one folder and bare names, the folder taken from the first file:
    // C:\a\x.txt and C:\a\y.txt become "C:\a" with x.txt and y.txt.
    if (files.size() > 1) {
      std::vector<std::string> names;
      for (const QString& f : files)
        names.push_back(fs::path(f.toStdString()).filename().string());
      (void)m_model.selectMany(windowsPath(QString::fromStdString(fs::path(files[0].toStdString()).parent_path())),
                               names);
    } else {
      m_model.select(windowsPath(files[0]));
    }
    if (m_model.pressOk())  // refused by the hook: the dialog stays
      QDialog::done(QDialog::Accepted);
  }
  // Cancel, Escape and a dialog left open by a whenShown function all end here, so the model
  // learns of the cancel before the window closes.
  void reject() override {
    m_model.cancel();
    QDialog::done(QDialog::Rejected);
  }

 private:
  // The extension's window goes back to the model's front end before this dialog deletes its
  // children.
  void giveBackExtension() {
    // Null when there was no extension, when its widget has been destroyed meanwhile, or after an
    // earlier call, so a second call does nothing.
    if (!m_extension)
      return;
    m_extension->hide();
    // The flags go with the parent: setParent without them would clear the window flags that the
    // widget had before it was embedded.
    m_extension->setParent(m_extensionParent, m_extensionFlags);
    m_extension = nullptr;
  }

  FileDialog& m_model;
  QStringList m_filters;
  // The extension's widget belongs to the front end, not to this dialog; QPointer turns null if it
  // is deleted while embedded.
  QPointer<QWidget> m_extension;
  QWidget* m_extensionParent = nullptr;
  Qt::WindowFlags m_extensionFlags;
};

// The print and print setup dialogs over the machine's printers.
class PrintDialog : public QDialog {
 public:
  PrintDialog(const PrintRequest& request, bool setupOnly) {
    setWindowTitle(setupOnly ? QStringLiteral("Print Setup") : QStringLiteral("Print"));
    auto* form = new QFormLayout(this);
    printers = new QComboBox(this);
    // If the printers cannot be listed, the box stays empty and answer() returns an empty printer
    // name.
    if (auto list = gdi::enumPrinters())
      for (const auto& p : *list)
        printers->addItem(toQt(p.name));
    // The box is not editable, so this picks the entry with that text; a name that is not listed
    // leaves the current entry.
    printers->setCurrentText(toQt(gdi::defaultPrinter()));
    form->addRow(QStringLiteral("&Name:"), printers);
    if (!setupOnly) {
      // The limits may come in either order: a minimum of 9 and a maximum of 1 still give the
      // range 1 to 9.
      const int lo = std::min(request.minPage, request.maxPage), hi = std::max(request.minPage, request.maxPage);
      all = new QRadioButton(QStringLiteral("&All"), this);
      pages = new QRadioButton(QStringLiteral("Pa&ges"), this);
      all->setChecked(true);
      selection = new QRadioButton(QStringLiteral("&Selection"), this);
      selection->setEnabled(request.selection);
      from = new QSpinBox(this);
      to = new QSpinBox(this);
      // The range comes before the value, because a spin box clamps what it is given: page 150 set
      // under the default range of 0 to 99 would become 99.
      from->setRange(lo, hi);
      to->setRange(lo, hi);
      from->setValue(request.fromPage);
      to->setValue(request.toPage);
      copies = new QSpinBox(this);
      copies->setRange(1, 9999);
      form->addRow(all);
      form->addRow(selection);
      form->addRow(pages);
      form->addRow(QStringLiteral("&from:"), from);
      form->addRow(QStringLiteral("&to:"), to);
      form->addRow(QStringLiteral("Number of &copies:"), copies);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
  }
  CommonAnswer answer() const {
    CommonAnswer a{true, "", fromQt(printers->currentText())};
    // In print setup the page, selection and copies widgets are null, so each is tested first.
    // With All or Selection chosen, the page range keeps the defaults of CommonAnswer.
    if (pages && pages->isChecked()) {
      a.fromPage = from->value();
      a.toPage = to->value();
    }
    if (copies)
      a.copies = copies->value();
    a.selection = selection && selection->isChecked();
    return a;
  }
  QComboBox* printers;
  // These stay null in print setup. Here and in the functions that read or fill the dialog, a null
  // pointer is the sign that the controls are not there.
  QRadioButton *all = nullptr, *pages = nullptr, *selection = nullptr;
  QSpinBox *from = nullptr, *to = nullptr, *copies = nullptr;
};

// Page setup: the paper and its margins (inches on the display, thousandths in the model).
class PageSetupDialog : public QDialog {
 public:
  struct Paper {
    const char* name;
    gdi::Size size;
  };
  // Sizes are in thousandths of an inch, width first: 8500 by 11000 is 8.5 by 11 inches, and A4's
  // 210 mm / 25.4 is 8.268 inches, so 8268.
  static constexpr Paper kPapers[] = {{"Letter", {8500, 11000}}, {"Legal", {8500, 14000}}, {"A4", {8268, 11693}}};

  explicit PageSetupDialog(const PageSetup& initial) {
    setWindowTitle(QStringLiteral("Page Setup"));
    auto* form = new QFormLayout(this);
    paper = new QComboBox(this);
    for (const Paper& p : kPapers)
      paper->addItem(QString::fromLatin1(p.name), QSize(p.size.cx, p.size.cy));
    // The paper is found by its exact size. One that is not in the table selects nothing, and the
    // first entry, Letter, stays current.
    for (int i = 0; i < paper->count(); ++i)
      if (paper->itemData(i).toSize() == QSize(initial.paper.cx, initial.paper.cy))
        paper->setCurrentIndex(i);
    form->addRow(QStringLiteral("Si&ze:"), paper);
    // This order, left, right, top, bottom, fixes the indices of margins[] that value() and set()
    // rely on; a change here must be made in all three.
    const int values[] = {initial.margins.left, initial.margins.right, initial.margins.top, initial.margins.bottom};
    const char* labels[] = {"&Left:", "&Right:", "&Top:", "&Bottom:"};
    for (int i = 0; i < 4; ++i) {
      margins[i] = new QDoubleSpinBox(this);
      // Three decimals show a thousandth of an inch exactly. They are set before the value, since
      // the default of two would round it away.
      margins[i]->setDecimals(3);
      margins[i]->setRange(0, 100);
      margins[i]->setValue(values[i] / 1000.0);
      form->addRow(QString::fromLatin1(labels[i]), margins[i]);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
  }
  PageSetup value() const {
    PageSetup p;
    const QSize size = paper->currentData().toSize();
    p.paper = {size.width(), size.height()};
    // Rounded, not truncated, because the product of a decimal fraction can fall just below the
    // whole number: 1249.9999 must give 1250.
    auto thousandths = [&](int i) { return static_cast<int32_t>(std::lround(margins[i]->value() * 1000)); };
    // The rectangle runs left, top, right, bottom while the boxes run left, right, top, bottom,
    // hence the indices 0, 2, 1, 3.
    p.margins = {thousandths(0), thousandths(2), thousandths(1), thousandths(3)};
    return p;
  }
  // Fills the boxes as the constructor does, for an answer given by userAnswerCommonDialog; an
  // unknown paper size leaves the current choice.
  void set(const PageSetup& p) {
    for (int i = 0; i < paper->count(); ++i)
      if (paper->itemData(i).toSize() == QSize(p.paper.cx, p.paper.cy))
        paper->setCurrentIndex(i);
    const int values[] = {p.margins.left, p.margins.right, p.margins.top, p.margins.bottom};
    for (int i = 0; i < 4; ++i)
      margins[i]->setValue(values[i] / 1000.0);
  }
  QComboBox* paper;
  QDoubleSpinBox* margins[4];
};

struct OpenDialog {
  // A guarded pointer, as the dialogs are locals of showCommonDialog and this record does not own
  // them.
  QPointer<QDialog> dialog;
  CommonDialog kind = CommonDialog::kOpen;
  PrintRequest print;
};

// The single record through which the shown* and user* functions reach the dialog that run is
// showing. It is empty outside run.
OpenDialog& open() {
  static OpenDialog o;
  return o;
}

// Shows the dialog and runs it until the user (or the function of whenShown) ended it; one that
// function leaves open is cancelled. Whether it was accepted.
bool run(QDialog& dialog, CommonDialog kind, const PrintRequest& print = {}) {
  // Asked before the dialog shows, because runWhenShown takes the function off the queue.
  const bool scripted = whenShownQueued();
  // Recorded before the window appears, so that the whenShown function finds the dialog through
  // open().
  open() = OpenDialog{&dialog, kind, print};
  dialog.setModal(true);
  dialog.show();
  if (scripted) {
    (void)waitExposed(&dialog);  // not on the screen in time: the function still answers it
    runWhenShown();
    QApplication::processEvents();
    // Through the virtual reject, so a file dialog also cancels its model.
    if (dialog.isVisible())
      dialog.reject();
  }
  // Visibility is the loop's condition, not a click on OK: when a hook refuses, the file dialog
  // stays visible and the loop goes on. After a scripted run it usually ends at once.
  while (dialog.isVisible())
    QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents, 100);
  open() = OpenDialog{};
  QApplication::processEvents();
  // done() stored the result when the dialog closed, so it can still be read from the hidden
  // dialog.
  return dialog.result() == QDialog::Accepted;
}

// Either sign of the height gives the same pixel size, and 0 leaves Qt's default size. Weights
// from 700 up are bold, lighter ones are not.
QFont fontOf(const gdi::LogFont& f) {
  QFont font(QString::fromLatin1(f.faceName));
  if (f.height != 0)
    font.setPixelSize(std::abs(f.height));
  font.setBold(f.weight >= 700);
  font.setItalic(f.italic != 0);
  return font;
}

gdi::LogFont logFontOf(const QFont& font) {
  gdi::LogFont f;
  // pixelSize() is -1 for a font sized in points, which is then converted at 96 dots per inch: 12
  // points are 12 * 96 / 72 = 16 pixels.
  const int pixels =
      font.pixelSize() > 0 ? font.pixelSize() : static_cast<int>(std::lround(font.pointSizeF() * 96 / 72));
  // A negative height is the GDI form for the character height without the internal leading.
  f.height = -pixels;
  f.weight = font.bold() ? 700 : 400;
  f.italic = font.italic() ? 1 : 0;
  std::strncpy(f.faceName, font.family().toLatin1().constData(), sizeof f.faceName - 1);
  return f;
}

}  // namespace

QWidget* openCommonDialog() { return open().dialog.data(); }

std::optional<CommonAnswer> showCommonDialog(const CommonRequest& request) {
  // Without a user and without a queued function nobody could end the dialog, and run would loop
  // forever.
  if (!displayHasUser() && !whenShownQueued())
    return std::nullopt;
  switch (request.kind) {
    case CommonDialog::kOpen:
    case CommonDialog::kSave: {
      if (!request.file)
        return std::nullopt;
      ModelFileDialog dialog(*request.file);
      run(dialog, request.kind);
      // The outcome is read from the model, which has followed every step, so the result of run is
      // not needed.
      return CommonAnswer{request.file->accepted()};
    }
    case CommonDialog::kBrowseFolder: {
      QFileDialog dialog;
      dialog.setOption(QFileDialog::DontUseNativeDialog);
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setOption(QFileDialog::ShowDirsOnly);
      dialog.setWindowTitle(toQt(request.title.empty() ? "Browse for Folder" : request.title));
      dialog.setDirectory(QString::fromStdString(Machine::current().drivesDir().string()));
      // The sidebar offers the drives folder alone, in place of Qt's standard host places.
      dialog.setSidebarUrls({QUrl::fromLocalFile(dialog.directory().absolutePath())});
      if (!run(dialog, request.kind) || dialog.selectedFiles().isEmpty())
        return CommonAnswer{false};
      return CommonAnswer{true, windowsPath(dialog.selectedFiles().front())};
    }
    case CommonDialog::kPrint:
    case CommonDialog::kPrintSetup: {
      PrintDialog dialog(request.print, request.kind == CommonDialog::kPrintSetup);
      // Each dialog lives until its case returns, so its widgets can still be read after run has
      // closed it.
      if (!run(dialog, request.kind, request.print))
        return CommonAnswer{false};
      return dialog.answer();
    }
    case CommonDialog::kPageSetup: {
      PageSetupDialog dialog(request.pageSetup);
      if (!run(dialog, request.kind))
        return CommonAnswer{false};
      CommonAnswer a{true};
      a.pageSetup = dialog.value();
      return a;
    }
    case CommonDialog::kColor: {
      QColorDialog dialog(QColor(gdi::redOf(request.color), gdi::greenOf(request.color), gdi::blueOf(request.color)));
      dialog.setOption(QColorDialog::DontUseNativeDialog);
      if (!run(dialog, request.kind))
        return CommonAnswer{false};
      CommonAnswer a{true};
      a.color = fromQColor(dialog.currentColor());
      return a;
    }
    case CommonDialog::kFont: {
      // A request without a font starts from the application's font.
      QFontDialog dialog(request.font ? fontOf(*request.font) : QApplication::font());
      dialog.setOption(QFontDialog::DontUseNativeDialog);
      if (!run(dialog, request.kind))
        return CommonAnswer{false};
      CommonAnswer a{true};
      a.font = logFontOf(dialog.currentFont());
      return a;
    }
  }
  return std::nullopt;  // no other kind
}

std::optional<ShownCommonDialog> shownCommonDialog() {
  QDialog* dialog = open().dialog;
  if (!dialog || !dialog->isVisible())
    return std::nullopt;
  ShownCommonDialog out;
  out.kind = open().kind;
  out.title = fromQt(dialog->windowTitle());
  // ModelFileDialog is tested before QFileDialog, its base class; in the other order a file dialog
  // would be taken for the folder browser.
  if (auto* file = dynamic_cast<ModelFileDialog*>(dialog)) {
    out.folder = windowsPath(file->directory().absolutePath());
    if (QLineEdit* name = file->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      out.name = fromQt(name->text());
    for (const QString& f : file->nameFilters())
      out.filters.push_back(fromQt(f));
    // indexOf gives -1 when the selected filter is not in the list, the same value
    // ShownCommonDialog uses for none.
    out.filter = static_cast<int>(file->nameFilters().indexOf(file->selectedNameFilter()));
    if (QWidget* extension = file->extension()) {
      const QPoint at = extension->mapTo(file, QPoint(0, 0));
      // From a corner and a size to edges: at (10, 300) with a size of 400 by 80 the rectangle is
      // 10, 300, 410, 380.
      out.extension = gdi::Rect{at.x(), at.y(), at.x() + extension->width(), at.y() + extension->height()};
    }
  } else if (auto* folder = dynamic_cast<QFileDialog*>(dialog)) {
    out.folder = windowsPath(folder->directory().absolutePath());
  } else if (auto* print = dynamic_cast<PrintDialog*>(dialog)) {
    for (int i = 0; i < print->printers->count(); ++i)
      out.printers.push_back(fromQt(print->printers->itemText(i)));
    out.printer = fromQt(print->printers->currentText());
    // Print setup has no such boxes; its pages and copies stay 0.
    if (print->from) {
      out.fromPage = print->from->value();
      out.toPage = print->to->value();
      out.copies = print->copies->value();
    }
  } else if (auto* page = dynamic_cast<PageSetupDialog*>(dialog)) {
    out.pageSetup = page->value();
  } else if (auto* colour = dynamic_cast<QColorDialog*>(dialog)) {
    out.color = fromQColor(colour->currentColor());
  } else if (auto* font = dynamic_cast<QFontDialog*>(dialog)) {
    const gdi::LogFont f = logFontOf(font->currentFont());
    out.fontFace = f.faceName;
    // logFontOf gives a negative height, so -16 is shown as 16 pixels.
    out.fontHeight = -f.height;
  }
  return out;
}

bool userSelectFile(const std::string& path) {
  auto* file = dynamic_cast<ModelFileDialog*>(open().dialog.data());
  auto* files = file ? file->findChild<QFileSystemModel*>() : nullptr;
  auto* list = file ? file->findChild<QListView*>(QStringLiteral("listView")) : nullptr;
  if (!files || !list || !file->isVisible())
    return false;
  // The folder's entries come in the background: wait (bounded) until the file is listed.
  const QString host = hostPath(path);
  QElapsedTimer timer;
  timer.start();
  QModelIndex index = files->index(host);
  // The model may know the file before the list has laid out its row, so both are awaited, for at
  // most ten seconds. The index is fetched anew after each round of events, as changes in the
  // model can make an old one invalid.
  while ((!index.isValid() || !list->visualRect(index).isValid()) && timer.elapsed() < 10000) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    index = files->index(host);
  }
  if (!index.isValid())
    return false;
  list->setCurrentIndex(index);  // as a click on it: the selection and the name field follow
  QApplication::processEvents();
  return true;
}

bool userAnswerCommonDialog(const CommonAnswer& answer) {
  QDialog* dialog = open().dialog;
  if (!dialog || !dialog->isVisible())
    return false;
  // A cancel needs none of the answer's other values.
  if (!answer.ok) {
    dialog->reject();
    QApplication::processEvents();
    return true;
  }
  if (auto* file = dynamic_cast<QFileDialog*>(dialog)) {
    // The list of paths wins over the single path, which serves when the list is empty.
    const std::vector<std::string> paths = !answer.paths.empty() ? answer.paths : std::vector<std::string>{answer.path};
    const fs::path first = Machine::current().pathFromWindows(paths.front());
    QString typed;
    if (dynamic_cast<ModelFileDialog*>(dialog)) {
      file->setDirectory(QString::fromStdString(first.parent_path().string()));
      for (const std::string& p : paths) {
        const QString name = QString::fromStdString(Machine::current().pathFromWindows(p).filename().string());
        // One name is typed bare; several are each quoted and separated by a space, the form Qt's
        // name field splits again: "a.txt" "b.txt". All are looked up in the folder of the first
        // path.
        typed += paths.size() > 1 ? (typed.isEmpty() ? "\"" : " \"") + name + "\"" : name;
      }
    } else {
      file->setDirectory(QString::fromStdString(first.parent_path().string()));
      typed = QString::fromStdString(first.string());
    }
    QLineEdit* name = file->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name) {
      name->setText(typed);  // as typed: the dialog's selection follows
      // setText does not emit textEdited, so it is sent by hand; the constructor's connection then
      // passes the name to the model as its spec.
      emit name->textEdited(typed);
    }
    // Then the type, as a user picks it in the list of filters (the hook may change the name).
    auto* types = file->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    // An index outside the list, such as -1, leaves the type as it is.
    if (dynamic_cast<ModelFileDialog*>(dialog) && types && answer.filterIndex >= 0 &&
        answer.filterIndex < types->count()) {
      types->setCurrentIndex(answer.filterIndex);
      emit types->activated(answer.filterIndex);  // what the list sends for a user's pick
      emit types->textActivated(types->itemText(answer.filterIndex));
    }
    // The cast is needed as well because QFileDialog declares accept protected, while in QDialog
    // it is public.
    static_cast<QDialog*>(file)->accept();  // as OK; virtual: the model's dialog takes it
  } else if (auto* print = dynamic_cast<PrintDialog*>(dialog)) {
    if (!answer.printer.empty())
      print->printers->setCurrentText(toQt(answer.printer));
    if (print->from) {
      // Two zeros mean all pages; any other pair, such as 2 and 5, selects Pages and fills both
      // boxes, which clamp it to the allowed range.
      const bool range = answer.fromPage != 0 || answer.toPage != 0;
      (range ? print->pages : print->all)->setChecked(true);
      if (range) {
        print->from->setValue(answer.fromPage);
        print->to->setValue(answer.toPage);
      }
      // The box holds 1 to 9999, so an answer of 0 copies becomes 1.
      print->copies->setValue(answer.copies);
    }
    print->accept();
  } else if (auto* page = dynamic_cast<PageSetupDialog*>(dialog)) {
    page->set(answer.pageSetup);
    page->accept();
  } else if (auto* colour = dynamic_cast<QColorDialog*>(dialog)) {
    colour->setCurrentColor(QColor(gdi::redOf(answer.color), gdi::greenOf(answer.color), gdi::blueOf(answer.color)));
    colour->accept();
  } else if (auto* font = dynamic_cast<QFontDialog*>(dialog)) {
    font->setCurrentFont(fontOf(answer.font));
    font->accept();
  }
  QApplication::processEvents();
  // True says that the input was given, not that the dialog closed: a hook may have refused OK,
  // and the file dialog is then still open.
  return true;
}

}  // namespace plat::ui::qt
