// JPEG coding in memory over libjpeg-turbo. Its errors come back through longjmp, so every
// object with a destructor that a call needs is made before the jump point.
#include "jpeg_codec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace plat::imaging::jpeg {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void onError(j_common_ptr info) {
  auto* e = reinterpret_cast<ErrorManager*>(info->err);
  std::longjmp(e->jump, 1);
}

void onMessage(j_common_ptr, int) {}  // warnings are not shown

void installErrors(ErrorManager& e) {
  jpeg_std_error(&e.base);
  e.base.error_exit = onError;
  e.base.emit_message = onMessage;
}

// Reads the header of a JPEG in memory and runs body(decompressor), which gives the status. A
// libjpeg error in the header or inside body ends the call with kFileRead: body keeps nothing
// with a destructor in its own frame, since the error jumps over it.
template <class Body>
int withHeader(std::span<const uint8_t> bytes, Body body) {
  if (!looksLikeJpeg(bytes))
    return kInvalidFormat;
  jpeg_decompress_struct d{};
  ErrorManager e;
  installErrors(e);
  d.err = &e.base;
  if (setjmp(e.jump)) {
    jpeg_destroy_decompress(&d);
    return kFileRead;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  const int status = body(d);
  jpeg_destroy_decompress(&d);
  return status;
}

}  // namespace

int info(std::span<const uint8_t> bytes, uint32_t* width, uint32_t* height, uint32_t* bits) {
  return withHeader(bytes, [&](jpeg_decompress_struct& d) {
    *width = d.image_width;
    *height = d.image_height;
    *bits = d.num_components == 1 ? 8 : 24;
    return kSuccess;
  });
}

int decode(std::span<const uint8_t> bytes, Bitmap* out) {
  Bitmap image;  // made before the jump point of withHeader
  const int status = withHeader(bytes, [&](jpeg_decompress_struct& d) {
    const bool grey = d.num_components == 1;
    d.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    if (d.image_width == 0 || d.image_height == 0 || d.image_width > kMaxSide || d.image_height > kMaxSide ||
        uint64_t{d.image_width} * d.image_height > kMaxPixels)
      return kNotSupported;
    const int created = image.create(d.image_width, d.image_height, grey ? 8 : 24);
    if (created != kSuccess)
      return created;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = image.memoryRow(d.output_scanline);
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    return kSuccess;
  });
  if (status == kSuccess)
    *out = std::move(image);
  return status;
}

int encode(const Bitmap& source, int quality, std::vector<uint8_t>* out) {
  if (!source.valid() || (source.bits() != 8 && source.bits() != 24))
    return kInvalidParameter;
  std::vector<uint8_t> row(size_t{source.width()} * 3);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_compress_struct c{};
  ErrorManager e;
  installErrors(e);
  c.err = &e.base;
  if (setjmp(e.jump)) {
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return kFileWrite;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = source.width();
  c.image_height = source.height();
  c.input_components = source.bits() == 8 ? 1 : 3;
  c.in_color_space = source.bits() == 8 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  const bool swap = source.bits() == 24 && source.colorOrder() == ColorOrder::Bgr;
  while (c.next_scanline < c.image_height) {
    const uint8_t* src = source.imageRow(c.next_scanline);
    JSAMPROW p = const_cast<uint8_t*>(src);
    if (swap) {
      for (uint32_t x = 0; x < source.width(); ++x) {
        row[x * 3] = src[x * 3 + 2];
        row[x * 3 + 1] = src[x * 3 + 1];
        row[x * 3 + 2] = src[x * 3];
      }
      p = row.data();
    }
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  out->assign(buffer, buffer + size);
  std::free(buffer);
  return kSuccess;
}

}  // namespace plat::imaging::jpeg
