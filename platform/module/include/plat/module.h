// Loadable libraries by their Windows names, entries by name or ordinal, and test doubles.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// One entry of a library's ordinal table.
struct OrdinalEntry {
  uint16_t ordinal;
  const char* name;
  void* function;
};

struct ModuleHandle;
using HMODULE = ModuleHandle*;

// Loads a library by its Windows name ("svcommands.dll", "SvBase.dll", "C:\path\x.dll"): the
// base name lower-cased, without ".dll" or ".exe", is looked for as lib<name>.so in the machine's
// program folder, then in its system folder. A registered test double of that name is taken
// before any file; a name made missing is not found. A host path ("/x/liby.so") is loaded as it
// stands. Loading a library already loaded returns the same handle and counts one more use.
// Null with the last error ERROR_MOD_NOT_FOUND when nothing is found or it cannot be loaded.
HMODULE LoadLibrary(const char* fileName);
// As LoadLibrary; `file` must be null and the flags are accepted and ignored (our libraries
// find the libraries they need by themselves).
HMODULE LoadLibraryEx(const char* fileName, void* file, uint32_t flags);
// The file LoadLibrary would load for that name (the same search, a test double or a hidden
// name excepted), or an empty path when there is none.
std::string LibraryFilePath(const char* fileName);
// Whether LoadLibrary would find something for that name: a file or a test double.
bool LibraryFound(const char* fileName);
// Counts one use less; the library is unloaded at zero. False with ERROR_INVALID_HANDLE for a
// handle that is not loaded.
bool FreeLibrary(HMODULE module);
// The handle of a library loaded by this process through LoadLibrary (by the same Windows
// name rules), or null with ERROR_MOD_NOT_FOUND. Null name: the program itself.
HMODULE GetModuleHandle(const char* moduleName);

// An entry by name, or by ordinal when `name` is a value below 0x10000 (ordinalName()). Only
// the library's own entries are found: a name is looked up among its exported symbols, an
// ordinal in the table it exports with SV_EXPORT_ORDINALS. Null with ERROR_PROC_NOT_FOUND when
// there is none or the entry was made missing; ERROR_INVALID_HANDLE for a bad handle.
void* GetProcAddress(HMODULE module, const char* name);
inline const char* ordinalName(uint16_t ordinal) {
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(ordinal));
}
// A typed GetProcAddress.
template <class Fn>
Fn procAddress(HMODULE module, const char* name) {
  return reinterpret_cast<Fn>(GetProcAddress(module, name));
}

// The library's file name: the folder it was loaded from and its Windows name (the base name it
// was loaded under, or "<name>.dll" for lib<name>.so). A null module gives the program's own
// path. Copies at most size - 1 characters and the terminator; returns the characters copied;
// a cut name sets ERROR_INSUFFICIENT_BUFFER and returns size. 0 with ERROR_INVALID_HANDLE for a
// bad handle.
uint32_t GetModuleFileName(HMODULE module, char* out, uint32_t size);

}  // namespace plat

// The symbol under which a library exports its ordinal table: an extern "C" function that
// returns the table. A function rather than the array itself, so that libraries which all export
// the same name can live in one process without their data symbols clashing.
#define SV_ORDINAL_TABLE_SYMBOL "sv_ordinal_table"

// The ordinal table of a library, ended by a zero entry: the build writes it from the library's
// export list (<target>.exports, cmake/README.md) as
//   SV_EXPORT_ORDINALS(SV_ORDINAL(110, SvBaseMemAlloc), SV_ORDINAL(120, SvBaseMemFree), ...)
// under default visibility, after the library's headers have declared the functions.
#define SV_ORDINAL(ordinal, function) \
  ::plat::OrdinalEntry { (ordinal), #function, reinterpret_cast<void*>(&(function)) }
#define SV_EXPORT_ORDINALS(...)                                                                           \
  extern "C" const ::plat::OrdinalEntry* sv_ordinal_table();                                              \
  extern "C" const ::plat::OrdinalEntry* sv_ordinal_table() {                                             \
    static const ::plat::OrdinalEntry table[] = {__VA_ARGS__, ::plat::OrdinalEntry{0, nullptr, nullptr}}; \
    return table;                                                                                         \
  }                                                                                                       \
  static_assert(true, "")
