// What the pieces of svabook share: the process-wide state (the svabcore binding, the live
// handles, the last result), the handle, the string and dialog resources, the help rule and the
// small owners of address book objects and buffers.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "plat/module.h"
#include "plat/ui_model.h"
#include "svabook.h"

namespace svabook {

using namespace svab;

// String resources of the component.
namespace str {
inline constexpr int kRecipCaption = 1;
inline constexpr int kPrimary = 2;
inline constexpr int kPrimaryBusiness = 3;
inline constexpr int kSecondaryHome = 4;
inline constexpr int kOtherFaxNumber = 5;
inline constexpr int kNoFaxNumber = 6;
inline constexpr int kTooMany = 10;
inline constexpr int kColName = 12;
inline constexpr int kColFax = 13;
inline constexpr int kColInformation = 14;
inline constexpr int kColCompany = 15;
inline constexpr int kColDepartment = 16;
inline constexpr int kColPrimaryFax = 17;
inline constexpr int kColBusinessFax = 18;
inline constexpr int kColHomeFax = 19;
inline constexpr int kInfoPrimary = 20;
inline constexpr int kInfoBusiness = 21;
inline constexpr int kInfoHome = 22;
inline constexpr int kInfoOther = 23;
inline constexpr int kEndHome = 24;
inline constexpr int kEndBusiness = 25;
inline constexpr int kEndOther = 26;
inline constexpr int kFaxAddrType = 27;
inline constexpr int kRecipFormat = 28;
inline constexpr int kLineSeparator = 29;
inline constexpr int kEditorCaption = 50;
inline constexpr int kNoProperties = 54;
inline constexpr int kNoBooks = 55;
inline constexpr int kDeleteMany = 56;
inline constexpr int kDeleteOne = 57;
inline constexpr int kNotAllDeleted = 58;
inline constexpr int kNoMemory = 59;
inline constexpr int kSmtp = 60;
inline constexpr int kNoContainerDelete = 62;
inline constexpr int kBookCaption = 70;
inline constexpr int kBookTitle = 71;
inline constexpr int kSetupTitle = 72;
inline constexpr int kShellFolders = 80;
inline constexpr int kAppData = 81;
inline constexpr int kWabFileKey = 87;
inline constexpr int kDefaultUser = 90;
inline constexpr int kWabExtension = 91;
inline constexpr int kColEmail = 92;
inline constexpr int kHelpName = 93;
}  // namespace str

inline constexpr const char* kComponent = "svabook";
inline constexpr const char* kDialogClass = "#32770";

// Registers the component's resources once.
void registerOwnResources();
std::string text(int id);
// printf-style formatting of a resource string.
std::string format(int id, const char* a, const char* b = nullptr, const char* c = nullptr);
const plat::ui::DialogTemplate* dialogTemplate(int id);
int messageBox(plat::HWND owner, int textId, int captionId, uint32_t style);

// The six entry points of svabcore.
using UABOpenFn = HRESULT (*)(UIParam, const char*, uint32_t, uint32_t, uint32_t, uint32_t, IAddrBook**, IUABSession**);
using UABAdminProfilesFn = HRESULT (*)(uint32_t, IUABProfAdmin**);
using UABAllocateMoreFn = HRESULT (*)(uint32_t, void*, void**);
using UABFreeProwsFn = void (*)(SRowSet*);

struct Binding {
  plat::HMODULE module = nullptr;
  UABOpenFn open = nullptr;
  UABAdminProfilesFn adminProfiles = nullptr;
  AllocateBufferFn allocateBuffer = nullptr;
  UABAllocateMoreFn allocateMore = nullptr;
  FreeBufferFn freeBuffer = nullptr;
  UABFreeProwsFn freeProws = nullptr;
};

struct State {
  Binding core;
  std::set<const UABHandle*> live;  // the live handles; their number is the live-handle count
  HRESULT lastResult = 0;
  std::string helpPath;  // rebuilt at each use
};
State& state();

// Binds svabcore (loaded by its bare name); false when it or an entry point is missing.
bool bind();
// Frees svabcore when no handle is live.
void unbindWhenIdle();

}  // namespace svabook

// One open address book.
struct UABHandle {
  svab::IAddrBook* addressBook = nullptr;
  svab::IUABSession* session = nullptr;
  svab::HRESULT lastResult = 0;
};

namespace svabook {

bool isValid(const UABHandle* h);
// A new handle, counted live; null when memory is short.
UABHandle* allocateHandle();
void freeHandle(UABHandle* h);

// The handle an export works on: the caller's, or one of its own opened with (parent, null,
// 0x41) and closed again when the export ends, its last result copied to the process-wide one.
class UsedHandle {
 public:
  UsedHandle(UABHandle* given, UIParam parent);
  ~UsedHandle();
  UsedHandle(const UsedHandle&) = delete;
  UsedHandle& operator=(const UsedHandle&) = delete;
  UABHandle* get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  UABHandle* m_handle = nullptr;
  bool m_own = false;
};

// The help file path: "ProgramFolder", "\" and the help name.
const std::string& helpFilePath();
// Help ids by the rule: 0x80000000 + dialog * 65536 + control; OK and Cancel have their own.
uint32_t helpId(int dialog, int control);
// Answers a help request for a control from a table of {control, context id} pairs.
void showHelp(const plat::ui::Dialog& d, int control, const std::vector<std::pair<int, uint32_t>>& table);

// An interface reference released at scope end.
template <class T>
class Own {
 public:
  Own() = default;
  explicit Own(T* p) : m_p(p) {}
  Own(Own&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  Own& operator=(Own&& o) noexcept {
    if (this != &o) {
      reset();
      m_p = std::exchange(o.m_p, nullptr);
    }
    return *this;
  }
  Own(const Own&) = delete;
  Own& operator=(const Own&) = delete;
  ~Own() { reset(); }
  void reset() {
    if (m_p)
      std::exchange(m_p, nullptr)->Release();
  }
  T** put() {
    reset();
    return &m_p;
  }
  IUnknown** putUnknown() {
    reset();
    return reinterpret_cast<IUnknown**>(&m_p);
  }
  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

// A buffer of the session's allocator, freed at scope end.
template <class T>
class SessionBuffer {
 public:
  explicit SessionBuffer(IUABSession* session, T* p = nullptr) : m_session(session), m_p(p) {}
  ~SessionBuffer() { reset(); }
  SessionBuffer(const SessionBuffer&) = delete;
  SessionBuffer& operator=(const SessionBuffer&) = delete;
  void reset() {
    if (m_p && m_session)
      (void)m_session->FreeBuffer(m_p);  // nothing to do about a buffer that will not go
    m_p = nullptr;
  }
  T** put() {
    reset();
    return &m_p;
  }
  T* get() const { return m_p; }
  T* release() { return std::exchange(m_p, nullptr); }

 private:
  IUABSession* m_session;
  T* m_p;
};

// An entry identifier, owned.
using EntryId = std::vector<uint8_t>;
inline ENTRYID* idPtr(EntryId& id) { return id.empty() ? nullptr : reinterpret_cast<ENTRYID*>(id.data()); }
inline uint32_t idSize(const EntryId& id) { return static_cast<uint32_t>(id.size()); }

// The text of a string value with exactly the tag, else empty.
std::string textOf(const SPropValue* values, uint32_t count, size_t column, uint32_t tag);

}  // namespace svabook
