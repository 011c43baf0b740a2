// The T.4 coder: exact bytes of known lines, round trips, agreement with libtiff's Group 3
// two-dimensional coder in both directions, and on damaged data with a decoder written out
// plainly.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "plain_t4.h"
#include "svtest/synthetic_pages.h"
#include "svtest/t4_sink.h"
#include "t4.h"

namespace {

using svtest::synthetic::Page;

std::vector<uint8_t> encode(const Page& p, std::vector<size_t>* lines = nullptr) {
  svtest::VectorSink sink;
  EXPECT_TRUE(svpages::t4::encodePage(
      p.rowBytes(), p.height, [&](uint32_t y) { return p.row(y); }, sink));
  if (lines)
    *lines = sink.lines;
  return sink.bytes;
}

// Decodes into a white page of the given size, feeding the data in pieces of `piece` bytes.
Page decode(const std::vector<uint8_t>& data, uint32_t width, uint32_t height, size_t piece = 32768) {
  Page out = svtest::synthetic::blank("decoded", width, height, true);
  svpages::t4::Decoder d(out.rows.data(), width, height, out.rowBytes());
  for (size_t i = 0; i < data.size(); i += piece) {
    d.write(std::span<const uint8_t>(data).subspan(i, std::min(piece, data.size() - i)));
  }
  d.finish();
  return out;
}

std::vector<uint8_t> libtiffDecode(const std::vector<uint8_t>& coded, const Page& shape);

const std::vector<uint8_t> kRtc = {0x00, 0x18, 0x00, 0x03, 0x60, 0x00, 0x0C, 0x80, 0x01, 0x30};
const std::vector<uint8_t> kWhite1728Line1D = {0x00, 0x58, 0x36, 0x2B};
const std::vector<uint8_t> kWhiteLine2D = {0x00, 0x28};

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts)
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Builds a bit stream from code texts written first bit first, as the Recommendation prints them.
std::vector<uint8_t> bits(const std::vector<std::string>& codes) {
  std::vector<uint8_t> out;
  size_t n = 0;
  for (const auto& c : codes) {
    for (char ch : c) {
      if (n % 8 == 0)
        out.push_back(0);
      if (ch == '1')
        out.back() |= static_cast<uint8_t>(1u << (n % 8));
      ++n;
    }
  }
  return out;
}

// Pages that code without escape lines, which a peer cannot read.
std::vector<Page> peerPages() {
  std::vector<Page> pages;
  pages.push_back(svtest::synthetic::text(1728, 2287, 1));
  pages.push_back(svtest::synthetic::noise(1728, 400, 2, 4));
  pages.push_back(svtest::synthetic::text(2048, 300, 4));
  pages.push_back(svtest::synthetic::noise(2432, 300, 5, 3));
  pages.push_back(svtest::synthetic::text(2432, 600, 3));
  pages.push_back(svtest::synthetic::blank("white", 1728, 200, true));
  pages.push_back(svtest::synthetic::blank("black", 2048, 50, false));
  pages.push_back(svtest::synthetic::ladder(2752, 900));
  return pages;
}

// Pages whose lines a peer codes longer than the raw row (halftones).
std::vector<Page> densePages() {
  std::vector<Page> pages;
  pages.push_back(svtest::synthetic::noise(1728, 300, 6));
  pages.push_back(svtest::synthetic::dither(2048, 300));
  pages.push_back(svtest::synthetic::noise(2432, 200, 8, 64));
  return pages;
}

bool hasEscapeLines(const Page& p) {
  std::vector<size_t> lines;
  encode(p, &lines);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] == p.rowBytes() + 3 && lines[i] > svpages::t4::kEscapeLimit)
      return true;
  }
  return false;
}

TEST(T4Encoder, WhiteRowsAlternateOneAndTwoDimensionalLinesAndEndWithRtc) {
  const Page p = svtest::synthetic::blank("white", 1728, 3, true);
  EXPECT_EQ(encode(p), concat({kWhite1728Line1D, kWhiteLine2D, kWhite1728Line1D, kRtc}));
}

TEST(T4Encoder, RowsCodingLongerThanARawRowGoOutAsEscapeLines) {
  // Alternating pixels code to 972 bytes one-dimensionally; two more rows check the first-row
  // header, the later-row header and that the line after an escape line is one-dimensional.
  Page p = svtest::synthetic::blank("checker", 1728, 4, true);
  std::memset(p.row(0), 0xAA, 216);
  std::memset(p.row(1), 0xAA, 216);
  std::vector<size_t> lines;
  const std::vector<uint8_t> coded = encode(p, &lines);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], 219u);
  EXPECT_EQ(lines[1], 219u);
  const std::vector<uint8_t> escape0 = {0x03, 0x60, 0x80};
  const std::vector<uint8_t> escape1 = {0x00, 0x60, 0x80};
  const std::vector<uint8_t> pixels(216, 0xAA);  // 0xAA bit-reversed is 0x55, inverted 0xAA
  EXPECT_EQ(coded, concat({escape0, pixels, escape1, pixels, kWhite1728Line1D, kWhiteLine2D, kRtc}));
  EXPECT_EQ(decode(coded, 1728, 4).rows, p.rows);
}

TEST(T4Encoder, EscapeLimitIsARaw1728PixelRowWhateverTheWidth) {
  // 2,432 pixels of alternating colour: still escaped at 216 coded bytes, with all 304 row bytes.
  Page p = svtest::synthetic::blank("wide", 2432, 1, true);
  std::memset(p.row(0), 0x55, 304);
  std::vector<size_t> lines;
  const std::vector<uint8_t> coded = encode(p, &lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], 307u);
  EXPECT_EQ(coded[0], 0x03);
  EXPECT_EQ(decode(coded, 2432, 1).rows, p.rows);
}

TEST(T4Decoder, FirstLineTwoDimensionalDecodesAgainstAWhiteRow) {
  // EOL, tag 0, horizontal: white 10, black 5; then V0 against the white reference row.
  const std::vector<uint8_t> data = bits({"000000000001", "0", "001", "00111", "0011", "1", "000000000001", "1"});
  const Page out = decode(data, 64, 1);
  Page expected = svtest::synthetic::blank("e", 64, 1, true);
  svtest::synthetic::blackRect(expected, 10, 0, 5, 1);
  EXPECT_EQ(out.rows, expected.rows);
}

TEST(T4Decoder, VerticalLeftBeforeA0FillsTheRestOfTheRowWithTheCurrentColour) {
  // Line 1 (1D): white 2, black 2, white 60. Line 2 (2D): V0 puts a1 at 2 (black from there),
  // then VL3 would put a1 at b1 - 3 = 1, left of a0: the rest of the row stays black.
  const std::vector<uint8_t> data = bits({"000000000001", "1", "0111", "11", "01001011",  //
                                          "000000000001", "0", "1", "0000010",            //
                                          "000000000001", "1"});
  const Page out = decode(data, 64, 2);
  Page expected = svtest::synthetic::blank("e", 64, 2, true);
  svtest::synthetic::blackRect(expected, 2, 0, 2, 1);
  svtest::synthetic::blackRect(expected, 2, 1, 62, 1);
  EXPECT_EQ(out.rows, expected.rows);
}

// The encoder never writes this: an escape row (first 4 pixels black) and then a line of V0
// codes, which against the escape row's pixels repeats them. A peer decodes the same line after
// a one-dimensional line of the row so (libtiff does not know escape lines).
TEST(T4Decoder, TwoDimensionalLineAfterAnEscapeLineDecodesAgainstItsPixels) {
  const std::vector<uint8_t> v0Line = bits({"000000000001", "0", "1", "1", "1", "0000", "000000000001", "1"});
  std::vector<uint8_t> data = {0x03, 0x60, 0x80, 0x0F, 0x00};
  data.insert(data.end(), v0Line.begin(), v0Line.end());
  const std::vector<uint8_t> expected = {0x0F, 0xFF, 0x0F, 0xFF};
  EXPECT_EQ(decode(data, 16, 2).rows, expected);

  // EOL, tag 1, white 0, black 4, white 12; then the same line of V0 codes.
  std::vector<uint8_t> peer = bits({"000000000001", "1", "00110101", "011", "001000", "0000"});
  peer.insert(peer.end(), v0Line.begin(), v0Line.end());
  TIFFSetWarningHandler(nullptr);
  EXPECT_EQ(libtiffDecode(peer, svtest::synthetic::blank("shape", 16, 2, true)), expected);
}

TEST(T4Decoder, UndecodableCodeEndsTheLineLeavingTheRestWhite) {
  // White 3, black 2, then bits that start no code; the next line is all white.
  const std::vector<uint8_t> data =
      bits({"000000000001", "1", "1000", "11", "0000000011", "000000000001", "1", "00110101"});
  const Page out = decode(data, 32, 1);
  Page expected = svtest::synthetic::blank("e", 32, 1, true);
  svtest::synthetic::blackRect(expected, 3, 0, 2, 1);
  EXPECT_EQ(out.rows, expected.rows);
}

TEST(T4Decoder, LinesPastTheImageAreIgnoredAndDataWithoutEolIsDropped) {
  const Page p = svtest::synthetic::text(1728, 300, 7);
  const std::vector<uint8_t> coded = encode(p);
  Page half = svtest::synthetic::blank("half", 1728, 150, true);
  svpages::t4::Decoder d(half.rows.data(), 1728, 150, half.rowBytes());
  d.write(coded);
  EXPECT_TRUE(d.full());
  EXPECT_EQ(0, std::memcmp(half.rows.data(), p.rows.data(), half.rows.size()));

  // Bytes of all ones hold no EOL: the piece is dropped, and later data decodes as usual.
  Page out = svtest::synthetic::blank("out", 1728, 300, true);
  svpages::t4::Decoder d2(out.rows.data(), 1728, 300, out.rowBytes());
  d2.write(std::vector<uint8_t>(5000, 0xFF));
  EXPECT_EQ(d2.rowsDecoded(), 0u);
  d2.write(coded);
  EXPECT_EQ(out.rows, p.rows);
}

TEST(T4Decoder, PieceSizeDoesNotChangeTheImage) {
  const Page p = svtest::synthetic::noise(1728, 64, 3);
  const std::vector<uint8_t> coded = encode(p);
  for (size_t piece : {size_t{2}, size_t{7}, size_t{656}, size_t{657}, size_t{100000}}) {
    EXPECT_EQ(decode(coded, 1728, 64, piece).rows, p.rows) << "piece " << piece;
  }
}

TEST(T4Decoder, LinesLongerThanTheBasicBufferStillDecode) {
  // Alternating single pixels coded one-dimensionally by a peer take 972 bytes a line.
  std::vector<std::string> codes;
  for (int line = 0; line < 2; ++line) {
    codes.push_back("000000000001");
    codes.push_back("1");
    for (int i = 0; i < 864; ++i) {
      codes.push_back("000111");  // white 1
      codes.push_back("010");     // black 1
    }
  }
  codes.push_back("000000000001");
  const Page out = decode(bits(codes), 1728, 2);
  const Page expected = [] {
    Page e = svtest::synthetic::blank("e", 1728, 2, true);
    std::memset(e.rows.data(), 0xAA, e.rows.size());
    return e;
  }();
  EXPECT_EQ(out.rows, expected.rows);
}

TEST(T4Coder, HalftonePagesWithEscapeLinesRoundTrip) {
  for (const Page& p : densePages()) {
    ASSERT_TRUE(hasEscapeLines(p)) << p.name;
    EXPECT_TRUE(decode(encode(p), p.width, p.height).rows == p.rows) << p.name << " " << p.width;
  }
}

// --- Pinned bytes -----------------------------------------------------------------------------
// The coder's output on whole pages of every kind as digests taken from the coder as it stood
// when they were written: a faster coder must code byte for byte the same.

uint64_t digest(const std::vector<uint8_t>& bytes, uint64_t h = 0xcbf29ce484222325ull) {
  for (uint8_t b : bytes)
    h = (h ^ b) * 0x100000001b3ull;
  return h;
}

struct PinnedPage {
  Page page;
  size_t size;
  uint64_t digest;
};

TEST(T4Pinned, PagesOfEveryKindCodeToTheSameBytesAndRoundTrip) {
  const PinnedPage cases[] = {
      {svtest::synthetic::text(1728, 2287, 1), 61877, 0x9f7622a00911997dull},
      {svtest::synthetic::noise(1728, 2287, 2, 4), 186185, 0x9223cbc9c573706eull},
      {svtest::synthetic::noise(1728, 600, 6), 119238, 0x01518d2befd36e67ull},
      {svtest::synthetic::dither(1728, 2287), 500863, 0x5b8b6041c96dd8e2ull},
      {svtest::synthetic::blank("white", 1728, 2287, true), 6872, 0x59344fbca28ddd71ull},
      {svtest::synthetic::blank("black", 2048, 50, false), 210, 0x5a04a75510548918ull},
      {svtest::synthetic::text(2432, 600, 3), 18165, 0x8a10ffdbd4481555ull},
      {svtest::synthetic::noise(2432, 200, 8, 64), 57777, 0x6d1bb0b5886d4aa8ull},
      {svtest::synthetic::ladder(2752, 900), 26312, 0x38cc90ccecda00dbull},
  };
  for (const PinnedPage& c : cases) {
    const std::vector<uint8_t> coded = encode(c.page);
    EXPECT_EQ(coded.size(), c.size) << c.page.name << " " << c.page.width;
    EXPECT_EQ(digest(coded), c.digest) << c.page.name << " " << c.page.width;
    EXPECT_TRUE(decode(coded, c.page.width, c.page.height).rows == c.page.rows) << c.page.name << " " << c.page.width;
  }
}

// Flips a byte here and there, as a noisy line would.
std::vector<uint8_t> damaged(std::vector<uint8_t> data, uint64_t seed, uint32_t every) {
  svtest::synthetic::Random r(seed);
  for (size_t i = r.below(every); i < data.size(); i += 1 + r.below(every)) {
    data[i] = static_cast<uint8_t>(data[i] ^ (1u + r.below(255)));
  }
  return data;
}

// The rows the plain decoder makes of the data, in an image of the given size that is white
// where no line reaches.
std::vector<uint8_t> plainDecode(const std::vector<uint8_t>& data, uint32_t width, uint32_t height) {
  const size_t stride = (width + 7) / 8;
  std::vector<uint8_t> image(stride * height, 0xFF);
  const auto rows = plaint4::decode(data, width, height);
  for (size_t y = 0; y < rows.size(); ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (rows[y][x])
        image[y * stride + x / 8] &= static_cast<uint8_t>(~(0x80u >> (x % 8)));
  return image;
}

// Damaged data, given in pieces of every size, decodes as the plain decoder decodes it: lines
// cut short, run together or made of noise, escape lines and the lines after them.
TEST(T4Decoder, DamagedDataDecodesAsThePlainDecoderDecodesIt) {
  struct Case {
    const char* what;
    std::vector<uint8_t> data;
    uint32_t width, height;
    size_t piece;
    uint32_t rows;
  };
  const std::vector<uint8_t> text = encode(svtest::synthetic::text(1728, 800, 11));
  const std::vector<uint8_t> noise = encode(svtest::synthetic::noise(1728, 400, 12));
  const std::vector<uint8_t> ladder = encode(svtest::synthetic::ladder(2752, 300));
  std::vector<uint8_t> garbage(20000);
  svtest::synthetic::Random r(13);
  for (auto& b : garbage)
    b = static_cast<uint8_t>(r.next() & (r.next() | r.next()));
  const Case cases[] = {
      {"text, lightly damaged", damaged(text, 1, 400), 1728, 800, 32768, 800},
      {"text, heavily damaged", damaged(text, 2, 20), 1728, 800, 61, 699},
      {"text, narrower image", text, 1723, 800, 32768, 800},
      {"text, wider image", damaged(text, 3, 2000), 2000, 800, 500, 800},
      {"noise with escapes, damaged", damaged(noise, 4, 300), 1728, 400, 32768, 400},
      {"noise with escapes, damaged", damaged(noise, 5, 50), 1728, 400, 7, 400},
      {"ladder, damaged", damaged(ladder, 6, 150), 2752, 300, 4096, 300},
      {"garbage", garbage, 1728, 300, 32768, 300},
      {"garbage, odd width", garbage, 301, 90, 100, 90},
  };
  for (const Case& c : cases) {
    Page out = svtest::synthetic::blank("out", (c.width + 7) / 8 * 8, c.height, true);
    svpages::t4::Decoder d(out.rows.data(), c.width, c.height, out.rowBytes());
    for (size_t i = 0; i < c.data.size(); i += c.piece) {
      d.write(std::span<const uint8_t>(c.data).subspan(i, std::min(c.piece, c.data.size() - i)));
    }
    d.finish();
    EXPECT_EQ(d.rowsDecoded(), c.rows) << c.what;
    EXPECT_EQ(plaint4::decode(c.data, c.width, c.height).size(), c.rows) << c.what;
    EXPECT_TRUE(out.rows == plainDecode(c.data, c.width, c.height)) << c.what;
  }
}

// --- libtiff as the peer ----------------------------------------------------------------------

std::string tempPath(const char* tag) {
  return ::testing::TempDir() + "/t4peer_" + tag + "_" + std::to_string(::getpid()) + ".tif";
}

void setG3Tags(TIFF* t, const Page& p) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.height);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS);
  TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, 196.0);
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
}

// libtiff codes black as 1; our rows have white as 1.
std::vector<uint8_t> inverted(const std::vector<uint8_t>& rows) {
  std::vector<uint8_t> out(rows);
  for (auto& b : out)
    b = static_cast<uint8_t>(~b);
  return out;
}

std::vector<uint8_t> libtiffEncode(const Page& p) {
  const std::string path = tempPath("enc");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  setG3Tags(t, p);
  std::vector<uint8_t> rows = inverted(p.rows);
  EXPECT_GE(TIFFWriteEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size())), 0);
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(t, nullptr);
  const uint64_t* sizes = nullptr;
  TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &sizes);
  std::vector<uint8_t> raw(sizes[0]);
  EXPECT_EQ(TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size())), static_cast<tmsize_t>(raw.size()));
  TIFFClose(t);
  ::unlink(path.c_str());
  return raw;
}

std::vector<uint8_t> libtiffDecode(const std::vector<uint8_t>& coded, const Page& shape) {
  const std::string path = tempPath("dec");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  EXPECT_NE(t, nullptr);
  setG3Tags(t, shape);
  std::vector<uint8_t> data(coded);
  EXPECT_GE(TIFFWriteRawStrip(t, 0, data.data(), static_cast<tmsize_t>(data.size())), 0);
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  EXPECT_NE(t, nullptr);
  std::vector<uint8_t> rows(shape.rows.size());
  EXPECT_EQ(TIFFReadEncodedStrip(t, 0, rows.data(), static_cast<tmsize_t>(rows.size())),
            static_cast<tmsize_t>(rows.size()));
  TIFFClose(t);
  ::unlink(path.c_str());
  return inverted(rows);
}

TEST(T4Peer, LibtiffDecodesOurPages) {
  TIFFSetWarningHandler(nullptr);
  for (const Page& p : peerPages()) {
    ASSERT_FALSE(hasEscapeLines(p)) << p.name;  // the peer does not know escape lines
    const std::vector<uint8_t> coded = encode(p);
    EXPECT_TRUE(libtiffDecode(coded, p) == p.rows) << p.name << " " << p.width;
    EXPECT_TRUE(decode(coded, p.width, p.height).rows == p.rows) << p.name << " " << p.width;
  }
}

// The plain decoder's code tables and modes read the peer's pages right.
TEST(T4Peer, ThePlainDecoderDecodesLibtiffPages) {
  TIFFSetWarningHandler(nullptr);
  std::vector<Page> pages = peerPages();
  for (Page& p : densePages())
    pages.push_back(std::move(p));
  for (const Page& p : pages)
    EXPECT_TRUE(plainDecode(libtiffEncode(p), p.width, p.height) == p.rows) << p.name << " " << p.width;
}

TEST(T4Peer, WeDecodeLibtiffPages) {
  TIFFSetWarningHandler(nullptr);
  std::vector<Page> pages = peerPages();
  for (Page& p : densePages())
    pages.push_back(std::move(p));
  for (const Page& p : pages) {
    const std::vector<uint8_t> coded = libtiffEncode(p);
    EXPECT_TRUE(decode(coded, p.width, p.height).rows == p.rows) << p.name << " " << p.width;
    EXPECT_TRUE(decode(coded, p.width, p.height, 1000).rows == p.rows) << p.name << " " << p.width;
  }
}

}  // namespace
