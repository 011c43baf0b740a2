// Storage for a Bcb of a given number of fragments with one caller value after the fragments,
// where a completion routine finds it again. Callers of the session layer build their Bcbs on it.
// WaitableBcb is the common case: one fragment, and a thread that waits for its completion.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>

#include "plat/clock.h"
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

// A Bcb of one fragment whose completion wakes the thread that waits for it.
class WaitableBcb {
 public:
  WaitableBcb() { bcb()->completion = onComplete; }
  WaitableBcb(const WaitableBcb&) = delete;
  WaitableBcb& operator=(const WaitableBcb&) = delete;

  Bcb* bcb() { return m_block.bcb(); }
  // Before a send or listen: the fragment is the buffer, and the completion is still to come.
  void arm(void* buffer, size_t length) {
    std::lock_guard l(m_lock);
    m_done = false;
    bcb()->fragments[0] = NetFragment{buffer, static_cast<uint16_t>(length)};
  }
  // Whether the completion came within the time, in machine milliseconds.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock l(m_lock);
    return plat::Clock::instance().waitFor(m_wake, l, static_cast<uint32_t>(timeout.count()), [&] { return m_done; });
  }

 private:
  static void onComplete(Bcb* bcb) {
    WaitableBcb* self = BcbBlock::user<WaitableBcb>(bcb);
    std::lock_guard l(self->m_lock);
    self->m_done = true;
    self->m_wake.notify_all();
  }
  BcbBlock m_block{1, this};
  std::mutex m_lock;
  std::condition_variable m_wake;
  bool m_done = false;
};

}  // namespace svsession
