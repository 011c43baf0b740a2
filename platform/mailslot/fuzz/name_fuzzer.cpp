// Any text given as a mailslot name parses to a status or to an endpoint name that stays a
// single plain file name in the mailslot folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mailslot_name.h"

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
