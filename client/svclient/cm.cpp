#include "cm.h"

#include <algorithm>
#include <cstring>
#include <list>

#include "plat/ascii.h"
#include "plat/bytes.h"
#include "plat/machine.h"
#include "plat/ui.h"
#include "svbase.h"
#include "svbase_trace.h"
#include "svnetdir.h"
#include "svs_protocol.h"
#include "svsession_block.h"

namespace svclient {

namespace {

// The process's connection managers waiting for a connect; the session layer's connect routine
// carries no context, so it serves the first one that waits.
struct PendingConnects {
  // Lock order: this mutex first, then a manager's m_mutex. onConnect, awaitConnect and
  // queueConnect all keep to it; taking them the other way round could deadlock.
  std::mutex m;
  std::list<SvsifCM*> waiting;
};
PendingConnects& pending() {
  static PendingConnects p;
  return p;
}

}  // namespace

SvsifCM::SvsifCM()
    : m_send(std::make_unique<svsession::WaitableBcb>()), m_receive(std::make_unique<svsession::WaitableBcb>()) {}

SvsifCM::~SvsifCM() { drop(); }

// Called with the outcome of a connect. A null connection still takes the first waiter off the
// queue and wakes it, and awaitConnect then returns kSvsifNoServer. With nobody waiting, a
// connection that did come up is terminated, as it would have no owner.
void SvsifCM::onConnect(NetConnection* connection) {
  PendingConnects& p = pending();
  std::lock_guard l(p.m);
  if (p.waiting.empty()) {
    if (connection)
      NetTerminateConnection(connection);
    return;
  }
  // The queue lock is held while the manager is written to. awaitConnect needs the same lock to
  // withdraw after a time-out, so the object cannot leave in the middle of this.
  SvsifCM* cm = p.waiting.front();
  p.waiting.pop_front();
  std::lock_guard c(cm->m_mutex);
  cm->m_connection = connection;
  cm->m_connectPending = false;
  cm->m_connectDone = true;
  cm->m_cv.notify_all();
}

SvsifStatus SvsifCM::awaitConnect(bool started) {
  bool done = false;
  if (started) {
    std::unique_lock c(m_mutex);
    done = plat::Clock::instance().waitFor(m_cv, c, waitMs(), [&] { return m_connectDone; });
  }
  if (!done) {
    std::lock_guard l(pending().m);
    pending().waiting.remove(this);
    std::lock_guard c(m_mutex);
    m_connectPending = false;
  }
  // A late connect after a time-out finds no waiter and is dropped by the connect routine.
  if (!m_connection)
    return kSvsifNoServer;
  NetRegisterDropCallback(m_connection, [](NetConnection*) {});
  return kSvsifOk;
}

namespace {

// Has to run before the connect is requested, because the callback may come at once and must find
// the manager queued. Clearing doneFlag matters when connecting a second time, as a flag left from
// the first would end the wait immediately.
void queueConnect(SvsifCM* cm, std::mutex& mutex, bool& pendingFlag, bool& doneFlag) {
  std::lock_guard l(pending().m);
  std::lock_guard c(mutex);
  pendingFlag = true;
  doneFlag = false;
  pending().waiting.push_back(cm);
}

}  // namespace

SvsifStatus SvsifCM::connect() {
  queueConnect(this, m_mutex, m_connectPending, m_connectDone);
  return awaitConnect(NetConnectToService(svs::kObjectServiceName, onConnect) == 0);
}

// The record is a 16-bit little-endian length followed by the address bytes. The caller must pass
// at least 2 + sizeof address.address bytes.
SvsifStatus SvsifCM::connectByAddress(std::span<const uint8_t> addressRecord) {
  NetAddressRecord address{};
  address.length = plat::loadLe16(addressRecord.data());
  std::memcpy(address.address, addressRecord.data() + 2, sizeof address.address);
  queueConnect(this, m_mutex, m_connectPending, m_connectDone);
  return awaitConnect(NetConnectToServiceByAddress(onConnect, &address) == 0);
}

namespace {

constexpr char kCaption[] = "Sorvana";
constexpr char kWarningCaption[] = "Warning";
constexpr char kNotOpen9x[] =
    "Unable to communicate with the device.\nBecause the Sorvana Service is not open.\nPlease restart your PC.";
constexpr char kCannotLogin[] =
    "Unable to login into the Sorvana Server as current user.  You may want to login as another user.";
constexpr char kSelectServer[] = "You must select a Sorvana server.";
constexpr char kNotInitialised[] = "Sorvana program is not initialised properly to run. Please try again.";
constexpr char kNotOpenNt[] =
    "Unable to communicate with the device.\nPlease start  \"SVService\" from the Services applet in the Control "
    "Panel.\nThen please right-click on the StatusMonitor to Reconnect and try again.";

void showError(const char* text) {
  plat::MessageBox(0, text, kCaption,
                   plat::mb::kOk | plat::mb::kIconHand | plat::mb::kTopmost | plat::mb::kSetForeground);
}

constexpr size_t kMaxConnections = 64;
// Without the terminator; buffers are one larger, and longer names are cut to 47 characters.
constexpr size_t kNameLength = 47;
// Returned by NosGetFirstConnection. It equals kChoiceConnectFailed by number, but that one is a
// result of chooseServer and the two must not be mixed.
constexpr uint16_t kNoMoreConnections = 12;
// The kChoice values are results of chooseServer. openObject singles out kChoiceConnectFailed for
// its message about the service and shows the login message for the others.
constexpr uint16_t kChoiceNoDirectory = 6;
constexpr uint16_t kChoiceNoConnection = 4;
constexpr uint16_t kChoiceSeveral = 15;
constexpr uint16_t kChoiceConnectFailed = 12;

// Reads a fixed-size field that need not be terminated: the text ends at the first zero byte or at
// the end of the field.
std::string textOf(const uint8_t* bytes, size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
}

// The connections of the network directory, at most kMaxConnections; 0 or the failed step.
uint16_t listConnections(std::vector<NosConnectionRecord>& records) {
  NosHandle* directory = nullptr;
  if (NosInitialize(&directory) != 0)
    return kChoiceNoDirectory;
  NosConnectionRecord record{};
  const uint16_t first = NosGetFirstConnection(directory, &record);
  if (first != 0) {
    NosShutdown(directory);
    if (first == kNoMoreConnections)
      plat::MessageBox(0, kNotInitialised, kWarningCaption, plat::mb::kOk | plat::mb::kIconAsterisk);
    return kChoiceNoConnection;
  }
  // From here on the result is 0, so a caller that sees success can rely on at least one record.
  records.push_back(record);
  while (records.size() < kMaxConnections && NosGetNextConnection(directory, &record) == 0)
    records.push_back(record);
  NosShutdown(directory);
  return 0;
}

}  // namespace

// Leaves an open connection and returns 0, or returns a kChoice value without one. It connects to
// whichever server answers for the service, then looks up the listed server by name in that
// server's own table and reconnects by address if it is another one.
uint16_t SvsifCM::chooseServer() {
  // The preferred server of the profile is only traced: the one connection listed decides.
  char preferred[kNameLength + 1] = {};
  SvBaseReadProfileStr("NetUtil", "DefaultWRKServer", preferred, sizeof preferred, "");
  std::vector<NosConnectionRecord> records;
  if (const uint16_t rc = listConnections(records); rc != 0)
    return rc;
  if (records.size() > 1) {
    showError(kSelectServer);
    return kChoiceSeveral;
  }
  // The record holds two text fields of 64 bytes, the server name and then the user name.
  m_serverName = textOf(records[0].bytes, 64).substr(0, kNameLength);
  m_userName = textOf(records[0].bytes + 64, 64).substr(0, kNameLength);
  if (preferred[0] != 0 && !plat::equalNoCase(preferred, m_serverName))
    SV_TRACE(SVBASE_TRACE_SVCLIENT, 1, "    DefaultWRKServer(%s) is not listed; using (%s).\n", preferred,
             m_serverName.c_str());
  if (connect() != kSvsifOk)
    return kChoiceConnectFailed;
  // Without a name there is nothing to look up, so the connection just made is kept.
  if (m_serverName.empty())
    return 0;
  uint8_t server[NOS_SERVER_RECORD_SIZE];
  // The loop has no count of its own: it ends at the matching name or at the first serverInfo that
  // fails.
  for (uint16_t index = 0;; ++index) {
    if (serverInfo(index, server) != kSvsifOk) {
      drop();
      return kChoiceConnectFailed;
    }
    if (!plat::equalNoCase(textOf(server, NOS_SERVER_NAME_SIZE), m_serverName))
      continue;
    // A match at index 0 keeps the present connection; any later entry needs a new one.
    if (index == 0)
      return 0;
    // Dropped first, because the new connect replaces m_connection and the old one would be lost.
    // The record is in a local buffer, so the 18 bytes after the name, length and address, are
    // still there.
    drop();
    return connectByAddress(std::span<const uint8_t>(server + NOS_SERVER_NAME_SIZE, 18)) == kSvsifOk
               ? 0
               : kChoiceConnectFailed;
  }
}

// Can be called repeatedly; without a connection it just clears the handle. The handle goes too,
// as it was issued over this connection.
void SvsifCM::drop() {
  if (m_connection)
    NetTerminateConnection(m_connection);
  m_connection = nullptr;
  m_serverHandle = 0;
}

SvsifStatus SvsifCM::exchange(uint16_t type, std::vector<uint8_t> header, std::span<const uint8_t> data,
                              size_t replyLength) {
  if (!m_connection)
    return kSvsifNetworkFailure;
  if (header.size() > kBufferLength || replyLength == 0)
    return kSvsifBadRequest;
  const uint16_t maxPacket = NetGetMaxPacketLen(m_connection);
  if (maxPacket == 0)
    return kSvsifInternal;
  if (header.size() + data.size() > maxPacket || replyLength > maxPacket)
    return kSvsifBadRequest;
  uint32_t peer = 0, own = 0;
  if (NetGetIPByConnHandle(m_connection, &peer, &own) != 0)
    return kSvsifInternal;
  svs::SvsRequestHdr h;
  h.totalLength = static_cast<uint16_t>(header.size() + data.size());
  h.requestId = 0;  // every request goes out under id 0; the reply must echo it
  h.requesterAddress = own;
  h.typeOrStatus = type;
  h.write(header);
  header.insert(header.end(), data.begin(), data.end());

  m_reply.assign(maxPacket, 0);
  m_receive->arm(m_reply.data(), m_reply.size());
  if (NetListen(m_connection, m_receive->bcb()) != 0)
    return kSvsifNetworkFailure;
  m_send->arm(header.data(), header.size());
  const std::chrono::milliseconds wait{waitMs()};
  if (NetSend(m_connection, m_send->bcb()) != 0) {
    NetCancel(m_connection, m_receive->bcb());
    m_receive->wait(wait);
    return kSvsifNetworkFailure;
  }
  if (!m_receive->wait(wait)) {
    NetCancel(m_connection, m_send->bcb());
    NetCancel(m_connection, m_receive->bcb());
    m_receive->wait(wait);
    m_send->wait(wait);
    return kSvsifTimeout;
  }
  // The send completes before its reply can come; wait for it so the request stays alive.
  m_send->wait(wait);
  if (m_receive->bcb()->status != NETBCB_OK)
    return kSvsifNetworkFailure;
  const size_t got = m_receive->bcb()->ActLen;
  const auto reply = svs::SvsRequestHdr::read(std::span<const uint8_t>(m_reply.data(), std::min(got, m_reply.size())));
  if (!reply || reply->magic != svs::kRequestMagic || reply->requestId != h.requestId)
    return kSvsifBadReply;
  if (reply->typeOrStatus != 0)
    return statusFromReply(reply->typeOrStatus);
  // A successful reply shorter than its fixed part is malformed.
  if (got < replyLength)
    return kSvsifBadReply;
  m_reply.resize(got);
  return kSvsifOk;
}

// Builds a request with the object's handle filled in; exchange adds the common fields. type must
// be one that minimumRequestLength knows, as its result is used without a test.
std::vector<uint8_t> SvsifCM::objectHeader(uint16_t type) const {
  std::vector<uint8_t> header(*svs::minimumRequestLength(type));
  plat::writeField(header, svs::object_request::kHandle, m_serverHandle);
  return header;
}

SvsifStatus SvsifCM::openObject(uint16_t objectType, const char* deviceName) {
  if (!deviceName)
    return kSvsifBadRequest;
  // Looking one character past the limit is enough to tell a name that just fits from one that is
  // too long, without reading further.
  const size_t nameLength = strnlen(deviceName, svs::kMaxDeviceName + 1);
  if (nameLength > svs::kMaxDeviceName)
    return kSvsifBadRequest;
  if (const uint16_t choice = chooseServer(); choice != 0) {
    if (choice == kChoiceConnectFailed)
      showError(plat::Machine::current().windowsVersion().isNT() ? kNotOpenNt : kNotOpen9x);
    else
      showError(kCannotLogin);
    return kSvsifNoServer;
  }
  // The header stops where the device name begins; the name follows as data, without a terminator.
  std::vector<uint8_t> header(svs::open_request::kDeviceName);
  plat::writeField(header, svs::open_request::kObjectType, objectType);
  const SvsifStatus rc =
      exchange(svs::SVREQ_OPEN_OBJECT, std::move(header),
               std::span(reinterpret_cast<const uint8_t*>(deviceName), nameLength), svs::kOpenReplyLength);
  if (rc != kSvsifOk) {
    // A connection without an open object is of no use, so a failed open does not leave one
    // behind.
    drop();
    return rc;
  }
  m_serverHandle = plat::readField(m_reply, svs::open_reply::kHandle);
  m_deviceType = static_cast<uint16_t>(plat::readField(m_reply, svs::open_reply::kDeviceType));
  return kSvsifOk;
}

// With serverAlive false no request is sent. The connection is dropped in any case, so a failed
// close still ends it, and rc reports what the server answered.
SvsifStatus SvsifCM::closeObject(bool serverAlive) {
  SvsifStatus rc = kSvsifOk;
  if (serverAlive && m_connection) {
    rc = exchange(svs::SVREQ_CLOSE_OBJECT, objectHeader(svs::SVREQ_CLOSE_OBJECT), {}, svs::kPlainReplyLength);
  }
  drop();
  return rc;
}

// On failure *taken is 0. The length field has 16 bits, hence the first limit; exchange is
// stricter, since header and data must fit one packet together.
SvsifStatus SvsifCM::writeData(std::span<const uint8_t> data, uint16_t flag, uint16_t* taken) {
  *taken = 0;
  if (data.size() > 0xFFFF)
    return kSvsifBadRequest;
  std::vector<uint8_t> header = objectHeader(svs::SVREQ_WRITE_DATA);
  plat::writeField(header, svs::write_data_request::kLength, static_cast<uint16_t>(data.size()));
  plat::writeField(header, svs::write_data_request::kFlag, flag);
  if (SvsifStatus rc = exchange(svs::SVREQ_WRITE_DATA, std::move(header), data, svs::kWriteDataReplyLength);
      rc != kSvsifOk)
    return rc;
  *taken = static_cast<uint16_t>(plat::readField(m_reply, svs::write_data_reply::kTaken));
  return kSvsifOk;
}

// Both outputs are cleared first and set only after the reply has passed its checks, so on failure
// the caller sees a length of 0.
SvsifStatus SvsifCM::readData(std::span<uint8_t> buffer, uint16_t* length, uint16_t* flag) {
  *length = 0;
  *flag = 0;
  if (buffer.size() > 0xFFFF)
    return kSvsifBadRequest;
  std::vector<uint8_t> header = objectHeader(svs::SVREQ_READ_DATA);
  plat::writeField(header, svs::read_data_request::kMaximum, static_cast<uint16_t>(buffer.size()));
  if (SvsifStatus rc = exchange(svs::SVREQ_READ_DATA, std::move(header), {}, svs::kReadDataReplyLength); rc != kSvsifOk)
    return rc;
  const auto got = static_cast<uint16_t>(plat::readField(m_reply, svs::read_data_reply::kLength));
  // The server never sends more than asked; a reply that claims more, or holds less than it
  // claims, is malformed.
  if (got > buffer.size() || m_reply.size() < svs::kReadDataReplyLength + size_t{got})
    return kSvsifBadReply;
  std::memcpy(buffer.data(), m_reply.data() + svs::read_data_reply::kData, got);
  *flag = static_cast<uint16_t>(plat::readField(m_reply, svs::read_data_reply::kFlags));
  *length = got;
  return kSvsifOk;
}

SvsifStatus SvsifCM::abort() {
  const uint8_t one = 1;
  // The one-byte body may be a local, because exchange copies it into the packet.
  return exchange(svs::SVREQ_ABORT_DATA, objectHeader(svs::SVREQ_ABORT_DATA), std::span(&one, 1),
                  svs::kPlainReplyLength);
}

// On failure the two outputs are left as they were, unlike those of readData.
SvsifStatus SvsifCM::queryStatus(uint16_t* jobStatus, uint16_t* jobError) {
  if (SvsifStatus rc =
          exchange(svs::SVREQ_QUERY_STATUS, objectHeader(svs::SVREQ_QUERY_STATUS), {}, svs::kQueryStatusReplyLength);
      rc != kSvsifOk)
    return rc;
  *jobStatus = static_cast<uint16_t>(plat::readField(m_reply, svs::query_status_reply::kJobStatus));
  *jobError = static_cast<uint16_t>(plat::readField(m_reply, svs::query_status_reply::kJobError));
  return kSvsifOk;
}

SvsifStatus SvsifCM::eventFunction(uint16_t function, uint32_t window, uint32_t message) {
  std::vector<uint8_t> header = objectHeader(svs::SVREQ_EVENT_FUNC);
  plat::writeField(header, svs::event_request::kFunction, function);
  plat::writeField(header, svs::event_request::kFirst, window);
  plat::writeField(header, svs::event_request::kSecond, message);
  return exchange(svs::SVREQ_EVENT_FUNC, std::move(header), {}, svs::kPlainReplyLength);
}

// Carries no object handle, which lets chooseServer use it before an object is open. The copy is
// limited to the smaller of the two sizes.
SvsifStatus SvsifCM::serverInfo(uint16_t index, std::span<uint8_t> record) {
  std::vector<uint8_t> header(*svs::minimumRequestLength(svs::SVREQ_GET_SERVER_INFO));
  plat::writeField(header, svs::server_info_request::kIndex, index);
  if (SvsifStatus rc = exchange(svs::SVREQ_GET_SERVER_INFO, std::move(header), {}, svs::kServerInfoReplyLength);
      rc != kSvsifOk)
    return rc;
  std::memcpy(record.data(), plat::fieldSpan(m_reply, svs::server_info_reply::kServerRecord).data(),
              std::min(record.size(), svs::kServerRecordLength));
  return kSvsifOk;
}

// Shared by reading and writing. list must come in empty, because its size is taken as the length
// of the records added here. Items end at the first id of 0 or at the end of the span.
SvsifStatus SvsifCM::attributes(uint16_t type, std::span<const SvsifAttrItem> items, std::vector<uint8_t>& list) {
  if (!m_connection)
    return kSvsifNetworkFailure;
  const uint16_t maxPacket = NetGetMaxPacketLen(m_connection);
  if (maxPacket == 0)
    return kSvsifInternal;
  // The test before the subtraction keeps the unsigned value from wrapping when a packet cannot
  // even hold the fixed part; room is then 0 and any item is refused.
  const size_t room = maxPacket > svs::attribute_request::kList ? maxPacket - svs::attribute_request::kList : 0;
  plat::ByteWriter out(list);
  uint16_t count = 0;
  for (const SvsifAttrItem& item : items) {
    if (item.id == 0)
      break;
    if (item.length != 0 && !item.value)
      return kSvsifBadRequest;
    // The whole list goes in one packet or not at all: a cut list would leave items unread or
    // unwritten behind a success.
    if (list.size() + svs::SvsAttrRecord::kHeadLength + item.length > room)
      return kSvsifBadRequest;
    svs::SvsAttrRecord{item.valueType, item.length, item.id}.append(
        out, std::span(static_cast<const uint8_t*>(item.value), item.value ? item.length : 0));
    ++count;
  }
  std::vector<uint8_t> header = objectHeader(type);
  plat::writeField(header, svs::attribute_request::kRecordCount, count);
  plat::writeField(header, svs::attribute_request::kListLength, static_cast<uint16_t>(list.size()));

  // A read sends its records with room for the values and expects at least as many bytes back; a
  // write gets just a fixed reply.
  const size_t replyLength =
      type == svs::SVREQ_READ_ATTRIBUTE ? svs::kReadAttrReplyLength + list.size() : svs::kWriteAttrReplyLength;
  return exchange(type, std::move(header), list, replyLength);
}

SvsifStatus SvsifCM::writeAttributes(std::span<const SvsifAttrItem> items) {
  std::vector<uint8_t> list;
  return attributes(svs::SVREQ_WRITE_ATTRIBUTE, items, list);
}

// The span is const, but the results are written through the value pointers of the items.
SvsifStatus SvsifCM::readAttributes(std::span<const SvsifAttrItem> items) {
  std::vector<uint8_t> list;
  if (SvsifStatus rc = attributes(svs::SVREQ_READ_ATTRIBUTE, items, list); rc != kSvsifOk)
    return rc;
  // Cannot wrap: exchange has already refused a reply shorter than the fixed part plus the list
  // that was sent.
  const std::span<const uint8_t> got(m_reply.data() + svs::kReadAttrReplyLength,
                                     m_reply.size() - svs::kReadAttrReplyLength);
  size_t offset = 0;
  // Replies are matched by position, not by id, so this loop must stop at the same item as the one
  // in attributes.
  for (const SvsifAttrItem& item : items) {
    if (item.id == 0)
      break;
    const auto record = svs::SvsAttrRecord::read(got, offset);
    if (!record)
      return kSvsifBadReply;
    // The smaller length wins: a record of 2 bytes for an item of 4 leaves the last two bytes of
    // the value unchanged. Items without a value pointer are passed over.
    if (item.value)
      std::memcpy(item.value, got.data() + offset + svs::SvsAttrRecord::kHeadLength,
                  std::min(item.length, record->length));
    // Advances by the length in the record, not the item's, as the server may answer with a
    // different one.
    offset += svs::SvsAttrRecord::kHeadLength + record->length;
  }
  return kSvsifOk;
}

}  // namespace svclient
