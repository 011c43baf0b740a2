// The service list reader.
#include "servicelist.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "plat/files.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "props.h"

namespace svab {
namespace {

// Reads the service list into property rows in two passes. The first pass turns each line of a
// list section into a row with a name and a description, then rejects empty and repeated names.
// The second pass reads the section named after each service and fills in the remaining columns.
// Text comes through a SectionSource, is cut into views line by line, and is copied into memory
// tied to its row, so freeing the row set frees everything. Columns are addressed by fixed
// positions that the tag array in parseListLine sets for all the code here.
constexpr size_t kSectionStep = 2048;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The views point into the given text, so it must stay alive and unchanged while they are used.
std::vector<std::string_view> linesOf(const std::string& text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  // An empty line ends the section: "a=1", zero, "b=2", zero, zero gives two lines, and whatever
  // follows the double zero is ignored.
  while (at < text.size() && text[at] != '\0') {
    size_t end = text.find('\0', at);
    // A last line without a terminator still counts and runs to the end of the text.
    if (end == std::string::npos)
      end = text.size();
    lines.emplace_back(text.data() + at, end - at);
    at = end + 1;
  }
  return lines;
}

void skipSpace(std::string_view& s) {
  while (!s.empty() && isSpace(s.front()))
    s.remove_prefix(1);
}

// The key of a "key = value" line and what follows it; nullopt-like false without "=".
bool splitLine(std::string_view line, std::string_view& key, std::string_view& value) {
  // The line is a local view, so trimming it here does not change the caller's copy.
  skipSpace(line);
  size_t n = 0;
  // The key stops at the first space as well as at "=". With "Fax = Fax book" the key is "Fax",
  // but "My Fax = x" fails, because "Fax" and not "=" follows the key "My".
  while (n < line.size() && !isSpace(line[n]) && line[n] != '=')
    ++n;
  key = line.substr(0, n);
  line.remove_prefix(n);
  skipSpace(line);
  if (line.empty() || line.front() != '=')
    return false;
  line.remove_prefix(1);
  // Only leading space is dropped from the value; trailing space stays part of it.
  skipSpace(line);
  value = line;
  return true;
}

HRESULT copyText(std::string_view text, void* root, char** out) {
  char* p = nullptr;
  // Allocated on the root block, so the copy is released together with the row and must not be
  // freed separately.
  if (HRESULT h = allocateOn(root, text.size() + 1, &p); failed(h))
    return h;
  std::memcpy(p, text.data(), text.size());
  *out = p;
  return S_OK;
}

// A comma list as elements pointing into one block that holds the text with each comma turned
// into a terminator.
HRESULT copyList(std::string_view text, void* root, SArray<char*>& out) {
  // One element more than there are commas, so an empty text still gives one empty element, not an
  // empty list.
  uint32_t count = 1;
  for (char c : text)
    count += c == ',';
  uint8_t* block = nullptr;
  // The pointer array comes first and the characters follow it. For "a.dll,b.dll" that is two
  // pointers plus 12 bytes of text.
  if (HRESULT h = allocateOn(root, sizeof(char*) * count + text.size() + 1, &block); failed(h))
    return h;
  auto** elements = reinterpret_cast<char**>(block);
  char* chars = reinterpret_cast<char*>(block + sizeof(char*) * count);
  std::memcpy(chars, text.data(), text.size());
  uint32_t k = 0;
  elements[k++] = chars;
  for (size_t i = 0; i < text.size(); ++i)
    if (chars[i] == ',') {
      // Cutting at the comma ends one element and starts the next just behind it. Spaces around a
      // comma are kept, so "a, b" yields " b" as its second element.
      chars[i] = '\0';
      elements[k++] = chars + i + 1;
    }
  out = {count, elements};
  return S_OK;
}

// Splits at each "|", trims both ends of the word and ignores words it does not know, so "
// SERVICE_SINGLE_COPY | X" gives 2.
uint32_t flagWords(std::string_view text) {
  uint32_t flags = 0;
  while (true) {
    size_t bar = text.find('|');
    std::string_view word = text.substr(0, bar);
    skipSpace(word);
    while (!word.empty() && isSpace(word.back()))
      word.remove_suffix(1);
    if (word == "SERVICE_SINGLE_COPY")
      flags |= 2;
    // find returned npos, so substr above already took the whole remainder and this was the last
    // word.
    if (bar == std::string_view::npos)
      return flags;
    text.remove_prefix(bar + 1);
  }
}

// A row from one "name = text" line of a list section.
HRESULT parseListLine(std::string_view line, SRow& row) {
  std::string_view name, text;
  if (!splitLine(line, name, text) || text.empty())
    return MAPI_E_BAD_VALUE;
  SPropValue* v = nullptr;
  if (HRESULT h = allocate(sizeof(SPropValue) * kServiceRowValues, &v); failed(h))
    return h;
  // The array is attached to the row before the next allocation, so the caller's row set owns it
  // even if that one fails.
  row.lpProps = v;
  row.cValues = kServiceRowValues;
  char* block = nullptr;
  if (HRESULT h = allocateOn(v, name.size() + 1 + text.size() + 1, &block); failed(h))
    return h;
  std::memcpy(block, name.data(), name.size());
  char* display = block + name.size() + 1;
  std::memcpy(display, text.data(), text.size());
  // The order fixes the column positions: applyServiceLine and readServiceList, as well as the
  // register dialog, use these indexes as plain numbers. Change them together.
  const uint32_t tags[kServiceRowValues] = {
      PR_INSTANCE_KEY,       PR_SERVICE_NAME,          PR_PROVIDER_DISPLAY,     PR_DISPLAY_NAME, PR_SERVICE_DLL_NAME,
      PR_SERVICE_ENTRY_NAME, PR_SERVICE_SUPPORT_FILES, PR_SERVICE_DELETE_FILES, PR_SERVICE_UID,  PR_RESOURCE_FLAGS};
  for (uint32_t i = 0; i < kServiceRowValues; ++i)
    v[i].ulPropTag = tags[i];
  // The instance key is the service name with its terminator, and shares its bytes with the name
  // column. An empty name therefore has a key of length 1.
  v[0].Value.bin = {static_cast<uint32_t>(name.size() + 1), reinterpret_cast<uint8_t*>(block)};
  v[1].Value.lpszA = block;
  v[2].Value.lpszA = display;
  return S_OK;
}

// A line without "=" or with an unknown key is skipped and counts as success, so extra entries in
// a service's section do no harm.
HRESULT applyServiceLine(std::string_view line, SRow& row) {
  std::string_view key, value;
  if (!splitLine(line, key, value))
    return S_OK;
  SPropValue* v = row.lpProps;
  if (key == "PR_DISPLAY_NAME")
    return copyText(value, v, &v[3].Value.lpszA);
  if (key == "PR_SERVICE_DLL_NAME")
    return copyText(value, v, &v[4].Value.lpszA);
  if (key == "PR_SERVICE_ENTRY_NAME")
    return copyText(value, v, &v[5].Value.lpszA);
  if (key == "PR_SERVICE_SUPPORT_FILES")
    return copyList(value, v, v[6].Value.MVszA);
  if (key == "PR_SERVICE_DELETE_FILES")
    return copyList(value, v, v[7].Value.MVszA);
  // The flags are merged with those already in the row, so repeated lines add up, whereas a
  // repeated text key replaces the earlier value.
  if (key == "PR_RESOURCE_FLAGS")
    v[9].Value.l = static_cast<int32_t>(static_cast<uint32_t>(v[9].Value.l) | flagWords(value));
  return S_OK;
}

}  // namespace

ServiceListFile::ServiceListFile(std::string path) : m_path(std::move(path)) {
  if (m_path.empty())
    m_path = (plat::Machine::current().systemDir() / kServiceListFile).string();
}

HRESULT ServiceListFile::readSection(const char* section, std::string& text) {
  // Checked first so that a missing file gives E_FAIL, while a missing or empty section gives
  // E_INVALIDARG further down.
  const auto attributes = plat::files::attributes(plat::profileFilePath(m_path));
  if (!attributes)
    return E_FAIL;
  for (size_t size = kSectionStep;; size += kSectionStep) {
    text.assign(size, '\0');
    // Cleared before the call because the test below reads the last error, which could otherwise
    // still hold the failure of some earlier call.
    plat::setLastError(plat::err::kSuccess);
    const uint32_t got =
        plat::GetPrivateProfileSection(section, text.data(), static_cast<uint32_t>(size), m_path.c_str());
    if (plat::lastError() != plat::err::kSuccess)
      return plat::lastError() == plat::err::kFileNotFound ? E_FAIL : E_INVALIDARG;
    if (got == 0)
      return E_INVALIDARG;
    // A return of size - 2 means the text was cut off. With 2048 bytes, 2045 or less is complete,
    // while 2046 leads to another try with 4096.
    if (got < size - 2) {
      // The count leaves out the closing zero, so one more byte is kept: the single line "a=b"
      // reports 4 and is kept as 5 bytes.
      text.resize(got + 1);
      return S_OK;
    }
  }
}

HRESULT readServiceList(SectionSource& source, const char* section, SRowSet** out) {
  *out = nullptr;
  std::string text;
  if (HRESULT h = source.readSection(section, text); failed(h))
    return h;
  const auto lines = linesOf(text);
  SRowSet* rows = nullptr;
  if (HRESULT h = allocate(sizeOfRowSet(static_cast<uint32_t>(lines.size())), &rows); failed(h))
    return E_OUTOFMEMORY;
  RowSetPtr owned(rows);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Raised before the line is parsed, so that on failure the owner also frees the row that is
    // only partly built.
    rows->cRows = static_cast<uint32_t>(i + 1);
    if (HRESULT h = parseListLine(lines[i], rows->aRow[i]); failed(h))
      return h;
  }
  // Names are checked before any service section is read. A key of one byte is an empty name, as
  // from the line "=text".
  for (uint32_t i = 0; i < rows->cRows; ++i) {
    const SBinary& key = rows->aRow[i].lpProps[0].Value.bin;
    if (key.cb <= 1)
      return MAPI_E_INVALID_OBJECT;
    // Compares each key with those of the earlier rows only, which covers every pair once.
    for (uint32_t k = 0; k < i; ++k)
      if (binaryEqual(key, rows->aRow[k].lpProps[0].Value.bin))
        return MAPI_E_COLLISION;
  }
  for (uint32_t i = 0; i < rows->cRows; ++i) {
    std::string body;
    // A service that is listed but has no section of its own fails the whole read, and the caller
    // gets no rows.
    if (HRESULT h = source.readSection(rows->aRow[i].lpProps[1].Value.lpszA, body); failed(h))
      return h;
    for (auto line : linesOf(body))
      if (HRESULT h = applyServiceLine(line, rows->aRow[i]); failed(h))
        return h;
  }
  *out = owned.release();
  return S_OK;
}

// Counts lines without parsing them, so it can succeed on a section that readServiceList rejects.
HRESULT countServices(SectionSource& source, const char* section, uint32_t* count) {
  *count = 0;
  std::string text;
  if (HRESULT h = source.readSection(section ? section : kServicesSection, text); failed(h))
    return h;
  *count = static_cast<uint32_t>(linesOf(text).size());
  return S_OK;
}

}  // namespace svab
