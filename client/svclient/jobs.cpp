// The client objects with jobs: print (client ids 1 and 2), scan, fax send and fax receive.
#include <cstring>
#include <string>
#include <vector>

#include "objects.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "svbase_trace.h"

namespace svclient {

namespace {

// A text field of a record, up to its zero or its end.
std::string fieldText(const uint8_t* field, size_t size) {
  const char* text = reinterpret_cast<const char*>(field);
  // strnlen stops at the field's size, so a field filled to its last byte without a zero yields
  // all its bytes and never runs on into the next field of the record.
  return std::string(text, strnlen(text, size));
}

// The kinds with jobs: the job's end, abort and status are the same for all.
class JobDevice : public ServerDevice {
 public:
  using ServerDevice::ServerDevice;
  // These three forward to helpers inherited through ServerDevice. A derived class may still
  // override them again, as SvsifScan does to add a wait after an abort.
  Status JobEnd() override { return jobEnd(); }
  Status JobAbort() override { return jobAbort(); }
  Status GetJobStatus(SvsifJobStatus* status) override { return jobStatus(status); }
};

class SvsifPrint : public JobDevice {
 public:
  // The base gets client id 2 whichever of the two print ids the caller opened, since createPrint
  // is not told the id.
  SvsifPrint() : JobDevice("SvsifPrint", 2, true) {}

  Status GetDeviceData(uint16_t id, uint8_t type, uint16_t length, void* value) override {
    return readOrOffline(id, type, length, value);
  }
  Status JobStart(void* parameters, SvsifJobStatus* status) override {
    // Both pointers are checked before any request, so a bad call starts no job. The parameters
    // are otherwise unused here: a print start sends just the job-start attribute with value 0.
    if (!parameters || !status)
      return plat::fail(kWin32InvalidParameter);
    SV_TRY(writeDwords("JobStart", {DwordAttr(kAttrJobStart, 0)}));
    // The status comes from a separate query after the start. An error returned from here
    // therefore does not mean that the start was refused.
    return jobStatus(status);
  }
  Status JobWrite(const void* data, uint32_t length, uint32_t* taken, uint16_t flag) override {
    return jobWrite(data, length, taken, flag, false);
  }
  // The server's print object passes the window and message on.
  Status RegisterEventMsg(uint32_t window, uint32_t message) override {
    // Window 0 is refused because it is what UnregisterEvent sends. The first argument of
    // eventFunction tells the two calls apart: 1 registers, 0 unregisters.
    if (window == 0)
      return plat::fail(kWin32InvalidParameter);
    return result("RegisterEventMsg", m_cm.eventFunction(1, window, message));
  }
  Status UnregisterEvent() override { return result("UnregisterEvent", m_cm.eventFunction(0, 0, 0)); }
};

class SvsifScan : public JobDevice {
 public:
  SvsifScan() : JobDevice("SvsifScan", 3, true) {}

  Status GetDeviceData(uint16_t id, uint8_t type, uint16_t length, void* value) override {
    return readOrOffline(id, type, length, value);
  }
  // Words 0 to 10 of the scanner driver's parameter block, as device attributes.
  Status JobStart(void* parameters, SvsifJobStatus* status) override {
    if (!parameters || !status)
      return plat::fail(kWin32InvalidParameter);
    // Copies 48 bytes unconditionally, as no length is passed: the caller's block must hold all 12
    // words, although word 11 is not sent.
    std::memcpy(m_parameters, parameters, sizeof m_parameters);
    // The position in this list is the word's index in the block: entry 0 (400) is read at byte 0,
    // entry 4 (304) at byte 16, entry 10 (309) at byte 40. Inserting or reordering an id shifts
    // the values of those after it.
    static constexpr uint16_t kWordAttributes[] = {400, 407, 402, 408, 304, 305, 20, 406, 404, 303, 309};
    std::vector<DwordAttr> values;
    for (size_t i = 0; i < std::size(kWordAttributes); ++i)
      values.emplace_back(kWordAttributes[i], plat::loadLe32(m_parameters + 4 * i));
    // Appended last, so that the settings and the start travel in one request.
    values.emplace_back(kAttrJobStart, 0);
    std::vector<SvsifAttrItem> items;
    // An SvsifAttrItem points to its value, so the items are built only once the values vector has
    // stopped growing and by reference to its elements. A later emplace_back could move the
    // elements and leave the pointers dangling.
    for (DwordAttr& v : values)
      items.push_back(v.item());
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "SvsifScan::JobStart..Resolution(%u,%u).Size(%u,%u).Format(%u).\n",
             plat::loadLe32(m_parameters), plat::loadLe32(m_parameters + 4), plat::loadLe32(m_parameters + 8),
             plat::loadLe32(m_parameters + 12), plat::loadLe32(m_parameters + 24));
    SV_TRY(result("JobStart", m_cm.writeAttributes(items)));
    return jobStatus(status);
  }
  Status JobRead(void* buffer, uint32_t size, uint32_t* read, uint16_t* flag) override {
    return jobRead(buffer, size, read, flag);
  }
  Status JobAbort() override {
    Status rc = jobAbort();
    // Only a successful abort is followed by the wait, which holds the calling thread for one
    // second; a failed one returns at once.
    if (rc.ok())
      plat::Clock::instance().sleep(1000);
    return rc;
  }

 private:
  uint8_t m_parameters[SVSIF_SCAN_PARAMS_SIZE] = {};
};

class SvsifFaxTx : public JobDevice {
 public:
  SvsifFaxTx() : JobDevice("SvsifFaxTx", 4, false) {}

  static constexpr uint16_t kSendInfo = 1341;

  Status GetDeviceData(uint16_t id, uint8_t type, uint16_t length, void* value) override {
    // Each part gives attribute id, type, length and offset in the record. They lie without gaps:
    // 2 bytes at 0, 11 at 2, 4 at 13 and 1 at 17, which makes the 18 bytes of
    // SVSIF_SEND_INFO_SIZE.
    static constexpr Part kParts[] = {
        {1810, kTypeWord, 2, 0}, {202, kTypeText, 11, 2}, {203, kTypeDword, 4, 13}, {210, kTypeByte, 1, 17}};
    return readOrComposite(kSendInfo, kParts, id, type, length, value);
  }
  // The page's values from the send parameter block, then the job's start, in one request.
  Status JobStart(void* parameters, SvsifJobStatus* status) override {
    if (!parameters || !status)
      return plat::fail(kWin32InvalidParameter);
    // The items below point into this member copy instead of the caller's block, which must hold
    // the full 232 bytes.
    std::memcpy(m_parameters, parameters, sizeof m_parameters);
    uint8_t* p = m_parameters;
    uint8_t start[4] = {};
    // Each item names its own offset, so the list need not follow the record's order. The four
    // texts fill bytes 0 to 211 (121 + 49 + 21 + 21 = 212), and five 4-byte values follow at 212,
    // 216, 220, 224 and 228, ending at 232.
    const SvsifAttrItem items[] = {{20, kTypeDword, 4, p + 224},   {200, kTypeText, 121, p},
                                   {201, kTypeText, 49, p + 121},  {205, kTypeText, 21, p + 170},
                                   {209, kTypeText, 21, p + 191},  {100, kTypeDword, 4, p + 216},
                                   {107, kTypeDword, 4, p + 220},  {208, kTypeDword, 4, p + 212},
                                   {1327, kTypeDword, 4, p + 228}, {kAttrJobStart, kTypeDword, 4, start}};
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1,
             "SvsifFaxTx::JobStart..SVARMID_FAX_PHONE_NO(%s).SVARMID_FAX_CONN_ID(%s).SVARMID_PAGE_RESOLUTION(%u)."
             "SVARMID_PAGE_HIGHT_PIXCEL(%u).SVARMID_FAX_USE_PREFIX(%u).SVAID_RCV_FIXEDPAGES(%u).\n",
             fieldText(p, 121).c_str(), fieldText(p + 121, 49).c_str(), plat::loadLe32(p + 216),
             plat::loadLe32(p + 220), plat::loadLe32(p + 212), plat::loadLe32(p + 228));
    SV_TRY(result("JobStart", m_cm.writeAttributes(items)));
    // Unlike print and scan, no status query follows the start: the caller gets zeros and learns
    // the job's real state from GetJobStatus.
    status->status = 0;
    status->error = 0;
    return {};
  }
  Status JobWrite(const void* data, uint32_t length, uint32_t* taken, uint16_t flag) override {
    // True selects the fax-send treatment of the end-of-page and end-of-document flags; print
    // passes false.
    return jobWrite(data, length, taken, flag, true);
  }

 private:
  uint8_t m_parameters[SVSIF_SEND_PARAMS_SIZE] = {};
};

class SvsifFaxRx : public JobDevice {
 public:
  SvsifFaxRx() : JobDevice("SvsifFaxRx", 5, false) {}

  static constexpr uint16_t kRecipInfo = 1340;

  Status GetDeviceData(uint16_t id, uint8_t type, uint16_t length, void* value) override {
    // The lengths add up to the record's 230 bytes: 2 + 121 + 49 + 21 + 21 + 11 + 4 + 1. Changing
    // one moves each later offset, and the trace below reads the record at fixed offsets that must
    // move with them.
    static constexpr Part kParts[] = {{1325, kTypeWord, 2, 0},   {200, kTypeText, 121, 2},  {201, kTypeText, 49, 123},
                                      {205, kTypeText, 21, 172}, {206, kTypeText, 21, 193}, {202, kTypeText, 11, 214},
                                      {203, kTypeDword, 4, 225}, {207, kTypeByte, 1, 229}};
    Status rc = readOrComposite(kRecipInfo, kParts, id, type, length, value);
    const auto* record = static_cast<const uint8_t*>(value);
    // The id is checked because value holds this record only for kRecipInfo; for another attribute
    // the buffer may be far smaller than the offsets read here.
    if (rc.ok() && id == kRecipInfo && SV_TRACING(SVBASE_TRACE_SVCLIENT, 1)) {
      // The sub-address stays out of the trace.
      SV_TRACE(SVBASE_TRACE_SVCLIENT, 1,
               "SvsifFaxRx::GetDeviceData..Activity(%u).Number(%s).ConnId(%s).Usage(%u).Success(%u).\n",
               plat::loadLe16(record), fieldText(record + 2, 121).c_str(), fieldText(record + 123, 49).c_str(),
               plat::loadLe32(record + 225), record[229]);
    }
    return rc;
  }
  Status JobStart(void* parameters, SvsifJobStatus* status) override {
    if (!parameters || !status)
      return plat::fail(kWin32InvalidParameter);
    return writeDwords("JobStart", {DwordAttr(kAttrJobStart, 0)});
  }
  Status JobRead(void* buffer, uint32_t size, uint32_t* read, uint16_t* flag) override {
    return jobRead(buffer, size, read, flag);
  }
};

}  // namespace

// The classes are local to this file, so other files can create them only through these four
// functions, which hand ownership to the caller.
std::unique_ptr<SvsifDevice> createPrint() { return std::make_unique<SvsifPrint>(); }
std::unique_ptr<SvsifDevice> createScan() { return std::make_unique<SvsifScan>(); }
std::unique_ptr<SvsifDevice> createFaxTx() { return std::make_unique<SvsifFaxTx>(); }
std::unique_ptr<SvsifDevice> createFaxRx() { return std::make_unique<SvsifFaxRx>(); }

}  // namespace svclient
