// The viewer's view of the file system: folders (`VFolder`, the file-system folder `FFolder`)
// owning their entries (`DirEntry`), each entry sharing an information record (`EntryInfo`);
// the listing with a name filter, the order of entries, their names, type texts and icons, and
// opening a folder from a path. Paths are Windows paths of the machine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "viewer/dib.h"
#include "viewer/image.h"
#include "viewer/tables.h"

namespace viewer {

class VFolder;
class DirEntry;

// A counted reference to an object with AddRef and Release.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over one reference the caller holds.
  static Ref adopt(T* p) {
    Ref r;
    r.m_p = p;
    return r;
  }
  // Adds a reference of its own.
  explicit Ref(T* p) : m_p(p) {
    if (m_p)
      m_p->AddRef();
  }
  Ref(const Ref& o) : Ref(o.m_p) {}
  Ref(Ref&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(m_p, o.m_p);
    return *this;
  }
  ~Ref() {
    if (m_p)
      m_p->Release();
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // Hands the reference to the caller.
  T* release() { return std::exchange(m_p, nullptr); }

 private:
  T* m_p = nullptr;
};

// Entry flags.
namespace entry_flag {
inline constexpr uint32_t kFile = 0x001, kFolder = 0x002, kParentLink = 0x004, kDriveRoot = 0x008, kMatches = 0x040,
                          kDescriptionLoaded = 0x100;
}

// The shared information record of an entry.
class EntryInfo {
 public:
  EntryInfo() = default;
  EntryInfo(const EntryInfo&) = delete;
  EntryInfo& operator=(const EntryInfo&) = delete;

  void AddRef() { ++m_references; }
  void Release() {
    if (--m_references == 0)
      delete this;
  }
  int32_t references() const { return m_references; }

  // Each stores the value only when it differs; true when it did.
  bool SetSize(uint64_t size);
  bool SetModified(int64_t modified);
  // Two null texts are equal; texts are compared case-sensitively.
  bool SetDescription(const char* text);
  bool SetImageInfo(PlugInFormatTag tag, uint16_t width, uint16_t height, uint8_t bitsPerPixel, uint16_t pages,
                    uint32_t imageFlags);

  uint64_t size = 0;
  int64_t modified = 0;  // FILETIME units
  PlugInFormatTag formatTag = 0;
  uint16_t width = 0, height = 0;
  uint8_t bitsPerPixel = 0;
  uint16_t pages = 0;
  uint32_t imageFlags = 0;
  std::optional<std::string> description;

 private:
  ~EntryInfo() = default;
  int32_t m_references = 1;
};

// What a listing gives of one item.
struct FindData {
  std::string name;
  uint32_t attributes = 0;
  uint64_t size = 0;
  int64_t modified = 0;
};

// The request of CopyEntry: destination, progress (context, bytes copied, total; nonzero to go
// on) and its context.
struct CopyRequest {
  std::string destination;
  int (*progress)(void* context, uint32_t copied, uint32_t total) = nullptr;
  void* context = nullptr;
};

// The folder's table of entries; the folder's own table owns them.
class DirTable : public STable<DirEntry> {
 public:
  explicit DirTable(int32_t slots = kDefaultSlots, bool owns = false) : STable<DirEntry>(slots) { setOwns(owns); }
};

// The progress callback of GetEntryPath and GetFilePath (done, total; nonzero to go on).
using EntryProgress = int (*)(void* context, int32_t done, int32_t total);

class VFolder {
 public:
  VFolder(const VFolder&) = delete;
  VFolder& operator=(const VFolder&) = delete;

  void AddRef() { ++m_references; }
  void Release() {
    if (--m_references == 0)
      delete this;
  }
  int32_t references() const { return m_references; }

  // Slots in their order.
  virtual ~VFolder();                                                                       // 0
  virtual const std::string& GetUniqueName();                                               // 1
  virtual int QueryDriveType();                                                             // 2
  virtual bool GetVolumeInfo(std::string* label, uint32_t* serial);                         // 3
  virtual bool IsVirtual() = 0;                                                             // 4
  virtual bool ReadEntries(const char* pattern, uint32_t flags) = 0;                        // 5
  virtual Ref<VFolder> OpenSubFolder(DirEntry& entry, bool mustExist) = 0;                  // 6
  virtual std::unique_ptr<Image> OpenImage(DirEntry& entry) { return CreateImage(entry); }  // 7
  virtual std::unique_ptr<Image> CreateImage(DirEntry& entry) = 0;                          // 8
  virtual std::string GetName();                                                            // 9
  virtual int GetIconIndex(DirEntry& entry);                                                // 10
  virtual bool MakeThumbnail(DirEntry& entry, int bitsPerPixel, double gamma) = 0;          // 11
  virtual bool GetEntryPath(DirEntry& entry, std::string& out, uint32_t flags, EntryProgress progress,
                            void* context) = 0;                                     // 12
  virtual void LoadDescriptions() = 0;                                              // 13
  virtual bool RefreshDescriptions() = 0;                                           // 14
  virtual bool SetDescription(DirEntry& entry) = 0;                                 // 15
  virtual bool RemoveDescription(DirEntry& entry) = 0;                              // 16
  virtual bool EntryExists(DirEntry& entry) = 0;                                    // 17
  virtual bool CopyEntry(DirEntry& entry, const CopyRequest& request);              // 18
  virtual bool DeleteEntry(DirEntry& entry, plat::HWND owner, uint32_t flags) = 0;  // 19
  virtual bool Exists() = 0;                                                        // 20
  virtual bool CanModify() = 0;                                                     // 21
  virtual bool CanModifyEntry(DirEntry& entry) = 0;                                 // 22
  virtual bool CanModifyAll() = 0;                                                  // 23
  virtual bool HasCapability() { return true; }                                     // 24
  virtual bool ReadHeader(DirEntry& entry, bool* changed);                          // 25

  VFolder* parent() const { return m_parent.get(); }
  DirTable& entries() { return m_entries; }
  const std::string& path() const { return m_path; }
  const std::string& lastError() const { return m_lastError; }

 protected:
  VFolder(VFolder* parent, PlugInManager& plugins);
  void setLastErrorText();

  Ref<VFolder> m_parent;
  DirTable m_entries{DirTable::kDefaultSlots, true};
  std::string m_path;
  std::optional<std::string> m_uniqueName;
  std::string m_lastError;  // at most 255 characters
  int32_t m_driveType = 1;  // 1: not yet known
  PlugInManager& m_plugins;

 private:
  int32_t m_references = 1;
};

// Options of the folder model that come from the viewer's settings.
struct FolderOptions {
  bool oemConvertDesc = false;
  bool hiddenDesc = false;
  int32_t thumbWidth = 80, thumbHeight = 80;
  uint32_t dither8Thumbnails = 0, dither16Thumbnails = 0;
};

class FFolder : public VFolder {
 public:
  // With a parent the path is the parent's joined with the name; without, the name itself (a
  // drive "C:" gets its backslash).
  static Ref<FFolder> Create(VFolder* parent, const std::string& name, PlugInManager& plugins);

  const std::string& GetUniqueName() override;
  bool IsVirtual() override { return false; }
  // Lists the folder: with a pattern and flags bit 0 only the matching items, else everything
  // with the matches marked (entry_flag::kMatches).
  bool ReadEntries(const char* pattern, uint32_t flags) override;
  Ref<VFolder> OpenSubFolder(DirEntry& entry, bool mustExist) override;
  std::unique_ptr<Image> CreateImage(DirEntry& entry) override;
  bool MakeThumbnail(DirEntry& entry, int bitsPerPixel, double gamma) override;
  bool GetEntryPath(DirEntry& entry, std::string& out, uint32_t flags, EntryProgress progress, void* context) override;
  void LoadDescriptions() override;
  bool RefreshDescriptions() override;
  bool SetDescription(DirEntry& entry) override;
  bool RemoveDescription(DirEntry& entry) override;
  bool EntryExists(DirEntry& entry) override;
  // Flags bit 0 the shell, bit 1 recycle, bit 2 let the shell confirm.
  bool DeleteEntry(DirEntry& entry, plat::HWND owner, uint32_t flags) override;
  bool Exists() override;
  bool CanModify() override { return true; }
  bool CanModifyEntry(DirEntry&) override { return true; }
  bool CanModifyAll() override { return CanModify(); }

  int64_t descriptionTime() const { return m_descriptionTime; }

 private:
  FFolder(VFolder* parent, const std::string& name, PlugInManager& plugins);
  int64_t m_descriptionTime = 0;
};

class DirEntry {
 public:
  // counted: the entry holds a reference to its folder (the folder's own listing does not, so
  // that the folder and its entries can go together).
  DirEntry(VFolder* folder, const FindData& find, PlugInManager& plugins, bool counted = true);
  DirEntry(VFolder* folder, std::string name, PlugInManager& plugins, bool counted = true);
  virtual ~DirEntry();
  DirEntry(const DirEntry&) = delete;
  DirEntry& operator=(const DirEntry&) = delete;

  bool SortsBefore(const DirEntry& other) const;
  const char* GetDescription();
  void LoadDescription(bool oem);
  const std::string& GetDisplayName();
  bool GetFullPath(std::string& out, bool resolveShortcut) const;
  bool GetFilePath(std::string& out, uint32_t flags, EntryProgress progress, void* context);
  bool Delete(plat::HWND owner, uint32_t flags);
  bool Exists();
  bool IsFolder() const { return (flags & 0x00F) == entry_flag::kFolder; }
  bool IsShortcut() const;
  bool CanDelete();
  // GetImage(fresh): a new image object the caller owns (the folder's CreateImage, or the bare
  // name without folder); GetImage(): the cached one, made the same way on first use.
  std::unique_ptr<Image> NewImage();
  Image* GetImage();
  bool ReadHeader(bool* changed);

  VFolder* folder() const;
  EntryInfo& info() const { return *m_info; }

  uint32_t attributes = 0;
  int32_t iconIndex = -1;
  std::unique_ptr<Dib> thumbnail;
  std::unique_ptr<Image> image;
  bool headerRead = false;
  uint32_t flags = 0;
  std::string name;
  std::optional<std::string> displayName;
  std::string typeName;

 private:
  Ref<VFolder> m_folder;
  VFolder* m_weakFolder = nullptr;
  Ref<EntryInfo> m_info;
  PlugInManager& m_plugins;
};

// -1 when a sorts before b, 0 when the names are equal ignoring case, else 1.
int CompareEntries(const DirEntry* a, const DirEntry* b);
// Sorts a table's entries by CompareEntries.
void SortEntries(DirTable& table);

// The folder of the path, walked from its start; null when a part is no folder, a network path
// has no share, or mustExist is set and the folder is missing. The caller owns one reference.
Ref<VFolder> OpenFolderPath(const std::string& path, bool mustExist, PlugInManager& plugins);
// The type text of the entry, cached by its upper-case extension for the process.
const std::string& GetTypeName(const DirEntry& entry);
bool HasPerFileIcon(const std::string& name);
// The network name of a path on a mapped drive ("Z:\a" -> "\\SRV\PICS\A").
bool GetRemoteName(std::string& out, const std::string& path);

// The Windows path of a path of the machine's files (a drive's folder or the Windows folder);
// any other path as it stands.
std::string WindowsPathOf(const std::filesystem::path& hostPath);

// The folder model's settings and its strings' component (the viewer's resources).
void SetFolderOptions(const FolderOptions& options);
FolderOptions GetFolderOptions();
void SetFolderResources(const char* component);
const char* FolderResources();

}  // namespace viewer
