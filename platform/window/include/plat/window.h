// Windows and messages shared by every process of a machine: classes, windows owned by a
// thread, message queues, posts and sends across processes, timers and the system broadcasts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plat {

// A window handle: 32 bits, the same in every process of the machine; 0 is no window.
using HWND = uint32_t;
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using BOOL = int32_t;

// Message numbers the suite relies on.
namespace wm {
inline constexpr UINT kNull = 0x0000;
inline constexpr UINT kCreate = 0x0001;
inline constexpr UINT kDestroy = 0x0002;
inline constexpr UINT kMove = 0x0003;
inline constexpr UINT kSize = 0x0005;
inline constexpr UINT kActivate = 0x0006;
inline constexpr UINT kSetFocus = 0x0007;   // wParam: the window losing the focus
inline constexpr UINT kKillFocus = 0x0008;  // wParam: the window taking it
inline constexpr UINT kSetText = 0x000C;
inline constexpr UINT kGetText = 0x000D;
inline constexpr UINT kPaint = 0x000F;
inline constexpr UINT kClose = 0x0010;
inline constexpr UINT kEraseBkgnd = 0x0014;  // wParam: the gdi::Dc* to erase with
inline constexpr UINT kQueryEndSession = 0x0011;
inline constexpr UINT kQuit = 0x0012;
inline constexpr UINT kEndSession = 0x0016;
inline constexpr UINT kPower = 0x0048;
inline constexpr UINT kCopyData = 0x004A;
inline constexpr UINT kNcCreate = 0x0081;
inline constexpr UINT kNcDestroy = 0x0082;
inline constexpr UINT kKeyDown = 0x0100;
inline constexpr UINT kKeyUp = 0x0101;
inline constexpr UINT kChar = 0x0102;
inline constexpr UINT kSysKeyDown = 0x0104;
inline constexpr UINT kSysKeyUp = 0x0105;
inline constexpr UINT kCommand = 0x0111;
inline constexpr UINT kSysCommand = 0x0112;  // wParam: the sc command (its low four bits are the system's)
inline constexpr UINT kTimer = 0x0113;
inline constexpr UINT kHScroll = 0x0114;
inline constexpr UINT kVScroll = 0x0115;
inline constexpr UINT kMouseMove = 0x0200;  // the buttons' messages: plat::ui::mouse
inline constexpr UINT kMButtonDown = 0x0207;
inline constexpr UINT kMButtonUp = 0x0208;
inline constexpr UINT kMouseWheel = 0x020A;      // the turn in the high word of wParam (120 a notch)
inline constexpr UINT kCaptureChanged = 0x0215;  // lParam: the window taking the capture
inline constexpr UINT kPowerBroadcast = 0x0218;
inline constexpr UINT kWtsSessionChange = 0x02B1;
inline constexpr UINT kUser = 0x0400;
inline constexpr UINT kApp = 0x8000;
}  // namespace wm

// wParam of kPower.
namespace pwr {
inline constexpr WPARAM kSuspendRequest = 1;
inline constexpr WPARAM kSuspendResume = 2;
inline constexpr WPARAM kCriticalResume = 3;
}  // namespace pwr

// wParam of kPowerBroadcast, and the answer that refuses a query.
namespace pbt {
inline constexpr WPARAM kApmQuerySuspend = 0;
inline constexpr WPARAM kApmQueryStandby = 1;
inline constexpr WPARAM kApmQuerySuspendFailed = 2;
inline constexpr WPARAM kApmQueryStandbyFailed = 3;
inline constexpr WPARAM kApmSuspend = 4;
inline constexpr WPARAM kApmStandby = 5;
inline constexpr WPARAM kApmResumeCritical = 6;
inline constexpr WPARAM kApmResumeSuspend = 7;
inline constexpr LRESULT kBroadcastQueryDeny = 0x424D5144;
}  // namespace pbt

// wParam of kWtsSessionChange; lParam is the session id.
namespace wts {
inline constexpr WPARAM kConsoleConnect = 1;
inline constexpr WPARAM kConsoleDisconnect = 2;
inline constexpr WPARAM kRemoteConnect = 3;
inline constexpr WPARAM kRemoteDisconnect = 4;
inline constexpr WPARAM kSessionLogon = 5;
inline constexpr WPARAM kSessionLogoff = 6;
}  // namespace wts

// Scroll requests in the low word of kHScroll and kVScroll (the position in the high word).
namespace sb {
inline constexpr UINT kLineUp = 0, kLineDown = 1, kPageUp = 2, kPageDown = 3, kThumbPosition = 4, kThumbTrack = 5,
                      kTop = 6, kBottom = 7, kEndScroll = 8;
}
// Mouse messages: the keys held in wParam, the client position in lParam (x low, y high word,
// both signed).
namespace mk {
inline constexpr WPARAM kLButton = 0x1, kRButton = 0x2, kShift = 0x4, kControl = 0x8;
}
inline constexpr LPARAM makeMousePoint(int32_t x, int32_t y) {
  return static_cast<LPARAM>((uint32_t(uint16_t(int16_t(x)))) | (uint32_t(uint16_t(int16_t(y))) << 16));
}
inline constexpr int32_t mousePointX(LPARAM lParam) { return int16_t(uint16_t(lParam & 0xFFFF)); }
inline constexpr int32_t mousePointY(LPARAM lParam) { return int16_t(uint16_t((lParam >> 16) & 0xFFFF)); }
// The low and high 16 bits of a message parameter (LOWORD, HIWORD), unsigned.
inline constexpr uint16_t loWord(uint64_t value) { return uint16_t(value & 0xFFFF); }
inline constexpr uint16_t hiWord(uint64_t value) { return uint16_t((value >> 16) & 0xFFFF); }

// PeekMessage options.
inline constexpr UINT kPmNoRemove = 0x0000;
inline constexpr UINT kPmRemove = 0x0001;

// Window styles and class styles; stored and reported, without effect in a headless machine but
// for kWsChild, which makes a child window (CreateWindowEx).
inline constexpr uint32_t kWsOverlapped = 0x00000000;
inline constexpr uint32_t kWsOverlappedWindow = 0x00CF0000;
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kWsChild = 0x40000000;
inline constexpr uint32_t kCsVRedraw = 0x0001;
inline constexpr uint32_t kCsHRedraw = 0x0002;
inline constexpr uint32_t kCsNoClose = 0x0200;
inline constexpr int32_t kCwUseDefault = static_cast<int32_t>(0x80000000);

// ShowWindow commands.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwRestore = 9;

// WM_COPYDATA's record (lParam of wm::kCopyData). A send to a window of another process carries
// the record's bytes (at most kMaxCopyData), and the receiving procedure gets a record of its own
// pointing at a copy of them; one of more bytes fails the send with ERROR_INVALID_PARAMETER.
struct CopyDataStruct {
  uintptr_t dwData = 0;
  uint32_t cbData = 0;
  const void* lpData = nullptr;
};
inline constexpr uint32_t kMaxCopyData = 64 * 1024;

// RegisterWindowMessage: the number of a message named across the machine, the same for the
// name (compared without regard to case) in every process, in 0xC000 to 0xFFFF; 0 for an empty
// name.
UINT RegisterWindowMessage(const char* name);

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
// A timer callback given to SetTimer; called by DispatchMessage of the timer message.
using TimerProc = void (*)(HWND, UINT, uintptr_t, uint32_t);

struct WndClass {
  uint32_t style = 0;
  WindowProc proc;
  std::string className;
};

// What kCreate and kNcCreate carry in lParam (a pointer to this record, valid during the call).
struct CreateStruct {
  void* param;
  HWND parent;
  uint32_t style;
  uint32_t exStyle;
  std::string windowName;
  std::string className;
};

struct MSG {
  HWND hwnd = 0;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  uint32_t time = 0;  // tick count when the message was queued
};

// Classes belong to the registering process. A second registration of a name (compared without
// regard to case) fails with ERROR_CLASS_ALREADY_EXISTS; a missing procedure or an empty name
// with ERROR_INVALID_PARAMETER. Returns a non-zero atom on success.
uint16_t RegisterClass(const WndClass& wc);
// Fails with ERROR_CLASS_DOES_NOT_EXIST for an unknown name, ERROR_CLASS_HAS_WINDOWS while
// windows of the class exist.
BOOL UnregisterClass(const std::string& className);

// Creates a window of a class of this process, owned by the calling thread, and lists it in the
// machine's window directory. Sends kNcCreate (0 fails the creation) and kCreate (-1 fails it)
// before returning. Returns 0 with the last error set on failure. With kWsChild the window is
// a child of parent, which must be a window of the calling thread (ERROR_INVALID_WINDOW_HANDLE
// otherwise): finds and enumerations of top-level windows leave it out, and it is destroyed
// with its parent. Without it, parent is the owner and the window is top-level. A window's
// children are always of its own thread (SetParent keeps it so).
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName, uint32_t style,
                    int32_t x, int32_t y, int32_t width, int32_t height, HWND parent, uintptr_t menu, void* instance,
                    void* param);
// Only the owning thread destroys a window (ERROR_ACCESS_DENIED otherwise): sends kDestroy and
// kNcDestroy, kills its timers and removes it from the directory. Its handle is never reused.
BOOL DestroyWindow(HWND hwnd);
// True while the window exists and its process lives.
BOOL IsWindow(HWND hwnd);
// The owning thread id, and through pid the process id; 0 for a window that does not exist.
uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* pid);
// The window's title and class (the name as registered). Empty for an unknown window.
std::string GetWindowText(HWND hwnd);
std::string GetClassName(HWND hwnd);
// Changes the title that finds compare against. Only windows of this process.
BOOL SetWindowText(HWND hwnd, const std::string& text);
// Headless: records nothing but the call's success; true when the window exists.
BOOL ShowWindow(HWND hwnd, int command);
BOOL UpdateWindow(HWND hwnd);
// Windows of a headless machine are never minimised: false.
BOOL IsIconic(HWND hwnd);
// True when the window exists; there is no screen to bring it to.
BOOL SetForegroundWindow(HWND hwnd);

// Finds a top-level window of any process of the machine by class and title (null: any; both
// compared without regard to case), the most recently created first. 0 when none.
HWND FindWindow(const char* className, const char* windowName);
// The next match after `after` (0: from the start) in the same order, among the top-level
// windows (parent 0) or the direct children of parent; ERROR_INVALID_WINDOW_HANDLE for a parent
// that is no window.
HWND FindWindowEx(HWND parent, HWND after, const char* className, const char* windowName);
// Calls fn for every live top-level window of the machine, newest first, until it returns false.
BOOL EnumWindows(const std::function<bool(HWND)>& fn);
// Calls fn for every live descendant of parent until it returns false: children before their
// own children (its children, then their children, and so on), the windows of each generation
// in the order they became children (created with kWsChild or moved by SetParent, the latest
// last). The directory is read once, before the first call of fn. False with
// ERROR_INVALID_WINDOW_HANDLE for a parent that is no window.
BOOL EnumChildWindows(HWND parent, const std::function<bool(HWND)>& fn);
// The child of a window of this process with the control id (CreateWindowEx's menu of a child);
// 0 with ERROR_CONTROL_ID_NOT_FOUND when it has none, ERROR_INVALID_WINDOW_HANDLE for a window
// that is not one of this process.
HWND GetDlgItem(HWND dialog, int id);
// The control id of a child window of this process (0 for a top-level window); 0 with
// ERROR_INVALID_WINDOW_HANDLE for a window that is not one of this process.
int GetDlgCtrlID(HWND hwnd);
// GetWindow(GW_OWNER): the window that owns a top-level window (the parent CreateWindowEx was
// given without kWsChild), 0 for none or for a child window. Other commands are not kept here:
// ERROR_INVALID_PARAMETER. ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
inline constexpr UINT kGwOwner = 4;
HWND GetWindow(HWND hwnd, UINT command);
// A child window's parent; 0 for a top-level window, and 0 with ERROR_INVALID_WINDOW_HANDLE for
// one that does not exist.
HWND GetParent(HWND hwnd);
// Makes a window of the calling thread the child of another window of that thread (its last
// child, for EnumChildWindows), or a top-level window with parent 0; children it has move with
// it, and it is destroyed with its new parent. Returns the old parent: 0 for a window that was
// top-level, with the last error ERROR_SUCCESS, so that a caller tells it from a failure, which
// returns 0 with ERROR_INVALID_WINDOW_HANDLE (no window, a parent of another thread, a window
// being destroyed), ERROR_ACCESS_DENIED (a window of another thread) or ERROR_INVALID_PARAMETER
// (the window itself, or a descendant of it, as the parent).
HWND SetParent(HWND child, HWND parent);

// Queues a message for the window's thread, in any process. Messages from one thread to one
// target thread arrive in the order posted. ERROR_INVALID_WINDOW_HANDLE for a window that does
// not exist or whose process died.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Queues a message without a window for a thread that has a message queue (a thread gets one
// when it first creates a window or asks for a message). ERROR_INVALID_THREAD_ID otherwise.
BOOL PostThreadMessage(uint32_t threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Runs the window procedure on the owning thread and returns its result. Same thread: a direct
// call. Otherwise the caller blocks, and meanwhile still runs messages sent to its own windows.
// A window that does not exist, or whose process dies before answering: 0 with the last error
// ERROR_INVALID_WINDOW_HANDLE.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// As SendMessage, giving up after timeoutMs machine milliseconds: returns 0 with the last error
// ERROR_TIMEOUT (a late answer is thrown away). Non-zero on success, with *result the answer.
LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                           uintptr_t* result);
inline constexpr UINT kSmtoNormal = 0x0000;
inline constexpr UINT kSmtoAbortIfHung = 0x0002;

// Waits for a posted message (or a due timer, or the quit request) for the calling thread,
// running messages sent to its windows meanwhile. hwnd 0 takes messages of every window of the
// thread and thread messages; filterMin/filterMax 0 take every number. Returns 0 for kQuit, -1
// for an invalid hwnd, otherwise 1.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
// As GetMessage without waiting; false when nothing is there.
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Keyboard translation; the machine has no keyboard, so always false.
BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of the message's window (or the timer callback); 0 for thread messages.
LRESULT DispatchMessage(const MSG* msg);
// Makes the thread's GetMessage return 0 once no posted message is waiting.
void PostQuitMessage(int exitCode);
// The default handling: kClose destroys the window, kNcCreate and kQueryEndSession answer 1,
// kSysCommand with kScClose sends kClose to the window; the other system commands go to the
// extension of the window model above (SetDefaultProcExtension), which keeps the window's show
// state; everything else answers 0.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
inline constexpr WPARAM kScClose = 0xF060;
// The layer that keeps where windows stand and how they are shown handles the system commands
// about that state in DefWindowProc: it returns whether it took the message, with *result its
// answer. One for the process; null removes it.
using DefaultProcExtension = bool (*)(HWND, UINT, WPARAM, LPARAM, LRESULT* result);
void SetDefaultProcExtension(DefaultProcExtension extension);

// A timer of a window of this process: kTimer (wParam the id, lParam the callback) arrives on
// the owning thread every elapseMs machine milliseconds while nothing else waits. Setting an
// existing id restarts it. Returns the id (non-zero), or 0 for a window that is not of this
// process. hwnd 0 makes a thread timer with a new id.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT elapseMs, TimerProc proc);
BOOL KillTimer(HWND hwnd, uintptr_t id);

// The calling thread's id, unique on the machine while the thread lives.
uint32_t GetCurrentThreadId();

// Message hooks of a thread (SetWindowsHookEx with WH_GETMESSAGE): each posted message that
// GetMessage or PeekMessage takes on the thread goes first to its hooks, newest first, with
// code kHcAction, wParam kPmRemove or kPmNoRemove and lParam the MSG*, which a hook may read and
// change. A hook passes the message on with CallNextHookEx. Only a hook of the calling thread
// (threadId 0 or its own id) is kept: 0 with ERROR_INVALID_PARAMETER otherwise, or for another
// kind of hook or no procedure.
using HHOOK = uintptr_t;
using HookProc = std::function<LRESULT(int code, WPARAM, LPARAM)>;
inline constexpr int kWhGetMessage = 3;
inline constexpr int kHcAction = 0;
HHOOK SetWindowsHookEx(int idHook, HookProc proc, void* instance, uint32_t threadId);
// False with ERROR_INVALID_HOOK_HANDLE for a hook that is not installed.
BOOL UnhookWindowsHookEx(HHOOK hook);
// The next hook of the chain after `hook` for the same message; 0 after the last.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// A descriptor that the calling thread's message waits watch beside its queue, for a layer that
// turns the readiness of its own descriptors into messages on this thread (the socket library's
// asynchronous select): whenever it is found readable, `onReady` runs on this thread before the
// messages are taken (GetMessage, PeekMessage, the wait of a send), without the hop through a
// thread of its own. One per thread; a new one replaces the old, fd -1 removes it. It goes with
// the thread's queue. False when the thread has no queue and none could be made.
BOOL WatchDescriptor(int fd, std::function<void()> onReady);

// The process that sent the message the calling thread's window procedure is running: the
// sender's process id (from the connection's peer credentials) for a send from another thread
// or process, this process's id for a send on the window's own thread, 0 for a posted message
// and outside a window procedure. A receiver uses it to pair a send with what the same process
// handed over by other means.
uint32_t GetSendingProcessId();

// For tests and the session layer: what the system would deliver to a window and read back.
// Delivers the message as the system does (a send, across processes) and returns the answer; 0
// when the window does not exist.
LRESULT DeliverSystemMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Sends to every live top-level window of the machine and collects the answers, newest first.
// For kQueryEndSession (answer 0) and kPowerBroadcast queries (kBroadcastQueryDeny) the
// broadcast stops at the first refusal, as the system's does.
std::vector<std::pair<HWND, LRESULT>> BroadcastSystemMessage(UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace plat
