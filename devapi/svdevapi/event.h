// The event object of a port: the event-status thread (polling the device's request record, or
// woken by the USB-interface port's event), the fax-reception, fax-log and upload threads, and
// the event hooks of the jobs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "devapi.h"
#include "plat/sync.h"

namespace mfd {

// One helper thread with its "started" and "done" events.
struct WorkerThread {
  plat::Handle thread;
  plat::Handle started, done;
  std::atomic<bool> busy{false};
};

class EventObject : public PortObject {
 public:
  explicit EventObject(MfdDevice& device);
  ~EventObject() override;
  EventObject(const EventObject&) = delete;
  EventObject& operator=(const EventObject&) = delete;

  // 0 running; 2 the device was offline at once; 4 without a command wrapper; 8 no thread.
  Status start();
  // Wakes every thread and joins it: nothing of this object or its device runs afterwards.
  void stop();
  void shutdown() override { stop(); }

  // EventFunc of the jobs: operation 1 adds a pair (value 0: 5; a full list: 24), 0 empties it.
  Status hook(HookKind kind, uint16_t operation, uint32_t value, uint32_t context);
  HookList hooks(HookKind kind) const;

  bool running() const { return m_running; }
  uint32_t pollInterval() const { return m_pollInterval; }
  // One pass of the event handler over the device's request record in the event buffer.
  Status handleEvent();

 private:
  uint32_t eventStatusThread();
  uint32_t receptionStatusThread();
  uint32_t faxLogThread();
  uint32_t uploadThread();
  uint32_t scanButtonThread();
  void rebuildFaxLog();
  // Starts a helper unless it is busy; waits up to 5 s for its start.
  void startWorker(WorkerThread& w, uint32_t (EventObject::*body)(), const char* trace);
  // Sleeps up to ms; true when the object stops meanwhile.
  bool sleepOrStop(uint32_t ms);
  bool stopping() const { return m_stopFlag != 0; }

  MfdDevice& m_device;
  Wrapper* m_wrp = nullptr;
  AttrRecord* m_attr = nullptr;
  uint32_t m_pollInterval = 10000;
  std::atomic<bool> m_running{false};
  std::atomic<uint32_t> m_stopFlag{0};
  bool m_faxInProgress = false;
  // Set by stop(): ends every sleep and wait of the threads at once.
  plat::Handle m_wake;
  WorkerThread m_eventStatus, m_scanButton, m_reception, m_faxLog, m_upload;
  mutable std::mutex m_hookLock;
  std::array<HookList, 4> m_hooks{};
};

}  // namespace mfd
