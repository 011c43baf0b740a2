// The source manager and the test source on a machine of their own: the sources of the TWAIN
// folder, the selection dialog, capabilities in each container, the three transfers of the
// generated page byte for byte, malformed answers refused, cancelled transfers leaving no file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "plat/bytes.h"
#include "plat/module.h"
#include "plat/scan_arguments.h"
#include "plat/scan_test_page.h"
#include "plat/twain.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "svtest/machine_fixture.h"
#include "twain_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace plat::twain;
namespace tp = plat::testpage;
using svtwainscan::Mechanism;
using svtwainscan::Outcome;

// The test source declares this number for itself, so the two constants have to change together.
// Setting it through `Manager::set` picks which malformed answer the source gives for the rest of
// its session.
constexpr TW_UINT16 kCapTestFault = CAP_CUSTOMBASE + 1;

// Every test starts with one source in the TWAIN folder. Some tests speak the protocol directly
// through `Manager`, others go through `svtwainscan::scan`, which loads and drives the manager by
// itself.
class TwainTest : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    fs::create_directories(sourceFolder());
    // The link needs its folder, so the folder is created first. Being a link, it can be removed
    // by a test to empty the folder without touching the built library.
    fs::create_symlink(fs::path(SORVANA_LIB_DIR) / "svtestsource.ds", fs::path(sourceFolder()) / "svtestsource.ds");
    plat::ui::resetModel();
  }

  // The manager of the program folder, as applications load it.
  struct Manager {
    plat::HMODULE module = plat::LoadLibrary("TWAIN_32.DLL");
    // The entry point is fetched by ordinal 1 and stays null when the library did not load; the
    // destructor checks for that before it calls anything.
    decltype(&DSM_Entry) entry =
        module ? plat::procAddress<decltype(&DSM_Entry)>(module, plat::ordinalName(1)) : nullptr;
    TW_IDENTITY app{};
    TW_IDENTITY source{};
    plat::HWND window = makeWindow();
    static plat::HWND makeWindow() {
      plat::WndClass wc;
      wc.className = "TwainTestApp";
      wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
        return plat::DefWindowProc(h, m, w, l);
      };
      (void)plat::RegisterClass(wc);
      return plat::CreateWindowEx(0, "TwainTestApp", "app", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    }
    // Tears down from the inside out: disable the source, close it, close the manager, and only
    // then destroy the parent window and unload the library that holds `entry`. Results are
    // ignored because a test may already have done some of these steps itself.
    ~Manager() {
      if (entry) {
        TW_USERINTERFACE ui{0, 0, nullptr};
        (void)ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        (void)dsm(DAT_IDENTITY, MSG_CLOSEDS, &source);
        (void)dsm(DAT_PARENT, MSG_CLOSEDSM, &window);
      }
      (void)plat::DestroyWindow(window);
      if (module)
        (void)plat::FreeLibrary(module);
    }
    // The null destination addresses the manager itself; `ds` names the source instead, and the
    // manager passes the call on.
    TW_UINT16 dsm(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
      return entry(&app, nullptr, DG_CONTROL, dat, msg, data);
    }
    TW_UINT16 ds(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data) {
      return entry(&app, &source, dg, dat, msg, data);
    }
    // The status starts as 0xDEAD so that a call that fills in nothing cannot pass for a real
    // condition code. The source clears its condition when it is read, so ask once, straight after
    // the failure.
    TW_UINT16 condition() {
      TW_STATUS st{0xDEAD, 0};
      (void)ds(DG_CONTROL, DAT_STATUS, MSG_GET, &st);
      return st.ConditionCode;
    }
    // Goes from a loaded manager to an open source. It returns void because the ASSERT macros need
    // that. The manager must be open before the source, and it takes the address of the window
    // handle, hence the local copy.
    void open() {
      ASSERT_TRUE(entry);
      plat::HWND parent = window;
      ASSERT_EQ(dsm(DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
      ASSERT_EQ(dsm(DAT_IDENTITY, MSG_OPENDS, &source), TWRC_SUCCESS);
    }
    // Offers a single value and frees the container afterwards whatever the answer, since the
    // sender keeps ownership on MSG_SET. A TWTY_FIX32 value has to be packed with `fix32Item`
    // first; a plain 300 with another type would be read differently.
    TW_UINT16 set(TW_UINT16 cap, TW_UINT16 type, TW_UINT32 v) {
      TW_CAPABILITY c{cap, TWON_ONEVALUE, allocContainer(oneValue(type, v))};
      const TW_UINT16 rc = ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
      DSM_MemFree(c.hContainer);
      return rc;
    }
  };
};

// The page as the generator makes it, as a bottom-up bitmap: what every transfer must give.
std::vector<uint8_t> expectedDib(uint32_t dpi, tp::PixelKind kind) {
  auto layout = dibLayout(tp::a4Width(dpi), tp::a4Height(dpi), tp::bitsPerPixel(kind));
  std::vector<uint8_t> dib(layout->totalSize);
  writeDibHeader(*layout, dpi, dib);
  for (uint32_t y = 0; y < layout->height; ++y)
    tp::fillRow(y, layout->width, kind, tp::ChannelOrder::Bgr,
                std::span<uint8_t>(dib).subspan(layout->bitsOffset + size_t(layout->height - 1 - y) * layout->stride));
  return dib;
}

// A file that cannot be opened reads as empty, so callers check the size before they skip the file
// header.
std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

TEST_F(TwainTest, SourcesComeFromTheTwainFolderAndTheSelectionDialog) {
  Manager m;
  ASSERT_TRUE(m.entry);
  TW_IDENTITY id{};
  // The same call succeeds a few lines further on, once the manager is open; only the state
  // differs.
  EXPECT_EQ(m.dsm(DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_FAILURE) << "the manager is not open";
  plat::HWND parent = m.window;
  ASSERT_EQ(m.dsm(DAT_PARENT, MSG_OPENDSM, &parent), TWRC_SUCCESS);
  EXPECT_NE(m.app.Id, 0u);
  ASSERT_EQ(m.dsm(DAT_IDENTITY, MSG_GETFIRST, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Sorvana Test Source");
  EXPECT_EQ(m.dsm(DAT_IDENTITY, MSG_GETNEXT, &id), TWRC_ENDOFLIST);

  // The user cancels, then picks the one source.
  EXPECT_EQ(m.dsm(DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_CANCEL);
  plat::ui::scriptDialog("Select Source", [](plat::ui::Dialog& d) {
    EXPECT_EQ(d.control(100)->items, std::vector<std::string>{"Sorvana Test Source"});
    d.click(plat::ui::kIdOk);
  });
  // Cleared so that the name compared below can come only from the selection and not from the
  // enumeration above.
  std::memset(&id, 0, sizeof id);
  ASSERT_EQ(m.dsm(DAT_IDENTITY, MSG_USERSELECT, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "Sorvana Test Source");

  // A name that no source of the folder bears opens nothing.
  TW_IDENTITY other{};
  // The name is shaped like a relative path to the library, which must be matched as a product
  // name and not followed as a path.
  std::strcpy(other.ProductName, "../program/svtestsource");
  EXPECT_EQ(m.dsm(DAT_IDENTITY, MSG_OPENDS, &other), TWRC_FAILURE);
  ASSERT_EQ(m.dsm(DAT_IDENTITY, MSG_OPENDS, &id), TWRC_SUCCESS);
  // Closing has to go source first, then manager; the refused attempt must leave both usable for
  // the two closes that follow.
  EXPECT_EQ(m.dsm(DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_FAILURE) << "a source is open";
  EXPECT_EQ(m.dsm(DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
  EXPECT_EQ(m.dsm(DAT_PARENT, MSG_CLOSEDSM, &parent), TWRC_SUCCESS);
}

TEST_F(TwainTest, CapabilitiesInEachContainer) {
  Manager m;
  m.open();
  struct Case {
    TW_UINT16 cap;
    TW_UINT16 msg;
    TW_UINT16 conType;
    std::vector<TW_UINT32> items;
  };
  // A range lists minimum, maximum, step, default and current, so the resolution reads 50, 600, 1,
  // 300, 300. MSG_GET gives the full form, while MSG_GETCURRENT and MSG_GETDEFAULT reduce it to
  // one value.
  const Case cases[] = {
      {CAP_XFERCOUNT, MSG_GET, TWON_ONEVALUE, {1}},
      {ICAP_PIXELTYPE, MSG_GET, TWON_ENUMERATION, {TWPT_BW, TWPT_GRAY, TWPT_RGB}},
      {ICAP_PIXELTYPE, MSG_GETCURRENT, TWON_ONEVALUE, {TWPT_RGB}},
      {ICAP_XRESOLUTION,
       MSG_GET,
       TWON_RANGE,
       {fix32Item(50), fix32Item(600), fix32Item(1), fix32Item(300), fix32Item(300)}},
      {ICAP_XRESOLUTION, MSG_GETDEFAULT, TWON_ONEVALUE, {fix32Item(300)}},
  };
  for (const Case& c : cases) {
    // The container type and handle are outputs here: the source fills in both, and the
    // application frees the handle when it has read it.
    TW_CAPABILITY cap{c.cap, TWON_DONTCARE16, nullptr};
    ASSERT_EQ(m.ds(DG_CONTROL, DAT_CAPABILITY, c.msg, &cap), TWRC_SUCCESS) << c.cap;
    auto got = readContainer(cap);
    ASSERT_TRUE(got) << c.cap;
    EXPECT_EQ(cap.ConType, c.conType) << c.cap;
    EXPECT_EQ(got->items, c.items) << c.cap;
    DSM_MemFree(cap.hContainer);
  }
  // Only the container type is checked, so adding a capability to the source does not break this
  // test.
  TW_CAPABILITY supported{CAP_SUPPORTEDCAPS, TWON_DONTCARE16, nullptr};
  ASSERT_EQ(m.ds(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &supported), TWRC_SUCCESS);
  EXPECT_EQ(supported.ConType, TWON_ARRAY);
  DSM_MemFree(supported.hContainer);

  // Set, refuse, reset.
  EXPECT_EQ(m.set(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_GRAY), TWRC_SUCCESS);
  // 7 is not among the three listed pixel types. A refused set leaves the earlier value in force,
  // here grey.
  EXPECT_EQ(m.set(ICAP_PIXELTYPE, TWTY_UINT16, 7), TWRC_FAILURE);
  EXPECT_EQ(m.condition(), TWCC_BADVALUE);
  EXPECT_EQ(m.set(ICAP_XRESOLUTION, TWTY_FIX32, fix32Item(601)), TWRC_FAILURE);
  EXPECT_EQ(m.set(ICAP_PHYSICALWIDTH, TWTY_FIX32, fix32Item(1)), TWRC_FAILURE) << "read-only";
  // The pixel type is grey (index 1) at this point, so finding index 2, colour, afterwards shows
  // that the reset really moved it.
  TW_CAPABILITY reset{ICAP_PIXELTYPE, TWON_DONTCARE16, nullptr};
  ASSERT_EQ(m.ds(DG_CONTROL, DAT_CAPABILITY, MSG_RESET, &reset), TWRC_SUCCESS);
  auto after = readContainer(reset);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->currentIndex, 2u);
  DSM_MemFree(reset.hContainer);
}

TEST_F(TwainTest, TheImageLayoutDecidesTheImage) {
  Manager m;
  m.open();
  TW_IMAGELAYOUT layout{};
  ASSERT_EQ(m.ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
  // A4 is 210 mm wide, or 8.27 inches, so the whole part is 8.
  EXPECT_EQ(layout.Frame.Right.Whole, 8);
  TW_IMAGEINFO info{};
  ASSERT_EQ(m.ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(info.ImageWidth, int32_t(tp::a4Width(300)));
  EXPECT_EQ(info.ImageLength, int32_t(tp::a4Height(300)));
  EXPECT_EQ(info.BitsPerPixel, 24);

  // Two by three inches from (1, 1): 600 x 900 pixels at 300 dpi.
  layout.Frame = TW_FRAME{{1, 0}, {1, 0}, {3, 0}, {4, 0}};
  ASSERT_EQ(m.ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_SUCCESS);
  ASSERT_EQ(m.ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(info.ImageWidth, 600);
  EXPECT_EQ(info.ImageLength, 900);
  // The first frame ends at 9 inches, beyond the 8.27 of the page; the second has its right edge
  // at 1, left of its left edge at 3.
  for (const TW_FRAME& bad : {TW_FRAME{{0, 0}, {0, 0}, {9, 0}, {4, 0}}, TW_FRAME{{3, 0}, {0, 0}, {1, 0}, {4, 0}}}) {
    layout.Frame = bad;
    EXPECT_EQ(m.ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, &layout), TWRC_FAILURE);
  }
  // The frame in force is still the 600 x 900 one, as neither bad frame was stored, so the full A4
  // width below comes from the reset.
  ASSERT_EQ(m.ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, &layout), TWRC_SUCCESS);
  ASSERT_EQ(m.ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
  EXPECT_EQ(info.ImageWidth, int32_t(tp::a4Width(300)));
}

TEST_F(TwainTest, MalformedContainersAndTransfersAreRefused) {
  // Containers: one that claims more items than its handle holds, one that is no handle.
  for (TW_UINT32 fault : {1u, 2u}) {
    Manager m;
    m.open();
    ASSERT_EQ(m.set(kCapTestFault, TWTY_UINT16, fault), TWRC_SUCCESS);
    // The handle starts as a non-null pattern so that the null expected below proves it was
    // cleared. The source itself reports success for both values; the failure and its
    // TWCC_OPERATIONERROR arise in the manager's check of the container.
    TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_DONTCARE16, reinterpret_cast<TW_HANDLE>(0xDEADBEEF)};
    EXPECT_EQ(m.ds(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap), TWRC_FAILURE) << fault;
    EXPECT_EQ(cap.hContainer, nullptr) << fault;
    EXPECT_EQ(m.condition(), TWCC_OPERATIONERROR) << fault;
    // Closing must still work after a refused answer. A copy is passed, leaving `m.source` as it
    // was for the destructor.
    TW_IDENTITY id = m.source;
    EXPECT_EQ(m.dsm(DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
  }
  // Bad containers from the application: a one value shorter than its header.
  {
    Manager m;
    m.open();
    // A one value takes 6 bytes, 2 for the item type and 4 for the item, so 3 bytes end inside the
    // item.
    TW_CAPABILITY cap{ICAP_PIXELTYPE, TWON_ONEVALUE, DSM_MemAllocate(3)};
    EXPECT_EQ(m.ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), TWRC_FAILURE);
    DSM_MemFree(cap.hContainer);
    TW_IDENTITY id = m.source;
    EXPECT_EQ(m.dsm(DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
  }
  // Transfers: a strip with more bytes than its buffer, a bitmap with more rows than its handle.
  struct Case {
    TW_UINT32 fault;
    Mechanism mechanism;
  };
  for (const Case& c : {Case{3, Mechanism::Memory}, Case{4, Mechanism::Native}}) {
    Manager m;
    m.open();
    ASSERT_EQ(m.set(kCapTestFault, TWTY_UINT16, c.fault), TWRC_SUCCESS);
    // Both capabilities are set before the source is enabled, because it refuses MSG_SET from then
    // on.
    ASSERT_EQ(m.set(ICAP_XFERMECH, TWTY_UINT16, c.mechanism == Mechanism::Native ? TWSX_NATIVE : TWSX_MEMORY),
              TWRC_SUCCESS);
    // The source needs a parent window to post its ready message to. The test does not wait for
    // that message, as the source accepts transfers once it is enabled with a page pending.
    TW_USERINTERFACE ui{0, 0, reinterpret_cast<TW_HANDLE>(uintptr_t(m.window))};
    ASSERT_EQ(m.ds(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_SUCCESS);
    if (c.mechanism == Mechanism::Native) {
      TW_HANDLE h = reinterpret_cast<TW_HANDLE>(0xDEADBEEF);
      EXPECT_EQ(m.ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &h), TWRC_FAILURE);
      EXPECT_EQ(h, nullptr);
    } else {
      // 65536 bytes hold 8 rows of 7440 bytes from the default 300 dpi colour page. The source
      // then claims 9 rows and 72976 bytes, more than the buffer has.
      std::vector<uint8_t> buffer(1 << 16);
      TW_IMAGEMEMXFER x{};
      x.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, TW_UINT32(buffer.size()), buffer.data()};
      EXPECT_EQ(m.ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
    }
    EXPECT_EQ(m.condition(), TWCC_OPERATIONERROR);
    (void)m.ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    TW_IDENTITY id = m.source;
    EXPECT_EQ(m.dsm(DAT_IDENTITY, MSG_CLOSEDS, &id), TWRC_SUCCESS);
  }
}

TEST_F(TwainTest, EachTransferGivesTheGeneratedPageByteForByte) {
  struct Case {
    Mechanism mechanism;
    TW_UINT16 pixelType;
    uint32_t dpi;
    tp::PixelKind kind;
  };
  // Together the rows cover the three mechanisms and the three pixel kinds. The 75 dpi page is 620
  // pixels wide: 78 bytes in a strip but 80 in the bitmap, so row padding is tested as well as row
  // order and colour order.
  const Case cases[] = {
      {Mechanism::Memory, TWPT_RGB, 300, tp::PixelKind::Colour},
      {Mechanism::Native, TWPT_RGB, 150, tp::PixelKind::Colour},
      {Mechanism::File, TWPT_GRAY, 100, tp::PixelKind::Grey},
      {Mechanism::Memory, TWPT_BW, 75, tp::PixelKind::BlackWhite},
  };
  for (const Case& c : cases) {
    svtwainscan::Options o;
    o.mechanism = c.mechanism;
    o.pixelType = c.pixelType;
    o.dpi = c.dpi;
    o.output = machine().dataDir() / "page.bmp";
    uint32_t calls = 0;
    // Returns true on each call and so lets the transfer run to its end while counting the calls.
    o.progress = [&](uint32_t) { return ++calls > 0; };
    const svtwainscan::Result r = svtwainscan::scan(o);
    ASSERT_EQ(r.outcome, Outcome::Done) << r.message;
    EXPECT_EQ(r.sourceName, "Sorvana Test Source");
    EXPECT_GE(calls, 1u);
    const std::vector<uint8_t> file = readFile(o.output);
    ASSERT_GT(file.size(), 14u);
    // The first 14 bytes are the bitmap file header; the rest must equal the generated bitmap,
    // header and padding included.
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 14, file.end()), expectedDib(c.dpi, c.kind)) << c.dpi;
    EXPECT_FALSE(fs::exists(o.output.string() + ".part"));
    // Removed so that the next case cannot pass on the file of this one.
    fs::remove(o.output);
  }
}

TEST_F(TwainTest, ACancelledTransferLeavesNoFile) {
  // Refusing at call 1 stops after the first part; at 3, calls 1 and 2 return true and the third
  // returns false. The count must then equal `cancelAt`, which shows that progress is not called
  // again after a refusal.
  for (uint32_t cancelAt : {1u, 3u}) {
    svtwainscan::Options o;
    o.dpi = 300;
    o.output = machine().dataDir() / "page.bmp";
    uint32_t calls = 0;
    o.progress = [&](uint32_t) { return ++calls < cancelAt; };
    const svtwainscan::Result r = svtwainscan::scan(o);
    EXPECT_EQ(r.outcome, Outcome::Cancelled) << cancelAt;
    EXPECT_EQ(calls, cancelAt);
    EXPECT_FALSE(fs::exists(o.output));
    EXPECT_FALSE(fs::exists(o.output.string() + ".part"));
  }
  // With no source in the folder nothing is scanned either.
  fs::remove(fs::path(sourceFolder()) / "svtestsource.ds");
  svtwainscan::Options o;
  o.output = machine().dataDir() / "page.bmp";
  EXPECT_EQ(svtwainscan::scan(o).outcome, Outcome::Failed);
  EXPECT_FALSE(fs::exists(o.output));
}

}  // namespace

// The acquisition programs' shared command line: the program's own options first, then the
// pixel kind, the resolution within its bounds and exactly one output file.
TEST(ScanArguments, OwnOptionsFirstThenKindResolutionAndOneOutput) {
  using plat::testpage::PixelKind;
  // `args` excludes the program name. When `read` is false the remaining columns are not compared.
  struct Case {
    std::vector<const char*> args;
    bool read;
    std::optional<PixelKind> kind;
    std::optional<uint32_t> dpi;
    std::string own;
  };
  // The last of two kinds wins, 2400 is the highest resolution accepted, and the value of `--name`
  // may itself look like an option. The refused rows cover 0 and 2401, trailing letters, a missing
  // value, two outputs and no output.
  const Case cases[] = {
      {{"out.bmp"}, true, std::nullopt, std::nullopt, ""},
      {{"--grey", "--dpi", "2400", "--bw", "out.bmp"}, true, PixelKind::BlackWhite, 2400u, ""},
      {{"--name", "--dpi", "out.bmp"}, true, std::nullopt, std::nullopt, "--dpi"},
      {{"--dpi", "0", "out.bmp"}, false, std::nullopt, std::nullopt, ""},
      {{"--dpi", "2401", "out.bmp"}, false, std::nullopt, std::nullopt, ""},
      {{"--dpi", "75x", "out.bmp"}, false, std::nullopt, std::nullopt, ""},
      {{"out.bmp", "--dpi"}, false, std::nullopt, std::nullopt, ""},
      {{"out.bmp", "--name"}, false, std::nullopt, std::nullopt, ""},
      {{"a.bmp", "b.bmp"}, false, std::nullopt, std::nullopt, ""},
      {{"--colour"}, false, std::nullopt, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("program")};
    for (const char* a : c.args)
      argv.push_back(const_cast<char*>(a));
    plat::scanargs::Common common;
    std::string own;
    const bool read =
        plat::scanargs::parse(int(argv.size()), argv.data(), common, [&](std::string_view a, const char* next) {
          if (a != "--name" || !next)
            return 0;
          own = next;
          return 2;
        });
    SCOPED_TRACE(c.args.empty() ? "" : c.args.front());
    EXPECT_EQ(read, c.read);
    if (!c.read)
      continue;
    EXPECT_EQ(common.kind, c.kind);
    EXPECT_EQ(common.dpi, c.dpi);
    EXPECT_EQ(own, c.own);
    EXPECT_EQ(common.output, "out.bmp");
  }
}
