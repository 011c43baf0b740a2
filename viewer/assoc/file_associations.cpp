// Collecting the file types, the selection by flags, dialog 1016, writing and undoing the classes
// under HKEY_CLASSES_ROOT, and the removal sweep.
#include "viewer/file_associations.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/shell_notify.h"
#include "plat/shellapi.h"
#include "plat/ui.h"
#include "plat/ui_bars.h"
#include "viewer/shell_util.h"
#include "viewer/window_util.h"

namespace viewer {

namespace ui = plat::ui;
using namespace assoc_ctl;

namespace {

// Finds out which file extensions the viewer could open and which it already owns, then takes over
// or gives back their classes in the registry. CollectFileTypes rebuilds the shared FileTypeTable
// from the plug-ins and the registry; flags and the dialog then change just the selected marks,
// and applyAll turns the difference between selected and associated into registry writes. The
// table must therefore be collected anew before each apply, since associated describes the
// registry as it was at that moment. Removal runs the same path with nothing selected and then
// sweeps up what it did not recognise.
const plat::HKEY kRoot = plat::HKEY_CLASSES_ROOT;
// Matching this bare name finds a copy of the viewer in any folder, whereas matching
// AssocContext::viewerPath finds this copy. That is the difference between namesViewer and
// associated.
constexpr const char* kViewerFile = "picdesk.exe";
// The path ends in the dot, so an extension is appended without one: adding "jpg" gives the key
// ".jpg".
constexpr const char* kFileExts = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\.";

std::string lower(std::string s) {
  // The cast is needed because tolower is undefined for negative values, which a plain char above
  // 127 may be. The mapping works byte by byte.
  for (char& c : s)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
bool equalNoCase(const std::string& a, const std::string& b) { return lower(a) == lower(b); }
bool containsNoCase(const std::string& text, const std::string& part) {
  // An empty part has to be refused, since find reports an empty string at position 0. Without the
  // test an empty viewer path would mark every registered type as associated.
  return !part.empty() && lower(text).find(lower(part)) != std::string::npos;
}

// No result means that the key would not open or that it gave no default value, which is distinct
// from an empty text. The undo step in applyEntry relies on that difference.
std::optional<std::string> readDefault(plat::HKEY root, const std::string& path) {
  plat::RegKey k;
  if (k.open(root, path) != 0)
    return std::nullopt;
  return k.readString("");
}
bool keyExists(plat::HKEY root, const std::string& path) {
  plat::RegKey k;
  return k.open(root, path) == 0;
}
// The key is created when needed, so callers can name a deep path without preparing it. True
// requires both the key and the value to succeed.
bool writeDefault(const std::string& path, const std::string& value) {
  plat::RegKey k;
  return k.create(kRoot, path) == 0 && k.writeString("", value) == 0;
}
// Returns the names as a finished list, so callers may delete or add keys while they walk it;
// enumerating live by index would skip entries after a deletion. An empty path lists the root
// itself.
std::vector<std::string> subKeys(plat::HKEY root, const std::string& path) {
  plat::RegKey k;
  if (path.empty()) {
    std::vector<std::string> out;
    char name[512];
    for (uint32_t i = 0;; ++i) {
      // The call replaces this size with the length of the name it returned, so it has to be reset
      // on each round or a short name would leave too little room for the next one.
      uint32_t n = sizeof name;
      if (plat::RegEnumKeyEx(root, i, name, &n, nullptr, nullptr, nullptr, nullptr) != 0)
        break;
      out.emplace_back(name, n);
    }
    return out;
  }
  if (k.open(root, path) != 0)
    return {};
  return k.subKeyNames();
}

// The first token of a command: blanks skipped; a token in double quotes without them,
// otherwise up to a blank or a quote.
std::string firstToken(const std::string& command) {
  // For a command such as "C:\Apps\v.exe" /dde with the path in quotes, the result is
  // C:\Apps\v.exe. Without quotes the token ends at the first blank, so C:\My Apps\v.exe yields
  // C:\My. A command that is empty or all blanks gives an empty token.
  size_t i = command.find_first_not_of(' ');
  if (i == std::string::npos)
    return {};
  if (command[i] == '"') {
    const size_t end = command.find('"', i + 1);
    // A missing closing quote takes the rest of the command. Otherwise the length leaves out both
    // quotes: an opening one at 0 and a closing one at 5 give 4 characters.
    return command.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
  }
  const size_t end = command.find_first_of(" \"", i);
  return command.substr(i, end == std::string::npos ? std::string::npos : end - i);
}

bool xpStyle() {
  const plat::WindowsVersion v = plat::Machine::current().windowsVersion();
  // Version 5.1 passes, while 5.0 and 4.10 do not. The result decides whether the user's ProgID
  // value for an extension is read and written.
  return v.major > 4 && v.minor != 0;
}

// The sweep in RemoveFileAssociations recognises these classes by the prefix, so the two must
// change together.
std::string progIdOf(const std::string& ext) { return "picdesk." + ext; }

// Copies the class key into the ProgID: its default value and every subkey with its default
// value, recursively; a subkey called "Open" becomes "Edit".
void copyClass(const std::string& from, const std::string& to) {
  // A class without a default value still gets its key created, so the subkeys below have a parent
  // and the copy keeps the same shape. Named values are not copied.
  if (auto value = readDefault(kRoot, from))
    (void)writeDefault(to, *value);
  else {
    plat::RegKey k;
    (void)k.create(kRoot, to);
  }
  // The former program's open verb survives as Edit, which leaves Open free for the viewer's own
  // command that applyEntry writes afterwards.
  for (const std::string& sub : subKeys(kRoot, from))
    copyClass(from + "\\" + sub, to + "\\" + (equalNoCase(sub, "open") ? std::string("Edit") : sub));
}

}  // namespace

// One table serves the collecting, the dialog and the writing. CollectFileTypes empties it, so
// pointers to entries must not be kept across a new collection.
FileTypeTable& FileTypeTable::instance() {
  static FileTypeTable table;
  return table;
}

FileType* FileTypeTable::find(const std::string& extension) {
  // The binary search depends on the entries being sorted by lower-cased extension, an order that
  // add maintains. Null is returned when the extension is unknown.
  const std::string key = lower(extension);
  auto it = std::lower_bound(
      m_entries.begin(), m_entries.end(), key,
      [](const std::unique_ptr<FileType>& e, const std::string& k) { return lower(e->extension) < k; });
  return it != m_entries.end() && lower((*it)->extension) == key ? it->get() : nullptr;
}

// Adding "JPG" and then "jpg" gives one entry that keeps the first spelling. An existing entry is
// returned with its marks as they are, so the caller sets what should change. Entries are held by
// pointer, so a reference stays good when later insertions move the vector's contents.
FileType& FileTypeTable::add(const std::string& extension) {
  if (FileType* e = find(extension))
    return *e;
  const std::string key = lower(extension);
  auto it = std::lower_bound(
      m_entries.begin(), m_entries.end(), key,
      [](const std::unique_ptr<FileType>& e, const std::string& k) { return lower(e->extension) < k; });
  auto made = std::make_unique<FileType>();
  made->extension = extension;
  return **m_entries.insert(it, std::move(made));
}

namespace {

// Every extension of a NUL-separated list.
std::vector<std::string> extensionsOf(const char* list) {
  std::vector<std::string> out;
  // The list ends at an empty string, so "jpg", "jpeg" and a final extra zero byte give two
  // extensions. A null list gives none; a list without that last zero would be read past its end.
  for (const char* p = list; p && *p; p += std::strlen(p) + 1)
    out.emplace_back(p);
  return out;
}

}  // namespace

// Plug-in formats come first and the registry second, because a registered extension the plug-ins
// do not know is added only when the viewer already owns it. Earlier selections are dropped with
// the old table. Without plug-ins the table holds just those owned extensions.
void CollectFileTypes(const AssocContext& c) {
  FileTypeTable& table = FileTypeTable::instance();
  table.clear();
  if (c.plugins) {
    for (PlugInModule* m : c.plugins->modules(PlugInFamily::Amp))
      if (m->info())
        for (const auto& f : m->info()->decoderFormats)
          for (const auto& ext : extensionsOf(f.extensions)) {
            FileType& e = table.add(ext);
            e.fromPlugIn = 1, e.archiveFormat = 1, e.imageFormat = 0;
          }
    // The image plug-ins run after the archive ones on purpose of the marks: an extension offered
    // by both ends up as an image format, since the later assignment wins. Formats with the lowest
    // flag bit set are left out here and in the dialog alike.
    for (PlugInModule* m : c.plugins->modules(PlugInFamily::Idp))
      if (m->info())
        for (const auto& f : m->info()->decoderFormats)
          if (!(f.flags & 1))
            for (const auto& ext : extensionsOf(f.extensions)) {
              FileType& e = table.add(ext);
              e.fromPlugIn = 1, e.archiveFormat = 0, e.imageFormat = 1;
            }
  }
  const std::string viewer = lower(c.viewerPath);
  for (const std::string& key : subKeys(kRoot, "")) {
    if (key.empty() || key[0] != '.')
      continue;
    const std::string ext = key.substr(1);
    const std::string cls = readDefault(kRoot, key).value_or("");
    // An extension with no class, or one naming a class that does not exist, is passed over. Its
    // entry is then not marked registered, which is how RunFileAssociation tells an unused type;
    // the same holds for a class without an open command.
    if (cls.empty() || !keyExists(kRoot, cls))
      continue;
    const auto command = readDefault(kRoot, cls + "\\shell\\open\\command");
    if (!command)
      continue;
    std::string program = firstToken(*command);
    bool associated = containsNoCase(*command, viewer);
    bool namesViewer = containsNoCase(*command, kViewerFile);
    plat::RegKey user;
    // The user's own choice in Explorer outranks the class, so it is examined after the class
    // command and may overturn the result.
    if (user.open(plat::HKEY_CURRENT_USER, kFileExts + ext) == 0) {
      if (auto app = user.readString("Application")) {
        // A chosen application clears associated even when the class command is the viewer's. If
        // no path is registered for that application, program and namesViewer keep what the class
        // command gave.
        associated = false;
        if (auto path = readDefault(plat::HKEY_LOCAL_MACHINE,
                                    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + *app)) {
          program = lower(*path);
          namesViewer = containsNoCase(*path, kViewerFile);
        }
      } else if (xpStyle()) {
        if (auto progId = user.readString("ProgID"))
          if (auto cmd = readDefault(kRoot, *progId + "\\shell\\open\\command")) {
            program = firstToken(*cmd);
            // Here the program token has to equal the viewer's full path, a stricter test than the
            // search within the command used for the class.
            associated = equalNoCase(program, c.viewerPath);
            namesViewer = containsNoCase(*cmd, kViewerFile);
          }
      }
    }
    FileType* e = table.find(ext);
    if (!e) {
      // An owned extension that no plug-in offers still gets an entry, so that it can be given
      // back later. Those of other programs are ignored.
      if (!associated)
        continue;
      e = &table.add(ext);
      e->fromPlugIn = 0, e->archiveFormat = 0, e->imageFormat = 1;
    }
    e->registered = 1;
    e->associated = associated ? 1 : 0;
    e->namesViewer = namesViewer ? 1 : 0;
    // Selection starts out equal to the present state, so applying without any change keeps owned
    // types and takes no new ones.
    e->selected = e->associated;
    e->program = program;
  }
}

namespace {

// The two marks give three outcomes: selected types are written, even when already owned;
// unselected but owned ones are undone; the rest are not touched. A written class runs the viewer
// with /dde and hands over the file name through the DDE open command.
void applyEntry(const AssocContext& c, FileType& e) {
  const std::string ext = "." + e.extension;
  const std::string progId = progIdOf(e.extension);
  if (e.selected) {
    plat::RegKey prog;
    // The class is created before the extension is pointed at it, so a failure here leaves the
    // extension with its former class.
    if (prog.create(kRoot, progId) != 0)
      return;
    if (!e.associated) {
      const std::string cls = readDefault(kRoot, ext).value_or("");
      // With .jpg belonging to "jpegfile", that name is saved under UndoClass and the class is
      // copied. The viewer's own class is excluded because saving it would make the undo lead back
      // to the class being removed. The old name must be read before the extension's default value
      // is overwritten below.
      if (!cls.empty() && !equalNoCase(cls, progId)) {
        (void)writeDefault(ext + "\\UndoClass", cls);
        copyClass(cls, progId);
      }
    }
    (void)writeDefault(ext, progId);
    plat::RegKey user;
    // The key is opened, not created, so an extension for which the user has made no choice gets
    // none. Clearing the chosen application lets the class take effect.
    if (user.open(plat::HKEY_CURRENT_USER, kFileExts + e.extension, plat::access::kKeyAllAccess) == 0) {
      (void)user.deleteValue("Application");
      if (xpStyle())
        (void)user.writeString("ProgID", progId);
    }
    (void)prog.writeString("", "picdesk " + e.extension + " Image");
    const std::string icon = readDefault(kRoot, progId + "\\DefaultIcon").value_or("");
    // An icon entry containing %1 draws each file's icon from the file itself, and one copied from
    // the former class is kept. Any other entry is replaced.
    if (icon.find("%1") == std::string::npos) {
      std::string value;
      if (e.archiveFormat) {
        value = c.viewerPath + ",1";
      } else if (c.plugins) {
        // The decoder search reports which of its formats matched. An index outside the decoder's
        // list falls back to icon 0, and the entry takes the form of a file path, a comma and the
        // icon's number.
        int32_t index = -1;
        if (IdpModule* d = c.plugins->FindDecoderByExtension(e.extension.c_str(), &index)) {
          const auto formats = d->formats();
          const uint32_t iconIndex =
              index >= 0 && size_t(index) < formats.size() ? formats[size_t(index)].iconIndex : 0;
          value = d->path() + "," + std::to_string(iconIndex);
        }
      }
      (void)writeDefault(progId + "\\DefaultIcon", value);
    }
    (void)writeDefault(progId + "\\Shell", "Open");
    (void)writeDefault(progId + "\\Shell\\Open\\Command", "\"" + c.viewerPath + "\" /dde");
    (void)writeDefault(progId + "\\Shell\\Open\\DDEExec", "[open(\"%1\")]");
    (void)writeDefault(progId + "\\Shell\\Open\\DDEExec\\Application", "picdesk");
    (void)writeDefault(progId + "\\Shell\\Open\\DDEExec\\Topic", "System");
    (void)DeleteKeyTree(kRoot, (progId + "\\Shell\\Open\\DDEExec\\IFExec").c_str());
  } else if (e.associated) {
    (void)DeleteKeyTree(kRoot, progId.c_str());
    // The saved name lives under the extension, not under the class just deleted, so it is still
    // readable. It is removed before the key is tested for being empty, as its subkey would
    // otherwise keep the extension's key alive.
    const auto undo = readDefault(kRoot, ext + "\\UndoClass");
    if (undo)
      (void)DeleteKeyTree(kRoot, (ext + "\\UndoClass").c_str());
    if (undo && !undo->empty()) {
      (void)writeDefault(ext, *undo);
    } else {
      // No class before: the extension's key goes back to how it was, without a class, and
      // goes when nothing else is left in it.
      plat::RegKey k;
      if (k.open(kRoot, ext, plat::access::kKeyAllAccess) == 0) {
        (void)k.deleteValue("");
        // Any other value, such as a content type, or any subkey means that something else uses
        // the key, and then it stays.
        const bool empty = k.subKeyNames().empty() && k.valueNames().empty();
        // The handle is released before the key is deleted by name, since a deleted key lingers
        // while a handle to it is open.
        k.close();
        if (empty)
          (void)plat::RegDeleteKey(kRoot, ext.c_str());
      }
    }
  }
}

void applyAll(const AssocContext& c) {
  for (auto& e : FileTypeTable::instance().entries())
    applyEntry(c, *e);
  // One notice after the whole loop makes the shell reread its associations once instead of once
  // per extension.
  plat::shell::SHChangeNotify(plat::shell::SHCNE_ASSOCCHANGED, 0, nullptr, nullptr);
}

// ---- dialog 1016 ----

struct Row {
  std::string shortName, name;
  std::vector<std::string> extensions;
  // One box stands for all extensions of the row; there is no partly ticked state.
  bool ticked = false;
  int icon = -1;  // in the list's small icons
};

// The small icon of a format: the icon of the plug-in file at the format's index, each added to
// the list's icons once; -1 when the file carries none.
int formatIcon(std::vector<std::shared_ptr<const plat::gdi::Bitmap>>& icons,
               std::map<std::pair<std::string, uint32_t>, int>& known, const std::string& file, uint32_t index) {
  // The file and the icon index together form the cache key, so formats of one plug-in that share
  // an icon share one image.
  const auto key = std::make_pair(file, index);
  if (auto it = known.find(key); it != known.end())
    return it->second;
  int at = -1;
  uintptr_t small = 0;
  if (plat::shell::ExtractIconEx(file.c_str(), int(index), nullptr, &small, 1) == 1 && small) {
    if (auto image = ui::iconImage(small)) {
      icons.push_back(std::make_shared<const plat::gdi::Bitmap>(std::move(image->picture)));
      // Images are only appended, so a position handed out earlier stays right.
      at = int(icons.size()) - 1;
    }
    (void)ui::destroyIcon(small);
  }
  // A failure is remembered as -1 as well, so a file without that icon is not opened again for the
  // next format.
  known[key] = at;
  return at;
}

void showRows(ui::Dialog& d, const std::vector<Row>& rows,
              const std::vector<std::shared_ptr<const plat::gdi::Bitmap>>& icons) {
  if (auto list = d.edit(kList)) {
    // The selected row is saved before the list is emptied and put back at the end, so a redraw
    // after a double click stays on the same row.
    const int selection = list->selection;
    list->rows.clear();
    list->rowImages.clear();
    list->rowChecks.clear();
    list->imageList = icons;
    // List rows are added in the order of the vector, and the dialog's handlers use the list
    // position as the index into it. Sorting one without the other would tick the wrong format.
    for (const Row& r : rows) {
      std::string exts;
      for (const auto& e : r.extensions) {
        exts.push_back(' ');
        exts.append(lower(e));
      }
      const int row = list->addRow({r.shortName, r.name, exts});
      (void)list->setRowImage(row, r.icon);
      (void)list->setRowChecked(row, r.ticked);
    }
    list->selection = selection;
  }
}

int runSheet(const AssocContext& c, plat::HWND owner) {
  const ui::ResourceTable* res = ui::resourcesOf(c.instance);
  // Without the dialog template the result is 0, the same as a cancelled dialog, and the caller
  // then writes nothing.
  if (!res || !res->dialogs.count(IDD_FILE_TYPES))
    return 0;
  FileTypeTable& table = FileTypeTable::instance();
  std::vector<Row> rows;
  std::vector<std::shared_ptr<const plat::gdi::Bitmap>> icons;
  std::map<std::pair<std::string, uint32_t>, int> knownIcons;
  if (c.plugins)
    for (PlugInModule* m : c.plugins->modules(PlugInFamily::Idp))
      if (m->enabled() && m->info())
        for (const auto& f : m->info()->decoderFormats) {
          if (f.flags & 1)
            continue;
          Row r;
          // The length is bounded by the array's size because a name that fills it need not end in
          // a zero.
          r.shortName = std::string(f.shortName, strnlen(f.shortName, sizeof f.shortName));
          std::transform(r.shortName.begin(), r.shortName.end(), r.shortName.begin(),
                         [](char ch) { return char(std::toupper(static_cast<unsigned char>(ch))); });
          r.name = std::string(f.name, strnlen(f.name, sizeof f.name));
          r.extensions = extensionsOf(f.extensions);
          // A row starts ticked when it has at least one extension and all of them are selected.
          // With jpg selected and jpeg not, the box starts empty.
          r.ticked = !r.extensions.empty();
          for (const auto& ext : r.extensions) {
            const FileType* e = table.find(ext);
            if (!e || !e->selected)
              r.ticked = false;
          }
          r.icon = formatIcon(icons, knownIcons, m->path(), f.iconIndex);
          rows.push_back(std::move(r));
        }
  ui::PropertySheet sheet(ui::loadString(c.instance, 244).value_or(kAssocSheetCaption), owner, ui::psh::kNoApplyNow);
  bool centred = false;
  sheet.addPage(res->dialogs.at(IDD_FILE_TYPES), [&](ui::Dialog& d, const ui::Notification& n) -> bool {
    switch (n.code) {
      case ui::Notify::kInit:
        // The flag keeps a repeated initialisation of the page from moving the sheet back to the
        // centre.
        if (!centred) {
          CenterWindow(sheet.hwnd(), owner);
          centred = true;
        }
        if (auto list = d.edit(kList)) {
          list->columns = {{ui::loadString(c.instance, 226).value_or("Format"), 75},
                           {ui::loadString(c.instance, 128).value_or("Description"), 150},
                           {ui::loadString(c.instance, 238).value_or("File extensions"), 140}};
          list->extendedStyle |= ui::lvs_ex::kCheckBoxes | ui::lvs_ex::kFullRowSelect;
        }
        showRows(d, rows, icons);
        return true;
      case ui::Notify::kClicked:
        if (n.id == kSelectAll || n.id == kRemoveAll) {
          // The rows are the master copy of the ticks. The buttons change them first and then
          // redraw the list, and the table is not altered until the sheet is applied.
          for (Row& r : rows)
            r.ticked = n.id == kSelectAll;
          showRows(d, rows, icons);
          return true;
        }
        return false;
      // The position is checked against the rows, and changes that carry no check-box state, such
      // as a move of the selection, leave the ticks alone.
      case ui::Notify::kItemChanged:
        // The user's click on a row's box, or Space on the focused row.
        if (n.id == kList && n.wParam < rows.size() && (n.lParam & ui::lvis::kStateImageMask) != 0)
          rows[n.wParam].ticked = (n.lParam & ui::lvis::kStateImageMask) == ui::lvis::kChecked;
        return true;
      case ui::Notify::kDoubleClick:
        if (n.id == kList) {
          const ui::Control* list = d.control(kList);
          if (list && list->selection >= 0 && size_t(list->selection) < rows.size()) {
            rows[size_t(list->selection)].ticked = !rows[size_t(list->selection)].ticked;
            showRows(d, rows, icons);
          }
        }
        return true;
      case ui::Notify::kApply:
        // Each row's tick goes to all its extensions; where two rows share one, the later row
        // decides. Archive types and formats of disabled plug-ins have no row here and keep their
        // selection.
        for (const Row& r : rows)
          for (const auto& ext : r.extensions)
            if (FileType* e = table.find(ext))
              e->selected = r.ticked ? 1 : 0;
        // Image types known only from the registry are deselected, so confirming the dialog gives
        // back extensions that no plug-in offers any more.
        for (auto& e : table.entries())
          if (e->imageFormat && !e->fromPlugIn)
            e->selected = 0;
        return true;
      case ui::Notify::kHelp: {
        // The array holds pairs of control and help topic numbers, closed by a pair of zeros.
        static constexpr uint32_t kHelpIds[] = {kList, 621, kSelectAll, 624, kRemoveAll, 625, 0, 0};
        return ui::winHelp(d.hwnd(), "picdesk.hlp", ui::help::kWmHelp, n.id, kHelpIds);
      }
      case ui::Notify::kSetActive:
      case ui::Notify::kKillActive:
        return true;
      default:
        return false;
    }
  });
  return sheet.runModal(0) == ui::kIdOk ? 1 : 0;
}

}  // namespace

// Returns 1 after applying and 0 when the dialog did not end in OK, in which case no registry
// value has been written. The wait cursor is undone on both ways out.
int RunFileAssociation(const AssocContext& c, plat::HWND owner, uint32_t flags) {
  const ui::HCURSOR saved = ui::setCursor(ui::kIdcWait);
  CollectFileTypes(c);
  FileTypeTable& table = FileTypeTable::instance();
  for (auto& e : table.entries()) {
    // Both flags select types that have no usable open command or that already name some copy of
    // the viewer; types of other programs are not taken by this test.
    if ((flags & (assoc_flag::kUnused | assoc_flag::kAll)) && (!e->registered || e->namesViewer))
      e->selected = 1;
    // This goes further and takes types of other programs too, except archives. A zip type opened
    // by another program therefore stays unselected unless it was selected already.
    if ((flags & assoc_flag::kAll) && !e->archiveFormat)
      e->selected = 1;
  }
  if (flags & assoc_flag::kDialog) {
    if (runSheet(c, owner) == 0) {
      RestoreCursor(saved);
      return 0;
    }
  }
  applyAll(c);
  // The stored list has the shape that extensionsOf reads: bmp and jpg give their letters with a
  // zero after each and one more zero at the end. With nothing selected it is a single zero byte.
  std::vector<uint8_t> list;
  for (auto& e : table.entries())
    if (e->selected) {
      list.insert(list.end(), e->extension.begin(), e->extension.end());
      list.push_back(0);
    }
  list.push_back(0);
  plat::RegKey root;
  if (root.create(plat::HKEY_CURRENT_USER, "Software\\Tarvex\\Sorvana4") == 0)
    (void)root.writeBinary(kFileAssociationsValue, list);
  RestoreCursor(saved);
  return 1;
}

// Undoes the associations in two stages. The regular path restores types marked associated; the
// sweep then handles those it passed over, such as classes that run the viewer from another
// folder.
void RemoveFileAssociations(const AssocContext& c) {
  const ui::HCURSOR saved = ui::setCursor(ui::kIdcWait);
  CollectFileTypes(c);
  for (auto& e : FileTypeTable::instance().entries())
    e->selected = 0;
  applyAll(c);
  // The sweep: extensions whose class still runs the viewer first, then the viewer's classes and
  // the verbs of other classes that run it.
  for (const std::string& key : subKeys(kRoot, "")) {
    if (key.empty() || key[0] != '.')
      continue;
    const std::string cls = readDefault(kRoot, key).value_or("");
    if (cls.empty())
      continue;
    const auto command = readDefault(kRoot, cls + "\\shell\\open\\command");
    if (!command || !containsNoCase(*command, kViewerFile))
      continue;
    // The former class is read first because the next step deletes the key that holds it.
    const std::string undo = readDefault(kRoot, key + "\\UndoClass").value_or("");
    (void)DeleteKeyTree(kRoot, (key + "\\UndoClass").c_str());
    if (!undo.empty())
      (void)writeDefault(key, undo);
  }
  // This pass has to follow the one over extensions, which recognises them by their class's open
  // command; with the classes already deleted there would be no command to read.
  for (const std::string& key : subKeys(kRoot, "")) {
    if (key.empty() || key[0] == '.')
      continue;
    // Eight characters are compared, the length of the class prefix with its dot, in any letter
    // case.
    if (lower(key.substr(0, 8)) == "picdesk.") {
      (void)DeleteKeyTree(kRoot, key.c_str());
      continue;
    }
    // A class of another program loses just the verbs whose command names the viewer; its other
    // verbs and the class itself remain.
    for (const std::string& verb : subKeys(kRoot, key + "\\shell")) {
      const auto command = readDefault(kRoot, key + "\\shell\\" + verb + "\\command");
      if (command && containsNoCase(*command, kViewerFile))
        (void)DeleteKeyTree(kRoot, (key + "\\shell\\" + verb).c_str());
    }
  }
  RestoreCursor(saved);
}

void addAssociationResources(ui::ResourceTable* table) {
  using K = ui::ControlKind;
  // The string numbers have to match those that runSheet loads. The template added below is what
  // lets runSheet open the dialog at all, so this must run before the dialog is asked for; entries
  // already in the table under these numbers are replaced.
  table->strings[244] = kAssocSheetCaption;
  table->strings[226] = "Format";
  table->strings[128] = "Description";
  table->strings[238] = "File extensions";
  table->dialogs[IDD_FILE_TYPES] = ui::DialogTemplate{
      "Image file types",
      252,
      218,
      "MS Sans Serif",
      8,
      {{K::kGroupBox, -1, "Image File types", 7, 7, 238, 204, 0},
       {K::kIcon, kIcon, "", 14, 20, 20, 20, 0},
       {K::kStatic, -1,
        "From the list below, select the file types which you would like Sorvana Viewer to open when you "
        "double-click on them in Explorer.",
        42, 20, 196, 28, 0},
       {K::kListView, kList, "", 14, 52, 224, 132, 0},
       {K::kButton, kSelectAll, "Select &all", 14, 190, 60, 14, 0},
       {K::kButton, kRemoveAll, "&Remove all", 80, 190, 60, 14, 0}}};
}

}  // namespace viewer
