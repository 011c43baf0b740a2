// Text, size and message helpers of the desktop manager.
#include "helpers.h"

#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "item_ids.h"
#include "model_internal.h"
#include "plat/bytes.h"
#include "plat/com.h"
#include "plat/text.h"
#include "plat/ui_model.h"
#include "plat/win32.h"

namespace svhub4 {

namespace {

// Turns the model's numbers, ids, dates and names into text, converts and edits texts in caller
// buffers, and shows message boxes. Most formatters build a std::string and hand it to
// detail::copyOut, which applies the buffer rule in one place; the conversions and the date text
// follow the same rule by themselves, while CopyText truncates instead. Captions, messages and
// type names pass through LoadModelString, and the message boxes end in showBox. The tables here
// are constant and the functions keep no state between calls.
constexpr char kComponent[] = "svhub4";

struct StringEntry {
  int id;
  const char* text;
};
constexpr StringEntry kModelStrings[] = {
    {229, "This item can't be deleted because it is protected."},
    {239, "Fail to load dll : %s"},
    {400, "Warning"},
    {401, "Question"},
    {402, "Error"},
    {404, "Fail to Delete : %s"},
    {500, "Sorvana Item"},
    {501, "Sorvana System Folder"},
    {502, "Sorvana System Folder"},
    {503, "Sorvana System Folder"},
    {504, "Sorvana System Folder"},
    {505, "Sorvana System Folder"},
    {506, "Sorvana User Folder"},
    {507, "Sorvana Hidden System Folder"},
    {508, "Sorvana Hidden System Folder"},
    {509, "Sorvana Hidden System Folder"},
    {510, "Sorvana Hidden System Folder"},
    {511, "Sorvana User File"},
    {512, "Sorvana User Document"},
    {513, "Sorvana Fax Job"},
    {514, "Sorvana Received Fax"},
    {515, "Sorvana Sent Fax"},
    {516, "Sorvana Scanned Image"},
    {517, "Sorvana System Folder"},
    {558, "Quick Fax"},
};

// Item kind -> the string of its type name.
constexpr std::array<std::pair<uint32_t, int>, 18> kTypeNames{{
    {0, 500},
    {16, 501},
    {17, 517},
    {25, 502},
    {26, 503},
    {27, 504},
    {18, 505},
    {32, 506},
    {64, 507},
    {65, 508},
    {66, 509},
    {67, 510},
    {128, 511},
    {129, 512},
    {130, 513},
    {131, 514},
    {132, 515},
    {133, 516},
}};

// The index is the power of 1024 that FormatSize divided by, so the order matters. Each unit
// carries its own leading blank.
constexpr const char* kSizeUnits[] = {" byte(s)", " KB", " MB", " GB", " TB", " PB", " EB", " ZB", " YB"};
constexpr std::string_view kForbiddenInNames = "\\/:*?\"<>|";

// {7D2E9C51-4A38-43F1-B6D7-2E5F81C3A940}
constexpr plat::com::GUID kNamespaceClsid = {
    0x7D2E9C51, 0x4A38, 0x43F1, {0xB6, 0xD7, 0x2E, 0x5F, 0x81, 0xC3, 0xA9, 0x40}};

// For -1234567 the loop collects ",567", then ",234,567", leaving 1, and the result is
// "-1,234,567".
std::string thousands(int64_t value) {
  // Groups of three digits from the right: the leading group as "%d", every other one as
  // ",%0.3d" (so a negative value keeps its sign on the leading group only).
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude does not fit
  // in the signed type.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string groups;
  while (magnitude >= 1000) {
    char group[8];
    // The zero padding keeps inner groups three digits wide: 1000005 gives "1,000,005".
    std::snprintf(group, sizeof group, ",%03u", static_cast<unsigned>(magnitude % 1000));
    groups.insert(0, group);
    magnitude /= 1000;
  }
  std::string text = negative ? "-" : "";
  text += std::to_string(magnitude);
  return text + groups;
}

int showBox(plat::HWND owner, const std::string& text, const std::string& caption, uint32_t style) {
  return plat::MessageBox(owner, text.c_str(), caption.c_str(), style);
}

// The limit counts bytes without the terminator.
std::string cut(std::string text, size_t limit) {
  if (text.size() > limit)
    text.resize(limit);
  return text;
}

}  // namespace

int detail::copyOut(std::string_view text, char* out, int size) {
  if (out && size > 0)
    out[0] = '\0';
  const int length = static_cast<int>(text.size());
  // The comparison is strict because the terminator needs a byte too: "abc" with size 3 leaves the
  // buffer empty and returns 3, with size 4 it is copied. A size of 0 or less fails here as well.
  if (out && length < size) {
    std::memcpy(out, text.data(), text.size());
    out[length] = '\0';
  }
  return length;
}

// A registered string wins even when it is empty; the built-in table is searched only when there
// is no registration. An id found in neither gives an empty string.
std::string LoadModelString(int id) {
  if (std::optional<std::string> registered = plat::ui::loadString(kComponent, id))
    return *registered;
  for (const StringEntry& e : kModelStrings)
    if (e.id == id)
      return e.text;
  return {};
}

int ToNarrow(char* out, const char16_t* wide, int size) {
  if (out && size > 0)
    out[0] = '\0';
  if (!wide || !wide[0])
    return 0;
  // The length -1 makes the count include the terminating zero. That is why it is compared with
  // the size by <= below and returned less one.
  const int needed = plat::WideCharToMultiByte(plat::kCpAcp, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0)
    return 0;
  if (out && needed <= size)
    (void)plat::WideCharToMultiByte(plat::kCpAcp, 0, wide, -1, out, size, nullptr, nullptr);
  return needed - 1;
}

int ToWide(char16_t* out, const char* text, int count) {
  if (out && count > 0)
    out[0] = u'\0';
  if (!text || !text[0])
    return 0;
  const int needed = plat::MultiByteToWideChar(plat::kCpAcp, 0, text, -1, nullptr, 0);
  if (needed <= 0)
    return 0;
  if (out && needed <= count)
    (void)plat::MultiByteToWideChar(plat::kCpAcp, 0, text, -1, out, count);
  return needed - 1;
}

// Unlike the functions built on copyOut, this one keeps what fits: "abcdef" with size 4 gives
// "abc" and returns 6, so a result not below the size means the text was cut.
int CopyText(char* out, const char* text, int size) {
  const size_t length = text ? std::strlen(text) : 0;
  if (out && size > 0) {
    const size_t copied = std::min(length, static_cast<size_t>(size) - 1);
    std::memcpy(out, text ? text : "", copied);
    out[copied] = '\0';
  }
  return static_cast<int>(length);
}

bool AddBackslash(char* path, size_t size) {
  if (!path)
    return false;
  // The bounded scan does not read past the buffer; a result equal to size means no terminator was
  // found, and the path is left alone.
  const size_t length = strnlen(path, size);
  // The last test reserves room for the backslash and the new terminator: "C:" needs a size of at
  // least 4.
  if (length == 0 || length >= size || path[length - 1] == '\\' || length + 1 >= size)
    return false;
  path[length] = '\\';
  path[length + 1] = '\0';
  return true;
}

bool DelLastBackslash(char* path) {
  if (!path || !path[0])
    return false;
  // The empty path was turned away above, so length - 1 is a valid index.
  const size_t length = std::strlen(path);
  if (path[length - 1] != '\\')
    return false;
  path[length - 1] = '\0';
  return true;
}

int ShowSystemErrorBox(uint32_t error, plat::HWND owner, const char* caption, uint32_t style) {
  if (error == 0)
    return 0;
  // A number the system has no text for shows an empty box, as the system's formatting would.
  const std::string text = plat::systemMessageText(error).value_or("");
  return showBox(owner, text, caption ? caption : "", style);
}

int ShowSystemErrorBoxId(uint32_t error, plat::HWND owner, int captionId, uint32_t style) {
  if (error == 0)
    return 0;
  // The temporary caption lives until the end of this statement, so its pointer stays valid while
  // the box is shown.
  return ShowSystemErrorBox(error, owner, cut(LoadModelString(captionId), 258).c_str(), style);
}

int MessageBoxIds(plat::HWND owner, int textId, int captionId, uint32_t style) {
  return showBox(owner, cut(LoadModelString(textId), 1022), cut(LoadModelString(captionId), 258), style);
}

// The arguments must match the conversions of the loaded string; the built-in strings 239 and 404
// each take one char pointer. Longer results are cut to fit the buffer.
int MessageBoxFormat(plat::HWND owner, int formatId, int captionId, uint32_t style, ...) {
  const std::string format = cut(LoadModelString(formatId), 1022);
  char text[1024];
  va_list arguments;
  va_start(arguments, style);
  // The format comes from the extension's own string table, never from outside.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, format.c_str(), arguments);
#pragma GCC diagnostic pop
  va_end(arguments);
  return showBox(owner, text, cut(LoadModelString(captionId), 258), style);
}

int GetItemTypeName(uint32_t kind, char* out, int size) {
  int id = 500;
  for (const auto& [k, string] : kTypeNames)
    if (k == kind)
      id = string;
  // A registered string may be empty, so the generic name is tried a second time here, apart from
  // the default for unlisted kinds.
  std::string text = LoadModelString(id);
  if (text.empty())
    text = LoadModelString(500);
  return detail::copyOut(text, out, size);
}

uint32_t GetItemKindOfDocument(uint32_t origin) {
  switch (origin & 0xFFFFu) {
    case 1:
      return 132;  // sent fax
    case 2:
      return 131;  // received fax
    case 16:
      return 133;  // scanned image
    case 2048:
      return 129;  // user document
    default:
      return 128;  // user file
  }
}

bool IsOwnItemClass(std::span<const uint8_t> item) {
  // The class field ends at byte 6, so shorter spans are refused before the read. Only the class
  // is looked at; the other fields still need CheckItemIdList.
  if (item.size() < pidl::kItemClass + 4)
    return false;
  const uint32_t itemClass = plat::loadLe32(item, pidl::kItemClass);
  return itemClass == kClassFolder || itemClass == kClassUserFolder || itemClass == kClassOther ||
         itemClass == kClassFile;
}

int FormatThousands(int64_t value, char* out, int size) { return detail::copyOut(thousands(value), out, size); }

int FormatSizeKB(int64_t value, char* out, int size) {
  int64_t kb = value / 1024;
  // The division drops the remainder, so 1 to 1023 bytes would show as 0 KB; they show as 1 KB,
  // and only a true zero or a small negative value gives 0.
  if (kb == 0 && value > 0)
    kb = 1;
  return detail::copyOut(thousands(kb) + " KB", out, size);
}

// The whole quotient picks the unit and the number of decimals, while the printed decimals come
// from the original value. 1536 gives "1.50 KB", 10240 gives "10.0 KB" and 153600 gives "150 KB".
int FormatSize(int64_t value, char* out, int size) {
  constexpr int kLastUnit = static_cast<int>(std::size(kSizeUnits)) - 1;
  int unit = 0;
  int64_t divided = value;
  double divisor = 1;
  while (unit < kLastUnit && divided / 1024 != 0) {
    divided /= 1024;
    divisor *= 1024;
    ++unit;
  }
  std::string text;
  // Negative quotients also take this branch, whatever their magnitude: -153600 gives "-150.0 KB".
  if (divided < 100) {
    const bool oneDigit = divided > -10 && divided < 10;
    char number[64];
    std::snprintf(number, sizeof number, oneDigit ? "%.2f" : "%.1f", static_cast<double>(value) / divisor);
    text = number;
  } else {
    text = thousands(divided);
  }
  return detail::copyOut(text + kSizeUnits[unit], out, size);
}

int FormatDateTime(const plat::LocalTime& time, char* out, int size, uint32_t parts) {
  char date[128] = "";
  char clock[64] = "";
  if ((parts & kFormatDate) &&
      plat::GetDateFormat(plat::kLocaleUserDefault, plat::kDateLongDate, &time, nullptr, date, sizeof date) == 0)
    date[0] = '\0';
  if ((parts & kFormatTime) && plat::GetTimeFormat(plat::kLocaleUserDefault, plat::kLocaleNoUserOverride, &time,
                                                   nullptr, clock, sizeof clock) == 0)
    clock[0] = '\0';
  const size_t dateLength = std::strlen(date), timeLength = std::strlen(clock);
  // The blank counts only when both parts have text, so a part not requested or failed leaves no
  // stray separator.
  const int length = static_cast<int>(dateLength + timeLength + (dateLength && timeLength ? 1 : 0));
  if (out && size > 0)
    out[0] = '\0';
  if (out && length < size) {
    std::string text = date;
    if (dateLength && timeLength)
      text += ' ';
    text += clock;
    std::memcpy(out, text.c_str(), text.size() + 1);
  }
  return length;
}

// Returns the resulting length, or one of the negative codes. Forbidden characters are looked for
// first, so they are reported even for a name that is also too long.
int ValidateFileName(char* name, int limit, bool shorten) {
  if (!name)
    return kNameForbidden;
  const size_t length = std::strlen(name);
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(name[i]);
    // In some double-byte code pages a trail byte can equal a forbidden character such as the
    // backslash, so lead and trail bytes are skipped as a pair.
    if (plat::IsDBCSLeadByte(byte)) {
      if (i + 1 >= length)
        break;  // a lead byte without its trail byte ends the name
      ++i;
      continue;
    }
    if (kForbiddenInNames.find(name[i]) != std::string_view::npos)
      return kNameForbidden;
  }
  if (limit < 0 || length <= static_cast<size_t>(limit))
    return static_cast<int>(length);
  if (!shorten)
    return kNameTooLong;
  const char* period = std::strrchr(name, '.');
  const size_t extension = period ? std::strlen(period) : 0;
  // The extension length includes the period. One over 31 bytes or over the limit is not
  // preserved, and the name is simply cut at the limit.
  if (period && extension <= 31 && extension <= static_cast<size_t>(limit)) {
    const size_t keep = static_cast<size_t>(limit) - extension;
    // "longreport.txt" with limit 10 keeps 6 bytes and becomes "longre.txt". The regions may
    // overlap, hence memmove; the extra byte moves the terminator along.
    std::memmove(name + keep, period, extension + 1);
    return limit;
  }
  name[limit] = '\0';
  return limit;
}

char* FormatObjectId(uint32_t id, char* out) {
  std::snprintf(out, 9, "%08" PRIx32, id);
  return out;
}

int GetNamespaceClsidText(char* out, int size) {
  return detail::copyOut(plat::com::guidToString(kNamespaceClsid), out, size);
}

char* GetDateStamp(char* out) {
  const plat::LocalTime now = plat::Clock::instance().localTime();
  // The remainders bound each field to its width, so the text fits 8 digits and the terminator
  // whatever the clock returns.
  std::snprintf(out, 9, "%04u%02u%02u", now.year % 10000u, now.month % 100u, now.day % 100u);
  return out;
}

}  // namespace svhub4
