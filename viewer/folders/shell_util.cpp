// The viewer's shared registry, error-text, path and string helpers.
#include <plat/ascii.h>
#include <plat/files.h>
#include <plat/machine.h>
#include <plat/text.h>
#include <plat/ui.h>
#include <plat/win32.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "viewer/shell_util.h"

namespace viewer {

namespace {

// Read access is part of the mask because Open and OpenChild may use the created handle for
// reading as well.
constexpr uint32_t kCreatedKeyAccess =
    plat::access::kKeyRead | plat::access::kKeyCreateSubKey | plat::access::kKeySetValue;
constexpr plat::LSTATUS kCantWrite = 1013;

// Gives null for a null root as well as for a failed call, so it can be handed a parent handle
// that was never opened.
plat::HKEY createKey(plat::HKEY root, const char* subkey) {
  plat::HKEY k = nullptr;
  if (!root || plat::RegCreateKeyEx(root, subkey, 0, nullptr, plat::reg::kOptionNonVolatile, kCreatedKeyAccess, nullptr,
                                    &k, nullptr) != plat::err::kSuccess)
    return nullptr;
  return k;
}

plat::HKEY openKey(plat::HKEY root, const char* subkey) {
  plat::HKEY k = nullptr;
  if (!root || plat::RegOpenKeyEx(root, subkey, 0, plat::access::kKeyRead, &k) != plat::err::kSuccess)
    return nullptr;
  return k;
}

// The decimal separator of the user's locale, read once.
const std::string& decimalSeparator() {
  static const std::string sep = [] {
    char buf[8] = {};
    return plat::GetLocaleInfo(plat::kLocaleUserDefault, plat::kLocaleSDecimal, buf, sizeof buf) > 0 ? std::string(buf)
                                                                                                     : std::string(".");
  }();
  return sep;
}

// Offsets of the real separators of a path (backslashes, or colons when asked), skipping the
// trail bytes of double-byte characters.
std::vector<size_t> separators(std::string_view path, bool colons) {
  std::vector<size_t> out;
  for (size_t i = 0; i < path.size(); ++i) {
    const uint8_t c = uint8_t(path[i]);
    // A trail byte can have the value of a backslash: in code page 932 the bytes 83 5C form one
    // character. Both bytes are stepped over so that the 5C is not taken for a separator.
    if (plat::IsDBCSLeadByte(c) && i + 1 < path.size()) {
      ++i;
      continue;
    }
    if (c == '\\' || (colons && c == ':'))
      out.push_back(i);
  }
  return out;
}

// The last byte alone cannot tell a backslash from a trail byte, so the whole path is scanned from
// its start.
bool endsWithSeparator(std::string_view path) {
  auto s = separators(path, false);
  return !s.empty() && s.back() + 1 == path.size();
}

}  // namespace

// ---- RegistryKey -------------------------------------------------------------------------------

void RegistryKey::closeKey(plat::HKEY& k) {
  if (k)
    plat::RegCloseKey(k);
  k = nullptr;
}

// One handle serves for reading and writing when the key can be created. Otherwise the key is
// opened for reading only, m_write stays null and setValue answers kCantWrite. The second pair
// stays empty.
void RegistryKey::Open(plat::HKEY root, const char* subkey) {
  Close();
  m_subkey = subkey ? subkey : "";
  m_write = createKey(root, subkey);
  m_read = m_write ? m_write : openKey(root, subkey);
}

// Each handle is derived from the parent's handle of the same role. The parent must be another
// object, because Close() drops this object's handles before the parent's are used.
void RegistryKey::OpenChild(const RegistryKey& parent, const char* subkey) {
  Close();
  m_subkey = subkey ? subkey : "";
  if (parent.m_write)
    m_write = createKey(parent.m_write, subkey);
  if (parent.m_write2)
    m_write2 = createKey(parent.m_write2, subkey);
  // Where the parent shares one handle for both roles the child does too, which is the case
  // Close() recognises by comparing the two.
  if (parent.m_write && parent.m_write == parent.m_read)
    m_read = m_write;
  else
    m_read = openKey(parent.m_read, subkey);
  if (parent.m_write2 && parent.m_write2 == parent.m_read2)
    m_read2 = m_write2;
  else
    m_read2 = openKey(parent.m_read2, subkey);
}

// Up to four separate handles, each null if its root is null or its call fails. Reads try the
// first pair and then the second, and setValue prefers the first.
void RegistryKey::OpenPair(plat::HKEY readRoot, plat::HKEY writeRoot, plat::HKEY secondReadRoot,
                           plat::HKEY secondWriteRoot, const char* subkey) {
  Close();
  m_subkey = subkey ? subkey : "";
  m_read = openKey(readRoot, subkey);
  m_write = createKey(writeRoot, subkey);
  m_read2 = openKey(secondReadRoot, subkey);
  m_write2 = createKey(secondWriteRoot, subkey);
}

void RegistryKey::Clear() { Close(); }

plat::LSTATUS RegistryKey::OpenRead(plat::HKEY root, const char* subkey) {
  // A handle shared with m_write stays open, since m_write still owns it; only the read side lets
  // go of it.
  if (m_read != m_write)
    closeKey(m_read);
  m_read = nullptr;
  return plat::RegOpenKeyEx(root, subkey, 0, plat::access::kKeyRead, &m_read);
}

plat::LSTATUS RegistryKey::CreateWrite(plat::HKEY root, const char* subkey) {
  if (m_write != m_read)
    closeKey(m_write);
  m_write = nullptr;
  return plat::RegCreateKeyEx(root, subkey, 0, nullptr, plat::reg::kOptionNonVolatile, kCreatedKeyAccess, nullptr,
                              &m_write, nullptr);
}

// With neither key open the answer is kFileNotFound. A buffer that is too small gives kMoreData
// and does not send the query on to the second key, because the first key does hold the value.
plat::LSTATUS RegistryKey::QueryValue(const char* name, uint8_t* buffer, uint32_t* size) {
  plat::LSTATUS status = plat::err::kFileNotFound;
  if (m_read)
    status = plat::RegQueryValueEx(m_read, name, nullptr, nullptr, buffer, size);
  // The second key answers only for a value the first does not give.
  if (status != plat::err::kSuccess && status != plat::err::kMoreData && m_read2)
    status = plat::RegQueryValueEx(m_read2, name, nullptr, nullptr, buffer, size);
  // Without a buffer the caller only asks for the size, so "more data" counts as success.
  if (status == plat::err::kMoreData && !buffer)
    return plat::err::kSuccess;
  return status;
}

// Asks each key for the size first and then for the data. A key that cannot give the size is
// passed over, but a failure of the second call ends the search without trying the other key. An
// empty value comes back as an empty vector, not as nullopt.
std::optional<std::vector<uint8_t>> RegistryKey::QueryValueAlloc(const char* name) {
  for (plat::HKEY k : {m_read, m_read2}) {
    uint32_t size = 0;
    if (!k || plat::RegQueryValueEx(k, name, nullptr, nullptr, nullptr, &size) != plat::err::kSuccess)
      continue;
    std::vector<uint8_t> buf(size);
    if (plat::RegQueryValueEx(k, name, nullptr, nullptr, buf.data(), &size) != plat::err::kSuccess)
      return std::nullopt;
    // The second call may report fewer bytes than the first, so the buffer is cut to what was
    // really read.
    buf.resize(size);
    return buf;
  }
  return std::nullopt;
}

// Writes to the first key and turns to the second only if that fails. Without m_write nothing is
// written, even if m_write2 is open.
plat::LSTATUS RegistryKey::setValue(const char* name, uint32_t type, const uint8_t* data, uint32_t size) {
  if (!m_write)
    return kCantWrite;
  plat::LSTATUS status = plat::RegSetValueEx(m_write, name, 0, type, data, size);
  if (status != plat::err::kSuccess) {
    if (m_write2)
      status = plat::RegSetValueEx(m_write2, name, 0, type, data, size);
  } else if (m_write2) {
    // The value now lives in the first key, so an older copy in the second is removed; its absence
    // is no error.
    plat::RegDeleteValue(m_write2, name);
  }
  return status;
}

plat::LSTATUS RegistryKey::SetBinary(const char* name, const uint8_t* data, uint32_t size) {
  return setValue(name, plat::reg::kBinary, data, size);
}

// The stored size includes the terminating null: "abc" is written as 4 bytes. The text must not be
// null.
plat::LSTATUS RegistryKey::SetString(const char* name, const char* text) {
  return setValue(name, plat::reg::kSz, reinterpret_cast<const uint8_t*>(text), uint32_t(std::strlen(text) + 1));
}

// Stores the strings one after another, each with its null, and one more null at the end, as a
// binary value. "ab" and "c" give 61 62 00 63 00 00, 6 bytes; an empty table gives a single null.
// Null entries are skipped.
plat::LSTATUS RegistryKey::SetStringList(const char* name, const Table<char>& strings) {
  std::vector<uint8_t> bytes;
  for (int32_t i = 0; i < strings.count(); ++i)
    if (const char* s = strings.Get(i)) {
      bytes.insert(bytes.end(), s, s + std::strlen(s));
      bytes.push_back(0);
    }
  bytes.push_back(0);
  return SetBinary(name, bytes.data(), uint32_t(bytes.size()));
}

// Both keys are cleared, since QueryValue would otherwise still find the copy in the second.
void RegistryKey::DeleteValue(const char* name) {
  if (m_write2)
    plat::RegDeleteValue(m_write2, name);
  if (m_write)
    plat::RegDeleteValue(m_write, name);
}

void RegistryKey::Close() {
  // A shared handle is dropped from the write side first, so that it is closed once and not twice.
  if (m_write == m_read)
    m_write = nullptr;
  if (m_write2 == m_read2)
    m_write2 = nullptr;
  closeKey(m_read);
  closeKey(m_read2);
  closeKey(m_write);
  closeKey(m_write2);
  m_subkey.clear();
}

plat::LSTATUS DeleteKeyTree(plat::HKEY root, const char* subkey) {
  plat::HKEY k = nullptr;
  if (plat::LSTATUS s = plat::RegOpenKeyEx(root, subkey, 0, plat::access::kKeyAllAccess, &k); s != plat::err::kSuccess)
    return s;
  // The names are collected before anything is deleted, because deleting during the enumeration
  // would shift the indexes and skip subkeys.
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    char name[261];
    uint32_t n = sizeof name;
    if (plat::RegEnumKeyEx(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != plat::err::kSuccess)
      break;
    names.emplace_back(name, n);
  }
  // The results for the subkeys are not looked at; the status returned is that of deleting the key
  // itself, which comes last.
  for (const auto& n : names)
    DeleteKeyTree(k, n.c_str());
  plat::RegCloseKey(k);
  return plat::RegDeleteKey(root, subkey);
}

// ---- Errors ------------------------------------------------------------------------------------

uint32_t LastErrorText(std::string& out) {
  // The code is fetched before any other call can replace it.
  const uint32_t e = plat::lastError();
  out = plat::systemMessageText(e).value_or("");
  return e;
}

// Returns false and shows nothing when the system has no text for the error, so the caller can
// show a message of its own.
bool ShowLastError(plat::HWND owner, const char* caption) {
  std::string text;
  LastErrorText(text);
  if (text.empty())
    return false;
  plat::MessageBox(owner, text.c_str(), caption, plat::mb::kIconAsterisk);
  return true;
}

// ---- Strings and numbers -----------------------------------------------------------------------

std::string FormatSize(uint64_t size) {
  char buf[64];
  if (size < 1000) {
    std::snprintf(buf, sizeof buf, "%d bytes", int(size));
    return buf;
  }
  if (size < 1024000)
    std::snprintf(buf, sizeof buf, "%.1f KB", double(size) / 1024);
  else if (size < 1048576000)
    std::snprintf(buf, sizeof buf, "%.1f MB", double(size) / 1048576);
  else
    std::snprintf(buf, sizeof buf, "%.1f GB", double(size) / 1073741824);
  std::string out = buf;
  if (auto dot = out.find('.'); dot != std::string::npos)
    out.replace(dot, 1, decimalSeparator());
  return out;
}

// The first locale separator becomes a point for strtod: with a comma as separator, "2,5" gives
// 2.5. Text after the number is ignored, and text without a number gives 0.
double ParseLocaleNumber(std::string_view text) {
  const std::string& sep = decimalSeparator();
  std::string t;
  if (const size_t at = text.find(sep); !sep.empty() && at != std::string_view::npos) {
    t.append(text.substr(0, at)).append(".").append(text.substr(at + sep.size()));
  } else {
    t.assign(text);
  }
  return std::strtod(t.c_str(), nullptr);
}

// Takes one token and leaves the cursor behind it. A quote also ends an unquoted token, so a"b c"d
// gives a, then b c, then d. A pair of quotes with nothing between them gives an empty token and
// true, so the end is known by the return value and not by an empty string.
bool NextToken(const char*& cursor, std::string& out) {
  out.clear();
  if (!cursor)
    return false;
  while (*cursor == ' ')
    ++cursor;
  if (!*cursor)
    return false;
  if (*cursor == '"') {
    ++cursor;
    while (*cursor && *cursor != '"')
      out += *cursor++;
    if (*cursor == '"')
      ++cursor;
    return true;
  }
  while (*cursor && *cursor != ' ' && *cursor != '"')
    out += *cursor++;
  return true;
}

ViewerRect NormalizeRect(ViewerPoint a, ViewerPoint b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

// Only b is brought into the bounds; a is used as it is. The inner std::max keeps the upper limit
// from falling below the lower one, which std::clamp does not allow: with left 10 and right 5, x
// becomes 10.
ViewerRect ClipRect(ViewerPoint a, ViewerPoint b, const ViewerRect& bounds) {
  b.x = std::clamp(b.x, bounds.left, std::max(bounds.left, bounds.right));
  b.y = std::clamp(b.y, bounds.top, std::max(bounds.top, bounds.bottom));
  return NormalizeRect(a, b);
}

// ---- Paths ---------------------------------------------------------------------------------------

std::string_view FilePart(std::string_view path) {
  auto s = separators(path, false);
  if (!s.empty())
    return path.substr(s.back() + 1);
  auto c = separators(path, true);
  if (!c.empty())
    return path.substr(c.back() + 1);
  return path;
}

std::optional<std::string> FolderOfPath(std::string_view path) {
  const std::string_view file = FilePart(path);
  if (file.size() == path.size())
    return std::nullopt;
  std::string folder(path.substr(0, path.size() - file.size()));
  // The separator after a drive colon stays, because "C:" and "C:\" mean different folders:
  // "C:\a.jpg" gives "C:\", while "C:\Pics\a.jpg" gives "C:\Pics".
  if (endsWithSeparator(folder) && !(folder.size() >= 2 && folder[folder.size() - 2] == ':'))
    folder.pop_back();
  return folder;
}

// Unlike FolderOfPath this also accepts forward slashes, and it gives an empty string where there
// is no folder.
std::string FolderOfFile(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos)
    return {};
  if (slash > 0 && path[slash - 1] == ':')
    return path.substr(0, slash + 1);
  return path.substr(0, slash);
}

// Puts exactly one backslash between the parts: "C:\Pics\" and "\a.jpg" give "C:\Pics\a.jpg". With
// an empty b, a loses its final separator.
std::string JoinPath(std::string_view a, std::string_view b) {
  std::string out(a);
  if (!a.empty() && !b.empty()) {
    if (!endsWithSeparator(out))
      out += '\\';
  } else if (b.empty() && endsWithSeparator(out)) {
    out.pop_back();
  }
  if (!b.empty() && b.front() == '\\')
    b.remove_prefix(1);
  out += b;
  return out;
}

std::string AddOrRemoveBackslash(std::string_view path, bool add) {
  std::string out(path);
  const bool has = endsWithSeparator(out);
  if (add && !has)
    out += '\\';
  else if (!add && has)
    out.pop_back();
  return out;
}

std::string ChangeExtension(std::string_view path, std::string_view extension) {
  std::string out(path);
  auto s = separators(out, false);
  // A dot before the last separator belongs to a folder: "C:\v1.2\readme" with "txt" becomes
  // "C:\v1.2\readme.txt". The extension is given without its dot, and an empty one just removes
  // the old.
  const size_t from = s.empty() ? 0 : s.back() + 1;
  const size_t dot = out.rfind('.');
  if (dot != std::string::npos && dot >= from)
    out.erase(dot);
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return out;
}

bool RootOfPath(std::string& path) {
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    auto s = separators(path, false);
    // Two leading separators, one after the server and one after the share are needed. In
    // "\\srv\share\dir" they stand at 0, 1, 5 and 11, which leaves "\\srv\share\"; "\\srv\share"
    // has only three and is left unchanged.
    if (s.size() < 4)
      return false;
    path.erase(s[3] + 1);
    return true;
  }
  if (path.size() >= 2 && path[1] == ':') {
    path = path.substr(0, 2) + "\\";
    return true;
  }
  return false;
}

bool IsRootPath(std::string_view path) {
  if (path.size() == 3 && plat::asciiUpper(path[0]) >= 'A' && plat::asciiUpper(path[0]) <= 'Z' && path[1] == ':' &&
      path[2] == '\\')
    return true;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    auto s = separators(path, false);
    // The last two comparisons demand a server and a share name of at least one character.
    return s.size() == 4 && s[3] + 1 == path.size() && s[2] > s[1] + 1 && s[3] > s[2] + 1;
  }
  return false;
}

// Gives the path in the spelling stored on disk, one folder level per recursion: "c:\PICS\A.JPG"
// becomes "c:\Pics\a.jpg". A name that is not there gives nullopt. With wildcards the last part is
// kept as typed and only the folder is resolved.
std::optional<std::string> RealPathName(std::string_view path) {
  const bool wildcard = path.find_first_of("*?") != std::string_view::npos;
  const auto folder = FolderOfPath(path);
  const std::string_view name = FilePart(path);
  if (wildcard) {
    if (!folder)
      return std::string(path);
    auto real = RealPathName(*folder);
    if (!real)
      return std::nullopt;
    return JoinPath(*real, name);
  }
  const plat::Machine& m = plat::Machine::current();
  // This ends the recursion. FolderOfPath gives "C:\" back for "C:\", so without the test for an
  // empty name a root would call itself for ever.
  if (!folder || name.empty())
    return IsRootPath(path) || (path.size() == 2 && path[1] == ':') ? std::optional<std::string>(std::string(path))
                                                                    : std::nullopt;
  auto entries = plat::files::listDirectory(m.pathFromWindows(*folder), std::string(name));
  if (!entries)
    return std::nullopt;
  for (const auto& e : *entries)
    if (plat::equalNoCase(e.name, name)) {
      return JoinPath(RealPathName(*folder).value_or(*folder), e.name);
    }
  return std::nullopt;
}

// Compares byte by byte and with case, so callers who want to ignore case must fold both texts
// first. "*.*" needs a real dot and does not match "readme".
bool WildcardMatch(std::string_view name, std::string_view pattern) {
  size_t n = 0, p = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest star takes one more character and the comparison resumes behind
      // it. With "aXbXc" and "*Xc" the first X fails at b, the star grows to "aXb", and "Xc" then
      // fits.
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

// Either pointer may be null. The time is stored before the size is asked for, so it may already
// be set when the result is false.
bool FileTimeAndSize(std::string_view path, int64_t* modified, uint64_t* size) {
  auto f = plat::files::open(plat::Machine::current().pathFromWindows(path), plat::files::Access::Read,
                             plat::files::Share::ReadWrite, plat::files::Disposition::OpenExisting);
  if (!f)
    return false;
  if (modified) {
    auto t = f->times();
    if (!t)
      return false;
    *modified = t->lastWrite;
  }
  if (size) {
    auto s = f->size();
    if (!s)
      return false;
    *size = *s;
  }
  return true;
}

uint32_t PlatformId() { return plat::Machine::current().windowsVersion().isNT() ? 2 : 1; }

// True from version 4 on, so Windows 95 and NT 4.0 count and NT 3.51 does not.
bool NewShell() { return plat::Machine::current().windowsVersion().major > 3; }

}  // namespace viewer
