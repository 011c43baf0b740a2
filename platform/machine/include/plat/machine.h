// The machine: the folder that stands for one Windows PC, and the Windows version it emulates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class WindowsFamily { Win9x, NT };

// The Windows release a machine emulates. Many code paths switch on it.
struct WindowsVersion {
  enum class Release { Win95, Win98, WinMe, NT4, Win2000, XP };

  Release release = Release::XP;
  uint32_t major = 5;
  uint32_t minor = 1;
  uint32_t build = 2600;
  std::string servicePack = "Service Pack 2";  // the CSD text; empty for none
  // The suite flags the system reports (wSuiteMask); kSuitePersonal marks the Home edition of
  // Windows XP. machine.ini keeps it as "Edition=Home"; any other edition has no flag.
  uint16_t suiteMask = 0;
  static constexpr uint16_t kSuitePersonal = 0x0200;  // VER_SUITE_PERSONAL

  WindowsFamily family() const {
    return release == Release::NT4 || release == Release::Win2000 || release == Release::XP ? WindowsFamily::NT
                                                                                            : WindowsFamily::Win9x;
  }
  bool isNT() const { return family() == WindowsFamily::NT; }

  // The standard numbers of a release ("95", "98", "ME", "NT4", "2000", "XP"), case-insensitive.
  // Returns false for an unknown name and leaves *out alone.
  static bool fromName(std::string_view name, WindowsVersion* out);
  std::string name() const;
};

// The kinds of a machine's drives, numbered as GetDriveType answers them.
enum class DriveKind : uint32_t { Removable = 2, Fixed = 3, Remote = 4, CdRom = 5, RamDisk = 6 };

struct Drive {
  char letter = 'C';  // upper case
  DriveKind kind = DriveKind::Fixed;
};

class Machine {
 public:
  explicit Machine(std::filesystem::path root);

  // The machine of this process: $SORVANA_MACHINE, else $XDG_STATE_HOME/sorvana/machine, else
  // ~/.local/state/sorvana/machine, the home folder taken from the account database when HOME
  // is unset (never the host's temporary folder). Child processes inherit it through the
  // environment. A machine belongs to one Unix user: from the first use of a machine on, this
  // process creates its files and folders owner-only (a umask of 077).
  static Machine& current();
  // Points this process (and the children it starts) at another machine folder.
  static void setCurrent(const std::filesystem::path& root);
  static std::filesystem::path defaultRoot();

  const std::filesystem::path& root() const { return m_root; }
  std::filesystem::path registryDir() const { return m_root / "registry"; }
  std::filesystem::path windowsDir() const { return m_root / "windows"; }
  std::filesystem::path systemDir() const { return m_root / "windows" / "system"; }
  // The machine's temporary folder: every temporary file of the suite lies here, never in the
  // host's /tmp.
  std::filesystem::path tempDir() const { return m_root / "windows" / "temp"; }
  // The machine's drives: drive D is drivesDir() / "d"; drive C lies there too, all but its
  // Windows folder.
  std::filesystem::path drivesDir() const { return m_root / "drives"; }
  // The folder of drive `letter` (either case): drivesDir() / "e".
  std::filesystem::path driveDir(char letter) const;
  // The machine's drives in letter order: C always, and each drive whose one-letter folder lies
  // in drivesDir(). A drive's kind is machine.ini [Drives] <letter>=CDROM, Fixed, Removable,
  // Remote or RAMDisk (any case); a fixed drive when unset or unknown.
  std::vector<Drive> drives() const;
  // Makes drive `letter` (its folder) and records its kind in machine.ini. False for a letter
  // outside A..Z or when the folder or the file cannot be written.
  bool setDrive(char letter, DriveKind kind) const;
  std::filesystem::path programDir() const { return m_root / "program"; }
  std::filesystem::path dataDir() const { return m_root / "data"; }
  std::filesystem::path runDir() const { return m_root / "run"; }
  // What the simulated devices printed, sent and scanned, as the kernel host writes it out.
  std::filesystem::path simDir() const { return m_root / "sim"; }
  std::filesystem::path hardwareIni() const { return m_root / "hardware.ini"; }
  std::filesystem::path settingsFile() const { return m_root / "machine.ini"; }

  // Creates the machine's folders where missing, owner-only (0700). Returns false when one
  // cannot be made, or when the machine folder belongs to another Unix user or lets others in
  // and cannot be made owner-only.
  bool ensureLayout() const;

  // Where a Windows path lies in this machine: the one mapping from Windows paths to machine
  // paths. "X:\a\b" lies in drivesDir()/x/a/b, except that the Windows folder "C:\WINDOWS" is
  // windowsDir(); a path from the root of no drive ("\a\b") is on drive C; a host path ("/a/b")
  // stays where it is; a relative path ("a\b") lies below `relativeTo` (and stays relative when
  // that is empty). Backslashes and slashes both separate folders, "." and ".." are followed,
  // and each part takes an existing entry of another case when there is no exact one.
  std::filesystem::path pathFromWindows(std::string_view windowsPath,
                                        const std::filesystem::path& relativeTo = {}) const;
  // Appends a relative Windows path ("a\b.ini") to a folder, part by part, in the manner of
  // pathFromWindows.
  static std::filesystem::path appendWindowsPath(std::filesystem::path folder, std::string_view relative);

  // The account of the machine's console user, whom a process without an account of its own
  // runs as: machine.ini [Accounts] ConsoleUser=, "User" when unset. Always an ordinary account:
  // a setting that names SYSTEM or Administrator is not taken.
  std::string consoleUser() const;
  static constexpr char kDefaultConsoleUser[] = "User";

  // Read from machine.ini ([Windows] Version=, ServicePack=); XP with Service Pack 2 when unset.
  WindowsVersion windowsVersion() const;
  bool setWindowsVersion(const WindowsVersion& version) const;

 private:
  std::filesystem::path m_root;
};

}  // namespace plat
