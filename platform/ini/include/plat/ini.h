// INI files of the machine with the private-profile semantics.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace plat {

// Where an INI file name lies. A name without a folder lies in the machine's Windows folder;
// a few files that the suite keeps in the system folder ("SvDiscover.ini") lie there. A host
// path ("/...") is taken as it stands. A Windows path ("C:\x\y.ini", "\x\y.ini": the current
// drive is C:) lies below the machine: the Windows folder "C:\WINDOWS" is windowsDir(), any other
// folder of drive D is <machine>/drives/d/... . Backslashes and slashes both separate folders,
// and each part of the path matches an existing entry regardless of case.
// The file lies inside the machine folder or nowhere: a name that leaves it (climbing out with
// "..", or a host path elsewhere) maps to an empty path, which reads as a missing file and is
// refused for writing with ERROR_ACCESS_DENIED.
std::filesystem::path profileFilePath(std::string_view fileName);

// Reads key of section into out (size bytes with the terminator) and returns the number of
// characters placed, without the terminator; a value is cut to size - 1 characters. A missing
// key, section or file gives defaultText (null: empty; trailing blanks removed). section null:
// every section name, key null: every key name of the section, each terminated, with one more
// terminator after the last; cut to the buffer, such a list returns size - 2. Values lose the
// blanks around them and one pair of matching quotes. Names are matched regardless of case.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* out,
                                 uint32_t size, const char* fileName);

// The value of the leading decimal digits of the key's text (after blanks); 0 when it starts
// with no digit or with a minus sign; defaultValue when the key is missing.
uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* fileName);

// Every "key=value" line of the section, each terminated, one more terminator after the last;
// cut to the buffer it returns size - 2. Comment lines are left out.
uint32_t GetPrivateProfileSection(const char* section, char* out, uint32_t size, const char* fileName);

// Every section name of the file, in the form of GetPrivateProfileString with a null section.
uint32_t GetPrivateProfileSectionNames(char* out, uint32_t size, const char* fileName);

// Writes key=text in section (both made when missing, the file too, not its folder). text null
// deletes the key; key null deletes the whole section. False with the last error set when the
// file cannot be written (ERROR_PATH_NOT_FOUND for a missing folder, ERROR_INVALID_PARAMETER for
// a null section or file name). A write by another process at the same time is never lost: the
// file is rewritten under a lock file and replaced atomically.
bool WritePrivateProfileString(const char* section, const char* key, const char* text, const char* fileName);

}  // namespace plat
