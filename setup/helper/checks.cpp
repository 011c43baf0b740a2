// System checks and file utilities: OS codes, readiness, the device server's liveness mailslot,
// the mailslot self test, privileges, short paths, hexadecimal parsing and tree removal.
#include <cstring>
#include <filesystem>
#include <string>

#include "helper_internal.h"
#include "plat/clock.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/mailslot.h"
#include "plat/process.h"
#include "plat/version.h"
#include "plat/win32.h"
#include "svsetuphelp.h"

namespace fs = std::filesystem;

namespace svsetup {
namespace {

using plat::WindowsVersion;

// What the version queries report: the basic record on every system, the extended record only
// on Windows 2000 and later (the 9x systems and the NT 4 of the suite's time have none).
struct VersionRecord {
  bool nt = false;
  uint32_t major = 0, minor = 0;
  std::string servicePack;
  uint16_t suiteMask = 0;  // of the extended record
  bool extended = false;
};

VersionRecord versionRecord() {
  WindowsVersion v = plat::Machine::current().windowsVersion();
  VersionRecord r;
  r.nt = v.isNT();
  r.major = v.major;
  r.minor = v.minor;
  r.servicePack = v.servicePack;
  r.suiteMask = v.suiteMask;
  r.extended = r.nt && r.major >= 5;
  return r;
}

uint16_t basicCode(const VersionRecord& r, bool split9x) {
  if (!r.nt) {
    if (!split9x)
      return r.minor == 0 ? 1 : 2;
    char sp = r.servicePack.size() > 1 ? r.servicePack[1] : '\0';
    switch (r.minor) {
      case 0:
        return sp == 'B' || sp == 'C' ? 101 : 1;
      case 10:
        return sp == 'A' ? 201 : 2;
      case 90:
        return 3;
      default:
        return 0;
    }
  }
  return r.major == 4 ? 11 : 10;
}

bool serviceRuns(const char* name) {
  plat::ScHandle manager = plat::OpenSCManager(nullptr, nullptr, plat::access::kScManagerConnect);
  if (!manager)
    return false;
  plat::ScHandle service = plat::OpenService(manager, name, plat::access::kServiceQueryStatus);
  plat::ServiceStatus status;
  bool running = service && plat::QueryServiceStatus(service, &status) && status.currentState == plat::svc::kRunning;
  if (service)
    plat::CloseServiceHandle(service);
  plat::CloseServiceHandle(manager);
  return running;
}

// True when removing `target` would take away a folder the machine cannot do without: the
// machine's root, a drive's root, the Windows folder, the system folder, or a folder that holds
// one of them.
bool protectedFolder(const fs::path& target) {
  const plat::Machine& m = plat::Machine::current();
  const auto resolved = plat::files::resolvedPath(target);
  if (!resolved)
    return true;
  const fs::path& t = *resolved;
  auto holds = [&](const fs::path& folder) {
    const fs::path f = plat::files::resolvedPath(folder).value_or(fs::path());
    auto [ti, fi] = std::mismatch(t.begin(), t.end(), f.begin(), f.end());
    return ti == t.end();  // t is f or one of its parents
  };
  if (holds(m.root()) || holds(m.windowsDir()) || holds(m.systemDir()) || holds(m.drivesDir()))
    return true;
  return t.parent_path() == plat::files::resolvedPath(m.drivesDir());
}

// Removes the folder's entries and the folder. A link is removed as a link: nothing it leads
// to is entered or deleted.
void removeTree(const fs::path& folder) {
  auto entries = plat::files::listDirectory(folder, "*");
  if (entries) {
    for (const auto& e : *entries) {
      fs::path p = folder / e.name;
      auto kind = plat::files::entryKind(p);
      if (kind && *kind == plat::files::EntryKind::Directory)
        removeTree(p);
      else
        (void)plat::files::remove(p);
    }
  }
  (void)plat::files::removeDirectory(folder);
}

}  // namespace

uint16_t extendedOsCode() {
  VersionRecord r = versionRecord();
  if (r.extended)
    return r.major > 5 || r.minor != 0 ? 13 : 12;
  return basicCode(r, true);
}

}  // namespace svsetup

using namespace svsetup;

extern "C" {

uint16_t ihOSDetection() {
  return plat::guardExport<uint16_t>(0, [] {
    VersionRecord r = versionRecord();
    return r.extended ? uint16_t{12} : basicCode(r, false);
  });
}

uint16_t ihOSDetectionEx() {
  return plat::guardExport<uint16_t>(0, [] { return extendedOsCode(); });
}

uint16_t ihDetectXPSuite() {
  return plat::guardExport<uint16_t>(0, []() -> uint16_t {
    VersionRecord r = versionRecord();
    if (!r.extended)
      return 0;
    if (r.major == 5 && r.minor == 0)
      return 12;
    return r.major == 5 && r.minor == 1 && (r.suiteMask & WindowsVersion::kSuitePersonal) ? 1300 : 1301;
  });
}

uint32_t ihIsWindowsReady() {
  return plat::guardExport<uint32_t>(0, []() -> uint32_t {
    uint16_t code = extendedOsCode();
    if (code == 12)
      return serviceRuns("Wmi") ? 1 : 0;
    if (code == 13)
      return serviceRuns("TermService") ? 1 : 0;
    return 1;
  });
}

uint32_t ihChkService() {
  return plat::guardExport<uint32_t>(0, []() -> uint32_t {
    plat::Handle slot = plat::openMailslot("\\\\.\\mailslot\\Sorvana\\Service");
    if (!slot) {
      debugLine("Svsetuphelp: CreateFile failed.\n");
      return 0;
    }
    const uint8_t message[4] = {0, 0, 0, 0};
    uint32_t written = 0;
    if (!plat::writeMailslot(slot, message, &written) || written != 4) {
      debugLine("Svsetuphelp: WriteFile failed.\n");
      return 0;
    }
    return 1;
  });
}

uint32_t ihCheckMailslotCanBeUsed() {
  return plat::guardExport<uint32_t>(0, []() -> uint32_t {
    const char* name = "\\\\.\\mailslot\\__TarvexSV4_MSlotCheck";
    plat::Handle reader = plat::createMailslot(name, 1024, plat::kMailslotWaitForever);
    plat::Handle writer = plat::openMailslot(name);
    if (!writer)
      return 0;
    static const char kTest[] = "Test Mailslot";
    if (!plat::writeMailslot(writer, {reinterpret_cast<const uint8_t*>(kTest), sizeof kTest}))
      return 0;
    plat::MailslotInfo info;
    for (int i = 0; i < 30; ++i) {
      if (!reader || !plat::getMailslotInfo(reader, &info))
        info = {};
      if (info.messageCount > 0 && info.nextSize != plat::kMailslotNoMessage)
        break;
      plat::Clock::instance().sleep(100);
    }
    return info.nextSize == sizeof kTest ? 1 : 0;
  });
}

uint32_t ihSetHivePrivilege(const char* privilege, uint32_t) {
  return plat::guardWin32Export<uint32_t>(0, [&]() -> uint32_t {
    if (!privilege) {
      plat::setLastError(plat::err::kInvalidParameter);
      return 0;
    }
    // The machine keeps no per-process token: a privilege the system knows is adjusted, as the
    // platform reports it (a privilege the account lacks is not detected there either).
    static const char* const kKnown[] = {"SeBackupPrivilege",        "SeRestorePrivilege",   "SeShutdownPrivilege",
                                         "SeTakeOwnershipPrivilege", "SeSecurityPrivilege",  "SeDebugPrivilege",
                                         "SeLoadDriverPrivilege",    "SeSystemtimePrivilege"};
    for (const char* k : kKnown)
      if (std::strcmp(k, privilege) == 0)
        return 1;
    plat::setLastError(1313);  // ERROR_NO_SUCH_PRIVILEGE
    return 0;
  });
}

uint16_t ihGetShortPathName(char* path) {
  return plat::guardExport<uint16_t>(0, [&]() -> uint16_t {
    if (!path)
      return 0;
    std::string text(path, strnlen(path, 256));
    // The machine's file system keeps no separate short names: an existing path is its own
    // short form.
    if (!plat::files::attributes(plat::Machine::current().pathFromWindows(text)))
      return 0;
    copyText(path, 256, text);
    return 1;
  });
}

uint32_t ihHex2DWORD(const char* text) {
  if (!text)
    return 0;
  while (*text == ' ' || *text == '\t')
    ++text;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text += 2;
  uint32_t value = 0;
  for (;; ++text) {
    char c = *text;
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0)
      return value;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
}

uint16_t ihRemoveDirectory(const char* folder) {
  plat::guardExportVoid([&] {
    if (!folder || !*folder)
      return;
    fs::path target = plat::Machine::current().pathFromWindows(folder);
    auto kind = plat::files::entryKind(target);
    if (!kind || *kind != plat::files::EntryKind::Directory || protectedFolder(target)) {
      debugLine("Svsetuphelp: folder not removed.\n");
      return;
    }
    // The folder is left as the process's current folder leaves it: at its parent.
    (void)plat::files::setCurrentDirectory(target);
    removeTree(target);
    (void)plat::files::setCurrentDirectory(target.parent_path());  // a parent gone leaves it where it was
  });
  return 0;
}

}  // extern "C"

extern "C" uint16_t ihVerInstallFile(const char* sourceFolder, const char* sourceName, const char* targetFolder,
                                     const char* targetName, char* message) {
  return plat::guardExport<uint16_t>(0, [&]() -> uint16_t {
    char temp[256] = "";
    uint32_t tempLen = sizeof temp;
    uint32_t r = plat::VerInstallFile(plat::vif::kForceInstall, sourceName, targetName, sourceFolder, targetFolder,
                                      nullptr, temp, &tempLen);
    using namespace plat::vif;
    static const struct {
      uint32_t bits;
      uint32_t id;
    } kGroups[] = {
        {kMismatch | kSrcOld | kDiffLang | kDiffCodePage | kDiffType, 1040},
        {kWriteProt | kFileInUse | kAccessViolation | kSharingViolation | kCannotDelete | kCannotReadDst, 1041},
        {kOutOfSpace | kCannotCreate | kCannotRename, 1042},
        {kOutOfMemory | kBuffTooSmall, 1043},
        {kCannotReadSrc, 1044},
    };
    for (const auto& g : kGroups) {
      if (r & g.bits) {
        std::string text = stringResource(g.id);
        size_t at = text.find("%s");
        text.replace(at, 2, sourceName ? sourceName : "");
        copyText(message, 256, text);
        return 0;
      }
    }
    return 1;
  });
}
