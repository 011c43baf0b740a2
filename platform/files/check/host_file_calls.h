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

}  // namespace plat::check
