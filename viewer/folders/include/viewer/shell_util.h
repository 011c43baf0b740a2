// Small routines the viewer shares: the registry key object that reads from a pair of keys and
// writes to a pair of keys, key trees, system error texts, and path, string and number helpers.
#pragma once

#include <plat/registry.h>
#include <plat/window.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "viewer/tables.h"

namespace viewer {

// Reads from a first and a second key, writes to a first key and, when that fails, a second.
class RegistryKey {
 public:
  RegistryKey() = default;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey() { Close(); }

  // Write key = the subkey created under root; read key = the same handle, or the subkey opened
  // for reading when it could not be created.
  void Open(plat::HKEY root, const char* subkey);
  void OpenChild(const RegistryKey& parent, const char* subkey);
  void OpenPair(plat::HKEY readRoot, plat::HKEY writeRoot, plat::HKEY secondReadRoot, plat::HKEY secondWriteRoot,
                const char* subkey);
  void Clear();
  plat::LSTATUS OpenRead(plat::HKEY root, const char* subkey);
  plat::LSTATUS CreateWrite(plat::HKEY root, const char* subkey);
  // RegQueryValueEx on the read key, else on the second; ERROR_MORE_DATA with a null buffer is a
  // size query and counts as success.
  plat::LSTATUS QueryValue(const char* name, uint8_t* buffer, uint32_t* size);
  // The value of the key that answers, or nullopt.
  std::optional<std::vector<uint8_t>> QueryValueAlloc(const char* name);
  plat::LSTATUS SetBinary(const char* name, const uint8_t* data, uint32_t size);
  plat::LSTATUS SetString(const char* name, const char* text);
  plat::LSTATUS SetStringList(const char* name, const Table<char>& strings);
  void DeleteValue(const char* name);
  void Close();

  plat::HKEY readKey() const { return m_read; }
  plat::HKEY secondReadKey() const { return m_read2; }
  plat::HKEY writeKey() const { return m_write; }
  plat::HKEY secondWriteKey() const { return m_write2; }

 private:
  static void closeKey(plat::HKEY& k);
  plat::LSTATUS setValue(const char* name, uint32_t type, const uint8_t* data, uint32_t size);
  plat::HKEY m_read = nullptr;
  plat::HKEY m_read2 = nullptr;
  plat::HKEY m_write = nullptr;
  plat::HKEY m_write2 = nullptr;
  std::string m_subkey;
};

// Deletes subkey and everything below it.
plat::LSTATUS DeleteKeyTree(plat::HKEY root, const char* subkey);

// The system's text for the calling thread's last error; returns the error number.
uint32_t LastErrorText(std::string& out);
// The same text in a message box with an information icon; false (and nothing shown) when the
// system has no text.
bool ShowLastError(plat::HWND owner, const char* caption);

// "999 bytes", "1.0 KB", "1.0 MB", "2.5 GB", with the user's decimal separator.
std::string FormatSize(uint64_t size);
// The text as a number, read with the user's decimal separator.
double ParseLocaleNumber(std::string_view text);
// The next token of cursor: spaces skipped, a quoted token runs to the next quote (quotes
// dropped), any other to the next space or quote. False at the end.
bool NextToken(const char*& cursor, std::string& out);

struct ViewerPoint {
  int32_t x = 0, y = 0;
};
struct ViewerRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const ViewerRect&, const ViewerRect&) = default;
};
ViewerRect NormalizeRect(ViewerPoint a, ViewerPoint b);
// The same with the second point limited to bounds.
ViewerRect ClipRect(ViewerPoint a, ViewerPoint b, const ViewerRect& bounds);

// Paths (Windows paths; a backslash that is the second byte of a double-byte character is not a
// separator).
std::string_view FilePart(std::string_view path);
// The folder of the path, without a trailing backslash unless it follows a colon; nullopt for a
// path without a folder.
std::optional<std::string> FolderOfPath(std::string_view path);
// The folder of a path split at its last backslash or slash: without the file name, without a
// trailing separator except after a drive colon; empty for a bare name.
std::string FolderOfFile(const std::string& path);
std::string JoinPath(std::string_view a, std::string_view b);
std::string AddOrRemoveBackslash(std::string_view path, bool add);
std::string ChangeExtension(std::string_view path, std::string_view extension);
// Reduces the path to its drive or network root; false for a network path without a share.
bool RootOfPath(std::string& path);
bool IsRootPath(std::string_view path);
// The path with its folder as a full path and its name as stored on disk; with a wildcard, the
// folder made real and the last part as given. nullopt when the path does not exist.
std::optional<std::string> RealPathName(std::string_view path);
// "*" any run, "?" any one character, others themselves (case-sensitive); the whole name.
bool WildcardMatch(std::string_view name, std::string_view pattern);
// The last-write time (FILETIME units) and size of a file.
bool FileTimeAndSize(std::string_view path, int64_t* modified, uint64_t* size);

// dwPlatformId of the machine's Windows (1 for the 9x family, 2 for NT).
uint32_t PlatformId();
// The shell of Windows 95 and NT 4 and later: a major version above 3.
bool NewShell();

}  // namespace viewer
