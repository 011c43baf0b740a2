// The viewer's plug-in manager: the six plug-in families with their entry tables, one module per
// plug-in file and family, loading on demand, calls guarded against faults in the plug-in, the
// registration with its information cache in the registry, and the lookups, filter lists and
// status texts the rest of the viewer asks for.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plat/module.h"
#include "plat/ui_model.h"
#include "viewer/plugin_api.h"
#include "viewer/shell_util.h"

namespace viewer {

enum class PlugInFamily : uint8_t { Amp, Cxp, Dcp, Idp, Iep, Pxp };

struct PlugInEntrySpec {
  const char* name;
  bool required;
};

// One family: its prefix, its bit of the registration mask, its cache key below the plug-in key,
// its entry table in lookup order, and the codes a guarded call returns instead of calling the
// plug-in.
struct PlugInFamilySpec {
  PlugInFamily family;
  const char* prefix;
  uint32_t maskBit;
  const char* cacheKey;
  std::span<const PlugInEntrySpec> entries;
  int32_t disabledCode;
  int32_t missingCode;
};

const PlugInFamilySpec& familySpec(PlugInFamily family);
// The order in which registration handles the families of a file.
inline constexpr std::array<PlugInFamily, 6> kFamilyOrder = {PlugInFamily::Amp, PlugInFamily::Cxp, PlugInFamily::Dcp,
                                                             PlugInFamily::Idp, PlugInFamily::Iep, PlugInFamily::Pxp};
inline constexpr uint32_t kAllFamilies = 0xFFFFFFFFu;

// Indexes into every family's entry table: the common head.
inline constexpr size_t kEntryInit = 0, kEntryFree = 1, kEntryGetPlugInInfo = 2;
// Decoder entries.
namespace idp {
inline constexpr size_t kShowPlugInDialog = 3, kGetError = 4, kOpenImage = 5, kCloseImage = 6, kGetImageInfo = 7,
                        kGetPageInfo = 8, kPageDecode = 9, kPageDecodeStart = 10, kPageDecodeStep = 11,
                        kPageDecodeStop = 12, kHelp = 16;
}
// Encoder entries.
namespace iep {
inline constexpr size_t kShowPlugInDialog = 3, kGetDefaultEncodeParams = 5, kShowEncodeParamsDialog = 6,
                        kGetValidPixelFormats = 7, kImageEncode = 8, kImageEncodeStart = 9, kImageEncodePage = 10,
                        kImageEncodeFinish = 11, kHelp = 12;
}

// Module flags.
namespace module_flag {
inline constexpr uint16_t kInitialised = 1;
inline constexpr uint16_t kEnabled = 2;
inline constexpr uint16_t kHasDialog = 4;
inline constexpr uint16_t kHasHelp = 8;
}  // namespace module_flag

inline constexpr uint16_t kDefaultOrder = 32768;
inline constexpr uint16_t kCacheVersion = 100;

// Results of PlugInModule::Load.
namespace load_result {
inline constexpr int32_t kOk = 0, kNoLibrary = 1, kMissingEntry = 2, kInitRefused = 3, kNoInfo = 4;
}

// The manager's resources (in its resource component).
inline constexpr int IDD_PLUGIN_FAULT = 147;
inline constexpr int IDD_PLUGIN_REGISTRATION = 192;
inline constexpr int IDC_PLUGIN_PATH = 1005;
inline constexpr int IDC_PLUGIN_FAULT_TEXT = 1006;
inline constexpr int IDC_PLUGIN_PERMANENT = 1007;
inline constexpr int IDC_PLUGIN_ICON = 1008;
inline constexpr int IDC_PLUGIN_REGISTERING = 1009;
inline constexpr int IDC_PLUGIN_FOLDER = 1084;
inline constexpr int IDC_PLUGIN_FILE = 1085;
inline constexpr int IDS_ALL_IMAGE_FILES = 2008;
inline constexpr int IDS_PLUGIN_STATUS_FIRST = 2500;  // 2500 to 2510: statuses 0 to -10
inline constexpr int IDS_PLUGIN_FAULT_DEBUG = 2511;
inline constexpr int IDS_PLUGIN_CANCELLED = 2603;
inline constexpr const char* kFaultDialogCaption = "Unrecoverable Plug-in Error";
inline constexpr const char* kRegistrationCaption = "Plug-in Registration";

// Adds the manager's strings and dialogs 147 and 192 to a component's resource table.
void addPlugInResources(plat::ui::ResourceTable* table);

// A FILETIME as its two halves.
struct PlugInFileTime {
  uint32_t low = 0, high = 0;
  bool operator==(const PlugInFileTime&) const = default;
};

// The module's own copy of a plug-in's information: it never points into the plug-in, so it
// stays valid when the library is unloaded.
struct PlugInInfoCopy {
  PlugInInfo info{};      // entries points at the table below
  PlugInPaneInfo pane{};  // the pane family's form
  std::vector<PlugInDecoderFormat> decoderFormats;
  std::vector<PlugInEncoderFormat> encoderFormats;
  std::deque<std::string> strings;           // extension lists (with their NULs) and texts
  std::deque<std::vector<uint8_t>> records;  // commands, cameras, panes
  std::vector<const void*> panePointers;
  size_t count() const { return info.entryCount; }
};

class PlugInManager;

// One plug-in file in one family.
class PlugInModule {
 public:
  PlugInModule(PlugInManager& manager, PlugInFamily family, std::string path, uint32_t fileSize,
               PlugInFileTime fileTime);
  virtual ~PlugInModule();
  PlugInModule(const PlugInModule&) = delete;
  PlugInModule& operator=(const PlugInModule&) = delete;

  // 0 loaded, initialised and described; 1 the library cannot be loaded; 2 a required entry is
  // missing; 3 <P>_Init refused; 4 <P>_GetPlugInInfo failed. Serialised per module.
  int32_t Load();
  // The guarded <P>_Free when the library is loaded, else 0; the library stays loaded.
  int32_t Free();
  bool HasRequiredEntries() const;
  void ClearEntries();
  int32_t ShowPlugInDialog(uint32_t parent);
  int32_t Help(uint32_t a, uint32_t b, uint32_t c);
  bool SaveInfoCache(RegistryKey& key);
  bool LoadInfoCache(RegistryKey& key);
  void FreeInfo();
  // The text of one column of a plug-in list: 0 file name, 1 plug-in name, and for archive,
  // decoder and encoder modules 2 the short names, 3 the folder. Other columns leave it.
  void GetDisplayText(int column, std::string& text) const;

  PlugInFamily family() const { return m_family; }
  const std::string& path() const { return m_path; }
  std::string_view fileName() const;
  uint16_t order() const { return m_order; }
  uint16_t flags() const { return m_flags; }
  void setFlags(uint16_t flags) { m_flags = flags; }
  bool enabled() const { return (m_flags & module_flag::kEnabled) != 0; }
  bool described() const { return m_info != nullptr; }
  bool loaded() const { return m_library != nullptr; }
  uint32_t fileSize() const { return m_fileSize; }
  PlugInFileTime fileTime() const { return m_fileTime; }
  const PlugInInfoCopy* info() const { return m_info.get(); }
  void* entry(size_t index) const { return index < m_entries.size() ? m_entries[index] : nullptr; }

  // The cache value of the module, as SaveInfoCache writes it.
  std::vector<uint8_t> BuildInfoCacheValue() const;
  // Takes a cache value as LoadInfoCache does; also what the fuzz target feeds.
  bool ReadInfoCacheValue(std::span<const uint8_t> value);

 protected:
  // A guarded call of entry `index`: D when disabled or not loadable, M when missing, D after a
  // caught fault.
  template <class Fn, class... Args>
  int32_t call(size_t index, Args... args);

 private:
  void copyInfo(const void* raw);
  void unload();

  PlugInManager& m_manager;
  PlugInFamily m_family;
  std::string m_path;
  plat::HMODULE m_library = nullptr;
  uint16_t m_order = kDefaultOrder;
  uint16_t m_flags = module_flag::kEnabled;
  uint32_t m_fileSize = 0;
  PlugInFileTime m_fileTime;
  std::recursive_mutex m_lock;
  std::unique_ptr<PlugInInfoCopy> m_info;
  std::vector<void*> m_entries;
  friend class PlugInManager;
};

class AmpModule : public PlugInModule {
 public:
  using PlugInModule::PlugInModule;
};
class CxpModule : public PlugInModule {
 public:
  using PlugInModule::PlugInModule;
};
class DcpModule : public PlugInModule {
 public:
  using PlugInModule::PlugInModule;
};
class PxpModule : public PlugInModule {
 public:
  using PlugInModule::PlugInModule;
};

class IdpModule : public PlugInModule {
 public:
  using PlugInModule::PlugInModule;
  int32_t GetError(int32_t status, char* buffer, int32_t size);
  int32_t OpenImage(const PlugInImageSource* source, void** handle);
  int32_t CloseImage(void* handle);
  int32_t GetImageInfo(void* handle, PlugInImageInfo* info);
  int32_t GetPageInfo(void* handle, int32_t page, PlugInPageInfo* info);
  int32_t PageDecode(void* handle, const PlugInDecodeParams* params, PlugInDecodeResult* result);
  int32_t PageDecodeStart(void* handle, const PlugInDecodeParams* params, PlugInDecodeFormat* format);
  int32_t PageDecodeStep(void* handle, PlugInDecodeBand* band);
  int32_t PageDecodeStop(void* handle);
  std::span<const PlugInDecoderFormat> formats() const;
};

class IepModule : public PlugInModule {
 public:
  using PlugInModule::PlugInModule;
  int32_t GetDefaultEncodeParams(PlugInFormatTag tag, uint32_t* size, PlugInEncodeParams* buffer);
  int32_t ShowEncodeParamsDialog(PlugInFormatTag tag, uint32_t parent, PlugInEncodeParams* params);
  int32_t GetValidPixelFormats(PlugInFormatTag tag, const PlugInEncodeParams* params, int32_t* count, int32_t* formats);
  int32_t ImageEncode(const PlugInEncodeTarget* target, const PlugInEncodeParams* params,
                      const PlugInEncodeExtra* extra, const PlugInEncodeImage* image, const PlugInProgress* progress);
  int32_t ImageEncodeStart(const PlugInEncodeTarget* target, const PlugInEncodeExtra* extra, void** job);
  int32_t ImageEncodePage(void* job, int32_t page, const PlugInEncodeParams* params, const PlugInEncodeImage* image,
                          const PlugInProgress* progress);
  int32_t ImageEncodeFinish(void* job, const PlugInProgress* progress);
  std::span<const PlugInEncoderFormat> formats() const;
};

// What the viewer gives InitHost.
struct PlugInHostParams {
  const char* module = nullptr;  // the viewer's resource component
  const char* makerName = nullptr;
  const char* applicationName = nullptr;
  uint32_t flag = 1;
  uint8_t quietFaults = 0;
};

// The manager: one per process in the viewer; tests make their own.
class PlugInManager {
 public:
  PlugInManager();
  ~PlugInManager();
  PlugInManager(const PlugInManager&) = delete;
  PlugInManager& operator=(const PlugInManager&) = delete;

  // ---- registration and the information cache ----
  void InitHost(const PlugInHostParams& params);
  // Makes dialog 192 (hidden until a plug-in has to be loaded); its window.
  plat::HWND ShowRegistrationProgress(plat::HWND parent);
  void HideRegistrationProgress();
  bool RegisterPlugInFile(uint32_t familyMask, const char* fileName, const char* folder);
  bool RegisterPlugIn(uint32_t familyMask, const char* fileName);
  int32_t LoadPlugInByName(const char* fileName);
  void SaveInfoCaches(uint32_t familyMask);

  // ---- lookups, filters and status texts ----
  IdpModule* OpenImageWithDecoder(const PlugInImageSource* source, IdpModule* first, void** handle);
  IdpModule* FindDecoderByTag(PlugInFormatTag tag, int32_t* formatIndex);
  IdpModule* FindDecoderByExtension(const char* extension, int32_t* formatIndex);
  bool IsDecodableExtension(const char* extension);
  bool GetFormatName(std::string& buffer, PlugInFormatTag tag, bool longName);
  IepModule* FindEncoderByTag(PlugInFormatTag tag, int32_t* formatIndex);
  IepModule* FindEncoderByExtension(const char* extension, int32_t* formatIndex);
  bool IsArchiveFile(const char* path);
  // Appends to `out` (NUL-separated pieces); returns the characters written.
  size_t BuildOpenFilter(const char* resources, std::string& out, bool perFormat);
  int32_t BuildSaveFilter(const char* resources, std::string& out, PlugInFormatTag tag);
  int32_t GetStatusText(const char* resources, IdpModule* module, int32_t status, std::string& out);

  // ---- state ----
  std::span<PlugInModule* const> modules(PlugInFamily family) const;
  std::span<PlugInModule* const> allModules() const { return m_all; }
  const PlugInHostBlock& hostBlock() const { return m_hostBlock; }
  const std::string& plugInFolder() const { return m_folder; }
  const char* resourceModule() const { return m_resources.c_str(); }
  bool handleExceptions() const { return m_handleExceptions != 0; }
  void setHandleExceptions(bool on) { m_handleExceptions = on ? 1 : 0; }
  bool quietFaults() const { return m_quietFaults != 0; }
  plat::ui::Dialog* progressWindow() const { return m_progress.get(); }
  // Debugger lines of the manager ("PIM: ..."), oldest first.
  std::vector<std::string> debugLines() const;
  void debugOut(std::string line);
  RegistryKey& pluginKey() { return m_pluginKey; }
  RegistryKey& cacheKey(PlugInFamily family) { return m_cacheKeys[size_t(family)]; }

  // Called by a guarded call that caught a fault.
  void OnFault(PlugInModule& module);

 private:
  void insert(std::unique_ptr<PlugInModule> module);
  void showProgressFor(const PlugInModule& module);

  std::array<std::vector<std::unique_ptr<PlugInModule>>, 6> m_lists;
  std::array<std::vector<PlugInModule*>, 6> m_views;
  std::vector<PlugInModule*> m_all;
  RegistryKey m_pluginKey;
  std::array<RegistryKey, 6> m_cacheKeys;
  std::string m_resources;
  PlugInHostBlock m_hostBlock{};
  uint8_t m_handleExceptions = 1;
  uint8_t m_quietFaults = 0;
  std::string m_folder;
  std::unique_ptr<plat::ui::Dialog> m_progress;
  mutable std::mutex m_debugLock;
  std::vector<std::string> m_debug;
};

std::unique_ptr<PlugInModule> MakePlugInModule(PlugInManager& manager, PlugInFamily family, std::string path,
                                               uint32_t fileSize, PlugInFileTime fileTime);

// The plug-in registry key and the family mask bits.
inline constexpr const char* kPlugInKey = "Software\\Keldan\\PlugIns";

}  // namespace viewer
