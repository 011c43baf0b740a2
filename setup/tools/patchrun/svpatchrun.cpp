// svpatchrun: applies the system-file updates listed in svpatchrun.ini beside it. For each
// update it checks the OS, the user-interface language and the version of a system file, runs
// the update program of every update that is due from the launcher's own folder, waits for it,
// and offers to restart Windows.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/process.h"
#include "plat/registry.h"
#include "plat/sync.h"
#include "plat/ui.h"
#include "plat/version.h"
#include "plat/window.h"

namespace fs = std::filesystem;

namespace {

using namespace plat;

// The fixed texts by number. 10 is the caption that box() gives every message, and 50 is not shown
// at all but is the window class run() looks for; the others are messages. An unknown number
// yields an empty string, never a null pointer.
const char* stringResource(int id) {
  switch (id) {
    case 10:
      return "Sorvana QFE Patch Launcher";
    case 50:
      return "InstallShield_Win";
    case 100:
      return "One of your system files will be updated.\n\nThe process will take a few seconds.";
    case 101:
      return "An error occurred during the initialisation of Sorvana Patch Launcher. \nCan not find the necessary "
             "file on your system. \n\nPlease reboot your PC first, then execute the \"svpatchrun.exe \" under "
             "\\Setup\\Patch folder.";
    case 102:
      return "An error occurred during the initialisation of Sorvana Patch Launcher. \n\nPlease reboot your PC "
             "first, then execute the \"svpatchrun.exe\" under \\Setup\\Patch folder.";
    case 103:
      return "Can not update the system file on your PC.\n\nPlease execute Patch Program on the suit Language "
             "Environment. ";
    case 105:
      return "Please execute this Patch Launcher on Windows2000.";
    case 106:
      return "Please make sure that you have Administrator privilege when you launch \"svpatchrun.exe\".";
    case 107:
      return "An error occurred during the initialisation of Sorvana Patch Launcher. \n\nPlease let \"Sorvana "
             "Setup\" finished first ,then execute the \"svpatchrun.exe\" under \\Setup\\Patch folder.";
    case 200:
      return "Update finished successfully. \nRestart Windows now?";
    case 201:
      return "Can not find the necessary file on your system. \n\nPlease reboot your PC first, then execute "
             "\"svpatchrun.exe\" under \\Setup\\Patch folder. \nIf you get this message again, your system may not "
             "have the necessary file to be updated.";
    case 202:
      return "Can not update the system file on your PC. \n\nPlease reboot your PC, then execute \"svpatchrun.exe\" "
             "under \\Setup\\Patch folder.";
    case 203:
      return "It is necessary to reboot your PC. \n\nPlease restart windows by yourself so that the patch file works "
             "appropriately.";
    case 204:
      return "Some error occurred when your PC being restarted. \n\nPlease reboot your PC again.";
    case 205:
      return "Can not update the system file on your PC.\n\nThe provided patch program was not executed properly.";
    default:
      return "";
  }
}

// Check results and run states.
constexpr int kFileMissing = 71;
constexpr int kOlder = 75;
constexpr int kUpToDate = 76;
constexpr int kCannotCheck = 102;
constexpr int kWrongOs = 105;

// The longest an update program may run: an update that has not ended by then is taken as not
// executed properly (its process is left alone).
constexpr uint32_t kUpdateWaitLimitMs = 10 * 60 * 1000;

int box(int id, uint32_t style) { return MessageBox(0, stringResource(id), stringResource(10), style); }

struct Launcher {
  std::string ini;
  fs::path folder;  // the launcher's own folder
  int os = 0;

  // A value longer than size - 1 characters is cut, and a missing key gives def. size must be at
  // least 1, as the buffer is read back as a terminated string. ini has to hold a full path,
  // because Windows looks for a bare file name in its own folder.
  std::string read(const std::string& section, const char* key, const char* def = "", size_t size = 4096) {
    std::vector<char> buffer(size);
    GetPrivateProfileString(section.c_str(), key, def, buffer.data(), static_cast<uint32_t>(size), ini.c_str());
    return buffer.data();
  }
  bool has(const std::string& section, const char* key) { return !read(section, key).empty(); }
  int readInt(const std::string& section, const char* key, int def) {
    return static_cast<int>(GetPrivateProfileInt(section.c_str(), key, def, ini.c_str()));
  }
};

// The number by which the INI's OS lists name a Windows release; run() compares each listed code
// with it. 1 and 11 are turned away by run() whatever those lists say, and 0 stands for a release
// the switch does not know.
int osCode(const WindowsVersion& v) {
  switch (v.release) {
    case WindowsVersion::Release::Win95:
      return 1;
    case WindowsVersion::Release::Win98:
      return 2;
    case WindowsVersion::Release::WinMe:
      return 3;
    case WindowsVersion::Release::NT4:
      return 11;
    case WindowsVersion::Release::Win2000:
      return 12;
    case WindowsVersion::Release::XP:
      return 13;
  }
  return 0;
}

// Items are trimmed of blanks and tabs, and empty ones are dropped without counting towards limit:
// "a, ,b," gives a and b.
std::vector<std::string> splitList(const std::string& text, size_t limit = SIZE_MAX) {
  std::vector<std::string> out;
  for (size_t from = 0; out.size() < limit && from <= text.size();) {
    size_t to = text.find(',', from);
    if (to == std::string::npos)
      to = text.size();
    const std::string item = text.substr(from, to - from);
    size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
    if (a != std::string::npos)
      out.push_back(item.substr(a, b - a + 1));
    if (to == text.size())
      break;
    from = to + 1;
  }
  return out;
}

// The system's default user-interface language: the install language the system records
// (HKLM SYSTEM\CurrentControlSet\Control\Nls\Language, InstallLanguage, four hexadecimal digits),
// English (0409) when unset. Windows Me is taken as Windows 2000 and XP are.
uint16_t systemUiLanguage() {
  // Only a missing key or value leads to the default; text that does not start with a hexadecimal
  // digit becomes 0.
  RegKey k;
  if (k.open(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Nls\\Language") == 0)
    if (auto v = k.readString("InstallLanguage"))
      return static_cast<uint16_t>(std::strtoul(v->c_str(), nullptr, 16));
  return 0x0409;
}

// The two language suffixes (four and two digits), empty on systems without them.
std::pair<std::string, std::string> languageDigits(int os) {
  char four[8] = "", two[8] = "";
  if (os == 3 || os == 12 || os == 13) {
    // The low ten bits are the primary language without its regional part: 0x0409 gives "0409" and
    // "09", so one two-digit section can serve every region of a language.
    uint16_t lang = systemUiLanguage();
    std::snprintf(four, sizeof four, "%04X", lang);
    std::snprintf(two, sizeof two, "%02X", lang & 0x3FF);
  } else if (os == 2) {
    // Windows 98 keeps the locale as text. Its last four and last two characters are taken, so
    // "00000409" gives the same "0409" and "09".
    RegKey k;
    std::string locale;
    if (k.open(HKEY_USERS, ".DEFAULT\\Control Panel\\Desktop\\ResourceLocale") == 0)
      locale = k.readString("").value_or("");
    if (locale.size() >= 4)
      std::snprintf(four, sizeof four, "%s", locale.substr(locale.size() - 4).c_str());
    if (locale.size() >= 2)
      std::snprintf(two, sizeof two, "%s", locale.substr(locale.size() - 2).c_str());
  }
  return {four, two};
}

// ChckPATH with %WINDIR% and %WINSYSDIR% put in (Windows names, no trailing backslash); any
// other name between percent signs becomes nothing.
std::optional<std::string> expandPathMacros(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    size_t end = text.find('%', i + 1);
    if (end == std::string::npos) {
      out += text.substr(i);
      break;
    }
    std::string name = text.substr(i + 1, end - i - 1);
    if (equalNoCase(name, "WINDIR"))
      out += "C:\\WINDOWS";
    else if (equalNoCase(name, "WINSYSDIR"))
      out += "C:\\WINDOWS\\SYSTEM";  // the machine's one system folder
    // Resumes at the closing percent sign, which the loop's increment then steps over: in
    // "%WINSYSDIR%\drivers" i goes from 0 to 10, and copying goes on at the backslash.
    i = end;
  }
  if (out.size() >= 4095)
    return std::nullopt;
  return out;
}

bool parseVersion(const std::string& text, uint64_t* out) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 0xFFFF || b > 0xFFFF ||
      c > 0xFFFF || d > 0xFFFF)
    return false;
  *out = uint64_t{a} << 48 | uint64_t{b} << 32 | uint64_t{c} << 16 | d;
  return true;
}

// Compares one system file with the version its section wants. The INI's entries are judged before
// the file is looked for, so a section without a usable version is kCannotCheck even if the file
// is missing. An equal or newer file is kUpToDate.
int checkFile(Launcher& l, const std::string& section) {
  std::string path = l.read(section, "ChckPATH"), file = l.read(section, "ChckFILE");
  std::string wanted = l.read(section, "ChckVERSION");
  if (path.empty() || file.empty())
    return kCannotCheck;
  auto expanded = expandPathMacros(path);
  if (!expanded)
    return kCannotCheck;
  fs::path target = Machine::current().pathFromWindows(*expanded + "\\" + file);
  uint64_t want = 0;
  if (wanted.empty() || !parseVersion(wanted, &want))
    return kCannotCheck;
  auto kind = files::entryKind(target);
  if (!kind)
    return kFileMissing;
  FixedFileInfo fixed;
  if (!fileFixedInfo(target, &fixed))
    return kCannotCheck;
  uint64_t have = uint64_t{fixed.fileVersionMS} << 32 | fixed.fileVersionLS;
  return have < want ? kOlder : kUpToDate;
}

// Folds one update's result into the state of those before it. The order of the tests ranks the
// states, not their values: cannot check, wrong OS, up to date, older, missing. So kOlder followed
// by kUpToDate gives kUpToDate though one update is due, which is why run() keeps due[] as well.
int combine(int state, int result, bool wrongOs) {
  int out;
  if (state == kCannotCheck || result == kCannotCheck)
    out = kCannotCheck;
  else if (state == kWrongOs || wrongOs)
    out = kWrongOs;
  else if (state == kUpToDate || result == kUpToDate)
    out = kUpToDate;
  else if (state == kOlder || result == kOlder)
    out = kOlder;
  else if (state == kFileMissing || result == kFileMissing)
    out = kFileMissing;
  else
    out = 0;
  // For an update meant for another OS, being unable to check does not matter: wrong OS wins, even
  // over an earlier kCannotCheck.
  if (wrongOs && out == kCannotCheck)
    out = kWrongOs;
  return out;
}

// An update program named by the INI, inside the launcher's folder: no absolute path, drive
// or "..", so that the INI cannot start a program from anywhere else.
std::optional<fs::path> updateProgram(const Launcher& l, const std::string& name) {
  if (name.empty() || name.find(':') != std::string::npos || name[0] == '\\' || name[0] == '/')
    return std::nullopt;
  for (size_t from = 0; from <= name.size();) {
    size_t to = name.find('\\', from);
    if (to == std::string::npos)
      to = name.size();
    if (name.compare(from, to - from, "..") == 0)
      return std::nullopt;
    from = to + 1;
  }
  return Machine::appendWindowsPath(l.folder, name);
}

// Runs one update program and waits for it: 0, or the message of its failure (201, 202, 205).
int runUpdate(Launcher& l, const std::string& section) {
  auto program = updateProgram(l, l.read(section, "UpDtFILE"));
  if (!program)
    return 201;
  auto kind = files::entryKind(*program);
  if (!kind || *kind != files::EntryKind::File)
    return 201;
  std::string args = l.read(section, "UpDtCMD");
  // The program is named on its own; the arguments follow it on the command line, which the
  // system splits into arguments (no shell sees it).
  std::string commandLine;
  // Quoted, so that a launcher folder with blanks in its path still reaches the program as one
  // argument.
  commandLine.append(1, '"').append(program->string()).append(1, '"');
  if (!args.empty())
    commandLine.append(1, ' ').append(args);
  ProcessInformation info;
  if (!CreateProcess(program->c_str(), commandLine.c_str(), 0x200 /* CREATE_NEW_PROCESS_GROUP */, nullptr, &info))
    return 202;
  if (waitForSingleObject(info.process, kUpdateWaitLimitMs) != wait::kObject0)
    return 205;
  uint32_t code = 1;
  if (!GetExitCodeProcess(info.process, &code) || code != 0)
    return 205;
  return 0;
}

void offerRestart(int os) {
  if (box(200, mb::kYesNo | mb::kIconQuestion) != idc::kYes) {
    box(203, mb::kOk | mb::kIconExclamation);
    return;
  }
  (void)os;  // the machine's processes hold every privilege their account has
  if (!ExitWindowsEx(kEwxReboot, 0))
    box(204, mb::kOk | mb::kIconHand);
}

void run() {
  // A second launcher leaves without a message while the first one runs. lastError() has to be
  // read before another call can change it, since opening an existing mutex also gives a valid
  // handle.
  Handle mutex = createMutex(InitialOwner::No, "IKNOYIGKNYSK");
  if (!mutex || lastError() == err::kAlreadyExists)
    return;
  Launcher l;
  char self[1024] = "";
  uint32_t n = GetModuleFileName(nullptr, self, sizeof self);
  // A length equal to the buffer means the path was cut, so it is treated like a failure and
  // program stays empty. The test below must look at that too, because replace_extension turns an
  // empty path into ".ini".
  fs::path program = n > 0 && n < sizeof self ? fs::path(self) : fs::path();
  fs::path ini = program;
  ini.replace_extension(".ini");
  if (program.empty() || !files::entryKind(ini)) {
    box(101, mb::kOk | mb::kIconExclamation);
    return;
  }
  l.ini = ini.string();
  l.folder = program.parent_path();
  std::vector<std::string> updates = splitList(l.read("svpatchrun", "UPDATE"));
  if (updates.empty())
    return;
  l.os = osCode(Machine::current().windowsVersion());

  // Each update's section.
  if (l.os == 1 || l.os == 11) {
    box(105, mb::kOk | mb::kIconHand);
    return;
  }
  // Picks one section per update, the most exact language first: for "upd" on an English system
  // [upd.0409], then [upd.09], then [upd]. Each pass adds one section or ends the run, so
  // sections[i] belongs to updates[i].
  auto [four, two] = languageDigits(l.os);
  std::vector<std::string> sections;
  for (const auto& u : updates) {
    if (!four.empty() && l.has(u + "." + four, "ChckFILE")) {
      sections.push_back(u + "." + four);
    } else if (!two.empty() && l.has(u + "." + two, "ChckFILE")) {
      sections.push_back(u + "." + two);
    } else {
      // Neutral says what a missing language section means: 0 ends the whole run with message 103,
      // 1 accepts the plain section if it names a file to check, and other values, such as the
      // default 2, accept it untested.
      int neutral = l.readInt(u, "Neutral", 2);
      if (neutral == 0) {
        box(103, mb::kOk | mb::kIconExclamation);
        return;
      }
      if (neutral == 1 && !l.has(u, "ChckFILE")) {
        box(101, mb::kOk | mb::kIconExclamation);
        return;
      }
      sections.push_back(u);
    }
  }

  // The checks.
  int state = 0;
  std::vector<bool> due(updates.size());
  for (size_t i = 0; i < updates.size(); ++i) {
    // No more than eight codes are looked at, and an empty OS list matches no system.
    bool osOk = false;
    for (const auto& code : splitList(l.read(sections[i], "OS"), 8))
      osOk = osOk || std::atoi(code.c_str()) == l.os;
    int result = checkFile(l, sections[i]);
    due[i] = osOk && (result == kFileMissing || result == kOlder);
    state = combine(state, result, !osOk);
  }

  // Opening this key for full access fails without administrator rights, so the user hears of it
  // before any update program is started.
  if (state != kWrongOs) {
    RegKey system;
    if (system.open(HKEY_LOCAL_MACHINE, "System", access::kKeyAllAccess) != 0) {
      box(106, mb::kOk | mb::kIconHand);
      return;
    }
  }
  bool waited = false;
  if (FindWindow(stringResource(50), nullptr)) {
    waited = true;
    int count = l.readInt("svpatchrun", "ISCount", 20), time = l.readInt("svpatchrun", "ISTime", 500);
    bool gone = false;
    // Sleeps first and looks afterwards, count + 1 times: with the defaults that is 21 sleeps of
    // 500 before message 107 ends the run.
    for (int i = 0; i < count + 1 && !gone; ++i) {
      Clock::instance().sleep(static_cast<uint32_t>(time));
      gone = !FindWindow(stringResource(50), nullptr);
    }
    if (!gone) {
      box(107, mb::kOk | mb::kIconExclamation);
      return;
    }
  }
  bool anyDue = false;
  for (bool d : due)
    anyDue = anyDue || d;
  // kFileMissing ranks lowest in combine(), so the state has it only if every update's file was
  // missing. Together with an installer that was waited for, this drops the opening message and
  // the restart offer; failure messages are still shown.
  bool silent = state == kFileMissing && waited;
  if (!silent && !anyDue) {
    // A system that is up to date gets no message.
    if (state == kCannotCheck)
      box(102, mb::kOk | mb::kIconExclamation);
    else if (state == kWrongOs)
      box(105, mb::kOk | mb::kIconHand);
    return;
  }
  if (!silent)
    box(100, mb::kOk | mb::kIconAsterisk);
  bool failed = false;
  int last = 0;
  for (size_t i = 0; i < updates.size(); ++i) {
    if (!due[i])
      continue;
    last = runUpdate(l, sections[i]);
    failed = failed || last != 0;
    // 201 also stands for a program that is named but not found, and that case lets the later
    // updates go on.
    if (last == 201 && l.read(sections[i], "UpDtFILE").empty())
      break;  // no program named: no later one is started
  }
  if (failed) {
    if (last != 0)
      box(last, mb::kOk | (last == 201 ? mb::kIconExclamation : mb::kIconHand));
    return;
  }
  if (!silent)
    offerRestart(l.os);
}

}  // namespace

int main() {
  plat::guardExportVoid(run);
  return 0;
}
