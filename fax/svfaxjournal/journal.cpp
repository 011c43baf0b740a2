// The fax log viewer: the fax-log entries of the default fax device, newest first, in a modal
// dialog; entries hidden by marking them for deletion, the list printed as a report.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>

#include "fax_journal.h"
#include "fax_records.h"
#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/html_help.h"
#include "plat/ini.h"
#include "plat/registry.h"
#include "plat/text.h"
#include "plat/ui.h"
#include "plat/ui_model.h"
#include "plat/window.h"
#include "svdbapi.h"
#include "svfaxjournal.h"

namespace faxjournal {

namespace ui = plat::ui;
using K = ui::ControlKind;

namespace {

constexpr char kDevicesKey[] = "Software\\Tarvex\\Sorvana4\\Devices";
constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
constexpr char kErrorCaption[] = "Sorvana Fax Log - Error";
constexpr uint32_t kNoFolder = 1065;
constexpr uint32_t kVkDelete = 46;
constexpr int kMinimumWidth = 480, kMinimumHeight = 240;
// Context help: each control's topic is 0x8068 above its id.
constexpr uint32_t kHelpPairs[] = {kList,     0x8068045F, kDelete, 0x80680450, kPrint, 0x8068138B,
                                   ui::kIdOk, 0x80680001, kHelp,   0x8068138C, 0,      0};

// One column, used twice: width is the default width in the list on screen, while field and
// precision shape the printed line.
struct ColumnSpec {
  const char* title;
  int width;
  int field;      // the printed field's width
  int precision;  // and the text kept of it
};
// The order is shared by index with rowTexts and with the settings keys Col0 to Col6, so moving a
// column means moving its cell text too, and stored widths would then apply to another column.
// Each precision is two less than its field, which leaves two blanks after even the longest text.
// The fields add up to 6+8+26+26+7+10+18 = 101 characters.
constexpr ColumnSpec kColumns[] = {
    {"Type", 36, 6, 4},  {"Status", 48, 8, 6},    {"Name", 128, 26, 24},    {"Connection Tel", 128, 26, 24},
    {"Pages", 48, 7, 5}, {"Duration", 64, 10, 8}, {"Date/Time", 80, 18, 16}};

// Called at the start of each run, so the once flag keeps a second viewer in the same process from
// registering the template again. Positions and sizes are dialog units, not pixels: a width of 388
// becomes 388 * 6 / 4 = 582 pixels.
void registerResources() {
  static std::once_flag once;
  std::call_once(once, [] {
    ui::ResourceTable t;
    t.dialogs[kDialog] = ui::DialogTemplate{"Sorvana Fax Log",
                                            388,
                                            249,
                                            "MS Sans Serif",
                                            8,
                                            {{K::kListView, kList, "", 5, 5, 378, 216, ui::cf::kMultiSelect},
                                             {K::kButton, kDelete, "&Delete", 168, 231, 50, 13, ui::cf::kDisabled},
                                             {K::kButton, kPrint, "&Print...", 223, 231, 50, 13, 0},
                                             {K::kButton, ui::kIdOk, "&OK", 278, 231, 50, 13, ui::cf::kDefault},
                                             {K::kButton, kHelp, "&Help", 333, 231, 50, 13, 0}}};
    ui::registerResources(kComponent, std::move(t));
  });
}

// A missing key and a missing value both give the empty string, so callers cannot tell the two
// apart.
std::string registryString(const std::string& key, const char* name) {
  plat::RegKey k;
  if (k.open(plat::HKEY_LOCAL_MACHINE, key) != 0)
    return {};
  return k.readString(name).value_or("");
}

// Holds a database object open for a scope. Callers must check rc() before using handle(); the
// destructor closes the object just when the open succeeded, which covers early returns and loop
// exits too.
class OpenObject {
 public:
  OpenObject(uint32_t id, uint8_t access, uint8_t deny) { m_rc = SVDBOpenObject(id, &m_handle, access, deny); }
  ~OpenObject() {
    if (m_rc == 0)
      m_closeRc = SVDBCloseObject(m_handle);
  }
  // A copy would close the same handle a second time.
  OpenObject(const OpenObject&) = delete;
  OpenObject& operator=(const OpenObject&) = delete;
  uint32_t rc() const { return m_rc; }
  uint32_t handle() const { return m_handle; }

 private:
  uint32_t m_handle = 0, m_rc = 0, m_closeRc = 0;
};

// Finds the folder in steps: the ID registered for the Fax Log folder wins; otherwise the root
// folder is found, by its registered ID or else by its name, and the database is asked for the Fax
// Log folder below it. The error codes differ by step, but setUp shows the same message for any of
// them.
plat::Result<uint32_t> faxLogFolder() {
  plat::RegKey folders;
  if (folders.open(plat::HKEY_LOCAL_MACHINE, "Software\\Tarvex\\Sorvana4\\Shared\\Folders\\Fax Log") == 0)
    if (auto id = folders.readDword("ID"))
      return *id;
  uint32_t root = 0;
  plat::RegKey db;
  const std::string dbKey = std::string(kCommonKey) + "\\My Sorvana";
  std::optional<uint32_t> rootId;
  if (db.open(plat::HKEY_LOCAL_MACHINE, dbKey) == 0)
    rootId = db.readDword("ID");
  if (rootId) {
    root = *rootId;
  } else {
    if (db.open(plat::HKEY_LOCAL_MACHINE, dbKey) != 0)
      return plat::fail(2);
    const std::optional<std::string> name = db.readString("FolderName");
    if (!name)
      return plat::fail(2);
    SV_TRY(plat::fromStatus(SVDBCheckNameExistance(svfax::kDatabaseTop, name->c_str(), &root)));
    // The lookup can succeed and still give id 0, which means that no such folder was found; the
    // same holds for the well-known id below.
    if (root == 0)
      return plat::fail(kNoFolder);
  }
  uint32_t folder = 0;
  SV_TRY(plat::fromStatus(SVDBGetWellKnownId(root, static_cast<uint32_t>(svfax::FaxFolder::FaxLog), &folder)));
  if (folder == 0)
    return plat::fail(kNoFolder);
  return folder;
}

// Collects the ids of the folder's entries that belong to the given device and are not marked for
// deletion, in the order of the enumeration. A folder with no matching entry gives an empty
// vector, not an error.
plat::Result<std::vector<uint32_t>> readEntries(uint32_t folder, const std::string& deviceKey) {
  uint32_t list = 0;
  uint16_t count = 0;
  if (SVDBEstablishEnum(static_cast<uint8_t>(svfax::ChildKind::FaxLogEntries), folder, 0, &list, &count) != 0 || !list)
    return plat::fail(kNoFolder);
  std::vector<uint32_t> ids;
  uint32_t last = 0;
  for (uint16_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    last = SVDBGetEnumMember(list, i, &id);
    if (last != 0 || id == 0)
      continue;
    // A key that fills all eight bytes has no terminating zero, so strnlen bounds the length
    // before the string is built. The comparison ignores case.
    char key[8] = {};
    if (SVDBGetDeviceKey(id, sizeof key, key) != 0 ||
        !plat::equalNoCase(std::string(key, strnlen(key, sizeof key)), deviceKey))
      continue;
    uint16_t flags = 0;
    bool marked = false;
    {
      // Opened in a block of its own so that the entry is closed before the next one is looked at.
      // An entry that cannot be opened, or whose flags cannot be read, counts as unmarked and
      // stays in the result.
      OpenObject o(id, 1, 14);
      if (o.rc() == 0)
        marked = SVDBReadAttrWord(o.handle(), svfax::SVAID_LOG_FLAGS, 0, &flags) == 0 &&
                 (flags & svfax::kLogFlagMarkedForDeletion);
    }
    if (!marked)
      ids.push_back(id);
  }
  (void)SVDBReleaseEnum(list);  // the ids are taken
  if (last != 0)
    return plat::fail(last);
  return ids;
}

// Turns a stored time into one number for sorting. A year before 1900 or a month of 0 gives 0,
// which places the entry after those with times later than 1970.
int64_t calendarSeconds(const svfax::SvTime16& t) {
  if (t.year < 1900 || t.month == 0)
    return 0;
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so December 2026 is stored as year 126 and
  // month 11.
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = t.daylight == 1 ? 1 : 0;
  return static_cast<int64_t>(std::mktime(&tm));
}

// Newest first; of two of the same second the larger id first. Left as enumerated when any
// entry's time cannot be read.
void sortEntries(std::vector<uint32_t>& ids) {
  if (ids.size() < 2)
    return;
  // The times are read once, before sorting, rather than in the comparison. ids is not touched
  // until every time has been read, so the early return below leaves the order as it was.
  std::vector<std::pair<int64_t, uint32_t>> keyed;
  for (uint32_t id : ids) {
    OpenObject o(id, 1, 14);
    uint8_t bytes[16] = {};
    if (o.rc() != 0 || SVDBReadAttrStruct(o.handle(), svfax::SVAID_OBJ_TIME, 0, 16, bytes) != 0)
      return;
    keyed.push_back({calendarSeconds(svfax::decodeTime(bytes)), id});
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first != b.first ? a.first > b.first : a.second > b.second; });
  for (size_t i = 0; i < ids.size(); ++i)
    ids[i] = keyed[i].second;
}

}  // namespace

std::string durationText(uint32_t seconds) {
  uint32_t minutes = seconds / 60, rest = seconds % 60;
  // 6000 seconds are 100 minutes, which would need a third digit. 75 gives 01'15, 5999 gives 99'59
  // by the division, and 6000 and above are held at that same text.
  if (seconds >= 6000) {
    minutes = 99;
    rest = 59;
  }
  char text[16];
  std::snprintf(text, sizeof text, "%02u'%02u", minutes, rest);
  return text;
}

// Gives month/day and the time of day in the user's format, such as "12/28 9:30 AM". If the time
// cannot be formatted, plain hours and minutes are used instead.
std::string dateTimeText(const svfax::SvTime16& t) {
  char date[16];
  std::snprintf(date, sizeof date, "%02u/%02u", t.month % 100u, t.day % 100u);
  plat::LocalTime lt{t.year, t.month, 0, t.day, t.hour, t.minute, t.second, 0, 0, false};
  char time[32] = {};
  if (plat::GetTimeFormat(plat::kLocaleUserDefault, 0, &lt, nullptr, time, sizeof time) <= 0)
    std::snprintf(time, sizeof time, "%u:%02u", unsigned{t.hour}, unsigned{t.minute});
  // Without the seconds: ":ss" taken out of "h:mm:ss tt".
  std::string clock = time;
  // "9:30:00 AM" has its second colon at index 4; erasing three characters there leaves "9:30 AM".
  // The fallback text has one colon and stays whole. With no colon at all, first + 1 wraps round
  // to 0 and the second search finds nothing either.
  const size_t first = clock.find(':'), second = clock.find(':', first + 1);
  if (second != std::string::npos)
    clock.erase(second, 3);
  return std::string(date) + " " + clock;
}

// The cells must stay in the order of kColumns. A log type other than transmission reads "RX",
// which is right for the list because fill stops at any type that is neither transmission nor
// reception.
std::vector<std::string> rowTexts(const svfax::FaxLogRecord& r) {
  return {r.logType == svfax::kLogTypeTransmission ? "TX" : "RX",
          r.sendStatus == 1   ? "OK"
          : r.sendStatus == 2 ? "Failed"
                              : "--",
          r.name,
          r.faxNumber,
          std::to_string(r.pages),
          durationText(r.usageTime),
          dateTimeText(r.faxTime)};
}

std::string reportLine(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t c = 0; c < std::size(kColumns); ++c) {
    char field[64];
    // The width pads on the right and the precision cuts: "TX" becomes "TX" and four blanks, and a
    // name of 30 characters keeps 24 followed by two blanks. Missing cells print as blanks, so the
    // line keeps its length. The widest field is 26, well within the buffer.
    std::snprintf(field, sizeof field, "%-*.*s", kColumns[c].field, kColumns[c].precision,
                  c < cells.size() ? cells[c].c_str() : "");
    line += field;
  }
  return line;
}

// The titles go through reportLine like the rows, which keeps the heading aligned with the columns
// below it.
std::string headerLine() {
  std::vector<std::string> titles;
  for (const ColumnSpec& c : kColumns)
    titles.push_back(c.title);
  return reportLine(titles);
}

void FaxLogReport::FormatHeaderLine(char* buffer) { std::snprintf(buffer, 256, "%s", headerLine().c_str()); }

// Takes the row from the dialog's list at the time of printing, so the report shows what the list
// holds then. Without a dialog or list, or for a row past the end, the line is 101 blanks.
void FaxLogReport::FormatLine(unsigned int row, char* buffer, int* more) {
  const ui::Control* list = m_dialog ? m_dialog->control(kList) : nullptr;
  std::snprintf(buffer, 256, "%s",
                list && row < list->rows.size() ? reportLine(list->rows[row]).c_str() : reportLine({}).c_str());
  *more = 0;
}

// The viewer of one call.
class FaxLogDialog {
 public:
  // Works out the title and file paths without opening a window, because SvFaxJournal needs the
  // title before it decides whether to run the dialog.
  FaxLogDialog() {
    m_deviceKey = registryString(kDevicesKey, "DefaultFaxDevice");
    m_title = "Sorvana Fax Log - " + registryString(std::string(kDevicesKey) + "\\" + m_deviceKey, "MDL");
    std::string folder = registryString(kCommonKey, "ProgramFolder");
    // The help file sits in the program folder, with no fallback to the current directory.
    m_helpFile = folder;
    if (m_helpFile.empty() || (m_helpFile.back() != '\\' && m_helpFile.back() != '/'))
      m_helpFile += '\\';
    m_helpFile += "SvFax.HLP";
    // This fallback must come after m_helpFile has taken its copy of the folder: the current
    // directory serves for the settings file alone.
    if (folder.empty())
      folder = plat::files::currentDirectory().string();
    if (folder.back() != '\\' && folder.back() != '/')
      folder += '\\';
    m_settings = folder + "svfaxjournal.INI";
  }

  const std::string& title() const { return m_title; }

  // Returns the dialog's result, or -1 when the dialog could not be created. The callback holds
  // this object's address, so the object has to outlive the dialog.
  int run() {
    registerResources();
    const ui::ResourceTable* table = ui::resourcesOf(kComponent);
    auto dialog = ui::Dialog::create(table->dialogs.at(kDialog), 0,
                                     [this](ui::Dialog& d, const ui::Notification& n) { return notify(d, n); });
    if (!dialog)
      return -1;
    const int result = dialog->runModal();
    (void)ui::winHelp(dialog->hwnd(), m_helpFile, ui::help::kQuit, 0, nullptr);
    (void)plat::HtmlHelp(0, nullptr, plat::hh::kUninitialize, m_helpCookie);
    return result;
  }

  const std::string& helpFile() const { return m_helpFile; }

 private:
  // Routes the dialog's notifications to the methods below. It returns true for those dealt with
  // here and false for the rest, including keys other than Delete in the list.
  bool notify(ui::Dialog& d, const ui::Notification& n) {
    switch (n.code) {
      case ui::Notify::kInit:
        setUp(d);
        return true;
      case ui::Notify::kClicked:
        if (n.id == kDelete)
          deleteSelected(d);
        else if (n.id == kPrint)
          print(d);
        else if (n.id == ui::kIdOk)
          d.end(ui::kIdOk);
        else if (n.id == kHelp)
          showHtmlHelp(d);
        else if (n.id == kList && n.wParam == static_cast<plat::WPARAM>(-1))
          (void)d.enable(kDelete, false);  // a click on no row
        return true;
      case ui::Notify::kItemChanged:
        if (n.id == kList) {
          // Delete is enabled when a change reports the focused and selected states together; a
          // change with just one of them leaves the button as it is. An empty list switches it
          // off.
          if (d.control(kList)->rows.empty())
            (void)d.enable(kDelete, false);
          else if (n.lParam == static_cast<plat::LPARAM>(ui::lvis::kFocused | ui::lvis::kSelected))
            (void)d.enable(kDelete, true);
        }
        return true;
      case ui::Notify::kKeyDown:
        // The key does the same work as the button but does not look at whether the button is
        // enabled. With no row selected, the loop in deleteSelected has nothing to do.
        if (n.id == kList && n.wParam == kVkDelete) {
          deleteSelected(d);
          return true;
        }
        return false;
      case ui::Notify::kSize:
        // The low word of lParam is the new width and the high word the new height.
        layOut(d, plat::loWord(uint64_t(n.lParam)), plat::hiWord(uint64_t(n.lParam)));
        return true;
      case ui::Notify::kHelp:
        (void)ui::winHelp(d.hwnd(), m_helpFile, ui::help::kWmHelp, n.id, kHelpPairs);
        return true;
      case ui::Notify::kContextMenu:  // the right button: the help of the window clicked
        (void)ui::winHelp(d.hwnd(), m_helpFile, ui::help::kContextMenu, n.id, kHelpPairs);
        return true;
      default:
        return false;
    }
  }

  // The Help button: the compiled help beside the help file, its name ending in ".CHM".
  void showHtmlHelp(ui::Dialog& d) {
    // Works on a copy, since m_helpFile is still needed for context help and for closing the help
    // at the end. "SvFax.HLP" is cut at its last dot and becomes "SvFax.CHM".
    std::string file = m_helpFile;
    if (const size_t dot = file.rfind('.'); dot != std::string::npos)
      file.resize(dot);
    file += ".CHM";
    (void)plat::HtmlHelp(d.owner(), file.c_str(), plat::hh::kDisplayTopic, 0);
  }

  void warn(ui::Dialog& d, const char* text) {
    (void)plat::MessageBox(d.owner(), text, kErrorCaption, plat::mb::kIconExclamation);
  }

  // Runs on the init notification. A failure to find, open or read the folder shows a message, but
  // the viewer still opens, with an empty list and Print disabled.
  void setUp(ui::Dialog& d) {
    // Replaces the template's caption with the title that SvFaxJournal searches for; if the two
    // differed, an open viewer would not be found.
    d.setCaption(m_title);
    {
      auto list = d.edit(kList);
      for (size_t c = 0; c < std::size(kColumns); ++c) {
        // The default from kColumns applies when the settings file has no such key.
        const std::string key = "Col" + std::to_string(c);
        const int width = static_cast<int>(
            plat::GetPrivateProfileInt("SvFaxJournal", key.c_str(), kColumns[c].width, m_settings.c_str()));
        list->columns.push_back({kColumns[c].title, width});
      }
    }
    auto folder = faxLogFolder();
    if (!folder) {
      warn(d, "\"Fax Log\" folder not found in Sorvana DB.");
    } else {
      OpenObject open(*folder, 1, 14);
      if (open.rc() != 0) {
        warn(d, "\"Fax Log\" folder open failed.");
      } else if (auto ids = readEntries(*folder, m_deviceKey); !ids) {
        warn(d, "Fax log read failed.");
      } else {
        m_ids = *ids;
        sortEntries(m_ids);
        fill(d);
      }
    }
    if (d.control(kList)->rows.empty())
      (void)d.enable(kPrint, false);
    // The order matters here. The reference must hold the template's size before the resize, so
    // that layOut can shift the controls by the difference: from 582 x 404 to the default 590 x
    // 432 that is 8 and 28 pixels. The minimum is set first so that it also bounds a size read
    // from the settings.
    m_reference = d.pixelSize();
    d.setMinimumSize({kMinimumWidth, kMinimumHeight});
    const auto width = static_cast<int>(plat::GetPrivateProfileInt("SvFaxJournal", "Width", 590, m_settings.c_str()));
    const auto height = static_cast<int>(plat::GetPrivateProfileInt("SvFaxJournal", "Height", 432, m_settings.c_str()));
    (void)d.resize({width, height});
    (void)plat::HtmlHelp(0, nullptr, plat::hh::kInitialize, reinterpret_cast<uintptr_t>(&m_helpCookie));
  }

  // The buttons keep their distance from the bottom-right corner; the list takes the rest.
  void layOut(ui::Dialog& d, int width, int height) {
    // A size notification that comes before setUp has stored the reference is ignored, as there is
    // nothing yet to measure the change against.
    if (!m_reference)
      return;
    // The change is taken from the last layout, not from the template, because the controls have
    // already moved by then. Going from 582 x 404 to 700 x 500 gives 118 and 96; going on to 480 x
    // 240 gives -220 and -260.
    const int dx = width - m_reference->cx, dy = height - m_reference->cy;
    for (int id : {kDelete, kPrint, ui::kIdOk, kHelp}) {
      const plat::gdi::Rect r = d.pixelRect(id);
      (void)d.placeControl(id, {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy});
    }
    const plat::gdi::Rect list = d.pixelRect(kList);
    (void)d.placeControl(kList, {list.left, list.top, list.right + dx, list.bottom + dy});
    m_reference = plat::gdi::Size{width, height};
  }

  // Adds a row per entry and keeps the ids of the rows really added, so that m_ids and the list
  // stay the same length.
  void fill(ui::Dialog& d) {
    std::vector<uint32_t> shown;
    auto list = d.edit(kList);
    for (uint32_t id : m_ids) {
      std::vector<uint8_t> bytes(svfax::kFaxLogRecordSize, 0);
      (void)SVDBReadAttribute(id, bytes.data());  // a record not read shows as zeros
      auto r = svfax::decodeLogRecord(bytes);
      if (!r || (r->logType != svfax::kLogTypeTransmission && r->logType != svfax::kLogTypeReception))
        break;  // this entry and those after it are not shown
      list->addRow(rowTexts(*r));
      shown.push_back(id);
    }
    list->rowStates.clear();  // every row deselected
    list->selection = -1;
    // Row numbers index m_ids in deleteSelected, so ids without a row must be dropped here.
    m_ids = std::move(shown);
  }

  // Marks the entry of the row for deletion: the first failing call's error, else the close's.
  static uint32_t markEntry(uint32_t id) {
    uint32_t handle = 0;
    uint32_t rc = SVDBOpenObject(id, &handle, 3, 3);
    if (rc != 0 || !handle)
      return rc;  // an open without a handle marks nothing
    uint16_t flags = 0;
    // The flags are read first so that the write adds the deletion mark and keeps the other bits.
    rc = SVDBReadAttrWord(handle, svfax::SVAID_LOG_FLAGS, 0, &flags);
    if (rc == 0)
      rc = SVDBWriteAttrWord(handle, svfax::SVAID_LOG_FLAGS, 0, flags | svfax::kLogFlagMarkedForDeletion);
    // The object is closed after a failed read or write too; otherwise the entry would stay open.
    // The earlier error is the one returned.
    const uint32_t closed = SVDBCloseObject(handle);
    return rc != 0 ? rc : closed;
  }

  // The selected rows from the top; the first that cannot be marked stops it and stays, with
  // those after it.
  void deleteSelected(ui::Dialog& d) {
    uint32_t rc = 0;
    {
      auto list = d.edit(kList);
      // Removing a row moves the later ones up, so the search resumes from row - 1. With rows 0
      // and 1 selected, row 0 goes, the old row 1 becomes row 0, and the search from -1 finds it.
      for (int row = list->nextSelectedRow(); row >= 0 && static_cast<size_t>(row) < m_ids.size();
           row = list->nextSelectedRow(row - 1)) {
        const uint32_t id = m_ids[static_cast<size_t>(row)];
        if (id != 0)
          rc = markEntry(id);
        // Leaves before the row is removed, so the failed entry stays listed. Rows removed earlier
        // stay removed, as their entries are already marked.
        if (rc != 0)
          break;
        // The row and its id must go together, or the rows below would point at the wrong entries.
        list->removeRow(row);
        m_ids.erase(m_ids.begin() + row);
      }
    }
    if (rc != 0)
      (void)plat::MessageBox(d.hwnd(), "Delete specified fax log failed.", kErrorCaption, plat::mb::kIconHand);
    (void)d.enable(kDelete, false);
    if (d.control(kList)->rows.empty())
      (void)d.enable(kPrint, false);
    (void)d.setFocus(ui::kIdOk);
  }

  void print(ui::Dialog& d) {
    // The report keeps a pointer to the dialog and is used up within this call. The line count
    // comes from the same rows that FormatLine reads, and title and count are set before printing
    // starts.
    FaxLogReport report(&d);
    report.SetTitle(m_title.c_str());
    report.SetTotalLines(static_cast<unsigned>(d.control(kList)->rows.size()));
    report.print();
  }

  std::string m_deviceKey, m_title, m_settings, m_helpFile;
  // Filled through its address when HTML Help is initialised in setUp, and handed back by run to
  // end it.
  uint32_t m_helpCookie = 0;
  // Element i is the database id of row i in the list.
  std::vector<uint32_t> m_ids;
  std::optional<plat::gdi::Size> m_reference;  // the window's size at the last layout
};

}  // namespace faxjournal

// Builds the viewer first, since its constructor gives the title to search for. "#32770" is the
// Windows class of dialog boxes, so another kind of window with the same title does not match.
extern "C" uint32_t SvFaxJournal() {
  return plat::guardExport<uint32_t>(14, [&]() -> uint32_t {
    faxjournal::FaxLogDialog viewer;
    // One viewer per title: a second call brings the first to the front.
    if (const plat::HWND open = plat::FindWindow("#32770", viewer.title().c_str())) {
      (void)plat::ShowWindow(open, plat::kSwShowNormal);
      (void)plat::SetForegroundWindow(open);
      return 0;
    }
    (void)viewer.run();
    // The result of run is dropped: a dialog that could not be created also returns 0 to the
    // caller.
    return 0;
  });
}
