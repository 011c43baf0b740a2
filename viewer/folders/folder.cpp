// The folder and directory-entry model over the machine's files.
#include "viewer/folder.h"

#include <plat/ascii.h>
#include <plat/files.h>
#include <plat/machine.h>
#include <plat/network.h>
#include <plat/registry.h>
#include <plat/shellapi.h>
#include <plat/text.h>
#include <plat/ui_model.h>
#include <plat/win32.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

#include "viewer/descriptions.h"
#include "viewer/dib_gdi.h"
#include "viewer/shell_items.h"
#include "viewer/shell_util.h"

namespace viewer {

namespace {

namespace files = plat::files;

// Calls into plat::files take host paths, so Windows paths pass through here first. The
// Win32-style plat calls, such as SHGetFileInfo and GetDriveType, take the Windows path as it is.
std::filesystem::path hostPath(const std::string& windowsPath) {
  return plat::Machine::current().pathFromWindows(windowsPath);
}

// GetFileAttributes: nullopt when it fails.
std::optional<uint32_t> attributesOf(const std::string& path) {
  auto a = files::attributes(hostPath(path));
  if (!a) {
    // Keeps the reason as the last error, since nullopt alone can't tell a missing item from
    // another failure.
    plat::setLastError(a.error());
    return std::nullopt;
  }
  return *a;
}

// Takes what follows the last dot, in upper case: "cat.tar.gz" gives "GZ". Both "README" and
// "name." give an empty string, so those two kinds share one key in GetTypeName.
std::string upperExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    c = plat::asciiUpper(c);
  return ext;
}

// Guards both g_options and g_component. The accessors at the end of the file take it as well.
std::mutex g_optionsLock;
FolderOptions g_options;
std::string g_component = "picdesk";

std::string text(int id, const char* fallback) {
  std::string component;
  {
    // The name is copied under the lock and the string loaded after releasing it, so a resource
    // load doesn't hold up readers of the options.
    std::lock_guard lock(g_optionsLock);
    component = g_component;
  }
  return plat::ui::loadString(component, id).value_or(fallback);
}

// The default value of HKCR\<key>, at most 255 characters.
std::optional<std::string> classesDefault(const std::string& key) {
  plat::HKEY k = nullptr;
  if (plat::RegOpenKeyEx(plat::HKEY_CLASSES_ROOT, key.c_str(), 0, plat::access::kKeyRead, &k) != plat::err::kSuccess)
    return std::nullopt;
  char buffer[256] = {};
  // One byte less than the buffer is offered, which leaves room for the terminator written below
  // whether or not the stored value brings its own.
  uint32_t size = sizeof buffer - 1, type = 0;
  const auto status = plat::RegQueryValueEx(k, "", nullptr, &type, reinterpret_cast<uint8_t*>(buffer), &size);
  plat::RegCloseKey(k);
  if (status != plat::err::kSuccess || type != plat::reg::kSz)
    return std::nullopt;
  buffer[std::min<uint32_t>(size, 255)] = '\0';
  return std::string(buffer);
}

// Sort group for SortsBefore: parent link 0, folders 1, files 2, drive roots 3. The parent link is
// tested first because it carries the folder flag too and would otherwise land among the folders.
int rankOf(const DirEntry& e) {
  if (e.flags & entry_flag::kParentLink)
    return 0;
  if (e.flags & entry_flag::kDriveRoot)
    return 3;
  if (e.IsFolder())
    return 1;
  if (e.flags & entry_flag::kFile)
    return 2;
  // An entry with none of the tested flags sorts in the same group as the parent link.
  return 0;
}

}  // namespace

// ---- EntryInfo ----

bool EntryInfo::SetSize(uint64_t value) {
  // Like the other setters here, this reports whether the value really changed, so a caller can
  // skip work when it is told the same thing twice.
  if (size == value)
    return false;
  size = value;
  return true;
}

bool EntryInfo::SetModified(int64_t value) {
  if (modified == value)
    return false;
  modified = value;
  return true;
}

// Null means no description and differs from an empty text: passing "" where there was none stores
// an empty string and returns true. Passing null clears the stored text.
bool EntryInfo::SetDescription(const char* value) {
  if (!value && !description)
    return false;
  if (value && description && *description == value)
    return false;
  if (value)
    description = std::string(value);
  else
    description.reset();
  return true;
}

bool EntryInfo::SetImageInfo(PlugInFormatTag tag, uint16_t w, uint16_t h, uint8_t bits, uint16_t pageCount,
                             uint32_t flags) {
  // The six fields are compared and stored as one unit. A difference in any of them rewrites them
  // all and returns true.
  if (formatTag == tag && width == w && height == h && bitsPerPixel == bits && pages == pageCount &&
      imageFlags == flags)
    return false;
  formatTag = tag, width = w, height = h, bitsPerPixel = bits, pages = pageCount, imageFlags = flags;
  return true;
}

// ---- VFolder ----

VFolder::VFolder(VFolder* parent, PlugInManager& plugins) : m_parent(parent), m_plugins(plugins) {}

// The entries ReadEntries makes point back at this folder without a count, so they are dropped
// while the base part of the folder still stands.
VFolder::~VFolder() { m_entries.Clear(); }

const std::string& VFolder::GetUniqueName() {
  // Built once by climbing the parent chain, then kept. A later change of path would not show in
  // the cached name.
  if (!m_uniqueName)
    m_uniqueName = m_parent ? m_parent->GetUniqueName() + "\\" + GetName() : m_path;
  return *m_uniqueName;
}

int VFolder::QueryDriveType() {
  // The value 1 marks a type not yet found out. A subfolder asks its parent, so the question
  // climbs to the top folder and each level on the way keeps the answer. The top folder adds the
  // trailing backslash because GetDriveType expects a root such as "C:\".
  if (m_driveType == 1)
    m_driveType =
        m_parent ? m_parent->QueryDriveType() : int(plat::GetDriveType(AddOrRemoveBackslash(m_path, true).c_str()));
  return m_driveType;
}

// Works for a folder at any depth, since RootOfPath cuts a copy of the path down to its root.
// Either output may be null, and neither is written when the call fails.
bool VFolder::GetVolumeInfo(std::string* label, uint32_t* serial) {
  std::string root = m_path;
  if (!RootOfPath(root))
    return false;
  char buffer[20] = {};
  uint32_t number = 0;
  if (!plat::GetVolumeInformation(root.c_str(), buffer, sizeof buffer, &number))
    return false;
  if (label)
    *label = buffer;
  if (serial)
    *serial = number;
  return true;
}

// "C:\PICS\CATS" gives "CATS", and a path without a backslash is returned whole. A root such as
// "C:\" gives an empty name, because nothing follows its last backslash.
std::string VFolder::GetName() {
  const size_t slash = m_path.rfind('\\');
  return slash == std::string::npos ? m_path : m_path.substr(slash + 1);
}

// Stores the system icon index in the entry and returns how far it may be shared: 0 when none was
// found, 1 when the icon stands for the type, 2 when it belongs to this one file.
int VFolder::GetIconIndex(DirEntry& entry) {
  namespace sh = plat::shell;
  sh::SHFILEINFO info;
  bool found = false;
  std::string path;
  if (!IsVirtual() && entry.GetFullPath(path, false))
    found = sh::SHGetFileInfo(path.c_str(), 0, &info, sizeof info, sh::SHGFI_SYSICONINDEX) != 0;
  // For a virtual folder, or when the real item can't be asked, the shell is queried by name and
  // attributes alone. With SHGFI_USEFILEATTRIBUTES it doesn't need the file to exist.
  if (!found) {
    const bool folder = entry.IsFolder() || (entry.flags & entry_flag::kParentLink);
    const uint32_t attributes =
        folder ? files::kAttributeDirectory | files::kAttributeNormal : uint32_t(files::kAttributeNormal);
    found = sh::SHGetFileInfo(entry.name.c_str(), attributes, &info, sizeof info,
                              sh::SHGFI_SYSICONINDEX | sh::SHGFI_USEFILEATTRIBUTES) != 0;
  }
  if (!found) {
    entry.iconIndex = 0;
    return 0;
  }
  entry.iconIndex = info.iIcon;
  return HasPerFileIcon(entry.name) ? 2 : 1;
}

void VFolder::setLastErrorText() {
  std::string t;
  const uint32_t error = LastErrorText(t);
  if (t.empty())
    t = "Error " + std::to_string(error);  // a number the system has no text for
  m_lastError = t.substr(0, 255);
}

// Copies in chunks of 64 KB and replaces an existing destination. If each read fills the chunk, a
// file of 150,000 bytes reports progress at 65,536, 131,072 and 150,000. An empty file makes an
// empty destination without any progress call.
bool VFolder::CopyEntry(DirEntry& entry, const CopyRequest& request) {
  std::string source;
  (void)entry.GetFilePath(source, 0, nullptr, nullptr);
  const auto to = hostPath(request.destination);
  // Opening an existing read-only file for writing would fail, so the attribute is cleared before
  // the destination is opened.
  if (auto a = files::attributes(to); a && (*a & files::kAttributeReadOnly))
    (void)files::setAttributes(to, files::kAttributeNormal);
  auto fail = [&](uint32_t error) {
    // The error must be set first, because setLastErrorText builds m_lastError from the last
    // error.
    plat::setLastError(error);
    setLastErrorText();
    return false;
  };
  auto in = files::open(hostPath(source), files::Access::Read, files::Share::Read, files::Disposition::OpenExisting);
  if (!in)
    return fail(in.error());
  auto size = in->size();
  auto out = files::open(to, files::Access::Write, files::Share::None, files::Disposition::CreateAlways);
  if (!out)
    return fail(out.error());
  // A size that can't be read is passed to the progress callback as a total of 0, and the copy
  // goes on.
  const uint64_t total = size ? *size : 0;
  uint64_t copied = 0;
  std::vector<uint8_t> chunk(64 * 1024);
  for (;;) {
    auto n = in->read(chunk);
    if (!n)
      return fail(n.error());
    if (*n == 0)
      break;
    if (auto w = out->writeAll(std::span(chunk.data(), *n)); !w)
      return fail(w.error());
    copied += *n;
    if (request.progress && !request.progress(request.context, uint32_t(copied), uint32_t(total))) {
      // The destination was opened without sharing, so it has to be closed before the partial file
      // can be removed.
      out->close();
      (void)files::remove(to);
      return fail(plat::err::kOperationAborted);
    }
  }
  return true;
}

bool VFolder::ReadHeader(DirEntry& entry, bool* changed) {
  // The header is read once per entry. Later calls answer from the stored format tag and report no
  // change; headerRead must be cleared to force another read.
  if (entry.headerRead) {
    if (changed)
      *changed = false;
    return entry.info().formatTag != 0;
  }
  EntryInfo& info = entry.info();
  const auto before = std::make_tuple(info.formatTag, info.width, info.height, info.bitsPerPixel, info.pages);
  // Entries without the file flag get no image and end up with a format tag of 0, the same as a
  // file that can't be recognised.
  Image* image = (entry.flags & entry_flag::kFile) ? entry.GetImage() : nullptr;
  if (image && image->LoadInfo() && image->GetFormatTag() != 0) {
    (void)info.SetImageInfo(image->GetFormatTag(), uint16_t(image->GetImageWidth(0)),
                            uint16_t(image->GetImageHeight(0)), uint8_t(image->GetImageBitsPerPixel(0)),
                            uint16_t(image->GetPageCount()), image->GetImageFlags());
  } else {
    (void)info.SetImageInfo(0, 0, 0, 0, 0, 0);
  }
  // Compared with the values from before the read, so a reread that finds the same format, size,
  // depth and page count reports no change.
  if (changed)
    *changed = before != std::make_tuple(info.formatTag, info.width, info.height, info.bitsPerPixel, info.pages);
  // Set after a failure as well, so an unreadable file is not opened again at each call.
  entry.headerRead = true;
  return info.formatTag != 0;
}

// ---- FFolder ----

FFolder::FFolder(VFolder* parent, const std::string& name, PlugInManager& plugins) : VFolder(parent, plugins) {
  // A child's path is joined to its parent's. A top folder given as "C:" becomes "C:\", because on
  // Windows a bare "C:" means the current directory of that drive and not its root.
  if (parent)
    m_path = JoinPath(parent->path(), name);
  else
    m_path = name.size() == 2 && name[1] == ':' ? name + "\\" : name;
}

Ref<FFolder> FFolder::Create(VFolder* parent, const std::string& name, PlugInManager& plugins) {
  return Ref<FFolder>::adopt(new FFolder(parent, name, plugins));
}

// Names a top folder by its volume instead of its drive letter, so the name survives a change of
// letter. A fixed drive with serial 1A2B3C4D gives "Local\1A2B3C4D", and its subfolder PICS gets
// "Local\1A2B3C4D\PICS" through the base method.
const std::string& FFolder::GetUniqueName() {
  if (m_parent || m_uniqueName)
    return VFolder::GetUniqueName();
  int kind = QueryDriveType();
  // A path that begins with a backslash is a network path whatever the drive type says. The
  // numbers are those of GetDriveType: 2 removable, 4 remote, 5 CD-ROM.
  if (!m_path.empty() && m_path[0] == '\\')
    kind = 4;
  const char* word = kind == 2 || kind == 5 ? "Removable" : kind == 4 ? "Remote" : "Local";
  char buffer[300];
  if (kind != 4) {
    uint32_t serial = 0;
    (void)GetVolumeInfo(nullptr, &serial);
    std::snprintf(buffer, sizeof buffer, "%s\\%08X", word, serial);
  } else {
    std::string remote;
    // A mapped letter is replaced by its share, so both ways to the same place can meet in one
    // name. With Z: mapped to \\srv\pics, "Z:\" becomes "\\SRV\PICS\", loses the last backslash
    // and the first two, and ends as "Remote\SRV\PICS".
    if (!GetRemoteName(remote, m_path))
      remote = m_path;
    if (!remote.empty() && remote.back() == '\\')
      remote.pop_back();
    std::snprintf(buffer, sizeof buffer, "%s\\%s", word, remote.size() > 2 ? remote.c_str() + 2 : "");
  }
  m_uniqueName = buffer;
  return *m_uniqueName;
}

// Bit 1 of flags makes the pattern limit what is listed. Without it the whole folder is listed and
// the pattern just decides which entries carry kMatches, so the others stay available to the
// caller.
bool FFolder::ReadEntries(const char* pattern, uint32_t flags) {
  // Checked before the table is cleared: if the folder can't be reached, the old entries stay. If
  // the listing itself fails afterwards, the table is left empty.
  if (!attributesOf(m_path))
    return false;
  m_entries.Clear();
  const bool searchByPattern = pattern && *pattern && (flags & 1);
  const std::string search = searchByPattern ? pattern : "*";
  auto listed = files::listDirectory(hostPath(m_path), search);
  if (!listed)
    return false;
  std::vector<FindData> found;
  // The file system lists a parent link in every folder but a drive's root.
  if (!IsRootPath(m_path) && WildcardMatch("..", search == "*.*" ? "*" : search))
    found.push_back({"..", files::kAttributeDirectory, 0, 0});
  for (const auto& e : *listed) {
    FindData d{e.name, e.attributes, e.size, 0};
    // Opened without access rights, just to ask for the write time. An item that can't be opened
    // is still listed, with a time of 0.
    if (auto f = files::open(hostPath(JoinPath(m_path, e.name)), files::Access::None, files::Share::ReadWrite,
                             files::Disposition::OpenExisting)) {
      if (auto t = f->times())
        d.modified = t->lastWrite;
    }
    found.push_back(std::move(d));
  }
  for (const FindData& d : found) {
    // The folder's own entries point back at it without a count, so that folder and entries
    // can go together.
    auto* entry = new DirEntry(this, d, m_plugins, false);
    entry->typeName = GetTypeName(*entry);
    // Each entry starts as a match. The pass below takes the flag away where a pattern was given
    // without bit 1.
    entry->flags |= entry_flag::kMatches;
    m_entries.Add(entry);
  }
  // "*.*" stands for everything on Windows, including names without a dot, so the flags set above
  // are already right and the pass is skipped.
  if (!searchByPattern && pattern && *pattern && std::string_view(pattern) != "*.*") {
    std::string lower = pattern;
    (void)plat::CharLower(lower.data());
    // Name and pattern are both lowered, so "CAT.JPG" matches "*.jpg". Folders and the parent link
    // are tested like files, and with that pattern ".." loses its flag.
    for (int32_t i = 0; i < m_entries.count(); ++i) {
      DirEntry* e = m_entries.Get(i);
      std::string name = e->name;
      (void)plat::CharLower(name.data());
      if (WildcardMatch(name, lower))
        e->flags |= entry_flag::kMatches;
      else
        e->flags &= ~entry_flag::kMatches;
    }
  }
  return true;
}

// A shortcut leads to a folder built from its target path, with parents of its own; any other
// entry becomes a child of this folder. An empty reference means the shortcut couldn't be resolved
// or the folder is missing while mustExist is set.
Ref<VFolder> FFolder::OpenSubFolder(DirEntry& entry, bool mustExist) {
  if (entry.IsShortcut()) {
    std::string target;
    if (!entry.GetFullPath(target, true))
      return {};
    return OpenFolderPath(target, mustExist, m_plugins);
  }
  // release() hands the reference over to adopt, so changing the pointer type leaves the count as
  // it was.
  Ref<VFolder> sub = Ref<VFolder>::adopt(FFolder::Create(this, entry.name, m_plugins).release());
  if (mustExist && !sub->Exists())
    return {};
  return sub;
}

std::unique_ptr<Image> FFolder::CreateImage(DirEntry& entry) {
  if (!(entry.flags & entry_flag::kFile))
    return nullptr;
  std::string path;
  (void)entry.GetFullPath(path, false);
  return std::make_unique<Image>(m_plugins, hostPath(path).string().c_str());
}

bool FFolder::MakeThumbnail(DirEntry& entry, int bitsPerPixel, double gamma) {
  // Decodes through an image of its own instead of the one cached in the entry, so the thumbnail's
  // size limits and dithering don't touch that one. Entries that aren't files yield no image and
  // end here.
  std::unique_ptr<Image> image = CreateImage(entry);
  if (!image)
    return false;
  const FolderOptions o = GetFolderOptions();
  DecodeRequest r;
  r.maxWidth = o.thumbWidth;
  r.maxHeight = o.thumbHeight;
  r.bitsPerPixel = bitsPerPixel;
  // The dither option follows the target depth: 8 and 16 bits each have their own setting, and any
  // other depth uses 0.
  r.ditherMode = bitsPerPixel == 8 ? int(o.dither8Thumbnails) : bitsPerPixel == 16 ? int(o.dither16Thumbnails) : 0;
  r.gamma = gamma;
  r.sharedPalette = true;
  if (!image->Decode(r))
    return false;
  BitmapHandle bitmap = image->GetBitmap(-1);
  if (!bitmap)
    return false;
  std::unique_ptr<Dib> dib = CreateDibFromSection(*bitmap);
  if (!dib || dib->empty())
    return false;
  // Replaced only after each step has succeeded, so a failed attempt keeps the earlier thumbnail.
  entry.thumbnail = std::move(dib);
  return true;
}

// The items already lie on disk, so there is nothing to extract and the progress callback goes
// unused. Bit 1 asks for a shortcut's target instead of the shortcut itself.
bool FFolder::GetEntryPath(DirEntry& entry, std::string& out, uint32_t flags, EntryProgress, void*) {
  return entry.GetFullPath(out, (flags & 1) != 0);
}

void FFolder::LoadDescriptions() {
  // One load of the description file serves all entries, where DirEntry::LoadDescription would
  // read it again for each name. The size is at least 1 even for an empty folder.
  DescTable table(std::max<int32_t>(1, m_entries.count()));
  const std::string file = JoinPath(m_path, kDescriptionFile);
  (void)table.Load(file, GetFolderOptions().oemConvertDesc);
  int64_t modified = 0;
  if (FileTimeAndSize(file, &modified, nullptr))
    m_descriptionTime = modified;
  for (int32_t i = 0; i < m_entries.count(); ++i) {
    DirEntry* e = m_entries.Get(i);
    if (e->flags & (entry_flag::kParentLink | entry_flag::kDriveRoot))
      continue;
    if (const DescEntry* d = table.Find(e->name); d && d->description)
      (void)e->info().SetDescription(d->description->c_str());
    // Set even when no text was found, so GetDescription doesn't go back to the file for entries
    // known to have none.
    e->flags |= entry_flag::kDescriptionLoaded;
  }
}

bool FFolder::RefreshDescriptions() {
  int64_t modified = 0;
  // A missing file counts as time 0, so its disappearance shows as a change against the time
  // remembered before.
  if (!FileTimeAndSize(JoinPath(m_path, kDescriptionFile), &modified, nullptr))
    modified = 0;
  if (modified == m_descriptionTime)
    return false;
  LoadDescriptions();
  // LoadDescriptions records the time only if the file exists. Storing it here also records the 0
  // of a missing file, and the next call then reports no change.
  m_descriptionTime = modified;
  return true;
}

// Writes the text now held in the entry's info, so the caller sets that first. With no text held,
// null is passed, just as RemoveDescription does.
bool FFolder::SetDescription(DirEntry& entry) {
  std::string path;
  (void)entry.GetFullPath(path, false);
  const FolderOptions o = GetFolderOptions();
  const auto& d = entry.info().description;
  return WriteDescription(path, d ? d->c_str() : nullptr, o.hiddenDesc, o.oemConvertDesc);
}

// Changes the description file alone; the text held in the entry's info stays until the caller
// clears it.
bool FFolder::RemoveDescription(DirEntry& entry) {
  std::string path;
  (void)entry.GetFullPath(path, false);
  const FolderOptions o = GetFolderOptions();
  return WriteDescription(path, nullptr, o.hiddenDesc, o.oemConvertDesc);
}

// Shortcuts are not resolved, so this answers for the .lnk file itself and not for its target.
bool FFolder::EntryExists(DirEntry& entry) {
  std::string path;
  (void)entry.GetFullPath(path, false);
  return attributesOf(path).has_value();
}

// Bit 1 deletes through the shell, and bits 2 and 4 count only then: 2 allows undo, 4 lets the
// shell ask for confirmation. So 3 deletes undoably without asking, and 7 asks first. Without bit
// 1 the item is removed directly and a failure is kept in m_lastError.
bool FFolder::DeleteEntry(DirEntry& entry, plat::HWND owner, uint32_t flags) {
  std::string path;
  (void)entry.GetFullPath(path, false);
  if (!(flags & 1)) {
    // For a file the attributes are reset first, since a read-only file can't be deleted. The
    // result of that step is dropped, and the removal alone decides.
    plat::Result<void> done = entry.IsFolder() ? files::removeDirectory(hostPath(path))
                                               : (void(files::setAttributes(hostPath(path), files::kAttributeNormal)),
                                                  files::remove(hostPath(path)));
    if (!done) {
      plat::setLastError(done.error());
      setLastErrorText();
      return false;
    }
    return true;
  }
  std::string list = path;
  // SHFileOperation reads pFrom as a list of names, each ended by a null, with one more null to
  // end the list.
  list.push_back('\0');
  list.push_back('\0');
  plat::shell::SHFILEOPSTRUCT op;
  op.hwnd = owner;
  op.wFunc = plat::shell::FO_DELETE;
  op.pFrom = list.data();
  op.fFlags = plat::shell::FOF_SILENT;
  if (flags & 2)
    op.fFlags |= plat::shell::FOF_ALLOWUNDO;
  if (!(flags & 4))
    op.fFlags |= plat::shell::FOF_NOCONFIRMATION;
  (void)plat::shell::SHFileOperation(&op);
  // Success is judged by whether the item is gone, so a deletion the user declined also counts as
  // failed.
  return !attributesOf(path).has_value();
}

bool FFolder::Exists() { return attributesOf(m_path).has_value(); }

// ---- DirEntry ----

DirEntry::DirEntry(VFolder* folder, const FindData& find, PlugInManager& plugins, bool counted)
    : DirEntry(folder, find.name, plugins, counted) {
  // The delegated constructor has already created m_info, so it can be filled here.
  attributes = find.attributes;
  m_info->size = find.size;
  m_info->modified = find.modified;
  if (find.attributes & files::kAttributeDirectory) {
    // ".." carries both flags. Code that must tell it from a real subfolder has to test
    // kParentLink first.
    flags = entry_flag::kFolder | (find.name == ".." ? entry_flag::kParentLink : 0);
    m_info->formatTag = 0;
  } else {
    flags = entry_flag::kFile;
  }
}

DirEntry::DirEntry(VFolder* folder, std::string itemName, PlugInManager& plugins, bool counted)
    : name(std::move(itemName)), m_info(Ref<EntryInfo>::adopt(new EntryInfo)), m_plugins(plugins) {
  // A counted entry keeps its folder alive. An uncounted one holds a plain pointer and must not
  // outlive the folder.
  if (counted)
    m_folder = Ref<VFolder>(folder);
  else
    m_weakFolder = folder;
}

DirEntry::~DirEntry() = default;

// Null for an entry that stands alone. In that case Delete, Exists and NewImage use the name
// itself as the path.
VFolder* DirEntry::folder() const { return m_folder ? m_folder.get() : m_weakFolder; }

bool DirEntry::SortsBefore(const DirEntry& other) const {
  const int a = rankOf(*this), b = rankOf(other);
  if (a != b)
    return a < b;
  return plat::compareNoCase(name, other.name) < 0;
}

// Loads the text on first use. The pointer leads into the shared info and holds only until the
// description is next changed; null means there is none.
const char* DirEntry::GetDescription() {
  if (!(flags & entry_flag::kDescriptionLoaded))
    LoadDescription(GetFolderOptions().oemConvertDesc);
  return m_info->description ? m_info->description->c_str() : nullptr;
}

void DirEntry::LoadDescription(bool oem) {
  VFolder* f = folder();
  // Returns without setting the loaded flag, so these entries come through here at each call, but
  // no file is read for them.
  if ((flags & (entry_flag::kParentLink | entry_flag::kDriveRoot)) || name.empty() || !f || f->IsVirtual())
    return;
  DescTable table(5000);
  (void)table.Load(JoinPath(f->path(), kDescriptionFile), oem);
  if (const DescEntry* d = table.Find(name); d && d->description)
    (void)m_info->SetDescription(d->description->c_str());
  flags |= entry_flag::kDescriptionLoaded;
}

const std::string& DirEntry::GetDisplayName() {
  if (displayName)
    return *displayName;
  char buffer[300];
  if (flags & entry_flag::kParentLink) {
    displayName = name;
  } else if (flags & entry_flag::kDriveRoot) {
    // An empty name falls back to the letter C, so name[0] is not read from an empty string.
    const char letter = name.empty() ? 'C' : plat::asciiUpper(name[0]);
    // Type 5 is a CD-ROM drive, shown by its volume label: "PHOTOS (D:)", or "(D:)" without one.
    // Other drives take the shell's display name, or their own name in brackets.
    if (plat::GetDriveType(name.c_str()) == 5) {
      char label[20] = {};
      (void)plat::GetVolumeInformation(name.c_str(), label, sizeof label, nullptr);
      (void)plat::OemToChar(label, label);
      if (*label)
        std::snprintf(buffer, sizeof buffer, "%s (%c:)", label, letter);
      else
        std::snprintf(buffer, sizeof buffer, "(%c:)", letter);
    } else {
      plat::shell::SHFILEINFO info;
      if (plat::shell::SHGetFileInfo(name.c_str(), 0, &info, sizeof info, plat::shell::SHGFI_DISPLAYNAME))
        std::snprintf(buffer, sizeof buffer, "%s", info.szDisplayName);
      else
        std::snprintf(buffer, sizeof buffer, "(%s)", name.c_str());
    }
    displayName = buffer;
  } else {
    // The machine's shell does not hide extensions: the title is the name.
    displayName = name.substr(0, 255);
  }
  return *displayName;
}

bool DirEntry::GetFullPath(std::string& out, bool resolveShortcut) const {
  VFolder* f = folder();
  const std::string folderPath = f ? f->path() : "";
  out.clear();
  if (name.empty())
    return false;
  if (flags & entry_flag::kParentLink) {
    const size_t slash = folderPath.rfind('\\');
    if (slash == std::string::npos)
      return false;
    // Keeps the backslash, so the parent of "C:\PICS" comes out as the root "C:\" and not as "C:".
    // From "C:\PICS\CATS" it gives "C:\PICS\".
    out = folderPath.substr(0, slash + 1);
    return true;
  }
  if (flags & entry_flag::kDriveRoot) {
    out = name;
    return true;
  }
  out = JoinPath(folderPath, name);
  if (resolveShortcut && IsShortcut()) {
    std::string target;
    // A negative result is a failed HRESULT. On failure out still holds the path of the shortcut
    // itself, so the return value has to be checked to tell the two apart.
    if (ResolveShortcut(0, out, target, 0, true) < 0 || target.empty())
      return false;
    out = target;
  }
  return true;
}

// Without a folder the name is still put into out, but the result is false.
bool DirEntry::GetFilePath(std::string& out, uint32_t pathFlags, EntryProgress progress, void* context) {
  VFolder* f = folder();
  if (!f) {
    out = name;
    return false;
  }
  // The request to resolve is dropped for anything but a shortcut, so folder implementations
  // needn't check for it.
  if (!IsShortcut())
    pathFlags &= ~1u;
  return f->GetEntryPath(*this, out, pathFlags, progress, context);
}

bool DirEntry::Delete(plat::HWND owner, uint32_t deleteFlags) {
  if (VFolder* f = folder())
    return f->DeleteEntry(*this, owner, deleteFlags);
  // For an entry without a folder only bit 1 matters: the shell deletion below offers no undo and
  // asks for no confirmation, whatever the other bits say.
  if (!(deleteFlags & 1))
    return bool(files::remove(hostPath(name)));
  std::string list = name + '\0' + '\0';
  plat::shell::SHFILEOPSTRUCT op;
  op.hwnd = owner;
  op.wFunc = plat::shell::FO_DELETE;
  op.pFrom = list.data();
  op.fFlags = plat::shell::FOF_SILENT | plat::shell::FOF_NOCONFIRMATION;
  (void)plat::shell::SHFileOperation(&op);
  return !attributesOf(name).has_value();
}

bool DirEntry::Exists() {
  if (VFolder* f = folder())
    return f->EntryExists(*this);
  return attributesOf(name).has_value();
}

// Goes by the name alone, in any letter case, so a folder called "x.lnk" counts as well. The
// length test keeps the subtraction from wrapping.
bool DirEntry::IsShortcut() const {
  return name.size() >= 4 && plat::equalNoCase(std::string_view(name).substr(name.size() - 4), ".lnk");
}

bool DirEntry::CanDelete() {
  if (flags & (entry_flag::kParentLink | entry_flag::kDriveRoot))
    return false;
  VFolder* f = folder();
  return !f || f->CanModifyEntry(*this);
}

std::unique_ptr<Image> DirEntry::NewImage() {
  if (VFolder* f = folder())
    return f->CreateImage(*this);
  return std::make_unique<Image>(m_plugins, hostPath(name).string().c_str());
}

Image* DirEntry::GetImage() {
  // The entry owns the image and keeps it for later calls. A null result isn't remembered, so
  // creation is tried again next time.
  if (!image)
    image = NewImage();
  return image.get();
}

bool DirEntry::ReadHeader(bool* changed) {
  if (VFolder* f = folder())
    return f->ReadHeader(*this, changed);
  // Without a folder nothing is read, and changed is left untouched.
  return false;
}

// ---- free operations ----

int CompareEntries(const DirEntry* a, const DirEntry* b) {
  if (a->SortsBefore(*b))
    return -1;
  return plat::equalNoCase(a->name, b->name) ? 0 : 1;
}

void SortEntries(DirTable& table) {
  table.Sort([](const DirEntry* a, const DirEntry* b) { return a->SortsBefore(*b); });
}

// Builds one folder per path part, each the parent of the next: "C:\PICS\CATS" gives C:\, then
// PICS, then CATS, which is returned. An empty path gives an empty reference.
Ref<VFolder> OpenFolderPath(const std::string& path, bool mustExist, PlugInManager& plugins) {
  std::vector<std::string> parts;
  size_t at = 0;
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
    const size_t server = path.find('\\', 2);
    // The server and share form a single first part, because a server alone is not a directory:
    // "\\SRV\PICS\CATS" splits into "\\SRV\PICS" and "CATS". Paths such as "\\SRV" or "\\SRV\" are
    // refused.
    if (server == std::string::npos || server + 1 >= path.size())
      return {};
    const size_t share = path.find('\\', server + 1);
    parts.push_back(path.substr(0, share));
    at = share == std::string::npos ? path.size() : share + 1;
  }
  while (at < path.size()) {
    size_t next = path.find('\\', at);
    if (next == std::string::npos)
      next = path.size();
    // Empty parts from doubled or trailing backslashes are skipped.
    if (next > at)
      parts.push_back(path.substr(at, next - at));
    at = next + 1;
  }
  Ref<VFolder> folder;
  std::string prefix;
  for (const std::string& part : parts) {
    prefix = prefix.empty() ? part : JoinPath(prefix, part);
    Ref<VFolder> made;
    if (!folder || !folder->IsVirtual()) {
      const auto a = attributesOf(prefix);
      // A part that can't be found is accepted, so that a path may be opened without mustExist. An
      // existing item that isn't a directory ends the walk.
      if (!a || (*a & files::kAttributeDirectory))
        made = Ref<VFolder>::adopt(FFolder::Create(folder.get(), part, plugins).release());
    }
    if (!made)
      return {};
    folder = std::move(made);
  }
  if (folder && mustExist && !folder->Exists())
    return {};
  return folder;
}

// The first entry of an extension settles the text for all later ones. The reference returned from
// the cache stays valid while it grows, because std::map doesn't move its elements and none are
// erased here.
const std::string& GetTypeName(const DirEntry& entry) {
  static std::mutex lock;
  static std::map<std::string, std::string> cache;  // by upper-case extension
  static std::string folderText;
  std::lock_guard guard(lock);
  // A parent link is a folder too (named by its extension it would give its text to every name
  // without one).
  if (entry.IsFolder() || (entry.flags & entry_flag::kParentLink)) {
    folderText = text(264, "File Folder");
    return folderText;
  }
  // Drive roots are named apart from the files without extension, whose key they would share.
  const bool root = (entry.flags & entry_flag::kDriveRoot) ||
                    (entry.name.size() <= 3 && entry.name.size() >= 2 && entry.name[1] == ':');
  // A file name can't contain a backslash, so this key can't clash with an extension.
  const std::string key = root ? std::string("\\") : upperExtension(entry.name);
  if (auto it = cache.find(key); it != cache.end())
    return it->second;
  std::string type;
  namespace sh = plat::shell;
  sh::SHFILEINFO info;
  // The file itself is asked only by its full path: a bare name would be looked for in the
  // process's current folder, where another item of that name may stand.
  std::string full;
  const bool absolute =
      entry.GetFullPath(full, false) && full.size() > 2 && (full[1] == ':' || (full[0] == '\\' && full[1] == '\\'));
  if ((absolute && sh::SHGetFileInfo(full.c_str(), 0, &info, sizeof info, sh::SHGFI_TYPENAME)) ||
      sh::SHGetFileInfo(entry.name.c_str(), entry.attributes, &info, sizeof info,
                        sh::SHGFI_TYPENAME | sh::SHGFI_USEFILEATTRIBUTES)) {
    type = info.szTypeName;
  } else if (!key.empty() && key != "\\") {
    const std::string dotted = entry.name.substr(entry.name.rfind('.'));
    // Follows the registry in two steps: the extension's default value names a class, and that
    // class's default value is the text. If the extension names no class, "pic.xyz" becomes "XYZ
    // File".
    if (auto cls = classesDefault(dotted); cls && !cls->empty()) {
      type = classesDefault(*cls).value_or("");
    } else {
      char buffer[300];
      std::snprintf(buffer, sizeof buffer, text(265, "%s File").c_str(), key.c_str());
      type = buffer;
    }
  }
  return cache.emplace(key, std::move(type)).first->second;
}

// Tells whether files of one extension may show different icons. GetIconIndex turns this into its
// result of 2 or 1.
bool HasPerFileIcon(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    return true;
  const std::string ext = name.substr(dot);
  if (plat::equalNoCase(ext, ".lnk") || plat::equalNoCase(ext, ".exe"))
    return true;
  // An icon entry directly under the extension decides at once, and the class is no longer
  // consulted. A percent sign, as in "%1", means the icon comes from the file itself.
  if (auto icon = classesDefault(ext + "\\DefaultIcon"))
    return icon->find('%') != std::string::npos;
  if (classesDefault(ext + "\\shellex\\IconHandler"))
    return true;
  const auto cls = classesDefault(ext);
  if (!cls)
    return false;
  if (auto icon = classesDefault(*cls + "\\DefaultIcon"); icon && icon->find('%') != std::string::npos)
    return true;
  return classesDefault(*cls + "\\shellex\\IconHandler").has_value();
}

// Accepts only paths of the form "Z:\...". With Z: mapped to \\srv\pics, "Z:\cats" gives
// "\\SRV\PICS\CATS"; the upper case makes results comparable. Returns false for a drive that isn't
// mapped.
bool GetRemoteName(std::string& out, const std::string& path) {
  if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
    return false;
  for (const auto& [local, remote] : plat::net::networkDrives()) {
    if (local.empty() || plat::asciiUpper(local[0]) != plat::asciiUpper(path[0]))
      continue;
    out = remote + path.substr(2);
    for (char& c : out)
      c = plat::asciiUpper(c);
    return true;
  }
  return false;
}

std::string WindowsPathOf(const std::filesystem::path& hostPath) {
  const plat::Machine& m = plat::Machine::current();
  const std::string path = hostPath.lexically_normal().string();
  auto under = [&](const std::filesystem::path& base, std::string* rest) {
    const std::string b = base.lexically_normal().string();
    // The base must end at a path separator, so "/m/win" does not claim "/m/windows". If the path
    // equals the base, the min below keeps substr within range and the rest is empty.
    if (path.size() < b.size() || path.compare(0, b.size(), b) != 0 ||
        (path.size() > b.size() && path[b.size()] != '/'))
      return false;
    *rest = path.substr(std::min(path.size(), b.size() + 1));
    std::replace(rest->begin(), rest->end(), '/', '\\');
    return true;
  };
  std::string rest;
  // Tested before the drives, so a path inside the Windows directory is named C:\WINDOWS even if a
  // drive's directory holds it too. A path under neither is returned unchanged, as a host path.
  if (under(m.windowsDir(), &rest))
    return JoinPath("C:\\WINDOWS", rest);
  for (const plat::Drive& d : m.drives())
    if (under(m.driveDir(d.letter), &rest))
      return std::string(1, d.letter) + ":\\" + rest;
  return hostPath.string();
}

void SetFolderOptions(const FolderOptions& options) {
  std::lock_guard lock(g_optionsLock);
  g_options = options;
}

// Returns a copy, so a caller works with one consistent set even if the options are replaced
// meanwhile.
FolderOptions GetFolderOptions() {
  std::lock_guard lock(g_optionsLock);
  return g_options;
}

// Affects strings loaded from now on. Texts that GetTypeName has already cached by extension keep
// their wording.
void SetFolderResources(const char* component) {
  std::lock_guard lock(g_optionsLock);
  g_component = component ? component : "";
}

const char* FolderResources() {
  std::lock_guard lock(g_optionsLock);
  return g_component.c_str();
}

}  // namespace viewer
