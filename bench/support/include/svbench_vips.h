// The image-processing library as the benchmarks set it up as their reference: one worker
// thread and no operation cache. The user links vips.
#pragma once

#include <benchmark/benchmark.h>
#include <vips/vips.h>

namespace svbench {

// Starts the library for the program named `program`; false when it did not start.
inline bool startVips(const char* program) {
  if (VIPS_INIT(program) != 0)
    return false;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  return true;
}

// The thumbnail of the file at `path` fitted into width x height and written to memory as its
// pixels; the thumbnail's width, or -1 when it could not be made.
inline int vipsThumbnailInMemory(const char* path, int width, int height) {
  VipsImage* out = nullptr;
  if (vips_thumbnail(path, &out, width, "height", height, nullptr) != 0)
    return -1;
  size_t size = 0;
  void* pixels = vips_image_write_to_memory(out, &size);
  benchmark::DoNotOptimize(pixels);
  const int thumbnailWidth = vips_image_get_width(out);
  g_free(pixels);
  g_object_unref(out);
  return thumbnailWidth;
}

}  // namespace svbench
