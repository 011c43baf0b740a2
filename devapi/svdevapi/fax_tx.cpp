// MfdFaxTx: the fax send job. The first StartPage dials (a host send with the dial record), each
// page goes to the fax unit as page attributes and image data paced by the free memory of the
// send partition, and QueryStatus follows the device's send information.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "devapi.h"
#include "nexaproto.h"
#include "params.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "text.h"

namespace mfd {

namespace {

namespace ar = nexa::activity_record;

constexpr uint32_t kColourJpegLab = 16;
constexpr uint32_t kColourMono = 1;
// Upper bound of one extent asked of the ring, and also the free memory TransferData wants before
// it announces a page.
constexpr uint32_t kBlock = 32768;
// The fields StartPage and dialRecord fill are byte 0, the number at 3 to 130, the connection id
// at 131 to 160, the sub-address at 184 to 203 and the password at 206 to 225. The last one ends
// exactly at the record's size, so no field can grow without moving the others.
constexpr size_t kDialRecordSize = 226;

// The settings stored by SetParam outlive a page, and StartPage and TransferData read them when
// they run. The number must therefore be set before the first StartPage, and the last-page flag
// before the final TransferData. The activity id obtained while dialling identifies the send in
// the later status, abort and activity calls.
class MfdFaxTx : public MfdDevice {
 public:
  // A send partition that stays too full for this much machine time ends the page with the
  // memory-full error rather than holding the job for ever.
  static constexpr uint32_t kMemoryLimitMs = 120000;

  // Each failing step gives back what the earlier steps took, in reverse order, so a failed open
  // leaves nothing held.
  Status open(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux, uint32_t) override {
    SV_TRY(attachToPort(portName, deviceType, modelName, aux));
    std::array<uint8_t, kMfdDeviceStatusSize> rec{};
    // Only a successful read that shows a fax reception refuses the job; if the status cannot be
    // read, open carries on.
    if (readAttr(SVAID_RSC_DEV_STATUS_0, rec).ok() && plat::loadLe32(rec.data()) == DEV_FUNC_RECV_FAX) {
      releaseWrpAndAttr();
      return fail(MFDERR_BUSY);
    }
    if (Status rc = attachRmd(); !rc) {
      releaseWrpAndAttr();
      return rc;
    }
    // Partition 5 is the one this job allocates, measures in waitForMemory and releases in close.
    // It is freed here first, so the allocation below does not meet an earlier one.
    const uint8_t send[] = {5};
    if (Status rc = freePartitions(send); !rc) {
      releaseRmd();
      releaseWrpAndAttr();
      return rc;
    }
    if (allocatePartition(5) == 0) {
      releaseRmd();
      releaseWrpAndAttr();
      return fail(MFDERR_OUT_OF_MEMORY);
    }
    // Without an attribute record these resets are skipped and open still succeeds.
    if (AttrRecord* a = attr()) {
      a->setU32(1331, 0);
      a->setU32(SVAID_RCV_FIXEDPAGES, 0);
    }
    return {};
  }

  // The result of releasing the partition is ignored so that the remaining releases run in any
  // case. The activity bit set by StartPage is cleared while the attribute record is still
  // attached.
  Status close(uint32_t) override {
    (void)releasePartition(5);
    setActivityBits(0x4, false);
    releaseRmd();
    releaseWrpAndAttr();
    return {};
  }

  Status SetParam(uint16_t id, const void* value, uint32_t length) override {
    const SetRow<MfdFaxTx>* row = findRow(settings(), id);
    if (!row)
      return fail(MFDERR_PARAM_NOT_RECOGNIZED);
    auto bytes = static_cast<const uint8_t*>(value);
    // The caller's length picks the width: 4 or more bytes are read as 32 bits, 2 or 3 as 16 bits,
    // 1 as a byte, and 0 gives 0. For example, the bytes 2C 01 with length 2 give 300. The pointer
    // is handed to store as well, since text rows need the bytes and not the number.
    uint32_t number = 0;
    if (!bytes)  // the value is the argument itself
      number = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    else
      number = length >= 4 ? plat::loadLe32(bytes) : length >= 2 ? plat::loadLe16(bytes) : length ? bytes[0] : 0;
    return store(*this, row->into, number, bytes);
  }

  Status GetParam(uint16_t id, void* value, uint32_t length) override {
    if (!value)
      return fail(MFDERR_INVALID_PARAMETER);
    return answerFromRows<MfdFaxTx>(*this, readings(), id, value, length);
  }

  Status StartPage() override {
    // One call carries all pages, so later pages must not dial again. The flag is set only after
    // all three device calls succeed, which means that a StartPage after a failed one dials anew.
    if (m_started)
      return {};
    setFaxDeviceStatus(STATUS_STARTING);
    setActivityBits(0x4, true);
    std::array<uint8_t, kDialRecordSize> dial = dialRecord();
    const std::string number = normaliseDial({}, m_number, deviceCountry(*this));
    if (number.empty())
      return fail(MFDERR_DEVICE_ERROR);
    // The copy takes the terminating zero along when it fits: 10 digits copy 11 bytes. The cap of
    // 128 keeps a long number out of the connection id at 131, and the zero forced at offset 130
    // cuts it to 127 characters.
    std::memcpy(dial.data() + 3, number.c_str(), std::min<size_t>(number.size() + 1, 128));
    dial[3 + 127] = 0;
    // For the sub-address and password the trace tells only whether they are set, never their
    // text.
    SV_TRACE(kModule, 1, "FaxTx dial %s, sub-address %s, password %s.\n", number.c_str(),
             m_subAddress[0] ? "set" : "none", m_password[0] ? "set" : "none");
    Wrapper* w = wrp();
    uint16_t r = w->NexaSendFromHost(uint8_t{1}, dial.data(), uint16_t{1}, uint8_t{0}, uint8_t{0});
    // Follows the call made last, so the error below is reported under the call that really
    // failed; once r is non-zero the later calls are skipped.
    const char* name = "NexaSendFromHost";
    if (r == 0) {
      r = w->NexaGetActivityId(&m_activityId);
      name = "NexaGetActivityId";
    }
    if (r == 0) {
      r = w->NexaDesignateDocType(uint16_t{1}, uint8_t{m_colour == kColourJpegLab ? uint8_t{1} : uint8_t{0}},
                                  uint8_t{128});
      name = "NexaDesignateDocType";
    }
    if (r != 0) {
      setFaxDeviceStatus(STATUS_FAILURE);
      return nexa(r, name);
    }
    m_started = true;
    return {};
  }

  Status EndPage() override {
    SV_TRACE(kModule, 2, "MfdFaxTx::EndPage.\n");
    return {};
  }

  Status TransferData(SvBaseZCBuffer* ring) override {
    // Room for a full block is awaited before the page is announced; each extent then waits again
    // for its own length.
    SV_TRY(waitForMemory(kBlock));
    // A colour page uses one fixed pair whatever the resolution setting; a mono page picks its
    // pair by resolution 0 or 1.
    uint16_t resH = 0, resV = 0;
    if (m_colour == kColourJpegLab) {
      resH = resV = 0x10C8;
    } else if (m_colour == kColourMono && m_resolution == 0) {
      resH = 0x2008;
      resV = 0x4001;
    } else if (m_colour == kColourMono && m_resolution == 1) {
      resH = 0x2008;
      resV = 0x4002;
    }
    const uint16_t format = m_colour == kColourMono ? 0x1000 : m_colour == kColourJpegLab ? 0x501 : 0;
    Wrapper* w = wrp();
    if (w->NexaDesignatePageAttr(uint8_t{0xA0}, format, resH, resV, uint16_t{2}, static_cast<uint16_t>(m_pageLength),
                                 uint16_t{0}) != 0) {
      setFaxDeviceStatus(STATUS_FAILURE);
      return fromCode(detailedFaxError(m_activityId, true));
    }
    // Tells a page that ended without any data from one whose end is noticed only after its blocks
    // have gone out.
    bool sent = false;
    // A finished page returns from inside the loop, so leaving it by the condition means the job
    // was aborted.
    while (!aborted()) {
      uint8_t* extent = nullptr;
      uint32_t length = 0;
      uint16_t end = 0;
      if (SvBaseZCGetExtent(ring, &extent, &length, kBlock, 0, &end) != 0) {
        setFaxDeviceStatus(STATUS_FAILURE);
        return fail(MFDERR_GENERAL_FAX_FAULT);
      }
      if (length == 0) {
        // An empty extent usually means the writer is behind, so the loop pauses for a second
        // instead of spinning on the ring.
        plat::Clock::instance().sleep(1000);
        if (end && !sent) {
          // A page without data: the device takes no empty block, so its page would never
          // end and the job would wait for it without end.
          SV_TRACE(kModule, 1, "MfdFaxTx::TransferData..empty page.\n");
          setFaxDeviceStatus(STATUS_FAILURE);
          return fail(MFDERR_INVALID_PARAMETER);
        }
        if (end)
          return {};
        continue;
      }
      sent = true;
      SV_TRY(waitForMemory(length));
      // Only the block that ends the page carries a marker. If a page of 70000 bytes arrives as
      // 32768, 32768 and 4464, the first two go with 0 and the third with 0x08, or with 0x1C when
      // the last-page flag is set.
      const uint8_t dataEnd = !end ? 0 : m_lastPage ? 0x1C : 0x08;
      if (w->NexaTransferImageData(uint8_t{0xA0}, dataEnd, extent, length, uint16_t{0}) != 0) {
        setFaxDeviceStatus(STATUS_FAILURE);
        return fromCode(detailedFaxError(m_activityId, true));
      }
      // The extent is committed only after the device call has taken it, because a commit gives
      // that part of the ring back to the writer.
      if (SvBaseZCGetCommit(ring, length) != 0) {
        setFaxDeviceStatus(STATUS_FAILURE);
        return fail(MFDERR_GENERAL_FAX_FAULT);
      }
      if (end)
        return {};
    }
    return fail(MFDERR_DEVICE_REBOOTED);
  }

  Status QueryStatus(uint16_t kind, void* buffer, uint16_t length, uint16_t* returned) override {
    if (kind != kMfdJobStatusKind)
      return fail(MFDERR_STAT_NOT_RECOGNIZED);
    if (aborted())
      return fail(MFDERR_DEVICE_REBOOTED);
    uint16_t sendState = 0, value = 0;
    if (wrp()->NexaGetSendInfo(m_activityId, &sendState, &value) != 0)
      return fromCode(detailedFaxError(m_activityId, true));
    // These defaults stand for any send state not matched below, so an unknown state is reported
    // as a failure.
    uint16_t state = MJOBSTAT_FAILURE, error = MFDERR_INTERNAL_FAULT;
    if (sendState == 2 || sendState == 4 || sendState == 8) {
      state = MJOBSTAT_PENDING;
      error = 0;
    } else if (sendState == 0x100) {
      state = MJOBSTAT_COMPLETE;
      error = 0;
      // A completed send marks the device status as successful only when the last page was
      // announced.
      if (m_lastPage)
        setFaxDeviceStatus(STATUS_SUCCESS);
    } else if (sendState == 0x101) {
      // This state can still count as complete: the job fails only if the detailed lookup yields a
      // non-zero error.
      error = detailedFaxError(m_activityId, true);
      state = error ? MJOBSTAT_FAILURE : MJOBSTAT_COMPLETE;
      setFaxDeviceStatus(STATUS_FAILURE);
    } else {
      setFaxDeviceStatus(STATUS_FAILURE);
    }
    return copyJobStatus(buffer, length, returned, state, error, value);
  }

  Status AbortJob() override {
    // Nothing was dialled, so there is no activity to stop.
    if (!m_started) {
      setFaxDeviceStatus(STATUS_FAILURE);
      return {};
    }
    m_started = false;
    m_abort = 1;
    std::vector<uint8_t> rec(ar::kSize);
    uint32_t n = 0;
    uint8_t more = 0;
    // With a non-zero result and code 99 in the two big-endian bytes after it, NexaStop is skipped
    // and the device status stays as it is. If the record cannot be read, the stop is sent anyway.
    if (wrp()->NexaGetActivityInfo(m_activityId, rec.data(), uint32_t{1}, &n, &more) == 0 && n > 0 &&
        rec[ar::kResult] != 0 && plat::loadBe16(rec.data() + ar::kResult + 1) == 99)
      return {};
    SV_TRY(nexa(wrp()->NexaStop(uint8_t{0xA0}, uint8_t{1}, m_activityId), "NexaStop"));
    setFaxDeviceStatus(STATUS_FAILURE);
    return {};
  }

  Status EventFunc(uint16_t operation, uint32_t value, uint32_t context) override {
    return hookOnPort(m_portName, HookKind::Fax, operation, value, context);
  }

 private:
  std::array<uint8_t, kDialRecordSize> dialRecord() {
    std::array<uint8_t, kDialRecordSize> dial{};
    char conn[31] = {};
    // The text is converted in a copy, so m_connId keeps the caller's characters and a repeated
    // dial does not convert them twice. Copying 30 of 31 bytes leaves a terminating zero.
    std::memcpy(conn, m_connId, 30);
    toDeviceText(conn, sizeof conn, systemCodeTable(), deviceCountry(*this));
    std::memcpy(dial.data() + 131, conn, 30);
    std::memcpy(dial.data() + 184, m_subAddress, 20);
    std::memcpy(dial.data() + 206, m_password, 20);
    dial[0] = 1;
    return dial;
  }

  // Waits in 1000 ms steps until the send partition has `bytes` free.
  Status waitForMemory(uint32_t bytes) {
    // The limit starts afresh with each call, so it bounds the wait for one block and not the
    // whole page.
    const plat::Deadline limit(kMemoryLimitMs);
    for (;;) {
      if (aborted())
        return fail(MFDERR_DEVICE_REBOOTED);
      uint32_t total = 0, freeSize = 0;
      uint8_t st = 0;
      if (const uint16_t r = wrp()->NexaInquireMemoryCondition(uint8_t{0x60}, uint8_t{5}, &total, &freeSize, &st,
                                                               uint16_t{0}, uint8_t{0});
          r != 0) {
        setFaxDeviceStatus(STATUS_FAILURE);
        return nexa(r, "NexaInquireMemoryCondition");
      }
      if (freeSize >= bytes)
        return {};
      // Checked after the free size, so memory that comes free during the last pause still lets
      // the page go on.
      if (limit.expired()) {
        SV_TRACE(kModule, 1, "FaxTx: send memory stays full.\n");
        setFaxDeviceStatus(STATUS_FAILURE);
        return fail(MFDERR_FAX_MEMORY_FULL);
      }
      plat::Clock::instance().sleep(1000);
    }
  }

  void fetchActivity() {
    // Only a successful read is kept. After a failure or an empty answer the fields stay unchanged
    // and the next reading asks the device again.
    if (m_fetched)
      return;
    std::vector<uint8_t> rec(ar::kSize);
    uint32_t n = 0;
    uint8_t more = 0;
    if (wrp()->NexaGetActivityInfo(m_activityId, rec.data(), uint32_t{1}, &n, &more) != 0 || n == 0)
      return;
    std::memcpy(m_startTime, rec.data() + ar::kDateTime, 10);
    m_startTime[10] = 0;
    m_usage = plat::loadBe16(rec.data() + ar::kUsageSeconds);
    m_success = rec[ar::kResult] == 0;
    m_fetched = true;
  }

  bool m_started = false;
  bool m_fetched = false;
  uint32_t m_pageSize = 0, m_resolution = 0, m_pageLength = 0, m_colour = kColourMono;
  uint8_t m_lastPage = 0;
  // The setting row exposes only the first 121 bytes, so the last 8 stay zero and the text always
  // ends inside the array.
  char m_number[129] = {};
  char m_connId[31] = {};
  char m_subAddress[21] = {};
  char m_password[21] = {};
  uint16_t m_usePrefix = 0;
  char m_startTime[11] = {};
  uint32_t m_usage = 0;
  bool m_success = false;
  uint16_t m_activityId = 0;

  // The parameter tables of the job.
  static std::span<const SetRow<MfdFaxTx>> settings();
  static std::span<const GetRow<MfdFaxTx>> readings();
};

// The sub-address and its password go into the dial record; they were once taken and dropped,
// so a send to a sub-address went out without it.
std::span<const SetRow<MfdFaxTx>> MfdFaxTx::settings() {
  // A row stores through a member pointer, a text span or a function. The table is static because
  // the returned span refers to it after the call.
  static constexpr SetRow<MfdFaxTx> kRows[] = {
      {SVARMID_DATA_FMT,
       [](MfdFaxTx& j, uint32_t v) {
         // Format 4 selects colour; every other value falls back to mono without an error.
         j.m_colour = v == 4 ? kColourJpegLab : kColourMono;
         return Status{};
       }},
      {SVARMID_LAST_PAGE, &MfdFaxTx::m_lastPage},
      {SVARMID_PAGE_RESOLUTION, &MfdFaxTx::m_resolution},
      {SVARMID_PAGE_SIZE, &MfdFaxTx::m_pageSize},
      {SVARMID_PAGE_HIGHT_PIXCEL, &MfdFaxTx::m_pageLength},
      {SVARMID_FAX_PHONE_NO, [](MfdFaxTx& j) { return std::span<char>(j.m_number).first(121); }},
      {SVARMID_FAX_CONN_ID, [](MfdFaxTx& j) { return std::span<char>(j.m_connId); }},
      {SVARMID_FAX_SUB_ADDRESS, [](MfdFaxTx& j) { return std::span<char>(j.m_subAddress); }},
      {SVARMID_FAX_PASSWORD, [](MfdFaxTx& j) { return std::span<char>(j.m_password); }},
      // A reception's value: a send has nothing to keep.
      {SVARMID_FAX_SUCCESS_RCV, [](MfdFaxTx&, uint32_t) { return Status{fail(MFDERR_PARAM_NOT_SUPPORTED)}; }},
      {SVARMID_FAX_USE_PREFIX, &MfdFaxTx::m_usePrefix},
      {SVAID_RCV_FIXEDPAGES,
       [](MfdFaxTx& j, uint32_t v) {
         uint8_t b[4];
         plat::storeLe32(b, 0, v);
         return j.writeAttr(SVAID_RCV_FIXEDPAGES, b);
       }},
  };
  return kRows;
}

// The start time, usage and result come from the activity record, read once the send ended.
std::span<const GetRow<MfdFaxTx>> MfdFaxTx::readings() {
  static constexpr GetRow<MfdFaxTx> kRows[] = {
      {SVARMID_PAGE_DATA_FMT,
       [](MfdFaxTx& j) {
         // These are the caller's format codes, not the internal ones: 16 here answers for mono,
         // while internally 16 is kColourJpegLab.
         return le32(j.m_colour == kColourMono ? 16 : j.m_colour == kColourJpegLab ? 0x100000 : 0);
       }},
      {SVARMID_PAGE_BFR_SIZE, [](MfdFaxTx&) { return le32(65536); }},
      {SVARMID_FAX_START_TIME,
       [](MfdFaxTx& j) {
         j.fetchActivity();
         // Answers all 11 bytes, with the terminating zero; before a successful fetch they are all
         // zero.
         return bytes({j.m_startTime, sizeof j.m_startTime});
       }},
      {SVARMID_FAX_USAGE_TIME,
       [](MfdFaxTx& j) {
         j.fetchActivity();
         return le32(j.m_usage);
       }},
      {SVARMID_FAX_SUCCESS_SEND,
       [](MfdFaxTx& j) {
         j.fetchActivity();
         return small(j.m_success ? 1 : 0);
       }},
      {SVAID_SEND_ACTIVITYID, [](MfdFaxTx& j) { return small(j.m_activityId); }},
      {SVAID_RSC_NUM_RETRIES, [](MfdFaxTx& j) { return le32(j.settingU32(SVAID_RSC_NUM_RETRIES)); }},
      {SVAID_RSC_WAIT_BETWEEN, [](MfdFaxTx& j) { return le32(j.settingU32(SVAID_RSC_WAIT_BETWEEN)); }},
      {SVAID_RSC_COUNTRY_ID, [](MfdFaxTx& j) { return le32(j.settingU32(SVAID_RSC_COUNTRY_ID)); }},
  };
  return kRows;
}

}  // namespace

std::unique_ptr<MfdDevice> makeFaxTxJob() { return std::make_unique<MfdFaxTx>(); }

}  // namespace mfd
