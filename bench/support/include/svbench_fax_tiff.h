// The TIFF fields of a fax page as libtiff codes it for the benchmarks that compare with it: a
// bilevel page (0 is white) in one strip, Group 3 coded, 204 dpi across. The user links libtiff.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <utility>

namespace svbench {

// The page's fields, `group3Options` its coding options and `yDpi` its resolution down. The 16-bit
// fields go first: the coding options are taken once the compression is set.
inline void setFaxPageFields(TIFF* t, uint32_t width, uint32_t height, uint32_t group3Options, double yDpi) {
  const std::pair<uint32_t, int> shorts[] = {{TIFFTAG_BITSPERSAMPLE, 1},
                                             {TIFFTAG_SAMPLESPERPIXEL, 1},
                                             {TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3},
                                             {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE}};
  const std::pair<uint32_t, uint32_t> longs[] = {{TIFFTAG_IMAGEWIDTH, width},
                                                 {TIFFTAG_IMAGELENGTH, height},
                                                 {TIFFTAG_ROWSPERSTRIP, height},
                                                 {TIFFTAG_GROUP3OPTIONS, group3Options}};
  const std::pair<uint32_t, double> resolutions[] = {{TIFFTAG_XRESOLUTION, 204.0}, {TIFFTAG_YRESOLUTION, yDpi}};
  for (auto [tag, value] : shorts)
    TIFFSetField(t, tag, value);
  for (auto [tag, value] : longs)
    TIFFSetField(t, tag, value);
  for (auto [tag, value] : resolutions)
    TIFFSetField(t, tag, value);
}

}  // namespace svbench
