// svprnsetup9x: the Windows 9x printer install from a 9x printer INF (read through the profile
// calls): checks, the status window, the files disk by disk with our LZ expander, the driver,
// monitor and printer, the WIN.INI default, the printer ids and the INF's AddReg lines.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "deviceid.h"
#include "lzexpand.h"
#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/kernel.h"
#include "plat/machine.h"
#include "plat/module.h"
#include "plat/mscms.h"
#include "plat/registry.h"
#include "plat/spooler.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/ui_paint.h"
#include "plat/version.h"
#include "plat/win32.h"
#include "plat/window.h"
#include "svprnsetup9x.h"

namespace {

namespace fs = std::filesystem;

// These are Windows-style paths. The driver records, the INI entries and the file names passed
// between the functions keep this form; machinePath turns a path into the machine's own just
// before a plat::files call.
constexpr const char* kWindowsFolder = "C:\\WINDOWS";
constexpr const char* kSystemFolder = "C:\\WINDOWS\\SYSTEM";
constexpr const char* kEnvironment = "Windows 4.0";
constexpr uint32_t kWinIniChange = 0x001A;
// The buffer for one INF value in infValue. transferFiles gives each of its two lists four times
// this size, 4096 bytes.
constexpr size_t kListSize = 1024;

// Ids 2, 7, 8, 11, 13 and 16 hold one %s and id 10 holds three, so these go through format; the
// others are shown as they stand. An unknown id gives an empty text, not a null pointer.
const char* text(int id) {
  switch (id) {
    case 1:
      return "Install Printer Status";
    case 2:
      return "Copying %s";
    case 4:
      return "Checking current system configuration...";
    case 5:
      return "Creating New Printer.  This may take awhile...";
    case 6:
      return "Error";
    case 7:
      return "Error: FAILED to Expand-Copy file.\nFilename : %s";
    case 8:
      return "Error: INF File cannot be found.\nFilename: %s";
    case 9:
      return "Error: FAILED to Create Printer.";
    case 10:
      return "Error: Section or DriverName not found in INF file.\nINF File: %s\nSection: %s, Driver: %s";
    case 11:
      return "Error: Invalid Printer Port.\nPort: %s";
    case 12:
      return "Error: NULL is not a valid PnP Key";
    case 13:
      return "Error: Duplicate Printer Name\nPrinter Name: %s";
    case 14:
      return "Error: Unknown Operating System version found while\ntrying to prepare for the update of the ICM "
             "registry keys.\nPlease call Tarvex customer support.";
    case 15:
      return "Insert Disk";
    case 16:
      return "To continue please insert:\n%s Disk";
    case 17:
      return "Older File Version";
    case 18:
      return "The files about to be copied are older than the files currently on \nyour computer.  It is "
             "recommended that you keep your existing \nfiles.  Do wish to keep your existing files?";
    default:
      return "";
  }
}

// The format string comes from text(id) at run time, so the caller must match the count and type
// of its %s places itself: pass C strings, not std::string. A message longer than 1023 characters
// is cut.
template <class... Args>
std::string format(int id, Args... args) {
  char buffer[1024];
  std::snprintf(buffer, sizeof buffer, text(id), args...);
  return buffer;
}

void errorBox(const std::string& message) {
  plat::MessageBox(0, message.c_str(), text(6), plat::mb::kOk | plat::mb::kIconExclamation);
}

fs::path machinePath(const std::string& windowsPath) { return plat::Machine::current().pathFromWindows(windowsPath); }

// A failed lookup counts as absent, and so does a folder of that name. The disk tags, the INF and
// the files to copy are all tested this way.
bool present(const std::string& windowsPath) {
  plat::Result<plat::files::EntryKind> kind = plat::files::entryKind(machinePath(windowsPath));
  return kind && *kind != plat::files::EntryKind::Directory;
}

// A name the INF gives for a file: one plain name, so that it stays in its folder.
bool plainName(std::string_view name) {
  // The colon is refused as well, because a name such as "C:x" would lead to another drive without
  // any backslash in it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of("\\/:") == std::string_view::npos;
}

// A missing section, a missing key and an empty value all come back as an empty string, and the
// callers take that as "not given".
std::string infValue(const std::string& inf, const std::string& section, const std::string& key) {
  char buffer[kListSize] = {};
  plat::GetPrivateProfileString(section.c_str(), key.c_str(), "", buffer, sizeof buffer, inf.c_str());
  return buffer;
}

std::string trimmed(std::string s) {
  const size_t a = s.find_first_not_of(" \t");
  // A string of blanks only has no first character to keep; without this return the substr below
  // would be given npos and throw.
  if (a == std::string::npos)
    return {};
  const size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// The fields of an INF value split at commas, blanks around each removed, a leading "%key%"
// replaced by its [Strings] text.
std::vector<std::string> fields(const std::string& inf, const std::string& value) {
  std::vector<std::string> out;
  size_t at = 0;
  // The test is <= and not <, so that a value ending in a comma still yields its last, empty
  // field: "a," gives "a" and "". An empty value gives one empty field.
  while (at <= value.size()) {
    const size_t comma = value.find(',', at);
    std::string f = trimmed(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    // With A=Disk in [Strings], "%A% 1" becomes "Disk 1"; a key without a text leaves the field as
    // written. The split comes before the replacement, so commas inside the [Strings] text stay in
    // this one field. A caller that wants them split must pass the result through fields again, as
    // addDlPrinterInfo does for the language monitor.
    if (f.size() > 1 && f[0] == '%') {
      const size_t end = f.find('%', 1);
      if (end != std::string::npos) {
        const std::string s = infValue(inf, "Strings", f.substr(1, end - 1));
        if (!s.empty())
          f = s + f.substr(end + 1);
      }
    }
    // The quotes come off after the replacement, so they also go when the replaced text brought
    // them. The size test keeps a lone quote, which is first and last character at once, from
    // being taken for a pair.
    if (f.size() >= 2 && f.front() == '"' && f.back() == '"')
      f = f.substr(1, f.size() - 2);
    out.push_back(f);
    if (comma == std::string::npos)
      break;
    at = comma + 1;
  }
  return out;
}

// An index past the end gives the same empty string as an empty field, so optional fields need no
// check of their own.
std::string field(const std::string& inf, const std::string& value, size_t index) {
  std::vector<std::string> f = fields(inf, value);
  return index < f.size() ? f[index] : std::string();
}

// The model is the key of its line and stands there in quotes, which must be part of the key
// looked up. The first field of the value names the model's install section.
std::string modelLine(const std::string& inf, const std::string& section, const std::string& model) {
  return infValue(inf, section, "\"" + model + "\"");
}

// A key of the model's install section, else of its data section.
std::string installKey(const std::string& inf, const std::string& install, const char* key) {
  // The install section wins; its DataSection is asked only when the key is missing or empty
  // there. Only the first field is returned, with a "%key%" replaced.
  std::string v = infValue(inf, install, key);
  if (v.empty()) {
    const std::string data = infValue(inf, install, "DataSection");
    if (!data.empty())
      v = infValue(inf, data, key);
  }
  return field(inf, v, 0);
}

// The same two-step lookup as installKey, but the value comes back raw with its commas, for keys
// that hold more than one field.
std::string allOf(const std::string& inf, const std::string& install, const char* key) {
  std::string v = infValue(inf, install, key);
  if (v.empty()) {
    const std::string data = infValue(inf, install, "DataSection");
    if (!data.empty())
      v = infValue(inf, data, key);
  }
  return v;
}

// The folder of a directory id (its first two characters); empty for an id without one.
std::string dirIdToPath(const std::string& id) {
  // Cutting to two characters lets a value with more behind the id, such as "23,sub", still match.
  // For an id not listed here transferFiles sees a folder of "\\" alone, since getCopyFiles adds
  // the backslash, and passes the file over.
  const std::string two = id.substr(0, 2);
  if (two == "10")
    return kWindowsFolder;
  if (two == "11")
    return kSystemFolder;
  if (two == "12")
    return std::string(kSystemFolder) + "\\IOSUBSYS";
  if (two == "23")
    return std::string(kSystemFolder) + "\\COLOR";
  return {};
}

// The folders of dirIdToPath written relative to the system folder, for the dependent files of the
// driver record. Any other id gives no prefix.
std::string dependentPrefix(const std::string& id) {
  const std::string two = id.substr(0, 2);
  return two == "12" ? "IOSUBSYS\\" : two == "23" ? "COLOR\\" : "";
}

// One file of a CopyFiles entry and the directory id it goes to.
struct CopyFile {
  std::string name;
  // At most two characters, cut from the [DestinationDirs] value; never empty, because copyFilesOf
  // falls back to a default.
  std::string id;
};

// The files of the model's CopyFiles entries; nullopt: -1 no model, -2 no CopyFiles.
int32_t copyFilesOf(const std::string& inf, const std::string& section, const std::string& model,
                    std::vector<CopyFile>& out) {
  // The result is 0 when the lookup worked, even if no file was found, and the files are appended
  // to out. Their order is the INF's, which getCopyFiles relies on when it marks repeated folders.
  const std::string line = modelLine(inf, section, model);
  if (line.empty())
    return -1;
  const std::string install = field(inf, line, 0);
  const std::string copyFiles = infValue(inf, install, "CopyFiles");
  if (copyFiles.empty())
    return -2;
  // Without a DefaultDestDir the files go to id 10, the Windows folder.
  std::string defaultId = infValue(inf, "DestinationDirs", "DefaultDestDir").substr(0, 2);
  if (defaultId.empty())
    defaultId = "10";
  for (const std::string& entry : fields(inf, copyFiles)) {
    if (entry.empty())
      continue;
    // An entry with "@" names a single file directly and takes the default folder. Any other entry
    // names a section that lists files, and that section can have its own line in
    // [DestinationDirs].
    if (entry[0] == '@') {
      out.push_back({entry.substr(1), defaultId});
      continue;
    }
    std::string id = infValue(inf, "DestinationDirs", entry).substr(0, 2);
    if (id.empty())
      id = defaultId;
    char lines[2048] = {};
    plat::GetPrivateProfileSection(entry.c_str(), lines, sizeof lines, inf.c_str());
    // The section arrives as strings one after another, ended by an empty one. Only the part
    // before the first comma is the file name, so "a.drv,a.dr_" gives "a.drv"; lines starting with
    // a semicolon are comments.
    for (const char* l = lines; *l; l += std::strlen(l) + 1)
      if (*l != ';')
        out.push_back({trimmed(std::string(l).substr(0, std::string(l).find(','))), id});
  }
  return 0;
}

// Appends to a list of NUL-ended strings closed by an extra NUL. at is the offset of that closing
// NUL, and the new item overwrites it: "ab" at offset 0 fills bytes 0 to 2, at becomes 3 and byte
// 3 closes the list. The caller must have item.size() + 2 bytes free from at.
void appendList(char* list, size_t& at, const std::string& item) {
  std::memcpy(list + at, item.c_str(), item.size() + 1);
  at += item.size() + 1;
  list[at] = '\0';
}

// Fills two parallel lists, the files of one disk and their target folders, and returns how many
// it put there. The -1 and -2 of copyFilesOf are passed on, and in those cases the lists are not
// touched.
int32_t getCopyFiles(int32_t disk, const char* section, const char* model, char* sources, char* folders,
                     const char* infPath) {
  if (!section || !model || !sources || !folders || !infPath)
    return 0;
  const std::string inf = infPath;
  std::vector<CopyFile> files;
  if (int32_t r = copyFilesOf(inf, section, model, files); r != 0)
    return r;
  size_t s = 0, f = 0;
  sources[0] = sources[1] = folders[0] = folders[1] = '\0';
  int32_t taken = 0;
  std::string previousId;
  for (const CopyFile& file : files) {
    // A file without a [SourceDisksFiles] entry ends the whole call with 0, whatever disk was
    // asked for, because its disk cannot be told. The lists may hold earlier files by then, so
    // callers must go by the count.
    const std::string entry = infValue(inf, "SourceDisksFiles", file.name);
    if (entry.empty())
      return 0;
    if (std::atoi(field(inf, entry, 0).c_str()) != disk)
      continue;
    const std::string sub = field(inf, entry, 1);
    appendList(sources, s, sub.empty() ? file.name : sub + "\\" + file.name);
    // A folder equal to the one before is written as "DUP". Files with the ids 11, 11 and 23 give
    // "C:\WINDOWS\SYSTEM\", "DUP" and "C:\WINDOWS\SYSTEM\COLOR\". previousId starts empty and
    // follows only the files taken, so the first entry of a list is always a real folder.
    appendList(folders, f, file.id == previousId ? "DUP" : dirIdToPath(file.id) + "\\");
    previousId = file.id;
    ++taken;
  }
  return taken;
}

// Returns the number of disks in the INF whichever disk is asked for. With disk 0 the list gets
// all names, otherwise the one of that disk; a null list only counts, which is how transferFiles
// finds its loop limit.
int32_t getDisksNames(int32_t disk, char* list, const char* infPath) {
  if (!infPath)
    return 0;
  size_t at = 0;
  if (list)
    list[0] = list[1] = '\0';
  int32_t n = 1;
  // The disks must be numbered from 1 without a gap: with the keys 1, 2 and 4 the loop stops at 3
  // and the result is 2.
  for (;; ++n) {
    const std::string entry = infValue(infPath, "SourceDisksNames", std::to_string(n));
    if (entry.empty())
      break;
    if (list && (disk == 0 || disk == n))
      appendList(list, at, field(infPath, entry, 0));
  }
  return n - 1;
}

// A file in use gets its new copy under the first free name "<file>001" ... "<file>998"; WININIT.INI
// "Rename" renames it at the next start.
std::string replaceAtRestart(const std::string& file) {
  // For "a.drv" the first candidate is "a.drv001". In the "Rename" section the key is the final
  // name and the value the file that takes its place, so file comes first. An empty result means
  // that all 998 names are taken.
  for (int n = 1; n <= 998; ++n) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%03d", n);
    const std::string candidate = file + suffix;
    if (!present(candidate)) {
      plat::WritePrivateProfileString("Rename", file.c_str(), candidate.c_str(), "WININIT.INI");
      return candidate;
    }
  }
  return {};
}

// Whether another program holds the file open (as a loaded driver does): a write open that
// shares nothing is refused then.
bool inUse(const std::string& file) {
  // A missing file must be sorted out first: opening it would fail too and look like a file in
  // use. After this test any refused open counts as in use, whatever the reason.
  if (!present(file))
    return false;
  plat::Result<plat::files::File> f = plat::files::open(
      machinePath(file), plat::files::Access::Write, plat::files::Share::None, plat::files::Disposition::OpenExisting);
  return !f;
}

// Copies one file, plain or compressed, and returns 1 when it is in place, 0 on failure and -1
// when the compressed form cannot be expanded. restart is only ever set to 1 here, so the caller
// has to clear it first.
int32_t msExpandFileCopy(const char* sourceName, const char* sourceFolder, const char* destinationFolder,
                         int32_t* restart) {
  if (!sourceName || !sourceFolder || !destinationFolder)
    return 0;
  std::string name = sourceName;
  std::string sub;
  // The split is at the first backslash only. A deeper path such as "a\b\c" leaves "b\c" as the
  // name, which plainName then refuses.
  if (const size_t sep = name.find('\\'); sep != std::string::npos) {
    sub = name.substr(0, sep);
    name = name.substr(sep + 1);
  }
  // The source's sub-folder and name come from the INF: they stay below the source folder, and
  // the copy in the destination folder.
  if (!plainName(name) || (!sub.empty() && !plainName(sub)))
    return 0;
  std::string folder = sourceFolder;
  if (!folder.empty() && folder.back() != '\\')
    folder += '\\';
  std::string destFolder = destinationFolder;
  if (!destFolder.empty() && destFolder.back() != '\\')
    destFolder += '\\';
  std::string destination = destFolder + name;
  // From here on destination may be the numbered stand-by name; both ways of copying below write
  // there, and the file in use is left alone until the restart.
  if (inUse(destination)) {
    destination = replaceAtRestart(destination);
    if (destination.empty())
      return 0;
    if (restart)
      *restart = 1;
  }
  const std::string source = folder + sourceName;
  (void)plat::files::createDirectories(machinePath(destFolder));  // the copy tells
  // The plain file is tried first; the compressed name is looked for only when there is none.
  if (present(source)) {
    if (!plat::files::copy(machinePath(source), machinePath(destination), plat::files::IfExists::Overwrite))
      return 0;
    (void)plat::files::setAttributes(machinePath(destination), plat::files::kAttributeNormal);  // read-only off
    return 1;
  }
  // The compressed form has an underscore for its last character: "prn.drv" is looked for as
  // "prn.dr_". The name passed plainName, so there is a last character to replace.
  std::string packed = source;
  packed.back() = '_';
  plat::Result<std::vector<uint8_t>> bytes = plat::files::readAll(machinePath(packed));
  if (!bytes)
    return 0;
  // The file is expanded completely in memory before the destination is created, so damaged packed
  // data does not empty a file already there.
  plat::Result<std::vector<uint8_t>> expanded = svprnsetup::lz::expand(*bytes);
  if (!expanded)
    return -1;
  plat::Result<plat::files::File> out =
      plat::files::open(machinePath(destination), plat::files::Access::Write, plat::files::Share::None,
                        plat::files::Disposition::CreateAlways);
  if (!out)
    return 0;
  // A short write, as on a full disk, counts as a failure too.
  plat::Result<size_t> written = out->write(*expanded);
  return written && *written == expanded->size() ? 1 : 0;
}

// ---- the status window ----

struct StatusWindows {
  plat::HWND frame = 0;
  plat::HWND control = 0;
};
StatusWindows& status() {
  static StatusWindows windows;
  return windows;
}

// The text control of the status window where the process has none of its own: its text on the
// face colour, as a static control in a window that is no dialog shows it.
plat::LRESULT staticProc(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
  // Painting is the only message handled here; the rest goes to the default procedure.
  // updateStatus invalidates the control after each new text to bring this about.
  if (m != plat::wm::kPaint)
    return plat::DefWindowProc(h, m, w, l);
  plat::ui::PaintStruct ps;
  if (!plat::ui::beginPaint(h, &ps))
    return 0;
  const plat::gdi::Rect r = plat::ui::windowRect(h).value_or(plat::gdi::Rect{});
  // windowRect gives a place on the screen while painting counts from the window's own corner, so
  // only the width and height are used.
  plat::gdi::Rect inside{0, 0, r.width(), r.height()};
  (void)ps.hdc->fillRect(inside, {plat::gdi::bs::kSolid, plat::ui::getSysColor(plat::ui::sys_color::kBtnFace), 0});
  (void)ps.hdc->setBkMode(plat::gdi::kTransparent);
  (void)ps.hdc->setTextColor(plat::ui::getSysColor(plat::ui::sys_color::kWindowText));
  (void)ps.hdc->drawText(plat::GetWindowText(h), &inside,
                         plat::gdi::dt::kLeft | plat::gdi::dt::kWordBreak | plat::gdi::dt::kNoPrefix);
  (void)plat::ui::endPaint(h, &ps);
  return 0;
}

uintptr_t createStatusWindow(uintptr_t owner) {
  StatusWindows& s = status();
  // A second call returns the control that exists and does not look at owner. If creation failed
  // the control is still 0, and the next call tries again.
  if (s.control)
    return s.control;
  const auto proc = [](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    return plat::DefWindowProc(h, m, w, l);
  };
  // A second registration of a class of the process is refused; the first one serves.
  (void)plat::RegisterClass({0, proc, "InstallPrinterStatusWindow"});
  (void)plat::RegisterClass({0, staticProc, "STATIC"});
  int width = plat::ui::getSystemMetrics(plat::ui::sm::kCxFullScreen),
      height = plat::ui::getSystemMetrics(plat::ui::sm::kCyFullScreen);
  // Without screen measures a 640 by 480 screen is assumed, so that the window still gets a
  // sensible place.
  if (width == 0 || height == 0)
    width = 640, height = 480;
  // Centred across, with a tenth of the screen height left free below. At 640 by 480, x is (640 -
  // 450) / 2 = 95 and y is 480 - 48 - 120 = 312, so the lower edge is at 432.
  const int x = (width - 450) / 2, y = height - height / 10 - 120;
  s.frame = plat::CreateWindowEx(0, "InstallPrinterStatusWindow", text(1), 0, x, y, 450, 120, plat::HWND(owner), 0,
                                 nullptr, nullptr);
  if (s.frame)
    s.control =
        plat::CreateWindowEx(0, "STATIC", "Status", plat::kWsChild, 0, 0, 450, 120, s.frame, 0, nullptr, nullptr);
  // The window model takes the places from here, a child's on the screen as well (the control
  // covers the frame); both stay hidden until the first text.
  (void)plat::ui::setWindowPos(s.frame, x, y, 450, 120, plat::ui::swp::kNoZOrder);
  (void)plat::ui::setWindowPos(s.control, x, y, 450, 120, plat::ui::swp::kNoZOrder);
  (void)plat::ui::showWindow(s.control, plat::ui::sw::kHide);
  (void)plat::ui::showWindow(s.frame, plat::ui::sw::kHide);
  return s.control;
}

void updateStatus(const std::string& line) {
  StatusWindows& s = status();
  // The line break and the blanks keep the text off the upper and left edges, since the control
  // fills the frame. They count towards the 255 characters allowed.
  std::string shown = "\n     " + line;
  if (shown.size() > 255)
    shown.resize(255);
  plat::SetWindowText(s.control, shown);
  (void)plat::ui::showWindow(s.frame, plat::ui::sw::kShowNormal);
  (void)plat::ui::showWindow(s.control, plat::ui::sw::kShowNormal);
  (void)plat::ui::invalidateRect(s.control, nullptr, true);  // the new text is painted
  (void)plat::ui::updateWindow(s.control);
}

// The windows are hidden and not destroyed; their handles stay in status(), and the next install
// shows the same pair again.
void hideStatus() {
  (void)plat::ui::showWindow(status().control, plat::ui::sw::kHide);
  (void)plat::ui::showWindow(status().frame, plat::ui::sw::kHide);
}

// ---- the install ----

std::string folderOf(const std::string& path) {
  // The result has no closing backslash: "C:\x\a.inf" gives "C:\x". A name without any backslash
  // gives an empty string.
  const size_t sep = path.find_last_of('\\');
  return sep == std::string::npos ? std::string() : path.substr(0, sep);
}

// The ICM registry function of the system: Windows 95 has the narrow name, Windows 98 and ME the
// "A" one; none on another system.
using IcmRegKeyFn = int32_t (*)(uint32_t, const char*, const char*, uint32_t);
IcmRegKeyFn icmRegistryFunction() {
  // Windows 95 is version 4.0, while 98 and ME are 4.10 and 4.90, so the minor number decides
  // between the two functions. On another system the message appears and transferFiles still
  // copies the profiles, without registering them.
  const plat::WindowsVersion& v = plat::Machine::current().windowsVersion();
  if (v.isNT() || v.major != 4) {
    errorBox(text(14));
    return nullptr;
  }
  return v.minor == 0 ? &UpdateICMRegKey : &UpdateICMRegKeyA;
}

// Copies the model's files disk by disk and returns 1 if a copied file waits for the restart, else
// 0. Failures are shown in message boxes and are not part of the result.
int32_t transferFiles(const std::string& inf, const std::string& model, const std::string& section) {
  int32_t restart = 0;
  const IcmRegKeyFn registerProfile = icmRegistryFunction();
  std::string source = folderOf(inf);
  const int32_t disks = getDisksNames(0, nullptr, inf.c_str());
  for (int32_t n = 1; n <= disks; ++n) {
    // Each disk is known by a tag file, "Disk1.id" for the first. The tag is looked for in the
    // folder in use, then in a sibling folder: from "D:\Disk1" the second disk is found as
    // "D:\Disk2\Disk2.id".
    const std::string tag = "Disk" + std::to_string(n) + ".id";
    bool found = present(source + "\\" + tag);
    while (!found) {
      const std::string sibling = folderOf(source) + "\\Disk" + std::to_string(n);
      if (present(sibling + "\\" + tag)) {
        // source stays changed for the following disks, so their search starts from the folder
        // found last.
        source = sibling;
        found = true;
        break;
      }
      char names[kListSize] = {};
      getDisksNames(n, names, inf.c_str());
      // OK looks again; Cancel (the default, so that an unattended install cannot wait forever)
      // leaves the disk's files out.
      if (plat::MessageBox(0, format(16, names).c_str(), text(15),
                           plat::mb::kOkCancel | plat::mb::kDefButton2 | plat::mb::kIconExclamation) != plat::idc::kOk)
        break;
    }
    if (!found)
      continue;
    // Zero-filled, so that both lists are empty when getCopyFiles returns early. Its negative
    // results and 0 then keep the loop below from running.
    std::vector<char> sources(kListSize * 4, '\0'), folders(kListSize * 4, '\0');
    const int32_t count = getCopyFiles(n, section.c_str(), model.c_str(), sources.data(), folders.data(), inf.c_str());
    std::string folder;
    const char* f = folders.data();
    const char* s = sources.data();
    // Both pointers advance in the loop header, so a continue in the body cannot put a file next
    // to the folder of another.
    for (int32_t i = 0; i < count && *s; ++i, s += std::strlen(s) + 1, f += std::strlen(f) + 1) {
      // "DUP" keeps the folder of the file before it; a real folder replaces it.
      if (std::strcmp(f, "DUP") != 0)
        folder = f;
      if (folder == "\\")
        continue;  // an id without a folder of its own: nothing to copy to
      std::string name = s;
      updateStatus(format(2, name.c_str()));
      int32_t waits = 0;
      // Both failure results, 0 and -1, end this disk with the same message.
      if (msExpandFileCopy(s, source.c_str(), folder.c_str(), &waits) != 1) {
        errorBox(format(7, s));
        break;  // on with the next disk
      }
      restart |= waits;
      // Of the folders dirIdToPath can return, only the one for id 23 contains "color", so this
      // picks out the colour profiles.
      if (registerProfile != nullptr && plat::toLowerAscii(folder).find("color") != std::string::npos) {
        // The copy lies directly in the target folder, so a source sub-folder is dropped:
        // "sub\a.icm" is registered as "C:\WINDOWS\SYSTEM\COLOR\a.icm". A profile that waits for
        // the restart is registered under its final name as well.
        const size_t sep = name.find('\\');
        const std::string copied =
            folder + (folder.back() == '\\' ? "" : "\\") + (sep == std::string::npos ? name : name.substr(sep + 1));
        (void)registerProfile(0, nullptr, copied.c_str(), kIcmAddProfile);  // an unregistered profile stays a file
      }
    }
  }
  return restart;
}

// Writes one random id to both the printer's key and the device's key, so that the two carry the
// same value. The printer's key is only opened, not created, so this has to run after AddPrinter.
void writePrinterIds(const std::string& printer, const char* pnpKey) {
  std::random_device random;
  char hex[16] = {};
  // The remainder is at most 7fff, so there are never more than four hex digits. The id is always
  // four bytes of text without an ending NUL of its own; a shorter number is filled up with zeros
  // from the cleared buffer, 2a giving '2', 'a', 0, 0.
  std::snprintf(hex, sizeof hex, "%x", unsigned(random() % 32768));
  const std::vector<uint8_t> id(hex, hex + 4);
  plat::RegKey data;
  if (data.open(plat::HKEY_LOCAL_MACHINE,
                "System\\CurrentControlSet\\control\\Print\\Printers\\" + printer + "\\PrinterDriverData",
                plat::access::kKeyAllAccess) == 0)
    (void)data.writeBinary("PrinterID", id);  // the printer works without it
  // A null or empty key means that there is no device to mark; the printer's own id has been
  // written by then.
  if (pnpKey == nullptr || *pnpKey == '\0')
    return;
  plat::RegKey device;
  if (device.create(plat::HKEY_LOCAL_MACHINE, pnpKey) != 0)
    return;
  (void)device.writeBinary("PrinterID", id);
  (void)device.writeBinary("ConfigFlags", {0x00, 0x00, 0x00, 0x04});
}

// Returns the number of lines seen in the AddReg sections, -1 without the model and -2 without an
// AddReg entry. The count takes in comments and lines passed over, so it does not tell how many
// values were written.
int32_t infAddRegs(const std::string& inf, const std::string& section, const std::string& model) {
  const std::string line = modelLine(inf, section, model);
  if (line.empty())
    return -1;
  const std::string addReg = infValue(inf, field(inf, line, 0), "AddReg");
  if (addReg.empty())
    return -2;
  int32_t lines = 0;
  for (const std::string& name : fields(inf, addReg)) {
    char text[4096] = {};
    plat::GetPrivateProfileSection(name.c_str(), text, sizeof text, inf.c_str());
    for (const char* l = text; *l; l += std::strlen(l) + 1) {
      ++lines;
      if (*l == ';')
        continue;
      const std::vector<std::string> f = fields(inf, l);
      // A line needs five fields: root, key, value name, type and data.
      // HKLM,"Software\X","Name",0,"v" writes the text v; fields has already taken the quotes off.
      if (f.size() < 5)
        continue;
      const plat::HKEY root = f[0] == "HKCR"   ? plat::HKEY_CLASSES_ROOT
                              : f[0] == "HKCU" ? plat::HKEY_CURRENT_USER
                              : f[0] == "HKLM" ? plat::HKEY_LOCAL_MACHINE
                              : f[0] == "HKU"  ? plat::HKEY_USERS
                                               : plat::HKEY{};
      // The root must be one of the four names in capitals; a line with any other is passed over.
      if (root == plat::HKEY{})
        continue;
      plat::RegKey key;
      // The key is created before the type is looked at, so a line with a type other than 0 still
      // leaves its key behind, without the value.
      if (key.create(root, f[1]) == 0 && std::atoi(f[3].c_str()) == 0)
        (void)key.writeString(f[2], f[4]);  // a line that cannot be written is passed over
    }
  }
  return lines;
}

// Registers the monitor, then the driver that names it, then the printer that names the driver;
// the ids and registry lines follow once the printer exists. It copies no files, so they should be
// in place before the call. The result is 1 once AddPrinter has worked; what comes after does not
// change it.
int32_t addDlPrinterInfo(const char* model, const char* printerName, const char* port, const char* pnpKey,
                         const char* infPath, const char* section, int32_t makeDefault) {
  if (!model || !printerName || !port || !infPath || !section)
    return 0;
  const std::string inf = infPath;
  const std::string line = modelLine(inf, section, model);
  const std::string install = field(inf, line, 0);
  const std::string driverFile = installKey(inf, install, "DriverFile");
  const std::string dataFile = installKey(inf, install, "DataFile");
  const std::string helpFile = installKey(inf, install, "HelpFile");
  std::string dataType = installKey(inf, install, "DefaultDataType");
  // The monitor's name and library, after a "%key%" of the whole value is replaced.
  const std::vector<std::string> monitor = fields(inf, field(inf, allOf(inf, install, "LanguageMonitor"), 0));
  // The driver file is required and the data file optional. A model without a DriverFile ends
  // here, before anything has been given to the spooler.
  if (!plainName(driverFile) || (!dataFile.empty() && !plainName(dataFile)))
    return 0;
  std::vector<CopyFile> files;
  (void)copyFilesOf(inf, section, model, files);  // no files: a driver of its own entries only
  plat::DriverInfo3 driver;
  driver.version = 0x400;
  driver.name = model;
  driver.environment = kEnvironment;
  // The same library serves as the driver and as its configuration file.
  driver.driverPath = driver.configFile = std::string(kSystemFolder) + "\\" + driverFile;
  driver.dataFile = dataFile.empty() ? std::string() : std::string(kSystemFolder) + "\\" + dataFile;
  driver.helpFile = helpFile;
  // Names that are not plain are left out of the dependent files, and the rest of the driver is
  // still registered.
  for (const CopyFile& f : files)
    if (plainName(f.name))
      driver.dependentFiles.push_back(dependentPrefix(f.id) + f.name);
  driver.monitorName = monitor.empty() ? std::string() : monitor[0];
  driver.defaultDataType = dataType;
  if (!monitor.empty() && !monitor[0].empty())
    (void)plat::AddMonitor(monitor[0].c_str(), monitor.size() > 1 ? monitor[1].c_str() : "");  // may be there
  (void)plat::AddPrinterDriverEx(3, driver, plat::kApdCopyNewFiles);                           // the printer tells
  plat::PrinterInfo2 printer;
  printer.printerName = printerName;
  printer.portName = port;
  printer.driverName = model;
  printer.attributes = plat::spool::kPrinterAttributeEnableBidi;
  // Failures of the monitor and driver calls are passed over above; if one of them matters, it
  // shows here.
  if (!plat::AddPrinter(printer))
    return 0;
  if (makeDefault) {
    // The form is printer name, driver without extension, port: printer "P" with "ABC.DRV" on
    // LPT1: gives "P,ABC,LPT1:".
    const std::string device = std::string(printerName) + "," + driverFile.substr(0, driverFile.find('.')) + "," + port;
    plat::WritePrivateProfileString("windows", "device", device.c_str(), "WIN.INI");
    (void)plat::BroadcastSystemMessage(kWinIniChange, 0, 0);  // the answers tell nothing
  }
  // The colour profiles (the files that go to directory id 23) belong to the model's device, on
  // Windows 98 and later only; the colour library is loaded for it.
  const plat::WindowsVersion& version = plat::Machine::current().windowsVersion();
  // Windows 95 has minor number 0 and is left out by the last test.
  if (!version.isNT() && version.major == 4 && version.minor > 0) {
    if (plat::HMODULE mscms = plat::LoadLibrary("Mscms.dll")) {
      using AssociateFn = int32_t (*)(const char*, const char*, const char*);
      if (auto associate = plat::procAddress<AssociateFn>(mscms, "AssociateColorProfileWithDeviceA"))
        for (const CopyFile& f : files)
          if (f.id == "23" && plainName(f.name))
            (void)associate(nullptr, f.name.c_str(), model);  // a profile not registered stays unassociated
      plat::FreeLibrary(mscms);
    }
  }
  // pnpKey may be null here, as AddDLPrinterInfo can be called without the checks of
  // installPrinter; writePrinterIds allows for it.
  writePrinterIds(printerName, pnpKey);
  (void)infAddRegs(inf, section, model);
  return 1;
}

// The "FileVersion" text of a file's version resource (table 040904E4); empty without one.
std::string fileVersionText(const std::string& file) {
  const uint32_t size = plat::GetFileVersionInfoSize(file.c_str(), nullptr);
  if (size == 0)
    return {};
  std::vector<uint8_t> block(size);
  void* value = nullptr;
  uint32_t length = 0;
  if (!plat::GetFileVersionInfo(file.c_str(), 0, size, block.data()) ||
      !plat::VerQueryValueA(block.data(), "\\StringFileInfo\\040904E4\\FileVersion", &value, &length) ||
      value == nullptr)
    return {};
  const char* text = static_cast<const char*>(value);
  // The text is cut at its first NUL or at the length reported, whichever comes first, so it need
  // not be NUL-ended.
  return std::string(text, strnlen(text, length));
}

// A version text as its four dot-separated numbers (a missing or empty one 0), first the highest.
std::array<unsigned long, 4> versionParts(const std::string& text) {
  // The array compares from left to right as numbers, so 4.10 ranks above 4.9, which a comparison
  // of the texts would get wrong. "4.1" gives 4, 1, 0, 0.
  std::array<unsigned long, 4> parts{};
  size_t at = 0;
  for (unsigned long& p : parts) {
    if (at > text.size())
      break;
    // Without a further dot, find returns npos; min turns that into the end of the text. Otherwise
    // dot + 1 would wrap round to 0 and the text would be read again from its start.
    const size_t dot = std::min(text.find('.', at), text.size());
    p = std::strtoul(text.substr(at, dot - at).c_str(), nullptr, 10);
    at = dot + 1;
  }
  return parts;
}

// The folder of the model's driver file on the disks: the INF's folder with the sub-folder that
// [SourceDisksFiles] gives the DriverFile of the model's entry in "Tarvex".
std::string driverSourceFolder(const std::string& inf, const std::string& model) {
  const std::string install = field(inf, modelLine(inf, "Tarvex", model), 0);
  const std::string driverFile = installKey(inf, install, "DriverFile");
  const std::string sub = field(inf, infValue(inf, "SourceDisksFiles", driverFile), 1);
  const std::string folder = folderOf(inf);
  // Without a usable sub-folder the driver file is looked for next to the INF.
  return sub.empty() || !plainName(sub) ? folder : folder + "\\" + sub;
}

// True only when both versions could be read and the installed one is strictly higher. In every
// doubtful case, such as no driver of that name or no version resource, the answer is false, and
// installPrinter copies the files without asking.
bool isInstalledDriverNewer(const std::string& model, const std::string& inf) {
  std::vector<plat::DriverInfo3> drivers;
  if (!plat::EnumPrinterDrivers(&drivers))
    return false;
  const auto d = std::find_if(drivers.begin(), drivers.end(),
                              [&](const plat::DriverInfo3& x) { return plat::equalNoCase(x.name, model); });
  if (d == drivers.end() || d->driverPath.empty())
    return false;
  const std::string installed = fileVersionText(std::string(kSystemFolder) + "\\" + d->driverPath);
  std::string coming = driverSourceFolder(inf, model) + "\\" + d->driverPath;
  std::string comingVersion = fileVersionText(coming);
  // No version from the plain name may mean that the disk holds only the compressed file, so that
  // name is tried next.
  if (comingVersion.empty()) {
    coming.back() = '_';  // the compressed form
    comingVersion = fileVersionText(coming);
  }
  return !installed.empty() && !comingVersion.empty() && versionParts(installed) > versionParts(comingVersion);
}

// Names are compared without regard to case. If the printers cannot be listed, the answer is no
// and the install goes on.
bool printerExists(const char* name) {
  std::vector<plat::PrinterInfo2> printers;
  if (!plat::EnumPrinters(&printers))
    return false;
  for (const plat::PrinterInfo2& p : printers)
    if (plat::equalNoCase(p.printerName, name))
      return true;
  return false;
}

// All checks come before the status window and before any change to the system. Each failed check
// returns 0, with a message box except for the missing arguments tested first.
int32_t installPrinter(uintptr_t owner, const char* model, const char* printerName, const char* port,
                       const char* pnpKey, const char* infPath, const char* section, int32_t makeDefault,
                       int32_t* restart) {
  if (restart)
    *restart = 0;
  if (!model || !printerName || !port || !infPath || !section)
    return 0;
  if (!present(infPath)) {
    errorBox(format(8, infPath));
    return 0;
  }
  if (modelLine(infPath, section, model).empty()) {
    errorBox(format(10, infPath, section, model));
    return 0;
  }
  // Only these three ports are taken, in either case but with the colon: "lpt1:" passes and "LPT1"
  // does not.
  if (!plat::equalNoCase(port, "LPT1:") && !plat::equalNoCase(port, "LPT2:") && !plat::equalNoCase(port, "LPT3:")) {
    errorBox(format(11, port));
    return 0;
  }
  // Only a null key is refused; an empty one passes and makes writePrinterIds leave the device
  // out.
  if (pnpKey == nullptr) {
    errorBox(text(12));
    return 0;
  }
  if (printerExists(printerName)) {
    errorBox(format(13, printerName));
    return 0;
  }
  createStatusWindow(owner);
  updateStatus(text(4));
  // Newer files of an installed driver of the model's name may stay.
  const bool keep =
      isInstalledDriverNewer(model, infPath) &&
      plat::MessageBox(0, text(18), text(17), plat::mb::kYesNo | plat::mb::kIconExclamation) == plat::idc::kYes;
  // Keeping the newer files skips the copying only; the driver and printer are still registered
  // with the files already there.
  const int32_t waits = keep ? 0 : transferFiles(infPath, model, section);
  updateStatus(text(5));
  const int32_t added = addDlPrinterInfo(model, printerName, port, pnpKey, infPath, section, makeDefault);
  if (added == 0)
    errorBox(text(9));
  // Reached after success and failure alike, so that the status window does not stay on the
  // screen.
  hideStatus();
  if (restart)
    *restart = waits;
  return added;
}

// Asks the port device for its IEEE 1284 device id (device-control code 17) and takes the
// manufacturer and model from it.
int32_t getDeviceId(const char* portDevice, char* manufacturer, char* model) {
  // Returns -1 when the port cannot be opened, 0 when it gives no usable id and 1 when both texts
  // were found. The caller's buffers are written only in the last case, and either may be null.
  constexpr uint32_t kGetDeviceId = 17;
  constexpr size_t kIdSize = 260;
  if (portDevice == nullptr)
    return -1;
  // Opened for reading, shared with other readers, and only if the device exists.
  const plat::kernel::Handle port = plat::kernel::createFile(portDevice, 0x80000000u, 1, 3, 0);
  if (port == plat::kernel::kInvalidHandle)
    return -1;
  char in[kIdSize] = {}, out[kIdSize] = {};
  uint32_t returned = 0;
  const bool asked = plat::kernel::deviceIoControl(port, kGetDeviceId, in, sizeof in, out, sizeof out, &returned);
  // Closed before the answer is judged, so that no return below can leave the port open.
  plat::kernel::closeHandle(port);
  if (!asked)
    return 0;
  // The answer may fill the whole buffer without an ending NUL, so the length is bounded by the
  // buffer size.
  const svprnsetup::DeviceIdFields f = svprnsetup::deviceIdFields(std::string_view(out, strnlen(out, sizeof out)));
  if (!f.hasManufacturer || !f.hasModel)
    return 0;
  // Each token comes from the 260-byte answer, so it fits the caller's id-sized buffers.
  if (manufacturer != nullptr)
    std::memcpy(manufacturer, f.manufacturer.c_str(), f.manufacturer.size() + 1);
  if (model != nullptr)
    std::memcpy(model, f.model.c_str(), f.model.size() + 1);
  return 1;
}

}  // namespace

extern "C" {

int32_t GetDeviceID(const char* portDevice, char* manufacturer, char* model) {
  return plat::guardExport<int32_t>(-1, [&] { return getDeviceId(portDevice, manufacturer, model); });
}

// manufacturer is the name of the INF section with the model lines, the section argument of the
// functions above.
int32_t InstallPrinter(uintptr_t owner, const char* model, const char* printerName, const char* port,
                       const char* pnpKey, const char* infPath, const char* manufacturer, int32_t makeDefault,
                       int32_t* restart) {
  return plat::guardExport<int32_t>(0, [&] {
    return installPrinter(owner, model, printerName, port, pnpKey, infPath, manufacturer, makeDefault, restart);
  });
}

int32_t AddDLPrinterInfo(const char* model, const char* printerName, const char* port, const char* pnpKey,
                         const char* infPath, const char* manufacturer, int32_t makeDefault) {
  return plat::guardExport<int32_t>(
      0, [&] { return addDlPrinterInfo(model, printerName, port, pnpKey, infPath, manufacturer, makeDefault); });
}

// The first argument is not used. The result is the restart flag, so 0 means that no copied file
// waits, not that the copying failed.
int32_t TransferFiles(uintptr_t, const char* model, const char* infPath, const char* manufacturer) {
  return plat::guardExport<int32_t>(
      0, [&] { return model && infPath && manufacturer ? transferFiles(infPath, model, manufacturer) : 0; });
}

int32_t GetCopyFiles(int32_t disk, const char* manufacturer, const char* model, char* sources, int32_t, char* folders,
                     int32_t, const char* infPath) {
  return plat::guardExport<int32_t>(0,
                                    [&] { return getCopyFiles(disk, manufacturer, model, sources, folders, infPath); });
}

int32_t GetDisksNames(int32_t disk, char* list, int32_t, const char* infPath) {
  return plat::guardExport<int32_t>(0, [&] { return getDisksNames(disk, list, infPath); });
}

int32_t MSExpandFileCopy(const char* sourceName, const char* sourceFolder, const char* destinationFolder,
                         int32_t* restart) {
  return plat::guardExport<int32_t>(0, [&] {
    // Cleared here because msExpandFileCopy only sets the flag; a caller may therefore pass an
    // uninitialised variable.
    if (restart)
      *restart = 0;
    return msExpandFileCopy(sourceName, sourceFolder, destinationFolder, restart);
  });
}

int32_t InfAddRegs(const char* manufacturer, const char* model, const char* infPath) {
  return plat::guardExport<int32_t>(
      0, [&] { return manufacturer && model && infPath ? infAddRegs(infPath, manufacturer, model) : -1; });
}

// Lists the lines of a section as NUL-ended strings closed by an empty one, comments left out. The
// caller's list must have room for all of them.
void GetPrinterInf(const char* infPath, const char* section, char* list) {
  plat::guardExportVoid([&] {
    if (!infPath || !section || !list)
      return;
    char lines[4096] = {};
    plat::GetPrivateProfileSection(section, lines, sizeof lines, infPath);
    size_t at = 0;
    list[0] = list[1] = '\0';
    for (const char* l = lines; *l; l += std::strlen(l) + 1) {
      std::string line = l;
      if (line[0] == ';')
        continue;
      // For a quoted line only the text between the quotes is kept: in "AB"=X the second quote is
      // at 3, so two characters from 1 on give AB. Without a second quote the rest of the line is
      // kept, and an unquoted line stays whole.
      if (line[0] == '"')
        line = line.substr(1, line.find('"', 1) == std::string::npos ? std::string::npos : line.find('"', 1) - 1);
      appendList(list, at, line);
    }
  });
}

// Loads the library, calls the entry with a window, this module, a command line and a show mode,
// and frees the library again. The result tells of the loading and freeing only: it is 1 even when
// the entry was not found and nothing was called.
int32_t CallVendorSetup(const char* library, const char* entryName, uintptr_t first, const char* third) {
  return plat::guardExport<int32_t>(0, [&]() -> int32_t {
    using VendorSetupFn = void (*)(void* window, void* instance, const char* commandLine, int show);
    plat::HMODULE module = library ? plat::LoadLibrary(library) : nullptr;
    if (module == nullptr)
      return 0;
    if (auto entry = entryName ? plat::procAddress<VendorSetupFn>(module, entryName) : nullptr)
      entry(reinterpret_cast<void*>(first), plat::GetModuleHandle("svprnsetup9x.dll"), third, plat::kSwShowNormal);
    return plat::FreeLibrary(module) ? 1 : 0;
  });
}

// The handle returned is the text control's, not the frame's; it is 0 if the window could not be
// made.
uintptr_t CreateDriverStatusWindow(uintptr_t owner) {
  return plat::guardExport<uintptr_t>(0, [&] { return createStatusWindow(owner); });
}

void UpdateDriverStatusWindow(const char* line) {
  // A null line is shown as an empty text and still brings the window up.
  plat::guardExportVoid([&] { updateStatus(line ? line : ""); });
}

void HideDriverStatusWindow() {
  plat::guardExportVoid([] { hideStatus(); });
}

}  // extern "C"
