// IDE_Sorvana through the viewer's plug-in host: both standard plug-ins register at the host's
// start and come from the cache the next time; each format decodes a picture whose pixels are
// checked, and the encoders write files the decoders read back.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "codecs.h"
#include "plat/files.h"
#include "plat/global_memory.h"
#include "plat/registry.h"
#include "svtest/machine_fixture.h"
#include "viewer/dib.h"
#include "viewer/plugin_manager.h"

namespace fs = std::filesystem;
using namespace viewer;

namespace {

// Runs the picture plug-ins through a PlugInManager on a fixture machine. One 40 x 24 picture of
// four flat colours ties most of it together: colourAt gives the wanted colour of a pixel,
// picture24 and the two writers lay the same picture out for an encoder or a file, and mismatches
// opens a file through the host, decodes it and counts the pixels that differ. The fixture writes
// the registry value before start() registers the plug-ins, and start() fixes their order, which
// the tests that take modules()[1] count on. The last test leaves the host out and calls the
// sorvana functions directly.
constexpr uint32_t kW = 40, kH = 24;

// The test picture: four coloured quarters (red, green, blue, white).
void colourAt(uint32_t x, uint32_t y, uint8_t rgb[3]) {
  // In reading order: top left, top right, bottom left, bottom right. The GIF palettes below keep
  // this order, so an index means the same colour in them.
  static const uint8_t quarters[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  // The two halves make the index: x = 25, y = 5 gives 0 * 2 + 1 = 1, green; x = 5, y = 20 gives 1
  // * 2 + 0 = 2, blue.
  const auto& q = quarters[(y >= kH / 2) * 2 + (x >= kW / 2)];
  std::memcpy(rgb, q, 3);
}

// Helpers here that return a value use EXPECT with an early return, because gtest's ASSERT macros
// need a void function.
class PictureFormats : public svtest::MachineFixture {
 protected:
  void SetUp() override {
    MachineFixture::SetUp();
    installPrograms();
    // start() registers the plug-ins by bare file name, so their folder is written here, before a
    // host exists.
    plat::RegKey key;
    ASSERT_EQ(key.create(plat::HKEY_CURRENT_USER, kPlugInKey), 0u);
    ASSERT_EQ(key.writeString("PIFolder", machine().programDir().string()), 0u);
  }
  // A second call makes a new manager over the same machine state, which is how the cache test
  // gets its second start. The order of registration matters: IDE_PGJ.apl comes first, so
  // IDE_Sorvana.apl is decoder module 1.
  std::unique_ptr<PlugInManager> start() {
    auto m = std::make_unique<PlugInManager>();
    m->InitHost({"picdesk", "Keldan", "Sorvana Viewer", 1, 1});
    EXPECT_TRUE(m->RegisterPlugIn(kAllFamilies, "IDE_PGJ.apl"));
    EXPECT_TRUE(m->RegisterPlugIn(kAllFamilies, "IDE_Sorvana.apl"));
    return m;
  }
  std::string file(const std::string& name) { return (machine().dataDir() / name).string(); }

  // The picture decoded by the host's chosen decoder; its pixel mismatches (tolerance tol), away
  // from the quarters' edges by `margin` pixels (lossy formats blur colour across them).
  int mismatches(PlugInManager& host, const std::string& path, int tol, uint32_t margin = 0) {
    auto bytes = plat::files::readAll(path);
    EXPECT_TRUE(bytes.ok());
    // No count can be -1, so a caller that expects 0 fails as well.
    if (!bytes.ok())
      return -1;
    // The whole file is in memory, so no read callback or context is given. The block points into
    // bytes, which therefore has to live until CloseImage.
    PlugInImageSource source{0, path.c_str(), bytes->data(), uint32_t(bytes->size()), nullptr, nullptr};
    void* h = nullptr;
    IdpModule* d = host.OpenImageWithDecoder(&source, nullptr, &h);
    EXPECT_NE(d, nullptr);
    if (!d)
      return -1;
    PlugInImageInfo info{};
    EXPECT_EQ(d->GetImageInfo(h, &info), 0);
    EXPECT_EQ(info.width, kW);
    EXPECT_EQ(info.height, kH);
    PlugInDecodeParams params{};
    params.width = kW;
    params.height = kH;
    PlugInDecodeResult result{};
    EXPECT_EQ(d->PageDecode(h, &params, &result), 0);
    (void)d->CloseImage(h);
    // The decoded block does not go away with the handle: it is read after CloseImage, and this
    // function has to free it.
    if (!result.dib)
      return -1;
    const auto* block = static_cast<const uint8_t*>(plat::GlobalLock(result.dib));
    // The pixels are copied out first, so the global block can be freed on one path, whether or
    // not the copy is accepted as a DIB.
    auto dib = Dib::AttachGlobal(std::vector<uint8_t>(block, block + plat::GlobalSize(result.dib)));
    plat::GlobalFree(result.dib);
    if (!dib)
      return -1;
    int wrong = 0;
    for (uint32_t y = 0; y < kH; ++y)
      for (uint32_t x = 0; x < kW; ++x) {
        // Adding the margin to v instead of taking it from edge keeps the unsigned sum from
        // wrapping at edge 0. With margin 4 and edge 20 it holds for 16 to 23; with margin 0 it
        // never holds, so no pixel is skipped.
        auto near = [&](uint32_t v, uint32_t edge) { return v + margin >= edge && v < edge + margin; };
        // The outer borders are left out too. At margin 4 the columns 4-15 and 24-34 and the rows
        // 4-7 and 16-18 remain, 23 x 7 = 161 of the 960 pixels.
        if (near(x, kW / 2) || near(y, kH / 2) || near(x, 0) || near(y, 0) || near(x + 1, kW) || near(y + 1, kH))
          continue;
        uint8_t want[3];
        colourAt(x, y, want);
        // Rows are stored bottom-up: the picture's top row, y = 0, is row 23 of the DIB.
        const uint8_t* row = dib->row(int32_t(kH - 1 - y));
        RgbQuad got;
        // Up to 8 bits a pixel is an index into the colour table. Above that the code counts on 24
        // bits: three bytes a pixel, blue first.
        if (dib->bitCount() <= 8)
          got = dib->header()->colour(DibPixelIndex(row, dib->bitCount(), int32_t(x)));
        else
          got = {row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 0};
        // A pixel counts once however many channels are off, and a difference of exactly tol still
        // passes.
        wrong += std::abs(got.red - want[0]) > tol || std::abs(got.green - want[1]) > tol ||
                 std::abs(got.blue - want[2]) > tol;
      }
    return wrong;
  }
};

// The picture as a bottom-up 24-bit DIB for the encoders.
std::vector<uint8_t> picture24() {
  auto dib = Dib::Create(kW, kH, 24, 0);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t rgb[3];
      colourAt(x, y, rgb);
      // The DIB wants the bottom row first and blue before red, so both the row number and the
      // channel order are turned round here.
      uint8_t* p = dib->row(int32_t(kH - 1 - y)) + x * 3;
      p[0] = rgb[2];
      p[1] = rgb[1];
      p[2] = rgb[0];
    }
  return PackDib(*dib);
}

void writeTiff(const std::string& path) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  // A failed ASSERT leaves only this helper; the test goes on and then fails when it cannot read
  // the file.
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // LZW loses nothing, so the test can ask for exact pixels.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // Contiguous RGB samples: 40 * 3 = 120 bytes a row, red first and without padding, unlike the
  // DIB rows.
  std::vector<uint8_t> row(kW * 3);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x)
      colourAt(x, y, &row[x * 3]);
    TIFFWriteScanline(t, row.data(), y, 0);
  }
  TIFFClose(t);
}

void writeGif(const std::string& path) {
  int error = 0;
  // false lets giflib overwrite a file that is already there.
  GifFileType* g = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(g, nullptr);
  GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  // giflib takes colour maps whose size is a power of two; four colours fit exactly and need 2
  // bits an index.
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifPutScreenDesc(g, kW, kH, 2, 0, map);
  // No local colour map is given, so the image uses the screen's map.
  EGifPutImageDesc(g, 0, 0, kW, kH, false, nullptr);
  std::vector<GifPixelType> line(kW);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x)
      line[x] = GifPixelType((y >= kH / 2) * 2 + (x >= kW / 2));
    EGifPutLine(g, line.data(), kW);
  }
  // The screen descriptor took its own copy of the map, so this one is freed here.
  GifFreeMapObject(map);
  EGifCloseFile(g, &error);
}

}  // namespace

TEST_F(PictureFormats, BothStandardPlugInsRegisterAndTheSecondStartTakesTheCache) {
  {
    // The inner block destroys the first host before the second starts, so the second can know the
    // plug-ins only from what the first one stored.
    auto host = start();
    std::vector<std::string> decoders;
    for (auto* m : host->modules(PlugInFamily::Idp))
      decoders.push_back(std::string(m->fileName()));
    EXPECT_EQ(decoders, (std::vector<std::string>{"IDE_PGJ.apl", "IDE_Sorvana.apl"}));
    EXPECT_EQ(host->modules(PlugInFamily::Iep).size(), 2u);
    std::string open;
    host->BuildOpenFilter("picdesk", open, false);
    // The list ends in a written NUL besides the literal's own. sizeof less one keeps the first
    // and drops the second, and the string is built with a length so that it does not stop at the
    // NUL.
    static const char kAll[] = "*.bmp;*.dib;*.gif;*.jpg;*.jpeg;*.jpe;*.jfif;*.PGJ;*.png;*.tif;*.tiff;*.webp\0";
    EXPECT_EQ(open.substr(open.find('\0') + 1), std::string(kAll, sizeof kAll - 1));
  }
  auto again = start();
  // A module taken from the cache is not loaded, so no line may report a loading.
  for (const auto& line : again->debugLines())
    EXPECT_FALSE(line.starts_with("PIM: Loading")) << line;
  auto* d = static_cast<IdpModule*>(again->modules(PlugInFamily::Idp)[1]);
  ASSERT_EQ(d->formats().size(), 6u);
  EXPECT_STREQ(d->formats()[0].shortName, "JPEG");
  // Twenty bytes: the names with their NULs take 4 + 5 + 4 + 5 = 18, then come the zero that ends
  // the list and the literal's own terminator.
  EXPECT_EQ(std::string(d->formats()[0].extensions, 20), std::string("jpg\0jpeg\0jpe\0jfif\0\0", 20));
}

TEST_F(PictureFormats, EveryFormatDecodesTheTestPictureAndTheEncodersWriteWhatTheDecodersRead) {
  auto host = start();
  // TIFF and GIF as other programs write them.
  writeTiff(file("p.tif"));
  writeGif(file("p.gif"));
  // Both formats are lossless here, so tolerance and margin are 0.
  EXPECT_EQ(mismatches(*host, file("p.tif"), 0), 0);
  EXPECT_EQ(mismatches(*host, file("p.gif"), 0), 0);

  // JPEG, PNG, BMP and WebP through the encoder entry, then back.
  std::vector<uint8_t> packed = picture24();
  // The pixels start right after the 40-byte header, as a 24-bit DIB has no colour table. The
  // block points into packed, which has to outlive the encodes.
  PlugInEncodeImage image{0, packed.data(), packed.data() + 40, PLUGIN_PIXEL_RGB24, {}, -1, 0, 0};
  struct Case {
    const char* ext;
    int tol;
    uint32_t margin;
  };
  for (const Case& c :
       {Case{"jpg", 40, 4}, Case{"png", 0, 0}, Case{"tif", 0, 0}, Case{"bmp", 0, 0}, Case{"webp", 40, 4}}) {
    SCOPED_TRACE(c.ext);
    int32_t index = -1;
    IepModule* e = host->FindEncoderByExtension(c.ext, &index);
    ASSERT_NE(e, nullptr);
    // count goes in as the room in codes and comes back as the number of codes written.
    int32_t codes[20], count = 20;
    ASSERT_EQ(e->GetValidPixelFormats(e->formats()[size_t(index)].tag, nullptr, &count, codes), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(codes[0], PLUGIN_PIXEL_RGB24);
    const std::string path = file(std::string("out.") + c.ext);
    const PlugInEncodeTarget target{0, e->formats()[size_t(index)].tag, path.c_str()};
    ASSERT_EQ(e->ImageEncode(&target, nullptr, nullptr, &image, nullptr), 0);
    EXPECT_EQ(mismatches(*host, path, c.tol, c.margin), 0);
  }

  // GIF from an 8-bit palette picture, as its valid pixel format asks.
  int32_t index = -1;
  IepModule* e = host->FindEncoderByExtension("gif", &index);
  ASSERT_NE(e, nullptr);
  int32_t codes[20], count = 20;
  ASSERT_EQ(e->GetValidPixelFormats(e->formats()[size_t(index)].tag, nullptr, &count, codes), 0);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(codes[0], PLUGIN_PIXEL_PALETTE8);
  // RgbQuad has blue first, so {0, 0, 255, 0} is red; the order is that of colourAt's quarters.
  const RgbQuad colours[4] = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {255, 255, 255, 0}};
  auto dib = Dib::Create(kW, kH, 8, 4, colours);
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x)
      dib->row(int32_t(kH - 1 - y))[x] = uint8_t((y >= kH / 2) * 2 + (x >= kW / 2));
  std::vector<uint8_t> palettePicture = PackDib(*dib);
  // The pixels follow the 40-byte header and four palette entries of 4 bytes, 16 in all.
  PlugInEncodeImage indexed{0, palettePicture.data(), palettePicture.data() + 40 + 16, PLUGIN_PIXEL_PALETTE8, {}, -1, 0,
                            0};
  const std::string gif = file("out.gif");
  const PlugInEncodeTarget target{0, e->formats()[size_t(index)].tag, gif.c_str()};
  ASSERT_EQ(e->ImageEncode(&target, nullptr, nullptr, &indexed, nullptr), 0);
  EXPECT_EQ(mismatches(*host, gif, 0), 0);
  // A 24-bit picture is not what the GIF encoder takes.
  EXPECT_EQ(e->ImageEncode(&target, nullptr, nullptr, &image, nullptr), PLUGIN_ERR_PARAMETER);
}

TEST_F(PictureFormats, DamagedAndOversizedFilesGiveAStatus) {
  auto host = start();
  // The module is called directly, not through the host's choice, so the status checked is this
  // decoder's own.
  auto* d = static_cast<IdpModule*>(host->modules(PlugInFamily::Idp)[1]);
  // A PNG header that claims 70000 x 70000 pixels, a cut JPEG, a BMP whose rows are missing.
  const std::vector<uint8_t> png = {0x89, 'P',  'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0,    0,
                                    13,   'I',  'H', 'D', 'R',  0,    1,    0x11, 0x70, 0,    1,
                                    0x11, 0x70, 8,   2,   0,    0,    0,    0x5D, 0x4E, 0x35, 0xF8};
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0};
  std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  40,
                              0,   0,   0, 8, 0, 0, 0, 8, 0, 0, 0,  1, 0, 24, 0};
  // 14 bytes of file header and 40 of picture header, where the pixels should begin. The 8 x 8
  // picture at 24 bits would need 8 * 24 = 192 bytes more.
  bmp.resize(54);
  for (const auto* data : {&png, &jpeg}) {
    PlugInImageSource s{0, "x", data->data(), uint32_t(data->size()), nullptr, nullptr};
    void* h = nullptr;
    EXPECT_EQ(d->OpenImage(&s, &h), PLUGIN_ERR_FORMAT);
  }
  PlugInImageSource s{0, "x.bmp", bmp.data(), uint32_t(bmp.size()), nullptr, nullptr};
  void* h = nullptr;
  // The headers are whole, so opening works and the missing rows show up only in the decode.
  ASSERT_EQ(d->OpenImage(&s, &h), 0);
  PlugInDecodeParams params{};
  PlugInDecodeResult result{};
  EXPECT_EQ(d->PageDecode(h, &params, &result), PLUGIN_ERR_TRUNCATED);
  EXPECT_EQ(result.dib, nullptr);
  PlugInPageInfo page{};
  EXPECT_EQ(d->GetPageInfo(h, 1, &page), PLUGIN_ERR_NO_PAGE);
  // The handle stays open after a failed decode and a refused page, and still has to be closed.
  EXPECT_EQ(d->CloseImage(h), 0);
}

TEST_F(PictureFormats, JpegAndPngComeRowByRowAsTheWholeDecodeGivesThem) {
  auto host = start();
  std::vector<uint8_t> packed = picture24();
  PlugInEncodeImage image{0, packed.data(), packed.data() + 40, PLUGIN_PIXEL_RGB24, {}, -1, 0, 0};
  writeGif(file("p.gif"));
  struct Case {
    const char* ext;
    bool progressive;
  };
  for (const Case& c : {Case{"jpg", true}, Case{"png", true}, Case{"gif", false}}) {
    SCOPED_TRACE(c.ext);
    const std::string path = file(std::string("p.") + c.ext);
    // JPEG and PNG files come from the host's encoders; the GIF was written above.
    if (c.progressive) {
      int32_t index = -1;
      IepModule* e = host->FindEncoderByExtension(c.ext, &index);
      ASSERT_NE(e, nullptr);
      const PlugInEncodeTarget target{0, e->formats()[size_t(index)].tag, path.c_str()};
      ASSERT_EQ(e->ImageEncode(&target, nullptr, nullptr, &image, nullptr), 0);
    }
    auto bytes = plat::files::readAll(path);
    ASSERT_TRUE(bytes.ok());
    PlugInImageSource source{0, path.c_str(), bytes->data(), uint32_t(bytes->size()), nullptr, nullptr};
    void* h = nullptr;
    IdpModule* d = host->OpenImageWithDecoder(&source, nullptr, &h);
    ASSERT_NE(d, nullptr);
    PlugInDecodeParams params{};
    params.width = kW;
    params.height = kH;
    PlugInDecodeResult whole{};
    // The whole decode is the yardstick for the rows and runs first on the same handle, so the
    // decoder must be able to start again.
    ASSERT_EQ(d->PageDecode(h, &params, &whole), 0);
    const auto* dib = static_cast<const uint8_t*>(plat::GlobalLock(whole.dib));
    PlugInDecodeFormat format{};
    const int32_t started = d->PageDecodeStart(h, &params, &format);
    if (!c.progressive) {
      EXPECT_EQ(started, PLUGIN_ERR_NOT_IMPLEMENTED);
    } else {
      ASSERT_EQ(started, 0);
      EXPECT_EQ(format.delivery, PLUGIN_ROWS_TOP_DOWN);
      EXPECT_EQ(format.width, kW);
      EXPECT_EQ(format.height, kH);
      EXPECT_EQ(format.bitsPerPixel, 24u);
      // DIB rows are padded to 4 bytes: (120 + 3) / 4 * 4 = 120, so at this width there is no
      // padding.
      const size_t stride = (kW * 3 + 3) / 4 * 4;
      int differ = 0;
      for (uint32_t y = 0; y < kH; ++y) {
        PlugInDecodeBand band{};
        ASSERT_EQ(d->PageDecodeStep(h, &band), 0);
        EXPECT_EQ(band.rect.top, int32_t(y));
        EXPECT_EQ(band.rect.bottom, int32_t(y + 1));
        EXPECT_EQ(band.rowsDone, y + 1);
        EXPECT_EQ(band.total, kH);
        ASSERT_NE(band.pixels, nullptr);
        // Bands arrive from the top and the DIB is stored from the bottom: band 0 is compared with
        // the row at 40 + 120 * 23 = 2800. The match has to be exact, for JPEG too, since both
        // sides come from the same file.
        differ += std::memcmp(band.pixels, dib + 40 + stride * (kH - 1 - y), kW * 3) != 0;
      }
      EXPECT_EQ(differ, 0);
      // A step past the last row is no error: it gives status 0 and an empty rectangle, with the
      // counts at their end.
      PlugInDecodeBand after{};
      EXPECT_EQ(d->PageDecodeStep(h, &after), 0);
      EXPECT_EQ(after.rect.bottom - after.rect.top, 0);  // nothing more
      EXPECT_EQ(after.done, after.total);
      EXPECT_EQ(d->PageDecodeStop(h), 0);
    }
    plat::GlobalFree(whole.dib);
    EXPECT_EQ(d->CloseImage(h), 0);
  }
}

TEST_F(PictureFormats, AJpegAskedForASmallerSizeComesAtTheLibrarysLargestReductionThatCoversIt) {
  // 400 x 300 in the sizes asked for: the smallest of 1/1, 1/2, 1/4 and 1/8 that is not smaller.
  std::vector<uint8_t> bits(size_t(400) * 3 * 300);
  // The values merely vary; the test checks sizes and row counts, not colours.
  for (size_t i = 0; i < bits.size(); ++i)
    bits[i] = uint8_t(i * 7);
  const std::vector<uint8_t> jpeg = sorvana::encode(sorvana::Format::Jpeg, bits.data(), 400, 300);
  ASSERT_FALSE(jpeg.empty());
  // Wanted size, then the size that has to come; 0 x 0 asks for no reduction. 201 x 150 needs the
  // full size because half is only 200 wide. 60 x 20 gets a quarter, as an eighth is 50 wide. 300
  // / 8 = 37.5 is rounded up to 38.
  struct Case {
    uint32_t wantW, wantH, width, height;
  } cases[] = {{0, 0, 400, 300},   {400, 300, 400, 300}, {200, 150, 200, 150}, {201, 150, 400, 300},
               {100, 75, 100, 75}, {60, 20, 100, 75},    {50, 38, 50, 38},     {1, 1, 50, 38}};
  for (const Case& c : cases) {
    auto rows = sorvana::startRows(sorvana::Format::Jpeg, jpeg, c.wantW, c.wantH);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->width, c.width) << c.wantW << "x" << c.wantH;
    EXPECT_EQ(rows->height, c.height) << c.wantW << "x" << c.wantH;
    std::vector<uint8_t> row(size_t(rows->width) * 3);
    uint32_t n = 0;
    // The height bounds the loop, so a decoder that stops early leaves n short and fails the check
    // below.
    while (n < rows->height && rows->next(row.data()))
      ++n;
    EXPECT_EQ(n, rows->height);
  }
}
