// The fax document packet byte for byte, and what its reader refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fax_packet.h"
#include "plat/bytes.h"

namespace {

using namespace svfaxmsg;

// Pins the encoding of the fax packet to a hand-built image of 752 bytes, then checks that long
// texts are cut and damaged packets refused. One sample packet feeds the tests: it is encoded,
// compared or damaged in one place, then decoded and classified. putText copies a text without its
// terminator, so the buffer has to be filled with zeros beforehand.
void putText(std::vector<uint8_t>& b, size_t offset, const std::string& text) {
  std::memcpy(b.data() + offset, text.data(), text.size());
}

FaxDocumentPacket printerPacket() {
  FaxDocumentPacket p;
  p.dwReplyId = 0x00ABCDEF;
  p.dwActionVerb = IMAGENAME_AVAILABLE;
  p.dwIsColor = 1;
  p.dwSubFunction = 1;
  p.dwResolution = 2;
  p.dwImageWidth = 1728;
  p.dwImageLines = 2200;
  p.szImageFileName = "C:\\WINDOWS\\TEMP\\SVF1A2B.PGJ";
  p.szAuxText = "aux";
  p.docName = "Quarterly report";
  p.docComment = "";
  p.docOrigin = "\\\\OFFICE-PC";
  p.szDeviceCode = "DEV0001";
  return p;
}

TEST(FaxPacket, IsWrittenAtTheFixedOffsetsAndReadBack) {
  // Eight numbers fill bytes 0 to 31 and the texts follow: 32 + 260 = 292, 292 + 260 = 552, then
  // three texts of 64 from 552, 616 and 680, and eight bytes from 744 to 752. The comment at 616
  // is empty and stays zero.
  std::vector<uint8_t> expected(752, 0);
  plat::storeLe32(expected, 0, 752);
  plat::storeLe32(expected, 4, 0x00ABCDEF);
  plat::storeLe32(expected, 8, 1);
  plat::storeLe32(expected, 12, 1);
  plat::storeLe32(expected, 16, 1);
  plat::storeLe32(expected, 20, 2);
  plat::storeLe32(expected, 24, 1728);
  plat::storeLe32(expected, 28, 2200);
  putText(expected, 32, "C:\\WINDOWS\\TEMP\\SVF1A2B.PGJ");
  putText(expected, 292, "aux");
  putText(expected, 552, "Quarterly report");
  putText(expected, 680, "\\\\OFFICE-PC");
  putText(expected, 744, "DEV0001");

  const std::vector<uint8_t> bytes = encodePacket(printerPacket());
  EXPECT_EQ(bytes, expected);
  const auto back = decodePacket(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, printerPacket());
  EXPECT_EQ(classifyPayload(bytes), PayloadKind::Document);
  EXPECT_EQ(payloadText(bytes, kDocName), "Quarterly report");
  EXPECT_EQ(payloadText(std::span(bytes).first(600), kDocName), "");  // the payload ends inside the field
}

TEST(FaxPacket, TextsLongerThanTheirWidthAreCutAndStayTerminated) {
  FaxDocumentPacket p = printerPacket();
  p.docName = std::string(100, 'n');
  p.szDeviceCode = "LONGDEVICE";
  const std::vector<uint8_t> bytes = encodePacket(p);
  ASSERT_EQ(bytes.size(), 752u);
  // The name is 64 bytes wide, so of 100 characters 63 are kept and byte 615 ends them.
  EXPECT_EQ(bytes[552 + 63], 0);
  EXPECT_EQ(bytes[744 + 7], 0);
  const auto back = decodePacket(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->docName, std::string(63, 'n'));
  EXPECT_EQ(back->szDeviceCode, "LONGDEV");
}

TEST(FaxPacket, OutOfRangeLengthsTextsAndCodesAreRefused) {
  const std::vector<uint8_t> good = encodePacket(printerPacket());
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"short", std::vector<uint8_t>(good.begin(), good.end() - 1)});
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  cases.push_back({"long", longer});
  // Works on a fresh copy of the good packet, so a refusal can come only from the one change made.
  auto changed = [&](const char* what, auto change) {
    std::vector<uint8_t> b = good;
    change(b);
    cases.push_back({what, b});
  };
  // The buffer keeps its 752 bytes and only the number in its size field disagrees.
  changed("size field", [](auto& b) { plat::storeLe32(b, 0, 751); });
  changed("verb 0", [](auto& b) { plat::storeLe32(b, 8, 0); });
  changed("verb 6", [](auto& b) { plat::storeLe32(b, 8, 6); });
  changed("colour 2", [](auto& b) { plat::storeLe32(b, 12, 2); });
  changed("resolution 4", [](auto& b) { plat::storeLe32(b, 20, 4); });
  for (const TextField f : {kImageFileName, kAuxText, kDocName, kDocComment, kDocOrigin, kDeviceCode})
    changed("unterminated text", [f](auto& b) { std::memset(b.data() + f.offset, 'x', f.width); });
  for (const Case& c : cases) {
    EXPECT_EQ(decodePacket(c.bytes).error(), plat::err::kInvalidData) << c.what;
    EXPECT_EQ(classifyPayload(c.bytes), PayloadKind::Refused) << c.what;
  }
  EXPECT_EQ(classifyPayload(kErrorPacket), PayloadKind::Error);
  // Its length and its size field agree at eight, yet it is not the error packet, so length alone
  // must not decide.
  const uint8_t otherEight[8] = {8, 0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(classifyPayload(otherEight), PayloadKind::Refused);
}

}  // namespace
