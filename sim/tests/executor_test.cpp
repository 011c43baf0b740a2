// The driver stand-in: the checks of every block, its services and its refusals of bad input.
#include <random>
#include <string>

#include "plat/bytes.h"
#include "plat/win32.h"
#include "port_fixture.h"

namespace simtest {
namespace {

using namespace prbwire;

class Executor : public PortTest {
 protected:
  // A block with one entry over `buf`.
  Prb withEntry(uint8_t svc, uint16_t kindWord, Bytes& buf, uint8_t flags = 0x81) {
    Prb prb;
    prb.service = svc;
    prb.flags = flags;
    prb.transfers.push_back({.kind = kindWord, .buffer = buf.data(), .length = static_cast<uint32_t>(buf.size())});
    return prb;
  }
  // Sends raw bytes as the request's input; returns the Win32 error (0 for success).
  uint32_t raw(Bytes& image, uint32_t inputLength, uint32_t code = kIoctlPrbRequest) {
    uint32_t returned;
    return plat::kernel::deviceIoControlInPlace(handle, code, image, inputLength, &returned) ? 0 : plat::lastError();
  }
};

TEST_F(Executor, ServicesCompleteWithTheirErrors) {
  Bytes four(4, 0), two(2, 0);
  const struct {
    const char* what;
    uint8_t svc;
    uint16_t kindWord;
    Bytes* buf;
    uint16_t status, error;
  } cases[] = {
      {"20 is not served", 20, 0, nullptr, status::kFailed, prberr::kNotSupported},
      {"21 is not served", 21, 0, nullptr, status::kFailed, prberr::kNotSupported},
      {"25 is not served", 25, 0, nullptr, status::kFailed, prberr::kNotSupported},
      {"diag info of LPT1", service::kDiagInfo, 0x0100, &four, status::kDone, 0},
      {"diag info, bad selector", service::kDiagInfo, 0x0200, &four, status::kFailed, prberr::kBadDiagArgument},
      {"set mask, length 2", service::kSetPortModeMask, kind::kExcludedModesA, &two, status::kFailed,
       prberr::kNoBufferOrLength},
      {"set mask, selector 8104h", service::kSetPortModeMask, 0x8104, &four, status::kFailed, prberr::kBadArgument},
      {"get mask, selector 1234h", service::kGetPortModeMask, 0x1234, &four, status::kFailed, prberr::kBadArgument},
      {"get mask, selector C100h", service::kGetPortModeMask, kind::kPortCapabilities, &four, status::kDone, 0},
      {"trap data is not simulated", service::kReadTrapData, 0, nullptr, status::kFailed, prberr::kNotSupported},
      {"dialog poll", service::kDialogPoll, 0, nullptr, status::kDone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Prb prb;
    if (c.buf)
      prb = withEntry(c.svc, c.kindWord, *c.buf);
    else
      prb.service = c.svc, prb.flags = 0x81;
    prb = run(prb);
    EXPECT_EQ(prb.status, c.status);
    EXPECT_EQ(prb.error, c.error);
  }
  EXPECT_EQ(plat::loadLe32(four, 0), sim::PortRequestExecutor::kPortCapabilities);
}

TEST_F(Executor, VersionIsCutToTheEntry) {
  Bytes ten(10, 0xEE);
  auto prb = run(withEntry(service::kVersion, 0, ten, 0));
  EXPECT_EQ(prb.status, status::kDone);
  EXPECT_EQ(prb.transfers[0].bytesDone, 10u);
  EXPECT_EQ(std::string(ten.begin(), ten.end()), "QRVPAR.SYS");
  Bytes all(200, 0xEE);
  prb = run(withEntry(service::kVersion, 0, all, 0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(all.data())), executor->versionText());
}

TEST_F(Executor, PortChecksComeFirst) {
  Bytes buf(10, 0);
  const struct {
    const char* what;
    uint8_t flags;
    uint16_t port;
    uint16_t error;
  } cases[] = {
      {"index 3 with 80h", 0x80, 3, prberr::kNoSuchPort},
      {"index 3 without flags", 0x00, 3, prberr::kNoSuchPort},
      {"LPT3 does not exist", 0x80, 2, prberr::kNoSuchPort},
      {"LPT2 was never opened", 0x81, 1, prberr::kPortNotOpen},
      {"LPT2 not opened, no flags: not owned", 0x00, 1, prberr::kTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto prb = withEntry(service::kTransfer, kind::kWrite, buf, c.flags);
    prb.port = c.port;
    prb = run(prb);
    EXPECT_EQ(prb.status, status::kFailed);
    EXPECT_EQ(prb.error, c.error);
  }
}

TEST_F(Executor, OpensAreCountedPerPort) {
  EXPECT_EQ(executor->openCount(0), 1u);
  service(service::kOpen, 0x80);
  service(service::kClose);
  EXPECT_EQ(executor->openCount(0), 1u);
  Bytes b = block(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
  EXPECT_EQ(command({b}, 8).status, status::kDone);
  service(service::kClose);
  EXPECT_EQ(executor->openCount(0), 0u);
  EXPECT_EQ(command({b}, 8).error, prberr::kPortNotOpen);
  service(service::kOpen, 0x80);
}

TEST_F(Executor, DiagnosticBusyFailsTransfers) {
  service(service::kDiagSetBusy, 0);
  EXPECT_EQ(command({block(nexa::Op::GetActivityId, nexa::unit::kFax, 6)}, 8).error, prberr::kPortBusy);
  service(service::kDiagClearBusy, 0);
  EXPECT_EQ(command({block(nexa::Op::GetActivityId, nexa::unit::kFax, 6)}, 8).status, status::kDone);
}

TEST_F(Executor, ReadsTheDeviceIdAndReportsTheModeUsed) {
  Bytes id(256, 0);
  auto prb = run(withEntry(service::kTransfer, kind::kDeviceId, id));
  ASSERT_EQ(prb.status, status::kDone);
  const uint32_t n = prb.transfers[0].bytesDone;
  EXPECT_EQ(plat::loadBe16(id, 0), n);
  EXPECT_NE(std::string(id.begin() + 2, id.begin() + n).find("MDL:SV-3000;"), std::string::npos);
  EXPECT_EQ(prb.transfers[0].mode, 0x0014);

  // With ECP excluded by the port's mask, a write uses compatibility mode.
  Bytes mask{0x10, 0, 0, 0};
  ASSERT_EQ(run(withEntry(service::kSetPortModeMask, kind::kExcludedModesA, mask)).status, status::kDone);
  Bytes b = block(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
  prb = run(withEntry(service::kTransfer, kind::kWrite, b));
  EXPECT_EQ(prb.transfers[0].mode, 0xFFFF);
}

TEST_F(Executor, EntriesAreCheckedBeforeAnythingRuns) {
  Bytes b = block(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
  struct Case {
    const char* what;
    std::function<void(Prb&)> edit;
    uint16_t error;
  };
  const Case cases[] = {
      {"kind 0", [](Prb& p) { p.transfers[0].kind = 0; }, prberr::kKindNotSpecified},
      {"no buffer", [](Prb& p) { p.transfers[0].buffer = nullptr; }, prberr::kNoBufferOrLength},
      {"length 0", [](Prb& p) { p.transfers[0].length = 0; }, prberr::kNoBufferOrLength},
      {"seven entries", [&](Prb& p) { p.transfers.resize(7, p.transfers[0]); }, prberr::kBadArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto prb = withEntry(service::kTransfer, kind::kWrite, b);
    c.edit(prb);
    prb = run(prb);
    EXPECT_EQ(prb.status, status::kFailed);
    EXPECT_EQ(prb.error, c.error);
  }
  EXPECT_TRUE(device->history.empty()) << "no command reached the device";
}

// Counts and offsets that do not fit the request are refused without reading past it.
TEST_F(Executor, HostileBlocksAreRefused) {
  Bytes img(108 + 16, 0);
  img[0] = service::kTransfer;
  img[1] = 0x81;
  plat::storeLe16(img, header::kCount, 1);
  plat::storeLe32(img, 36 + entry::kAddress, 108);
  plat::storeLe32(img, 36 + entry::kLength, 16);
  plat::storeLe16(img, 36 + entry::kKind, kind::kWrite);

  Bytes a = img;
  plat::storeLe16(a, header::kCount, 3);  // three entries claimed, two fit in 108 bytes
  EXPECT_EQ(raw(a, 108), 0u);
  EXPECT_EQ(plat::loadLe16(a, header::kError), prberr::kBadArgument);

  Bytes b = img;
  plat::storeLe32(b, 36 + entry::kAddress, 40);  // the buffer would alias the block
  EXPECT_EQ(raw(b, 108), 0u);
  EXPECT_EQ(plat::loadLe16(b, header::kError), prberr::kBadBuffer);
  EXPECT_EQ(plat::loadLe16(b, 36 + entry::kError), prberr::kBadBuffer);

  Bytes c = img;
  plat::storeLe32(c, 36 + entry::kLength, 17);  // one byte past the request
  EXPECT_EQ(raw(c, 108), 0u);
  EXPECT_EQ(plat::loadLe16(c, header::kError), prberr::kBadBuffer);

  Bytes d = img;
  EXPECT_EQ(raw(d, 20), plat::err::kInvalidParameter) << "shorter than a header";
  EXPECT_EQ(raw(d, 108, 0x80000003), plat::err::kInvalidFunction);
  EXPECT_EQ(plat::loadLe16(d, header::kStatus), 0) << "another request touches nothing";
}

// Whatever the bytes, the executor answers and the device survives.
TEST_F(Executor, RandomBlocksNeverBreakIt) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 3000; ++i) {
    Bytes img(36 + rng() % 400);
    for (auto& x : img)
      x = static_cast<uint8_t>(rng());
    if (i % 2) {
      img[0] = static_cast<uint8_t>(rng() % 26);
      plat::storeLe16(img, header::kCount, static_cast<uint16_t>(rng() % 8));
      plat::storeLe16(img, header::kPort, static_cast<uint16_t>(rng() % 4));
      for (size_t e = 0; 36 + 36 * (e + 1) <= img.size() && e < 7; ++e) {
        plat::storeLe32(img, 36 + 36 * e + entry::kAddress, static_cast<uint32_t>(rng() % (img.size() + 8)));
        plat::storeLe32(img, 36 + 36 * e + entry::kLength, static_cast<uint32_t>(rng() % 64));
        plat::storeLe16(img, 36 + 36 * e + entry::kKind, static_cast<uint16_t>(rng() % 4));
      }
    }
    raw(img, static_cast<uint32_t>(36 + rng() % (img.size() - 35)));
  }
  // Random requests may have left the driver diagnostic-busy or the port closed.
  service(service::kDiagClearBusy, 0);
  service(service::kOpen, 0x80);
  service(service::kReset, 0x81, option::kPrivileged);
  EXPECT_EQ(reply(nexa::Op::GetActivityId, nexa::unit::kFax, 6).response(), kOk);
}

TEST_F(Executor, PortWithoutDeviceTimesOut) {
  service(service::kOpen, 0x80, 0, 1);
  Bytes b = block(nexa::Op::GetActivityId, nexa::unit::kFax, 6);
  auto prb = withEntry(service::kTransfer, kind::kWrite, b);
  prb.port = 1;
  prb = run(prb);
  EXPECT_EQ(prb.error, prberr::kTimeout);
  service(service::kClose, 0x81, 0, 1);
}

}  // namespace
}  // namespace simtest
