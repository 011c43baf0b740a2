// Test seams of the module layer: test doubles found by LoadLibrary, libraries and entries made
// missing. Only tests include this header.
#pragma once

#include <string_view>
#include <vector>

#include "plat/module.h"

namespace plat {

// Test seams, process-wide. A test double is found by LoadLibrary under its Windows name before
// any file; its entries answer GetProcAddress by name and by ordinal. `entries` need no closing
// zero entry; the strings and functions must outlive the registration.
void registerTestModule(std::string_view windowsName, std::vector<OrdinalEntry> entries);
void unregisterTestModule(std::string_view windowsName);
// Makes a library not found by LoadLibrary (already loaded handles stay usable).
void hideModule(std::string_view windowsName);
// Makes an entry of a library not found by name (and its ordinal with it).
void hideProcedure(std::string_view windowsName, std::string_view entryName);
// Removes every test double and every hidden library and entry.
void resetModuleSeams();

}  // namespace plat
