// Window classes and windows of this process, the finds over the machine's window directory,
// and the state of the process that the other pieces share.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include "plat/ascii.h"
#include "plat/machine.h"
#include "plat/process_state.h"
#include "plat/win32.h"
#include "window_state.h"

namespace plat {

namespace window_detail {

// Called with the process lock held; it takes none itself. When the machine's root differs from
// the remembered one, the windows belong to the former machine and are dropped. The classes stay
// registered, but their window counts go back to 0 to match the emptied map.
void ProcessState::checkMachine() {
  std::string r = Machine::current().root().string();
  if (r != root) {
    root = r;
    windows.clear();
    for (auto& [name, c] : classes)
      c.windows = 0;
  }
}

ClassRecord* ProcessState::findClass(const std::string& name) {
  auto it = classes.find(name);
  return it == classes.end() ? nullptr : &it->second;
}

// Like findClass, but a miss also sets the last error, so callers can simply return 0.
ClassRecord* ProcessState::neededClass(const std::string& name) {
  ClassRecord* c = findClass(name);
  if (!c)
    setLastError(err::kClassDoesNotExist);
  return c;
}

// Keeps the count that UnregisterClass tests in step with the window map: call it once for a
// window erased from the map, under the same lock. A class that is no longer registered is passed
// over.
void ProcessState::windowGone(const std::string& className) {
  if (ClassRecord* c = findClass(className))
    --c->windows;
}

ThreadQueue* ProcessState::queueOf(uint32_t tid) {
  auto it = queues.find(tid);
  return it == queues.end() ? nullptr : it->second;
}

// Outlives the thread queues' destructors.
ProcessState& proc() { return processState<ProcessState>(); }

std::shared_ptr<Window> localWindow(HWND hwnd) {
  auto& p = proc();
  std::lock_guard g(p.lock);
  p.checkMachine();
  auto it = p.windows.find(hwnd);
  return it == p.windows.end() ? nullptr : it->second;
}

bool publishEntry(const Window& w) {
  auto start = processStart(getpid());
  if (!start)
    return false;
  auto& p = proc();
  // The entry lock is held from the snapshot through the write. Without it, two threads changing
  // one window could write their snapshots in the wrong order and leave the older title or parent
  // in the directory. It is taken before the process lock, so callers must not hold the process
  // lock here.
  std::lock_guard order(p.entryLock);
  Entry e;
  {
    std::lock_guard g(p.lock);
    auto it = p.windows.find(w.hwnd);
    if (it == p.windows.end() || it->second.get() != &w)
      return false;  // destroyed meanwhile: its entry stays removed
    e = Entry{w.hwnd, getpid(), *start, w.tid, w.className, w.title, w.parent, w.childOrder, w.owner};
  }
  // The process lock is already released, so writing the entry does not hold up other users of the
  // window map.
  return writeEntry(e);
}

// Runs body(process state, class) under the process lock for the class registered under a
// name; 0 with ERROR_CLASS_DOES_NOT_EXIST when there is none.
template <class Body>
BOOL withClass(const std::string& name, Body body) {
  auto& p = proc();
  std::lock_guard g(p.lock);
  p.checkMachine();
  ClassRecord* c = p.neededClass(name);
  if (!c)
    return 0;
  return body(p, *c);
}

// A window's link to another (its parent or its owner): from our own record, or from the entry
// of a window of another process; 0 with ERROR_INVALID_WINDOW_HANDLE where the window is gone.
HWND linkOf(HWND hwnd, HWND Window::*local, uint32_t Entry::*published) {
  if (auto w = localWindow(hwnd)) {
    std::lock_guard g(proc().lock);
    return (*w).*local;
  }
  auto e = readEntry(hwnd);
  if (!e || !processAlive(e->pid, e->start)) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  return (*e).*published;
}

}  // namespace window_detail

using namespace window_detail;

UINT RegisterWindowMessage(const char* name) {
  if (!name || !*name)
    return 0;
  // The number is the name's own (FNV-1a of its upper-case form folded into the range), so that
  // every process of the machine agrees without asking anyone; two names may share a number.
  uint32_t hash = 2166136261u;
  for (const char* p = name; *p; ++p)
    hash = (hash ^ uint8_t(asciiUpper(*p))) * 16777619u;
  // The remainder keeps the low 14 bits, so results run from 0xC000 to 0xFFFF. For example, "a"
  // and "A" both hash to 0xC40BF6CC, whose remainder is 0x36CC, giving 0xF6CC.
  return 0xC000 + hash % 0x4000;
}

uint16_t RegisterClass(const WndClass& wc) {
  if (!wc.proc || wc.className.empty()) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  auto& p = proc();
  std::lock_guard g(p.lock);
  p.checkMachine();
  if (p.classes.count(wc.className)) {
    setLastError(err::kClassAlreadyExists);
    return 0;
  }
  ClassRecord r{wc, p.nextAtom++, 0};
  p.classes.emplace(wc.className, r);
  return r.atom;
}

BOOL UnregisterClass(const std::string& className) {
  return withClass(className, [&](ProcessState& p, ClassRecord& c) -> BOOL {
    // The test and the erase happen under one hold of the lock. The record c is gone after the
    // erase and must not be used past it.
    if (c.windows > 0) {
      setLastError(err::kClassHasWindows);
      return 0;
    }
    p.classes.erase(className);
    return 1;
  });
}

// Builds the window, enters it in the process's map, sends kNcCreate, publishes it to the
// directory and then sends kCreate. The window procedure is called without the process lock, since
// handlers may call back into these functions. For a window without kWsChild, the parent argument
// becomes its owner and its parent is not set here.
HWND CreateWindowEx(uint32_t exStyle, const std::string& className, const std::string& windowName, uint32_t style,
                    int32_t, int32_t, int32_t, int32_t, HWND parent, uintptr_t menu, void*, void* param) {
  ThreadQueue* q = currentQueue(true);
  if (!q) {
    setLastError(err::kNotEnoughMemory);
    return 0;
  }
  auto win = std::make_shared<Window>();
  if (!withClass(className, [&](ProcessState&, ClassRecord& c) -> BOOL {
        win->className = c.wc.className;
        win->proc = c.wc.proc;
        return 1;
      }))
    return 0;
  if (style & kWsChild) {
    // A child lives with its parent: a window of the same thread.
    auto parentWindow = parent ? localWindow(parent) : nullptr;
    if (!parentWindow || parentWindow->tid != q->tid) {
      setLastError(err::kInvalidWindowHandle);
      return 0;
    }
    win->parent = parent;
    // For a child, the menu argument carries the control ID that GetDlgItem searches for.
    win->controlId = static_cast<uint32_t>(menu);
  } else {
    win->owner = parent;
  }
  win->tid = q->tid;
  win->title = windowName;
  win->style = style;
  win->hwnd = allocateHandle();
  if (win->hwnd == 0) {
    setLastError(err::kNotEnoughMemory);
    return 0;
  }
  {
    // The window goes into the map before its first message, so that localWindow already finds the
    // handle inside the kNcCreate handler.
    auto& p = proc();
    std::lock_guard g(p.lock);
    if (win->parent)
      win->childOrder = ++p.childStamps;
    p.windows[win->hwnd] = win;
    p.classes[className].windows++;
  }
  CreateStruct cs{param, parent, style, exStyle, windowName, win->className};
  // Takes back the map entry and the class's count, but not the directory entry; a caller that has
  // already published must remove that first, as the kCreate failure does.
  auto fail = [&](uint32_t error) -> HWND {
    auto& p = proc();
    {
      std::lock_guard g(p.lock);
      p.windows.erase(win->hwnd);
      p.windowGone(className);
    }
    setLastError(error);
    return 0;
  };
  if (win->proc(win->hwnd, wm::kNcCreate, 0, reinterpret_cast<LPARAM>(&cs)) == 0)
    return fail(err::kInvalidParameter);
  // The window is visible to finders from here on, so that its kCreate handler may already be
  // found and messaged, as on the platform.
  if (!publishEntry(*win))
    return fail(err::kNotEnoughMemory);
  // The two messages refuse differently: kNcCreate with 0, kCreate with -1. DefWindowProc answers
  // 1 and 0 respectively, so a procedure that passes both on lets the creation succeed.
  if (win->proc(win->hwnd, wm::kCreate, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    removeEntry(win->hwnd);
    return fail(err::kInvalidParameter);
  }
  return win->hwnd;
}

// Only the window's own thread may destroy it. For a window P with a child C, the order is
// kDestroy to P, kDestroy to C, kNcDestroy to C, kNcDestroy to P; deeper levels follow by
// recursion.
BOOL DestroyWindow(HWND hwnd) {
  auto win = localWindow(hwnd);
  if (!win) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  if (win->tid != currentTid()) {
    setLastError(err::kAccessDenied);
    return 0;
  }
  {
    std::lock_guard g(proc().lock);
    if (win->destroying)
      return 1;  // destroyed again from inside its own kDestroy handling
    // SetParent reads this flag under the same lock and refuses to move a window to or from a
    // parent once either one is being destroyed.
    win->destroying = true;
  }
  WindowProc procCopy = win->proc;
  procCopy(hwnd, wm::kDestroy, 0, 0);
  // Its children go with it, after its kDestroy and before its kNcDestroy.
  std::vector<HWND> children;
  {
    // The handles are collected first and destroyed after the lock is released, because each
    // nested DestroyWindow takes the lock itself and erases from the map being walked here.
    std::lock_guard g(proc().lock);
    for (const auto& [h, w] : proc().windows)
      if (w->parent == hwnd)
        children.push_back(h);
  }
  for (HWND child : children)
    DestroyWindow(child);
  procCopy(hwnd, wm::kNcDestroy, 0, 0);
  auto& p = proc();
  {
    std::lock_guard g(p.lock);
    // The handlers ran without the lock, so the window may already have left the map, for instance
    // when checkMachine cleared it. The counts were reset then, and lowering one again would make
    // it wrong.
    if (p.windows.erase(hwnd) == 0)
      return 1;
    p.windowGone(win->className);
  }
  removeEntry(hwnd);
  // Timers and posted messages that still name the dead handle are dropped from this thread's
  // queue. The thread check at the top ensures that this is the thread the window belongs to.
  if (ThreadQueue* q = currentQueue(false)) {
    {
      std::lock_guard g(q->timerLock);
      std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
    }
    std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == hwnd; });
  }
  return 1;
}

BOOL IsWindow(HWND hwnd) {
  if (localWindow(hwnd))
    return 1;
  auto e = readEntry(hwnd);
  // A directory entry can outlast its process. Comparing the start as well as the pid keeps a
  // later process that was given the same pid from passing as the owner.
  return e && processAlive(e->pid, e->start) ? 1 : 0;
}

uint32_t GetWindowThreadProcessId(HWND hwnd, uint32_t* pid) {
  if (auto w = localWindow(hwnd)) {
    if (pid)
      *pid = currentPid();
    return w->tid;
  }
  auto e = readEntry(hwnd);
  if (!e || !processAlive(e->pid, e->start)) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  if (pid)
    *pid = static_cast<uint32_t>(e->pid);
  return e->tid;
}

std::string GetWindowText(HWND hwnd) {
  if (auto w = localWindow(hwnd)) {
    std::lock_guard g(proc().lock);
    return w->title;
  }
  auto e = readEntry(hwnd);
  // An unknown handle gives an empty string, which reads the same as a window without a title.
  return e ? e->title : std::string();
}

std::string GetClassName(HWND hwnd) {
  if (auto w = localWindow(hwnd))
    return w->className;
  auto e = readEntry(hwnd);
  return e ? e->className : std::string();
}

BOOL SetWindowText(HWND hwnd, const std::string& text) {
  auto w = localWindow(hwnd);
  if (!w) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  {
    std::lock_guard g(proc().lock);
    w->title = text;
  }
  // The title is already changed in memory; this copies it to the directory, where other processes
  // read it. It also fails when the window was destroyed after the lookup.
  if (!publishEntry(*w)) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  return 1;
}

// These calls draw nothing and keep no visible state: the show command is ignored, and the answer
// only tells whether the handle names a window.
BOOL ShowWindow(HWND hwnd, int) { return IsWindow(hwnd); }
BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }
BOOL IsIconic(HWND) { return 0; }
BOOL SetForegroundWindow(HWND hwnd) { return IsWindow(hwnd); }

// A parent of 0 searches the top-level windows, and a null class or window name matches anything.
// Names are compared without regard to case.
HWND FindWindowEx(HWND parent, HWND after, const char* className, const char* windowName) {
  if (parent != 0 && !IsWindow(parent)) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  bool passed = after == 0;
  for (const auto& e : liveEntries()) {
    if (e.parent != parent)
      continue;
    // Entries up to and including after are skipped. With siblings 5, 8 and 9 in that order and
    // after = 5, the search starts at 8. If after is not among the siblings, nothing matches and
    // the result is 0.
    if (!passed) {
      passed = e.hwnd == after;
      continue;
    }
    if (className && !equalNoCase(e.className, className))
      continue;
    if (windowName && !equalNoCase(e.title, windowName))
      continue;
    return e.hwnd;
  }
  return 0;
}

HWND FindWindow(const char* className, const char* windowName) { return FindWindowEx(0, 0, className, windowName); }

BOOL EnumWindows(const std::function<bool(HWND)>& fn) {
  // A false from fn ends the walk early, yet the call still returns 1.
  for (const auto& e : liveEntries())
    if (e.parent == 0 && !fn(e.hwnd))
      break;
  return 1;
}

BOOL EnumChildWindows(HWND parent, const std::function<bool(HWND)>& fn) {
  if (!IsWindow(parent)) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  // One look at the directory, so that fn may create, move and destroy windows.
  const std::vector<Entry> all = liveEntries();
  // The walk goes level by level: if the parent holds A and B, and A holds A1, fn sees A, B, A1.
  // The parent starts out in seen, so it is never reported as its own descendant.
  std::vector<HWND> level{parent}, seen{parent};
  while (!level.empty()) {
    std::vector<const Entry*> next;
    for (const auto& e : all)
      if (std::find(level.begin(), level.end(), e.parent) != level.end() &&
          std::find(seen.begin(), seen.end(), e.hwnd) == seen.end())  // no entry twice, even in a loop
        next.push_back(&e);
    // Orders the whole level by the stamp given when a window was attached to its parent, with the
    // handle breaking ties. The pointers stay valid because the snapshot does not change.
    std::sort(next.begin(), next.end(), [](const Entry* a, const Entry* b) {
      return a->childOrder != b->childOrder ? a->childOrder < b->childOrder : a->hwnd < b->hwnd;
    });
    level.clear();
    for (const Entry* e : next) {
      if (!fn(e->hwnd))
        return 1;
      level.push_back(e->hwnd);
      seen.push_back(e->hwnd);
    }
  }
  return 1;
}

HWND SetParent(HWND child, HWND parent) {
  auto win = localWindow(child);
  if (!win || (win->tid != currentTid())) {
    // An existing window of another thread or process gives access denied; only a handle that
    // names no window is called invalid.
    setLastError(win || IsWindow(child) ? err::kAccessDenied : err::kInvalidWindowHandle);
    return 0;
  }
  auto parentWindow = parent ? localWindow(parent) : nullptr;
  if (parent != 0 && (!parentWindow || parentWindow->tid != win->tid)) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  auto& p = proc();
  HWND old = 0;
  uint64_t oldOrder = 0;
  uint32_t refused = err::kSuccess;
  {
    std::lock_guard g(p.lock);
    if (win->destroying || (parentWindow && parentWindow->destroying)) {
      refused = err::kInvalidWindowHandle;  // going: it takes no new child, nor a new parent
    } else {
      // A window never becomes a descendant of itself. The walk is bounded, though the calls
      // here never make a loop.
      size_t steps = p.windows.size() + 1;
      // Climbs from the new parent to the top. If C lies in B and B in A, SetParent(A, C) goes C,
      // B, A, meets the child itself and is refused with kInvalidParameter.
      for (HWND up = parent; up != 0 && refused == err::kSuccess && steps-- > 0;) {
        if (up == child)
          refused = err::kInvalidParameter;
        auto it = p.windows.find(up);
        up = it == p.windows.end() ? 0 : it->second->parent;
      }
    }
    if (refused == err::kSuccess) {
      old = std::exchange(win->parent, parent);
      // A fresh stamp puts the window last among its new siblings, even when the parent is
      // unchanged. A window moved to the top level gets 0.
      oldOrder = std::exchange(win->childOrder, parent ? ++p.childStamps : 0);
    }
  }
  if (refused != err::kSuccess) {
    setLastError(refused);
    return 0;
  }
  // Runs after the lock is released, because publishEntry takes the entry lock and then the
  // process lock. If it fails, the old parent and stamp are put back so that memory does not keep
  // a move the directory never got.
  if (!publishEntry(*win)) {
    {
      std::lock_guard g(p.lock);
      win->parent = old;
      win->childOrder = oldOrder;
    }
    setLastError(err::kNotEnoughMemory);
    return 0;
  }
  // A former top-level window returns 0 just as a failure does, so the error is cleared to let the
  // caller tell them apart.
  setLastError(err::kSuccess);
  return old;
}

HWND GetWindow(HWND hwnd, UINT command) {
  if (command != kGwOwner) {
    setLastError(err::kInvalidParameter);
    return 0;
  }
  return linkOf(hwnd, &Window::owner, &Entry::owner);
}

HWND GetParent(HWND hwnd) { return linkOf(hwnd, &Window::parent, &Entry::parent); }

HWND GetDlgItem(HWND dialog, int id) {
  if (!localWindow(dialog)) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  auto& p = proc();
  std::lock_guard g(p.lock);
  // Only direct children are searched, and those being destroyed are skipped. If several share an
  // ID, the first in the map's order is returned.
  for (const auto& [hwnd, w] : p.windows)
    if (w->parent == dialog && !w->destroying && w->controlId == static_cast<uint32_t>(id))
      return hwnd;
  setLastError(err::kControlIdNotFound);
  return 0;
}

int GetDlgCtrlID(HWND hwnd) {
  if (!localWindow(hwnd)) {
    setLastError(err::kInvalidWindowHandle);
    return 0;
  }
  auto& p = proc();
  std::lock_guard g(p.lock);
  auto it = p.windows.find(hwnd);
  // A window without a parent reports 0, since its menu argument was not stored as a control ID.
  return it != p.windows.end() && it->second->parent != 0 ? static_cast<int>(it->second->controlId) : 0;
}

namespace {
std::atomic<DefaultProcExtension> defaultProcExtension{nullptr};
}  // namespace

void SetDefaultProcExtension(DefaultProcExtension extension) { defaultProcExtension = extension; }

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case wm::kClose:
      DestroyWindow(hwnd);
      return 0;
    case wm::kSysCommand: {
      // The low four bits are not part of the command: 0xF063 is compared as 0xF060. The close
      // goes out as a kClose message rather than a direct destroy, so that the window's own
      // procedure can handle or refuse it.
      if ((wParam & 0xFFF0) == kScClose) {
        (void)SendMessage(hwnd, wm::kClose, 0, 0);
        return 0;
      }
      LRESULT result = 0;
      // Loaded once, so that the pointer tested is the pointer called even if another thread
      // replaces the extension in between. Without an extension the result stays 0.
      if (DefaultProcExtension extension = defaultProcExtension.load())
        (void)extension(hwnd, msg, wParam & 0xFFF0, lParam, &result);
      return result;
    }
    case wm::kNcCreate:
    case wm::kQueryEndSession:
      return 1;
    default:
      return 0;
  }
}

}  // namespace plat
