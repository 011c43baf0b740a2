// Named shared memory sections of a machine: every process of the machine that opens the same
// name maps the same bytes (a file in run/sections/ mapped shared, owner-only). A new section is
// zero-filled. The section lives while any process has it mapped; the file stays for later
// openers (as the platform's named section outlives no holder, a fresh machine starts empty).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace plat {

class SharedSection {
 public:
  // Maps the section `name` of `size` bytes, creating it when missing. Null with the last error
  // set when it cannot be made or an existing one is smaller.
  static std::unique_ptr<SharedSection> open(std::string_view name, size_t size);
  ~SharedSection();
  SharedSection(const SharedSection&) = delete;
  SharedSection& operator=(const SharedSection&) = delete;

  uint8_t* data() const { return m_base; }
  size_t size() const { return m_size; }

 private:
  SharedSection(uint8_t* base, size_t size) : m_base(base), m_size(size) {}
  uint8_t* m_base;
  size_t m_size;
};

}  // namespace plat
