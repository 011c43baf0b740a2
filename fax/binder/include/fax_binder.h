// The run-time binder of the fax programs: the cover-sheet library, the page-job library, the
// database client and the device client bound by name, one wrapper per function. A wrapper of
// an unbound library answers its fixed result (1114, E_FAIL, -1 or 0) instead of calling through
// a missing entry, and every device-client wrapper holds the machine-wide mutex
// "SV_FaxProcess_1" for the one call. This source module is compiled into each program or
// library that uses it (sv_fax_binder in CMake), so every one of them keeps bindings of its own;
// only the wrappers a program calls are instantiated.
#pragma once

#include <array>
#include <cstdint>

#include "plat/module.h"
#include "plat/sync.h"
#include "svclient.h"
#include "svcover.h"
#include "svdbapi.h"
#include "svpages.h"

namespace faxbind {

// ERROR_DLL_INIT_FAILED: the partner library is not bound.
inline constexpr uint32_t kNotBound = 1114;
inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);
inline constexpr char kFaxProcessMutex[] = "SV_FaxProcess_1";

// clang-format off
#define SV_BINDER_COVER_NAMES(X) \
  X(OpenCSE) \
  X(OpenFSS) \
  X(CloseSession) \
  X(GetAllTemplates) \
  X(GetTemplateName) \
  X(GetTemplatePath) \
  X(GetTemplateProperties) \
  X(NumTemplatePages) \
  X(LoadTemplate) \
  X(RenderTemplate) \
  X(EMFRendering) \
  X(ReplaceFaxFields) \
  X(AttachBitmap) \
  X(Preview) \
  X(SetTemplateInfo) \
  X(GetTemplateInfo) \
  X(GetTemplateMemoSize)
#define SV_BINDER_IMG_NAMES(X) \
  X(CreateIMJob) \
  X(DeleteIMJob) \
  X(OpenIMJob) \
  X(CloseIMJob) \
  X(WriteIMJobInfo) \
  X(ReadIMJobInfo) \
  X(OpenIMPage) \
  X(CloseIMPage) \
  X(WriteIMPage) \
  X(ReadIMPage) \
  X(WriteIMPageInfo) \
  X(ReadIMPageInfo) \
  X(CombineIMJob) \
  X(FileConvertIMJob)
#define SV_BINDER_DB_NAMES(X) \
  X(Initialize) \
  X(Shutdown) \
  X(CreateObject) \
  X(OpenObject) \
  X(CloseObject) \
  X(DeleteObject) \
  X(MoveObject) \
  X(CopyObject) \
  X(ReadAttribute) \
  X(WriteAttribute) \
  X(ReadAttrByte) \
  X(WriteAttrByte) \
  X(ReadAttrWord) \
  X(WriteAttrWord) \
  X(ReadAttrDword) \
  X(WriteAttrDword) \
  X(ReadAttrString) \
  X(WriteAttrString) \
  X(ReadAttrStruct) \
  X(WriteAttrStruct) \
  X(GetObjectType) \
  X(GetObjectName) \
  X(GetParent) \
  X(GetPathName) \
  X(CheckNameExistance) \
  X(GetWellKnownId) \
  X(GetFolderDepth) \
  X(ScanDatabase) \
  X(EstablishEnum) \
  X(ReleaseEnum) \
  X(GetEnumMember) \
  X(EstablishAttributeEnum) \
  X(ReleaseAttributeEnum) \
  X(GetEnumAttribute) \
  X(RenameObject) \
  X(EnableNotify)
#define SV_BINDER_SIF_NAMES(X) \
  X(Initialize) \
  X(Shutdown) \
  X(OpenDevice) \
  X(CloseDevice) \
  X(JobStart) \
  X(JobEnd) \
  X(JobAbort) \
  X(JobWrite) \
  X(JobRead) \
  X(GetJobStatus) \
  X(GetDeviceData) \
  X(GetFaxLogInfo) \
  X(RegisterEventMsg) \
  X(UnregisterEvent)
// clang-format on

#define SV_BINDER_ENUM(name) name,
enum class CoverEntry : uint8_t { SV_BINDER_COVER_NAMES(SV_BINDER_ENUM) Count };
enum class ImgEntry : uint8_t { SV_BINDER_IMG_NAMES(SV_BINDER_ENUM) Count };
enum class DbEntry : uint8_t { SV_BINDER_DB_NAMES(SV_BINDER_ENUM) Count };
enum class SifEntry : uint8_t { SV_BINDER_SIF_NAMES(SV_BINDER_ENUM) Count };
#undef SV_BINDER_ENUM

}  // namespace faxbind

// The caller's cover-sheet binding, zero-filled before use: the module, the session of OpenCSE
// and one entry per svcover function.
struct SvCoverBinding {
  plat::HMODULE module = nullptr;
  int32_t session = 0;
  std::array<void*, static_cast<size_t>(faxbind::CoverEntry::Count)> entries{};
};

// ---- Cover-sheet library ----

// 1 when "svcover.DLL" loaded and all 17 names bound, else 0 (the record zero-filled again).
int SvCover_Load(SvCoverBinding* binding);
// Frees the library and zero-fills the record; NULL is ignored.
void SvCover_Unload(SvCoverBinding* binding);
// 0 once a session exists (a second call keeps the first), else E_FAIL.
int32_t SvCover_OpenSession(SvCoverBinding* binding, SVCOVER_HWND parent);
int32_t SvCover_CloseSession(SvCoverBinding* binding);
// A new empty temporary file "SV....TMP" in the machine's temporary folder; 0 or E_FAIL, the
// buffer (260 bytes) emptied first.
int32_t SvCover_TempFileName(char out[260]);
// Preview: E_FAIL when not callable, 0 after the call whatever it did.
int32_t SvCover_Preview(SvCoverBinding* binding, char** buffer);

// ---- Page-job library ----

// Binds "svpages.dll" of the system folder; 1 bound, 0 not (then every wrapper answers 1114).
int SvImg_Load();
void SvImg_Unload();
// With no library: the error out-value 1114 and the null job.
HIMJOB SvImg_OpenIMJob(const char* path, const void* memory, uint32_t length, uint32_t* error);
// With no library: nothing.
void SvImg_CloseIMJob(HIMJOB job);
void SvImg_CloseIMPage(HIMJOB job, int32_t page);

// ---- Database client ----

// Records the module (also when names are missing); 1 when it is not zero and every name but
// SVDBEnableNotify was found.
int SvDb_Load(plat::HMODULE module);

// ---- Device client ----

// Counted binding of a module the host hands in; 1 or 0.
int Svsif_Load(plat::HMODULE module);
void Svsif_Unload();
// The binding that loads "svclient.dll" of the system folder itself; no count.
int Svsif_LoadFromSystem();
void Svsif_UnloadFromSystem();

// The device-client mutex: opened, or created when missing; 0 or the creation error (the
// handle then empty).
uint32_t SvFaxProcess_Open(plat::Handle* out);
uint32_t SvFaxProcess_Close(plat::Handle& mutex);
// 0 when acquired or abandoned, else the wait's error.
uint32_t SvFaxProcess_Wait(const plat::Handle& mutex);
uint32_t SvFaxProcess_Release(const plat::Handle& mutex);

namespace faxbind::detail {

void* coverEntry(const SvCoverBinding* binding, CoverEntry entry);
void* imgEntry(ImgEntry entry);  // null when no library is bound
bool dbBound();                  // a module is recorded
void* dbEntry(DbEntry entry);    // null when not bound or the name was missing
void* sifEntry(SifEntry entry);  // null when no binding, no module or no entry

template <class Sig>
struct CoverCall;
// A cover-sheet function that takes the session first.
template <class R, class... A>
struct CoverCall<R(int32_t, A...)> {
  template <CoverEntry E, R kFallback>
  static R call(SvCoverBinding* b, A... a) {
    void* f = b && b->module && b->session ? coverEntry(b, E) : nullptr;
    return f ? reinterpret_cast<R (*)(int32_t, A...)>(f)(b->session, a...) : kFallback;
  }
};
// One that does not take the session, although a session must be open.
template <class Sig>
struct CoverCallNoSession;
template <class R, class... A>
struct CoverCallNoSession<R(A...)> {
  template <CoverEntry E, R kFallback>
  static R call(SvCoverBinding* b, A... a) {
    void* f = b && b->module && b->session ? coverEntry(b, E) : nullptr;
    return f ? reinterpret_cast<R (*)(A...)>(f)(a...) : kFallback;
  }
};

template <class Sig>
struct ImgCall;
template <class... A>
struct ImgCall<uint32_t(A...)> {
  template <ImgEntry E>
  static uint32_t call(A... a) {
    void* f = imgEntry(E);
    return f ? reinterpret_cast<uint32_t (*)(A...)>(f)(a...) : kNotBound;
  }
};

template <class Sig>
struct DbCall;
template <class... A>
struct DbCall<uint32_t(A...)> {
  template <DbEntry E>
  static uint32_t call(A... a) {
    // A recorded module whose entry was missing answers as unbound rather than calling nothing.
    void* f = dbBound() ? dbEntry(E) : nullptr;
    return f ? reinterpret_cast<uint32_t (*)(A...)>(f)(a...) : kNotBound;
  }
};

template <class Sig>
struct SifCall;
template <class... A>
struct SifCall<uint32_t(A...)> {
  template <SifEntry E>
  static uint32_t call(A... a, const plat::Handle& mutex) {
    void* f = sifEntry(E);
    if (!f || SvFaxProcess_Wait(mutex) != 0)
      return kNotBound;
    const uint32_t rc = reinterpret_cast<uint32_t (*)(A...)>(f)(a...);
    (void)SvFaxProcess_Release(mutex);  // held by this thread: the release cannot fail
    return rc;
  }
};

}  // namespace faxbind::detail

// The wrappers: SvCover_<name>(binding, arguments without the session), SvImg_<name>,
// SvDb_<name without SVDB>, Svsif_<name without Svsif>(arguments..., mutex).
#define SV_COVER_WRAPPER(name, fallback) \
  inline constexpr auto SvCover_##name = \
      &faxbind::detail::CoverCall<decltype(name)>::call<faxbind::CoverEntry::name, fallback>;
#define SV_COVER_WRAPPER_NO_SESSION(name, fallback) \
  inline constexpr auto SvCover_##name =            \
      &faxbind::detail::CoverCallNoSession<decltype(name)>::call<faxbind::CoverEntry::name, fallback>;
SV_COVER_WRAPPER(GetAllTemplates, 0)
SV_COVER_WRAPPER(GetTemplateName, -1)
SV_COVER_WRAPPER(GetTemplatePath, -1)
SV_COVER_WRAPPER(GetTemplateProperties, -1)
SV_COVER_WRAPPER(NumTemplatePages, -1)
SV_COVER_WRAPPER(LoadTemplate, faxbind::kEFail)
SV_COVER_WRAPPER(RenderTemplate, faxbind::kEFail)
SV_COVER_WRAPPER(EMFRendering, faxbind::kEFail)
SV_COVER_WRAPPER(ReplaceFaxFields, faxbind::kEFail)
SV_COVER_WRAPPER(AttachBitmap, faxbind::kEFail)
SV_COVER_WRAPPER(GetTemplateMemoSize, faxbind::kEFail)
SV_COVER_WRAPPER_NO_SESSION(SetTemplateInfo, faxbind::kEFail)
SV_COVER_WRAPPER_NO_SESSION(GetTemplateInfo, faxbind::kEFail)
#undef SV_COVER_WRAPPER
#undef SV_COVER_WRAPPER_NO_SESSION

#define SV_IMG_WRAPPER(name) \
  inline constexpr auto SvImg_##name = &faxbind::detail::ImgCall<decltype(name)>::call<faxbind::ImgEntry::name>;
SV_IMG_WRAPPER(CreateIMJob)
SV_IMG_WRAPPER(DeleteIMJob)
SV_IMG_WRAPPER(ReadIMJobInfo)
SV_IMG_WRAPPER(OpenIMPage)
SV_IMG_WRAPPER(WriteIMPage)
SV_IMG_WRAPPER(ReadIMPage)
SV_IMG_WRAPPER(ReadIMPageInfo)
SV_IMG_WRAPPER(CombineIMJob)
SV_IMG_WRAPPER(FileConvertIMJob)
#undef SV_IMG_WRAPPER

#define SV_BINDER_DB_WRAPPER(name) \
  inline constexpr auto SvDb_##name = &faxbind::detail::DbCall<decltype(SVDB##name)>::call<faxbind::DbEntry::name>;
SV_BINDER_DB_NAMES(SV_BINDER_DB_WRAPPER)
#undef SV_BINDER_DB_WRAPPER

#define SV_BINDER_SIF_WRAPPER(name) \
  inline constexpr auto Svsif_##name = &faxbind::detail::SifCall<decltype(Svsif##name)>::call<faxbind::SifEntry::name>;
SV_BINDER_SIF_NAMES(SV_BINDER_SIF_WRAPPER)
#undef SV_BINDER_SIF_WRAPPER

namespace faxbind {

// A database object opened through the binder for attribute access, closed at the end of the
// scope when it was opened (nothing is left to do when that close fails).
class OpenObject {
 public:
  OpenObject(uint32_t id, uint8_t access, uint8_t flags = 0) {
    m_ok = SvDb_OpenObject(id, &m_handle, access, flags) == 0;
  }
  ~OpenObject() {
    if (m_ok)
      (void)SvDb_CloseObject(m_handle);
  }
  OpenObject(const OpenObject&) = delete;
  OpenObject& operator=(const OpenObject&) = delete;
  explicit operator bool() const { return m_ok; }
  uint32_t handle() const { return m_handle; }

 private:
  uint32_t m_handle = 0;
  bool m_ok = false;
};

}  // namespace faxbind
