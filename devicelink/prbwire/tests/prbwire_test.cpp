// Round trips of port request blocks through their request image, and the kernel-side checks.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "plat/bytes.h"
#include "prbwire.h"

namespace {

using namespace prbwire;

TEST(PrbWire, SizeRuleGivesTheInputLength) {
  const struct {
    size_t entries;
    size_t size;
  } cases[] = {{0, 108}, {1, 108}, {2, 108}, {3, 144}, {4, 180}, {6, 252}};
  for (const auto& c : cases) {
    Prb prb;
    prb.transfers.resize(c.entries);
    const auto r = encode(prb);
    ASSERT_TRUE(r);
    EXPECT_EQ(prbSize(c.entries), c.size);
    EXPECT_EQ(r->prbLength, c.size);
    EXPECT_EQ(r->image.size(), c.size) << "entries without buffers carry no buffer area";
  }
}

TEST(PrbWire, HeaderAndEntriesLieFieldByField) {
  std::array<uint8_t, 3> cmd{0xE0, 0x60, 0x12};
  Prb prb;
  prb.service = service::kTransfer;
  prb.flags = 0x81;
  prb.options = 0x0009;
  prb.port = 2;
  prb.slicePercent = 0x1234;
  prb.transfers.push_back({.kind = kind::kWrite, .buffer = cmd.data(), .length = 3, .timeout = 100});
  const auto r = encode(prb);
  ASSERT_TRUE(r);
  const auto& img = r->image;
  ASSERT_EQ(img.size(), 108u + 3);
  EXPECT_EQ(img[0], 3);
  EXPECT_EQ(img[1], 0x81);
  EXPECT_EQ(img[6], 0x09);
  EXPECT_EQ(img[8], 2);
  EXPECT_EQ(img[22], 0x34);
  EXPECT_EQ(img[23], 0x12);
  EXPECT_EQ(img[28], 1);
  EXPECT_EQ(img[36], 1);                          // kind
  EXPECT_EQ(plat::loadLe32(img, 36 + 10), 108u);  // address: offset of the copy in the image
  EXPECT_EQ(plat::loadLe32(img, 36 + 14), 3u);    // length
  EXPECT_EQ(plat::loadLe16(img, 36 + 30), 100);   // time-out
  EXPECT_EQ(0, std::memcmp(img.data() + 108, cmd.data(), 3));
}

// The kernel fills the image in place; the caller gets the results and the read data, while
// its write buffer stays as it was even when the kernel scribbles over the copy.
TEST(PrbWire, CompletionCopiesResultsAndReadBuffersBack) {
  std::array<uint8_t, 4> out{1, 2, 3, 4};
  std::array<uint8_t, 6> in{};
  Prb prb;
  prb.service = service::kTransfer;
  prb.transfers.push_back({.kind = kind::kWrite, .buffer = out.data(), .length = 4});
  prb.transfers.push_back({.kind = kind::kRead, .buffer = in.data(), .length = 6});
  prb.transfers.push_back({.kind = kind::kRead});  // no buffer
  auto r = encode(prb);
  ASSERT_TRUE(r);

  auto view = RequestView::open(r->image, r->prbLength);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->declaredCount(), 3);
  EXPECT_EQ(view->entriesInLength(), 3u);
  std::span<uint8_t> b;
  ASSERT_EQ(view->buffer(0, &b), BufferState::Usable);
  EXPECT_EQ(b[3], 4);
  b[0] = 0xEE;
  ASSERT_EQ(view->buffer(1, &b), BufferState::Usable);
  ASSERT_EQ(b.size(), 6u);
  for (size_t i = 0; i < 6; ++i)
    b[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(view->buffer(2, &b), BufferState::None);
  plat::storeLe16(view->header(), header::kStatus, status::kFailed);
  plat::storeLe16(view->header(), header::kError, prberr::kTimeout);
  plat::storeLe16(view->entryBytes(1), entry::kStatus, status::kFailed);
  plat::storeLe32(view->entryBytes(1), entry::kBytesDone, 5);
  plat::storeLe32(view->entryBytes(1), entry::kAddress, 0xDEAD);  // never trusted on the way back

  ASSERT_EQ(complete(prb, r->image), CompleteResult::Ok);
  EXPECT_EQ(prb.status, status::kFailed);
  EXPECT_EQ(prb.error, prberr::kTimeout);
  EXPECT_EQ(prb.transfers[1].status, status::kFailed);
  EXPECT_EQ(prb.transfers[1].bytesDone, 5u);
  EXPECT_EQ(prb.transfers[1].buffer, in.data());
  EXPECT_EQ(in, (std::array<uint8_t, 6>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
  EXPECT_EQ(out, (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

TEST(PrbWire, CompletionRefusesAnImageOfAnotherSize) {
  std::array<uint8_t, 4> in{9, 9, 9, 9};
  Prb prb;
  prb.transfers.push_back({.kind = kind::kRead, .buffer = in.data(), .length = 4});
  auto r = encode(prb);
  ASSERT_TRUE(r);
  r->image[4] = 7;
  r->image.pop_back();
  EXPECT_EQ(complete(prb, r->image), CompleteResult::WrongSize);
  EXPECT_EQ(prb.error, 0);
  EXPECT_EQ(in[0], 9);
}

TEST(PrbWire, ViewRefusesInputLengthsOutsideTheImage) {
  std::vector<uint8_t> img(108, 0);
  EXPECT_FALSE(RequestView::open(img, 35));
  EXPECT_FALSE(RequestView::open(img, 109));
  auto v = RequestView::open(img, 40);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->entriesInLength(), 0u) << "a partial entry is not readable";
}

// Hostile address and length fields: each gives Outside, never a span past the image.
TEST(PrbWire, ViewChecksEveryBufferAgainstTheBufferArea) {
  const struct {
    uint32_t address;
    uint32_t length;
    BufferState state;
  } cases[] = {
      {0, 50, BufferState::None},
      {108, 10, BufferState::Usable},
      {110, 8, BufferState::Usable},
      {118, 0, BufferState::Usable},
      {36, 4, BufferState::Outside},   // inside the block itself
      {110, 9, BufferState::Outside},  // one byte past the end
      {119, 0, BufferState::Outside},
      {112, 0xFFFFFFF8, BufferState::Outside},  // wraps in 32 bits
      {0xFFFFFFFF, 1, BufferState::Outside},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> img(118, 0);
    plat::storeLe16(img, header::kCount, 1);
    plat::storeLe32(img, 36 + entry::kAddress, c.address);
    plat::storeLe32(img, 36 + entry::kLength, c.length);
    auto v = RequestView::open(img, 108);
    ASSERT_TRUE(v);
    std::span<uint8_t> b;
    EXPECT_EQ(v->buffer(0, &b), c.state) << c.address << "+" << c.length;
    if (c.state == BufferState::Usable)
      EXPECT_EQ(b.size(), c.length);
    else
      EXPECT_TRUE(b.empty());
  }
}

TEST(PrbWire, DecodeReadsOnlyEntriesInsideTheInputLength) {
  std::array<uint8_t, 2> data{5, 6};
  Prb prb;
  prb.service = service::kGetPortModeMask;
  prb.flags = 0xC1;
  prb.transfers.push_back({.kind = kind::kPortCapabilities, .buffer = data.data(), .length = 2});
  auto r = encode(prb);
  ASSERT_TRUE(r);
  auto back = decode(r->image, r->prbLength);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->service, service::kGetPortModeMask);
  EXPECT_EQ(back->flags, 0xC1);
  ASSERT_EQ(back->transfers.size(), 1u);
  EXPECT_EQ(back->transfers[0].kind, kind::kPortCapabilities);
  EXPECT_EQ(back->transfers[0].buffer[1], 6);

  plat::storeLe16(r->image, header::kCount, 40);  // claims far more than the 108 bytes hold
  back = decode(r->image, r->prbLength);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->transfers.size(), 2u);

  plat::storeLe32(r->image, 36 + entry::kAddress, 40);
  EXPECT_FALSE(decode(r->image, r->prbLength));
}

}  // namespace
