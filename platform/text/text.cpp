// Code page tables built from iconv, conversions to and from UTF-16, lead bytes and case.
#include "plat/text.h"

#include <iconv.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plat/bytes.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/win32.h"

namespace plat {

namespace {

constexpr uint16_t kNoCode = 0xFFFF;       // no byte (or byte pair) for this character
constexpr char16_t kDbcsDefault = 0x30FB;  // what a bad double-byte sequence of 932 becomes
constexpr uint32_t kDefaultCodePage = 1252;

bool isLead932(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool isTrail932(uint8_t b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// One byte or byte pair to UTF-16 through iconv; 0 when iconv does not define it.
char16_t decodeWithIconv(iconv_t cd, const uint8_t* bytes, size_t n) {
  char in[2];
  std::memcpy(in, bytes, n);
  unsigned char out[8];
  char* ip = in;
  char* op = reinterpret_cast<char*>(out);
  size_t il = n, ol = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0 || sizeof out - ol != 2)
    return 0;
  return static_cast<char16_t>(loadLe16(out));
}

// The tables of one code page: bytes to UTF-16 and UTF-16 to bytes (a pair as lead << 8 | trail).
struct CodePage {
  uint32_t number = 0;
  bool dbcs = false;
  std::array<char16_t, 256> single{};  // single bytes; 0 for a lead byte
  std::vector<char16_t> pairs;         // [lead * 256 + trail], 0 when undefined
  std::vector<uint16_t> encode = std::vector<uint16_t>(0x10000, kNoCode);
  std::array<uint8_t, 256> upper{}, lower{};  // case of single bytes

  char16_t pair(uint8_t lead, uint8_t trail) const { return pairs[lead * 256 + trail]; }
};

char16_t toUpperU(char16_t c) {
  if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7))
    return static_cast<char16_t>(c - 32);
  if (c == 0xFF)
    return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x178 || c == 0x17F)
      return c;
    bool isLower = oddUpper ? (c % 2 == 0) : (c % 2 == 1);
    return isLower ? static_cast<char16_t>(c - 1) : c;
  }
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3C9))
    return static_cast<char16_t>(c - 32);
  if (c == 0x3C2)
    return 0x3A3;
  if (c >= 0x430 && c <= 0x44F)
    return static_cast<char16_t>(c - 32);
  if (c >= 0x450 && c <= 0x45F)
    return static_cast<char16_t>(c - 80);
  if (c == 0x491)
    return 0x490;
  if (c >= 0xFF41 && c <= 0xFF5A)
    return static_cast<char16_t>(c - 32);
  return c;
}

char16_t toLowerU(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
    return static_cast<char16_t>(c + 32);
  if (c == 0x178)
    return 0xFF;
  if (c >= 0x100 && c <= 0x17F) {
    bool oddUpper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
      return c;
    bool isUpper = oddUpper ? (c % 2 == 1) : (c % 2 == 0);
    return isUpper ? static_cast<char16_t>(c + 1) : c;
  }
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
    return static_cast<char16_t>(c + 32);
  if (c >= 0x410 && c <= 0x42F)
    return static_cast<char16_t>(c + 32);
  if (c >= 0x400 && c <= 0x40F)
    return static_cast<char16_t>(c + 80);
  if (c == 0x490)
    return 0x491;
  if (c >= 0xFF21 && c <= 0xFF3A)
    return static_cast<char16_t>(c + 32);
  return c;
}

std::unique_ptr<CodePage> build(uint32_t number) {
  auto cp = std::make_unique<CodePage>();
  cp->number = number;
  cp->dbcs = number == 932;
  std::string name = "CP" + std::to_string(number);
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1))
    return nullptr;
  for (unsigned b = 0; b < 256; ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    if (cp->dbcs && isLead932(byte))
      continue;
    char16_t u = b == 0 ? 0 : decodeWithIconv(cd, &byte, 1);
    if (b != 0 && u == 0) {
      // Bytes iconv leaves undefined: the single-byte code pages pass them through as the
      // characters of the same number; 932 gives its few spare bytes private-use characters.
      if (!cp->dbcs)
        u = static_cast<char16_t>(b);
      else
        u = b == 0x80 ? 0x80 : b == 0xA0 ? 0xF8F0 : b >= 0xFD ? static_cast<char16_t>(0xF8F1 + (b - 0xFD)) : 0;
    }
    cp->single[b] = u;
  }
  if (cp->dbcs) {
    cp->pairs.assign(256 * 256, 0);
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      if (!isLead932(static_cast<uint8_t>(lead)))
        continue;
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        if (!isTrail932(static_cast<uint8_t>(trail)))
          continue;
        const uint8_t bytes[2] = {static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
        cp->pairs[lead * 256 + trail] = decodeWithIconv(cd, bytes, 2);
      }
    }
  }
  iconv_close(cd);
  // Encoding: singles first; then pairs in code order, the first pair of a character winning,
  // except that the duplicates in the rows 0xED and 0xEE give way to the later rows 0xFA to 0xFC.
  for (int b = 255; b >= 0; --b)
    if (cp->single[b] || b == 0)
      cp->encode[cp->single[b]] = static_cast<uint16_t>(b);
  if (cp->dbcs) {
    for (unsigned lead = 0x81; lead <= 0xFC; ++lead) {
      for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
        char16_t u = cp->pairs[lead * 256 + trail];
        if (!u)
          continue;
        uint16_t& slot = cp->encode[u];
        bool weak = slot != kNoCode && slot > 0xFF && ((slot >> 8) == 0xED || (slot >> 8) == 0xEE);
        if (slot == kNoCode || (weak && lead >= 0xFA))
          slot = static_cast<uint16_t>(lead << 8 | trail);
      }
    }
  }
  for (unsigned b = 0; b < 256; ++b) {
    cp->upper[b] = cp->lower[b] = static_cast<uint8_t>(b);
    char16_t u = cp->single[b];
    if (!u)
      continue;
    uint16_t up = cp->encode[toUpperU(u)], lo = cp->encode[toLowerU(u)];
    if (up <= 0xFF)
      cp->upper[b] = static_cast<uint8_t>(up);
    if (lo <= 0xFF)
      cp->lower[b] = static_cast<uint8_t>(lo);
  }
  return cp;
}

// The tables are built once per process on first use.
const CodePage* tablesOf(uint32_t number) {
  static std::once_flag once[4];
  static std::unique_ptr<CodePage> tables[4];
  static constexpr uint32_t kNumbers[4] = {1252, 932, 1250, 1251};
  if (number == kCpAcp)
    number = GetACP();
  for (int i = 0; i < 4; ++i) {
    if (kNumbers[i] != number)
      continue;
    std::call_once(once[i], [i] { tables[i] = build(kNumbers[i]); });
    return tables[i].get();
  }
  return nullptr;
}

// The setting lives in <machine>/text.ini, [Text] ACP=; it is read again when the file changed.
struct ActiveSetting {
  std::mutex lock;
  std::string file;
  int64_t stamp = -2;
  uint32_t codePage = kDefaultCodePage;
};

ActiveSetting& activeSetting() {
  static ActiveSetting s;
  return s;
}

std::string settingFile() { return (Machine::current().root() / "text.ini").string(); }

int64_t stampOf(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0)
    return -1;
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec + st.st_size * 7 +
         static_cast<int64_t>(st.st_ino);
}

bool supported(uint32_t cp) { return cp == 1252 || cp == 932 || cp == 1250 || cp == 1251; }

int fail(uint32_t error) {
  setLastError(error);
  return 0;
}

uint32_t changeCase(char* text, uint32_t length, bool toUpper) {
  const CodePage* cp = tablesOf(kCpAcp);
  if (!text || !cp)
    return length;
  auto* p = reinterpret_cast<uint8_t*>(text);
  for (uint32_t i = 0; i < length; ++i) {
    if (cp->dbcs && isLead932(p[i]) && i + 1 < length) {
      char16_t u = cp->pair(p[i], p[i + 1]);
      if (u) {
        uint16_t code = cp->encode[toUpper ? toUpperU(u) : toLowerU(u)];
        if (code != kNoCode && code > 0xFF) {
          storeBe16(p + i, code);  // lead byte, then trail byte
        }
      }
      ++i;
      continue;
    }
    p[i] = toUpper ? cp->upper[p[i]] : cp->lower[p[i]];
  }
  return length;
}

}  // namespace

uint32_t GetACP() {
  ActiveSetting& s = activeSetting();
  std::lock_guard guard(s.lock);
  std::string file = settingFile();
  int64_t stamp = stampOf(file);
  if (file != s.file || stamp != s.stamp) {
    s.file = file;
    s.stamp = stamp;
    uint32_t value = stamp < 0 ? kDefaultCodePage : GetPrivateProfileInt("Text", "ACP", kDefaultCodePage, file.c_str());
    s.codePage = supported(value) ? value : kDefaultCodePage;
  }
  return s.codePage;
}

int GetLocaleInfo(uint32_t locale, uint32_t type, char* data, int size) {
  (void)locale;  // one user locale per machine
  if ((type != kLocaleSDecimal && type != kLocaleIMeasure) || size < 0 || (size > 0 && !data))
    return fail(err::kInvalidParameter);
  const bool measure = type == kLocaleIMeasure;
  const char* fallback = measure ? "1" : ".";
  char value[8] = {};
  GetPrivateProfileString("Text", measure ? "iMeasure" : "sDecimal", fallback, value, sizeof value,
                          settingFile().c_str());
  if (!value[0] || (measure && std::strcmp(value, "0") != 0 && std::strcmp(value, "1") != 0))
    std::strcpy(value, fallback);
  const int needed = int(std::strlen(value)) + 1;
  if (size == 0)
    return needed;
  if (size < needed)
    return fail(err::kInsufficientBuffer);
  std::memcpy(data, value, size_t(needed));
  return needed;
}

namespace {

constexpr const char* kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};

// The day of the week of a Gregorian date (0 Sunday), so that a caller's own dayOfWeek is not trusted.
int weekday(int year, int month, int day) {
  static constexpr int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3)
    --year;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

int copyFormatted(const std::string& text, char* out, int size) {
  if (size < 0 || (size > 0 && !out))
    return fail(err::kInvalidParameter);
  const int needed = int(text.size()) + 1;
  if (size == 0)
    return needed;
  if (size < needed)
    return fail(err::kInsufficientBuffer);
  std::memcpy(out, text.c_str(), size_t(needed));
  return needed;
}

LocalTime timeOrNow(const LocalTime* given) { return given ? *given : Clock::instance().localTime(); }

}  // namespace

int GetDateFormat(uint32_t locale, uint32_t flags, const LocalTime* date, const char* format, char* out, int size) {
  (void)locale;  // one user locale per machine
  if (flags & ~(kDateShortDate | kDateLongDate | kLocaleNoUserOverride))
    return fail(err::kInvalidFlags);
  if (format)
    return fail(err::kInvalidParameter);
  const LocalTime t = timeOrNow(date);
  if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31)
    return fail(err::kInvalidParameter);
  std::string text;
  if (flags & kDateLongDate) {
    text = std::string(kDayNames[weekday(t.year, t.month, t.day)]) + ", ";
    text += kMonthNames[t.month - 1];
    text += ' ';
    text += std::to_string(t.day) + ", " + std::to_string(t.year);
  } else {
    text = std::to_string(t.month) + '/' + std::to_string(t.day) + '/' + std::to_string(t.year);
  }
  return copyFormatted(text, out, size);
}

int GetTimeFormat(uint32_t locale, uint32_t flags, const LocalTime* time, const char* format, char* out, int size) {
  (void)locale;
  if (flags & ~kLocaleNoUserOverride)
    return fail(err::kInvalidFlags);
  if (format)
    return fail(err::kInvalidParameter);
  const LocalTime t = timeOrNow(time);
  if (t.hour > 23 || t.minute > 59 || t.second > 59)
    return fail(err::kInvalidParameter);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d %s", t.hour % 12 == 0 ? 12 : t.hour % 12, t.minute, t.second,
                t.hour < 12 ? "AM" : "PM");
  return copyFormatted(text, out, size);
}

bool setActiveCodePage(uint32_t codePage) {
  if (!supported(codePage))
    return false;
  std::string file = settingFile();
  return WritePrivateProfileString("Text", "ACP", std::to_string(codePage).c_str(), file.c_str());
}

bool IsValidCodePage(uint32_t codePage) { return codePage == kCpAcp || supported(codePage); }

int MultiByteToWideChar(uint32_t codePage, uint32_t flags, const char* src, int srcLen, char16_t* dst, int dstLen) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst))
    return fail(err::kInvalidParameter);
  if ((flags & ~(kMbPrecomposed | kMbComposite | kMbUseGlyphChars | kMbErrInvalidChars)) ||
      ((flags & kMbPrecomposed) && (flags & kMbComposite)))
    return fail(err::kInvalidFlags);
  const CodePage* cp = tablesOf(codePage);
  if (!cp)
    return fail(err::kInvalidParameter);
  size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
  const auto* in = reinterpret_cast<const uint8_t*>(src);
  bool strict = (flags & kMbErrInvalidChars) != 0;
  size_t written = 0;
  auto put = [&](char16_t u) -> bool {
    if (dstLen > 0) {
      if (written >= static_cast<size_t>(dstLen))
        return false;
      dst[written] = u;
    }
    ++written;
    return true;
  };
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = in[i];
    char16_t u;
    if ((flags & kMbComposite) && b >= 0x80)
      return fail(err::kNotSupported);  // decomposition is built for ASCII text only
    if (cp->dbcs && isLead932(b)) {
      if (i + 1 < n && isTrail932(in[i + 1]) && cp->pair(b, in[i + 1])) {
        u = cp->pair(b, in[i + 1]);
        ++i;
      } else {
        if (strict)
          return fail(err::kNoUnicodeTranslation);
        u = kDbcsDefault;
        if (i + 1 < n && isTrail932(in[i + 1]))
          ++i;  // a defined-looking pair that the code page lacks is one bad character
      }
    } else {
      u = cp->single[b];
      if (b != 0 && u == 0) {
        if (strict)
          return fail(err::kNoUnicodeTranslation);
        u = kDbcsDefault;
      }
    }
    if (!put(u))
      return fail(err::kInsufficientBuffer);
  }
  return static_cast<int>(written);
}

int WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, bool* usedDefaultChar) {
  if (!src || srcLen == 0 || srcLen < -1 || dstLen < 0 || (dstLen > 0 && !dst))
    return fail(err::kInvalidParameter);
  constexpr uint32_t kDiscardNs = 0x10, kSepChars = 0x20;
  if (flags & ~(kWcCompositeCheck | kWcDefaultChar | kWcNoBestFitChars | kDiscardNs | kSepChars))
    return fail(err::kInvalidFlags);
  const CodePage* cp = tablesOf(codePage);
  if (!cp)
    return fail(err::kInvalidParameter);
  size_t n = 0;
  if (srcLen == -1) {
    while (src[n])
      ++n;
    ++n;
  } else {
    n = static_cast<size_t>(srcLen);
  }
  // The default character: the caller's (one byte, or a lead byte and its trail), else "?".
  uint8_t def[2] = {'?', 0};
  size_t defLen = 1;
  if (defaultChar && defaultChar[0]) {
    def[0] = static_cast<uint8_t>(defaultChar[0]);
    if (cp->dbcs && isLead932(def[0]) && defaultChar[1]) {
      def[1] = static_cast<uint8_t>(defaultChar[1]);
      defLen = 2;
    }
  }
  bool usedDefault = false;
  size_t written = 0;
  auto put = [&](const uint8_t* bytes, size_t count) -> bool {
    if (dstLen > 0) {
      if (written + count > static_cast<size_t>(dstLen))
        return false;
      std::memcpy(dst + written, bytes, count);
    }
    written += count;
    return true;
  };
  for (size_t i = 0; i < n; ++i) {
    char16_t u = src[i];
    uint16_t code = kNoCode;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF)
      ++i;  // a character beyond the 16-bit range: no code page here has it
    else if (u < 0xD800 || u > 0xDFFF)
      code = cp->encode[u];
    bool ok;
    if (code == kNoCode) {
      usedDefault = true;
      ok = put(def, defLen);
    } else if (code > 0xFF) {
      uint8_t pair[2];
      storeBe16(pair, code);  // lead byte, then trail byte
      ok = put(pair, 2);
    } else {
      const uint8_t single = static_cast<uint8_t>(code);
      ok = put(&single, 1);
    }
    if (!ok)
      return fail(err::kInsufficientBuffer);
  }
  if (usedDefaultChar)
    *usedDefaultChar = usedDefault;
  return static_cast<int>(written);
}

bool IsDBCSLeadByteEx(uint32_t codePage, uint8_t byte) {
  if (codePage == kCpAcp)
    codePage = GetACP();
  if (!supported(codePage)) {
    setLastError(err::kInvalidParameter);
    return false;
  }
  return codePage == 932 && isLead932(byte);
}

bool IsDBCSLeadByte(uint8_t byte) { return IsDBCSLeadByteEx(kCpAcp, byte); }

char* CharUpper(char* text) {
  if (text)
    changeCase(text, static_cast<uint32_t>(std::strlen(text)), true);
  return text;
}

uint32_t CharUpperBuff(char* text, uint32_t length) { return changeCase(text, length, true); }

char* CharLower(char* text) {
  if (text)
    changeCase(text, static_cast<uint32_t>(std::strlen(text)), false);
  return text;
}

uint32_t CharLowerBuff(char* text, uint32_t length) { return changeCase(text, length, false); }

namespace {

// The OEM code page that goes with an ANSI one: 437 with 1252, 852 with 1250, 866 with 1251; 932
// is its own.
uint32_t oemCodePageOf(uint32_t ansi) { return ansi == 1250 ? 852 : ansi == 1251 ? 866 : ansi == 932 ? 932 : 437; }

const CodePage* oemTablesOf(uint32_t oem) {
  static std::once_flag once[3];
  static std::unique_ptr<CodePage> tables[3];
  static constexpr uint32_t kNumbers[3] = {437, 852, 866};
  for (int i = 0; i < 3; ++i) {
    if (kNumbers[i] != oem)
      continue;
    std::call_once(once[i], [i] { tables[i] = build(kNumbers[i]); });
    return tables[i].get();
  }
  return nullptr;
}

// Byte by byte through UTF-16 from one single-byte table to the other; a character the target
// lacks becomes "?". 932 is left as it is.
uint32_t convertOem(const char* src, char* dst, uint32_t length, bool toOem) {
  if (!src || !dst)
    return 0;
  const uint32_t ansi = GetACP();
  const CodePage* a = tablesOf(ansi);
  const CodePage* o = ansi == 932 ? nullptr : oemTablesOf(oemCodePageOf(ansi));
  const CodePage* from = toOem ? a : o;
  const CodePage* to = toOem ? o : a;
  for (uint32_t i = 0; i < length; ++i) {
    const auto b = static_cast<uint8_t>(src[i]);
    if (!from || !to || b < 0x80) {
      dst[i] = src[i];
      continue;
    }
    const uint16_t code = to->encode[from->single[b]];
    dst[i] = code <= 0xFF ? static_cast<char>(code) : '?';
  }
  return length;
}

}  // namespace

bool CharToOem(const char* src, char* dst) {
  if (!src || !dst)
    return false;
  convertOem(src, dst, static_cast<uint32_t>(std::strlen(src)) + 1, true);
  return true;
}
bool OemToChar(const char* src, char* dst) {
  if (!src || !dst)
    return false;
  convertOem(src, dst, static_cast<uint32_t>(std::strlen(src)) + 1, false);
  return true;
}
bool CharToOemBuff(const char* src, char* dst, uint32_t length) {
  return src && dst && convertOem(src, dst, length, true) == length;
}
bool OemToCharBuff(const char* src, char* dst, uint32_t length) {
  return src && dst && convertOem(src, dst, length, false) == length;
}

}  // namespace plat
