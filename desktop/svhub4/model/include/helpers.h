// The desktop manager's small shared functions: text conversions and path texts, the message
// boxes every part reports errors through, item type names and kinds, and the number, size,
// date and id texts of the columns and property pages.
//
// Text results follow the model's buffer rule (svhub4_model.h): the output is emptied first, the
// text copied only when its length is below the size, and the full length returned.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "plat/clock.h"
#include "plat/ui.h"

namespace svhub4 {

// The extension's string table: the shell surface's registered resources when they have the
// string, else the model's own strings (captions 400-402, item type names 500-517).
std::string LoadModelString(int id);

inline constexpr int kStrWarning = 400, kStrQuestion = 401, kStrError = 402;

// UTF-16 text to the machine's ANSI code page and back; the length in bytes or UTF-16 units
// without the terminator (0 for a null text).
int ToNarrow(char* out, const char16_t* wide, int size);
int ToWide(char16_t* out, const char* text, int count);
// Copies at most size - 1 bytes and always terminates (when size > 0); the text's full length.
int CopyText(char* out, const char* text, int size);

// Appends a backslash to a non-empty path not ending in one; false when nothing was appended
// (also when the buffer has no room for it).
bool AddBackslash(char* path, size_t size);
// Removes a trailing backslash of a non-empty path; false when there was none.
bool DelLastBackslash(char* path);

// The system's message text of a non-zero error in a message box; nothing for error 0. The
// user's answer, 0 when nothing was shown.
int ShowSystemErrorBox(uint32_t error, plat::HWND owner, const char* caption, uint32_t style);
int ShowSystemErrorBoxId(uint32_t error, plat::HWND owner, int captionId, uint32_t style);
int MessageBoxIds(plat::HWND owner, int textId, int captionId, uint32_t style);
// The format string `formatId` with printf arguments, at most 1023 characters.
int MessageBoxFormat(plat::HWND owner, int formatId, int captionId, uint32_t style, ...);

// The type text of an item kind; the kinds not listed give string 500.
int GetItemTypeName(uint32_t kind, char* out, int size);
// A document's item kind (128 to 133) from its origin code; only the low 16 bits count.
uint32_t GetItemKindOfDocument(uint32_t origin);
// Whether the first element of an item list is one of ours (class 16, 32, 64 or 128).
bool IsOwnItemClass(std::span<const uint8_t> item);

int FormatThousands(int64_t value, char* out, int size);
int FormatSizeKB(int64_t value, char* out, int size);
int FormatSize(int64_t value, char* out, int size);
inline int64_t MakeSize64(uint32_t high, uint32_t low) { return static_cast<int64_t>((uint64_t{high} << 32) | low); }

inline constexpr uint32_t kFormatDate = 1, kFormatTime = 2;
// The long date and/or the time of day, joined by a blank.
int FormatDateTime(const plat::LocalTime& time, char* out, int size, uint32_t parts);

inline constexpr int kNameForbidden = -1, kNameTooLong = -2;
// Checks a file name for the characters file names may not hold and for its length (limit -1:
// no limit); with shorten, a name over the limit is shortened in place, its extension kept.
int ValidateFileName(char* name, int limit, bool shorten);

// The id as 8 lower-case hexadecimal digits; out must hold 9 bytes.
char* FormatObjectId(uint32_t id, char* out);
// The namespace extension's class id as registry text.
int GetNamespaceClsidText(char* out, int size);
// Today's local date (machine clock) as YYYYMMDD; out must hold 9 bytes.
char* GetDateStamp(char* out);

}  // namespace svhub4
