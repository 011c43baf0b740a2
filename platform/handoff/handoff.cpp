// Blocks handed beside a message from one process of the machine to another.
#include "plat/handoff.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "plat/files.h"
#include "plat/machine.h"

namespace plat::handoff {
namespace {

namespace fs = std::filesystem;

fs::path folder() { return Machine::current().runDir() / "handoff"; }

// The name is the writer's pid, a dot and the token, as in 1234.7; sweep relies on this form to
// find the owner.
fs::path blockPath(uint32_t pid, uint32_t token) {
  return folder() / (std::to_string(pid) + "." + std::to_string(token));
}

// Removes the blocks of processes that no longer run, and those an earlier process of this pid
// left, once per process.
void sweep() {
  // The exchange lets a single caller through. The sweep has to come before this process writes
  // its first block, because it also deletes names with its own pid.
  static std::atomic<bool> swept{false};
  if (swept.exchange(true))
    return;
  std::error_code ec;
  const std::string own = std::to_string(getpid()) + ".";
  for (const auto& entry : fs::directory_iterator(folder(), ec)) {
    const std::string name = entry.path().filename().string();
    const size_t dot = name.find('.');
    if (dot == std::string::npos || dot == 0)
      continue;
    const std::string pidText = name.substr(0, dot);
    // Nine digits at most keep the number within pid_t, and names that do not start with a plain
    // number are left alone.
    if (pidText.find_first_not_of("0123456789") != std::string::npos || pidText.size() > 9)
      continue;
    const pid_t pid = static_cast<pid_t>(std::stoul(pidText));
    // Signal 0 only asks whether the process exists. Other errors, such as a lack of permission,
    // mean that it does, so just ESRCH counts.
    const bool ended = ::kill(pid, 0) != 0 && errno == ESRCH;
    if (ended || name.starts_with(own))
      fs::remove(entry.path(), ec);
  }
}

}  // namespace

// Writes the block under a partial name and renames it when complete, so take never finds half a
// block. The token together with this process's pid names the block.
Result<uint32_t> put(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxBlockBytes)
    return fail(err::kInvalidParameter);
  static std::atomic<uint32_t> next{1};
  std::error_code ec;
  fs::create_directories(folder(), ec);
  sweep();
  uint32_t token = next.fetch_add(1);
  // take refuses token 0, so it is skipped when the counter wraps.
  if (token == 0)
    token = next.fetch_add(1);
  const fs::path target = blockPath(static_cast<uint32_t>(getpid()), token);
  fs::path partial = target;
  partial += ".part";
  UniqueFd fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd)
    return fail(win32ErrorFromErrno(errno));
  size_t done = 0;
  // write may accept fewer bytes than asked, so it goes on from where it stopped.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      fs::remove(partial, ec);
      return fail(err::kWriteFault);
    }
    done += static_cast<size_t>(n);
  }
  fd.reset();
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    // Saved first, because the removal can overwrite errno.
    const int e = errno;
    fs::remove(partial, ec);
    return fail(win32ErrorFromErrno(e));
  }
  return token;
}

// A block can be taken once: its name is removed as soon as it is open, and the open descriptor
// still reads the data. A block that then fails a check is gone as well.
Result<std::vector<uint8_t>> take(uint32_t pid, uint32_t token, size_t maxBytes) {
  if (pid == 0 || token == 0)
    return fail(err::kInvalidHandle);
  const fs::path path = blockPath(pid, token);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd)
    return fail(err::kInvalidHandle);
  std::error_code ec;
  fs::remove(path, ec);
  struct stat st {};
  // Checks the opened file rather than the path, so the answer holds for the very data read below.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
    return fail(err::kInvalidData);
  const size_t limit = std::min(maxBytes, kMaxBlockBytes);
  if (static_cast<uint64_t>(st.st_size) > limit)
    return fail(err::kInvalidData);
  std::vector<uint8_t> out(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // A read of 0 here means the file is shorter than its reported size.
    if (n <= 0)
      return fail(err::kInvalidData);
    done += static_cast<size_t>(n);
  }
  return out;
}

// Removes a block of this process that nobody took; one already gone is no error.
void discard(uint32_t token) {
  std::error_code ec;
  fs::remove(blockPath(static_cast<uint32_t>(getpid()), token), ec);
}

}  // namespace plat::handoff
