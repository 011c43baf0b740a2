// Page-job files of any bytes through IDE_PGJ's decoder entries, as the viewer calls them:
// IDP_OpenImage on the bytes in memory, the image and page information, and IDP_PageDecode of
// each small page.
#include <svtest/fuzz_seeds.h>

#include <cstdint>
#include <memory>

#include "plat/files.h"
#include "plat/global_memory.h"
#include "plat/machine.h"
#include "svpages.h"
#include "svtest/machine.h"
#include "viewer/plugin_api.h"

extern "C" {
PlugInStatus IDP_Init(const PlugInHostBlock*);
PlugInStatus IDP_OpenImage(const PlugInImageSource*, void**);
PlugInStatus IDP_CloseImage(void*);
PlugInStatus IDP_GetImageInfo(void*, PlugInImageInfo*);
PlugInStatus IDP_GetPageInfo(void*, int32_t, PlugInPageInfo*);
PlugInStatus IDP_PageDecode(void*, const PlugInDecodeParams*, PlugInDecodeResult*);
}

namespace {

// The machine whose program folder holds svpages, which the plug-in loads by name; removed when
// the process ends.
svtest::TemporaryMachine& machine() {
  static svtest::TemporaryMachine m("fuzz-ide-pgj");
  static const bool installed = (m.installPrograms(), true);
  (void)installed;
  return m;
}

// A page job of one 1-bit and one 24-bit page, written through svpages.
svtest::fuzz::Seed pageJob() {
  const std::string path = (plat::Machine::current().dataDir() / "seed.pgj").string();
  CreateIMJob(path.c_str());
  uint32_t error = 0;
  HIMJOB job = OpenIMJob(path.c_str(), nullptr, 0, &error);
  const std::vector<uint8_t> bw(2 * 4, 0x5A), colour(3 * 4 * 2, 0x80);
  const IMPAGEFORMAT one{IMKIND_ROWS, IMVARIANT_BGR, 16, 4, 1, 0, 0}, rgb{IMKIND_ROWS, IMVARIANT_BGR, 4, 2, 24, 0, 0};
  OpenIMPage(job, 1);
  WriteIMPage(job, 1, bw.data(), uint32_t(bw.size()), &one);
  CloseIMPage(job, 1);
  OpenIMPage(job, 2);
  WriteIMPage(job, 2, colour.data(), uint32_t(colour.size()), &rgb);
  CloseIMPage(job, 2);
  CloseIMJob(job);
  auto bytes = plat::files::readAll(path);
  return bytes.ok() ? *bytes : svtest::fuzz::Seed{};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)machine();
  svtest::fuzz::writeSeedsIfAsked([] { return svtest::fuzz::Seeds{{"two-pages.pgj", pageJob()}}; });
  (void)IDP_Init(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const PlugInImageSource source{0, "fuzz.pgj", data, uint32_t(size), nullptr, nullptr};
  void* h = nullptr;
  if (IDP_OpenImage(&source, &h) != 0)
    return 0;
  PlugInImageInfo info{};
  (void)IDP_GetImageInfo(h, &info);
  for (int32_t page = 0; page < 4 && uint32_t(page) < info.pageCount; ++page) {
    PlugInPageInfo pi{};
    if (IDP_GetPageInfo(h, page, &pi) != 0 || uint64_t(pi.width) * pi.height > (1u << 20))
      continue;
    PlugInDecodeParams params{};
    params.page = uint32_t(page);
    params.width = pi.width;
    params.height = pi.height;
    PlugInDecodeResult result{};
    (void)IDP_PageDecode(h, &params, &result);
    if (result.dib)
      plat::GlobalFree(result.dib);
  }
  (void)IDP_CloseImage(h);
  return 0;
}
