// MfdScan: the scan job. It sets the scanner unit and the scanning window, uploads one page of
// image data into the caller's ring buffer per TransferData, waits for the page to leave the
// scanner, and reports the job status from the document feeder's state.
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "devapi.h"
#include "nexaproto.h"
#include "params.h"
#include "plat/bytes.h"
#include "plat/clock.h"

namespace mfd {

namespace {

constexpr uint32_t kFlatbed = nexa::scanner_unit::kFlatbed;
constexpr uint32_t kFeeder = nexa::scanner_unit::kFeeder;
using nexa::image_status::kEndOfPage;
using nexa::image_status::kNextDocument;
using nexa::image_status::kPageLeft;

constexpr uint32_t kNoDataLimitMs = 16384;

}  // namespace

// The 56-byte scanning window for the job's settings; bytes 0 to 9 are the command layer's.
std::array<uint8_t, 56> scanWindow(const ScanSettings& s) {
  namespace sw = nexa::scan_window;
  // A format other than 1, 2 or 3 still gives a window: composition 1, one bit per pixel,
  // brightness 0, contrast 127, kind 0 and data format 0.
  std::array<uint8_t, sw::kSize> w{};
  // The resolution is joined with 0x1000 and cut to 16 bits: 300 (0x012C) becomes 0x112C and is
  // stored high byte first, as 0x11 0x2C.
  plat::storeBe16(w, sw::kResolutionH, static_cast<uint16_t>(s.resolutionH | 0x1000));
  plat::storeBe16(w, sw::kResolutionV, static_cast<uint16_t>(s.resolutionV | 0x1000));
  plat::storeBe32(w, sw::kLeft, s.initialX);
  plat::storeBe32(w, sw::kTop, s.initialY);
  plat::storeBe32(w, sw::kWidth, s.width);
  plat::storeBe32(w, sw::kLength, s.height);
  const bool mono = s.format == 1, grey = s.format == 2, colour = s.format == 3;
  // The automatic adjustment matters for format 1 alone, where it turns composition 1 into 2. Grey
  // and colour ignore it.
  w[sw::kComposition] = mono ? (s.autoAdjust ? 2 : 1) : grey ? 4 : colour ? 8 : 1;
  w[sw::kBitsPerPixel] = grey ? 8 : colour ? 24 : 1;
  // Only the low byte of the caller's number goes into the window, so 256 arrives as 0. Grey and
  // colour get the fixed values 0 and 127 whatever the job's settings hold.
  w[sw::kBrightness] = mono ? static_cast<uint8_t>(s.brightness) : 0;
  w[sw::kContrast] = mono ? static_cast<uint8_t>(s.contrast) : 127;
  w[sw::kKind] = mono ? 1 : (grey || colour) ? 0xFF : 0;
  plat::storeBe16(w, sw::kDataFormat, (mono || grey || colour) ? 0x8100 : 0);
  return w;
}

namespace {

// SetParam's {id, member} table: each parameter is a four-byte number of the scan's settings.
struct ScanSetting {
  uint16_t id;
  uint32_t ScanSettings::*member;
};
// The member decides what an id does, not the id's name: the PAGE_PIXEL_TYPE id fills the width,
// and 408 the height. Values are stored without a range check and take effect when TransferData
// builds the next window.
constexpr ScanSetting kScanSettings[] = {
    {SVARMID_DATA_FMT, &ScanSettings::format},
    {SVARMID_SCAN_CONTRAST, &ScanSettings::contrast},
    {SVARMID_SCAN_INITIAL_X, &ScanSettings::initialX},
    {SVARMID_SCAN_INITIAL_Y, &ScanSettings::initialY},
    {SVARMID_SCAN_UNIT_TYPE, &ScanSettings::unit},
    {SVARMID_DEVSCAN_PAGE_RESOLUTION_H, &ScanSettings::resolutionH},
    {SVARMID_DEVSCAN_PAGE_PIXEL_TYPE, &ScanSettings::width},
    {SVARMID_DEVSCAN_BRIGHTNESS, &ScanSettings::brightness},
    {SVARMID_DEVSCAN_AUTO_ADJUST, &ScanSettings::autoAdjust},
    {SVARMID_DEVSCAN_PAGE_RESOLUTION_V, &ScanSettings::resolutionV},
    {408, &ScanSettings::height},
};

// A page runs through StartPage, TransferData and EndPage in this order; the settings in m_s stay
// from page to page until SetParam changes them. AbortJob may come in between, which is why the
// loops keep asking aborted().
class MfdScan : public MfdDevice {
 public:
  Status open(const char* portName, uint16_t* deviceType, char* modelName, uintptr_t aux, uint32_t) override {
    SV_TRY(attachToPort(portName, deviceType, modelName, aux));
    const uint16_t t = m_deviceType;
    // Bytes asked for per image request: 49152 for device types 25 to 27, otherwise 32768. It
    // needs the device type that attachToPort has just found.
    m_transferSize = (t == 25 || t == 26 || t == 27) ? 0xC000 : 0x8000;
    return {};
  }

  Status close(uint32_t) override {
    setActivityBits(0x20, false);
    // The counter lives in the port's attribute record, so it is cleared before that record is
    // released.
    setPageCounter(0);
    releaseWrpAndAttr();
    return {};
  }

  Status SetParam(uint16_t id, const void* value, uint32_t length) override {
    // A longer value is accepted, but just its first four bytes are read, little-endian.
    if (!value || length < 4)
      return fail(MFDERR_INVALID_PARAMETER);
    const ScanSetting* row = findRow<ScanSetting>(kScanSettings, id);
    if (!row)
      return fail(MFDERR_PARAM_NOT_RECOGNIZED);
    m_s.*row->member = plat::loadLe32(static_cast<const uint8_t*>(value));
    return {};
  }

  // The caller's four bytes are cleared first, also for an id that is not recognised; an area
  // shorter than four bytes is left as it is.
  Status GetParam(uint16_t id, void* value, uint32_t length) override {
    if (value && length >= 4)
      plat::storeLe32({static_cast<uint8_t*>(value), 4}, 0, 0);
    const GetRow<MfdScan>* row = findRow(readings(), id);
    if (!row)
      return fail(MFDERR_PARAM_NOT_RECOGNIZED);
    // Only the number of the row's answer is used and its form is ignored, so a row added to
    // readings() must give a number; a text row would come back as 0.
    const uint32_t v = row->read(*this).number;
    if (value && length >= 4)
      plat::storeLe32({static_cast<uint8_t*>(value), 4}, 0, v);
    return {};
  }

  Status StartPage() override {
    // An abort belongs to the page it interrupted; without this reset TransferData would refuse
    // the next page at once.
    m_abort = 0;
    const uint8_t scan[] = {1};
    // Partition 1 is freed before it is allocated, so one left from an earlier page does not stand
    // in the way. The page counter and the activity bit change only once the partition is held.
    SV_TRY(freePartitions(scan));
    if (allocatePartition(1) == 0) {
      (void)refreshScannerStatus();
      return fail(MFDERR_OUT_OF_MEMORY);
    }
    if (AttrRecord* a = attr())
      (void)a->increment(SVAID_SCAN_COUNTER);
    setActivityBits(0x20, true);
    return {};
  }

  // Sends the unit and the window, then pulls blocks into the ring until a status carries
  // kEndOfPage, and finally waits for the page to leave. Device calls that fail refresh the
  // scanner status before the error is returned, so the attributes show the device's state by
  // then.
  Status TransferData(SvBaseZCBuffer* ring) override {
    if (aborted())
      return fail(MFDERR_DEVICE_REBOOTED);
    Wrapper* w = wrp();
    // A nonzero answer is tried again after a second. Ten failures are followed by a pause and the
    // eleventh gives MFDERR_BUSY, so the job waits about 10 seconds plus the time of the calls; an
    // abort is noticed between tries.
    for (int attempt = 1; w->NexaDetailedScan(uint8_t{0}) != 0; ++attempt) {
      if (aborted())
        return fail(MFDERR_DEVICE_REBOOTED);
      if (attempt >= 11) {
        (void)refreshScannerStatus();
        return fail(MFDERR_BUSY);
      }
      plat::Clock::instance().sleep(1000);
    }
    if (const uint16_t r = w->NexaSetScannerUnit(static_cast<uint8_t>(m_s.unit), uint8_t{0}, uint8_t{0}, uint16_t{0});
        r != 0) {
      (void)refreshScannerStatus();
      return nexa(r, "NexaSetScannerUnit");
    }
    std::array<uint8_t, 56> window = scanWindow(m_s);
    if (const uint16_t r = w->NexaSetScanningWindow(window.data()); r != 0) {
      (void)refreshScannerStatus();
      return nexa(r, "NexaSetScanningWindow");
    }
    // From here on an abort has to stop the device too; AbortJob sends NexaStop only when this is
    // set.
    m_windowSent = true;
    if (aborted())
      return fail(MFDERR_DEVICE_REBOOTED);

    uint8_t status = 0;
    uint64_t noData = 0;
    uint64_t last = plat::Clock::instance().nowMs();
    for (;;) {
      // A page that ends early is a failed page: the caller would otherwise take the part that
      // arrived for the whole page.
      std::vector<uint8_t> buffer;
      try {
        // Twice the transfer size is at least 65536 bytes, so a block of the largest 16-bit
        // length, 65535, still lies inside the buffer when the ring reads it.
        buffer.resize(size_t{m_transferSize} * 2);
      } catch (const std::bad_alloc&) {
        SV_TRACE(kModule, 1, "MfdScan: no memory for the image buffer.\n");
        return fail(MFDERR_OUT_OF_MEMORY);
      }
      uint16_t length = 0;
      if (const uint16_t r = w->NexaRequestImageData(uint8_t{0x20}, buffer.data(), uint32_t{m_transferSize}, &status,
                                                     &length, uint16_t{0});
          r != 0) {
        (void)refreshScannerStatus();
        return nexa(r, "NexaRequestImageData");
      }
      const uint64_t now = plat::Clock::instance().nowMs();
      if (length) {
        // The end flag travels with the block whose status has kEndOfPage; earlier blocks pass 0.
        if (SvBaseZCPut(ring, buffer.data(), length, (status & kEndOfPage) ? 1 : 0) != 0) {
          SV_TRACE(kModule, 1, "MfdScan: the ring buffer took no data.\n");
          return fail(MFDERR_DATA_FAULT);
        }
      } else {
        noData += now - last;
        if (noData > kNoDataLimitMs) {
          SV_TRACE(kModule, 1, "MfdScan: no image data for %u ms.\n", static_cast<unsigned>(kNoDataLimitMs));
          return fail(MFDERR_DEVICE_ERROR);
        }
        plat::Clock::instance().sleep(100);
      }
      last = plat::Clock::instance().nowMs();
      // The end of the page is tested before the abort, so a page that has fully arrived is not
      // turned into an error by a late abort.
      if (status & kEndOfPage)
        break;
      if (aborted())
        return fail(MFDERR_DEVICE_REBOOTED);
    }
    // The last status goes along because it may already say that the page has left; then no
    // further request is sent.
    return waitForEject(status);
  }

  // The partition and the activity bit are given back first, so they are released even when the
  // stop below fails.
  Status EndPage() override {
    (void)releasePartition(1);
    setActivityBits(0x20, false);
    // With the feeder in state 2, which QueryStatus reports as pending, the page counter is kept
    // for the pages that follow. In other cases it returns to 0.
    if (m_s.unit == kFeeder && readAttrU32(SVAID_ADF_STATUS) == 2) {
      if (const uint16_t r = wrp()->NexaStop(uint8_t{0x20}, uint8_t{0}, uint16_t{0}); r != 0) {
        (void)refreshScannerStatus();
        return nexa(r, "NexaStop");
      }
      return {};
    }
    setPageCounter(0);
    return {};
  }

  Status QueryStatus(uint16_t kind, void* buffer, uint16_t length, uint16_t* returned) override {
    if (kind != kMfdJobStatusKind)
      return fail(MFDERR_STAT_NOT_RECOGNIZED);
    // If the status cannot be refreshed, the failure is reported inside the job status, and the
    // call returns the result of copying it.
    if (!refreshScannerStatus())
      return copyJobStatus(buffer, length, returned, MJOBSTAT_FAILURE, MFDERR_DEVICE_ERROR, 0);
    const bool feeder = m_s.unit == kFeeder;
    // These values stand for a feeder state without a case, and cases 4 and 6 keep the failure and
    // set just the error.
    uint16_t state = MJOBSTAT_FAILURE, error = 0;
    switch (readAttrU32(SVAID_ADF_STATUS)) {
      case 1:
        // State 1 depends on the unit: for a feeder the job is complete with MFDERR_NO_PAPER, for
        // another unit it is pending without an error.
        state = feeder ? MJOBSTAT_COMPLETE : MJOBSTAT_PENDING;
        error = feeder ? MFDERR_NO_PAPER : 0;
        break;
      case 2:
      case 3:
        state = MJOBSTAT_PENDING;
        break;
      case 4:
        error = MFDERR_PAPER_JAM;
        break;
      case 5:
        state = MJOBSTAT_PENDING;
        error = MFDERR_DEVICE_ERROR;
        break;
      case 6:
        error = MFDERR_PAGE_TOO_LONG;
        break;
      case 7:
        state = MJOBSTAT_COMPLETE;
        error = MFDERR_DEVICE_ERROR;
        break;
    }
    return copyJobStatus(buffer, length, returned, state, error, 0);
  }

  Status AbortJob() override {
    // Set before the stop is sent, so the job's own thread can leave its loops while this call
    // talks to the device.
    m_abort = 1;
    if (m_windowSent) {
      const uint16_t r = wrp()->NexaStop(uint8_t{0x20}, uint8_t{0}, uint16_t{0});
      (void)refreshScannerStatus();
      if (r != 0)
        return nexa(r, "NexaStop");
      // Cleared only after a successful stop: after a failed one, a second AbortJob sends the stop
      // again.
      m_windowSent = false;
    }
    return {};
  }

  Status EventFunc(uint16_t operation, uint32_t value, uint32_t context) override {
    return hookOnPort(m_portName, HookKind::Scan, operation, value, context);
  }

 private:
  void setPageCounter(uint32_t v) {
    if (AttrRecord* a = attr())
      a->setU32(SVAID_SCAN_COUNTER, v);
  }

  // Polls every 100 ms until the page has left, an abort comes or a request fails. Units other
  // than flatbed and feeder return at once, and an abort here counts as success because the image
  // is already complete.
  Status waitForEject(uint8_t status) {
    if (m_s.unit != kFlatbed && m_s.unit != kFeeder)
      return {};
    (void)refreshScannerStatus();
    uint8_t poll[64] = {};
    for (;;) {
      // A feeder page also counts as gone when the next document is announced; the flatbed needs
      // kPageLeft itself.
      const bool left = m_s.unit == kFeeder ? (status & (kPageLeft | kNextDocument)) != 0 : (status & kPageLeft) != 0;
      if (left || aborted())
        return {};
      plat::Clock::instance().sleep(100);
      uint16_t length = 0;
      // The request is made for its status: up to 32 bytes are asked for and whatever lands in
      // poll is dropped.
      if (const uint16_t r =
              wrp()->NexaRequestImageData(uint8_t{0x20}, poll, uint32_t{32}, &status, &length, uint16_t{0});
          r != 0) {
        // On the flatbed a refused request ends the wait as success; for the feeder it is an error
        // of the page.
        if (m_s.unit == kFlatbed)
          return {};
        (void)refreshScannerStatus();
        return nexa(r, "NexaRequestImageData");
      }
    }
  }

  ScanSettings m_s;
  static std::span<const GetRow<MfdScan>> readings();
  uint32_t m_transferSize = 0x8000;
  bool m_windowSent = false;
};

std::span<const GetRow<MfdScan>> MfdScan::readings() {
  // Static, because the returned span points into the table and must stay valid after the call.
  // Ids 308 and SVAID_ADF_STATUS give the same reading.
  static constexpr GetRow<MfdScan> kRows[] = {
      {SVARMID_DATA_FMT, [](MfdScan& j) { return le32(j.m_s.format); }},
      {SVARMID_DEVICE_TYPE, [](MfdScan& j) { return le32(j.readAttrU32(SVAID_DEVICE_TYPE)); }},
      {308, [](MfdScan& j) { return le32(j.readAttrU32(SVAID_ADF_STATUS)); }},
      {SVAID_ADF_STATUS, [](MfdScan& j) { return le32(j.readAttrU32(SVAID_ADF_STATUS)); }},
  };
  return kRows;
}

}  // namespace

std::unique_ptr<MfdDevice> makeScanJob() { return std::make_unique<MfdScan>(); }

}  // namespace mfd
