// The TIFF fields of a fax page as libtiff codes it for the benchmarks that compare with it: a
// bilevel page (0 is white) in one strip, Group 3 coded, 204 dpi across. The user links libtiff.
#pragma once

#include <tiffio.h>

#include <cstdint>

namespace svbench {

// The page's fields, `group3Options` its coding options and `yDpi` its resolution down.
inline void setFaxPageFields(TIFF* t, uint32_t width, uint32_t height, uint32_t group3Options, double yDpi) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, group3Options);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(t, TIFFTAG_YRESOLUTION, yDpi);
}

}  // namespace svbench
