// The driver object over a scripted transport: identification, locks, escapes, the capability
// table with its hooks, the window a scan parameter record makes, the family transport's job
// arithmetic, and the prefetch of the first pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "kbusd.h"
#include "plat/bytes.h"
#include "plat/win32.h"
#include "svtest/machine_fixture.h"
#include "svtest/sti_control.h"
#include "usd_device.h"

namespace {

using namespace kbusd;
using namespace plat::com;
namespace op = devintf::op;
namespace win = devintf::window;

// A device behind the transport interface: INQUIRY with a product id, the feeder status byte,
// a buffer status and an image of `image` bytes that READ hands out.
struct Script {
  // Exactly 16 characters are copied out of this string, so a replacement must be padded with
  // blanks to that length, as "QX-KA" with 11 blanks is.
  std::string product = kProductId;
  uint8_t feederByte = 2;  // no document
  std::vector<uint8_t> image;
  // Sent back as the line length in the buffer status. The plane conversion of colour images
  // depends on it.
  uint32_t bytesPerLine = 0;
  std::vector<std::vector<uint8_t>> sent;  // data of the commands sent to the device
  std::vector<uint8_t> opcodes;
  // The size asked for by each READ, not the size delivered. The prefetch test takes its chunk
  // size from the first entry.
  std::vector<uint32_t> readSizes;
  // Offset of the next image byte to hand out. It must not pass the image's size, because the
  // remaining count is an unsigned difference. A test that loads a new image sets it back to 0.
  size_t at = 0;
};

// The script is held by shared pointer because the driver object takes ownership of the transport.
// The test can still change the answers and inspect the log, and two driver objects can talk to
// one script.
class FakeTransport final : public devintf::DeviceInterface {
 public:
  explicit FakeTransport(std::shared_ptr<Script> s) : m_s(std::move(s)) {}
  uint32_t Open(const char*) override { return 0; }
  uint32_t Close() override { return 0; }
  // Each command returns 0, so an error that a test sees through this transport was made by the
  // driver, from the data or from its own checks.
  uint32_t IoControl(devintf::ScsiCommandBlock* c, uint32_t, uint32_t* transferred) override {
    Script& s = *m_s;
    // Logged before the switch, so commands that fall to the default case are counted too.
    s.opcodes.push_back(c->cdb[0]);
    // The bytes are copied, so they can be examined after the driver's own buffer is gone.
    if (c->direction == devintf::Direction::ToDevice)
      s.sent.emplace_back(c->data, c->data + c->transferLength);
    switch (c->cdb[0]) {
      case op::kInquiry:
        std::memset(c->data, 0, c->transferLength);
        // The page code in the third command byte selects the ability page. With another value
        // there the plain identification is given.
        if (c->cdb[2] == devintf::ability::kPageCode) {
          // Sizes count in units of the base resolution: 5100 at 600 per inch is 8.5 inches. The
          // feeder is as wide as the flatbed but longer, so the feeder swap shows in the length.
          plat::storeBe16(c->data + devintf::ability::kBaseX, 600);
          plat::storeBe16(c->data + devintf::ability::kBaseY, 600);
          plat::storeBe32(c->data + devintf::ability::kMaxWidth, 5100);
          plat::storeBe32(c->data + devintf::ability::kMaxLength, 14040);
          plat::storeBe32(c->data + devintf::ability::kFeederWidth, 5100);
          plat::storeBe32(c->data + devintf::ability::kFeederLength, 23622);
        } else {
          // Maker, product and version are fixed-width fields of 8, 16 and 4 characters without
          // terminators, hence memcpy and no string copy.
          std::memcpy(c->data + 8, "TARVEX  ", 8);
          std::memcpy(c->data + 16, s.product.data(), 16);
          std::memcpy(c->data + 32, "1.00", 4);
        }
        return 0;
      case op::kGetFeederMode:
        c->data[0] = s.feederByte;
        c->data[1] = 0;
        return 0;
      case op::kBufferStatus:
        std::memset(c->data, 0, 28);
        plat::storeBe32(c->data + 12, s.bytesPerLine);
        plat::storeBe32(c->data + 20, uint32_t(s.image.size() - s.at));
        return 0;
      case op::kRead: {
        s.readSizes.push_back(c->transferLength);
        // The last READ is cut to what is left, and a READ past the end delivers 0 bytes with
        // success.
        const size_t n = std::min<size_t>(c->transferLength, s.image.size() - s.at);
        std::memcpy(c->data, s.image.data() + s.at, n);
        s.at += n;
        *transferred = uint32_t(n);
        return 0;
      }
      // SET WINDOW, SCAN and the mode pages succeed without effect here. What they carried is
      // already in the log.
      default:
        return 0;
    }
  }

 private:
  std::shared_ptr<Script> m_s;
};

// Gives each test a fresh machine, script and capability table. The helpers drive the driver
// through Initialize and Escape, and so go through the same buffers and byte order as an
// application's calls.
class Kbusd : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // The table is not part of a device object, so values set by one test would otherwise be the
    // starting values of the next.
    resetCapabilityTable();
  }
  void TearDown() override {
    // The device goes first, while the machine it was opened on still stands.
    m_device.reset();
    // The room figures are static and outlive the device, so the tiny or huge values of a prefetch
    // test must be taken back.
    UsdDevice::setRoomForTesting(0, 0);
    MachineFixture::TearDown();
  }
  // The transport has to be in place before Initialize, which identifies the scanner through it. A
  // second call replaces the device, so a reference from an earlier call is then dangling.
  UsdDeviceKB& openDevice(HRESULT expected = S_OK) {
    m_device = std::make_unique<UsdDeviceKB>(nullptr);
    m_device->useTransport(std::make_unique<FakeTransport>(m_script));
    EXPECT_EQ(m_device->Initialize(&m_control, 0, nullptr), expected);
    return *m_device;
  }
  // The capability escapes work on a table that the driver builds on request. The reply is the
  // number of rows as a little-endian 32-bit number.
  UsdDeviceKB& openWithTable() {
    UsdDeviceKB& d = openDevice();
    uint8_t in[4] = {}, out[4] = {};
    EXPECT_EQ(d.Escape(esc::kMakeTable, in, 4, out, 4, nullptr), S_OK);
    EXPECT_EQ(plat::loadLe32(out), kCapabilityRows);
    return d;
  }
  // The id travels in the input buffer and the value in the output buffer, which kSet reads.
  // Sixteen bytes are passed because the largest value used here, a frame, is four 32-bit numbers.
  HRESULT set(uint32_t id, uint32_t v, uint32_t* stored = nullptr) {
    uint8_t in[4], value[16] = {};
    plat::storeLe32(in, id);
    plat::storeLe32(value, v);
    uint32_t actual = 0;
    const HRESULT h = m_device->Escape(esc::kSet, in, 4, value, sizeof value, &actual);
    if (stored)
      *stored = actual;
    return h;
  }
  // A failed query is reported with the id in hexadecimal but does not stop the test. The result
  // then comes from a buffer that started at zero.
  uint32_t current(uint32_t id) {
    uint8_t in[4], out[4] = {};
    plat::storeLe32(in, id);
    EXPECT_EQ(m_device->Escape(esc::kCurrent, in, 4, out, 4, nullptr), S_OK) << std::hex << id;
    return plat::loadLe32(out);
  }

  std::shared_ptr<Script> m_script = std::make_shared<Script>();
  // Declared before the device, so it is destroyed after the device that was given its address.
  svtest::StiControl m_control{u"K"};
  std::unique_ptr<UsdDeviceKB> m_device;
};

// The comparison takes in case and padding: the short form without blanks and the lower-case form
// with them are both refused.
TEST_F(Kbusd, CreateUsdAcceptsOnlyTheExactProductName) {
  EXPECT_EQ(CreateUSD(nullptr), nullptr);
  EXPECT_EQ(CreateUSD("QX-KB"), nullptr);
  EXPECT_EQ(CreateUSD("qx-kb           "), nullptr);
  // The right name on a machine without the device client: Initialize fails, nothing is left.
  EXPECT_EQ(CreateUSD(kProductName), nullptr);
  DeleteUSD(nullptr);
}

// A wrong class gives E_FAIL, a wrong interface of the right class E_NOINTERFACE. The module may
// unload only when both the live factory and the server lock are gone, which the order of the
// calls below takes apart.
TEST_F(Kbusd, ClassFactoryRulesAndUnloading) {
  void* f = nullptr;
  const CLSID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(DllGetClassObject(other, IID_IClassFactory, &f), E_FAIL);
  EXPECT_EQ(DllGetClassObject(CLSID_KBUSD, plat::sti::IID_IStiUSD, &f), E_NOINTERFACE);
  ASSERT_EQ(DllGetClassObject(CLSID_KBUSD, IID_IClassFactory, &f), S_OK);
  auto* factory = static_cast<IClassFactory*>(f);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // A non-null outer object asks for aggregation, which the factory refuses before the plain
  // request is tried.
  svtest::StiControl outer{u"K"};
  void* usd = nullptr;
  EXPECT_EQ(factory->CreateInstance(&outer, plat::sti::IID_IStiUSD, &usd), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, plat::sti::IID_IStiUSD, &usd), S_OK);
  // A count of 0 shows that CreateInstance handed over the one and only reference.
  EXPECT_EQ(static_cast<plat::sti::IStiUSD*>(usd)->Release(), 0u);
  EXPECT_EQ(factory->LockServer(true), S_OK);
  factory->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);  // a lock outlives its factory
  ASSERT_EQ(DllGetClassObject(CLSID_KBUSD, IID_IUnknown, &f), S_OK);
  // The lock was taken through the first factory, already released. That the second can undo it
  // shows that the count belongs to the module.
  EXPECT_EQ(static_cast<IClassFactory*>(f)->LockServer(false), S_OK);
  static_cast<IClassFactory*>(f)->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST_F(Kbusd, AnotherProductFailsInitializeAndLocksCountNested) {
  m_script->product = "QX-KA           ";
  // One letter differs from the accepted product, which is enough to fail the identification.
  openDevice(hr(0xC307F206));
  m_script->product = kProductId;
  UsdDeviceKB& d = openDevice();
  EXPECT_EQ(d.deviceClass(), 10u);
  // Unlocking without a lock fails with a Win32 error wrapped in an HRESULT. The low 16 bits, 9Eh,
  // are the 158 that GetLastError gives below.
  EXPECT_EQ(d.UnLockDevice(), hr(0x8007009E));
  uint32_t e = 0;
  EXPECT_EQ(d.GetLastError(&e), S_OK);
  EXPECT_EQ(e, 158u);
  EXPECT_EQ(d.LockDevice(), S_OK);
  EXPECT_EQ(d.LockDevice(), S_OK);
  EXPECT_EQ(d.UnLockDevice(), S_OK);
  // The mutex is still held by the first lock: another object of the process waits in vain.
  UsdDeviceKB other(nullptr);
  other.useTransport(std::make_unique<FakeTransport>(m_script));
  ASSERT_EQ(other.Initialize(&m_control, 0, nullptr), S_OK);
  // Two locks need two unlocks. After this one the other object's lock succeeds.
  EXPECT_EQ(d.UnLockDevice(), S_OK);
  EXPECT_EQ(other.LockDevice(), S_OK);
  EXPECT_EQ(other.UnLockDevice(), S_OK);
}

TEST_F(Kbusd, EscapesOfToneTableAccessoriesAndStatus) {
  UsdDeviceKB& d = openDevice();
  uint8_t table[256];
  for (int i = 0; i < 256; ++i)
    table[i] = uint8_t(i * 3);
  uint8_t kind[4] = {2, 0, 0, 0};
  ASSERT_EQ(d.Escape(esc::kToneTable, kind, 4, table, 256, nullptr), S_OK);
  ASSERT_FALSE(m_script->sent.empty());
  // The table goes out reversed and complemented. Here table[255] is 765 mod 256 = 253, so the
  // first byte sent is 2, and table[0] = 0 makes the last one 255.
  EXPECT_EQ(m_script->sent.back()[0], uint8_t(~table[255]));
  EXPECT_EQ(m_script->sent.back()[255], uint8_t(~table[0]));
  kind[0] = 4;
  EXPECT_EQ(d.Escape(esc::kToneTable, kind, 4, table, 256, nullptr), E_FAIL);
  EXPECT_EQ(d.lastError(), code::kBadArgument);
  EXPECT_EQ(d.Escape(esc::kAccessoryStatus, nullptr, 0, nullptr, 0, nullptr), E_FAIL);
  // An escape code the driver does not know is answered with success, unlike a known one with bad
  // arguments.
  EXPECT_EQ(d.Escape(0x1234, nullptr, 0, nullptr, 0, nullptr), S_OK);
  uint8_t mode[4] = {2, 0, 0, 0};
  EXPECT_EQ(d.Escape(esc::kAdfMode, mode, 4, nullptr, 0, nullptr), E_FAIL);
  mode[0] = 0x0D;  // bits 0-1 = 1 and bit 2 kept, bit 3 dropped
  EXPECT_EQ(d.Escape(esc::kAdfMode, mode, 4, nullptr, 0, nullptr), S_OK);
  EXPECT_EQ(m_script->sent.back()[0], 0x05);
  char id[17];
  // Sixteen bytes hold the padded name but not its terminating zero, so 17 are needed.
  EXPECT_EQ(d.Escape(esc::kProductId, nullptr, 0, id, 16, nullptr), E_FAIL);
  EXPECT_EQ(d.lastError(), code::kBufferTooSmall);
  uint8_t identity[kIdentitySize] = {};
  ASSERT_EQ(d.Escape(esc::kIdentity, nullptr, 0, identity, sizeof identity, nullptr), S_OK);
  // The identity block holds terminated strings at fixed offsets. The figure at 32 is text, not a
  // binary number.
  EXPECT_STREQ(reinterpret_cast<char*>(identity + 10), kProductId);
  EXPECT_STREQ(reinterpret_cast<char*>(identity + 32), "600");
  // The feeder's status byte: no document is an absent-ready feeder with its code.
  uint8_t ready[4] = {}, why[4] = {};
  // This escape writes to both buffers: the ready flag goes into the input buffer and the reason
  // into the output buffer. The script's status byte 2 has bit 1 set, which gives the reason
  // expected below.
  EXPECT_EQ(d.Escape(esc::kAdfReady, ready, 4, why, 4, nullptr), S_OK);
  EXPECT_EQ(plat::loadLe32(ready), 0u);
  EXPECT_EQ(plat::loadLe32(why), code::kFeederBit1);
}

TEST_F(Kbusd, CapabilitySetsFollowTheirHooksAndRanges) {
  openWithTable();
  // The rows run in order on one device and build on each other. Brightness 101 is refused and
  // leaves the 55 of the row before it, and paper width 5200 leaves 5000. Moving a row changes
  // what the next ones must expect.
  struct Case {
    const char* what;
    uint32_t id, value;
    HRESULT result;
    uint32_t lastError;
    // The capability read back may differ from the one set, because a hook passes its result on to
    // another row. With x 29 the hook has already put 30 there when the range check refuses the
    // value.
    uint32_t checkId, checkValue;
  } cases[] = {
      {"x 400 makes the device x 600", 0x1118, 400, S_OK, 0, 0x807F, 600},
      {"x 250 makes it 250", 0x1118, 250, S_OK, 0, 0x807F, 250},
      {"x 29 is refused after the hook", 0x1118, 29, E_FAIL, 87, 0x807F, 30},
      {"y 1200", 0x1119, 1200, S_OK, 0, 0x8080, 1200},
      {"brightness 55", 0x1101, 55, S_OK, 0, 0x1101, 55},
      {"brightness 101", 0x1101, 101, E_FAIL, 87, 0x1101, 55},
      {"physical width from outside", 0x1111, 5000, E_FAIL, code::kReadOnly, 0x1111, 5100},
      {"paper width 5000", 0x806B, 5000, S_OK, 0, 0x1111, 5000},
      {"paper width 5200", 0x806B, 5200, E_FAIL, code::kBadArgument, 0x1111, 5000},
      {"pixel type 3", 0x0101, 3, E_FAIL, 87, 0x0101, 2},
      {"light path 1 without a film unit", 0x111E, 1, E_FAIL, code::kNotPossible, 0x111E, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(set(c.id, c.value), c.result);
    if (c.result != S_OK) {
      EXPECT_EQ(m_device->lastError(), c.lastError);
    }
    EXPECT_EQ(current(c.checkId), c.checkValue);
  }
  // Descreen on: a y resolution that is not 1200 but would scan at 1200 scans at 600.
  ASSERT_EQ(set(0x807D, 1), S_OK);
  // The table above left y at 1200, so 1000 is a change and the hook runs. A repeated value would
  // have skipped it.
  ASSERT_EQ(set(0x1119, 1000), S_OK);
  EXPECT_EQ(current(0x8080), 600u);
  // The same value again: success, nothing stored, no hook.
  uint32_t stored = 9;
  EXPECT_EQ(set(0x1101, 55, &stored), S_OK);
  EXPECT_EQ(stored, 0u);
  // Setting an id that has no row is also a success with nothing stored. The kind query for the
  // same id fails instead.
  EXPECT_EQ(set(0x4242, 1, &stored), S_OK);
  EXPECT_EQ(stored, 0u);
}

// Containers are read as raw little-endian numbers at fixed offsets, the first being the container
// type. A change to their layout shows up here.
TEST_F(Kbusd, ContainersFramesAndTheFeederSwap) {
  UsdDeviceKB& d = openWithTable();
  uint8_t in[4], out[64] = {};
  plat::storeLe32(in, 0x0101);
  uint32_t actual = 0;
  // A buffer that is too small fails, but the size needed is still reported. The 36 bytes end just
  // behind the last number checked, at offset 32.
  EXPECT_EQ(d.Escape(esc::kContainer, in, 4, out, 30, &actual), E_FAIL);
  EXPECT_EQ(actual, 36u);
  ASSERT_EQ(d.Escape(esc::kContainer, in, 4, out, sizeof out, &actual), S_OK);
  EXPECT_EQ(plat::loadLe32(out), uint32_t(ConType::Enumeration));
  EXPECT_EQ(plat::loadLe32(out + 4), 3u);
  EXPECT_EQ(plat::loadLe32(out + 32), 2u);
  // A frame set from outside is read back as the flatbed default.
  plat::storeLe32(in, 0x1114);
  uint8_t frame[16] = {};
  plat::storeLe32(frame + 8, 300);
  plat::storeLe32(frame + 12, 400);
  // The frame's third and fourth numbers, at 8 and 12, are looked up 4 bytes further on in the
  // container, behind its type. The 300 and 400 written here do not come back.
  ASSERT_EQ(d.Escape(esc::kSet, in, 4, frame, 16, &actual), S_OK);
  ASSERT_EQ(d.Escape(esc::kContainer, in, 4, out, sizeof out, &actual), S_OK);
  EXPECT_EQ(plat::loadLe32(out + 12), 637u);
  EXPECT_EQ(plat::loadLe32(out + 16), 825u);
  // Feeder on: the source's sizes and the feeder's resolution ranges, a set resolution carried.
  ASSERT_EQ(set(0x1118, 200), S_OK);
  // Switching the source replaces sizes and ranges in the table. The current 200 lies within the
  // feeder's range too, so it is kept while the maximum falls from 9600 to 600.
  ASSERT_EQ(set(0x1002, 1), S_OK);
  EXPECT_EQ(current(0x1111), 5100u);
  EXPECT_EQ(current(0x1112), 23622u);
  plat::storeLe32(in, 0x1118);
  ASSERT_EQ(d.Escape(esc::kContainer, in, 4, out, sizeof out, &actual), S_OK);
  EXPECT_EQ(plat::loadLe32(out + 8), 600u);   // maximum
  EXPECT_EQ(plat::loadLe32(out + 20), 200u);  // current
  ASSERT_EQ(set(0x1002, 0), S_OK);
  // The flatbed length comes back as 7020, although the ability page gives 14040.
  EXPECT_EQ(current(0x1112), 7020u);
  ASSERT_EQ(d.Escape(esc::kContainer, in, 4, out, sizeof out, &actual), S_OK);
  EXPECT_EQ(plat::loadLe32(out + 8), 9600u);
  // Kind and class queries.
  plat::storeLe32(in, 0x4242);
  EXPECT_EQ(d.Escape(esc::kValueKind, in, 4, out, 4, nullptr), E_FAIL);
  EXPECT_EQ(d.lastError(), code::kUnknownCapability);
  plat::storeLe32(in, 0x1119);
  ASSERT_EQ(d.Escape(esc::kValueKind, in, 4, out, 4, nullptr), S_OK);
  EXPECT_EQ(plat::loadLe32(out), 4u);
  ASSERT_EQ(d.Escape(esc::kNegotiation, in, 4, out, 4, nullptr), S_OK);
  EXPECT_EQ(plat::loadLe32(out), 2u);
}

// Builds a record with the same resolution both ways and middle settings for brightness, contrast
// and threshold. Fields not written stay zero, so the record means the flatbed and no offset until
// a test changes it. Types 1, 2 and 3 are line art, grey and colour.
std::vector<uint8_t> record(uint16_t dpi, uint16_t width, uint16_t height, uint8_t type, uint8_t bits) {
  std::vector<uint8_t> r(kScanParameterSize);
  plat::storeLe16(r.data() + scanrec::kResX, dpi);
  plat::storeLe16(r.data() + scanrec::kResY, dpi);
  plat::storeLe16(r.data() + scanrec::kWidth, width);
  plat::storeLe16(r.data() + scanrec::kHeight, height);
  r[scanrec::kBrightness] = 50;
  r[scanrec::kContrast] = 50;
  r[scanrec::kThreshold] = 128;
  r[scanrec::kImageType] = type;
  r[scanrec::kBits] = bits;
  r[scanrec::kFlavour] = 1;
  return r;
}

// The record counts pixels, the window 600ths of an inch: 100 pixels at 300 dpi become 100 * 600 /
// 300 = 200. Line art is widened to whole bytes, 100 to 104 pixels. Sample depths of 16 bits go
// out as 12, and 24-bit colour as 8 per channel.
TEST_F(Kbusd, TheScanParameterRecordMakesTheWindow) {
  UsdDeviceKB& d = openDevice();
  struct Case {
    const char* what;
    std::vector<uint8_t> rec;
    bool adf;
    uint32_t error;  // 0: built
    uint32_t width, length;
    uint8_t bits, brightness;
  } cases[] = {
      {"flatbed wider than the glass is cut", record(600, 6000, 100, 2, 8), false, 0, 5100, 100, 8, 128},
      {"feeder of no width", record(300, 0, 100, 2, 8), true, code::kWindowHorizontal, 0, 0, 0, 0},
      {"flatbed of no width", record(300, 0, 100, 2, 8), false, code::kWindowVertical, 0, 0, 0, 0},
      {"seven lines", record(600, 100, 7, 2, 8), false, code::kWindowVertical, 0, 0, 0, 0},
      {"line art at 50%", record(600, 100, 100, 1, 1), false, 0, 104, 100, 1, 127},
      {"colour 24 bits", record(300, 100, 100, 3, 24), false, 0, 200, 200, 8, 128},
      {"colour 48 bits", record(300, 100, 100, 3, 48), false, 0, 200, 200, 12, 128},
      {"grey 16 bits", record(300, 100, 100, 2, 16), false, 0, 200, 200, 12, 128},
  };
  // Five of the eight rows are built and three refused. The count of mode pages at the end relies
  // on that, as a refused record sends none.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.adf)
      plat::storeLe32(c.rec.data() + scanrec::kAdf, 1);
    uint8_t w[win::kSize] = {};
    const int built = d.BuildWindow(c.rec.data(), w);
    EXPECT_EQ(built, c.error == 0 ? 1 : 0);
    if (c.error != 0) {
      EXPECT_EQ(d.lastError(), c.error);
      continue;
    }
    // The record is little-endian but the window is a SCSI structure and big-endian, so the two
    // need different loaders.
    EXPECT_EQ(plat::loadBe32(w + win::kWidth), c.width);
    EXPECT_EQ(plat::loadBe32(w + win::kLength), c.length);
    EXPECT_EQ(w[win::kBitsPerPixel], c.bits);
    EXPECT_EQ(w[win::kBrightness], c.brightness);
  }
  // The vendor mode page follows every window the family builds.
  EXPECT_EQ(std::count(m_script->opcodes.begin(), m_script->opcodes.end(), op::kLightPath), 5);
}

// No fixture is needed, since windowJob works from its arguments alone. The first row gives 300 *
// 2551 / 600 = 1275 pixels, rounded up to 1280, the next multiple of 32. The second is cut to 5088
// units first. Grey only needs an even count, so 1275 becomes 1276.
TEST(KbusdTransport, SetWindowArithmeticWithThePanelSettings) {
  auto window = [](uint16_t dpi, uint32_t width, uint8_t composition) {
    std::array<uint8_t, win::kSize> w{};
    plat::storeBe16(&w[win::kResolutionX], dpi);
    plat::storeBe16(&w[win::kResolutionY], dpi);
    plat::storeBe32(&w[win::kWidth], width);
    plat::storeBe32(&w[win::kLength], 600);
    w[win::kComposition] = composition;
    return w;
  };
  const PanelSettings none;
  // Paper 0 is 2126 units wide. At 300 dpi that is 1063 pixels, so with the panel open the offset
  // is 1275 - 531 = 744. With it closed the window's own 2400 pixels are centred: 1275 - 1200 =
  // 75.
  PanelSettings paper0;
  paper0.keyOpened = paper0.havePaper = true;
  PanelSettings halftone;
  halftone.keyOpened = halftone.haveHalftone = true;
  halftone.halftone = 1;
  halftone.threshold = 100;
  struct Case {
    const char* what;
    std::array<uint8_t, win::kSize> w;
    uint32_t unit;
    PanelSettings panel;
    bool panelOpen;
    uint32_t pixels, offsetX;
  } cases[] = {
      {"line art 2551 units at 300", window(300, 2551, 0), 1, none, false, 1280, 0},
      {"line art 5100 units at 600", window(600, 5100, 0), 1, none, false, 5088, 0},
      {"grey of 1275 pixels at 600", window(600, 1275, 2), 1, none, false, 1276, 0},
      {"feeder, paper 0, panel open", window(300, 4800, 2), 2, paper0, true, 2400, 744},
      {"feeder, panel closed", window(300, 4800, 2), 2, paper0, false, 2400, 75},
  };
  // The row is taken by non-const reference because windowJob may reduce the width inside the
  // window it is given.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const devintf::ScanJobParameters j = windowJob(c.w, c.unit, c.panel, c.panelOpen, nullptr);
    EXPECT_EQ(j.pixelsPerLine, c.pixels);
    EXPECT_EQ(j.offsetX, c.offsetX);
  }
  auto w = window(300, 600, 0);
  // The panel's threshold arrives as the job's brightness, and halftone 1 selects automatic
  // adjustment with contrast 127.
  const devintf::ScanJobParameters j = windowJob(w, 1, halftone, false, nullptr);
  EXPECT_EQ(j.autoAdjust, 1u);
  EXPECT_EQ(j.brightness, 100u);
  EXPECT_EQ(j.contrast, 127u);
}

TEST_F(Kbusd, ThePrefetchFetchesInChunksAndReadersPoll) {
  UsdDeviceKB& d = openDevice();
  struct Case {
    const char* what;
    size_t bytes;
    uint64_t memory;  // 0: the machine's own
    // An eighth of the image, at most 32768 bytes: 100000 / 8 = 12500, while 1000000 / 8 = 125000
    // is capped.
    uint32_t chunk;
  } cases[] = {
      {"in memory, eighths", 100000, 0, 12500},
      {"in memory, at most 32 KB", 1000000, 0, 32768},
      {"in the temporary file", 100000, 1000, 12500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_script->image.resize(c.bytes);
    // The product alone repeats after 256 bytes. The shifted term changes every 1024, so chunks
    // that were swapped or delivered twice do not compare equal.
    for (size_t i = 0; i < c.bytes; ++i)
      m_script->image[i] = uint8_t(i * 13 + (i >> 10));
    m_script->at = 0;
    // Cleared for each row, so that the first entry is the first chunk of this image.
    m_script->readSizes.clear();
    m_script->bytesPerLine = 1000;
    UsdDevice::setRoomForTesting(c.memory ? c.memory : (uint64_t(1) << 40), uint64_t(1) << 40);
    // Grey: no plane conversion.
    std::vector<uint8_t> rec = record(300, 100, 100, 2, 8);
    ASSERT_EQ(d.Escape(esc::kSetWindow, rec.data(), uint32_t(rec.size()), nullptr, 0, nullptr), S_OK);
    ASSERT_EQ(d.Escape(esc::kScan, nullptr, 0, nullptr, 0, nullptr), S_OK);
    std::vector<uint8_t> got(c.bytes);
    size_t at = 0;
    // The prefetch may not have enough data yet, so the reader asks again. The limit on polls
    // turns a stalled prefetch into a failure instead of an endless loop.
    for (int polls = 0; at < c.bytes && polls < 1000; ++polls) {
      const uint32_t want = uint32_t(std::min<size_t>(40000, c.bytes - at));
      uint32_t n = 7;
      ASSERT_EQ(d.Escape(esc::kRead, nullptr, 0, got.data() + at, want, &n), S_OK) << std::hex << d.lastError();
      // A read is all or nothing: 0 means not yet, and a part of the wanted bytes is never handed
      // out. For 100000 bytes the reads are 40000, 40000 and 20000.
      ASSERT_TRUE(n == 0 || n == want);
      at += n;
    }
    EXPECT_EQ(got, m_script->image);
    EXPECT_EQ(m_script->readSizes.front(), c.chunk);
    // Delivering the last byte ends the scan by itself, so the next row can start on the same
    // device.
    EXPECT_FALSE(d.IsScanning());
  }
  // A temporary drive too small for the image fails the first read, whatever the memory.
  m_script->at = 0;
  UsdDevice::setRoomForTesting(uint64_t(1) << 40, 1000);
  std::vector<uint8_t> rec = record(300, 100, 100, 2, 8);
  ASSERT_EQ(d.Escape(esc::kSetWindow, rec.data(), uint32_t(rec.size()), nullptr, 0, nullptr), S_OK);
  uint8_t buf[100];
  uint32_t n = 0;
  // No scan was started: the read itself finds that there is no room.
  EXPECT_EQ(d.Escape(esc::kRead, nullptr, 0, buf, sizeof buf, &n), E_FAIL);
  EXPECT_EQ(d.lastError(), code::kNoRoom);
}

TEST_F(Kbusd, ColourLinesComeInPlanesAndLeaveAsPixels) {
  UsdDeviceKB& d = openDevice();
  // Two lines of four pixels: each line red plane, green plane, blue plane.
  m_script->bytesPerLine = 12;
  m_script->image = {1, 2, 3, 4, 11, 12, 13, 14, 21, 22, 23, 24, 5, 6, 7, 8, 15, 16, 17, 18, 25, 26, 27, 28};
  UsdDevice::setRoomForTesting(uint64_t(1) << 40, uint64_t(1) << 40);
  // The record's 8 pixels would make 24 bytes a line. The expected result follows the device's 12
  // bytes, so the planes are 4 bytes long.
  std::vector<uint8_t> rec = record(300, 8, 8, 3, 24);
  ASSERT_EQ(d.Escape(esc::kSetWindow, rec.data(), uint32_t(rec.size()), nullptr, 0, nullptr), S_OK);
  ASSERT_EQ(d.composition(), win::kColour);
  uint8_t status[28];
  ASSERT_EQ(d.Escape(esc::kBufferStatus, nullptr, 0, status, sizeof status, nullptr), S_OK);
  ASSERT_EQ(d.Escape(esc::kScan, nullptr, 0, nullptr, 0, nullptr), S_OK);
  uint8_t out[24] = {};
  uint32_t n = 0;
  for (int polls = 0; n == 0 && polls < 100; ++polls)
    ASSERT_EQ(d.Escape(esc::kRead, nullptr, 0, out, sizeof out, &n), S_OK);
  ASSERT_EQ(n, 24u);
  // Pixel k of a line takes its bytes from positions k, 4 + k and 8 + k of that line. The second
  // line starts again at offset 12, with 5, 15, 25.
  const uint8_t expected[24] = {1, 11, 21, 2, 12, 22, 3, 13, 23, 4, 14, 24, 5, 15, 25, 6, 16, 26, 7, 17, 27, 8, 18, 28};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), out));
}

// The extended error text: the library's own text for its codes, the system's for a system
// error number, nothing for a code neither knows.
TEST_F(Kbusd, LastErrorInfoTextsComeFromTheLibraryThenTheSystem) {
  struct Case {
    uint32_t code;
    const char* text;  // nullptr: the system's text, "" none
  } cases[] = {
      {code::kBufferTooSmall, "The buffer is too small."},
      {code::kWindowHorizontal, "The scan window is out of range horizontally."},
      {code::kFeederJam, "The paper jammed."},
      {code::kNotInRange, nullptr},
      {0xC100F0FE, ""},
  };
  UsdDeviceKB& d = openDevice();
  EXPECT_EQ(d.GetLastErrorInfo(nullptr), E_INVALIDARG);
  for (const Case& c : cases) {
    d.setLastError(c.code);
    plat::sti::STI_ERROR_INFO info{};
    // The field is filled beforehand, so a text that was not written or not terminated cannot pass
    // for a correct one.
    std::fill(std::begin(info.szExtendedErrorText), std::end(info.szExtendedErrorText), u'x');
    ASSERT_EQ(d.GetLastErrorInfo(&info), S_OK);
    // The raw code is reported in both fields, even when there is no text for it.
    EXPECT_EQ(info.dwGenericError, c.code);
    EXPECT_EQ(info.dwVendorError, c.code);
    std::string text;
    for (size_t i = 0; i < std::size(info.szExtendedErrorText) && info.szExtendedErrorText[i]; ++i)
      text += char(info.szExtendedErrorText[i]);
    const std::string expected = c.text ? c.text : plat::systemMessageText(c.code).value_or("");
    // If the system had no text either, two empty strings would compare equal and the row would
    // prove nothing.
    EXPECT_FALSE(expected.empty() && c.text == nullptr) << "the system has a text for " << c.code;
    EXPECT_EQ(text, expected) << std::hex << c.code;
  }
}

}  // namespace
