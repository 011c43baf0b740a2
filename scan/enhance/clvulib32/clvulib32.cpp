// The binariser: every pixel against the mean of its neighbourhood inside the block (an adaptive
// threshold over a summed-area table), with a level above which a pixel is always paper.
#include "clvulib32.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "plat/bytes.h"
#include "plat/export_guard.h"

namespace {

struct Parameters {
  uint32_t offset = 18, paper = 120, radius = 32;
};

struct Jobs {
  std::mutex lock;
  uint32_t next = 1;
  std::map<uint32_t, std::optional<Parameters>> jobs;
};

Jobs& jobs() {
  static Jobs j;
  return j;
}

constexpr uint32_t kMaxRadius = 64;

void binarise(const Parameters& p, const ClvuBlock& b) {
  const uint32_t w = b.width, h = b.lines;
  const uint32_t outStride = ((w + 31) / 8) & ~3u;
  // Sums of the rectangle above and left of each pixel, one row and column of zeros first.
  std::vector<uint64_t> sum(size_t(w + 1) * (h + 1), 0);
  for (uint32_t y = 0; y < h; ++y) {
    uint64_t row = 0;
    for (uint32_t x = 0; x < w; ++x) {
      row += b.input[size_t(y) * w + x];
      sum[size_t(y + 1) * (w + 1) + x + 1] = sum[size_t(y) * (w + 1) + x + 1] + row;
    }
  }
  const uint32_t r = std::clamp<uint32_t>(p.radius, 1, kMaxRadius);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* out = b.output + size_t(y) * outStride;
    std::memset(out, 0xFF, outStride);
    const uint32_t y0 = y > r ? y - r : 0, y1 = std::min(h, y + r + 1);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t x0 = x > r ? x - r : 0, x1 = std::min(w, x + r + 1);
      const uint64_t total = sum[size_t(y1) * (w + 1) + x1] - sum[size_t(y0) * (w + 1) + x1] -
                             sum[size_t(y1) * (w + 1) + x0] + sum[size_t(y0) * (w + 1) + x0];
      const uint64_t area = uint64_t(x1 - x0) * (y1 - y0);
      const uint32_t v = b.input[size_t(y) * w + x];
      // Ink: darker than the neighbourhood by the offset, and below the paper level.
      if (v < p.paper && uint64_t(v + p.offset) * area < total)
        out[x / 8] &= uint8_t(~(0x80u >> (x % 8)));
    }
  }
}

}  // namespace

extern "C" {

uint32_t StartCLVUJOB32() {
  return plat::guardExport(uint32_t(0), [] {
    Jobs& j = jobs();
    std::lock_guard g(j.lock);
    const uint32_t id = j.next++;
    if (j.next == 0)
      j.next = 1;
    j.jobs[id] = std::nullopt;
    return id;
  });
}

int32_t SetCLVUParameter32(uint32_t job, const void* record) {
  if (!record)
    return 0;
  return plat::guardExport(int32_t(0), [&] {
    const auto* words = static_cast<const uint8_t*>(record);
    Parameters p;
    float offset = 0;  // word 9, single precision
    std::memcpy(&offset, words + 32, sizeof offset);
    p.offset = offset > 0 && offset < 255 ? uint32_t(offset) : 18;
    p.paper = plat::loadLe32(words + 36);
    p.radius = plat::loadLe32(words + 40);
    Jobs& j = jobs();
    std::lock_guard g(j.lock);
    auto it = j.jobs.find(job);
    if (it == j.jobs.end())
      return int32_t(0);
    it->second = p;
    return int32_t(1);
  });
}

int32_t CLVUBinarize32(uint32_t job, const ClvuBlock* block) {
  if (!block || !block->input || !block->output || block->width % 4 != 0)
    return 0;
  return plat::guardExport(int32_t(0), [&] {
    Parameters p;
    {
      Jobs& j = jobs();
      std::lock_guard g(j.lock);
      auto it = j.jobs.find(job);
      if (it == j.jobs.end() || !it->second)
        return int32_t(0);
      p = *it->second;
    }
    binarise(p, *block);
    return int32_t(1);
  });
}

int32_t EndCLVUJOB32(uint32_t job) {
  return plat::guardExport(int32_t(0), [&] {
    Jobs& j = jobs();
    std::lock_guard g(j.lock);
    return int32_t(j.jobs.erase(job));
  });
}

}  // extern "C"
