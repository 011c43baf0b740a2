// What the model's sources share among themselves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plat/module.h"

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

// The model's settings file (GetModuleIniPath), empty when its path does not fit 300 characters.
std::string moduleIniPath();

// A library the model loaded itself, freed with its owner.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(plat::HMODULE m) : m_module(m) {}
  ~LoadedLibrary() {
    if (m_module)
      (void)plat::FreeLibrary(m_module);  // our own load
  }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  plat::HMODULE get() const { return m_module; }

 private:
  plat::HMODULE m_module;
};

}  // namespace svhub4::detail
