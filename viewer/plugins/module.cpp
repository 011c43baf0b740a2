// The family tables, the module: loading on demand, the guarded calls and the copy of a
// plug-in's information.
#include <cstring>

#include "plat/ascii.h"
#include "plat/fault_guard.h"
#include "plat/win32.h"
#include "viewer/plugin_manager.h"

namespace viewer {

namespace {

// An entry's place in its table is also its index in m_entries and the index that call takes. A
// new entry in the middle would shift the ones behind it away from their index constants. The
// second field says whether a plug-in without the function is refused. Each family's table starts
// with Init, Free and GetPlugInInfo, because the shared kEntry constants serve all families.
constexpr PlugInEntrySpec kAmpEntries[] = {{"AMP_Init", true},
                                           {"AMP_Free", false},
                                           {"AMP_GetPlugInInfo", true},
                                           {"AMP_ShowPlugInDialog", false},
                                           {"AMP_GetError", false},
                                           {"AMP_OpenArchive", true},
                                           {"AMP_CloseArchive", true},
                                           {"AMP_GetArchiveInfo", true},
                                           {"AMP_FileDecode", true},
                                           {"AMP_FileDecodeStart", false},
                                           {"AMP_FileDecodeStep", false},
                                           {"AMP_FileDecodeStop", false},
                                           {"AMP_CreateArchive", false},
                                           {"AMP_DeleteFiles", false},
                                           {"AMP_AddFiles", false},
                                           {"AMP_RenameFiles", false},
                                           {"AMP_GetDefaultAddParams", false},
                                           {"AMP_ShowAddParamsDialog", false},
                                           {"AMP_Help", false}};
constexpr PlugInEntrySpec kCxpEntries[] = {{"CXP_Init", true},          {"CXP_Free", false},
                                           {"CXP_GetPlugInInfo", true}, {"CXP_ShowPlugInDialog", false},
                                           {"CXP_InvokeCommand", true}, {"CXP_Help", false}};
constexpr PlugInEntrySpec kDcpEntries[] = {{"DCP_Init", true},          {"DCP_Free", false},
                                           {"DCP_GetPlugInInfo", true}, {"DCP_ShowPlugInDialog", false},
                                           {"DCP_GetError", false},     {"DCP_Connect", true},
                                           {"DCP_Disconnect", true},    {"DCP_GetDirInfo", true},
                                           {"DCP_FreeDirInfo", true},   {"DCP_FreeFileInfo", true},
                                           {"DCP_GetFileInfo", true},   {"DCP_GetFile", true},
                                           {"DCP_GetFileStart", false}, {"DCP_GetFileStep", false},
                                           {"DCP_GetFileStop", false},  {"DCP_DeleteFile", false},
                                           {"DCP_TakePicture", false},  {"DCP_TakePictureConfig", false},
                                           {"DCP_Help", false}};
// IDP_Help is not the last entry here, so helpIndex has a case of its own for this family.
constexpr PlugInEntrySpec kIdpEntries[] = {{"IDP_Init", true},
                                           {"IDP_Free", false},
                                           {"IDP_GetPlugInInfo", true},
                                           {"IDP_ShowPlugInDialog", false},
                                           {"IDP_GetError", false},
                                           {"IDP_OpenImage", true},
                                           {"IDP_CloseImage", true},
                                           {"IDP_GetImageInfo", true},
                                           {"IDP_GetPageInfo", true},
                                           {"IDP_PageDecode", true},
                                           {"IDP_PageDecodeStart", false},
                                           {"IDP_PageDecodeStep", false},
                                           {"IDP_PageDecodeStop", false},
                                           {"IDP_GetMetadata", false},
                                           {"IDP_FreeMetadata", false},
                                           {"IDP_GetAudio", false},
                                           {"IDP_Help", false},
                                           {"IDP_CreateView", false},
                                           {"IDP_PreTranslateMessage", false}};
// The Start, Page and Finish functions are optional. An encoder that lacks them still loads, and
// calls to them answer the family's missing code.
constexpr PlugInEntrySpec kIepEntries[] = {{"IEP_Init", true},
                                           {"IEP_Free", false},
                                           {"IEP_GetPlugInInfo", true},
                                           {"IEP_ShowPlugInDialog", false},
                                           {"IEP_GetError", false},
                                           {"IEP_GetDefaultEncodeParams", false},
                                           {"IEP_ShowEncodeParamsDialog", false},
                                           {"IEP_GetValidPixelFormats", true},
                                           {"IEP_ImageEncode", true},
                                           {"IEP_ImageEncodeStart", false},
                                           {"IEP_ImageEncodePage", false},
                                           {"IEP_ImageEncodeFinish", false},
                                           {"IEP_Help", false}};
// PXP_StartPane and PXP_PreTranslateMessage stand before the dialog function, which puts it at
// index 5 instead of 3; dialogIndex allows for that.
constexpr PlugInEntrySpec kPxpEntries[] = {{"PXP_Init", true},
                                           {"PXP_Free", false},
                                           {"PXP_GetPlugInInfo", true},
                                           {"PXP_StartPane", true},
                                           {"PXP_PreTranslateMessage", false},
                                           {"PXP_ShowPlugInDialog", false},
                                           {"PXP_Help", false}};

// The rows must stay in the order of the enumerators, because familySpec uses the enumerator as
// the index. The mask bits are distinct, so families can be combined: 0x04 | 0x08 selects IDP and
// IEP.
constexpr PlugInFamilySpec kFamilies[] = {
    {PlugInFamily::Amp, "AMP", 0x01, "InfoCache\\AMP", kAmpEntries, -12, -7},
    {PlugInFamily::Cxp, "CXP", 0x10, "InfoCache\\CXP", kCxpEntries, -11, -4},
    {PlugInFamily::Dcp, "DCP", 0x02, "InfoCache\\DCP", kDcpEntries, -7, -2},
    {PlugInFamily::Idp, "IDP", 0x04, "InfoCache\\IDP", kIdpEntries, -14, -4},
    {PlugInFamily::Iep, "IEP", 0x08, "InfoCache\\IEP", kIepEntries, -12, -4},
    {PlugInFamily::Pxp, "PXP", 0x20, "InfoCache\\PXP", kPxpEntries, -6, -4},
};

// Where <P>_ShowPlugInDialog and <P>_Help stand in each table.
size_t dialogIndex(PlugInFamily f) { return f == PlugInFamily::Pxp ? 5 : 3; }
// Outside IDP the help function closes its table: AMP has 19 entries, so its index is 18.
size_t helpIndex(PlugInFamily f) { return f == PlugInFamily::Idp ? idp::kHelp : familySpec(f).entries.size() - 1; }

// Bounds on what a plug-in may describe, so that a damaged record cannot make the copy run away.
constexpr uint32_t kMaxEntries = 1024;
// The limit covers the NULs as well: the longest list copied has 4095 bytes with its closing empty
// string.
constexpr size_t kMaxStringList = 4096;
constexpr size_t kMaxText = 4096;
constexpr uint32_t kMaxPaneSize = 0xFFFF;

// A fixed field copied with its last byte forced to NUL.
template <size_t N>
void copyField(char (&to)[N], const char (&from)[N]) {
  std::memcpy(to, from, N);
  to[N - 1] = 0;
}

// A NUL-separated list through its empty string, bounded; empty optional when unterminated.
std::optional<std::string> copyStringList(const char* list) {
  // A missing list becomes an empty one, a single NUL, so later readers need no null check.
  if (!list)
    return std::string(1, '\0');
  // The end is a NUL at the very start or right after another NUL. For "jpg\0\0" the NUL at 3
  // follows a "g" and the one at 4 follows a NUL, so 5 bytes are returned.
  for (size_t i = 0; i + 1 < kMaxStringList; ++i)
    if (list[i] == 0 && (i == 0 || list[i - 1] == 0))
      return std::string(list, i + 1);
  return std::nullopt;
}

}  // namespace

const PlugInFamilySpec& familySpec(PlugInFamily family) { return kFamilies[size_t(family)]; }

std::unique_ptr<PlugInModule> MakePlugInModule(PlugInManager& manager, PlugInFamily family, std::string path,
                                               uint32_t fileSize, PlugInFileTime fileTime) {
  switch (family) {
    case PlugInFamily::Amp:
      return std::make_unique<AmpModule>(manager, family, std::move(path), fileSize, fileTime);
    case PlugInFamily::Cxp:
      return std::make_unique<CxpModule>(manager, family, std::move(path), fileSize, fileTime);
    case PlugInFamily::Dcp:
      return std::make_unique<DcpModule>(manager, family, std::move(path), fileSize, fileTime);
    case PlugInFamily::Idp:
      return std::make_unique<IdpModule>(manager, family, std::move(path), fileSize, fileTime);
    case PlugInFamily::Iep:
      return std::make_unique<IepModule>(manager, family, std::move(path), fileSize, fileTime);
    case PlugInFamily::Pxp:
      return std::make_unique<PxpModule>(manager, family, std::move(path), fileSize, fileTime);
  }
  return nullptr;  // unreachable: every family is listed above
}

// Nothing is loaded here. The entry table gets its full size with null pointers, and a null entry
// is what makes call load the library on first use.
PlugInModule::PlugInModule(PlugInManager& manager, PlugInFamily family, std::string path, uint32_t fileSize,
                           PlugInFileTime fileTime)
    : m_manager(manager),
      m_family(family),
      m_path(std::move(path)),
      m_fileSize(fileSize),
      m_fileTime(fileTime),
      m_entries(familySpec(family).entries.size(), nullptr) {}

// The plug-in's Free function has to run while its code is still mapped, so the library goes last.
// The manager must still be alive, since the guarded call and the debug line both use it.
PlugInModule::~PlugInModule() {
  if (m_library)
    (void)call<PlugInFreeFn>(kEntryFree);  // the module goes whatever the plug-in answers
  FreeInfo();
  if (m_library) {
    m_manager.debugOut("PIM: Unloading " + std::string(fileName()) + "\n");
    plat::FreeLibrary(m_library);
    m_library = nullptr;
  }
}

std::string_view PlugInModule::fileName() const {
  // The colon is a separator too, so "C:a.dll" gives "a.dll". The view points into m_path.
  const size_t at = m_path.find_last_of("\\/:");
  return at == std::string::npos ? std::string_view(m_path) : std::string_view(m_path).substr(at + 1);
}

// Every call into a plug-in goes through here. It checks that the module is enabled, loads it on
// demand, and answers the family's disabled or missing code itself when the function cannot be
// reached. Fn must be the true type of the entry at index: the cast checks nothing, and a wrong
// pair would pass the wrong arguments.
template <class Fn, class... Args>
int32_t PlugInModule::call(size_t index, Args... args) {
  const PlugInFamilySpec& spec = familySpec(m_family);
  if (!enabled())
    return spec.disabledCode;
  // A null entry means either that the library is not loaded or that an optional function is
  // absent. In the second case Load returns kOk at once and the next test answers the missing
  // code.
  if (!m_entries[index] && Load() != load_result::kOk)
    return spec.disabledCode;
  if (!m_entries[index])
    return spec.missingCode;
  const Fn fn = reinterpret_cast<Fn>(m_entries[index]);
  if (!m_manager.handleExceptions())
    return fn(args...);
  // The preset value is overwritten only when fn returns normally.
  int32_t result = spec.disabledCode;
  if (plat::guarded([&] { result = fn(args...); }))
    return result;
  // OnFault may ask the user and disable the module. The caller gets the disabled code either way,
  // so a fault looks like a refused call.
  m_manager.OnFault(*this);
  return spec.disabledCode;
}

// The entries are cleared together with the library, because their addresses mean nothing once it
// is gone. The flags and any information already held stay. The plug-in's Free function is not
// called here.
void PlugInModule::unload() {
  ClearEntries();
  if (m_library)
    plat::FreeLibrary(m_library);
  m_library = nullptr;
}

// Brings the module up in steps: library, entry points, <P>_Init, information. Steps already done
// are skipped, so repeated calls are cheap. A failure after the library is open unloads it again,
// and the next call starts from the beginning. The calls made from here use required entries that
// are already resolved, so call does not come back into Load.
int32_t PlugInModule::Load() {
  std::lock_guard guard(m_lock);
  if (!m_library) {
    m_manager.debugOut("PIM: Loading " + std::string(fileName()) + "\n");
    // With this flag Windows looks for the DLLs a plug-in depends on in the plug-in's own folder,
    // not in the program's.
    m_library = plat::LoadLibraryEx(m_path.c_str(), nullptr, 0x8 /* LOAD_WITH_ALTERED_SEARCH_PATH */);
    if (!m_library) {
      std::string line = "PIM: LoadLibrary failed on " + std::string(fileName()) + "\n";
      std::string text;
      LastErrorText(text);
      if (!text.empty())
        line += " : " + text;
      m_manager.debugOut(std::move(line));
      return load_result::kNoLibrary;
    }
  }
  const PlugInFamilySpec& spec = familySpec(m_family);
  // A complete set of required entries means that an earlier Load got past <P>_Init, since a
  // failed one clears the table. The plug-in is therefore not initialised twice.
  if (!HasRequiredEntries()) {
    for (size_t i = 0; i < spec.entries.size(); ++i)
      m_entries[i] = plat::GetProcAddress(m_library, spec.entries[i].name);
    // This is also how a library that belongs to another family is told apart: its exported names
    // carry a different prefix.
    if (!HasRequiredEntries()) {
      unload();
      return load_result::kMissingEntry;
    }
    // For a disabled module call returns the disabled code, which is not 0 in any family, so a
    // disabled plug-in ends here and is unloaded without its code being run.
    if (call<PlugInInitFn>(kEntryInit, &m_manager.hostBlock()) != 0) {
      unload();
      return load_result::kInitRefused;
    }
    if (m_entries[dialogIndex(m_family)])
      m_flags |= module_flag::kHasDialog;
    if (m_entries[helpIndex(m_family)])
      m_flags |= module_flag::kHasHelp;
    m_flags |= module_flag::kInitialised;
    // Information that came from the cache is dropped, so that the code below asks the plug-in
    // itself. It stays until this point, so a plug-in that fails to initialise keeps its cached
    // description.
    FreeInfo();
  } else if (m_info) {
    return load_result::kOk;
  }
  const void* raw = nullptr;
  // The plug-in owns the record behind raw. When only the information was freed, control comes
  // straight here and fetches it again without another <P>_Init.
  if (call<PlugInGetPlugInInfoFn>(kEntryGetPlugInInfo, &raw) != 0 || !raw) {
    unload();
    return load_result::kNoInfo;
  }
  copyInfo(raw);
  // copyInfo reports failure by leaving m_info empty. It was empty before the call as well, on
  // either way to this point.
  if (!m_info) {
    unload();
    return load_result::kNoInfo;
  }
  return load_result::kOk;
}

// Copies what the plug-in describes into memory of our own. The work is done on a local copy that
// is moved into m_info only at the end, so an early return leaves no half-filled information
// behind.
void PlugInModule::copyInfo(const void* raw) {
  auto copy = std::make_unique<PlugInInfoCopy>();
  const void* table = nullptr;
  uint32_t count = 0;
  if (m_family == PlugInFamily::Pxp) {
    const auto* src = static_cast<const PlugInPaneInfo*>(raw);
    copy->pane = *src;
    copyField(copy->pane.name, src->name);
    copy->pane.size = 64;
    count = src->paneCount;
    table = src->panes;
    // The pane family has a header of its own. Its count is repeated in the common record, where
    // the other families keep theirs.
    copy->info.entryCount = count;
  } else {
    const auto* src = static_cast<const PlugInInfo*>(raw);
    copy->info = *src;
    copyField(copy->info.name, src->name);
    count = src->entryCount;
    table = src->entries;
  }
  // A count without a table is refused, but a count of 0 with a null table is a valid plug-in that
  // lists nothing.
  if (count > kMaxEntries || (count && !table))
    return;
  switch (m_family) {
    case PlugInFamily::Amp:
    case PlugInFamily::Idp: {
      const auto* formats = static_cast<const PlugInDecoderFormat*>(table);
      copy->decoderFormats.resize(count);
      for (uint32_t i = 0; i < count; ++i) {
        // The struct copy still holds the plug-in's pointers. The extension list is always
        // replaced below and the text when there is one; a null text stays null.
        PlugInDecoderFormat f = formats[i];
        copyField(f.name, formats[i].name);
        copyField(f.shortName, formats[i].shortName);
        auto list = copyStringList(formats[i].extensions);
        if (!list)
          return;
        // The record keeps a pointer into the stored string, so strings must be a container that
        // does not move its elements as it grows.
        f.extensions = copy->strings.emplace_back(std::move(*list)).c_str();
        if (formats[i].text) {
          const size_t n = strnlen(formats[i].text, kMaxText);
          // strnlen returns the limit when it finds no NUL. The whole description is then refused
          // rather than cut, so the longest text accepted has 4095 characters.
          if (n == kMaxText)
            return;
          f.text = copy->strings.emplace_back(formats[i].text, n).c_str();
        }
        copy->decoderFormats[i] = f;
      }
      copy->info.entries = copy->decoderFormats.data();
      break;
    }
    case PlugInFamily::Iep: {
      const auto* formats = static_cast<const PlugInEncoderFormat*>(table);
      // The names and the extension are arrays inside the record, so copying the records takes
      // them along and only their terminators need care.
      copy->encoderFormats.assign(formats, formats + count);
      for (auto& f : copy->encoderFormats) {
        f.name[sizeof f.name - 1] = 0;
        f.shortName[sizeof f.shortName - 1] = 0;
        f.extension[sizeof f.extension - 1] = 0;
      }
      copy->info.entries = copy->encoderFormats.data();
      break;
    }
    case PlugInFamily::Cxp:
    case PlugInFamily::Dcp: {
      const auto* at = static_cast<const uint8_t*>(table);
      for (uint32_t i = 0; i < count; ++i) {
        size_t size = PLUGIN_CAMERA_SIZE;
        // Command records come in two lengths, and the lowest bit of the first byte says which.
        // The step to the next record depends on it, so the table cannot be indexed like an array.
        if (m_family == PlugInFamily::Cxp)
          size = (at[0] & 1) ? PLUGIN_COMMAND_SIZE : PLUGIN_COMMAND_SHORT_SIZE;
        auto& record = copy->records.emplace_back(at, at + size);
        // Short command records are filled up with zeros so that every stored record has the same
        // length. The position in the source still moves by the original size.
        record.resize(m_family == PlugInFamily::Cxp ? PLUGIN_COMMAND_SIZE : PLUGIN_CAMERA_SIZE, 0);
        at += size;
      }
      break;
    }
    case PlugInFamily::Pxp: {
      const auto* panes = static_cast<const void* const*>(table);
      for (uint32_t i = 0; i < count; ++i) {
        const auto* p = static_cast<const uint8_t*>(panes[i]);
        if (!p)
          return;
        uint32_t size = 0;
        // Each pane record starts with its own size. memcpy reads it without relying on the
        // record's alignment.
        std::memcpy(&size, p, 4);
        // A size below 4 would not even cover the size field. The upper bound stops a damaged
        // value from reading far past the record.
        if (size < 4 || size > kMaxPaneSize)
          return;
        copy->panePointers.push_back(copy->records.emplace_back(p, p + size).data());
      }
      // Taken after the loop, because the pointer array may move while it grows.
      copy->pane.panes = copy->panePointers.data();
      break;
    }
  }
  m_info = std::move(copy);
}

int32_t PlugInModule::Free() {
  // Without this test the guarded call would load a library only to free it. After the call the
  // library and its entries stay in place, so Load does not run <P>_Init again.
  if (!m_library)
    return 0;
  return call<PlugInFreeFn>(kEntryFree);
}

// Also answers whether the module is loaded, since the entries are null before Load and after
// unload. Missing optional functions do not count.
bool PlugInModule::HasRequiredEntries() const {
  const auto& entries = familySpec(m_family).entries;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].required && !m_entries[i])
      return false;
  return true;
}

void PlugInModule::ClearEntries() { std::fill(m_entries.begin(), m_entries.end(), nullptr); }

int32_t PlugInModule::ShowPlugInDialog(uint32_t parent) {
  const size_t index = dialogIndex(m_family);
  if (!m_entries[index])
    (void)Load();  // the guarded call answers for a plug-in that does not load
  // The camera family's dialog function takes one argument more, so it has to be called through
  // its own type.
  if (m_family == PlugInFamily::Dcp)
    return call<PlugInShowCameraDialogFn>(index, parent, int32_t(-1));
  return call<PlugInShowPlugInDialogFn>(index, parent);
}

int32_t PlugInModule::Help(uint32_t a, uint32_t b, uint32_t c) {
  const size_t index = helpIndex(m_family);
  if (!m_entries[index])
    (void)Load();  // as above
  return call<PlugInHelpFn>(index, a, b, c);
}

// Spans from formats() and pointers to single formats point into this copy and are dead after the
// reset.
void PlugInModule::FreeInfo() { m_info.reset(); }

// For a column it cannot fill, text is left as it was, so a caller that reuses a string must clear
// it first. The format and folder columns apply only to the families with format tables, and only
// once information is known.
void PlugInModule::GetDisplayText(int column, std::string& text) const {
  const bool formatsShown =
      m_family == PlugInFamily::Amp || m_family == PlugInFamily::Idp || m_family == PlugInFamily::Iep;
  switch (column) {
    case 0:
      text = std::string(fileName());
      return;
    case 1:
      if (m_info)
        text = m_family == PlugInFamily::Pxp ? m_info->pane.name : m_info->info.name;
      return;
    case 2: {
      if (!m_info || !formatsShown)
        return;
      std::string names;
      auto add = [&](const char* s) {
        if (!names.empty())
          names += ' ';
        names += s;
      };
      // A module fills only one of the two tables, so the loops never mix decoder and encoder
      // names. Two formats "bmp" and "jpg" end up as "BMP JPG".
      for (const auto& f : m_info->decoderFormats)
        add(f.shortName);
      for (const auto& f : m_info->encoderFormats)
        add(f.shortName);
      for (char& c : names)
        c = plat::asciiUpper(c);
      text = names;
      return;
    }
    case 3:
      if (!m_info || !formatsShown)
        return;
      text = FolderOfPath(m_path).value_or("");
      return;
    default:
      return;
  }
}

// ---- decoders ----

std::span<const PlugInDecoderFormat> IdpModule::formats() const {
  // The span is a view of the module's own copy. It is empty without information and must not be
  // kept across FreeInfo or a Load that replaces the copy.
  return info() ? std::span<const PlugInDecoderFormat>(info()->decoderFormats) : std::span<const PlugInDecoderFormat>();
}

// This wrapper and those below pair an entry index with the matching function type. The loading,
// the guard and the error codes come from call. The GetError entry is optional, so GetStatusText
// has to cope with a non-zero answer.
int32_t IdpModule::GetError(int32_t status, char* buffer, int32_t size) {
  return call<PlugInGetErrorFn>(idp::kGetError, status, buffer, size);
}
int32_t IdpModule::OpenImage(const PlugInImageSource* source, void** handle) {
  return call<IdpOpenImageFn>(idp::kOpenImage, source, handle);
}
int32_t IdpModule::CloseImage(void* handle) { return call<IdpCloseImageFn>(idp::kCloseImage, handle); }
int32_t IdpModule::GetImageInfo(void* handle, PlugInImageInfo* info) {
  return call<IdpGetImageInfoFn>(idp::kGetImageInfo, handle, info);
}
int32_t IdpModule::GetPageInfo(void* handle, int32_t page, PlugInPageInfo* info) {
  return call<IdpGetPageInfoFn>(idp::kGetPageInfo, handle, page, info);
}
int32_t IdpModule::PageDecode(void* handle, const PlugInDecodeParams* params, PlugInDecodeResult* result) {
  return call<IdpPageDecodeFn>(idp::kPageDecode, handle, params, result);
}
// Decoding in steps is optional for a plug-in. A missing code from here means that only
// PageDecode, a required entry, is left.
int32_t IdpModule::PageDecodeStart(void* handle, const PlugInDecodeParams* params, PlugInDecodeFormat* format) {
  return call<IdpPageDecodeStartFn>(idp::kPageDecodeStart, handle, params, format);
}
int32_t IdpModule::PageDecodeStep(void* handle, PlugInDecodeBand* band) {
  return call<IdpPageDecodeStepFn>(idp::kPageDecodeStep, handle, band);
}
int32_t IdpModule::PageDecodeStop(void* handle) { return call<IdpPageDecodeStopFn>(idp::kPageDecodeStop, handle); }

// ---- encoders ----

std::span<const PlugInEncoderFormat> IepModule::formats() const {
  return info() ? std::span<const PlugInEncoderFormat>(info()->encoderFormats) : std::span<const PlugInEncoderFormat>();
}

int32_t IepModule::GetDefaultEncodeParams(PlugInFormatTag tag, uint32_t* size, PlugInEncodeParams* buffer) {
  return call<IepGetDefaultEncodeParamsFn>(iep::kGetDefaultEncodeParams, tag, size, buffer);
}
int32_t IepModule::ShowEncodeParamsDialog(PlugInFormatTag tag, uint32_t parent, PlugInEncodeParams* params) {
  return call<IepShowEncodeParamsDialogFn>(iep::kShowEncodeParamsDialog, tag, parent, params);
}
// A required entry, unlike the two parameter functions above, so an encoder that loaded has it.
int32_t IepModule::GetValidPixelFormats(PlugInFormatTag tag, const PlugInEncodeParams* params, int32_t* count,
                                        int32_t* formats) {
  return call<IepGetValidPixelFormatsFn>(iep::kGetValidPixelFormats, tag, params, count, formats);
}
int32_t IepModule::ImageEncode(const PlugInEncodeTarget* target, const PlugInEncodeParams* params,
                               const PlugInEncodeExtra* extra, const PlugInEncodeImage* image,
                               const PlugInProgress* progress) {
  return call<IepImageEncodeFn>(iep::kImageEncode, target, params, extra, image, progress);
}
int32_t IepModule::ImageEncodeStart(const PlugInEncodeTarget* target, const PlugInEncodeExtra* extra, void** job) {
  // The leading argument is fixed at 1 and is not offered to callers. The cast gives it the 32-bit
  // type the entry expects.
  return call<IepImageEncodeStartFn>(iep::kImageEncodeStart, uint32_t(1), target, extra, job);
}
// The job comes from ImageEncodeStart of the same module and goes on to ImageEncodeFinish. It is
// passed through unread.
int32_t IepModule::ImageEncodePage(void* job, int32_t page, const PlugInEncodeParams* params,
                                   const PlugInEncodeImage* image, const PlugInProgress* progress) {
  return call<IepImageEncodePageFn>(iep::kImageEncodePage, job, page, params, image, progress);
}
int32_t IepModule::ImageEncodeFinish(void* job, const PlugInProgress* progress) {
  return call<IepImageEncodeFinishFn>(iep::kImageEncodeFinish, job, progress);
}

}  // namespace viewer
