// What the parts of the printer driver install libraries share: the INF reading helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace svprnsetup {

// A value of the INF through the profile calls, at most `size` characters ("" when missing).
std::string infString(const std::string& inf, const std::string& section, const std::string& key, size_t size);
// Takes the next field off the front of an INF value, in place: blanks skipped, a leading
// "%key%" replaced by its [Strings] text (kept as written when there is none), then up to the
// first delimiter, at most size - 1 characters. The field's length.
size_t getInfField(std::string& value, const char* delimiters, std::string& out, size_t size, const std::string& inf);
// The folder of a directory id with its trailing backslash; empty (after a box for a failed
// query) for an id without one.
std::string ntLdidString(const std::string& idText);
// The number of consecutive [SourceDisksNames] entries; the first fields of the wanted one (0:
// of all) into `list` when given.
int getSourceDisks(int wanted, std::vector<std::string>* list, const std::string& inf);
// The files of a file-list section on a disk: sources (with their sub-folder) and destination
// names; 0 at the first file [SourceDisksFiles] lacks.
int getSectionFilesOnDisk(int disk, const std::string& section, std::vector<std::string>& sources,
                          std::vector<std::string>& destinations, const std::string& inf);
// A "DriverVer" value ("month/day/year, a.b.c.d"): the date at midnight as a FILETIME (0 when it
// is no date) and the four version parts, the first in the highest 16 bits (a missing part 0).
struct DriverVer {
  uint64_t date = 0;
  uint64_t version = 0;
};
DriverVer parseDriverVer(const std::string& text);
// The colour profiles of a driver (2000/XP): the names that fit the list of 259 bytes; each
// installed from the profile folder, then associated with the printer (a failure shown, the
// profile uninstalled, the next one taken).
std::vector<std::string> colorProfileList(const std::vector<std::string>& names);
void installColorProfiles(const std::string& folder, const std::vector<std::string>& names);
void associateColorProfiles(const std::string& folder, const std::vector<std::string>& names, const std::string& model);
// Removes the OEM INF copies of the INF folder whose manufacturer section names the model.
void deleteOldOemInfs(const std::string& model, const std::string& manufacturer);

}  // namespace svprnsetup
