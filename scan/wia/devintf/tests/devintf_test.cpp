// The transports' own arithmetic: the job a scan window makes, the conversion of job data, the
// sense table, and the factory's choice of transport.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "devintf.h"
#include "plat/bytes.h"

namespace {

using namespace devintf;

std::array<uint8_t, window::kSize> makeWindow(uint8_t composition, uint16_t dpi, uint32_t left, uint32_t width,
                                              uint32_t length) {
  std::array<uint8_t, window::kSize> w{};
  plat::storeBe16(&w[window::kResolutionX], dpi);
  plat::storeBe16(&w[window::kResolutionY], dpi);
  plat::storeBe32(&w[window::kLeft], left);
  plat::storeBe32(&w[window::kWidth], width);
  plat::storeBe32(&w[window::kLength], length);
  w[window::kComposition] = composition;
  return w;
}

TEST(JobParameters, PixelsPerLineAndOffsetsFollowTheWindowRules) {
  struct Case {
    uint8_t composition;
    uint16_t dpi;
    uint32_t left, width;
    uint32_t unit;
    WindowRules rules;
    uint32_t pixels, offsetX, storedWidth;
  };
  const Case cases[] = {
      // Line art is clamped to 5088 units, then rounded to 16 within 8.5 inches.
      {window::kLineArt, 1200, 0, 5100, kUnitFlatbed, WindowRules::DeviceClient, 10176, 0, 5088},
      {window::kLineArt, 300, 0, 2551, kUnitFlatbed, WindowRules::DeviceClient, 1280, 0, 2551},
      // Grey rounds up to 4, colour only to even counts.
      {window::kGrey, 300, 0, 2550, kUnitFlatbed, WindowRules::DeviceClient, 1276, 0, 2550},
      {window::kColour, 300, 0, 2550, kUnitFlatbed, WindowRules::DeviceClient, 1276, 0, 2550},
      // The feeder centres the page on an 8.5-inch path.
      {window::kColour, 600, 1200, 5100, kUnitFeeder, WindowRules::DeviceClient, 5100, 0, 5100},
      {window::kColour, 600, 1200, 4000, kUnitFeeder, WindowRules::DeviceClient, 4000, 550, 4000},
      {window::kColour, 600, 1200, 4000, kUnitFlatbed, WindowRules::DeviceClient, 4000, 1200, 4000},
      // The emulation rounds line art to 32, grey not at all, and never centres.
      {window::kLineArt, 300, 0, 2551, kUnitFlatbed, WindowRules::Emulation, 1280, 0, 2551},
      {window::kGrey, 300, 0, 2550, kUnitFlatbed, WindowRules::Emulation, 1276, 0, 2550},
      {window::kColour, 600, 1200, 4000, kUnitFeeder, WindowRules::Emulation, 4000, 1200, 4000},
  };
  for (const Case& c : cases) {
    auto w = makeWindow(c.composition, c.dpi, c.left, c.width, 600);
    BufferStatus status;
    const ScanJobParameters p = jobParametersOf(w, c.unit, c.rules, &status);
    SCOPED_TRACE(testing::Message() << int(c.composition) << " " << c.dpi << " " << c.width);
    EXPECT_EQ(p.pixelsPerLine, c.pixels);
    EXPECT_EQ(p.offsetX, c.offsetX);
    EXPECT_EQ(plat::loadBe32(&w[window::kWidth]), c.storedWidth);
    EXPECT_EQ(p.lines, c.dpi);
    EXPECT_EQ(p.word11, 10u);
    const uint32_t bpl = c.composition == window::kGrey     ? c.pixels
                         : c.composition == window::kColour ? 3 * c.pixels
                                                            : c.pixels / 8;
    EXPECT_EQ(status.bytesPerLine, bpl);
    EXPECT_EQ(status.remaining, bpl * p.lines);
  }
}

TEST(JobParameters, BlackAndWhiteCarriesTheDeviceAdjustment) {
  auto w = makeWindow(window::kLineArt, 300, 0, 2400, 600);
  w[window::kBrightness] = 55;
  const ScanJobParameters p = jobParametersOf(w, kUnitFlatbed, WindowRules::DeviceClient, nullptr);
  EXPECT_EQ(p.dataFormat, kFormatBlackWhite);
  EXPECT_EQ(p.autoAdjust, 1u);
  EXPECT_EQ(p.brightness, 200u);
  EXPECT_EQ(p.contrast, 128u);
  const auto block = encode(p);
  EXPECT_EQ(plat::loadLe32(block.data() + 4 * 8), 200u);
  EXPECT_EQ(plat::loadLe32(block.data() + 4 * 11), 10u);
}

TEST(JobDataConversion, TheNeutralSettingsKeepTheEndsAndTheWorkedBytes) {
  const JobDataConversion colour(kFormatColour, 127, 127);
  EXPECT_EQ(colour(0), 0);
  EXPECT_EQ(colour(128), 128);
  EXPECT_EQ(colour(255), 255);
  EXPECT_EQ(colour(33), 32);  // the divide-by-255 and times-255 steps in double precision
  const JobDataConversion grey(kFormatGrey, 127, 127);
  EXPECT_EQ(grey(0), 24);
  EXPECT_EQ(grey(128), 152);
  EXPECT_EQ(grey(255), 255);
  const JobDataConversion bw(kFormatBlackWhite, 0, 0);
  EXPECT_EQ(bw(0x0F), 0xF0);
  // A higher contrast spreads the values away from the middle, to the limits.
  const JobDataConversion steep(kFormatColour, 127, 255);
  EXPECT_EQ(steep(0), 0);
  EXPECT_EQ(steep(250), 255);
}

TEST(SenseTable, SenseDataMapsToItsCodeAndUnknownOnesToTheGeneralCode) {
  const struct {
    uint8_t key, asc, ascq;
    uint32_t code;
  } cases[] = {
      {0x00, 0x00, 0x00, 0xC200F102}, {0x03, 0x80, 0x01, 0x8100F003}, {0x05, 0x26, 0x00, 0xC100F011},
      {0x0B, 0x80, 0x03, 0x8100F021}, {0x05, 0x2C, 0x02, 0xC400F000}, {0xF4, 0x80, 0x07, 0xC100F01F},
  };
  for (const auto& c : cases) {
    std::array<uint8_t, 14> sense{};
    sense[2] = c.key;
    sense[12] = c.asc;
    sense[13] = c.ascq;
    EXPECT_EQ(senseCode(senseValue(sense)), c.code) << int(c.key) << " " << int(c.asc);
  }
  // Sense data cut short carries no value: it never reads past its end.
  const uint8_t shortSense[4] = {0x70, 0, 0x05, 0};
  EXPECT_EQ(senseCode(senseValue(shortSense)), err::kUnknownSense);
  EXPECT_EQ(requestStatusCode(1), 0u);
  EXPECT_EQ(requestStatusCode(5), 0x8200F109u);
  EXPECT_EQ(requestStatusCode(0x40 | 17), 0xC200F106u);
  EXPECT_EQ(requestStatusCode(40), 0xC200F101u);
}

TEST(TransportFactory, TypesChooseTheirTransportOrSayWhyNot) {
  std::unique_ptr<DeviceInterface> t;
  EXPECT_EQ(CreateDeviceInterface(nullptr, nullptr, "sorva", &t), 0u);
  EXPECT_NE(t, nullptr);
  EXPECT_EQ(CreateDeviceInterface(nullptr, nullptr, "SorvaD", &t), 0u);
  EXPECT_NE(t, nullptr);
  EXPECT_EQ(CreateDeviceInterface(nullptr, nullptr, "Sim", &t), 0u);
  EXPECT_NE(t, nullptr);
  EXPECT_EQ(CreateDeviceInterface(nullptr, nullptr, "par", &t), err::kNoTransport);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(CreateDeviceInterface(nullptr, nullptr, "LPT", &t), err::kBadArgument);
  EXPECT_EQ(CreateDeviceInterface(nullptr, nullptr, nullptr, &t), err::kBadArgument);
  EXPECT_EQ(CreateDeviceInterface(nullptr, nullptr, "SORVA", nullptr), err::kBadArgument);
}

// The simulator answers by its product: the page F0h of the table (an unknown product has
// none), its own standard data, bytes per line unpadded only for the products that send them so,
// and no answer to a command it does not know.
TEST(SimulatorTransport, ProductsDecideTheAnswers) {
  std::unique_ptr<DeviceInterface> t;
  ASSERT_EQ(CreateDeviceInterface(nullptr, nullptr, "SIM", &t), 0u);
  const auto command = [&](std::initializer_list<uint8_t> cdb, std::vector<uint8_t>& data, uint32_t* n = nullptr) {
    ScsiCommandBlock c;
    std::copy(cdb.begin(), cdb.end(), c.cdb.begin());
    c.data = data.data();
    c.transferLength = uint32_t(data.size());
    uint32_t ignored = 0;
    return t->IoControl(&c, kCommandBlockSize, n ? n : &ignored);
  };
  struct {
    const char* product;
    uint32_t pageCode;  // of the EVPD inquiry
    uint16_t base;
    uint32_t bytesPerLine;  // a line-art window of 10 pixels
  } cases[] = {
      {"QJ-52175B", 0, 300, 4},
      {"QD3020", 0, 300, 2},
      {"QJ-57395E", 0, 600, 2},
      {"QJ-52285C", 0, 0, 4},
      {"QX-KD", err::kUnknownProduct, 0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    ASSERT_EQ(t->Open(c.product), 0u);
    std::vector<uint8_t> page(ability::kSize, 0);
    ASSERT_EQ(command({op::kInquiry, 1, ability::kPageCode, 0, ability::kSize}, page), c.pageCode);
    EXPECT_EQ(plat::loadBe16(&page[ability::kBaseX]), c.base);
    std::vector<uint8_t> standard(kInquirySize, 0);
    ASSERT_EQ(command({op::kInquiry, 0, 0, 0, kInquirySize}, standard), 0u);
    EXPECT_EQ(std::string(standard.begin() + 8, standard.begin() + 16), "TARVEX  ");
    EXPECT_EQ(std::string(standard.begin() + 32, standard.begin() + 35), "SIM");
    const uint16_t dpi = c.base ? c.base : 300;
    auto w = makeWindow(window::kLineArt, dpi, 0, 10, 20);
    std::vector<uint8_t> wd(w.begin(), w.end()), status(kBufferStatusSize, 0);
    ASSERT_EQ(command({op::kSetWindow}, wd), 0u);
    ASSERT_EQ(command({op::kBufferStatus}, status), 0u);
    EXPECT_EQ(plat::loadBe32(&status[12]), c.bytesPerLine);
    EXPECT_EQ(plat::loadBe32(&status[16]), 20u);
    EXPECT_EQ(command({0x99}, status), err::kUnknownCommand);
    ASSERT_EQ(t->Close(), 0u);
  }
}

}  // namespace
