// Mailslot names: their forms, and the file names of their endpoints in run/mailslot/.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat::detail {

enum class NameUse { Create, Open };

struct ParsedMailslotName {
  uint32_t error = 0;  // 0, or kInvalidName / kBadNetPath
  std::string path;    // the part after "mailslot\", in lower case
};

// Splits "\\<server>\mailslot\<path>". A reader may only use the server ".", a writer also
// "*" and `computerName` (compared without case).
ParsedMailslotName parseMailslotName(std::string_view name, NameUse use, std::string_view computerName);

// The endpoint's base file name for a parsed path: only [a-z0-9_-] and %XX escapes, so it never
// leaves its folder; long paths keep a readable start and a hash of the whole. The socket is
// <base>.ms and the reader's lock file <base>.lock.
std::string endpointBaseName(std::string_view path);

}  // namespace plat::detail
