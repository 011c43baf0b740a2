// Named shared sections: a file per name in the machine's run/sections/ folder, mapped shared.
#include "plat/section.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "plat/files.h"
#include "plat/machine.h"
#include "plat/win32.h"

namespace plat {
namespace {

// The name as a file name that stays inside the folder.
std::string fileNameOf(std::string_view name) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "s";
  for (unsigned char c : name) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

}  // namespace

std::unique_ptr<SharedSection> SharedSection::open(std::string_view name, size_t size) {
  if (name.empty() || name.size() > 100 || size == 0) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  const auto folder = Machine::current().runDir() / "sections";
  ::mkdir(Machine::current().runDir().c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  const auto path = folder / fileNameOf(name);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) {
    setLastError(err::kAccessDenied);
    return nullptr;
  }
  // Growing a file that is still empty zero-fills it; a shorter existing one is refused.
  if (st.st_size == 0 && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    setLastError(err::kNotEnoughMemory);
    return nullptr;
  }
  if (st.st_size != 0 && static_cast<size_t>(st.st_size) < size) {
    setLastError(err::kInvalidParameter);
    return nullptr;
  }
  void* base = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  if (base == MAP_FAILED) {
    setLastError(err::kNotEnoughMemory);
    return nullptr;
  }
  return std::unique_ptr<SharedSection>(new SharedSection(static_cast<uint8_t*>(base), size));
}

SharedSection::~SharedSection() { ::munmap(m_base, m_size); }

}  // namespace plat
