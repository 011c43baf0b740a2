// Byte-order loads and stores, and the bounded reader and writer.
#include "plat/bytes.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(Bytes, LoadsAndStoresInBothOrders) {
  const std::array<uint8_t, 8> b{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(plat::loadLe16(b, 0), 0x0201);
  EXPECT_EQ(plat::loadBe16(b, 0), 0x0102);
  EXPECT_EQ(plat::loadLe32(b, 4), 0x88070605u);
  EXPECT_EQ(plat::loadBe32(b, 4), 0x05060788u);
  EXPECT_EQ(plat::loadLe64(b, 0), 0x8807060504030201ull);
  EXPECT_EQ(plat::loadBe64(b, 0), 0x0102030405060788ull);
  EXPECT_EQ(plat::loadLe24(b.data() + 5), 0x880706u);
  EXPECT_EQ(plat::loadBe24(b.data() + 5), 0x060788u);

  std::array<uint8_t, 8> out{};
  plat::storeLe32(out, 0, 0x11223344);
  plat::storeBe16(out, 4, 0xA1B2);
  plat::storeLe16(out, 6, 0xC3D4);
  EXPECT_EQ(out, (std::array<uint8_t, 8>{0x44, 0x33, 0x22, 0x11, 0xA1, 0xB2, 0xD4, 0xC3}));
  plat::storeBe64(out, 0, 0x0102030405060708ull);
  EXPECT_EQ(out, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Bytes, ReaderFailsForGoodPastTheEnd) {
  const std::array<uint8_t, 7> b{0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0x99};
  plat::ByteReader r(b);
  EXPECT_EQ(r.le16(), 0x1234);
  EXPECT_EQ(r.le32(), 0xDEADBEEFu);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 1u);
  EXPECT_EQ(r.be16(), 0);  // one byte left: nothing is read
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.position(), 6u);
  EXPECT_EQ(r.u8(), 0);  // still failed, even though a byte is there
  EXPECT_TRUE(r.take(0).empty());

  plat::ByteReader s(b);
  s.seek(8);
  EXPECT_FALSE(s.ok());
  plat::ByteReader t(b);
  EXPECT_EQ(t.take(3).size(), 3u);
  std::array<uint8_t, 5> copy{9, 9, 9, 9, 9};
  EXPECT_FALSE(t.copyTo(copy));
  EXPECT_EQ(copy, (std::array<uint8_t, 5>{}));
}

TEST(Bytes, WriterAppendsAndKeepsItsLimit) {
  std::vector<uint8_t> out{0xAA};
  plat::ByteWriter w(out, 8);
  w.le16(0x0102).be16(0x0304).u8(5);
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0x02, 0x01, 0x03, 0x04, 5}));
  w.le32(7);  // would make 10 bytes
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(out.size(), 6u);
  w.u8(1);  // a failed writer stays failed
  EXPECT_EQ(out.size(), 6u);

  std::vector<uint8_t> framed;
  plat::ByteWriter f(framed);
  size_t at = f.reserve(2);
  f.text("abc");
  plat::storeLe16(framed, at, static_cast<uint16_t>(framed.size()));
  EXPECT_EQ(framed, (std::vector<uint8_t>{5, 0, 'a', 'b', 'c'}));
}

TEST(Bytes, FieldsReadAndWriteTheirWidthAndOrder) {
  std::array<uint8_t, 12> r{};
  r.fill(0xEE);
  plat::writeField(r, plat::field::u8(0), 0x1FF);  // cut to the field's width
  plat::writeField(r, plat::field::le16(1), 0x12345);
  plat::writeField(r, plat::field::be16(3), 0xA1B2);
  plat::writeField(r, plat::field::le32(5), 0x11223344);
  EXPECT_EQ(r, (std::array<uint8_t, 12>{0xFF, 0x45, 0x23, 0xA1, 0xB2, 0x44, 0x33, 0x22, 0x11, 0xEE, 0xEE, 0xEE}));
  EXPECT_EQ(plat::readField(r, plat::field::le16(1)), 0x2345u);
  EXPECT_EQ(plat::readField(r, plat::field::be32(5)), 0x44332211u);
  EXPECT_EQ(plat::readField(r, plat::field::next(plat::field::u8(5), 3)), 0x11u);

  // A text keeps room for its terminator and zero-fills the rest of its field.
  const auto text = plat::field::text(8, 4);
  plat::writeFieldText(r, text, "abcdef");
  EXPECT_EQ(plat::readFieldText(r, text), "abc");
  EXPECT_EQ(r[11], 0);
  plat::writeFieldText(r, text, "x");
  EXPECT_EQ(plat::readFieldText(r, text), "x");
  EXPECT_EQ(plat::fieldSpan(r, text)[2], 0);
  EXPECT_TRUE(text.inside(12));
  EXPECT_FALSE(text.inside(11));
}

}  // namespace
