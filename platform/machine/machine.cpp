// Machine folders and the emulated Windows version.
#include "plat/machine.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "plat/ascii.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

struct ReleaseInfo {
  WindowsVersion::Release release;
  const char* name;
  uint32_t major, minor, build;
  const char* servicePack;
};

constexpr ReleaseInfo kReleases[] = {
    {WindowsVersion::Release::Win95, "95", 4, 0, 950, ""},
    {WindowsVersion::Release::Win98, "98", 4, 10, 2222, " A "},
    {WindowsVersion::Release::WinMe, "ME", 4, 90, 3000, " "},
    {WindowsVersion::Release::NT4, "NT4", 4, 0, 1381, "Service Pack 6"},
    {WindowsVersion::Release::Win2000, "2000", 5, 0, 2195, "Service Pack 4"},
    {WindowsVersion::Release::XP, "XP", 5, 1, 2600, "Service Pack 2"},
};

std::string trim(std::string s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// machine.ini is read here with a few lines of its own rather than through the INI layer,
// which itself sits on the machine.
std::vector<std::pair<std::string, std::string>> readSection(const fs::path& file, std::string_view section) {
  std::vector<std::pair<std::string, std::string>> out;
  std::ifstream in(file);
  std::string line;
  bool inSection = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';')
      continue;
    if (line[0] == '[') {
      inSection = equalNoCase(trim(line.substr(1, line.find(']') - 1)), section);
      continue;
    }
    size_t eq = line.find('=');
    if (inSection && eq != std::string::npos)
      out.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  return out;
}

// Appends one part to a path, taking an existing entry of another case when there is no exact one.
fs::path appendNoCase(const fs::path& dir, std::string_view part) {
  fs::path exact = dir / std::string(part);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(exact, ec)))
    return exact;
  for (const auto& entry : fs::directory_iterator(dir.empty() ? fs::path(".") : dir, ec))
    if (equalNoCase(entry.path().filename().string(), part))
      return dir / entry.path().filename();
  return exact;
}

constexpr bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::mutex g_currentLock;
std::unique_ptr<Machine> g_current;

// Files and folders of a machine are its user's alone; setting the mask before anything is
// made leaves no moment in which one is open to others.
void ownerOnlyFromNowOn() {
  static std::once_flag once;
  std::call_once(once, [] { ::umask(077); });
}

// The home folder of this process's Unix user in the account database; empty when it has none.
std::string accountHome() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_dir)
    return {};
  return found->pw_dir;
}

// Makes one folder owner-only if it is missing, and checks one that exists: it must be a
// folder of this Unix user, which is then made owner-only.
bool ownedFolder(const fs::path& p) {
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
    return false;
  return (st.st_mode & 077) == 0 || ::chmod(p.c_str(), st.st_mode & 0700) == 0;
}

}  // namespace

bool WindowsVersion::fromName(std::string_view name, WindowsVersion* out) {
  for (const auto& r : kReleases) {
    if (equalNoCase(name, r.name)) {
      if (out) {
        out->release = r.release;
        out->major = r.major;
        out->minor = r.minor;
        out->build = r.build;
        out->servicePack = r.servicePack;
      }
      return true;
    }
  }
  return false;
}

std::string WindowsVersion::name() const {
  for (const auto& r : kReleases)
    if (r.release == release)
      return r.name;
  return "XP";
}

Machine::Machine(fs::path root) : m_root(std::move(root)) {}

fs::path Machine::defaultRoot() {
  if (const char* m = std::getenv("SORVANA_MACHINE"); m && *m)
    return m;
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x)
    return fs::path(x) / "sorvana" / "machine";
  const char* home = std::getenv("HOME");
  std::string folder = home && *home ? std::string(home) : accountHome();
  // A user without a home has no machine of its own: a folder nobody can make stands in, so
  // that nothing is laid out in a place another user may have made first.
  if (folder.empty())
    folder = "/nonexistent";
  return fs::path(folder) / ".local" / "state" / "sorvana" / "machine";
}

Machine& Machine::current() {
  ownerOnlyFromNowOn();
  std::lock_guard g(g_currentLock);
  if (!g_current)
    g_current = std::make_unique<Machine>(defaultRoot());
  return *g_current;
}

void Machine::setCurrent(const fs::path& root) {
  ownerOnlyFromNowOn();
  std::lock_guard g(g_currentLock);
  setenv("SORVANA_MACHINE", root.c_str(), 1);
  g_current = std::make_unique<Machine>(root);
}

bool Machine::ensureLayout() const {
  ownerOnlyFromNowOn();
  std::error_code ec;
  if (m_root.empty())
    return false;
  fs::create_directories(m_root.parent_path(), ec);
  if (ec || !ownedFolder(m_root))
    return false;
  for (const fs::path& p : {registryDir(), windowsDir(), systemDir(), tempDir(), programDir(), dataDir(), runDir()})
    if (!ownedFolder(p))
      return false;
  return true;
}

std::string Machine::consoleUser() const {
  std::string name;
  for (const auto& [key, value] : readSection(settingsFile(), "Accounts"))
    if (equalNoCase(key, "ConsoleUser"))
      name = value;
  bool plain = !name.empty();
  for (char c : name)
    plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  if (!plain || equalNoCase(name, "SYSTEM") || equalNoCase(name, "Administrator"))
    return kDefaultConsoleUser;
  return name;
}

fs::path Machine::appendWindowsPath(fs::path folder, std::string_view rest) {
  while (!rest.empty()) {
    size_t sep = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, sep);
    if (part == "..") {
      // A relative path that climbs above its start keeps the climb.
      if (folder.empty() || folder.filename() == "..")
        folder /= "..";
      else
        folder = folder.parent_path();
    } else if (!part.empty() && part != ".") {
      folder = appendNoCase(folder, part);
    }
    if (sep == std::string_view::npos)
      break;
    rest.remove_prefix(sep + 1);
  }
  return folder;
}

namespace {

// The parts of a rooted Windows path after its drive, "." dropped and ".." followed. A climb above
// the root stays at the root, as the platform resolves "C:\..\a" to "C:\a": a rooted path never
// leaves its drive.
std::vector<std::string_view> rootedParts(std::string_view rest) {
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    size_t sep = rest.find_first_of("\\/");
    std::string_view part = rest.substr(0, sep);
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (sep == std::string_view::npos)
      break;
    rest.remove_prefix(sep + 1);
  }
  return parts;
}

}  // namespace

fs::path Machine::pathFromWindows(std::string_view path, const fs::path& relativeTo) const {
  if (!path.empty() && path.front() == '/')
    return appendWindowsPath("/", path.substr(1));
  char drive = 'c';
  std::string_view rest;
  if (path.size() >= 2 && path[1] == ':' && isAsciiLetter(path[0])) {
    drive = asciiLower(path[0]);
    rest = path.substr(2);
  } else if (!path.empty() && path.front() == '\\') {
    rest = path;
  } else {
    return appendWindowsPath(relativeTo, path);
  }
  const std::vector<std::string_view> parts = rootedParts(rest);
  size_t first = 0;
  fs::path folder = drivesDir() / std::string(1, drive);
  if (drive == 'c' && !parts.empty() && equalNoCase(parts[0], "WINDOWS")) {
    folder = windowsDir();
    first = 1;
  }
  for (size_t i = first; i < parts.size(); ++i)
    folder = appendNoCase(folder, parts[i]);
  return folder;
}

WindowsVersion Machine::windowsVersion() const {
  WindowsVersion v;
  std::string sp;
  bool haveSp = false;
  bool home = false;
  for (const auto& [key, value] : readSection(settingsFile(), "Windows")) {
    if (equalNoCase(key, "Version"))
      WindowsVersion::fromName(value, &v);
    else if (equalNoCase(key, "ServicePack")) {
      // A text in double quotes keeps its blanks (" B", the second editions of 95 and 98).
      sp = value.size() >= 2 && value.front() == '"' && value.back() == '"' ? value.substr(1, value.size() - 2) : value;
      haveSp = true;
    } else if (equalNoCase(key, "Edition")) {
      home = equalNoCase(value, "Home");
    }
  }
  if (home)
    v.suiteMask |= WindowsVersion::kSuitePersonal;
  if (haveSp)
    v.servicePack = sp;
  return v;
}

namespace {

// Replaces section `name` of machine.ini with `body` (lines with their newlines), keeping the
// other sections; the section is put first.
bool replaceSection(const fs::path& root, const fs::path& file, std::string_view name, const std::string& body) {
  std::vector<std::string> kept;
  {
    std::ifstream in(file);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
      std::string t = trim(line);
      if (!t.empty() && t[0] == '[')
        inSection = equalNoCase(trim(t.substr(1, t.find(']') - 1)), name);
      if (!inSection)
        kept.push_back(line);
    }
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  fs::path tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out)
      return false;
    out << "[" << name << "]\n" << body;
    for (const auto& line : kept)
      out << line << "\n";
    if (!out)
      return false;
  }
  fs::rename(tmp, file, ec);
  return !ec;
}

constexpr std::pair<std::string_view, DriveKind> kDriveKinds[] = {
    {"CDROM", DriveKind::CdRom},   {"Fixed", DriveKind::Fixed},     {"Removable", DriveKind::Removable},
    {"Remote", DriveKind::Remote}, {"RAMDisk", DriveKind::RamDisk},
};

}  // namespace

fs::path Machine::driveDir(char letter) const {
  return drivesDir() / std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
}

std::vector<Drive> Machine::drives() const {
  std::vector<Drive> out;
  const auto kinds = readSection(settingsFile(), "Drives");
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::error_code ec;
    if (letter != 'C' && !fs::is_directory(driveDir(letter), ec))
      continue;
    Drive d{letter, DriveKind::Fixed};
    for (const auto& [key, value] : kinds) {
      if (key.size() != 1 || std::toupper(static_cast<unsigned char>(key[0])) != letter)
        continue;
      for (const auto& [text, kind] : kDriveKinds)
        if (equalNoCase(value, text))
          d.kind = kind;
    }
    out.push_back(d);
  }
  return out;
}

bool Machine::setDrive(char letter, DriveKind kind) const {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (letter < 'A' || letter > 'Z')
    return false;
  std::error_code ec;
  fs::create_directories(driveDir(letter), ec);
  if (ec)
    return false;
  std::string body;
  for (const auto& [key, value] : readSection(settingsFile(), "Drives"))
    if (!(key.size() == 1 && std::toupper(static_cast<unsigned char>(key[0])) == letter))
      body += key + "=" + value + "\n";
  for (const auto& [text, k] : kDriveKinds)
    if (k == kind)
      body += std::string(1, letter) + "=" + std::string(text) + "\n";
  return replaceSection(m_root, settingsFile(), "Drives", body);
}

bool Machine::setWindowsVersion(const WindowsVersion& version) const {
  // Other sections of machine.ini are kept; the [Windows] section is replaced whole.
  const std::string& sp = version.servicePack;
  const bool quoted = !sp.empty() && (trim(sp) != sp || sp.front() == '"');
  std::string body = "Version=" + version.name() + "\nServicePack=" + (quoted ? "\"" + sp + "\"" : sp) + "\n";
  if (version.suiteMask & WindowsVersion::kSuitePersonal)
    body += "Edition=Home\n";
  return replaceSection(m_root, settingsFile(), "Windows", body);
}

}  // namespace plat
