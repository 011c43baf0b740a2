// The fax redirector's state, shared by its window, its send thread and its scheduler thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "fax_sched.h"
#include "plat/html_help.h"
#include "plat/module.h"
#include "plat/sync.h"
#include "plat/window.h"
#include "svfaxmsg.h"

namespace svfaxroute {

inline constexpr char kWindowClass[] = "Fax Redirector";
inline constexpr char kTitle[] = "Fax Re-director";
inline constexpr char kDummyTitle[] = "Dummy Re-director";
inline constexpr char kCommonKey[] = "Software\\Tarvex\\Sorvana4\\Shared\\Common";
inline constexpr char kIntervalMutex[] = "SVFAXROUTE_SCHEDINTERVAL_MUTEX";
inline constexpr char kBlockMutex[] = "SVFAXROUTE_BLOCK_SEND_OR_SHUTDOWN_MUTEX";

inline constexpr plat::UINT kJobsChanged = 1124;
inline constexpr plat::UINT kFaxHelp = 1125;
inline constexpr plat::UINT kStartReception = 1126;
inline constexpr plat::UINT kDataWritten = 1369;
inline constexpr plat::UINT kRetrySend = 1370;
inline constexpr uintptr_t kTimerMailslot = 101;
inline constexpr uintptr_t kTimerFaxLog = 102;
inline constexpr uint32_t kMailslotPollMs = 3000;
inline constexpr uint32_t kFaxLogMs = 3600000;
inline constexpr uint32_t kSchedIntervalMs = 2500;
inline constexpr uint32_t kResumeDelayMs = 5000;
inline constexpr uint32_t kLibraryMissing = 1157;

// One request for the send library, built from a document packet and queued; the send thread
// hands the library its record of it (svfaxout.h). The texts are owned strings.
struct FaxSendRequest {
  std::string imagePath;  // empty when the packet names no file
  std::string documentName;
  std::string documentOrigin;
  std::string documentComment;
  uint32_t isColor = 0;
  uint32_t jobReference = 0;  // dwSubFunction
  std::string deviceKey;
  uint32_t resolution = 0;
  uint32_t pageWidth = 0;
  uint32_t pageHeight = 0;
  uint32_t verb = 0;
  plat::HMODULE dbModule = nullptr;
  plat::HMODULE clientModule = nullptr;
};

// A library bound by name: its module and entries.
struct Bound {
  plat::HMODULE module = nullptr;
  std::vector<void*> entries;
  template <class Fn>
  Fn entry(size_t i) const {
    return module && i < entries.size() ? reinterpret_cast<Fn>(entries[i]) : nullptr;
  }
};

struct Redirector {
  plat::HWND window = 0;
  std::atomic<uint32_t> control{0};  // SchedControlFlags
  IPC_OBJ* mailslot = nullptr;
  Bound db, client, sched, faxout, faxrecv;
  uintptr_t receptionHandle = 0;
  bool receptionStarted = false;
  // The send queue (main thread), its thread and the back-off of message 1370.
  std::deque<std::unique_ptr<FaxSendRequest>> queue;
  std::atomic<size_t> queued{0};  // its size, for the send thread
  plat::Handle sendThread;
  uint32_t backOff = 1;
  plat::Handle schedThread;
  plat::Handle intervalMutex;  // owned by the main thread while the scheduler runs
  plat::Handle blockMutex;     // taken at WM_QUERYENDSESSION
  bool stopped = false;
  uint32_t helpCookie = 0;  // HTML Help's, from the window's creation to the stop
};

Redirector& redirector();

// The program folder with a backslash, or empty when unknown.
std::string programFolder();
// Loads a library by its Windows name (the module layer looks in the program folder first, then
// in the system folder) and binds every name; false (nothing kept) when it cannot, or when a name
// other than one allowed to be missing is not found.
bool bindLibrary(Bound& out, const std::string& file, const std::vector<const char*>& names,
                 const char* optionalName = nullptr);
void freeLibrary(Bound& b);

// The threads (threads.cpp).
bool startSendThread(std::unique_ptr<FaxSendRequest> request);
bool sendThreadRunning();
bool startSchedulerThread();

// The window (window.cpp).
plat::LRESULT windowProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);
void readMailslot();
void stopSequence(bool endOfSession);
// Windows XP or later, where the console-session changes are told.
bool isXp();

}  // namespace svfaxroute
