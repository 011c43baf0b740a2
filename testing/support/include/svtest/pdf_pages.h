// A PDF read back with poppler's tools (pdfinfo, pdftoppm): its page count and each page as RGB
// pixels at a chosen resolution. available() is false without the tools (Debian package
// poppler-utils); the test then skips.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "plat/bytes.h"

namespace svtest::pdf {

inline bool available() { return std::system("pdftoppm -v >/dev/null 2>&1 && pdfinfo -v >/dev/null 2>&1") == 0; }

inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The page count pdfinfo reads; -1 when the file is not a PDF it reads.
inline int pageCount(const std::filesystem::path& pdf, const std::filesystem::path& scratch) {
  const std::filesystem::path out = scratch / "pdfinfo.txt";
  if (std::system(("pdfinfo " + quoted(pdf) + " > " + quoted(out) + " 2>/dev/null").c_str()) != 0)
    return -1;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Pages:", 0) == 0)
      return std::atoi(line.c_str() + 6);
  return -1;
}

struct Raster {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // 0x00BBGGRR, as the drawing layer's colours; white outside the page.
  uint32_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height)
      return 0xFFFFFF;
    const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
    return plat::loadLe24(&rgb[i]);
  }
};

// Page `number` (from 1) at `dpi`; empty when it cannot be rendered.
inline Raster page(const std::filesystem::path& pdf, int number, int dpi, const std::filesystem::path& scratch) {
  const std::filesystem::path base = scratch / "pdfpage";
  const std::string n = std::to_string(number);
  Raster r;
  if (std::system(("pdftoppm -r " + std::to_string(dpi) + " -f " + n + " -l " + n + " -singlefile " + quoted(pdf) +
                   " " + quoted(base) + " 2>/dev/null")
                      .c_str()) != 0)
    return r;
  std::ifstream in(base.string() + ".ppm", std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> r.width >> r.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || r.width <= 0 || r.height <= 0)
    return {};
  r.rgb.resize(size_t(r.width) * size_t(r.height) * 3);
  in.read(reinterpret_cast<char*>(r.rgb.data()), std::streamsize(r.rgb.size()));
  if (!in)
    return {};
  return r;
}

}  // namespace svtest::pdf
