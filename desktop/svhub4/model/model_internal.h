// What the model's sources share among themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace svhub4::detail {

// Keys below the suite's base key (kRegBase) in HKLM.
inline constexpr char kCommonKey[] = "Shared\\Common";
inline constexpr char kRootKey[] = "Shared\\Common\\My Sorvana";
inline constexpr char kFoldersKey[] = "Shared\\Folders";
inline constexpr char kDevicesKey[] = "Devices";

// The full path of a key below the base key ("" for the base key itself).
std::string keyPath(std::string_view sub);
// A text value of a key below the base key in HKLM; nullopt when the key or the value is missing.
std::optional<std::string> readText(std::string_view sub, std::string_view value);

// The model's buffer rule: out emptied, the text copied only when its length is below size, the
// full length returned (a null out asks for the length).
int copyOut(std::string_view text, char* out, int size);

}  // namespace svhub4::detail
