// What the shell tells of a file for showing it (SHGetFileInfo): its type name, display name,
// attributes and icon, from the process's system image lists; and the icons a file carries
// (ExtractIconEx).
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plat/ascii.h"
#include "plat/export_guard.h"
#include "plat/files.h"
#include "plat/machine.h"
#include "plat/registry.h"
#include "plat/shell_namespace.h"
#include "plat/shellapi.h"
#include "plat/ui_bars.h"
#include "plat/ui_model.h"
#include "plat/win32.h"

namespace plat::shell {
namespace {

namespace gdi = plat::gdi;

// Pixels of this colour in a stock picture are see-through once the picture is added with it as
// the mask.
constexpr gdi::COLORREF kClear = gdi::rgb(255, 0, 255);  // the lists' mask colour

// Gives nullopt when the key is missing, so callers can fall back to the extension or a stock
// text.
std::optional<std::string> classesDefault(const std::string& key) {
  RegKey k;
  if (k.open(HKEY_CLASSES_ROOT, key) != err::kSuccess)
    return std::nullopt;
  return k.readString("");
}

std::string lastComponent(std::string_view path) {
  // A path that ends in a separator gives an empty name, and one without a separator is returned
  // whole.
  const size_t slash = path.find_last_of("\\/");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// "C:", "C:\" (a drive's root).
bool isDriveRoot(std::string_view path) {
  // Setting bit 0x20 folds a capital to its small letter ('C' 0x43 becomes 'c' 0x63), so one range
  // test serves both cases.
  return (path.size() == 2 || (path.size() == 3 && path[2] == '\\')) && path[1] == ':' &&
         ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
}

// The extension with its dot, lower case; empty without one.
std::string extensionOf(std::string_view path) {
  // Looking at the last component alone keeps a dot in a folder's name out: "C:\a.b\readme" has no
  // extension. A name that ends in a dot has none either.
  const std::string name = lastComponent(path);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot + 1 == name.size())
    return {};
  std::string ext = name.substr(dot);
  for (char& c : ext)
    c = asciiLower(c);
  return ext;
}

// ---- stock pictures ----

void box(gdi::Bitmap& b, int x0, int y0, int x1, int y1, gdi::COLORREF c) {
  const uint32_t v = b.valueOf(c);
  // The right and bottom edges are exclusive, and the rectangle is clipped to the bitmap so that
  // setValue stays inside it.
  for (int y = std::max(y0, 0); y < std::min(y1, b.height()); ++y)
    for (int x = std::max(x0, 0); x < std::min(x1, b.width()); ++x)
      b.setValue(x, y, v);
}

// A framed rectangle: its border in one colour, its inside in another.
void framed(gdi::Bitmap& b, int x0, int y0, int x1, int y1, gdi::COLORREF edge, gdi::COLORREF inside) {
  box(b, x0, y0, x1, y1, edge);
  // The border is one pixel wide at each picture size, because the inside is the same box drawn
  // one pixel smaller on each side.
  box(b, x0 + 1, y0 + 1, x1 - 1, y1 - 1, inside);
}

// Draws a square picture of one kind on a 16 by 16 grid. A bitmap that cannot be created comes
// back invalid, without a drawing.
gdi::Bitmap stockPicture(int kind, int s) {
  auto made = gdi::Bitmap::create(s, s, 24);
  gdi::Bitmap b = made ? std::move(*made) : gdi::Bitmap();
  if (!b.valid())
    return b;
  b.fill(kClear);
  // At 32 pixels u is 2, so the document's page from column 3 to 13 covers pixels 6 to 25; at 16
  // pixels u is 1.
  const int u = s / 16;  // one unit of a 16-pixel grid
  const gdi::COLORREF black = gdi::rgb(0, 0, 0), white = gdi::rgb(255, 255, 255), grey = gdi::rgb(128, 128, 128);
  switch (kind) {
    case sys_icon::kFolder:
      framed(b, 1 * u, 3 * u, 7 * u, 6 * u, black, gdi::rgb(255, 224, 96));
      framed(b, 1 * u, 5 * u, 15 * u, 14 * u, black, gdi::rgb(255, 208, 64));
      break;
    case sys_icon::kDrive:
      framed(b, 1 * u, 6 * u, 15 * u, 12 * u, black, gdi::rgb(192, 192, 192));
      box(b, 3 * u, 9 * u, 9 * u, 10 * u, grey);
      box(b, 12 * u, 9 * u, 13 * u, 10 * u, gdi::rgb(0, 192, 0));
      break;
    case sys_icon::kProgram:
      framed(b, 1 * u, 2 * u, 15 * u, 14 * u, black, white);
      box(b, 2 * u, 3 * u, 14 * u, 5 * u, gdi::rgb(0, 0, 160));
      break;
    default:  // a document: a page with its corner turned down
      framed(b, 3 * u, 1 * u, 13 * u, 15 * u, black, white);
      // The corner is first cut out to the mask colour, then the turned-down part is drawn over it
      // as a small square of its own.
      box(b, 10 * u, 1 * u, 13 * u, 4 * u, kClear);
      framed(b, 10 * u, 1 * u, 13 * u, 4 * u, black, gdi::rgb(224, 224, 224));
      for (int line = 6; line <= 12; line += 2)
        box(b, 5 * u, line * u, 11 * u, line * u + std::max(u / 2, 1), grey);
      break;
  }
  return b;
}

// A picture scaled to s x s, pixel by pixel (the nearest source pixel).
gdi::Bitmap scaled(const gdi::Bitmap& from, int s) {
  if (from.width() == s && from.height() == s)
    return from;
  auto made = gdi::Bitmap::create(s, s, 24);
  if (!made || !from.valid())
    return gdi::Bitmap();
  for (int y = 0; y < s; ++y)
    for (int x = 0; x < s; ++x)
      made->setValue(x, y, made->valueOf(from.colorAt(x * from.width() / s, y * from.height() / s)));
  return std::move(*made);
}

// Makes an icon by way of a temporary image list holding just this picture, so its index is 0.
// With a mask, that colour becomes transparent. A failed step gives 0.
ui::HICON iconOf(const gdi::Bitmap& picture, std::optional<gdi::COLORREF> mask) {
  const ui::HIMAGELIST list = ui::imageListCreate(picture.width(), picture.height());
  ui::HICON icon = 0;
  if (list && ui::imageListAdd(list, picture, mask) >= 0)
    icon = ui::imageListGetIcon(list, 0);
  (void)ui::imageListDestroy(list);
  return icon;
}

// The system image lists of the process: the stock pictures first, then each class icon once.
struct SystemLists {
  // Guards the filling of the lists and byLocation. It is not recursive, so systemLists() must not
  // be called while it is held.
  std::mutex lock;
  ui::HIMAGELIST large = 0, small = 0;
  // One index serves both lists, because pictures are added to the large and the small one in
  // pairs.
  std::map<std::string, int> byLocation;  // "file,index" -> index
};
SystemLists& systemLists() {
  static SystemLists* lists = new SystemLists;  // lives to the end of the process
  std::lock_guard g(lists->lock);
  // The large list's handle doubles as the mark that the lists are filled, so the first call does
  // the work for the process.
  if (!lists->large) {
    lists->large = ui::imageListCreate(32, 32);
    lists->small = ui::imageListCreate(16, 16);
    // The order matters: iconIndexOf returns the sys_icon constants directly as list indexes, so
    // each picture must land at the index equal to its constant.
    for (int kind : {sys_icon::kDocument, sys_icon::kFolder, sys_icon::kDrive, sys_icon::kProgram}) {
      (void)ui::imageListAdd(lists->large, stockPicture(kind, 32), kClear);
      (void)ui::imageListAdd(lists->small, stockPicture(kind, 16), kClear);
    }
  }
  return *lists;
}

// The pictures a file carries: the icons of the component of its module name that this process
// has registered, in the order of their ids; else a program's stock picture.
std::vector<std::shared_ptr<const gdi::Bitmap>> picturesOf(const std::string& file) {
  std::vector<std::shared_ptr<const gdi::Bitmap>> out;
  std::string module = lastComponent(file);
  if (const size_t dot = module.rfind('.'); dot != std::string::npos)
    module.resize(dot);
  // "C:\WINDOWS\shell32.dll" is looked up as the module "shell32"; the file itself is not read for
  // icons.
  if (const ui::ResourceTable* res = module.empty() ? nullptr : ui::resourcesOf(module))
    for (const auto& [id, picture] : res->icons)
      if (picture && picture->valid())
        out.push_back(picture);
  // The stock picture stands in just for an .exe that exists on the machine. Other files without
  // registered icons give an empty vector.
  if (out.empty() && extensionOf(file) == ".exe" && files::attributes(Machine::current().pathFromWindows(file)))
    out.push_back(std::make_shared<const gdi::Bitmap>(stockPicture(sys_icon::kProgram, 32)));
  return out;
}

// The icon of a class's "DefaultIcon" ("file,index") in the system lists; nullopt when the file
// carries no such icon.
std::optional<int> classIcon(const std::string& location) {
  // The last comma separates the index, since a file name may hold commas itself. "C:\app\a.dll,2"
  // asks for the third picture, and a location without a comma for the first.
  const size_t comma = location.rfind(',');
  std::string file = location.substr(0, comma);
  const int index = comma == std::string::npos ? 0 : std::atoi(location.c_str() + comma + 1);
  file.erase(std::remove(file.begin(), file.end(), '"'), file.end());
  // A location with a percent sign, such as "%1" or an environment variable, is not expanded here,
  // so the caller falls back to the document icon.
  if (file.empty() || location.find('%') != std::string::npos)
    return std::nullopt;
  // Called before the lock is taken, because it takes the same lock itself.
  SystemLists& lists = systemLists();
  {
    std::lock_guard g(lists.lock);
    if (auto it = lists.byLocation.find(location); it != lists.byLocation.end())
      return it->second;
  }
  const auto pictures = picturesOf(file);
  // The index counts from zero. A negative one, which names a resource id, is not served here.
  if (index < 0 || size_t(index) >= pictures.size())
    return std::nullopt;
  std::lock_guard g(lists.lock);
  // Both sizes are added under one hold of the lock, so that another thread's icon cannot slip
  // between them and set the two lists' indexes apart.
  const int at = ui::imageListAdd(lists.large, scaled(*pictures[size_t(index)], 32));
  (void)ui::imageListAdd(lists.small, scaled(*pictures[size_t(index)], 16));
  if (at < 0)
    return std::nullopt;
  // Stored under the whole location with its index, so two icons of one file are kept apart.
  // Failures are not stored and are tried again at the next call.
  lists.byLocation[location] = at;
  return at;
}

int iconIndexOf(const std::string& path, bool folder) {
  // The drive test comes before the folder test because SHGetFileInfo reports a drive's root as a
  // folder too.
  if (isDriveRoot(path))
    return sys_icon::kDrive;
  if (folder)
    return sys_icon::kFolder;
  const std::string ext = extensionOf(path);
  if (ext == ".exe")
    return sys_icon::kProgram;
  if (!ext.empty()) {
    const auto cls = classesDefault(ext);
    // With the class "txtfile" registered for ".txt" the key is "txtfile\DefaultIcon"; without a
    // class it is ".txt\DefaultIcon".
    const std::string key = (cls && !cls->empty() ? *cls : ext) + "\\DefaultIcon";
    if (auto location = classesDefault(key); location && !location->empty())
      if (auto index = classIcon(*location))
        return *index;
  }
  return sys_icon::kDocument;
}

std::string typeNameOf(const std::string& path, bool folder) {
  if (isDriveRoot(path))
    return "Local Disk";
  if (folder)
    return "File Folder";
  const std::string ext = extensionOf(path);
  if (ext.empty())
    return "File";
  if (auto cls = classesDefault(ext); cls && !cls->empty())
    return classesDefault(*cls).value_or("");  // a class without a text names none
  // An extension without a class names itself: ".abc" gives "ABC File".
  std::string upper = ext.substr(1);
  for (char& c : upper)
    c = asciiUpper(c);
  return upper + " File";
}

std::string displayNameOf(const std::string& path) {
  if (isDriveRoot(path)) {
    // The label starts out empty and the call's result is ignored, so a failed query and a volume
    // without a label both show as "Local Disk". A label "DATA" on drive c gives "DATA (C:)".
    char label[64] = {};
    const std::string root = path.substr(0, 2) + "\\";
    (void)GetVolumeInformation(root.c_str(), label, sizeof label, nullptr);
    return std::string(*label ? label : "Local Disk") + " (" + char(asciiUpper(path[0])) + ":)";
  }
  return lastComponent(path);
}

// Cuts a text that is too long and ends it with a zero. The room must be at least 1, as room - 1
// would wrap around at 0.
void copyText(char* out, size_t room, const std::string& text) {
  const size_t n = std::min(text.size(), room - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

// Collects the answers in a local structure and copies it out at the end. The result is 1, or the
// handle of an image list when SHGFI_SYSICONINDEX asks for it; 0 means failure, with the last
// error set.
uintptr_t SHGetFileInfo(const char* path, uint32_t fileAttributes, SHFILEINFO* info, UINT size, UINT flags) {
  if (!path || !*path || (info && size < sizeof(SHFILEINFO))) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  const std::string p(path);
  uint32_t attributes = fileAttributes;
  // With SHGFI_USEFILEATTRIBUTES the caller's attributes are used as they are and the file need
  // not exist.
  if (!(flags & SHGFI_USEFILEATTRIBUTES)) {
    const auto found = files::attributes(Machine::current().pathFromWindows(p));
    if (!found) {
      setLastError(found.error());
      return 0;
    }
    attributes = *found;
  }
  // A drive's root counts as a folder even if the given attributes do not say so.
  const bool folder = (attributes & files::kAttributeDirectory) != 0 || isDriveRoot(p);
  SHFILEINFO out;
  const int index = iconIndexOf(p, folder);
  // Set whatever the flags are, so a caller can combine it with the list handle or ignore it.
  out.iIcon = index;
  if (flags & SHGFI_ICON) {
    SystemLists& lists = systemLists();
    out.hIcon = ui::imageListGetIcon((flags & SHGFI_SMALLICON) ? lists.small : lists.large, index);
  }
  if (flags & SHGFI_DISPLAYNAME)
    copyText(out.szDisplayName, sizeof out.szDisplayName, displayNameOf(p));
  if (flags & SHGFI_TYPENAME)
    copyText(out.szTypeName, sizeof out.szTypeName, typeNameOf(p, folder));
  if (flags & SHGFI_ATTRIBUTES) {
    out.dwAttributes = ns::SFGAO_FILESYSTEM | ns::SFGAO_CANCOPY;
    if (folder)
      out.dwAttributes |= ns::SFGAO_FOLDER;
    // A drive's root can be copied from, but not moved, renamed or deleted.
    if (!isDriveRoot(p))
      out.dwAttributes |= ns::SFGAO_CANMOVE | ns::SFGAO_CANRENAME | ns::SFGAO_CANDELETE;
    if (attributes & files::kAttributeReadOnly)
      out.dwAttributes |= ns::SFGAO_READONLY;
    if (extensionOf(p) == ".lnk")
      out.dwAttributes |= ns::SFGAO_LINK;
  }
  if (info)
    *info = out;
  if (flags & SHGFI_SYSICONINDEX) {
    SystemLists& lists = systemLists();
    return (flags & SHGFI_SMALLICON) ? lists.small : lists.large;
  }
  return 1;
}

// Fills the arrays from the given position on and returns how many pictures it went through.
// Either array may be null.
UINT ExtractIconEx(const char* file, int index, uintptr_t* large, uintptr_t* small, UINT icons) {
  if (!file || !*file)
    return 0;
  const auto pictures = picturesOf(file);
  // An index of -1 without arrays asks for the count. With an array the same -1 means the resource
  // id 1.
  if (index == -1 && !large && !small)
    return UINT(pictures.size());
  size_t first = 0;
  if (index < 0) {  // a resource id
    const ui::ResourceTable* res = nullptr;
    std::string module = lastComponent(file);
    if (const size_t dot = module.rfind('.'); dot != std::string::npos)
      module.resize(dot);
    res = ui::resourcesOf(module);
    if (!res || !res->icons.count(-index))
      return 0;
    // The pictures follow the order of the ids, so the id's place in the map is its index: with
    // ids 1, 5 and 9, an index of -5 starts at picture 1.
    first = size_t(std::distance(res->icons.begin(), res->icons.find(-index)));
    // A resource id names one icon, so at most one is returned however many were asked for.
    icons = std::min<UINT>(icons, 1);
  } else {
    first = size_t(index);
  }
  UINT made = 0;
  for (size_t i = first; i < pictures.size() && made < icons; ++i, ++made) {
    if (large)
      large[made] = iconOf(scaled(*pictures[i], 32), kClear);
    if (small)
      small[made] = iconOf(scaled(*pictures[i], 16), kClear);
  }
  return made;
}

}  // namespace plat::shell
