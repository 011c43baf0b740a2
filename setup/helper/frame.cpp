// The library frame: the string table, the settings exports, install.ini processing and the
// command timer.
#include <cstdio>
#include <cstring>
#include <string>

#include "helper_internal.h"
#include "plat/export_guard.h"
#include "plat/ini.h"
#include "plat/ui.h"
#include "plat/window.h"
#include "svbase_trace.h"
#include "svcore.h"
#include "svsetuphelp.h"

namespace svsetup {

// Serves fixed texts, hands settings reads, writes and deletions to the core library, applies
// install.ini entries to the settings profile and posts clicks from a timer. An install.ini run
// goes from ihProcessInstallIni to processSection, which fetches numbered keys, splits each entry
// into section, key and value, and writes the result with SvCoreWrtProfileString; formatNumber
// builds the values that depend on the caller's number. The timer exports share g_timer:
// ihSetTimer fills it, and ihKillTimer and each tick read it, so ihSetTimer has to come first.
void debugLine(const char* text) { SV_TRACE(SVBASE_TRACE_ALL, 1, "%s", text); }

const char* stringResource(uint32_t id) {
  switch (id) {
    case 2111:
      return "Sorvana Server";
    case 2147:
      return "Setup FAIL to load dll :%s";
    // ports.cpp uses this text as the monitor's name when it adds, looks up and deletes the
    // monitor, so a changed text would no longer match a monitor installed under the old one.
    case 3000:
      return "Tarvex Sorvana USB Port";
    case 1040:
      return "The file %s does not match the installed one (version, language, code page or type).";
    case 1041:
      return "The file %s cannot replace the installed one: it is protected or in use.";
    case 1042:
      return "The file %s cannot be created: the disk is full or the name cannot be used.";
    case 1043:
      return "There is not enough memory to install the file %s.";
    case 1044:
      return "The file %s cannot be read from the installation source.";
    default:
      return nullptr;
  }
}

void copyText(char* out, size_t size, const std::string& text) {
  if (!out || size == 0)
    return;
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

namespace {

char g_supportDir[2][256];

// The command timer started last.
struct CommandTimer {
  plat::HWND window = 0;
  uint16_t control = 0;
  uintptr_t timer = 0;
} g_timer;

// A missing key and an empty value both come back as an empty string, which processSection takes
// as the end of the list. The buffer limits a value to 255 characters.
std::string readIniKey(const char* file, const char* section, const std::string& key) {
  char buffer[256] = {};
  plat::GetPrivateProfileString(section, key.c_str(), "", buffer, sizeof buffer, file);
  return buffer;
}

}  // namespace

// The "%" form of an install.ini value: a format that takes the caller's number. Only "%%" and
// the numeric conversions (flags "-0+ ", a width, "l", then d i u x X) take part; any other "%" is
// copied as it stands, so that no entry can make the format read what it was not given.
std::string formatNumber(std::string_view format, uint32_t number) {
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    std::string spec = "%";
    while (j < format.size() && std::strchr("-0+ ", format[j]))
      spec += format[j++];
    int width = 0;
    // The width stops growing once it reaches 100, and the check below then refuses the
    // conversion, so "%100d" is copied unchanged. Widths up to 99 fit the 128-byte buffer.
    while (j < format.size() && format[j] >= '0' && format[j] <= '9' && width < 100)
      width = width * 10 + (format[j] - '0'), spec += format[j++];
    // The "l" is left out of spec because the argument passed is a 32-bit number: "%ld" is
    // formatted as "%d".
    if (j < format.size() && format[j] == 'l')
      ++j;
    if (j < format.size() && std::strchr("diuxX", format[j]) && width < 100) {
      char c = format[j];
      spec += c;
      char buffer[128];
      // The sign depends on the conversion: 0xFFFFFFFF gives -1 with "d" and 4294967295 with "u".
      if (c == 'd' || c == 'i')
        std::snprintf(buffer, sizeof buffer, spec.c_str(), static_cast<int32_t>(number));
      else
        std::snprintf(buffer, sizeof buffer, spec.c_str(), number);
      out += buffer;
      i = j;
    } else {
      out += '%';
    }
  }
  if (out.size() > 255)
    out.resize(255);
  return out;
}

// Keys are read as 1, 2, 3 and so on until one is empty, so a gap in the numbering ends the
// section. Text before the first slash is ignored, and the value may itself contain slashes. With
// number 7, "x/Port/Baud/%%04d" writes 0007 to key Baud of section Port: the first "%" only marks
// the form, and "%04d" is the format.
void processSection(const char* file, const char* section, uint32_t number) {
  long k = 1;
  for (;;) {
    std::string keyName = std::to_string(k);
    std::string entry = readIniKey(file, section, keyName);
    if (entry.empty())
      return;
    // A jump entry: ">100" continues at key 100 and writes nothing itself.
    if (entry[0] == '>') {
      k = std::strtol(entry.c_str() + 1, nullptr, 10);
      continue;
    }
    size_t a = entry.find('/');
    size_t b = a == std::string::npos ? a : entry.find('/', a + 1);
    size_t c = b == std::string::npos ? b : entry.find('/', b + 1);
    if (c == std::string::npos) {
      plat::MessageBox(0, keyName.c_str(), "Missing token in entry in install.ini", plat::mb::kOk);
      ++k;
      continue;
    }
    std::string profileSection = entry.substr(a + 1, b - a - 1);
    std::string profileKey = entry.substr(b + 1, c - b - 1);
    std::string field = entry.substr(c + 1);
    std::string value = field;
    // "@name" takes the value from key "name" of the same install.ini section. That value is
    // written as read; a leading "%" in it is not formatted.
    if (!field.empty() && field[0] == '@') {
      value = readIniKey(file, section, field.substr(1));
      if (value.empty()) {
        plat::MessageBox(0, field.c_str(), "No such @entry in install.ini", plat::mb::kOk);
        ++k;
        continue;
      }
    } else if (!field.empty() && field[0] == '%') {
      value = formatNumber(std::string_view(field).substr(1), number);
    }
    // A section or key name is one name of the profile: it may not reach into other keys.
    bool nameOk = !profileSection.empty() && !profileKey.empty() && profileSection.find('\\') == std::string::npos &&
                  profileKey.find('\\') == std::string::npos;
    if (!nameOk || SvCoreWrtProfileString(profileSection.c_str(), profileKey.c_str(), value.c_str()) != 0)
      plat::MessageBox(0, "Error in SvCoreWrtProfileString", profileKey.c_str(), plat::mb::kOk);
    ++k;
  }
}

}  // namespace svsetup

using namespace svsetup;

extern "C" {

// The size is fixed at 256 here, so the caller's buffer must hold at least 256 bytes.
uint16_t ihReadProfileStr(const char* section, const char* key, char* buffer) {
  return plat::guardExport<uint16_t>(0, [&] { return SvCoreReadProfileStr(section, key, buffer, 256, ""); });
}

// Passes on the core library's code, where 0 is success, unlike the exports here that return 1
// when done.
uint16_t ihWriteProfileStr(const char* section, const char* key, const char* value) {
  return plat::guardExport<uint16_t>(
      6, [&] { return static_cast<uint16_t>(SvCoreWrtProfileString(section, key, value)); });
}

uint16_t ihDeleteProfileStr(const char* section, const char* key) {
  return plat::guardExport<uint16_t>(6, [&] { return static_cast<uint16_t>(SvCoreDeleteProfileKey(section, key)); });
}

uint16_t ihProfileKeyExist(const char* section, const char* key) {
  return plat::guardExport<uint16_t>(0, [&] { return SvCoreProfileKeyExist(section, key); });
}

// "Common" goes first, so where both sections set the same profile key, the named section's value
// is written last. A null section leaves just "Common". The result is 1 in every case; entry
// errors appear only as message boxes.
uint16_t ihProcessInstallIni(const char* path, const char* section, uint32_t number) {
  plat::guardExportVoid([&] {
    if (!path)
      return;
    processSection(path, "Common", number);
    if (section)
      processSection(path, section, number);
  });
  return 1;
}

uint32_t ihLoadString(uint32_t id, char* buffer) {
  return plat::guardExport<uint32_t>(0, [&]() -> uint32_t {
    // Only the low 16 bits select the text: 0x10BB8 finds string 3000. The text is copied with its
    // "%s" unfilled, for the caller to format.
    const char* text = stringResource(id & 0xFFFF);
    if (!text || !buffer)
      return 0;
    copyText(buffer, 256, text);
    return static_cast<uint32_t>(std::strlen(buffer));
  });
}

uint16_t ihSetSupportDir(const char* first, const char* second) {
  copyText(g_supportDir[0], 256, first ? first : "");
  copyText(g_supportDir[1], 256, second ? second : "");
  return 1;
}

}  // extern "C"

extern "C" {

uint16_t ihSetTimer(uint32_t window, uint16_t controlId, int16_t intervalMs) {
  plat::guardExportVoid([&] {
    // Window and control are stored before the timer starts, so the first tick already finds them.
    // Only the newest timer id is kept; call ihKillTimer before starting another timer if the
    // earlier one is to stop.
    g_timer.window = window;
    g_timer.control = controlId;
    // The interval is the script's signed 16-bit number, extended to 32 bits.
    g_timer.timer = plat::SetTimer(0, 0, static_cast<uint32_t>(static_cast<int32_t>(intervalMs)), ihTimerProc);
  });
  return 1;
}

uint16_t ihKillTimer() {
  // The timer was created without a window, so it is ended by its id with window 0.
  plat::guardExportVoid([] { plat::KillTimer(0, g_timer.timer); });
  return 1;
}

// Each tick clicks the remembered control: WM_COMMAND with its id and its window.
void ihTimerProc(uint32_t, uint32_t, uintptr_t, uint32_t) {
  plat::guardExportVoid([] {
    // The id is widened with its sign, so 0xFFFF becomes -1. For an ordinary id such as 1000 the
    // high word of WPARAM stays 0, which is the button-clicked notification.
    const int id = static_cast<int16_t>(g_timer.control);
    const plat::HWND control = plat::GetDlgItem(g_timer.window, id);
    plat::PostMessage(g_timer.window, plat::wm::kCommand, static_cast<plat::WPARAM>(static_cast<intptr_t>(id)),
                      static_cast<plat::LPARAM>(control));
  });
}

}  // extern "C"
