// Storage for a Bcb of a given number of fragments with one caller value after the fragments,
// where a completion routine finds it again. Callers of the session layer build their Bcbs on it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "svsession.h"

namespace svsession {

class BcbBlock {
 public:
  BcbBlock(uint16_t fragments, void* user)
      : m_storage(std::make_unique<uint64_t[]>((sizeof(Bcb) + fragments * sizeof(NetFragment)) / 8 + 2)) {
    bcb()->FragmentCount = fragments;
    std::memcpy(slot(bcb()), &user, sizeof user);
  }
  Bcb* bcb() { return reinterpret_cast<Bcb*>(m_storage.get()); }
  // The caller value of a Bcb built on a block (in its completion routine).
  template <class T>
  static T* user(Bcb* bcb) {
    void* value = nullptr;
    std::memcpy(&value, slot(bcb), sizeof value);
    return static_cast<T*>(value);
  }

 private:
  static uint8_t* slot(Bcb* bcb) {
    return reinterpret_cast<uint8_t*>(bcb) + sizeof(Bcb) + bcb->FragmentCount * sizeof(NetFragment);
  }
  std::unique_ptr<uint64_t[]> m_storage;
};

}  // namespace svsession
