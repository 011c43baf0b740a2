// Private memory mapped from the system for one large buffer: its pages go back to the system
// when the owner ends, whatever the heap keeps for itself.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace plat {

class MappedMemory {
 public:
  MappedMemory() = default;
  // `size` bytes of zeros, reserved as they are touched; empty (null data) when none are given.
  explicit MappedMemory(size_t size) {
    if (size == 0)
      return;
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
      return;
    m_data = static_cast<uint8_t*>(p);
    m_size = size;
  }
  ~MappedMemory() { reset(); }
  MappedMemory(MappedMemory&& other) noexcept
      : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
  MappedMemory& operator=(MappedMemory&& other) noexcept {
    if (this != &other) {
      reset();
      m_data = std::exchange(other.m_data, nullptr);
      m_size = std::exchange(other.m_size, 0);
    }
    return *this;
  }
  MappedMemory(const MappedMemory&) = delete;
  MappedMemory& operator=(const MappedMemory&) = delete;

  uint8_t* data() const { return m_data; }
  size_t size() const { return m_size; }
  explicit operator bool() const { return m_data != nullptr; }

  void reset() {
    if (m_data)
      ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
  }

 private:
  uint8_t* m_data = nullptr;
  size_t m_size = 0;
};

// GlobalMemoryStatus's free physical memory: the bytes of the pages the system has free now.
inline uint64_t availablePhysicalMemory() {
  const long pages = ::sysconf(_SC_AVPHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && size > 0 ? uint64_t(pages) * uint64_t(size) : 0;
}

}  // namespace plat
