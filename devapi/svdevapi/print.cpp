// MfdPrintDL: the print job. It writes the spooled print data into the device's print queue
// PRINT_TX as the queue's free space allows, keeps a printer status thread running while the
// queue is open, and turns the queue state and the printer conditions into the job status.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "devapi.h"
#include "mfl.h"
#include "params.h"
#include "plat/bytes.h"
#include "plat/clock.h"

namespace mfd {

namespace {

constexpr uint32_t kNoPause = 0xFFFF;
constexpr uint32_t kChunkLimit = 63486;

class MfdPrintDL : public MfdDevice {
 public:
  Status open(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux, uint32_t) override {
    SV_TRY(attachToPort(portName, deviceType, modelName, aux));
    m_writePause = kNoPause;
    m_chunkLimit = kChunkLimit;
    m_abort = 0;
    holdActivityBit(0x40, true);  // printing: while any print job of the port is open
    return {};
  }

  Status StartPage() override {
    SV_TRY(queueOpen(queue::kPrintTx));
    {
      std::lock_guard lock(m_queueMutex);
      m_queueOpen = true;
      m_queueEnded = false;
    }
    m_stop = false;
    if (!m_thread) {
      m_wake = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
      m_exited = plat::createEvent(plat::EventReset::Auto, plat::EventState::Reset);
      m_thread = plat::createThread([this] { return statusThread(); });
    }
    return m_thread ? Status{} : Status{fail(MFDERR_INTERNAL_FAULT)};
  }

  Status TransferData(SvBaseZCBuffer* ring) override {
    if (aborted())
      return {};
    for (;;) {
      traceConditions();
      if (m_writePause != kNoPause)
        plat::Clock::instance().sleep(m_writePause);
      uint8_t* extent = nullptr;
      uint32_t length = 0;
      uint16_t end = 0;
      if (SvBaseZCGetExtent(ring, &extent, &length, m_chunkLimit, 0, &end) != 0)
        return fail(MFDERR_DATA_FAULT);
      uint32_t written = 0;
      Status rc;
      if (length)
        rc = queueWrite(queue::kPrintTx, {extent, length}, &written);
      if (SvBaseZCGetCommit(ring, written) != 0)
        return fail(MFDERR_DATA_FAULT);
      SV_TRY(rc);
      // The queue takes data while the tray is empty (the device buffers it), so a write says
      // nothing about the paper. A feeder not known to be ready is asked again instead: a
      // paper-out the device reported stays until the device reports paper.
      if (written && readAttrU32(SVAID_SHEET_FEEDER_STATUS) != 1)
        (void)refreshPrinterStatus();
      if (end && written == length)
        return {};
      if (aborted())
        return {};
    }
  }

  Status EndPage() override {
    std::lock_guard lock(m_queueMutex);
    if (!aborted() && m_queueOpen && !m_queueEnded) {
      if (Status rc = queueEnd(queue::kPrintTx); !rc)
        SV_TRACE(kModule, 1, "MfdPrintDL::EndPage queue end failed %d.\n", int(rc.error()));
      m_queueEnded = true;
    }
    return {};
  }

  Status QueryStatus(uint16_t kind, void* buffer, uint16_t length, uint16_t* returned) override {
    if (kind != kMfdJobStatusKind)
      return fail(MFDERR_STAT_NOT_RECOGNIZED);
    uint8_t st = 0;
    if (Status rc = queueState(queue::kPrintTx, &st); !rc) {
      (void)copyJobStatus(buffer, length, returned, MJOBSTAT_FAILURE, MFDERR_GENERAL_PRINT_FAULT, 0);
      return rc;
    }
    uint16_t state = MJOBSTAT_FAILURE, error = MFDERR_GENERAL_PRINT_FAULT;
    if (st == 0) {
      state = MJOBSTAT_COMPLETE;
      error = 0;
    } else if (st == 1) {
      state = MJOBSTAT_PENDING;
      error = 0;
      if (paperJam())
        error = MFDERR_PAPER_JAM;
      else if (coverOpen())
        error = MFDERR_DOOR_OPEN_OR_NO_CART;
      else if (paperEmpty())
        error = MFDERR_NO_PAPER;
      else if (inkEmpty())
        error = MFDERR_OUT_OF_TONER;
      if (error)
        state = MJOBSTAT_FAILURE;
    }
    return copyJobStatus(buffer, length, returned, state, error, 0);
  }

  Status AbortJob() override {
    m_abort = 1;
    // An abort comes on a request thread while the job's own thread may start or end a page.
    std::lock_guard lock(m_queueMutex);
    if (!m_queueOpen)
      return {};
    if (Status rc = queueDelete(queue::kPrintTx); !rc)
      SV_TRACE(kModule, 1, "MfdPrintDL::AbortJob queue delete failed %d.\n", int(rc.error()));
    if (!m_queueEnded) {
      m_queueEnded = true;
      SV_TRY(queueEnd(queue::kPrintTx));
    }
    return {};
  }

  Status GetParam(uint16_t id, void* value, uint32_t length) override {
    if (!value)
      return fail(MFDERR_INVALID_PARAMETER);
    if (id == SVARMID_INK_CARTRIDGE) {
      uint8_t b[4] = {};
      SV_TRY(readAttr(SVAID_DEVICE_ERROR_FLAGS, b));
      const uint32_t f = plat::loadLe32(b);
      return putAnswer(le32((f & PRINTER_INKOUT) ? 1 : (f & PRINTER_NOCARTRIDGE) ? 0 : 2), value, length);
    }
    return answerFromRows<MfdPrintDL>(*this, readings(), id, value, length);
  }

  Status EventFunc(uint16_t operation, uint32_t value, uint32_t context) override {
    return hookOnPort(m_portName, HookKind::Print, operation, value, context);
  }

  Status close(uint32_t) override {
    m_stop = true;
    if (m_thread) {
      (void)plat::setEvent(m_wake);
      // The thread only refreshes the printer status; it uses the port's objects, so it is
      // joined before they go.
      if (plat::waitForSingleObject(m_exited, 5000) != 0)
        (void)plat::waitForSingleObject(m_thread, plat::kInfinite);
      m_thread.close();
    }
    m_wake.close();
    m_exited.close();
    if (m_queueOpen)
      if (Status rc = queueClose(queue::kPrintTx); !rc)
        SV_TRACE(kModule, 1, "MfdPrintDL::close queue close failed %d.\n", int(rc.error()));
    holdActivityBit(0x40, false);
    releaseWrpAndAttr();
    return {};
  }

 private:
  uint32_t statusThread() {
    for (;;) {
      (void)plat::waitForSingleObject(m_wake, 30000);
      if (m_stop)
        break;
      (void)refreshPrinterStatus();
    }
    (void)plat::setEvent(m_exited);
    return 0;
  }

  bool paperJam() const {
    uint8_t b[2] = {};
    return readAttr(SVAID_PRINTER_JAM, b).ok() && plat::loadLe16(b) == 2;
  }
  bool flag(uint32_t bits) const {
    uint8_t b[4] = {};
    return readAttr(SVAID_DEVICE_ERROR_FLAGS, b).ok() && (plat::loadLe32(b) & bits) != 0;
  }
  bool coverOpen() const { return flag(PRINTER_COVEROPEN); }
  bool inkEmpty() const { return flag(PRINTER_INKOUT | PRINTER_NOCARTRIDGE); }
  bool paperEmpty() const {
    uint8_t b[4] = {};
    return readAttr(SVAID_SHEET_FEEDER_STATUS, b).ok() && plat::loadLe32(b) != 1;
  }
  void traceConditions() const {
    SV_TRACE(kModule, 2, "PrinterCondition(Jam=%d.CoverOpen=%d.PaperEmpty=%d.InkEmpty=%d).\n", int(paperJam()),
             int(coverOpen()), int(paperEmpty()), int(inkEmpty()));
  }

  static std::span<const GetRow<MfdPrintDL>> readings();

  uint32_t m_writePause = kNoPause;
  uint32_t m_chunkLimit = kChunkLimit;
  std::mutex m_queueMutex;  // the queue's open and end, taken by the job's thread and an abort
  bool m_queueOpen = false;
  bool m_queueEnded = false;
  std::atomic<bool> m_stop{false};
  plat::Handle m_thread;
  plat::Handle m_wake;
  plat::Handle m_exited;
};

std::span<const GetRow<MfdPrintDL>> MfdPrintDL::readings() {
  static constexpr GetRow<MfdPrintDL> kRows[] = {
      {SVARMID_RETRIEVE_COUNTRY_CODE, [](MfdPrintDL&) { return le32(2); }},
      // The model name, cut to the caller's area (the print API reads it into 4 bytes, only to
      // learn that the device answers).
      {600, [](MfdPrintDL& j) { return cutText(j.m_modelName); }},
      {SVARMID_DEVICE_TYPE, [](MfdPrintDL& j) { return le32(j.m_deviceType); }},
      {SVARMID_PAPER_STATUS, [](MfdPrintDL& j) { return le32(j.readAttrU32(SVAID_SHEET_FEEDER_STATUS)); }},
      {SVARMID_COVER_STATUS,
       [](MfdPrintDL& j) { return le32((j.readAttrU32(SVAID_DEVICE_ERROR_FLAGS) & PRINTER_COVEROPEN) ? 2 : 1); }},
      {604, [](MfdPrintDL& j) { return le32(j.readAttrU32(SVAID_PRINTER_JAM)); }},
  };
  return kRows;
}

}  // namespace

std::unique_ptr<MfdDevice> makePrintJob() { return std::make_unique<MfdPrintDL>(); }

}  // namespace mfd
