// Fuzzes the page-job reading path (job and page information, loading a page, every read form)
// with damaged page-job files: any bytes, and a valid two-page file with bytes overwritten and cut.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "plat/imaging.h"
#include "plat/machine.h"
#include "svpages.h"
#include "svtest/fuzz_seeds.h"

namespace {

namespace img = plat::imaging;

// A page-job file as svpages writes it: a 1-bit page with its preview and a JPEG colour page.
std::vector<uint8_t> makeTemplate() {
  char dir[] = "/tmp/svpages_fuzz_XXXXXX";
  if (!::mkdtemp(dir))
    return {};
  const std::string path = std::string(dir) + "/t.PGJ";
  img::Bitmap page;
  page.create(64, 48, 1);
  page.fillWhite();
  std::memset(page.imageRow(10), 0, 4);
  img::SaveOptions options;
  options.flags |= img::kSavePreview;
  options.previewWidth = options.previewHeight = 120;
  options.previewBits = 24;
  img::savePage(path, page, img::kFormatTif, 1, 0, img::kSaveNewFile, options);
  img::Bitmap colour;
  colour.create(40, 30, 24);
  colour.fillWhite();
  options = img::SaveOptions{};
  options.pageNumber = 2;
  img::savePage(path, colour, img::kFormatTifJpeg, 24, 0, img::kSaveAppend, options);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  ::unlink(path.c_str());
  ::rmdir(dir);
  return bytes;
}

void readEverything(const std::vector<uint8_t>& file) {
  if (file.empty())
    return;
  uint32_t e = 0;
  HIMJOB job = OpenIMJob(nullptr, file.data(), static_cast<uint32_t>(file.size()), &e);
  if (!job)
    return;
  IMJOBINFO info{};
  info.size = sizeof info;
  ReadIMJobInfo(job, &info);
  std::vector<uint8_t> buffer(65536);
  for (int32_t n = 1; n <= 3 && static_cast<uint32_t>(n) <= info.pages; ++n) {
    IMPAGEINFO page{sizeof(IMPAGEINFO), 1, 0, 0, 0};
    if (ReadIMPageInfo(job, n, &page) != 0)
      continue;
    // Pages that claim to be huge are left to the size limits of the kit's own tests.
    if (uint64_t{page.width} * page.height > (uint64_t{1} << 22))
      continue;
    const uint32_t w = page.width ? page.width : 1, h = page.height ? page.height : 1;
    const IMPAGEFORMAT forms[] = {
        {IMKIND_DIB, 0, w, h, 1, 0, 1},
        {IMKIND_DIBFILE, IMVARIANT_BGR, w, h, 24, 0, 0},
        {IMKIND_JPEG, 0, w, h, 24, 0, 0},
        {IMKIND_JPEG, IMVARIANT_SVJPEG, w, h, 24, 0, 0},
        {IMKIND_FAX, 0, (w + 7) / 8 * 8, h, 1, 0, 0},  // a TIFF file of the page
        {IMKIND_FAX, IMVARIANT_T4, (w + 7) / 8 * 8, h, 1, 0, 0},
    };
    for (const IMPAGEFORMAT& f : forms) {
      OpenIMPage(job, n);
      uint32_t count = 0;
      for (int calls = 0; calls < 10000; ++calls) {
        if (ReadIMPage(job, n, buffer.data(), static_cast<uint32_t>(buffer.size()), &f, &count) != 0)
          break;
      }
      CloseIMPage(job, n);
    }
  }
  CloseIMJob(job);
}

const std::vector<uint8_t>& base() {
  static const std::vector<uint8_t> file = makeTemplate();
  return file;
}

// The template as a whole file (odd first byte), and edited and cut as the input below reads
// it: big-endian offsets into the file with the byte to put there, then the fraction kept.
svtest::fuzz::Seeds seeds() {
  svtest::fuzz::Seed whole = {0x01};  // the longest input of the bounded run
  whole.insert(whole.end(), base().begin(), base().end());
  const auto offset = [](size_t fraction) { return static_cast<uint16_t>(base().size() * fraction / 100); };
  svtest::fuzz::Seed edited = {0x00};
  for (size_t f : {1, 2, 50, 90}) {
    const uint16_t at = offset(f);
    edited.insert(edited.end(), {static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), 0x7F});
  }
  return {
      {"template", {0x00}},
      {"whole-file", whole},
      {"cut-in-the-colour-page", {0x00, 0xC0}},
      {"cut-in-the-first-page", {0x00, 0x20}},
      {"edited", edited},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The read forms make their temporary files in the machine's temporary folder: the fuzzer
  // runs on a machine of its own.
  static char dir[] = "/tmp/svpages_fuzz_machine_XXXXXX";
  if (::mkdtemp(dir)) {
    plat::Machine::setCurrent(dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
  }
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  if (data[0] & 1) {
    readEverything(std::vector<uint8_t>(data + 1, data + size));
    return 0;
  }
  // Three bytes per change: a 16-bit offset into the template and the byte to put there; a
  // final odd byte cuts the file at that fraction.
  std::vector<uint8_t> file = base();
  size_t i = 1;
  for (; i + 3 <= size && !file.empty(); i += 3) {
    const size_t at = (size_t{data[i]} << 8 | data[i + 1]) % file.size();
    file[at] = data[i + 2];
  }
  if (i < size)
    file.resize(file.size() * data[i] / 255);
  readEverything(file);
  return 0;
}
