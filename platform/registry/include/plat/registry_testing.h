// Test seams of the registry. Only tests include this header.
#pragma once

#include <filesystem>
#include <string_view>

namespace plat {

// Makes one write call fail: after `successes` more successful RegCreateKeyEx, RegSetValueEx,
// RegDeleteKey or RegDeleteValue calls of this process, the next one fails with
// ERROR_REGISTRY_IO_FAILED and changes nothing; later calls work again. A negative count turns
// the seam off.
void failRegistryWriteAfter(long successes);

// Makes an empty user hive file for `owner` (its root carries that account's default access
// list), closed again so that it can be copied or loaded; false when it cannot be made.
bool registryCreateHiveFile(const std::filesystem::path& file, std::string_view owner);

}  // namespace plat
