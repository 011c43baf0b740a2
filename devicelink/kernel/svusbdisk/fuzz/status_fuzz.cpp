// Any command status wrapper, received in any length, for any command: the verdict never passes
// a wrapper that is not the command's own. Input: u32 tag, u32 length, u32 bytes moved, u8
// direction (bit 0 data from the device), u8 bytes received, then the wrapper bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "parse.h"
#include "plat/bytes.h"
#include "svtest/fuzz_seeds.h"

namespace {

using svtest::fuzz::Seed;

Seed input(uint32_t tag, uint32_t length, uint32_t moved, bool toHost, uint8_t received, uint32_t signature,
           uint32_t wrapperTag, uint32_t residue, uint8_t status) {
  Seed s;
  plat::ByteWriter w(s);
  w.le32(tag).le32(length).le32(moved).u8(toHost ? 1 : 0).u8(received);
  w.le32(signature).le32(wrapperTag).le32(residue).u8(status);
  return s;
}

svtest::fuzz::Seeds seeds() {
  using svusbdisk::kCswSignature;
  return {
      {"passed-read", input(1, 512, 512, true, 13, kCswSignature, 1, 0, 0)},
      {"short-read", input(2, 2048, 1536, true, 13, kCswSignature, 2, 512, 0)},
      {"write-residue", input(3, 4096, 4096, false, 13, kCswSignature, 3, 100, 0)},
      {"failed", input(4, 512, 0, true, 13, kCswSignature, 4, 512, 1)},
      {"phase-error", input(5, 0, 0, false, 13, kCswSignature, 5, 0, 2)},
      {"signature", input(6, 512, 512, true, 13, 0x55534253, 6, 0, 0)},
      {"tag", input(7, 512, 512, true, 13, kCswSignature, 8, 0, 0)},
      {"residue", input(8, 512, 512, false, 13, kCswSignature, 8, 1024, 0)},
      {"received-short", input(9, 0, 0, false, 12, kCswSignature, 9, 0, 0)},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::ByteReader r(std::span(data, size));
  svusbdisk::CommandInfo c;
  c.tag = r.le32();
  c.length = r.le32();
  c.moved = r.le32();
  c.toHost = (r.u8() & 1) != 0;
  const uint8_t received = r.u8();
  if (!r.ok())
    return 0;
  const std::vector<uint8_t> wrapper(data + 14, data + size);
  const auto verdict = svusbdisk::checkStatusWrapper(wrapper, received, c);
  if (verdict == svusbdisk::StatusVerdict::Passed &&
      (wrapper.size() < svusbdisk::kCswSize || plat::loadLe32(wrapper, 0) != svusbdisk::kCswSignature ||
       plat::loadLe32(wrapper, 4) != c.tag || wrapper[12] != 0 || plat::loadLe32(wrapper, 8) > c.length))
    std::abort();  // a wrapper taken for the command's own that is not
  return 0;
}
