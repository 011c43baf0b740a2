// The family KB TWAIN source of the machine's TWAIN folder over KBUSD, its transport, svclient
// and the request server in this process, to the simulated device on LPT1: the platform's TWAIN
// application acquires a flatbed page and three feeder pages in native and memory transfers,
// byte for byte the simulator's, and containers an application sets are checked before use.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "plat/bytes.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/security.h"
#include "plat/twain.h"
#include "plat/window.h"
#include "sim/device.h"
#include "sim/panel.h"
#include "sim/scanner.h"
#include "svrequests.h"
#include "svtest/objects_fixture.h"
#include "svtest/wait.h"
#include "twain_kb_fixture.h"
#include "twain_scan.h"

namespace {

namespace fs = std::filesystem;
using namespace plat::twain;

// The fixture writes this same string as the device's ScanDriver value. It already ends in
// "-Twain", so the source reports it unchanged and a lookup by product name can compare for
// equality.
constexpr const char* kSourceName = svtest::kKbSource;

// The two helpers bring both sides of a comparison to one form: rows top to bottom, without
// padding, colour as red, green, blue per pixel. devicePages converts what the simulator kept,
// rowsOf what the application received.
class TwainKbSource : public svtest::TwainKbFixture {
 protected:
  // The simulator's last `n` pages as the driver hands them on: black and white inverted,
  // colour lines from their planes into pixels.
  std::vector<std::vector<uint8_t>> devicePages(size_t n, TW_UINT16 pixelType, size_t rowBytes) {
    std::lock_guard g(device().mutex());
    const auto& kept = device().scanner().scannedPages;
    std::vector<std::vector<uint8_t>> out;
    // Starts n pages from the end and goes forward, so the result is in scanning order. With fewer
    // than n pages kept, the min stops the unsigned subtraction from wrapping and all of them are
    // returned.
    for (size_t i = kept.size() - std::min(n, kept.size()); i < kept.size(); ++i) {
      const std::vector<uint8_t> raw = sim::ScannerUnit::scannedImage(kept[i]);
      std::vector<uint8_t> page(raw.size());
      for (size_t b = 0; b < raw.size(); ++b) {
        size_t from = b;
        if (pixelType == TWPT_RGB) {
          // A raw colour line holds three planes one after another, each a third of the row. With
          // 900-byte rows, output byte 4 (green of pixel 1) comes from 1 * 300 + 1 = 301. The
          // formula needs rowBytes to be the simulator's own line length, without padding.
          const size_t line = b / rowBytes, in = b % rowBytes, plane = rowBytes / 3;
          from = line * rowBytes + (in % 3) * plane + in / 3;
        }
        page[b] = pixelType == TWPT_BW ? uint8_t(~raw[from]) : raw[from];
      }
      out.push_back(std::move(page));
    }
    return out;
  }

  static std::vector<uint8_t> rowsOf(const svtwainscan::Page& p) {
    // A memory transfer fills rows and leaves dib empty; those rows are compared as they came.
    // Only a native transfer needs the conversion below.
    if (p.dib.empty())
      return p.rows;
    auto layout = parseDib(p.dib);
    std::vector<uint8_t> rows(p.rowBytes * p.height);
    for (uint32_t y = 0; y < p.height; ++y) {
      // The DIB stores its bottom row first, so in a page 225 rows high the top row (y = 0) is
      // stored row 224. Source rows are stride bytes apart, output rows only rowBytes, which drops
      // the padding.
      const uint8_t* from = p.dib.data() + layout->bitsOffset + size_t(p.height - 1 - y) * layout->stride;
      uint8_t* to = rows.data() + y * p.rowBytes;
      // 24-bit DIB pixels are blue, green, red. The index swaps the outer bytes of each triple: i
      // = 3, 4, 5 read 5, 4, 3. Other depths are copied unchanged.
      for (size_t i = 0; i < p.rowBytes; ++i)
        to[i] = p.bitsPerPixel == 24 ? from[i - i % 3 + 2 - i % 3] : from[i];
    }
    return rows;
  }
};

TEST_F(TwainKbSource, FlatbedAndFeederPagesInNativeAndMemoryTransfersAreTheSimulatorsBytes) {
  struct Case {
    const char* what;
    svtwainscan::Mechanism mechanism;
    TW_UINT16 pixelType;
    uint16_t pages;
    bool feeder;
  } cases[] = {
      {"flatbed, native, colour", svtwainscan::Mechanism::Native, TWPT_RGB, 1, false},
      {"flatbed, memory, black and white", svtwainscan::Mechanism::Memory, TWPT_BW, 1, false},
      {"feeder, native, grey", svtwainscan::Mechanism::Native, TWPT_GRAY, 3, true},
      {"feeder, memory, colour", svtwainscan::Mechanism::Memory, TWPT_RGB, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Waits until the device server reports the loaded feeder; without that the acquisition could
    // start while the server still holds the earlier state.
    if (c.feeder)
      loadFeeder(c.pages);
    // The fixture's device carries on from case to case, so pages are counted as a difference. The
    // lambda limits the lock to this read; it is not held during the acquisition.
    const unsigned before = [&] {
      std::lock_guard g(device().mutex());
      return device().scanner().pagesScanned;
    }();
    svtwainscan::Options o;
    o.source = kSourceName;
    o.mechanism = c.mechanism;
    o.pixelType = c.pixelType;
    o.dpi = 150;
    o.pages = c.pages;
    o.feeder = c.feeder;
    // 2.0 by 1.5 inches at 150 dpi give 300 pixels by 225 lines, the height expected below.
    o.layout = TW_FRAME{{0, 0}, {0, 0}, fix32FromDouble(2.0), fix32FromDouble(1.5)};
    std::vector<svtwainscan::Page> pages;
    const svtwainscan::Result r = svtwainscan::acquirePages(o, &pages);
    ASSERT_EQ(r.outcome, svtwainscan::Outcome::Done) << r.message;
    ASSERT_EQ(pages.size(), c.pages);
    {
      std::lock_guard g(device().mutex());
      EXPECT_EQ(device().scanner().pagesScanned - before, c.pages);
      EXPECT_EQ(device().scanner().unit, c.feeder ? sim::ScannerUnit::kFeeder : sim::ScannerUnit::kFlatbed);
    }
    EXPECT_EQ(pages[0].height, 225u);
    const auto expected = devicePages(c.pages, c.pixelType, pages[0].rowBytes);
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(i);
      const std::vector<uint8_t> got = rowsOf(pages[i]);
      // Must stop the test on a mismatch: std::mismatch gets no end for the expected page and
      // would read past a shorter one.
      ASSERT_EQ(got.size(), expected[i].size());
      const auto diff = std::mismatch(got.begin(), got.end(), expected[i].begin());
      // The message is evaluated only on failure, when diff.first is not the end and may be
      // dereferenced.
      EXPECT_TRUE(diff.first == got.end()) << "first difference at byte " << (diff.first - got.begin()) << " of "
                                           << got.size() << ": " << int(*diff.first) << " for " << int(*diff.second);
    }
    if (c.feeder && c.pages > 1) {
      EXPECT_NE(expected[0], expected[1]);  // the pages differ: each came from its own sheet
    }
  }
}

// What an application sets is checked before the driver sees it: a container of another kind,
// another item type, a value outside the driver's range, a fraction of a dot, a short handle or a
// read-only capability is refused with TWCC_BADVALUE and changes nothing.
TEST_F(TwainKbSource, BadContainersAreRefusedWithBadValueAndChangeNothing) {
  plat::HMODULE dsm = plat::LoadLibrary("TWAIN_32.DLL");
  auto entry = dsm ? plat::procAddress<decltype(&DSM_Entry)>(dsm, plat::ordinalName(1)) : nullptr;
  ASSERT_TRUE(entry);
  plat::WndClass wc;
  wc.className = "KbSourceTest";
  wc.proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) { return plat::DefWindowProc(h, m, w, l); };
  (void)plat::RegisterClass(wc);
  plat::HWND window = plat::CreateWindowEx(0, "KbSourceTest", "", 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
  TW_IDENTITY app{};
  app.ProtocolMajor = 1;
  std::strcpy(app.ProductName, "test");
  ASSERT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &window), TWRC_SUCCESS);
  TW_IDENTITY src{};
  bool found = false;
  // found is tested before the next call, so src keeps the matching identity instead of being
  // overwritten by MSG_GETNEXT. The end of the list returns something other than TWRC_SUCCESS and
  // ends the loop.
  for (TW_UINT16 msg = MSG_GETFIRST;
       !found && entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, msg, &src) == TWRC_SUCCESS; msg = MSG_GETNEXT)
    found = std::string(src.ProductName) == kSourceName;
  ASSERT_TRUE(found);
  ASSERT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &src), TWRC_SUCCESS);

  // Returns the raw 32-bit item, so values of different types compare alike. The container belongs
  // to the application after the call and is freed here; 0xDEADBEEF stands for one that could not
  // be read.
  auto current = [&](TW_UINT16 id) {
    TW_CAPABILITY c{id, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(entry(&app, &src, DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &c), TWRC_SUCCESS);
    auto got = readContainer(c);
    DSM_MemFree(c.hContainer);
    return got ? got->items[0] : 0xDEADBEEF;
  };
  // Takes over the handle and frees it after the call, whatever the outcome, so a handle serves
  // one call only. The condition code is fetched before any other operation on the source can
  // replace it.
  auto setWith = [&](TW_UINT16 id, TW_UINT16 conType, TW_HANDLE h) {
    TW_CAPABILITY c{id, conType, h};
    const TW_UINT16 rc = entry(&app, &src, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    DSM_MemFree(h);
    TW_STATUS st{};
    EXPECT_EQ(entry(&app, &src, DG_CONTROL, DAT_STATUS, MSG_GET, &st), TWRC_SUCCESS);
    return std::pair(rc, st.ConditionCode);
  };
  // Taken before the bad sets, as the reference for "changes nothing".
  const TW_UINT32 xres = current(ICAP_XRESOLUTION), feeder = current(CAP_FEEDERENABLED),
                  width = current(ICAP_PHYSICALWIDTH);
  // The containers are allocated while the array is built; the loop hands each to setWith, which
  // frees it. In the fraction case 0x8000 of 65536 is one half, so 300.5 dpi. The 3-byte handle
  // has room for the 2-byte item type but not for the 4-byte value.
  struct Case {
    const char* what;
    TW_UINT16 id;
    TW_UINT16 conType;
    TW_HANDLE handle;
  } cases[] = {
      {"an enumeration for a resolution", ICAP_XRESOLUTION, TWON_ENUMERATION,
       allocContainer(enumeration(TWTY_FIX32, {fix32Item(300)}, 0, 0))},
      {"a resolution as UINT16", ICAP_XRESOLUTION, TWON_ONEVALUE, allocContainer(oneValue(TWTY_UINT16, 300))},
      {"a resolution below the range", ICAP_XRESOLUTION, TWON_ONEVALUE,
       allocContainer(oneValue(TWTY_FIX32, fix32Item(29)))},
      {"half a dot per inch", ICAP_XRESOLUTION, TWON_ONEVALUE,
       allocContainer(oneValue(TWTY_FIX32, fix32Item(300, 0x8000)))},
      {"a boolean of 2", CAP_FEEDERENABLED, TWON_ONEVALUE, allocContainer(oneValue(TWTY_BOOL, 2))},
      {"a handle shorter than its container", ICAP_XRESOLUTION, TWON_ONEVALUE, DSM_MemAllocate(3)},
      {"a read-only capability", ICAP_PHYSICALWIDTH, TWON_ONEVALUE, allocContainer(oneValue(TWTY_FIX32, fix32Item(8)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto [rc, cc] = setWith(c.id, c.conType, c.handle);
    EXPECT_EQ(rc, TWRC_FAILURE);
    EXPECT_EQ(cc, TWCC_BADVALUE);
  }
  EXPECT_EQ(current(ICAP_XRESOLUTION), xres);
  EXPECT_EQ(current(CAP_FEEDERENABLED), feeder);
  EXPECT_EQ(current(ICAP_PHYSICALWIDTH), width);
  // A sound one is taken, and an unknown capability is another condition.
  EXPECT_EQ(setWith(ICAP_XRESOLUTION, TWON_ONEVALUE, allocContainer(oneValue(TWTY_FIX32, fix32Item(200)))).first,
            TWRC_SUCCESS);
  // Also shows that current sees a change, so the three equalities above are not met by a value
  // that never moves.
  EXPECT_EQ(current(ICAP_XRESOLUTION), fix32Item(200));
  EXPECT_EQ(setWith(0x4242, TWON_ONEVALUE, allocContainer(oneValue(TWTY_UINT16, 1))).second, TWCC_BADCAP);

  // Closing runs in the reverse order of opening: source, source manager, then the parent window
  // given to MSG_OPENDSM.
  EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &src), TWRC_SUCCESS);
  EXPECT_EQ(entry(&app, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window), TWRC_SUCCESS);
  (void)plat::DestroyWindow(window);
  (void)plat::FreeLibrary(dsm);
}

// The source names itself by the scanner source of the device its driver serves, in the TWAIN
// form the scan toolbar asks for.
TEST_F(TwainKbSource, TheSourceIsNamedByItsDevicesScannerSource) {
  // A name ending in "-Twain" stays, a leading "WIA-" is dropped and "-Twain" added, a bare name
  // gets the suffix. Without a value the name is built from MDL.
  struct Case {
    const char* scanDriver;  // nullptr: no value
    const char* expected;
  } cases[] = {
      {"SV-5100-Twain", "SV-5100-Twain"},
      {"WIA-SV-5100", "SV-5100-Twain"},
      {"SV-5100", "SV-5100-Twain"},
      {nullptr, "Sorvana Test-Twain"},
  };
  plat::RegKey device;
  ASSERT_EQ(
      device.open(plat::HKEY_LOCAL_MACHINE, "SOFTWARE\\Tarvex\\Sorvana4\\Devices\\T1", plat::access::kKeyAllAccess),
      0u);
  ASSERT_EQ(device.writeString("MDL", "Sorvana Test"), 0u);
  // Loaded directly, without the source manager. It stays loaded through all the cases, so each
  // new name must come from the registry as it is at the time of the request.
  plat::HMODULE ds = plat::LoadLibrary((fs::path(sourceFolder()) / "svtwainkb.ds").string().c_str());
  ASSERT_TRUE(ds);
  auto entry = plat::procAddress<DSENTRYPROC>(ds, "DS_Entry");
  ASSERT_TRUE(entry);
  for (const Case& c : cases) {
    if (c.scanDriver)
      ASSERT_EQ(device.writeString("ScanDriver", c.scanDriver), 0u);
    else
      (void)device.deleteValue("ScanDriver");
    TW_IDENTITY app{}, id{};
    EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
    EXPECT_STREQ(id.ProductName, c.expected) << (c.scanDriver ? c.scanDriver : "no value");
  }
  // A device key of another driver id is not the source's device.
  ASSERT_EQ(device.writeString("RVID", "another folder"), 0u);
  // The last case left no ScanDriver but MDL is still "Sorvana Test". The fixed name below
  // therefore shows that a key with another RVID is not used even for its MDL.
  TW_IDENTITY app{}, id{};
  EXPECT_EQ(entry(&app, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_STREQ(id.ProductName, "QX-KB-Twain");
  (void)plat::FreeLibrary(ds);
}

}  // namespace
