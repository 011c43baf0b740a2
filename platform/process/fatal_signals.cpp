// The fatal-signal handlers: only async-signal-safe calls on buffers made at installation.
#include "plat/fatal_signals.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace plat {

namespace {

struct FatalSignal {
  int number;
  const char* name;
};
constexpr FatalSignal kFatalSignals[] = {
    {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}, {SIGABRT, "SIGABRT"},
};
constexpr int kMaxFrames = 64;

// Everything the handler needs is made before a signal can come: it only writes and calls
// async-signal-safe functions.
char g_log[4096];
char g_program[64];
struct sigaction g_previous[std::size(kFatalSignals)];

// The text of a number, in `base`, at the end of `buffer`; returns where it starts.
char* formatNumber(unsigned long value, unsigned base, char* end) {
  char* p = end;
  do {
    *--p = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  return p;
}

void writeText(int fd, const char* text) {
  for (size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0)
      return;
    text += n;
    left -= static_cast<size_t>(n);
  }
}

void writeNumber(int fd, unsigned long value, unsigned base) {
  char buffer[32];
  buffer[31] = 0;
  writeText(fd, formatNumber(value, base, buffer + 31));
}

void onFatalSignal(int number, siginfo_t* info, void*) {
  const int saved = errno;
  size_t index = 0;
  while (index < std::size(kFatalSignals) && kFatalSignals[index].number != number)
    ++index;
  const int fd = ::open(g_log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    writeText(fd, g_program);
    writeText(fd, ": fatal signal ");
    writeText(fd, index < std::size(kFatalSignals) ? kFatalSignals[index].name : "?");
    writeText(fd, " (");
    writeNumber(fd, static_cast<unsigned long>(number), 10);
    writeText(fd, ") at address 0x");
    writeNumber(fd, reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr), 16);
    writeText(fd, " in process ");
    writeNumber(fd, static_cast<unsigned long>(::getpid()), 10);
    writeText(fd, ", thread ");
    writeNumber(fd, static_cast<unsigned long>(::gettid()), 10);
    writeText(fd, "\n");
    void* frames[kMaxFrames];
    backtrace_symbols_fd(frames, backtrace(frames, kMaxFrames), fd);
    writeText(fd, "\n");
    ::close(fd);
  }
  // The handler before ours takes the signal now: a fault returns to the faulting instruction and
  // comes again, a sent signal is sent again.
  if (index < std::size(kFatalSignals))
    sigaction(number, &g_previous[index], nullptr);
  else
    signal(number, SIG_DFL);
  if (!info || info->si_code <= 0 || number == SIGABRT)
    raise(number);
  errno = saved;
}

}  // namespace

void recordFatalSignals(const std::filesystem::path& log, std::string_view program) {
  const std::string text = log.string();
  if (text.size() >= sizeof g_log || program.size() >= sizeof g_program)
    return;
  std::memcpy(g_log, text.c_str(), text.size() + 1);
  std::memcpy(g_program, program.data(), program.size());
  g_program[program.size()] = 0;
  // The first backtrace loads what unwinding needs, which a signal handler must not do.
  void* frame[1];
  (void)backtrace(frame, 1);
  for (size_t i = 0; i < std::size(kFatalSignals); ++i) {
    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    (void)sigaction(kFatalSignals[i].number, &action, &g_previous[i]);
  }
}

}  // namespace plat
