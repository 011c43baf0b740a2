// Item-id lists and shortcut files as callers and disks hand them over: read, written back and
// read again.
#include <svtest/fuzz_seeds.h>

#include <cstdlib>

#include "plat/shell.h"

namespace {

// The low bit of an input's first byte picks the parser, shortcut for 1 and item-id list for 0,
// and the seeds carry the same leading byte. Input the parser refuses is dropped; what it accepts
// must come back equal after writing and a second read, or the process aborts.
svtest::fuzz::Seeds seeds() {
  using namespace plat::shell;
  svtest::fuzz::Seeds out;
  auto list =
      ItemIdList::fromItems({{ItemKind::kDrive, "C:"}, {ItemKind::kName, "Photos"}, {ItemKind::kName, "a.jpg"}});
  auto share = ItemIdList::fromItems({{ItemKind::kShare, "\\\\srv\\pics"}, {ItemKind::kName, "b.jpg"}});
  Shortcut s;
  s.target = "C:\\Photos\\a.jpg";
  s.arguments = "/view";
  s.description = "A";
  auto link = writeShortcut(s);
  auto tag = [](uint8_t t, std::vector<uint8_t> b) {
    b.insert(b.begin(), t);
    return b;
  };
  out.push_back({"list-drive", tag(0, list->bytes())});
  out.push_back({"list-share", tag(0, share->bytes())});
  out.push_back({"shortcut", tag(1, *link)});
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace plat::shell;
  // Without a first byte there is nothing to choose by, and size - 1 would wrap around.
  if (size == 0)
    return 0;
  const std::span<const uint8_t> body(data + 1, size - 1);
  if (data[0] & 1) {
    auto s = readShortcut(body);
    if (s) {
      // The writer has to take every shortcut the reader accepts, as value() is called unchecked.
      auto again = readShortcut(writeShortcut(*s).value());
      if (!again || !(*again == *s))
        std::abort();
    }
    return 0;
  }
  auto list = ItemIdList::fromBytes(body);
  if (list) {
    auto again = ItemIdList::fromBytes(list->bytes());
    // Items are compared, not blocks, since body may run on past the terminator.
    if (!again || !(*again == *list))
      std::abort();
    (void)pathOf(*list);
    (void)list->parent().append(list->lastItem());
  }
  return 0;
}
