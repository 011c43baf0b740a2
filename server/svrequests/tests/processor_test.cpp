// The request processor against the double of the object manager: header checks, every request
// type, the body lengths, the handles bound to their connection, and the server list.
#include <gtest/gtest.h>

#include "svtest/fake_objects.h"
#include "svtest/known_divergence.h"

using namespace svtest;
using namespace svs;

namespace {

// Drives a RequestProcessor directly, with no network, over a double of the object manager. A test
// builds a request from a type and a body and passes it to send(), which hands it to the processor
// under a connection number and checks the reply's header before returning it. Tests then compare
// the reply with the double's records: how many opens, closes and list reads reached it and which
// objects it still holds. Handles come from open() and are tied to the connection number given
// there, so later requests must use the same number to be served.
class ProcessorTest : public ::testing::Test {
 protected:
  // The double is shared by the whole process, while googletest builds a new fixture, and so a new
  // processor, for each test. Without the reset, open objects, call counts and forced failure
  // statuses would carry over from one test to the next.
  void SetUp() override { Fake::get().reset(); }

  // The reply to `message` from connection `c`; empty when there is none.
  std::vector<uint8_t> send(std::vector<uint8_t> message, svrequests::ConnectionId c = 1, uint16_t maxReply = 0x8400) {
    std::vector<uint8_t> reply;
    // An empty vector stands for "no reply", so callers can tell silence from an error reply,
    // which has at least a header.
    if (!processor.handle(message, c, reply, maxReply))
      return {};
    EXPECT_EQ(length(reply), reply.size());
    EXPECT_EQ(plat::readField(reply, header::kMagic), kRequestMagic);
    // The id is compared with the one sent, since a client matches replies to its requests by it.
    EXPECT_EQ(plat::readField(reply, header::kRequestId), plat::readField(message, header::kRequestId));
    return reply;
  }
  // Opens through a real request, so the handle is one the processor has issued to connection `c`.
  // The checks here do not stop the test.
  uint32_t open(svrequests::ConnectionId c = 1, uint16_t type = SVS_OBJ_PRINT) {
    auto reply = send(request(SVREQ_OPEN_OBJECT, openBody(type, "LPT1")), c);
    EXPECT_EQ(reply.size(), kOpenReplyLength);
    EXPECT_EQ(status(reply), 0);
    return plat::readField(reply, open_reply::kHandle);
  }

  svrequests::RequestProcessor processor{fakeApi()};
};

TEST_F(ProcessorTest, BadHeadersGetNoReply) {
  // Handle 1 was never opened, but the header is good, so this request is due an error reply
  // rather than silence.
  auto valid = request(SVREQ_CLOSE_OBJECT, handleBody(1));
  EXPECT_TRUE(send(std::vector<uint8_t>(valid.begin(), valid.begin() + 15)).empty());
  EXPECT_TRUE(send({}).empty());
  auto badMagic = valid;
  badMagic[2] ^= 1;
  EXPECT_TRUE(send(badMagic).empty());
  // The control: the unaltered request is answered, so the silence above comes from the header and
  // not from the unknown handle.
  EXPECT_FALSE(send(valid).empty());
}

TEST_F(ProcessorTest, UnknownTypesAndShortRequestsGetPlainReplies) {
  // Many of these are direct neighbours of served types: 2 and 7 around 3 to 6, 9 and 12 around 10
  // and 11, 23 and 25 around 24, 42 and 46 around 43 to 45.
  for (uint16_t type : {0, 1, 2, 7, 8, 9, 12, 23, 25, 42, 46, 0x8001, 0xFFFF}) {
    auto reply = send(request(type, std::vector<uint8_t>(40)));
    ASSERT_EQ(reply.size(), kPlainReplyLength) << type;
    EXPECT_EQ(status(reply), SVREQERR_UNKNOWN_REQUEST) << type;
  }
  for (uint16_t type : {3, 4, 5, 6, 10, 11, 24, 43, 44, 45}) {
    const uint16_t minimum = *minimumRequestLength(type);
    // The minimum counts the header, so this body leaves the request exactly one byte short. A
    // type whose minimum were the bare header could not join the list: the size would go below
    // zero and wrap to a huge vector.
    auto reply = send(request(type, std::vector<uint8_t>(minimum - kHeaderLength - 1)));
    ASSERT_EQ(reply.size(), kPlainReplyLength) << type;
    EXPECT_EQ(status(reply), SVREQERR_SHORT_REQUEST) << type;
    // At the minimum the request is looked at: a handle 0 is unknown (or, for an open, type 0
    // is refused; index 0 names this server).
    reply = send(request(type, std::vector<uint8_t>(minimum - kHeaderLength)));
    EXPECT_NE(status(reply), SVREQERR_SHORT_REQUEST) << type;
  }
  // Neither the short open nor the one of minimum length with type 0 got as far as the object
  // manager.
  EXPECT_EQ(Fake::get().opens, 0);
}

TEST_F(ProcessorTest, AnObjectServesEveryRequestUntilClosed) {
  const uint32_t h = open();
  ASSERT_NE(h, 0u);
  {
    // The inner block ends the lock before the next request calls into the double again.
    std::lock_guard l(Fake::get().m);
    ASSERT_EQ(Fake::get().objects.size(), 1u);
    EXPECT_EQ(Fake::get().objects.begin()->second->name, "LPT1");  // no terminating zero needed
  }
  auto attrs = attrBody(h, {{1045, 2}, {0x0102, 4}, {7, 0}});
  auto reply = send(request(SVREQ_READ_ATTRIBUTE, attrs));
  // The same records in the same order, each value filled (the double writes its id's low byte).
  const std::vector<uint8_t> filled = {1, 2, 0, 0x15, 0x04, 0x15, 0x15,              //
                                       1, 4, 0, 0x02, 0x01, 0x02, 0x02, 0x02, 0x02,  //
                                       1, 0, 0, 7,    0};
  // 21 bytes: three record heads of 5 bytes plus values of 2, 4 and 0. Id 1045 is 0x0415, sent low
  // byte first as 15 04, and its two value bytes are 0x15. The record of length 0 shows that a
  // bare head is kept.
  ASSERT_EQ(reply.size(), kReadAttrReplyLength + filled.size());
  EXPECT_EQ(status(reply), 0);
  EXPECT_EQ(plat::readField(reply, read_attribute_reply::kListLength), filled.size());
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + read_attribute_reply::kList, reply.end()), filled);

  reply = send(request(SVREQ_WRITE_ATTRIBUTE, attrs));
  EXPECT_EQ(reply.size(), kWriteAttrReplyLength);
  EXPECT_EQ(status(reply), 0);

  std::vector<uint8_t> body;
  plat::ByteWriter(body).le32(h).le16(5).le32(1).text("hello");
  reply = send(request(SVREQ_WRITE_DATA, body));
  ASSERT_EQ(reply.size(), kWriteDataReplyLength);
  EXPECT_EQ(plat::readField(reply, write_data_reply::kTaken), 5u);

  body.clear();
  // Asks for 3 of the 5 bytes just written, so the reply must stop at the requested count.
  plat::ByteWriter(body).le32(h).le16(3);
  reply = send(request(SVREQ_READ_DATA, body));
  ASSERT_EQ(reply.size(), kReadDataReplyLength + 3u);
  EXPECT_EQ(status(reply), 0);
  EXPECT_EQ(plat::readField(reply, read_data_reply::kFlags), 2u);
  EXPECT_EQ(plat::readField(reply, read_data_reply::kLength), 3u);
  EXPECT_EQ(std::string(reply.begin() + read_data_reply::kData, reply.end()), "hel");

  reply = send(request(SVREQ_QUERY_STATUS, handleBody(h)));
  ASSERT_EQ(reply.size(), kQueryStatusReplyLength);
  EXPECT_EQ(plat::readField(reply, query_status_reply::kJobStatus), 1u);

  body.clear();
  plat::ByteWriter(body).le32(h).le16(1).le32(0x100).le32(0x401);
  EXPECT_EQ(status(send(request(SVREQ_EVENT_FUNC, body))), 0);
  auto abortBody = handleBody(h);
  abortBody.push_back(1);  // the byte the client library appends
  EXPECT_EQ(send(request(SVREQ_ABORT_DATA, abortBody)).size(), kPlainReplyLength);

  reply = send(request(SVREQ_CLOSE_OBJECT, handleBody(h)));
  EXPECT_EQ(reply.size(), kPlainReplyLength);
  EXPECT_EQ(status(reply), 0);
  EXPECT_EQ(Fake::get().open(), 0u);
  // Once closed, the handle is unknown to the processor, so a second close is refused instead of
  // closing an object twice.
  EXPECT_EQ(status(send(request(SVREQ_CLOSE_OBJECT, handleBody(h)))), SVREQERR_BAD_HANDLE);
  EXPECT_EQ(status(send(request(SVREQ_QUERY_STATUS, handleBody(h)))), SVREQERR_BAD_HANDLE);
  EXPECT_EQ(processor.openHandles(), 0u);
}

TEST_F(ProcessorTest, OpenPassesFailuresAndRefusesTypesOutsideTheWire) {
  for (uint16_t type : {0, 9, 10, 0xFFFF}) {
    auto reply = send(request(SVREQ_OPEN_OBJECT, openBody(type, "LPT1")));
    ASSERT_EQ(reply.size(), kOpenReplyLength);
    // A refused type still gets a reply of full open length, with status 5 and handle 0, and not
    // the shorter plain reply.
    EXPECT_EQ(status(reply), 5) << type;
    EXPECT_EQ(plat::readField(reply, open_reply::kHandle), 0u);
  }
  EXPECT_EQ(Fake::get().opens, 0);
  // This type is accepted, so the failure is the open's own: its status 2 is passed on and no
  // handle is kept.
  auto reply = send(request(SVREQ_OPEN_OBJECT, openBody(SVS_OBJ_SCAN, "NODEVICE")));
  ASSERT_EQ(reply.size(), kOpenReplyLength);
  EXPECT_EQ(status(reply), 2);
  EXPECT_EQ(processor.openHandles(), 0u);

  // The name ends at its first zero and after 127 characters.
  send(request(SVREQ_OPEN_OBJECT, openBody(SVS_OBJ_MONITOR, std::string("LPT1\0junk", 9))));
  send(request(SVREQ_OPEN_OBJECT, openBody(SVS_OBJ_MONITOR, std::string(300, 'M'))));
  std::lock_guard l(Fake::get().m);
  std::vector<size_t> lengths;
  for (auto& [o, record] : Fake::get().objects)
    lengths.push_back(record->name.size());
  // Sorted because the order in which the double lists its objects need not be the order of
  // opening. Length 4 is "LPT1" cut at its zero; the other is the 300 characters cut to the limit.
  std::sort(lengths.begin(), lengths.end());
  EXPECT_EQ(lengths, (std::vector<size_t>{4, kMaxDeviceName}));
}

TEST_F(ProcessorTest, HandlesBelongToTheConnectionThatOpenedThem) {
  const uint32_t mine = open(1);
  const uint32_t theirs = open(2);
  for (uint16_t type : {SVREQ_QUERY_STATUS, SVREQ_ABORT_DATA, SVREQ_CLOSE_OBJECT})
    EXPECT_EQ(status(send(request(type, handleBody(theirs)), 1)), SVREQERR_BAD_HANDLE) << type;
  // Sent apart from the loop because this type needs a record list after the handle.
  SV_KNOWN_DIVERGENCE(status(send(request(SVREQ_READ_ATTRIBUTE, attrBody(theirs, {{1, 2}})), 1)) == SVREQERR_BAD_HANDLE,
                      "a handle is served only on the connection that opened it, instead of on every connection, "
                      "so that one client cannot use or close another's objects");
  // The close sent by connection 1 was refused before it reached the object, and the owner can go
  // on using it.
  EXPECT_EQ(Fake::get().open(), 2u);
  EXPECT_EQ(status(send(request(SVREQ_QUERY_STATUS, handleBody(theirs)), 2)), 0);

  // A dropped connection closes what it held; the other's objects stay.
  processor.connectionDropped(2);
  EXPECT_EQ(Fake::get().open(), 1u);
  // Exactly one close also proves that the refused one above never reached the object manager.
  SV_KNOWN_DIVERGENCE(Fake::get().closes == 1,
                      "a dropped connection's objects are closed with its handles, instead of staying open until "
                      "the server stops, so that an orphaned object cannot hold its device");
  // The handle is forgotten and not just its object closed: even the same connection number cannot
  // use it again.
  EXPECT_EQ(status(send(request(SVREQ_QUERY_STATUS, handleBody(theirs)), 2)), SVREQERR_BAD_HANDLE);
  EXPECT_EQ(status(send(request(SVREQ_QUERY_STATUS, handleBody(mine)), 1)), 0);
  EXPECT_EQ(processor.openHandles(), 1u);
}

TEST_F(ProcessorTest, OneConnectionsObjectsAreBounded) {
  std::vector<uint32_t> held;
  for (size_t i = 0; i < svrequests::kDefaultObjectsPerConnection; ++i)
    held.push_back(open(1));
  // One open beyond the bound.
  auto refused = send(request(SVREQ_OPEN_OBJECT, openBody(SVS_OBJ_PRINT, "LPT1")), 1);
  EXPECT_EQ(status(refused), 7);  // out of resources, and the object manager was not asked
  EXPECT_EQ(Fake::get().open(), svrequests::kDefaultObjectsPerConnection);
  EXPECT_NE(open(2), 0u);  // another connection has its own bound
  // The bound is on objects held at one time, not on opens made: one close makes room for one
  // more.
  EXPECT_EQ(status(send(request(SVREQ_CLOSE_OBJECT, handleBody(held.back())), 1)), 0);
  EXPECT_NE(open(1), 0u);
}

TEST_F(ProcessorTest, BodyLengthsMustLieWithinTheRequest) {
  // A live handle, so that a refusal below can only come from the lengths and not from a bad
  // handle.
  const uint32_t h = open();
  auto attrs = attrBody(h, {{1, 4}, {2, 4}});  // list length 18
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
  };
  // Each case spoils one field of a good body of two records, 5 + 4 bytes each, and leaves the
  // bytes themselves alone.
  auto longerList = attrs;
  plat::writeField(longerList, inBody(attribute_request::kListLength), 19);  // the declared list beyond the request
  auto shorterList = attrs;
  plat::writeField(shorterList, inBody(attribute_request::kListLength), 17);  // the last record beyond the list
  auto moreRecords = attrs;
  // Three records are declared where the list has bytes for two.
  plat::writeField(moreRecords, inBody(attribute_request::kRecordCount), 3);
  auto bigRecord = attrs;
  // The length of the list's first record.
  plat::writeField(bigRecord, plat::field::within(inBody(attribute_request::kList), attr_record::kLength), 0xFFFF);

  std::vector<uint8_t> bigData;
  // Declares 6 bytes of data but carries 5, the smallest overrun.
  plat::ByteWriter(bigData).le32(h).le16(6).le32(0).text("hello");
  const Case cases[] = {{"list beyond request", longerList},
                        {"record beyond list", shorterList},
                        {"count beyond records", moreRecords},
                        {"record length", bigRecord}};
  for (const auto& c : cases)
    for (uint16_t type : {SVREQ_READ_ATTRIBUTE, SVREQ_WRITE_ATTRIBUTE}) {
      auto reply = send(request(type, c.body));
      ASSERT_EQ(reply.size(), kPlainReplyLength) << c.what;
      EXPECT_EQ(status(reply), SVREQERR_SHORT_REQUEST) << c.what;
    }
  auto reply = send(request(SVREQ_WRITE_DATA, bigData));
  ASSERT_EQ(reply.size(), kPlainReplyLength);
  EXPECT_EQ(status(reply), SVREQERR_SHORT_REQUEST);

  // A read data reply never exceeds the connection's packet.
  std::vector<uint8_t> body;
  plat::ByteWriter(body).le32(h).le16(2000).le32(0).bytes(std::vector<uint8_t>(2000, 'x'));
  send(request(SVREQ_WRITE_DATA, body));
  body.clear();
  plat::ByteWriter(body).le32(h).le16(0xFFFF);
  // Asks for 65535 bytes with 2000 stored and a packet of 1000: the reply is cut to the packet,
  // its 20 fixed bytes leaving 980 for data.
  reply = send(request(SVREQ_READ_DATA, body), 1, 1000);
  EXPECT_EQ(reply.size(), 1000u);
}

TEST_F(ProcessorTest, FailedReadsKeepTheirLengthWithZeros) {
  const uint32_t h = open();
  Fake::get().readDataStatus = 26;
  std::vector<uint8_t> body;
  plat::ByteWriter(body).le32(h).le16(10);
  auto reply = send(request(SVREQ_READ_DATA, body));
  ASSERT_EQ(reply.size(), kReadDataReplyLength + 10u);
  EXPECT_EQ(status(reply), 26);
  // 14 bytes: the last 4 of the 20 fixed bytes and the 10 requested. The reply keeps the size of a
  // successful one, but nothing in it past the status can be taken for data.
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 16, reply.end()), std::vector<uint8_t>(14, 0));

  Fake::get().readAttrStatus = 22;
  reply = send(request(SVREQ_READ_ATTRIBUTE, attrBody(h, {{9, 3}})));
  ASSERT_EQ(reply.size(), kReadAttrReplyLength + 8u);
  EXPECT_EQ(status(reply), 22);
  // 12 bytes: again 4 fixed ones, then the record's 5 + 3. Even the record's head is zeroed, not
  // sent back as it came.
  EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 16, reply.end()), std::vector<uint8_t>(12, 0));
}

TEST_F(ProcessorTest, ServerInformationReadsTheListAtMostEveryTenSeconds) {
  auto index = [](uint16_t n) {
    std::vector<uint8_t> b;
    plat::ByteWriter(b).le16(n);
    return request(SVREQ_GET_SERVER_INFO, b);
  };
  // An index other than 0 does not itself fetch the list, so a client has to ask for index 0
  // first.
  auto reply = send(index(1));
  ASSERT_EQ(reply.size(), kServerInfoReplyLength);
  EXPECT_EQ(status(reply), SVREQERR_BAD_SERVER_INDEX);  // no list read yet
  for (int i = 0; i < 2; ++i) {
    reply = send(index(0));
    ASSERT_EQ(reply.size(), kServerInfoReplyLength);
    EXPECT_EQ(status(reply), 0);
    EXPECT_EQ(plat::readFieldText(reply, server_info_reply::kHostName), "HOSTA");
  }
  // One read for three requests: index 1 caused none, and the second index 0 used the list the
  // first had fetched.
  EXPECT_EQ(Fake::get().serverReads, 1);
  reply = send(index(2));
  EXPECT_EQ(status(reply), 0);
  EXPECT_EQ(plat::readFieldText(reply, server_info_reply::kHostName), "HOSTB");
  // Past the end of the list the reply keeps its full length, with the server record all zeros.
  reply = send(index(3));
  ASSERT_EQ(reply.size(), kServerInfoReplyLength);
  EXPECT_EQ(status(reply), SVREQERR_BAD_SERVER_INDEX);
  const auto record = plat::fieldSpan(reply, server_info_reply::kServerRecord);
  EXPECT_EQ(std::vector<uint8_t>(record.begin(), record.end()), std::vector<uint8_t>(kServerRecordLength, 0));

  // The list was read moments ago, yet the failure still shows: a fresh list does not hide it from
  // a request for index 0. The reply is then the plain one, without a record.
  Fake::get().nosFails = true;
  reply = send(index(0));
  ASSERT_EQ(reply.size(), kPlainReplyLength);
  EXPECT_EQ(status(reply), SVREQERR_NOS_FAILURE);
}

}  // namespace
