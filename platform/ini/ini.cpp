// INI files with the private-profile semantics: reading, listing and writing under a lock.
#include "plat/ini.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/result.h"
#include "plat/win32.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

// Files that the suite keeps in the system folder although they are named without a folder.
constexpr const char* kSystemFolderFiles[] = {"SvDiscover.ini"};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

// One line of a file as the reader sees it.
struct Line {
  enum class Kind { Other, Section, Entry } kind = Kind::Other;
  std::string_view name;   // section name or key
  std::string_view value;  // value of an entry
};

Line parseLine(std::string_view raw) {
  std::string_view t = trim(raw);
  if (t.empty() || t.front() == ';')
    return {};
  if (t.front() == '[') {
    size_t close = t.find(']');
    std::string_view name = t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    return {Line::Kind::Section, trim(name), {}};
  }
  size_t eq = t.find('=');
  if (eq == std::string_view::npos)
    return {Line::Kind::Entry, t, {}};
  return {Line::Kind::Entry, trim(t.substr(0, eq)), trim(t.substr(eq + 1))};
}

// A whole file split into lines, kept with their text so that a write changes only its lines.
struct IniFile {
  std::string text;
  std::vector<std::string_view> lines;
  bool exists = false;

  void load(const fs::path& path) {
    Result<std::vector<uint8_t>> bytes = files::readAll(path);
    exists = bytes.ok();
    if (exists)
      text.assign(bytes->begin(), bytes->end());
    std::string_view rest(text);
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
      lines.push_back(line);
      if (nl == std::string_view::npos)
        break;
      rest.remove_prefix(nl + 1);
    }
  }

  // The line range [first, end) of the body of the first section of that name.
  std::optional<std::pair<size_t, size_t>> section(std::string_view name) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      Line l = parseLine(lines[i]);
      if (l.kind != Line::Kind::Section || !equalNoCase(l.name, name))
        continue;
      size_t end = i + 1;
      while (end < lines.size() && parseLine(lines[end]).kind != Line::Kind::Section)
        ++end;
      return std::pair{i + 1, end};
    }
    return std::nullopt;
  }

  std::optional<size_t> entry(std::pair<size_t, size_t> body, std::string_view key) const {
    for (size_t i = body.first; i < body.second; ++i) {
      Line l = parseLine(lines[i]);
      if (l.kind == Line::Kind::Entry && equalNoCase(l.name, key))
        return i;
    }
    return std::nullopt;
  }
};

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

uint32_t copyText(std::string_view text, char* out, uint32_t size) {
  if (!out || size == 0)
    return 0;
  size_t n = std::min<size_t>(text.size(), size - 1);
  if (n)
    std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<uint32_t>(n);
}

// Copies a list of terminated strings with a closing terminator; a list cut to the buffer ends
// with two terminators and returns size - 2.
uint32_t copyList(const std::vector<std::string_view>& items, char* out, uint32_t size) {
  if (!out || size == 0)
    return 0;
  std::string all;
  for (auto item : items) {
    all.append(item);
    all += '\0';
  }
  if (all.size() + 1 <= size) {
    std::memcpy(out, all.data(), all.size());
    out[all.size()] = '\0';
    return static_cast<uint32_t>(all.empty() ? 0 : all.size());
  }
  if (size < 2) {
    out[0] = '\0';
    return 0;
  }
  std::memcpy(out, all.data(), size - 2);
  out[size - 2] = '\0';
  out[size - 1] = '\0';
  return size - 2;
}

// Serialises writers of INI files of the machine, also across processes.
class WriteLock {
 public:
  WriteLock() {
    fs::path file = Machine::current().runDir() / "ini.lock";
    (void)files::createDirectories(file.parent_path());  // a failure shows as the open's
    Result<files::File> f =
        files::open(file, files::Access::ReadWrite, files::Share::All, files::Disposition::OpenAlways);
    if (f && f->lock(0, 1, files::LockKind::Exclusive, files::LockWait::Wait))
      m_file = std::move(*f);
  }
  bool ok() const { return m_file.valid(); }

 private:
  files::File m_file;
};

// Writes the file anew beside the old one and moves it over, so that a reader sees one or the
// other whole. False with the last error of WritePrivateProfileString when it cannot.
bool replaceFile(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid());
  Result<files::File> out =
      files::open(tmp, files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
  if (!out) {
    const bool missing = out.error() == err::kFileNotFound || out.error() == err::kPathNotFound;
    setLastError(missing ? err::kPathNotFound : err::kAccessDenied);
    return false;
  }
  auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (out->write(bytes).valueOr(0) != bytes.size()) {
    out->close();
    (void)files::remove(tmp);  // the write's failure is what the caller learns
    setLastError(err::kWriteFault);
    return false;
  }
  out->close();
  if (!files::move(tmp, path, files::Replace::Yes)) {
    (void)files::remove(tmp);  // the move's failure is what the caller learns
    setLastError(err::kAccessDenied);
    return false;
  }
  return true;
}

}  // namespace

namespace {

fs::path mappedPath(const Machine& m, std::string_view fileName) {
  if (fileName.find_first_of("\\/") == std::string_view::npos) {
    for (const char* f : kSystemFolderFiles)
      if (equalNoCase(fileName, f))
        return Machine::appendWindowsPath(m.systemDir(), fileName);
    return Machine::appendWindowsPath(m.windowsDir(), fileName);
  }
  // A relative path with folders lies below the Windows folder too.
  return m.pathFromWindows(fileName, m.windowsDir());
}

// Whether a path lies below the folder, once "." and ".." are taken out.
bool below(const fs::path& path, const fs::path& folder) {
  const fs::path p = path.lexically_normal(), f = folder.lexically_normal();
  auto [fi, pi] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return (fi == f.end() || (fi->empty() && std::next(fi) == f.end())) && pi != p.end();
}

}  // namespace

fs::path profileFilePath(std::string_view fileName) {
  const Machine& m = Machine::current();
  fs::path path = mappedPath(m, fileName);
  // Names that climb out with "..", and host paths elsewhere, name no file of the machine.
  if (!below(path, m.root()))
    return {};
  return path;
}

uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultText, char* out,
                                 uint32_t size, const char* fileName) {
  if (!out || size == 0)
    return 0;
  if (!fileName) {
    setLastError(err::kInvalidParameter);
    out[0] = '\0';
    return 0;
  }
  IniFile file;
  file.load(profileFilePath(fileName));
  if (!file.exists)
    setLastError(err::kFileNotFound);
  if (!section) {
    std::vector<std::string_view> names;
    for (auto line : file.lines)
      if (Line l = parseLine(line); l.kind == Line::Kind::Section)
        names.push_back(l.name);
    return copyList(names, out, size);
  }
  auto body = file.section(section);
  if (!key) {
    std::vector<std::string_view> keys;
    if (body)
      for (size_t i = body->first; i < body->second; ++i)
        if (Line l = parseLine(file.lines[i]); l.kind == Line::Kind::Entry)
          keys.push_back(l.name);
    return copyList(keys, out, size);
  }
  if (body)
    if (auto at = file.entry(*body, key))
      return copyText(unquote(parseLine(file.lines[*at]).value), out, size);
  std::string_view def = defaultText ? std::string_view(defaultText) : std::string_view();
  while (!def.empty() && def.back() == ' ')
    def.remove_suffix(1);
  return copyText(def, out, size);
}

uint32_t GetPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const char* fileName) {
  if (!section || !key)
    return static_cast<uint32_t>(defaultValue);
  char text[256];
  // A default that cannot be a value tells a missing key from one whose text is empty.
  static constexpr char kMissing[] = "\x01";
  GetPrivateProfileString(section, key, kMissing, text, sizeof text, fileName);
  if (std::strcmp(text, kMissing) == 0 || text[0] == '\0')
    return static_cast<uint32_t>(defaultValue);
  uint32_t value = 0;
  for (const char* p = text; *p >= '0' && *p <= '9'; ++p)
    value = value * 10 + static_cast<uint32_t>(*p - '0');
  return value;
}

uint32_t GetPrivateProfileSection(const char* section, char* out, uint32_t size, const char* fileName) {
  if (!out || size == 0)
    return 0;
  if (!section || !fileName) {
    setLastError(err::kInvalidParameter);
    out[0] = '\0';
    return 0;
  }
  IniFile file;
  file.load(profileFilePath(fileName));
  std::vector<std::string_view> entries;
  if (auto body = file.section(section))
    for (size_t i = body->first; i < body->second; ++i)
      if (parseLine(file.lines[i]).kind == Line::Kind::Entry)
        entries.push_back(trim(file.lines[i]));
  return copyList(entries, out, size);
}

uint32_t GetPrivateProfileSectionNames(char* out, uint32_t size, const char* fileName) {
  return GetPrivateProfileString(nullptr, nullptr, nullptr, out, size, fileName);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* text, const char* fileName) {
  if (!section || !fileName) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  fs::path path = profileFilePath(fileName);
  if (path.empty()) {
    setLastError(err::kAccessDenied);
    return false;
  }
  if (!(files::attributes(path.parent_path()).valueOr(0) & files::kAttributeDirectory)) {
    setLastError(err::kPathNotFound);
    return false;
  }
  WriteLock lock;
  if (!lock.ok()) {
    setLastError(err::kAccessDenied);
    return false;
  }
  IniFile file;
  file.load(path);
  std::vector<std::string> out;
  out.reserve(file.lines.size() + 2);
  auto keep = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      out.emplace_back(file.lines[i]);
  };
  auto body = file.section(section);
  if (!key) {
    if (!body)
      return true;  // nothing to delete
    keep(0, body->first - 1);
    keep(body->second, file.lines.size());
  } else if (!text) {
    auto at = body ? file.entry(*body, key) : std::nullopt;
    if (!at)
      return true;
    keep(0, *at);
    keep(*at + 1, file.lines.size());
  } else if (!body) {
    keep(0, file.lines.size());
    out.push_back("[" + std::string(section) + "]");
    out.push_back(std::string(key) + "=" + text);
  } else if (auto at = file.entry(*body, key)) {
    keep(0, *at);
    out.push_back(std::string(parseLine(file.lines[*at]).name) + "=" + text);
    keep(*at + 1, file.lines.size());
  } else {
    // After the section's last entry, so that blank lines before the next section stay there.
    size_t insert = body->second;
    while (insert > body->first && trim(file.lines[insert - 1]).empty())
      --insert;
    keep(0, insert);
    out.push_back(std::string(key) + "=" + text);
    keep(insert, file.lines.size());
  }
  std::string joined;
  for (const auto& line : out) {
    joined += line;
    joined += "\r\n";
  }
  return replaceFile(path, joined);
}

}  // namespace plat
