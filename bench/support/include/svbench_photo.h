// The photo-like JPEG of the viewer's benchmarks (quality 90, 4:2:0): colour ramps, a checker of
// 40-pixel diagonals and a little noise, so that it codes as a photo does. `seed` varies the
// picture (the noise, the ramps' start and the checker's phase). The user links turbojpeg.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plat/files.h"

namespace svbench {

// The JPEG's bytes; empty when the compressor failed.
inline std::vector<uint8_t> photoJpeg(int width, int height, uint32_t seed) {
  std::vector<uint8_t> rgb(size_t(width) * height * 3);
  uint32_t noise = seed * 7919u + 1;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
      p[0] = uint8_t((x * 255 / width + seed * 3 + (noise >> 28)) & 0xFF);
      p[1] = uint8_t((y * 255 / height + (noise >> 27)) & 0xFF);
      p[2] = uint8_t(((x + y + int(seed) * 13) / 40 % 2 ? 200 : 60) + (noise >> 29));
    }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const bool done = tjCompress2(tj, rgb.data(), width, 0, height, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0) == 0;
  std::vector<uint8_t> bytes(out, out + (done ? size : 0));
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

// The JPEG written to `path`; false when it could not be made or written.
inline bool writePhotoJpeg(const std::string& path, int width, int height, uint32_t seed) {
  const std::vector<uint8_t> bytes = photoJpeg(width, height, seed);
  auto f = plat::files::open(path, plat::files::Access::Write, plat::files::Share::None,
                             plat::files::Disposition::CreateAlways);
  return !bytes.empty() && f && f->writeAll(bytes).ok();
}

}  // namespace svbench
