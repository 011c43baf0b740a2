// The "descript.ion" file: the hash-table reader, the plain scan and the rewrite.
#include "viewer/descriptions.h"

#include <plat/ascii.h>
#include <plat/files.h>
#include <plat/machine.h>
#include <plat/text.h>

#include <vector>

#include "viewer/shell_util.h"

namespace viewer {

namespace {

namespace files = plat::files;

bool isLineEnd(uint8_t c) { return c == '\n' || c == '\r'; }

std::string toOem(std::string text) {
  (void)plat::CharToOemBuff(text.data(), text.data(), uint32_t(text.size()));
  return text;
}
std::string fromOem(std::string text) {
  (void)plat::OemToCharBuff(text.data(), text.data(), uint32_t(text.size()));
  return text;
}

std::filesystem::path hostPath(const std::string& windowsPath) {
  return plat::Machine::current().pathFromWindows(windowsPath);
}

// The folder, the file name and the description file of a path.
struct DescPaths {
  std::string folder, name, file;
};
DescPaths pathsOf(const std::string& filePath) {
  DescPaths p;
  if (!filePath.empty() && filePath.front() == '/') {
    // A host path that no drive of the machine holds: its own separators.
    const std::filesystem::path host(filePath);
    p.name = host.filename().string();
    p.folder = host.parent_path().string();
    p.file = (host.parent_path() / kDescriptionFile).string();
    return p;
  }
  p.name = std::string(FilePart(filePath));
  p.folder = FolderOfPath(filePath).value_or("");
  p.file = p.folder.empty() ? kDescriptionFile : JoinPath(p.folder, kDescriptionFile);
  return p;
}

// Reads the file whole, within the bound; nothing when it is missing, unreadable or larger.
std::optional<std::vector<uint8_t>> readBounded(const std::string& path) {
  auto f = files::open(hostPath(path), files::Access::Read, files::Share::ReadWrite, files::Disposition::OpenExisting);
  if (!f)
    return std::nullopt;
  auto size = f->size();
  if (!size || *size > kDescFileMax)
    return std::nullopt;
  std::vector<uint8_t> bytes(static_cast<size_t>(*size));
  size_t got = 0;
  while (got < bytes.size()) {
    auto n = f->read(std::span<uint8_t>(bytes).subspan(got));
    if (!n || *n == 0)
      break;
    got += *n;
  }
  bytes.resize(got);
  return bytes;
}

// One line of the plain scan: the name and the rest as stored.
struct ScanLine {
  std::string name, rest;
};

// The plain scan: a quoted name runs to its closing quote, a bare one to the next space, both
// at most to the line's end; spaces are skipped; the rest of the line follows, each bounded
// (what lies past a bound is dropped with its line).
std::vector<ScanLine> scanLines(std::span<const uint8_t> b) {
  std::vector<ScanLine> lines;
  size_t i = 0;
  const size_t n = b.size();
  while (i < n) {
    ScanLine line;
    const uint8_t c = b[i++];
    if (c == '"') {
      // A quote left open ends with its line, so that it cannot take the lines after it.
      while (i < n && b[i] != '"' && !isLineEnd(b[i])) {
        if (line.name.size() < kDescNameMax)
          line.name += char(b[i]);
        ++i;
      }
      if (i < n && b[i] == '"')
        ++i;  // the closing quote
    } else {
      if (isLineEnd(c))
        continue;  // an empty line
      line.name += char(c);
      while (i < n && b[i] != ' ' && !isLineEnd(b[i])) {
        if (line.name.size() < kDescNameMax)
          line.name += char(b[i]);
        ++i;
      }
    }
    if (i >= n && line.name.empty())
      break;
    while (i < n && b[i] == ' ')
      ++i;
    while (i < n && !isLineEnd(b[i])) {
      if (line.rest.size() < kDescRestMax)
        line.rest += char(b[i]);
      ++i;
    }
    if (i < n && b[i] == '\r')
      ++i;
    if (i < n && b[i] == '\n')
      ++i;
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

bool DescEntry::matches(const Key& key) const { return plat::equalNoCase(name, key); }

void DescTable::Parse(std::span<const uint8_t> b, bool oem) {
  Reset();
  size_t i = 0;
  const size_t n = b.size();
  while (i < n) {
    size_t end = i;
    while (end < n && !isLineEnd(b[end]))
      ++end;
    const std::span<const uint8_t> line = b.subspan(i, end - i);
    i = end;
    while (i < n && isLineEnd(b[i]))
      ++i;

    size_t p = 0;
    std::string name;
    if (!line.empty() && line[0] == '"') {
      size_t close = 1;
      while (close < line.size() && line[close] != '"')
        ++close;
      if (close >= line.size())
        continue;  // no closing quote
      name.assign(line.begin() + 1, line.begin() + std::ptrdiff_t(close));
      p = close + 1;
    } else {
      while (p < line.size() && line[p] != ' ' && line[p] != '\t')
        ++p;
      name.assign(line.begin(), line.begin() + std::ptrdiff_t(p));
    }
    if (p >= line.size() || (line[p] != ' ' && line[p] != '\t'))
      continue;  // no separator
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
      ++p;
    if (p >= line.size())
      continue;  // nothing after the separator
    size_t stop = p;
    while (stop < line.size() && line[stop] != 0x04)
      ++stop;
    auto entry = std::make_unique<DescEntry>();
    entry->name = std::move(name);
    if (stop > p) {
      std::string text(line.begin() + std::ptrdiff_t(p), line.begin() + std::ptrdiff_t(stop));
      entry->description = oem ? fromOem(std::move(text)) : std::move(text);
    }
    if (stop < line.size())
      entry->extra = std::string(line.begin() + std::ptrdiff_t(stop), line.end());
    const std::string key = entry->name;
    Insert(entry.release(), key);
  }
}

bool DescTable::Load(const std::string& path, bool oem) {
  Reset();
  auto bytes = readBounded(path);
  if (!bytes)
    return false;
  Parse(*bytes, oem);
  return true;
}

std::optional<std::string> ScanDescription(std::span<const uint8_t> bytes, const std::string& name, bool oem) {
  for (ScanLine& line : scanLines(bytes)) {
    if (!plat::equalNoCase(line.name, name))
      continue;
    const size_t cut = line.rest.find('\x04');
    if (cut != std::string::npos)
      line.rest.erase(cut);
    return oem ? fromOem(std::move(line.rest)) : std::move(line.rest);
  }
  return std::nullopt;
}

std::optional<std::string> ReadDescription(const std::string& filePath, bool oem) {
  const DescPaths p = pathsOf(filePath);
  auto bytes = readBounded(p.file);
  if (!bytes)
    return std::nullopt;
  return ScanDescription(*bytes, p.name, oem);
}

bool WriteDescription(const std::string& filePath, const char* text, bool hidden, bool oem) {
  (void)hidden;  // the machine's files keep no hidden attribute
  const DescPaths p = pathsOf(filePath);
  const bool setting = text && *text;
  std::vector<ScanLine> lines;
  if (auto bytes = readBounded(p.file))
    lines = scanLines(*bytes);
  bool matched = false;
  std::vector<ScanLine> kept;
  for (ScanLine& line : lines) {
    if (plat::equalNoCase(line.name, p.name)) {
      matched = true;
      if (!setting)
        continue;
      line.rest = oem ? toOem(text) : std::string(text);
    }
    kept.push_back(std::move(line));
  }
  if (!matched && setting)
    kept.push_back({p.name, oem ? toOem(text) : std::string(text)});
  const std::filesystem::path target = hostPath(p.file);
  if (kept.empty()) {
    (void)files::remove(target);
    return true;
  }
  std::string out;
  for (const ScanLine& line : kept) {
    const bool quote = line.name.find(' ') != std::string::npos;
    if (quote)
      out += '"';
    out += line.name;
    if (quote)
      out += '"';
    out += ' ';
    out += line.rest;
    out += "\r\n";
  }
  // Written beside the old file and put in its place in one rename, so that a failed write
  // leaves the old descriptions as they were.
  std::filesystem::path temp = target;
  temp += ".new";
  {
    auto f = files::open(temp, files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
    if (!f)
      return false;
    if (!f->writeAll(std::span(reinterpret_cast<const uint8_t*>(out.data()), out.size()))) {
      f->close();
      (void)files::remove(temp);
      return false;
    }
  }
  if (!files::move(temp, target, files::Replace::Yes)) {
    (void)files::remove(temp);
    return false;
  }
  return true;
}

}  // namespace viewer
