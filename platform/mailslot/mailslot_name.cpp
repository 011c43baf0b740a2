// Parsing mailslot names and turning them into endpoint file names.
#include "mailslot_name.h"

#include "plat/ascii.h"
#include "plat/win32.h"

namespace plat::detail {

ParsedMailslotName parseMailslotName(std::string_view name, NameUse use, std::string_view computerName) {
  ParsedMailslotName out;
  out.error = err::kInvalidName;
  if (name.size() < 2 || name[0] != '\\' || name[1] != '\\')
    return out;
  name.remove_prefix(2);
  size_t slash = name.find('\\');
  if (slash == std::string_view::npos || slash == 0)
    return out;
  std::string_view server = name.substr(0, slash);
  name.remove_prefix(slash + 1);
  constexpr std::string_view kMailslot = "mailslot\\";
  if (name.size() <= kMailslot.size() || !equalNoCase(name.substr(0, kMailslot.size()), kMailslot))
    return out;
  name.remove_prefix(kMailslot.size());
  if (server != ".") {
    if (use == NameUse::Create)
      return out;
    // A broadcast reaches the mailslots of this machine; a computer name must be this one.
    if (server != "*" && !(!computerName.empty() && equalNoCase(server, computerName))) {
      out.error = err::kBadNetPath;
      return out;
    }
  }
  for (char c : name) {
    if (c == '\0')
      return out;
    out.path += asciiLower(c);
  }
  out.error = 0;
  return out;
}

std::string endpointBaseName(std::string_view path) {
  std::string out = percentEscaped(
      path, [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; });
  // A socket's address holds at most 107 bytes, so the base name stays short enough to be
  // reached through a /proc/self/fd/<n>/ prefix.
  if (out.size() > 80) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : path) {
      h ^= c;
      h *= 1099511628211ull;
    }
    out = out.substr(0, 60) + "~" + hex64(h);
  }
  return out;
}

}  // namespace plat::detail
