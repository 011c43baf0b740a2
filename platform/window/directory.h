// The machine-wide window directory in run/windows/: one entry file per window, the handle
// counter, and the endpoints of the thread queues.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat::window_detail {

// What the directory knows of a window. pid and start time identify the owning process even
// after its pid has been reused.
struct Entry {
  uint32_t hwnd = 0;
  pid_t pid = 0;
  uint64_t start = 0;
  uint32_t tid = 0;
  std::string className;
  std::string title;
  uint32_t parent = 0;  // a child window: its parent; 0 for a top-level window
  // When a child window became the child of its parent (Window::childOrder); 0 for a top-level
  // window and for an entry that does not say.
  uint64_t childOrder = 0;
  uint32_t owner = 0;  // a top-level window: the window that owns it (CreateWindowEx's parent); 0 for none
};

// The folder of the current machine, opened once per machine. -1 when it cannot be made.
int directoryFd();
// "/proc/self/fd/<n>/<name>": a short path to a file of the folder, whatever the length of the
// machine's own path (socket addresses hold at most 107 bytes).
std::string shortPath(const std::string& name);
std::string endpointName(uint32_t tid);
// The socket address of a thread's endpoint and its length.
sockaddr_un endpointAddress(uint32_t tid, socklen_t* len);

// The next handle of the machine, never handed out before. 0 when the counter is unusable.
uint32_t allocateHandle();
bool writeEntry(const Entry& e);
std::optional<Entry> readEntry(uint32_t hwnd);
// Cheap test of existence, without reading the entry.
bool entryExists(uint32_t hwnd);
void removeEntry(uint32_t hwnd);
// Every entry of a live process, newest first; entries of dead processes are removed.
std::vector<Entry> liveEntries();

// The start time of a process (field 22 of its stat), nullopt when it is gone or a zombie.
std::optional<uint64_t> processStart(pid_t pid);
bool processAlive(pid_t pid, uint64_t start);
// The process a thread of this host belongs to; nullopt when the thread is gone.
std::optional<pid_t> threadProcess(uint32_t tid);

}  // namespace plat::window_detail
