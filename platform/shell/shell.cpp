// Item-id lists, shell folders, special folders and shortcut files.
#include "plat/shell.h"

#include <algorithm>

#include "plat/bytes.h"
#include "plat/files.h"
#include "plat/machine.h"

namespace plat::shell {

namespace {

constexpr size_t kMaxName = 255;
constexpr size_t kMaxPath = 259;
constexpr uint8_t kShortcutMagic[4] = {'S', 'V', 'L', 'K'};
constexpr uint16_t kShortcutVersion = 1;
constexpr size_t kMaxShortcutText = 1023;

// Takes the letter and colon only; "C:\" is no drive name, since pathOf adds the backslash itself.
bool isDriveName(std::string_view n) {
  return n.size() == 2 && n[1] == ':' && ((n[0] >= 'A' && n[0] <= 'Z') || (n[0] >= 'a' && n[0] <= 'z'));
}

bool isPlainName(std::string_view n) {
  // The explicit length of 2 is needed: without it the set would end at its leading null and match
  // nothing.
  return !n.empty() && n.size() <= kMaxName && n.find_first_of(std::string_view("\0\\", 2)) == std::string_view::npos;
}

// "\\server\share": two leading backslashes, a server and a share of plain names.
bool isShareName(std::string_view n) {
  // Five characters is the shortest possible form, one letter each for server and share after the
  // three backslashes.
  if (n.size() < 5 || n.size() > kMaxName || n[0] != '\\' || n[1] != '\\')
    return false;
  const std::string_view rest = n.substr(2);
  const size_t cut = rest.find('\\');
  // The share part must be a plain name too, so a further backslash as in "\\srv\docs\a" is
  // refused.
  return cut != std::string_view::npos && isPlainName(rest.substr(0, cut)) && isPlainName(rest.substr(cut + 1));
}

// A drive or share can only begin a list. A plain name may stand anywhere, also first, because
// lists relative to a folder start with one.
bool validItem(const Item& item, size_t position) {
  switch (item.kind) {
    case ItemKind::kDrive:
      return position == 0 && isDriveName(item.name);
    case ItemKind::kShare:
      return position == 0 && isShareName(item.name);
    case ItemKind::kName:
      return isPlainName(item.name);
  }
  return false;
}

// A name that the list holds as it is: no wildcard, no "." or "..".
bool acceptableName(std::string_view n) {
  return isPlainName(n) && n != "." && n != ".." && n.find_first_of("*?/") == std::string_view::npos;
}

std::vector<std::string_view> splitBackslashes(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t from = 0;
  while (from <= s.size()) {
    const size_t cut = s.find('\\', from);
    const size_t end = cut == std::string_view::npos ? s.size() : cut;
    // Empty parts are dropped, so leading, doubled and trailing backslashes leave no trace:
    // "\a\\b\" gives "a" and "b". The parts are views into s and must not outlive it.
    if (end > from)
      parts.push_back(s.substr(from, end - from));
    if (cut == std::string_view::npos)
      break;
    from = cut + 1;
  }
  return parts;
}

Result<uint32_t> attributesOf(std::string_view windowsPath) {
  return files::attributes(Machine::current().pathFromWindows(windowsPath));
}

}  // namespace

// ---- item-id lists -------------------------------------------------------------------------

Result<ItemIdList> ItemIdList::fromBytes(std::span<const uint8_t> block) {
  ByteReader r(block);
  std::vector<Item> items;
  for (;;) {
    // The size counts its own two bytes, the kind byte and the name. "C:" is stored with size 5.
    // Bytes after the terminator are not looked at.
    const uint16_t size = r.le16();
    if (!r.ok())
      return fail(err::kInvalidData);  // no terminator within the block
    if (size == 0)
      break;
    // Below 4 there is no room for even one character of a name. The item limit is checked before
    // another item is read, so a long block cannot grow the list past it.
    if (size < 4 || items.size() == kMaxItems)
      return fail(err::kInvalidData);
    const uint8_t kind = r.u8();
    const auto name = r.take(size_t(size) - 3);
    // The kind is checked as a number before it is cast, so no ItemKind outside the enumeration
    // arises.
    if (!r.ok() || kind < uint8_t(ItemKind::kDrive) || kind > uint8_t(ItemKind::kName))
      return fail(err::kInvalidData);
    Item item{ItemKind(kind), std::string(name.begin(), name.end())};
    if (!validItem(item, items.size()))
      return fail(err::kInvalidData);
    items.push_back(std::move(item));
  }
  ItemIdList list;
  list.m_items = std::move(items);
  return list;
}

// Applies the same item rules as fromBytes, so both ways of building a list give the same
// guarantees to pathOf and bytes.
Result<ItemIdList> ItemIdList::fromItems(std::vector<Item> items) {
  if (items.size() > kMaxItems)
    return fail(err::kInvalidData);
  for (size_t i = 0; i < items.size(); ++i)
    if (!validItem(items[i], i))
      return fail(err::kInvalidData);
  ItemIdList list;
  list.m_items = std::move(items);
  return list;
}

std::vector<uint8_t> ItemIdList::bytes() const {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // The inverse of fromBytes. Valid names have at most 255 characters, so the size is at most 258
  // and fits its 16 bits. The desktop's empty list becomes just the terminator.
  for (const auto& item : m_items)
    w.le16(uint16_t(item.name.size() + 3)).u8(uint8_t(item.kind)).text(item.name);
  w.le16(0);
  return out;
}

ItemIdList ItemIdList::parent() const {
  ItemIdList p;
  // The parent of the desktop is the desktop. No new check is needed, as the beginning of a valid
  // list is itself valid.
  if (!m_items.empty())
    p.m_items.assign(m_items.begin(), m_items.end() - 1);
  return p;
}

ItemIdList ItemIdList::lastItem() const {
  ItemIdList l;
  if (!m_items.empty())
    l.m_items.push_back(m_items.back());
  return l;
}

Result<ItemIdList> ItemIdList::append(const ItemIdList& relative) const {
  std::vector<Item> all = m_items;
  all.insert(all.end(), relative.m_items.begin(), relative.m_items.end());
  // Checking again matters because positions shift: a list that starts with a drive is valid alone
  // but fails when appended to a location that already has items.
  return fromItems(std::move(all));
}

std::optional<std::string> pathOf(const ItemIdList& list) {
  const auto& items = list.items();
  // The desktop has no path, and a list that begins with a plain name is relative and has none
  // either.
  if (items.empty() || items[0].kind == ItemKind::kName)
    return std::nullopt;
  std::string path = items[0].name;
  if (items[0].kind == ItemKind::kDrive)
    path += '\\';
  for (size_t i = 1; i < items.size(); ++i) {
    // A drive already ends in a backslash and a share does not. This keeps "C:\" plus "a" at
    // "C:\a" and turns "\\srv\docs" plus "a" into "\\srv\docs\a".
    if (path.back() != '\\')
      path += '\\';
    path += items[i].name;
  }
  return path;
}

// ---- folders -------------------------------------------------------------------------------

Result<ItemIdList> ShellFolder::parseDisplayName(std::string_view name) const {
  std::vector<Item> items;
  // The desktop takes absolute paths only, whereas any other folder takes exactly one name; a name
  // with a backslash fails there.
  if (m_location.isDesktop()) {
    if (name.size() > kMaxPath)
      return fail(err::kInvalidName);
    std::vector<std::string_view> parts;
    if (name.size() >= 2 && name[0] == '\\' && name[1] == '\\') {
      parts = splitBackslashes(name.substr(2));
      if (parts.size() < 2)
        return fail(err::kInvalidName);
      // The first two parts form one share item and the rest become names: "\\srv\docs\a\b" gives
      // the share "\\srv\docs", then "a" and "b".
      items.push_back({ItemKind::kShare, "\\\\" + std::string(parts[0]) + "\\" + std::string(parts[1])});
      parts.erase(parts.begin(), parts.begin() + 2);
    } else if (name.size() >= 2 && isDriveName(name.substr(0, 2)) && (name.size() == 2 || name[2] == '\\')) {
      // The character after the colon must be a backslash, so a drive-relative name like "C:x" is
      // refused. "C:" and "C:\" both give the drive alone.
      items.push_back({ItemKind::kDrive, std::string(name.substr(0, 2))});
      parts = splitBackslashes(name.substr(2));
    } else {
      return fail(err::kInvalidName);
    }
    for (auto p : parts) {
      if (!acceptableName(p))
        return fail(err::kInvalidName);
      items.push_back({ItemKind::kName, std::string(p)});
    }
  } else {
    if (!acceptableName(name))
      return fail(err::kInvalidName);
    items.push_back({ItemKind::kName, std::string(name)});
  }
  auto relative = SV_TRY(ItemIdList::fromItems(std::move(items)));
  // The absolute list serves only to test that the object exists; the caller gets the list
  // relative to this folder.
  auto absolute = SV_TRY(m_location.append(relative));
  const auto path = pathOf(absolute);
  if (!path)
    return fail(err::kInvalidName);
  SV_TRY(attributesOf(*path));
  return relative;
}

Result<ShellFolder> ShellFolder::bindToObject(const ItemIdList& relative) const {
  // An empty list would name this folder itself, which is not a child to bind to.
  if (relative.isDesktop())
    return fail(err::kInvalidParameter);
  auto absolute = SV_TRY(m_location.append(relative));
  const auto path = pathOf(absolute);
  if (!path)
    return fail(err::kInvalidParameter);
  // Whatever the reason the attributes cannot be read, the caller sees "path not found"; an
  // existing file gives kDirectory instead.
  const auto attrs = attributesOf(*path);
  if (!attrs)
    return fail(err::kPathNotFound);
  if (!(*attrs & files::kAttributeDirectory))
    return fail(err::kDirectory);
  return ShellFolder(std::move(absolute));
}

// ---- special folders -----------------------------------------------------------------------

Result<std::string> specialFolderPath(int id) {
  switch (id) {
    case csidl::kPersonal:
      return std::string("C:\\My Documents");
    case csidl::kDesktopDirectory:
      return std::string("C:\\WINDOWS\\Desktop");
    case csidl::kAppData:
      return std::string("C:\\WINDOWS\\Application Data");
    case csidl::kWindows:
      return std::string("C:\\WINDOWS");
    case csidl::kSystem:
      return std::string("C:\\WINDOWS\\SYSTEM");
    case csidl::kProgramFiles:
      return std::string("C:\\Program Files");
    default:
      return fail(err::kInvalidParameter);
  }
}

Result<ItemIdList> specialFolderLocation(int id) {
  // The desktop is the root of the namespace, an empty list, and has no entry in
  // specialFolderPath.
  if (id == csidl::kDesktop)
    return ItemIdList();
  const std::string path = SV_TRY(specialFolderPath(id));
  // The folder is created first because parseDisplayName fails on a path that does not exist.
  SV_TRY(files::createDirectories(Machine::current().pathFromWindows(path)));
  return ShellFolder::desktop().parseDisplayName(path);
}

// ---- shortcuts -----------------------------------------------------------------------------

namespace {

// An embedded null is refused because getPath hands out C strings, which would end there.
bool fits(const std::string& s, size_t max) { return s.size() <= max && s.find('\0') == std::string::npos; }

// Only the target is required. The limits also keep each length within the 16 bits that
// writeShortcut stores.
bool validShortcut(const Shortcut& s) {
  return !s.target.empty() && fits(s.target, kMaxPath) && fits(s.arguments, kMaxShortcutText) &&
         fits(s.workingFolder, kMaxPath) && fits(s.description, kMaxShortcutText);
}

}  // namespace

Result<Shortcut> readShortcut(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxShortcutFile)
    return fail(err::kInvalidData);
  ByteReader r(bytes);
  const auto magic = r.take(4);
  if (!r.ok() || !std::equal(magic.begin(), magic.end(), kShortcutMagic))
    return fail(err::kInvalidData);
  if (r.le16() != kShortcutVersion)
    return fail(err::kInvalidData);
  Shortcut s;
  s.showCommand = r.le16();
  // Reads a 16-bit length and then that many bytes. The reader is not tested here but once after
  // all four texts, which relies on it remembering a failed read.
  const auto text = [&r] {
    const auto t = r.take(r.le16());
    return std::string(t.begin(), t.end());
  };
  // The texts carry no tags, so this order is the format and must match the loop in writeShortcut.
  s.target = text();
  s.arguments = text();
  s.workingFolder = text();
  s.description = text();
  // Bytes left over after the last text make the file invalid, just as missing ones do.
  if (!r.ok() || !r.atEnd() || !validShortcut(s))
    return fail(err::kInvalidData);
  return s;
}

Result<std::vector<uint8_t>> writeShortcut(const Shortcut& s) {
  if (!validShortcut(s))
    return fail(err::kInvalidParameter);
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // The fixed part takes 8 bytes and each text 2 more than its length. A shortcut with only the
  // target "C:\a" comes to 8 + 6 + 3 * 2 = 20 bytes.
  w.bytes(kShortcutMagic).le16(kShortcutVersion).le16(s.showCommand);
  for (const std::string* t : {&s.target, &s.arguments, &s.workingFolder, &s.description})
    w.le16(uint16_t(t->size())).text(*t);
  return out;
}

HRESULT ShellLink::load(std::string_view windowsPath) {
  const auto path = Machine::current().pathFromWindows(windowsPath);
  auto f = files::open(path, files::Access::Read, files::Share::Read, files::Disposition::OpenExisting);
  if (!f)
    return hresultFromWin32(f.error());
  const auto size = f->size();
  if (!size)
    return hresultFromWin32(size.error());
  // Checked before the buffer is allocated, so the size of the file cannot force a large
  // allocation.
  if (*size > kMaxShortcutFile)
    return hresultFromWin32(err::kInvalidData);
  std::vector<uint8_t> bytes(static_cast<size_t>(*size));
  const auto got = f->read(bytes);
  if (!got)
    return hresultFromWin32(got.error());
  // A file that delivers fewer bytes than its reported size is refused rather than parsed with a
  // zero-filled end.
  if (*got != bytes.size())
    return hresultFromWin32(err::kInvalidData);
  auto s = readShortcut(bytes);
  if (!s)
    return hresultFromWin32(s.error());
  // Reached only when everything has succeeded, so a failed load leaves the earlier shortcut and
  // m_loaded untouched.
  m_shortcut = std::move(*s);
  m_loaded = true;
  return S_OK;
}

HRESULT ShellLink::save(std::string_view windowsPath) const {
  // The bytes are made before the file is opened: CreateAlways empties an existing file, and an
  // invalid shortcut must not cost the old contents.
  auto bytes = writeShortcut(m_shortcut);
  if (!bytes)
    return hresultFromWin32(bytes.error());
  auto f = files::open(Machine::current().pathFromWindows(windowsPath), files::Access::Write, files::Share::None,
                       files::Disposition::CreateAlways);
  if (!f)
    return hresultFromWin32(f.error());
  if (auto w = f->writeAll(*bytes); !w)
    return hresultFromWin32(w.error());
  return S_OK;
}

HRESULT ShellLink::resolve(HWND, uint32_t) {
  if (!m_loaded)
    return E_FAIL;
  // Only tests whether the stored target exists. It does not search for a moved target or change
  // the shortcut, and the window and flags are unused.
  const auto attrs = attributesOf(m_shortcut.target);
  return attrs ? S_OK : hresultFromWin32(err::kFileNotFound);
}

HRESULT ShellLink::getPath(char* out, int size) const {
  if (!out || size <= 0)
    return hresultFromWin32(err::kInvalidParameter);
  // Emptied before the loaded check, so a caller that ignores E_FAIL still finds a terminated
  // string.
  out[0] = '\0';
  if (!m_loaded)
    return E_FAIL;
  // A long target is cut and the call still succeeds: size 4 and "C:\a.txt" give "C:\" and the
  // terminator.
  const size_t n = std::min(m_shortcut.target.size(), size_t(size) - 1);
  std::copy_n(m_shortcut.target.data(), n, out);
  out[n] = '\0';
  return S_OK;
}

}  // namespace plat::shell
