// The shell's change notifications between processes, ShellExecute through HKCR verbs and DDE,
// file operations with the recycle folder, and the browse-for-folder call.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plat/com.h"
#include "plat/dde.h"
#include "plat/machine.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/shell.h"
#include "plat/shell_notify.h"
#include "plat/shellapi.h"
#include "plat/ui_model.h"
#include "plat/win32.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;
using namespace plat::shell;
namespace fs = std::filesystem;

// Three places have to agree on this number: the registration, the test in the listener's window
// procedure and the message that the first test posts by hand.
constexpr UINT kNotified = wm::kUser + 7;

fs::path runFile(const char* name) { return Machine::current().runDir() / name; }

std::string readText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Either process may be the first to write, so the folder is made here. The temporary stream
// closes at the end of the statement, which puts the line on disk before the caller goes on.
void append(const char* name, const std::string& line) {
  fs::create_directories(Machine::current().runDir());
  std::ofstream(runFile(name), std::ios::app) << line << "\n";
}

// Gives "-" for a null list, "?" for one that cannot be measured, parsed or turned into a path,
// and the path otherwise, so a bad list shows up as text in the listener's file instead of ending
// the child.
std::string pathOfList(const uint8_t* pidl) {
  if (!pidl)
    return "-";
  // The pointer carries no length, so the list is measured first; fromBytes needs that size to
  // build its span.
  auto size = itemIdListSize(pidl);
  auto list = size ? ItemIdList::fromBytes({pidl, *size}) : Result<ItemIdList>(Error{err::kInvalidData});
  return list ? pathOf(*list).value_or("?") : "?";
}

// The child: a window registered for creations and association changes in C:\Data (not below),
// writing each event it gets to the file "notified".
SV_CHILD(notify_listener) {
  WndClass wc{0,
              [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                if (m == kNotified) {
                  uint8_t** lists = nullptr;
                  int32_t event = 0;
                  // With this kind of delivery the message holds no lists itself: wParam is a
                  // handle and lParam the id of the sending process, and the lock turns the pair
                  // into the two lists and the event.
                  const uintptr_t lock = SHChangeNotification_Lock(w, static_cast<uint32_t>(l), &lists, &event);
                  // There is nothing to unlock on this path. The forged message with handle 999
                  // ends here and leaves the line "bad".
                  if (!lock) {
                    append("notified", "bad");
                    return 0;
                  }
                  // Has to come before the unlock, because the lists belong to the locked block. A
                  // creation of a.txt, which has no second list, gives "2 C:\Data\a.txt -".
                  append("notified", std::to_string(event) + " " + pathOfList(lists[0]) + " " + pathOfList(lists[1]));
                  SHChangeNotification_Unlock(lock);
                  return 0;
                }
                // The test ends the child through this: kClose reaches DefWindowProc, which
                // destroys the window, and the quit message then makes GetMessage return 0.
                if (m == wm::kDestroy)
                  PostQuitMessage(0);
                return DefWindowProc(h, m, w, l);
              },
              "Listener"};
  RegisterClass(wc);
  HWND window = CreateWindowEx(0, "Listener", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  auto data = ShellFolder::desktop().parseDisplayName("C:\\Data");
  if (!window || !data)
    return 2;
  // The entry below keeps a raw pointer into this vector, so it needs a name and must live until
  // the registration call has returned.
  const std::vector<uint8_t> bytes = data->bytes();
  // The 0 turns recursion off: a.txt directly in C:\Data is reported, sub\deeper.txt is not.
  SHChangeNotifyEntry entry{bytes.data(), 0};
  if (!SHChangeNotifyRegister(window, SHCNRF_ShellLevel | SHCNRF_NewDelivery, SHCNE_CREATE | SHCNE_ASSOCCHANGED,
                              kNotified, 1, &entry))
    return 3;
  // Written after the registration has succeeded, because the test takes the file's existence as
  // its signal to start sending. An earlier line would let changes go out before anyone listens.
  append("notified", "ready");
  MSG msg;
  // GetMessage gives 0 for quit and -1 for an error; comparing with > 0 ends the loop on both.
  while (GetMessage(&msg, 0, 0, 0) > 0)
    DispatchMessage(&msg);
  return 0;
}

class ShellApiTest : public svtest::MachineFixture {};

TEST_F(ShellApiTest, AChangeReachesTheWindowsRegisteredForItsPartInAnyProcess) {
  fs::create_directories(Machine::current().pathFromWindows("C:\\Data"));
  // Of the files named in this test just this one is made on disk. It is parsed into an item list
  // below, while the others are passed as path strings and a.txt is reported without existing.
  std::ofstream(Machine::current().pathFromWindows("C:\\Data\\c.txt")).put('c');
  auto child = svtest::ChildProcess::start("notify_listener");
  ASSERT_TRUE(svtest::eventually([] { return fs::exists(runFile("notified")); }));
  HWND listener = FindWindow("Listener", nullptr);
  ASSERT_NE(listener, 0u);

  SHChangeNotify(SHCNE_CREATE, SHCNF_PATHA, "C:\\Data\\a.txt", nullptr);
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATHA, "C:\\Data\\sub\\deeper.txt", nullptr);  // below the watched part
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATHA, "C:\\Other\\b.txt", nullptr);
  SHChangeNotify(SHCNE_DELETE, SHCNF_PATHA, "C:\\Data\\a.txt", nullptr);  // not an event it asked for
  auto item = ShellFolder::desktop().parseDisplayName("C:\\Data\\c.txt");
  ASSERT_TRUE(item.ok());
  // Kept in a variable because SHChangeNotify gets a bare pointer into it.
  const std::vector<uint8_t> bytes = item->bytes();
  SHChangeNotify(SHCNE_CREATE, SHCNF_IDLIST | SHCNF_FLUSH, bytes.data(), nullptr);
  // An association change names no folder, yet it has to reach a listener registered for C:\Data.
  // Both lists are null, hence the two dashes in "134217728 - -".
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  // A forged message: no block of this process under that handle.
  ASSERT_TRUE(PostMessage(listener, kNotified, 999, static_cast<LPARAM>(getpid())));
  // Posted last, so the queue hands over the posted changes and the forged message before the
  // window closes.
  ASSERT_TRUE(PostMessage(listener, wm::kClose, 0, 0));
  EXPECT_EQ(child.wait(), 0);
  // The flushed change is sent, the others posted: a sent one is taken before the posted ones
  // still waiting, so the two creations may come in either order.
  std::vector<std::string> lines;
  std::istringstream notified(readText(runFile("notified")));
  for (std::string line; std::getline(notified, line);)
    lines.push_back(line);
  // Six changes and one forged message go out; three changes are filtered, which leaves four
  // lines, and "ready" makes five. The assertion also keeps the iterators of the sort below in
  // range.
  ASSERT_EQ(lines.size(), 5u);
  // Orders indexes 1 and 2, the two creations, and leaves the other lines where they arrived, so
  // their order is still checked.
  std::sort(lines.begin() + 1, lines.begin() + 3);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"ready", "2 C:\\Data\\a.txt -", "2 C:\\Data\\c.txt -", "134217728 - -", "bad"}));

  // The registration went with its process.
  SHChangeNotify(SHCNE_CREATE, SHCNF_PATHA, "C:\\Data\\a.txt", nullptr);
  // The child ended without deregistering, so the clean-up cannot depend on that call. is_empty
  // throws when the folder is missing, so the folder itself has to remain.
  EXPECT_TRUE(fs::is_empty(Machine::current().runDir() / "shell" / "notify"));
}

TEST_F(ShellApiTest, RegistrationsAreRefusedForForeignWindowsAndBadLists) {
  WndClass wc{0, [](HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }, "Own"};
  RegisterClass(wc);
  HWND own = CreateWindowEx(0, "Own", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  // A list without items: the two zero bytes are the terminator, which stands for the desktop.
  const uint8_t desktop[2] = {0, 0};
  // An item's size word counts itself, so 2 leaves no data in the item; the last two bytes are the
  // terminator.
  const uint8_t shortItem[4] = {2, 0, 0, 0};  // an item of 2 bytes
  SHChangeNotifyEntry good{desktop, 1};
  // This refusal and the next two differ from the accepted call further down in one argument each:
  // the window, the entry count, the list. That pins the refusal to that argument.
  EXPECT_EQ(SHChangeNotifyRegister(0, 0, SHCNE_ALLEVENTS, kNotified, 1, &good), 0u);
  EXPECT_EQ(SHChangeNotifyRegister(own, 0, SHCNE_ALLEVENTS, kNotified, 0, &good), 0u);
  SHChangeNotifyEntry bad{shortItem, 0};
  EXPECT_EQ(SHChangeNotifyRegister(own, 0, SHCNE_ALLEVENTS, kNotified, 1, &bad), 0u);
  const uint32_t id = SHChangeNotifyRegister(own, 0, SHCNE_ALLEVENTS, kNotified, 1, &good);
  EXPECT_NE(id, 0u);
  EXPECT_TRUE(SHChangeNotifyDeregister(id));
  // The first call used the id up, so a second one has to report failure.
  EXPECT_FALSE(SHChangeNotifyDeregister(id));
  EXPECT_EQ(SHChangeNotification_Lock(1, static_cast<uint32_t>(getpid()), nullptr, nullptr), 0u);
  DestroyWindow(own);
}

// The child: the viewer's DDE server "picdesk" on topic "System", writing each execute to the
// file "executed" and ending after the first.
dde::HDDEDATA viewerCallback(uint32_t type, uint32_t, dde::HCONV, dde::HSZ, dde::HSZ, dde::HDDEDATA data, uintptr_t,
                             uintptr_t) {
  // A nonzero answer accepts the conversation. Service and topic are not looked at here.
  if (type == dde::XTYP_CONNECT)
    return 1;
  if (type != dde::XTYP_EXECUTE)
    return 0;
  // Asked without a buffer, DdeGetData answers the size, which sizes the string for the second
  // call.
  std::string text(dde::DdeGetData(data, nullptr, 0, 0), '\0');
  dde::DdeGetData(data, reinterpret_cast<uint8_t*>(text.data()), static_cast<uint32_t>(text.size()), 0);
  // c_str() cuts the text at its first zero; the data can include its terminator, which would
  // otherwise land in the file.
  append("executed", text.c_str());
  // Ends the child's message loop after this callback has returned, so the acknowledgement below
  // still goes back to the client.
  PostQuitMessage(0);
  return dde::DDE_FACK;
}

SV_CHILD(dde_viewer) {
  // Recorded before any DDE work, so the test can check which arguments the verb's command passed
  // on.
  append("started", GetCommandLine());
  // Has to start at 0: DdeInitialize takes another value as an existing instance to be initialized
  // again.
  uint32_t inst = 0;
  if (dde::DdeInitialize(&inst, viewerCallback, 0, 0) != dde::DMLERR_NO_ERROR)
    return 2;
  // The name must match the Application value that the test writes below ddeexec, or the shell's
  // connect finds no server.
  dde::DdeNameService(inst, dde::DdeCreateStringHandle(inst, "picdesk", dde::CP_WINANSI), 0, dde::DNS_REGISTER);
  MSG msg;
  while (GetMessage(&msg, 0, 0, 0) > 0)
    DispatchMessage(&msg);
  dde::DdeUninitialize(inst);
  return 0;
}

// The empty value name is the key's default value. A failed ASSERT leaves just this helper, not
// the test that called it.
void setDefault(const std::string& key, const std::string& value) {
  RegKey k;
  ASSERT_EQ(k.create(HKEY_CLASSES_ROOT, key), 0u) << key;
  ASSERT_EQ(k.writeString("", value), 0u);
}

TEST_F(ShellApiTest, OpenStartsTheProgramOfTheVerbAndHandsItTheDdeCommand) {
  // The lookup goes from the extension to its class name, and from there to shell\<verb>\command
  // below the class.
  setDefault(".tif", "picdesk.tif");
  setDefault("picdesk.tif\\shell\\open\\command", "\"C:\\Program Files\\picdesk\\picdesk.exe\" /dde");
  setDefault("picdesk.tif\\shell\\open\\ddeexec", "[open(\"%1\")]");
  setDefault("picdesk.tif\\shell\\open\\ddeexec\\Application", "picdesk");
  setDefault("picdesk.tif\\shell\\open\\ddeexec\\Topic", "System");
  setDefault(".txt", "txtfile");
  // No double is registered for this program, which gives the print row of the table below its
  // "file not found".
  setDefault("txtfile\\shell\\print\\command", "nothere.exe /p %1");
  setDefault(".nov", "noverb");
  ASSERT_TRUE(
      registerProgramDouble("picdesk.exe", {fs::read_symlink("/proc/self/exe").string(), "--sv-child=dde_viewer"}));

  // The files are read next without waiting, so ShellExecute may not return before the viewer has
  // handled the command; the callback writes "executed" before it acknowledges.
  EXPECT_EQ(ShellExecute(0, "open", "C:\\My Documents\\scan 1.tif", nullptr, nullptr, 1), kShellExecuteOk);
  EXPECT_EQ(readText(runFile("executed")), "[open(\"C:\\My Documents\\scan 1.tif\")]\n");
  EXPECT_NE(readText(runFile("started")).find("/dde"), std::string::npos);

  const struct {
    const char* verb;
    const char* file;
    uintptr_t answer;
    uint32_t error;
  } failures[] = {
      {"open", "C:\\a.xyz", SE_ERR_NOASSOC, err::kNoAssociation},   // no class
      {nullptr, "C:\\a.nov", SE_ERR_NOASSOC, err::kNoAssociation},  // a class without the verb
      {"edit", "C:\\a.tif", SE_ERR_NOASSOC, err::kNoAssociation},
      {"print", "C:\\a.txt", SE_ERR_FNF, err::kFileNotFound},  // the verb's program is missing
      {"open", "C:\\none.exe", SE_ERR_FNF, err::kFileNotFound},
  };
  for (const auto& f : failures) {
    SHELLEXECUTEINFO info;
    info.lpVerb = f.verb;
    info.lpFile = f.file;
    // A value that none of the rows expects, so a call that fails without setting the error is
    // caught.
    setLastError(0xDEADBEEF);
    EXPECT_FALSE(ShellExecuteEx(&info)) << f.file;
    EXPECT_EQ(info.hInstApp, f.answer) << f.file;
    EXPECT_EQ(lastError(), f.error) << f.file;
  }
  SHELLEXECUTEINFO wrongSize;
  // The calls above leave cbSize at its default; this one shows that a wrong size is refused even
  // for a file whose type has an open verb.
  wrongSize.cbSize = 4;
  wrongSize.lpFile = "C:\\a.tif";
  EXPECT_FALSE(ShellExecuteEx(&wrongSize));
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  registerProgramDouble("picdesk.exe", {});
}

fs::path onC(const char* relative) { return Machine::current().pathFromWindows(std::string("C:\\") + relative); }

// Opening the stream truncates, so writing src\a.txt a second time replaces "a" with "new".
void writeFile(const char* relative, const std::string& text) {
  fs::create_directories(onC(relative).parent_path());
  std::ofstream(onC(relative)) << text;
}

// Source lists hold zeros between their paths, so callers give std::string an explicit length: 12
// characters of C:\src\a.txt, a zero, 10 of C:\src\sub and the literal's own zero make 24. The
// added zero and the one from c_str() end the list with the required pair, even for a single path.
int fileOp(UINT func, std::string from, std::string to, uint16_t flags, BOOL* aborted = nullptr) {
  from.push_back('\0');
  to.push_back('\0');
  SHFILEOPSTRUCT op;
  op.wFunc = func;
  op.pFrom = from.c_str();
  op.pTo = to.c_str();
  op.fFlags = flags;
  const int result = SHFileOperation(&op);
  if (aborted)
    *aborted = op.fAnyOperationsAborted;
  return result;
}

TEST_F(ShellApiTest, FileOperationsCopyMoveRenameAndRecycle) {
  writeFile("src\\a.txt", "a");
  writeFile("src\\sub\\b.txt", "b");
  fs::create_directories(onC("dst"));
  // Two sources into a folder, the folder with what it holds.
  EXPECT_EQ(fileOp(FO_COPY, std::string("C:\\src\\a.txt\0C:\\src\\sub", 24), "C:\\dst", FOF_SILENT), 0);
  EXPECT_EQ(readText(onC("dst\\a.txt")), "a");
  EXPECT_EQ(readText(onC("dst\\sub\\b.txt")), "b");
  // A target that is there is kept without FOF_NOCONFIRMATION.
  writeFile("src\\a.txt", "new");
  BOOL aborted = 0;
  // Keeping the existing target is not an error: the result is 0, and the aborted flag is what
  // tells that nothing was copied.
  EXPECT_EQ(fileOp(FO_COPY, "C:\\src\\a.txt", "C:\\dst", 0, &aborted), 0);
  EXPECT_TRUE(aborted);
  EXPECT_EQ(readText(onC("dst\\a.txt")), "a");
  EXPECT_EQ(fileOp(FO_COPY, "C:\\src\\a.txt", "C:\\dst", FOF_NOCONFIRMATION, &aborted), 0);
  EXPECT_FALSE(aborted);
  EXPECT_EQ(readText(onC("dst\\a.txt")), "new");

  // C:\moved does not exist yet, so the folder takes that name and b.txt lands directly in it. The
  // copy above went into an existing folder and kept the "sub" level.
  EXPECT_EQ(fileOp(FO_MOVE, "C:\\src\\sub", "C:\\moved", 0), 0);
  EXPECT_FALSE(fs::exists(onC("src\\sub")));
  EXPECT_EQ(readText(onC("moved\\b.txt")), "b");
  EXPECT_EQ(fileOp(FO_RENAME, "C:\\moved\\b.txt", "C:\\moved\\c.txt", 0), 0);
  EXPECT_TRUE(fs::exists(onC("moved\\c.txt")));

  // Into the recycle folder, and for good.
  EXPECT_EQ(fileOp(FO_DELETE, "C:\\dst\\a.txt", "", FOF_ALLOWUNDO | FOF_NOCONFIRMATION), 0);
  EXPECT_FALSE(fs::exists(onC("dst\\a.txt")));
  EXPECT_EQ(readText(onC("RECYCLED\\Dc0.txt")), "new");
  // INFO ties the new name in the recycle folder to the original path, with a tab between them.
  EXPECT_EQ(readText(onC("RECYCLED\\INFO")), "Dc0.txt\tC:\\dst\\a.txt\n");
  EXPECT_EQ(fileOp(FO_DELETE, "C:\\moved", "", FOF_NOCONFIRMATION), 0);
  EXPECT_FALSE(fs::exists(onC("moved")));

  // The rows run with FOF_NOCONFIRMATION, so a refusal comes from the arguments and not from an
  // unanswered confirmation. The rename row fails because it gives two sources for one new name.
  const struct {
    UINT func;
    std::string from, to;
    int result;
  } bad[] = {
      {FO_COPY, "C:\\none.txt", "C:\\dst", static_cast<int>(err::kFileNotFound)},
      {FO_COPY, "C:\\src", "C:\\src\\inner", static_cast<int>(err::kInvalidParameter)},  // into itself
      {FO_COPY, "C:\\src\\*.txt", "C:\\dst", static_cast<int>(err::kInvalidParameter)},
      {FO_COPY, "", "C:\\dst", static_cast<int>(err::kInvalidParameter)},
      {9, "C:\\src\\a.txt", "C:\\dst", static_cast<int>(err::kInvalidParameter)},
      {FO_RENAME, std::string("C:\\src\\a.txt\0C:\\dst", 20), "C:\\x", static_cast<int>(err::kInvalidParameter)},
  };
  for (const auto& b : bad)
    EXPECT_EQ(fileOp(b.func, b.from, b.to, FOF_NOCONFIRMATION), b.result) << b.from;
  // c_str() guarantees a single zero after the 40000 characters, so a search for the closing pair
  // has to give up before it leaves the buffer.
  std::string unterminated(40000, 'x');
  SHFILEOPSTRUCT op;
  op.wFunc = FO_DELETE;
  op.pFrom = unterminated.c_str();  // no second zero within the bound
  EXPECT_EQ(SHFileOperation(&op), static_cast<int>(err::kInvalidParameter));
  EXPECT_EQ(SHFileOperation(nullptr), static_cast<int>(err::kInvalidParameter));
}

TEST_F(ShellApiTest, BrowseForFolderGivesTheChosenFolderAsAList) {
  fs::create_directories(onC("My Documents"));
  // Scripted answers are used up in order: the first call gets the existing folder, the second the
  // missing one, and the third finds none left.
  for (const char* path : {"C:\\My Documents", "C:\\Not There"}) {
    ui::CommonAnswer answer;
    answer.ok = true;
    answer.path = path;
    ui::scriptCommonDialog(ui::CommonDialog::kBrowseFolder, answer);
  }
  // The starting text shows that the call really writes the display name, which is the last part
  // of the path and not the whole of it.
  char name[260] = "sentinel";
  BROWSEINFO info;
  info.pszDisplayName = name;
  info.lpszTitle = "Choose";
  uint8_t* pidl = SHBrowseForFolder(&info);
  ASSERT_NE(pidl, nullptr);
  EXPECT_EQ(pathOfList(pidl), "C:\\My Documents");
  EXPECT_STREQ(name, "My Documents");
  // The list is the caller's to free, with the COM task allocator, once its path has been read.
  com::CoTaskMemFree(pidl);
  EXPECT_EQ(SHBrowseForFolder(&info), nullptr);  // no folder of the machine
  EXPECT_EQ(SHBrowseForFolder(&info), nullptr);  // no answer: cancelled
}

}  // namespace
