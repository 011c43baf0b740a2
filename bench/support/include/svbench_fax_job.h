// A fax job of the device API as the fax programs open it, the subject of the fax benchmarks'
// device-job side. The user links the device API and svbase.
#pragma once

#include <cstdint>

#include "svbase.h"
#include "svdevapi.h"

namespace svbench {

// A job on LPT1, for whichever model is there, with a ring buffer of 1 MB for its pages, as
// the fax programs open it; closed when it goes, or by close().
class FaxJob {
 public:
  explicit FaxJob(uint16_t kind) {
    char model[128] = {};
    uint16_t type = 0;
    if (MfdOpenDev("LPT1", kind, &m_job, &type, model, reinterpret_cast<uintptr_t>(&m_aux)) != 0)
      m_job = nullptr;
    else
      (void)SvBaseZCCreate(&m_ring, 1024 * 1024, nullptr);
  }
  ~FaxJob() { close(); }
  FaxJob(const FaxJob&) = delete;
  FaxJob& operator=(const FaxJob&) = delete;
  void close() {
    if (m_ring)
      SvBaseZCDestroy(m_ring);
    if (m_job)
      MfdCloseDev(m_job, 0);
    m_ring = nullptr;
    m_job = nullptr;
  }
  MfdDevice* job() const { return m_job; }
  SvBaseZCBuffer* ring() const { return m_ring; }

 private:
  MfdDevice* m_job = nullptr;
  SvBaseZCBuffer* m_ring = nullptr;
  uint32_t m_aux = 0;
};

}  // namespace svbench
