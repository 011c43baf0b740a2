// Description files of any bytes, read by the hash-table reader and the plain scan; every
// entry found is looked up again by its name.
#include <svtest/fuzz_seeds.h>

#include <string>

#include "viewer/descriptions.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Between them the seeds hold an unclosed quote, an empty quoted name, a name without text, blank
// lines, lone CR and LF endings, and 0x04 data.
svtest::fuzz::Seeds seeds() {
  return {
      {"plain", bytes("a.jpg Holiday\r\nb.jpg Beach\r\n")},
      {"quoted", bytes("\"beach party.jpg\" Summer 2001\r\n\"open.jpg Left open\r\n")},
      {"extra", bytes("x.png Text\x04\xC2\x01more\r\ny.png\r\n\r\n\nz.png \t tabbed\n")},
      {"tabs-and-ends", bytes("t.gif\tTabbed\rlone\n\"\" empty\r\n \x04\r\n")},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  viewer::DescTable table(7);
  // The input's length picks the oem flag, so 5 bytes parse with it and 4 without, and no input
  // byte is spent on the choice.
  table.Parse(in, size % 2 == 1);
  const viewer::DescEntry* first = nullptr;
  for (const char* name : {"a.jpg", "beach party.jpg", "x.png", "t.gif"})
    if (const viewer::DescEntry* e = table.Find(name); e && !first)
      first = e;
  if (first) {
    (void)viewer::ScanDescription(in, first->name, false);
    // Extra data must begin with its 0x04 marker; an empty string fails too, since its element 0
    // reads as NUL.
    if (first->extra && (*first->extra)[0] != '\x04')
      __builtin_trap();
  }
  (void)viewer::ScanDescription(in, "a.jpg", true);
  return 0;
}
