// The desktop manager's folder view in the machine's shell browser, on a machine laid out by
// `svmachine layout` against the database server: the received faxes in Details and as
// thumbnails, and the view's commands by their ids (open in the viewer, rename, delete), with
// a rename and a delete that fail leaving the item and the database as they were.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop_shell_fixture.h"
#include "fax_database.h"
#include "helpers.h"
#include "new_faxes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/imaging.h"
#include "plat/module_testing.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "registration.h"
#include "shell_browser.h"
#include "svfaxmsg.h"
#include "svhub4.h"
#include "svpages.h"
#include "svtest/child_process.h"

namespace {

using namespace desktoptest;
namespace ui = plat::ui;
namespace fs = std::filesystem;

constexpr int kListView = 2000, kThumbnails = 2001, kNameEdit = 1012, kNameExtension = 1042;
enum Command : uint32_t {
  kOpen = 1322,
  kDelete = 1332,
  kRename = 1333,
  kLargeIcon = 1339,
  kDetails = 1341,
  kSelectAll = 1343
};

class DesktopView : public DesktopShell {
 protected:
  void TearDown() override {
    for (pid_t pid : viewers())
      kill(pid, SIGTERM);  // the viewers the Open command started
    DesktopShell::TearDown();
  }
  // A received fax as the reception stores it: its page-job file (one white fax page) and its
  // record, unread.
  uint32_t addFax(const std::string& name, uint32_t pages) {
    EXPECT_TRUE(svhub4::InitSVDB());
    const uint32_t folder = svhub4::GetSystemFolderId(26);
    char path[600];
    EXPECT_GT(svhub4::GetSorvanaFolderPath(path, sizeof path), 0);
    const std::string file = std::string(path) + "\\Received Faxes\\" + name;
    const fs::path host = machine().pathFromWindows(file);
    fs::create_directories(host.parent_path());
    plat::imaging::Bitmap page;
    EXPECT_EQ(page.create(1728, 2200, 1), plat::imaging::kSuccess);
    page.fillWhite();
    plat::imaging::SaveOptions options;
    EXPECT_EQ(plat::imaging::savePage(host.string(), page, plat::imaging::kFormatTif, 1, 0, plat::imaging::kSaveNewFile,
                                      options),
              plat::imaging::kSuccess);
    std::vector<uint8_t> r = dbtest::objectRecord(513, name, file);
    plat::storeLe32(r, 414, 1);
    plat::storeLe32(r, 674, pages);
    plat::storeLe16(r, 1218, 1);
    uint32_t id = 0;
    EXPECT_EQ(svhub4::dbApi().SVDBCreateObject(513, folder, &id, r.data()), 0u);
    svhub4::ShutdownDB();
    return id;
  }
  std::vector<std::string> storedNames() {
    std::vector<std::string> out;
    ns::IShellFolder* top = root();
    for (auto& [name, list] : children(top, ns::SHCONTF_FOLDERS))
      if (name.rfind("Received Faxes", 0) == 0)
        for (auto& [doc, item] : children(bind(top, list), ns::SHCONTF_NONFOLDERS))
          out.push_back(doc);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<pid_t> viewers() {
    std::vector<pid_t> out;
    const std::string program = (machine().programDir() / "picdesk.exe").string();
    std::error_code ec;
    for (const auto& p : fs::directory_iterator("/proc", ec)) {
      std::ifstream in(p.path() / "cmdline");
      std::string line;
      if (std::getline(in, line, '\0') && line.find("picdesk") != std::string::npos &&
          line.find(machine().root().string()) != std::string::npos)
        out.push_back(static_cast<pid_t>(std::stoi(p.path().filename().string())));
    }
    return out;
  }
  static void pump() {
    plat::MSG msg;
    while (plat::PeekMessage(&msg, 0, 0, 0, plat::kPmRemove))
      (void)plat::DispatchMessage(&msg);
  }
};

// The view's pane: the model dialog below the view window that holds the list and thumbnails.
ui::Dialog* paneOf(ns::IShellView* view) {
  plat::HWND window = 0;
  if (!view || view->GetWindow(&window) != com::S_OK)
    return nullptr;
  ui::Dialog* pane = nullptr;
  ui::enumChildWindows(window, [&](plat::HWND child) {
    pane = ui::Dialog::fromHandle(child);
    return pane == nullptr;
  });
  return pane;
}

// svmachine with the arguments after the first, its output into the file named first.
SV_CHILD(view_machine) { return svtest::execWithOutputInto(std::string(SORVANA_BIN_DIR) + "/svmachine", args); }

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ns::IOleCommandTarget* commandsOf(ns::IShellView* view) {
  ns::IOleCommandTarget* target = nullptr;
  EXPECT_EQ(view->QueryInterface(ns::IID_IOleCommandTarget, reinterpret_cast<void**>(&target)), com::S_OK);
  return target;
}

std::string receivedFolderName(shellbrowser::Browser& browser) {
  for (const ui::TreeItem& item : browser.window().control(shellbrowser::kIdTree)->tree)
    if (item.text.rfind("Received Faxes", 0) == 0)
      return "My Sorvana\\" + item.text;
  return {};
}

TEST_F(DesktopView, ReceivedFaxesInDetailsAndThumbnailsOpenRenameAndDeleteByCommand) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  const uint32_t first = addFax("Fax00001.PGJ", 1);
  const uint32_t second = addFax("Fax00002.PGJ", 2);
  (void)desktopFolder();  // COM for the test's thread, ended by the fixture
  {
    auto browser = shellbrowser::Browser::open();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(browser->browseTo("My Sorvana")) << browser->window().text(shellbrowser::kIdStatus);
    const std::string folder = receivedFolderName(*browser);
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(browser->browseTo(folder)) << browser->window().text(shellbrowser::kIdStatus);
    ns::IShellView* view = browser->view();
    ui::Dialog* pane = paneOf(view);
    ASSERT_NE(pane, nullptr);
    plat::HWND viewWindow = 0;
    ASSERT_EQ(view->GetWindow(&viewWindow), com::S_OK);
    EXPECT_EQ(plat::GetClassName(viewWindow), "SVHUB4NSClass");

    // A folder without a stored view mode opens as thumbnails (Large Icon).
    EXPECT_TRUE(pane->control(kThumbnails)->visible);
    EXPECT_FALSE(pane->control(kListView)->visible);
    EXPECT_EQ(browser->window().text(shellbrowser::kIdStatus), "2 object(s)");
    ns::IOleCommandTarget* commands = commandsOf(view);
    ASSERT_NE(commands, nullptr);
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, kDetails, 0, nullptr, nullptr), com::S_OK);

    // Details: the fax folder's columns, both faxes, the count in the status bar.
    const ui::Control* list = pane->control(kListView);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> titles;
    for (const ui::ListColumn& c : list->columns)
      titles.push_back(c.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Status", "Name", "Connection TEL", "Pages", "Duration", "Size",
                                                "Date & Time"}));
    ASSERT_EQ(list->rows.size(), 2u);
    EXPECT_EQ(list->rows[0].size(), 7u);
    EXPECT_EQ(browser->window().text(shellbrowser::kIdStatus), "2 object(s)");
    // Both are unread: the folder's name carries the count.
    EXPECT_NE(folder.find("(2)"), std::string::npos) << folder;

    EXPECT_EQ(commands->Exec(nullptr, ns::OLECMDID_REFRESH, 0, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(commands->Exec(nullptr, 5, 0, nullptr, nullptr), ns::OLECMDERR_E_NOTSUPPORTED);
    const plat::com::GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(commands->Exec(&other, kOpen, 0, nullptr, nullptr), ns::OLECMDERR_E_UNKNOWNGROUP);
    EXPECT_EQ(plat::SendMessage(viewWindow, SVHUB4_VERB_MSG, reinterpret_cast<plat::WPARAM>("print"), 0),
              static_cast<plat::LRESULT>(com::E_FAIL));

    // Help opens the folder's help file of the program folder in a viewer; a second request
    // brings the same viewer up.
    std::ofstream(machine().programDir() / "Svfolder.chm") << "help";
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, 1319, 0, nullptr, nullptr), com::S_OK);
    const plat::HWND help = plat::FindWindow("HH Parent", "Svfolder");
    EXPECT_NE(help, 0u);
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, 1319, 0, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(plat::FindWindow("HH Parent", nullptr), help);
    EXPECT_EQ(plat::FindWindowEx(0, help, "HH Parent", nullptr), 0u);
    EXPECT_TRUE(plat::DestroyWindow(help));

    // Thumbnails: each fax gets its 120-pixel cache bitmap; back to Details.
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, kLargeIcon, 0, nullptr, nullptr), com::S_OK);
    EXPECT_TRUE(pane->control(kThumbnails)->visible);
    EXPECT_FALSE(pane->control(kListView)->visible);
    ASSERT_NE(pane->control(kThumbnails)->picture, nullptr);
    char temp[300];
    ASSERT_GT(svhub4::GetTempFolder(temp, sizeof temp), 0);
    for (uint32_t id : {first, second}) {
      char hex[9];
      const fs::path cache =
          machine().pathFromWindows(std::string(temp) + "\\" + svhub4::FormatObjectId(id, hex) + ".bmp");
      const plat::Result<std::vector<uint8_t>> bytes = plat::files::readAll(cache);
      ASSERT_TRUE(bytes.ok()) << cache;
      const plat::Result<plat::gdi::Bitmap> thumbnail = plat::gdi::Bitmap::fromBmpFile(*bytes);
      ASSERT_TRUE(thumbnail.ok());
      EXPECT_EQ(std::max(thumbnail->width(), thumbnail->height()), 120);
    }
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, kDetails, 0, nullptr, nullptr), com::S_OK);
    EXPECT_TRUE(pane->control(kListView)->visible);

    // Open: the viewer starts on the first fax, which counts as read from then on.
    ASSERT_TRUE(pane->select(kListView, 0));
    EXPECT_EQ(browser->window().text(shellbrowser::kIdStatus).rfind("1 object(s) selected", 0), 0u);
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, kOpen, 0, nullptr, nullptr), com::S_OK);
    const auto boxes = [] {
      std::string out;
      for (const plat::MessageBoxRecord& r : plat::messageBoxLog())
        out += r.caption + ": " + r.text + "\n";
      return out;
    };
    EXPECT_TRUE(eventually([&] { return !viewers().empty(); }, 60000)) << boxes();
    ASSERT_TRUE(svhub4::InitSVDB());
    EXPECT_EQ(svhub4::GetUnreadFaxCount(nullptr), 1u);
    svhub4::ShutdownDB();

    // A rename to a name the folder has fails: the user cancels and nothing changes.
    ASSERT_TRUE(pane->select(kListView, 0));
    std::string shown, extension;
    ui::scriptDialog("Rename", [&](ui::Dialog& d) {
      shown = d.text(kNameEdit);
      extension = d.text(kNameExtension);
      (void)d.setText(kNameEdit, "Fax00002");  // the fax keeps its extension beside the box
      (void)d.click(ui::kIdOk);
    });
    plat::scriptMessageBoxAnswers({plat::idc::kCancel});
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, kRename, 0, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Fax00001.PGJ", "Fax00002.PGJ"}));
    EXPECT_EQ(pane->control(kListView)->rows.size(), 2u);
    EXPECT_EQ(shown, "Fax00001");
    EXPECT_EQ(extension, ".PGJ");
    // A rename to a free name is stored.
    ui::scriptDialog("Rename", [](ui::Dialog& d) {
      (void)d.setText(kNameEdit, "From Head Office");
      (void)d.click(ui::kIdOk);
    });
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, kRename, 0, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(storedNames(), (std::vector<std::string>{"Fax00002.PGJ", "From Head Office.PGJ"}));

    // A delete that the database refuses (another client holds the record open and shares
    // nothing) leaves the item in the view and the record in the database.
    const auto rowOf = [&](const char* pages) {
      const auto& rows = pane->control(kListView)->rows;
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i][3] == pages)
          return static_cast<int>(i);
      return -1;
    };
    ASSERT_GE(rowOf("2"), 0);
    ASSERT_TRUE(pane->select(kListView, rowOf("2")));
    ASSERT_TRUE(svhub4::InitSVDB());
    uint32_t held = 0;
    ASSERT_EQ(svhub4::dbApi().SVDBOpenObject(second, &held, 3, 0), 0u);
    plat::scriptMessageBoxAnswers({plat::idc::kOk, plat::idc::kOk});
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, kDelete, 0, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(pane->control(kListView)->rows.size(), 2u);
    EXPECT_EQ(storedNames().size(), 2u);
    (void)svhub4::dbApi().SVDBCloseObject(held);
    svhub4::ShutdownDB();
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, kSelectAll, 0, nullptr, nullptr), com::S_OK);
    // Delete: confirmed, the item leaves the view and the database.
    plat::scriptMessageBoxAnswers({plat::idc::kOk});
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, kDelete, 0, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(pane->control(kListView)->rows.size(), 0u);
    EXPECT_EQ(storedNames().size(), 0u);
    commands->Release();
    browser->close();
  }
}

TEST_F(DesktopView, AFaxTheDeviceReceivesWhileTheViewIsOpenAppearsOnceWithTheNewFaxCount) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  // The run registers the device on LPT1 as its installation does (the fixture's stand-in goes).
  ASSERT_EQ(plat::RegDeleteKey(plat::HKEY_LOCAL_MACHINE, (kBase + "\\Devices\\T1").c_str()), 0u);
  const std::string output = (machine().root() / "run.out").string();
  auto run = svtest::ChildProcess::start("view_machine", {output, "run", "--for", "600"});
  ASSERT_TRUE(eventually(
      [&] { return readAll(output).find("svmachine: started the logon program svfaxroute") != std::string::npos; },
      180000))
      << readAll(output);
  ASSERT_TRUE(eventually([] { return plat::FindWindow("T1FaxEventWndClass", "T1FaxEvent") != 0; }, 120000));
  // One fax page as the ring command sends it.
  const std::string fax = (machine().root() / "incoming.PGJ").string();
  ASSERT_EQ(CreateIMJob(fax.c_str()), 0u);
  uint32_t e = 0;
  HIMJOB job = OpenIMJob(fax.c_str(), nullptr, 0, &e);
  ASSERT_NE(job, nullptr);
  std::vector<uint8_t> rows(216 * 100, 0xF0);
  const IMPAGEFORMAT form{IMKIND_ROWS, 0, 1728, 100, 1, 0, 0};
  ASSERT_EQ(OpenIMPage(job, 1), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, rows.data(), static_cast<uint32_t>(rows.size()), &form), 0u);
  ASSERT_EQ(WriteIMPage(job, 1, nullptr, 0, nullptr), 0u);
  CloseIMPage(job, 1);
  CloseIMJob(job);

  (void)desktopFolder();
  {
    auto browser = shellbrowser::Browser::open();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(browser->browseTo("My Sorvana"));
    const std::string folder = receivedFolderName(*browser);
    ASSERT_TRUE(browser->browseTo(folder)) << browser->window().text(shellbrowser::kIdStatus);
    EXPECT_EQ(folder.find('('), std::string::npos) << folder;  // nothing unread yet
    ns::IOleCommandTarget* commands = commandsOf(browser->view());
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, kDetails, 0, nullptr, nullptr), com::S_OK);
    commands->Release();
    ASSERT_EQ(paneOf(browser->view())->control(kListView)->rows.size(), 0u);

    auto ring = svtest::ChildProcess::spawn({"/bin/sh", "-c",
                                             "env -u SORVANA_USER " + std::string(SORVANA_BIN_DIR) +
                                                 "/svmachine device ring LPT1 0301234567 " + fax + " >>" +
                                                 (machine().root() / "ring.out").string() + " 2>&1"});
    ASSERT_EQ(ring.wait(120000), 0);
    // The database's notice reaches the view; the received faxes folder is shown again under its
    // new name, with the fax in it.
    const auto rowsShown = [&] {
      pump();
      ui::Dialog* pane = paneOf(browser->view());
      return pane ? pane->control(kListView)->rows.size() + (pane->control(kThumbnails)->visible ? 100 : 0) : 0;
    };
    ASSERT_TRUE(eventually([&] { return rowsShown() == 1; }, 180000))
        << rowsShown() << "\n"
        << readAll(output) << readAll(machine().root() / "ring.out");
    EXPECT_NE(browser->window().text(shellbrowser::kIdAddress).find("(1)"), std::string::npos)
        << browser->window().text(shellbrowser::kIdAddress);
    // Once: later notices of the same change add nothing.
    for (int i = 0; i < 20; ++i) {
      plat::Clock::instance().sleep(100);
      EXPECT_EQ(rowsShown(), 1u);
    }
    browser->close();
  }
  // The run ends its logon programs with the session: this thread's windows answer meanwhile.
  kill(run.pid(), SIGINT);
  EXPECT_TRUE(eventually(
      [&] {
        pump();
        return !run.running();
      },
      120000));
  EXPECT_EQ(run.wait(1000), 0) << readAll(output);
}

TEST_F(DesktopView, OutboxJobsAreStoppedResentAndDeletedByCommand) {
  ASSERT_EQ(regsvr32("svhub4.dll"), 0);
  ASSERT_TRUE(svhub4::InitSVDB());
  const uint32_t outbox = svhub4::GetSystemFolderId(25);
  svfax::FaxJobRecord scheduled, stopped;
  scheduled.name = "Head Office";
  scheduled.state = 6;
  stopped.name = "Branch";
  stopped.state = 3;
  const plat::Result<uint32_t> scheduledId = svfax::createObject(outbox, scheduled);
  const plat::Result<uint32_t> stoppedId = svfax::createObject(outbox, stopped);
  ASSERT_TRUE(scheduledId.ok() && stoppedId.ok());
  svhub4::ShutdownDB();
  // The redirector's end of the request stream; senders find the redirector by its program,
  // which this test stands in for.
  ASSERT_TRUE(plat::registerProgramDouble("svfaxroute.EXE", {"/bin/sleep", "600"}));
  ASSERT_EQ(FxDsDoSetup(), 1);
  IPC_OBJ* redirector = FxDsEstablish(FXDS_SERVER, FXDS_ROUTE_MAILSLOT);
  ASSERT_NE(redirector, nullptr);

  (void)desktopFolder();
  {
    auto browser = shellbrowser::Browser::open();
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(browser->browseTo("My Sorvana\\Outbox")) << browser->window().text(shellbrowser::kIdStatus);
    ui::Dialog* pane = paneOf(browser->view());
    ASSERT_NE(pane, nullptr);
    // The outbox shows Details, sorted by status: the stopped job after the other.
    EXPECT_TRUE(pane->control(kListView)->visible);
    const auto& rows = pane->control(kListView)->rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], "Stopped");
    EXPECT_EQ(rows[0][1], "Head Office");
    ns::IOleCommandTarget* commands = commandsOf(browser->view());
    const auto requiredAction = [](uint32_t id) {
      EXPECT_TRUE(svhub4::InitSVDB());
      const plat::Result<svfax::FaxJobRecord> job = svfax::readJob(id);
      svhub4::ShutdownDB();
      return job.ok() ? job->requiredAction : 0xFFFFFFFFu;
    };
    // Stop: the scheduled job's required action becomes 5.
    ASSERT_TRUE(pane->select(kListView, 0));
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, 1330, 0, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(requiredAction(*scheduledId), 5u);
    EXPECT_EQ(requiredAction(*stoppedId), 0u);
    // Resend: the stopped job goes to the redirector as a resend request with its id.
    ASSERT_TRUE(pane->select(kListView, 1));
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, 1331, 0, nullptr, nullptr), com::S_OK);
    ASSERT_TRUE(eventually([&] { return FxIsDataToBeRead(redirector) > 0; }, 10000));
    ASSERT_EQ(FxDsRead(redirector), 1);
    ASSERT_GE(redirector->dwDataSize, 20u);
    EXPECT_EQ(plat::loadLe32(redirector->lpData + 8), 4u);  // resend
    EXPECT_EQ(plat::loadLe32(redirector->lpData + 16), *stoppedId);
    // Delete in the outbox asks the fax services to delete the job (required action 6).
    plat::scriptMessageBoxAnswers({plat::idc::kOk});
    ASSERT_EQ(commands->Exec(&kSvhub4Clsid, kDelete, 0, nullptr, nullptr), com::S_OK);
    EXPECT_EQ(requiredAction(*stoppedId), 6u);
    commands->Release();
    browser->close();
  }
  FxDsShut(redirector);
  (void)FxDsDoCleanup();  // the view's own load of the library may still count a use
  plat::resetModuleSeams();
}

}  // namespace
