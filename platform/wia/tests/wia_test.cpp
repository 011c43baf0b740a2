// The WIA service with the test scanner driver on a machine of its own: the item tree and the
// properties as the driver publishes them, validated writes, file and callback transfers of the
// generated page byte for byte, malformed data messages refused, cancelled transfers leaving no
// file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "plat/bytes.h"
#include "plat/com.h"
#include "plat/dib_layout.h"
#include "plat/module.h"
#include "plat/scan_test_page.h"
#include "plat/security.h"
#include "plat/sti_devices.h"
#include "plat/wia.h"
#include "svtest/machine_fixture.h"
#include "svtest/sti_test_scanner.h"
#include "wia_acquire.h"

namespace {

namespace fs = std::filesystem;
namespace tp = plat::testpage;
using namespace plat::wia;
using plat::com::E_ACCESSDENIED;
using plat::com::E_INVALIDARG;
using plat::com::S_FALSE;
using plat::com::S_OK;

constexpr uint32_t kPropTestFault = 0x10001;
constexpr char kTop[] = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\Root\\Top";

class WiaTest : public svtest::TestScannerFixture {
 protected:
  std::unique_ptr<Device> openDevice() {
    auto d = plat::sti::findDevice("Sorvana Test Scanner");
    EXPECT_TRUE(d);
    HRESULT st = plat::com::E_FAIL;
    auto device = d ? Device::open(d->usdClass, d->deviceName, d->portName, nullptr, &st) : nullptr;
    EXPECT_EQ(st, S_OK);
    return device;
  }
};

std::vector<uint8_t> readFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The rows of the generated page as a bitmap's rows, bottom-up or top-down.
std::vector<uint8_t> expectedRows(uint32_t dpi, tp::PixelKind kind, bool bottomUp) {
  auto layout = plat::dib::dibLayout(tp::a4Width(dpi), tp::a4Height(dpi), tp::bitsPerPixel(kind));
  std::vector<uint8_t> rows(size_t(layout->stride) * layout->height);
  for (uint32_t y = 0; y < layout->height; ++y)
    tp::fillRow(y, layout->width, kind, tp::ChannelOrder::Bgr,
                std::span<uint8_t>(rows).subspan(size_t(bottomUp ? layout->height - 1 - y : y) * layout->stride));
  return rows;
}

TEST_F(WiaTest, ItemsAndPropertiesAsTheDriverPublishesThem) {
  auto device = openDevice();
  ASSERT_TRUE(device);
  const auto items = device->items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "Root");
  EXPECT_EQ(items[0].flags, WiaItemTypeFolder | WiaItemTypeRoot | WiaItemTypeDevice);
  EXPECT_EQ(items[1].fullName, kTop);
  EXPECT_EQ(items[1].flags, WiaItemTypeImage | WiaItemTypeFile | WiaItemTypeDevice);
  EXPECT_EQ(device->read(items[0].fullName, prop::WIA_DIP_DEV_ID),
            PropValue(std::string("{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000")));
  EXPECT_EQ(device->propertyName(kTop, prop::WIA_IPS_XRES), "Horizontal Resolution");
  auto xres = device->attributes(kTop, prop::WIA_IPS_XRES);
  ASSERT_TRUE(xres);
  EXPECT_EQ(xres->kind, WIA_PROP_LIST);
  EXPECT_EQ(device->read(kTop, prop::WIA_IPS_XEXTENT), PropValue(int32_t(2480)));
  EXPECT_EQ(device->read(kTop, prop::WIA_IPA_BYTES_PER_LINE), PropValue(int32_t(7440)));

  // A changed resolution moves the other one and the page with it.
  const std::pair<uint32_t, PropValue> res[] = {{prop::WIA_IPS_XRES, int32_t(150)}};
  ASSERT_EQ(device->write(kTop, res), S_OK);
  EXPECT_EQ(device->read(kTop, prop::WIA_IPS_YRES), PropValue(int32_t(150)));
  EXPECT_EQ(device->read(kTop, prop::WIA_IPS_YEXTENT), PropValue(int32_t(tp::a4Height(150))));
  const std::pair<uint32_t, PropValue> grey[] = {{prop::WIA_IPA_DATATYPE, WIA_DATA_GRAYSCALE}};
  ASSERT_EQ(device->write(kTop, grey), S_OK);
  EXPECT_EQ(device->read(kTop, prop::WIA_IPA_DEPTH), PropValue(int32_t(8)));

  // Refused writes change nothing.
  struct Case {
    uint32_t id;
    PropValue value;
    HRESULT status;
  };
  const Case refused[] = {
      {prop::WIA_IPA_ITEM_SIZE, int32_t(1), E_ACCESSDENIED},
      {prop::WIA_IPS_XRES, int32_t(123), E_INVALIDARG},
      {prop::WIA_IPA_DEPTH, int32_t(16), E_INVALIDARG},
      {prop::WIA_IPS_XRES, std::string("300"), E_INVALIDARG},
      {0xABCDEF, int32_t(0), E_INVALIDARG},
  };
  for (const Case& c : refused) {
    const std::pair<uint32_t, PropValue> v[] = {{c.id, c.value}};
    EXPECT_EQ(device->write(kTop, v), c.status) << c.id;
  }
  EXPECT_EQ(device->read(kTop, prop::WIA_IPS_XRES), PropValue(int32_t(150)));
}

TEST_F(WiaTest, FileAndCallbackTransfersGiveTheGeneratedPageByteForByte) {
  using svwiaacquire::Medium;
  struct Case {
    Medium medium;
    int32_t dataType;
    uint32_t dpi;
    tp::PixelKind kind;
  };
  const Case cases[] = {
      {Medium::File, WIA_DATA_COLOR, 300, tp::PixelKind::Colour},
      {Medium::Memory, WIA_DATA_COLOR, 150, tp::PixelKind::Colour},
      {Medium::File, WIA_DATA_GRAYSCALE, 100, tp::PixelKind::Grey},
      {Medium::Memory, WIA_DATA_THRESHOLD, 75, tp::PixelKind::BlackWhite},
  };
  for (const Case& c : cases) {
    svwiaacquire::Options o;
    o.medium = c.medium;
    o.dataType = c.dataType;
    o.dpi = int32_t(c.dpi);
    o.output = (machine().dataDir() / "page.bmp").string();
    int calls = 0;
    o.progress = [&](int32_t) { return ++calls > 0; };
    const svwiaacquire::Result r = svwiaacquire::acquire(o);
    ASSERT_EQ(r.status, S_OK) << r.message;
    EXPECT_GT(calls, 1);
    const std::vector<uint8_t> file = readFile(o.output);
    ASSERT_GT(file.size(), 54u);
    const auto layout = plat::dib::parseDib(std::span<const uint8_t>(file).subspan(14));
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->bottomUp, c.medium == Medium::File);
    EXPECT_EQ(plat::loadLe32(file.data() + 10), 14 + layout->bitsOffset);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 14 + layout->bitsOffset, file.end()),
              expectedRows(c.dpi, c.kind, layout->bottomUp))
        << c.dpi;
    // The memory transfer gives the file's bytes, into a buffer kept from the last page.
    if (c.medium == Medium::File) {
      std::vector<uint8_t> bitmap(7, 0xEE);
      ASSERT_EQ(svwiaacquire::acquireBitmap(o, &bitmap).status, S_OK);
      EXPECT_EQ(bitmap, file);
    }
    fs::remove(o.output);
  }
}

TEST_F(WiaTest, DataMessagesOutsideTheTransferAreRefused) {
  for (int32_t fault : {1, 2, 3}) {
    auto device = openDevice();
    ASSERT_TRUE(device);
    const std::pair<uint32_t, PropValue> v[] = {{kPropTestFault, fault}, {prop::WIA_IPS_XRES, int32_t(75)}};
    ASSERT_EQ(device->write(kTop, v), S_OK);
    int64_t seen = 0;
    int32_t itemSize = std::get<int32_t>(*device->read(kTop, prop::WIA_IPA_ITEM_SIZE));
    const HRESULT h = device->acquireToCallback(kTop, [&](const TransferEvent& e) {
      if (e.reason == IT_MSG_DATA) {
        EXPECT_LE(e.offset + int64_t(e.data.size()), itemSize) << fault;
        seen += int64_t(e.data.size());
      }
      return S_OK;
    });
    EXPECT_NE(h, S_OK) << fault;
    EXPECT_TRUE(plat::com::failed(h)) << fault;
    EXPECT_LT(seen, itemSize) << fault;
  }
}

TEST_F(WiaTest, ACancelledTransferLeavesNoFile) {
  for (auto medium : {svwiaacquire::Medium::File, svwiaacquire::Medium::Memory}) {
    for (int cancelAt : {1, 3}) {
      svwiaacquire::Options o;
      o.medium = medium;
      o.dpi = 150;
      o.output = (machine().dataDir() / "page.bmp").string();
      int calls = 0;
      o.progress = [&](int32_t) { return ++calls < cancelAt; };
      const svwiaacquire::Result r = svwiaacquire::acquire(o);
      EXPECT_EQ(r.status, S_FALSE) << cancelAt;
      EXPECT_EQ(calls, cancelAt);
      EXPECT_FALSE(fs::exists(o.output));
      EXPECT_FALSE(fs::exists(o.output + ".part"));
    }
  }
  // No device of that name, and a driver class that is not registered.
  svwiaacquire::Options o;
  o.output = (machine().dataDir() / "page.bmp").string();
  o.device = "No Such Scanner";
  EXPECT_NE(svwiaacquire::acquire(o).status, S_OK);
  ASSERT_TRUE(plat::sti::installDevice("0000", {1, 2, 3, {4}}, "Sorvana Test Scanner", "x", true));
  o.device.clear();
  EXPECT_EQ(svwiaacquire::acquire(o).status, plat::com::REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(fs::exists(o.output));
}

}  // namespace
