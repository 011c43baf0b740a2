// OLE data transfer: the clipboard between processes and its bounds, data objects, drop targets
// and drags between processes, and CF_HDROP lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/ole.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svtest/child_process.h"
#include "svtest/machine_fixture.h"
#include "svtest/wait.h"

namespace {

using namespace plat;
using namespace plat::ole;
using com::S_OK;

// Exercises the transfer calls end to end: the clipboard and drags between processes, their bounds
// and error codes, and the CF_HDROP reader on hand-built blocks. Bodies declared with SV_CHILD are
// started by name and report through their exit code or through files in the machine's run
// directory, which also signal between parent and child. RecordingTarget and TestSource play the
// two ends of a drag and note what they are told, so a test can compare the whole sequence at
// once.
constexpr char kTestFormat[] = "Sorvana Test Format";

std::vector<uint8_t> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::filesystem::path runFile(const char* name) { return Machine::current().runDir() / name; }

void touch(const char* name) {
  std::filesystem::create_directories(Machine::current().runDir());
  std::ofstream(runFile(name)).put('1');
}

std::string readText(const char* name) {
  std::ifstream in(runFile(name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bytes of a format of a data object; "<none>" when it has none.
std::string dataText(IDataObject* data, UINT format) {
  // The defaults already ask for the content aspect in global memory, so the format number is the
  // one field to set.
  FORMATETC f;
  f.cfFormat = static_cast<uint16_t>(format);
  STGMEDIUM medium;
  if (data->GetData(&f, &medium) != S_OK)
    return "<none>";
  // The bytes are copied out first because ReleaseStgMedium frees the block.
  auto bytes = globalBytes(medium.hGlobal);
  ReleaseStgMedium(&medium);
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> dropNames(HDROP drop) {
  std::vector<std::string> names;
  // A block that is not a well-formed list counts 0 names, so the result is empty just as for a
  // list without names.
  const UINT count = DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    std::string name(DragQueryFile(drop, i, nullptr, 0), '\0');
    // The size passed has to include room for the zero, which lands on the string's own
    // terminator. For "b" the length is 1 and the size 2, so min(2 - 1, 1) = 1 byte is copied;
    // with size 1 nothing would be.
    DragQueryFile(drop, i, name.data(), static_cast<UINT>(name.size() + 1));
    names.push_back(name);
  }
  return names;
}

// The child: puts text and a registered format on the clipboard through a data object.
SV_CHILD(clipboard_writer) {
  const UINT format = RegisterClipboardFormat(kTestFormat);
  IDataObject* data = createDataObject({{CF_TEXT, bytesOf("hello")}, {format, {1, 2, 3}}});
  const HRESULT hr = OleSetClipboard(data);
  // Release stands first in the condition so that it runs whatever OleSetClipboard returned. Exit
  // code 0 needs both a successful call and a count of 0, which shows that the clipboard kept no
  // reference to the object.
  return data->Release() == 0 && hr == S_OK ? 0 : 2;
}

// The child: the number of files of the clipboard's CF_HDROP, as its exit code.
SV_CHILD(clipboard_reader) {
  // 100 marks a refused open and stays apart from the small file counts the tests expect.
  if (!OpenClipboard(0))
    return 100;
  // The clipboard owns this block until CloseClipboard, so the names are counted before the close
  // and the block is not freed here.
  const int count = static_cast<int>(dropNames(GetClipboardData(CF_HDROP)).size());
  CloseClipboard();
  return count;
}

// The child: holds the clipboard open until the file "release" appears.
SV_CHILD(clipboard_holder) {
  if (!OpenClipboard(0))
    return 2;
  // Written only after the open succeeded, so a parent that sees "held" knows the clipboard is
  // taken.
  touch("held");
  (void)svtest::eventually([] { return std::filesystem::exists(runFile("release")); });
  return CloseClipboard() ? 0 : 3;
}

class OleTest : public svtest::MachineFixture {};

TEST_F(OleTest, TheClipboardCarriesFormatsBetweenProcesses) {
  auto writer = svtest::ChildProcess::start("clipboard_writer");
  ASSERT_EQ(writer.wait(), 0);
  // The registered format has the same number here as in the writer.
  const UINT format = RegisterClipboardFormat("sorvana test FORMAT");
  // The name differs from the writer's only in case, so it must give the same number.
  EXPECT_GE(format, kFirstRegisteredFormat);
  char name[64] = {};
  // The name comes back in the spelling the writer registered, not in the one given above.
  EXPECT_EQ(GetClipboardFormatName(format, name, sizeof name), static_cast<int>(std::strlen(kTestFormat)));
  EXPECT_STREQ(name, kTestFormat);
  EXPECT_NE(RegisterClipboardFormat("Another"), format);

  EXPECT_TRUE(IsClipboardFormatAvailable(format));
  EXPECT_EQ(CountClipboardFormats(), 2);
  // Enumeration follows the order in which the formats were set: the writer's data object lists
  // CF_TEXT first, then the registered format, and 0 ends the walk.
  EXPECT_EQ(EnumClipboardFormats(0), CF_TEXT);
  EXPECT_EQ(EnumClipboardFormats(CF_TEXT), format);
  EXPECT_EQ(EnumClipboardFormats(format), 0u);
  IDataObject* data = nullptr;
  ASSERT_EQ(OleGetClipboard(&data), S_OK);
  EXPECT_EQ(dataText(data, CF_TEXT), "hello");
  EXPECT_EQ(dataText(data, format), std::string("\1\2\3"));
  EXPECT_EQ(dataText(data, CF_DIB), "<none>");
  EXPECT_EQ(data->Release(), 0u);

  // The other way: a file list set here is read by another process.
  ASSERT_TRUE(OpenClipboard(0));
  // Drops the writer's two formats, which is why CF_TEXT is gone after the close below.
  ASSERT_TRUE(EmptyClipboard());
  const HDROP list = makeDropFiles({"C:\\a.txt", "C:\\b.txt", "D:\\c"}, {});
  EXPECT_EQ(SetClipboardData(CF_HDROP, list), list);
  EXPECT_EQ(GlobalSize(list), 0u);  // the clipboard took the block
  // Others see the change only at the close.
  auto early = svtest::ChildProcess::start("clipboard_reader");
  // This thread still has the clipboard open, so the child's OpenClipboard fails and it exits with
  // 100.
  EXPECT_EQ(early.wait(), 100);
  ASSERT_TRUE(CloseClipboard());
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  auto reader = svtest::ChildProcess::start("clipboard_reader");
  EXPECT_EQ(reader.wait(), 3);
}

TEST_F(OleTest, OneThreadOfTheMachineHasTheClipboardOpen) {
  auto holder = svtest::ChildProcess::start("clipboard_holder");
  ASSERT_TRUE(svtest::eventually([] { return std::filesystem::exists(runFile("held")); }));
  // A value no call here is expected to set, so the error checked below must come from
  // OpenClipboard.
  setLastError(0xDEADBEEF);
  EXPECT_FALSE(OpenClipboard(0));
  EXPECT_EQ(lastError(), err::kAccessDenied);
  IDataObject* data = createDataObject({{CF_TEXT, bytesOf("x")}});
  EXPECT_EQ(OleSetClipboard(data), CLIPBRD_E_CANT_OPEN);
  IDataObject* got = nullptr;
  EXPECT_EQ(OleGetClipboard(&got), CLIPBRD_E_CANT_OPEN);
  EXPECT_EQ(got, nullptr);
  touch("release");
  EXPECT_EQ(holder.wait(), 0);
  // The same object goes through once the holder has exited; the refused attempt above did not use
  // it up.
  EXPECT_EQ(OleSetClipboard(data), S_OK);
  EXPECT_EQ(data->Release(), 0u);  // the clipboard kept no count of it

  // A holder that dies lets go with its process.
  std::filesystem::remove(runFile("release"));
  // Both files must go before the second holder starts. A leftover "held" would end the wait below
  // before the child has the clipboard, and a leftover "release" would let the child close it at
  // once.
  std::filesystem::remove(runFile("held"));
  auto dying = svtest::ChildProcess::start("clipboard_holder");
  ASSERT_TRUE(svtest::eventually([] { return std::filesystem::exists(runFile("held")); }));
  dying.kill();
  EXPECT_TRUE(OpenClipboard(0));
  // The "x" set before the second holder started is still there, since that holder changed nothing
  // before it was killed.
  HGLOBAL text = GetClipboardData(CF_TEXT);
  EXPECT_EQ(globalBytes(text), bytesOf("x"));
  EXPECT_TRUE(CloseClipboard());
  EXPECT_EQ(GlobalSize(text), 0u);  // the clipboard's block went with the close
}

TEST_F(OleTest, CallsOutOfTurnAndBadBlocksGetTheirStatus) {
  setLastError(0xDEADBEEF);
  EXPECT_EQ(SetClipboardData(CF_TEXT, globalFromBytes("a", 1)), 0u);
  EXPECT_EQ(lastError(), err::kClipboardNotOpen);
  EXPECT_FALSE(CloseClipboard());
  EXPECT_FALSE(EmptyClipboard());
  EXPECT_EQ(GetClipboardData(CF_TEXT), 0u);
  ASSERT_TRUE(OpenClipboard(0));
  EXPECT_TRUE(OpenClipboard(0));  // the same thread again
  EXPECT_EQ(SetClipboardData(CF_TEXT, 0), 0u);
  EXPECT_EQ(lastError(), err::kInvalidHandle);
  EXPECT_EQ(SetClipboardData(0, globalFromBytes("a", 1)), 0u);
  EXPECT_EQ(lastError(), err::kInvalidParameter);
  // One block of exactly kMaxClipboardBytes is accepted and uses up the whole allowance, so the
  // single byte set next as CF_DIB is one too many.
  EXPECT_NE(SetClipboardData(CF_TEXT, GlobalAlloc(GMEM_MOVEABLE, kMaxClipboardBytes)), 0u);
  EXPECT_EQ(SetClipboardData(CF_DIB, globalFromBytes("a", 1)), 0u);
  EXPECT_EQ(lastError(), err::kNotEnoughMemory);  // past the clipboard's bytes in all
  EXPECT_TRUE(CloseClipboard());

  for (const char* bad : {"", "line\nbreak"})
    EXPECT_EQ(RegisterClipboardFormat(bad), 0u);
  // One character over the limit of 255.
  EXPECT_EQ(RegisterClipboardFormat(std::string(256, 'f').c_str()), 0u);
  EXPECT_EQ(RegisterClipboardFormat(nullptr), 0u);
  char name[8];
  EXPECT_EQ(GetClipboardFormatName(CF_TEXT, name, sizeof name), 0);
  EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, kMaxGlobalBytes + 1), 0u);
  EXPECT_EQ(GlobalFree(12345), 12345u);
}

TEST_F(OleTest, AClipboardFileThatIsNotWellFormedIsAnEmptyClipboard) {
  // "SVCB", version 1, then the format list.
  const std::vector<std::vector<uint8_t>> bad = {
      {'S', 'V', 'C', 'X', 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 'a'},               // another magic
      {'S', 'V', 'C', 'B', 2, 0, 1, 0, 1, 0, 1, 0, 0, 0, 'a'},               // another version
      {'S', 'V', 'C', 'B', 1, 0, 1, 0, 1, 0, 9, 0, 0, 0, 'a'},               // data past the end
      {'S', 'V', 'C', 'B', 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 'a', 'b'},          // bytes after the list
      {'S', 'V', 'C', 'B', 1, 0, 65, 0},                                     // too many formats
      {'S', 'V', 'C', 'B', 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},                    // format 0
      {'S', 'V', 'C', 'B', 1, 0, 2, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0},  // a format twice
      {'S', 'V', 'C', 'B', 1},                                               // cut short
  };
  // The test writes the clipboard's file itself, so it creates the directory too. A good file
  // would read: the magic, 1 0 for the version, 1 0 for the count, 1 0 for CF_TEXT, 1 0 0 0 for
  // the size, then 'a'. Each entry above breaks one part of that; the third, for instance, claims
  // 9 bytes where 1 follows.
  std::filesystem::create_directories(runFile("clipboard"));
  for (const auto& content : bad) {
    {
      // The inner scope closes the stream, so the bytes are in the file before the clipboard calls
      // read it.
      std::ofstream out(runFile("clipboard") / "content", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    }
    EXPECT_EQ(CountClipboardFormats(), 0);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    IDataObject* data = nullptr;
    // Bad content is not an error to the caller: the call succeeds with an object that has no
    // formats.
    ASSERT_EQ(OleGetClipboard(&data), S_OK);
    EXPECT_EQ(dataText(data, CF_TEXT), "<none>");
    data->Release();
  }
}

// A CF_HDROP block: the header with the point (7, -3), then `names` (ANSI bytes, or the UTF-16LE
// units of `units` when wide) from offset `namesAt` on.
std::vector<uint8_t> dropBlock(uint32_t namesAt, std::string_view names, std::u16string_view units = {}) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // The wide flag follows from `units` not being empty, so a wide list without names still has to
  // pass its closing zero unit.
  w.le32(namesAt).le32(7).le32(static_cast<uint32_t>(-3)).le32(0).le32(units.empty() ? 0 : 1);
  // The size can only grow from the 20 header bytes. An offset of 24 adds 4 bytes of filler before
  // the names, while an offset of 4 keeps the header whole and merely points into it.
  out.resize(std::max<size_t>(out.size(), namesAt), 0);
  out.insert(out.end(), names.begin(), names.end());
  for (const char16_t unit : units) {
    // Low byte first, as UTF-16LE asks: U+4E00 becomes 00 4E.
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

TEST(OleFileListTest, ListsAreWrittenAndReadWithinTheirBlock) {
  using namespace std::literals;
  using Names = std::vector<std::string>;
  const HDROP made = makeDropFiles({"C:\\My Documents\\a.tif", "b"}, {7, -3});
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    std::optional<Names> names;  // nullopt: not a well-formed list
  };
  // The sv suffix keeps the zeros inside the literal; a plain pointer would stop at the first one
  // and lose the second name.
  std::vector<uint8_t> trailing = dropBlock(24, "", u"C:\\My Documents\\a.tif\0b\0\0"sv);
  trailing.resize(trailing.size() + 7, 0);  // zero fill after the list, an odd size
  // The limits are tried from both sides: 259 characters pass and 260 do not, narrow or wide. In
  // the case outside ASCII, U+00E9 becomes the code page's byte E9 and U+4E00, which it lacks,
  // becomes "?". "Names past the end" points to offset 40 in a block of 23 bytes.
  const Case cases[] = {
      {"ANSI", globalBytes(made), Names{"C:\\My Documents\\a.tif", "b"}},
      {"wide", dropBlock(20, "", u"C:\\My Documents\\a.tif\0b\0\0"sv), Names{"C:\\My Documents\\a.tif", "b"}},
      {"wide, later and zero-filled", trailing, Names{"C:\\My Documents\\a.tif", "b"}},
      {"wide, outside ASCII", dropBlock(20, "", u"caf\u00e9\u4e00\0\0"sv), Names{"caf\xe9?"}},
      {"wide, no names", dropBlock(20, "", u"\0"sv), Names{}},
      {"ANSI, 259 characters", dropBlock(20, std::string(259, 'n') + "\0\0"s), Names{std::string(259, 'n')}},
      {"ANSI, 260 characters", dropBlock(20, std::string(260, 'n') + "\0\0"s), std::nullopt},
      {"wide, 260 characters", dropBlock(20, "", std::u16string(260, u'n') + u"\0\0"s), std::nullopt},
      {"names past the end", {40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'a', 0, 0}, std::nullopt},
      {"names in the header", dropBlock(4, "a\0\0"sv), std::nullopt},
      {"ANSI, no end", dropBlock(20, "ab"), std::nullopt},
      {"ANSI, no closing zero", dropBlock(20, "a\0"sv), std::nullopt},
      {"wide, no closing zero", dropBlock(20, "", u"a\0"sv), std::nullopt},
      {"wide, the closing unit cut in half",
       [] {
         // The block has 20 header bytes, 4 for "a" and its zero unit, and 1 more. The reader then
         // needs two bytes for the closing unit and finds one, so the list counts as not ended.
         std::vector<uint8_t> b = dropBlock(20, "", u"a\0"sv);
         b.push_back(0);
         return b;
       }(),
       std::nullopt},
      {"cut short", {20, 0, 0}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HDROP block = globalFromBytes(c.block.data(), c.block.size());
    // Five bytes hold four characters and the zero, so the first names below are cut: "C:\\My
    // Documents\\a.tif" gives "C:\\M". The 'x' filling would show up in the comparison if the zero
    // were not written.
    char cut[5] = {'x', 'x', 'x', 'x', 'x'};
    POINTL point{};
    if (!c.names) {
      EXPECT_EQ(DragQueryFile(block, 0xFFFFFFFF, nullptr, 0), 0u);
      EXPECT_EQ(DragQueryFile(block, 0, nullptr, 0), 0u);
      EXPECT_EQ(DragQueryFile(block, 0, cut, sizeof cut), 0u);
      EXPECT_FALSE(DragQueryPoint(block, &point));
    } else {
      EXPECT_EQ(dropNames(block), *c.names);
      // The number of names is the first index past the last one.
      const UINT past = static_cast<UINT>(c.names->size());
      EXPECT_EQ(DragQueryFile(block, past, nullptr, 0), 0u);
      EXPECT_EQ(DragQueryFile(block, past, cut, sizeof cut), 0u);
      if (!c.names->empty()) {
        // With no room even for the zero, the call copies nothing and returns 0.
        EXPECT_EQ(DragQueryFile(block, 0, cut, 0), 0u);
        const std::string front = c.names->front().substr(0, 4);
        EXPECT_EQ(DragQueryFile(block, 0, cut, sizeof cut), front.size());
        EXPECT_EQ(cut, front);
      }
      EXPECT_TRUE(DragQueryPoint(block, &point));
      EXPECT_EQ(point.x, 7);
      EXPECT_EQ(point.y, -3);
    }
    DragFinish(block);
  }
  DragFinish(made);
  EXPECT_EQ(makeDropFiles({}, {}), 0u);
  EXPECT_EQ(makeDropFiles({""}, {}), 0u);
  EXPECT_EQ(makeDropFiles({std::string(260, 'n')}, {}), 0u);
  // Handle 0 gives no bytes, so reading the header already fails.
  EXPECT_EQ(DragQueryFile(0, 0xFFFFFFFF, nullptr, 0), 0u);
}

// A drop target that counts its references and writes what it is told into `log`.
class RecordingTarget final : public IDropTarget {
 public:
  explicit RecordingTarget(uint32_t answer) : m_answer(answer) {}
  HRESULT QueryInterface(const com::IID&, void** out) override {
    *out = nullptr;
    // No interface is given out here; the tests pass the target by its IDropTarget pointer.
    return com::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  // Only counts and never deletes, because the tests keep the target on the stack and look at
  // `refs` themselves.
  uint32_t Release() override { return --refs; }
  HRESULT DragEnter(IDataObject* data, uint32_t, POINTL, uint32_t* effect) override {
    // Logs the effects on offer before they are narrowed: copy and move together are 1 | 2 = 3,
    // hence "enter(3)" in the drag test.
    log += "enter(" + std::to_string(*effect) + ")";
    if (data->QueryGetData(&m_hdrop) != S_OK)
      *effect = DROPEFFECT_NONE;
    else
      *effect &= m_answer;
    return S_OK;
  }
  HRESULT DragOver(uint32_t, POINTL point, uint32_t* effect) override {
    log += " over(" + std::to_string(point.x) + "," + std::to_string(point.y) + ")";
    *effect &= m_answer;
    return S_OK;
  }
  HRESULT DragLeave() override {
    log += " leave";
    return S_OK;
  }
  HRESULT Drop(IDataObject* data, uint32_t, POINTL, uint32_t* effect) override {
    STGMEDIUM medium;
    // " drop" and the names are logged only when the data arrives, so the log also proves that the
    // file list came across.
    if (data->GetData(&m_hdrop, &medium) == S_OK) {
      log += " drop";
      for (const auto& name : dropNames(medium.hGlobal))
        log += " " + name;
      ReleaseStgMedium(&medium);
    }
    *effect &= m_answer;
    return S_OK;
  }
  std::atomic<uint32_t> refs{1};
  std::string log;

 private:
  uint32_t m_answer;
  FORMATETC m_hdrop{CF_HDROP};
};

// Drops on the button's release and gives up on Escape; records the feedback it is given.
class TestSource final : public IDropSource {
 public:
  HRESULT QueryInterface(const com::IID&, void** out) override {
    *out = nullptr;
    return com::E_NOINTERFACE;
  }
  // The counts are constants because the source lives on the test's stack and no test checks them.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT QueryContinueDrag(BOOL escape, uint32_t keys) override {
    // Escape is looked at before the button, since a step with Escape still has the left button
    // down by default and would otherwise go on.
    if (escape)
      return DRAGDROP_S_CANCEL;
    return (keys & mk::kLButton) ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT GiveFeedback(uint32_t effect) override {
    feedback.push_back(effect);
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }
  std::vector<uint32_t> feedback;
};

HWND makeWindow(const char* cls) {
  WndClass wc{0,
              [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                // Ends the message loop of the child: closing the window destroys it, and the quit
                // message makes GetMessage return 0.
                if (m == wm::kDestroy)
                  PostQuitMessage(0);
                return DefWindowProc(h, m, w, l);
              },
              cls};
  RegisterClass(wc);
  return CreateWindowEx(0, cls, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
}

// The child: a window "DropHere" whose target takes copies; what it was told goes to the file
// "dropped" when the window is closed.
SV_CHILD(drop_target) {
  HWND window = makeWindow("DropHere");
  RecordingTarget target(DROPEFFECT_COPY);
  if (OleInitialize(nullptr) < 0 || RegisterDragDrop(window, &target) != S_OK)
    return 2;
  MSG msg;
  // The loop must run for the drag to work, as the messages of the registering thread carry it to
  // the target.
  while (GetMessage(&msg, 0, 0, 0) > 0)
    DispatchMessage(&msg);
  // Written once the loop has ended, when the log is complete; the parent reads it after the child
  // has exited.
  std::ofstream(runFile("dropped")) << target.log;
  OleUninitialize();
  return 0;
}

TEST_F(OleTest, AFileListIsDraggedToADropTargetOfAnotherProcess) {
  auto child = svtest::ChildProcess::start("drop_target");
  HWND there = 0;
  ASSERT_TRUE(svtest::eventually([&] { return (there = FindWindow("DropHere", nullptr)) != 0; }));
  // The child creates its window before it registers the target, so finding "DropHere" is not
  // enough. The second wait is for a window titled with the handle of the first.
  ASSERT_TRUE(svtest::eventually([&] { return FindWindow("SvOleDropTarget", std::to_string(there).c_str()) != 0; }));
  HWND here = makeWindow("NoTargetHere");

  IDataObject* data = createDataObject({});
  FORMATETC f{CF_HDROP};
  STGMEDIUM medium{TYMED_HGLOBAL, makeDropFiles({"C:\\a.txt", "C:\\b dir\\c.txt"}, {}), nullptr};
  // The last argument hands the block over to the object, so the test does not free it.
  ASSERT_EQ(data->SetData(&f, &medium, 1), S_OK);
  EXPECT_EQ(medium.hGlobal, 0u);  // released into the object

  TestSource source;
  // The path starts over a window without a target, enters the child's window and moves once
  // within it. The button is released after the last step, which makes TestSource answer with a
  // drop.
  queueDragSteps(
      {{.window = here, .point = {1, 1}}, {.window = there, .point = {10, 20}}, {.window = there, .point = {11, 21}}});
  uint32_t effect = 0xDEADBEEF;
  EXPECT_EQ(DoDragDrop(data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect), DRAGDROP_S_DROP);
  // The offer of 3 masked with the target's answer of 1 leaves copy.
  EXPECT_EQ(effect, DROPEFFECT_COPY);
  // One entry for each step: none over the window without a target, then copy on entering and on
  // moving.
  EXPECT_EQ(source.feedback, (std::vector<uint32_t>{DROPEFFECT_NONE, DROPEFFECT_COPY, DROPEFFECT_COPY}));
  EXPECT_EQ(data->Release(), 0u);  // the drag kept no count of it

  ASSERT_TRUE(PostMessage(there, wm::kClose, 0, 0));
  EXPECT_EQ(child.wait(), 0);
  // The first step in the window gives DragEnter alone, so only the second point, (11,21), appears
  // as an over.
  EXPECT_EQ(readText("dropped"), "enter(3) over(11,21) drop C:\\a.txt C:\\b dir\\c.txt");
}

TEST_F(OleTest, ATargetIsHeldWhileRegisteredAndHearsADragGivenUp) {
  ASSERT_GE(OleInitialize(nullptr), 0);
  HWND window = makeWindow("Target");
  RecordingTarget target(DROPEFFECT_MOVE);
  EXPECT_EQ(RegisterDragDrop(window, nullptr), com::E_INVALIDARG);
  EXPECT_EQ(RegisterDragDrop(0, &target), DRAGDROP_E_INVALIDHWND);
  ASSERT_EQ(RegisterDragDrop(window, &target), S_OK);
  // The target's own count of 1 plus the one held by the registration. The refused second
  // registration below must not add another.
  EXPECT_EQ(target.refs, 2u);
  EXPECT_EQ(RegisterDragDrop(window, &target), DRAGDROP_E_ALREADYREGISTERED);
  EXPECT_EQ(target.refs, 2u);

  IDataObject* data = createDataObject({{CF_HDROP, globalBytes(makeDropFiles({"x"}, {}))}});
  TestSource source;
  uint32_t effect = 0xDEADBEEF;
  // Nothing queued: a user who is not there gives the drag up.
  EXPECT_EQ(DoDragDrop(data, &source, DROPEFFECT_MOVE, &effect), DRAGDROP_S_CANCEL);
  // The effect is written even when the drag is given up, replacing the filler value.
  EXPECT_EQ(effect, DROPEFFECT_NONE);
  EXPECT_TRUE(source.feedback.empty());
  EXPECT_EQ(DoDragDrop(data, &source, DROPEFFECT_NONE, &effect), com::E_INVALIDARG);

  // The source is asked before the target hears of a step, so Escape on the second one turns it
  // into a leave and no over is logged.
  queueDragSteps({{.window = window, .point = {5, 5}}, {.window = window, .point = {6, 6}, .escape = true}});
  EXPECT_EQ(DoDragDrop(data, &source, DROPEFFECT_MOVE, &effect), DRAGDROP_S_CANCEL);
  EXPECT_EQ(target.log, "enter(2) leave");
  EXPECT_EQ(data->Release(), 0u);

  EXPECT_EQ(RevokeDragDrop(window), S_OK);
  // Revoking gives back the registration's reference, leaving the one the target began with.
  EXPECT_EQ(target.refs, 1u);
  EXPECT_EQ(RevokeDragDrop(window), DRAGDROP_E_NOTREGISTERED);
  DestroyWindow(window);
  OleUninitialize();
}

}  // namespace
