// The kernel host's request reader: one message of a process, checked field by field, turned
// into a request of the driver model on the process's handles; and the reply of a completed
// request. The socket side (host.cpp) and the fuzz target drive it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "plat/kernel.h"

namespace plat::kernel::host {

// The handles of one process, shared by its connections.
struct Process {
  explicit Process(pid_t pid) : caller{pid} {}
  Caller caller;
  std::mutex mutex;
  std::map<Handle, std::shared_ptr<FileObject>> handles;
  Handle next = 4;
  unsigned connections = 0;
  // The handles this process may hold at once.
  static constexpr size_t kMaxHandles = 4096;
};

// A request taken from a message: either answered already (`reply`) or a request packet that
// may still be pending (`irp`; its reply comes from replyOf once it completes).
struct Started {
  std::vector<uint8_t> reply;
  std::shared_ptr<Irp> irp;
};

// Reads one message and starts what it asks. nullopt for a message that is not a request of
// the protocol (the connection ends); a request on a bad handle or with bad lengths is
// answered with its status without reaching a driver.
std::optional<Started> startRequest(Kernel& kernel, Process& process, std::span<const uint8_t> message);

// The reply of a completed control, read or write request.
std::vector<uint8_t> replyOf(Irp& irp);

// Closes every handle the process still holds (its pending requests complete cancelled).
void closeAll(Kernel& kernel, Process& process);

}  // namespace plat::kernel::host
