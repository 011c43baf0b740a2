// The settings object (client id 6): the device's setting items read and written one at a time,
// and their upload from the device into the server and download back.
#include <algorithm>
#include <cstring>

#include "objects.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "svbase_trace.h"

namespace svclient {

namespace {

constexpr uint16_t kCountryItem = 11046;  // SVAID_RSC_COUNTRY_ID
// The two job status values that end the wait in awaitTransfer.
constexpr uint16_t kJobFinished = 2;
constexpr uint16_t kJobFailed = 3;
constexpr uint32_t kPollMs = 1000;

// Used for tracing only: the table does not limit which items can be read or written.
struct ItemName {
  uint16_t id;
  const char* name;
  bool secret;  // a password, a lock code or an access code: its value is never traced
};

// Searched from front to back by id, so the order carries no meaning. An id that is absent is
// still transferred, but its first byte is traced under "UNKNOWN ATTRIBUTE"; an item with a
// confidential value must therefore be listed here with secret set.
constexpr ItemName kItems[] = {{11003, "SVAID_RSC_FAX_NO", false},
                               {11004, "SVAID_RSC_STATION_ID", false},
                               {11005, "SVAID_RSC_LINE_TYPE", false},
                               {11007, "SVAID_RSC_NUM_RETRIES", false},
                               {11008, "SVAID_RSC_WAIT_BETWEEN", false},
                               {11011, "SVAID_RSC_OFFHOOK_ALARM", false},
                               {11012, "SVAID_RSC_ALARM_VOL", false},
                               {11013, "SVAID_RSC_KEYPAD_VOL", false},
                               {11014, "SVAID_RSC_DATE_FORMAT", false},
                               {11015, "SVAID_RSC_DISPLAY_LANG", false},
                               {11018, "SVAID_RSC_SEND_SPEED", false},
                               {11019, "SVAID_RSC_PAUSE_DUR", false},
                               {11020, "SVAID_RSC_SEND_ERROR_CORR", false},
                               {11021, "SVAID_RSC_AUTOSTART", false},
                               {11022, "SVAID_RSC_HEADING_POS", false},
                               {11023, "SVAID_RSC_HEADING_MARK", false},
                               {11027, "SVAID_RSC_REDUCE_TO_FIT", false},
                               {11029, "SVAID_RSC_OUT_OF_PAPER", false},
                               {11031, "SVAID_RSC_RECV_SPEED", false},
                               {11032, "SVAID_RSC_RECV_ERROR_CORR", false},
                               {11034, "SVAID_RSC_MODE", false},
                               {11035, "SVAID_RSC_AUTO_RINGTIME", false},
                               {11036, "SVAID_RSC_MANUAL_ANSWER", false},
                               {11037, "SVAID_RSC_ID_NUMBER", false},
                               {11038, "SVAID_RSC_SEND_REPORT", false},
                               {11039, "SVAID_RSC_INCLUDE_IMAGE", false},
                               {11040, "SVAID_RSC_RECV_REPORT", false},
                               {11041, "SVAID_RSC_ACTIVITY_REPORT", false},
                               {11044, "SVAID_RSC_SPEED_DIAL", false},
                               {11046, "SVAID_RSC_COUNTRY_ID", false},
                               {11047, "SVAID_RSC_DIALSPEED", false},
                               {11100, "SVAID_RSC_CALL_VOL", false},
                               {11101, "SVAID_RSC_LINE_VOL", false},
                               {11102, "SVAID_RSC_COMP_ON_MODE", false},
                               {11103, "SVAID_RSC_COMP_OFF_MODE", false},
                               {11104, "SVAID_RSC_ANSWER_MODE", false},
                               {11105, "SVAID_RSC_ANSRING_COUNT", false},
                               {11106, "SVAID_RSC_AUDIBLE", false},
                               {11107, "SVAID_RSC_CONTRAST", false},
                               {11108, "SVAID_RSC_RING_TONE", false},
                               {11109, "SVAID_RSC_RINGFT_START", false},
                               {11110, "SVAID_RSC_RINGFT_TIME", false},
                               {11114, "SVAID_RSC_FT_SWACT", false},
                               {11115, "SVAID_RSC_RX_SAVETONER", false},
                               {11137, "SVAID_RSC_PBX_SETTING", false},
                               {11138, "SVAID_RSC_RKEY_SETTING", false},
                               {11139, "SVAID_RSC_MEKEY_SETTING", false},
                               {11140, "SVAID_RSC_LOCK_PHONE_PSWD", true},
                               {11141, "SVAID_RSC_LOCK_PHONE", false},
                               {11142, "SVAID_RSC_PAPER_SIZE", false},
                               {11143, "SVAID_RSC_TTI_HEADING", false},
                               {11144, "SVAID_RSC_REDUCE", false},
                               {11149, "SVAID_RSC_MEKEY_ACCS_CODE", true},
                               {11150, "SVAID_RSC_MEKEY_ID_CODE", true},
                               {11151, "SVAID_RSC_PBX_PREFIX", false},
                               {11161, "SVAID_RSC_BOTTOM_MARGIN", false},
                               {11162, "SVAID_RSC_COLOR_RX", false},
                               {11166, "SVAID_RSC_PHOTO_INK_PRINT", false},
                               {11167, "SVAID_RSC_COLOR_DIRECT_TX", false},
                               {11168, "SVAID_RSC_SILENT_PRINT", false},
                               {11169, "SVAID_RSC_NON_FRAME_RATIO", false},
                               {11180, "SVAID_RSC_DRPD_SELECT", false},
                               {11181, "SVAID_RSC_MEDIA_TYPE", false}};

void traceItem(uint16_t id, uint8_t type, uint16_t length, const void* value) {
  // Leaves before the table search when this trace level is off.
  if (!SV_TRACING(SVBASE_TRACE_SVCLIENT, 1))
    return;
  const ItemName* item =
      std::find_if(std::begin(kItems), std::end(kItems), [&](const ItemName& i) { return i.id == id; });
  // Without a match, item is the end of the table and must not be dereferenced, so each use of it
  // below depends on known.
  const bool known = item != std::end(kItems);
  const char* name = known ? item->name : "UNKNOWN ATTRIBUTE";
  // Returns before value is touched: for a secret item the trace shows its name, type and length,
  // and a fixed word in place of the value.
  if (known && item->secret) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "%s. Type(%d). Len(%d). Value(present).\n", name, type, length);
    return;
  }
  // Only the first byte is traced: a value stored as 02 01 00 00 appears as 2. A null pointer or a
  // length of 0 gives 0, which looks the same in the trace as a first byte of zero.
  const unsigned first = value && length != 0 ? *static_cast<const uint8_t*>(value) : 0u;
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "%s. Type(%d). Len(%d). Value(%x).\n", name, type, length, first);
}

// Single settings go straight through as attribute requests, while upload and download start a
// transfer in the server and then block in awaitTransfer until it ends.
class SvsifMngmt : public ServerDevice {
 public:
  SvsifMngmt() : ServerDevice("SvsifMngmt", 6, true) {}

  Status GetDeviceData(uint16_t id, uint8_t type, uint16_t length, void* value) override {
    // Checked ahead of the offline case, so a null buffer is refused there too.
    if (!value)
      return plat::fail(kWin32InvalidParameter);
    // Offline, a read of any item succeeds. For items other than the country the buffer stays as
    // the caller left it, so success does not show that a value was written.
    if (offline()) {
      // Only the country is known without a device: from the debug file's name.
      if (id == kCountryItem) {
        // The code is laid out as four little-endian bytes and cut to the caller's length: country
        // 49 becomes 31 00 00 00 in hex, a length of 2 receives 31 00, and a length of 8 gets four
        // bytes with the rest untouched. The value type is not looked at.
        uint8_t code[4];
        plat::storeLe32(code, offlineCountryCode(country()));
        std::memcpy(value, code, std::min<size_t>(length, sizeof code));
      }
      return {};
    }
    // The trace follows only a successful read, because it looks into the buffer that the read
    // fills.
    Status rc = readOne("GetDeviceData", id, type, length, value);
    if (rc.ok())
      traceItem(id, type, length, value);
    return rc;
  }
  Status SetDeviceData(uint16_t id, uint8_t type, uint16_t length, const void* value) override {
    // Offline, a write is dropped and reported as success, before the arguments are checked.
    if (offline())
      return {};
    // A null value is accepted with length 0, which writes an empty item.
    if (length != 0 && !value)
      return plat::fail(kWin32InvalidParameter);
    // Traced ahead of the request, so an attempt that the server then refuses appears in the trace
    // as well.
    traceItem(id, type, length, value);
    // The item type has a non-const value pointer, as reads fill it, hence the cast for a write.
    // The span covers this one local item, which lives until the request returns.
    const SvsifAttrItem item{id, type, length, const_cast<void*>(value)};
    return result("SetDeviceData", m_cm.writeAttributes(std::span(&item, 1)));
  }
  // Reading up to 2 bytes starts the upload in the server; the job status tells its end.
  Status UpLoadDevice(uint32_t) override {
    if (offline())
      return {};
    // The bytes, length and flag that come back are dropped; the read matters only for the
    // transfer it sets off.
    uint8_t none[2];
    uint16_t length = 0, flag = 0;
    SV_TRY(result("UpLoadDevice", m_cm.readData(none, &length, &flag)));
    return awaitTransfer("UpLoadDevice", false);
  }
  // Writing 2 bytes of zero with data flag 1 starts the download.
  Status DownLoadDevice(uint32_t) override {
    if (offline())
      return {};
    const uint8_t zeros[2] = {0, 0};
    uint16_t taken = 0;
    // The second argument is the data flag, not a length: both zero bytes are passed. The count
    // taken is not used.
    SV_TRY(result("DownLoadDevice", m_cm.writeData(zeros, 1, &taken)));
    return awaitTransfer("DownLoadDevice", true);
  }

 private:
  // Shared end of both transfers. It polls the job status once a second on the caller's thread,
  // and operation names the calling method in the results. A status query that fails ends the wait
  // with that failure.
  Status awaitTransfer(const char* operation, bool traceEnd) {
    uint16_t jobStatus = 0, jobError = 0;
    for (;;) {
      SV_TRY(result(operation, m_cm.queryStatus(&jobStatus, &jobError)));
      // Tested before the sleep, so a transfer that has already ended returns without delay. If
      // the first two polls show it still running and the third shows status 2, the call sleeps
      // twice, about two seconds. A nonzero job error ends the wait whatever the status.
      if (jobStatus == kJobFinished || jobStatus == kJobFailed || jobError != 0)
        break;
      plat::Clock::instance().sleep(kPollMs);
    }
    // Only the download asks for this line; the upload passes false.
    if (traceEnd)
      SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "SvsifMngmt::JobError=%d.JobStatus=%d.\n", jobError, jobStatus);
    if (jobError == 0)
      return {};
    // The job's error word is turned into a Status and goes through result like a failed request,
    // under the name of the operation that waited.
    return result(operation, statusFromReply(jobError));
  }
};

}  // namespace

// SvsifMngmt is local to this file, so this is the way for other files to create one; the caller
// owns it.
std::unique_ptr<SvsifDevice> createMngmt() { return std::make_unique<SvsifMngmt>(); }

}  // namespace svclient
