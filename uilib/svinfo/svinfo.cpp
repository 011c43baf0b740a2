// The about box: the version line, the notices and the module list read from svinfo.ini.
#include "svinfo.h"
#include "svinfo_pictures.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/gdi.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "plat/mfc.h"
#include "plat/module.h"
#include "plat/registry.h"
#include "plat/scope_exit.h"
#include "plat/sync.h"
#include "plat/text.h"
#include "plat/ui_model.h"
#include "plat/version.h"
#include "plat/window.h"

namespace fs = std::filesystem;

namespace svinfo {
namespace {

constexpr const char* kComponent = "svinfo";
constexpr const char* kLibraryName = "svinfo.dll";
constexpr const char* kMutexName = "_Mutex_SV_About_";
constexpr const char* kNoInfo = "No Info";
constexpr uint32_t kSectionBuffer = 1024;
constexpr uint32_t kVersionFieldChars = 30;
constexpr size_t kMaxFileVersionChars = 32;  // kept only when shorter
constexpr size_t kMaxLinkDateChars = 64;
constexpr int kDefaultColumnWidth = 100;
constexpr uint16_t kSystemDefaultLanguage = 0x0409;  // the machine's locale: U.S. English
// Notice i goes from string 3 + i into static 2003 + i, so the strings, the template's statics and
// this count must stay in step.
constexpr int kNotices = 3;
constexpr int kFirstNoticeString = 3;

// Must run before the first ownString call, because the caption, the notices and the column titles
// are looked up in the table built here. The once flag makes later calls skip the work.
void registerOwnResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    using K = plat::ui::ControlKind;
    namespace cf = plat::ui::cf;
    plat::ui::ResourceTable t;
    t.strings = {{kCaptionString, "About Sorvana"},
                 {kVersionFormat, "Sorvana Version %s (build %s), release %s, language %s"},
                 {3, "This program is protected by copyright law and international treaties."},
                 {4, "Tell your support contact the versions listed below when you report a problem."},
                 {5, "Copyright (C) Tarvex. All rights reserved."},
                 {kFirstColumnString, "Module"},
                 {kFirstColumnString + 1, "Version"},
                 {kFirstColumnString + 2, "Image Ver."},
                 {kFirstColumnString + 3, "Link Date"}};
    t.dialogs[kDialogId] =
        plat::ui::DialogTemplate{"About Sorvana",
                                 293,
                                 263,
                                 "MS Sans Serif",
                                 8,
                                 {{K::kIcon, -1, "2003", 7, 7, 20, 20, 0},
                                  {K::kGroupBox, -1, "", 35, 3, 251, 24, 0},
                                  {K::kStatic, kVersionLine, "", 41, 12, 239, 10, cf::kNoPrefix},
                                  {K::kStatic, kFirstNotice, "", 7, 32, 279, 18, cf::kNoPrefix},
                                  {K::kStatic, kFirstNotice + 1, "", 7, 52, 279, 18, cf::kNoPrefix},
                                  {K::kStatic, kFirstNotice + 2, "", 7, 72, 279, 10, cf::kNoPrefix},
                                  {K::kListView, kModuleList, "", 7, 86, 279, 148, 0},
                                  {K::kBitmap, -1, "2002", 7, 240, 60, 16, 0},
                                  {K::kButton, plat::ui::kIdOk, "&OK", 236, 241, 50, 14, cf::kDefault},
                                  {K::kButton, kCopyInfo, "&Copy Info", 180, 241, 50, 14, cf::kHidden}}};
    t.icons[2003] = plat::ui::pictureFromFile(kIcon_2003File);
    t.bitmaps[2002] = plat::ui::pictureFromFile(kBitmap_2002File);
    plat::ui::registerResources(kComponent, std::move(t));
  });
}

std::string ownString(int id) { return plat::ui::loadString(kComponent, id).value_or(""); }

// The three texts of a module's version information; empty when not available.
struct ModuleVersion {
  std::string fileVersion, imageVersion, linkDate;
  // linkDate is not asked, since versionOf sets it only together with imageVersion.
  bool found() const { return !fileVersion.empty() || !imageVersion.empty(); }
};

// The file behind a module's Windows name: the name itself, or the built library "lib<name>.so"
// that the module layer loads for "<name>.dll".
fs::path moduleFile(const fs::path& folder, const std::string& name) {
  fs::path p = plat::Machine::appendWindowsPath(folder, name);
  if (plat::files::entryKind(p))
    return p;
  const std::string base = p.filename().string();
  // "svinfo.dll" becomes "libsvinfo.so" in the same folder. The length test keeps a bare ".dll"
  // from giving a library without a name.
  if (base.size() > 4 && plat::equalNoCase(std::string_view(base).substr(base.size() - 4), ".dll")) {
    fs::path library = p.parent_path() / ("lib" + plat::toLowerAscii(base.substr(0, base.size() - 4)) + ".so");
    if (plat::files::entryKind(library))
      return library;
  }
  return p;
}

// Reads little-endian 16-bit characters up to the count or the first zero, whichever comes first.
// A character from 0x80 up becomes '?', so the result is plain ASCII with one byte per character.
std::string narrow(const void* text, uint32_t chars) {
  std::string out;
  const auto* p = static_cast<const uint8_t*>(text);
  for (uint32_t i = 0; i < chars; ++i) {
    uint16_t c = plat::loadLe16(p + 2 * i);
    if (c == 0)
      break;
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

// Empty when the version block cannot be read, when neither key is in it or when the text has 32
// characters or more: too long a text is dropped whole, not cut.
std::string fileVersionOf(const fs::path& file) {
  const std::string name = file.string();
  uint32_t size = plat::GetFileVersionInfoSize(name.c_str(), nullptr);
  if (size == 0)
    return {};
  std::vector<uint8_t> block(size);
  if (!plat::GetFileVersionInfo(name.c_str(), 0, size, block.data()))
    return {};
  char key[64];
  // Code page 1252 is 0x04e4, which gives "\StringFileInfo\040904e4\FileVersion". On a machine
  // with another code page that same key is tried second.
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileVersion", kSystemDefaultLanguage,
                static_cast<unsigned>(plat::GetACP() & 0xFFFF));
  void* value = nullptr;
  uint32_t chars = 0;
  if (!plat::VerQueryValue(block.data(), key, &value, &chars) &&
      !plat::VerQueryValue(block.data(), "\\StringFileInfo\\040904e4\\FileVersion", &value, &chars))
    return {};
  std::string text = narrow(value, chars);
  return text.size() < kMaxFileVersionChars ? text : std::string();
}

// The user's short date, a blank and the time without seconds.
std::string linkDateOf(uint32_t stamp) {
  std::time_t t = static_cast<std::time_t>(stamp);
  std::tm local{};
  if (!localtime_r(&t, &local))
    return {};
  // The 12-hour clock has no hour 0: 0 becomes 12 AM, 12 stays 12 PM and 15 becomes 3 PM.
  int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  char date[32], time[32], both[80];
  // tm_mon counts from 0 and tm_year from 1900, hence the additions. 5 March 2004, 15:07 local
  // time, ends up as "3/5/2004 3:07 PM".
  std::snprintf(date, sizeof date, "%d/%d/%d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  std::snprintf(time, sizeof time, "%d:%02d %s", hour, local.tm_min, local.tm_hour < 12 ? "AM" : "PM");
  std::snprintf(both, sizeof both, "%s %s", date, time);
  std::string text = both;
  return text.size() < kMaxLinkDateChars ? text : std::string();
}

// The two sources are independent: the file version comes from the version block, the other two
// texts from the image header, so a module can have either without the other.
ModuleVersion versionOf(const fs::path& file) {
  ModuleVersion v;
  v.fileVersion = fileVersionOf(file);
  plat::ImageHeader header;
  if (plat::readImageHeader(file, &header)) {
    char image[16];
    // 4 and 2 give "4.02". Even 0 and 0 give "0.00", so a readable header is enough for found().
    std::snprintf(image, sizeof image, "%d.%02d", header.majorImageVersion, header.minorImageVersion);
    v.imageVersion = image;
    v.linkDate = linkDateOf(header.timeDateStamp);
  }
  return v;
}

// The token the module filters are matched against; empty for a system no token names.
std::string_view systemCode() {
  using R = plat::WindowsVersion::Release;
  // A release without a case falls through to the empty result, with which listedModule accepts
  // only entries that have no filter or the filter "ALL".
  switch (plat::Machine::current().windowsVersion().release) {
    case R::Win95:
    case R::Win98:
    case R::WinMe:
      return "9X";
    case R::NT4:
      return "NT";
    case R::Win2000:
      return "2K";
    case R::XP:
      return "XP";
  }
  return {};
}

std::string trimmed(std::string_view s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

// A module entry "file=filter": the file name when the entry is listed on this system.
std::optional<std::string> listedModule(std::string_view entry, std::string_view system) {
  // The last '=' divides the entry, so a file name may contain one. Without any '=' the module is
  // listed on every system.
  size_t eq = entry.rfind('=');
  if (eq == std::string_view::npos)
    return trimmed(entry);
  std::string name = trimmed(entry.substr(0, eq));
  std::string_view filter = entry.substr(eq + 1);
  // "ALL" counts only as the whole filter. In a list such as "ALL,XP" it is compared with the
  // system code like any token and matches none.
  if (plat::equalNoCase(trimmed(filter), "ALL"))
    return name;
  // With "xp,2k" on Windows 2000 the first pass compares "xp" and leaves "2k", which the second
  // pass matches. An empty filter, as in "file=", never enters the loop and lists the module
  // nowhere.
  while (!filter.empty()) {
    size_t comma = filter.find(',');
    std::string token = trimmed(filter.substr(0, comma));
    if (!token.empty() && !system.empty() && plat::equalNoCase(token, system))
      return name;
    filter = comma == std::string_view::npos ? std::string_view() : filter.substr(comma + 1);
  }
  return std::nullopt;
}

std::vector<std::string> sectionEntries(const char* section, const std::string& ini) {
  std::vector<char> buffer(kSectionBuffer, '\0');
  uint32_t n = plat::GetPrivateProfileSection(section, buffer.data(), kSectionBuffer, ini.c_str());
  std::vector<std::string> out;
  // The entries lie one after the other, each ended by a zero: after "a=1" the next starts 4 bytes
  // on. The count n or an empty entry ends the walk.
  for (size_t at = 0; at < n && at < buffer.size();) {
    std::string_view line(buffer.data() + at);
    if (line.empty())
      break;
    out.emplace_back(line);
    at += line.size() + 1;
  }
  return out;
}

std::string profileText(const char* section, const char* key, const char* fallback, const std::string& ini) {
  char out[kVersionFieldChars + 1] = {};
  plat::GetPrivateProfileString(section, key, fallback, out, sizeof out, ini.c_str());
  return out;
}

// "%s" fields of the format replaced in order; any other text stays as it stands.
std::string formatFields(std::string_view format, const std::vector<std::string>& fields) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    // A field goes straight to the output and is not scanned again, so a "%s" inside a value stays
    // as it is. A "%s" past the last field gives nothing, and surplus fields are ignored.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      out += next < fields.size() ? fields[next++] : std::string();
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// Where the library lies: the folder it was loaded from, or the program folder.
std::string libraryPath() {
  char path[1024] = {};
  plat::HMODULE self = plat::GetModuleHandle(kLibraryName);
  uint32_t n = self ? plat::GetModuleFileName(self, path, sizeof path) : 0;
  // A count equal to the buffer size means that the path was cut; the program folder is then used,
  // as when no module is loaded under this name.
  if (n > 0 && n < sizeof path)
    return path;
  return (plat::Machine::current().programDir() / kLibraryName).string();
}

// "/opt/sv/svinfo.dll" gives "/opt/sv/svinfo.ini". A dot before the last slash belongs to a
// folder, so "/opt/sv.4/svinfo" gets ".ini" added at its end instead.
std::string iniPathOf(const std::string& library) {
  size_t slash = library.find_last_of("/\\");
  size_t dot = library.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return library + ".ini";
  return library.substr(0, dot + 1) + "ini";
}

std::string withSlash(std::string folder) {
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/'))
    folder += '\\';
  return folder;
}

class CSvInfoDlg : public plat::mfc::CDialog {
 public:
  CSvInfoDlg() : CDialog(kDialogId) {}

  plat::mfc::BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    const std::string caption = ownString(kCaptionString);
    SetWindowText(caption.c_str());
    const std::string library = libraryPath();
    const std::string ini = iniPathOf(library);
    ModuleVersion own = versionOf(moduleFile(fs::path(library).parent_path(), fs::path(library).filename().string()));
    std::vector<std::string> fields;
    // The file version serves as both version and build. With only an image version found() still
    // holds and those two fields stay blank; the fixed values are for a library with neither.
    if (own.found()) {
      std::string release = profileText("Version", "Release", "", ini);
      if (release.empty())
        release = own.imageVersion;
      fields = {own.fileVersion, own.fileVersion, release, profileText("Version", "LangCode", "U-00", ini)};
    } else {
      fields = {"4", "4", "400a00", "U-00"};
    }
    SetDlgItemText(kVersionLine, formatFields(ownString(kVersionFormat), fields).c_str());
    for (int i = 0; i < kNotices; ++i)
      SetDlgItemText(kFirstNotice + i, ownString(kFirstNoticeString + i).c_str());
    fillList(ini);
    SetForegroundWindow();
    return plat::mfc::TRUE;
  }

 private:
  // Rebuilds the list from nothing: first the four columns, then the rows in the order of the
  // sources table and, within a section, of the INI. The cells of a row must keep the order of
  // widthKeys.
  void fillList(const std::string& ini) {
    auto list = dialog() ? dialog()->edit(kModuleList) : plat::ui::ControlEdit(nullptr, nullptr);
    if (!list)
      return;
    list->clearItems();
    list->columns.clear();
    const char* widthKeys[] = {"Name", "Version", "ImageVersion", "Date"};
    for (int i = 0; i < 4; ++i)
      list->columns.push_back(
          {ownString(kFirstColumnString + i),
           static_cast<int>(plat::GetPrivateProfileInt("Columns", widthKeys[i], kDefaultColumnWidth, ini.c_str()))});

    std::string programFolder;
    plat::RegKey common;
    if (common.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Common") == 0)
      programFolder = common.readString("ProgramFolder").value_or("");
    const plat::Machine& machine = plat::Machine::current();
    struct Source {
      const char* section;
      std::string folder;
    };
    const Source sources[] = {{"Application", programFolder},
                              {"System", machine.systemDir().string()},
                              {"Driver", plat::gdi::printerDriverDirectory().string()}};
    const std::string_view system = systemCode();
    for (const Source& source : sources) {
      // Without the program folder the application modules cannot be found: none is listed.
      if (source.folder.empty())
        continue;
      const fs::path folder = machine.pathFromWindows(withSlash(source.folder));
      for (const std::string& entry : sectionEntries(source.section, ini)) {
        auto name = listedModule(entry, system);
        // An entry such as "=ALL" has an empty name, which would otherwise stand for the folder
        // itself.
        if (!name || name->empty())
          continue;
        ModuleVersion v = versionOf(moduleFile(folder, *name));
        // A file that is missing or has neither a file version nor an image header gets no row;
        // with one of the two it is listed, and its empty cells read "No Info".
        if (!v.found())
          continue;
        auto cell = [](const std::string& s) { return s.empty() ? std::string(kNoInfo) : s; };
        list->addRow({*name, cell(v.fileVersion), cell(v.imageVersion), cell(v.linkDate)});
      }
    }
  }
};

// Set while this process shows the box: the machine-wide mutex lets its owner thread in again.
std::atomic<bool> g_boxOpen{false};

// Searching by caption also reaches a box of another process. While the owner has not yet made its
// window nothing is found, and the call does nothing.
void bringOpenBoxToFront() {
  const std::string caption = ownString(kCaptionString);
  if (plat::HWND open = plat::FindWindow(nullptr, caption.c_str()))
    plat::SetForegroundWindow(open);
}

// The box has two gates: g_boxOpen turns away a second call in this process, the named mutex a
// call while another process shows the box. Both are passed before the dialog is made and given
// back on leaving.
int showAboutBox() {
  registerOwnResources();
  plat::mfc::AfxRegisterFrameworkResources();
  plat::Handle mutex = plat::createMutex(plat::InitialOwner::No, kMutexName);
  bool owned = false;
  // exchange asks and sets in one step, so of two threads calling at once only one goes on to the
  // mutex.
  if (mutex && !g_boxOpen.exchange(true)) {
    plat::Handle opened = plat::openMutex(kMutexName);
    // A wait of 0 ms tests without blocking. An abandoned mutex counts as owned: its last owner
    // ended without releasing it, and the ownership has passed to this thread.
    uint32_t w = opened ? plat::waitForSingleObject(opened, 0) : plat::wait::kFailed;
    owned = w == plat::wait::kObject0 || w == plat::wait::kAbandoned0;
    // The thread owns the mutex, not the handle, so this handle can go and the release can use the
    // first one.
    opened.close();
    // Only the call that set the flag takes it back; one turned away by the flag leaves it set for
    // the open box.
    if (!owned)
      g_boxOpen = false;
  }
  if (!owned) {
    mutex.close();
    bringOpenBoxToFront();
    return 1;
  }
  // Scope exits run in reverse order: the resource component is put back first, then the mutex is
  // released, and the flag is cleared last.
  auto release = plat::onScopeExit([&] {
    plat::releaseMutex(mutex);
    mutex.close();
    g_boxOpen = false;
  });
  const std::string previous = plat::mfc::AfxGetResourceComponent();
  plat::mfc::AfxSetResourceComponent(kComponent);
  auto restore = plat::onScopeExit([&] { plat::mfc::AfxSetResourceComponent(previous); });
  CSvInfoDlg dlg;
  dlg.DoModal();
  return 1;
}

}  // namespace
}  // namespace svinfo

extern "C" int DoSvInfo() {
  // showAboutBox gives 1 on both paths, so the result does not tell whether the box was shown here
  // or brought to the front.
  return plat::guardExport(1, [] { return svinfo::showAboutBox(); });
}
