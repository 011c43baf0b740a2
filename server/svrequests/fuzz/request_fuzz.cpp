// The request processor fed arbitrary messages from two connections, against the double of the
// object manager: every message gets no reply only when its header is bad, every reply is a
// well-formed reply to it within the packet limit, and every object left open is still held by
// a handle (a dropped connection closes its own).
//
// Input: messages one after the other, each a byte whose bit 0 names the connection (1 or 2)
// and whose bit 1 asks for a handle of that connection's last open to be patched in at +16,
// a u16 length, then that many bytes of the message.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "svtest/fake_objects.h"
#include "svtest/fuzz_seeds.h"

using namespace svtest;

namespace {

void require(bool condition) {
  if (!condition)
    std::abort();
}

constexpr uint16_t kMaxReply = 2048;

svtest::fuzz::Seed message(uint8_t control, const std::vector<uint8_t>& bytes) {
  svtest::fuzz::Seed s = {control, uint8_t(bytes.size()), uint8_t(bytes.size() >> 8)};
  s.insert(s.end(), bytes.begin(), bytes.end());
  return s;
}
svtest::fuzz::Seed join(std::initializer_list<svtest::fuzz::Seed> parts) {
  svtest::fuzz::Seed out;
  for (const auto& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

svtest::fuzz::Seeds seeds() {
  using namespace svs;
  const auto open = message(0, request(SVREQ_OPEN_OBJECT, openBody(SVS_OBJ_PRINT, "LPT1")));
  std::vector<uint8_t> write;
  plat::ByteWriter(write).le32(0).le16(4).le32(1).text("data");
  std::vector<uint8_t> read;
  plat::ByteWriter(read).le32(0).le16(4000);
  std::vector<uint8_t> event;
  plat::ByteWriter(event).le32(0).le16(1).le32(2).le32(3);
  auto oversize = attrBody(0, {{1, 4}});
  // The first record's length beyond the list.
  plat::writeField(oversize, plat::field::within(inBody(attribute_request::kList), attr_record::kLength), 0xFFFF);
  std::vector<uint8_t> index;
  plat::ByteWriter(index).le16(1);
  return {
      {"open-read-close", join({open, message(2, request(SVREQ_READ_ATTRIBUTE, attrBody(0, {{1045, 2}, {3, 4}}))),
                                message(2, request(SVREQ_CLOSE_OBJECT, handleBody(0)))})},
      {"write-read-data",
       join({open, message(2, request(SVREQ_WRITE_DATA, write)), message(2, request(SVREQ_READ_DATA, read)),
             message(2, request(SVREQ_QUERY_STATUS, handleBody(0)))})},
      {"other-connection",
       join({open, message(3, request(SVREQ_CLOSE_OBJECT, handleBody(0))), message(2, request(SVREQ_EVENT_FUNC, event)),
             message(2, request(SVREQ_ABORT_DATA, handleBody(0)))})},
      {"attribute-lengths", join({open, message(2, request(SVREQ_WRITE_ATTRIBUTE, oversize))})},
      {"server-info", join({message(1, request(SVREQ_GET_SERVER_INFO, std::vector<uint8_t>(2))),
                            message(0, request(SVREQ_GET_SERVER_INFO, index))})},
      {"bad-headers", join({message(0, std::vector<uint8_t>(15, 0x50)), message(0, request(77))})},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fake::get().reset();
  {
    svrequests::RequestProcessor processor(fakeApi());
    uint32_t lastOpen[2] = {0, 0};
    std::vector<uint8_t> reply;
    size_t at = 0;
    while (size - at >= 3) {
      const uint8_t control = data[at];
      const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
      std::vector<uint8_t> m(data + at + 3, data + at + 3 + length);
      at += 3 + length;
      const int c = control & 1;
      if ((control & 2) && svs::object_request::kHandle.inside(m.size()))
        plat::writeField(m, svs::object_request::kHandle, lastOpen[c]);
      const std::vector<uint8_t> sent = m;
      if (!processor.handle(m, c + 1, reply, kMaxReply)) {
        require(m.size() < svs::kHeaderLength || plat::readField(m, svs::header::kMagic) != svs::kRequestMagic);
        continue;
      }
      namespace h = svs::header;
      require(reply.size() >= svs::kHeaderLength && reply.size() <= kMaxReply);
      require(plat::readField(reply, h::kTotalLength) == reply.size());
      require(plat::readField(reply, h::kMagic) == svs::kRequestMagic);
      require(plat::readField(reply, h::kRequestId) == plat::readField(sent, h::kRequestId));
      if (plat::readField(sent, h::kTypeOrStatus) == svs::SVREQ_OPEN_OBJECT && reply.size() == svs::kOpenReplyLength &&
          plat::readField(reply, h::kTypeOrStatus) == 0)
        lastOpen[c] = plat::readField(reply, svs::open_reply::kHandle);
    }
    require(processor.openHandles() == Fake::get().open());
    processor.connectionDropped(2);
    processor.connectionDropped(1);
    require(Fake::get().open() == 0);
  }
  return 0;
}
