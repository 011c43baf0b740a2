// Any text given as a mailslot name parses to a status or to an endpoint name that stays a
// single plain file name in the mailslot folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mailslot_name.h"
#include "svtest/fuzz_seeds.h"

namespace {

// Names of every form the unit tests give, and one as long as the bounded run's inputs.
svtest::fuzz::Seeds seeds() {
  using svtest::fuzz::seedOf;
  std::string longest = "\\\\.\\mailslot\\Sorvana";
  while (longest.size() + 12 <= 4096)
    longest += "\\Service_01";
  return {
      {"local", seedOf("\\\\.\\mailslot\\Sorvana\\Service")},
      {"upper-case", seedOf("\\\\.\\MAILSLOT\\svdbserver.mso")},
      {"reply", seedOf("\\\\.\\mailslot\\svdb\\0000abcd.mso")},
      {"domain", seedOf("\\\\*\\mailslot\\x")},
      {"this-computer", seedOf("\\\\HOST\\mailslot\\a b%c~d")},
      {"other-computer", seedOf("\\\\other\\mailslot\\x")},
      {"pipe", seedOf("\\\\.\\pipe\\x")},
      {"dots", seedOf("\\\\.\\mailslot\\..\\.\\..")},
      {"longest", seedOf(longest)},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  svtest::fuzz::writeSeedsIfAsked(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view name(reinterpret_cast<const char*>(data), size);
  for (auto use : {plat::detail::NameUse::Create, plat::detail::NameUse::Open}) {
    auto parsed = plat::detail::parseMailslotName(name, use, "host");
    if (parsed.error != 0)
      continue;
    if (parsed.path.empty())
      std::abort();
    std::string base = plat::detail::endpointBaseName(parsed.path);
    if (base.empty() || base.size() > 80 || base == "." || base == "..")
      std::abort();
    for (char c : base) {
      bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '%' || c == '~' ||
                (c >= 'A' && c <= 'F');
      if (!ok)
        std::abort();
    }
  }
  return 0;
}
