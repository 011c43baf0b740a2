// The chipset register model and the peripheral at the register level: ECR modes and the FIFO,
// a chipset without ECP, a negotiation accepted and refused, the nibble cycle of one byte, the
// reset line, and a command and its reply through the ECP FIFO.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "nexaproto.h"
#include "plat/kernel.h"
#include "sim/ieee1284.h"

namespace {

namespace ie = sim::ieee1284;
using Kind = ie::Chipset::Kind;
constexpr uint32_t kBase = 0x378;

struct Port {
  explicit Port(Kind kind, std::shared_ptr<sim::Device> device = std::make_shared<sim::Device>())
      : chipset(std::make_shared<ie::Chipset>(kBase, kind, device)), device(device) {
    chipset->map(hal, chipset);
  }
  uint8_t in(uint32_t off) { return hal.readPortUchar(kBase + off); }
  void out(uint32_t off, uint8_t v) { hal.writePortUchar(kBase + off, v); }
  plat::kernel::Hal hal;
  std::shared_ptr<ie::Chipset> chipset;
  std::shared_ptr<sim::Device> device;
};

TEST(Ieee1284Chipset, EcrModesAndTheFifo) {
  Port p(Kind::Ecp);
  p.out(ie::reg::kEcr, 0x14);
  EXPECT_EQ(p.in(ie::reg::kEcr), 0x15);  // standard mode, FIFO empty
  p.out(ie::reg::kEcr, 0xE0);
  EXPECT_EQ(p.in(ie::reg::kEcpFifo)&0x70, 0x10);  // configuration register A: 8 bits
  p.out(ie::reg::kEcr, 0xC0);                     // test mode fills the FIFO without a handshake
  size_t n = 0;
  while (!(p.in(ie::reg::kEcr)&0x02) && n < 100)
    p.out(ie::reg::kEcpFifo, static_cast<uint8_t>(n++));
  EXPECT_EQ(n, ie::Chipset::kFifoDepth);
  EXPECT_EQ(p.in(ie::reg::kEcpFifo), 0);
  p.out(ie::reg::kEcr, 0x14);  // the standard mode empties it
  EXPECT_EQ(p.in(ie::reg::kEcr)&0x01, 0x01);

  Port standard(Kind::Standard);
  EXPECT_EQ(standard.in(ie::reg::kEcr), 0xFF);  // nothing answers there
}

// Events 0 to 6 at the register level, then one nibble-mode byte and the termination.
TEST(Ieee1284Chipset, NegotiationNibbleByteAndReset) {
  Port p(Kind::Standard);
  auto negotiate = [&](uint8_t mode) {
    p.out(ie::reg::kData, mode);
    p.out(ie::reg::kControl, 0x06);  // nSelectIn high, nAutoFd low
    const uint8_t answer = p.in(ie::reg::kStatus);
    p.out(ie::reg::kControl, 0x07);  // strobe
    p.out(ie::reg::kControl, 0x04);
    return std::make_pair(answer, p.in(ie::reg::kStatus));
  };
  auto terminate = [&] {
    p.out(ie::reg::kControl, 0x0C);
    const uint8_t s = p.in(ie::reg::kStatus);
    p.out(ie::reg::kControl, 0x0E);
    p.out(ie::reg::kControl, 0x0C);
    return s;
  };
  p.out(ie::reg::kControl, 0x0C);
  EXPECT_EQ(p.in(ie::reg::kStatus)&0xF8, 0xD8);  // compatibility idle
  // ECP refused: Xflag (Select) low.
  p.chipset->peripheral().setOptions({.ecp = false});
  auto [answer, refused] = negotiate(0x10);
  EXPECT_EQ(answer & 0x78, 0x38);
  EXPECT_EQ(refused & 0x50, 0x40);
  EXPECT_EQ(terminate() & 0xC8, 0x08);
  // The device id in nibble mode: the first byte is the high byte of its length.
  const auto id = p.device->deviceIdBytes();
  auto [answer2, accepted] = negotiate(0x04);
  EXPECT_EQ(accepted & 0x50, 0x50);
  EXPECT_EQ(accepted & 0x28, 0);  // data available
  p.out(ie::reg::kControl, 0x06);
  const uint8_t first = p.in(ie::reg::kStatus);
  EXPECT_EQ(first & 0x40, 0);  // nAck low with the first nibble
  p.out(ie::reg::kControl, 0x04);
  p.out(ie::reg::kControl, 0x06);
  const uint8_t second = p.in(ie::reg::kStatus);
  p.out(ie::reg::kControl, 0x04);
  auto nibble = [](uint8_t s) { return ((s >> 3) & 7) | ((s & 0x80) ? 0 : 8); };
  EXPECT_EQ(nibble(first) | (nibble(second) << 4), id[0]);
  terminate();
  // nInit low in compatibility mode resets the device.
  p.out(ie::reg::kControl, 0x08);
  p.out(ie::reg::kControl, 0x0C);
  EXPECT_EQ(p.chipset->counters().resets, 1u);
  EXPECT_EQ(p.chipset->counters().refusals, 1u);
}

// The FIFO moves bytes between the host and the device a FIFO's worth at a time. A command of
// fewer bytes than the FIFO holds has run by the host's next look at the port, and its answer
// comes back byte for byte as the device gives it, whether the host checks the ECR before every
// FIFO read, reads on without looking, or moves runs of bytes with the buffer forms.
TEST(Ieee1284Chipset, EcpCommandAndAnswerThroughTheFifo) {
  const auto block = nexa::CommandBlock::make(nexa::Op::GetFaxInfo, nexa::unit::kDevice);
  std::vector<uint8_t> expected(64);
  {
    sim::Device reference;
    ASSERT_EQ(reference.write(block.bytes), block.bytes.size());
    expected.resize(reference.read(expected));
  }
  ASSERT_GT(expected.size(), ie::Chipset::kFifoDepth);  // more than one filling

  enum class Host { LooksEveryByte, ReadsOn, MovesRuns };
  for (const Host host : {Host::LooksEveryByte, Host::ReadsOn, Host::MovesRuns}) {
    SCOPED_TRACE(static_cast<int>(host));
    Port p(Kind::Ecp);
    p.out(ie::reg::kControl, 0x0C);
    p.out(ie::reg::kData, 0x10);  // ECP
    p.out(ie::reg::kControl, 0x06);
    p.out(ie::reg::kControl, 0x07);
    p.out(ie::reg::kControl, 0x04);
    ASSERT_EQ(p.in(ie::reg::kStatus)&0x50, 0x50);  // accepted
    p.out(ie::reg::kControl, 0x06);                // event 30
    ASSERT_EQ(p.in(ie::reg::kStatus)&0x20, 0x20);  // event 31
    p.out(ie::reg::kControl, 0x04);
    p.out(ie::reg::kEcr, 0x74);
    if (host == Host::MovesRuns)
      p.hal.writePortBufferUchar(kBase + ie::reg::kEcpFifo, block.bytes.data(),
                                 static_cast<uint32_t>(block.bytes.size()));
    else
      for (uint8_t b : block.bytes)
        p.out(ie::reg::kEcpFifo, b);
    EXPECT_EQ(p.in(ie::reg::kEcr)&0x01, 0x01);  // taken
    EXPECT_EQ(p.device->history.size(), 1u);

    p.out(ie::reg::kEcr, 0x34);
    p.out(ie::reg::kControl, 0x24);  // reverse
    p.out(ie::reg::kEcr, 0x74);
    p.out(ie::reg::kControl, 0x20);                // nInit low: events 38 and 39
    ASSERT_EQ(p.in(ie::reg::kStatus)&0x20, 0x00);  // event 40
    std::vector<uint8_t> answer;
    for (int guard = 0; answer.size() < expected.size() && guard < 1000; ++guard) {
      if (host == Host::MovesRuns) {
        // A full FIFO's worth at once, as the driver reads it; otherwise a byte.
        const uint8_t ecr = p.in(ie::reg::kEcr);
        if (ecr & 0x01)
          continue;
        uint8_t run[ie::Chipset::kFifoDepth];
        const size_t n = (ecr & 0x02) ? std::min(sizeof run, expected.size() - answer.size()) : 1;
        p.hal.readPortBufferUchar(kBase + ie::reg::kEcpFifo, run, static_cast<uint32_t>(n));
        answer.insert(answer.end(), run, run + n);
        continue;
      }
      if (host == Host::LooksEveryByte || answer.empty()) {
        if (p.in(ie::reg::kEcr)&0x01)
          continue;
      }
      answer.push_back(p.in(ie::reg::kEcpFifo));
    }
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(p.in(ie::reg::kEcr)&0x01, 0x01);  // nothing more
    EXPECT_EQ(p.chipset->counters().ecpReverseBytes, expected.size());
  }
}

}  // namespace
