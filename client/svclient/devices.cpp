// The client objects of client ids 1 to 8: the base they share (open, close, offline mode, the
// job operations), the monitor object and the fax log object.
#include <algorithm>
#include <cstring>

#include "events.h"
#include "job_data.h"
#include "objects.h"
#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/clock.h"
#include "plat/files.h"
#include "plat/ini.h"
#include "plat/machine.h"
#include "svbase_trace.h"
#include "svs_protocol.h"

namespace svclient {

namespace {

// Slows down a client that keeps retrying while the server has no room or no data; the wait runs
// on the caller's own thread.
constexpr uint32_t kEmptyPauseMs = 250;
// The debug file whose presence lets an object work without a server, in the Windows folder.
constexpr char kWindowsFolder[] = "C:\\WINDOWS";
constexpr char kDebugFile[] = "\\Sorvadbg.ini";

void pause(uint32_t ms) { plat::Clock::instance().sleep(ms); }

}  // namespace

// The value is laid out as little-endian bytes, so its form on the wire does not depend on the
// host's byte order.
DwordAttr::DwordAttr(uint16_t attribute, uint32_t v) : id(attribute), value{} { plat::storeLe32(value, v); }

// Which Windows runs is decided once here. Version 5.1 on the NT line counts as XP, so 5.0 keeps
// the larger piece size. Both sizes fit the 16-bit counts in which the connection manager reports
// bytes taken or read.
ServerDevice::ServerDevice(const char* className, uint16_t objectType, bool offlineCapable)
    : m_className(className), m_objectType(objectType), m_offlineCapable(offlineCapable) {
  const plat::WindowsVersion v = plat::Machine::current().windowsVersion();
  m_nt = v.isNT();
  m_xp = m_nt && v.major == 5 && v.minor == 1;
  // Over real sockets (Windows XP) job data goes in smaller pieces.
  m_chunk = m_xp ? 4096 : 32768;
}

// Turns a connection manager status into the Win32 error the exports return. Only a failure is
// kept in m_status, so a later success leaves the last failure readable there.
Status ServerDevice::result(const char* operation, SvsifStatus status) {
  if (status == kSvsifOk)
    return {};
  m_status = status;
  const uint32_t win32 = win32FromStatus(status);
  SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "%s::%s..ERROR(%d).\n", m_className, operation, static_cast<int>(win32));
  return plat::fromStatus(win32);
}

// A failed open still succeeds in offline mode when the class allows it and the debug file exists;
// otherwise the caller gets the error of the open itself, not that of the file check.
Status ServerDevice::OpenDevice(const char* name) {
  if (!name)
    return plat::fail(kWin32InvalidParameter);
  // The copy stops at the protocol's longest device name, so a longer or unterminated name is cut
  // rather than read past that limit.
  m_name.assign(name, strnlen(name, svs::kMaxDeviceName));
  Status rc = result("OpenDevice", m_cm.openObject(m_objectType, m_name.c_str()));
  if (rc.ok() || !m_offlineCapable)
    return rc;
  const std::string file = std::string(kWindowsFolder) + kDebugFile;
  if (!plat::files::attributes(plat::Machine::current().pathFromWindows(file))) {
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    GetFileAttributes(%s).Error=%d\n", file.c_str(), 2);
    return rc;
  }
  char country[64] = {};
  // A file without the Country key gives USA, which offlineCountryCode turns into 1.
  plat::GetPrivateProfileString("Setup", "Country", "USA", country, sizeof country, file.c_str());
  m_country = country;
  m_offline = true;
  return {};
}

Status ServerDevice::CloseDevice(bool serverAlive) {
  // Offline mode begins only after the open has failed, so there is no server object to close.
  if (m_offline)
    return {};
  return result("CloseDevice", m_cm.closeObject(serverAlive));
}

Status ServerDevice::readOne(const char* operation, uint16_t id, uint8_t type, uint16_t length, void* value) {
  if (!value)
    return plat::fail(kWin32InvalidParameter);
  const SvsifAttrItem item{id, type, length, value};
  return result(operation, m_cm.readAttributes(std::span(&item, 1)));
}

// Sends all the attributes in one request. The list's elements are const while an item's value
// pointer is not, hence the copy; the vector must not grow or go away before writeAttributes
// returns.
Status ServerDevice::writeDwords(const char* operation, std::initializer_list<DwordAttr> attributes) {
  std::vector<DwordAttr> values(attributes);
  std::vector<SvsifAttrItem> items;
  for (DwordAttr& a : values)
    items.push_back(a.item());
  return result(operation, m_cm.writeAttributes(items));
}

Status ServerDevice::readOrOffline(uint16_t id, uint8_t type, uint16_t length, void* value) {
  if (offline())
    return value ? Status{} : Status{plat::fail(kWin32InvalidParameter)};  // the value stays as it was
  return readOne("GetDeviceData", id, type, length, value);
}

// Fills a record from several attributes, one request for each part, at the part's offset. For the
// composite id the caller's `type` and `length` are not consulted, so the value area must reach
// the end of the furthest part. A failing part ends the read at once and leaves the earlier parts
// already written.
Status ServerDevice::readOrComposite(uint16_t compositeId, std::span<const Part> parts, uint16_t id, uint8_t type,
                                     uint16_t length, void* value) {
  if (id != compositeId)
    return readOne("GetDeviceData", id, type, length, value);
  if (!value)
    return plat::fail(kWin32InvalidParameter);
  auto* record = static_cast<uint8_t*>(value);
  for (const Part& p : parts)
    SV_TRY(readOne("GetDeviceData", p.id, p.type, p.length, record + p.offset));
  return {};
}

Status ServerDevice::jobEnd() { return writeDwords("JobEnd", {DwordAttr(kAttrJobEnd, 0)}); }

Status ServerDevice::jobAbort() { return result("JobAbort", m_cm.abort()); }

Status ServerDevice::jobStatus(SvsifJobStatus* status) {
  if (!status)
    return plat::fail(kWin32InvalidParameter);
  uint16_t jobStatus = 0, jobError = 0;
  // Any failure of the query is reported as an invalid parameter; the actual status stays in
  // m_status, and the caller's record is left untouched.
  if (!result("GetJobStatus", m_cm.queryStatus(&jobStatus, &jobError)))
    return plat::fail(kWin32InvalidParameter);
  status->status = jobStatus;
  status->error = jobError;
  return {};
}

// Cuts the data into chunks, all but the rest marked as having more to follow; the caller's flag
// goes with the rest. With 70000 bytes and a chunk of 32768, two full pieces go out, then 4464
// bytes with `flag`. `chunk` must not be 0.
SvsifStatus writeInPieces(std::span<const uint8_t> data, uint32_t chunk, uint16_t flag, bool faxSend,
                          const SendPiece& send, uint32_t* taken) {
  *taken = 0;
  const size_t fullChunks = data.size() / chunk;
  const size_t rest = data.size() % chunk;
  size_t offset = 0;
  // One piece from the offset; false in `whole` when the server took less than all of it.
  bool whole = true;
  // The count the server reports is capped at the piece's size, so the offset cannot run past the
  // data. `*taken` is updated on failure too, and so tells how much was accepted before the error.
  auto piece = [&](size_t count, uint16_t pieceFlag) {
    uint16_t got = 0;
    const SvsifStatus st = send(data.subspan(offset, count), pieceFlag, &got);
    if (st == kSvsifOk) {
      offset += std::min<size_t>(got, count);
      whole = got >= count;
    }
    *taken = static_cast<uint32_t>(offset);
    return st;
  };
  for (size_t i = 0; i < fullChunks && whole; ++i)
    if (const SvsifStatus st = piece(chunk, kDataFlagMore); st != kSvsifOk)
      return st;
  // A short take is no error: sending stops, so that no later bytes overtake the ones refused, and
  // the caller resumes from `*taken`.
  if (!whole)
    return kSvsifOk;
  if (rest != 0)
    return piece(rest, flag);
  // The page or document ends with the last whole chunk, or a write of nothing carries the flag
  // alone.
  if (faxSend && (data.empty() || flag == 3 || flag == 4))
    return piece(0, flag);
  return kSvsifOk;
}

// Success does not mean that everything was sent: the caller has to compare `*taken` with `length`
// and send the remainder again. For a fax only a write that took nothing causes the pause, for
// other jobs any short write does.
Status ServerDevice::jobWrite(const void* data, uint32_t length, uint32_t* taken, uint16_t flag, bool faxSend) {
  if (!data || !taken)
    return plat::fail(kWin32InvalidParameter);
  const SvsifStatus st = writeInPieces(
      std::span(static_cast<const uint8_t*>(data), length), m_chunk, flag, faxSend,
      [&](std::span<const uint8_t> piece, uint16_t pieceFlag, uint16_t* got) {
        return m_cm.writeData(piece, pieceFlag, got);
      },
      taken);
  if (st != kSvsifOk)
    return result("JobWrite", st);
  if ((faxSend && *taken == 0) || (!faxSend && *taken < length))
    pause(kEmptyPauseMs);  // the server's ring buffer is full
  return {};
}

// One call asks for at most one chunk, so a larger buffer may come back partly filled and the
// caller reads on. A null buffer is accepted only with size 0. On failure both outputs are set to
// 0.
Status ServerDevice::jobRead(void* buffer, uint32_t size, uint32_t* read, uint16_t* flag) {
  if (!read || !flag || (!buffer && size != 0))
    return plat::fail(kWin32InvalidParameter);
  uint16_t length = 0, dataFlag = 0;
  const uint32_t ask = std::min(size, m_chunk);
  Status rc =
      result("JobRead", m_cm.readData(std::span(static_cast<uint8_t*>(buffer), buffer ? ask : 0), &length, &dataFlag));
  *read = rc.ok() ? length : 0;
  *flag = rc.ok() ? dataFlag : 0;
  if (rc.ok() && length == 0)
    pause(kEmptyPauseMs);
  return rc;
}

namespace {

// Client id 7: device attributes, and the device's monitor events delivered to a window.
class SvsifMon : public ServerDevice {
 public:
  SvsifMon() : ServerDevice("SvsifMon", 7, true) {}

  Status OpenDevice(const char* name) override {
    Status rc = ServerDevice::OpenDevice(name);
    // The delivery needs the name and device type that the open has settled, so it is made only
    // afterwards, in offline mode too. Opening again replaces it, and the old one unregisters
    // itself as it is destroyed.
    if (rc.ok())
      m_events = std::make_unique<EventDelivery>(EventKind::Monitor, this->name(), deviceType());
    return rc;
  }
  Status GetDeviceData(uint16_t id, uint8_t type, uint16_t length, void* value) override {
    return readOrOffline(id, type, length, value);
  }
  Status RegisterEventMsg(uint32_t window, uint32_t message) override {
    return m_events ? plat::fromStatus(m_events->registerWindow(window, message))
                    : Status{plat::fail(kWin32InvalidParameter)};
  }
  // Before a successful open there is nothing to unregister and this succeeds, whereas registering
  // then fails.
  Status UnregisterEvent() override { return m_events ? plat::fromStatus(m_events->unregister()) : Status{}; }

 private:
  std::unique_ptr<EventDelivery> m_events;
};

// Client id 8: the device's fax log, one entry per index.
class SvsifFaxLog : public ServerDevice {
 public:
  SvsifFaxLog() : ServerDevice("SvsifFaxLog", 8, false) {}

  static constexpr uint16_t kMaxRecords = 30;
  static constexpr uint16_t kAttrIndex = 1329;
  static constexpr uint16_t kAttrEntry = 1330;

  // On entry `*count` is the room in `records`, on success the number of entries copied. More than
  // 30 is refused, not reduced. An error midway leaves `*count` unchanged, though earlier entries
  // may already be in `records`.
  Status GetFaxLogInfo(uint16_t* count, void* records) override {
    if (!count || (*count != 0 && !records))
      return plat::fail(kWin32InvalidParameter);
    if (*count > kMaxRecords)
      return plat::fail(kWin32InvalidParameter);
    auto* out = static_cast<uint8_t*>(records);
    uint16_t copied = 0;
    for (uint16_t i = 0; i < *count; ++i) {
      // The index has to be written first, as it selects the entry that the following read
      // returns.
      SV_TRY(writeDwords("GetFaxLogInfo", {DwordAttr(kAttrIndex, i)}));
      uint8_t entry[SVSIF_FAXLOG_ENTRY_SIZE] = {};
      SV_TRY(readOne("GetFaxLogInfo", kAttrEntry, 5, sizeof entry, entry));
      // A zero in the first 16 bits marks the end of the log. The entry is read into a local
      // buffer so that this one never reaches the caller: with `*count` 5 and the zero at index 2,
      // entries 0 and 1 are copied and the count becomes 2.
      if (plat::loadLe16(entry) == 0)
        break;
      std::memcpy(out + size_t{i} * SVSIF_FAXLOG_ENTRY_SIZE, entry, sizeof entry);
      copied = static_cast<uint16_t>(i + 1);
    }
    *count = copied;
    return {};
  }
};

}  // namespace

// Maps the country name of the debug file to its code, ignoring case. 0 is a real result (JAPAN),
// not a sign of failure; an unknown or empty name gives 1, the same as USA.
uint32_t offlineCountryCode(std::string_view country) {
  static constexpr std::pair<const char*, uint32_t> kCountries[] = {
      {"JAPAN", 0},      {"USA", 1},       {"CANADA", 1},    {"EUROPE", 3},     {"UK", 4},           {"SWEDEN", 5},
      {"SWISS", 6},      {"AUSTRIA", 7},   {"DENMARK", 8},   {"NORWAY", 9},     {"HOLLAND", 10},     {"BELGIUM", 11},
      {"AUSTRALIA", 12}, {"FINLAND", 13},  {"NZ", 14},       {"ITALY", 15},     {"SPAIN", 16},       {"PORTUGAL", 17},
      {"IRELAND", 18},   {"HONGKONG", 19}, {"MALAYSIA", 20}, {"HUNGARY", 21},   {"SOUTHAFRICA", 22}, {"KOREA", 23},
      {"CHINA", 24},     {"GERMANY", 25},  {"FRANCE", 26},   {"SINGAPORE", 27}, {"CZECH", 28},       {"SLOVENIA", 29},
      {"RUSSIA", 30},    {"ASIA", 31}};
  for (const auto& [name, code] : kCountries)
    if (plat::equalNoCase(country, name))
      return code;
  return 1;
}

// Both print ids get the same kind of object. The event ids are not served here but by
// createEventDevice, so null means only that the id has no server object.
std::unique_ptr<SvsifDevice> createServerDevice(uint16_t clientId) {
  switch (clientId) {
    case SVSIF_CLIENT_PRINT:
    case SVSIF_CLIENT_PRINT_2:
      return createPrint();
    case SVSIF_CLIENT_SCAN:
      return createScan();
    case SVSIF_CLIENT_FAX_TX:
      return createFaxTx();
    case SVSIF_CLIENT_FAX_RX:
      return createFaxRx();
    case SVSIF_CLIENT_MNGMT:
      return createMngmt();
    case SVSIF_CLIENT_MON:
      return std::make_unique<SvsifMon>();
    case SVSIF_CLIENT_FAX_LOG:
      return std::make_unique<SvsifFaxLog>();
    default:
      return nullptr;
  }
}

}  // namespace svclient
