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

enum class ReceiveWait { Unsupported, Waited };
// For a thread that waits for a receive block's completion: over the host's sockets, while the
// block is the first of its connection's receives and nothing else waits for the connection's
// bytes, waits for them itself for at most `ms` real milliseconds and takes the frame into the
// block (its completion runs on this thread). Unsupported when that cannot be done now; the
// caller then waits for the completion as usual (the socket thread delivers it).
ReceiveWait awaitReceive(Bcb* bcb, uint32_t ms);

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
  // Whether the completion came within the time, in machine milliseconds. A receive over the
  // host's sockets is read on this thread while it can be (see awaitReceive): the frame then
  // wakes this thread alone, not the socket thread first. The waits are kept short, so that a
  // cancel or a termination from another thread is seen soon.
  bool wait(std::chrono::milliseconds timeout) {
    const plat::Deadline deadline(static_cast<uint32_t>(timeout.count()));
    for (;;) {
      {
        std::lock_guard l(m_lock);
        if (m_done)
          return true;
      }
      if (deadline.expired())
        return false;
      const auto slice = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.realSlice()).count();
      if (awaitReceive(bcb(), static_cast<uint32_t>(slice < 1 ? 1 : slice > 200 ? 200 : slice)) != ReceiveWait::Waited)
        break;
    }
    std::unique_lock l(m_lock);
    return plat::Clock::instance().waitFor(m_wake, l, deadline.remaining(), [&] { return m_done; });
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
