// The namespace's item identifier lists: the persistent element layout that Explorer keeps and
// hands back (possibly to another process), CPidlManager that builds and reads the lists, and the
// check that a list from outside must pass before any field of it is read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "svhub4_model.h"

namespace svhub4 {

// Element layout, offsets from the start of an element; little-endian numbers. An element is
// kFixedSize + the bytes of its text (with the terminating zero) long and zero-filled to that
// length; a list is its elements, a 16-bit zero and one further zero byte.
namespace pidl {
inline constexpr size_t kLength = 0;           // u16 element length
inline constexpr size_t kItemClass = 2;        // u32, ItemClass
inline constexpr size_t kReserved = 6;         // u32, 0
inline constexpr size_t kRequiredAction = 10;  // u32, fax jobs: the job's required action
inline constexpr size_t kText = 14;            // 260 bytes, zero-terminated display text
inline constexpr size_t kTextSize = 260;
inline constexpr size_t kRecord = 274;            // the object record (SystemFolderRow), 540 bytes
inline constexpr size_t kRecordName = 278;        // 260 bytes
inline constexpr size_t kRecordSecondName = 538;  // 260 bytes, a fax job's cover-page name
inline constexpr size_t kRecordItemKind = 798;
inline constexpr size_t kRecordObjectType = 802;  // 16-bit type, upper half zero
inline constexpr size_t kRecordDatabaseId = 806;
inline constexpr size_t kRecordFlags = 810;  // kAnnounceFlag
inline constexpr size_t kState = 814;
inline constexpr size_t kPartyName = 818;    // 128 bytes
inline constexpr size_t kPartyNumber = 946;  // 128 bytes
inline constexpr size_t kPartySize = 128;
inline constexpr size_t kPages = 1074;
inline constexpr size_t kDuration = 1078;
inline constexpr size_t kSizeHigh = 1082;
inline constexpr size_t kSizeLow = 1086;
inline constexpr size_t kFileAttributes = 1090;
inline constexpr size_t kCreated = 1094;        // SYSTEMTIME, 16 bytes
inline constexpr size_t kEventTime = 1110;      // SYSTEMTIME, 16 bytes
inline constexpr size_t kDocumentFlags = 1126;  // bit 0: read
inline constexpr size_t kJobViewFlag = 1130;
inline constexpr size_t kJobAttempts = 1134;
inline constexpr size_t kZeroTail = 1138;  // zero from here to the end of the element
inline constexpr size_t kFixedSize = 1143;
inline constexpr size_t kMaxElement = kFixedSize + kTextSize;
inline constexpr size_t kListTail = 3;  // the terminator and the extra zero byte
}  // namespace pidl

enum ItemClass : uint32_t {
  kClassFolder = 16,  // the root and the system folders
  kClassUserFolder = 32,
  kClassOther = 64,  // recognised, made by no maker
  kClassFile = 128,  // documents and fax jobs
};

// A whole list, owned: its elements, terminator and extra zero byte.
using ItemIdList = std::vector<uint8_t>;

// What a maker gives: a list, nothing because the object is not shown (0), or a failure (-1).
struct MadeItem {
  int status = -1;  // 1 made, 0 not shown, -1 failed
  ItemIdList list;
};

// How a list from outside (the shell, the clipboard, another process) measured up.
enum class ItemIdCheck {
  Ok,
  Truncated,  // an element or the terminator runs past the bytes given
  BadLength,  // an element of our classes whose length is not 1143 + its text
  BadText,    // a text or name without its terminator inside its field
  BadRecord,  // reserved fields, object type or tail not as made
};

// Checks every element of the list in `bytes`, field by field: foreign elements only by their
// length, ours (classes 16, 32, 64, 128) in full. `size` (optional) receives the list's size.
ItemIdCheck CheckItemIdList(std::span<const uint8_t> bytes, size_t* size = nullptr);

// The fields of an element of ours, read out (for the views and for the tests).
struct ItemFields {
  uint32_t itemClass = 0;
  uint32_t requiredAction = 0;
  std::string text;
  SystemFolderRow record;
  uint32_t state = 0;
  std::string partyName, partyNumber;
  uint32_t pages = 0, duration = 0, sizeHigh = 0, sizeLow = 0, fileAttributes = 0;
  std::array<uint8_t, 16> created{}, eventTime{};
  uint32_t documentFlags = 0, jobViewFlag = 0, jobAttempts = 0;
};

// The model string that names a fax job's state after `attempts` tries.
int JobStateString(uint32_t state, uint32_t attempts);

// Builds, copies, joins and reads lists. The lists it is given must have passed CheckItemIdList
// (or be its own); null or empty spans give null, 0 or false.
class CPidlManager {
 public:
  static ItemIdList Create(uint32_t itemClass, const char* text, size_t textSize);
  static ItemIdList CreateSystemFolder(const std::string& text);
  static ItemIdList CreateFile(const std::string& text);

  // The element after `element`, or an empty span at the terminator or for a short list.
  static std::span<const uint8_t> GetNextItem(std::span<const uint8_t> element);
  static size_t GetSize(std::span<const uint8_t> list);
  static int GetData(uint32_t itemClass, std::span<const uint8_t> list, char* out, int size, int which);
  static int GetItemText(std::span<const uint8_t> list, char* out, int size, int which);
  static int GetFileText(std::span<const uint8_t> list, char* out, int size, int which);
  static std::span<const uint8_t> GetLastItem(std::span<const uint8_t> list);
  static ItemIdList Copy(std::span<const uint8_t> list);
  static ItemIdList Concatenate(std::span<const uint8_t> a, std::span<const uint8_t> b);
  static bool IsSystemFolder(std::span<const uint8_t> list);
  static bool IsUserFolder(std::span<const uint8_t> list);
  static bool IsFile(std::span<const uint8_t> list);
  static uint32_t GetDataType(std::span<const uint8_t> list);
  static int GetPidlPath(std::span<const uint8_t> list, char* out, int size, int which);
  static int GetRelativeName(std::span<const uint8_t> list, char* out, int size);
  // The first element's fields; nullopt for a foreign or short element.
  static std::optional<ItemFields> Read(std::span<const uint8_t> list);

  // Makers over the database (open through InitSVDB by the caller).
  static MadeItem MakeFolderItem(uint32_t databaseId, const char* text, int nameRule);
  static MadeItem MakeDocumentItem(uint32_t databaseId, uint32_t folderKind, const char* text);
  static MadeItem MakeJobItem(uint32_t databaseId);
};

}  // namespace svhub4
