// The data object of entries with its enumerator, the drop source, a drag onto another
// process's drop target, and the clipboard copy read by another process.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "../../image/tests/image_fixture.h"
#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/ole.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "svtest/child_process.h"
#include "svtest/wait.h"
#include "viewer/data_object.h"

namespace {

using namespace viewer;
using namespace plat::ole;
namespace com = plat::com;
using com::S_FALSE;
using com::S_OK;

// The child processes leave their results in this directory, and the tests read them from there.
std::filesystem::path runFile(const char* name) { return plat::Machine::current().runDir() / name; }

// A missing file reads as an empty string, so the comparison in the test fails instead of an
// exception being thrown.
std::string readText(const char* name) {
  std::ifstream in(runFile(name));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> dropNames(HDROP drop) {
  std::vector<std::string> names;
  // The index 0xFFFFFFFF asks for the number of files. In the loop a null buffer asks for a name's
  // length without its terminator; the second call is given one character more, and the terminator
  // lands on the string's own.
  const plat::UINT count = DragQueryFile(drop, 0xFFFFFFFF, nullptr, 0);
  for (plat::UINT i = 0; i < count; ++i) {
    std::string name(DragQueryFile(drop, i, nullptr, 0), '\0');
    DragQueryFile(drop, i, name.data(), plat::UINT(name.size() + 1));
    names.push_back(name);
  }
  return names;
}

plat::HWND makeWindow(const char* cls) {
  plat::WndClass wc{0,
                    [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
                      // The default handling of a close message destroys the window, and the quit
                      // message posted here then ends the child's message loop.
                      if (m == plat::wm::kDestroy)
                        plat::PostQuitMessage(0);
                      return plat::DefWindowProc(h, m, w, l);
                    },
                    cls};
  plat::RegisterClass(wc);
  return plat::CreateWindowEx(0, cls, "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
}

// A target that takes copies and moves and writes what it was dropped.
class FileTarget final : public IDropTarget {
 public:
  HRESULT QueryInterface(const com::IID&, void** out) override {
    *out = nullptr;
    return com::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  // Only counts and never deletes, because the target is a local variable of the child process.
  uint32_t Release() override { return --refs; }
  // Logs the effects the source offers before changing them, and refuses a drag that carries no
  // file list.
  HRESULT DragEnter(IDataObject* data, uint32_t, POINTL, uint32_t* effect) override {
    FORMATETC f{CF_HDROP};
    log += (log.empty() ? "" : " ") + std::string("enter(") + std::to_string(*effect) + ")";
    if (data->QueryGetData(&f) != S_OK)
      *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  // Narrows the offered effects to a move with Shift held and to a copy without it. Drop does the
  // same, and its answer is what the dragging process gets back.
  HRESULT DragOver(uint32_t keys, POINTL, uint32_t* effect) override {
    *effect &= (keys & plat::mk::kShift) ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject* data, uint32_t keys, POINTL, uint32_t* effect) override {
    FORMATETC f{CF_HDROP};
    STGMEDIUM medium;
    if (data->GetData(&f, &medium) == S_OK) {
      log += " drop";
      for (const auto& name : dropNames(medium.hGlobal))
        log += " " + name;
      // The receiver owns the medium after GetData, so it is released once the names have been
      // copied into the log.
      ReleaseStgMedium(&medium);
    }
    *effect &= (keys & plat::mk::kShift) ? DROPEFFECT_MOVE : DROPEFFECT_COPY;
    return S_OK;
  }
  std::atomic<uint32_t> refs{1};
  std::string log;
};

// The child that is dropped on. It runs until its window is closed and writes the log only then,
// so the test must wait for it to exit before reading. Exit code 2 means it could not register as
// a target.
SV_CHILD(viewer_drop_target) {
  plat::HWND window = makeWindow("ViewerDropHere");
  FileTarget target;
  if (OleInitialize(nullptr) < 0 || RegisterDragDrop(window, &target) != S_OK)
    return 2;
  plat::MSG msg;
  while (plat::GetMessage(&msg, 0, 0, 0) > 0)
    plat::DispatchMessage(&msg);
  std::ofstream(runFile("dropped")) << target.log;
  OleUninitialize();
  return 0;
}

// The child: what the clipboard holds after a copy, as text.
SV_CHILD(viewer_clipboard_reader) {
  if (!OpenClipboard(0))
    return 2;
  std::ostringstream out;
  // The handle still belongs to the clipboard, so the bytes are copied and nothing is freed.
  const std::vector<uint8_t> dib = globalBytes(GetClipboardData(CF_DIB));
  // A bitmap info header takes 40 bytes: width at offset 4, height at 8, bits per pixel at 14 and
  // colours used at 32. With a shorter block the "dib" part is missing from the text.
  if (dib.size() >= 40)
    out << "dib " << plat::loadLe32(dib.data() + 4) << "x" << plat::loadLe32(dib.data() + 8) << "x"
        << plat::loadLe16(dib.data() + 14) << " colours " << plat::loadLe32(dib.data() + 32) << " bytes " << dib.size();
  for (const auto& name : dropNames(GetClipboardData(CF_HDROP)))
    out << " file " << name;
  const std::vector<uint8_t> effect = globalBytes(GetClipboardData(RegisterClipboardFormat("Preferred DropEffect")));
  if (effect.size() == 4)
    out << " effect " << plat::loadLe32(effect.data());
  CloseClipboard();
  std::ofstream(runFile("copied.txt")) << out.str();
  return 0;
}

// Gives each test a C:\Pics folder, the run directory and the folder resources. These are
// registered as "picdesk", the name the clipboard test passes on.
class DataObjectTest : public viewer_test::PlugInFixture {
 protected:
  void SetUp() override {
    PlugInFixture::SetUp();
    ASSERT_TRUE(plat::files::createDirectories(machine().pathFromWindows("C:\\Pics")));
    // Opening a file for writing does not create its directory, so the run directory must exist
    // before a child writes its result.
    std::filesystem::create_directories(machine().runDir());
    plat::ui::ResourceTable t;
    addFolderResources(&t);
    plat::ui::registerResources("picdesk", std::move(t));
  }
  Ref<VFolder> pics() { return OpenFolderPath("C:\\Pics", true, *m_host); }
};

TEST_F(DataObjectTest, TheEnumeratorYieldsOneFormatOneAtATime) {
  IEnumFORMATETC* e = DirEntriesEnumFORMATETC::Create();
  FORMATETC out[2];
  // Starts at 99 so that the check for 0 proves that Next wrote it even when it returned nothing.
  uint32_t fetched = 99;
  EXPECT_EQ(e->Next(2, out, &fetched), S_FALSE);  // two at once: nothing
  EXPECT_EQ(fetched, 0u);
  // Asking for none succeeds and, like the refused request for two, uses nothing up: the single
  // format is still there for the next call.
  EXPECT_EQ(e->Next(0, out, &fetched), S_OK);
  ASSERT_EQ(e->Next(1, out, &fetched), S_OK);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(std::make_tuple(out[0].cfFormat, out[0].ptd, out[0].dwAspect, out[0].lindex, out[0].tymed),
            std::make_tuple(uint16_t(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL));
  // The count pointer may be null when one format is asked for.
  EXPECT_EQ(e->Next(1, out, nullptr), S_FALSE);
  IEnumFORMATETC* clone = nullptr;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  // The clone starts at the position of the original, which is already at the end.
  EXPECT_EQ(clone->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(0), S_OK);
  // Skipping the single format moves past it but still reports S_FALSE; the Next that follows
  // finds nothing.
  EXPECT_EQ(e->Skip(1), S_FALSE);
  EXPECT_EQ(e->Next(1, out, &fetched), S_FALSE);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(clone->Release(), 0u);
  EXPECT_EQ(e->Release(), 0u);
}

TEST_F(DataObjectTest, TheObjectListsItsEntriesAndHearsTheDropSource) {
  std::ofstream(machine().pathFromWindows("C:\\Pics\\a.jpg")) << "a";
  std::ofstream(machine().pathFromWindows("C:\\Pics\\b c.jpg")) << "b";
  Ref<VFolder> folder = pics();
  ASSERT_TRUE(folder);
  DirTable entries(4, true);
  entries.Add(new DirEntry(folder.get(), std::string("a.jpg"), *m_host));
  entries.Add(new DirEntry(folder.get(), std::string("b c.jpg"), *m_host));

  DirEntriesDataObject* data = DirEntriesDataObject::Create();
  DirTable none;
  // An empty table is refused, and the same object can then be initialised with a filled one.
  EXPECT_FALSE(data->Init(&none));
  ASSERT_TRUE(data->Init(&entries));
  EXPECT_EQ(data->AllowedEffects(), DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK);
  // Files of one folder: the shell's own data object of them answers.
  EXPECT_TRUE(data->hasShellDataObject());
  FORMATETC hdrop{CF_HDROP};
  FORMATETC text{CF_TEXT};
  EXPECT_EQ(data->QueryGetData(&hdrop), S_OK);
  EXPECT_EQ(data->QueryGetData(&text), DV_E_FORMATETC);
  STGMEDIUM medium;
  EXPECT_EQ(data->GetData(&text, &medium), DV_E_FORMATETC);
  ASSERT_EQ(data->GetData(&hdrop, &medium), S_OK);
  const std::vector<uint8_t> block = globalBytes(medium.hGlobal);
  // The zeros are added as separate strings because a zero inside a literal would cut it short.
  // Each path ends with one, and a further one ends the list.
  const std::string names = "C:\\Pics\\a.jpg" + std::string(1, '\0') + "C:\\Pics\\b c.jpg" + std::string(2, '\0');
  ASSERT_EQ(block.size(), 20 + names.size());
  // This is the DROPFILES header: the first field holds 20, the offset of the names, and the zero
  // in the last one marks them as single-byte text.
  EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 20),
            (std::vector<uint8_t>{20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(std::string(block.begin() + 20, block.end()), names);
  ReleaseStgMedium(&medium);
  EXPECT_EQ(data->GetDataHere(&hdrop, &medium), com::E_NOTIMPL);
  EXPECT_EQ(data->DAdvise(nullptr, 0, nullptr, nullptr), OLE_E_ADVISENOTSUPPORTED);

  // Files of two folders: the object answers alone, with the same list.
  ASSERT_TRUE(plat::files::createDirectories(machine().pathFromWindows("C:\\Other")));
  std::ofstream(machine().pathFromWindows("C:\\Other\\b c.jpg")) << "b";
  Ref<VFolder> other = OpenFolderPath("C:\\Other", true, *m_host);
  ASSERT_TRUE(other);
  DirTable mixed(2, true);
  mixed.Add(new DirEntry(folder.get(), std::string("a.jpg"), *m_host));
  mixed.Add(new DirEntry(other.get(), std::string("b c.jpg"), *m_host));
  DirEntriesDataObject* own = DirEntriesDataObject::Create();
  ASSERT_TRUE(own->Init(&mixed));
  EXPECT_FALSE(own->hasShellDataObject());
  ASSERT_EQ(own->GetData(&hdrop, &medium), S_OK);
  const std::vector<uint8_t> two = globalBytes(medium.hGlobal);
  // The std::min keeps the start inside the block, so a block that is too short fails the
  // comparison instead of being read past its end.
  EXPECT_EQ(std::string(two.begin() + std::min<size_t>(20, two.size()), two.end()),
            "C:\\Pics\\a.jpg" + std::string(1, '\0') + "C:\\Other\\b c.jpg" + std::string(2, '\0'));
  ReleaseStgMedium(&medium);
  FORMATETC canonical;
  EXPECT_EQ(own->GetCanonicalFormatEtc(&hdrop, &canonical), DATA_S_SAMEFORMATETC);
  EXPECT_EQ(own->Release(), 0u);

  // Only the drop source's notice is taken, in global memory.
  FORMATETC loop{uint16_t(InShellDragLoopFormat())};
  STGMEDIUM wrongKind{0, 0, nullptr};
  // The format is checked before the medium: a wrong format fails as such even with a wrong
  // medium, and the right format then fails for its medium.
  EXPECT_EQ(data->SetData(&hdrop, &wrongKind, 0), DV_E_FORMATETC);
  EXPECT_EQ(data->SetData(&loop, &wrongKind, 0), DV_E_TYMED);
  // Asking whether the drag-loop format is available is answered with a refusal and one beep, so
  // the count is taken beforehand.
  const uint32_t beeps = plat::beepCount();
  EXPECT_EQ(data->QueryGetData(&loop), DV_E_FORMATETC);
  EXPECT_EQ(plat::beepCount(), beeps + 1);
  // Creating the drop source sets the data object's drag-loop value to 1. Cancelling with Escape
  // leaves it there, and releasing the button, which means a drop, sets it to 0.
  CDropSource* source = CreateDropSource(data);
  EXPECT_EQ(data->inShellDragLoop(), 1);
  EXPECT_EQ(source->QueryContinueDrag(0, plat::mk::kLButton), S_OK);
  EXPECT_EQ(source->QueryContinueDrag(1, plat::mk::kLButton), DRAGDROP_S_CANCEL);
  EXPECT_EQ(data->inShellDragLoop(), 1);
  EXPECT_EQ(source->QueryContinueDrag(0, 0), DRAGDROP_S_DROP);
  EXPECT_EQ(data->inShellDragLoop(), 0);
  EXPECT_EQ(source->GiveFeedback(DROPEFFECT_COPY), DRAGDROP_S_USEDEFAULTCURSORS);
  EXPECT_EQ(source->Release(), 0u);
  // The count reaches 0 here only if the drop source has given back every reference it held.
  EXPECT_EQ(data->Release(), 0u);

  // An entry whose path cannot be had fails the list, with the medium left unset.
  DirTable orphan(1, true);
  orphan.Add(new DirEntry(nullptr, std::string("loose.jpg"), *m_host));
  DirEntriesDataObject* lone = DirEntriesDataObject::Create();
  ASSERT_TRUE(lone->Init(&orphan));
  // Starts out zeroed so that the check after the failed call can tell whether GetData wrote a
  // handle.
  STGMEDIUM untouched{0, 0, nullptr};
  EXPECT_EQ(lone->GetData(&hdrop, &untouched), com::E_FAIL);
  EXPECT_EQ(untouched.hGlobal, 0u);
  EXPECT_EQ(lone->Release(), 0u);
}

TEST_F(DataObjectTest, APictureIsDraggedOntoAnotherProcessAndMovedWithShift) {
  std::ofstream(machine().pathFromWindows("C:\\Pics\\photo.jpg")) << "x";
  auto child = svtest::ChildProcess::start("viewer_drop_target");
  plat::HWND there = 0;
  ASSERT_TRUE(svtest::eventually([&] { return (there = plat::FindWindow("ViewerDropHere", nullptr)) != 0; }));
  // The child creates its window before it registers as a drop target, so finding the window is
  // not enough. The second window, titled with the first one's handle in decimal, is awaited too.
  ASSERT_TRUE(
      svtest::eventually([&] { return plat::FindWindow("SvOleDropTarget", std::to_string(there).c_str()) != 0; }));
  Ref<VFolder> folder = pics();
  DirTable entries(1, true);
  entries.Add(new DirEntry(folder.get(), std::string("photo.jpg"), *m_host));
  // Runs one whole drag with a new data object and drop source, and returns the effect the other
  // process chose. The zero counts at the end show that neither process still holds a reference.
  auto drag = [&](uint32_t keys) {
    DirEntriesDataObject* data = DirEntriesDataObject::Create();
    EXPECT_TRUE(data->Init(&entries));
    CDropSource* source = CreateDropSource(data);
    // Both steps keep the left button down over the target; the drag is expected to end in a drop
    // once they are used up.
    queueDragSteps({{.window = there, .point = {5, 5}, .keyState = uint32_t(plat::mk::kLButton | keys)},
                    {.window = there, .point = {6, 6}, .keyState = uint32_t(plat::mk::kLButton | keys)}});
    uint32_t effect = 0;
    const HRESULT hr = DoDragDrop(data, source, data->AllowedEffects(), &effect);
    EXPECT_EQ(hr, DRAGDROP_S_DROP);
    EXPECT_EQ(source->Release(), 0u);
    EXPECT_EQ(data->Release(), 0u);
    return effect;
  };
  EXPECT_EQ(drag(0), DROPEFFECT_COPY);
  EXPECT_EQ(drag(plat::mk::kShift), DROPEFFECT_MOVE);
  // Closing the window makes the child write its log and exit, so the wait must come before the
  // file is read.
  ASSERT_TRUE(plat::PostMessage(there, plat::wm::kClose, 0, 0));
  EXPECT_EQ(child.wait(), 0);
  // One target hears both drags, so its log holds two entries. The 7 is copy, move and link
  // together: 1 + 2 + 4.
  EXPECT_EQ(readText("dropped"), "enter(7) drop C:\\Pics\\photo.jpg enter(7) drop C:\\Pics\\photo.jpg");
}

TEST_F(DataObjectTest, ACopyPutsThePictureAndItsFileOnTheClipboardForAnotherProcess) {
  auto dib = viewer_test::picture(40, 30, [](int32_t x, int32_t y) { return uint32_t(x * 5 + y); });
  const std::string png = (machine().pathFromWindows("C:\\Pics") / "copy.png").string();
  ASSERT_EQ(SaveDib(*m_host, *dib, viewer_test::kPng, nullptr, png.c_str(), nullptr, nullptr), 0);
  plat::HWND window = makeWindow("ViewerCopy");
  Image shown(*m_host, png.c_str());
  ASSERT_TRUE(shown.LoadInfo());

  // A selection outside the picture copies nothing.
  const ViewerRect outside{10, 10, 40, 20};
  // The edges of a selection are inclusive, so in a picture 40 wide the last valid column is 39
  // and a right edge of 40 is outside.
  EXPECT_FALSE(CopyImageToClipboard(&shown, 0, &outside, nullptr, "picdesk", window, 0));
  // Without an owner window the copy is refused too, and the next check shows that neither call
  // left a bitmap on the clipboard.
  EXPECT_FALSE(CopyImageToClipboard(&shown, 0, nullptr, nullptr, "picdesk", 0, 0));
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));

  // The byte counts are the 40-byte header plus rows padded to a multiple of four. 40 pixels take
  // 120 bytes, times 30 rows plus 40 is 3640. Turned, 30 pixels take 90, padded to 92, times 40
  // plus 40 is 3720. The selection from 2 to 11 and 3 to 6 is 10 by 4: 30 padded to 32, times 4
  // plus 40 is 168.
  struct Case {
    std::optional<ViewerRect> selection;
    uint32_t rotation;
    std::string seen;
  } cases[] = {
      {std::nullopt, 0, "dib 40x30x24 colours 0 bytes 3640"},
      {std::nullopt, rotate_flag::kRight, "dib 30x40x24 colours 0 bytes 3720"},
      {ViewerRect{2, 3, 11, 6}, 0, "dib 10x4x24 colours 0 bytes 168"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(
        CopyImageToClipboard(&shown, 0, c.selection ? &*c.selection : nullptr, nullptr, "picdesk", window, c.rotation));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
    // A new reader runs for each case and overwrites the text file, so waiting for it to exit
    // keeps the previous case's result from being read.
    auto reader = svtest::ChildProcess::start("viewer_clipboard_reader");
    ASSERT_EQ(reader.wait(), 0);
    // The file entry names the whole saved picture even when the bitmap is turned or cut. Effect 1
    // is a copy, so pasting should leave the file in place.
    EXPECT_EQ(readText("copied.txt"), c.seen + " file C:\\Pics\\copy.png effect 1");
  }
}

}  // namespace
