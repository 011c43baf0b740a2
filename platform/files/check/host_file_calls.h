// Finds calls of the host's file functions in C and C++ source text, for the check that code
// above the platform layer reaches files only through platform/files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace plat::check {

struct HostFileCall {
  size_t line;       // 1-based
  std::string what;  // the function or type, as written ("::open", "fs::exists", "std::ifstream")
};

// The host file calls of one source file, in the order they appear. Comments, string and
// character literals and #include lines are not looked at. A call is a free function of the
// host by its name and argument count (`open(p, O_RDONLY)`, `::unlink(p)`, `std::fopen(...)`),
// not a member (`f.read(...)`, `x->close()`), a function of another namespace or class
// (`RequestView::open(...)`), nor a declaration of one of our own (`bool remove(Item* i);`).
// File streams and FILE pointers count wherever they appear, and so do the std::filesystem
// operations that touch the disk (exists, remove, directory_iterator, ...), through
// `std::filesystem::` or a namespace alias of it; path arithmetic does not.
std::vector<HostFileCall> findHostFileCalls(std::string_view source);

// The waits and clocks of the host's wall clock in one source file, which code above the
// platform layer leaves to the machine clock (plat/clock.h): std::this_thread::sleep_for and
// sleep_until, the wait_for and wait_until of a condition variable or future, the std::chrono
// clocks (steady_clock, system_clock, high_resolution_clock), and the host's sleep, usleep and
// nanosleep. The machine clock's own calls (`Clock::instance().sleep(ms)`, `waitFor`) are
// members and do not count.
std::vector<HostFileCall> findWallClockWaits(std::string_view source);

}  // namespace plat::check
