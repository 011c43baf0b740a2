// Picture files of any bytes through the decoder entry's work: the probe that IDP_OpenImage
// runs, the decode of IDP_PageDecode and the rows of IDP_PageDecodeStep, for the format the
// probe found.
#include <gif_lib.h>
#include <svtest/fuzz_seeds.h>

#include <cstddef>
#include <cstdint>

#include "codecs.h"
#include "plat/bytes.h"

namespace {

std::vector<uint8_t> picture(uint32_t w, uint32_t h) {
  std::vector<uint8_t> rows((size_t(w) * 3 + 3) / 4 * 4 * h);
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = uint8_t(i * 29);
  return rows;
}

// A 2 x 2 uncompressed RGB TIFF, written field by field.
std::vector<uint8_t> tiny(uint16_t compression) {
  std::vector<uint8_t> out;
  plat::ByteWriter w(out);
  w.u8('I').u8('I').le16(42).le32(8);
  const uint16_t entries = 9;
  const uint32_t pixels = 8 + 2 + entries * 12 + 4, bps = pixels + 12;
  w.le16(entries);
  auto tag = [&](uint16_t t, uint16_t type, uint32_t count, uint32_t value) {
    w.le16(t).le16(type).le32(count).le32(value);
  };
  tag(256, 3, 1, 2);
  tag(257, 3, 1, 2);
  tag(258, 3, 3, bps);
  tag(259, 3, 1, compression);
  tag(262, 3, 1, 2);
  tag(273, 4, 1, pixels);
  tag(277, 3, 1, 3);
  tag(278, 3, 1, 2);
  tag(279, 4, 1, 12);
  w.le32(0);
  for (int i = 0; i < 12; ++i)
    w.u8(uint8_t(i * 20));
  w.le16(8).le16(8).le16(8);
  return out;
}

int gifWrite(GifFileType* g, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<uint8_t>*>(g->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

std::vector<uint8_t> gif() {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, gifWrite, &error);
  if (!g)
    return out;
  GifColorType colours[2] = {{255, 0, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(g, 3, 2, 1, 0, map);
  EGifPutImageDesc(g, 0, 0, 3, 2, false, nullptr);
  GifPixelType line[3] = {0, 1, 0};
  EGifPutLine(g, line, 3);
  EGifPutLine(g, line, 3);
  GifFreeMapObject(map);
  EGifCloseFile(g, &error);
  return out;
}

svtest::fuzz::Seeds seeds() {
  const auto rows = picture(5, 3);
  return {{"picture.jpg", sorvana::encode(sorvana::Format::Jpeg, rows.data(), 5, 3)},
          {"picture.png", sorvana::encode(sorvana::Format::Png, rows.data(), 5, 3)},
          {"picture.bmp", sorvana::encode(sorvana::Format::Bmp, rows.data(), 5, 3)},
          {"picture.webp", sorvana::encode(sorvana::Format::WebP, rows.data(), 5, 3)},
          {"picture.tif", tiny(1)},
          {"picture.gif", gif()}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  if (auto p = sorvana::probe(bytes)) {
    // Bounded work per input: small pictures only, as the seeds are.
    if (uint64_t(p->width) * p->height <= 1u << 20) {
      (void)sorvana::decode(p->format, bytes, 0);
      // The row by row decode of IDP_PageDecodeStep, to its end or its first failure.
      if (auto rows = sorvana::startRows(p->format, bytes)) {
        std::vector<uint8_t> row(size_t(rows->width) * 3);
        for (uint32_t y = 0; y < rows->height && rows->next(row.data()); ++y) {
        }
      }
    }
  }
  return 0;
}
