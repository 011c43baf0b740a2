// Our INF reader (the syntax is in plat/inf.h) and the INF calls over it.
#include "plat/inf.h"

#include <charconv>
#include <cstring>
#include <memory>

#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/handle_table.h"
#include "plat/machine.h"
#include "plat/spooler.h"
#include "plat/text.h"
#include "plat/win32.h"

namespace plat::inf {

namespace {

// The text of the file as 8-bit characters of the ANSI code page.
Result<std::string> decode(std::span<const uint8_t> bytes) {
  // FF FE marks UTF-16 little-endian text, so each pair of bytes is put together low byte first:
  // 41 00 becomes 'A'.
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    // One unit more than the text holds, left zero, because the conversion below is told to stop
    // at a terminator. An odd last byte is dropped by the division: 7 bytes give 2 units and the
    // zero.
    std::u16string wide((bytes.size() - 2) / 2 + 1, u'\0');
    for (size_t i = 0; i + 1 < wide.size(); ++i)
      wide[i] = char16_t(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
    // A zero unit inside the text would end the conversion early: it reads as a blank.
    for (size_t i = 0; i + 1 < wide.size(); ++i)
      if (wide[i] == 0)
        wide[i] = u' ';
    // The length -1 makes the call count up to and including the terminator. The first call only
    // measures, the second fills, and the counted terminator is then cut off again.
    const int size = WideCharToMultiByte(kCpAcp, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
      return Error{err::kInvalidData};
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(kCpAcp, 0, wide.c_str(), -1, out.data(), size, nullptr, nullptr);
    out.resize(size_t(size) - 1);
    return out;
  }
  // The EF BB BF mark is skipped so that it does not become part of the first line, where it would
  // hide the '[' of a section header.
  size_t start = bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
  return std::string(bytes.begin() + ptrdiff_t(start), bytes.end());
}

// NUL and 0x1A, the old DOS end-of-file character, count as blanks, so padding at the end of a
// file gives blank lines rather than entries. A carriage return is not in the set; the reader
// strips it at the line's end.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\0' || c == '\x1A'; }

// One logical line cut into its key and fields. The fields' text keeps what quotes held; blanks
// outside quotes at either end of a field go.
struct Splitter {
  // Empty fields keep their place, since callers address fields by position: "a,,b" gives three
  // fields and "a," gives two.
  std::vector<std::string> fields;
  // Tells "=x", whose key is empty, from "x", which has no key at all.
  bool hasKey = false;
  std::string key;
  // Once set, the fields may be incomplete, so the caller must check it before using them.
  bool tooLong = false;

  // Goes through the line once, character by character, collecting into field. An '=' ends the key
  // only if it is the first one outside quotes and no comma came before it: "a = b=c" gives the
  // key "a" and the field "b=c", while "a,b=c" gives two fields and no key.
  void split(std::string_view text) {
    std::string field;
    bool quoted = false;
    bool anyQuote = false;
    size_t keep = 0;  // the length of field up to its last character that must stay
    // Ends the current field: cuts the trailing blanks beyond keep, stores the text and resets the
    // state for the next one. The moved-from string is cleared explicitly because a move leaves
    // its content unspecified.
    const auto finish = [&] {
      field.resize(keep);
      if (field.size() > kMaxField)
        tooLong = true;
      fields.push_back(std::move(field));
      field.clear();
      keep = 0;
      anyQuote = false;
    };
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      if (quoted) {
        if (c == '"') {
          // Inside quotes a doubled quote stands for one quote character; a single one ends the
          // quoted part. So "a""b" in quotes reads as a"b.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
            keep = field.size();
          } else {
            quoted = false;
          }
        } else {
          field += c;
          keep = field.size();
        }
        continue;
      }
      if (c == '"') {
        quoted = true;
        // Remembers that the field was quoted even if nothing was inside, so that "" counts as an
        // empty field at the end of a line.
        anyQuote = true;
        // Blanks already collected before an opening quote lie inside the field and must stay: a
        // "b" reads as a b.
        keep = field.size();
      } else if (c == ',') {
        finish();
      } else if (c == '=' && !hasKey && fields.empty()) {
        // The key is trimmed like a field but does not go through finish, so its length is left
        // for the caller to check.
        field.resize(keep);
        hasKey = true;
        key = std::move(field);
        field.clear();
        keep = 0;
        anyQuote = false;
      } else if (blank(c)) {
        // Leading blanks are dropped here; later ones are added without moving keep, so they
        // survive only if something that must stay follows. " a b " ends up as "a b".
        if (!field.empty() || anyQuote)
          field += c;  // inside a field blanks stay as written
      } else {
        field += c;
        keep = field.size();
      }
      // Stops early so that an overlong field does not grow to the full length of the line.
      if (field.size() > kMaxField + 1) {
        tooLong = true;
        return;
      }
    }
    // The last field has no comma to end it. A line "key=" still gets one field, an empty one.
    if (hasKey || !fields.empty() || keep > 0 || anyQuote)
      finish();
  }
};

}  // namespace

// Reads in three steps per round: join physical lines into a logical one with comments removed,
// then either switch section on a header or split the line into the current section. The first
// error ends the reading, and no partial result is returned. errorLine receives the 1-based line,
// or 0 when the failure belongs to no line, as with a file over the size limit.
Result<InfFile> InfFile::read(std::span<const uint8_t> bytes, uint32_t* errorLine) {
  if (errorLine != nullptr)
    *errorLine = 0;
  if (bytes.size() > kMaxFileSize)
    return Error{err::kInvalidData};
  const std::string text = SV_TRY(decode(bytes));
  InfFile file;
  Section* current = nullptr;
  uint32_t number = 0;
  size_t pos = 0;
  const auto fail = [&](uint32_t error, uint32_t line) {
    if (errorLine != nullptr)
      *errorLine = line;
    return Error{error};
  };
  while (pos < text.size()) {
    // A logical line: physical lines joined where one ends in a backslash outside quotes.
    std::string logical;
    // The line number kept with an entry is that of its first physical line, even when
    // continuations follow.
    const uint32_t first = number + 1;
    for (;;) {
      const size_t end = std::min(text.find('\n', pos), text.size());
      std::string_view physical(text.data() + pos, end - pos);
      // At the end of the text this steps past its size, which ends the outer loop and also rules
      // out a further join.
      pos = end + 1;
      ++number;
      // Comments go first: a ';' outside quotes ends the line's text.
      bool quoted = false;
      size_t cut = physical.size();
      // A doubled quote flips the state twice and so leaves it unchanged; quoted text may
      // therefore hold both ';' and quote characters.
      for (size_t i = 0; i < physical.size(); ++i) {
        if (physical[i] == '"')
          quoted = !quoted;
        else if (physical[i] == ';' && !quoted) {
          cut = i;
          break;
        }
      }
      physical = physical.substr(0, cut);
      // Must come before the test for the backslash, so that a carriage return, blanks or a
      // removed comment after it do not prevent the join.
      while (!physical.empty() && (physical.back() == '\r' || blank(physical.back())))
        physical.remove_suffix(1);
      // A backslash on the file's last line has nothing to join and stays in the text.
      const bool joined = !physical.empty() && physical.back() == '\\' && pos < text.size();
      if (joined)
        physical.remove_suffix(1);
      logical.append(physical);
      // Bounds what a long run of continuations can build up. The line reported is the one that
      // went over the limit, not the first of the entry.
      if (logical.size() > 4 * kMaxField)
        return fail(kErrorGeneralSyntax, number);
      if (!joined)
        break;
    }
    size_t start = 0;
    while (start < logical.size() && blank(logical[start]))
      ++start;
    const std::string_view line = std::string_view(logical).substr(start);
    if (line.empty())
      continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      if (close == std::string_view::npos)
        return fail(kErrorBadSectionNameLine, first);
      // The name is what stands between the brackets without its outer blanks; text after the ']'
      // is ignored.
      std::string_view name = line.substr(1, close - 1);
      while (!name.empty() && blank(name.front()))
        name.remove_prefix(1);
      while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
      if (name.size() > kMaxSectionName)
        return fail(kErrorSectionNameTooLong, first);
      // A section name that comes again continues the section already there: its lines are
      // appended, and the section keeps its first position, which contexts use as its number.
      auto found = file.m_index.find(name);
      if (found == file.m_index.end()) {
        found = file.m_index.emplace(std::string(name), file.m_sections.size()).first;
        file.m_sections.push_back({std::string(name), {}});
      }
      // Taken anew after every header, because adding a section may move the vector's elements and
      // leave an earlier pointer dangling.
      current = &file.m_sections[found->second];
      continue;
    }
    // An entry before the first header belongs to no section and is refused.
    if (current == nullptr)
      return fail(kErrorExpectedSectionName, first);
    Splitter s;
    s.split(line);
    if (s.tooLong || s.key.size() > kMaxField)
      return fail(kErrorGeneralSyntax, first);
    current->lines.push_back({s.hasKey, std::move(s.key), std::move(s.fields), first});
  }
  return file;
}

// The pointer leads into m_sections, so it is good only while this InfFile lives unchanged.
// findLine also relies on this to work out the section's number.
const Section* InfFile::section(std::string_view name) const {
  auto found = m_index.find(name);
  return found == m_index.end() ? nullptr : &m_sections[found->second];
}

// The first entry with the key wins. A key without a value gives an empty string, which a caller
// can tell from nullopt for a key that is not there.
std::optional<std::string> InfFile::string(std::string_view key) const {
  const Section* strings = section("Strings");
  if (strings == nullptr)
    return std::nullopt;
  for (const Line& line : strings->lines)
    if (line.hasKey && equalNoCase(line.key, key))
      return line.fields.empty() ? std::string() : line.fields[0];
  return std::nullopt;
}

}  // namespace plat::inf

namespace {

using namespace plat;
using namespace plat::inf;

// The state behind one HINF. It is held by shared_ptr, so a call in progress keeps it alive even
// if the handle is closed meanwhile.
struct OpenInf {
  InfFile file;
  std::string folder;                      // the INF's own folder, a Windows or host path
  std::map<uint32_t, std::string> dirIds;  // set by SetupSetDirectoryIdA
};

// The table is created on first use and never destroyed, so it stays usable while static objects
// are torn down at exit.
HandleTable<std::shared_ptr<OpenInf>, HINF>& infs() {
  static auto* table = new HandleTable<std::shared_ptr<OpenInf>, HINF>(0x5E90);
  return *table;
}

// Returns a copy of the shared_ptr, or null for an unknown handle. Callers must hold the copy for
// as long as they use a Line or Section from it.
std::shared_ptr<OpenInf> infOf(HINF inf) {
  return infs().with(inf, [](std::shared_ptr<OpenInf>& i) { return i; }).value_or(nullptr);
}

// Always returns false, so that an export can set the error and give its 0 in one expression,
// int32_t(failWith(...)).
bool failWith(uint32_t error) {
  setLastError(error);
  return false;
}

// Maps a directory id to a Windows path, not a host path. The paths have no trailing backslash,
// since SetupGetTargetPathA puts one before a subdirectory: id 24 gives "C:", which with "x"
// becomes "C:\x".
std::optional<std::string> standardDirectory(uint32_t id) {
  const bool nt = Machine::current().windowsVersion().isNT();
  const std::string windows = "C:\\WINDOWS";
  const std::string system = windows + "\\system";
  switch (id) {
    case 10:
      return windows;
    case 11:
    case 66002:
      return system;
    case 12:
      return system + "\\drivers";
    case 17:
      return windows + "\\INF";
    case 18:
      return windows + "\\help";
    case 20:
      return windows + "\\fonts";
    case 24:
    case 30:
      return std::string("C:");
    case 66000: {
      char path[300];
      uint32_t needed = 0;
      // This directory is asked of the spooler; if it cannot tell, the id counts as unknown.
      if (!GetPrinterDriverDirectory(path, sizeof path, &needed))
        return std::nullopt;
      return std::string(path);
    }
    case 66001:
      return nt ? system + "\\spool\\prtprocs\\w32x86" : system;
    case 66003:
      return nt ? system + "\\spool\\drivers\\color" : windows + "\\system\\color";
    default:
      return std::nullopt;
  }
}

// Accepts decimal or 0x-prefixed hexadecimal, and only if the whole text is used: "17" gives 17
// and "0x1F" gives 31, while "17a", "0x", an empty text, a sign or a value over 32 bits gives
// nullopt.
std::optional<uint32_t> number(std::string_view text) {
  uint32_t value = 0;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty())
    return std::nullopt;
  return value;
}

// Looks an id up in order: 1 is the INF's own folder, then the ids set for this INF, then the
// standard ones. An id set by the caller therefore hides a standard one of the same number, such
// as 66002.
std::optional<std::string> directoryOf(const OpenInf& inf, std::string_view idText) {
  const std::optional<uint32_t> id = number(idText);
  if (!id)
    return std::nullopt;
  if (*id == 1)
    return inf.folder;
  if (auto set = inf.dirIds.find(*id); set != inf.dirIds.end())
    return set->second;
  return standardDirectory(*id);
}

// Hands the INF's own directory lookup to the substitution, so the same text can give different
// results for two open INFs.
std::string substituted(const OpenInf& inf, std::string_view text) {
  return inf.file.substitute(text, [&](std::string_view key) { return directoryOf(inf, key); });
}

// The size needed, terminator included, is reported before anything can fail, so a caller can ask
// with a null buffer, allocate and call again. The null buffer counts as success; one too small is
// an error and is left untouched.
bool giveString(std::string_view text, char* buffer, uint32_t size, uint32_t* required) {
  const uint32_t needed = uint32_t(text.size() + 1);
  if (required != nullptr)
    *required = needed;
  if (buffer == nullptr) {
    setLastError(0);
    return true;
  }
  if (size < needed)
    return failWith(err::kInsufficientBuffer);
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  setLastError(0);
  return true;
}

// The line of a context; null (with the last error) for a context that names none.
const Line* lineOf(const InfContext* context, std::shared_ptr<OpenInf>& inf) {
  if (context == nullptr) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  // The caller's shared_ptr receives the owner, because the returned Line points into it.
  inf = infOf(context->inf);
  if (!inf) {
    setLastError(err::kInvalidHandle);
    return nullptr;
  }
  // A context is plain memory of the caller, so both its numbers are checked against this INF
  // before they are used as indexes.
  const std::vector<Section>& sections = inf->file.sections();
  if (context->section >= sections.size() || context->line >= sections[context->section].lines.size()) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  return &sections[context->section].lines[context->line];
}

// Searches a section from line `from` on; a null key matches any line. A `from` at or past the end
// simply finds nothing, which lets callers pass the current line plus one.
bool findLine(HINF handle, const OpenInf& inf, const char* section, const char* key, uint32_t from,
              InfContext* context) {
  if (section == nullptr)
    return failWith(err::kInvalidParameter);
  const Section* s = inf.file.section(section);
  if (s == nullptr)
    return failWith(kErrorLineNotFound);
  // Keys are compared after substitution, so an entry written with a %name% key is found by its
  // replaced text. The context stores the section's number, worked out from its position in the
  // vector.
  for (uint32_t i = from; i < s->lines.size(); ++i) {
    if (key != nullptr && !(s->lines[i].hasKey && equalNoCase(substituted(inf, s->lines[i].key), key)))
      continue;
    *context = {handle, handle, uint32_t(s - inf.file.sections().data()), i};
    setLastError(0);
    return true;
  }
  return failWith(kErrorLineNotFound);
}

// Puts the fields back together without the key, the quotes or the blanks around commas: k = "x,
// y" , z gives x, y,z. The result cannot always be split into the same fields again.
std::string lineText(const OpenInf& inf, const Line& line) {
  std::string out;
  for (size_t i = 0; i < line.fields.size(); ++i) {
    if (i > 0)
      out += ',';
    out += substituted(inf, line.fields[i]);
  }
  return out;
}

}  // namespace

namespace plat::setupapi_detail {

std::optional<std::string> infFolder(HINF inf) {
  std::shared_ptr<OpenInf> open = infOf(inf);
  if (!open)
    return std::nullopt;
  return open->folder;
}

}  // namespace plat::setupapi_detail

extern "C" {

HINF SetupOpenInfFileA(const char* fileName, const char* infClass, uint32_t style, uint32_t* errorLine) {
  const HINF invalid = reinterpret_cast<HINF>(~uintptr_t{0});
  return guardWin32Export(invalid, [&]() -> HINF {
    if (errorLine != nullptr)
      *errorLine = 0;
    // The style must name at least one of the two INF kinds; it decides below whether a signature
    // is demanded.
    if (fileName == nullptr || *fileName == '\0' || std::strlen(fileName) > 1024 ||
        (style & (kInfStyleOldNt | kInfStyleWin4)) == 0) {
      setLastError(err::kInvalidParameter);
      return invalid;
    }
    const Machine& machine = Machine::current();
    const std::string_view name(fileName);
    // A bare file name is looked up in the machine's INF folder; any separator or colon makes it a
    // path of its own.
    const bool plain = name.find_first_of("\\/:") == std::string_view::npos;
    const std::filesystem::path path =
        plain ? Machine::appendWindowsPath(machine.windowsDir(), "INF\\" + std::string(name))
              : machine.pathFromWindows(name);
    Result<std::vector<uint8_t>> bytes = files::readAll(path);
    if (!bytes) {
      setLastError(bytes.error());
      return invalid;
    }
    Result<InfFile> file = InfFile::read(*bytes, errorLine);
    if (!file) {
      setLastError(file.error());
      return invalid;
    }
    auto inf = std::make_shared<OpenInf>();
    inf->file = std::move(*file);
    const size_t sep = name.find_last_of("\\/");
    // The folder is kept as the caller wrote it, since it becomes directory id 1: "C:\drv\a.inf"
    // gives "C:\drv". A name with a colon but no separator, such as "C:a.inf", gives an empty
    // folder.
    inf->folder = plain ? "C:\\WINDOWS\\INF" : std::string(name.substr(0, sep == std::string_view::npos ? 0 : sep));
    // The first entry of [Version] with this key and at least one field, after substitution. It
    // reads through `inf`, so it must not be called once `inf` has been moved into the table.
    const auto versionValue = [&](const char* key) -> std::optional<std::string> {
      const Section* version = inf->file.section("Version");
      if (version == nullptr)
        return std::nullopt;
      for (const Line& line : version->lines)
        if (line.hasKey && equalNoCase(line.key, key) && !line.fields.empty())
          return substituted(*inf, line.fields[0]);
      return std::nullopt;
    };
    // With the old style allowed, the signature is not looked at; otherwise a missing one fails
    // just like an unknown one.
    if ((style & kInfStyleOldNt) == 0) {
      const std::string signature = versionValue("Signature").value_or("");
      if (!equalNoCase(signature, "$Chicago$") && !equalNoCase(signature, "$Windows NT$") &&
          !equalNoCase(signature, "$Windows 95$")) {
        setLastError(kErrorWrongInfStyle);
        return invalid;
      }
    }
    // Applies to both styles; an INF without a Class entry is compared as an empty class.
    if (infClass != nullptr && !equalNoCase(versionValue("Class").value_or(""), infClass)) {
      setLastError(kErrorClassMismatch);
      return invalid;
    }
    setLastError(0);
    return infs().add(std::move(inf));
  });
}

void SetupCloseInfFile(HINF inf) {
  // Drops the table's reference only; the INF itself goes when the last running call lets go of
  // it. An unknown handle passes silently, as there is no result to report it in.
  guardExportVoid([&] { (void)infs().take(inf); });
}

int32_t SetupFindFirstLineA(HINF inf, const char* section, const char* key, InfContext* context) {
  return guardWin32Export(0, [&] {
    std::shared_ptr<OpenInf> open = infOf(inf);
    if (!open)
      return int32_t(failWith(err::kInvalidHandle));
    if (context == nullptr)
      return int32_t(failWith(err::kInvalidParameter));
    return int32_t(findLine(inf, *open, section, key, 0, context));
  });
}

int32_t SetupFindNextLine(const InfContext* contextIn, InfContext* contextOut) {
  return guardWin32Export(0, [&] {
    std::shared_ptr<OpenInf> inf;
    // When lineOf failed, its own error is passed on, unless the output is null, which takes
    // precedence.
    if (lineOf(contextIn, inf) == nullptr || contextOut == nullptr)
      return int32_t(failWith(contextOut == nullptr ? err::kInvalidParameter : lastError()));
    const Section& s = inf->file.sections()[contextIn->section];
    if (contextIn->line + 1 >= s.lines.size())
      return int32_t(failWith(kErrorLineNotFound));
    *contextOut = *contextIn;
    // The input is checked and copied before this change, so a caller may pass the same context as
    // input and output to step through a section.
    ++contextOut->line;
    setLastError(0);
    return 1;
  });
}

int32_t SetupFindNextMatchLineA(const InfContext* contextIn, const char* key, InfContext* contextOut) {
  return guardWin32Export(0, [&] {
    std::shared_ptr<OpenInf> inf;
    if (lineOf(contextIn, inf) == nullptr || contextOut == nullptr)
      return int32_t(failWith(contextOut == nullptr ? err::kInvalidParameter : lastError()));
    if (key == nullptr)
      return SetupFindNextLine(contextIn, contextOut);
    const Section& s = inf->file.sections()[contextIn->section];
    // Starts one line after the current one, so a match on the current line is not returned again.
    // Repeated calls thus walk through all entries with the same key.
    return int32_t(findLine(contextIn->inf, *inf, s.name.c_str(), key, contextIn->line + 1, contextOut));
  });
}

// Failure is -1 because 0 is a proper answer: a section header with no entries below it.
int32_t SetupGetLineCountA(HINF inf, const char* section) {
  return guardWin32Export(-1, [&] {
    std::shared_ptr<OpenInf> open = infOf(inf);
    if (!open) {
      setLastError(err::kInvalidHandle);
      return -1;
    }
    const Section* s = section != nullptr ? open->file.section(section) : nullptr;
    if (s == nullptr) {
      setLastError(kErrorLineNotFound);
      return -1;
    }
    setLastError(0);
    return int32_t(s->lines.size());
  });
}

// Indexes count from 0 in file order and include lines without a key; a section that appears
// several times is counted as one.
int32_t SetupGetLineByIndexA(HINF inf, const char* section, uint32_t index, InfContext* context) {
  return guardWin32Export(0, [&] {
    std::shared_ptr<OpenInf> open = infOf(inf);
    if (!open)
      return int32_t(failWith(err::kInvalidHandle));
    const Section* s = section != nullptr ? open->file.section(section) : nullptr;
    if (context == nullptr)
      return int32_t(failWith(err::kInvalidParameter));
    if (s == nullptr || index >= s->lines.size())
      return int32_t(failWith(kErrorLineNotFound));
    *context = {inf, inf, uint32_t(s - open->file.sections().data()), index};
    setLastError(0);
    return 1;
  });
}

// The key is not counted. As fields are numbered from 1, the count is also the highest index
// SetupGetStringFieldA accepts.
uint32_t SetupGetFieldCount(const InfContext* context) {
  return guardWin32Export(0u, [&] {
    std::shared_ptr<OpenInf> inf;
    const Line* line = lineOf(context, inf);
    return line != nullptr ? uint32_t(line->fields.size()) : 0u;
  });
}

int32_t SetupGetStringFieldA(const InfContext* context, uint32_t index, char* buffer, uint32_t size,
                             uint32_t* requiredSize) {
  return guardWin32Export(0, [&] {
    std::shared_ptr<OpenInf> inf;
    const Line* line = lineOf(context, inf);
    if (line == nullptr)
      return 0;
    if (index > line->fields.size())
      return int32_t(failWith(err::kInvalidParameter));
    // Index 0 is the key and fields start at 1, hence the -1. On a line without a key, index 0
    // gives an empty string, not an error.
    const std::string text = substituted(*inf, index == 0 ? line->key : line->fields[index - 1]);
    return int32_t(giveString(text, buffer, size, requiredSize));
  });
}

int32_t SetupGetIntField(const InfContext* context, uint32_t index, int32_t* value) {
  return guardWin32Export(0, [&] {
    std::shared_ptr<OpenInf> inf;
    const Line* line = lineOf(context, inf);
    if (line == nullptr)
      return 0;
    if (value == nullptr || index > line->fields.size())
      return int32_t(failWith(err::kInvalidParameter));
    std::string text = substituted(*inf, index == 0 ? line->key : line->fields[index - 1]);
    // number() takes no sign, so the minus is cut off first and applied afterwards: "-0x10" is
    // read as 16 and returned as -16.
    const bool negative = !text.empty() && text[0] == '-';
    const std::optional<uint32_t> n = number(std::string_view(text).substr(negative ? 1 : 0));
    if (!n)
      return int32_t(failWith(err::kInvalidData));
    *value = negative ? -int32_t(*n) : int32_t(*n);
    setLastError(0);
    return 1;
  });
}

int32_t SetupGetLineTextA(const InfContext* context, HINF inf, const char* section, const char* key, char* buffer,
                          uint32_t size, uint32_t* requiredSize) {
  return guardWin32Export(0, [&] {
    // Declared outside the branch because context may be pointed at it and is used after the
    // branch ends.
    InfContext found{};
    // A given context decides alone, and inf, section and key are ignored; without one, the first
    // line with the key is looked up, and the key is then required.
    if (context == nullptr) {
      std::shared_ptr<OpenInf> open = infOf(inf);
      if (!open)
        return int32_t(failWith(err::kInvalidHandle));
      if (key == nullptr || !findLine(inf, *open, section, key, 0, &found))
        return int32_t(failWith(key == nullptr ? err::kInvalidParameter : lastError()));
      context = &found;
    }
    std::shared_ptr<OpenInf> open;
    const Line* line = lineOf(context, open);
    if (line == nullptr)
      return 0;
    return int32_t(giveString(lineText(*open, *line), buffer, size, requiredSize));
  });
}

int32_t SetupSetDirectoryIdA(HINF inf, uint32_t id, const char* directory) {
  return guardWin32Export(0, [&] {
    std::shared_ptr<OpenInf> open = infOf(inf);
    if (!open)
      return int32_t(failWith(err::kInvalidHandle));
    // Ids below 0x8000 (32768) are refused, so the low standard ids and id 1 keep their meaning.
    if (id < 0x8000 || (directory != nullptr && std::strlen(directory) > 259))
      return int32_t(failWith(err::kInvalidParameter));
    // A null or empty directory removes the caller's setting, after which a standard directory of
    // that number shows again. Settings belong to the open INF and end with it.
    if (directory == nullptr || *directory == '\0')
      open->dirIds.erase(id);
    else
      open->dirIds[id] = directory;
    setLastError(0);
    return 1;
  });
}

int32_t SetupGetTargetPathA(HINF inf, const InfContext* context, const char* section, char* buffer, uint32_t size,
                            uint32_t* requiredSize) {
  return guardWin32Export(0, [&] {
    std::shared_ptr<OpenInf> open;
    std::string sectionName;
    if (context != nullptr) {
      if (lineOf(context, open) == nullptr)
        return 0;
      sectionName = open->file.sections()[context->section].name;
    } else {
      open = infOf(inf);
      if (!open)
        return int32_t(failWith(err::kInvalidHandle));
      if (section == nullptr)
        return int32_t(failWith(err::kInvalidParameter));
      sectionName = section;
    }
    const Section* dirs = open->file.section("DestinationDirs");
    const Line* chosen = nullptr;
    // The entry named after the section comes before DefaultDestDir, whatever their order in the
    // file; the second key is tried only when the first found nothing.
    for (const char* key : {sectionName.c_str(), "DefaultDestDir"}) {
      if (dirs == nullptr || chosen != nullptr)
        break;
      for (const Line& line : dirs->lines)
        if (line.hasKey && equalNoCase(line.key, key)) {
          chosen = &line;
          break;
        }
    }
    std::string path;
    if (chosen == nullptr) {
      // Without a matching entry the target is directory 11, the system folder, which
      // standardDirectory gives on every Windows family.
      path = *standardDirectory(11);
    } else {
      // The entry reads "id[,subdirectory]": "11,color" gives "C:\WINDOWS\system\color". An entry
      // whose id is empty, malformed or unknown fails instead of falling back to the default.
      const std::string id = chosen->fields.empty() ? std::string() : substituted(*open, chosen->fields[0]);
      const std::optional<std::string> dir = directoryOf(*open, id);
      if (!dir)
        return int32_t(failWith(err::kInvalidData));
      path = *dir;
      if (chosen->fields.size() > 1) {
        const std::string sub = substituted(*open, chosen->fields[1]);
        if (!sub.empty())
          path += "\\" + sub;
      }
    }
    return int32_t(giveString(path, buffer, size, requiredSize));
  });
}

}  // extern "C"
