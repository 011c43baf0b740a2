// Item identifier lists: the element layout written and read field by field, the check of lists
// from outside, and the makers that fill elements from database records.
#include "item_ids.h"

#include "helpers.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "new_faxes.h"
#include "plat/bytes.h"
#include "plat/ui.h"
#include "svdb_record.h"

namespace svhub4 {
namespace {

namespace L = pidl;

// Elements of other classes are foreign: list walks step over them, and their content is not
// interpreted.
bool ours(uint32_t itemClass) {
  return itemClass == kClassFolder || itemClass == kClassUserFolder || itemClass == kClassOther ||
         itemClass == kClassFile;
}

// The length counts its own two bytes, since the next element starts that far on. Zero marks the
// terminator, and fewer than two remaining bytes also give 0, so walks stop in both cases.
uint16_t elementLength(std::span<const uint8_t> e) { return e.size() >= 2 ? plat::loadLe16(e.data()) : 0; }

// The class of the first element, 0 when it is too short to carry one (a foreign element).
uint32_t elementClass(std::span<const uint8_t> e) {
  const uint16_t length = elementLength(e);
  // Callers load fields at fixed offsets once they have a nonzero class, so the whole fixed part
  // must be present first.
  if (length < L::kFixedSize || e.size() < length)
    return 0;
  const uint32_t c = plat::loadLe32(e.data() + L::kItemClass);
  return ours(c) ? c : 0;
}

// The text of a zero-terminated field, or nullopt when its terminator is missing.
std::optional<std::string> fieldText(std::span<const uint8_t> e, size_t offset, size_t size) {
  const auto* p = reinterpret_cast<const char*>(e.data() + offset);
  const size_t n = strnlen(p, size);
  if (n == size)
    return std::nullopt;
  return std::string(p, n);
}

bool allZero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The length is tested first because the later checks read at fixed offsets. The smallest element
// has one text byte, the terminator of an empty text.
ItemIdCheck checkElement(std::span<const uint8_t> e) {
  const uint16_t length = elementLength(e);
  if (length < L::kFixedSize + 1 || length > L::kMaxElement)
    return ItemIdCheck::BadLength;
  // textBytes is the part of the text field that the length accounts for. The terminator must lie
  // inside it, and the rest of the field must be zero.
  const size_t textBytes = length - L::kFixedSize;
  if (!fieldText(e, L::kText, textBytes) || !allZero(e.subspan(L::kText + textBytes, L::kTextSize - textBytes)))
    return ItemIdCheck::BadText;
  if (!fieldText(e, L::kRecordName, svdb::kNameFieldSize) ||
      !fieldText(e, L::kRecordSecondName, svdb::kNameFieldSize) || !fieldText(e, L::kPartyName, L::kPartySize) ||
      !fieldText(e, L::kPartyNumber, L::kPartySize))
    return ItemIdCheck::BadText;
  // Create zero-fills these places and the makers never write to them, so a nonzero value means
  // the element was not built here. The object type is checked at + 2 because only its low 16 bits
  // are used.
  if (plat::loadLe32(e.data() + L::kReserved) != 0 || plat::loadLe32(e.data() + L::kRecord) != 0 ||
      plat::loadLe16(e.data() + L::kRecordObjectType + 2) != 0 ||
      !allZero(e.subspan(L::kZeroTail, length - L::kZeroTail)))
    return ItemIdCheck::BadRecord;
  return ItemIdCheck::Ok;
}

// Writes no terminator: it relies on the zeros from Create and keeps the last byte free. A field
// of 128 bytes takes at most 127 characters, and longer text is cut.
void putText(std::span<uint8_t> e, size_t offset, size_t size, std::string_view text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(e.data() + offset, text.data(), n);
}

// The text cut to what an item's text field holds with its terminating zero.
void fitTextField(std::string& text) {
  if (text.size() >= L::kTextSize)
    text.resize(L::kTextSize - 1);
}

void putRecord(std::span<uint8_t> e, const SystemFolderRow& row) {
  putText(e, L::kRecordName, svdb::kNameFieldSize, row.name);
  putText(e, L::kRecordSecondName, svdb::kNameFieldSize, row.secondName);
  plat::storeLe32(e, L::kRecordItemKind, row.itemKind);
  // The mask keeps the upper two bytes zero, as checkElement demands; otherwise Read would reject
  // the element.
  plat::storeLe32(e, L::kRecordObjectType, row.objectType & 0xFFFFu);
  plat::storeLe32(e, L::kRecordDatabaseId, row.databaseId);
  plat::storeLe32(e, L::kRecordFlags, row.flags);
}

void putTime(std::span<uint8_t> e, size_t offset, const uint8_t* time) { std::memcpy(e.data() + offset, time, 16); }

// A bounded name from a database record field.
std::string recordText(const std::vector<uint8_t>& r, size_t offset, size_t size) {
  const auto* p = reinterpret_cast<const char*>(r.data() + offset);
  return std::string(p, strnlen(p, size));
}

// Reads an object record; the buffer always has room for the largest record, whatever type
// the id turns out to have.
std::optional<std::vector<uint8_t>> readRecord(uint32_t id) {
  const SvDbApi& db = dbApi();
  std::vector<uint8_t> r(svdb::kMaxObjectRecordSize, 0);
  // A missing library entry and a failed read look the same to the makers, which report both as
  // status -1.
  if (!db.SVDBReadAttribute || db.SVDBReadAttribute(id, r.data()) != 0)
    return std::nullopt;
  return r;
}

MadeItem allocationFailed() {
  (void)plat::MessageBox(0, "Not enough memory is available to complete this operation.", "Error",
                         plat::mb::kOk | plat::mb::kIconHand);
  return MadeItem{.status = -1, .list = {}};
}

// The name (attribute 1001) of a document, empty when it cannot be read.
std::string documentName(uint32_t id) {
  const SvDbApi& db = dbApi();
  if (!db.SVDBOpenObject || !db.SVDBCloseObject || !db.SVDBReadAttrString)
    return {};
  uint32_t handle = 0;
  if (db.SVDBOpenObject(id, &handle, 1, 14) != 0)
    return {};
  // One byte more than the size passed to the read, so the name stays terminated even when it
  // fills the whole field.
  char name[svdb::kNameFieldSize + 1] = {};
  const bool read = db.SVDBReadAttrString(handle, 1001, 0, svdb::kNameFieldSize, name) == 0;
  (void)db.SVDBCloseObject(handle);  // a read-only handle has nothing to lose
  return read ? std::string(name, strnlen(name, svdb::kNameFieldSize)) : std::string();
}

constexpr uint16_t kTypeDocument = 513, kTypeFaxJob = 514;

}  // namespace

// Checks a list before other code relies on it. Foreign elements only need a length that fits; our
// own get the full element check. The size is set only on Ok and includes the two-byte terminator:
// one element of 4 bytes gives 6.
ItemIdCheck CheckItemIdList(std::span<const uint8_t> bytes, size_t* size) {
  size_t at = 0;
  for (;;) {
    // The subtraction cannot wrap, because the position only advances by lengths that were found
    // to fit.
    if (bytes.size() - at < 2)
      return ItemIdCheck::Truncated;
    const std::span<const uint8_t> e = bytes.subspan(at);
    const uint16_t length = elementLength(e);
    if (length == 0)
      break;
    if (length < 2 || length > e.size())
      return ItemIdCheck::Truncated;
    // Only the class field has to fit here. An element of our class that is too short is therefore
    // rejected by checkElement as BadLength, where elementClass would just call it foreign.
    if (length >= L::kItemClass + 4 && ours(plat::loadLe32(e.data() + L::kItemClass))) {
      const ItemIdCheck c = checkElement(e.first(length));
      if (c != ItemIdCheck::Ok)
        return c;
    }
    at += length;
  }
  if (size)
    *size = at + 2;
  return ItemIdCheck::Ok;
}

// textSize counts the terminator and is held between 1 and kTextSize. A five-letter name passed
// with size 6 gives an element of kFixedSize + 6 bytes, and the list is kListTail longer.
ItemIdList CPidlManager::Create(uint32_t itemClass, const char* text, size_t textSize) {
  textSize = std::min(textSize, L::kTextSize);
  if (textSize == 0)
    textSize = 1;
  const size_t length = L::kFixedSize + textSize;
  // The zero fill supplies the list's terminator, the ends of the text fields and the zeros that
  // checkElement expects.
  ItemIdList list(length + L::kListTail, 0);
  plat::storeLe16(list, L::kLength, static_cast<uint16_t>(length));
  plat::storeLe32(list, L::kItemClass, itemClass);
  if (text && itemClass != kClassOther) {
    // At most textSize - 1 characters are copied, so the last text byte stays zero.
    const size_t n = strnlen(text, textSize - 1);
    std::memcpy(list.data() + L::kText, text, n);
  }
  return list;
}

ItemIdList CPidlManager::CreateSystemFolder(const std::string& text) {
  return Create(kClassFolder, text.c_str(), text.size() + 1);
}

ItemIdList CPidlManager::CreateFile(const std::string& text) {
  return Create(kClassFile, text.c_str(), text.size() + 1);
}

// Returns the rest of the list, not just one element. At the terminator or a length that does not
// fit it returns an empty span, whose length reads as 0 and so ends a walk.
std::span<const uint8_t> CPidlManager::GetNextItem(std::span<const uint8_t> element) {
  const uint16_t length = elementLength(element);
  if (length == 0 || length > element.size())
    return {};
  return element.subspan(length);
}

// Returns 0 for an empty or invalid list. A 4-byte element gives 4 + 2 + 1 = 7. A list from
// outside may lack the extra byte, so the result can be one more than the span holds; Copy and
// Concatenate limit their reads for that reason.
size_t CPidlManager::GetSize(std::span<const uint8_t> list) {
  size_t size = 0;
  if (list.empty() || CheckItemIdList(list, &size) != ItemIdCheck::Ok)
    return 0;
  return size + 1;  // the extra zero byte our lists carry
}

// Returns the full text length even when the output was cut, so a result of size or more tells the
// caller that the buffer was too small. A foreign element or another class gives 0 and an empty
// string. With no output buffer it is the shown text that is measured, whatever which says.
int CPidlManager::GetData(uint32_t itemClass, std::span<const uint8_t> list, char* out, int size, int which) {
  if (out && size > 0)
    out[0] = 0;
  const uint32_t c = elementClass(list);
  if (c == 0 || c != itemClass)
    return 0;
  const size_t length = elementLength(list);
  const std::string text = (which == 0 || !out) ? fieldText(list, L::kText, length - L::kFixedSize).value_or("")
                                                : fieldText(list, L::kRecordName, svdb::kNameFieldSize).value_or("");
  if (out && size > 0) {
    // With a size of 5, the text Reports is stored as Repo and 7 is returned.
    const size_t n = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, text.data(), n);
    out[n] = 0;
  }
  return static_cast<int>(text.size());
}

// Passing the element's own class makes the class test succeed for each of our elements; a foreign
// one has class 0 and yields 0.
int CPidlManager::GetItemText(std::span<const uint8_t> list, char* out, int size, int which) {
  return GetData(elementClass(list), list, out, size, which);
}

int CPidlManager::GetFileText(std::span<const uint8_t> list, char* out, int size, int which) {
  return GetData(kClassFile, list, out, size, which);
}

// The result is a view into the caller's list without the terminator, valid only as long as that
// list. It is empty when there is no element.
std::span<const uint8_t> CPidlManager::GetLastItem(std::span<const uint8_t> list) {
  std::span<const uint8_t> last;
  for (std::span<const uint8_t> e = list; elementLength(e) != 0 && elementLength(e) <= e.size(); e = GetNextItem(e))
    last = e.first(elementLength(e));
  return last;
}

ItemIdList CPidlManager::Copy(std::span<const uint8_t> list) {
  const size_t size = GetSize(list);
  if (size == 0)
    return {};
  ItemIdList copy(size, 0);
  // The limit keeps the read inside a source without the extra zero byte; the copy has it from its
  // zero fill.
  std::memcpy(copy.data(), list.data(), std::min(size, list.size()));
  return copy;
}

// An invalid list is treated like an empty one, so the other is returned alone, and two invalid
// lists give an empty result. A 4-byte element joined with a 6-byte one takes 4 + 9 = 13 bytes,
// the 9 being the second list with its tail.
ItemIdList CPidlManager::Concatenate(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t sa = GetSize(a), sb = GetSize(b);
  if (sa == 0)
    return Copy(b);
  if (sb == 0)
    return Copy(a);
  // A's elements without its terminator, then B whole.
  ItemIdList joined(sa - L::kListTail + sb, 0);
  std::memcpy(joined.data(), a.data(), sa - L::kListTail);
  std::memcpy(joined.data() + sa - L::kListTail, b.data(), std::min(sb, b.size()));
  return joined;
}

// This test and the three below look at the first element only. For a longer list, pass the result
// of GetLastItem to ask about the innermost item.
bool CPidlManager::IsSystemFolder(std::span<const uint8_t> list) { return elementClass(list) == kClassFolder; }
bool CPidlManager::IsUserFolder(std::span<const uint8_t> list) { return elementClass(list) == kClassUserFolder; }
bool CPidlManager::IsFile(std::span<const uint8_t> list) { return elementClass(list) == kClassFile; }
uint32_t CPidlManager::GetDataType(std::span<const uint8_t> list) { return elementClass(list); }

// Whatever is not a folder is treated as a file, so a first element of kClassOther gives 0 and an
// empty string.
int CPidlManager::GetPidlPath(std::span<const uint8_t> list, char* out, int size, int which) {
  const uint32_t c = elementClass(list);
  if (c == kClassFolder || c == kClassUserFolder)
    return GetData(c, list, out, size, which);
  return GetFileText(list, out, size, which);
}

// Joins the shown texts of our elements with backslashes and skips foreign ones: May inside
// Received gives Received\May. As in GetData, the full length is returned even when the output was
// cut.
int CPidlManager::GetRelativeName(std::span<const uint8_t> list, char* out, int size) {
  std::string path;
  for (std::span<const uint8_t> e = list; elementLength(e) != 0 && elementLength(e) <= e.size(); e = GetNextItem(e)) {
    if (elementClass(e) == 0)
      continue;
    // No separator is added at the start or after a text that already ends in a backslash.
    if (!path.empty() && path.back() != '\\')
      path += '\\';
    path += fieldText(e, L::kText, elementLength(e) - L::kFixedSize).value_or("");
  }
  if (out && size > 0) {
    out[0] = 0;
    const size_t n = std::min(path.size(), static_cast<size_t>(size) - 1);
    std::memcpy(out, path.data(), n);
    out[n] = 0;
  }
  return static_cast<int>(path.size());
}

int JobStateString(uint32_t state, uint32_t attempts) {
  if (state == 6 && attempts != 0)
    return 561;  // failed, tried again
  constexpr std::pair<uint32_t, int> kStates[] = {{1, 560}, {2, 551}, {4, 552}, {6, 554}, {3, 555}, {5, 556}, {0, 557}};
  for (const auto& [s, string] : kStates)
    if (s == state)
      return string;
  return 553;
}

std::optional<ItemFields> CPidlManager::Read(std::span<const uint8_t> list) {
  const uint32_t c = elementClass(list);
  // The class test must come first: a nonzero class proves that the span holds the whole length
  // that first() takes. After checkElement the text fields are known to be terminated, so the
  // empty fallbacks below do not come into play.
  if (c == 0 || checkElement(list.first(elementLength(list))) != ItemIdCheck::Ok)
    return std::nullopt;
  auto u32 = [&list](size_t off) { return plat::loadLe32(list.data() + off); };
  ItemFields f;
  f.itemClass = c;
  f.requiredAction = u32(L::kRequiredAction);
  f.text = fieldText(list, L::kText, elementLength(list) - L::kFixedSize).value_or("");
  f.record.name = fieldText(list, L::kRecordName, svdb::kNameFieldSize).value_or("");
  f.record.secondName = fieldText(list, L::kRecordSecondName, svdb::kNameFieldSize).value_or("");
  f.record.itemKind = u32(L::kRecordItemKind);
  f.record.objectType = u32(L::kRecordObjectType);
  f.record.databaseId = u32(L::kRecordDatabaseId);
  f.record.flags = u32(L::kRecordFlags);
  f.state = u32(L::kState);
  f.partyName = fieldText(list, L::kPartyName, L::kPartySize).value_or("");
  f.partyNumber = fieldText(list, L::kPartyNumber, L::kPartySize).value_or("");
  f.pages = u32(L::kPages);
  f.duration = u32(L::kDuration);
  f.sizeHigh = u32(L::kSizeHigh);
  f.sizeLow = u32(L::kSizeLow);
  f.fileAttributes = u32(L::kFileAttributes);
  std::memcpy(f.created.data(), list.data() + L::kCreated, 16);
  std::memcpy(f.eventTime.data(), list.data() + L::kEventTime, 16);
  f.documentFlags = u32(L::kDocumentFlags);
  f.jobViewFlag = u32(L::kJobViewFlag);
  f.jobAttempts = u32(L::kJobAttempts);
  return f;
}

MadeItem CPidlManager::MakeFolderItem(uint32_t databaseId, const char* text, int nameRule) {
  const std::optional<std::vector<uint8_t>> r = readRecord(databaseId);
  if (!r)
    return {.status = -1, .list = {}};
  if (IsWellKnownKindHidden(plat::loadLe16(r->data() + 24)))
    return {.status = 0, .list = {}};
  const SystemFolderRow* found = FindSystemFolderRowById(databaseId);
  if (!found || (found->itemKind & 0x40) != 0)
    return {.status = 0, .list = {}};
  SystemFolderRow row = *found;
  const std::string dbName = recordText(*r, 26, svdb::kFolderRecordSize - 26);
  std::string shown = text ? std::string(text) : dbName;
  row.name = (text && nameRule == 0) ? std::string(text) : dbName;
  if (row.itemKind == 26) {
    char name[L::kTextSize];
    (void)CreateRecvFaxFolderName(UpdateNewFaxCount(), name, sizeof name);  // too long: the bare name
    shown = name;
  }
  fitTextField(shown);
  ItemIdList list = CreateSystemFolder(shown);
  if (list.empty())
    return allocationFailed();
  putRecord(list, row);
  plat::storeLe32(list, L::kFileAttributes, 0x15);
  putTime(list, L::kCreated, r->data() + 8);
  return {.status = 1, .list = std::move(list)};
}

MadeItem CPidlManager::MakeDocumentItem(uint32_t databaseId, uint32_t folderKind, const char* text) {
  const std::optional<std::vector<uint8_t>> r = readRecord(databaseId);
  if (!r || plat::loadLe16(r->data() + 24) != kTypeDocument)
    return {.status = -1, .list = {}};
  std::string shown = text ? std::string(text) : recordText(*r, 26, 128);
  fitTextField(shown);
  const uint32_t kind = GetItemKindOfDocument(plat::loadLe16(r->data() + 1218));
  ItemIdList list = CreateFile(shown);
  if (list.empty())
    return allocationFailed();
  SystemFolderRow row;
  row.name = shown;
  row.itemKind = kind;
  row.objectType = kTypeDocument;
  row.databaseId = databaseId;
  putRecord(list, row);
  auto from = [&r](size_t off) { return plat::loadLe32(r->data() + off); };
  plat::storeLe32(list, L::kState, from(414));
  putText(list, L::kPartyName, L::kPartySize, recordText(*r, 418, 128));
  putText(list, L::kPartyNumber, L::kPartySize, recordText(*r, 546, 128));
  plat::storeLe32(list, L::kPages, from(674));
  plat::storeLe32(list, L::kDuration, from(698));
  plat::storeLe32(list, L::kSizeLow, from(678));
  plat::storeLe32(list, L::kFileAttributes, 0x80);
  plat::storeLe32(list, L::kDocumentFlags, from(1220));
  putTime(list, L::kCreated, r->data() + 8);
  const bool transmitted = folderKind == 26 || folderKind == 27 || kind == 131;
  putTime(list, L::kEventTime, r->data() + (transmitted ? 682 : 8));
  return {.status = 1, .list = std::move(list)};
}

MadeItem CPidlManager::MakeJobItem(uint32_t databaseId) {
  const std::optional<std::vector<uint8_t>> r = readRecord(databaseId);
  if (!r || plat::loadLe16(r->data() + 24) != kTypeFaxJob)
    return {.status = -1, .list = {}};
  auto from = [&r](size_t off) { return plat::loadLe32(r->data() + off); };
  SystemFolderRow row;
  row.itemKind = 130;
  row.objectType = kTypeFaxJob;
  row.databaseId = databaseId;
  std::string shown;
  if (from(232) != 0)
    shown = documentName(from(232));
  row.name = shown;
  if (from(228) != 0)
    row.secondName = documentName(from(228));
  fitTextField(shown);
  ItemIdList list = CreateFile(shown);
  if (list.empty())
    return allocationFailed();
  putRecord(list, row);
  const uint16_t state = plat::loadLe16(r->data() + 154);
  plat::storeLe32(list, L::kState, state);
  putText(list, L::kPartyName, L::kPartySize, recordText(*r, 26, 128));
  putText(list, L::kPartyNumber, L::kPartySize, recordText(*r, 236, 128));
  plat::storeLe32(list, L::kPages, from(202));
  plat::storeLe32(list, L::kSizeLow, from(214));
  plat::storeLe32(list, L::kRequiredAction, from(190));
  plat::storeLe32(list, L::kJobViewFlag, from(222));
  plat::storeLe32(list, L::kJobAttempts, from(158));
  putTime(list, L::kCreated, r->data() + 8);
  const size_t event = (state >= 1 && state <= 3) ? 778 : state == 6 ? 162 : 8;
  putTime(list, L::kEventTime, r->data() + event);
  return {.status = 1, .list = std::move(list)};
}

}  // namespace svhub4
