/*
 * Turns one received message into one reply: the header is checked, the type picks a handler, and
 * the handler calls through the ObjectApi table and writes status and results into the reply
 * vector. Requests on an open object reach it through m_handles, which an open fills and which a
 * close, a dropped connection or forgetAll empties. m_mutex guards m_handles and m_opening and is
 * released before the object manager is called. Where both locks are needed, m_closing is taken
 * before m_mutex, and it lets forgetAll wait for closes under way. The cached server list is
 * separate state under m_serversMutex.
 */
#include "processor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "svbase.h"
#include "svbase_trace.h"
#include "svs_protocol.h"

namespace svrequests {

using namespace svs;

namespace {

constexpr uint32_t kTrace = 0x10;
// Compared with a difference of SvBaseGetTime values; a list older than this is read again at the
// next request with index 0.
constexpr uint32_t kServerListAge = 10000;
constexpr uint16_t kMaxServers = 32;
constexpr uint16_t kInvalidParameter = 5;  // MFDERR_INVALID_PARAMETER
constexpr uint16_t kOutOfResources = 7;    // MFDERR_OUT_OF_RESOURCES

// A reply of `length` bytes formatted from the request: zeros, then length, magic and the id.
void formatReply(std::span<const uint8_t> request, std::vector<uint8_t>& reply, uint16_t length, uint16_t status) {
  // The workers pass the same vector for one request after another, so this also wipes the
  // previous reply; a field that no handler sets goes out as zero.
  reply.assign(length, 0);
  SvsRequestHdr h;
  h.totalLength = length;
  h.requestId = static_cast<uint16_t>(plat::readField(request, header::kRequestId));
  h.typeOrStatus = status;
  h.write(reply);
}

// Overwrites the status in a reply that formatReply has already sized; a reply carries its status
// in the header field where a request carries its type.
void setStatus(std::vector<uint8_t>& reply, uint16_t status) { plat::writeField(reply, header::kTypeOrStatus, status); }

}  // namespace

// The table is kept by reference, so it must outlive the processor.
RequestProcessor::RequestProcessor(const ObjectApi& api, size_t objectsPerConnection)
    : m_api(api), m_objectsPerConnection(objectsPerConnection) {
  m_ready = SvBaseInitializeHandleFuncs(0) == 1;
}

RequestProcessor::~RequestProcessor() {
  // The handles are deleted while this processor still holds its use of the handle table. The
  // objects behind them are not closed here.
  forgetAll();
  SvBaseShutdownHandleFuncs();
}

bool RequestProcessor::handle(std::span<uint8_t> m, ConnectionId c, std::vector<uint8_t>& reply, uint16_t maxReply) {
  const auto header = SvsRequestHdr::read(m);
  if (!header || header->magic != kRequestMagic)
    return false;
  const uint16_t type = header->typeOrStatus;
  const char* name = requestName(type);
  if (!name) {
    formatReply(m, reply, kPlainReplyLength, SVREQERR_UNKNOWN_REQUEST);
    return true;
  }
  SV_TRACE(kTrace, 1, "RpSys...%s\n", name);
  // The handlers read their fixed fields and subtract field offsets from the unsigned m.size()
  // without a test of their own, so they rely on this check having come first.
  if (m.size() < *minimumRequestLength(type)) {
    formatReply(m, reply, kPlainReplyLength, SVREQERR_SHORT_REQUEST);
    return true;
  }
  // The types that name an object find it first.
  SvsObject* object = nullptr;
  // These three do without the common lookup: an open has no handle yet, server info concerns no
  // object, and close must find and remove its handle in one step.
  switch (type) {
    case SVREQ_OPEN_OBJECT:
      open(m, c, reply);
      return true;
    case SVREQ_CLOSE_OBJECT:
      close(m, c, reply);
      return true;
    case SVREQ_GET_SERVER_INFO:
      serverInfo(m, reply);
      return true;
    default:
      object = lookUp(plat::readField(m, object_request::kHandle), c);
      if (!object) {
        formatReply(m, reply, kPlainReplyLength, SVREQERR_BAD_HANDLE);
        return true;
      }
  }
  switch (type) {
    case SVREQ_WRITE_ATTRIBUTE:
    case SVREQ_READ_ATTRIBUTE:
      attributes(m, object, reply, type == SVREQ_READ_ATTRIBUTE);
      break;
    case SVREQ_WRITE_DATA:
      writeData(m, object, reply);
      break;
    case SVREQ_READ_DATA:
      readData(m, object, reply, maxReply);
      break;
    case SVREQ_QUERY_STATUS: {
      uint16_t jobStatus = 0, jobError = 0;
      const uint16_t status = m_api.queryStatus(object, &jobStatus, &jobError);
      // Job status and error go into the reply whatever the returned status; they stay zero if the
      // call sets neither.
      formatReply(m, reply, kQueryStatusReplyLength, status);
      plat::writeField(reply, query_status_reply::kJobStatus, jobStatus);
      plat::writeField(reply, query_status_reply::kJobError, jobError);
      break;
    }
    case SVREQ_ABORT_DATA:
      formatReply(m, reply, kPlainReplyLength, m_api.abortData(object));
      break;
    case SVREQ_EVENT_FUNC:
      formatReply(
          m, reply, kPlainReplyLength,
          m_api.eventFunc(object, static_cast<uint16_t>(plat::readField(m, event_request::kFunction)),
                          plat::readField(m, event_request::kFirst), plat::readField(m, event_request::kSecond)));
      break;
  }
  return true;
}

SvsObject* RequestProcessor::lookUp(uint32_t handle, ConnectionId connection) const {
  std::lock_guard lock(m_mutex);
  auto it = m_handles.find(handle);
  // A handle of another connection gives the same null as an unknown one, so the two replies do
  // not differ. The number must also still be valid in the process's handle table.
  if (it == m_handles.end() || it->second.owner != connection || SvBaseCheckHandle(handle) == 0)
    return nullptr;
  return it->second.object;
}

SvsObject* RequestProcessor::take(uint32_t handle, ConnectionId connection) {
  // Search and removal share one hold of the lock, so of two closes naming the same handle just
  // one gets the object and the other gets null.
  std::lock_guard lock(m_mutex);
  auto it = m_handles.find(handle);
  if (it == m_handles.end() || it->second.owner != connection)
    return nullptr;
  SvsObject* object = it->second.object;
  m_handles.erase(it);
  SvBaseDeleteHandle(handle);
  return object;
}

// Works in three stages: reserve a place under the lock, call the object manager without it, then
// swap the place for a handle under the lock again. Failures before the last stage keep the full
// open reply length, with the handle left zero.
void RequestProcessor::open(std::span<uint8_t> m, ConnectionId c, std::vector<uint8_t>& reply) {
  formatReply(m, reply, kOpenReplyLength, 0);
  const auto type = static_cast<uint16_t>(plat::readField(m, open_request::kObjectType));
  // The device name runs to the end of the request or its first zero, at most 127 characters.
  constexpr size_t at = open_request::kDeviceName;
  const auto nameBytes = m.subspan(at, std::min(m.size() - at, kMaxDeviceName));
  std::string name(nameBytes.begin(), nameBytes.end());
  // c_str() supplies a final zero, so a name without one in the request is kept whole, while the
  // bytes "ab", zero, "cd" become "ab".
  name.resize(std::strlen(name.c_str()));
  // Type 9, the device connection, lives only inside the server.
  if (type < SVS_OBJ_PRINT_1 || type > SVS_OBJ_FAX_LOG) {
    setStatus(reply, kInvalidParameter);
    return;
  }
  // The place is taken before the object manager is called, so that opens served at once on
  // other workers cannot pass the bound together.
  {
    std::lock_guard lock(m_mutex);
    // Opens under way count like handles: with a bound of 32, a connection with 30 handles and 2
    // opens in progress is refused another.
    if (handlesOfLocked(c) >= m_objectsPerConnection) {
      SV_TRACE(kTrace, 1, "RpSys...open refused: the connection holds %zu objects\n", m_objectsPerConnection);
      setStatus(reply, kOutOfResources);
      return;
    }
    ++m_opening[c];
  }
  // Gives the reserved place back; the caller must hold m_mutex. The entry is erased at zero so
  // that the map does not grow with connections that have come and gone.
  auto leave = [&] {
    if (--m_opening[c] == 0)
      m_opening.erase(c);
  };
  SvsObject* object = nullptr;
  uint16_t deviceType = 0;
  const uint16_t status = m_api.open(type, name.c_str(), &object, &deviceType);
  // Success without an object is treated as a failure too, and is reported as an invalid parameter
  // because there is no status to pass on.
  if (status != 0 || !object) {
    std::lock_guard lock(m_mutex);
    leave();
    setStatus(reply, status != 0 ? status : kInvalidParameter);
    return;
  }
  uint32_t handle = 0;
  {
    std::lock_guard lock(m_mutex);
    // The place is given up and the handle entered under one lock, so another open of this
    // connection never counts the object as neither.
    leave();
    handle = SvBaseNewHandle(reinterpret_cast<uintptr_t>(object));
    if (handle != 0)
      m_handles[handle] = Record{object, c};
  }
  if (handle == 0) {
    // No handle refers to the object, so no later request could close it; it has to be closed
    // here.
    m_api.close(object);
    formatReply(m, reply, kPlainReplyLength, SVREQERR_NO_HANDLE);
    return;
  }
  plat::writeField(reply, open_reply::kHandle, handle);
  plat::writeField(reply, open_reply::kDeviceType, deviceType);
}

void RequestProcessor::close(std::span<uint8_t> m, ConnectionId c, std::vector<uint8_t>& reply) {
  // Taken before the object leaves the table: from then until its close ends, forgetAll cannot
  // find it in m_handles and can only wait for it through this lock.
  std::shared_lock closing(m_closing);
  SvsObject* object = take(plat::readField(m, object_request::kHandle), c);
  if (!object) {
    formatReply(m, reply, kPlainReplyLength, SVREQERR_BAD_HANDLE);
    return;
  }
  // The handle is gone by now even if the object manager reports a failed close; the client just
  // receives that status.
  formatReply(m, reply, kPlainReplyLength, m_api.close(object));
}

void RequestProcessor::attributes(std::span<uint8_t> m, SvsObject* object, std::vector<uint8_t>& reply, bool read) {
  const auto count = static_cast<uint16_t>(plat::readField(m, attribute_request::kRecordCount));
  const auto listLength = static_cast<uint16_t>(plat::readField(m, attribute_request::kListLength));
  // The declared list lies within the request, and its records within the declared list.
  const auto received = m.subspan(attribute_request::kList);
  // The length is compared first because first(listLength) is valid only for a length within the
  // span; the short circuit keeps that order.
  if (listLength > received.size() || !attrListExtent(received.first(listLength), count)) {
    formatReply(m, reply, kPlainReplyLength, SVREQERR_SHORT_REQUEST);
    return;
  }
  uint8_t* list = received.data();
  if (!read) {
    formatReply(m, reply, kWriteAttrReplyLength, m_api.writeAttribute(object, count, list));
    return;
  }
  formatReply(m, reply, static_cast<uint16_t>(kReadAttrReplyLength + listLength), 0);
  // The object manager writes the values into the request's own buffer, from where they are copied
  // to the reply on success.
  const uint16_t status = m_api.readAttribute(object, count, list);
  setStatus(reply, status);
  if (status != 0)
    return;  // the listed length, the body zero
  plat::writeField(reply, read_attribute_reply::kListLength, listLength);
  std::copy_n(list, listLength, reply.begin() + read_attribute_reply::kList);
}

void RequestProcessor::writeData(std::span<uint8_t> m, SvsObject* object, std::vector<uint8_t>& reply) {
  const auto length = static_cast<uint16_t>(plat::readField(m, write_data_request::kLength));
  // With 100 bytes after the fixed fields, a declared length of 100 passes and 101 is refused.
  // Extra bytes beyond the declared length are ignored.
  if (length > m.size() - write_data_request::kData) {
    formatReply(m, reply, kPlainReplyLength, SVREQERR_SHORT_REQUEST);
    return;
  }
  uint16_t result = 0;
  const uint16_t status = m_api.writeData(object, length, m.data() + write_data_request::kData, &result,
                                          plat::readField(m, write_data_request::kFlag));
  formatReply(m, reply, kWriteDataReplyLength, status);
  plat::writeField(reply, write_data_reply::kTaken, result);
}

void RequestProcessor::readData(std::span<uint8_t> m, SvsObject* object, std::vector<uint8_t>& reply,
                                uint16_t maxReply) {
  // The reply must fit in one packet of the connection.
  const uint16_t room = static_cast<uint16_t>(std::max<int>(0, maxReply - kReadDataReplyLength));
  const uint16_t maximum = std::min(static_cast<uint16_t>(plat::readField(m, read_data_request::kMaximum)), room);
  // Sized for the largest answer, since the object manager writes straight into the reply. A
  // client asking for 4000 bytes where 1000 fit has 1000 offered to the object manager.
  formatReply(m, reply, static_cast<uint16_t>(kReadDataReplyLength + maximum), 0);
  uint16_t length = 0, flags = 0;
  const uint16_t status = m_api.readData(object, maximum, reply.data() + read_data_reply::kData, &length, &flags);
  setStatus(reply, status);
  if (status != 0) {
    // Clears whatever a failed read may have written, so that no partial data goes out; the reply
    // keeps its full length.
    std::fill(reply.begin() + read_data_reply::kData, reply.end(), 0);
    return;
  }
  // Keeps the resize within what was offered, whatever length the object manager reports.
  length = std::min(length, maximum);
  reply.resize(read_data_reply::kData + length);
  // The header still holds the length for the maximum. If 200 of 1000 bytes came, it must be
  // rewritten to count just those 200.
  plat::writeField(reply, header::kTotalLength, static_cast<uint16_t>(reply.size()));
  plat::writeField(reply, read_data_reply::kFlags, flags);
  plat::writeField(reply, read_data_reply::kLength, length);
}

// Index 0 returns the host name and refreshes the list when it is due; index 1 and up return one
// cached record and never refresh. The cache is shared by all connections, so an index 0 from one
// can replace the list another is stepping through.
void RequestProcessor::serverInfo(std::span<uint8_t> m, std::vector<uint8_t>& reply) {
  const auto index = static_cast<uint16_t>(plat::readField(m, server_info_request::kIndex));
  std::lock_guard lock(m_serversMutex);
  if (index > 0) {
    const size_t count = m_servers.size() / kServerRecordLength;
    if (index > count) {
      formatReply(m, reply, kServerInfoReplyLength, SVREQERR_BAD_SERVER_INDEX);
      return;
    }
    formatReply(m, reply, kServerInfoReplyLength, 0);
    // Indexes start at 1: with records of 66 bytes, index 2 copies bytes 66 to 131.
    std::copy_n(m_servers.begin() + (index - 1) * kServerRecordLength, kServerRecordLength,
                plat::fieldSpan(reply, server_info_reply::kServerRecord).begin());
    return;
  }
  NosHandle* directory = nullptr;
  if (m_api.nosInitialize(&directory) != 0) {
    formatReply(m, reply, kPlainReplyLength, SVREQERR_NOS_FAILURE);
    return;
  }
  char host[kHostNameLength] = {};
  if (m_api.nosGetLocalHostName(directory, host, sizeof host) != 0) {
    // Once nosInitialize has succeeded, each way out must shut the directory down.
    m_api.nosShutdown(directory);
    formatReply(m, reply, kPlainReplyLength, SVREQERR_NOS_FAILURE);
    return;
  }
  const uint32_t now = SvBaseGetTime();
  // The unsigned difference stays right when the tick wraps: from 0xFFFFFF00 to 0x100 is 512, so
  // the list is kept. m_serversRead is needed because a tick of 0 could also be a real reading.
  if (!m_serversRead || now - m_serversTick > kServerListAge) {
    std::vector<uint8_t> records(kMaxServers * kServerRecordLength);
    uint16_t count = 0;
    if (m_api.nosGetServers(directory, records.data(), kMaxServers, &count) == 0) {
      // Cuts the buffer to the records delivered, as the index check derives the count from its
      // size. The cap keeps a larger reported count from adding zero records.
      records.resize(std::min<uint16_t>(count, kMaxServers) * kServerRecordLength);
      m_servers = std::move(records);
      m_serversRead = true;
      m_serversTick = now;
    } else {
      // The old list is dropped but the tick stays as it was, so the next index 0 request tries
      // again. This request still succeeds with the host name.
      m_servers.clear();
    }
  }
  m_api.nosShutdown(directory);
  formatReply(m, reply, kServerInfoReplyLength, 0);
  plat::writeFieldText(reply, server_info_reply::kHostName, std::string_view(host, strnlen(host, kHostNameLength)));
}

// The connection's requests must have ended first, as destroy ensures by waiting for inFlight to
// reach 0; an open still under way would enter its handle after this pass and leave it behind.
void RequestProcessor::connectionDropped(ConnectionId connection) {
  std::shared_lock closing(m_closing);
  std::vector<SvsObject*> orphans;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_handles.begin(); it != m_handles.end();) {
      if (it->second.owner == connection) {
        // Objects are collected under the lock and closed after it is released, so other
        // connections' lookups need not wait for the closes.
        orphans.push_back(it->second.object);
        SvBaseDeleteHandle(it->first);
        it = m_handles.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (SvsObject* object : orphans)
    m_api.close(object);
}

void RequestProcessor::forgetAll() {
  // Waits for the shared holders in close and connectionDropped. It must come before m_mutex, as
  // it does there; the reverse order could deadlock with them.
  std::unique_lock closing(m_closing);
  std::lock_guard lock(m_mutex);
  for (const auto& [handle, record] : m_handles)
    SvBaseDeleteHandle(handle);
  // m_opening is left alone: an open still under way counts itself down later, and from a cleared
  // entry that would wrap below zero.
  m_handles.clear();
}

size_t RequestProcessor::openHandles() const {
  std::lock_guard lock(m_mutex);
  return m_handles.size();
}

size_t RequestProcessor::handlesOf(ConnectionId connection) const {
  std::lock_guard lock(m_mutex);
  return handlesOfLocked(connection);
}

// The caller must hold m_mutex. The handles of every connection are scanned, then the connection's
// reserved places are added.
size_t RequestProcessor::handlesOfLocked(ConnectionId connection) const {
  size_t n = 0;
  for (const auto& [handle, record] : m_handles)
    n += record.owner == connection ? 1 : 0;
  auto opening = m_opening.find(connection);
  return n + (opening == m_opening.end() ? 0 : opening->second);
}

}  // namespace svrequests
