// IDE_PGJ through the viewer's plug-in host, as the viewer reaches it: registered from the
// program folder, decoder and encoder calls guarded by the manager.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "plat/files.h"
#include "plat/registry.h"
#include "svtest/machine_fixture.h"
#include "svtest/picdesk_plugins.h"
#include "viewer/dib.h"
#include "viewer/plugin_manager.h"

namespace fs = std::filesystem;
using namespace viewer;

namespace {

constexpr PlugInFormatTag kPgj = 0x004A4750;

// Each test gets its own machine and plug-in host, with IDE_PGJ already registered and looked up
// by tag as decoder and as encoder.
class PageJobPlugIn : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    // The programs must be in place before the host is made and the plug-in registered, since it
    // is loaded from the program folder.
    installPrograms();
    m_host = svtest::picdeskPlugInHost(machine().programDir());
    ASSERT_NE(m_host, nullptr);
    ASSERT_TRUE(m_host->RegisterPlugIn(kAllFamilies, "IDE_PGJ.apl"));
    m_decoder = m_host->FindDecoderByTag(kPgj, nullptr);
    m_encoder = m_host->FindEncoderByTag(kPgj, nullptr);
    ASSERT_NE(m_decoder, nullptr);
    ASSERT_NE(m_encoder, nullptr);
  }
  std::string file(const char* name) { return (machine().dataDir() / name).string(); }

  // A packed picture of the depth: header, palette (white first for 1 bit), bottom-up rows.
  struct Picture {
    std::vector<uint8_t> header;
    std::vector<uint8_t> bits;
    // The result points into this picture's vectors, so the picture must outlive it.
    PlugInEncodeImage image() { return {0, header.data(), bits.data(), 0, {}, -1, 0, 0}; }
  };
  // The pixel function counts y from the top, while the rows are stored from the bottom. For 1
  // bit, a result other than 0 sets the bit, which the white-first palette shows as black.
  static Picture picture(int32_t w, int32_t h, int bits, uint8_t (*pixel)(int32_t x, int32_t y, int channel)) {
    auto dib = Dib::Create(w, h, bits, bits == 1 ? 2 : 0);
    if (bits == 1) {
      dib->header()->colours[0] = {255, 255, 255, 0};
      dib->header()->colours[1] = {0, 0, 0, 0};
    }
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = dib->row(h - 1 - y);
      for (int32_t x = 0; x < w; ++x) {
        if (bits == 1) {
          // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
          if (pixel(x, y, 0))
            row[x / 8] |= uint8_t(0x80 >> (x % 8));
        } else {
          for (int c = 0; c < 3; ++c)
            row[x * 3 + c] = pixel(x, y, c);
        }
      }
    }
    std::vector<uint8_t> packed = PackDib(*dib);
    // The split point lies behind the 40-byte header and, for 1 bit, two palette entries of 4
    // bytes: 48 or 40.
    const size_t head = 40 + (bits == 1 ? 8 : 0);
    return {std::vector<uint8_t>(packed.begin(), packed.begin() + head),
            std::vector<uint8_t>(packed.begin() + head, packed.end())};
  }

  std::unique_ptr<PlugInManager> m_host;
  IdpModule* m_decoder = nullptr;
  IepModule* m_encoder = nullptr;
};

// Blocks of 8 by 4 pixels, so in a 1-bit row each block fills one whole byte.
uint8_t checker(int32_t x, int32_t y, int) { return ((x / 8) + (y / 4)) % 2; }
// The largest pictures drawn with it are 64 by 32, so the channels reach 252 and 248 and never
// wrap.
uint8_t ramp(int32_t x, int32_t y, int c) { return uint8_t(c == 0 ? x * 4 : c == 1 ? y * 8 : 128); }

}  // namespace

TEST_F(PageJobPlugIn, RegistersAsDecoderAndEncoderAndDescribesItsFormat) {
  EXPECT_TRUE(m_host->modules(PlugInFamily::Amp).empty());
  EXPECT_TRUE(m_host->modules(PlugInFamily::Pxp).empty());
  ASSERT_EQ(m_decoder->formats().size(), 1u);
  const PlugInDecoderFormat& d = m_decoder->formats()[0];
  EXPECT_STREQ(d.name, "PGJ");
  // All five bytes are compared, because a plain string comparison would stop at the first null
  // and miss the one that ends the list.
  EXPECT_EQ(std::string(d.extensions, 5), std::string("PGJ\0\0", 5));
  EXPECT_EQ(d.iconIndex, 1u);
  EXPECT_EQ(d.text, nullptr);
  EXPECT_STREQ(m_decoder->info()->info.name, "PGJ plugin");
  const PlugInEncoderFormat& e = m_encoder->formats()[0];
  EXPECT_EQ(e.flags, PLUGIN_ENCODER_MULTI_PAGE);
  EXPECT_STREQ(e.extension, "PGJ");
  EXPECT_EQ(e.field64, 3u);
  EXPECT_EQ(m_encoder->info()->info.iconIndex, 2u);
  // The decoder's cache value holds the 78-byte serialised format.
  const auto value = m_decoder->BuildInfoCacheValue();
  ASSERT_EQ(value.size(), 20u + 58u + 2u + 78u);
  // The parts of 20 and 58 bytes come first, so offset 78 is where the 2-byte part begins; its
  // first byte holds the size of the format that follows, which happens to be 78 too.
  EXPECT_EQ(value[78], 78);

  struct Case {
    int32_t capacity;
    std::vector<int32_t> codes;
  };
  for (const Case& c : {Case{0, {}}, Case{1, {65}}, Case{5, {65, 40}}}) {
    // The entries start as -1 so that one written beyond the returned count shows.
    int32_t codes[5] = {-1, -1, -1, -1, -1};
    // The count goes in as the room in the array and comes back as the number of codes written:
    // room for 5 still gives 2.
    int32_t count = c.capacity;
    EXPECT_EQ(m_encoder->GetValidPixelFormats(kPgj, nullptr, &count, codes), 0);
    EXPECT_EQ(std::vector<int32_t>(codes, codes + count), c.codes);
    // Looks at the first entry behind the returned codes; the conditions keep the index inside the
    // array should all five be used.
    EXPECT_EQ(codes[count < 5 ? count : 4], count < 5 ? -1 : codes[4]);
  }
}

TEST_F(PageJobPlugIn, OneAndTwentyFourBitPicturesRoundTripAndWhiteFirstPalettesAreInverted) {
  struct Case {
    int bits;
    uint8_t (*pixel)(int32_t, int32_t, int);
  };
  for (const Case& c : {Case{1, checker}, Case{24, ramp}}) {
    SCOPED_TRACE(c.bits);
    const std::string path = file(c.bits == 1 ? "one.pgj" : "colour.pgj");
    Picture p = picture(64, 32, c.bits, c.pixel);
    const PlugInEncodeImage image = p.image();
    const PlugInEncodeTarget target{0, kPgj, path.c_str()};
    int rows = 0;
    // Returning 1 lets the encoding go on. The callback is expected once per row, hence 32 calls
    // for 32 rows.
    PlugInProgress progress{[](void* ctx, int32_t, int32_t) -> int {
                              ++*static_cast<int*>(ctx);
                              return 1;
                            },
                            &rows};
    ASSERT_EQ(m_encoder->ImageEncode(&target, nullptr, nullptr, &image, &progress), 0);
    EXPECT_EQ(rows, 32);

    auto bytes = plat::files::readAll(path);
    ASSERT_TRUE(bytes.ok());
    PlugInImageSource source{0, path.c_str(), bytes->data(), uint32_t(bytes->size()), nullptr, nullptr};
    void* h = nullptr;
    // The host picks the decoder itself here, so this also checks that the plug-in recognises its
    // own data.
    ASSERT_EQ(m_host->OpenImageWithDecoder(&source, nullptr, &h), m_decoder);
    PlugInImageInfo info{};
    ASSERT_EQ(m_decoder->GetImageInfo(h, &info), 0);
    EXPECT_EQ(info.flags, 1u);
    EXPECT_EQ(info.tag, kPgj);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 32u);
    EXPECT_EQ(info.bitsPerSample, uint32_t(c.bits));
    EXPECT_EQ(info.pageCount, 1u);
    PlugInPageInfo page{};
    // Pages count from 0, so page 1 of a one-page file is out of range and gives -9.
    EXPECT_EQ(m_decoder->GetPageInfo(h, 1, &page), -9);
    ASSERT_EQ(m_decoder->GetPageInfo(h, 0, &page), 0);
    EXPECT_EQ(page.width, 64u);
    PlugInDecodeParams params{};
    params.width = 64;
    params.height = 32;
    params.one = 1;
    PlugInDecodeResult result{};
    ASSERT_EQ(m_decoder->PageDecode(h, &params, &result), 0);
    EXPECT_EQ(m_decoder->CloseImage(h), 0);
    ASSERT_NE(result.dib, nullptr);
    const auto* block = static_cast<const uint8_t*>(plat::GlobalLock(result.dib));
    // The block is copied into a vector before it is freed, so the DIB does not depend on the
    // global memory.
    auto dib = Dib::AttachGlobal(std::vector<uint8_t>(block, block + plat::GlobalSize(result.dib)));
    plat::GlobalFree(result.dib);
    ASSERT_TRUE(dib);
    ASSERT_EQ(dib->bitCount(), c.bits);
    // Mismatches are added up and checked once, as a separate expectation for each of the 2,048
    // pixels could flood the output.
    int wrong = 0;
    for (int32_t y = 0; y < 32; ++y)
      for (int32_t x = 0; x < 64; ++x) {
        const uint8_t* row = dib->row(31 - y);
        if (c.bits == 1) {
          // Black pixels were 1 with a white-first palette; the page keeps white as 1, so the
          // decoded DIB (black first) shows the picture's colours again.
          const RgbQuad colour = dib->header()->colour(DibPixelIndex(row, 1, x));
          wrong += (colour.red == 0) != (checker(x, y, 0) == 1);
        } else {
          // Colour need not come back exactly: each channel may differ by up to 16 levels.
          for (int ch = 0; ch < 3; ++ch)
            wrong += std::abs(int(row[x * 3 + ch]) - int(ramp(x, y, ch))) > 16;
        }
      }
    EXPECT_EQ(wrong, 0);
  }
}

TEST_F(PageJobPlugIn, MultiPageFilesAndStoppedOrFailedEncodingsLeaveNoFile) {
  const std::string path = file("pages.pgj");
  Picture a = picture(48, 16, 1, checker), b = picture(32, 8, 24, ramp);
  const PlugInEncodeTarget target{0, kPgj, path.c_str()};
  void* job = nullptr;
  // A multi-page file is made by one start, one call per page and one finish, all with the same
  // job handle.
  ASSERT_EQ(m_encoder->ImageEncodeStart(&target, nullptr, &job), 0);
  const PlugInEncodeImage ia = a.image(), ib = b.image();
  ASSERT_EQ(m_encoder->ImageEncodePage(job, 0, nullptr, &ia, nullptr), 0);
  ASSERT_EQ(m_encoder->ImageEncodePage(job, 1, nullptr, &ib, nullptr), 0);
  ASSERT_EQ(m_encoder->ImageEncodeFinish(job, nullptr), 0);
  auto bytes = plat::files::readAll(path);
  ASSERT_TRUE(bytes.ok());
  PlugInImageSource source{0, path.c_str(), bytes->data(), uint32_t(bytes->size()), nullptr, nullptr};
  void* h = nullptr;
  ASSERT_EQ(m_decoder->OpenImage(&source, &h), 0);
  PlugInImageInfo info{};
  ASSERT_EQ(m_decoder->GetImageInfo(h, &info), 0);
  // The two pages differ in size and depth, so the values read for page 1 below cannot come from
  // page 0.
  EXPECT_EQ(info.pageCount, 2u);
  PlugInPageInfo page{};
  ASSERT_EQ(m_decoder->GetPageInfo(h, 1, &page), 0);
  EXPECT_EQ(page.width, 32u);
  EXPECT_EQ(page.bitsPerSample, 24u);
  EXPECT_EQ(m_decoder->CloseImage(h), 0);

  // A callback that stops at the first row: -7, and no file.
  const std::string stopped = file("stopped.pgj");
  const PlugInEncodeTarget t2{0, kPgj, stopped.c_str()};
  // Returning 0 asks the encoder to stop.
  PlugInProgress stop{[](void*, int32_t, int32_t) { return 0; }, nullptr};
  EXPECT_EQ(m_encoder->ImageEncode(&t2, nullptr, nullptr, &ia, &stop), -7);
  EXPECT_FALSE(fs::exists(stopped));
  // No pixels: -3. A multi-page file whose last page failed is deleted at finish.
  PlugInEncodeImage empty = ia;
  empty.bits = nullptr;
  EXPECT_EQ(m_encoder->ImageEncode(&t2, nullptr, nullptr, &empty, nullptr), -3);
  ASSERT_EQ(m_encoder->ImageEncodeStart(&t2, nullptr, &job), 0);
  ASSERT_EQ(m_encoder->ImageEncodePage(job, 0, nullptr, &ia, nullptr), 0);
  EXPECT_EQ(m_encoder->ImageEncodePage(job, 1, nullptr, &ia, &stop), -7);
  // Finish reports success although it deletes the file; the failure is only told by the page call
  // before it.
  ASSERT_EQ(m_encoder->ImageEncodeFinish(job, nullptr), 0);
  EXPECT_FALSE(fs::exists(stopped));
  // Without a job handle, both calls answer -10.
  EXPECT_EQ(m_encoder->ImageEncodeFinish(nullptr, nullptr), -10);
  EXPECT_EQ(m_encoder->ImageEncodePage(nullptr, 0, nullptr, &ia, nullptr), -10);

  // Data that is no page job is refused.
  const std::string junk = "not a page job";
  PlugInImageSource bad{0,       "x.pgj", reinterpret_cast<const uint8_t*>(junk.data()), uint32_t(junk.size()),
                        nullptr, nullptr};
  EXPECT_EQ(m_decoder->OpenImage(&bad, &h), -1);
}

TEST_F(PageJobPlugIn, AFineFaxPageDecodesIntoTheBlockSizeOfItsWidth) {
  const std::string path = file("fax.pgj");
  Picture p = picture(1728, 2200, 1, checker);
  const PlugInEncodeImage image = p.image();
  const PlugInEncodeTarget target{0, kPgj, path.c_str()};
  ASSERT_EQ(m_encoder->ImageEncode(&target, nullptr, nullptr, &image, nullptr), 0);
  auto bytes = plat::files::readAll(path);
  ASSERT_TRUE(bytes.ok());
  PlugInImageSource source{0, path.c_str(), bytes->data(), uint32_t(bytes->size()), nullptr, nullptr};
  void* h = nullptr;
  ASSERT_EQ(m_decoder->OpenImage(&source, &h), 0);
  PlugInPageInfo page{};
  ASSERT_EQ(m_decoder->GetPageInfo(h, 0, &page), 0);
  PlugInDecodeParams params{};
  params.width = 1728;
  params.height = 2200;
  PlugInDecodeResult result{};
  ASSERT_EQ(m_decoder->PageDecode(h, &params, &result), 0);
  // 48 bytes of header and palette, then 1728 / 8 = 216 bytes per row, already a multiple of 4 and
  // so without padding: 475,248 bytes in all.
  EXPECT_EQ(plat::GlobalSize(result.dib), 48u + 216u * 2200u);
  EXPECT_EQ(result.width, 1728u);
  plat::GlobalFree(result.dib);
  // A request beyond 256 megapixels is refused before any allocation.
  params.width = 70000;
  params.height = 70000;
  EXPECT_EQ(m_decoder->PageDecode(h, &params, &result), -1);
  // The result was filled by the decoding above, so this checks that a refused call does not leave
  // the old block in it.
  EXPECT_EQ(result.dib, nullptr);
  EXPECT_EQ(m_decoder->CloseImage(h), 0);
}
