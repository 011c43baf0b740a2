// The print API object: opening the device at a job's first write, the writes in pieces, the
// checks of the device's paper, cover and ink and of the device job, abort, end and close.
#include "device.h"

#include <algorithm>
#include <span>
#include <utility>

#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/mailslot.h"
#include "svbase_trace.h"
#include "svoutput.h"

namespace svoutput {

namespace {

constexpr const char* kLivenessMailslot = "\\\\.\\mailslot\\Sorvana\\Service";
constexpr int kOpenAttempts = 11;
constexpr uint32_t kOpenRetryMs = 1000;
constexpr uint32_t kRecheckMs = 1000;
constexpr uint32_t kReasonNoContact = 0x800F;
constexpr uint32_t kReasonPaperFailed = 2;
// svclient's "device not reached" (ERROR_SEM_TIMEOUT), when the server never answered.
constexpr uint32_t kServerNotRunning = 110;

// What a failed device job becomes: the job status, the error, and whether the failure is
// reported (the device's own paper, cover and toner states are not: the checks handle them).
struct JobErrorRow {
  uint16_t jobError;
  uint32_t jobStatus;
  uint32_t error;
  bool reported;
};
constexpr JobErrorRow kJobErrors[] = {
    {29, SVOUTPUT_JOB_PRINTING, 0, false},
    {30, SVOUTPUT_JOB_PRINTING, 0, false},
    {31, SVOUTPUT_JOB_PRINTING, 0, false},
    {10, SVOUTPUT_JOB_ABORTED, SVOUTPUT_ERROR_ABORTED, true},
    {28, SVOUTPUT_JOB_STOPPED, 0, true},
    {32, SVOUTPUT_JOB_PAPER_JAM, SVOUTPUT_ERROR_ABORTED, true},
    {33, SVOUTPUT_JOB_STOPPED, SVOUTPUT_ERROR_ABORTED, true},
    {34, SVOUTPUT_JOB_STOPPED, SVOUTPUT_ERROR_ABORTED, true},
    {35, SVOUTPUT_JOB_STOPPED, SVOUTPUT_ERROR_ABORTED, true},
    {46, SVOUTPUT_JOB_STOPPED, SVOUTPUT_ERROR_ABORTED, true},
};

}  // namespace

uint32_t errorOf(uint32_t svclientResult) {
  switch (svclientResult) {
    case 0:
      return SVOUTPUT_ERROR_NONE;
    case 6:
      return SVOUTPUT_ERROR_NO_OBJECT;
    case 14:
      return SVOUTPUT_ERROR_CLIENT_MEMORY;
    case 55:
      return SVOUTPUT_ERROR_NO_CONTACT;
    case 87:
      return SVOUTPUT_ERROR_PARAMETER;
    case 110:
      return SVOUTPUT_ERROR_DEVICE;
    case 995:
      return SVOUTPUT_ERROR_NO_MEMORY;
    case 1121:
      return SVOUTPUT_ERROR_BUSY;
    case 1359:
      return SVOUTPUT_ERROR_INTERNAL;
    default:
      return SVOUTPUT_ERROR_CLIENT;
  }
}

uint32_t reasonOf(uint32_t jobError) {
  if (jobError >= 1 && jobError <= 8)
    return 0x800F;
  switch (jobError) {
    case 0:
      return 0;
    case 9:
      return 0x800B;
    case 10:
      return 10;
    case 18:
      return 7;
    case 20:
    case 27:
      return 0x8009;
    case 25:
    case 26:
      return 8;
    case 28:
    case 44:
      return 0x8011;
    case 29:
      return 18;
    case 30:
      return 0x4013;
    case 31:
      return 0x4014;
    case 32:
      return 0x4015;
    case 33:
      return 22;
    case 34:
      return 23;
    case 35:
      return 0x4018;
    case 45:
      return 33;
    case 46:
      return 35;
    default:
      return 1;
  }
}

bool serverAlive() {
  plat::Handle slot = plat::openMailslot(kLivenessMailslot);
  if (!slot)
    return false;
  uint8_t message[4];
  plat::storeLe32(message, 2);
  uint32_t written = 0;
  return plat::writeMailslot(slot, message, &written) && written == sizeof message;
}

SvOutputDevice::SvOutputDevice(std::string portName, std::string printerName)
    : m_portName(std::move(portName)), m_printerName(std::move(printerName)) {}

// An object still open here is one the process never closed: it goes at the process's end,
// when svclient may already be gone, so its print object is left to svclient's own shutdown.
SvOutputDevice::~SvOutputDevice() = default;

uint32_t SvOutputDevice::readAttribute(uint16_t id, uint32_t* value) {
  uint8_t bytes[4];
  plat::storeLe32(bytes, *value);
  const uint32_t rc = SvsifGetDeviceData(m_handle, id, kValueU32, sizeof bytes, bytes);
  if (rc == 0)
    *value = plat::loadLe32(bytes);
  return rc;
}

uint32_t SvOutputDevice::OpenDev() {
  m_error = 0;
  m_aborted = false;
  if (m_opened)
    return 1;  // the print object stays open from the first write of a job until CloseDev
  const std::string device = deviceNameOf(m_printerName);
  uint32_t rc = kServerNotRunning;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (attempt > 0)
      plat::Clock::instance().sleep(kOpenRetryMs);
    if (!serverAlive())
      continue;
    rc = SvsifOpenDevice(SVSIF_CLIENT_PRINT_2, device.c_str(), &m_handle);
    if (rc == 0) {
      rc = readAttribute(kAttrModel, &m_model);
      if (rc == 0)
        rc = readAttribute(kAttrDeviceType, &m_deviceType);
      if (rc != 0) {
        // A print object whose device cannot be read is given back rather than kept unused.
        (void)SvsifCloseDevice(m_handle);
        m_handle = nullptr;
      }
    }
    break;
  }
  m_lastResult = rc;
  if (rc != 0) {
    SV_TRACE(kTraceModule, 1, "SvOutputDevice::OpenDev(%s).Error=%d.\n", device.c_str(), static_cast<int>(rc));
    showJobFailed(kReasonNoContact);
    return 1;
  }
  m_opened = true;
  return 1;
}

uint32_t SvOutputDevice::CloseDev() {
  m_error = 0;
  if (m_opened) {
    const uint32_t rc = SvsifCloseDevice(m_handle);
    m_lastResult = rc;
    m_error = errorOf(rc);
    m_opened = false;
    m_jobStarted = false;
    m_handle = nullptr;
  }
  return result();
}

uint32_t SvOutputDevice::StartJob() {
  m_aborted = false;
  m_lastResult = 0;
  m_error = 0;
  m_writeCounter = 0;
  m_jobStarted = false;
  m_jobStatus = 0;  // a new job does not inherit the end of the last one
  return 1;
}

uint32_t SvOutputDevice::EndJob() {
  if (m_opened)
    (void)SvsifJobEnd(m_handle);  // the device job's end state is read by JobStatus
  return result();
}

uint32_t SvOutputDevice::DataWrite(const uint8_t* bytes, uint32_t length, uint32_t* written) {
  *written = 0;
  if (!bytes && length != 0) {
    m_error = SVOUTPUT_ERROR_PARAMETER;
    return 0;
  }
  m_error = 0;
  const std::span<const uint8_t> data(bytes, bytes ? length : 0);
  if (!m_jobStarted) {
    OpenDev();
    if (!m_opened)
      return 0;  // the open has told the user
    if (m_deviceType == 0) {
      showJobFailed(kReasonNoContact);
      m_error = SVOUTPUT_ERROR_NO_DEVICE;
      return 0;
    }
    m_cassette = 0;
    m_jobStarted = true;
  }
  // The device's state is looked at with the first write and every 18th after it.
  if (m_writeCounter == 0) {
    updateJobState();
    m_writeCounter = 1;
  } else if (m_writeCounter <= 16) {
    ++m_writeCounter;
  } else {
    m_writeCounter = 0;
  }
  if (m_error != 0 || m_jobStatus != 0)
    return result();
  if (data.empty()) {
    SV_TRACE(kTraceModule, 1, "SvOutput...DataLength ERROR.\n");
    return result();
  }
  // A fixed number of pieces, each from the offset the device has taken so far: a piece never
  // reaches past the data, and what the device did not take is offered again by the caller.
  const size_t pieces = (data.size() + kPieceSize - 1) / kPieceSize;
  size_t offset = 0;
  for (size_t i = 0; i < pieces; ++i) {
    const size_t size = i + 1 < pieces ? kPieceSize : data.size() - i * kPieceSize;
    uint32_t taken = 0;
    const uint32_t rc = SvsifJobWrite(m_handle, data.data() + offset, static_cast<uint32_t>(size), &taken, 0);
    offset += std::min<size_t>(taken, size);
    if (rc != 0) {
      m_lastResult = rc;
      const uint32_t error = errorOf(rc);
      updateJobState();
      // A job the look left going must not make the failed write read as a success.
      if (m_error == 0)
        m_error = error;
      *written = static_cast<uint32_t>(offset);
      return 0;
    }
  }
  *written = static_cast<uint32_t>(offset);
  return result();
}

uint32_t SvOutputDevice::DataRead(uint32_t* read) {
  *read = 0;
  m_error = SVOUTPUT_ERROR_NOT_AVAILABLE;
  return 0;
}

uint32_t SvOutputDevice::JobAbort() {
  if (m_jobStarted) {
    const uint32_t rc = SvsifJobAbort(m_handle);
    if (rc != 0) {
      m_lastResult = rc;
      m_error = errorOf(rc);
    }
    m_jobStarted = false;
    m_aborted = true;
  } else {
    SV_TRACE(kTraceModule, 1, "  No abort, because no job has been started.\n");
  }
  return result();
}

uint32_t SvOutputDevice::JobStatus(uint32_t* status) {
  m_jobStatus = 0;
  updateJobState();
  *status = m_jobStatus;
  return result();
}

void SvOutputDevice::updateJobState() {
  // Without a print object (the device was never reached) no check can pass: the job counts as
  // aborted, which is also what ends the caller's wait for the job.
  if (!m_aborted && m_opened && checkInk() && checkPaper() && checkCover()) {
    checkJob();
    return;
  }
  if (!m_aborted)
    JobAbort();
  m_jobStatus = SVOUTPUT_JOB_ABORTED;
  m_error = SVOUTPUT_ERROR_ABORTED;
}

bool SvOutputDevice::readState(uint16_t id, uint32_t* value) {
  if (const uint32_t rc = readAttribute(id, value); rc != 0) {
    m_lastResult = rc;
    m_error = errorOf(rc);
    return false;
  }
  return true;
}

bool SvOutputDevice::checkInk() {
  for (;;) {
    if (!readState(kAttrInkState, &m_inkState))
      return false;
    if (m_inkState != kInkEmpty && m_inkState != kInkNoCartridge)
      return true;
    if (!ask(m_inkState == kInkEmpty ? Condition::kInk : Condition::kCover))
      return false;
    plat::Clock::instance().sleep(kRecheckMs);
  }
}

bool SvOutputDevice::checkPaper() {
  for (;;) {
    m_paperStatus = m_cassette;
    if (!readState(kAttrPaper, &m_paperStatus))
      return false;
    switch (m_paperStatus) {
      case kPaperFeederEmpty:
        if (!ask(Condition::kPaper)) {
          m_error = SVOUTPUT_ERROR_ABORTED;
          return false;
        }
        continue;
      case kPaperFailed:
        m_error = SVOUTPUT_ERROR_ABORTED;
        showJobFailed(kReasonPaperFailed);
        return false;
      case kPaperNone:
        m_error = SVOUTPUT_ERROR_NO_DEVICE;
        return false;
      default:
        return true;
    }
  }
}

bool SvOutputDevice::checkCover() {
  for (;;) {
    if (!readState(kAttrCover, &m_coverState))
      return false;
    if (m_coverState != kCoverOpen)
      return true;
    if (!ask(Condition::kCover))
      return false;
    plat::Clock::instance().sleep(kRecheckMs);
  }
}

void SvOutputDevice::checkJob() {
  SvsifJobStatus st{};
  if (const uint32_t rc = SvsifGetJobStatus(m_handle, &st); rc != 0) {
    SV_TRACE(kTraceModule, 1, "MFDQueryStatus failed with 0x%x\n", static_cast<unsigned>(rc));
    JobAbort();
    m_lastResult = rc;
    m_jobStatus = SVOUTPUT_JOB_ABORTED;
    m_error = errorOf(rc);
    return;
  }
  m_jobStatus = st.status == kMjobComplete ? SVOUTPUT_JOB_COMPLETE : SVOUTPUT_JOB_PRINTING;
  m_error = 0;
  if (st.status != kMjobFailure)
    return;
  const JobErrorRow* row = std::find_if(std::begin(kJobErrors), std::end(kJobErrors),
                                        [&](const JobErrorRow& r) { return r.jobError == st.error; });
  if (row != std::end(kJobErrors)) {
    m_jobStatus = row->jobStatus;
    m_error = row->error;
    if (!row->reported)
      return;
  }
  m_lastResult = st.error;
  showJobFailed(reasonOf(st.error));
  const uint32_t error = m_error;
  JobAbort();
  // The abort's own failure, if any, must not hide why the job ended.
  if (m_error == 0)
    m_error = error;
}

}  // namespace svoutput
