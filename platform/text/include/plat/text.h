// ANSI code pages of the machine (1252, 932, 1250, 1251), UTF-16 conversion and case of ANSI text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "plat/clock.h"

namespace plat {

// Code page numbers the calls accept besides the four code pages themselves.
inline constexpr uint32_t kCpAcp = 0;  // the machine's active ANSI code page

// MultiByteToWideChar flags.
inline constexpr uint32_t kMbPrecomposed = 0x1;
inline constexpr uint32_t kMbComposite = 0x2;
inline constexpr uint32_t kMbUseGlyphChars = 0x4;
inline constexpr uint32_t kMbErrInvalidChars = 0x8;
// WideCharToMultiByte flags.
inline constexpr uint32_t kWcCompositeCheck = 0x200;
inline constexpr uint32_t kWcDefaultChar = 0x40;
inline constexpr uint32_t kWcNoBestFitChars = 0x400;

// The machine's active ANSI code page: a machine setting (machine/text.ini), 1252 when unset.
uint32_t GetACP();
// GetLocaleInfo for the user's locale, each a machine setting of text.ini [Text]: LOCALE_SDECIMAL,
// the decimal separator (sDecimal=, "." when unset), and LOCALE_IMEASURE, "0" metric or "1" U.S.
// units (iMeasure=, "1" when unset, as the English (United States) locale has it). size 0 asks
// for the length with its terminator; ERROR_INSUFFICIENT_BUFFER for a buffer too small,
// ERROR_INVALID_PARAMETER for another item.
inline constexpr uint32_t kLocaleUserDefault = 0x0400;
inline constexpr uint32_t kLocaleSDecimal = 0x000E;
inline constexpr uint32_t kLocaleIMeasure = 0x000D;
int GetLocaleInfo(uint32_t locale, uint32_t type, char* data, int size);
// GetDateFormat / GetTimeFormat for the user's locale, which is English (United States) on every
// machine: the long date "dddd, MMMM d, yyyy" (kDateLongDate) or the short date "M/d/yyyy", the
// time "h:mm:ss tt". A null time formats the machine clock's local time; the picture strings of
// the system are not taken (format must be null). size 0 asks for the length with its
// terminator; ERROR_INSUFFICIENT_BUFFER for a buffer too small, ERROR_INVALID_PARAMETER for a
// date or time out of range, ERROR_INVALID_FLAGS for other flags.
inline constexpr uint32_t kDateShortDate = 0x1;
inline constexpr uint32_t kDateLongDate = 0x2;
inline constexpr uint32_t kLocaleNoUserOverride = 0x80000000u;
int GetDateFormat(uint32_t locale, uint32_t flags, const LocalTime* date, const char* format, char* out, int size);
int GetTimeFormat(uint32_t locale, uint32_t flags, const LocalTime* time, const char* format, char* out, int size);
// Sets the machine's active ANSI code page (one of 1252, 932, 1250, 1251). False for another.
bool setActiveCodePage(uint32_t codePage);
// True for 1252, 932, 1250, 1251 and kCpAcp.
bool IsValidCodePage(uint32_t codePage);

// ANSI (or DBCS) text to UTF-16. srcLen -1: up to and with the terminator. dstLen 0: returns
// the number of UTF-16 units needed. Returns the units written, or 0 with the last error set:
// ERROR_INVALID_PARAMETER (null text, zero length, unknown code page), ERROR_INVALID_FLAGS,
// ERROR_INSUFFICIENT_BUFFER (dst too short), ERROR_NO_UNICODE_TRANSLATION (with
// kMbErrInvalidChars, a byte sequence the code page does not define). Without that flag a bad
// double-byte sequence becomes U+30FB in 932. kMbComposite is built for ASCII text only and
// refuses other bytes with ERROR_NOT_SUPPORTED.
int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* src, int srcLen, char16_t* dst, int dstLen);

// UTF-16 to ANSI (or DBCS) text, with the same counting rules in bytes. A character the code
// page lacks becomes defaultChar (null: "?") and sets *usedDefaultChar when given. No best-fit
// mapping is made: characters without their own byte become the default character.
int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, bool* usedDefaultChar);

// Text of the active ANSI code page as UTF-16; empty for text that does not convert.
inline std::u16string acpToUtf16(std::string_view text) {
  std::u16string out(text.size() + 1, u'\0');
  const std::string zeroEnded(text);
  const int units = MultiByteToWideChar(kCpAcp, 0, zeroEnded.c_str(), -1, out.data(), int(out.size()));
  out.resize(units > 0 ? size_t(units) - 1 : 0);
  return out;
}

// Whether the byte is a lead byte of a double-byte character in the code page (932: 0x81 to 0x9F
// and 0xE0 to 0xFC; never in the single-byte code pages). IsDBCSLeadByte uses the active one.
bool IsDBCSLeadByteEx(uint32_t codePage, uint8_t byte);
bool IsDBCSLeadByte(uint8_t byte);

// Upper or lower case of ANSI text of the active code page in place, as CharUpper does: letters
// (double-byte ones of 932 included) whose other case the code page has change; the trail byte
// of a double-byte character is never taken for a letter of its own.
// The Buff forms take a length and return it; the others take a terminated text and return it.
char* CharUpper(char* text);
uint32_t CharUpperBuff(char* text, uint32_t length);
char* CharLower(char* text);
uint32_t CharLowerBuff(char* text, uint32_t length);

// CharToOem / OemToChar and their Buff forms: text of the active ANSI code page to the OEM code
// page that goes with it (437 with 1252, 852 with 1250, 866 with 1251; 932 is its own and stays
// as it is) and back, byte for byte; a character the other code page lacks becomes "?" (no best
// fit). The text may be converted in place (src == dst). False for a null text.
bool CharToOem(const char* src, char* dst);
bool OemToChar(const char* src, char* dst);
bool CharToOemBuff(const char* src, char* dst, uint32_t length);
bool OemToCharBuff(const char* src, char* dst, uint32_t length);

}  // namespace plat
