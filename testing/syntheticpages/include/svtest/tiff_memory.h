// A growable file in memory that libtiff reads and writes, for the benchmarks that compare the
// T.4 coder with libtiff's and the decoders of the viewer's plug-ins.
#pragma once

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace svtest {

// The file's bytes live in *bytes; the position is this object's.
struct TiffMemory {
  std::vector<uint8_t>* bytes;
  uint64_t pos = 0;
};

namespace tiffmem {

inline tmsize_t read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMemory*>(h);
  if (m->pos >= m->bytes->size())
    return 0;
  const size_t k = std::min<size_t>(static_cast<size_t>(n), m->bytes->size() - m->pos);
  std::memcpy(buf, m->bytes->data() + m->pos, k);
  m->pos += k;
  return static_cast<tmsize_t>(k);
}
inline tmsize_t write(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMemory*>(h);
  if (m->pos + uint64_t(n) > m->bytes->size())
    m->bytes->resize(m->pos + uint64_t(n));
  std::memcpy(m->bytes->data() + m->pos, buf, static_cast<size_t>(n));
  m->pos += uint64_t(n);
  return n;
}
inline toff_t seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  const uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes->size() : 0;
  m->pos = base + off;
  return m->pos;
}
inline int close(thandle_t) { return 0; }
inline toff_t size(thandle_t h) { return static_cast<TiffMemory*>(h)->bytes->size(); }
inline int map(thandle_t, void**, toff_t*) { return 0; }
inline void unmap(thandle_t, void*, toff_t) {}

}  // namespace tiffmem

// libtiff's handle on `file`, opened with `mode` as TIFFOpen takes it; null when libtiff refuses.
inline TIFF* openTiff(TiffMemory* file, const char* name, const char* mode) {
  return TIFFClientOpen(name, mode, file, tiffmem::read, tiffmem::write, tiffmem::seek, tiffmem::close, tiffmem::size,
                        tiffmem::map, tiffmem::unmap);
}

}  // namespace svtest
