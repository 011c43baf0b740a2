// The viewer window's service commands sent by id: Print Setup storing the thread's settings,
// Print and Print Thumbnails reaching a PDF printer (and nothing with DisablePrint), Properties,
// the photo editors (the quoted path; nothing with "/noedit") and the association sheet; Save As
// to a new file (its description goes with it, it opens after the current image).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame_fixture.h"
#include "plat/files.h"
#include "plat/registry.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "svtest/wait.h"
#include "viewer/descriptions.h"
#include "viewer/file_associations.h"
#include "viewer/image_properties.h"
#include "viewer/photo_editors.h"
#include "viewer/print_setup_dialog.h"
#include "viewer/viewer_commands.h"
#include "viewer/viewer_frame.h"
#include "viewer/viewer_process.h"

namespace {

using namespace viewer;
namespace fs = std::filesystem;
namespace gdi = plat::gdi;
namespace ui = plat::ui;

// Each test drives a real viewer window over a two-picture folder. It queues scripted answers for
// the dialogs a command will open, sends the command by id, then checks what came out: spooled
// PDFs, recorded editor launches, options or the sequence. The answers must be queued before the
// command, since dialogs run modally inside it. Options are changed through the frame between
// commands, so the order of steps within a test matters.
class ServiceCommandsTest : public viewer_test::FrameFixture {
 protected:
  void SetUp() override {
    FrameFixture::SetUp();
    // The model is cleared before prepareFrame, which registers the resources and sets the screen
    // size in that same model.
    ui::resetModel();
    plat::resetMessageBoxes();
    prepareFrame(1280, 1024);
    gdi::PrinterInfo p;
    p.name = "Office";
    p.dpiX = p.dpiY = 100;
    ASSERT_TRUE(gdi::addPrinter(p).ok());
    const fs::path folder = machine().pathFromWindows("C:\\my photos");
    // The names hold spaces on purpose, so the quoting of editor parameters and of description
    // lines is exercised.
    m_first = writePicture(folder / "a barn.png", 120, 80, 0xCC2020);
    writePicture(folder / "b field.png", 80, 120, 0x20CC20);
    m_frame = std::make_unique<Viewer>(*m_plugins, m_options);
    ASSERT_TRUE(m_frame->Create());
    const std::vector<std::string> names{m_first};
    ASSERT_TRUE(m_frame->ViewerOpenFiles(names, 0, Placement::Replace, 0));
    // The image may still be loading after the open returns, so messages are pumped until its page
    // is ready; the commands below need a finished picture.
    ASSERT_TRUE(svtest::eventually([&] {
      pump();
      return m_frame->CurrentImage() && m_frame->CurrentImage()->IsPageReady(-1);
    }));
  }
  // The editor table outlives the test, and its launcher captures a local vector by reference, so
  // it is dropped before the frame goes.
  void TearDown() override {
    EditorTable::instance().SetLauncher(nullptr);
    FrameFixture::TearDown();
  }
  std::string m_first;
};

TEST_F(ServiceCommandsTest, PrintSetupPrintAndThumbnails) {
  ui::scriptDialog("Print setup", [](ui::Dialog& d) {
    d.type(print_ctl::kLeftEdit, "0.5");
    d.click(ui::kIdOk);
  });
  command(cmd::kPrintSetup);
  EXPECT_FLOAT_EQ(m_frame->options().PrintSetup.leftMargin, 0.5f);

  // Print without the setup dialog: one sheet.
  m_frame->options().ShowPrintSetup = 0;
  ui::scriptCommonDialog(ui::CommonDialog::kPrint, {true, "", "Office", 0, 0, 1});
  command(cmd::kPrint);
  // spooled() accumulates over the test: 1 after this print, 2 after the thumbnails, 4 after the
  // Shift print, and still 4 once printing is disabled.
  ASSERT_EQ(spooled().size(), 1u);
  // Print Thumbnails with the setup dialog: both pictures of the folder on the sheet shown.
  m_frame->options().ShowPrintSetup = 1;
  ui::scriptCommonDialog(ui::CommonDialog::kPrint, {true, "", "Office", 0, 0, 1});
  ui::scriptDialog("Print setup", [&](ui::Dialog& d) {
    // For thumbnails the size mode is fixed: the control is disabled and shows choice 3, which
    // must not be written back to the stored setup.
    EXPECT_FALSE(d.control(print_ctl::kSizeMode)->enabled);
    EXPECT_EQ(d.control(print_ctl::kSizeMode)->selection, 3);
    ui::Dialog* dialog = &d;
    // Pages are counted while the dialog is open, so the script keeps giving it time until the
    // paginating notice is hidden and the total reads "of 1".
    EXPECT_TRUE(svtest::eventually([&] {
      (void)dialog->waitForClose(20);
      return !dialog->control(print_ctl::kPaginating)->visible && dialog->text(print_ctl::kPageCount) == "of 1";
    }));
    d.click(ui::kIdOk);
  });
  command(cmd::kPrintThumbnails);
  EXPECT_EQ(spooled().size(), 2u);
  EXPECT_EQ(m_frame->options().PrintSetup.sizeMode, size_mode::kFitToPage);  // the stored mode stays

  // Print with Shift held prints the contact sheet first, then the image.
  m_frame->options().ShowPrintSetup = 0;
  // Two answers are queued because the one command runs two print jobs, each asking through its
  // own Print dialog.
  ui::scriptCommonDialog(ui::CommonDialog::kPrint, {true, "", "Office", 0, 0, 1});
  ui::scriptCommonDialog(ui::CommonDialog::kPrint, {true, "", "Office", 0, 0, 1});
  (void)ui::keyInput(plat::wm::kKeyDown, 0x10);
  command(cmd::kPrint);
  (void)ui::keyInput(plat::wm::kKeyUp, 0x10);
  pump();
  EXPECT_EQ(spooled().size(), 4u);

  // Nothing prints while printing is disabled.
  m_frame->options().DisablePrint = 1;
  command(cmd::kPrint);
  command(cmd::kPrintThumbnails);
  EXPECT_EQ(spooled().size(), 4u);
  // The disabled commands are refused silently, without a message box.
  EXPECT_TRUE(plat::messageBoxLog().empty());
}

// A printed caption carries the file's line of its folder's description file.
TEST_F(ServiceCommandsTest, ThePrintedCaptionCarriesTheFilesDescription) {
  // The name is quoted because it contains a space. The file is written after the image was
  // opened, so the caption depends on the description being read later than that.
  std::ofstream(fs::path(m_first).parent_path() / "descript.ion", std::ios::binary) << "\"a barn.png\" A red barn\r\n";
  m_frame->options().ShowPrintSetup = 0;
  m_frame->options().PrintSetup.captionDescription = 1;
  ui::scriptCommonDialog(ui::CommonDialog::kPrint, {true, "", "Office", 0, 0, 1});
  command(cmd::kPrint);
  ASSERT_EQ(spooled().size(), 1u);
  const fs::path text = machine().tempDir() / "caption.txt";
  // Needs the pdftotext tool on the path; the test fails if it is missing or reports an error.
  ASSERT_EQ(std::system(("pdftotext '" + spooled()[0].string() + "' '" + text.string() + "'").c_str()), 0);
  std::ifstream in(text, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string shown((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(shown.find("A red barn"), std::string::npos) << shown;
}

TEST_F(ServiceCommandsTest, PropertiesEditorsAndAssociations) {
  std::string shownPath;
  ui::scriptSheet("Properties", [&](ui::PropertySheet& s) {
    shownPath = s.page(0)->text(props_ctl::kPath);
    EXPECT_EQ(s.page(0)->text(props_ctl::kWidth), "120");
    s.pressOk();
  });
  command(cmd::kProperties);
  EXPECT_EQ(shownPath, "C:\\my photos\\a barn.png");  // the entry's full path

  (void)plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, kEditorsKey);
  // The stored editors' key was deleted first, so the table loads without them and the entry added
  // below gets the first editor command.
  EditorTable& editors = EditorTable::instance();
  editors.LoadEditors(kPicdeskResources);
  PhotoEditor* e = editors.NewEntry();
  e->name = "Draw", e->path = "C:\\Tools\\draw.exe";
  ASSERT_TRUE(editors.AddEditor(e));
  std::vector<std::string> started;
  // Records the program and its parameters instead of starting anything.
  editors.SetLauncher([&](plat::HWND, const std::string&, const std::string& file, const std::string& parameters,
                          const std::string&, int) { started.push_back(file + " " + parameters); });
  command(cmd::kEdit);
  command(kEditorCommandFirst);
  command(kEditorCommandFirst + 1);  // no such editor
  // Edit and the first editor command both start the same editor, and the id past the end starts
  // none, hence two equal entries.
  EXPECT_EQ(started, (std::vector<std::string>{"C:\\Tools\\draw.exe \"" + m_first + "\"",
                                               "C:\\Tools\\draw.exe \"" + m_first + "\""}));
  m_frame->options().NoEdit = 1;
  command(cmd::kEdit);
  EXPECT_EQ(started.size(), 2u);

  bool editorsShown = false, typesShown = false;
  ui::scriptDialog("Configure Photo Editors", [&](ui::Dialog& d) {
    editorsShown = d.control(editor_ctl::kList)->rows.size() == 1;
    d.click(ui::kIdCancel);
  });
  command(cmd::kConfigureEditors);
  ui::scriptSheet(kAssocSheetCaption, [&](ui::PropertySheet& s) {
    typesShown = s.page(0) && !s.page(0)->control(assoc_ctl::kList)->rows.empty();
    s.pressCancel();
  });
  command(cmd::kAssociations);
  EXPECT_TRUE(editorsShown);
  EXPECT_TRUE(typesShown);
}

TEST_F(ServiceCommandsTest, SaveAsToANewFileOpensItAfterTheCurrentOne) {
  // The description is written before saving, so that Save As has one to carry to the copy in
  // another folder.
  ASSERT_TRUE(WriteDescription("C:\\my photos\\a barn.png", "The red barn", true, false));
  ASSERT_TRUE(plat::files::createDirectories(machine().pathFromWindows("C:\\copies")));
  ui::scriptCommonDialog(ui::CommonDialog::kSave, {true, "C:\\copies\\barn.png"});
  const size_t before = m_frame->sequence().count();
  command(cmd::kSaveAs);
  EXPECT_TRUE(plat::messageBoxLog().empty());
  EXPECT_TRUE(fs::exists(machine().pathFromWindows("C:\\copies\\barn.png")));
  EXPECT_EQ(m_frame->options().OpenFolder, "C:\\copies");
  EXPECT_EQ(ReadDescription("C:\\copies\\barn.png", false), "The red barn");
  ASSERT_EQ(m_frame->sequence().count(), before + 1);
  const SequenceEntry* current = m_frame->sequence().entry(m_frame->sequence().current());
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->name, "barn.png");

  // With file operations off, nothing is asked.
  m_frame->options().DisableFileOps = 1;
  command(cmd::kSaveAs);
  // The one logged dialog is from the first save; the second command opened none.
  EXPECT_EQ(ui::commonDialogLog().size(), 1u);
}

}  // namespace
