// The request protocol's header, request table and attribute records against literal bytes.
#include "svs_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace svs;

// Pins the byte layout of the request header, the shortest length of the listed request types and
// the packing of attribute records. The header is read from literal bytes and written back for
// comparison. The records go the other way: they are appended first, then read by offset and
// measured as a list.
TEST(SvsProtocol, HeaderReadsAndWritesEveryFieldInItsPlace) {
  // Multi-byte fields are little-endian: 0x1A 0x00 reads as 26, and 0x0A 0x00 0x00 0x7F as
  // 0x7F00000A.
  const std::vector<uint8_t> wire = {0x1A, 0x00, 0x50, 0x43, 0x01, 0x02, 0x03, 0x04,
                                     0x34, 0x12, 0x0A, 0x00, 0x00, 0x7F, 0x2D, 0x00};
  const auto h = SvsRequestHdr::read(wire);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->totalLength, 26);
  EXPECT_EQ(h->magic, kRequestMagic);
  EXPECT_EQ(h->reserved1, 1);
  EXPECT_EQ(h->flags, 2);
  EXPECT_EQ(h->reserved2, 0x0403);
  EXPECT_EQ(h->requestId, 0x1234);
  EXPECT_EQ(h->requesterAddress, 0x7F00000Au);
  EXPECT_EQ(h->typeOrStatus, SVREQ_EVENT_FUNC);
  // The 0xEE fill occurs nowhere in wire, so a byte that write skips shows up as a difference.
  std::vector<uint8_t> out(kHeaderLength, 0xEE);
  h->write(out);
  EXPECT_EQ(out, wire);
  EXPECT_FALSE(SvsRequestHdr::read(std::span(wire).first(kHeaderLength - 1)));

  // Every type's shortest request is the fixed part its fields fill.
  struct Case {
    uint16_t type;
    plat::Field last;
  };
  for (const Case& c :
       {Case{SVREQ_OPEN_OBJECT, open_request::kObjectType}, Case{SVREQ_CLOSE_OBJECT, object_request::kHandle},
        Case{SVREQ_READ_ATTRIBUTE, attribute_request::kListLength}, Case{SVREQ_WRITE_DATA, write_data_request::kFlag},
        Case{SVREQ_READ_DATA, read_data_request::kMaximum}, Case{SVREQ_GET_SERVER_INFO, server_info_request::kIndex},
        Case{SVREQ_EVENT_FUNC, event_request::kSecond}})
    EXPECT_EQ(minimumRequestLength(c.type), c.last.end()) << requestName(c.type);
  EXPECT_FALSE(minimumRequestLength(77));
  EXPECT_EQ(requestName(77), nullptr);
}

TEST(SvsProtocol, AttributeRecordsStayInsideTheirList) {
  std::vector<uint8_t> list;
  plat::ByteWriter out(list);
  SvsAttrRecord{1, 2, 1045}.append(out, std::vector<uint8_t>{0xAA, 0xBB});
  SvsAttrRecord{5, 0, 7}.append(out);
  // A head takes five bytes, with 1045 (0x0415) stored as 0x15 0x04. Two value bytes follow, so
  // the second record starts at 7.
  EXPECT_EQ(list, (std::vector<uint8_t>{1, 2, 0, 0x15, 0x04, 0xAA, 0xBB, 5, 0, 0, 7, 0}));
  const auto second = SvsAttrRecord::read(list, 7);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->valueType, 5);
  EXPECT_EQ(second->id, 7);
  EXPECT_EQ(attrListExtent(list, 2), list.size());
  EXPECT_FALSE(attrListExtent(list, 3));
  EXPECT_FALSE(attrListExtent(std::span(list).first(6), 1)) << "a value beyond the list";
  // From offset 8 only four of the twelve bytes remain, one short of a head.
  EXPECT_FALSE(SvsAttrRecord::read(list, 8)) << "a head beyond the list";
}

}  // namespace
